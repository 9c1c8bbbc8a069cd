#include "compiler/lanes.h"

namespace compiler {

using intermediate::access;

namespace {

// Codes from 38 up carry further bits above the low byte.
constexpr uint32_t first_wide = 38;

bool low_byte_is(uint32_t operation, uint32_t low) { return operation >= first_wide && (operation & 0xFF) == low; }

access scalar_access(uint32_t element) {
  static constexpr access scalars[10] = {access::i8,  access::u8,  access::i16, access::u16, access::i32,
                                         access::u32, access::i64, access::i64, access::f32, access::f64};
  return element < 10 ? scalars[element] : access::i64;
}

uint64_t element_bytes(uint32_t element) { return lane_bits(element) / 8; }

uint64_t lane_count(uint32_t element, uint64_t total_bytes) {
  uint64_t each = element_bytes(element);
  return each == 0 ? 0 : total_bytes / each;
}

}  // namespace

uint64_t lane_bits(uint32_t element) {
  if (element == 8) return 32;
  if (element == 9) return 64;
  uint32_t half = element / 2;
  return half >= 64 ? 0 : uint64_t(8) << half;
}

bool lane_signed(uint32_t element) { return element < 8 && element % 2 == 0; }

access vector_access(uint64_t total_bytes) {
  if (total_bytes == 32) return access::v256;
  if (total_bytes == 64) return access::v512;
  return access::v128;
}

uint32_t lanes_operands(uint32_t op) {
  if (op == 24 || op == 25) return 3;
  if (low_byte_is(op, 41) || low_byte_is(op, 44) || low_byte_is(op, 45)) return 2;
  if (op == 8 || op == 9 || (op >= 28 && op <= 30)) return 1;
  if (op >= 12 && op <= 17) return 1;
  if (op >= 32 && op <= 36) return 1;
  if (op >= first_wide && (op & 0xFF) >= first_wide) return 1;
  return 2;
}

access lanes_operand_access(uint32_t op, uint32_t element, uint64_t total_bytes, uint32_t index) {
  if (op == 29) return scalar_access(element);
  if (index == 1 && (op == 26 || op == 27)) return access::u32;
  if (index == 1 && op == 37) return access::v128;
  if (low_byte_is(op, 45)) {
    if (index == 0) return access::i64;
    return lane_count(element, total_bytes) == 8 ? access::v256 : access::v128;
  }
  if (total_bytes == element_bytes(element)) {
    // A single lane is loaded at its own width: an integer lane narrower
    // than 8 bytes read as an f64 would read past the lane.
    if (element == 8) return access::f32;
    if (element < 6) return scalar_access(element);
    return access::f64;
  }
  return vector_access(total_bytes);
}

access lanes_result_access(uint32_t op, uint32_t element, uint64_t total_bytes) {
  if (op == 28) return access::u32;
  if (low_byte_is(op, 38)) {
    uint64_t converted = lane_count(element, total_bytes) * element_bytes(lanes_target(op));
    return converted == 32 ? access::v256 : access::v128;
  }
  if (low_byte_is(op, 39) || low_byte_is(op, 40)) return access::v128;
  if (low_byte_is(op, 41)) return access::v256;
  if (low_byte_is(op, 46)) return scalar_access(element);
  if (total_bytes < 16 || (op >= 32 && op <= 35)) return scalar_access(element);
  return vector_access(total_bytes);
}

}  // namespace compiler
