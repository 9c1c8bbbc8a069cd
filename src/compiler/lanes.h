// The operand tables of the vector-lanes operations: how many vector
// operands an operation code takes and with which machine access each
// operand and the result are loaded. Operation codes below 38 are compared
// whole; from 38 up only their low byte names the operation.
//
// Element codes: 0 i8, 1 u8, 2 i16, 3 u16, 4 i32, 5 u32, 6 i64, 7 u64,
// 8 f32, 9 f64, 10 any other element type.
#pragma once

#include <cstdint>

#include "compiler/intermediate/ops.h"

namespace compiler {

// Bits of one lane of the element; 0 for codes too large to have lanes.
uint64_t lane_bits(uint32_t element);
bool lane_signed(uint32_t element);
// The element code a converting operation converts to.
constexpr uint32_t lanes_target(uint32_t operation) { return (operation >> 8) & 0xFF; }
// The vector access of a vector of that many bytes.
intermediate::access vector_access(uint64_t total_bytes);

uint32_t lanes_operands(uint32_t operation);
// The processor features (bits of the feature word) that the operation on
// `count` lanes of the element needs, or `lanes_impossible` when no
// processor can do it this way.
inline constexpr uint64_t lanes_impossible = uint64_t(1) << 63;
uint64_t lanes_need(uint32_t operation, uint32_t element, uint64_t count);
intermediate::access lanes_operand_access(uint32_t operation, uint32_t element, uint64_t total_bytes, uint32_t index);
intermediate::access lanes_result_access(uint32_t operation, uint32_t element, uint64_t total_bytes);

}  // namespace compiler
