// The just-in-time compiler against the interpreter: the same programs run
// both ways give the same halts, results, memory and step stops, and the
// limits of what is compiled hold.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../binary/amd64/oracle.h"
#include "machine/jit.h"
#include "machine_fixture.h"

namespace {

using namespace test_machine;

constexpr uint64_t min64 = uint64_t(1) << 63;
constexpr uint64_t all = ~uint64_t(0);
uint64_t real(double x) { return std::bit_cast<uint64_t>(x); }
uint64_t minus(int64_t x) { return static_cast<uint64_t>(x); }
uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

machine::interpreting interpreted() {
  machine::interpreting o;
  o.interpret = true;
  return o;
}

// The compiler is on unless something turns it off.
machine::interpreting compiling() { return {}; }

// What one run gives: its halt, the three result words and the globals.
struct ran {
  halt stop = halt::none;
  uint64_t results[3] = {0, 0, 0};
  std::vector<uint8_t> globals;
  uint64_t budget = 0;
  bool compiled = false;  // the first function had code
  // The first function's word cells after a step-limit stop; addresses in
  // them differ between machines, so only some tests compare them.
  std::vector<uint64_t> frame;
  bool operator==(const ran& o) const {
    return stop == o.stop && std::equal(results, results + 3, o.results) && globals == o.globals &&
           budget == o.budget;
  }
};

std::ostream& operator<<(std::ostream& out, const ran& r) {
  out << "{halt " << static_cast<uint32_t>(r.stop) << ", " << r.results[0] << " " << r.results[1] << " "
      << r.results[2] << ", budget " << r.budget << ", frame";
  for (uint64_t w : r.frame) out << " " << w;
  return out << "}";
}

// The functions of a program; the first is invoked.
struct program_of {
  std::vector<std::vector<uint32_t>> codes;
  std::vector<uint64_t> cells;
  std::vector<uint32_t> words;  // parameter words of each
  uint64_t globals = 64;
};

ran run_one(const program_of& p, std::vector<uint64_t> args, machine::interpreting options) {
  raw_program r;
  for (size_t k = 0; k < p.codes.size(); ++k) r.add(p.codes[k], p.cells[k], p.words[k]);
  r.p.globals = p.globals;
  machine::interpreter m = r.machine(options);
  if (options.steps != 0) m.budget = options.steps;
  ran out;
  out.stop = m.invoke(0, args);
  if (out.stop == halt::none) std::copy(m.results, m.results + 3, out.results);
  out.globals.assign(m.globals, m.globals + p.globals);
  out.budget = m.budget;
  out.compiled = m.jit_on && !m.jit_table.empty() && m.jit_table[0] != 0;
  if (out.stop == halt::step_limit) out.frame.assign(m.stack, m.stack + p.cells[0]);
  m.close();
  return out;
}

// Runs interpreted and compiled, expects the same, and that the compiled
// run did compile the function; `frames` compares the frames of step-limit
// stops too.
void both_ways(const program_of& p, std::vector<uint64_t> args, uint64_t steps = 0, const char* what = "",
               bool frames = false) {
  machine::interpreting plain = interpreted(), native = compiling();
  plain.steps = native.steps = steps;
  ran a = run_one(p, args, plain);
  ran b = run_one(p, args, native);
  EXPECT_FALSE(a.compiled) << what;
  EXPECT_TRUE(b.compiled) << what;
  EXPECT_EQ(a, b) << what;
  if (frames) {
    EXPECT_EQ(a.frame, b.frame) << what;
  }
}

program_of single(std::vector<uint32_t> code, uint64_t cells, uint32_t words) { return {{std::move(code)}, {cells}, {words}}; }

struct placed {
  machine::jit_function j;
  uint64_t P = 0;
};

// The placement of one function of `cells` word cells and `words` parameters.
placed place(std::vector<uint32_t> code, uint64_t cells, uint32_t words) {
  raw_program r;
  uint32_t f = r.add(code, cells, words);
  machine::interpreter m = r.machine(compiling());
  placed out;
  out.P = m.jit_place_words(out.j, m.routines[f], m.routines[f].code, code.size());
  m.close();
  return out;
}

// One instruction over cells 0 and 1 into cell 2, returning cell 2.
struct op_row {
  bc opcode;
  uint64_t a, b;
  uint32_t k = 0;
};

// Every function of one program invoked on every pair of values, on an
// interpreting machine and a compiling one.
void all_agree(raw_program& r, const std::vector<std::string>& names, const std::vector<uint64_t>& values) {
  machine::interpreter a = r.machine(interpreted());
  machine::interpreter b = r.machine(compiling());
  ASSERT_TRUE(b.jit_on);
  for (uint32_t f = 0; f < names.size(); ++f) {
    EXPECT_NE(b.native_of(f), 0u) << names[f];
    for (uint64_t x : values)
      for (uint64_t y : values) {
        uint64_t words[2] = {x, y};
        halt ha = a.invoke(f, words), hb = b.invoke(f, words);
        EXPECT_EQ(ha, hb) << names[f] << " " << x << " " << y;
        // Which NaN an operation gives is not fixed; that it is one is.
        auto nan = [](uint64_t v) { return std::isnan(std::bit_cast<double>(v)); };
        if (ha == halt::none && hb == halt::none && !(nan(a.results[0]) && nan(b.results[0]))) {
          EXPECT_EQ(a.results[0], b.results[0]) << names[f] << " " << x << " " << y;
        }
      }
  }
  a.close();
  b.close();
}

TEST(Jit, EveryArithmeticFormAgreesWithTheInterpreter) {
  const uint64_t nan = real(std::numeric_limits<double>::quiet_NaN());
  const std::vector<uint64_t> values = {0, 1, 2, 7, minus(-1), minus(-7), min64, all >> 1, 63, 64, 200,
                                        0x80000000u, real(1.5), real(-5.5), real(2.0), nan, real(1e300),
                                        real(-1e300), real(9.3e18), real(1.8e19), real(0.1), real(-0.0),
                                        0x8000000000000001u, real(0x1p63), real(0x1p64), real(-0x1p63)};
  const bc binary[] = {bc::add,  bc::sub,  bc::mul,  bc::divs, bc::divu, bc::rems, bc::remu, bc::band,
                       bc::bor,  bc::bxor, bc::shl,  bc::shrs, bc::shru, bc::eq,   bc::ne,   bc::lts,
                       bc::ltu,  bc::les,  bc::leu,  bc::eqsu, bc::ltsu, bc::lesu, bc::ltus, bc::leus,
                       bc::fadd, bc::fsub, bc::fmul, bc::fdiv, bc::frem, bc::feq,  bc::fne,  bc::flt,
                       bc::fle,  bc::fadd_f32, bc::fsub_f32, bc::fmul_f32, bc::fdiv_f32};
  const bc unary[] = {bc::neg,  bc::bnot,    bc::lnot,  bc::fneg, bc::itof, bc::utof, bc::ftoi,
                      bc::ftou, bc::fsingle, bc::fsqrt, bc::ones, bc::clz,  bc::ctz,  bc::bswap};
  raw_program r;
  std::vector<std::string> names;
  auto named = [&](bc op, std::string more) { names.push_back(std::string(machine::bc_name(word(op))) + more); };
  // The result into a fresh cell, into the first operand and into the second.
  for (bc op : binary)
    for (uint32_t into : {2u, 0u, 1u}) {
      r.add({word(op), into, 0, 1, word(bc::ret), 1, into}, 4, 2);
      named(op, " into " + std::to_string(into));
    }
  for (bc op : unary)
    for (uint32_t into : {2u, 0u}) {
      r.add({word(op), into, 0, word(bc::ret), 1, into}, 4, 2);
      named(op, " into " + std::to_string(into));
    }
  for (bc op : {bc::add_k, bc::mul_k, bc::band_k, bc::shl_k, bc::shrs_k, bc::shru_k})
    for (uint32_t k : {0u, 1u, 3u, 63u, 64u, 100u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu}) {
      r.add({word(op), 2, 0, k, word(bc::ret), 1, 2}, 4, 2);
      named(op, " " + std::to_string(k));
    }
  for (uint32_t width : {1u, 8u, 16u, 32u, 63u, 64u, 65u})
    for (uint32_t sign : {0u, 1u}) {
      r.add({word(bc::wrap), 2, 0, width, sign, word(bc::ret), 1, 2}, 4, 2);
      names.push_back("wrap " + std::to_string(width) + " " + std::to_string(sign));
    }
  all_agree(r, names, values);
}

// A division whose divisor is a constant, in the instruction or set by a
// `konst` just before, takes no divide instruction; one the jump reaches
// from elsewhere is divided. A constant 0 halts either way.
TEST(Jit, DivisionsByAConstantAgreeWithTheInterpreter) {
  const std::vector<uint64_t> values = {0, 1, 2, 3, 7, 8, minus(-1), minus(-2), minus(-7), minus(-8), min64, min64 + 1,
                                        all >> 1, 0x80000000u, 0xFFFFFFFFu, 0x100000001u, uint64_t(1) << 62};
  raw_program r;
  std::vector<std::string> names;
  for (bc op : {bc::divs, bc::divu, bc::rems, bc::remu})
    for (uint64_t k : {uint64_t(1), uint64_t(2), uint64_t(4), uint64_t(1) << 31, uint64_t(1) << 32,
                       uint64_t(1) << 62, min64, uint64_t(3), minus(-2), uint64_t(0)}) {
      // Into the dividend's word, into the divisor's and into another.
      for (uint32_t into : {0u, 1u, 2u}) {
        r.add({word(bc::konst), 1, lo(k), hi(k), word(op), into, 0, 1, word(bc::ret), 1, into}, 4, 2);
        names.push_back(std::string(machine::bc_name(word(op))) + " by " + std::to_string(k) + " into " +
                        std::to_string(into));
      }
    }
  for (bc op : {bc::divs_k, bc::divu_k, bc::rems_k, bc::remu_k})
    for (uint64_t k : {uint64_t(1), minus(-1), uint64_t(2), uint64_t(3), uint64_t(7), uint64_t(10), minus(-3),
                       minus(-8), min64, min64 + 1, uint64_t(1) << 32, 1000000000000000000u, all - 1, uint64_t(0)})
      for (uint32_t into : {0u, 2u}) {
        r.add({word(op), into, 0, lo(k), hi(k), word(bc::ret), 1, into}, 4, 2);
        names.push_back(std::string(machine::bc_name(word(op))) + " " + std::to_string(k) + " into " +
                        std::to_string(into));
      }
  // x == 7 jumps straight to the division with the divisor 3 in place.
  r.add({word(bc::konst), 1, 3, 0,          // 0
         word(bc::jump_eq_k), 0, 7, 12,     // 4
         word(bc::konst), 1, 2, 0,          // 8
         word(bc::divs), 2, 0, 1,           // 12
         word(bc::ret), 1, 2},              // 16
        4, 2);
  names.push_back("divs reached by a jump");
  all_agree(r, names, values);
  machine::interpreter m = r.machine(compiling());
  ASSERT_EQ(m.invoke(static_cast<uint32_t>(names.size() - 1), std::vector<uint64_t>{7, 0}), halt::none);
  EXPECT_EQ(m.results[0], 2u);
  m.close();
}

TEST(Jit, ConstantsSelectsAndMoves) {
  for (uint64_t v : {uint64_t(0), uint64_t(0x7FFFFFFF), uint64_t(0x80000000), all, min64, real(0.1)})
    both_ways(single({word(bc::konst), 2, lo(v), hi(v), word(bc::move), 3, 2, word(bc::ret), 2, 2, 3}, 4, 2), {0, 0});
  for (uint64_t c : {uint64_t(0), uint64_t(5)})
    both_ways(single({word(bc::select), 3, 0, 1, 2, word(bc::ret), 1, 3}, 4, 3), {c, 10, 20});
}

// A loop summing 1..n, with its counter and sum in registers.
program_of summing() {
  return single({word(bc::konst), 1, 0, 0,              // 0: sum = 0
                 word(bc::jump_eq_k), 0, 0, 17,         // 4: while n != 0
                 word(bc::add), 1, 1, 0,                // 8: sum += n
                 word(bc::add_k_jump), 0, 0, 0xFFFFFFFFu, 4,  // 12: n -= 1
                 word(bc::ret), 1, 1},                  // 17
                4, 1);
}

TEST(Jit, LoopsStopAtTheSameStepAsInterpreted) {
  both_ways(summing(), {100000});
  for (uint64_t steps : {1u, 2u, 3u, 10u, 199u, 200u, 201u, 202u}) {
    std::string what = "steps " + std::to_string(steps);
    both_ways(summing(), {100}, steps, what.c_str(), true);
  }
}

TEST(Jit, TheStepLimitStopsAtTheInstructionThatRanOut) {
  // The loop stores its counter to the globals on every turn, so the stop
  // shows in memory as well as in the halt.
  program_of p = single({word(bc::global), 2, 0,                     // 0
                         word(bc::konst), 1, 0, 0,                  // 3
                         word(bc::store_64), 2, 0, 1,               // 7
                         word(bc::add_k), 1, 1, 1,                  // 11
                         word(bc::jump_ltu), 1, 0, 7,               // 15
                         word(bc::ret), 1, 1},                      // 19
                        4, 1);
  for (uint64_t steps : {5u, 6u, 50u}) {
    machine::interpreting plain = interpreted(), native = compiling();
    plain.steps = native.steps = steps;
    ran a = run_one(p, {1000}, plain), b = run_one(p, {1000}, native);
    EXPECT_EQ(a.stop, halt::step_limit);
    EXPECT_TRUE(b.compiled);
    EXPECT_EQ(a, b) << steps;
  }
}

// A float compare whose word only the jump after it reads jumps on the
// flags: unordered, signed zeros and infinities either way round, the word
// an operand's own, and a word read after the jump (which keeps the compare
// whole) all give the interpreter's answers.
TEST(Jit, FloatComparesBeforeAJumpAgreeWithTheInterpreter) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<uint64_t> values = {real(1.0), real(2.0), real(0.0), real(-0.0),
                                        real(std::numeric_limits<double>::quiet_NaN()), real(inf), real(-inf)};
  raw_program r;
  std::vector<std::string> names;
  for (bc op : {bc::feq, bc::fne, bc::flt, bc::fle})
    for (bc jump : {bc::jump_if, bc::jump_zero}) {
      const std::string name = std::string(machine::bc_name(word(op))) + " " + std::string(machine::bc_name(word(jump)));
      for (uint32_t into : {2u, 0u}) {
        r.add({word(op), into, 0, 1, word(jump), into, 14,      // 0, 4
               word(bc::konst), into, 1, 0, word(bc::ret), 1, into,  // 7, 11
               word(bc::konst), into, 2, 0, word(bc::ret), 1, into},  // 14, 18
              4, 2);
        names.push_back(name + " into " + std::to_string(into));
      }
      r.add({word(op), 2, 0, 1, word(jump), 2, 10,                      // 0, 4
             word(bc::ret), 1, 2,                                       // 7
             word(bc::konst), 3, 5, 0, word(bc::add), 2, 2, 3, word(bc::ret), 1, 2},  // 10, 14, 18
            4, 2);
      names.push_back(name + " read after");
    }
  all_agree(r, names, values);
}

