// Lane operations: every combination of operation, lane type and width that
// the emitter offers is selected over its operands in registers, in frame
// slots or nowhere, in wide code and outside it, run on the processor and
// compared lane by lane with a model of what the operation means; then the
// exact code of the forms whose bytes matter, the vector constant pool and
// the vzeroupper bookkeeping.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "bench.h"
#include "../../binary/amd64/oracle.h"
#include "compiler/lanes.h"
#include "native/native/lane_types.h"
#include "native/native/select.h"
#include "platform/platform.h"

namespace {

namespace ir = compiler::intermediate;
using namespace bench_stand;
using ir::access;
using ir::op;
using ir::vt;
using native::lane_bits;
using native::lane_real;
using native::lane_signed;
using native::loc;

// All three sets are needed for the 64-byte forms: the mask moves of 8- and 16-bit lanes belong to
// BW, and those of 32- and 64-bit lanes to DQ.
bool host_avx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
}

// ---- Lanes in bytes ----

uint64_t mask_of(uint32_t bits) { return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1; }

// Gives the lane zero-extended to 64 bits, whatever its type; number() adds the sign. Lane 3 of
// u16 lanes is bytes 6 and 7. memcpy makes any address good and relies on the little-endian order
// of x86.
uint64_t get(const uint8_t* p, uint8_t t, uint32_t k) {
  const uint32_t n = lane_bits(t) / 8;
  uint64_t v = 0;
  std::memcpy(&v, p + n * k, n);
  return v;
}
// Stores only the low bytes of `v`, as many as the lane has, so a caller may pass ~0 for a lane of
// all ones of any type.
void set(uint8_t* p, uint8_t t, uint32_t k, uint64_t v) { std::memcpy(p + lane_bits(t) / 8 * k, &v, lane_bits(t) / 8); }
// The left shift is done unsigned to bring the lane's sign to bit 63, and the signed right shift
// spreads it: 0x80 as 8 bits becomes -128.
int64_t signed_of(uint64_t v, uint32_t bits) {
  return bits >= 64 ? int64_t(v) : int64_t(v << (64 - bits)) >> (64 - bits);
}
// A lane as a number: sign-extended for signed lanes.
int64_t number(uint64_t v, uint8_t t) { return lane_signed(t) ? signed_of(v, lane_bits(t)) : int64_t(v); }

float f32_of(uint64_t v) { return std::bit_cast<float>(uint32_t(v)); }
double f64_of(uint64_t v) { return std::bit_cast<double>(v); }
uint64_t bits_of(float f) { return std::bit_cast<uint32_t>(f); }
uint64_t bits_of(double d) { return std::bit_cast<uint64_t>(d); }
// An f32 lane widens to double exactly, so comparing two lanes as doubles gives the same answer as
// comparing them as singles.
double real_of(uint64_t v, uint8_t t) { return t == native::lane::f32 ? double(f32_of(v)) : f64_of(v); }
// Rounds to single for f32, so a listed double can become a neighbouring value:
// 0.49999999999999994 turns into 0.5 there, and 1e-40 into a denormal.
uint64_t real_bits(double d, uint8_t t) { return t == native::lane::f32 ? bits_of(float(d)) : bits_of(d); }
// False for integer lanes, so the allowance same_lane() makes for NaN never loosens an integer
// comparison.
bool is_nan(uint64_t v, uint8_t t) { return lane_real(t) && std::isnan(real_of(v, t)); }

// The test lanes: edge values, then mixed bits, by round.
uint64_t test_lane(uint8_t t, uint32_t k) {
  // Each value is cut to the lane, so one list serves all integer widths: 200 is -56 in an i8
  // lane, 0x100 becomes 0 in a byte, and the sign boundary of each width is there from both sides.
  static const uint64_t words[] = {200, 3, 0x80, 0x7F, 0, ~uint64_t(0), 1, uint64_t(1) << 63, ~(uint64_t(1) << 63),
                                   0xFFFFFFFF, 0x80000000, 0x8000, 0xFFFF, 0x7FFF, 0x100, 0xFF, 0x7FFFFFFF, 2};
  // The values near a half catch a rounding done by adding 0.5 and truncating, which would take
  // 0.49999997 up to 1 in single precision. 3e9, 1e30 and 2 to the 32nd lie outside the signed
  // 32-bit range, and the signed zeros tell a flipped sign bit from a subtraction.
  static const double reals[] = {0.5, 1.5, -0.5, 2.5, -2.5, 0.0, -0.0, 1e8, 1.0, -1e8, -0.3, 3.9, 3e9, -1.5,
                                 std::numeric_limits<double>::infinity(), 0.1, -1.0, 0.49999997, 65536.5,
                                 std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(),
                                 -3e9, 1e30, 4294967296.0, 1e-40, 0.49999999999999994, -0.0, 7.0};
  constexpr uint32_t word_count = sizeof words / sizeof words[0], real_count = sizeof reals / sizeof reals[0];
  if (lane_real(t)) {
    if (k < real_count) return real_bits(reals[k], t);
    // Past the 28 listed values come sevenths between -50/7 and 50/7, most of them inexact. The
    // cast to int64_t has to stand before the subtraction, or it would wrap in unsigned
    // arithmetic. For k = 28, 1036 % 101 is 26, which gives -24/7.
    return real_bits(double(int64_t((k * 37) % 101) - 50) / 7.0, t);
  }
  if (k < word_count) return words[k] & mask_of(lane_bits(t));
  // The multiplication spreads a small k over the whole word, so wide lanes get high bits too. For
  // k = 18 in a u8 lane the low byte of 18 * 0x15 is 0x7A, and the shifted part adds nothing below
  // bit 8.
  return ((k * 0x9E3779B97F4A7C15ull) ^ (uint64_t(k) << 7)) & mask_of(lane_bits(t));
}

// ---- The model ----

// What an operation gives: a vector of bytes or one scalar word.
struct outcome {
  // Starts as zeros, so result lanes that an operation does not fill are expected to be zero and
  // are compared as such.
  uint8_t bytes[64] = {};
  uint64_t word = 0;
};

// The low byte of `code` names the operation and the next byte refines it: a target lane type for
// conversions, widening and narrowing, or a lane number for extract. So 38 | u32 << 8 converts to
// u32 lanes and 46 | 5 << 8 takes lane 5. `t` is the type of the source lanes.
struct operation {
  uint32_t code = 0;  // the whole `aux`
  uint8_t t = 0;      // lane type
  uint32_t width = 0; // bytes
  uint32_t low() const { return code & 0xFF; }
  uint8_t second() const { return uint8_t(code >> 8); }
  uint32_t lanes() const { return width * 8 / lane_bits(t); }
  uint64_t count() const { return lanes(); }
  // Which operands are vectors, and how wide, is asked of the compiler's own description, so the
  // harness places them as the selector expects. The values themselves are computed here without
  // it.
  access operand_access(uint32_t k) const { return compiler::lanes_operand_access(code, t, width, k); }
  access result_access() const { return compiler::lanes_result_access(code, t, width); }
};

bool is_vector(access a) { return a == access::v128 || a == access::v256 || a == access::v512; }
// Call it for vectors: each access other than the two wide ones gives 16, a scalar's too. The
// conversion in model() allows for that by also stopping at the source's lane count.
uint32_t vector_bytes(access a) { return a == access::v512 ? 64 : a == access::v256 ? 32 : 16; }
bool is_real_access(access a) { return a == access::f32 || a == access::f64; }

// x86's truncating conversion to 32 bits: NaN and out of range give the
// most negative value.
uint64_t to_i32(double x) {
  // The test is written as a negated range so that NaN, for which both comparisons are false,
  // takes this branch. The lower bound is one below the least integer because -2147483648.9 still
  // truncates to a value that fits.
  if (!(x > -2147483649.0 && x < 2147483648.0)) return 0x80000000;
  return uint32_t(int32_t(x));
}
uint64_t to_u32(double x) {
  // Values from 2 to the 31st up give 0 as well, though a u32 could hold some of them: 3e9
  // converts to 0. Anything between -1 and 0 truncates to 0 in the ordinary way.
  if (!(x > -1.0 && x < 2147483648.0)) return 0;
  return uint32_t(int32_t(x));
}

uint64_t real_extreme(uint64_t a, uint64_t b, uint8_t t, bool least) {
  const double x = real_of(a, t), y = real_of(b, t);
  if (std::isnan(x) || std::isnan(y)) return real_bits(x + y, t);
  // Only zeros of different sign are equal with different bits. Or-ing keeps a set sign for the
  // minimum and and-ing clears it for the maximum, so the operands' order does not matter; for
  // other equal values both give the value itself.
  if (x == y) return least ? a | b : a & b;
  return (least ? x < y : x > y) ? a : b;
}

// Counts at or past the lane's width are handled before any C++ shift, which is undefined from 64
// up. Left and unsigned right shifts then give 0, while a signed right shift stops at width - 1
// and leaves copies of the sign: i8 0x80 by 40 gives 0xFF.
uint64_t shifted(uint64_t x, uint8_t t, bool left, uint64_t n) {
  const uint32_t bits = lane_bits(t);
  if (left) return n >= bits ? 0 : (x << n) & mask_of(bits);
  if (!lane_signed(t)) return n >= bits ? 0 : x >> n;
  return uint64_t(number(x, t) >> (n >= bits ? bits - 1 : n)) & mask_of(bits);
}

// `t` is the target type and must be narrower than 64 bits, since the upper limit of a u64 would
// read as -1 in int64_t. To u8, 300 becomes 255 and -5 becomes 0; to i8, 300 becomes 127.
uint64_t saturated(int64_t v, uint8_t t) {
  const uint32_t bits = lane_bits(t);
  const int64_t low = lane_signed(t) ? -(int64_t(1) << (bits - 1)) : 0;
  const int64_t high = lane_signed(t) ? (int64_t(1) << (bits - 1)) - 1 : int64_t(mask_of(bits));
  return uint64_t(v < low ? low : v > high ? high : v) & mask_of(bits);
}

// One lane of S converted to T as the conversion lanes do.
uint64_t converted(uint64_t v, uint8_t s, uint8_t t) {
  // The source's sign decides the extension and the target's width the cut: i8 0xFF becomes
  // 0xFFFFFFFF in an i32 lane, u8 0xFF becomes 255.
  if (!lane_real(s) && !lane_real(t)) return uint64_t(number(v, s)) & mask_of(lane_bits(t));
  // A 32-bit integer is exact as a double, so the only rounding is the one to f32: u32 0xFFFFFFFF
  // becomes 4294967296.
  if (!lane_real(s)) return real_bits(double(number(v, s)), t) & mask_of(lane_bits(t));
  if (t == native::lane::f32 || t == native::lane::f64)
    return t == native::lane::f32 && s == native::lane::f64 ? bits_of(float(f64_of(v))) : real_bits(real_of(v, s), t);
  // The result is a 32-bit integer, or the value x86 gives for input out of range, and set()
  // stores only as much of it as the target lane holds.
  return lane_signed(t) ? to_i32(real_of(v, s)) : to_u32(real_of(v, s));
}

