// The entries through which C calls a program function back (Linux), read
// back through objdump: the kept registers, the spilled argument registers,
// the checks of the calling thread, the frame link, C's arguments as the
// program's words, and the result the way C takes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../compiler/bytecode_fixture.h"
#include "listing.h"
#include "native/native/driver.h"

namespace {

using compiler::lk;
using native_listing::hex;
using native_listing::listing;

// An operand [rsp + offset] as objdump prints it.
std::string on_stack(uint64_t offset) { return (offset == 0 ? std::string() : hex(offset)) + "(%rsp)"; }

struct entries : test_program::lowered {
  native::building b{lw, {}};
  uint32_t f32 = 0, f64 = 0, doubles = 0, s16 = 0, s24 = 0;

  uint32_t scalar(lk kind, uint64_t size) {
    compiler::layout l;
    l.kind = kind;
    l.size = l.align = l.frame = size;
    return add_layout(l);
  }
  uint32_t record(std::vector<uint32_t> fields) {
    compiler::layout l;
    l.kind = lk::record;
    l.fields = uint32_t(p.fields.size());
    l.count = uint32_t(fields.size());
    l.align = l.frame = 8;
    for (uint32_t f : fields) {
      p.fields.push_back({0, f, 0, l.size, 0, false});
      l.size += 8;
    }
    return add_layout(l);
  }