// The loop's jump on a compare stops at the same step; the frame then holds
// the compare's word, as the interpreter wrote it.
TEST(Jit, AStepLimitAtACompareAndJumpSeesTheComparesWord) {
  const uint64_t one = real(1.0);
  // Word 2 is written before it is read: a word cell holds whatever the
  // stack or the register held before entry.
  program_of p = single({word(bc::konst), 3, lo(one), hi(one),  // 0
                         word(bc::konst), 2, 0, 0,              // 4
                         word(bc::fadd), 2, 2, 3,               // 8
                         word(bc::flt), 4, 2, 1,                // 12
                         word(bc::jump_zero), 4, 25,            // 16
                         word(bc::konst), 4, 7, 0,              // 19
                         word(bc::jump), 8,                     // 23
                         word(bc::konst), 4, 0, 0,              // 25
                         word(bc::ret), 1, 2},                  // 29
                        5, 2);
  both_ways(p, {0, real(10.0)});
  EXPECT_EQ(run_one(p, {0, real(10.0)}, compiling()).results[0], real(10.0));
  both_ways(p, {0, real(std::numeric_limits<double>::quiet_NaN())});
  for (uint64_t steps : {1u, 2u, 3u, 4u, 5u, 18u, 19u}) {
    std::string what = "steps " + std::to_string(steps);
    both_ways(p, {0, real(10.0)}, steps, what.c_str(), true);
  }
}

