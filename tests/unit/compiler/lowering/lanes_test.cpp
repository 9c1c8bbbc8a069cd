// The operand tables of vector-lanes operations.
#include "compiler/lanes.h"

#include <gtest/gtest.h>

namespace compiler {
namespace {

using intermediate::access;

// Element codes.
constexpr uint32_t i8 = 0, u8 = 1, i16 = 2, u16 = 3, i32 = 4, u32 = 5, i64 = 6, u64 = 7, f32 = 8, f64 = 9;

TEST(Lanes, OperandCounts) {
  struct row {
    uint32_t code, operands;
  };
  // The low byte of a code picks the operation and the bits above it carry a detail that leaves
  // the count alone: 0x126 is 38 with 1 above it, and takes one operand as 38 does.
  const row rows[] = {{24, 3}, {25, 3}, {26, 2},    {29, 1},    {0, 2},     {8, 1},     {12, 1},
                      {17, 1}, {18, 2}, {33, 1},    {37, 2},    {38, 1},    {0x126, 1}, {41, 2},
                      {44, 2}, {45, 2}, {0x12D, 2}, {0x32E, 1}, {0x105, 2}, {31, 2}};
  for (const row& r : rows) EXPECT_EQ(lanes_operands(r.code), r.operands) << r.code;
}

TEST(Lanes, OperandAccesses) {
  struct row {
    uint32_t code, element;
    uint64_t total;
    uint32_t index;
    access how;
  };
  // The total is in bytes, so 32 gives v256. In the rows for 45, operand 1 has 32 bits for each
  // lane: 32 bytes of i32 are eight lanes and need v256, 32 bytes of i64 are four and need v128. A
  // lone i64 lane under code 0 travels as f64, unlike a lone i32.
  const row rows[] = {
      {0, i32, 32, 0, access::v256},  {0, i32, 32, 1, access::v256},  {0, f32, 64, 1, access::v512},
      {0, f32, 16, 0, access::v128},  {29, i16, 16, 0, access::i16},  {29, u64, 16, 0, access::i64},
      {29, f32, 32, 0, access::f32},  {26, i32, 16, 1, access::u32},  {26, i32, 16, 0, access::v128},
      {37, f64, 32, 1, access::v128}, {45, i32, 32, 0, access::i64},  {45, i32, 32, 1, access::v256},
      {45, i64, 32, 1, access::v128}, {0x12D, i32, 32, 2, access::v256},
      // A single lane at the lane's own width.
      {0, f64, 8, 0, access::f64},    {0, f32, 4, 0, access::f32},    {0, i8, 1, 0, access::i8},
      {0, u16, 2, 1, access::u16},    {0, i32, 4, 0, access::i32},    {0, u32, 4, 0, access::u32},
      {0, u8, 1, 0, access::u8},      {0, i64, 8, 0, access::f64},
  };
  for (const row& r : rows)
    EXPECT_EQ(lanes_operand_access(r.code, r.element, r.total, r.index), r.how)
        << r.code << " " << r.element << " " << r.total << " " << r.index;
}

TEST(Lanes, ResultAccesses) {
  struct row {
    uint32_t code, element;
    uint64_t total;
    access how;
  };
  // The result need not be as wide as the operands: 39 turns 32 bytes into v128, 41 turns 16 into
  // v256, and 46 gives one lane, u16 or f64, whatever the total.
  const row rows[] = {
      {28, i32, 32, access::u32},   {32, f32, 16, access::f32},          {35, i64, 32, access::i64},
      {0, i32, 32, access::v256},   {0, f32, 64, access::v512},          {0, i32, 8, access::i32},
      // Eight i32 lanes converted to i16 lanes fill 16 bytes; four
      // converted to f64 lanes 32.
      {38 | (i16 << 8), i32, 32, access::v128}, {38 | (f64 << 8), i32, 16, access::v256},
      {39, i32, 32, access::v128},  {40, i32, 16, access::v128},         {41, i32, 16, access::v256},
      {46 | (3 << 8), u16, 16, access::u16}, {0x12E, f64, 32, access::f64},
  };
  for (const row& r : rows)
    EXPECT_EQ(lanes_result_access(r.code, r.element, r.total), r.how) << r.code << " " << r.element;
}

TEST(Lanes, ElementCodes) {
  // Indexed by element code, so the order must match the constants at the top.
  const uint64_t bits[] = {8, 8, 16, 16, 32, 32, 64, 64, 32, 64};
  for (uint32_t e = 0; e < 10; ++e) EXPECT_EQ(lane_bits(e), bits[e]) << e;
  // Codes past the ten named ones still get an answer, and these two lines fix it.
  EXPECT_EQ(lane_bits(10), 256u);
  EXPECT_EQ(lane_bits(128), 0u);
  EXPECT_TRUE(lane_signed(i8));
  EXPECT_TRUE(lane_signed(i64));
  EXPECT_FALSE(lane_signed(u32));
  EXPECT_FALSE(lane_signed(f32));
  // The target sits above the low byte: 38 | (9 << 8) gives back 9, the code of f64.
  EXPECT_EQ(lanes_target(38 | (f64 << 8)), f64);
  EXPECT_EQ(vector_access(32), access::v256);
  EXPECT_EQ(vector_access(64), access::v512);
  // A total below 16 bytes still gets the smallest vector access.
  EXPECT_EQ(vector_access(8), access::v128);
}

}  // namespace
}  // namespace compiler