// Computes the expected result from the operands' bytes, one lane at a time, with no vector
// instruction named. `in` holds the vector operands and `scalar` the others, both indexed by
// operand number: a shift finds its count in scalar[1], a gather its base address in scalar[0].
outcome model(const operation& o, const uint8_t* const in[3], const uint64_t scalar[3]) {
  using namespace native::lane_code;
  outcome r;
  const uint8_t t = o.t;
  const uint32_t n = o.lanes(), bits = lane_bits(t);
  const uint64_t m = mask_of(bits);
  auto a = [&](uint32_t k) { return get(in[0], t, k); };
  auto b = [&](uint32_t k) { return get(in[1], t, k); };
  auto c = [&](uint32_t k) { return get(in[2], t, k); };
  // Integer work is done in 64 bits and cut to the lane here, which gives the wraparound of the
  // lane type: 200 * 3 is 600, and its low byte is 88.
  auto lanewise = [&](auto f) {
    for (uint32_t k = 0; k < n; k++) set(r.bytes, t, k, f(k) & m);
  };
  // Computes in the lane's own type. Going through double for f32 would put a second rounding into
  // some results.
  auto real2 = [&](auto f) {
    lanewise([&](uint32_t k) {
      if (t == native::lane::f32) return bits_of(f(f32_of(a(k)), f32_of(b(k))));
      return bits_of(f(f64_of(a(k)), f64_of(b(k))));
    });
  };
  auto real1 = [&](auto f) {
    lanewise([&](uint32_t k) {
      if (t == native::lane::f32) return bits_of(f(f32_of(a(k))));
      return bits_of(f(f64_of(a(k))));
    });
  };
  auto mask = [&](auto holds) {
    lanewise([&](uint32_t k) { return holds(k) ? m : uint64_t(0); });
  };
  // `less` picks the direction and `equal` whether equality counts. For real lanes each of the
  // four comparisons is false when an operand is NaN, so `greater` cannot be had by negating
  // `less_equal`.
  auto order = [&](uint32_t k, bool less, bool equal) {
    if (lane_real(t)) {
      const double x = real_of(a(k), t), y = real_of(b(k), t);
      return less ? (equal ? x <= y : x < y) : (equal ? x >= y : x > y);
    }
    const int64_t x = number(a(k), t), y = number(b(k), t);
    // Unsigned lanes are compared as raw words, because number() of a u64 lane from 2 to the 63rd
    // up is negative.
    if (!lane_signed(t)) return less ? (equal ? a(k) <= b(k) : a(k) < b(k)) : (equal ? a(k) >= b(k) : a(k) > b(k));
    return less ? (equal ? x <= y : x < y) : (equal ? x >= y : x > y);
  };
  const bool real = lane_real(t);
  switch (o.low()) {
    case add:
      if (real) real2([](auto x, auto y) { return x + y; });
      else lanewise([&](uint32_t k) { return a(k) + b(k); });
      break;
    case subtract:
      if (real) real2([](auto x, auto y) { return x - y; });
      else lanewise([&](uint32_t k) { return a(k) - b(k); });
      break;
    case multiply_:
      if (real) real2([](auto x, auto y) { return x * y; });
      else lanewise([&](uint32_t k) { return a(k) * b(k); });
      break;
    case divide_: real2([](auto x, auto y) { return x / y; }); break;
    case and_: lanewise([&](uint32_t k) { return a(k) & b(k); }); break;
    case or_: lanewise([&](uint32_t k) { return a(k) | b(k); }); break;
    case xor_: lanewise([&](uint32_t k) { return a(k) ^ b(k); }); break;
    // A real lane has its sign bit flipped, since 0 - x would turn +0 into +0 and not -0. An
    // integer lane wraps, so -128 in i8 stays 0x80.
    case negate: lanewise([&](uint32_t k) { return real ? a(k) ^ (uint64_t(1) << (bits - 1)) : 0 - a(k); }); break;
    case not_: lanewise([&](uint32_t k) { return ~a(k); }); break;
    case minimum:
    case maximum: {
      const bool least = o.low() == minimum;
      lanewise([&](uint32_t k) {
        if (real) return real_extreme(a(k), b(k), t, least);
        return order(k, least, false) ? a(k) : b(k);
      });
      break;
    }
    case absolute:
      lanewise([&](uint32_t k) {
        // Clearing the sign bit leaves a NaN's other bits alone. For integers the most negative
        // value has no positive partner and comes back unchanged.
        if (real) return a(k) & ~(uint64_t(1) << (bits - 1));
        return lane_signed(t) && number(a(k), t) < 0 ? 0 - a(k) : a(k);
      });
      break;
    case root: real1([](auto x) { return std::sqrt(x); }); break;
    case native::lane_code::floor: real1([](auto x) { return std::floor(x); }); break;
    case ceiling: real1([](auto x) { return std::ceil(x); }); break;
    case native::lane_code::truncate: real1([](auto x) { return std::trunc(x); }); break;
    // nearbyint() follows the current rounding mode, which by default takes halves to the even
    // neighbour; round() on the next case takes them away from zero. 0.5 tells them apart: 0 here,
    // 1 there.
    case nearest: real1([](auto x) { return std::nearbyint(x); }); break;
    case away: real1([](auto x) { return std::round(x); }); break;
    case equal:
      mask([&](uint32_t k) { return real ? real_of(a(k), t) == real_of(b(k), t) : a(k) == b(k); });
      break;
    case not_equal:
      // Written as the negation of equality so that NaN differs from everything, itself included,
      // while +0 and -0 do not differ.
      mask([&](uint32_t k) { return real ? !(real_of(a(k), t) == real_of(b(k), t)) : a(k) != b(k); });
      break;
    case less: mask([&](uint32_t k) { return order(k, true, false); }); break;
    case less_equal: mask([&](uint32_t k) { return order(k, true, true); }); break;
    case greater: mask([&](uint32_t k) { return order(k, false, false); }); break;
    case greater_equal: mask([&](uint32_t k) { return order(k, false, true); }); break;
    case native::lane_code::select:
      // The mask's lanes are all ones or all zeros.
      lanewise([&](uint32_t k) { return get(in[0], t, k) != 0 ? get(in[1], t, k) : get(in[2], t, k); });
      break;
    case fused:
      lanewise([&](uint32_t k) {
        // std::fma rounds once, after the addition. A separate multiplication and addition would
        // round twice and miss the last bit for some inputs.
        if (t == native::lane::f32) return bits_of(std::fma(f32_of(a(k)), f32_of(b(k)), f32_of(c(k))));
        return bits_of(std::fma(f64_of(a(k)), f64_of(b(k)), f64_of(c(k))));
      });
      break;
    case shift_left:
    case shift_right:
      lanewise([&](uint32_t k) { return shifted(a(k), t, o.low() == shift_left, scalar[1]); });
      break;
    case mask_bits_:
      // Collects the top bit of lane k into bit k of the word: an i32 mask of true, false, true,
      // true gives 1 + 4 + 8 = 13.
      for (uint32_t k = 0; k < n; k++) r.word |= (a(k) >> (bits - 1) & 1) << k;
      break;
    // A real scalar arrives as a double even for f32 lanes and is rounded to single here; an
    // integer scalar may have bits above the lane, which lanewise() drops.
    case splat: lanewise([&](uint32_t) { return real ? real_bits(f64_of(scalar[0]), t) : scalar[0]; }); break;
    case sum:
    case product:
    case least:
    case most: {
      // Folds from lane 0 upwards, and for real lanes the order is part of the meaning: in f32,
      // 1e8 + 1 stays 1e8, adding -1e8 gives 0, and the last 1 makes the sum 1. Adding in pairs
      // could give another answer.
      uint64_t acc = a(0);
      for (uint32_t k = 1; k < n; k++) {
        const uint64_t x = a(k);
        switch (o.low()) {
          case sum:
            if (t == native::lane::f32) acc = bits_of(f32_of(acc) + f32_of(x));
            else if (t == native::lane::f64) acc = bits_of(f64_of(acc) + f64_of(x));
            else acc = (acc + x) & m;
            break;
          case product:
            // Modelled for the two real lane types: whatever is not f32 is read as f64.
            acc = t == native::lane::f32 ? bits_of(f32_of(acc) * f32_of(x)) : bits_of(f64_of(acc) * f64_of(x));
            break;
          default: {
            const bool below = lane_signed(t) ? number(x, t) < number(acc, t) : x < acc;
            // `below` says that x is under the value so far; for the greatest lane x must be
            // neither below nor equal.
            if (o.low() == least ? below : !below && x != acc) acc = x;
            break;
          }
        }
      }
      r.word = acc;
      break;
    }
    // The second operand holds one index byte per lane, whatever the lane type, so its lanes are
    // read as bytes and not through b().
    case shuffle: lanewise([&](uint32_t k) { return a(in[1][k]); }); break;
    case convert: {
      const uint8_t to = o.second();
      const uint32_t out = vector_bytes(o.result_access()) * 8 / lane_bits(to);
      // Stops at the shorter side. Two f64 lanes converted to f32 fill lanes 0 and 1 of four, and
      // the other two keep the zeros of the outcome.
      for (uint32_t k = 0; k < out && k < n; k++) set(r.bytes, to, k, converted(a(k), t, to));
      break;
    }
    case reinterpret: std::memcpy(r.bytes, in[0], 16); break;
    case upper: std::memcpy(r.bytes, in[0] + 16, 16); break;
    case join:
      std::memcpy(r.bytes, in[0], 16);
      std::memcpy(r.bytes + 16, in[1], 16);
      break;
    case widen_low:
    case widen_high: {
      const uint8_t to = o.second();
      // Each half of the source fills a whole result of lanes twice as wide, so the high form
      // differs only in where it starts reading.
      const uint32_t from = o.low() == widen_high ? n / 2 : 0;
      for (uint32_t k = 0; k < n / 2; k++) set(r.bytes, to, k, converted(a(from + k), t, to));
      break;
    }
    case narrow: {
      const uint8_t to = o.second();
      for (uint32_t k = 0; k < n; k++) {
        for (uint32_t side = 0; side < 2; side++) {
          // The first operand fills the low half of the result and the second the high half: with
          // four i32 lanes each, lane 1 of the second becomes i16 lane 5. Integers saturate, while
          // real lanes go through the truncating conversion.
          const uint64_t v = get(in[side], t, k);
          const uint64_t w = real ? converted(v, t, to) : saturated(number(v, t), to);
          set(r.bytes, to, side * n + k, w);
        }
      }
      break;
    }
    case gather: {
      const uint32_t count = o.width == 32 && bits == 64 ? 4 : n;
      for (uint32_t k = 0; k < count; k++) {
        // Indices are 32 bits each whatever the lanes are, and count lanes from the base, not
        // bytes.
        uint32_t i = 0;
        std::memcpy(&i, in[1] + 4 * k, 4);
        set(r.bytes, t, k, get(reinterpret_cast<const uint8_t*>(scalar[0]), t, i));
      }
      break;
    }
    // The word is left zero-extended here; compare() applies the sign of the lane type.
    case extract: r.word = get(in[0], t, o.second()); break;
    default: break;
  }
  // A single lane's result is a scalar.
  if (o.width < 16) r.word = get(r.bytes, t, 0);
  return r;
}

// ---- Selecting and running ----

// How the operands and the result are placed.
enum class places { memory, registers, into_first, into_second, second_nowhere };

// rbp points at the middle of the block: slots lie below it, and the data area starts right at it
// and goes up. Three operands of 64 bytes end at 192, clear of the result at 256.
constexpr int32_t frame_size = 2048;  // the block below rbp
constexpr int32_t data_at = 2048;     // operand k at data_at + 64k, the result at + 256
constexpr size_t block_size = 4096;

// One way of running an operation. With into_first or into_second the result shares a vector
// operand's register, so a form that writes its result too early destroys an operand it still
// needs. With second_nowhere the second operand has no place and has to be read as zero.
// `wide_code` selects inside a function marked as wide.
struct setup {
  operation o;
  places where = places::memory;
  bool wide_code = false;
  bool singles = false;       // real scalars held as singles
  bool remade_scalar = false; // the scalar operand is a remade constant
};

// A general register for word operand k, an xmm register for real operand k.
amd64::reg word_register(uint32_t k) { return k == 0 ? amd64::rsi : amd64::r9; }
// Vector operands take registers 5 to 7 and real ones 12 to 14, so an operation that mixes them
// never has two operands in one register. The low registers stay free, which the selected forms
// use for their own intermediate values.
uint8_t vector_register(uint32_t k) { return uint8_t(5 + k); }
uint8_t real_register(uint32_t k) { return uint8_t(12 + k); }
constexpr amd64::reg word_result = amd64::r8;
// Register 13 is also that of real operand 1, so a single-lane operation on two reals writes over
// its second operand. Vector results have register 9 to themselves unless the setup asks for
// sharing.
constexpr uint8_t real_result = 13, vector_result = 9;

struct ran {
  outcome got;
  bool ok = false;
  std::string problem;
};

