// The routines of a Windows executable, placed right after the trap
// routine: `faults`, the vectored exception handler that turns a processor
// fault in program code into the runtime error report; `signalled`, which
// raises a signal; `noting`, the console control handler; `catching`, the
// signal disposition operations; `stranger`, the report of a C callback on
// a thread the program did not start; and `beginning`, the start routine
// of every thread the program creates. Windows and generated code call them
// by the Microsoft x64 convention.
//
// The signal model lives in the main `state` record: the pending bits in
// `signals`, the event in spare word 2, and in spare word 3 the disposition
// word, bit 0 for the console handler installed, bit n for signal n caught
// and bit 32 + n for signal n ignored (1 ≤ n ≤ 31).
#include "compiler/lowerer.h"
#include "machine/halt.h"
#include "native/native/driver.h"
#include "native/native/imports.h"

namespace native {

namespace {

using namespace amd64;

constexpr uint32_t divide_by_zero = 0xC0000094, access_violation = 0xC0000005;
// Fields of the exception record and of the context record.
constexpr int32_t record_address = 0x28;  // the second parameter: the inaccessible address
constexpr int32_t pointers_context = 8;
constexpr int32_t context_rsp = 0x98, context_rdi = 0xB0, context_rip = 0xF8;
constexpr int32_t null_pages = 0x1000;

// The main record's words of the signal event and of the disposition word.
constexpr uint32_t event_word = state_word::signal_event, disposition_word = state_word::dispositions;

// Console control events and the signal each stands for.
constexpr struct {
  uint8_t event, signal;
} console_events[] = {{0, 2}, {1, 3}, {2, 1}, {5, 15}, {6, 15}};
// A console that closes, a logoff and a shutdown end the process once the
// handler returns: it waits, so that the program may end in its own way.
constexpr uint32_t hangup = 1, terminate = 15, closing_wait = 10000;

constexpr uint32_t thread_terminate = 1;  // the access CancelSynchronousIo needs
constexpr uint32_t std_error_handle = 0xFFFFFFF4;  // -12
constexpr int64_t no_signal = -22, no_memory = -12;

// The runtime texts of a callback on a stranger's thread: the report's
// prefix, the reason of halt 23 and the line end.
constexpr uint32_t stranger_texts[] = {text_of(report_piece::head), uint32_t(machine::halt::callback),
                                       text_of(report_piece::line_end)};


void cmp(assembly& a, reg left, reg right) { a.reg_op(0, true, 0x39, 0, 1, right, left, false); }
void ret(assembly& a) { a.byte(0xC3); }
void lock_op(assembly& a, uint8_t opcode, reg r, const mem& m) { a.sized(8, true, false, 0, opcode, r, m); }
void lock_cmpxchg(assembly& a, reg r, const mem& m) { a.sized(8, true, true, 0xB0, 0xB1, r, m); }

}  // namespace

void building::call_system(system_import which) {
  text.load64(rax, absolute(got + 8 * imports_at[static_cast<uint32_t>(which)]));
  text.reg_op(0, false, 0xFF, 0, 1, 2, rax, false);  // call rax
}

void building::own_record() {
  text.load64(rcx, main_word(state_word::spare_word));
  text.load64(rcx, mem{rcx, none, 1, 0, true});
}

void building::windows_handlers() {
  fault_handler();
  signalled_handler();
  console_handler();
  catching_handler();
  stranger_handler();
  beginning_handler();
}

// faults (exception pointers in rcx): -1 continues at the trap routine, 0
// passes the exception on.
void building::fault_handler() {
  faults = text.length();
  std::vector<uint64_t> pass;
  text.load64(rax, at(rcx, 0));
  text.load(4, false, rdx, at(rax, 0));
  text.mov_imm(r9, uint32_t(machine::halt::division));
  text.mov_imm(r8, divide_by_zero);
  cmp(text, rdx, r8);
  const uint64_t division = text.jcc(cc::e);
  text.mov_imm(r9, uint32_t(machine::halt::null_reference));
  text.mov_imm(r8, access_violation);
  cmp(text, rdx, r8);
  pass.push_back(text.jcc(cc::ne));
  text.load64(rdx, at(rax, record_address));
  text.reg_op(0, true, 0x81, 0, 1, 7, rdx, false);  // cmp rdx, imm32
  text.u32(null_pages);
  pass.push_back(text.jcc(cc::ae));
  text.land(division);
  text.load64(r8, at(rcx, pointers_context));
  text.load64(rax, at(r8, context_rip));
  // Only a fault in the program's code is the program's.
  text.mov_imm(rcx, int64_t(uint32_t(text_base)));
  cmp(text, rax, rcx);
  pass.push_back(text.jcc(cc::b));
  text.byte(0xB9);  // mov ecx, the code's end, written once all code is placed
  code_end = text.displacement();
  cmp(text, rax, rcx);
  pass.push_back(text.jcc(cc::ae));
  // A thread the program did not start has no record, and one that is
  // reporting already is not redirected again.
  own_record();
  text.test(rcx, rcx);
  pass.push_back(text.jcc(cc::e));
  text.mem_op(0, true, 0x83, 0, 1, 7, at(rcx, word_offset(state_word::reporting)), false);  // cmp qword, 0
  text.byte(0);
  pass.push_back(text.jcc(cc::ne));
  // As if the faulting instruction had called the trap routine: a return
  // address one past it on the thread's stack, the halt code in rdi.
  text.lea(rdx, at(rax, 1));
  text.load64(rcx, at(r8, context_rsp));
  text.alu_imm(alu::sub, rcx, 8);
  text.store64(at(rcx, 0), rdx);
  text.store64(at(r8, context_rsp), rcx);
  text.store64(at(r8, context_rdi), r9);
  text.mov_imm(rax, int64_t(text_base + trap_stub));
  text.store64(at(r8, context_rip), rax);
  text.mov_imm(rax, -1);
  ret(text);
  for (uint64_t p : pass) text.land(p);
  text.mov_imm(rax, 0);
  ret(text);
}

// signalled (signal in ecx): notes the signal, signals the event and, from
// another thread, interrupts a blocking read or write of the main thread.
void building::signalled_handler() {
  signalled = text.length();
  text.alu_imm(alu::sub, rsp, 0x28);
  text.mov_imm(rax, 1);
  text.shift_cl(shift::shl, rax);
  lock_op(text, 0x09, rax, main_word(state_word::signals));  // lock or
  text.load64(rcx, main_word(event_word));
  text.test(rcx, rcx);
  const uint64_t no_event = text.jcc(cc::e);
  call_system(system_import::set_event);
  text.land(no_event);
  call_system(system_import::get_current_thread_id);
  text.reg_op(0, false, 0x8B, 0, 1, rax, rax, false);  // mov eax, eax
  text.mem_op(0, true, 0x3B, 0, 1, rax, main_word(state_word::tid), false);  // cmp rax, [tid]
  std::vector<uint64_t> done;
  done.push_back(text.jcc(cc::e));
  text.mov_imm(rcx, thread_terminate);
  text.mov_imm(rdx, 0);
  text.load64(r8, main_word(state_word::tid));
  call_system(system_import::open_thread);
  text.test(rax, rax);
  done.push_back(text.jcc(cc::e));
  text.store64(at(rsp, 0x20), rax);
  text.mov(rcx, rax);
  call_system(system_import::cancel_synchronous_io);
  text.load64(rcx, at(rsp, 0x20));
  call_system(system_import::close_handle);
  for (uint64_t d : done) text.land(d);
  text.alu_imm(alu::add, rsp, 0x28);
  ret(text);
}

// noting (control event in ecx): 1 when the event is the program's, 0 to
// let Windows apply its default, which ends the process.
void building::console_handler() {
  noting = text.length();
  text.alu_imm(alu::sub, rsp, 0x28);
  text.reg_op(0, false, 0x8B, 0, 1, rcx, rcx, false);  // mov ecx, ecx
  std::vector<uint64_t> known;
  for (const auto& row : console_events) {
    text.mov_imm(rdx, row.signal);
    text.alu_imm(alu::cmp, rcx, row.event);
    known.push_back(text.jcc(cc::e));
  }
  const uint64_t unknown = text.jmp();
  for (uint64_t k : known) text.land(k);
  text.load64(rax, main_word(disposition_word));
  text.lea(rcx, at(rdx, 0x20));
  text.mov(r8, rax);
  text.shift_cl(shift::shr, r8);
  text.alu_imm(alu::and_, r8, 1);
  const uint64_t ignored = text.jcc(cc::ne);
  text.mov(rcx, rdx);
  text.shift_cl(shift::shr, rax);
  text.alu_imm(alu::and_, rax, 1);
  const uint64_t by_default = text.jcc(cc::e);
  text.store64(at(rsp, 0x20), rdx);
  text.mov(rcx, rdx);
  text.patch(text.call(), signalled);
  text.load64(rdx, at(rsp, 0x20));
  text.alu_imm(alu::cmp, rdx, hangup);
  const uint64_t wait = text.jcc(cc::e);
  text.alu_imm(alu::cmp, rdx, terminate);
  const uint64_t handled = text.jcc(cc::ne);
  text.land(wait);
  text.mov_imm(rcx, closing_wait);
  call_system(system_import::sleep);
  text.land(ignored);
  text.land(handled);
  text.mov_imm(rax, 1);
  const uint64_t out = text.jmp();
  text.land(unknown);
  text.land(by_default);
  text.mov_imm(rax, 0);
  text.land(out);
  text.alu_imm(alu::add, rsp, 0x28);
  ret(text);
}

// catching (request in ecx: the signal in the low 8 bits, the operation
// above them): 0 catch, 1 ignore, 2 default, 3 raise, 4 the event.
void building::catching_handler() {
  catching = text.length();
  std::vector<uint64_t> done;
  text.alu_imm(alu::sub, rsp, 0x38);
  text.reg_op(0, true, 0x63, 0, 1, rcx, rcx, false);  // movsxd rcx, ecx
  text.mov(rdx, rcx);
  text.shift_imm(shift::sar, rdx, 8);
  text.reg_op(0, true, 0x81, 0, 1, 4, rcx, false);  // and rcx, imm32
  text.u32(0xFF);
  text.alu_imm(alu::cmp, rdx, 4);
  const uint64_t not_event = text.jcc(cc::ne);

  // The event, made on the first request; of two threads that make it at
  // once, the later one closes its own and answers the first one's.
  text.load64(rax, main_word(event_word));
  text.test(rax, rax);
  done.push_back(text.jcc(cc::ne));
  text.mov_imm(rcx, 0);
  text.mov_imm(rdx, 1);  // reset by hand
  text.mov_imm(r8, 0);   // not signalled
  text.mov_imm(r9, 0);
  call_system(system_import::create_event);
  text.test(rax, rax);
  const uint64_t made = text.jcc(cc::ne);
  text.mov_imm(rax, no_memory);
  done.push_back(text.jmp());
  text.land(made);
  text.store64(at(rsp, 0x20), rax);
  text.mov(rcx, rax);
  text.mov_imm(rax, 0);
  lock_cmpxchg(text, rcx, main_word(event_word));
  const uint64_t lost = text.jcc(cc::ne);
  text.mov(rax, rcx);
  done.push_back(text.jmp());
  text.land(lost);
  text.store64(at(rsp, 0x28), rax);
  text.load64(rcx, at(rsp, 0x20));
  call_system(system_import::close_handle);
  text.load64(rax, at(rsp, 0x28));
  done.push_back(text.jmp());

  text.land(not_event);
  std::vector<uint64_t> refused;
  text.lea(rax, at(rcx, -1));
  text.alu_imm(alu::cmp, rax, 0x3E);
  refused.push_back(text.jcc(cc::a));
  text.alu_imm(alu::cmp, rdx, 3);
  refused.push_back(text.jcc(cc::a));
  const uint64_t raise = text.jcc(cc::e);
  // r8 the caught bit, r9 the ignored bit; signals from 32 on have none.
  text.mov_imm(r8, 0);
  text.alu_imm(alu::cmp, rcx, 32);
  const uint64_t bitless = text.jcc(cc::ae);
  text.mov_imm(r8, 1);
  text.shift_cl(shift::shl, r8);
  text.land(bitless);
  text.mov(r9, r8);
  text.shift_imm(shift::shl, r9, 32);
  const mem disposition = main_word(disposition_word);
  text.alu_imm(alu::cmp, rdx, 1);
  const uint64_t ignore = text.jcc(cc::e);
  text.alu_imm(alu::cmp, rdx, 2);
  const uint64_t restore = text.jcc(cc::e);
  // Catch; Ctrl+C input is processed normally again.
  text.group3(unary::not_, r9);
  lock_op(text, 0x21, r9, disposition);  // lock and
  lock_op(text, 0x09, r8, disposition);  // lock or
  text.alu_imm(alu::cmp, rcx, 2);
  const uint64_t installing = text.jcc(cc::ne);
  text.mov_imm(rcx, 0);
  text.mov_imm(rdx, 0);
  call_system(system_import::set_console_ctrl_handler);
  const uint64_t caught = text.jmp();
  text.land(ignore);
  text.group3(unary::not_, r8);
  lock_op(text, 0x21, r8, disposition);
  lock_op(text, 0x09, r9, disposition);
  const uint64_t ignoring = text.jmp();
  text.land(restore);
  text.alu_reg(alu::or_, r8, r9);
  text.group3(unary::not_, r8);
  lock_op(text, 0x21, r8, disposition);
  text.mov_imm(rax, 0);
  done.push_back(text.jmp());

  // The console handler is installed once, by the thread that sets bit 0.
  text.land(installing);
  text.land(caught);
  text.land(ignoring);
  const uint64_t again = text.length();
  text.load64(rax, disposition);
  text.byte(0xA8);  // test al, 1
  text.byte(1);
  const uint64_t installed = text.jcc(cc::ne);
  text.lea(rcx, at(rax, 1));
  lock_cmpxchg(text, rcx, disposition);
  text.patch(text.jcc(cc::ne), again);
  text.mov_imm(rcx, int64_t(text_base + noting));
  text.mov_imm(rdx, 1);
  call_system(system_import::set_console_ctrl_handler);
  text.land(installed);
  text.mov_imm(rax, 0);
  done.push_back(text.jmp());

  text.land(raise);
  text.patch(text.call(), signalled);
  text.mov_imm(rax, 0);
  done.push_back(text.jmp());
  for (uint64_t r : refused) text.land(r);
  text.mov_imm(rax, no_signal);
  for (uint64_t d : done) text.land(d);
  text.alu_imm(alu::add, rsp, 0x38);
  ret(text);
}

// stranger: the report of a callback on a thread without a state record,
// written from the runtime texts, then exit code 1. The trap routine needs
// a record, so it is not used.
void building::stranger_handler() {
  stranger = text.length();
  text.alu_imm(alu::and_, rsp, -16);
  text.alu_imm(alu::sub, rsp, 0x40);
  text.mov_imm(rcx, std_error_handle);
  call_system(system_import::get_std_handle);
  text.store64(at(rsp, 0x30), rax);
  for (uint32_t t : stranger_texts) {
    const uint64_t slice = text_address(t);
    text.load64(rcx, at(rsp, 0x30));
    text.load64(rdx, absolute(slice));
    text.load64(r8, absolute(slice + 8));
    text.lea(r9, at(rsp, 0x28));
    text.store_imm_width(8, at(rsp, 0x20), 0);
    call_system(system_import::write_file);
  }
  text.mov_imm(rcx, 1);
  call_system(system_import::exit_process);
  text.ud2();
}

// beginning (the new thread's record in rcx): the start routine of every
// thread the program creates. The record goes into the thread's slot, its
// stack bounds into the record, and the runtime's thread_main runs.
void building::beginning_handler() {
  beginning = text.length();
  for (reg r : {rbp, rbx, rsi, rdi, r12, r13, r14, r15}) text.push(r);
  text.alu_imm(alu::sub, rsp, 0x38);
  text.mov(r15, rcx);
  text.load64(rax, main_word(state_word::spare_word));
  text.mem_op(0, true, 0x89, 0, 1, r15, mem{rax, none, 1, 0, true}, false);  // mov gs:[rax], r15
  text.lea(rcx, at(rsp, 0x20));
  text.lea(rdx, at(rsp, 0x28));
  call_system(system_import::get_current_thread_stack_limits);
  text.load64(rax, at(rsp, 0x20));
  text.store64(at(r15, word_offset(state_word::trap_frame)), rax);
  text.alu_imm(alu::add, rax, int32_t(windows_reserve));
  text.store64(at(r15, word_offset(state_word::shadow_limit)), rax);
  text.load64(rax, at(rsp, 0x28));
  text.store64(at(r15, word_offset(state_word::shadow_base)), rax);
  text.mov_imm(rbp, 0);
  call_to(helper_of(helper::thread_main));
  text.alu_imm(alu::add, rsp, 0x38);
  for (reg r : {r15, r14, r13, r12, rdi, rsi, rbx, rbp}) text.pop(r);
  text.mov_imm(rax, 0);
  ret(text);
}

}  // namespace native
