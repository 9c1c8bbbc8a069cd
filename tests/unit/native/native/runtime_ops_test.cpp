// Operations that call the runtime, and those that talk to the system
// itself: which runtime function each calls and how its words travel.
#include <gtest/gtest.h>

#include "../../compiler/bytecode_fixture.h"
#include "bench.h"
#include "native/native/placing.h"

namespace {

namespace ir = compiler::intermediate;
using namespace bench_stand;
using ir::op;
using ir::vt;
using native::helper;
using native::loc;

// Gives the number under which the stand's call log records a runtime function: 100 plus its
// index, so the function with index 3 is logged as target 103. The tests need it because the
// emitted bytes alone do not name the callee.
uint32_t helper_id(helper h) { return 100 + native::helper_index(h); }

// Selects a single operation per row on a fresh stand, then checks two things apart: the listing
// shows how the words travel, the call log shows who is called. The call's displacement is still
// zero, so the disassembler prints the address after it: a 3-byte mov and a 5-byte call read as
// `call 0x8`.
TEST(RuntimeOps, WhichRuntimeFunctionIsCalled) {
  struct row {
    const char* name;
    op kind;
    uint32_t aux;
    uint32_t operands;
    helper callee;
    const char* listing;
  };
  // For allocate, `aux` alone picks the callee: 0 asks for zeroed memory, 1 for plain. For equal
  // it picks the layout row whose address travels in r8. Abort and format leave no result, so
  // nothing follows their calls.
  const row rows[] = {
      {"allocate of zeroes", op::allocate, 0, 1, helper::allocate_zeroed, "mov %rbx,%rdi; call 0x8; mov %rax,%r12"},
      {"allocate", op::allocate, 1, 1, helper::allocate, "mov %rbx,%rdi; call 0x8; mov %rax,%r12"},
      {"resize", op::resize, 0, 2, helper::resize, "mov %rbx,%rdi; mov %rbx,%rsi; call 0xb; mov %rax,%r12"},
      {"equal, with its layout row", op::equal, 2, 2, helper::equal,
       "mov %rbx,%rdi; mov %rbx,%rsi; mov $0x4003c8,%r8d; call 0x11; mov %rax,%r12"},
      {"abort", op::abort, 0, 0, helper::abort, "call 0x5"},
      {"format", op::format, 0, 0, helper::format_begin, "call 0x5"},
  };
  for (const row& r : rows) {
    stand t;
    t.build.layouts_at = 0x140;
    // The load only supplies a value with a known place; it is never selected itself, so it adds
    // nothing to the listing.
    const uint32_t x = t.bl.value(op::load, {}, vt::word);
    t.place(x, loc::in_gpr(amd64::rbx));
    // Every operand is the same value, which is why resize and equal copy rbx into both rdi and
    // rsi.
    std::vector<uint32_t> operands(r.operands, x);
    const uint32_t v = t.bl.value(r.kind, operands, vt::word, r.aux);
    t.place(v, loc::in_gpr(amd64::r12));
    native::selector s = t.make();
    t.select(s, inst_of(t, v));
    EXPECT_EQ(listing_of(t.text.bytes), r.listing) << r.name;
    ASSERT_EQ(t.calls.size(), 1u) << r.name;
    EXPECT_EQ(t.calls.target[0], helper_id(r.callee)) << r.name;
  }
}

TEST(RuntimeOps, FormattingPassesTextsAndValues) {
  test_program::lowered program;
  // The empty datum is the edge case: it has no final zero byte to leave out, so its length must
  // stay 0 and not wrap below it, while 5 bytes give a text of 4.
  for (size_t n : {0, 5}) {
    compiler::datum d;
    d.bytes.assign(n, 'a');
    program.p.data.push_back(d);
  }
  for (uint32_t k = 0; k < 2; k++) {
    stand t;
    t.build.program = &program.p;
    // An effect has no result to place, and its instruction goes straight to `select`; operations
    // made with `value` go through `inst_of` first. Here `aux` is the index of the datum.
    const uint32_t i = t.bl.effect(op::format_text, {}, k);
    native::selector s = t.make();
    t.select(s, i);
    // The datum holds the text and its final zero byte.
    EXPECT_EQ(listing_of(t.text.bytes), k == 0 ? "mov $0x400208,%edi; mov $0x0,%esi; call 0xf"
                                               : "mov $0x4002c8,%edi; mov $0x4,%esi; call 0xf");
    EXPECT_EQ(t.calls.target[0], helper_id(helper::format_text));
  }
  // A word goes by its address in the scratch words, with the layout row.
  stand t;
  t.build.program = &program.p;
  t.build.layouts_at = 0x140;
  const uint32_t x = t.bl.value(op::load, {}, vt::word);
  t.place(x, loc::in_gpr(amd64::rbx));
  uint32_t operands[1] = {x};
  const uint32_t i = t.bl.effect(op::format_value, operands, program.word);
  native::selector s = t.make();
  t.select(s, i);
  EXPECT_EQ(listing_of(t.text.bytes), "mov %rbx,-0x60(%rbp); lea -0x60(%rbp),%rdi; mov $0x400308,%esi; call 0x12");
  EXPECT_EQ(t.calls.target[0], helper_id(helper::format_value));
}

// Runs each case on a fresh stand, so no bytes, calls or places carry over from one form to the
// next.
TEST(SystemOps, Forms) {
  const form_case cases[] = {
      {"a system call of its number alone still pops seven registers", false,
       [](stand& t, native::selector& s) {
         const uint32_t n = t.bl.value(op::load, {}, vt::word);
         t.place(n, loc::in_gpr(amd64::rbx));
         uint32_t operands[1] = {n};
         // The words go over the stack so that no argument register is overwritten while an
         // operand may still have to be read from it. The number is pushed first and so popped
         // last, into rax; the six absent arguments are pushed as zeroes.
         const uint32_t r = t.bl.value(op::syscall, operands, vt::word);
         t.place(r, loc::in_gpr(amd64::r12));
         t.select(s, inst_of(t, r));
       },
       "",
       "push %rbx; mov $0x0,%eax; push %rax; mov $0x0,%eax; push %rax; mov $0x0,%eax; push %rax; mov $0x0,%eax; "
       "push %rax; mov $0x0,%eax; push %rax; mov $0x0,%eax; push %rax; pop %r9; pop %r8; pop %r10; pop %rdx; "
       "pop %rsi; pop %rdi; pop %rax; syscall; mov %rax,%r12"},
      {"the environment block lies past the argument vector", false,
       [](stand& t, native::selector& s) {
         // The argument vector ends in a null word, which the extra 8 skips: with argc 2 the block
         // starts at argv + 8 + 16, three words on.
         const uint32_t r = t.bl.value(op::environ, {}, vt::word);
         t.place(r, loc::in_gpr(amd64::rbx));
         t.select(s, inst_of(t, r));
       },
       "", "mov 0x402020,%rax; mov 0x402028,%rcx; lea 0x8(%rcx,%rax,8),%rbx"},
      {"pending signals are taken and cleared at once", false,
       [](stand& t, native::selector& s) {
         // An xchg with memory is atomic. With a separate load and store, a signal noted between
         // the two would be wiped out unseen.
         const uint32_t r = t.bl.value(op::signals, {}, vt::word);
         t.place(r, loc::in_gpr(amd64::r13));
         t.select(s, inst_of(t, r));
       },
       "", "mov $0x0,%r13d; xchg %r13,0x402058"},
      {"watching a signal installs the noting handler", false,
       [](stand& t, native::selector& s) {
         // These are set after the selector was made, so it has to read the build at selection
         // time. Handler and restorer are offsets from the text base: 0x403000 + 0x80 gives the
         // 0x403080 in the listing.
         t.build.text_base = 0x403000;
         t.build.noting = 0x80;
         t.build.restorer = 0x90;
         const uint32_t n = t.bl.word(10);
         // A remade value occupies no register; its constant is written where it is needed, here
         // directly into edi.
         t.place(n, loc::remade_of(n));
         uint32_t operands[1] = {n};
         const uint32_t r = t.bl.value(op::catch_, operands, vt::word);
         t.place(r, loc::in_gpr(amd64::rbx));
         t.select(s, inst_of(t, r));
       },
       "",
       "mov $0xa,%edi; sub $0x20,%rsp; mov $0x403080,%eax; mov %rax,(%rsp); mov $0x4000000,%eax; mov %rax,0x8(%rsp); "
       "mov $0x403090,%eax; mov %rax,0x10(%rsp); movq $0x0,0x18(%rsp); mov $0xd,%eax; mov %rsp,%rsi; mov $0x0,%edx; "
       "mov $0x8,%r10d; syscall; add $0x20,%rsp; mov %rax,%rbx"},
      {"a thread starts by clone, the child on its own record and stack", false,
       [](stand& t, native::selector& s) {
         // The record's address is held in r9, which the system call preserves, so the child can
         // still find its record afterwards. A nonzero result sends the parent over the child's
         // whole path to 0x7a; the child ends with a system call of its own after `thread_main`
         // and never runs into the parent's code.
         const uint32_t record = t.bl.value(op::load, {}, vt::word);
         t.place(record, loc::in_gpr(amd64::rbx));
         uint32_t operands[1] = {record};
         const uint32_t r = t.bl.value(op::clone, operands, vt::word);
         t.place(r, loc::in_gpr(amd64::r12));
         t.select(s, inst_of(t, r));
         // A failed ASSERT returns only from this lambda; the loop below still compares the
         // listing.
         ASSERT_EQ(t.calls.size(), 1u);
         EXPECT_EQ(t.calls.target[0], helper_id(helper::thread_main));
       },
       "",
       "mov %rbx,%r9; mov $0x350f00,%edi; mov (%r9),%rsi; lea 0x70(%r9),%rdx; mov %rdx,%r10; mov $0x0,%r8d; "
       "mov $0x38,%eax; syscall; test %rax,%rax; jne 0x7a; mov $0x9e,%eax; mov $0x1001,%edi; mov %r9,%rsi; "
       "syscall; mov $0x0,%ebp; sub $0x10,%rsp; mov $0xfffffffffffffb27,%rax; mov %rax,(%rsp); mov $0xe,%eax; "
       "mov $0x2,%edi; mov %rsp,%rsi; mov $0x0,%edx; mov $0x8,%r10d; syscall; add $0x10,%rsp; call 0x6e; "
       "mov $0x3c,%eax; mov $0x0,%edi; syscall; mov %rax,%r12"},
  };
  for (const form_case& c : cases) {
    stand t;
    native::selector s = t.make();
    c.run(t, s);
    EXPECT_EQ(listing_of(t.text.bytes), c.listing) << c.name;
    EXPECT_TRUE(t.problems.empty()) << c.name;
  }
}

// A Windows executable has neither system calls nor an environment block
// after its argument vector (the entry keeps no argc and argv there): both
// are problems of the build, and no code is emitted.
TEST(SystemOps, SystemCallsAndTheEnvironmentBlockOfWindowsAreProblems) {
  const std::pair<op, const char*> cases[] = {
      {op::syscall,
       "System calls are Linux's: an executable for Windows calls the system through C functions, as an "
       "`extern module` and `extern import \"kernel32.dll\"` declare them."},
      {op::environ,
       "The environment block after the argument vector is Linux's: an executable for Windows reads its "
       "environment through C functions, as an `extern module` and `extern import \"kernel32.dll\"` declare "
       "them."},
  };
  for (auto [kind, text] : cases) {
    stand t;
    t.build.windows = true;
    // The result gets no place and the system call no operands, since selection must stop at the
    // problem before it looks for either.
    const uint32_t r = t.bl.value(kind, {}, vt::word);
    native::selector s = t.make();
    t.select(s, inst_of(t, r));
    EXPECT_TRUE(t.text.bytes.empty()) << text;
    ASSERT_EQ(s.at_declaration.size(), 1u) << text;
    EXPECT_EQ(s.at_declaration[0], text);
  }
}

// Taking the signals of a Windows executable first resets the signal event,
// once there is one; the call is none for placement, so r8 to r11 and xmm5,
// which the Microsoft convention lets ResetEvent change, are kept around it.
TEST(SystemOps, WindowsSignalsKeepTheVolatileValuesAroundResetEvent) {
  stand t;
  t.build.windows = true;
  // At 8 bytes a word, word 9 lies 72 (0x48) bytes in, which is where the load from 0x402848 takes
  // the function's address.
  t.build.reset_event_word = 9;
  const uint32_t r = t.bl.value(op::signals, {}, vt::word);
  t.place(r, loc::in_gpr(amd64::rbx));
  native::selector s = t.make();
  t.select(s, inst_of(t, r));
  EXPECT_TRUE(t.problems.empty());
  // The je skips the call while the event's handle is still zero. Of the 0x30 bytes, the lower
  // 0x20 are the shadow space the callee may write to, so xmm5 is kept above them. With the four
  // pushes the stack moves by 80 bytes, a multiple of 16, leaving its alignment as it was. The
  // reset comes before the exchange, so a signal noted in between is still taken by it.
  EXPECT_EQ(listing_of(t.text.bytes),
            "mov 0x4020e8,%rcx; test %rcx,%rcx; je 0x3f; push %r8; push %r9; push %r10; push %r11; "
            "sub $0x30,%rsp; movdqu %xmm5,0x20(%rsp); mov 0x402848,%rax; call *%rax; movdqu 0x20(%rsp),%xmm5; "
            "add $0x30,%rsp; pop %r11; pop %r10; pop %r9; pop %r8; mov $0x0,%ebx; xchg %rbx,0x402058");
}

}  // namespace
