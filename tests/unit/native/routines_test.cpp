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

// Has `native::building` write the shared routines from position 0 and compares the disassembly
// with an expected `listing`. The tests of the routines set up a `routines`, start the emission
// themselves and then check the text, the recorded positions or the calls still open. Linux and
// Windows have listings of their own, and the last test holds the state record's word numbers
// together. The bases show up in the expected text: 0x600030 is word 6 of the main record.
constexpr uint64_t data_base = 0x600000, text_base = 0x601000;
// Different from each other and from `thread_main_function` below, so that a call recorded for the
// wrong target shows.
constexpr uint32_t fail_function = 1, dispatch_function = 3;

struct routines : test_program::checked_lowerer {
  native::building b{lw, {}};

  // Only fills in settings and emits nothing, so a test can still add helpers and import words
  // before it starts the routines. `dispatch` decides whether there is a safe point.
  explicit routines(bool windows = false, bool dispatch = true) {
    b.options.windows = windows;
    if (dispatch) lw.dispatch = dispatch_function;
    b.data_base = data_base;
    b.text_base = text_base;
    b.got = data_base + 0x400;
    b.helpers[uint32_t(native::helper::fail)] = fail_function;
  }
};

// The moves of vector registers 5 to 15 to or from the stack. Slots are 32 bytes apart even for
// the 16-byte xmm registers, so both widths share one frame layout: register 7 is at 0x40. objdump
// writes no displacement for the first slot, hence the case for k == 0.
void vector_moves(listing& l, bool save, bool wide) {
  for (int k = 0; k < 11; k++) {
    const std::string slot = k == 0 ? "(%rsp)" : hex(32 * k) + "(%rsp)";
    const std::string x = (wide ? "%ymm" : "%xmm") + std::to_string(5 + k);
    l(std::string(wide ? "vmovdqu " : "movdqu ") + (save ? x + "," + slot : slot + "," + x));
  }
}

// Bit 0x10 of the features word (word 10, at 0x50) says that AVX can be used. Without it the ymm
// moves would fault; with it, saving xmm alone would lose the upper halves. `tag` keeps the labels
// of the save and the restore apart.
void vector_registers(listing& l, bool save, const std::string& tag) {
  l("mov 0x600050,%rax")("and $0x10,%rax")("je {" + tag + "_narrow}");
  vector_moves(l, save, true);
  l("jmp {" + tag + "_past}").label(tag + "_narrow");
  vector_moves(l, save, false);
  l.label(tag + "_past");
}

