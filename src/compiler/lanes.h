// The vocabulary of the vector-lanes operations, defined once for the
// emitter that makes `lanes` instructions, the optimizer that rewrites
// them, the native selector that encodes them and the machine: the lane
// kinds (the low byte of a `lanes` instruction's `imm`), the operation codes
// (the low byte of its `aux`) with their operand counts, the processor
// features an operation may need, and the operand tables of each operation.
//
// Operation codes below `first_reshaping` are compared whole; from it up
// only their low byte names the operation, and the next byte is the lane
// kind the lanes become.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

#include "compiler/intermediate/ops.h"

namespace compiler {

// ---- Lane kinds ----

// X(name, bits, signed, real, scalar access): the kinds of a lane, by
// code from 0; the scalar access is how one lane is loaded alone.
#define QUOREL_LANE_KINDS(X)      \
  X(i8, 8, true, false, i8)       \
  X(u8, 8, false, false, u8)      \
  X(i16, 16, true, false, i16)    \
  X(u16, 16, false, false, u16)   \
  X(i32, 32, true, false, i32)    \
  X(u32, 32, false, false, u32)   \
  X(i64, 64, true, false, i64)    \
  X(u64, 64, false, false, i64)   \
  X(f32, 32, false, true, f32)    \
  X(f64, 64, false, true, f64)

namespace lane {
#define QUOREL_LANE_KIND_CODE(name, bits, signed_, real, scalar) name,
enum : uint8_t { QUOREL_LANE_KINDS(QUOREL_LANE_KIND_CODE) };
#undef QUOREL_LANE_KIND_CODE
}  // namespace lane

struct lane_kind {
  std::string_view name;
  uint32_t bits;
  bool signed_;
  bool real;
  intermediate::access scalar;
};

inline constexpr lane_kind lane_kinds[] = {
#define QUOREL_LANE_KIND_ROW(name, bits, signed_, real, scalar) {#name, bits, signed_, real, intermediate::access::scalar},
    QUOREL_LANE_KINDS(QUOREL_LANE_KIND_ROW)
#undef QUOREL_LANE_KIND_ROW
};
// The code of any other element type: it has no lanes.
inline constexpr uint32_t no_lanes = std::size(lane_kinds);
static_assert(no_lanes == 10);

// Bits of one lane of the kind. A code past the kinds keeps the rule the
// kinds follow, 8 shifted left by half the code, 0 from half 64 on.
constexpr uint64_t lane_bits(uint32_t kind) {
  if (kind < no_lanes) return lane_kinds[kind].bits;
  return kind / 2 >= 64 ? 0 : uint64_t(8) << (kind / 2);
}
constexpr uint64_t lane_bytes(uint32_t kind) { return lane_bits(kind) / 8; }
constexpr bool lane_signed(uint32_t kind) { return kind < no_lanes && lane_kinds[kind].signed_; }
constexpr bool lane_real(uint32_t kind) { return kind < no_lanes && lane_kinds[kind].real; }
// How one lane of the kind is loaded alone; a word for any other code.
constexpr intermediate::access scalar_access(uint32_t kind) {
  return kind < no_lanes ? lane_kinds[kind].scalar : intermediate::access::i64;
}

static_assert([] {
  for (uint32_t k = 0; k < no_lanes; k++) {
    if (k < lane::f32 && lane_bits(k) != uint64_t(8) << (k / 2)) return false;
    if (lane_signed(k) != (k < lane::f32 && k % 2 == 0)) return false;
  }
  return true;
}());

// ---- Operation codes ----

// X(name, vector operands): the operations, by code from 0. Names that are
// C++ keywords, or selectors of the native back end, end in "_".
#define QUOREL_LANE_OPERATIONS(X) \
  X(nothing, 2)                   \
  X(add, 2)                       \
  X(subtract, 2)                  \
  X(multiply_, 2)                 \
  X(divide_, 2)                   \
  X(and_, 2)                      \
  X(or_, 2)                       \
  X(xor_, 2)                      \
  X(negate, 1)                    \
  X(not_, 1)                      \
  X(minimum, 2)                   \
  X(maximum, 2)                   \
  X(absolute, 1)                  \
  X(root, 1)                      \
  X(floor, 1)                     \
  X(ceiling, 1)                   \
  X(truncate, 1)                  \
  X(nearest, 1)                   \
  X(equal, 2)                     \
  X(not_equal, 2)                 \
  X(less, 2)                      \
  X(less_equal, 2)                \
  X(greater, 2)                   \
  X(greater_equal, 2)             \
  X(select, 3)                    \
  X(fused, 3)                     \
  X(shift_left, 2)                \
  X(shift_right, 2)               \
  X(mask_bits_, 1)                \
  X(splat, 1)                     \
  X(pass, 1)                      \
  X(pack, 2)                      \
  X(sum, 1)                       \
  X(product, 1)                   \
  X(least, 1)                     \
  X(most, 1)                      \
  X(away, 1)                      \
  X(shuffle, 2)                   \
  X(convert, 1)                   \
  X(reinterpret, 1)               \
  X(upper, 1)                     \
  X(join, 2)                      \
  X(widen_low, 1)                 \
  X(widen_high, 1)                \
  X(narrow, 2)                    \
  X(gather, 2)                    \
  X(extract, 1)

namespace lane_code {
#define QUOREL_LANE_OPERATION_CODE(name, operands) name,
enum : uint32_t { QUOREL_LANE_OPERATIONS(QUOREL_LANE_OPERATION_CODE) };
#undef QUOREL_LANE_OPERATION_CODE
}  // namespace lane_code

struct lane_operation {
  std::string_view name;
  uint8_t operands;
};

inline constexpr lane_operation lane_operations[] = {
#define QUOREL_LANE_OPERATION_ROW(name, operands) {intermediate::detail::printed_name(#name), operands},
    QUOREL_LANE_OPERATIONS(QUOREL_LANE_OPERATION_ROW)
#undef QUOREL_LANE_OPERATION_ROW
};
inline constexpr uint32_t lane_operation_count = std::size(lane_operations);
static_assert(lane_operation_count == 47);

// The first operation whose code carries a target kind above its low byte:
// it and those after it change the lanes' kind or shape.
inline constexpr uint32_t first_reshaping = lane_code::convert;

// The operation a code names: below `first_reshaping` the whole code, from
// it up its low byte; `lane_operation_count` for a code that names none.
constexpr uint32_t lanes_operation(uint32_t code) {
  const uint32_t low = code & 0xFF;
  if (code < first_reshaping) return code;
  return low >= first_reshaping && low < lane_operation_count ? low : lane_operation_count;
}
// The lane kind a reshaping operation makes.
constexpr uint32_t lanes_target(uint32_t code) { return (code >> 8) & 0xFF; }
// The number of vector operands of the operation, 1 to 3. Of the codes
// that name none, one whose low byte is past the reshaping ones takes one
// operand, as they mostly do; any other takes two.
constexpr uint32_t lanes_operands(uint32_t code) {
  const uint32_t o = lanes_operation(code);
  if (o < lane_operation_count) return lane_operations[o].operands;
  return code >= first_reshaping && (code & 0xFF) >= first_reshaping ? 1 : 2;
}

// ---- Processor features ----

// X(name, bit, the runtime's name): the bits of the processor feature word
// that op `cpu` gives and the start-up probe fills; bit 0 is always set, so
// the word is never 0.
#define QUOREL_FEATURES(X)   \
  X(baseline, 0x1, "")       \
  X(ssse3, 0x2, "ssse3")     \
  X(sse41, 0x4, "sse4.1")    \
  X(sse42, 0x8, "sse4.2")    \
  X(avx, 0x10, "avx")        \
  X(avx2, 0x20, "avx2")      \
  X(fma, 0x40, "fma")        \
  X(popcnt, 0x80, "popcnt")  \
  X(lzcnt, 0x100, "lzcnt")   \
  X(bmi1, 0x200, "bmi1")     \
  X(avx512, 0x400, "avx512")

namespace feature_bit {
#define QUOREL_FEATURE_BIT(name, value, text) inline constexpr uint64_t name = value;
QUOREL_FEATURES(QUOREL_FEATURE_BIT)
#undef QUOREL_FEATURE_BIT
}  // namespace feature_bit

// The need of an operation that no processor can do this way.
inline constexpr uint64_t lanes_impossible = uint64_t(1) << 63;

// ---- The operand tables ----

// The vector access of a vector of that many bytes.
intermediate::access vector_access(uint64_t total_bytes);

// The processor features (bits of the feature word) that the operation on
// `count` lanes of the kind needs, or `lanes_impossible`.
uint64_t lanes_need(uint32_t operation, uint32_t kind, uint64_t count);
intermediate::access lanes_operand_access(uint32_t operation, uint32_t kind, uint64_t total_bytes, uint32_t index);
intermediate::access lanes_result_access(uint32_t operation, uint32_t kind, uint64_t total_bytes);

}  // namespace compiler