amd64::mem in_block(int32_t offset) { return amd64::at(amd64::r15, offset); }

// Moves 16 or 32 bytes, always in the VEX form and always unaligned, since the block is an
// ordinary byte vector with no promise of alignment. 64-byte vectors never come here: they live in
// slots.
void vector_move(amd64::assembly& h, uint8_t x, const amd64::mem& m, uint32_t bytes, bool store) {
  const uint32_t word = store ? native::vector_op::movdqu_store : native::vector_op::movdqu_load;
  h.vex_opcode(word, bytes == 32, x, 0, m.index, m.base);
  h.modrm_mem(x, m);
}

// Selects the operation as `s` says, runs it over the operands and gives
// what it left in the result's place.
ran run_lanes(const setup& s, const uint8_t* const vectors[3], const uint64_t scalars[3]) {
  const operation& o = s.o;
  ran out;
  // The code is selected, written and mapped anew for each run, because places, constants and the
  // pool's addresses all depend on the setup.
  const uint32_t operands = compiler::lanes_operands(o.code);
  std::vector<vt> kinds;
  for (uint32_t k = 0; k < operands; k++) {
    const access a = o.operand_access(k);
    kinds.push_back(is_vector(a) ? (a == access::v512 ? vt::v512 : a == access::v256 ? vt::v256 : vt::v128)
                                 : is_real_access(a) ? vt::real : vt::word);
  }
  stand t;
  t.bl = ir::builder(kinds);
  std::vector<uint32_t> values;
  uint32_t cursor = 0;
  for (uint32_t k = 0; k < operands; k++) values.push_back(t.bl.param(cursor));
  // A remade constant scalar: an iconst or fconst in place of the parameter.
  if (s.remade_scalar) {
    // The constant's value becomes part of the code, and with a remade place the selector has no
    // register to read and must produce the value itself. Vector operands stay parameters.
    for (uint32_t k = 0; k < operands; k++) {
      if (is_vector(o.operand_access(k))) continue;
      values[k] = kinds[k] == vt::real ? t.bl.real(scalars[k]) : t.bl.word(scalars[k]);
    }
  }
  const access ra = o.result_access();
  const vt result_kind = is_vector(ra) ? (ra == access::v512 ? vt::v512 : ra == access::v256 ? vt::v256 : vt::v128)
                         : is_real_access(ra) ? vt::real : vt::word;
  // The second immediate packs the lane type in its low byte and the width in bytes from bit 8 up.
  const uint32_t result = t.bl.value(op::lanes, values, result_kind, o.code, uint64_t(o.t) | uint64_t(o.width) << 8);
  const uint32_t index = inst_of(t, result);

  // Places.
  const auto slot_first = [](uint32_t k) { return 16 + 16 * k; };
  // A slot is 8 bytes, so first slots 16 apart leave 128 bytes to each operand, twice the widest
  // vector. The result's slot, 96, lies past all three operands.
  for (uint32_t k = 0; k < operands; k++) {
    const uint32_t v = values[k];
    const access a = o.operand_access(k);
    if (is_vector(a)) {
      const uint32_t bytes = vector_bytes(a);
      const bool nowhere = s.where == places::second_nowhere && k == 1;
      // The value is left without a place on purpose. The caller clears this vector in its inputs,
      // so the model reads the same zeros.
      if (nowhere) continue;
      if (s.where == places::memory || bytes == 64) t.in_slot(v, slot_first(k), uint8_t(bytes));
      else t.place(v, loc::in_xmm(vector_register(k)));
    } else if (s.remade_scalar) {
      t.place(v, loc::remade_of(v));
    } else if (kinds[k] == vt::real) {
      t.place(v, loc::in_xmm(real_register(k)));
    } else {
      t.place(v, loc::in_gpr(word_register(k)));
    }
  }
  const bool result_vector = is_vector(ra);
  const uint32_t result_bytes = result_vector ? vector_bytes(ra) : 8;
  if (result_vector) {
    if (s.where == places::memory || result_bytes == 64) {
      t.in_slot(result, 96, uint8_t(result_bytes));
    } else {
      uint8_t x = vector_result;
      // Sharing is possible only if that operand is itself a vector; otherwise the result keeps
      // its own register and the run repeats the plain placement.
      if (s.where == places::into_first && is_vector(o.operand_access(0))) x = vector_register(0);
      if (s.where == places::into_second && operands > 1 && is_vector(o.operand_access(1))) x = vector_register(1);
      t.place(result, loc::in_xmm(x));
    }
  } else {
    t.place(result, result_kind == vt::real ? loc::in_xmm(real_result) : loc::in_gpr(word_result));
  }

  // Constants are addressed by an absolute 32-bit displacement, which the processor sign-extends,
  // so the code and the pool behind it have to lie below 2 GiB.
  void* code = platform::map_memory_low(1 << 16, platform::access::read_write);
  if (!code) {
    out.problem = "no memory below 2 GiB";
    return out;
  }
  // Has to be known before write_constants(), which stores text_base plus the pool's offset into
  // the loads.
  t.build.text_base = reinterpret_cast<uint64_t>(code);
  native::selector sel = t.make();
  t.body().wide = s.wide_code;
  t.text.avx = s.wide_code;
  if (s.singles) {
    // One flag per value, zero meaning that a real is held as a double. With `singles` set, f32
    // operands and an f32 result are marked as held in single form.
    sel.single.assign(t.body().origins.size(), 0);
    for (uint32_t k = 0; k < operands; k++)
      if (kinds[k] == vt::real && o.operand_access(k) == access::f32) sel.single[values[k]] = 1;
    if (result_kind == vt::real && ra == access::f32) sel.single[result] = 1;
  }
  // A 32-byte result held in a register stays live past the instruction.
  if (result_bytes == 32 && t.everywhere[result].kind == native::place::xmm)
    sel.upper_parts.push_back(uint64_t(4 * index + 3) << 32 | 0xFFFFFFFFu);

  // The harness: r15 the block, rbp inside it, operands into their places.
  amd64::assembly& h = t.text;
  // The harness needs VEX moves for 32-byte operands whatever is being tested. The flag is put
  // back just before the selection, so the operation sees the mode of the setup, and is raised
  // again for the stores after it.
  const bool avx = h.avx;
  h.avx = true;
  // rbp and r15 belong to the caller and are restored before the return. The block's address comes
  // in rdi, the first argument register of the System V convention, and is moved to r15 to free
  // rdi.
  h.push(amd64::rbp);
  h.push(amd64::r15);
  h.mov(amd64::r15, amd64::rdi);
  h.lea(amd64::rbp, in_block(frame_size));
  for (uint32_t k = 0; k < operands; k++) {
    const loc l = t.everywhere[values[k]];
    const amd64::mem m = in_block(data_at + 64 * int32_t(k));
    // Only operands in registers are loaded. Those in slots are written into the block directly,
    // and a remade or absent operand needs nothing.
    if (l.kind == native::place::xmm && is_vector(o.operand_access(k))) {
      vector_move(h, l.number, m, vector_bytes(o.operand_access(k)), false);
    } else if (l.kind == native::place::xmm) {
      if (sel.is_single(values[k])) h.movss_load(l.number, m);
      else h.movsd_load(l.number, m);
    } else if (l.kind == native::place::gpr) {
      h.load64(l.number, m);
    }
  }
  h.avx = avx;
  sel.lanes(index, t.body().insts[index]);
  h.avx = true;
  const loc rl = t.everywhere[result];
  const amd64::mem rm = in_block(data_at + 256);
  // A result in a slot is read back from the block, so only register results are stored. The
  // single form writes 4 bytes and leaves the 4 above them as the fill pattern.
  if (rl.kind == native::place::xmm && result_vector) vector_move(h, rl.number, rm, result_bytes, true);
  else if (rl.kind == native::place::xmm && sel.is_single(result)) h.movss_store(rm, rl.number);
  else if (rl.kind == native::place::xmm) h.movsd_store(rm, rl.number);
  else if (rl.kind == native::place::gpr) h.store64(rm, rl.number);
  // Clears the upper halves the harness itself may have filled, before control returns to compiled
  // C++ code.
  h.vzeroupper();
  h.pop(amd64::r15);
  h.pop(amd64::rbp);
  h.byte(0xC3);
  // Appends the pool behind the return instruction and patches the loads, so it has to run after
  // the last instruction and before the bytes are copied out.
  sel.write_constants();

  // The block: memory operands in their slots, the others in the data.
  std::vector<uint8_t> block(block_size, 0xA5);
  uint8_t* const base = block.data();
  auto slot_address = [&](uint32_t v) {
    // slot() gives an operand relative to rbp, and rbp will be base + frame_size, so its
    // displacement leads to the same bytes from here.
    const amd64::mem m = sel.slot(v);
    return base + frame_size + m.disp;
  };
  for (uint32_t k = 0; k < operands; k++) {
    const access a = o.operand_access(k);
    uint8_t* data = base + data_at + 64 * k;
    if (is_vector(a)) {
      // All 64 bytes are copied even for a 16-byte operand. The distances between slots and
      // between data places leave room for that, and the lanes past the operand's width hold
      // values that a form reading too far would pick up.
      std::memcpy(data, vectors[k], 64);
      if (t.everywhere[values[k]].kind == native::place::slot) std::memcpy(slot_address(values[k]), vectors[k], 64);
    } else if (a == access::f32 && sel.is_single(values[k])) {
      // Scalars are kept as doubles in the inputs; a value held as a single has to reach its
      // register in single form.
      const uint32_t single = uint32_t(bits_of(float(f64_of(scalars[k]))));
      std::memcpy(data, &single, 4);
    } else {
      std::memcpy(data, &scalars[k], 8);
    }
  }

  // The mapping is writable while the bytes go in and executable only afterwards, never both at
  // once.
  std::memcpy(code, h.bytes.data(), h.bytes.size());
  if (!platform::protect_memory(code, 1 << 16, platform::access::read_execute)) {
    out.problem = "code not made executable";
    platform::unmap_memory(code, 1 << 16);
    return out;
  }
  reinterpret_cast<void (*)(void*)>(code)(base);
  platform::unmap_memory(code, 1 << 16);

  // The result is taken from its slot, from the data area, or as one 8-byte word. For an f32 held
  // as a single the upper half of that word is fill, which compare() masks off.
  if (rl.kind == native::place::slot) std::memcpy(out.got.bytes, slot_address(result), result_bytes);
  else if (result_vector) std::memcpy(out.got.bytes, base + data_at + 256, result_bytes);
  else std::memcpy(&out.got.word, base + data_at + 256, 8);
  // What the selector reported counts as a failure even when the code ran, and only the first
  // report is passed on.
  if (!t.problems.empty()) out.problem = t.problems[0];
  out.ok = out.problem.empty();
  return out;
}


// The inputs of round r: vectors of test lanes (with an equal lane now and
// then), masks, shuffle orders and gather indices where the operation
// reads them, and the scalars.
struct inputs {
  uint8_t vectors[3][64] = {};
  uint64_t scalars[3] = {};
  // For a gather, scalars[0] is the address of this buffer, so the inputs must stay alive, and the
  // table must not be resized, until the run is over.
  std::vector<uint8_t> table;
};

// Counts on both sides of each lane width, 40 and 100 that lie well past some widths, and a count
// with all 32 bits set, which must not be cut to its low bits. Fifteen rounds use each of them
// once.
constexpr uint64_t counts[] = {0, 1, 3, 7, 8, 15, 16, 31, 32, 40, 63, 64, 65, 100, 0xFFFFFFFF};

