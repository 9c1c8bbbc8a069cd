#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "machine_fixture.h"

namespace {

using namespace test_machine;

constexpr uint64_t min64 = uint64_t(1) << 63;
constexpr uint64_t all = ~uint64_t(0);
constexpr uint32_t all32 = ~uint32_t(0);
uint64_t real(double x) { return std::bit_cast<uint64_t>(x); }
uint64_t nan_bits() { return real(std::numeric_limits<double>::quiet_NaN()); }
uint64_t minus(int64_t x) { return static_cast<uint64_t>(x); }

// One instruction over cells 0 and 1 (the two arguments) into cell 2; `k`
// is the constant word of the forms that take one.
struct row {
  const char* name;
  bc opcode;
  uint64_t a, b;
  outcome expected;
  uint32_t k = 0;
};

std::vector<uint32_t> code_of(const row& r) {
  const machine::bc_info& i = machine::info_of(r.opcode);
  std::vector<uint32_t> code = {word(r.opcode), 2, 0};
  if (i.operands == "ccc") code.push_back(1);
  if (i.operands == "cck") code.push_back(r.k);
  if (i.operands == "ccnn") code.insert(code.end(), {r.k, static_cast<uint32_t>(r.b)});
  if (i.operands == "ccqq") code.insert(code.end(), {static_cast<uint32_t>(r.b), static_cast<uint32_t>(r.b >> 32)});
  code.insert(code.end(), {word(bc::ret), 1, 2});
  return code;
}

outcome value(uint64_t v) { return {halt::none, v}; }
outcome stop(halt h) { return {h, 0}; }

const row rows[] = {
    {"divs of the minimum by -1 wraps", bc::divs, min64, all, value(min64)},
    {"divs truncates toward zero", bc::divs, minus(-7), 2, value(minus(-3))},
    {"rems by -1 is 0", bc::rems, minus(-7), all, value(0)},
    {"rems of the minimum by -1 is 0", bc::rems, min64, all, value(0)},
    {"rems takes the dividend's sign", bc::rems, minus(-7), 2, value(minus(-1))},
    {"divu by all ones is an ordinary division", bc::divu, all, all, value(1)},
    {"remu by all ones", bc::remu, 5, all, value(5)},
    {"divs by 0 halts", bc::divs, 5, 0, stop(halt::division)},
    {"divu by 0 halts", bc::divu, 5, 0, stop(halt::division)},
    {"rems by 0 halts", bc::rems, 5, 0, stop(halt::division)},
    {"remu by 0 halts", bc::remu, 5, 0, stop(halt::division)},
    {"divs_k of the minimum by -1 wraps", bc::divs_k, min64, all, value(min64)},
    {"rems_k of the minimum by -1 is 0", bc::rems_k, min64, all, value(0)},
    {"divs_k truncates toward zero", bc::divs_k, minus(-7), 2, value(minus(-3))},
    {"rems_k takes the dividend's sign", bc::rems_k, minus(-7), 2, value(minus(-1))},
    {"divu_k by all ones", bc::divu_k, all, all, value(1)},
    {"remu_k by 2^40", bc::remu_k, all, uint64_t(1) << 40, value((uint64_t(1) << 40) - 1)},
    {"divs_k by 0 halts", bc::divs_k, 5, 0, stop(halt::division)},
    {"remu_k by 0 halts", bc::remu_k, 5, 0, stop(halt::division)},
    {"shl by 64 is 0", bc::shl, 1, 64, value(0)},
    {"shl by 63", bc::shl, 1, 63, value(min64)},
    {"shru by 64 is 0", bc::shru, all, 64, value(0)},
    {"shrs of a negative by 200 is -1", bc::shrs, minus(-8), 200, value(all)},
    {"shrs of a positive by 200 is 0", bc::shrs, 8, 200, value(0)},
    {"shl_k by -1 is 0", bc::shl_k, 1, 0, value(0), 0xFFFFFFFFu},
    {"shru_k by -1 is 0", bc::shru_k, all, 0, value(0), 0xFFFFFFFFu},
    {"shrs_k by -1 fills with the sign", bc::shrs_k, minus(-2), 0, value(all), 0xFFFFFFFFu},
    {"add wraps", bc::add, all, 2, value(1)},
    {"mul wraps", bc::mul, min64, 2, value(0)},
    {"add_k of a negative constant", bc::add_k, 10, 0, value(7), 0xFFFFFFFDu},
    {"mul_k", bc::mul_k, 10, 0, value(minus(-30)), 0xFFFFFFFDu},
    {"band_k sign-extends its constant", bc::band_k, all, 0, value(minus(-16)), 0xFFFFFFF0u},
    {"lts signed", bc::lts, minus(-1), 1, value(1)},
    {"ltu unsigned", bc::ltu, minus(-1), 1, value(0)},
    {"les equal", bc::les, 3, 3, value(1)},
    {"leu", bc::leu, 4, 3, value(0)},
    {"eqsu of a negative and its bits", bc::eqsu, all, all, value(0)},
    {"eqsu equal", bc::eqsu, 5, 5, value(1)},
    {"ltsu of a negative", bc::ltsu, minus(-1), 0, value(1)},
    {"ltsu below", bc::ltsu, 3, all, value(1)},
    {"lesu equal", bc::lesu, 7, 7, value(1)},
    {"lesu above", bc::lesu, 8, 7, value(0)},
    {"ltus of a negative", bc::ltus, 0, minus(-1), value(0)},
    {"ltus below", bc::ltus, 3, 4, value(1)},
    {"leus equal", bc::leus, 4, 4, value(1)},
    {"leus of a negative", bc::leus, 0, minus(-4), value(0)},
    {"fne of NaN and NaN is 1", bc::fne, nan_bits(), nan_bits(), value(1)},
    {"feq of NaN is 0", bc::feq, nan_bits(), nan_bits(), value(0)},
    {"flt with NaN is 0", bc::flt, nan_bits(), real(1), value(0)},
    {"fle with NaN is 0", bc::fle, real(1), nan_bits(), value(0)},
    {"fle equal", bc::fle, real(1), real(1), value(1)},
    {"feq of zeros of both signs", bc::feq, real(0.0), real(-0.0), value(1)},
    {"frem keeps the dividend's sign", bc::frem, real(-7.5), real(2), value(real(-1.5))},
    {"fdiv by zero", bc::fdiv, real(1), real(0), value(real(INFINITY))},
    {"fadd_f32 rounds to single", bc::fadd_f32, real(1), real(1e-10), value(real(1))},
    {"fmul_f32", bc::fmul_f32, real(0.1), real(3), value(real(static_cast<float>(0.1 * 3)))},
    {"neg of the minimum", bc::neg, min64, 0, value(min64)},
    {"bnot", bc::bnot, 0, 0, value(all)},
    {"lnot of 0", bc::lnot, 0, 0, value(1)},
    {"lnot of 2", bc::lnot, 2, 0, value(0)},
    {"fneg of zero", bc::fneg, real(0.0), 0, value(real(-0.0))},
    {"itof", bc::itof, minus(-3), 0, value(real(-3))},
    {"utof of all ones", bc::utof, all, 0, value(real(18446744073709551616.0))},
    {"ftoi of NaN is 0", bc::ftoi, nan_bits(), 0, value(0)},
    {"ftoi of 1e300 saturates", bc::ftoi, real(1e300), 0, value(uint64_t(INT64_MAX))},
    {"ftoi of -1e300 saturates", bc::ftoi, real(-1e300), 0, value(min64)},
    {"ftoi of 2^63 saturates", bc::ftoi, real(9223372036854775808.0), 0, value(uint64_t(INT64_MAX))},
    {"ftoi truncates", bc::ftoi, real(-2.9), 0, value(minus(-2))},
    {"ftou of -1.5 is 0", bc::ftou, real(-1.5), 0, value(0)},
    {"ftou of NaN is 0", bc::ftou, nan_bits(), 0, value(0)},
    {"ftou of 2^64 is all ones", bc::ftou, real(18446744073709551616.0), 0, value(all)},
    {"ftou of 2^63", bc::ftou, real(9223372036854775808.0), 0, value(min64)},
    {"fsingle", bc::fsingle, real(0.1), 0, value(real(static_cast<float>(0.1)))},
    {"fsqrt", bc::fsqrt, real(2), 0, value(real(std::sqrt(2.0)))},
    {"fsqrt of a negative is NaN", bc::fsqrt, real(-1), 0, value(nan_bits())},
    {"ones", bc::ones, 0xF0F0, 0, value(8)},
    {"clz of 0 is 64", bc::clz, 0, 0, value(64)},
    {"clz of 1", bc::clz, 1, 0, value(63)},
    {"ctz of 0 is 64", bc::ctz, 0, 0, value(64)},
    {"ctz of 8", bc::ctz, 8, 0, value(3)},
    {"bswap", bc::bswap, 0x0102030405060708u, 0, value(0x0807060504030201u)},
    {"wrap 8 signed of 0x80", bc::wrap, 0x80, 1, value(minus(-128)), 8},
    {"wrap 8 signed of 0x17F", bc::wrap, 0x17F, 1, value(127), 8},
    {"wrap 8 unsigned of -1", bc::wrap, all, 0, value(255), 8},
    {"wrap 0 gives 0", bc::wrap, all, 1, value(0), 0},
    {"wrap 64 leaves the word", bc::wrap, all, 1, value(all), 64},
    {"wrap 32 signed", bc::wrap, 0x80000000u, 1, value(0xFFFFFFFF80000000u), 32},
};

TEST(MachineSemantics, EveryCaseOfTheTable) {
  for (const row& r : rows) {
    // A NaN result is compared as any NaN.
    outcome got = run_words(code_of(r), r.a, r.b);
    if (r.expected.stop == halt::none && std::isnan(std::bit_cast<double>(r.expected.value))) {
      EXPECT_TRUE(got.stop == halt::none && std::isnan(std::bit_cast<double>(got.value))) << r.name;
      continue;
    }
    EXPECT_EQ(got, r.expected) << r.name;
  }
}

TEST(MachineSemantics, ComparisonJumps) {
  struct jump_row {
    const char* name;
    bc opcode;
    uint64_t a, b;
    uint32_t k;
    bool taken;
  } jumps[] = {
      {"jump_ltu_k against -1 compares with 2^64 - 1", bc::jump_ltu_k, all - 1, 0, 0xFFFFFFFFu, true},
      {"jump_ltu_k against -1, equal", bc::jump_ltu_k, all, 0, 0xFFFFFFFFu, false},
      {"jump_gts_k", bc::jump_gts_k, 11, 0, 10, true},
      {"jump_gts_k negative", bc::jump_gts_k, minus(-11), 0, 10, false},
      {"jump_geu_k", bc::jump_geu_k, 10, 0, 10, true},
      {"jump_ges_k", bc::jump_ges_k, minus(-1), 0, 0, false},
      {"jump_les_k", bc::jump_les_k, minus(-5), 0, 0xFFFFFFFBu, true},
      {"jump_leu_k", bc::jump_leu_k, 6, 0, 5, false},
      {"jump_eq_k", bc::jump_eq_k, all, 0, 0xFFFFFFFFu, true},
      {"jump_ne_k", bc::jump_ne_k, 3, 0, 3, false},
      {"jump_lts", bc::jump_lts, minus(-1), 0, 0, true},
      {"jump_ltu", bc::jump_ltu, minus(-1), 0, 0, false},
      {"jump_les", bc::jump_les, 2, 2, 0, true},
      {"jump_leu", bc::jump_leu, 3, 2, 0, false},
      {"jump_eq", bc::jump_eq, 2, 2, 0, true},
      {"jump_ne", bc::jump_ne, 2, 2, 0, false},
  };
  for (const jump_row& j : jumps) {
    bool constant = machine::info_of(j.opcode).operands == "ckt";
    // Jumping returns 1 from word 11; going on returns 0 from word 4.
    std::vector<uint32_t> code = {word(j.opcode), 0, constant ? j.k : 1, 11, word(bc::konst), 2, 0, 0,
                                  word(bc::ret), 1, 2, word(bc::konst), 2, 1, 0, word(bc::ret), 1, 2};
    EXPECT_EQ(run_words(code, j.a, j.b), value(j.taken)) << j.name;
  }
  // jump_if and jump_zero test the whole word.
  std::vector<uint32_t> on = {word(bc::jump_if), 0, 6, word(bc::ret), 1, 1, word(bc::ret), 1, 0};
  EXPECT_EQ(run_words(on, uint64_t(1) << 40, 9), value(uint64_t(1) << 40));
  EXPECT_EQ(run_words(on, 0, 9), value(9));
  std::vector<uint32_t> off = {word(bc::jump_zero), 0, 6, word(bc::ret), 1, 1, word(bc::ret), 1, 0};
  EXPECT_EQ(run_words(off, 0, 9), value(0));
}

TEST(MachineSemantics, SwitchTakesTheFirstEqualKey) {
  // Entries: key -1 to word 20, key 5 to word 23, key 5 again to word 26;
  // default word 29. Each target returns its own number.
  std::vector<uint32_t> code = {word(bc::switch_), 0, 3, 0xFFFFFFFFu, 0xFFFFFFFFu, 20, 5, 0, 23, 5, 0, 26, 29};
  code.resize(20, word(bc::unreachable));
  for (uint32_t target : {20u, 23u, 26u, 29u}) {
    code.insert(code.end(), {word(bc::konst), 2, target, 0});
    code.insert(code.end(), {word(bc::ret), 1, 2});
  }
  // Every target is 7 words long: rewrite the targets to where they landed.
  code[5] = 20, code[8] = 27, code[11] = 34, code[12] = 41;
  EXPECT_EQ(run_words(code, all, 0), value(20));
  EXPECT_EQ(run_words(code, 5, 0), value(23));
  EXPECT_EQ(run_words(code, 6, 0), value(29));
  std::vector<uint32_t> no_cases = {word(bc::switch_), 0, 0, 4, word(bc::ret), 1, 1};
  EXPECT_EQ(run_words(no_cases, 0, 17), value(17));
}

TEST(MachineSemantics, MemoryAndTheNullTest) {
  alignas(8) uint8_t bytes[16] = {0x80, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint64_t at = reinterpret_cast<uint64_t>(bytes);
  auto load = [&](bc opcode, uint64_t address, uint32_t offset) {
    return run_words({word(opcode), 2, 0, offset, word(bc::ret), 1, 2}, address, 0);
  };
  EXPECT_EQ(load(bc::load_i8, at, 0), value(minus(-128)));
  EXPECT_EQ(load(bc::load_u8, at, 0), value(0x80));
  EXPECT_EQ(load(bc::load_u16, at, 1), value(0x0302));
  EXPECT_EQ(load(bc::load_i64, at, 8), value(0x100F0E0D0C0B0A09u));
  EXPECT_EQ(load(bc::load_i64, 4095, 0), stop(halt::null_reference));
  EXPECT_EQ(load(bc::load_i64, 0, 0), stop(halt::null_reference));
  // The null test looks at the address before the offset is added.
  EXPECT_EQ(load(bc::load_u8, 8, 4096), stop(halt::null_reference));
  // The indexed forms test base plus index.
  EXPECT_EQ(run_words({word(bc::load_u8_x), 2, 0, 1, 3, word(bc::ret), 1, 2}, at - 4096, 4096), value(4));
  EXPECT_EQ(run_words({word(bc::load_u8_x), 2, 0, 1, 4096, word(bc::ret), 1, 2}, 8, 0), stop(halt::null_reference));

  float f = 1.5f;
  uint64_t fat = reinterpret_cast<uint64_t>(&f);
  EXPECT_EQ(load(bc::load_f32, fat, 0), value(real(1.5)));
  EXPECT_EQ(run_words({word(bc::store_f32), 0, 0, 1, word(bc::ret), 1, 0}, fat, real(0.25)), value(fat));
  EXPECT_EQ(f, 0.25f);

  EXPECT_EQ(run_words({word(bc::store_k32), 0, 4, 0xFFFFFFFEu, word(bc::ret), 1, 0}, at, 0), value(at));
  EXPECT_EQ(bytes[4], 0xFE);
  EXPECT_EQ(bytes[7], 0xFF);
  EXPECT_EQ(run_words({word(bc::store_8_x), 0, 1, 2, 0, word(bc::ret), 1, 0}, at, 1), value(at));
  EXPECT_EQ(bytes[3], uint8_t(at));
  EXPECT_EQ(run_words({word(bc::store_16), 0, 2, 1, word(bc::ret), 1, 0}, 100, 5), stop(halt::null_reference));

  // Copies and clears of nothing touch nothing, even through null.
  EXPECT_EQ(run_words({word(bc::copy), 0, 1, 0, word(bc::clear), 1, 0, word(bc::ret), 1, 0}, 0, 0), value(0));
  EXPECT_EQ(run_words({word(bc::clear), 0, 8, word(bc::ret), 1, 0}, 16, 0), stop(halt::null_reference));
  EXPECT_EQ(run_words({word(bc::copy), 0, 1, 8, word(bc::ret), 1, 0}, at, 16), stop(halt::null_reference));
  EXPECT_EQ(run_words({word(bc::copy), 0, 1, 8, word(bc::clear), 1, 8, word(bc::ret), 1, 0}, at, at + 8), value(at));
  EXPECT_EQ(bytes[0], 9);
  EXPECT_EQ(bytes[8], 0);
}

TEST(MachineSemantics, ChecksAndTraps) {
  struct check_row {
    std::vector<uint32_t> code;
    uint64_t a, b;
    outcome expected;
  } checks[] = {
      {{word(bc::check), 0, 4, word(bc::ret), 1, 0}, 0, 0, stop(halt::out_of_bounds)},
      {{word(bc::check), 0, 20, word(bc::ret), 1, 0}, 0, 0, stop(halt::unsupported)},
      {{word(bc::check), 0, 4, word(bc::ret), 1, 0}, 1, 0, value(1)},
      {{word(bc::check_ltu), 0, 1, 4, word(bc::ret), 1, 0}, 3, 3, stop(halt::out_of_bounds)},
      {{word(bc::check_ltu), 0, 1, 4, word(bc::ret), 1, 0}, 2, 3, value(2)},
      {{word(bc::check_ltu_k), 0, 100, 29, word(bc::ret), 1, 0}, 100, 0, stop(halt::overflow)},
      {{word(bc::check_ltu_k), 0, 0xFFFFFFFFu, 4, word(bc::ret), 1, 0}, all - 1, 0, value(all - 1)},
      {{word(bc::trap), 13}, 0, 0, stop(halt::not_member)},
      {{word(bc::trap), 12}, 0, 0, stop(halt::unsupported)},
      {{word(bc::trap_word), 1}, 0, 7, stop(halt::not_held)},
      {{word(bc::trap_word), 1}, 0, 20, stop(halt::unsupported)},
      {{word(bc::unreachable)}, 0, 0, stop(halt::unreachable)},
      {{word(bc::abort)}, 0, 0, stop(halt::aborted)},
      {{word(bc::frame), 2, word(bc::ret), 1, 2}, 0, 0, stop(halt::unsupported)},
      {{300}, 0, 0, stop(halt::unsupported)},
  };
  for (const check_row& c : checks) EXPECT_EQ(run_words(c.code, c.a, c.b), c.expected) << machine::bc_name(c.code[0]);
}

// A word that is no opcode halts with `unsupported` wherever it stands, and
// so does one whose low byte is an opcode's or one the interpreter's own
// copies of code use, checked or not.
TEST(MachineSemantics, WordsThatAreNoOpcodeHalt) {
  machine::interpreting interpreted;
  interpreted.interpret = true;
  machine::interpreting checked = interpreted;
  checked.checks = true;
  std::vector<uint32_t> words = {machine::bc_count, 255u, 256u + word(bc::ret), 0x10000u + word(bc::move), 0xFFFFFFFFu};
  for (uint32_t f = 0; f < machine::fused_count; ++f)
    words.insert(words.end(), {word(machine::fused(f)), word(machine::fused(f)) | 2u << 8});
  for (const machine::interpreting& options : {interpreted, checked, machine::interpreting{}})
    for (uint32_t w : words) {
      const std::vector<uint32_t> first = {w, word(bc::ret), 1, 0};
      const std::vector<uint32_t> after = {word(bc::move), 2, 0, w, word(bc::ret), 1, 2};
      const std::vector<uint32_t> jumped = {word(bc::jump), 2, w, word(bc::ret), 1, 0};
      for (const std::vector<uint32_t>& code : {first, after, jumped})
        EXPECT_EQ(run_words(code, 5, 0, 4, options), stop(halt::unsupported)) << w << " " << options.interpret;
    }
}

TEST(MachineSemantics, OperationsOutsideTheProgramRefuseWhileEvaluating) {
  raw_program r;
  uint32_t f = r.add({word(bc::frame), 0, word(bc::ret), 0}, 2);
  machine::interpreting options;
  options.evaluating = true;
  machine::interpreter m = r.machine(options);
  EXPECT_EQ(m.invoke(f, {}), halt::not_constant);
}

}  // namespace

namespace {

// Arithmetic directly followed by the wrap of its result computes the two
// at once: the results are those of the two instructions one by one.
TEST(MachineSemantics, ArithmeticThenWrap) {
  using test_machine::outcome;
  using test_machine::run_words;
  struct row {
    const char* name;
    std::vector<uint32_t> code;
    uint64_t a, b;
    outcome want;
  } rows[] = {
      {"add wrapped to a signed byte", {word(bc::add), 2, 0, 1, word(bc::wrap), 3, 2, 8, 1, word(bc::ret), 1, 3}, 100,
       50, {halt::none, uint64_t(-106)}},
      {"the sum itself stays in its cell",
       {word(bc::add), 2, 0, 1, word(bc::wrap), 3, 2, 8, 1, word(bc::ret), 1, 2}, 100, 50, {halt::none, 150}},
      {"wrap of another cell", {word(bc::add_k), 2, 0, 1, word(bc::wrap), 3, 1, 8, 0, word(bc::ret), 1, 3}, 1, 0x1ff,
       {halt::none, 0xff}},
      {"wrap into the same cell", {word(bc::mul_k), 2, 0, 3, word(bc::wrap), 2, 2, 32, 1, word(bc::ret), 1, 2},
       0x60000000, 0, {halt::none, uint64_t(int64_t(int32_t(0x20000000)))}},
      {"sub wrapped unsigned", {word(bc::sub), 2, 0, 1, word(bc::wrap), 2, 2, 16, 0, word(bc::ret), 1, 2}, 0, 1,
       {halt::none, 0xffff}},
  };
  for (const row& r : rows) EXPECT_EQ(run_words(r.code, r.a, r.b), r.want) << r.name;
}

}  // namespace

namespace {

// A checked signed product and its overflow test as the lowering writes
// them, over the arguments in cells 0 and 1, returning the quotient the
// test takes (cell 8). `overwrite` puts a constant into the product's cell
// between the product and the test's division; `reused` has the constant
// the `ne` reads put into a cell a step before it wrote, and returns
// `returned` in place of the quotient.
std::vector<uint32_t> checked_product(bool overwrite, bool apart, uint32_t zero = 0, bool reused = false,
                                      uint32_t returned = 8) {
  std::vector<uint32_t> code = {word(bc::konst), 2, zero, 0, word(bc::konst), 11, all32, all32,
                                word(bc::mul), 3, 0, 1};
  // A move between the product and its test runs the test one step at a time.
  if (apart) code.insert(code.end(), {word(bc::move), 13, 13});
  code.insert(code.end(), {word(bc::eq), 4, 0, 2});
  if (overwrite) code.insert(code.end(), {word(bc::konst), 3, 7, 0});
  code.insert(code.end(), {word(bc::eq), 5, 0, 11, word(bc::add), 6, 0, 4, word(bc::shl_k), 7, 5, 1,
                           word(bc::add), 6, 6, 7, word(bc::divs), 8, 3, 6, word(bc::eq), 12, 8, 1,
                           word(bc::konst), reused ? 7u : 9u, 0, 0x80000000u, word(bc::ne), 9, 1, reused ? 7u : 9u,
                           word(bc::band), 9, 5, 9, word(bc::eq), 10, 5, 2, word(bc::band), 10, 10, 12,
                           word(bc::bor), 9, 9, 10, word(bc::bor), 4, 4, 9, word(bc::check), 4, 29, word(bc::ret), 1,
                           returned});
  return code;
}

// The overflow tests of sums and differences as the lowering writes them:
// two `bxor`s, a `band`, a `les` and a check, over the arguments in cells 0
// and 1 (an `add_k` adds `k`, which cell 6 holds too), returning cell 3.
// A move after the sum or one inside the test has the steps run apart.
enum class summed { add, add_k, sub, sub_into_result };
enum class apart { no, after_sum, inside_test };
std::vector<uint32_t> checked_sum(summed kind, apart where, uint32_t k = 0, uint32_t returned = 3) {
  std::vector<uint32_t> code = {word(bc::konst), 6, k, machine::bc_constant(k) >> 63 != 0 ? all32 : 0u};
  switch (kind) {
    case summed::add: code.insert(code.end(), {word(bc::add), 3, 0, 1}); break;
    case summed::add_k: code.insert(code.end(), {word(bc::add_k), 3, 0, k}); break;
    default: code.insert(code.end(), {word(bc::sub), 3, 0, 1}); break;
  }
  code.insert(code.end(), {word(bc::konst), 2, 0, 0});
  if (where == apart::after_sum) code.insert(code.end(), {word(bc::move), 13, 13});
  switch (kind) {
    case summed::add: code.insert(code.end(), {word(bc::bxor), 4, 0, 3, word(bc::bxor), 5, 1, 3}); break;
    case summed::add_k: code.insert(code.end(), {word(bc::bxor), 4, 0, 3, word(bc::bxor), 5, 3, 6}); break;
    case summed::sub: code.insert(code.end(), {word(bc::bxor), 4, 0, 1, word(bc::bxor), 5, 0, 3}); break;
    // The test's first step writes over the difference.
    case summed::sub_into_result:
      code.insert(code.end(), {word(bc::bxor), 3, 0, 3, word(bc::bxor), 5, 0, 1});
      break;
  }
  code.insert(code.end(), {word(bc::band), 4, kind == summed::sub_into_result ? 3u : 4u, 5});
  if (where == apart::inside_test) code.insert(code.end(), {word(bc::move), 13, 13});
  code.insert(code.end(), {word(bc::les), 4, 2, 4, word(bc::check), 4, 29, word(bc::ret), 1, returned});
  return code;
}

// The guard before a checked signed division: two `ne`s, their `bor` and
// a check, then the division.
std::vector<uint32_t> guarded_quotient(bool apart) {
  std::vector<uint32_t> code = {word(bc::konst), 2, 0, 0x80000000u, word(bc::ne), 3, 0, 2,
                                word(bc::konst), 4, all32, all32, word(bc::ne), 5, 1, 4};
  if (apart) code.insert(code.end(), {word(bc::move), 13, 13});
  code.insert(code.end(), {word(bc::bor), 6, 3, 5, word(bc::check), 6, 29, word(bc::divs), 7, 0, 1,
                           word(bc::ret), 1, 7});
  return code;
}

}  // namespace

// The interpreter runs an overflow test in one go where it has the
// lowering's shape; the outcome is the same as step by step, the quotient
// it knows without dividing included.
TEST(Overflow, TestsInOneGoAgreeWithTheirSteps) {
  const int64_t least = std::numeric_limits<int64_t>::min(), most = std::numeric_limits<int64_t>::max();
  machine::interpreting interpreted = checked();
  interpreted.interpret = true;
  // The product's test is taken in one go where its shape is the lowering's.
  const std::optional<machine::product_shape> shape = machine::product_test_at(checked_product(false, false), 8);
  ASSERT_TRUE(shape.has_value());
  // The constant the `ne` reads is its value; the `ne` writes over it.
  EXPECT_EQ(shape->konsts, 0u);
  EXPECT_EQ(shape->keep[3], 0u);
  EXPECT_EQ(shape->value[3], uint64_t(0x80000000u) << 32);
  EXPECT_EQ(shape->keep[2], ~uint64_t(0));
  EXPECT_EQ(shape->other[2], 1u);
  EXPECT_EQ(shape->quotient_at, 24u);
  EXPECT_EQ(shape->check_at, 60u);
  // Put into a cell a step wrote before, it is still the `ne`'s value, and
  // left in that cell at the end.
  const std::optional<machine::product_shape> reused = machine::product_test_at(checked_product(false, false, 0, true), 8);
  ASSERT_TRUE(reused.has_value());
  EXPECT_EQ(reused->konsts, 1u);
  EXPECT_EQ(reused->konst_cell[0], 7u);
  EXPECT_EQ(reused->keep[3], 0u);
  EXPECT_FALSE(machine::product_test_at(checked_product(false, true), 8)) << "a move stands between";
  EXPECT_FALSE(machine::product_test_at(checked_product(true, false), 8)) << "the product's cell is written";
  // So is a sum's, the sum's own cell taken by the test included; where
  // the test's cells are read nowhere after it, it runs on the values at
  // hand, the constant between counted.
  for (summed kind : {summed::add, summed::add_k, summed::sub, summed::sub_into_result}) {
    const uint32_t found = machine::sum_test_at(checked_sum(kind, apart::no), 4, 64);
    EXPECT_NE(found, 0u) << int(kind);
    EXPECT_EQ(found >> 8, kind == summed::sub_into_result ? 0u : 2u) << int(kind);
    EXPECT_EQ(machine::sum_test_at(checked_sum(kind, apart::no, 0, 4), 4, 64) >> 8, 0u) << "read after, " << int(kind);
    EXPECT_EQ(machine::sum_test_at(checked_sum(kind, apart::no), 4, 40) >> 8, 0u) << "reachable, " << int(kind);
  }
  EXPECT_FALSE(machine::sum_test_at(checked_sum(summed::add, apart::after_sum), 4, 64)) << "a move stands between";
  std::vector<uint32_t> overwritten = checked_sum(summed::add, apart::no);
  overwritten[9] = 3;  // the constant after the sum goes to the sum's cell
  EXPECT_FALSE(machine::sum_test_at(overwritten, 4, 64)) << "the sum's cell is written";
  std::vector<uint32_t> operand_overwritten = checked_sum(summed::add, apart::no);
  operand_overwritten[9] = 1;  // the steps read the constant, not the operand
  EXPECT_EQ(machine::sum_test_at(operand_overwritten, 4, 64) >> 8, 0u) << "an operand's cell is written";
  const auto run = [&](std::vector<uint32_t> code, int64_t a, int64_t b) {
    return run_words(std::move(code), uint64_t(a), uint64_t(b), 14, interpreted);
  };
  const std::pair<int64_t, int64_t> pairs[] = {
      {0, least}, {-1, 5},   {-1, least}, {least, -1},         {3037000499, 3037000499}, {3037000500, 3037000500},
      {7, -6},    {2, most}, {1, least},  {-3037000499, 3037000499}, {most, 1}, {4611686018427387904, 2},
      {5, 3},     {0, 5},    {-5, least}, {least, 5}, {7, -1}};
  for (auto [a, b] : pairs) {
    int64_t exact = 0;
    const bool overflows = __builtin_mul_overflow(a, b, &exact);
    for (bool overwrite : {false, true}) {
      const outcome one_go = run(checked_product(overwrite, false), a, b);
      EXPECT_EQ(one_go, run(checked_product(overwrite, true), a, b))
          << a << " * " << b << (overwrite ? " overwritten" : "");
      // A "zero" that is not 0 makes other divisors, 0 among them.
      EXPECT_EQ(run(checked_product(overwrite, false, 5), a, b), run(checked_product(overwrite, true, 5), a, b))
          << a << " * " << b << " against 5";
      if (!overwrite) {
        EXPECT_EQ(one_go.stop, overflows ? halt::overflow : halt::none) << a << " * " << b;
        EXPECT_EQ(run(checked_product(false, false, 0, true), a, b), one_go) << a << " * " << b << " reused";
        for (uint32_t cell : {7u, 9u})
          EXPECT_EQ(run(checked_product(false, false, 0, true, cell), a, b),
                    run(checked_product(false, true, 0, true, cell), a, b))
              << a << " * " << b << " reused, cell " << cell;
      }
    }
    for (summed kind : {summed::add, summed::add_k, summed::sub, summed::sub_into_result}) {
      // An `add_k` adds the constant a 32-bit word of b gives.
      const uint32_t k = static_cast<uint32_t>(b);
      const int64_t other = kind == summed::add_k ? int64_t(machine::bc_constant(k)) : b;
      const bool overflows_too = kind == summed::add || kind == summed::add_k
                                     ? __builtin_add_overflow(a, other, &exact)
                                     : __builtin_sub_overflow(a, other, &exact);
      const outcome one_go = run(checked_sum(kind, apart::no, k), a, b);
      EXPECT_EQ(one_go, run(checked_sum(kind, apart::after_sum, k), a, b)) << a << " " << b << " " << int(kind);
      EXPECT_EQ(one_go, run(checked_sum(kind, apart::inside_test, k), a, b)) << a << " " << b << " " << int(kind);
      // A cell the test writes that is read after it is written.
      for (uint32_t cell : {4u, 5u})
        EXPECT_EQ(run(checked_sum(kind, apart::no, k, cell), a, b), run(checked_sum(kind, apart::after_sum, k, cell), a, b))
            << a << " " << b << " " << int(kind) << ", cell " << cell;
      EXPECT_EQ(one_go.stop, overflows_too ? halt::overflow : halt::none) << a << " " << b << " " << int(kind);
      if (!overflows_too && kind != summed::sub_into_result) {
        EXPECT_EQ(one_go.value, uint64_t(exact));
      }
    }
    const outcome quotient = run(guarded_quotient(false), a, b);
    EXPECT_EQ(quotient, run(guarded_quotient(true), a, b)) << a << " / " << b;
    EXPECT_EQ(quotient.stop, a == least && b == -1 ? halt::overflow : b == 0 ? halt::division : halt::none)
        << a << " / " << b;
  }
}

namespace {

// The reach of a 64-bit element as the lowering writes it, over a base in
// cell 0 and an index in cell 1 below 4: the index checked, scaled into
// cell 2, the base added into `sum`, then a load into `into` or a store of
// cell 5 (7) at offset 8, or neither, returning `back`. Cell 2 holds
// `stale` before.
// A move after the check has the steps run one by one.
enum class access { load, store, none };
struct element_shape {
  bc scale = bc::shl_k;
  uint32_t by = 3;
  bool base_first = true;
  uint32_t sum = 3;
  access then = access::load;
  uint32_t into = 4;
  uint32_t back = 4;
};
std::vector<uint32_t> element_reach(const element_shape& e, bool apart, uint64_t stale = 0) {
  std::vector<uint32_t> code = {word(bc::konst), 5, 7, 0, word(bc::konst), 2, uint32_t(stale), uint32_t(stale >> 32),
                                word(bc::check_ltu_k), 1, 4, 31};
  if (apart) code.insert(code.end(), {word(bc::move), 13, 13});
  code.insert(code.end(), {word(e.scale), 2, 1, e.by, word(bc::add), e.sum, e.base_first ? 0u : 2u,
                           e.base_first ? 2u : 0u});
  if (e.then == access::store)
    code.insert(code.end(), {word(bc::store_64), e.sum, 8, 5, word(bc::load_i64), e.into, e.sum, 8});
  else if (e.then == access::load)
    code.insert(code.end(), {word(bc::load_i64), e.into, e.sum, 8});
  code.insert(code.end(), {word(bc::ret), 1, e.back});
  return code;
}

}  // namespace

// An overflow test leaves the cells it makes alone only where the straight
// code after it writes each before reading it, or returns without it.
TEST(Overflow, CellsUnreadAfterATest) {
  struct row {
    const char* name;
    std::vector<uint32_t> code;
    bool unread;
  };
  const uint32_t cells[] = {4, 5};
  const row rows[] = {
      {"written by a sum and a constant", {word(bc::add), 4, 0, 1, word(bc::konst), 5, 1, 0, word(bc::ret), 1, 4},
       true},
      {"read by a move first", {word(bc::move), 6, 5, word(bc::konst), 4, 0, 0, word(bc::konst), 5, 0, 0}, false},
      {"written, then returned", {word(bc::add_k), 4, 0, 1, word(bc::konst), 5, 1, 0, word(bc::ret), 1, 0}, true},
      {"a return of none of them", {word(bc::ret), 1, 2}, true},
      {"a return of one", {word(bc::ret), 1, 5}, false},
      {"read and written by one instruction",
       {word(bc::add), 4, 4, 1, word(bc::konst), 5, 0, 0, word(bc::ret), 1, 0}, false},
      {"a check of another cell on the way",
       {word(bc::konst), 4, 0, 0, word(bc::check), 0, 29, word(bc::move), 5, 0, word(bc::ret), 1, 0}, true},
      {"a check of one", {word(bc::check), 5, 29, word(bc::ret), 1, 0}, false},
      // Another thread may run at a jump, and its exit keep the frame.
      {"a jump to where they are written", {word(bc::jump), 2, word(bc::konst), 4, 0, 0, word(bc::konst), 5, 0, 0},
       false},
      {"a branch both of whose ways write them",
       {word(bc::jump_zero), 0, 11, word(bc::konst), 4, 0, 0, word(bc::konst), 5, 0, 0, word(bc::konst), 4, 0, 0,
        word(bc::konst), 5, 0, 0},
       false},
      {"a call before", {word(bc::call), 0, 0, 0, word(bc::ret), 1, 0}, false},
      {"the code ends first", {word(bc::konst), 4, 0, 0}, false},
  };
  for (const row& r : rows) EXPECT_EQ(machine::unread_after(r.code, 0, cells, 64), r.unread) << r.name;
  const std::vector<uint32_t> returns = {word(bc::ret), 1, 0};
  EXPECT_FALSE(machine::unread_after(returns, 0, cells, 40)) << "a cell an address may reach";
  EXPECT_TRUE(machine::unread_after(returns, 0, cells, 48));
}

// The interpreter reaches an element in one go where the code has the
// lowering's shape, with the outcome of the steps one by one: the value,
// every cell a step writes, the bound's stop and the null test's.
TEST(ElementReach, InOneGoAgreesWithItsSteps) {
  machine::interpreting interpreted;
  interpreted.interpret = true;
  alignas(8) uint64_t words[8] = {10, 11, 12, 13, 14, 15, 16, 17};
  alignas(8) uint64_t others[8] = {};
  const uint64_t at = reinterpret_cast<uint64_t>(words), stale = reinterpret_cast<uint64_t>(others);
  const element_shape shapes[] = {
      {},
      {.back = 2},
      {.back = 3},
      {.scale = bc::mul_k, .by = 8, .base_first = false},
      {.scale = bc::mul_k, .by = 16, .back = 3},
      {.sum = 2, .back = 2},
      {.sum = 2, .into = 2, .back = 2},
      {.into = 3, .back = 3},
      {.then = access::store},
      {.sum = 2, .then = access::store, .back = 2},
      {.then = access::none, .back = 3},
      {.scale = bc::mul_k, .by = 24, .base_first = false, .then = access::none, .back = 2},
  };
  for (const element_shape& e : shapes) {
    const uint32_t found = machine::element_at(element_reach(e, false), 8);
    const machine::fused reach = e.then == access::none ? machine::fused::element_addressed : machine::fused::element_reached;
    EXPECT_EQ(found & 0xff, word(reach)) << int(e.scale) << " " << e.sum << " " << e.back;
    EXPECT_EQ(found >> 8, e.scale == bc::shl_k ? uint32_t(1) << e.by : e.by) << "the element's size";
    EXPECT_EQ(machine::element_at(element_reach(e, true), 8), 0u);
    // In range, at the bound, past it, and through bases that are null.
    const std::pair<uint64_t, uint64_t> cases[] = {{at, 0}, {at, 2}, {at, 3}, {at, 4}, {at, all}, {0, 0}, {4000, 1}};
    for (auto [base, index] : cases) {
      for (uint64_t& w : words) w = 10 + (&w - words);
      const outcome one_go = run_words(element_reach(e, false, stale), base, index, 14, interpreted);
      const uint64_t size = e.scale == bc::shl_k ? uint64_t(1) << e.by : e.by;
      const uint64_t stored = e.then == access::store && index < 4 ? words[index * size / 8 + 1] : 0;
      for (uint64_t& w : words) w = 10 + (&w - words);
      const outcome steps = run_words(element_reach(e, true, stale), base, index, 14, interpreted);
      EXPECT_EQ(one_go, steps) << base << "[" << index << "] " << int(e.scale) << " " << e.sum << " " << e.back;
      if (e.then == access::store && one_go.stop == halt::none) {
        EXPECT_EQ(stored, 7u) << index;
      }
    }
    EXPECT_EQ(run_words(element_reach(e, false), at, 4, 14, interpreted).stop, machine::halt_of(31));
    if (e.then != access::none) {
      EXPECT_EQ(run_words(element_reach(e, false), 0, 0, 14, interpreted).stop, halt::null_reference);
    }
  }
  // Shapes that are not a reach: the base is the scaled index, another cell
  // is scaled than the one checked; a load through another cell is not
  // part of it.
  std::vector<uint32_t> code = element_reach({}, false);
  code[18] = 2;
  EXPECT_EQ(machine::element_at(code, 8), 0u) << "the base is the offset";
  code = element_reach({}, false);
  code[14] = 0;
  EXPECT_EQ(machine::element_at(code, 8), 0u) << "the scaled cell is not the index";
  code = element_reach({}, false);
  code[22] = 2;
  EXPECT_EQ(machine::element_at(code, 8) & 0xff, word(machine::fused::element_addressed))
      << "the load reads another cell";
  // A size the opcode word cannot hold, or none, is scaled step by step.
  const element_shape unsized[] = {{.by = 24}, {.by = 64}, {.scale = bc::mul_k, .by = uint32_t(-8)},
                                   {.scale = bc::mul_k, .by = 1u << 24}, {.scale = bc::mul_k, .by = 0}};
  for (const element_shape& e : unsized) EXPECT_EQ(machine::element_at(element_reach(e, false), 8), 0u) << e.by;
}