// Words rotated through a cell no register holds, integers and reals: the
// value goes round in a scratch register and the cell is still written, so
// a stop in the middle sees what the interpreter's frame holds.
TEST(Jit, WordsRotatedThroughACellAgreeWithTheInterpreter) {
  const uint64_t x = real(1.5), y = real(-2.25), z = real(0.5);
  std::vector<uint32_t> code = {word(bc::konst), 5, lo(x), hi(x),          // 0
                                word(bc::konst), 6, lo(y), hi(y),          // 4
                                word(bc::konst), 7, lo(z), hi(z),          // 8
                                word(bc::jump_eq_k), 0, 0, 61,             // 12
                                word(bc::add), 1, 1, 2,                    // 16
                                word(bc::bxor), 3, 3, 1,                   // 20
                                word(bc::fadd), 5, 5, 6,                   // 24
                                word(bc::fsub), 7, 5, 7,                   // 28
                                word(bc::add_k), 0, 0, 0xFFFFFFFFu,        // 32
                                word(bc::move), 8, 5,                      // 36
                                word(bc::move), 5, 6,                      // 39
                                word(bc::move), 6, 7,                      // 42
                                word(bc::move), 7, 8,                      // 45
                                word(bc::move), 4, 1,                      // 48
                                word(bc::move), 1, 2,                      // 51
                                word(bc::move), 2, 3,                      // 54
                                word(bc::move_jump), 3, 4, 12,             // 57
                                word(bc::ret), 3, 1, 5, 7};                // 61
  {
    placed q = place(code, 9, 4);
    EXPECT_EQ(q.j.place_of(4), machine::place::memory);
    EXPECT_EQ(q.j.place_of(8), machine::place::memory);
    EXPECT_EQ(q.j.place_of(3), machine::place::general);
    EXPECT_EQ(q.j.place_of(5), machine::place::real);
  }
  both_ways(single(code, 9, 4), {1000, 3, 5, 7});
  for (uint64_t steps : {1u, 2u, 3u, 4u, 7u, 8u, 401u, 402u}) {
    std::string what = "steps " + std::to_string(steps);
    both_ways(single(code, 9, 4), {1000, 3, 5, 7}, steps, what.c_str(), true);
  }
}