void make_inputs(const operation& o, uint32_t r, inputs& in) {
  using namespace native::lane_code;
  const uint8_t t = o.t;
  // All 64 bytes are filled whatever the operation's width, so that the lanes beyond it are not
  // zero.
  const uint32_t n = std::max<uint32_t>(1, 64 * 8 / lane_bits(t));
  for (uint32_t k = 0; k < 3; k++)
    for (uint32_t lane = 0; lane < n; lane++) set(in.vectors[k], t, lane, test_lane(t, r * 7 + k * 5 + lane));
  // Random-looking operands would seldom agree, so in even rounds lane 1 is the same in both,
  // which gives the comparisons an equal pair.
  if (r % 2 == 0) set(in.vectors[1], t, 1, get(in.vectors[0], t, 1));
  const uint32_t lanes = o.lanes();
  switch (o.low()) {
    case native::lane_code::select:
      // The mask has to consist of whole lanes, since its meaning with mixed bits is not modelled.
      // One lane in three is true, and the round shifts which.
      for (uint32_t lane = 0; lane < n; lane++) set(in.vectors[0], t, lane, (lane + r) % 3 == 0 ? ~uint64_t(0) : 0);
      break;
    case shuffle:
      std::memset(in.vectors[1], 0, 64);
      // The remainder keeps the indices inside the vector. With four lanes in round 0 they are 1,
      // 2, 3, 0.
      for (uint32_t lane = 0; lane < lanes; lane++) in.vectors[1][lane] = uint8_t((lane * 5 + r * 3 + 1) % lanes);
      break;
    case gather: {
      // Indices stay below 37, so even 8-byte lanes reach no further than byte 296 of these 512.
      in.table.assign(64 * 8, 0);
      for (uint32_t lane = 0; lane < 64 * 8 / (lane_bits(t) / 8); lane++) set(in.table.data(), t, lane, test_lane(t, lane + r));
      std::memset(in.vectors[1], 0, 64);
      // Eight indices are the most a gather of 32 bytes needs. In round 0 they run 0, 7, 14, 21,
      // 28, 35, 5, 12, which is not in rising order throughout.
      for (uint32_t lane = 0; lane < 8; lane++) {
        const uint32_t i = (lane * 7 + r) % 37;
        std::memcpy(in.vectors[1] + 4 * lane, &i, 4);
      }
      in.scalars[0] = reinterpret_cast<uint64_t>(in.table.data());
      break;
    }
    default: break;
  }
  // Only shifts read this as their count; for a single lane it is replaced further down by the
  // second operand's value.
  in.scalars[1] = counts[r % (sizeof counts / sizeof counts[0])];
  if (o.low() == splat) {
    const uint64_t v = test_lane(t, r * 3 + 1);
    // Real scalars travel as doubles, so an f32 value is widened first. Widening is exact, and the
    // splat has to round it back to the same bits.
    in.scalars[0] = t == native::lane::f32 ? bits_of(double(f32_of(v))) : v;
    // In odd rounds a signed lane comes sign-extended to 64 bits, with ones above the lane, so a
    // splat that lets those bits into the neighbouring lanes gives itself away.
    if (!lane_real(t) && r % 2 == 1 && lane_signed(t)) in.scalars[0] = uint64_t(number(v, t));
  }
  // A single lane is its operands' scalars.
  if (o.width < 16)
    for (uint32_t k = 0; k < 3; k++) {
      // Here operands are passed as scalars and not as vectors, so lane 0 of each vector becomes
      // the scalar, again as a double for f32.
      const uint64_t v = get(in.vectors[k], t, 0);
      in.scalars[k] = t == native::lane::f32 ? bits_of(double(f32_of(v))) : v;
    }
}

// Whether two lanes agree: exactly, or both NaN where arithmetic made one.
bool same_lane(uint64_t want, uint64_t got, uint8_t t, bool arithmetic) {
  if (want == got) return true;
  // The sign and payload of a NaN that arithmetic makes can depend on the order of the operands,
  // so any NaN will do there.
  return arithmetic && is_nan(want, t) && is_nan(got, t);
}

// The operations listed here move or mask bits and have to carry a NaN through unchanged, so they
// are compared bit by bit. Everything else may answer NaN with another NaN.
bool arithmetic_code(uint32_t code) {
  using namespace native::lane_code;
  switch (code & 0xFF) {
    case and_: case or_: case xor_: case negate: case not_: case absolute: case native::lane_code::select: case splat:
    case shuffle: case reinterpret: case upper: case join: case gather: case extract:
      return false;
    default: return true;
  }
}

// Compares what ran with the model; the text says how it differs, or is
// empty.
std::string compare(const operation& o, const setup& s, const outcome& want, const ran& got) {
  if (!got.ok) return "not run: " + got.problem;
  const access ra = o.result_access();
  const bool arithmetic = arithmetic_code(o.code);
  char text[160];
  if (is_vector(ra)) {
    // Four operations give lanes of another type than they read; their results are cut into lanes
    // of the type in the second byte.
    uint8_t to = o.t;
    const uint32_t low = o.low();
    if (low == native::lane_code::convert || low == native::lane_code::widen_low ||
        low == native::lane_code::widen_high || low == native::lane_code::narrow)
      to = o.second();
    const uint32_t lanes = vector_bytes(ra) * 8 / lane_bits(to);
    for (uint32_t k = 0; k < lanes; k++) {
      const uint64_t w = get(want.bytes, to, k), g = get(got.got.bytes, to, k);
      if (!same_lane(w, g, to, arithmetic)) {
        std::snprintf(text, sizeof text, "lane %u: want %llx, got %llx", k, (unsigned long long)w, (unsigned long long)g);
        return text;
      }
    }
    return "";
  }
  uint64_t w = want.word, g = got.got.word;
  const uint32_t low = o.low();
  if (is_real_access(ra)) {
    // A real result is a double unless it is held as a single.
    const uint8_t t = o.t;
    if (t == native::lane::f32 && !s.singles) {
      // Held as a double, the result must be a value that a single can represent. One that is not
      // was never rounded to f32, and narrowing it here without this check would hide that.
      const double d = f64_of(got.got.word);
      if (!std::isnan(d) && double(float(d)) != d) return "an f32 result held as a double that is no single";
      g = bits_of(float(d));
    }
    // The store of a single wrote only the low 4 bytes, so the upper half of the word says
    // nothing.
    if (t == native::lane::f32) g &= 0xFFFFFFFF, w &= 0xFFFFFFFF;
    if (same_lane(w, g, t, arithmetic)) return "";
  } else if (low >= native::lane_code::sum && low <= native::lane_code::most) {
    // Only the lane's own bits carry a reduction.
    const uint64_t m = mask_of(lane_bits(o.t));
    if ((w & m) == (g & m)) return "";
  } else if (low == native::lane_code::extract) {
    // An extracted lane has to fill the whole register by its type: i32 -1 must read as 64 ones,
    // u32 0xFFFFFFFF as 4294967295.
    if (uint64_t(number(w, o.t)) == g) return "";
  } else if (w == g) {
    return "";
  }
  std::snprintf(text, sizeof text, "want %llx, got %llx", (unsigned long long)w, (unsigned long long)g);
  return text;
}

std::string describe(const operation& o, const setup& s, uint32_t round) {
  // Indexed by the lane type's number, and the place names by the order of `places`; a change to
  // either numbering has to be followed here.
  static const char* const lane_names[10] = {"i8", "u8", "i16", "u16", "i32", "u32", "i64", "u64", "f32", "f64"};
  static const char* const place_names[] = {"memory", "registers", "into first", "into second", "second nowhere"};
  return "code " + std::to_string(o.low()) + "/" + std::to_string(o.second()) + " " + lane_names[o.t] + " x" +
         std::to_string(o.lanes()) + " at " + std::to_string(o.width) + " bytes, " +
         place_names[int(s.where)] + (s.wide_code ? ", wide" : "") + (s.singles ? ", singles" : "") +
         (s.remade_scalar ? ", constant scalar" : "") + ", round " + std::to_string(round);
}

// Every combination the emitter offers, run as every placement allows.
TEST(LaneSelection, EveryOfferedCombinationComputesWhatItMeans) {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP() << "this processor has no AVX2 and FMA";
  const bool wide_lanes = host_avx512();
  uint32_t combinations = 0, runs = 0, failures = 0;
  for (uint32_t low = 1; low <= 46; low++) {
    if (low == native::lane_code::pass || low == native::lane_code::pack) continue;
    // Codes from 38 up read the second byte. The ten values serve as target lane types for
    // conversions and as lane numbers 0 to 9 for extract.
    for (uint32_t second = 0; second < (low >= 38 ? 10u : 1u); second++) {
      const uint32_t code = low | second << 8;
      for (uint8_t t = 0; t < 10; t++)
        for (uint32_t width : {4u, 8u, 16u, 32u, 64u}) {
          if (width * 8 < lane_bits(t)) continue;
          operation o{code, t, width};
          // The compiler itself says which combinations exist, so one that becomes available is
          // covered without a change here.
          if (compiler::lanes_need(code, t, o.count()) == compiler::lanes_impossible) continue;
          if (width == 64 && !wide_lanes) continue;
          combinations++;
          const bool shifts = low == native::lane_code::shift_left || low == native::lane_code::shift_right;
          // A shift runs once with each count; four rounds are enough for the rest to meet
          // different lanes.
          const uint32_t rounds = shifts ? uint32_t(sizeof counts / sizeof counts[0]) : 4;
          std::vector<setup> setups;
          for (bool wide_code : {false, true}) {
            for (places p : {places::memory, places::registers, places::into_first, places::into_second,
                             places::second_nowhere}) {
              // 64-byte operands and results go to slots whatever the setup says, so the register
              // placements would only repeat the first one.
              if (width == 64 && p != places::memory && p != places::second_nowhere) continue;
              if (p == places::second_nowhere && (compiler::lanes_operands(code) < 2 || !is_vector(o.operand_access(1))))
                continue;
              setups.push_back({o, p, wide_code, false, false});
            }
            const bool scalar = low == native::lane_code::splat || shifts || low == native::lane_code::gather || width < 16;
            // Added where the operation reads a scalar: the value of a splat, a shift's count, a
            // gather's base, or the operands of a single lane.
            if (scalar) setups.push_back({o, places::registers, wide_code, false, true});
            // The setups with values held as singles are for f32 operations that take or give a
            // scalar.
            if (t == native::lane::f32 && (width < 16 || low == native::lane_code::splat ||
                                           low == native::lane_code::extract || low == native::lane_code::sum ||
                                           low == native::lane_code::product))
              setups.push_back({o, places::registers, wide_code, true, false});
          }
          for (const setup& s : setups)
            for (uint32_t r = 0; r < rounds; r++) {
              inputs in;
              make_inputs(o, r, in);
              // A value with no place reads as zero, and the model has to be given the same zeros.
              if (s.where == places::second_nowhere) std::memset(in.vectors[1], 0, 64);
              const uint8_t* vectors[3] = {in.vectors[0], in.vectors[1], in.vectors[2]};
              const outcome want = model(o, vectors, in.scalars);
              const ran got = run_lanes(s, vectors, in.scalars);
              runs++;
              const std::string differs = compare(o, s, want, got);
              // Each failure is counted but only the first 30 are printed, so that one broken form
              // does not bury the report.
              if (!differs.empty() && ++failures <= 30) ADD_FAILURE() << describe(o, s, r) << ": " << differs;
            }
        }
    }
  }
  EXPECT_EQ(failures, 0u) << "of " << runs << " runs";
  // Guards against a sweep that passes because almost everything was skipped. The 64-byte
  // combinations are not counted on a processor without AVX-512, so the bound has to hold without
  // them.
  EXPECT_GT(combinations, 400u);
  if (!wide_lanes) std::printf("this processor has no AVX-512: the 64-byte lanes were not run\n");
}

// ---- The exact code of the forms ----

uint32_t vector_at(stand& t, vt kind, loc l) {
  // The defining instruction is never selected; it only gives the operand a value number and a
  // kind. An empty loc leaves the operand without a place.
  const uint32_t v = t.bl.value(op::vzero, {}, kind);
  t.place(v, l);
  return v;
}

// A lanes instruction of the code, lane type and width over the operands,
// its result placed at `to`.
uint32_t lanes_of(stand& t, uint32_t code, uint8_t lane, uint32_t width, std::initializer_list<uint32_t> operands,
                  vt kind, loc to) {
  const std::vector<uint32_t> list(operands);
  const uint32_t v = t.bl.value(op::lanes, list, kind, code, uint64_t(lane) | uint64_t(width) << 8);
  t.place(v, to);
  return v;
}