// In `faults`, a signal with a code of 0 or less was sent by a process and goes to `pass`, as does
// a fault at 0x1000 or above or outside the code. What remains becomes halt 6 for SIGFPE (8), else
// halt 5. That path jumps into the trap routine and never returns from the handler, so it has to
// unblock the signal itself. `pass` restores the default action; a sent signal is then sent again,
// while a real fault simply repeats when the handler returns.
TEST(SharedCode, LinuxRoutinesInTheirOrderWithTheirPlaces) {
  routines r;
  r.b.shared_code();
  ASSERT_TRUE(r.b.problems.empty());
  // A name in braces stands for the position of that label, so jumps are compared by where they
  // land.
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
      .at("report", "mov %gs:0x10,%rax")("add $0x1000,%rax")("mov %rax,%gs:0x8")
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
  // System call 15 is rt_sigreturn: a handler's `ret` lands here, and the kernel puts the
  // interrupted registers back.
  l.at("restorer", "mov $0xf,%eax")("syscall");
  // Sets bit n for signal n, so signal 10 gives 0x400. The number moves to rcx because a shift
  // takes its count from cl, and the `or` is locked so that bits set by other threads at the same
  // time aren't lost.
  l.at("noting", "mov %rdi,%rcx")("mov $0x1,%eax")("shl %cl,%rax")("lock or %rax,0x600058")("ret");
  // stranger: the report's prefix, the reason of halt 23 and the line end,
  // read from the runtime texts, then exit code 1.
  l.label("stranger");
  // Each slice is a pointer with its length 8 bytes further on: 0x200 and 0x208 for the first. The
  // calls are write (1) to the standard error (2).
  for (const char* slice : {"0x200", "0x170", "0x250"})
    l("mov $0x1,%eax")("mov $0x2,%edi")(std::string("mov ") + slice + ",%rsi")(
        "mov " + hex(std::stoul(slice, nullptr, 16) + 8) + ",%rdx")("syscall");
  // 0xe7 is exit_group, which ends all threads and not just the calling one.
  l("mov $0xe7,%eax")("mov $0x1,%edi")("syscall");
  // The stubs.
  l.at("overflow", "mov $0x8,%edi")("call {trap}")
      .at("missing", "ud2")
      .at("missing_method", "mov $0x5,%edi")("jmp {trap}");
  l.at("safe_point", "push %rbp")("mov %rsp,%rbp");
  // rax, rcx and rdx aren't saved, so code that calls the safe point can't keep values in them;
  // the feature test right below already overwrites rax.
  for (const char* r : {"rdi", "rsi", "r8", "r9", "r10", "r11", "rbx", "r12", "r13", "r14", "r15"})
    l(std::string("push %") + r);
  // 11 slots of 32 bytes take 0x160; the other 8 bytes are for alignment. With the return address
  // and 12 pushes (104 bytes), 0x168 makes 464, a multiple of 16, as the call to the dispatcher
  // needs.
  l("sub $0x168,%rsp");
  vector_registers(l, true, "save");
  // The distance of an open call is still 0, so objdump shows the next instruction as its target.
  // The real one is checked through `calls` below.
  l.at("dispatch", "call {after_dispatch}").label("after_dispatch");
  vector_registers(l, false, "restore");
  l("add $0x168,%rsp");
  // The reverse of the pushes; a register added to one list has to be added at the mirrored place
  // in the other.
  for (const char* r : {"r15", "r14", "r13", "r12", "rbx", "r11", "r10", "r9", "r8", "rsi", "rdi"})
    l(std::string("pop %") + r);
  l("pop %rbp")("ret");

  // The range covers all the emitted bytes, and the result gives each label's position for the
  // comparisons below.
  const auto at = l.check(r.b.text.bytes, 0, r.b.text.length());
  ASSERT_FALSE(at.empty());
  const native::building& b = r.b;
  // The trap routine comes first. `mov %rbp,%r8` takes 3 bytes and `push %rbp` one, which gives 4;
  // another 3-byte move gives 7.
  EXPECT_EQ(b.trap_stub, 0u);
  EXPECT_EQ(b.trap_framed, 4u);
  EXPECT_EQ(b.trap_based, 7u);
  const std::pair<const char*, uint64_t> places[] = {
      {"faults", b.faults},     {"restorer", b.restorer}, {"noting", b.noting}, {"stranger", b.stranger},
      {"overflow", b.overflow_stub}, {"missing", b.missing}, {"missing_method", b.missing_method},
      {"safe_point", b.safe_point}};
  for (auto [label, place] : places) EXPECT_EQ(at.at(label), place) << label;
  // One byte past the start of the `mov`, behind its opcode: the place of the 32-bit operand,
  // which is 0 until `seal_code` fills it in.
  EXPECT_EQ(b.code_end, at.at("code_end") + 1);
  // Windows-only places stay 0.
  EXPECT_EQ(b.signalled | b.catching | b.beginning, 0u);

  // The two calls out are fixups to `fail` and the dispatcher.
  ASSERT_EQ(b.calls.size(), 2u);
  // A fixup points at the call's 32-bit distance, one byte behind the opcode. Calls between the
  // shared routines, such as the one from `overflow` to `trap`, aren't listed.
  EXPECT_EQ(b.calls.at[0], at.at("fail") + 1);
  EXPECT_EQ(b.calls.target[0], fail_function);
  EXPECT_EQ(b.calls.at[1], at.at("dispatch") + 1);
  EXPECT_EQ(b.calls.target[1], dispatch_function);
}

TEST(SharedCode, WithoutDispatchTheStubsEndTheRoutines) {
  routines r(false, false);
  r.b.shared_code();
  // 0 means that there is none; no real safe point could be there, since the trap routine takes
  // position 0.
  EXPECT_EQ(r.b.safe_point, 0u);
  // A 5-byte `mov` and a 5-byte `call`. `missing_method` is as long, with a `jmp` in place of the
  // call, and must be the last thing in the code.
  EXPECT_EQ(r.b.missing, r.b.overflow_stub + 10);
  EXPECT_EQ(r.b.text.length(), r.b.missing_method + 10);
  EXPECT_EQ(r.b.calls.size(), 1u);
}

