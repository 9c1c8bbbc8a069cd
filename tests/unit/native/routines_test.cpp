// The shared routines at code position 0, read back through objdump
// instruction by instruction, with the places `building` records for them.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../compiler/bytecode_fixture.h"
#include "../objdump_oracle.h"
#include "listing.h"
#include "native/native/driver.h"

namespace {

using native_listing::hex;
using native_listing::listing;

constexpr uint64_t data_base = 0x600000, text_base = 0x601000;
constexpr uint32_t fail_function = 1, dispatch_function = 3;

struct routines : test_program::checked_lowerer {
  native::building b{lw, {}};

  explicit routines(bool windows = false, bool dispatch = true) {
    b.options.windows = windows;
    if (dispatch) lw.dispatch = dispatch_function;
    b.data_base = data_base;
    b.text_base = text_base;
    b.got = data_base + 0x400;
    b.helpers[uint32_t(native::helper::fail)] = fail_function;
  }
};

void vector_moves(listing& l, bool save, bool wide) {
  for (int k = 0; k < 11; k++) {
    const std::string slot = k == 0 ? "(%rsp)" : hex(32 * k) + "(%rsp)";
    const std::string x = (wide ? "%ymm" : "%xmm") + std::to_string(5 + k);
    l(std::string(wide ? "vmovdqu " : "movdqu ") + (save ? x + "," + slot : slot + "," + x));
  }
}

void vector_registers(listing& l, bool save, const std::string& tag) {
  l("mov 0x600050,%rax")("and $0x10,%rax")("je {" + tag + "_narrow}");
  vector_moves(l, save, true);
  l("jmp {" + tag + "_past}").label(tag + "_narrow");
  vector_moves(l, save, false);
  l.label(tag + "_past");
}

TEST(SharedCode, LinuxRoutinesInTheirOrderWithTheirPlaces) {
  routines r;
  r.b.shared_code();
  ASSERT_TRUE(r.b.problems.empty());
  listing l;
  // The trap routine.
  l.at("trap", "mov %rbp,%r8")("push %rbp")
      .at("framed", "mov %rsp,%rbp")
      .at("based", "and $0xfffffffffffffff0,%rsp")("mov 0x8(%rbp),%rsi")
      // The reporting thread's id into `reporting`; a failure of another
      // thread waits, one of the reporting thread exits with 1.
      ("mov %gs:0x70,%rdx")("mov $0x0,%eax")("lock cmpxchg %rdx,0x600030")("je {report}")
      ("cmp %rdx,%rax")("je {again}")
      .at("wait", "mov $0x22,%eax")("syscall")("jmp {wait}")
      .at("again", "mov $0xe7,%eax")("mov $0x1,%edi")("syscall")
      .at("report", "mov %gs:0x10,%rax")("mov %rax,%gs:0x8")
      .at("fail", "call {after_fail}")
      .at("after_fail", "ud2");
  // faults.
  l.at("faults", "mov $0x5,%r8d")("movslq 0x8(%rsi),%rax")("cmp $0x0,%rax")("jle {pass}")
      ("cmp $0x8,%rdi")("jne {segv}")("mov $0x6,%r8d")("jmp {located}")
      .at("segv", "mov 0x10(%rsi),%rax")("cmp $0x1000,%rax")("jae {pass}")
      .at("located", "mov 0xa8(%rdx),%rax")("mov $0x601000,%ecx")("cmp %rcx,%rax")("jb {pass}")
      .at("code_end", "mov $0x0,%ecx")("cmp %rcx,%rax")("jae {pass}")
      ("mov 0x78(%rdx),%rbp")("lea 0x1(%rax),%rsi")("and $0xfffffffffffffff0,%rsp")("push %rsi")
      ("lea -0x1(%rdi),%ecx")("mov $0x1,%eax")("shl %cl,%rax")("push %rax")("mov %rsp,%rsi")
      ("mov $0x1,%edi")("mov $0x0,%edx")("mov $0x8,%r10d")("mov $0xe,%eax")("syscall")("pop %rax")
      ("mov %r8,%rdi")("jmp {trap}")
      .at("pass", "movslq 0x8(%rsi),%r9")("sub $0x20,%rsp")("movq $0x0,(%rsp)")("movq $0x0,0x8(%rsp)")
      ("movq $0x0,0x10(%rsp)")("movq $0x0,0x18(%rsp)")("mov $0xd,%eax")("mov %rsp,%rsi")("mov $0x0,%edx")
      ("mov $0x8,%r10d")("syscall")("cmp $0x0,%r9")("jg {returned}")
      ("mov $0x27,%eax")("syscall")("mov %rdi,%rsi")("mov %rax,%rdi")("mov $0x3e,%eax")("syscall")
      .at("returned", "add $0x20,%rsp")("ret");
  l.at("restorer", "mov $0xf,%eax")("syscall");
  l.at("noting", "mov %rdi,%rcx")("mov $0x1,%eax")("shl %cl,%rax")("lock or %rax,0x600058")("ret");
  // stranger: the report's prefix, the reason of halt 23 and the line end,
  // read from the runtime texts, then exit code 1.
  l.label("stranger");
  for (const char* slice : {"0x200", "0x170", "0x250"})
    l("mov $0x1,%eax")("mov $0x2,%edi")(std::string("mov ") + slice + ",%rsi")(
        "mov " + hex(std::stoul(slice, nullptr, 16) + 8) + ",%rdx")("syscall");
  l("mov $0xe7,%eax")("mov $0x1,%edi")("syscall");
  // The stubs.
  l.at("overflow", "mov $0x8,%edi")("call {trap}")
      .at("missing", "ud2")
      .at("missing_method", "mov $0x5,%edi")("jmp {trap}");
  l.at("safe_point", "push %rbp")("mov %rsp,%rbp");
  for (const char* r : {"rdi", "rsi", "r8", "r9", "r10", "r11", "rbx", "r12", "r13", "r14", "r15"})
    l(std::string("push %") + r);
  l("sub $0x168,%rsp");
  vector_registers(l, true, "save");
  l.at("dispatch", "call {after_dispatch}").label("after_dispatch");
  vector_registers(l, false, "restore");
  l("add $0x168,%rsp");
  for (const char* r : {"r15", "r14", "r13", "r12", "rbx", "r11", "r10", "r9", "r8", "rsi", "rdi"})
    l(std::string("pop %") + r);
  l("pop %rbp")("ret");

  const auto at = l.check(r.b.text.bytes, 0, r.b.text.length());
  ASSERT_FALSE(at.empty());
  const native::building& b = r.b;
  EXPECT_EQ(b.trap_stub, 0u);
  EXPECT_EQ(b.trap_framed, 4u);
  EXPECT_EQ(b.trap_based, 7u);
  const std::pair<const char*, uint64_t> places[] = {
      {"faults", b.faults},     {"restorer", b.restorer}, {"noting", b.noting}, {"stranger", b.stranger},
      {"overflow", b.overflow_stub}, {"missing", b.missing}, {"missing_method", b.missing_method},
      {"safe_point", b.safe_point}};
  for (auto [label, place] : places) EXPECT_EQ(at.at(label), place) << label;
  EXPECT_EQ(b.code_end, at.at("code_end") + 1);
  // Windows-only places stay 0.
  EXPECT_EQ(b.signalled | b.catching | b.beginning, 0u);

  // The two calls out are fixups to `fail` and the dispatcher.
  ASSERT_EQ(b.calls.size(), 2u);
  EXPECT_EQ(b.calls.at[0], at.at("fail") + 1);
  EXPECT_EQ(b.calls.target[0], fail_function);
  EXPECT_EQ(b.calls.at[1], at.at("dispatch") + 1);
  EXPECT_EQ(b.calls.target[1], dispatch_function);
}

TEST(SharedCode, WithoutDispatchTheStubsEndTheRoutines) {
  routines r(false, false);
  r.b.shared_code();
  EXPECT_EQ(r.b.safe_point, 0u);
  EXPECT_EQ(r.b.missing, r.b.overflow_stub + 10);
  EXPECT_EQ(r.b.text.length(), r.b.missing_method + 10);
  EXPECT_EQ(r.b.calls.size(), 1u);
}

TEST(SharedCode, SealingWritesTheCodeEndIntoFaults) {
  routines r(false, false);
  r.b.shared_code();
  r.b.text.align_to(16, 0xCC);
  r.b.text.u32(0x90909090);
  r.b.seal_code();
  EXPECT_EQ(r.b.text.get_u32(r.b.code_end), text_base + r.b.text.length());
}

TEST(SharedCode, WindowsTrapRoutineReachesTheStateThroughItsSlot) {
  routines r(true);
  r.b.imports_at.assign(17, 0);
  for (uint64_t i = 0; i < 17; i++) r.b.imports_at[i] = i + 2;
  r.b.trap_routine();
  listing l;
  l.at("trap", "mov %rbp,%r8")("push %rbp")("mov %rsp,%rbp")("and $0xfffffffffffffff0,%rsp")
      ("mov 0x8(%rbp),%rsi")("mov 0x600060,%rcx")("mov %gs:(%rcx),%rcx")("mov 0x70(%rcx),%rdx")
      ("mov $0x0,%eax")("lock cmpxchg %rdx,0x600030")("je {report}")("cmp %rdx,%rax")("je {again}")
      // Sleep(INFINITE) over and over: import word 13 + 2 of the table at got.
      ("sub $0x20,%rsp").at("wait", "mov $0xffffffff,%ecx")("mov 0x600478,%rax")("call *%rax")("jmp {wait}")
      // ExitProcess(1): import word 4 + 2.
      .at("again", "mov $0x1,%ecx")("mov 0x600430,%rax")("call *%rax")
      .at("report", "mov 0x600060,%rcx")("mov %gs:(%rcx),%rcx")("mov 0x10(%rcx),%rax")
      ("mov 0x600060,%rcx")("mov %gs:(%rcx),%rcx")("mov %rax,0x8(%rcx)")
      .at("fail", "call {after}")
      .at("after", "ud2");
  l.check(r.b.text.bytes, 0, r.b.text.length());
}

TEST(SharedCode, WindowsIsAProblemUntilItsHandlersExist) {
  routines r(true);
  r.b.shared_code();
  EXPECT_EQ(r.b.text.length(), 0u);
  ASSERT_EQ(r.b.problems.size(), 1u);
}

TEST(StateRecord, FieldsCoverThe32WordsInOrder) {
  uint32_t next = 0;
  for (const native::state_field& f : native::state_fields) {
    EXPECT_EQ(f.word, next) << f.name;
    next = f.word + f.words;
  }
  EXPECT_EQ(next, native::state_words);
  EXPECT_EQ(native::state_word::features, 10u);
  EXPECT_EQ(native::state_word::running, 26u);
}

}  // namespace