// The selector handed in is older than the values the case has just added, so the columns are
// sized and the view renewed after the last value and before the selection.
void select_lanes(stand& t, native::selector& s, uint32_t v) {
  const uint32_t i = inst_of(t, v);
  t.size_columns();
  t.renew(s);
  s.lanes(i, t.body().insts[i]);
}

constexpr loc x(uint8_t n) { return loc::in_xmm(n); }

TEST(LaneSelection, FormsOfTheSixteenAndThirtyTwoBytePaths) {
  using native::lane::i16;
  using native::lane::i32;
  using native::lane::u16;
  const form_case cases[] = {
      {"a result nothing reads gives no code", false, [](stand& t, native::selector& s) {
         uint32_t a = vector_at(t, vt::v128, x(5)), b = vector_at(t, vt::v128, x(6));
         // An empty place for the result means that nobody reads it, and the selection has to stop
         // before it emits anything.
         select_lanes(t, s, lanes_of(t, 1, i32, 16, {a, b}, vt::v128, loc{}));
       }, "", ""},
      {"an addition into the first operand's register is one paddd", false, [](stand& t, native::selector& s) {
         uint32_t a = vector_at(t, vt::v128, x(7)), b = vector_at(t, vt::v128, x(9));
         select_lanes(t, s, lanes_of(t, 1, i32, 16, {a, b}, vt::v128, x(7)));
       }, "66 41 0F FE F9", "paddd %xmm9,%xmm7"},
      {"and into the second's too, since it commutes", false, [](stand& t, native::selector& s) {
         uint32_t a = vector_at(t, vt::v128, x(9)), b = vector_at(t, vt::v128, x(7));
         select_lanes(t, s, lanes_of(t, 1, i32, 16, {a, b}, vt::v128, x(7)));
       }, "66 41 0F FE F9", "paddd %xmm9,%xmm7"},
      {"a subtraction into the second operand's register goes through register 0", false,
       [](stand& t, native::selector& s) {
         uint32_t a = vector_at(t, vt::v128, x(9)), b = vector_at(t, vt::v128, x(7));
         // Copying the first operand to register 7 at once would destroy the second, and a
         // subtraction cannot swap them. Both are fetched into registers 0 and 1, and the result
         // moves to its place last.
         select_lanes(t, s, lanes_of(t, 2, i32, 16, {a, b}, vt::v128, x(7)));
       }, "66 41 0F 6F C1 66 0F 6F CF 66 0F FA C1 66 0F 6F F8",
       "movdqa %xmm9,%xmm0; movdqa %xmm7,%xmm1; psubd %xmm1,%xmm0; movdqa %xmm0,%xmm7"},
      {"a subtraction into the first operand's register is one psubd", false, [](stand& t, native::selector& s) {
         uint32_t a = vector_at(t, vt::v128, x(7)), b = vector_at(t, vt::v128, x(9));
         select_lanes(t, s, lanes_of(t, 2, i32, 16, {a, b}, vt::v128, x(7)));
       }, "66 41 0F FA F9", "psubd %xmm9,%xmm7"},
      {"i16 less-than is pcmpgtw with the operands swapped", false, [](stand& t, native::selector& s) {
         uint32_t a = vector_at(t, vt::v128, x(5)), b = vector_at(t, vt::v128, x(6));
         // pcmpgtw tests whether the destination is greater than the source. Since a < b is b > a,
         // the second operand is copied to the result's register and compared with the first.
         select_lanes(t, s, lanes_of(t, 20, i16, 16, {a, b}, vt::v128, x(7)));
       }, "66 0F 6F FE 66 0F 65 FD", "movdqa %xmm6,%xmm7; pcmpgtw %xmm5,%xmm7"},
      {"u16 less-than flips the sign bits first", false, [](stand& t, native::selector& s) {
         uint32_t a = vector_at(t, vt::v128, x(5)), b = vector_at(t, vt::v128, x(6));
         // SSE has no unsigned greater-than for lanes. Flipping the top bit maps unsigned order
         // onto signed order: 0 becomes -32768 and 0xFFFF becomes 32767. The load shows address 0
         // because the pool is not written in this case.
         select_lanes(t, s, lanes_of(t, 20, u16, 16, {a, b}, vt::v128, x(7)));
       }, "F3 0F 6F 14 25 00 00 00 00 66 0F 6F C5 66 0F 6F CE 66 0F EF C2 66 0F EF CA 66 0F 65 C8 66 0F 6F C1 "
          "66 0F 6F F8",
       "movdqu 0x0,%xmm2; movdqa %xmm5,%xmm0; movdqa %xmm6,%xmm1; pxor %xmm2,%xmm0; pxor %xmm2,%xmm1; "
       "pcmpgtw %xmm0,%xmm1; movdqa %xmm1,%xmm0; movdqa %xmm0,%xmm7"},
      {"a 32-byte addition is one VEX.256 instruction and a vzeroupper", false, [](stand& t, native::selector& s) {
         uint32_t a = vector_at(t, vt::v256, x(5)), b = vector_at(t, vt::v256, x(6));
         // VEX takes three operands, so no copy is needed. The vzeroupper follows because the
         // function is not wide and no 32-byte value is recorded as staying in a register.
         select_lanes(t, s, lanes_of(t, 1, native::lane::f32, 32, {a, b}, vt::v256, x(7)));
       }, "C5 D4 58 FE C5 F8 77", "vaddps %ymm6,%ymm5,%ymm7; vzeroupper"},
      {"the multiply of i32 lanes outside wide code is emulated", false, [](stand& t, native::selector& s) {
         uint32_t a = vector_at(t, vt::v128, x(5)), b = vector_at(t, vt::v128, x(6));
         // pmuludq multiplies only the even lanes. Copies shifted right by 32 bring the odd lanes
         // into their place for a second multiplication, pshufd collects the low half of each
         // product, and punpckldq interleaves even and odd again.
         select_lanes(t, s, lanes_of(t, 3, i32, 16, {a, b}, vt::v128, x(7)));
       }, "66 0F 6F C5 66 0F 6F CE 66 0F 6F D0 66 0F 6F D9 66 0F F4 C1 B8 20 00 00 00 66 48 0F 6E E0 66 0F D3 D4 "
          "B8 20 00 00 00 66 48 0F 6E E0 66 0F D3 DC 66 0F F4 D3 66 0F 70 C0 08 66 0F 70 D2 08 66 0F 62 C2 66 0F 6F F8",
       "movdqa %xmm5,%xmm0; movdqa %xmm6,%xmm1; movdqa %xmm0,%xmm2; movdqa %xmm1,%xmm3; pmuludq %xmm1,%xmm0; "
       "mov $0x20,%eax; movq %rax,%xmm4; psrlq %xmm4,%xmm2; mov $0x20,%eax; movq %rax,%xmm4; psrlq %xmm4,%xmm3; "
       "pmuludq %xmm3,%xmm2; pshufd $0x8,%xmm0,%xmm0; pshufd $0x8,%xmm2,%xmm2; punpckldq %xmm2,%xmm0; "
       "movdqa %xmm0,%xmm7"},
      {"and is one pmulld in wide code", true, [](stand& t, native::selector& s) {
         // The case marks its function as wide itself, as the selection goes by the body's flag.
         t.body().wide = true;
         uint32_t a = vector_at(t, vt::v128, x(5)), b = vector_at(t, vt::v128, x(6));
         select_lanes(t, s, lanes_of(t, 3, i32, 16, {a, b}, vt::v128, x(7)));
       }, "C4 E2 51 40 FE", "vpmulld %xmm6,%xmm5,%xmm7"},
      {"a single f64 lane rounded down is one roundsd", false, [](stand& t, native::selector& s) {
         uint32_t a = t.bl.real(0);
         t.place(a, x(5));
         // Immediate 9 is rounding down, 1, together with 8, which keeps the inexact exception
         // quiet.
         select_lanes(t, s, lanes_of(t, 14, native::lane::f64, 8, {a}, vt::real, x(6)));
       }, "0F 28 C5 66 0F 3A 0B C0 09 0F 28 F0", "movaps %xmm5,%xmm0; roundsd $0x9,%xmm0,%xmm0; movaps %xmm0,%xmm6"},
      {"an operand with no place is the zero vector", false, [](stand& t, native::selector& s) {
         uint32_t a = vector_at(t, vt::v128, loc{}), b = vector_at(t, vt::v128, x(6));
         // Register 0 is cleared in place of a load and then serves as the mask. The rest is the
         // usual select: and, and-not, or.
         select_lanes(t, s, lanes_of(t, 24, i32, 16, {a, b, b}, vt::v128, x(7)));
       }, "0F 57 C0 66 0F 6F CE 66 0F 6F D6 0F 54 C8 0F 55 C2 0F 56 C1 66 0F 6F F8",
       "xorps %xmm0,%xmm0; movdqa %xmm6,%xmm1; movdqa %xmm6,%xmm2; andps %xmm0,%xmm1; andnps %xmm2,%xmm0; "
       "orps %xmm1,%xmm0; movdqa %xmm0,%xmm7"},
  };
  check_forms(cases);
}

