// The signal handlers of a Linux executable, placed right after the trap
// routine: `faults` turns a processor fault in program code into the
// runtime error report, `restorer` returns from every installed handler,
// and `noting` marks a caught signal as pending in the main `state`; then
// `stranger`, which reports a C callback on a thread the program did not
// start.
#include "machine/halt.h"
#include "native/native/driver.h"

namespace native {

namespace {

using namespace amd64;

constexpr uint8_t cc_below = 2, cc_above_equal = 3, cc_not_equal = 5, cc_less_equal = 14, cc_greater = 15;
constexpr uint8_t alu_and = 4, alu_sub = 5, alu_add = 0, alu_cmp = 7;

constexpr uint32_t sys_write = 1, sys_rt_sigaction = 13, sys_rt_sigprocmask = 14, sys_rt_sigreturn = 15,
                   sys_getpid = 39, sys_kill = 62, sys_exit_group = 231;
constexpr uint32_t sig_unblock = 1;
constexpr uint32_t sigfpe = 8;

// Offsets into the handler's arguments (Linux x86-64).
constexpr int32_t info_code = 8;       // si_code, signed 32 bits
constexpr int32_t info_address = 16;   // si_addr
constexpr int32_t context_rbp = 0x78;  // the interrupted rbp in the user context
constexpr int32_t context_rip = 0xA8;  // the interrupted rip

// The runtime texts of a callback on a stranger's thread: the report's
// prefix, the reason of halt 23 and the line end.
constexpr uint32_t stranger_texts[] = {text_of(report_piece::head), uint32_t(machine::halt::callback),
                                       text_of(report_piece::line_end)};

// A fault address below this is a null base with an offset that selection
// leaves untested.
constexpr int32_t null_pages = 0x1000;

void cmp(assembly& a, reg left, reg right) { a.reg_op(0, true, 0x39, 0, 1, right, left, false); }
void shl_cl(assembly& a, reg r) { a.reg_op(0, true, 0xD3, 0, 1, 4, r, false); }

}  // namespace

void building::linux_handlers() {
  // faults (signal in rdi, signal information in rsi, user context in rdx).
  //
  // Only a processor fault in program code is the program's: a signal sent
  // by a process (a signal code of 0 or below) and a fault elsewhere or far
  // from address 0 are passed on to the default action.
  faults = text.length();
  std::vector<uint64_t> pass;
  text.mov_imm(r8, uint32_t(machine::halt::null_reference));
  text.load(4, true, rax, at(rsi, info_code));
  text.alu_imm(alu_cmp, rax, 0);
  pass.push_back(text.jcc(cc_less_equal));
  text.alu_imm(alu_cmp, rdi, int32_t(sigfpe));
  const uint64_t segv = text.jcc(cc_not_equal);
  text.mov_imm(r8, uint32_t(machine::halt::division));
  const uint64_t located = text.jmp();
  text.land(segv);
  text.load(8, false, rax, at(rsi, info_address));
  text.alu_imm(alu_cmp, rax, null_pages);
  pass.push_back(text.jcc(cc_above_equal));
  text.land(located);
  text.load(8, false, rax, at(rdx, context_rip));
  text.mov_imm(rcx, int64_t(uint32_t(text_base)));
  cmp(text, rax, rcx);
  pass.push_back(text.jcc(cc_below));
  text.byte(0xB9);  // mov ecx, the code's end, written once all code is placed
  code_end = text.displacement();
  cmp(text, rax, rcx);
  pass.push_back(text.jcc(cc_above_equal));
  // Into the trap routine as if the faulting instruction had called it: the
  // interrupted frame in rbp, a return address one past the instruction.
  text.load(8, false, rbp, at(rdx, context_rbp));
  text.mem_op(0, true, 0x8D, 0, 1, rsi, at(rax, 1), false);  // lea rsi, [rax + 1]
  text.alu_imm(alu_and, rsp, -16);
  text.push(rsi);
  // The handler never returns, so its signal is unblocked here: a second
  // fault while reporting reaches the trap routine again, which ends the
  // process with exit code 1, instead of killing it.
  text.mem_op(0, false, 0x8D, 0, 1, rcx, at(rdi, -1), false);  // lea ecx, [rdi - 1]
  text.mov_imm(rax, 1);
  shl_cl(text, rax);
  text.push(rax);
  text.mov(rsi, rsp);
  text.mov_imm(rdi, sig_unblock);
  text.mov_imm(rdx, 0);
  text.mov_imm(r10, 8);
  text.mov_imm(rax, sys_rt_sigprocmask);
  text.syscall();
  text.pop(rax);
  text.mov(rdi, r8);
  text.patch(text.jmp(), trap_stub);

  // Passed on: the default action from now on. A processor fault happens
  // again when its instruction is repeated; a sent signal is sent again,
  // and stays pending until the handler returns.
  for (uint64_t p : pass) text.land(p);
  text.load(4, true, r9, at(rsi, info_code));
  text.alu_imm(alu_sub, rsp, 32);
  for (int32_t k = 0; k < 4; k++) text.store_imm_width(8, at(rsp, 8 * k), 0);
  text.mov_imm(rax, sys_rt_sigaction);
  text.mov(rsi, rsp);
  text.mov_imm(rdx, 0);
  text.mov_imm(r10, 8);
  text.syscall();
  text.alu_imm(alu_cmp, r9, 0);
  const uint64_t raised = text.jcc(cc_greater);
  text.mov_imm(rax, sys_getpid);
  text.syscall();
  text.mov(rsi, rdi);
  text.mov(rdi, rax);
  text.mov_imm(rax, sys_kill);
  text.syscall();
  text.land(raised);
  text.alu_imm(alu_add, rsp, 32);
  text.byte(0xC3);

  restorer = text.length();
  text.mov_imm(rax, sys_rt_sigreturn);
  text.syscall();

  // noting (signal in rdi). Any thread may run it.
  noting = text.length();
  text.mov(rcx, rdi);
  text.mov_imm(rax, 1);
  shl_cl(text, rax);
  text.sized(8, true, false, 0x08, 0x09, rax, main_word(state_word::signals));  // lock or
  text.byte(0xC3);

  // stranger: jumped to by a C callback entry on a thread without a state
  // record, so without the trap routine: the report is written from the
  // runtime texts, and the process ends with exit code 1.
  stranger = text.length();
  for (uint32_t t : stranger_texts) {
    const uint64_t slice = text_address(t);
    text.mov_imm(rax, sys_write);
    text.mov_imm(rdi, 2);
    text.load64(rsi, absolute(slice));
    text.load64(rdx, absolute(slice + 8));
    text.syscall();
  }
  text.mov_imm(rax, sys_exit_group);
  text.mov_imm(rdi, 1);
  text.syscall();
}

}  // namespace native