TEST(Jit, MemoryAccessesCopiesAndNullChecks) {
  // Stores of every width through a global address, loads back of every
  // width and sign, a copy between overlapping places and a clear.
  std::vector<uint32_t> code = {word(bc::global), 2, 0,                        // 0
                                word(bc::store_64), 2, 0, 0,                   // 3
                                word(bc::store_32), 2, 8, 0,                   // 7
                                word(bc::store_16), 2, 12, 0,                  // 11
                                word(bc::store_8), 2, 14, 0,                   // 15
                                word(bc::store_k8), 2, 15, 0x1FF,              // 19
                                word(bc::store_k16), 2, 16, 0xFFFF8001u,       // 23
                                word(bc::store_k32), 2, 18, 0x89ABCDEFu,       // 27
                                word(bc::store_k64), 2, 24, 0x11223344u, 0x8899AABBu,  // 31
                                word(bc::load_i8), 3, 2, 15,                   // 36
                                word(bc::load_u16), 1, 2, 16,                  // 40
                                word(bc::add), 3, 3, 1,                        // 44
                                word(bc::load_i32), 1, 2, 18,                  // 48
                                word(bc::add), 3, 3, 1,                        // 52
                                word(bc::load_i16), 1, 2, 12,                  // 56
                                word(bc::add), 3, 3, 1,                        // 60
                                word(bc::add_k), 1, 2, 3,                      // 64
                                word(bc::copy), 1, 2, 29,                      // 68: overlapping by 3 bytes
                                word(bc::konst), 1, 4, 0,                      // 72
                                word(bc::load_u8_x), 1, 2, 1, 5,               // 76
                                word(bc::konst), 1, 4, 0,                      // 81
                                word(bc::store_8_x), 2, 1, 40, 0,              // 85
                                word(bc::add_k), 1, 2, 48,                     // 82
                                word(bc::clear), 1, 15,                        // 86
                                word(bc::ret), 1, 3};                          // 89
  for (uint64_t v : {uint64_t(0x0102030405060708), all, uint64_t(0x80)}) both_ways(single(code, 4, 1), {v});
  // Through an address below 4096: the same halt at the same place.
  for (bc op : {bc::load_i64, bc::load_u8, bc::load_f32}) {
    both_ways(single({word(op), 1, 0, 8, word(bc::ret), 1, 1}, 4, 1), {4095 - 8});
    both_ways(single({word(op), 1, 0, 8, word(bc::ret), 1, 1}, 4, 1), {4096 - 8}, 0, "page 1");
  }
  both_ways(single({word(bc::store_64), 0, 0, 0, word(bc::ret), 0}, 4, 1), {12});
  // A copy and a clear of nothing touch nothing, even through null.
  both_ways(single({word(bc::copy), 0, 0, 0, word(bc::clear), 0, 0, word(bc::ret), 1, 0}, 4, 1), {0});
  both_ways(single({word(bc::copy), 0, 1, 200, word(bc::ret), 0}, 4, 2), {0, 0});
}

TEST(Jit, ChecksTrapsAndSwitches) {
  for (uint64_t v : {uint64_t(0), uint64_t(3), uint64_t(7)}) {
    both_ways(single({word(bc::check), 0, 4, word(bc::ret), 1, 0}, 4, 1), {v});
    both_ways(single({word(bc::check_ltu_k), 0, 5, 6, word(bc::ret), 1, 0}, 4, 1), {v});
    both_ways(single({word(bc::konst), 1, 5, 0, word(bc::check_ltu), 0, 1, 99, word(bc::ret), 1, 0}, 4, 1), {v});
  }
  both_ways(single({word(bc::trap), 13}, 2, 1), {0});
  both_ways(single({word(bc::trap), 12}, 2, 1), {0});
  both_ways(single({word(bc::abort)}, 2, 1), {0});
  both_ways(single({word(bc::unreachable)}, 2, 1), {0});
  // Cases of a 32-bit key, a 64-bit key and the default.
  const uint64_t big = 0x123456789u;
  std::vector<uint32_t> code = {word(bc::switch_), 0, 2, 7, 0, 16, lo(big), hi(big), 20, 24,  // 0
                                word(bc::ret), 0,                                              // 12
                                word(bc::ret), 0, word(bc::ret), 0,                            // 14
                                word(bc::konst), 1, 1, 0, word(bc::konst), 1, 2, 0,            // 16, 20
                                word(bc::ret), 1, 1};                                          // 24
  for (uint64_t v : {uint64_t(7), big, uint64_t(0x23456789), uint64_t(0)}) both_ways(single(code, 4, 1), {v});
}

TEST(Jit, CallsBetweenCompiledAndInterpretedFunctions) {
  // f(n) = n < 2 ? n : f(n - 1) + f(n - 2), with a 4-word return in a
  // helper that keeps only its caller interpreted.
  program_of p{{{word(bc::jump_ltu_k), 0, 2, 28,                             // 0
                 word(bc::add_k), 1, 0, 0xFFFFFFFFu,                         // 4
                 word(bc::call), 0, 1, 1, 1, 2,                              // 8
                 word(bc::add_k), 1, 0, 0xFFFFFFFEu,                         // 14
                 word(bc::call), 0, 1, 1, 1, 3,                              // 18
                 word(bc::add), 0, 2, 3,                                     // 24 (ends at 28)
                 word(bc::ret), 1, 0}},                                      // 28
               {4},
               {1}};
  both_ways(p, {20});
  // A function whose one instruction the compiler refuses stays
  // interpreted; its compiled caller calls it through the interpreter.
  program_of q{{{word(bc::call), 1, 1, 0, 2, 1, 2, word(bc::add), 1, 1, 2, word(bc::ret), 2, 1, 2},
                {word(bc::konst), 1, 9, 0, word(bc::add), 1, 1, 0, word(bc::wrap), 2, 0, 0, 0, word(bc::ret), 2, 1,
                 2}},
               {4, 4},
               {1, 1}};
  both_ways(q, {5});
  raw_program r;
  r.add(q.codes[0], 4, 1);
  r.add(q.codes[1], 4, 1);
  machine::interpreter m = r.machine(compiling());
  ASSERT_EQ(m.invoke(0, std::vector<uint64_t>{5}), halt::none);
  EXPECT_NE(m.jit_table[0], 0u);
  EXPECT_EQ(m.jit_table[1], 0u);
  EXPECT_TRUE(m.jit_tried[1]);
  ASSERT_EQ(m.invoke(0, std::vector<uint64_t>{6}), halt::none);
  EXPECT_EQ(m.results[0], 15u);
  m.close();
}

TEST(Jit, HeldWordsSurviveHelpers) {
  // The counter and the sum stay in registers across allocations, releases
  // and a call of a function value (run by the call helper) that doubles
  // the counter: the sum is 2 * (1000 + 999 + ... + 1).
  program_of p{{{word(bc::konst), 1, 0, 0,                         // 0
                 word(bc::konst), 3, 16, 0,                        // 4
                 word(bc::jump_eq_k), 0, 0, 39,                    // 8
                 word(bc::allocate), 2, 3, 0,                      // 12
                 word(bc::release), 2,                             // 16
                 word(bc::konst), 4, 2, 0,                         // 18: function 1 as a value
                 word(bc::call_value), 0, 3, 4, 4, 0, 1, 5,        // 22: value, environment, argument; result
                 word(bc::add), 1, 1, 5,                           // 30
                 word(bc::add_k_jump), 0, 0, 0xFFFFFFFFu, 8,        // 34
                 word(bc::ret), 1, 1},                             // 39
                {word(bc::add), 1, 0, 0, word(bc::ret), 1, 1}},
               {6, 2},
               {1, 1}};
  both_ways(p, {1000});
  both_ways(p, {1000}, 500, "with a step limit");
  raw_program r;
  for (size_t k = 0; k < p.codes.size(); ++k) r.add(p.codes[k], p.cells[k], p.words[k]);
  machine::interpreter m = r.machine(compiling());
  ASSERT_EQ(m.invoke(0, std::vector<uint64_t>{1000}), halt::none);
  EXPECT_EQ(m.results[0], 1001000u);
  EXPECT_NE(m.jit_table[0], 0u);
  EXPECT_NE(m.jit_table[1], 0u);
  m.close();
}