TEST(LaneSelection, FormsOfReshapingAndTheWidePath) {
  using namespace native::lane;
  const form_case cases[] = {
      {"i32 to i16 lanes keep their low bytes through one shuffle table", false, [](stand& t, native::selector& s) {
         uint32_t a = vector_at(t, vt::v256, x(5));
         select_lanes(t, s, lanes_of(t, 38 | i16 << 8, i32, 32, {a}, vt::v128, x(6)));
         // Takes the two low bytes of each 4-byte lane; an index with its top bit set writes a
         // zero byte. pshufb works within 16 bytes, so both halves of the source are packed by the
         // same table and then joined.
         const uint8_t half[16] = {0, 1, 4, 5, 8, 9, 12, 13, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
         // The 16-byte table stands twice, as each constant fills 32 bytes and can be loaded at
         // either width.
         ASSERT_EQ(s.constants.size(), 32u);
         EXPECT_EQ(std::memcmp(s.constants.data(), half, 16), 0);
         EXPECT_EQ(std::memcmp(s.constants.data() + 16, half, 16), 0);
       }, "C5 FD 6F C5 C4 E3 7D 39 C1 01 F3 0F 6F 14 25 00 00 00 00 C4 E2 79 00 C2 C4 E2 71 00 CA C5 F9 6C C1 "
       "66 0F 6F F0 C5 F8 77",
       "vmovdqa %ymm5,%ymm0; vextracti128 $0x1,%ymm0,%xmm1; movdqu 0x0,%xmm2; vpshufb %xmm2,%xmm0,%xmm0; "
       "vpshufb %xmm2,%xmm1,%xmm1; vpunpcklqdq %xmm1,%xmm0,%xmm0; movdqa %xmm0,%xmm6; vzeroupper"},
      {"u16 to f32 lanes at 32 bytes: zero extension, then the conversion", false, [](stand& t, native::selector& s) {
         uint32_t a = vector_at(t, vt::v128, x(5));
         // After zero extension each value lies between 0 and 65535, so the signed conversion
         // gives the right number for unsigned lanes.
         select_lanes(t, s, lanes_of(t, 38 | f32 << 8, u16, 16, {a}, vt::v256, x(6)));
       }, "66 0F 6F C5 C4 E2 7D 33 C0 C5 FC 5B C0 C5 FD 6F F0 C5 F8 77",
       "movdqa %xmm5,%xmm0; vpmovzxwd %xmm0,%ymm0; vcvtdq2ps %ymm0,%ymm0; vmovdqa %ymm0,%ymm6; vzeroupper"},
      {"lanes of one width as another are the bits as they are", false, [](stand& t, native::selector& s) {
         uint32_t a = vector_at(t, vt::v128, x(5));
         select_lanes(t, s, lanes_of(t, 38 | u32 << 8, i32, 16, {a}, vt::v128, x(6)));
       }, "66 0F 6F C5 66 0F 6F F0", "movdqa %xmm5,%xmm0; movdqa %xmm0,%xmm6"},
      {"narrowing at 32 bytes puts the halves back in order", false, [](stand& t, native::selector& s) {
         uint32_t a = vector_at(t, vt::v256, x(5)), b = vector_at(t, vt::v256, x(6));
         // vpackssdw packs inside each 128-bit half, which leaves the 8-byte groups in the order
         // a0, b0, a1, b1. The permutation 0xd8 picks groups 0, 2, 1, 3 and restores a0, a1, b0,
         // b1.
         select_lanes(t, s, lanes_of(t, 44 | i16 << 8, i32, 32, {a, b}, vt::v256, x(7)));
       }, "C5 FD 6F C5 C5 FD 6F CE C5 FD 6B C1 C4 E3 FD 00 C0 D8 C5 FD 6F F8 C5 F8 77",
       "vmovdqa %ymm5,%ymm0; vmovdqa %ymm6,%ymm1; vpackssdw %ymm1,%ymm0,%ymm0; vpermq $0xd8,%ymm0,%ymm0; "
       "vmovdqa %ymm0,%ymm7; vzeroupper"},
      {"a gather of f64 lanes at 32 bytes takes its indices as 16 bytes", false, [](stand& t, native::selector& s) {
         uint32_t base = t.bl.word(0);
         t.place(base, loc::in_gpr(amd64::rsi));
         uint32_t at = vector_at(t, vt::v128, x(5));
         // Four 32-bit indices fit in an xmm register though the result is 32 bytes. The
         // instruction clears its mask as it loads, so the mask of ones is built afresh, and mask,
         // index and result have to be three different registers.
         select_lanes(t, s, lanes_of(t, 45, f64, 32, {base, at}, vt::v256, x(6)));
       }, "48 89 F0 66 0F 6F CD C5 ED 76 D2 C5 FD EF C0 C4 E2 ED 92 04 C8 C5 FD 6F F0 C5 F8 77",
       "mov %rsi,%rax; movdqa %xmm5,%xmm1; vpcmpeqd %ymm2,%ymm2,%ymm2; vpxor %ymm0,%ymm0,%ymm0; vgatherdpd "
       "%ymm2,(%rax,%xmm1,8),%ymm0; vmovdqa %ymm0,%ymm6; vzeroupper"},
      {"the lower half of 32 bytes is the fetch and the store", false, [](stand& t, native::selector& s) {
         uint32_t a = vector_at(t, vt::v256, x(5));
         // Fetching all 32 bytes and storing 16 is the whole operation, since the lower half is
         // already where it belongs.
         select_lanes(t, s, lanes_of(t, 39, i32, 32, {a}, vt::v128, x(6)));
       }, "C5 FD 6F C5 66 0F 6F F0 C5 F8 77",
       "vmovdqa %ymm5,%ymm0; movdqa %xmm0,%xmm6; vzeroupper"},
      {"a 64-byte operand with no place is a cleared zmm16", false, [](stand& t, native::selector& s) {
         uint32_t a = vector_at(t, vt::v512, loc{});
         // The immediate 0x0f is the truth table of "not the first input", which makes vpternlogd
         // a complement. The result goes to the outgoing words, addressed from rsp.
         select_lanes(t, s, lanes_of(t, 9, i32, 64, {a}, vt::v512, loc::out_word(0)));
       }, "62 A1 7D 40 EF C0 62 A3 7D 40 25 C0 0F 62 E1 FE 48 7F 84 24 00 00 00 00",
       "vpxord %zmm16,%zmm16,%zmm16; vpternlogd $0xf,%zmm16,%zmm16,%zmm16; vmovdqu64 %zmm16,0x0(%rsp)"},
      {"64-byte operands load a lane of 16 bytes at a time", false, [](stand& t, native::selector& s) {
         uint32_t a = vector_at(t, vt::v512, loc::out_word(8));
         uint32_t b = vector_at(t, vt::v512, loc{});
         t.in_slot(b, 7, 64);
         // The operand in the frame slot is listed first and so lands in zmm16, the one from the
         // outgoing words in zmm17. Each is put together from four 16-byte pieces.
         select_lanes(t, s, lanes_of(t, 10, i64, 64, {b, a}, vt::v512, loc::out_word(16)));
       }, "62 E2 7D 48 5A 85 80 FF FF FF 62 E3 7D 40 38 85 90 FF FF FF 01 62 E3 7D 40 38 85 A0 FF FF FF 02 62 "
       "E3 7D 40 38 85 B0 FF FF FF 03 62 E2 7D 48 5A 8C 24 40 00 00 00 62 E3 75 40 38 8C 24 50 00 00 00 01 "
       "62 E3 75 40 38 8C 24 60 00 00 00 02 62 E3 75 40 38 8C 24 70 00 00 00 03 62 A2 FD 40 39 C1 62 E1 FE "
       "48 7F 84 24 80 00 00 00",
       "vbroadcasti32x4 -0x80(%rbp),%zmm16; vinserti32x4 $0x1,-0x70(%rbp),%zmm16,%zmm16; vinserti32x4 "
       "$0x2,-0x60(%rbp),%zmm16,%zmm16; vinserti32x4 $0x3,-0x50(%rbp),%zmm16,%zmm16; vbroadcasti32x4 "
       "0x40(%rsp),%zmm17; vinserti32x4 $0x1,0x50(%rsp),%zmm17,%zmm17; vinserti32x4 "
       "$0x2,0x60(%rsp),%zmm17,%zmm17; vinserti32x4 $0x3,0x70(%rsp),%zmm17,%zmm17; vpminsq "
       "%zmm17,%zmm16,%zmm16; vmovdqu64 %zmm16,0x80(%rsp)"},
      {"a 64-byte select of f32 lanes blends under k1", false, [](stand& t, native::selector& s) {
         uint32_t m = vector_at(t, vt::v512, loc::out_word(0)), a = vector_at(t, vt::v512, loc::out_word(8));
         uint32_t b = vector_at(t, vt::v512, loc::out_word(16));
         // vpmovd2m takes the top bit of each mask lane into k1. The blend then gives zmm17, the
         // second operand, where the bit is set and zmm18 elsewhere.
         select_lanes(t, s, lanes_of(t, 24, f32, 64, {m, a, b}, vt::v512, loc::out_word(24)));
       }, "62 E2 7D 48 5A 84 24 00 00 00 00 62 E3 7D 40 38 84 24 10 00 00 00 01 62 E3 7D 40 38 84 24 20 00 00 "
       "00 02 62 E3 7D 40 38 84 24 30 00 00 00 03 62 E2 7D 48 5A 8C 24 40 00 00 00 62 E3 75 40 38 8C 24 50 "
       "00 00 00 01 62 E3 75 40 38 8C 24 60 00 00 00 02 62 E3 75 40 38 8C 24 70 00 00 00 03 62 E2 7D 48 5A "
       "94 24 80 00 00 00 62 E3 6D 40 38 94 24 90 00 00 00 01 62 E3 6D 40 38 94 24 A0 00 00 00 02 62 E3 6D "
       "40 38 94 24 B0 00 00 00 03 62 B2 7E 48 39 C8 62 A2 6D 41 65 C1 62 E1 FE 48 7F 84 24 C0 00 00 00",
       "vbroadcasti32x4 0x0(%rsp),%zmm16; vinserti32x4 $0x1,0x10(%rsp),%zmm16,%zmm16; vinserti32x4 "
       "$0x2,0x20(%rsp),%zmm16,%zmm16; vinserti32x4 $0x3,0x30(%rsp),%zmm16,%zmm16; vbroadcasti32x4 "
       "0x40(%rsp),%zmm17; vinserti32x4 $0x1,0x50(%rsp),%zmm17,%zmm17; vinserti32x4 "
       "$0x2,0x60(%rsp),%zmm17,%zmm17; vinserti32x4 $0x3,0x70(%rsp),%zmm17,%zmm17; vbroadcasti32x4 "
       "0x80(%rsp),%zmm18; vinserti32x4 $0x1,0x90(%rsp),%zmm18,%zmm18; vinserti32x4 "
       "$0x2,0xa0(%rsp),%zmm18,%zmm18; vinserti32x4 $0x3,0xb0(%rsp),%zmm18,%zmm18; vpmovd2m %zmm16,%k1; "
       "vblendmps %zmm17,%zmm18,%zmm16{%k1}; vmovdqu64 %zmm16,0xc0(%rsp)"},
      {"a 64-byte u32 greater-than compares with predicate 6", false, [](stand& t, native::selector& s) {
         uint32_t a = vector_at(t, vt::v512, loc::out_word(0)), b = vector_at(t, vt::v512, loc::out_word(8));
         // Predicate 6 is "not less or equal", which for integers is greater. The comparison
         // answers in k1, and vpmovm2d widens it back to lanes of ones and zeros.
         select_lanes(t, s, lanes_of(t, 22, u32, 64, {a, b}, vt::v512, loc::out_word(16)));
       }, "62 E2 7D 48 5A 84 24 00 00 00 00 62 E3 7D 40 38 84 24 10 00 00 00 01 62 E3 7D 40 38 84 24 20 00 00 "
       "00 02 62 E3 7D 40 38 84 24 30 00 00 00 03 62 E2 7D 48 5A 8C 24 40 00 00 00 62 E3 75 40 38 8C 24 50 "
       "00 00 00 01 62 E3 75 40 38 8C 24 60 00 00 00 02 62 E3 75 40 38 8C 24 70 00 00 00 03 62 B3 7D 40 1E "
       "C9 06 62 E2 7E 48 38 C1 62 E1 FE 48 7F 84 24 80 00 00 00",
       "vbroadcasti32x4 0x0(%rsp),%zmm16; vinserti32x4 $0x1,0x10(%rsp),%zmm16,%zmm16; vinserti32x4 "
       "$0x2,0x20(%rsp),%zmm16,%zmm16; vinserti32x4 $0x3,0x30(%rsp),%zmm16,%zmm16; vbroadcasti32x4 "
       "0x40(%rsp),%zmm17; vinserti32x4 $0x1,0x50(%rsp),%zmm17,%zmm17; vinserti32x4 "
       "$0x2,0x60(%rsp),%zmm17,%zmm17; vinserti32x4 $0x3,0x70(%rsp),%zmm17,%zmm17; vpcmpnleud "
       "%zmm17,%zmm16,%k1; vpmovm2d %k1,%zmm16; vmovdqu64 %zmm16,0x80(%rsp)"},
      {"64-byte mask bits: 32 of i16 lanes through kmovd, 8 of i64 lanes through kmovw", false,
       [](stand& t, native::selector& s) {
         uint32_t a = vector_at(t, vt::v512, loc::out_word(0));
         // 32 lanes need a 32-bit mask move, and 8 lanes fit the 16-bit one. Either clears the
         // rest of the register. The operand is loaded anew for the second selection, as nothing
         // is kept between instructions.
         select_lanes(t, s, lanes_of(t, 28, i16, 64, {a}, vt::word, loc::in_gpr(amd64::rdi)));
         select_lanes(t, s, lanes_of(t, 28, i64, 64, {a}, vt::word, loc::in_gpr(amd64::r9)));
       }, "62 E2 7D 48 5A 84 24 00 00 00 00 62 E3 7D 40 38 84 24 10 00 00 00 01 62 E3 7D 40 38 84 24 20 00 00 "
       "00 02 62 E3 7D 40 38 84 24 30 00 00 00 03 62 B2 FE 48 29 C8 C5 FB 93 F9 62 E2 7D 48 5A 84 24 00 00 "
       "00 00 62 E3 7D 40 38 84 24 10 00 00 00 01 62 E3 7D 40 38 84 24 20 00 00 00 02 62 E3 7D 40 38 84 24 "
       "30 00 00 00 03 62 B2 FE 48 39 C8 C5 78 93 C9",
       "vbroadcasti32x4 0x0(%rsp),%zmm16; vinserti32x4 $0x1,0x10(%rsp),%zmm16,%zmm16; vinserti32x4 "
       "$0x2,0x20(%rsp),%zmm16,%zmm16; vinserti32x4 $0x3,0x30(%rsp),%zmm16,%zmm16; vpmovw2m %zmm16,%k1; "
       "kmovd %k1,%edi; vbroadcasti32x4 0x0(%rsp),%zmm16; vinserti32x4 $0x1,0x10(%rsp),%zmm16,%zmm16; "
       "vinserti32x4 $0x2,0x20(%rsp),%zmm16,%zmm16; vinserti32x4 $0x3,0x30(%rsp),%zmm16,%zmm16; vpmovq2m "
       "%zmm16,%k1; kmovw %k1,%r9d"},
  };
  check_forms(cases);
}

// ---- The constant pool ----

TEST(LaneSelection, EqualConstantsAreStoredOnceAndPatchedWhereTheyAreLoaded) {
  stand t;
  t.build.text_base = 0x401000;
  native::selector s = t.make();
  // The filler shifts the loads away from offset 0. Five bytes and three loads of nine end the
  // code at 32, so the pool starts at 0x401020 and its second constant is at 0x401040.
  t.text.bytes.assign(5, 0x90);
  s.splat_bits(1, 0x8000000080000000ull, false);
  // Same bits as the load before it but at 32 bytes: both widths have to share one constant.
  s.splat_bits(2, 0x8000000080000000ull, true);
  s.splat_bits(3, 0x0A0A0A0A0A0A0A0Aull, false);
  ASSERT_EQ(s.constants.size(), 64u);
  ASSERT_EQ(s.constant_uses.size(), 3u);
  // A use packs the constant's number in its low half and, in its high half, the offset of the 4
  // address bytes to patch.
  EXPECT_EQ(s.constant_uses[0] & 0xFFFFFFFF, 0u);
  EXPECT_EQ(s.constant_uses[1] & 0xFFFFFFFF, 0u);
  EXPECT_EQ(s.constant_uses[2] & 0xFFFFFFFF, 1u);
  // Taken before the pool is written, as the text grows by the padding and the constants.
  const uint64_t code_end = t.text.length();
  s.write_constants();
  // The pool starts at the next multiple of 32, after zero bytes.
  const uint64_t pool = (code_end + 31) / 32 * 32;
  ASSERT_EQ(t.text.length(), pool + 64);
  for (uint64_t i = code_end; i < pool; i++) EXPECT_EQ(t.text.bytes[i], 0) << i;
  EXPECT_EQ(t.text.get_u32(s.constant_uses[0] >> 32), uint32_t(0x401000 + pool));
  EXPECT_EQ(t.text.get_u32(s.constant_uses[1] >> 32), uint32_t(0x401000 + pool));
  EXPECT_EQ(t.text.get_u32(s.constant_uses[2] >> 32), uint32_t(0x401000 + pool + 32));
  for (uint64_t i = 0; i < 32; i++) EXPECT_EQ(t.text.bytes[pool + 32 + i], 0x0A);
  EXPECT_EQ(listing_of(std::vector<uint8_t>(t.text.bytes.begin() + 5, t.text.bytes.begin() + long(code_end))),
            "movdqu 0x401020,%xmm1; vmovdqu 0x401020,%ymm2; movdqu 0x401040,%xmm3");
}

TEST(LaneSelection, PoolsPadOnlyWhereTheCodeEndsUnaligned) {
  // Code ending on a multiple of 32: the pool follows at once; a block of
  // zero bytes is a constant like any other; no constant, no pool.
  stand t;
  native::selector s = t.make();
  s.load_constant(0, 0, false);
  // Fills the code up to 64 with one-byte nops behind the load. The pool is then expected at 64
  // with its 32 bytes ending at 96, and as the text base is 0 here, the patched address is 64 as
  // well.
  t.text.bytes.resize(64, 0x90);
  s.write_constants();
  EXPECT_EQ(t.text.length(), 96u);
  EXPECT_EQ(t.text.get_u32(s.constant_uses[0] >> 32), 64u);
  stand u;
  native::selector w = u.make();
  // Seven bytes would need padding if there were a pool; without constants not even the padding
  // may appear.
  u.text.bytes.resize(7, 0x90);
  w.write_constants();
  EXPECT_EQ(u.text.length(), 7u);
}

// ---- Upper halves ----

TEST(LaneSelection, VzeroupperFollowsThirtyTwoByteCodeWhereNoSuchValueStaysInARegister) {
  // A 32-byte value in a register from point 10 to point 50: an operation
  // at position 5 (point 24 after it) leaves the upper halves, one at
  // position 12 (point 52) clears them; so does one at position 12 when the
  // stretch ends at 52 itself. Wide code never needs it here.
  const struct {
    // `slot` is the instruction's position, and `stretch` holds the first point in its high half
    // and the last in its low half. The point after position p is 4p + 4: 24 for 5, 48 for 11, 52
    // for 12. The end does not count as inside, so a stretch to 52 is over at position 12.
    uint32_t slot;
    uint64_t stretch;
    bool wide_code;
    bool emitted;
  } cases[] = {{5, 10ull << 32 | 50, false, false}, {12, 10ull << 32 | 50, false, true},
               {11, 10ull << 32 | 50, false, false}, {12, 10ull << 32 | 52, false, true},
               {5, 10ull << 32 | 50, true, false}, {12, 10ull << 32 | 50, true, false}};
  for (const auto& c : cases) {
    stand t;
    native::selector s = t.make();
    t.body().wide = c.wide_code;
    s.upper_parts.push_back(c.stretch);
    // The table leads from an instruction's index to its position. Only the entry that is used has
    // to be right, and it maps to itself.
    std::vector<uint32_t> slots(c.slot + 1, 0);
    slots[c.slot] = c.slot;
    t.view.slots = slots;
    t.renew(s);
    s.settle_upper(c.slot, true);
    // The second call must add nothing: the wanted text holds at most one vzeroupper for the pair.
    s.settle_upper(c.slot, false);
    EXPECT_EQ(hex_of(t.text.bytes), c.emitted ? "C5 F8 77" : "") << c.slot << (c.wide_code ? " wide" : "");
  }
}

TEST(LaneSelection, ZeroVectorsByWidthAndPlace) {
  const form_case cases[] = {
      {"64 bytes in memory are four 16-byte stores of xmm0", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.value(op::vzero, {}, vt::v512);
         t.in_slot(v, 7, 64);
         t.renew(s);
         // One cleared xmm register is stored four times. No ymm register is written, so no
         // vzeroupper follows.
         s.zero_lanes(inst_of(t, v), t.body().insts[inst_of(t, v)]);
       }, "0F 57 C0 F3 0F 7F 45 80 F3 0F 7F 45 90 F3 0F 7F 45 A0 F3 0F 7F 45 B0",
       "xorps %xmm0,%xmm0; movdqu %xmm0,-0x80(%rbp); movdqu %xmm0,-0x70(%rbp); movdqu %xmm0,-0x60(%rbp); "
       "movdqu %xmm0,-0x50(%rbp)"},
      {"64 bytes with no place are nothing", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.value(op::vzero, {}, vt::v512);
         t.renew(s);
         s.zero_lanes(inst_of(t, v), t.body().insts[inst_of(t, v)]);
       }, "", ""},
      {"32 bytes in a register outside wide code, then vzeroupper", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.value(op::vzero, {}, vt::v256);
         t.place(v, x(9));
         t.renew(s);
         s.zero_lanes(inst_of(t, v), t.body().insts[inst_of(t, v)]);
       }, "C4 41 34 57 C9 C5 F8 77", "vxorps %ymm9,%ymm9,%ymm9; vzeroupper"},
      {"a 32-byte load through r8 takes the three-byte VEX prefix", false, [](stand&, native::selector& s) {
         // Reaching r8 as a base takes a prefix bit that the two-byte VEX form lacks; the store
         // through r13 needs it too, along with the bit for register 12.
         s.load_vector(3, amd64::at(amd64::r8, 0), true);
         s.store_vector(amd64::at(amd64::r13, 8), 12, true);
       }, "C4 C1 7E 6F 18 C4 41 7E 7F 65 08", "vmovdqu (%r8),%ymm3; vmovdqu %ymm12,0x8(%r13)"},
  };
  check_forms(cases);
}

