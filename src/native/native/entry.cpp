// The process entry `_start` of a Linux executable: the main thread's state
// record and GS base, a stack of the build's size, the fault handlers, the
// processor's feature word, then the global initializer and `main`; an
// executable linked with C libraries ends through the runtime's `exit`,
// which writes what the C library's streams hold.
#include <algorithm>

#include "compiler/lowerer.h"
#include "native/native/driver.h"

namespace native {

namespace {

using namespace amd64;

constexpr uint32_t sys_mmap = 9, sys_rt_sigaction = 13, sys_pause = 34, sys_arch_prctl = 158, sys_gettid = 186,
                   sys_exit_group = 231;
constexpr uint32_t arch_set_gs = 0x1001;
constexpr uint32_t sigsegv = 11, sigfpe = 8;
// The auxiliary vector's entry of the second hardware word, and its bit for
// the instructions that read the segment bases.
constexpr int32_t at_hwcap2 = 26, hwcap2_fsgsbase = 2;
// Private, anonymous and without a reservation of swap.
constexpr uint32_t stack_mapping = 0x4022;

void cmp(assembly& a, reg left, reg right) { a.reg_op(0, true, 0x39, 0, 1, right, left, false); }

}  // namespace

void building::entry() {
  start = text.length();
  text.mov(r14, rsp);
  text.mov_imm(rax, sys_arch_prctl);
  text.mov_imm(rdi, arch_set_gs);
  text.mov_imm(rsi, int64_t(data_base));
  text.syscall();
  text.mov_imm(rax, int64_t(data_base));
  text.store64(main_word(state_word::itself), rax);
  text.store_imm_width(8, main_word(state_word::running), 1);
  text.mov_imm(rax, sys_gettid);
  text.syscall();
  text.store64(main_word(state_word::tid), rax);

  // The main thread's own stack, with the reserve below its limit.
  text.mov_imm(rax, sys_mmap);
  text.mov_imm(rdi, 0);
  text.mov_imm(rsi, int64_t(stack + linux_reserve));
  text.mov_imm(rdx, 3);
  text.mov_imm(r10, stack_mapping);
  text.mov_imm(r8, -1);
  text.mov_imm(r9, 0);
  text.syscall();
  text.mov_imm(rcx, -4095);
  cmp(text, rax, rcx);
  const uint64_t mapped = text.jcc(cc::b);
  text.mov_imm(rax, sys_exit_group);
  text.mov_imm(rdi, 2);
  text.syscall();
  text.land(mapped);
  text.store64(main_word(state_word::trap_frame), rax);
  text.lea(rcx, at(rax, int32_t(linux_reserve)));
  text.store64(main_word(state_word::shadow_limit), rcx);
  text.mov_imm(rcx, int64_t(stack + linux_reserve));
  text.alu_reg(alu::add, rax, rcx);
  text.store64(main_word(state_word::shadow_base), rax);
  text.mov(rsp, rax);

  text.load64(rax, at(r14, 0));
  text.store64(main_word(state_word::argc), rax);
  text.lea(rax, at(r14, 8));
  text.store64(main_word(state_word::argv), rax);
  if (std::any_of(callback_slots.begin(), callback_slots.end(), [](uint32_t s) { return s != no_slot; }))
    find_gs_readable();
  text.mov_imm(rbp, 0);

  // The fault handlers, installed before any program code runs.
  text.alu_imm(alu::sub, rsp, 32);
  const uint64_t action[3] = {text_base + faults, fault_flags, text_base + restorer};
  for (int32_t k = 0; k < 3; k++) {
    text.mov_imm(rax, int64_t(action[k]));
    text.store64(at(rsp, 8 * k), rax);
  }
  text.store_imm_width(8, at(rsp, 0x18), 0);
  for (uint32_t signal : {sigsegv, sigfpe}) {
    text.mov_imm(rax, sys_rt_sigaction);
    text.mov_imm(rdi, signal);
    text.mov(rsi, rsp);
    text.mov_imm(rdx, 0);
    text.mov_imm(r10, 8);
    text.syscall();
  }
  text.alu_imm(alu::add, rsp, 32);

  probe();
  text.mov(rdi, rax);
  call_to(helper_of(helper::processor));
  text.store64(main_word(state_word::features), rax);
  run_main();
  // A runtime error report that another thread has begun ends the process
  // once it is written; `main`'s end waits for it.
  text.load64(rax, main_word(state_word::reporting));
  text.test(rax, rax);
  const uint64_t unreported = text.jcc(cc::e);
  const uint64_t wait = text.length();
  text.mov_imm(rax, sys_pause);
  text.syscall();
  text.patch(text.jmp(), wait);
  text.land(unreported);
  // The runtime's end writes what the C library's streams hold.
  if (dynamic) {
    text.mov_imm(rdi, 0);
    call_to(helper_of(helper::exit));
  }
  text.mov_imm(rax, sys_exit_group);
  text.mov_imm(rdi, 0);
  text.syscall();
  entry_end = text.length();
}

// The auxiliary vector after the environment on the initial stack (at r14)
// tells whether the system lets user code read the GS base: AT_HWCAP2's
// FSGSBASE bit goes to the main record.
void building::find_gs_readable() {
  text.load64(rcx, at(r14, 0));
  text.lea(rax, mem{r14, rcx, 8, 16, false});  // the environment
  const uint64_t environment = text.length();
  text.load64(rcx, at(rax, 0));
  text.alu_imm(alu::add, rax, 8);
  text.test(rcx, rcx);
  text.patch(text.jcc(cc::ne), environment);
  const uint64_t auxiliary = text.length();
  text.load64(rcx, at(rax, 0));
  text.test(rcx, rcx);
  const uint64_t ended = text.jcc(cc::e);
  text.alu_imm(alu::cmp, rcx, at_hwcap2);
  const uint64_t found = text.jcc(cc::e);
  text.alu_imm(alu::add, rax, 16);
  text.patch(text.jmp(), auxiliary);
  text.land(found);
  text.load64(rcx, at(rax, 8));
  text.alu_imm(alu::and_, rcx, hwcap2_fsgsbase);
  text.store64(main_word(state_word::gs_readable), rcx);
  text.land(ended);
}

void building::run_main() {
  const compiler::program& p = c.program;
  if (p.init != compiler::no_id) call_to(p.init);
  const compiler::signature& main = p.signatures[p.functions[p.main].signature];
  if (main.params.size() == 1) {
    text.alu_imm(alu::sub, rsp, 16);
    text.mov(rdi, rsp);
    call_to(helper_of(helper::arguments));
    if (compiler::in_memory(p.layouts[main.params[0]])) {
      text.mov(rdi, rsp);
    } else {
      text.load64(rdi, at(rsp, 0));
      text.load64(rsi, at(rsp, 8));
    }
  }
  call_to(p.main);
}

}  // namespace native
