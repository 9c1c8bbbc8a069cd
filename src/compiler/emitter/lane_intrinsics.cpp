// The vector-lane intrinsics: `lanes_have` asks whether the processor can
// do one operation on a vector, `lanes_apply` does it. What an operation
// needs is worked out here from its code, lane type and lane count; the
// machine and compile-time evaluation can do none, so the library takes its
// scalar path there.
#include "compiler/emitter/emitter.h"
#include "compiler/lanes.h"

namespace compiler {

namespace {

// Processor features, the bits op `cpu` gives.
namespace feature {
constexpr uint64_t base = 1, ssse3 = 2, sse41 = 4, sse42 = 8, avx = 0x10, avx2 = 0x20, fma = 0x40, avx512 = 0x400;
constexpr uint64_t impossible = lanes_impossible;
}  // namespace feature

constexpr uint32_t no_lanes = 10;

bool is_float(uint32_t kind) { return kind == 8 || kind == 9; }

// Operations 38 and up change the lanes' type or shape.
uint64_t reshaping_need(uint32_t op, uint32_t target, uint32_t kind, uint64_t count, uint64_t width) {
  using namespace feature;
  uint64_t bits = lane_bits(kind);
  uint64_t w = width == 32 ? avx | avx2 : 0;
  switch (op) {
    case 39:
    case 40: return width == 32 ? base | avx : impossible;
    case 41: return width == 16 ? base | avx : impossible;
    case 45:
      if (bits == 8 || bits == 16) return impossible;
      return count == 4 || (bits == 32 && width == 32) ? base | avx | avx2 : impossible;
    case 46:
      // One 32-bit lane read out; the second byte is the lane's number.
      if (bits != 32 || target >= count) return impossible;
      return width == 16 ? base : width == 32 ? base | avx : impossible;
    case 38:
    case 42:
    case 43:
    case 44: break;
    default: return impossible;
  }
  if (target >= no_lanes || (width != 16 && width != 32)) return impossible;
  uint64_t to_bits = lane_bits(target);
  bool from_float = is_float(kind), to_float = is_float(target);
  uint64_t at_avx = width == 32 ? avx : 0;
  if (op == 42 || op == 43) {
    if (to_bits != bits * 2 || from_float != to_float) return impossible;
    return from_float ? base | at_avx : sse41 | w;
  }
  if (op == 44) {
    if (to_bits * 2 != bits || from_float != to_float) return impossible;
    if (from_float) return base | at_avx;
    if (bits == 64) return impossible;
    if (!lane_signed(kind)) return sse41 | w;
    if (bits == 16) return base | w;
    return lane_signed(target) ? base | w : sse41 | w;
  }
  uint64_t target_width = count * to_bits / 8;
  if (target_width != 16 && target_width != 32) return impossible;
  if (!from_float && !to_float) {
    if (to_bits == bits) return base | at_avx;
    if (to_bits > bits) return sse41 | (target_width == 32 ? avx | avx2 : 0);
    return to_bits * 2 == bits && width == 32 ? ssse3 | avx | avx2 : impossible;
  }
  if (!from_float) {
    if (bits == 64) return impossible;
    if (to_bits == 64) return bits == 32 ? base | avx : impossible;
    if (bits == 8 || bits == 16) return target_width == 16 ? impossible : sse41 | avx | avx2;
    uint64_t need = base | at_avx;
    if (!lane_signed(kind) && width == 32) need |= avx2;
    return need;
  }
  if (!to_float) {
    if (to_bits != 32) return impossible;
    if (bits != 32) return base | avx;
    // Unsigned lanes are clamped at 32 bytes with integer instructions.
    return base | at_avx | (!lane_signed(target) && width == 32 ? avx2 : 0);
  }
  return base | (width == 32 || target_width == 32 ? avx : 0);
}

uint64_t wide_need(uint32_t op, uint32_t kind) {
  using namespace feature;
  bool fl = is_float(kind);
  if (op == 30) return base;
  if (lane_bits(kind) == 8) return impossible;
  if (op == 4) return fl ? base | avx512 : impossible;
  if (op <= 9 || op == 12 || (op >= 18 && op <= 24) || op == 28 || op == 29) return base | avx512;
  if (op == 10 || op == 11 || op == 26 || op == 27) return fl ? impossible : base | avx512;
  if ((op >= 13 && op <= 17) || op == 25) return fl ? base | avx512 : impossible;
  return impossible;
}

uint64_t base_need(uint32_t op, uint32_t kind, uint64_t width) {
  using namespace feature;
  bool fl = is_float(kind);
  uint64_t bits = lane_bits(kind);
  bool int64 = !fl && bits == 64;
  switch (op) {
    case 1: case 2: case 3: case 5: case 6: case 7: case 8: case 9: case 24: case 29: case 30: case 32:
      return base;
    case 4: case 13: case 33: return fl ? base : impossible;
    case 10:
    case 11:
      if (fl || kind == 1 || kind == 2) return base;
      return int64 ? sse42 : sse41;
    case 12: return lane_signed(kind) && bits <= 32 ? ssse3 : base;
    case 14: case 15: case 16: case 17: case 36: return fl ? sse41 : impossible;
    case 18: case 19: return int64 ? sse41 : base;
    case 20: case 21: case 22: case 23: return int64 ? sse42 : base;
    case 25: return fl ? fma : impossible;
    case 26: case 27: return fl ? impossible : base;
    case 28: return bits == 16 && width == 32 ? impossible : base;
    case 34:
    case 35:
      if (fl) return impossible;
      if (kind == 1 || kind == 2) return base;
      return int64 ? sse42 : sse41;
    case 37:
      if (width == 16) return ssse3;
      return bits >= 32 ? sse41 : impossible;
    default: return impossible;
  }
}

}  // namespace

// What the processor needs for the operation on `count` lanes of the kind.
uint64_t lanes_need(uint32_t op, uint32_t kind, uint64_t count) {
  using namespace feature;
  uint64_t width = lane_bits(kind) * count / 8;
  uint32_t low = op & 0xFF;
  if (low >= 38) return reshaping_need(low, (op >> 8) & 0xFF, kind, count, width);
  if (op != low) return impossible;
  if (count == 1) {
    if (!is_float(kind)) return impossible;
    if (op == 25) return base | fma;
    if (op >= 14 && op <= 17) return base | sse41;
    return op == 13 ? base : impossible;
  }
  if (width == 64) return wide_need(op, kind);
  if (width != 16 && width != 32) return impossible;
  uint64_t need = base_need(op, kind, width);
  if (need == impossible) return impossible;
  need |= base;
  if (width == 32) {
    // A shuffle across the halves needs AVX2 whatever its lanes.
    bool with_avx = (is_float(kind) && op != 37) || op == 24 || op == 29 || op == 30 ||
                    (op == 12 && !lane_signed(kind)) || (op == 28 && lane_bits(kind) > 8);
    need |= with_avx ? avx : avx2;
  }
  return need;
}

namespace {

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

uint32_t emitter::lane_of(uint32_t type) {
  layout l = shape(unalias(type));
  if (l.kind == lk::floating) return l.bits == 32 ? 8 : l.bits == 64 ? 9 : no_lanes;
  if (l.kind != lk::signed_ && l.kind != lk::unsigned_) return no_lanes;
  uint32_t unsigned_ = l.kind == lk::unsigned_ ? 1 : 0;
  switch (l.bits) {
    case 8: return 0 + unsigned_;
    case 16: return 2 + unsigned_;
    case 32: return 4 + unsigned_;
    default: return 6 + unsigned_;
  }
}

operand emitter::lanes(uint32_t n, bool have, uint32_t t) {
  uint32_t instance = c.called(n);
  uint32_t kind = instance != 0 ? lane_of(type_argument(n, 0)) : no_lanes;
  uint32_t code = static_cast<uint32_t>(constant_argument(type_argument(n, 1)));
  uint64_t count = constant_argument(type_argument(n, 2));
  bool able = !c.options.evaluating && q().backend() == "native" && instance != 0 && kind != no_lanes;
  uint64_t need = able ? lanes_need(code, kind, count) : feature::impossible;
  if (have) {
    if (need == feature::impossible) return operand::one(t, build.word(0));
    if (need == feature::base) return operand::one(t, build.word(1));
    uint32_t bits = build.value(op::cpu, {}, vt::word, 0, 0);
    uint32_t wanted = build.word(need);
    uint32_t present = build.binary(op::band, bits, wanted);
    return operand::one(t, build.binary(op::eq, present, wanted));
  }
  operand nothing{t, 0, {0, 0}, 0};
  if (need == feature::impossible) {
    if (!build.ended()) build.unreachable();
    return nothing;
  }
  std::vector<uint32_t> words;
  uint32_t args = q().right_of(n);
  for (uint32_t i = 0; i < q().run_length(args); ++i) operand::args(words, value(q().run_at(args, i)));
  uint64_t width = lane_bits(kind) * count / 8;
  uint32_t operands = lanes_operands(code);
  std::vector<uint32_t> loaded;
  for (uint32_t i = 0; i < operands; ++i) {
    uint32_t from = i + 1 < words.size() ? words[i + 1] : build.word(0);
    loaded.push_back(build.load(lanes_operand_access(code, kind, width, i), from, 0));
  }
  intermediate::access result = lanes_result_access(code, kind, width);
  uint32_t v = (code == 30 && !loaded.empty()) ? loaded[0]
                                                : build.value(op::lanes, loaded, value_kind(result), code,
                                                              kind + (width << 8));
  build.store(result, words.empty() ? build.word(0) : words[0], v, 0);
  return nothing;
}

}  // namespace compiler