// The edge cases that the sweep meets among many, each on its own.
TEST(LaneSelection, EdgeLanes) {
  using namespace native::lane;
  // Lanes not listed in `a` and `b` are zero, and only the lanes listed in `want` are checked.
  // Real lanes are written as bit patterns, so that signed zeros and NaN can be told apart.
  struct edge {
    const char* name;
    operation o;
    std::vector<uint64_t> a, b;
    uint64_t scalar;
    std::vector<uint64_t> want;  // lanes of the result, or the scalar
  };
  const uint64_t minus_zero32 = 0x80000000, nan32 = 0x7FC00000;
  // An operation is given by its code number, lane type and width. In the byte sum, 16 * 255 is
  // 4080, which is 15 * 256 + 240, so 240 stays in the lane.
  const edge edges[] = {
      {"200 x 3 in bytes is 88, in every lane", {3, u8, 16}, {200, 200, 200, 200}, {3, 3, 3, 3}, 0, {88, 88, 88, 88}},
      {"the same bits as i8 lanes", {3, i8, 32}, {200, 56, 200}, {3, 253, 3}, 0, {88, 88, 88}},
      {"min(+0, -0) and min(-0, +0) are -0; max is +0", {10, f32, 16}, {0, minus_zero32}, {minus_zero32, 0}, 0,
       {minus_zero32, minus_zero32}},
      {"max of the zeros", {11, f32, 32}, {0, minus_zero32}, {minus_zero32, 0}, 0, {0, 0}},
      {"min of 1 and NaN is NaN", {10, f32, 16}, {0x3F800000}, {nan32}, 0, {nan32}},
      {"u32 0xFFFFFFFF to f32 is 4294967296", {38 | f32 << 8, u32, 16}, {0xFFFFFFFF, 1}, {}, 0,
       {0x4F800000, 0x3F800000}},
      {"f32 -1.5, 3.9, 3e9 to u32 are 0, 3, 0", {38 | u32 << 8, f32, 16}, {0xBFC00000, 0x4079999A, 0x4F32D05E}, {}, 0,
       {0, 3, 0}},
      {"f32 lanes 1e8, 1, -1e8, 1 sum to 1 from the lowest lane up", {32, f32, 16},
       {0x4CBEBC20, 0x3F800000, 0xCCBEBC20, 0x3F800000}, {}, 0, {0x3F800000}},
      {"sixteen u8 lanes of 255 sum to 240 in the lane", {32, u8, 16}, std::vector<uint64_t>(16, 255), {}, 0, {240}},
      {"i8 -128 shifted right by 1 is -64", {27, i8, 16}, {0x80}, {}, 1, {0xC0}},
      {"u8 128 shifted right by 1 is 64, nothing from the next byte", {27, u8, 16}, {0x80, 0xFF}, {}, 1, {64, 127}},
      {"i8 shifted right by 40 acts as by 7", {27, i8, 16}, {0x80, 0x7F}, {}, 40, {0xFF, 0}},
      {"i32 shifted right by 40 acts as by 31", {27, i32, 32}, {0x80000000, 5}, {}, 40, {0xFFFFFFFF, 0}},
      {"i64 -1 shifted right by 63 is -1", {27, i64, 16}, {~uint64_t(0)}, {}, 63, {~uint64_t(0)}},
      {"abs of the most negative i64 is itself", {12, i64, 32}, {uint64_t(1) << 63}, {}, 0, {uint64_t(1) << 63}},
      {"-x of i8 -128 is -128", {8, i8, 16}, {0x80}, {}, 0, {0x80}},
      {"0.5, 1.5, -0.5 to nearest even are 0, 2, -0", {17, f32, 16}, {0x3F000000, 0x3FC00000, 0xBF000000}, {}, 0,
       {0, 0x40000000, minus_zero32}},
      {"and away from zero 1, 2, -1", {36, f32, 16}, {0x3F000000, 0x3FC00000, 0xBF000000}, {}, 0,
       {0x3F800000, 0x40000000, 0xBF800000}},
      {"mask bits of an i32 mask true, false, true, true are 13", {28, i32, 16}, {~uint64_t(0), 0, ~uint64_t(0), ~uint64_t(0)},
       {}, 0, {13}},
      {"mask bits of i16 lanes with lane 7 true are 128", {28, i16, 16}, {0, 0, 0, 0, 0, 0, 0, 0xFFFF}, {}, 0, {128}},
      {"lane 5 of eight u32 lanes of all ones is 4294967295", {46 | 5 << 8, u32, 32}, {0, 0, 0, 0, 0, 0xFFFFFFFF},
       {}, 0, {0xFFFFFFFF}},
      {"and of i32 lanes -1", {46 | 5 << 8, i32, 32}, {0, 0, 0, 0, 0, 0xFFFFFFFF}, {}, 0, {~uint64_t(0)}},
  };
  for (const edge& e : edges) {
    const operation& o = e.o;
    if (o.width == 64 && !host_avx512()) continue;
    inputs in;
    for (size_t k = 0; k < e.a.size(); k++) set(in.vectors[0], o.t, uint32_t(k), e.a[k]);
    for (size_t k = 0; k < e.b.size(); k++) set(in.vectors[1], o.t, uint32_t(k), e.b[k]);
    // Scalar operand 1 is a shift's count; the other operations in the table do not read it.
    in.scalars[1] = e.scalar;
    const uint8_t* vectors[3] = {in.vectors[0], in.vectors[1], in.vectors[2]};
    for (bool wide_code : {false, true}) {
      const ran got = run_lanes({o, places::registers, wide_code, false, false}, vectors, in.scalars);
      ASSERT_TRUE(got.ok) << e.name << ": " << got.problem;
      const access ra = o.result_access();
      if (!is_vector(ra)) {
        uint64_t w = got.got.word;
        // Only the lane's own bits of an integer reduction are defined, so the rest of the
        // register is dropped before comparing.
        if (o.low() == 32 && !lane_real(o.t)) w &= mask_of(lane_bits(o.t));
        // The run holds real scalars as doubles, so an f32 result is narrowed before its bits are
        // compared with the table.
        if (is_real_access(ra) && o.t == f32) w = bits_of(float(f64_of(w)));
        EXPECT_EQ(w, e.want[0]) << e.name << (wide_code ? " (wide)" : "");
        continue;
      }
      // Code 38 converts, so its result is read in lanes of the target type from the second byte.
      uint8_t to = o.low() == 38 ? o.second() : o.t;
      for (size_t k = 0; k < e.want.size(); k++)
        EXPECT_EQ(get(got.got.bytes, to, uint32_t(k)), e.want[k]) << e.name << ", lane " << k << (wide_code ? " (wide)" : "");
    }
  }
}

