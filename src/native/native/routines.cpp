// The shared runtime routines every executable carries at code position 0:
// the trap routine that starts the runtime error report, the stubs that
// generated code jumps to (stack overflow, missing code, missing method)
// and the safe-point routine that hands control to the program's
// dispatcher. Their places are recorded in `building` for selection, the
// image writers and the debug writers.
#include "compiler/lowerer.h"
#include "machine/halt.h"
#include "native/native/driver.h"

namespace native {

namespace {

using namespace amd64;

constexpr uint8_t cc_equal = 4;
constexpr uint8_t alu_and = 4, alu_sub = 5, alu_add = 0;

constexpr uint32_t halt_code(machine::halt h) { return static_cast<uint32_t>(h); }

// The general registers placement may give values, in allocation order.
constexpr reg allocated[] = {rdi, rsi, r8, r9, r10, r11, rbx, r12, r13, r14, r15};
constexpr uint32_t vector_slots = 11;  // xmm5 to xmm15
// Eleven 32-byte vector slots and a word that keeps rsp 16-aligned.
constexpr int32_t safe_point_frame = 32 * vector_slots + 8;

}  // namespace

void building::call_to(uint32_t function) { calls.add(text.call(), function); }

void building::seal_code() { text.set_u32(code_end, uint32_t(text_base + text.length())); }

void building::shared_code() {
  trap_routine();
  if (options.windows) {
    windows_handlers();
  } else {
    linux_handlers();
    if (dynamic) c_thread_start();
  }
  shared_stubs();
}

// Where the C library's thread start begins a thread of the program in an
// executable linked with C libraries (System V, rdi the thread's `state`
// record): the thread's GS base becomes its record, its id goes into the
// record, every signal but the faults is blocked, as in a thread started by
// clone; then the runtime's thread_main runs, and the C library ends the
// thread when this returns.
void building::c_thread_start() {
  c_starter = text.length();
  static constexpr reg kept[] = {rbx, rbp, r12, r13, r14, r15};
  for (reg r : kept) text.push(r);
  text.alu_imm(alu_sub, rsp, 8);
  text.mov(r12, rdi);
  text.mov_imm(rax, 158);  // arch_prctl
  text.mov_imm(rdi, 0x1001);  // set GS
  text.mov(rsi, r12);
  text.syscall();
  text.mov_imm(rax, 186);  // gettid
  text.syscall();
  text.store64(at(r12, word_offset(state_word::tid)), rax);
  text.alu_imm(alu_sub, rsp, 16);
  text.mov_imm(rax, thread_signal_mask);
  text.store64(at(rsp, 0), rax);
  text.mov_imm(rax, 14);  // rt_sigprocmask
  text.mov_imm(rdi, 2);   // set the mask
  text.mov(rsi, rsp);
  text.mov_imm(rdx, 0);
  text.mov_imm(r10, 8);
  text.syscall();
  text.alu_imm(alu_add, rsp, 16);
  text.mov_imm(rbp, 0);
  call_to(helper_of(helper::thread_main));
  text.alu_imm(alu_add, rsp, 8);
  for (size_t i = std::size(kept); i-- > 0;) text.pop(kept[i]);
  text.mov_imm(rax, 0);
  text.byte(0xC3);
}

// Entered by a call (or a jump from a stub that was called) with the halt
// code in rdi, the trap site's return address on the stack and the trapping
// function's frame in rbp. Never returns.
void building::trap_routine() {
  trap_stub = text.length();
  text.mov(r8, rbp);
  text.push(rbp);
  trap_framed = text.length();
  text.mov(rbp, rsp);
  trap_based = text.length();
  text.alu_imm(alu_and, rsp, -16);
  text.load(8, false, rsi, at(rbp, 8));
  // The first failure to get here reports: its thread's id goes into the
  // main record's `reporting` by one compare-exchange. A failure of that
  // same thread while it reports ends the process with 1; a failure of
  // another thread waits, so that the report is written whole before the
  // reporting thread ends the process.
  text.load(8, false, rdx, own_word(state_word::tid));
  text.mov_imm(rax, 0);
  text.sized(8, true, true, 0xB0, 0xB1, rdx, main_word(state_word::reporting));  // lock cmpxchg
  const uint64_t first = text.jcc(cc_equal);
  text.reg_op(0, true, 0x39, 0, 1, rdx, rax, false);  // cmp rax, rdx
  const uint64_t again = text.jcc(cc_equal);
  if (options.windows) {
    text.alu_imm(alu_sub, rsp, 32);
    const uint64_t sleep = text.length();
    text.mov_imm(rcx, 0xFFFFFFFF);  // INFINITE
    call_system(system_import::sleep);
    text.patch(text.jmp(), sleep);
  } else {
    // pause: outside the main thread every signal but the faults is blocked.
    const uint64_t wait = text.length();
    text.mov_imm(rax, 34);
    text.syscall();
    text.patch(text.jmp(), wait);
  }
  text.land(again);
  if (options.windows) {
    text.mov_imm(rcx, 1);
    call_system(system_import::exit_process);
  } else {
    text.mov_imm(rax, 231);  // exit_group
    text.mov_imm(rdi, 1);
    text.syscall();
  }
  text.land(first);
  // The report may use the stack's reserve, all but the margin below the
  // limit that small frames take unchecked.
  const mem trap_frame = own_word(state_word::trap_frame);
  text.load(8, false, rax, trap_frame);
  text.alu_imm(alu_add, rax, int32_t(limit_margin));
  const mem limit = own_word(state_word::shadow_limit);
  text.mem_op(0, true, 0x89, 0, 1, rax, limit, false);
  call_to(helper_of(helper::fail));
  text.ud2();
}

void building::shared_stubs() {
  overflow_stub = text.length();
  text.mov_imm(rdi, halt_code(machine::halt::stack_overflow));
  text.patch(text.call(), trap_stub);
  missing = text.length();
  text.ud2();
  missing_method = text.length();
  text.mov_imm(rdi, halt_code(machine::halt::null_reference));
  text.patch(text.jmp(), trap_stub);
  if (c.dispatch != compiler::no_id) safe_point_routine();
}

// Keeps every register placement may use, so that a safe point may sit
// anywhere in a function.
void building::safe_point_routine() {
  safe_point = text.length();
  text.push(rbp);
  text.mov(rbp, rsp);
  for (reg r : allocated) text.push(r);
  text.alu_imm(alu_sub, rsp, safe_point_frame);
  vector_registers(true);
  call_to(c.dispatch);
  vector_registers(false);
  text.alu_imm(alu_add, rsp, safe_point_frame);
  for (size_t i = std::size(allocated); i-- > 0;) text.pop(allocated[i]);
  text.pop(rbp);
  text.byte(0xC3);
}

// The processor decides at run time between the 32-byte and the 16-byte
// forms, so one executable serves processors with and without AVX.
void building::vector_registers(bool save) {
  const uint8_t opcode = save ? 0x7F : 0x6F;  // movdqu store or load
  const uint32_t word = vector_word(false, 2, 1, opcode);
  text.load(8, false, rax, main_word(state_word::features));
  text.alu_imm(alu_and, rax, int32_t(feature_bit::avx));
  const uint64_t narrow = text.jcc(cc_equal);
  for (uint32_t k = 0; k < vector_slots; k++) {
    const reg x = reg(5 + k);
    text.vex_opcode(word, true, x, 0, none, rsp);
    text.modrm_mem(x, at(rsp, int32_t(32 * k)));
  }
  const uint64_t past = text.jmp();
  text.land(narrow);
  for (uint32_t k = 0; k < vector_slots; k++) {
    const reg x = reg(5 + k);
    text.packed_opcode(word, x, none, rsp);
    text.modrm_mem(x, at(rsp, int32_t(32 * k)));
  }
  text.land(past);
}

}  // namespace native
