// The dispatch of every operation to its selector, and the operations that
// dispatch encodes itself: the processor-feature word, the running thread,
// thread start and the traps of the operations native code does not run.
#include "native/native/select.h"

#include "native/native/placing.h"
#include "native/native/state.h"

#include <algorithm>

namespace native {

namespace {

using amd64::reg;
using ir::op;

// One address space, files, handlers and thread group, with the child's id
// written at the record's `tid` word and cleared there when it ends.
constexpr uint32_t clone_flags = 0x350F00;
constexpr int32_t tid_at = word_offset(state_word::tid);
// Windows: the record's stack size (in its `map_size`) and where the
// thread's handle goes; the stack size is a reservation.
constexpr int32_t stack_size_at = word_offset(state_word::map_size), handle_at = word_offset(state_word::handle);
constexpr uint32_t stack_is_reservation = 0x10000;

}  // namespace

amd64::mem building_view::own_word(uint32_t n) const {
  if (!windows) return amd64::own(word_offset(n));
  // mov rcx, [spare word] (the thread-local slot's offset); mov rcx, gs:[rcx]
  text->load64(amd64::rcx, main_word(state_word::spare_word));
  text->load64(amd64::rcx, amd64::mem{amd64::rcx, amd64::none, 1, 0, true});
  return amd64::at(amd64::rcx, word_offset(n));
}

void selector::unselected(const ir::inst& in) {
  std::string text = "Native code cannot be selected yet for the operation `";
  text += ir::op_rows::rows[static_cast<uint32_t>(in.kind)].name;
  text += "` (";
  text += selection_names[static_cast<uint32_t>(selection_of(in.kind).how)];
  text += ").";
  if (!b.problems) return;
  if (std::find(b.problems->begin(), b.problems->end(), text) == b.problems->end()) b.problems->push_back(text);
}

void selector::trap_if(amd64::cc c, uint32_t code, uint32_t index) {
  const ir::inst& in = insts[index];
  uint64_t at = a().jcc(c);
  traps.push_back({at, code, in.at, body.site_of(index), index});
}

void selector::trap_always(uint32_t code, uint32_t index) {
  const ir::inst& in = insts[index];
  uint64_t at = a().jmp();
  traps.push_back({at, code, in.at, body.site_of(index), index});
}

void selector::emit(uint32_t index, const ir::inst& in) {
  // What emits nothing (a remade constant, about one instruction in four)
  // leaves at once, and leaves the flag as it was.
  const native_row& row = selection_of(in.kind);
  if (row.how == selection::remade || row.how == selection::nothing) return;
  emit_as(row.how, (row.facts & placement_class::calls) != 0, index, in);
}

[[gnu::noinline]] void selector::dispatch_call(selection how, uint32_t index, const ir::inst& in) {
  clean_upper();
  dispatch(how, index, in);
}

[[gnu::noinline]] void selector::load_word(uint32_t result, bool own) {
  reg r = target(result);
  a().load64(r, own ? b.own_word(state_word::itself) : b.main_word(state_word::features));
  put(result, r);
}

void selector::dispatch(selection how, uint32_t index, const ir::inst& in) {
  switch (how) {
    case selection::unsupported:
      // Native code does not run these: reaching one ends the program.
      trap_always(halt_unsupported, index);
      return;
    case selection::cpu: load_word(in.result, false); return;
    case selection::current: load_word(in.result, true); return;
    case selection::start: select_start(index, in); return;
    case selection::clone: clone_thread(index, in); return;
    case selection::unary: unary_op(index, in); return;
    case selection::load: load(index, in); return;
    case selection::store: store(index, in); return;
    case selection::copy: copy(index, in); return;
    case selection::clear: clear(index, in); return;
    case selection::check: check(index, in); return;
    case selection::retrait: retrait(index, in); return;
    case selection::binary: binary(index, in); return;
    case selection::conditional: choose(index, in); return;
    case selection::call: call(index, in); return;
    case selection::call_c: call_c(index, in); return;
    case selection::runtime: runtime_op(index, in); return;
    case selection::system: system_op(index, in); return;
    case selection::lanes: lanes(index, in); return;
    case selection::vzero: zero_lanes(index, in); return;
    case selection::atomic: atomic(index, in); return;
    case selection::remade:
    case selection::nothing: return;
    case selection::ending: unselected(in); return;  // selected by the block's ending, never here
  }
}

// The function value (two words) and the stack size go to the scratch words;
// the runtime's start_thread reads them through rdi.
void selector::select_start(uint32_t index, const ir::inst& in) {
  for (uint32_t k = 0; k < 3 && k < in.argc; k++) store_scratch(read(operand(in, k), index), k);
  a().lea(amd64::rdi, scratch_word(0));
  uint64_t at = a().call();
  b.calls->add(at, b.helpers[helper_index(helper::start_thread)]);
  results(in);
}

// The new thread's state record holds its stack top in word 0; the child
// sets its GS base to the record, masks every signal but the faults, runs
// the runtime's thread_main and ends with its own exit. The parent goes on
// with the child's id, or the system's error below 0.
void selector::clone_thread(uint32_t index, const ir::inst& in) {
  amd64::assembly& t = a();
  const reg r = word_reg(operand(in, 0), index, amd64::rax);
  if (b.windows) {
    create_thread(r);
    put(in.result, amd64::rax);
    return;
  }
  t.mov(amd64::r9, r);
  t.mov_imm(amd64::rdi, clone_flags);
  t.load64(amd64::rsi, amd64::at(amd64::r9, word_offset(state_word::shadow_base)));
  t.lea(amd64::rdx, amd64::at(amd64::r9, tid_at));
  t.mov(amd64::r10, amd64::rdx);
  t.mov_imm(amd64::r8, 0);
  t.mov_imm(amd64::rax, 56);  // clone
  t.syscall();
  t.test(amd64::rax, amd64::rax);
  const uint64_t parent = t.jcc(amd64::cc::ne);
  t.mov_imm(amd64::rax, 158);  // arch_prctl
  t.mov_imm(amd64::rdi, 0x1001);  // set GS
  t.mov(amd64::rsi, amd64::r9);
  t.syscall();
  t.mov_imm(amd64::rbp, 0);
  t.alu_imm(amd64::alu::sub, amd64::rsp, 16);
  t.mov_imm(amd64::rax, thread_signal_mask);
  t.store64(amd64::at(amd64::rsp, 0), amd64::rax);
  t.mov_imm(amd64::rax, 14);  // rt_sigprocmask
  t.mov_imm(amd64::rdi, 2);   // set the mask
  t.mov(amd64::rsi, amd64::rsp);
  t.mov_imm(amd64::rdx, 0);
  t.mov_imm(amd64::r10, 8);
  t.syscall();
  t.alu_imm(amd64::alu::add, amd64::rsp, 16);
  b.calls->add(t.call(), b.helpers[helper_index(helper::thread_main)]);
  t.mov_imm(amd64::rax, 60);  // exit of this thread only
  t.mov_imm(amd64::rdi, 0);
  t.syscall();
  t.land(parent);
  put(in.result, amd64::rax);
}

// Windows: CreateThread with the shared start routine `beginning` and the
// record as its parameter. rsi and rdi survive the call by the Microsoft
// convention, so they keep the record and the stack pointer.
void selector::create_thread(reg record) {
  using namespace amd64;
  assembly& t = a();
  t.mov(rsi, record);
  t.mov(rdi, rsp);
  t.alu_imm(alu::and_, rsp, -16);
  t.alu_imm(alu::sub, rsp, 48);
  t.mov_imm(rcx, 0);
  t.load64(rdx, at(rsi, stack_size_at));
  t.mov_imm(r8, int64_t(b.text_base + b.beginning));
  t.mov(r9, rsi);
  t.store_imm_width(8, at(rsp, 32), stack_is_reservation);
  t.lea(rax, at(rsi, tid_at));
  t.store64(at(rsp, 40), rax);
  t.load64(rax, absolute(b.got + 8 * b.create_thread_word));
  t.reg_op(0, false, 0xFF, 0, 1, 2, rax, false);  // call rax
  t.mov(rsp, rdi);
  t.test(rax, rax);
  const uint64_t failed = t.jcc(cc::e);
  t.store64(at(rsi, handle_at), rax);
  // The system writes the id as 32 bits.
  t.load(4, false, rax, at(rsi, tid_at));
  const uint64_t done = t.jmp();
  t.land(failed);
  t.mov_imm(rax, no_thread);
  t.land(done);
}

}  // namespace native