TEST(SharedCode, SealingWritesTheCodeEndIntoFaults) {
  routines r(false, false);
  r.b.shared_code();
  // Adds padding and four more bytes behind the routines, so that the end to be written differs
  // from the end of the routines themselves.
  r.b.text.align_to(16, 0xCC);
  r.b.text.u32(0x90909090);
  r.b.seal_code();
  // The end is an absolute address and exclusive: `faults` passes on an instruction address equal
  // to it.
  EXPECT_EQ(r.b.text.get_u32(r.b.code_end), text_base + r.b.text.length());
}

TEST(SharedCode, WindowsTrapRoutineReachesTheStateThroughItsSlot) {
  routines r(true);
  r.b.imports_at.assign(17, 0);
  // Import i gets word i + 2 of the table at `got`, so Sleep, number 13, is read from 0x600400 + 8
  // * 15 = 0x600478.
  for (uint64_t i = 0; i < 17; i++) r.b.imports_at[i] = i + 2;
  r.b.trap_routine();
  listing l;
  // GS doesn't point at the state here: the word at 0x600060 holds the offset of a thread slot,
  // and the slot holds the record's address. Hence two loads before each access to the thread's
  // own record, while `reporting` in the main record keeps its absolute address. The 0x20 bytes
  // taken before the calls are the space the Windows convention gives the callee.
  l.at("trap", "mov %rbp,%r8")("push %rbp")("mov %rsp,%rbp")("and $0xfffffffffffffff0,%rsp")
      ("mov 0x8(%rbp),%rsi")("mov 0x600060,%rcx")("mov %gs:(%rcx),%rcx")("mov 0x70(%rcx),%rdx")
      ("mov $0x0,%eax")("lock cmpxchg %rdx,0x600030")("je {report}")("cmp %rdx,%rax")("je {again}")
      // Sleep(INFINITE) over and over: import word 13 + 2 of the table at got.
      ("sub $0x20,%rsp").at("wait", "mov $0xffffffff,%ecx")("mov 0x600478,%rax")("call *%rax")("jmp {wait}")
      // ExitProcess(1): import word 4 + 2.
      .at("again", "mov $0x1,%ecx")("mov 0x600430,%rax")("call *%rax")
      .at("report", "mov 0x600060,%rcx")("mov %gs:(%rcx),%rcx")("mov 0x10(%rcx),%rax")
      ("add $0x1000,%rax")("mov 0x600060,%rcx")("mov %gs:(%rcx),%rcx")("mov %rax,0x8(%rcx)")
      .at("fail", "call {after}")
      .at("after", "ud2");
  l.check(r.b.text.bytes, 0, r.b.text.length());
}