// ---- Every lane encoding against the disassembler ----

// The lane opcodes by how the lane files encode them, over all register
// pairs: the SSE form, the VEX.128 form under AVX and the VEX.256 form.
TEST(LaneSelection, EncodingsByWidthAgreeWithTheDisassembler) {
  using namespace native::lane_op;
  // The shapes differ in how the listing names the registers. `count` and `narrow_source` read an
  // xmm register even when the destination is ymm: a shift count is always in the low 8 bytes, and
  // a widening reads fewer bytes than it writes.
  enum shape { two, one, one_imm, shuffle_imm, two_imm, count, narrow_source };
  struct form {
    const char* name;
    uint32_t word;
    shape kind;
    bool wide_only = false;
    bool sixteen_only = false;
  };
  const form forms[] = {
      {"addps", addps, two},   {"subpd", real(native::lane::f64, 0x5C), two}, {"mulps", mulps, two},
      {"divpd", real(native::lane::f64, 0x5E), two}, {"minps", minps, two}, {"maxpd", real(native::lane::f64, 0x5F), two},
      {"andps", andps, two},   {"andnpd", real(native::lane::f64, 0x55), two}, {"orps", orps, two},
      {"xorps", xorps, two},   {"pxor", pxor, two},     {"pand", pand, two},     {"pandn", pandn, two},
      {"por", por, two},       {"paddb", paddb, two},   {"paddw", paddw, two},   {"paddd", paddd, two},
      {"paddq", paddq, two},   {"psubb", psubb, two},   {"psubw", psubw, two},   {"psubd", psubd, two},
      {"psubq", psubq, two},   {"pmullw", pmullw, two}, {"pmuludq", pmuludq, two}, {"pmulld", pmulld, two},
      {"psadbw", psadbw, two}, {"pcmpeqb", pcmpeqb, two}, {"pcmpeqw", pcmpeqw, two}, {"pcmpeqd", pcmpeqd, two},
      {"pcmpeqq", pcmpeqq, two}, {"pcmpgtb", pcmpgtb, two}, {"pcmpgtw", pcmpgtw, two}, {"pcmpgtd", pcmpgtd, two},
      {"pcmpgtq", pcmpgtq, two}, {"pshufb", pshufb, two}, {"punpcklbw", punpcklbw, two},
      {"punpckldq", punpckldq, two}, {"punpcklqdq", punpcklqdq, two}, {"unpcklps", unpcklps, two},
      {"unpcklpd", unpcklpd, two}, {"packsswb", packsswb, two}, {"packuswb", packuswb, two},
      {"packssdw", packssdw, two}, {"packusdw", packusdw, two}, {"pminsb", pminsb, two}, {"pmaxsb", pmaxsb, two},
      {"pminub", pminub, two}, {"pmaxub", pmaxub, two}, {"pminsw", pminsw, two}, {"pmaxsw", pmaxsw, two},
      {"pminuw", pminuw, two}, {"pmaxuw", pmaxuw, two}, {"pminsd", pminsd, two}, {"pmaxsd", pmaxsd, two},
      {"pminud", pminud, two}, {"pmaxud", pmaxud, two}, {"movhlps", movhlps, two, false, true},
      {"movlhps", movlhps, two, false, true},
      {"psllw", psllw, count}, {"pslld", pslld, count}, {"psllq", psllq, count}, {"psraw", psraw, count},
      {"psrad", psrad, count}, {"psrlw", psrlw, count}, {"psrld", psrld, count}, {"psrlq", psrlq, count},
      {"movdqa", movdqa, one}, {"sqrtps", sqrtps, one}, {"sqrtpd", real(native::lane::f64, 0x51), one},
      {"cvtdq2ps", cvtdq2ps, one}, {"cvttps2dq", cvttps2dq, one}, {"pabsb", pabsb, one}, {"pabsw", pabsw, one},
      {"pabsd", pabsd, one}, {"cvtps2pd", cvtps2pd, narrow_source}, {"pmovzxbd", pmovzxbd, narrow_source},
      {"pmovzxbq", pmovzxbq, narrow_source}, {"pmovsxwd", p38(0x23), narrow_source},
      {"pmovzxdq", p38(0x35), narrow_source}, {"vpbroadcastb", vpbroadcastb, narrow_source},
      {"roundps", roundps, one_imm}, {"roundpd", roundpd, one_imm}, {"vpermq", vpermq, one_imm, true},
      {"pshufd", pshufd, shuffle_imm}, {"pshuflw", pshuflw, shuffle_imm},
      {"cmpps", cmpps, two_imm}, {"cmppd", real(native::lane::f64, 0xC2), two_imm}, {"shufps", shufps, two_imm},
  };
  // The disassembler folds the immediate of a packed comparison into the mnemonic, so immediate 1
  // prints as cmpltps and not as cmpps with an operand.
  const char* const predicates_named[8] = {"eq", "lt", "le", "unord", "neq", "nlt", "nle", "ord"};
  stand t;
  native::selector s = t.make();
  std::vector<oracle::listed> list;
  // Runs on across forms and registers, so the immediates 0 to 7 come in turn and each form meets
  // all of them.
  int k = 0;
  for (int mode = 0; mode < 3; mode++) {  // SSE, VEX.128, VEX.256
    const bool wide = mode == 2;
    t.text.avx = mode >= 1;
    const std::string v = mode >= 1 ? "v" : "";
    for (const form& f : forms) {
      if ((f.wide_only && !wide) || (f.sixteen_only && wide)) continue;
      // Names that already start with "vp" are printed as they stand; the others get a "v" in the
      // two VEX modes.
      const bool vex_named = std::string(f.name).rfind("vp", 0) == 0 && f.word != vpbroadcastb ? true : false;
      for (uint8_t d = 0; d < 16; d++)
        for (uint8_t r = 0; r < 16; r++) {
          // The broadcast exists only as a VEX instruction, so the SSE mode leaves it out.
          if (f.word == vpbroadcastb && mode == 0) continue;
          const uint8_t immediate = uint8_t(k++ % 8);
          auto reg = [&](uint8_t n) { return wide ? oracle::ymm(n) : oracle::xmm(n); };
          const std::string name = (vex_named || f.word == vpbroadcastb ? "" : v) + f.name;
          std::string text;
          const uint64_t at = t.text.length();
          switch (f.kind) {
            case two:
              // The listing puts sources first and the destination last. vop() computes d = d op
              // r, and the VEX form spells out d as the first source as well, which SSE leaves
              // implied.
              text = name + " " + reg(r) + "," + (mode >= 1 ? reg(d) + "," : "") + reg(d);
              s.vop(f.word, wide, d, r);
              break;
            case count:
              text = name + " " + oracle::xmm(r) + "," + (mode >= 1 ? reg(d) + "," : "") + reg(d);
              s.vop(f.word, wide, d, r);
              break;
            case one:
              text = name + " " + reg(r) + "," + reg(d);
              s.vop1(f.word, wide, d, r);
              break;
            case narrow_source:
              text = name + " " + oracle::xmm(r) + "," + reg(d);
              s.vop1(f.word, wide, d, r);
              break;
            case one_imm:
              text = name + " " + oracle::imm(immediate, 1) + "," + reg(r) + "," + reg(d);
              s.vop1(f.word, wide, d, r, immediate);
              break;
            case shuffle_imm:
              text = name + " " + oracle::imm(immediate, 1) + "," + reg(r) + "," + reg(d);
              s.vop1_imm(f.word, wide, d, r, immediate);
              break;
            case two_imm:
              if (f.word == shufps) {
                text = name + " " + oracle::imm(immediate, 1) + "," + reg(r) + "," + (mode >= 1 ? reg(d) + "," : "") +
                       reg(d);
              } else {
                text = v + "cmp" + predicates_named[immediate] + (f.word == cmpps ? "ps " : "pd ") + reg(r) + "," +
                       (mode >= 1 ? reg(d) + "," : "") + reg(d);
              }
              s.vop_imm(f.word, wide, d, r, immediate);
              break;
          }
          // Each entry ties a range of bytes to its text, so an instruction of the wrong length is
          // noticed as well as one with the wrong operands.
          list.push_back({at, t.text.length(), text});
        }
    }
  }
  // The operand moves by width, and every bit set.
  for (uint8_t d = 0; d < 16; d++) {
    t.text.avx = false;
    uint64_t at = t.text.length();
    // With the AVX flag down a 32-byte move must still come out as VEX, since SSE has no
    // instruction of that width.
    s.vmove(true, d, uint8_t(15 - d));
    list.push_back({at, t.text.length(), "vmovdqa " + oracle::ymm(uint8_t(15 - d)) + "," + oracle::ymm(d)});
    at = t.text.length();
    s.all_ones(d, true, true);
    // A comparison of a register with itself gives ones only if it holds whatever the contents:
    // the real form uses the predicate that is always true, because a NaN does not equal itself,
    // while integer equality needs no such care.
    list.push_back({at, t.text.length(), "vcmptrueps " + oracle::ymm(d) + "," + oracle::ymm(d) + "," + oracle::ymm(d)});
    at = t.text.length();
    s.all_ones(d, true, false);
    list.push_back({at, t.text.length(), "vpcmpeqd " + oracle::ymm(d) + "," + oracle::ymm(d) + "," + oracle::ymm(d)});
  }
  // The whole text is checked in one pass at the end, after each range and its expected line have
  // been recorded.
  oracle::check_listing(t.text.bytes, list);
}

}  // namespace
