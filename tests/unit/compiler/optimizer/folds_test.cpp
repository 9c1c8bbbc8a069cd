/*
 * Checks constant folds three ways: against a table of expected results, against the machine told
 * to interpret, and against the machine running native code. Every row becomes a small function
 * added to one program, and the function's index is the row's index, so functions have to be added
 * in table order. The fold of a row is compared first, then the same operands are passed to both
 * machines. A second test does this for wraps, whose width is part of the code, and a last one
 * checks that folds decline operations of another family.
 */
#include "compiler/optimizer/folds.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "../../machine/machine_fixture.h"

namespace co = compiler::optimizer;
using compiler::intermediate::op;
using test_machine::bc;
using test_machine::halt;
using test_machine::word;

namespace {

// Just the sign bit: the smallest signed word, yet 2^63 when read unsigned, so one operand
// separates the signed operations from the unsigned ones.
constexpr uint64_t min64 = uint64_t(1) << 63;
constexpr uint64_t max64 = min64 - 1;
// -1 as a signed word and the largest unsigned one.
constexpr uint64_t all = ~uint64_t(0);
// Reals are held as their bits, so that comparing words tells -0.0 from 0.0, which == on doubles
// does not.
uint64_t real(double x) { return std::bit_cast<uint64_t>(x); }
uint64_t minus(int64_t x) { return static_cast<uint64_t>(x); }
// This and inf are set by calls at start-up, in the order of the file, so they have to stay above
// rows, which copies them.
const uint64_t nan = real(std::numeric_limits<double>::quiet_NaN());
const uint64_t inf = real(std::numeric_limits<double>::infinity());
bool is_nan(uint64_t bits) { return std::isnan(std::bit_cast<double>(bits)); }

// Picks both the fold function and the length of the instruction: word and real rows have two
// operands, unary rows one.
enum class form { word, real, unary };

// One fold and the machine instruction that computes the same at run time;
// nothing expected means the fold declines and the machine halts.
struct row {
  form shape;
  op kind;
  bc opcode;
  // A unary row leaves b at 0: its fold is not given b, though the machine still gets it as a
  // second word.
  uint64_t a, b;
  std::optional<uint64_t> expected;
};

// Signed division truncates toward zero: -7 by 2 is -3 with remainder -1, and -3 * 2 - 1 is -7
// again. For the saturating rows, 2^63 is one more than max64 and so is clamped, while -2^63 is
// exactly min64. As an unsigned word, all has no exact double and rounds up to 2^64.
const std::vector<row> rows = {
    // Divisions: the smallest word by -1 is itself, remainders by -1 are 0.
    {form::word, op::divs, bc::divs, min64, all, min64},
    {form::word, op::divs, bc::divs, minus(-7), 2, minus(-3)},
    {form::word, op::divs, bc::divs, 5, 0, std::nullopt},
    {form::word, op::divu, bc::divu, all, 2, all >> 1},
    {form::word, op::divu, bc::divu, 5, 0, std::nullopt},
    {form::word, op::rems, bc::rems, min64, all, 0},
    {form::word, op::rems, bc::rems, 7, all, 0},
    {form::word, op::rems, bc::rems, minus(-7), 2, minus(-1)},
    {form::word, op::rems, bc::rems, 7, 0, std::nullopt},
    {form::word, op::remu, bc::remu, all, 10, 5},
    {form::word, op::remu, bc::remu, 7, 0, std::nullopt},
    // Shifts: counts are unsigned, and from 64 on everything is shifted out.
    {form::word, op::shl, bc::shl, 1, 63, min64},
    {form::word, op::shl, bc::shl, 1, 64, 0},
    {form::word, op::shl, bc::shl, 1, min64 | 1, 0},
    {form::word, op::shru, bc::shru, all, 63, 1},
    {form::word, op::shru, bc::shru, all, 64, 0},
    {form::word, op::shrs, bc::shrs, min64, 63, all},
    {form::word, op::shrs, bc::shrs, min64, 64, all},
    {form::word, op::shrs, bc::shrs, min64 | 5, all, all},
    {form::word, op::shrs, bc::shrs, max64, 1000, 0},
    // Comparisons, the mixed ones as mathematical integers.
    {form::word, op::lts, bc::lts, min64, 0, 1},
    {form::word, op::ltu, bc::ltu, min64, 0, 0},
    {form::word, op::eqsu, bc::eqsu, all, all, 0},
    {form::word, op::ltsu, bc::ltsu, all, 0, 1},
    {form::word, op::lesu, bc::lesu, 5, 5, 1},
    {form::word, op::ltus, bc::ltus, all, 5, 0},
    {form::word, op::leus, bc::leus, 3, all, 0},
    {form::word, op::mul, bc::mul, min64 + 1, all, max64},
    // Reals.
    {form::real, op::fadd, bc::fadd, real(0.1), real(0.2), real(0.1 + 0.2)},
    {form::real, op::fdiv, bc::fdiv, real(1.0), real(0.0), inf},
    {form::real, op::frem, bc::frem, real(5.5), real(2.0), real(1.5)},
    {form::real, op::frem, bc::frem, real(-5.5), real(2.0), real(-1.5)},
    {form::real, op::frem, bc::frem, real(1.0), real(0.0), nan},
    {form::real, op::frem, bc::frem, inf, real(2.0), nan},
    {form::real, op::frem, bc::frem, real(3.0), inf, real(3.0)},
    {form::real, op::feq, bc::feq, nan, nan, 0},
    {form::real, op::fne, bc::fne, nan, nan, 1},
    {form::real, op::flt, bc::flt, nan, real(1.0), 0},
    {form::real, op::fle, bc::fle, real(-0.0), real(0.0), 1},
    // Reals to words saturate; NaN gives 0.
    {form::unary, op::ftoi, bc::ftoi, nan, 0, 0},
    {form::unary, op::ftoi, bc::ftoi, real(1e300), 0, max64},
    {form::unary, op::ftoi, bc::ftoi, real(0x1p63), 0, max64},
    {form::unary, op::ftoi, bc::ftoi, real(-0x1p63), 0, min64},
    {form::unary, op::ftoi, bc::ftoi, real(-1e300), 0, min64},
    {form::unary, op::ftoi, bc::ftoi, real(-2.9), 0, minus(-2)},
    {form::unary, op::ftoi, bc::ftoi, inf, 0, max64},
    {form::unary, op::ftou, bc::ftou, nan, 0, 0},
    {form::unary, op::ftou, bc::ftou, real(-1.0), 0, 0},
    {form::unary, op::ftou, bc::ftou, real(-0.0), 0, 0},
    {form::unary, op::ftou, bc::ftou, real(2.9), 0, 2},
    {form::unary, op::ftou, bc::ftou, real(0x1p63), 0, min64},
    {form::unary, op::ftou, bc::ftou, real(1.8e19), 0, 18000000000000000000u},
    {form::unary, op::ftou, bc::ftou, real(0x1p64), 0, all},
    {form::unary, op::ftou, bc::ftou, inf, 0, all},
    // The other single-operand folds.
    {form::unary, op::itof, bc::itof, all, 0, real(-1.0)},
    {form::unary, op::utof, bc::utof, all, 0, real(0x1p64)},
    {form::unary, op::fsingle, bc::fsingle, real(0.1), 0, real(double(0.1f))},
    {form::unary, op::fsqrt, bc::fsqrt, real(2.0), 0, real(1.4142135623730951)},
    {form::unary, op::fsqrt, bc::fsqrt, real(-1.0), 0, nan},
    {form::unary, op::fneg, bc::fneg, real(0.0), 0, real(-0.0)},
    {form::unary, op::neg, bc::neg, min64, 0, min64},
    {form::unary, op::lnot, bc::lnot, 0, 0, 1},
    {form::unary, op::lnot, bc::lnot, 5, 0, 0},
    {form::unary, op::clz, bc::clz, 0, 0, 64},
    {form::unary, op::clz, bc::clz, 1, 0, 63},
    {form::unary, op::ctz, bc::ctz, 0, 0, 64},
    {form::unary, op::ones, bc::ones, all, 0, 64},
    {form::unary, op::bswap, bc::bswap, 0x0102030405060708u, 0, 0x0807060504030201u},
};

std::optional<uint64_t> fold(const row& r) {
  switch (r.shape) {
    case form::word: return co::fold_word(r.kind, r.a, r.b);
    case form::real: return co::fold_real(r.kind, r.a, r.b);
    case form::unary: return co::fold_unary(r.kind, r.a);
  }
  // No enumerator gets here; it only gives the function a value on every path.
  return std::nullopt;
}

// Operands print as unsigned decimals, so a real shows up as its bit pattern and -1 as
// 18446744073709551615.
std::string name_of(const row& r) {
  return std::string(compiler::intermediate::op_name(r.kind)) + " " + std::to_string(r.a) + " " + std::to_string(r.b);
}

// Equal bits, or both some NaN: which NaN an operation gives is not fixed.
void same(std::optional<uint64_t> got, std::optional<uint64_t> want, const std::string& what) {
  // Has to come first, since both values are dereferenced below once want is known to be present.
  ASSERT_EQ(got.has_value(), want.has_value()) << what;
  if (!want) return;
  if (is_nan(*want)) {
    EXPECT_TRUE(is_nan(*got)) << what;
  } else {
    EXPECT_EQ(*got, *want) << what;
  }
}

TEST(Folds, AgreeWithTheTableAndWithTheMachine) {
  test_machine::raw_program p;
  for (const row& r : rows) {
    const uint32_t op_word = word(r.opcode);
    // The two encodings differ by one operand word: the binary form has an extra 1 before the ret.
    if (r.shape == form::unary) {
      p.add({op_word, 2, 0, word(bc::ret), 1, 2}, 4, 2);
    } else {
      p.add({op_word, 2, 0, 1, word(bc::ret), 1, 2}, 4, 2);
    }
  }
  // The two machines run the same program and differ only in this option.
  machine::interpreting plain;
  plain.interpret = true;
  machine::interpreter interpreted = p.machine(plain);
  machine::interpreter compiled = p.machine({});
  for (uint32_t f = 0; f < rows.size(); ++f) {
    const row& r = rows[f];
    const std::string what = name_of(r);
    same(fold(r), r.expected, what + " folded");
    // Without native code for the function, the run labelled compiled would not test what its
    // label says.
    EXPECT_NE(compiled.native_of(f), 0u) << what;
    for (machine::interpreter* m : {&interpreted, &compiled}) {
      // Filled again for each machine, so the second run starts from the row's operands whatever
      // the first did with the array.
      uint64_t words[2] = {r.a, r.b};
      halt h = m->invoke(f, words);
      // Where the fold declines, the machine has to halt for division, and there is no result to
      // read.
      if (!r.expected) {
        EXPECT_EQ(h, halt::division) << what;
        continue;
      }
      ASSERT_EQ(h, halt::none) << what;
      same(m->results[0], r.expected, what + (m == &compiled ? " compiled" : " interpreted"));
    }
  }
  interpreted.close();
  compiled.close();
}

TEST(Folds, WrapsAgreeWithTheMachine) {
  struct wrap_row {
    uint64_t v, bits;
    bool signed_;
    uint64_t expected;
  };
  // 0x17F cut to 8 bits is 0x7F, whose top bit is clear, so it stays 127; 0x80 has bit 7 set and
  // extends to -128. At 63 bits the sign is bit 62, which is copied into bit 63. A width of 0
  // leaves 0, and widths from 64 on leave the word as it is.
  const wrap_row wraps[] = {
      {all, 8, false, 255},
      {0x80, 8, true, minus(-128)},
      {0x17F, 8, true, 127},
      {all, 0, true, 0},
      {all, 64, true, all},
      {all, 200, false, all},
      {0x80000000u, 32, true, 0xFFFFFFFF80000000u},
      {uint64_t(1) << 62, 63, true, 0xC000000000000000u},
      {all, 1, true, all},
      {all, 1, false, 1},
  };
  test_machine::raw_program p;
  for (const wrap_row& w : wraps) {
    // Width and signedness are operands in the code, not run-time words, so each row needs a
    // function of its own and invoke passes only v.
    p.add({word(bc::wrap), 2, 0, static_cast<uint32_t>(w.bits), w.signed_ ? 1u : 0u, word(bc::ret), 1, 2}, 4, 2);
  }
  machine::interpreter m = p.machine({});
  for (uint32_t f = 0; f < std::size(wraps); ++f) {
    const wrap_row& w = wraps[f];
    std::string what = "wrap " + std::to_string(w.v) + " " + std::to_string(w.bits);
    EXPECT_EQ(co::wrap_word(w.v, w.bits, w.signed_), w.expected) << what;
    uint64_t words[2] = {w.v, 0};
    ASSERT_EQ(m.invoke(f, words), halt::none) << what;
    EXPECT_EQ(m.results[0], w.expected) << what;
  }
  m.close();
}

TEST(Folds, OnlyTheirOwnKinds) {
  // These test for an empty optional, not for a zero: a fold giving 0 would still count as true.
  EXPECT_FALSE(co::fold_word(op::fadd, 1, 2));
  EXPECT_FALSE(co::fold_real(op::add, 1, 2));
  // A wrap also needs a width and a signedness, which fold_unary has no parameters for; wrap_word
  // takes them.
  EXPECT_FALSE(co::fold_unary(op::wrap, 1));
  EXPECT_TRUE(co::commutes(op::ne));
  EXPECT_FALSE(co::commutes(op::sub));
  EXPECT_FALSE(co::commutes(op::lts));
}

}  // namespace
