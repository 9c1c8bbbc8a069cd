// The process entry `_start` of a Windows executable: the main thread's
// state record behind a thread-local slot, its stack bounds as Windows gave
// them, the fault handler first in line, the runtime's own start, the
// processor's feature word, then the global initializer and `main`. The
// code keeps rsp 16-aligned with 32 bytes of shadow space below its two
// locals, as the Microsoft x64 convention asks of every call.
#include "native/native/driver.h"

namespace native {

namespace {

using namespace amd64;

// The thread environment block's 64 direct slots start here.
constexpr int32_t tls_slots = 0x1480;
constexpr int32_t direct_slots = 64;
constexpr int32_t entry_frame = 0x38;

}  // namespace

// A call of ExitProcess with the code unless the condition holds.
void building::exit_unless(cc condition, uint32_t code) {
  const uint64_t past = text.jcc(condition);
  text.mov_imm(rcx, code);
  call_system(system_import::exit_process);
  text.land(past);
}

void building::entry_windows() {
  start = text.length();
  text.alu_imm(alu::sub, rsp, entry_frame);
  // An index of 64 or more, the failure value too, has no direct slot.
  call_system(system_import::tls_alloc);
  text.reg_op(0, false, 0x8B, 0, 1, rax, rax, false);  // mov eax, eax
  text.alu_imm(alu::cmp, rax, direct_slots);
  exit_unless(cc::b, 2);
  text.shift_imm(shift::shl, rax, 3);
  text.alu_imm(alu::add, rax, tls_slots);
  text.store64(main_word(state_word::spare_word), rax);
  text.mov_imm(rcx, int64_t(uint32_t(data_base)));
  text.mem_op(0, true, 0x89, 0, 1, rcx, mem{rax, none, 1, 0, true}, false);  // mov gs:[rax], rcx
  text.store64(main_word(state_word::itself), rcx);
  text.store_imm_width(8, main_word(state_word::running), 1);
  call_system(system_import::get_current_thread_id);
  text.reg_op(0, false, 0x8B, 0, 1, rax, rax, false);
  text.store64(main_word(state_word::tid), rax);
  probe();
  text.store64(main_word(state_word::features), rax);

  text.lea(rcx, at(rsp, 0x20));
  text.lea(rdx, at(rsp, 0x28));
  call_system(system_import::get_current_thread_stack_limits);
  text.load64(rax, at(rsp, 0x20));
  text.store64(main_word(state_word::trap_frame), rax);
  text.alu_imm(alu::add, rax, int32_t(windows_reserve));
  text.store64(main_word(state_word::shadow_limit), rax);
  text.load64(rax, at(rsp, 0x28));
  text.store64(main_word(state_word::shadow_base), rax);

  // The fault handler is called before any other.
  text.mov_imm(rcx, 1);
  text.mov_imm(rdx, int64_t(uint32_t(text_base + faults)));
  call_system(system_import::add_vectored_exception_handler);
  text.mov_imm(rbp, 0);
  call_to(system_start_function);
  text.load64(rdi, main_word(state_word::features));
  call_to(helper_of(helper::processor));
  text.store64(main_word(state_word::features), rax);
  run_main();
  text.mov_imm(rcx, 0);
  call_system(system_import::exit_process);
  text.ud2();
  entry_end = text.length();
}

}  // namespace native