TEST(Jit, CalleesKeepTheRegistersOfTheirCallers) {
  // The caller holds words in every general pool register and in vector
  // registers across direct calls; the callee holds one word in rsi and
  // reals in the vector registers after xmm6, which it alone saves.
  const uint64_t a = real(1.5), b = real(0.25);
  program_of p{{{word(bc::konst), 1, 0, 0,                  // 0: i = 0
                 word(bc::konst), 2, 3, 0,                  // 4
                 word(bc::konst), 3, 5, 0,                  // 8
                 word(bc::konst), 4, lo(a), hi(a),          // 12
                 word(bc::konst), 5, lo(b), hi(b),          // 16
                 word(bc::call), 1, 1, 1, 1, 6,             // 20: g(i)
                 word(bc::add), 2, 2, 6,                    // 26
                 word(bc::add), 3, 3, 1,                    // 30
                 word(bc::fadd), 4, 4, 5,                   // 34
                 word(bc::fsub), 5, 4, 5,                   // 38
                 word(bc::add_k), 1, 1, 1,                  // 42
                 word(bc::jump_ltu), 1, 0, 20,              // 46
                 word(bc::fadd), 4, 4, 5,                   // 50
                 word(bc::ret), 3, 2, 3, 4},                // 54
                {word(bc::itof), 1, 0,                      // 0
                 word(bc::fmul), 2, 1, 1,                   // 3
                 word(bc::fadd), 3, 2, 1,                   // 7
                 word(bc::ftoi), 4, 3,                      // 11
                 word(bc::ret), 1, 4}},                     // 14
               {8, 6},
               {1, 1}};
  both_ways(p, {1000});
  both_ways(p, {1000}, 777, "with a step limit");
  raw_program r;
  for (size_t k = 0; k < p.codes.size(); ++k) r.add(p.codes[k], p.cells[k], p.words[k]);
  machine::interpreter m = r.machine(compiling());
  ASSERT_EQ(m.invoke(0, std::vector<uint64_t>{1000}), halt::none);
  // 3 + the sum of i * i + i, and 5 + the sum of i, for i below 1000.
  EXPECT_EQ(m.results[0], 3u + 332833500u + 499500u);
  EXPECT_EQ(m.results[1], 5u + 499500u);
  EXPECT_NE(m.jit_table[1], 0u);
  m.close();
}

TEST(Jit, DeepRecursionContinuesInTheInterpreter) {
  // down(n) = n == 0 ? 0 : down(n - 1) + 1, deeper than the native stack.
  program_of p{{{word(bc::jump_eq_k), 0, 0, 18,          // 0
                 word(bc::add_k), 1, 0, 0xFFFFFFFFu,     // 4
                 word(bc::call), 0, 1, 1, 1, 0,          // 8
                 word(bc::add_k), 0, 0, 1,               // 14
                 word(bc::ret), 1, 0}},                  // 18
               {2},
               {1}};
  raw_program r;
  r.add(p.codes[0], 2, 1);
  machine::interpreting options;
  options.stack = uint64_t(64) << 20;
  machine::interpreter m = r.machine(options);
  ASSERT_EQ(m.invoke(0, std::vector<uint64_t>{1000000}), halt::none);
  EXPECT_EQ(m.results[0], 1000000u);
  EXPECT_NE(m.jit_table[0], 0u);
  EXPECT_EQ(m.calls.used, 0u);
  m.close();
}

TEST(Jit, WhatIsNotCompiled) {
  raw_program r;
  uint32_t four = r.add({word(bc::ret), 4, 0, 0, 0, 0}, 2, 1);
  uint32_t width0 = r.add({word(bc::wrap), 1, 0, 0, 0, word(bc::ret), 1, 1}, 2, 1);
  uint32_t big = r.add({word(bc::ret), 1, 0}, 2, 1);
  uint32_t bigger = r.add({word(bc::ret), 1, 0}, 2, 1);
  uint32_t calls_four = r.add({word(bc::call), four, 1, 0, 4, 0, 0, 0, 0, word(bc::ret), 1, 0}, 2, 1);
  uint32_t empty = r.add({}, 2, 1);
  r.p.functions[big].assembled_code().frame = machine::jit_frame_limit;
  r.p.functions[bigger].assembled_code().frame = machine::jit_frame_limit + 1;
  machine::interpreter m = r.machine(compiling());
  ASSERT_TRUE(m.jit_on);
  EXPECT_EQ(m.native_of(four), 0u);
  EXPECT_EQ(m.native_of(width0), 0u);
  EXPECT_NE(m.native_of(big), 0u);
  EXPECT_EQ(m.native_of(bigger), 0u);
  EXPECT_EQ(m.native_of(calls_four), 0u);
  EXPECT_EQ(m.native_of(empty), 0u);
  // Tried once, never again.
  EXPECT_TRUE(m.jit_tried[four]);
  EXPECT_EQ(m.invoke(four, std::vector<uint64_t>{1}), halt::unsupported);
  EXPECT_EQ(m.invoke(width0, std::vector<uint64_t>{1}), halt::none);
  EXPECT_EQ(m.results[0], 0u);
  m.close();
  // Machines that check, evaluate or interpret make no code, nor does one
  // without functions.
  machine::interpreting evaluating;
  evaluating.evaluating = true;
  for (machine::interpreting o : {checked(), interpreted(), evaluating}) {
    machine::interpreter n = r.machine(o);
    EXPECT_FALSE(n.jit_on);
    n.close();
  }
  raw_program none;
  machine::interpreter n = none.machine(compiling());
  EXPECT_FALSE(n.jit_on);
  n.close();
  // QUOREL_JIT=0 in the environment turns it off.
  ASSERT_EQ(::setenv("QUOREL_JIT", "0", 1), 0);
  machine::interpreter off = r.machine(compiling());
  ::unsetenv("QUOREL_JIT");
  EXPECT_FALSE(off.jit_on);
  off.close();
}

