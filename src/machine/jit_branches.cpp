// The code shapes of comparisons, checks and the ways control goes on: the
// compares giving a word, f64 compares fused with the jump after them,
// checks, jumps, switches, returns and traps.
#include "machine/jit.h"
#include "machine/jit_shapes.h"
#include "machine/machine.h"

namespace machine {

using namespace x86;
using namespace jit_shapes;

namespace {

// The condition of a compare, its jumping forms included.
uint8_t condition_of(bc op) {
  // Signed compares use l, le, g and ge, unsigned ones b, be, a and ae. Of the ops passed in here,
  // just `jump_geu_k` reaches the default, so a new compare without its own case would silently be
  // treated as unsigned at-or-above.
  switch (op) {
    case bc::eq:
    case bc::jump_eq:
    case bc::jump_eq_k: return cc_e;
    case bc::ne:
    case bc::jump_ne:
    case bc::jump_ne_k: return cc_ne;
    case bc::lts:
    case bc::jump_lts:
    case bc::jump_lts_k: return cc_l;
    case bc::ltu:
    case bc::jump_ltu:
    case bc::jump_ltu_k: return cc_b;
    case bc::les:
    case bc::jump_les:
    case bc::jump_les_k: return cc_le;
    case bc::leu:
    case bc::jump_leu:
    case bc::jump_leu_k: return cc_be;
    case bc::jump_gts_k: return cc_g;
    case bc::jump_gtu_k: return cc_a;
    case bc::jump_ges_k: return cc_ge;
    default: return cc_ae;
  }
}

// ucomisd of words x and y: x in a register, y read from its cell when it
// is in memory.
void compare_words(jit_function& j, uint64_t x, uint64_t y) {
  machine_code& o = j.out;
  // A held x is compared in its own register, since ucomisd changes flags but neither operand. The
  // flags describe x against y, so callers choose the order.
  uint8_t rx = xmm1;
  if (j.place_of(x) == place::real) rx = j.reg(x);
  else j.get_real(xmm1, x);
  if (j.place_of(y) == place::memory) {
    o.sse_mem(0x66, ucomisd, rx, rbx, jit_function::cell(y));
  } else if (j.place_of(y) == place::real) {
    o.sse_reg(0x66, ucomisd, rx, j.reg(y));
  } else {
    // y goes to xmm0 because xmm1 may already hold x.
    j.get_real(xmm0, y);
    o.sse_reg(0x66, ucomisd, rx, xmm0);
  }
}

// ltsu and lesu (b signed, c unsigned): true for a negative b.
void signed_below_unsigned(jit_function& j, bc op, uint64_t a, uint64_t b, uint64_t c) {
  machine_code& o = j.out;
  j.get(rax, b);
  j.get(rdx, c);
  // The result 1 is set before the sign test, so a negative b can jump straight to the end with
  // it. Past that jump b is not negative and both words compare as unsigned, even when c has its
  // top bit set. With b = 5 and c = 5, `ltsu` takes the cc_ae jump and keeps 0, while `lesu` does
  // not take cc_a and gets 1.
  o.mov_imm(r8, 1);
  o.test(rax, rax);
  uint64_t negative = o.jcc(cc_s);
  // Clearing r8 by xor changes the flags, so it has to come before the compare.
  o.alu(0x31, r8, r8);
  o.alu(0x39, rax, rdx);
  uint64_t not_less = o.jcc(op == bc::ltsu ? cc_ae : cc_a);
  o.mov_imm(r8, 1);
  o.land(negative);
  o.land(not_less);
  j.put(a, r8);
}

// eqsu (b signed), ltus and leus (c signed): false for a negative signed one.
void mixed_signs(jit_function& j, bc op, uint64_t a, uint64_t b, uint64_t c) {
  machine_code& o = j.out;
  j.get(rax, b);
  j.get(rdx, c);
  o.alu(0x31, r8, r8);
  // The sign test is needed even for equality: b = -1 and c = 2^64 - 1 have the same bits but are
  // different numbers, and the early jump leaves the 0 in r8.
  uint8_t signed_one = op == bc::eqsu ? rax : rdx;
  o.test(signed_one, signed_one);
  uint64_t negative = o.jcc(cc_s);
  o.alu(0x39, rax, rdx);
  uint64_t fails = o.jcc(op == bc::eqsu ? cc_ne : op == bc::ltus ? cc_ae : cc_a);
  o.mov_imm(r8, 1);
  o.land(negative);
  o.land(fails);
  j.put(a, r8);
}

// A compare whose word only the jump right after it reads jumps on the
// flags. The jump's step comes first; its cold path runs the compare as
// written before the tick, so a stop there sees its word.
void compare_reals_or_fuse(jit_function& j, const jit_instruction& in) {
  machine_code& o = j.out;
  const uint32_t* code = in.code;
  const bc op = in.op;
  const uint64_t a = in.a, b = in.b, c = in.c;
  constexpr uint64_t jump = info_of(bc::jump_if).length;
  static_assert(info_of(bc::jump_zero).length == jump);
  const uint64_t q = in.p + in.width;
  // The bound is tested first, so that code[q] is read only inside the function. Word a is never
  // stored by the fused form, so it must be overwritten unread on both ways on: after the jump and
  // at its target.
  const bool fuses = q + jump <= j.exit && !j.is_entered(q) &&
                     (bc(code[q]) == bc::jump_if || bc(code[q]) == bc::jump_zero) && code[q + 1] == a &&
                     overwritten(code, j.exit, q + jump, a) && overwritten(code, j.exit, code[q + 2], a);
  if (!fuses) {
    j.compare_reals(in.w[0], a, b, c);
    return;
  }
  const uint64_t target = code[q + 2];
  const bool on_true = bc(code[q]) == bc::jump_if;
  // The decrement sets the zero flag, so it must stand before the compare whose flags the jump
  // reads.
  o.op_reg(0, true, 0xFF, 1, r15);  // dec r15
  j.cold(cc_e, cold_kind::tick_branch, q, in.p);
  // b < c is asked as c above b. An unordered ucomisd sets carry, zero and parity, so cc_a and
  // cc_ae both fail for a NaN, as the compare must.
  if (op == bc::flt || op == bc::fle) {
    compare_words(j, c, b);
    const uint8_t holds = op == bc::flt ? cc_a : cc_ae;
    // Flipping the lowest bit of an x86 condition negates it: cc_a becomes cc_be, which is also
    // taken for a NaN, so `jump_zero` jumps when the compare is false for that reason.
    j.jump_to(on_true ? holds : holds ^ 1, target);
  } else {
    compare_words(j, b, c);
    // True for `feq` with `jump_if` and for `fne` with `jump_zero`: both jump on equality. A NaN
    // sets the zero flag too, so parity has to be looked at before cc_e.
    if ((op == bc::feq) == on_true) {
      // Equal and ordered.
      uint64_t unordered = o.jcc(cc_p);
      j.jump_to(cc_e, target);
      o.land(unordered);
    } else {
      // Unordered operands look equal to cc_ne, so they need their own jump on parity.
      j.jump_to(cc_p, target);
      j.jump_to(cc_ne, target);
    }
  }
  j.fused = q;
}

void switch_on(jit_function& j, const jit_instruction& in) {
  machine_code& o = j.out;
  j.step(in.p);
  j.get(rax, in.a);
  // Each case takes three words: the low half of its value, the high half and the target. The word
  // after the last case is the default target; with in.b = 2 the cases start at w[3] and w[6] and
  // the default is w[9]. Of two equal values the first wins.
  const uint32_t* entry = in.w + 3;
  for (uint64_t k = 0; k < in.b; ++k, entry += 3) {
    uint64_t v = uint64_t(entry[0]) | uint64_t(entry[1]) << 32;
    // The compare takes a sign-extended 32-bit immediate, so a value such as 2^31 goes through rcx
    // instead.
    if (machine_code::fits32(static_cast<int64_t>(v))) {
      o.alu_imm(alu_cmp, rax, static_cast<int64_t>(v));
    } else {
      o.mov_imm(rcx, v);
      o.alu(0x39, rax, rcx);
    }
    j.jump_to(cc_e, entry[2]);
  }
  j.jump_to(0, entry[0], true);
}

// The returned bytes go to the destination of the last call record, when
// it and the source are not 0.
void return_memory(jit_function& j, const jit_instruction& in, uint64_t returned) {
  machine_code& o = j.out;
  // Records are 48 bytes: the count times 3, shifted left by 4, plus the base gives the end of the
  // last one. Its destination is the field at offset 40, hence the -8. With 2 records the end is
  // 96 and the field lies at 88.
  o.load(rax, r12, static_cast<int64_t>(j.layout.calls_used));
  o.lea_index(rax, rax, rax, 1);
  o.shift_imm(sh_shl, rax, 4);
  o.alu_mem(0x03, rax, r12, static_cast<int64_t>(j.layout.calls_data));
  o.load(rdx, rax, -8);
  o.test(rdx, rdx);
  uint64_t no_destination = o.jcc(cc_e);
  j.get(rax, in.a);
  o.test(rax, rax);
  uint64_t no_source = o.jcc(cc_e);
  if (returned != 0) {
    j.null_check(rdx, in.p);
    j.null_check(rax, in.p);
    j.moved(rdx, rax, returned);
  }
  o.land(no_destination);
  o.land(no_source);
  // A status of 0 in rax marks a normal return; the calling code tests it after the call.
  o.alu(0x31, rax, rax);
  j.jump_to(0, j.exit, true);
}

}  // namespace

// Leaves 1 or 0 in word a, for compares not fused with a jump. The less-than forms swap their
// operands so that one condition also rejects NaN; equality needs a second condition, on parity.
void jit_function::compare_reals(uint32_t opcode, uint64_t a, uint64_t b, uint64_t c) {
  const bc op = bc(opcode);
  if (op == bc::flt || op == bc::fle) {
    compare_words(*this, c, b);
    out.set_rax(op == bc::flt ? cc_a : cc_ae);
    put(a, rax);
    return;
  }
  compare_words(*this, b, c);
  if (op == bc::feq) {
    // Both conditions are taken from the same flags before the and/or below changes them; setting
    // a byte leaves flags alone. For a NaN, equal gives 1 and not-parity 0, so `feq` ends as 0.
    out.set_low(cc_e, rax);
    out.set_low(cc_np, rcx);
    out.byte(0x20);  // and al, cl
  } else {
    out.set_low(cc_ne, rax);
    out.set_low(cc_p, rcx);
    out.byte(0x08);  // or al, cl
  }
  out.byte(0xC8);
  // Only the low byte was set, so the rest of rax still has to be cleared.
  out.byte(0x0F);  // movzx eax, al
  out.byte(0xB6);
  out.byte(0xC0);
  put(a, rax);
}

// Returns false before emitting anything for an operation without a shape here, or for a `ret` of
// more than three words.
bool interpreter::jit_branches(jit_function& j, const jit_instruction& in) {
  machine_code& o = j.out;
  const bc op = in.op;
  const uint64_t p = in.p, a = in.a, b = in.b, c = in.c, d = in.d;
  switch (op) {
    case bc::eq:
    case bc::ne:
    case bc::lts:
    case bc::ltu:
    case bc::les:
    case bc::leu:
      j.get(rax, b);
      j.alu_word(alu_cmp, rax, c);
      o.set_rax(condition_of(op));
      j.put(a, rax);
      return true;
    case bc::ltsu:
    case bc::lesu: signed_below_unsigned(j, op, a, b, c); return true;
    case bc::eqsu:
    case bc::ltus:
    case bc::leus: mixed_signs(j, op, a, b, c); return true;
    case bc::feq:
    case bc::fne:
    case bc::flt:
    case bc::fle: compare_reals_or_fuse(j, in); return true;
    case bc::check:
      j.test_word(a);
      j.cold(cc_e, cold_kind::stop_code, p, halt_word(b));
      return true;
    case bc::check_ltu: {
      uint8_t r = j.held_or_rax(a);
      j.alu_word(alu_cmp, r, b);
      // The compare is unsigned, so a negative word counts as huge and stops as well: -1 against
      // 10 is 2^64 - 1 against 10.
      j.cold(cc_ae, cold_kind::stop_code, p, halt_word(c));
      return true;
    }
    case bc::check_ltu_k: {
      uint8_t r = j.held_or_rax(a);
      o.alu_imm(alu_cmp, r, static_cast<int64_t>(bc_constant(static_cast<uint32_t>(b))));
      j.cold(cc_ae, cold_kind::stop_code, p, halt_word(c));
      return true;
    }
    case bc::jump:
      j.step(p);
      j.jump_to(0, a, true);
      return true;
    case bc::jump_if:
    case bc::jump_zero:
      j.step(p);
      j.test_word(a);
      j.jump_to(op == bc::jump_if ? cc_ne : cc_e, b);
      return true;
    case bc::jump_eq:
    case bc::jump_ne:
    case bc::jump_lts:
    case bc::jump_ltu:
    case bc::jump_les:
    case bc::jump_leu: {
      // The step is counted ahead of the compare, so that nothing comes between the flags and the
      // jump reading them.
      j.step(p);
      uint8_t r = j.held_or_rax(a);
      j.alu_word(alu_cmp, r, b);
      j.jump_to(condition_of(op), c);
      return true;
    }
    case bc::jump_eq_k:
    case bc::jump_ne_k:
    case bc::jump_lts_k:
    case bc::jump_ltu_k:
    case bc::jump_les_k:
    case bc::jump_leu_k:
    case bc::jump_gts_k:
    case bc::jump_gtu_k:
    case bc::jump_ges_k:
    case bc::jump_geu_k: {
      j.step(p);
      uint8_t r = j.held_or_rax(a);
      o.alu_imm(alu_cmp, r, static_cast<int64_t>(bc_constant(static_cast<uint32_t>(b))));
      j.jump_to(condition_of(op), c);
      return true;
    }
    case bc::add_k_jump: {
      j.step(p);
      const int64_t k = static_cast<int64_t>(bc_constant(static_cast<uint32_t>(c)));
      uint8_t r = j.gpr_of(a);
      // Adding in place works only when the word is both source and destination and is held in a
      // register; otherwise the sum is formed in rax and then put.
      if (r != none_reg && a == b) {
        o.alu_imm(alu_add, r, k);
      } else {
        j.get(rax, b);
        o.alu_imm(alu_add, rax, k);
        j.put(a, rax);
      }
      j.jump_to(0, d, true);
      return true;
    }
    case bc::move_jump:
      j.step(p, b == in.mirror ? in.mirror : jit_unset);
      j.move_word(a, b, in.mirror, false);
      j.jump_to(0, c, true);
      return true;
    case bc::switch_: switch_on(j, in); return true;
    case bc::ret: {
      // Results travel in rdx, rcx and r8, the registers a direct call reads them from, so three
      // is the limit.
      if (a > 3) return false;
      const uint8_t into[3] = {rdx, rcx, r8};
      for (uint64_t k = 0; k < a; ++k) j.get(into[k], in.w[2 + k]);
      // Result words the function does not give stay as they were.
      for (uint64_t k = a; k < 3; ++k) o.load(into[k], r12, static_cast<int64_t>(j.layout.results + 8 * k));
      o.alu(0x31, rax, rax);
      j.jump_to(0, j.exit, true);
      return true;
    }
    case bc::ret_memory: return_memory(j, in, routines[j.function].returned); return true;
    case bc::trap:
    case bc::abort:
    case bc::unreachable: {
      uint64_t h = op == bc::trap    ? halt_word(a)
                   : op == bc::abort ? static_cast<uint64_t>(halt::aborted)
                                     : static_cast<uint64_t>(halt::unreachable);
      // The position is stored as the origin of the stop, and the halt word leaves in rax, where a
      // return leaves 0.
      o.store_imm(r12, static_cast<int64_t>(j.layout.origin), static_cast<int64_t>(p));
      o.mov_imm(rax, h);
      j.jump_to(0, j.exit, true);
      return true;
    }
    default: return false;
  }
}

}  // namespace machine
