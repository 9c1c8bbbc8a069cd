// Lane operations: the dispatch of `lanes` instructions by code, lane type
// and width to the single-lane path, the 64-byte path, the reshaping and
// scalar families, the in-place path of common two-operand operations, and
// the families of the lane files; select by mask and fused multiply-add.
#include "native/native/lane_types.h"
#include "native/native/select.h"

namespace native {

using namespace lane_op;

void selector::lanes(uint32_t index, const ir::inst& in) {
  using namespace lane_code;
  const uint32_t code = in.aux & 0xFF;
  const uint8_t t = uint8_t(in.imm & 0xFF);
  // Above the lane kind, `imm` holds the vector's width in bytes: 16, 32 and 64 select the vector
  // paths, and less than 16 means one lane alone.
  const uint64_t width = in.imm >> 8;
  const bool wide = width == 32;
  // With no place for the result there is nothing to compute, so no code is emitted.
  if (defined(in.result).kind == place::none) return;
  if (width < 16) {
    lane_alone(index, in, code, t);
    return;
  }
  if (width == 64) {
    lanes_wide(index, in, code, t);
    return;
  }
  // This and the other range tests below depend on the order in which the operation codes are
  // declared; a code inserted inside a range joins that family.
  if (code >= convert && code <= gather) {
    reshape_lanes(index, in, t, wide);
    return;
  }
  // The scalar results write themselves; the in-place path computes in the
  // result's own register; the rest leave their result in a register that
  // goes to the result's place.
  const bool in_register = code == select || code == fused || code == shift_left || code == shift_right ||
                           code == splat || code == pack || code == shuffle;
  if (code == extract) {
    lane_of(index, in, t, wide);
  } else if (code >= sum && code <= most) {
    reduce_lanes(index, in, code, t, wide);
  } else if (code == mask_bits_) {
    mask_bits(index, in, t, wide);
  } else if (!in_register && binary_in_place(index, in, code, t, wide)) {
    // done in place
  } else if (in_register) {
    switch (code) {
      case select:
        // a where the mask is all ones, b where it is all zeros.
        fetch_lanes(index, 0, 0, wide);
        fetch_lanes(index, 1, 1, wide);
        fetch_lanes(index, 2, 2, wide);
        // The order matters: `andnps` overwrites the mask in register 0 with b's part, so a's part
        // must be taken from the mask first.
        vop(andps, wide, 1, 0);
        vop(andnps, wide, 0, 2);
        vop(orps, wide, 0, 1);
        break;
      case fused:
        // The 231 form computes register 0 += register 1 * register 2, so the addend, operand 2,
        // goes to register 0, where the result is expected.
        fetch_lanes(index, 2, 0, wide);
        fetch_lanes(index, 0, 1, wide);
        fetch_lanes(index, 1, 2, wide);
        a().vex(t == lane::f64 ? vfmadd231pd : vfmadd231ps, wide, 0, 1, 2);
        break;
      case shift_left:
      case shift_right: shift_lanes(index, code, t, wide); break;
      case splat: splat_lane(index, t, wide); break;
      case pack: pack_lanes(index, in, t); break;
      default: shuffle_lanes(index, t, wide); break;
    }
    put_lanes(in.result, 0, wide);
  } else if (code >= equal && code <= greater_equal) {
    put_lanes(in.result, compare_lanes(index, code, t, wide), wide);
  } else if (lane_real(t) && (code == minimum || code == maximum)) {
    put_lanes(in.result, real_extreme(index, code, t, wide), wide);
  } else {
    unary_or_binary(index, code, t, wide);
    put_lanes(in.result, 0, wide);
  }
  settle_upper(index, wide);
}

// Returns false before emitting any operation of its own, so that `lanes` can go on to the
// comparison, real extreme or general family; true means the result is already in its register.
bool selector::binary_in_place(uint32_t index, const ir::inst& in, uint32_t code, uint8_t t, bool wide) {
  using namespace lane_code;
  const bool integer = !lane_real(t);
  const uint32_t bits = lane_bits(t);
  // There is no packed multiply of bytes, and none of 64-bit lanes below AVX-512. The 32-bit one
  // is taken here only where the VEX form below is used.
  if (integer && code == multiply_ && (bits == 8 || bits == 64 || (bits == 32 && !wide && !body.wide))) return false;
  if (integer && (code == minimum || code == maximum) && bits == 64) return false;
  uint32_t word = 0;
  bool commutative = true, swapped = false;
  if (code >= add && code <= xor_) {
    word = binary_of(code, t);
    commutative = code != subtract && code != divide_;
  } else if (integer && (code == minimum || code == maximum)) {
    word = binary_of(code, t);
  } else if (integer && code == equal) {
    word = by_width(t, pcmpeqb, pcmpeqw, pcmpeqd, pcmpeqq);
  } else if (integer && lane_signed(t) && (code == less || code == greater)) {
    // The packed integer comparisons are signed and test only for greater, so a less-than swaps
    // its operands and unsigned orderings are left to `compare_lanes`.
    word = by_width(t, pcmpgtb, pcmpgtw, pcmpgtd, pcmpgtq);
    commutative = false;
    swapped = code == less;  // a < b is b > a
  } else {
    return false;
  }
  const loc d = defined(in.result);
  if (d.kind != place::xmm) return false;
  const uint32_t first = swapped ? 1 : 0, second = swapped ? 0 : 1;
  // The VEX form names its destination apart from both sources, so the result's register may also
  // hold either operand and no copy is needed.
  if (wide || body.wide) {
    const uint8_t x = lanes_reg(index, first, 0, wide);
    const uint8_t y = lanes_reg(index, second, 1, wide);
    a().vex(word, wide, d.number, x, y);
    return true;
  }
  const auto in_d = [&](uint32_t k) {
    const loc l = read(operand(in, k), index);
    return l.kind == place::xmm && l.number == d.number;
  };
  // The two-operand form overwrites its first source. For a - b with b in the result's register,
  // moving a in would destroy b, so the method gives up; a + b can simply be computed as b + a. An
  // operation such as x - x in place also ends here, as this test comes first.
  if (in_d(second)) {
    if (!commutative) return false;
    a().packed(word, d.number, lanes_reg(index, first, 0, false));
  } else if (in_d(first)) {
    a().packed(word, d.number, lanes_reg(index, second, 1, false));
  } else {
    // Neither operand is in the result's register, so copying the first one in leaves the second
    // intact for the operation.
    vmove(false, d.number, lanes_reg(index, first, 0, false));
    a().packed(word, d.number, lanes_reg(index, second, 1, false));
  }
  return true;
}

void selector::lane_alone(uint32_t index, const ir::inst& in, uint32_t code, uint8_t t) {
  using namespace lane_code;
  // Register for each operand of a fused multiply-add: the factors go to 1 and 2 and the addend to
  // 0, which the 231 form accumulates into.
  static constexpr uint8_t fused_order[3] = {1, 2, 0};
  for (uint32_t k = 0; k < in.argc && k < 3; k++) {
    const uint8_t x = code == fused ? fused_order[k] : uint8_t(k);
    const uint32_t v = operand(in, k);
    const uint8_t r = t == lane::f32 ? single_reg(v, index, x) : real_reg(v, index, x);
    if (r != x) a().movaps(x, r);
  }
  const bool f64 = t == lane::f64;
  switch (code) {
    case root: a().sse_reg(f64 ? 0xF2 : 0xF3, false, 0x51, 0, 0, false); break;
    case fused: a().vex(f64 ? vfmadd231sd : vfmadd231ss, false, 0, 1, 2); break;
    default: {
      // The low two bits choose the rounding and bit 3 suppresses the inexact exception. For -1.5,
      // mode 9 gives -2, modes 10 and 11 give -1, and mode 8, nearest with ties to even, gives -2.
      const uint8_t mode = code == floor ? 9 : code == ceiling ? 10 : code == truncate ? 11 : 8;
      a().packed_imm(f64 ? roundsd : roundss, 0, 0, mode);
      break;
    }
  }
  if (f64) put_real(in.result, 0);
  else put_single(in.result, 0);
}

}  // namespace native