// Code of more than 1 MiB gets a chunk of its own, a whole number of 64 KiB
// pieces; what is left of it takes a function that fits, and one that does
// not fit starts a fresh chunk of 1 MiB.
TEST(Jit, CodeOverAMebibyteGetsAChunkOfItsOwn) {
  auto counting = [](uint32_t adds) {
    std::vector<uint32_t> code;
    for (uint32_t k = 0; k < adds; ++k) code.insert(code.end(), {word(bc::add_k), 0, 0, 1});
    code.insert(code.end(), {word(bc::ret), 1, 0});
    return code;
  };
  raw_program r;
  uint32_t large = r.add(counting(300000), 2, 1);
  uint32_t small = r.add(counting(10), 2, 1);
  uint32_t medium = r.add(counting(30000), 2, 1);
  machine::interpreter m = r.machine(compiling());
  ASSERT_TRUE(m.jit_on);
  const size_t before = m.jit_chunks.size();
  auto chunk_of = [&](uint64_t address) {
    for (size_t k = 0; k + 1 < m.jit_chunks.size(); k += 2)
      if (address >= m.jit_chunks[k] && address < m.jit_chunks[k] + m.jit_chunks[k + 1]) return k / 2;
    return m.jit_chunks.size();
  };

  const uint64_t at_large = m.native_of(large);
  ASSERT_NE(at_large, 0u);
  ASSERT_EQ(m.jit_chunks.size(), before + 2);
  const uint64_t own = m.jit_chunks[before + 1];
  EXPECT_EQ(m.jit_chunks[before], at_large);
  EXPECT_GT(own, uint64_t(0x100000));
  EXPECT_EQ(own % 0x10000, 0u);
  EXPECT_LT(m.jit_limit - m.jit_used, uint64_t(0x10000));

  const uint64_t at_small = m.native_of(small);
  EXPECT_EQ(chunk_of(at_small), before / 2);
  const uint64_t at_medium = m.native_of(medium);
  ASSERT_EQ(m.jit_chunks.size(), before + 4);
  EXPECT_EQ(m.jit_chunks[before + 2], at_medium);
  EXPECT_EQ(m.jit_chunks[before + 3], uint64_t(0x100000));

  for (auto [f, want] : {std::pair{large, 300005u}, {small, 15u}, {medium, 30005u}}) {
    ASSERT_EQ(m.invoke(f, std::vector<uint64_t>{5}), halt::none);
    EXPECT_EQ(m.results[0], want);
  }
  m.close();
}

// No page of the process is writable and executable at once, while code
// is placed or after.
TEST(Jit, CodeMemoryIsNeverWritableAndExecutable) {
  raw_program r;
  for (int k = 0; k < 40; ++k) r.add({word(bc::add_k), 0, 0, static_cast<uint32_t>(k), word(bc::ret), 1, 0}, 2, 1);
  machine::interpreter m = r.machine(compiling());
  ASSERT_TRUE(m.jit_on);
  for (uint32_t f = 0; f < 40; ++f) {
    ASSERT_EQ(m.invoke(f, std::vector<uint64_t>{1}), halt::none);
    EXPECT_EQ(m.results[0], 1u + f);
    EXPECT_NE(m.jit_table[f], 0u);
  }
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  ASSERT_NE(maps, nullptr);
  char line[512];
  while (std::fgets(line, sizeof line, maps)) EXPECT_EQ(std::strstr(line, " rwx"), nullptr) << line;
  std::fclose(maps);
  m.close();
}

}  // namespace

// ---- Placement of frame words ----

TEST(JitPlacement, WeightsChooseTheRegisters) {
  // No word cells: nothing placed, the parameters still counted.
  {
    placed p = place({word(bc::ret), 0}, 0, 0);
    EXPECT_EQ(p.P, 0u);
    EXPECT_TRUE(p.j.held.empty());
  }
  // Five words used alike over one range: the four general registers go to
  // the lowest-numbered ones.
  std::vector<uint32_t> five;
  for (uint32_t w = 0; w < 5; ++w) five.insert(five.end(), {word(bc::konst), w, 1, 0});
  for (uint32_t w = 0; w < 5; ++w) five.insert(five.end(), {word(bc::add), w, w, w});
  five.insert(five.end(), {word(bc::ret), 5, 0, 1, 2, 3, 4});
  {
    placed p = place(five, 6, 0);
    ASSERT_EQ(p.j.held.size(), 4u);
    EXPECT_EQ(p.j.place_of(4), machine::place::memory);
    EXPECT_EQ(p.j.place_of(3), machine::place::general);
    EXPECT_EQ(p.j.gprs, 4u);
  }
  // Equal integer and real weights take a general register.
  {
    placed p = place({word(bc::add), 1, 0, 0, word(bc::fadd), 2, 1, 3, word(bc::ret), 1, 2}, 4, 1);
    EXPECT_EQ(p.j.place_of(1), machine::place::general);
  }
  // A word used inside a loop holds its register over the whole loop;
  // words used only before and only after it share one.
  {
    placed p = place({word(bc::add), 1, 0, 0,                  // 0: before
                      word(bc::add), 2, 0, 4,                  // 4: loop
                      word(bc::jump_ne_k), 2, 7, 4,            // 8
                      word(bc::add), 3, 0, 0,                  // 12: after
                      word(bc::ret), 1, 3},                    // 16
                     5, 1);
    EXPECT_EQ(p.j.place_of(1), machine::place::general);
    EXPECT_EQ(p.j.place_of(3), machine::place::general);
    EXPECT_EQ(p.j.reg(1), p.j.reg(3));
    EXPECT_EQ(p.j.lows[4], 4u);
    EXPECT_EQ(p.j.highs[4], 8u);
  }
}

// A word loaded or stored whole leans to neither kind of register: loaded
// and then negated as an f64, it is held in a vector register (loaded there
// directly), and the negation stored whole stays in one too. Words held so
// give the same bits as interpreted, NaNs and signed zeros included.
TEST(JitPlacement, WordsMovedWholeGoWhereTheirArithmeticIs) {
  std::vector<uint32_t> code = {word(bc::global), 2, 0,        // 0
                                word(bc::store_64), 2, 0, 0,   // 3
                                word(bc::load_i64), 1, 2, 0,   // 7
                                word(bc::fneg), 3, 1,          // 11
                                word(bc::store_64), 2, 8, 3,   // 14
                                word(bc::load_i64), 4, 2, 8,   // 18
                                word(bc::add_k), 4, 4, 1,      // 22
                                word(bc::ret), 2, 4, 3};       // 26
  placed p = place(code, 5, 1);
  EXPECT_EQ(p.j.place_of(1), machine::place::real);
  EXPECT_EQ(p.j.place_of(3), machine::place::real);
  EXPECT_EQ(p.j.place_of(4), machine::place::general);
  for (uint64_t v : {real(1.5), real(-0.0), real(3e300), real(std::numeric_limits<double>::infinity()), all})
    both_ways(single(code, 5, 1), {v});
}

