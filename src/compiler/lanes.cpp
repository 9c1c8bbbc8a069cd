#include "compiler/lanes.h"

namespace compiler {

using intermediate::access;
using namespace lane_code;

namespace {

// Whether the code is a reshaping one whose low byte is the operation.
bool low_byte_is(uint32_t code, uint32_t operation) {
  return code >= first_reshaping && (code & 0xFF) == operation;
}

uint64_t lane_count(uint32_t kind, uint64_t total_bytes) {
  uint64_t each = lane_bytes(kind);
  return each == 0 ? 0 : total_bytes / each;
}

}  // namespace

access vector_access(uint64_t total_bytes) {
  if (total_bytes == 32) return access::v256;
  if (total_bytes == 64) return access::v512;
  return access::v128;
}

access lanes_operand_access(uint32_t code, uint32_t kind, uint64_t total_bytes, uint32_t index) {
  if (code == splat) return scalar_access(kind);
  if (index == 1 && (code == shift_left || code == shift_right)) return access::u32;
  if (index == 1 && code == shuffle) return access::v128;
  if (low_byte_is(code, gather)) {
    if (index == 0) return access::i64;
    return lane_count(kind, total_bytes) == 8 ? access::v256 : access::v128;
  }
  if (total_bytes == lane_bytes(kind)) {
    // A single lane is loaded at its own width: an integer lane narrower
    // than 8 bytes read as an f64 would read past the lane.
    if (kind == lane::f32) return access::f32;
    if (kind < lane::i64) return scalar_access(kind);
    return access::f64;
  }
  return vector_access(total_bytes);
}

access lanes_result_access(uint32_t code, uint32_t kind, uint64_t total_bytes) {
  if (code == mask_bits_) return access::u32;
  if (low_byte_is(code, convert)) {
    uint64_t converted = lane_count(kind, total_bytes) * lane_bytes(lanes_target(code));
    return converted == 32 ? access::v256 : access::v128;
  }
  if (low_byte_is(code, reinterpret) || low_byte_is(code, upper)) return access::v128;
  if (low_byte_is(code, join)) return access::v256;
  if (low_byte_is(code, extract)) return scalar_access(kind);
  if (total_bytes < 16 || (code >= sum && code <= most)) return scalar_access(kind);
  return vector_access(total_bytes);
}

}  // namespace compiler