// The Windows routines after the trap routine, by the Microsoft x64
// convention: every kernel32 call through its import word (word k + 2 of
// the table at 0x600400 here), the main record's words absolute.
TEST(SharedCode, WindowsRoutinesInTheirOrderWithTheirPlaces) {
  // The Windows `faults` doesn't jump into the trap routine but edits the saved context: it pushes
  // the faulting address + 1 as a return address, puts the halt number into rdi and the trap
  // routine's address into rip. It returns -1 to continue there, or 0 to leave the exception to
  // other handlers.
  routines r(true, false);
  constexpr uint32_t thread_main_function = 2;
  r.b.helpers[uint32_t(native::helper::thread_main)] = thread_main_function;
  r.b.imports_at.assign(native::system_import_count, 0);
  for (uint64_t i = 0; i < native::system_import_count; i++) r.b.imports_at[i] = i + 2;
  // Gives only the load of the import word; the `call *%rax` after it is spelled out in the
  // listing. 0x600410 is word 2 of the table, where import 0 lies.
  auto call = [](native::system_import k) {
    return "mov " + hex(0x600410 + 8 * uint64_t(k)) + ",%rax";
  };
  using si = native::system_import;
  r.b.shared_code();
  ASSERT_TRUE(r.b.problems.empty());
  listing l;
  l.at("trap", "mov %rbp,%r8")("push %rbp")("mov %rsp,%rbp")("and $0xfffffffffffffff0,%rsp")
      ("mov 0x8(%rbp),%rsi")("mov 0x600060,%rcx")("mov %gs:(%rcx),%rcx")("mov 0x70(%rcx),%rdx")
      ("mov $0x0,%eax")("lock cmpxchg %rdx,0x600030")("je {report}")("cmp %rdx,%rax")("je {twice}")
      ("sub $0x20,%rsp").at("asleep", "mov $0xffffffff,%ecx")(call(si::sleep))("call *%rax")("jmp {asleep}")
      .at("twice", "mov $0x1,%ecx")(call(si::exit_process))("call *%rax")
      .at("report", "mov 0x600060,%rcx")("mov %gs:(%rcx),%rcx")("mov 0x10(%rcx),%rax")
      ("add $0x1000,%rax")("mov 0x600060,%rcx")("mov %gs:(%rcx),%rcx")("mov %rax,0x8(%rcx)")
      .at("fail", "call {after_fail}")
      .at("after_fail", "ud2");
  // faults: a division by zero, or an access below 0x1000, in the code
  // and on a thread of the program that is not reporting, continues in the
  // trap routine as if the instruction had called it.
  l.at("faults", "mov (%rcx),%rax")("mov (%rax),%edx")("mov $0x6,%r9d")("mov $0xc0000094,%r8d")("cmp %r8,%rdx")
      ("je {context}")("mov $0x5,%r9d")("mov $0xc0000005,%r8d")("cmp %r8,%rdx")("jne {pass}")
      ("mov 0x28(%rax),%rdx")("cmp $0x1000,%rdx")("jae {pass}")
      .at("context", "mov 0x8(%rcx),%r8")("mov 0xf8(%r8),%rax")("mov $0x601000,%ecx")("cmp %rcx,%rax")("jb {pass}")
      .at("code_end", "mov $0x0,%ecx")("cmp %rcx,%rax")("jae {pass}")
      ("mov 0x600060,%rcx")("mov %gs:(%rcx),%rcx")("test %rcx,%rcx")("je {pass}")("cmpq $0x0,0x30(%rcx)")
      ("jne {pass}")("lea 0x1(%rax),%rdx")("mov 0x98(%r8),%rcx")("sub $0x8,%rcx")("mov %rdx,(%rcx)")
      ("mov %rcx,0x98(%r8)")("mov %r9,0xb0(%r8)")("mov $0x601000,%eax")("mov %rax,0xf8(%r8)")
      ("mov $0xffffffffffffffff,%rax")("ret")
      .at("pass", "mov $0x0,%eax")("ret");
  // signalled: the pending bit, the event, and a blocking read or write of
  // the main thread cancelled from another thread.
  l.at("signalled", "sub $0x28,%rsp")("mov $0x1,%eax")("shl %cl,%rax")("lock or %rax,0x600058")
      ("mov 0x6000e8,%rcx")("test %rcx,%rcx")("je {no_event}")(call(si::set_event))("call *%rax")
      .at("no_event", call(si::get_current_thread_id))("call *%rax")("mov %eax,%eax")("cmp 0x600070,%rax")
      ("je {signalled_out}")("mov $0x1,%ecx")("mov $0x0,%edx")("mov 0x600070,%r8")(call(si::open_thread))
      ("call *%rax")("test %rax,%rax")("je {signalled_out}")("mov %rax,0x20(%rsp)")("mov %rax,%rcx")
      (call(si::cancel_synchronous_io))("call *%rax")("mov 0x20(%rsp),%rcx")(call(si::close_handle))("call *%rax")
      .at("signalled_out", "add $0x28,%rsp")("ret");
  // noting: the console events by their signals.
  l.at("noting", "sub $0x28,%rsp")("mov %ecx,%ecx");
  // The signal is loaded before the comparison, so edx already holds it when the jump to `event`
  // is taken. Logoff and shutdown (5 and 6) both become 15.
  for (auto [event, signal] : {std::pair{0, 2}, {1, 3}, {2, 1}, {5, 15}, {6, 15}})
    l("mov $" + hex(signal) + ",%edx")("cmp $" + hex(event) + ",%rcx")("je {event}");
  // In the disposition word, bit n says that signal n is caught and bit n + 32 that it is ignored:
  // bits 2 and 34 for signal 2. An ignored event counts as handled, and one with neither bit
  // returns 0 for the default. After signals 1 and 15 the handler sleeps for 10000 ms, because
  // Windows ends the process once it returns from a close, logoff or shutdown event.
  l("jmp {by_default}")
      .at("event", "mov 0x6000f0,%rax")("lea 0x20(%rdx),%rcx")("mov %rax,%r8")("shr %cl,%r8")("and $0x1,%r8")
      ("jne {handled}")("mov %rdx,%rcx")("shr %cl,%rax")("and $0x1,%rax")("je {by_default}")
      ("mov %rdx,0x20(%rsp)")("mov %rdx,%rcx")("call {signalled}")("mov 0x20(%rsp),%rdx")("cmp $0x1,%rdx")
      ("je {wait}")("cmp $0xf,%rdx")("jne {handled}")
      .at("wait", "mov $0x2710,%ecx")(call(si::sleep))("call *%rax")
      .at("handled", "mov $0x1,%eax")("jmp {noting_out}")
      .at("by_default", "mov $0x0,%eax")
      .at("noting_out", "add $0x28,%rsp")("ret");
  // catching: the event (operation 4), then the dispositions.
  const std::string disposition = "0x6000f0";
  // The argument holds the signal in its low 8 bits and the operation above them: 0 catches, 1
  // ignores, 2 restores, 3 raises, so 0x102 ignores signal 2. Signals outside 1 to 63 give -22,
  // and those from 32 on have no bits to set. If two threads create the event at once, the loser
  // of the exchange closes its own and returns the winner's. Bit 0 belongs to no signal; it marks
  // the console handler as installed, so that just one thread registers it.
  l.at("catching", "sub $0x38,%rsp")("movslq %ecx,%rcx")("mov %rcx,%rdx")("sar $0x8,%rdx")("and $0xff,%rcx")
      ("cmp $0x4,%rdx")("jne {dispose}")
      ("mov 0x6000e8,%rax")("test %rax,%rax")("jne {catching_out}")("mov $0x0,%ecx")("mov $0x1,%edx")
      ("mov $0x0,%r8d")("mov $0x0,%r9d")(call(si::create_event))("call *%rax")("test %rax,%rax")("jne {made}")
      ("mov $0xfffffffffffffff4,%rax")("jmp {catching_out}")
      .at("made", "mov %rax,0x20(%rsp)")("mov %rax,%rcx")("mov $0x0,%eax")("lock cmpxchg %rcx,0x6000e8")
      ("jne {lost}")("mov %rcx,%rax")("jmp {catching_out}")
      .at("lost", "mov %rax,0x28(%rsp)")("mov 0x20(%rsp),%rcx")(call(si::close_handle))("call *%rax")
      ("mov 0x28(%rsp),%rax")("jmp {catching_out}")
      .at("dispose", "lea -0x1(%rcx),%rax")("cmp $0x3e,%rax")("ja {refused}")("cmp $0x3,%rdx")("ja {refused}")
      ("je {raise}")("mov $0x0,%r8d")("cmp $0x20,%rcx")("jae {bitless}")("mov $0x1,%r8d")("shl %cl,%r8")
      .at("bitless", "mov %r8,%r9")("shl $0x20,%r9")("cmp $0x1,%rdx")("je {ignore}")("cmp $0x2,%rdx")
      ("je {restore}")
      ("not %r9")("lock and %r9," + disposition)("lock or %r8," + disposition)("cmp $0x2,%rcx")("jne {install}")
      ("mov $0x0,%ecx")("mov $0x0,%edx")(call(si::set_console_ctrl_handler))("call *%rax")("jmp {install}")
      .at("ignore", "not %r8")("lock and %r8," + disposition)("lock or %r9," + disposition)("jmp {install}")
      .at("restore", "or %r9,%r8")("not %r8")("lock and %r8," + disposition)("mov $0x0,%eax")("jmp {catching_out}")
      .at("install", "mov " + disposition + ",%rax")("test $0x1,%al")("jne {installed}")("lea 0x1(%rax),%rcx")
      ("lock cmpxchg %rcx," + disposition)("jne {install}")("mov $" + hex(text_base + r.b.noting) + ",%ecx")
      ("mov $0x1,%edx")
      (call(si::set_console_ctrl_handler))("call *%rax")
      .at("installed", "mov $0x0,%eax")("jmp {catching_out}")
      .at("raise", "call {signalled}")("mov $0x0,%eax")("jmp {catching_out}")
      .at("refused", "mov $0xffffffffffffffea,%rax")
      .at("catching_out", "add $0x38,%rsp")("ret");
  // stranger: the report from the runtime texts on the standard error.
  l.at("stranger", "and $0xfffffffffffffff0,%rsp")("sub $0x40,%rsp")("mov $0xfffffff4,%ecx")
      (call(si::get_std_handle))("call *%rax")("mov %rax,0x30(%rsp)");
  // The handle is read from the stack each time because a call may change rcx. The fifth argument
  // goes above the callee's 0x20 bytes, and the count of written bytes to 0x28.
  for (const char* slice : {"0x200", "0x170", "0x250"})
    l("mov 0x30(%rsp),%rcx")(std::string("mov ") + slice + ",%rdx")(
        "mov " + hex(std::stoul(slice, nullptr, 16) + 8) + ",%r8")("lea 0x28(%rsp),%r9")("movq $0x0,0x20(%rsp)")(
        call(si::write_file))("call *%rax");
  l("mov $0x1,%ecx")(call(si::exit_process))("call *%rax")("ud2");
  // beginning: the record into the thread's slot, the stack's bounds, then
  // thread_main with the frame chain ended.
  l.label("beginning");
  for (const char* reg : {"rbp", "rbx", "rsi", "rdi", "r12", "r13", "r14", "r15"}) l(std::string("push %") + reg);
  // The return address, 8 pushes and 0x38 bytes make 128, so the calls are aligned to 16. r15
  // keeps the record across the call because the callee has to preserve it.
  l("sub $0x38,%rsp")("mov %rcx,%r15")("mov 0x600060,%rax")("mov %r15,%gs:(%rax)")("lea 0x20(%rsp),%rcx")
      ("lea 0x28(%rsp),%rdx")(call(si::get_current_thread_stack_limits))("call *%rax")("mov 0x20(%rsp),%rax")
      ("mov %rax,0x10(%r15)")("add $0x50000,%rax")("mov %rax,0x8(%r15)")("mov 0x28(%rsp),%rax")("mov %rax,(%r15)")
      ("mov $0x0,%ebp")
      .at("thread_main", "call {after_thread_main}")
      .at("after_thread_main", "add $0x38,%rsp");
  for (const char* reg : {"r15", "r14", "r13", "r12", "rdi", "rsi", "rbx", "rbp"}) l(std::string("pop %") + reg);
  l("mov $0x0,%eax")("ret");
  // The `call` leaves the position of `missing` as the return address, which the trap routine
  // reads as the site. `missing_method` jumps instead, so the site is the place in the program
  // that called it.
  l.at("overflow", "mov $0x8,%edi")("call {trap}")
      .at("missing", "ud2")
      .at("missing_method", "mov $0x5,%edi")("jmp {trap}");

  const native::building& b = r.b;
  const auto at = l.check(b.text.bytes, 0, b.text.length());
  ASSERT_FALSE(at.empty());
  const std::pair<const char*, uint64_t> places[] = {
      {"faults", b.faults},     {"signalled", b.signalled}, {"noting", b.noting},
      {"catching", b.catching}, {"stranger", b.stranger},   {"beginning", b.beginning},
      {"overflow", b.overflow_stub}, {"missing", b.missing}, {"missing_method", b.missing_method}};
  for (auto [label, place] : places) EXPECT_EQ(at.at(label), place) << label;
  EXPECT_EQ(b.code_end, at.at("code_end") + 1);
  // Returning from a signal handler through `restorer` is needed on Linux alone.
  EXPECT_EQ(b.restorer, 0u);
  // The two calls out: `fail` and `thread_main`.
  ASSERT_EQ(b.calls.size(), 2u);
  EXPECT_EQ(b.calls.target[0], fail_function);
  EXPECT_EQ(b.calls.at[1], at.at("thread_main") + 1);
  EXPECT_EQ(b.calls.target[1], thread_main_function);
}

TEST(StateRecord, FieldsCoverThe32WordsInOrder) {
  uint32_t next = 0;
  // Each field has to start where the one before it ended, so a gap, an overlap or a wrong order
  // shows at the field's name.
  for (const native::state_field& f : native::state_fields) {
    EXPECT_EQ(f.word, next) << f.name;
    next = f.word + f.words;
  }
  EXPECT_EQ(next, native::state_words);
  // The listings above rely on this number: word 10 is the 0x50 in 0x600050.
  EXPECT_EQ(native::state_word::features, 10u);
  EXPECT_EQ(native::state_word::running, 26u);
}

}  // namespace