// An inner loop whose body lies after the outer loop's back jump, as
// lowered code lays loops out: the body is weighed at its nesting depth, so
// its f64 accumulator takes a vector register though the outer loop, run
// less often, reads it as an integer twice.
TEST(JitPlacement, ALoopBodyAfterItsExitTestIsWeighedAsNested) {
  const uint64_t k = real(1.5);
  std::vector<uint32_t> code = {word(bc::konst), 5, lo(k), hi(k),   // 0
                                word(bc::konst), 1, 0, 0,           // 4: i = 0
                                word(bc::konst), 2, 0, 0,           // 8: s = 0.0
                                word(bc::jump_lts_k), 1, 3, 19,     // 12: outer test
                                word(bc::ret), 1, 2,                // 16
                                word(bc::konst), 3, 0, 0,           // 19: j = 0
                                word(bc::jump_lts_k), 3, 4, 36,     // 23: inner test
                                word(bc::add), 4, 2, 2,             // 27
                                word(bc::add_k_jump), 1, 1, 1, 12,  // 31: outer back jump
                                word(bc::fadd), 2, 2, 5,            // 36: inner body
                                word(bc::add_k_jump), 3, 3, 1, 23}; // 40: inner back jump
  placed p = place(code, 6, 0);
  EXPECT_EQ(p.j.place_of(2), machine::place::real);
  EXPECT_EQ(p.j.place_of(3), machine::place::general);
  both_ways(single(code, 6, 0), {});
  EXPECT_EQ(run_one(single(code, 6, 0), {}, compiling()).results[0], real(18.0));
}

TEST(JitPlacement, SinglesAndWhatKeepsWordsInMemory) {
  const uint64_t tenth = real(0.1), half = real(0.5);
  // 0.5 is exactly an f32, 0.1 is not; f32 arithmetic of exact words is held as single.
  {
    placed p = place({word(bc::konst), 1, lo(half), hi(half), word(bc::konst), 2, lo(tenth), hi(tenth),
                      word(bc::fadd_f32), 3, 1, 1, word(bc::fadd_f32), 3, 3, 1, word(bc::fadd_f32), 4, 2, 2,
                      word(bc::ret), 2, 3, 4},
                     6, 1);
    EXPECT_TRUE(p.j.is_exact(1));
    EXPECT_FALSE(p.j.is_exact(2));
    EXPECT_EQ(p.j.place_of(1), machine::place::single);
    EXPECT_EQ(p.j.place_of(2), machine::place::real);
  }
  // Copied from a parameter, a word used only as f32 is held as f64.
  {
    placed p = place({word(bc::move), 1, 0, word(bc::fadd_f32), 2, 1, 1, word(bc::ret), 1, 2}, 4, 1);
    EXPECT_FALSE(p.j.is_exact(1));
    EXPECT_EQ(p.j.place_of(1), machine::place::real);
  }
  // A word in rsi keeps xmm6 from a vector word whose range overlaps.
  {
    const uint64_t v = real(1.5);
    placed p = place({word(bc::konst), 1, 5, 0, word(bc::add), 1, 1, 1, word(bc::konst), 2, lo(v), hi(v),
                      word(bc::fadd), 2, 2, 2, word(bc::add), 1, 1, 1, word(bc::ret), 2, 1, 2},
                     4, 0);
    EXPECT_EQ(p.j.place_of(1), machine::place::general);
    EXPECT_EQ(p.j.reg(1), machine::x86::rsi);
    EXPECT_EQ(p.j.place_of(2), machine::place::real);
    EXPECT_EQ(p.j.reg(2), 7);
  }
  // An instruction whose words no table knows keeps every word in memory;
  // checks and jumps do not.
  {
    placed p = place({word(bc::add), 1, 0, 0, word(bc::frame), 1, word(bc::ret), 1, 1}, 4, 1);
    EXPECT_TRUE(p.j.held.empty());
    placed q = place({word(bc::add), 1, 0, 0, word(bc::check), 1, 4, word(bc::jump), 9, word(bc::ret), 1, 1}, 4, 1);
    EXPECT_FALSE(q.j.held.empty());
  }
}

// What one instruction records for the placement, by the roles of its
// operands in the opcode table: per word 0 to 5, the integer, f64 and f32
// weights ('1' for a use at weight 1), the words made inexact, the words
// whose range it reaches, and the (destination, source) pairs of copies.
TEST(JitPlacement, EachOperandIsUsedByItsRole) {
  struct row {
    const char* name;
    std::vector<uint32_t> code;
    std::string ints, reals, singles, inexact, used;
    std::vector<uint32_t> copies = {};
    bool ok = true;
    std::string raws = "000000";  // weights of words whose bits are moved whole
  } rows[] = {
      {"add", {word(bc::add), 1, 2, 3}, "011100", "000000", "000000", "010000", "011100"},
      {"select", {word(bc::select), 1, 2, 3, 4}, "001000", "000000", "000000", "000000", "011110", {1, 3, 1, 4}},
      {"fneg", {word(bc::fneg), 1, 2}, "000000", "011000", "000000", "000000", "011000", {1, 2}},
      {"fsingle", {word(bc::fsingle), 1, 2}, "000000", "001000", "010000", "000000", "011000"},
      {"itof", {word(bc::itof), 1, 2}, "001000", "010000", "000000", "010000", "011000"},
      {"store_f32", {word(bc::store_f32), 1, 0, 2}, "010000", "000000", "001000", "000000", "011000"},
      {"fadd_f32", {word(bc::fadd_f32), 3, 1, 2}, "000000", "000000", "011100", "000000", "011100"},
      {"call", {word(bc::call), 9, 2, 1, 2, 1, 3}, "000000", "000000", "000000", "000100", "011100"},
      {"ret", {word(bc::ret), 2, 4, 5}, "000000", "000000", "000000", "000000", "000011"},
      {"atomic", {word(bc::atomic), 1, 4, 8, 2, 3, 4, 5}, "000000", "000000", "000000", "010000", "011111"},
      {"frame", {word(bc::frame), 1}, "000000", "000000", "000000", "000000", "000000", {}, false},
      {"load_i64", {word(bc::load_i64), 1, 2, 8}, "001000", "000000", "000000", "010000", "011000", {}, true,
       "010000"},
      {"store_64", {word(bc::store_64), 1, 8, 2}, "010000", "000000", "000000", "000000", "011000", {}, true,
       "001000"},
      {"a word beyond the cells", {word(bc::add), 1, 2, 9}, "011000", "000000", "000000", "010000", "011000", {},
       false},
  };
  auto bits = [](const std::vector<uint64_t>& v) {
    std::string out;
    for (uint64_t x : v) out += static_cast<char>('0' + x);
    return out;
  };
  raw_program r;
  r.add({word(bc::ret), 0}, 6);
  machine::interpreter m = r.machine(compiling());
  for (const row& x : rows) {
    SCOPED_TRACE(x.name);
    machine::jit_uses u;
    u.ints.assign(6, 0);
    u.reals.assign(6, 0);
    u.singles.assign(6, 0);
    u.raws.assign(6, 0);
    u.inexact.assign(6, false);
    u.lows.assign(6, machine::jit_unset);
    u.highs.assign(6, machine::jit_unset);
    u.weight = 1;
    u.pc = 7;
    m.jit_count(u, x.code.data(), 0);
    EXPECT_EQ(u.ok, x.ok);
    EXPECT_EQ(bits(u.ints), x.ints);
    EXPECT_EQ(bits(u.reals), x.reals);
    EXPECT_EQ(bits(u.singles), x.singles);
    EXPECT_EQ(bits(u.raws), x.raws);
    std::string inexact, used;
    for (uint64_t w = 0; w < 6; ++w) {
      inexact += u.inexact[w] ? '1' : '0';
      used += u.lows[w] == 7 && u.highs[w] == 7 ? '1' : '0';
    }
    EXPECT_EQ(inexact, x.inexact);
    EXPECT_EQ(used, x.used);
    EXPECT_EQ(u.copies, x.copies);
  }
  m.close();
}

