// The overflow tests of checked 64-bit signed sums, differences and
// products, step by step. The emitter writes each test from its table, and
// the interpreter finds the tests in the code by the same table to run
// each in one go: a test written another way is a change of its table.
#pragma once

#include <cstdint>
#include <span>

#include "compiler/intermediate/ops.h"
#include "machine/opcodes.h"

namespace compiler::overflow {

// What a step reads or makes.
enum class value : uint8_t {
  // The checked operation's operands and its result.
  a,
  b,
  r,
  // b where the interpreter's run in one go reads it from its cell as the
  // cell stands then, as it reads the test's constants.
  b_in_cell,
  // The test's constants: 0, all ones, 1 and the least signed word.
  zero,
  ones,
  one,
  lowest,
  // What the steps of a sum or a difference make.
  x1,
  x2,
  y,
  // What the steps of a product make.
  c0,
  c1,
  d0,
  s,
  d,
  q,
  e,
  nb,
  g,
  na,
  h,
  k,
  // What the last step makes: nonzero where the operation did not overflow.
  ok,
};

constexpr bool is_constant(value v) { return v >= value::zero && v <= value::lowest; }
// An operand or the result of the checked operation.
constexpr bool is_given(value v) { return v <= value::b_in_cell; }
// Read as its cell stands when the step runs, whatever the test made before.
constexpr bool is_read_in_cell(value v) { return is_constant(v) || v == value::b_in_cell; }

constexpr uint64_t constant_of(value v) {
  switch (v) {
    case value::ones: return ~uint64_t(0);
    case value::one: return 1;
    case value::lowest: return uint64_t(1) << 63;
    default: return 0;
  }
}

// One step: the operation the emitter writes, the opcode the assembler
// makes of it (the `_k` form where it takes y, a constant, as its word),
// what it makes and what it reads.
struct step {
  intermediate::op kind;
  machine::bc opcode;
  value made, x, y;
};

// After the checked `add`: the operands' signs both differ from the sum's.
inline constexpr step sum[] = {
    {intermediate::op::bxor, machine::bc::bxor, value::x1, value::a, value::r},
    {intermediate::op::bxor, machine::bc::bxor, value::x2, value::b, value::r},
    {intermediate::op::band, machine::bc::band, value::y, value::x1, value::x2},
    {intermediate::op::les, machine::bc::les, value::ok, value::zero, value::y},
};

// After the checked `sub`: the operands' signs differ, and the difference's
// differs from the first's.
inline constexpr step difference[] = {
    {intermediate::op::bxor, machine::bc::bxor, value::x1, value::a, value::b},
    {intermediate::op::bxor, machine::bc::bxor, value::x2, value::a, value::r},
    {intermediate::op::band, machine::bc::band, value::y, value::x1, value::x2},
    {intermediate::op::les, machine::bc::les, value::ok, value::zero, value::y},
};

// After the checked `mul`: a is 0; or a is -1 and b is not the least word;
// or else the product divided by a gives b back (the divisor is 1 in place
// of 0 and of -1, so that the division never fails).
inline constexpr step product[] = {
    {intermediate::op::eq, machine::bc::eq, value::c0, value::a, value::zero},
    {intermediate::op::eq, machine::bc::eq, value::c1, value::a, value::ones},
    {intermediate::op::add, machine::bc::add, value::d0, value::a, value::c0},
    {intermediate::op::shl, machine::bc::shl_k, value::s, value::c1, value::one},
    {intermediate::op::add, machine::bc::add, value::d, value::d0, value::s},
    {intermediate::op::divs, machine::bc::divs, value::q, value::r, value::d},
    {intermediate::op::eq, machine::bc::eq, value::e, value::q, value::b},
    {intermediate::op::ne, machine::bc::ne, value::nb, value::b_in_cell, value::lowest},
    {intermediate::op::band, machine::bc::band, value::g, value::c1, value::nb},
    {intermediate::op::eq, machine::bc::eq, value::na, value::c1, value::zero},
    {intermediate::op::band, machine::bc::band, value::h, value::na, value::e},
    {intermediate::op::bor, machine::bc::bor, value::k, value::g, value::h},
    {intermediate::op::bor, machine::bc::bor, value::ok, value::c0, value::k},
};

// The opcode word of an operand of a step, x 0 and y 1.
constexpr uint32_t operand_word(uint32_t k) { return 2 + k; }
// Whether the step's opcode takes that operand as a constant word of its
// own rather than from a cell.
constexpr bool takes_word(const step& s, uint32_t k) {
  return machine::info_of(s.opcode).roles[operand_word(k) - 1] == 'k';
}

// The number of operands of the steps read from their cells as they stand.
constexpr uint32_t read_in_cells(std::span<const step> steps) {
  uint32_t n = 0;
  for (const step& s : steps)
    for (uint32_t k = 0; k < 2; ++k) n += uint32_t(is_read_in_cell(k == 0 ? s.x : s.y) && !takes_word(s, k));
  return n;
}

// Each table: every step makes a value of its own, reads only values made
// before it, and the last makes `ok`, which the test's `check` then tests.
constexpr bool well_made(std::span<const step> steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const step& s = steps[i];
    if (is_given(s.made) || is_constant(s.made) || (s.made == value::ok) != (i + 1 == steps.size())) return false;
    for (value v : {s.x, s.y}) {
      if (is_given(v) || is_constant(v)) continue;
      bool before = false;
      for (size_t j = 0; j < i; ++j) before = before || steps[j].made == v;
      if (!before) return false;
    }
    for (size_t j = 0; j < i; ++j)
      if (steps[j].made == s.made) return false;
  }
  return !steps.empty();
}
static_assert(well_made(sum) && well_made(difference) && well_made(product));

}  // namespace compiler::overflow