  entries() {
    f32 = scalar(lk::floating, 4);
    f64 = scalar(lk::floating, 8);
    doubles = record({f64, f64});
    s16 = record({word, f64});
    s24 = record({word, word, word});
    b.data_base = 0x600000;
    b.text_base = 0x601000;
    // The shared routines lie before the entries.
    b.trap_stub = 0;
    b.stranger = 0x10;
    b.text.bytes.assign(0x40, 0x90);
  }
  // A program function of the signature that C calls back.
  uint32_t called_back(std::vector<uint32_t> params, uint32_t result) {
    compiler::intermediate::builder body;
    body.ret({});
    const uint32_t f = add(body, signature(std::move(params), result), "back");
    p.functions[f].callback = true;
    return f;
  }
};

// The head every Linux entry shares: rbp and the five kept registers, the
// frame, C's argument registers spilled at `spills`, the checks of the
// thread, and the saved and linked words of the state at `saved`.
void head(listing& l, uint64_t frame, uint64_t spills) {
  const uint64_t saved = spills + 112;
  l("push %rbp")("mov %rsp,%rbp")("push %rbx")("push %r12")("push %r13")("push %r14")("push %r15")(
      "sub $" + hex(frame) + ",%rsp");
  const char* integers[] = {"rdi", "rsi", "rdx", "rcx", "r8", "r9"};
  for (int k = 0; k < 6; k++) l(std::string("mov %") + integers[k] + "," + on_stack(spills + 8 * k));
  for (int k = 0; k < 8; k++) l("movsd %xmm" + std::to_string(k) + "," + on_stack(spills + 48 + 8 * k));
  // A thread without a state record: GS base 0, or one taken over from the
  // thread that made it, whose stack it does not run on.
  // rdgsbase where the system allows it, else arch_prctl(ARCH_GET_GS).
  l("mov 0x6000d8,%rax")("test %rax,%rax")("je {ask}")("rdgsbase %rax")("jmp {known}");
  l.at("ask", "mov $0x9e,%eax")("mov $0x1004,%edi")("lea " + hex(saved) + "(%rsp),%rsi")("syscall")(
      "mov " + hex(saved) + "(%rsp),%rax");
  l.at("known", "test %rax,%rax")("je 0x10");
  l("mov %gs:0x0,%rax")("cmp %rax,%rsp")("jae 0x10")("mov %gs:0x10,%rax")("cmp %rax,%rsp")("jb 0x10");
  // Outside a call into C: halt 23 with the frame chain cut.
  l("mov %gs:0x40,%rax")("test %rax,%rax")("jne {inside}")("mov $0x0,%ebp")("mov $0x17,%edi")("call 0x0");
  l.at("inside", "mov %rax," + hex(saved) + "(%rsp)")("mov %rax," + hex(saved + 16) + "(%rsp)")(
      "mov %gs:0x48,%rax")("mov %rax," + hex(saved + 8) + "(%rsp)")("mov %rax," + hex(saved + 24) + "(%rsp)");
}

void tail(listing& l, uint64_t frame, uint64_t spills) {
  const uint64_t saved = spills + 112;
  l("mov " + hex(saved) + "(%rsp),%r10")("mov %r10,%gs:0x40")("mov " + hex(saved + 8) + "(%rsp),%r10")(
      "mov %r10,%gs:0x48")("add $" + hex(frame) + ",%rsp");
  l("pop %r15")("pop %r14")("pop %r13")("pop %r12")("pop %rbx")("pop %rbp")("ret");
}

TEST(CEntries, SevenWordsTheSeventhFromCsStack) {
  entries e;
  const uint32_t f = e.called_back(std::vector<uint32_t>(7, e.word), e.word);
  const uint64_t at = e.b.callback_entry(f);
  ASSERT_TRUE(e.b.problems.empty()) << e.b.problems[0];
  EXPECT_EQ(at % 16, 0u);
  // S = 8 for the one stack word; T = 8 + 112; FRAME = 0x118.
  listing l;
  head(l, 0x118, 8);
  const char* own[] = {"rdi", "rsi", "r8", "r9", "r10", "r11"};
  for (int k = 0; k < 6; k++) l("mov " + hex(8 + 8 * k) + "(%rsp),%rax")(std::string("mov %rax,%") + own[k]);
  l("mov 0x10(%rbp),%rax")("mov %rax,(%rsp)");
  l("lea 0x88(%rsp),%rbp")("call {back}").label("back");
  tail(l, 0x118, 8);
  std::vector<uint8_t> bytes = e.b.text.bytes;
  const auto places = l.check(bytes, at, bytes.size());
  ASSERT_EQ(e.b.calls.size(), 1u);
  EXPECT_EQ(e.b.calls.target[0], f);
  if (!places.empty()) {
    EXPECT_EQ(e.b.calls.at[0] + 4, places.at("back"));
  }
}

TEST(CEntries, VectorRecordsFloatsAndTheirResults) {
  entries e;
  // back({f64, f64}, f32): f32 — the record from the vector spills into its
  // slot, the float widened, the result narrowed.
  const uint32_t f = e.called_back({e.doubles, e.f32}, e.f32);
  const uint64_t at = e.b.callback_entry(f);
  ASSERT_TRUE(e.b.problems.empty());
  // S = 0, T = 112, slots at 144 and 160, P = 176, FRAME = 0xC8.
  listing l;
  head(l, 0xc8, 0);
  l("mov 0x30(%rsp),%rax")("mov %rax,0x90(%rsp)")("mov 0x38(%rsp),%rax")("mov %rax,0x98(%rsp)")(
      "lea 0x90(%rsp),%rax")("mov %rax,%rdi");
  l("mov 0x40(%rsp),%rax")("movq %rax,%xmm0")("cvtss2sd %xmm0,%xmm0")("movq %xmm0,%rax")("mov %rax,%rsi");
  l("lea 0x80(%rsp),%rbp")("call {back}").label("back");
  l("movq %rax,%xmm0")("cvtsd2ss %xmm0,%xmm0");
  tail(l, 0xc8, 0);
  std::vector<uint8_t> bytes = e.b.text.bytes;
  l.check(bytes, at, bytes.size());
}

TEST(CEntries, AggregateResults) {
  struct row {
    const char* name;
    uint32_t entries::*result;
    std::vector<std::string> before, after;
  };
  // One word parameter: S = 0, T = 112, P = 160, FRAME = 0xB8.
  const row rows[] = {
      {"24 bytes: the hidden address C passed in rdi, back in rax", &entries::s24,
       {"mov 0x8(%rsp),%rax", "mov %rax,%rdi", "mov (%rsp),%rdx"}, {"mov (%rsp),%rax"}},
      {"16 bytes: a buffer in the frame, then rax and xmm0", &entries::s16,
       {"mov (%rsp),%rax", "mov %rax,%rdi", "lea 0xa0(%rsp),%rdx"},
       {"mov 0xa0(%rsp),%rax", "mov 0xa8(%rsp),%r11", "movq %r11,%xmm0"}},
  };
  for (const row& r : rows) {
    entries e;
    const uint32_t f = e.called_back({e.word}, e.*r.result);
    const uint64_t at = e.b.callback_entry(f);
    ASSERT_TRUE(e.b.problems.empty()) << r.name;
    listing l;
    head(l, 0xb8, 0);
    for (const std::string& s : r.before) l(s);
    l("lea 0x80(%rsp),%rbp")("call {back}").label("back");
    for (const std::string& s : r.after) l(s);
    tail(l, 0xb8, 0);
    std::vector<uint8_t> bytes = e.b.text.bytes;
    SCOPED_TRACE(r.name);
    l.check(bytes, at, bytes.size());
  }
}

TEST(CEntries, TwoWordValuesAreAProblemAtTheDeclaration) {
  entries e;
  e.with_file("main.quorel", "def f(): void {}\n");
  compiler::layout pair;
  pair.kind = lk::trait_reference;
  pair.size = 16;
  pair.align = 8;
  const uint32_t trait = e.add_layout(pair);
  const uint32_t f = e.called_back({trait}, e.word);
  e.p.functions[f].file = 0;
  e.p.functions[f].offset = 4;
  const uint64_t at = e.b.callback_entry(f);
  ASSERT_EQ(e.b.problems.size(), 1u);
  EXPECT_EQ(e.b.problems[0],
            "main.quorel:1:5: C calls this function back with a trait reference or a function value as an argument "
            "or result, which no C convention carries.");
  EXPECT_EQ(e.b.text.length(), at + 2);  // ud2
}

}  // namespace