// The words a helper-run instruction reads and writes are its cell
// operands, counted groups included; an instruction run inline, or one
// whose use of the frame is wider than its operands, has none listed.
TEST(JitPlacement, HelperWordsAreTheCellOperands) {
  struct row {
    const char* name;
    std::vector<uint32_t> code;
    bool known;
    std::vector<uint32_t> reads, writes;
  } rows[] = {
      {"call_trait", {word(bc::call_trait), 7, 0, 2, 1, 2, 1, 3}, true, {1, 2}, {3}},
      {"call_c", {word(bc::call_c), 7, 3, 1, 2, 4, 2, 5, 6}, true, {1, 2, 4}, {5, 6}},
      {"format_value", {word(bc::format_value), 7, 2, 3, 4}, true, {3, 4}, {}},
      {"syscall", {word(bc::syscall), 1, 2, 3, 4, 5, 6, 7, 8}, true, {2, 3, 4, 5, 6, 7, 8}, {1}},
      {"atomic", {word(bc::atomic), 1, 4, 8, 2, 3, 4, 5}, true, {2, 3, 4, 5}, {1}},
      {"format_owned", {word(bc::format_owned), 1, 2}, true, {}, {1, 2}},
      {"safepoint", {word(bc::safepoint), 4}, true, {}, {}},
      {"ready", {word(bc::ready), 3}, false, {}, {}},
      {"same", {word(bc::same), 1, 2}, false, {}, {}},
      {"add", {word(bc::add), 1, 2, 3}, false, {}, {}},
      {"abort", {word(bc::abort)}, false, {}, {}},
      {"an unknown opcode", {200, 1, 2}, false, {}, {}},
  };
  for (const row& x : rows) {
    SCOPED_TRACE(x.name);
    std::vector<uint32_t> reads = {99}, writes = {99};
    EXPECT_EQ(machine::helper_words(x.code.data(), 0, reads, writes), x.known);
    EXPECT_EQ(reads, x.reads);
    EXPECT_EQ(writes, x.writes);
  }
}

// ---- Emitters ----

// The instructions an emitter wrote, as the disassembler reads them.
std::vector<std::string> listing(const machine::jit_function& j) {
  std::vector<std::string> out;
  std::string objdump = oracle::find_objdump();
  if (objdump.empty() || j.out.bytes().empty()) return out;
  for (const auto& [at, text] : oracle::disassemble(objdump, j.out.bytes())) out.push_back(text);
  return out;
}

machine::jit_function emitting(std::vector<uint8_t> places = {}, std::vector<uint8_t> regs = {}) {
  machine::jit_function j;
  j.places = std::move(places);
  j.regs = std::move(regs);
  j.layout.copy = 0x1111;
  j.layout.zero = 0x2222;
  j.layout.guard = 0x3333;
  return j;
}

TEST(JitEmitters, BlocksAndConstants) {
  if (oracle::find_objdump().empty()) GTEST_SKIP() << "objdump is not installed";
  using strings = std::vector<std::string>;
  {
    machine::jit_function j = emitting({1, 1}, {6, 6});
    j.copy_word(0, 1);
    EXPECT_TRUE(j.out.bytes().empty());
  }
  {
    machine::jit_function j = emitting();
    j.copy(machine::x86::rdx, 0, machine::x86::rax, 0, 15);
    EXPECT_EQ(listing(j), (strings{"mov (%rax),%rcx", "mov %rcx,(%rdx)", "mov 0x8(%rax),%ecx", "mov %ecx,0x8(%rdx)",
                                   "movzwl 0xc(%rax),%ecx", "mov %cx,0xc(%rdx)", "movzbl 0xe(%rax),%ecx",
                                   "mov %cl,0xe(%rdx)"}));
  }
  {
    machine::jit_function j = emitting();
    j.copy(machine::x86::rdx, 0, machine::x86::rax, 0, 129);
    EXPECT_EQ(listing(j).back(), "call *%r10");
  }
  for (uint64_t n : {256u, 257u}) {
    machine::jit_function j = emitting();
    j.zero(machine::x86::rbx, 16, n);
    strings l = listing(j);
    EXPECT_EQ(l.back() == "call *%r10", n == 257) << n;
  }
  {
    machine::jit_function j = emitting({0, 0});
    j.put_imm(1, 0x7FFFFFFF);
    EXPECT_EQ(listing(j), (strings{"movq $0x7fffffff,0x8(%rbx)"}));
  }
  {
    machine::jit_function j = emitting({0, 0});
    j.put_imm(1, 0x80000000);
    EXPECT_EQ(listing(j), (strings{"mov $0x80000000,%eax", "mov %rax,0x8(%rbx)"}));
  }
  {
    machine::jit_function j = emitting({3}, {6});
    j.put_imm(0, real(0.1));
    EXPECT_EQ(listing(j), (strings{"mov $0x3dcccccd,%eax", "movq %rax,%xmm6"}));
  }
}
