// The conditional select: cmov for words; for floats a short branch, or,
// with a float comparison folded into the select, a minimum or maximum
// instruction or a compare-mask blend. Floats are chosen as 64-bit values;
// a result held as a single is narrowed back, which is exact since both
// candidates are then singles.
#include "native/native/select.h"

namespace native {

using amd64::cc;
using amd64::reg;
using ir::op;
using ir::vt;

namespace {

// Scalar double forms (F2 0F xx) and the packed logic (0F xx).
constexpr uint32_t minsd = amd64::vector_word(false, 3, 1, 0x5D);
constexpr uint32_t maxsd = amd64::vector_word(false, 3, 1, 0x5F);
constexpr uint32_t cmpsd = amd64::vector_word(false, 3, 1, 0xC2);
constexpr uint32_t andps = amd64::vector_word(false, 0, 1, 0x54);
constexpr uint32_t andnps = amd64::vector_word(false, 0, 1, 0x55);
constexpr uint32_t orps = amd64::vector_word(false, 0, 1, 0x56);

}  // namespace

void selector::load_chosen(uint32_t v, uint32_t index) {
  uint8_t r = real_reg(v, index, 0);
  if (r != 0) a().movaps(0, r);
}

void selector::put_chosen(uint32_t v, uint8_t x) {
  if (is_single(v)) a().cvtsd2ss(x, x);
  put_real(v, x);
}

void selector::choose(uint32_t index, const ir::inst& in) {
  if (!wanted(in.result)) return;
  vt kind = body.origins[in.result].kind;
  if (kind != vt::word && kind != vt::real) {
    unselected(in);  // vector selects are lane operations
    return;
  }
  uint32_t c = operand(in, 0), x = operand(in, 1), y = operand(in, 2);
  uint32_t at = flags_of(index);
  if (at != index && kind == vt::real) {
    choose_real(index, in, at);
    return;
  }
  if (at != index) {
    // The folded comparison is emitted here; nothing below touches flags.
    const ir::inst& k = body.insts[at];
    cc cond = compare(index, k.kind, operand(k, 0), operand(k, 1));
    reg t = target(in.result);
    reg w = is_in(x, index, t) ? amd64::rax : t;
    load_into(y, index, w);
    a().cmov(cond, w, word_reg(x, index, amd64::rdx));
    put(in.result, w);
    return;
  }
  if (kind == vt::real) {
    load_chosen(y, index);
    reg rc = word_reg(c, index, amd64::rax);
    a().test(rc, rc);
    uint64_t skip = a().jcc(cc::e);
    load_chosen(x, index);
    a().land(skip);
    put_chosen(in.result, 0);
    return;
  }
  reg t = target(in.result);
  reg w = is_in(c, index, t) || is_in(x, index, t) ? amd64::rax : t;
  load_into(y, index, w);
  reg ra = word_reg(x, index, amd64::rdx);
  reg rc = word_reg(c, index, amd64::rcx);
  a().test(rc, rc);
  a().cmov(cc::ne, w, ra);
  put(in.result, w);
}

void selector::choose_real(uint32_t index, const ir::inst& in, uint32_t compared) {
  const ir::inst& k = body.insts[compared];
  if (k.kind != op::flt && k.kind != op::fle) {
    unselected(in);
    return;
  }
  uint32_t kx = operand(k, 0), ky = operand(k, 1), x = operand(in, 1), y = operand(in, 2);
  uint8_t d0 = real_target(in.result);
  if (k.kind == op::flt && ((x == kx && y == ky) || (x == ky && y == kx))) {
    // Both answer their second operand when unordered or both zero, as
    // the select does, since x < y is then false.
    bool minimum = x == kx;
    uint8_t rb = real_reg(y, index, 1);
    uint8_t d = rb == d0 ? 0 : d0;
    uint8_t ra = real_reg(x, index, d);
    if (ra != d) a().movaps(d, ra);
    a().packed(minimum ? minsd : maxsd, d, rb);
    put_chosen(in.result, d);
    return;
  }
  // All ones where x k y holds, false for unordered operands.
  uint8_t rx = real_reg(kx, index, 1);
  if (rx != 1) a().movaps(1, rx);
  uint8_t ry = real_reg(ky, index, 2);
  a().packed_imm(cmpsd, 1, ry, k.kind == op::flt ? 1 : 2);
  uint8_t ra = real_reg(x, index, 0);
  if (ra != 0) a().movaps(0, ra);
  a().packed(andps, 0, 1);
  uint8_t rb = real_reg(y, index, 2);
  a().packed(andnps, 1, rb);
  a().packed(orps, 0, 1);
  put_chosen(in.result, 0);
}

}  // namespace native
