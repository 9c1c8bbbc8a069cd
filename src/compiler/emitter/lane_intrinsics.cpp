// The vector-lane intrinsics: `lanes_have` asks whether the processor can
// do one operation on a vector, `lanes_apply` does it. What an operation
// needs is worked out here from its code, lane kind and lane count; the
// machine and compile-time evaluation can do none, so the library takes its
// scalar path there.
#include "compiler/emitter/emitter.h"
#include "compiler/lanes.h"

namespace compiler {

namespace {

using namespace feature_bit;
using namespace lane_code;
// Marks an operation with no vector form here. It is compared as a whole value, so it must be
// tested before other feature bits are joined to a result.
constexpr uint64_t impossible = lanes_impossible;

// The reshaping operations change the lanes' kind or shape.
uint64_t reshaping_need(uint32_t op, uint32_t target, uint32_t kind, uint64_t count, uint64_t width) {
  // `bits` is the width of a source lane and `width` the bytes of the whole source vector; for the
  // conversions below `target` is the lane kind of the result.
  uint64_t bits = lane_bits(kind);
  uint64_t w = width == 32 ? avx | avx2 : 0;
  switch (op) {
    case reinterpret:
    case upper: return width == 32 ? baseline | avx : impossible;
    case join: return width == 16 ? baseline | avx : impossible;
    case gather:
      if (bits == 8 || bits == 16) return impossible;
      // Accepts four lanes of 32 or 64 bits, or eight lanes of 32 bits.
      return count == 4 || (bits == 32 && width == 32) ? baseline | avx | avx2 : impossible;
    case extract:
      // One 32-bit lane read out; the second byte is the lane's number.
      if (bits != 32 || target >= count) return impossible;
      // A lane number that reaches the count was already turned away above, so with four 32-bit
      // lanes only 0 to 3 get here.
      return width == 16 ? baseline : width == 32 ? baseline | avx : impossible;
    case convert:
    case widen_low:
    case widen_high:
    case narrow: break;
    default: return impossible;
  }
  // Conversions, widenings and narrowings share this gate: the target must be a real lane kind and
  // the source a full 16 or 32 bytes.
  if (target >= no_lanes || (width != 16 && width != 32)) return impossible;
  uint64_t to_bits = lane_bits(target);
  bool from_float = lane_real(kind), to_float = lane_real(target);
  uint64_t at_avx = width == 32 ? avx : 0;
  if (op == widen_low || op == widen_high) {
    // Widening doubles the lane exactly and stays within integers or within floats: i16 to i32
    // passes, i16 to i64 or to f32 does not.
    if (to_bits != bits * 2 || from_float != to_float) return impossible;
    return from_float ? baseline | at_avx : sse41 | w;
  }
  if (op == narrow) {
    if (to_bits * 2 != bits || from_float != to_float) return impossible;
    if (from_float) return baseline | at_avx;
    // Only 64-bit integers are refused here, since 64-bit floats have returned on the line before.
    if (bits == 64) return impossible;
    if (!lane_signed(kind)) return sse41 | w;
    if (bits == 16) return baseline | w;
    // Only 32-bit signed lanes are left: narrowing them to signed 16 bits is baseline work, while
    // clamping to unsigned 16 bits needs SSE4.1.
    return lane_signed(target) ? baseline | w : sse41 | w;
  }
  // A conversion keeps the number of lanes, so the result may differ in size from the source: four
  // i32 lanes (16 bytes) become four f64 lanes (32 bytes). Results of other sizes are refused.
  uint64_t target_width = count * to_bits / 8;
  if (target_width != 16 && target_width != 32) return impossible;
  if (!from_float && !to_float) {
    if (to_bits == bits) return baseline | at_avx;
    // The lanes grow, so a 32-byte source would have needed more than 32 bytes and has been
    // refused; the source here is 16 bytes.
    if (to_bits > bits) return sse41 | (target_width == 32 ? avx | avx2 : 0);
    // Shrinking works only by half and from 32 bytes, such as eight i32 lanes into eight i16
    // lanes.
    return to_bits * 2 == bits && width == 32 ? ssse3 | avx | avx2 : impossible;
  }
  if (!from_float) {
    if (bits == 64) return impossible;
    if (to_bits == 64) return bits == 32 ? baseline | avx : impossible;
    // Narrow integers are widened on the way to f32. Eight i16 lanes fill 16 bytes and give a
    // 32-byte result; sixteen i8 lanes would need 64 and were refused above.
    if (bits == 8 || bits == 16) return target_width == 16 ? impossible : sse41 | avx | avx2;
    uint64_t need = baseline | at_avx;
    if (!lane_signed(kind) && width == 32) need |= avx2;
    return need;
  }
  if (!to_float) {
    if (to_bits != 32) return impossible;
    // Four f64 lanes give four 32-bit integers; two f64 lanes would give 8 bytes and were refused
    // by the size check.
    if (bits != 32) return baseline | avx;
    // Unsigned lanes are clamped at 32 bytes with integer instructions.
    return baseline | at_avx | (!lane_signed(target) && width == 32 ? avx2 : 0);
  }
  // Float to float needs AVX when either side is 32 bytes, as in four f32 lanes becoming four f64
  // lanes.
  return baseline | (width == 32 || target_width == 32 ? avx : 0);
}

// 64 bytes of lanes, in AVX-512.
uint64_t wide_need(uint32_t op, uint32_t kind) {
  // The tests below use ranges of operation codes, so they depend on the order in which
  // `lane_code` numbers them; a code inserted into a range takes on that range's answer.
  bool fl = lane_real(kind);
  // Passing a vector through runs no lane instruction, so it is answered before 8-bit lanes are
  // refused.
  if (op == pass) return baseline;
  if (lane_bits(kind) == 8) return impossible;
  if (op == divide_) return fl ? baseline | avx512 : impossible;
  if (op <= not_ || op == absolute || (op >= equal && op <= select) || op == mask_bits_ || op == splat)
    return baseline | avx512;
  if (op == minimum || op == maximum || op == shift_left || op == shift_right) return fl ? impossible : baseline | avx512;
  if ((op >= root && op <= nearest) || op == fused) return fl ? baseline | avx512 : impossible;
  return impossible;
}

// 16 and 32 bytes of lanes, before what 32 bytes add.
uint64_t base_need(uint32_t op, uint32_t kind, uint64_t width) {
  bool fl = lane_real(kind);
  uint64_t bits = lane_bits(kind);
  bool int64 = !fl && bits == 64;
  switch (op) {
    case add: case subtract: case multiply_: case and_: case or_: case xor_: case negate: case not_: case select:
    case splat: case pass: case sum:
      return baseline;
    case divide_: case root: case product: return fl ? baseline : impossible;
    case minimum:
    case maximum:
      // u8 and i16 have minimum and maximum in the baseline set; other integer kinds need SSE4.1,
      // and 64-bit ones are built on the SSE4.2 comparison.
      if (fl || kind == lane::u8 || kind == lane::i16) return baseline;
      return int64 ? sse42 : sse41;
    // Absolute value of an unsigned lane changes nothing, so it asks for no more than baseline.
    case absolute: return lane_signed(kind) && bits <= 32 ? ssse3 : baseline;
    case floor: case ceiling: case truncate: case nearest: case away: return fl ? sse41 : impossible;
    case equal: case not_equal: return int64 ? sse41 : baseline;
    // Equality of 64-bit integers came with SSE4.1, but their ordering only with SSE4.2, hence the
    // separate cases.
    case less: case less_equal: case greater: case greater_equal: return int64 ? sse42 : baseline;
    case fused: return fl ? fma : impossible;
    case shift_left: case shift_right: return fl ? impossible : baseline;
    case mask_bits_: return bits == 16 && width == 32 ? impossible : baseline;
    case least:
    case most:
      if (fl) return impossible;
      if (kind == lane::u8 || kind == lane::i16) return baseline;
      return int64 ? sse42 : sse41;
    case shuffle:
      if (width == 16) return ssse3;
      // At 32 bytes only lanes of 32 or 64 bits can be shuffled; `lanes_need` then adds AVX2.
      return bits >= 32 ? sse41 : impossible;
    default: return impossible;
  }
}

}  // namespace

// What the processor needs for the operation on `count` lanes of the kind.
uint64_t lanes_need(uint32_t op, uint32_t kind, uint64_t count) {
  // Size in bytes of the whole vector: eight lanes of 32 bits give 32 * 8 / 8 = 32.
  uint64_t width = lane_bits(kind) * count / 8;
  // The low byte names the operation; the bits above it carry a target kind or lane number and
  // belong to the reshaping operations alone.
  uint32_t low = op & 0xFF;
  if (low >= first_reshaping) return reshaping_need(low, lanes_target(op), kind, count, width);
  // Any other operation with bits above the low byte is refused, not read as its low byte.
  if (op != low) return impossible;
  // A single lane is a plain float; only fused multiply-add, the roundings and the square root are
  // offered for it.
  if (count == 1) {
    if (!lane_real(kind)) return impossible;
    if (op == fused) return baseline | fma;
    if (op >= floor && op <= nearest) return baseline | sse41;
    return op == root ? baseline : impossible;
  }
  if (width == 64) return wide_need(op, kind);
  if (width != 16 && width != 32) return impossible;
  uint64_t need = base_need(op, kind, width);
  // Must come before the bits below are joined in, or the marker could stop comparing equal.
  if (need == impossible) return impossible;
  need |= baseline;
  if (width == 32) {
    // A shuffle across the halves needs AVX2 whatever its lanes.
    bool with_avx = (lane_real(kind) && op != shuffle) || op == select || op == splat || op == pass ||
                    (op == absolute && !lane_signed(kind)) || (op == mask_bits_ && lane_bits(kind) > 8);
    // Float arithmetic on 32 bytes exists in AVX, integer arithmetic only in AVX2: eight f32 lanes
    // added need baseline and AVX, eight i32 lanes need baseline and AVX2.
    need |= with_avx ? avx : avx2;
  }
  return need;
}

namespace {

// The vector accesses and floats get their own builder kinds; every other access is an ordinary
// word.
vt value_kind(intermediate::access a) {
  switch (a) {
    case intermediate::access::f32:
    case intermediate::access::f64: return vt::real;
    case intermediate::access::v128: return vt::v128;
    case intermediate::access::v256: return vt::v256;
    case intermediate::access::v512: return vt::v512;
    default: return vt::word;
  }
}

}  // namespace

// Maps an integer or float type to its lane kind, looking through aliases, and gives `no_lanes`
// for anything else.
uint32_t emitter::lane_of(uint32_t type) {
  layout l = shape(unalias(type));
  if (l.kind == lk::floating) return l.bits == 32 ? uint32_t(lane::f32) : l.bits == 64 ? uint32_t(lane::f64) : no_lanes;
  if (l.kind != lk::signed_ && l.kind != lk::unsigned_) return no_lanes;
  // Adding 1 turns a signed kind into the unsigned kind of the same width, so `lane` must number
  // each signed kind directly before its unsigned partner.
  uint32_t unsigned_ = l.kind == lk::unsigned_ ? 1 : 0;
  switch (l.bits) {
    case 8: return lane::i8 + unsigned_;
    case 16: return lane::i16 + unsigned_;
    case 32: return lane::i32 + unsigned_;
    default: return lane::i64 + unsigned_;
  }
}

// Lowers both intrinsics. With `have` set it yields a truth value, folded to a constant where the
// need settles it; otherwise it loads the operands, runs the operation and stores the result
// through the first argument.
operand emitter::lanes(uint32_t n, bool have, uint32_t t) {
  uint32_t instance = c.called(n);
  uint32_t kind = instance != 0 ? lane_of(type_argument(n, 0)) : no_lanes;
  uint32_t code = static_cast<uint32_t>(constant_argument(type_argument(n, 1)));
  uint64_t count = constant_argument(type_argument(n, 2));
  // When any of these fails, the question answers 0 and the operation becomes unreachable. It also
  // keeps `lanes_need` from being called with `no_lanes`.
  bool able = !c.options.evaluating && q().backend() == "native" && instance != 0 && kind != no_lanes;
  uint64_t need = able ? lanes_need(code, kind, count) : lanes_impossible;
  if (have) {
    if (need == lanes_impossible) return operand::one(t, build.word(0));
    if (need == feature_bit::baseline) return operand::one(t, build.word(1));
    uint32_t bits = build.value(op::cpu, {}, vt::word, 0, 0);
    uint32_t wanted = build.word(need);
    uint32_t present = build.binary(op::band, bits, wanted);
    // Compared with `wanted`, not with zero, because every bit must be there: a processor with AVX
    // but no AVX2 has some of the wanted bits for an eight-lane i32 addition and must still answer
    // 0.
    return operand::one(t, build.binary(op::eq, present, wanted));
  }
  operand nothing{t, 0, {0, 0}, 0};
  if (need == lanes_impossible) {
    // A block that has already ended takes no second ending.
    if (!build.ended()) build.unreachable();
    return nothing;
  }
  std::vector<uint32_t> words;
  uint32_t args = q().right_of(n);
  // Arguments are addresses: `words[0]` is where the result goes, and operand i is read through
  // `words[i + 1]`.
  for (uint32_t i = 0; i < q().run_length(args); ++i) operand::args(words, value(q().run_at(args, i)));
  uint64_t width = lane_bits(kind) * count / 8;
  uint32_t operands = lanes_operands(code);
  std::vector<uint32_t> loaded;
  for (uint32_t i = 0; i < operands; ++i) {
    uint32_t from = i + 1 < words.size() ? words[i + 1] : build.word(0);
    loaded.push_back(build.load(lanes_operand_access(code, kind, width, i), from, 0));
  }
  intermediate::access result = lanes_result_access(code, kind, width);
  // Passing through is just a load and a store, so no lane instruction is made for it.
  uint32_t v = (code == lane_code::pass && !loaded.empty()) ? loaded[0]
                                                : build.value(op::lanes, loaded, value_kind(result), code,
                                                              kind + (width << 8));
  build.store(result, words.empty() ? build.word(0) : words[0], v, 0);
  return nothing;
}

}  // namespace compiler
