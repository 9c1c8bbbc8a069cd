// The entries through which C calls a function of the program back, by the
// target's C convention, System V or Microsoft x64: the registers C keeps
// are kept, the call must come from a thread of the program that is inside
// a call into C, C's arguments become the program's words, the entry's
// frame is linked to the program frame that called C, and the result goes
// back the way C expects it.
//
// The entry's frame, from rsp up: the outgoing stack words of the call
// [0, S); C's integer argument registers and the low halves of its vector
// argument registers [S, T); the saved c_frame and c_return at T and
// T + 8; the frame link (copies of both) at T + 16, where rbp points
// during the call; a 16-byte slot per parameter for aggregates that came
// in registers; the buffer of an aggregate result at P. On Windows the
// low halves of xmm6 to xmm15, which C keeps, lie between the pushes and
// the frame.
#include "compiler/lowerer.h"
#include "machine/halt.h"
#include "native/native/abi.h"
#include "native/native/c_moves.h"
#include "native/native/driver.h"

namespace native {

namespace {

using namespace amd64;
using compiler::lk;

constexpr uint32_t sys_arch_prctl = 158;
constexpr uint32_t arch_get_gs = 0x1004;

// The vector registers a Microsoft callee keeps, from xmm6 on, and the
// area that holds their low halves.
constexpr uint32_t kept_vectors = 10;
constexpr int32_t kept_vector_area = 16 * kept_vectors;
using vector_op::movdqu_load;
using vector_op::movdqu_store;

mem above_rsp(uint64_t offset) { return at(rsp, int32_t(offset)); }
mem above_rbp(uint64_t offset) { return at(rbp, int32_t(offset)); }

void cmp(assembly& a, reg left, reg right) { a.reg_op(0, true, 0x39, 0, 1, right, left, false); }

constexpr std::string_view two_word_callback =
    "C calls this function back with a trait reference or a function value as an argument or result, which no C "
    "convention carries.";

}  // namespace

// Eightbyte k of a C argument into the target: from C's stack when the
// argument was stacked, else from the registers spilled at S.
void building::c_part(const c_convention& conv, const abi_place& place, uint64_t k, uint64_t spills, reg target) {
  if (place.stacked) {
    text.load64(target, above_rbp(conv.home + 16 + 8 * (place.word + k)));
    return;
  }
  const uint64_t r = place.registers[k];
  const bool vector = place.value.parts[k] == abi_class::sse;
  text.load64(target, above_rsp(spills + 8 * (vector ? conv.integers + r : r)));
}

// Linux: a thread the program did not start has no state record; the
// scratch word at [rsp + scratch] takes the GS base when the system is asked.
void building::stranger_check(uint64_t scratch) {
  // A thread the program did not start has no state record: its GS base is
  // 0, or one it took over from the thread that made it, whose stack it
  // does not run on. The base is read by rdgsbase where the system allows
  // it, else asked of the system.
  text.load64(rax, main_word(state_word::gs_readable));
  text.test(rax, rax);
  const uint64_t ask = text.jcc(cc::e);
  text.rdgsbase(rax);
  const uint64_t known = text.jmp();
  text.land(ask);
  text.mov_imm(rax, sys_arch_prctl);
  text.mov_imm(rdi, arch_get_gs);
  text.lea(rsi, above_rsp(scratch));
  text.syscall();
  text.load64(rax, above_rsp(scratch));
  text.land(known);
  text.test(rax, rax);
  text.patch(text.jcc(cc::e), stranger);
  text.load64(rax, own_word(state_word::shadow_base));
  cmp(text, rsp, rax);
  text.patch(text.jcc(cc::ae), stranger);
  text.load64(rax, own_word(state_word::trap_frame));
  cmp(text, rsp, rax);
  text.patch(text.jcc(cc::b), stranger);
}

uint64_t building::callback_entry(uint32_t f) {
  const compiler::program& p = c.program;
  const compiler::function& fn = p.functions[f];
  text.align_to(16, 0xCC);
  const uint64_t entry = text.length();
  const compiler::signature& sig = p.signatures[fn.signature];
  if (carries_pairs(p, sig)) {
    problem_in(f, two_word_callback);
    text.ud2();
    return entry;
  }
  const bool windows = options.windows;
  const c_convention conv = c_convention_of(windows);
  compiler::intermediate::scratch_scope scope;
  const abi_call call = windows ? abi_place_microsoft(p, sig) : abi_place_call(p, sig);

  uint64_t own_words = 0;
  for (uint32_t l : sig.params) own_words += frame_words(p, l);
  const uint64_t spills = 8 * (own_words > 6 ? own_words - 6 : 0);
  const uint64_t saved = spills + 8 * uint64_t(conv.integers + conv.floats);
  const uint64_t link = saved + 16;
  const uint64_t slots = saved + 32;
  const uint64_t buffer = slots + 16 * uint64_t(sig.params.size());
  const uint64_t frame = round_up(buffer + 24, 16) - 8;

  text.push(rbp);
  text.mov(rbp, rsp);
  for (uint32_t k = 0; k < conv.keeps; k++) text.push(conv.kept[k]);
  if (windows) {
    text.alu_imm(alu::sub, rsp, kept_vector_area);
    for (uint32_t k = 0; k < kept_vectors; k++) text.packed_mem(movdqu_store, reg(6 + k), above_rsp(16 * k));
  }
  text.alu_imm(alu::sub, rsp, int32_t(frame));
  if (windows) {
    for (uint32_t k = 0; k < conv.integers; k++) {
      text.store64(above_rsp(spills + 8 * k), microsoft_integer_registers[k]);
      text.movsd_store(above_rsp(spills + 8 * (conv.integers + k)), reg(k));
    }
    // A thread the program did not start has nothing in the slot.
    text.load64(rax, main_word(state_word::spare_word));
    text.load64(rax, mem{rax, none, 1, 0, true});
    text.test(rax, rax);
    text.patch(text.jcc(cc::e), stranger);
  } else {
    for (uint32_t k = 0; k < conv.integers; k++) text.store64(above_rsp(spills + 8 * k), c_integer_registers[k]);
    for (uint32_t k = 0; k < conv.floats; k++) text.movsd_store(above_rsp(spills + 8 * (conv.integers + k)), reg(k));
    stranger_check(saved);
  }

  // Outside a call into C: the report ends at once, the frame chain cut.
  text.load64(rax, own_word(state_word::c_frame));
  text.test(rax, rax);
  const uint64_t inside = text.jcc(cc::ne);
  text.mov_imm(rbp, 0);
  text.mov_imm(rdi, uint32_t(machine::halt::callback));
  text.patch(text.call(), trap_stub);
  text.land(inside);
  text.store64(above_rsp(saved), rax);
  text.store64(above_rsp(link), rax);
  text.load64(rax, own_word(state_word::c_return));
  text.store64(above_rsp(saved + 8), rax);
  text.store64(above_rsp(link + 8), rax);

  // C's arguments, each through rax, to the program's argument words.
  uint64_t w = 0;
  for (size_t j = 0; j < sig.params.size() && j < call.args.size(); j++) {
    const uint32_t layout = sig.params[j];
    const compiler::layout& l = p.layouts[layout];
    const abi_place& place = call.args[j];
    const uint64_t slot = slots + 16 * j;
    if (compiler::in_memory(l) && windows) {
      // An aggregate by reference arrives as its address; one by value is
      // put into its slot.
      if (place.value.count == 0) {
        text.lea(rax, above_rsp(slot));
      } else {
        c_part(conv, place, 0, spills, rax);
        if (!place.value.memory) {
          store_bytes(text, above_rsp(slot), rax, l.size);
          text.lea(rax, above_rsp(slot));
        }
      }
    } else if (compiler::in_memory(l)) {
      if (place.stacked) {
        text.lea(rax, above_rbp(conv.home + 16 + 8 * place.word));
      } else {
        for (uint64_t k = 0; k < place.value.count; k++) {
          c_part(conv, place, k, spills, rax);
          text.store64(above_rsp(slot + 8 * k), rax);
        }
        text.lea(rax, above_rsp(slot));
      }
    } else {
      if (compiler::word_count(l) == 0) continue;
      c_part(conv, place, 0, spills, rax);
      widen_c(text, p, layout);
    }
    if (w < 6) text.mov(argument_registers[w], rax);
    else text.store64(above_rsp(8 * (w - 6)), rax);
    w += frame_words(p, layout);
  }

  const compiler::layout& result = p.layouts[sig.result];
  if (compiler::returned_in_memory(result)) {
    if (call.result.memory) text.load64(rdx, above_rsp(spills));
    else text.lea(rdx, above_rsp(buffer));
  }
  text.lea(rbp, above_rsp(link));
  calls.add(text.call(), f);

  // The result, the way C takes it.
  if (compiler::returned_in_memory(result)) {
    if (call.result.memory) {
      text.load64(rax, above_rsp(spills));
    } else {
      uint8_t vectors = 0, integers = 0;
      for (uint64_t k = 0; k < call.result.count && k < 2; k++) {
        const uint64_t n = std::min<uint64_t>(result.size - 8 * k, 8);
        const mem from = above_rsp(buffer + 8 * k);
        if (call.result.parts[k] == abi_class::sse) {
          load_bytes(text, r11, from, n, r10);
          text.movq_to_xmm(vectors++, r11);
        } else {
          load_bytes(text, integers++ == 0 ? rax : rdx, from, n, r10);
        }
      }
    }
  } else if (call.result.count != 0 && call.result.parts[0] == abi_class::sse) {
    text.movq_to_xmm(0, rax);
    if (result.kind == lk::floating && result.size == 4) text.cvtsd2ss(0, 0);
  }

  text.load64(r10, above_rsp(saved));
  text.store64(own_word(state_word::c_frame), r10);
  text.load64(r10, above_rsp(saved + 8));
  text.store64(own_word(state_word::c_return), r10);
  text.alu_imm(alu::add, rsp, int32_t(frame));
  if (windows) {
    for (uint32_t k = 0; k < kept_vectors; k++) text.packed_mem(movdqu_load, reg(6 + k), above_rsp(16 * k));
    text.alu_imm(alu::add, rsp, kept_vector_area);
  }
  for (uint32_t k = conv.keeps; k-- > 0;) text.pop(conv.kept[k]);
  text.pop(rbp);
  text.byte(0xC3);
  return entry;
}

}  // namespace native
