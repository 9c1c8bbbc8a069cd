// The call stub and the callback stubs, disassembled by objdump and read
// against the instructions they are meant to be.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../objdump_oracle.h"
#include "machine/foreign.h"

namespace {

// Answers only the text of each instruction; its address is dropped, so a listing compares equal
// wherever the bytes lie. Without objdump the list is empty, which is why each test looks for
// objdump first and skips.
std::vector<std::string> listing(const std::vector<uint8_t>& bytes) {
  std::string objdump = objdump_oracle::find_objdump();
  std::vector<std::string> out;
  if (objdump.empty()) return out;
  for (const auto& [at, text] : objdump_oracle::disassemble(objdump, bytes)) out.push_back(text);
  return out;
}

TEST(CStubs, TheCallStubLoadsEveryRegisterAndKeepsTheStackAligned) {
  if (objdump_oracle::find_objdump().empty()) GTEST_SKIP() << "objdump is not installed";
  // The order matters: the copy of the stack words uses rcx, rsi and rdi, so the argument
  // registers are loaded after it. Three stack words take 24 bytes, and the `and` rounds that to
  // 32. As rsp moves by a varying amount, rbx is restored through rbp.
  const std::vector<std::string> want = {
      "push %rbp", "mov %rsp,%rbp", "push %rbx", "sub $0x8,%rsp", "mov %rdi,%rbx",
      // The stack words, copied to an aligned stack.
      "mov 0x80(%rbx),%rcx", "mov %rcx,%rax", "shl $0x3,%rax", "sub %rax,%rsp", "and $0xfffffffffffffff0,%rsp",
      "mov 0x78(%rbx),%rsi", "mov %rsp,%rdi", "shl $0x3,%rcx", "rep movsb %ds:(%rsi),%es:(%rdi)",
      "movq 0x38(%rbx),%xmm0", "movq 0x40(%rbx),%xmm1", "movq 0x48(%rbx),%xmm2", "movq 0x50(%rbx),%xmm3",
      "movq 0x58(%rbx),%xmm4", "movq 0x60(%rbx),%xmm5", "movq 0x68(%rbx),%xmm6", "movq 0x70(%rbx),%xmm7",
      "mov 0x8(%rbx),%rdi", "mov 0x10(%rbx),%rsi", "mov 0x18(%rbx),%rdx", "mov 0x20(%rbx),%rcx",
      "mov 0x28(%rbx),%r8", "mov 0x30(%rbx),%r9", "mov 0x0(%rbx),%r11",
      // al: how many vector registers a variadic callee may read.
      "mov 0x88(%rbx),%rax", "call *%r11",
      "mov %rax,0x90(%rbx)", "mov %rdx,0x98(%rbx)", "movq %xmm0,0xa0(%rbx)", "movq %xmm1,0xa8(%rbx)",
      "mov -0x8(%rbp),%rbx", "leave", "ret"};
  EXPECT_EQ(listing(machine::call_stub_bytes()), want);
}

TEST(CStubs, ACallbackStubKeepsTheRegistersAndCallsTheEntry) {
  if (objdump_oracle::find_objdump().empty()) GTEST_SKIP() << "objdump is not installed";
  // The frame is 18 words, 0x90 bytes: six integer registers, eight vector registers, then four
  // result words at -0x20. The entry gets the saved registers in rdx and the caller's stack
  // arguments in rcx, which lie above the saved rbp and the return address.
  const std::vector<std::string> want = {
      "push %rbp", "mov %rsp,%rbp", "sub $0x90,%rsp",
      "mov %rdi,-0x90(%rbp)", "mov %rsi,-0x88(%rbp)", "mov %rdx,-0x80(%rbp)", "mov %rcx,-0x78(%rbp)",
      "mov %r8,-0x70(%rbp)", "mov %r9,-0x68(%rbp)",
      "movq %xmm0,-0x60(%rbp)", "movq %xmm1,-0x58(%rbp)", "movq %xmm2,-0x50(%rbp)", "movq %xmm3,-0x48(%rbp)",
      "movq %xmm4,-0x40(%rbp)", "movq %xmm5,-0x38(%rbp)", "movq %xmm6,-0x30(%rbp)", "movq %xmm7,-0x28(%rbp)",
      "movabs $0x1122334455667788,%rdi", "movabs $0x7,%rsi", "lea -0x90(%rbp),%rdx", "lea 0x10(%rbp),%rcx",
      "movabs $0xaabbccddeeff0011,%rax", "call *%rax",
      "mov -0x20(%rbp),%rax", "mov -0x18(%rbp),%rdx", "movq -0x10(%rbp),%xmm0", "movq -0x8(%rbp),%xmm1",
      "leave", "ret"};
  // Three different values, so that two swapped operands would show in the listing.
  EXPECT_EQ(listing(machine::callback_stub_bytes(0x1122334455667788ull, 7, 0xAABBCCDDEEFF0011ull)), want);
}

}  // namespace
