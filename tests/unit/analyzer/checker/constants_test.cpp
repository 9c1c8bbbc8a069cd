// Constant folds and literal readers, case by case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "analyzer/checker/constants/constants.h"
#include "fixture.h"

namespace analyzer {
namespace {

constexpr u64 max64 = ~u64(0);

// A constant is a 64-bit magnitude with a separate sign and a floating flag, not a two's
// complement word. `neg(max64)` is therefore -(2^64 - 1), which no 64-bit integer type holds.
constant pos(u64 v) { return {v, false, false}; }
constant neg(u64 v) { return {v, true, false}; }
constant real(double v) { return real_constant(v); }

// Compares doubles by representation, because `==` takes 0.0 and -0.0 as equal and finds a NaN
// unequal to itself. Copying the bytes avoids reading a double through a pointer to another type.
u64 bits(double v) {
  u64 b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// `result` counts when `folds` is true; rows that must be refused leave it empty.
struct fold_case {
  tk::e op;
  constant a, b;
  bool folds;
  constant result;
};

TEST(Constants, IntegerFolds) {
  // Division truncates, so -7 / 2 is -3 with remainder -1, but a right shift rounds down, so -7 >>
  // 1 is -4. Bitwise operators treat a negative as an endless two's complement number: -256 | 255
  // is -1. A fold is refused when the magnitude would pass 2^64 - 1, as in 2 << 63, and when a
  // shift count is negative. Zero results carry no sign, comparisons and logic give 0 or 1, and
  // the two unary operators are refused here.
  const fold_case cases[] = {
      {tk::slash, neg(7), pos(2), true, neg(3)},
      {tk::modulo, neg(7), pos(2), true, neg(1)},
      {tk::modulo, pos(7), neg(2), true, pos(1)},
      {tk::slash, pos(7), pos(0), false, {}},
      {tk::modulo, pos(7), pos(0), false, {}},
      {tk::lshift, pos(1), pos(63), true, pos(u64(1) << 63)},
      {tk::lshift, pos(2), pos(63), false, {}},
      {tk::lshift, pos(1), pos(64), false, {}},
      {tk::lshift, pos(1), neg(1), false, {}},
      {tk::lshift, neg(3), pos(1), true, neg(6)},
      {tk::rshift, neg(1), pos(70), true, neg(1)},
      {tk::rshift, pos(5), pos(70), true, pos(0)},
      {tk::rshift, neg(7), pos(1), true, neg(4)},
      {tk::rshift, pos(7), neg(1), false, {}},
      {tk::bitand_, neg(1), pos(255), true, pos(255)},
      {tk::bitor_, neg(256), pos(255), true, neg(1)},
      {tk::bitxor, neg(1), neg(2), true, pos(1)},
      {tk::bitxor, neg(1), pos(0), true, neg(1)},
      {tk::star, pos(u64(1) << 63), pos(2), false, {}},
      {tk::star, neg(3), pos(4), true, neg(12)},
      {tk::star, neg(3), pos(0), true, pos(0)},
      {tk::plus, pos(max64), pos(1), false, {}},
      {tk::minus, neg(max64), pos(1), false, {}},
      {tk::plus, neg(max64), pos(max64), true, pos(0)},
      {tk::minus, pos(2), pos(5), true, neg(3)},
      {tk::minus, pos(0), pos(0), true, pos(0)},
      {tk::less, neg(5), neg(2), true, pos(1)},
      {tk::moreeq, pos(max64), neg(max64), true, pos(1)},
      {tk::equals, neg(0), pos(0), true, pos(1)},
      {tk::logand, pos(2), pos(0), true, pos(0)},
      {tk::logor, pos(0), neg(9), true, pos(1)},
      {tk::negate, pos(1), pos(2), false, {}},
      {tk::bitnot, pos(1), pos(2), false, {}},
  };
  for (const fold_case& k : cases) {
    // Starts with a wrong word and both flags set, so a fold that forgets to write one of the
    // fields fails the comparison.
    constant out{99, true, true};
    bool folded = fold_binary(k.op, k.a, k.b, out);
    SCOPED_TRACE(std::string(tk::label(k.op)) + " " + std::to_string(k.a.word) + " " + std::to_string(k.b.word));
    EXPECT_EQ(folded, k.folds);
    if (folded && k.folds) {
      EXPECT_EQ(out, k.result);
    }
  }
}

TEST(Constants, RealFolds) {
  constant out;
  double nan = std::numeric_limits<double>::quiet_NaN();
  // A real divided by zero folds to infinity, while the same division of integers is refused.
  ASSERT_TRUE(fold_binary(tk::slash, real(7.0), real(0.0), out));
  EXPECT_TRUE(out.floating);
  EXPECT_EQ(real_of(out), std::numeric_limits<double>::infinity());
  ASSERT_TRUE(fold_binary(tk::equals, real(nan), real(nan), out));
  EXPECT_EQ(out, pos(0));
  ASSERT_TRUE(fold_binary(tk::noteq, real(nan), real(nan), out));
  EXPECT_EQ(out, pos(1));
  // A NaN is not ordered against anything, also when the other side is an integer, so `lesseq`
  // gives 0.
  ASSERT_TRUE(fold_binary(tk::lesseq, real(nan), pos(1), out));
  EXPECT_EQ(out, pos(0));
  // An integer meets a real as a real, with its sign.
  ASSERT_TRUE(fold_binary(tk::plus, neg(3), real(0.5), out));
  EXPECT_EQ(real_of(out), -2.5);
  // The remainder takes the sign of the left side: -7.5 is -3 * 2 - 1.5. The sign lives in the
  // double itself, so the `negative` flag stays clear for reals.
  ASSERT_TRUE(fold_binary(tk::modulo, real(-7.5), pos(2), out));
  EXPECT_EQ(real_of(out), -1.5);
  EXPECT_FALSE(out.negative);
  // Bitwise operators have no real folds.
  EXPECT_FALSE(fold_binary(tk::bitand_, real(1.0), pos(1), out));
  EXPECT_FALSE(fold_binary(tk::lshift, pos(1), real(1.0), out));
}

TEST(Constants, CompareAndAdd) {
  // The result is negative, zero or positive, as in a three-way comparison. A NaN gives 0 too, so
  // 0 alone does not prove that two constants are equal; `fold_binary` with `equals` tells them
  // apart.
  EXPECT_EQ(compare_constants(neg(5), neg(2)), -1);
  EXPECT_EQ(compare_constants(pos(2), real(2.0)), 0);
  EXPECT_EQ(compare_constants(real(std::nan("")), pos(1)), 0);
  EXPECT_EQ(compare_constants(neg(1), real(-0.5)), -1);
  constant out{7, true, false};
  // The second argument is a plain magnitude and the flag says whether to subtract it: -2 + 2
  // gives an unsigned zero, and 0 - 4 gives -4. Passing the largest magnitude in either direction
  // is refused.
  ASSERT_TRUE(fold_add(neg(2), 2, false, out));
  EXPECT_EQ(out, pos(0));
  ASSERT_TRUE(fold_add(pos(0), 4, true, out));
  EXPECT_EQ(out, neg(4));
  EXPECT_FALSE(fold_add(pos(max64), 1, false, out));
  EXPECT_FALSE(fold_add(neg(max64), 1, true, out));
}

TEST(Constants, RangesAndWrapping) {
  checker_test::one_file p("");
  checker c = p.checked();
  // The bounds are lopsided for signed types: -128 fits `int8` and 128 does not, and 2^63 fits
  // `int64` only with a minus sign. A real is not held to the range of an integer type, so even
  // 1e300 passes for `uint8`.
  EXPECT_TRUE(in_range(c, bt::int8, neg(128)));
  EXPECT_FALSE(in_range(c, bt::int8, pos(128)));
  EXPECT_TRUE(in_range(c, bt::uint64, pos(max64)));
  EXPECT_FALSE(in_range(c, bt::uint8, pos(256)));
  EXPECT_FALSE(in_range(c, bt::uint8, neg(1)));
  EXPECT_TRUE(in_range(c, bt::int64, neg(u64(1) << 63)));
  EXPECT_FALSE(in_range(c, bt::int64, pos(u64(1) << 63)));
  EXPECT_TRUE(in_range(c, bt::uint8, real(1e300)));
  // Wrapping keeps the low bits of the type and reads them back with its sign: 300 - 256 is 44,
  // 200 - 256 is -56 for `int8`, and -129 + 256 is 127. Reals, and integers meant for a real or
  // untyped type, come back unchanged.
  struct {
    constant v;
    u32 type;
    constant wrapped;
  } cases[] = {
      {pos(300), bt::uint8, pos(44)},          {pos(200), bt::int8, neg(56)},
      {neg(1), bt::uint16, pos(65535)},        {neg(1), bt::uint64, pos(max64)},
      {pos(max64), bt::int64, neg(1)},         {pos(u64(1) << 63), bt::int64, neg(u64(1) << 63)},
      {neg(129), bt::int8, pos(127)},          {pos(70000), bt::int32, pos(70000)},
      {real(3.5), bt::uint8, real(3.5)},       {pos(300), bt::float32, pos(300)},
      {pos(300), bt::untyped_int, pos(300)},
  };
  for (const auto& k : cases) EXPECT_EQ(wrap_constant(c, k.v, k.type), k.wrapped) << k.v.word;
}

TEST(Constants, IntegerLiterals) {
  // The limit is 64 bits in each base, so 64 binary ones are read and 65 are refused. A leading
  // zero does not mean octal, which takes `0o`, and a `u` at the end adds nothing to the value. A
  // prefix without digits reads as 0.
  struct {
    const char* text;
    bool reads;
    u64 value;
  } cases[] = {
      {"18446744073709551615", true, max64},  {"18446744073709551616", false, 0},
      {"0x", true, 0},                        {"10u", true, 10},
      {"0xFFFFFFFFFFFFFFFF", true, max64},    {"0xffffffffffffffffu", true, max64},
      {"0x10000000000000000", false, 0},      {"0b101", true, 5},
      {"0o17", true, 15},                     {"0o17u", true, 15},
      {"0xABCdef", true, 0xABCDEF},           {"007", true, 7},
      {"0", true, 0},                         {"0u", true, 0},
      {"99999999999999999999", false, 0},
      {"0b1111111111111111111111111111111111111111111111111111111111111111", true, max64},
      {"0b11111111111111111111111111111111111111111111111111111111111111111", false, 0},
  };
  for (const auto& k : cases) {
    // Filled with a wrong value and both flags set, so a successful read has to clear the sign and
    // the floating flag as well.
    constant out{5, true, true};
    bool reads = read_integer(k.text, out);
    EXPECT_EQ(reads, k.reads) << k.text;
    if (reads && k.reads) {
      EXPECT_EQ(out, pos(k.value)) << k.text;
    }
  }
}

TEST(Constants, RealLiteralsAreCorrectlyRounded) {
  double inf = std::numeric_limits<double>::infinity();
  // 2^53 + 1 lies halfway between 2^53 and 2^53 + 2 and goes to the even 2^53; 2^53 + 3 goes up to
  // 2^53 + 4 for the same reason. The smallest subnormal is 2^-1074, and texts just above and just
  // below half of it must give that value and zero. A huge exponent must not overflow while it is
  // read, and a zero stays zero whatever its exponent.
  struct {
    const char* text;
    double value;
  } cases[] = {
      {"0.1", 0x1.999999999999ap-4},
      {"1.5f", 1.5},
      {"1E5", 1e5},
      {"2e-3", 0.002},
      // Halfway between two doubles: the even one.
      {"9007199254740993", 0x1p53},
      {"9007199254740995", 0x1.0000000000002p+53},
      // A hair above halfway, seen only in the 37th digit.
      {"9007199254740993.0000000000000000001", 0x1.0000000000001p+53},
      {"3.14159265358979323846264338327950288", 0x1.921fb54442d18p+1},
      {"123456789012345678901234567890", 0x1.8ee90ff6c373ep+96},
      // Subnormals, and the halfway point below the smallest.
      {"4.9406564584124654e-324", 0x0.0000000000001p-1022},
      {"2.4703282292062328e-324", 0x0.0000000000001p-1022},
      {"2.4703282292062327e-324", 0.0},
      {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022},
      // Exponents past the range.
      {"1.7976931348623157e308", 0x1.fffffffffffffp+1023},
      {"1.7976931348623159e308", inf},
      {"1e400", inf},
      {"0.000001e999999999999999999999", inf},
      {"1e-400", 0.0},
      {"100000e-99999999999999999999", 0.0},
      {"0e999999", 0.0},
      // Not a real at all.
      {"", 0.0},
      {"1.2.3", 0.0},
  };
  // Bits are compared so that a result of -0.0 does not pass for 0.0.
  for (const auto& k : cases) EXPECT_EQ(bits(read_real(k.text)), bits(k.value)) << k.text;
  // Just above the f32 halfway point 1 + 2^-24: through an f64 it would
  // land on the halfway point and round down to 1.
  EXPECT_EQ(read_real32("1.0000000596046447753906250001f"), 0x1.000002p0f);
  // This text is exactly 1 + 2^-24, halfway between 1 and the next `float`, so it goes to the even
  // neighbour, 1.
  EXPECT_EQ(read_real32("1.000000059604644775390625"), 1.0f);
  // The ends of the `float` range: 1e39 is above the largest finite value, 1e-46 is less than half
  // the smallest subnormal, and 1.4e-45 is nearest to that subnormal, 2^-149.
  EXPECT_EQ(read_real32("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(read_real32("1e-46"), 0.0f);
  EXPECT_EQ(read_real32("1.4e-45"), 0x1p-149f);
}

TEST(Constants, CharactersAndTexts) {
  // Bytes between the quotes are decoded as UTF-8 into one code point: E2 82 AC gives 0x2000 +
  // 0x80 + 0x2C = 8364. A `\x` escape gives its number directly, so `\xff` is 255 and not a broken
  // sequence. Empty quotes give 0.
  struct {
    const char* text;
    u64 code;
  } chars[] = {
      {"'\xE2\x82\xAC'", 8364}, {"'\\x41'", 65}, {"''", 0},    {"'a'", 97},         {"'\\n'", 10},
      {"'\\''", 39},            {"'\\\\'", 92},  {"'\\0'", 0}, {"'\xC3\xA9'", 233}, {"'\xF0\x9F\x98\x80'", 0x1F600},
      {"'\\t'", 9},             {"'\\r'", 13},   {"'\\xff'", 255},
  };
  for (const auto& k : chars) EXPECT_EQ(read_character(k.text), k.code) << k.text;
  EXPECT_EQ(read_hex("fF"), 255u);
  // A character that is no hex digit counts as zero, so "g1" is 0 * 16 + 1.
  EXPECT_EQ(read_hex("g1"), 1u);
  // A backslash at the very end is kept, while an incomplete `\x4` loses its backslash and keeps
  // the rest. The row with `\0` gives explicit lengths, because a view made from the plain literal
  // would end at the zero byte.
  struct {
    std::string_view raw;
    std::string_view bytes;
  } texts[] = {
      {"\\x41z", "Az"},
      {"a\\", "a\\"},
      {"\\n\\t\\r\\\"\\\\\\{", "\n\t\r\"\\{"},
      {std::string_view("\\0x", 3), std::string_view("\0x", 2)},
      {"\\x4", "x4"},
      {"\\x41", "A"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& k : texts) {
    // The text starts with "<" to show that `decode_text` appends to what the string already
    // holds.
    std::string out = "<";
    decode_text(k.raw, out);
    EXPECT_EQ(out, "<" + std::string(k.bytes)) << k.raw;
  }
}

}  // namespace
}  // namespace analyzer
