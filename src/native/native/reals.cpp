// Floats in single precision and the float arithmetic: how a value held as a
// 32-bit float reaches a register in either width, how a single result
// reaches its place, the conversions and square roots between the two
// widths, and fadd, fsub, fmul and fdiv in both precisions.
#include "native/native/select.h"

#include <cmath>
#include <cstring>

namespace native {

namespace {

// The scalar forms: W << 24 | pp << 16 | map << 8 | opcode, pp 2 for F3
// (single) and 3 for F2 (double).
constexpr uint32_t single_form(uint8_t opcode) { return amd64::vector_word(false, 2, 1, opcode); }
constexpr uint32_t double_form(uint8_t opcode) { return amd64::vector_word(false, 3, 1, opcode); }
using vector_op::xorps;
constexpr uint32_t ucomiss = amd64::vector_word(false, 0, 1, 0x2E);
constexpr uint8_t convert = 0x5A;

double real_of(uint64_t bits) {
  double f = 0;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// The bits of the 32-bit float nearest to the double.
uint32_t nearest_single(uint64_t bits) {
  float g = static_cast<float>(real_of(bits));
  uint32_t out = 0;
  std::memcpy(&out, &g, sizeof out);
  return out;
}

// The single forms of the four operations; anything else is sqrtss.
uint8_t single_opcode(uint8_t op) {
  switch (op) {
    case sse::addsd:
    case sse::mulsd:
    case sse::subsd:
    case sse::divsd: return op;
    default: return sse::sqrtsd;
  }
}

}  // namespace

bool single_constant(uint64_t bits) {
  double f = real_of(bits);
  // Finite doubles beyond the float range would overflow the conversion.
  if (std::isfinite(f) && std::fabs(f) > 3.4028234663852886e38) return false;
  return static_cast<double>(static_cast<float>(f)) == f;
}

void selector::fresh(uint8_t x) { a().packed(xorps, x, x); }

// The VEX forms read the source twice, so that the destination's old
// contents are no input; the legacy forms clear the destination first.
void selector::widen_into(uint8_t dst, uint8_t src) {
  if (a().avx) {
    a().vex(single_form(convert), false, dst, src, src);
    return;
  }
  if (dst != src) fresh(dst);
  a().cvtss2sd(dst, src);
}

void selector::narrow_into(uint8_t dst, uint8_t src) {
  if (a().avx) {
    a().vex(double_form(convert), false, dst, src, src);
    return;
  }
  if (dst != src) fresh(dst);
  a().cvtsd2ss(dst, src);
}

void selector::root_into(bool single_precision, uint8_t dst, uint8_t src) {
  uint32_t word = single_precision ? single_form(sse::sqrtsd) : double_form(sse::sqrtsd);
  if (a().avx) {
    a().vex(word, false, dst, src, src);
    return;
  }
  if (dst != src) fresh(dst);
  a().packed(word, dst, src);
}

void selector::compare_singles(uint8_t x, uint8_t y) { a().packed(ucomiss, x, y); }

uint8_t selector::single_reg(uint32_t v, uint32_t index, uint8_t scratch) {
  uint64_t bits = 0;
  if (p.is_remade(v) && constant_bits(v, bits)) {
    if (bits == 0) {
      fresh(scratch);
      return scratch;
    }
    a().mov_imm(amd64::rdx, nearest_single(bits));
    a().movq_to_xmm(scratch, amd64::rdx);
    return scratch;
  }
  if (!is_single(v)) {
    narrow_into(scratch, real_reg(v, index, scratch));
    return scratch;
  }
  loc l = read(v, index);
  switch (l.kind) {
    case place::xmm: return l.number;
    case place::gpr: a().movq_to_xmm(scratch, l.number); return scratch;
    case place::none:
    case place::remade:
      a().mov_imm(amd64::rdx, 0);
      a().movq_to_xmm(scratch, amd64::rdx);
      return scratch;
    default: a().movss_load(scratch, memory_of(l)); return scratch;
  }
}

void selector::put_single(uint32_t v, uint8_t x) {
  if (is_single(v)) {
    put_real(v, x);
    return;
  }
  uint8_t t = real_target(v);
  widen_into(t, x);
  put_real(v, t);
}

bool selector::single_operand(uint32_t v) const {
  if (is_single(v)) return true;
  uint64_t bits = 0;
  return p.is_remade(v) && constant_bits(v, bits) && single_constant(bits);
}

bool selector::singles_compared(uint32_t x, uint32_t y) const {
  return (is_single(x) || is_single(y)) && single_operand(x) && single_operand(y);
}

bool selector::is_single_in(uint32_t v, uint32_t index, uint8_t x) const {
  if (!is_single(v)) return false;
  loc l = read(v, index);
  return l.kind == place::xmm && l.number == x;
}

bool selector::is_in_xmm(uint32_t v, uint32_t index, uint8_t x) const {
  if (is_single(v)) return false;
  loc l = read(v, index);
  return l.kind == place::xmm && l.number == x;
}

void selector::real_from_memory(uint8_t op, uint8_t d, const amd64::mem& m) {
  const uint32_t word = double_form(op);
  if (m.own) a().byte(0x65);
  // The VEX form names d as its first source too.
  if (a().avx) a().vex_opcode(word, false, d, d, m.index, m.base);
  else a().packed_opcode(word, d, m.index, m.base);
  a().modrm_mem(d, m);
}

uint32_t selector::folded_load(uint32_t v) const {
  if (!body.is_value(v) || body.origins[v].param) return 0;
  const uint32_t d = body.origins[v].from;
  return d != 0 && p.is_folded(d) && body.insts[d].kind == ir::op::load ? d : 0;
}

amd64::mem selector::folded_memory(uint32_t load, uint32_t index) {
  const ir::inst& in = body.insts[load];
  mark(in.at, body.site_of(load));
  // Placement folds only accesses within the first page, which need no
  // null test.
  bool known = false;
  return address(operand(in, 0), index, int64_t(in.imm), amd64::rax, amd64::rcx, known);
}

void selector::relined(uint32_t index) { mark(body.insts[index].at, body.site_of(index)); }

// xmm0 and xmm1 are the scratch registers; xmm0 is also the destination
// when the result does not live in an xmm register.
void selector::real_arithmetic(uint32_t index, uint8_t op, uint32_t x, uint32_t y, uint32_t result,
                               bool commutative) {
  if (!wanted(result)) return;
  if (!is_working(index)) {
    uint8_t d = real_target(result);
    auto apply = [&](uint8_t dst, uint8_t src) { a().sse_reg(0xF2, false, op, dst, src, false); };
    // A folded load is read from memory: its address parts go into rax and
    // rcx before anything writes d, which may hold one of them.
    uint32_t loaded = folded_load(y) != 0 ? y : commutative && folded_load(x) != 0 ? x : 0;
    amd64::mem from{};
    if (loaded != 0) from = folded_memory(folded_load(loaded), index);
    // So is a constant, from the pool.
    auto apply_value = [&](uint32_t v) {
      uint64_t bits = 0;
      if (v == loaded) real_from_memory(op, d, from);
      else if (pooled_real(v, index, bits)) real_from_pool(op, d, bits);
      else apply(d, real_reg(v, index, 1));
    };
    if (is_in_xmm(x, index, d)) {
      apply_value(y);
    } else if (commutative && is_in_xmm(y, index, d)) {
      apply_value(x);
    } else if (is_in_xmm(y, index, d)) {
      // d - x would be the wrong way round: compute x - y in xmm0.
      uint8_t r = real_reg(x, index, 0);
      if (r != 0) a().movaps(0, r);
      apply(0, d);
      a().movaps(d, 0);
    } else if (is_single_in(y, index, d)) {
      // Widen y out of d before x overwrites it.
      uint8_t ry = real_reg(y, index, 1);
      uint8_t rx = real_reg(x, index, d);
      if (rx != d) a().movaps(d, rx);
      apply(d, ry);
    } else {
      // With the load first, the other operand goes into d.
      const bool swapped = loaded != 0 && loaded == x;
      uint8_t rx = real_reg(swapped ? y : x, index, d);
      if (rx != d) a().movaps(d, rx);
      apply_value(swapped ? x : y);
    }
    if (loaded != 0) relined(index);
    put_real(result, d);
    return;
  }
  uint32_t word = single_form(single_opcode(op));
  loc to = defined(result);
  uint8_t d = is_single(result) && to.kind == place::xmm ? to.number : 0;
  if (d != 0 && is_single_in(x, index, d)) {
    a().packed(word, d, single_reg(y, index, 1));
  } else if (d != 0 && commutative && is_single_in(y, index, d)) {
    a().packed(word, d, single_reg(x, index, 1));
  } else {
    uint8_t ry = single_reg(y, index, 1);
    uint8_t rx = single_reg(x, index, 0);
    if (rx != 0) a().movaps(0, rx);
    a().packed(word, 0, ry);
    if (d != 0) a().movaps(d, 0);
  }
  put_single(result, d);
}

}  // namespace native
