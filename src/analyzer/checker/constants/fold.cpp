// Folding operators over constants, with the overflow and the lost bits
// that keep a result from folding.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "analyzer/checker/constants/constants.h"

namespace analyzer {

namespace {

// The largest magnitude a constant holds. Sums and products are tested against it by subtraction
// and division, so the test itself cannot wrap.
constexpr u64 all_ones = ~u64(0);

// Bitwise, logical and shift operators land in `default`, so a real operand keeps them from
// folding. Division by zero does fold here, to an infinity or a NaN, unlike the integer path in
// `fold_binary`.
bool fold_reals(tk op, double a, double b, constant& out) {
  switch (op) {
    case tk::equals: out = truth_of(a == b); return true;
    case tk::noteq: out = truth_of(!(a == b)); return true;
    case tk::less: out = truth_of(a < b); return true;
    case tk::lesseq: out = truth_of(a <= b); return true;
    case tk::more: out = truth_of(a > b); return true;
    case tk::moreeq: out = truth_of(a >= b); return true;
    case tk::plus: out = real_constant(a + b); return true;
    case tk::minus: out = real_constant(a - b); return true;
    case tk::star: out = real_constant(a * b); return true;
    case tk::slash: out = real_constant(a / b); return true;
    case tk::modulo: out = real_constant(std::fmod(a, b)); return true;
    default: return false;
  }
}

// Reads a bitwise result back: as a signed number when asked, else as an
// unsigned magnitude.
constant bits_back(u64 bits, bool as_signed) { return as_signed ? signed_of(bits) : integer_of(bits, false); }

}  // namespace

// The word carries the bit pattern of the f64, not its magnitude, so it is copied out rather than
// cast.
double real_of(constant v) {
  if (!v.floating) return 0.0;
  double d;
  std::memcpy(&d, &v.word, sizeof d);
  return d;
}

// Magnitudes above 2^53 may round: 9007199254740993 becomes 9007199254740992, so a mixed
// comparison can find the two equal.
double as_real(constant v) {
  if (v.floating) return real_of(v);
  double d = static_cast<double>(v.word);
  return v.negative ? -d : d;
}

constant real_constant(double v) {
  constant c;
  std::memcpy(&c.word, &v, sizeof v);
  c.floating = true;
  return c;
}

// A NaN on either side gives 0, the same answer as equality. `fold_binary` hands reals to
// `fold_reals` before it would ask here.
int compare_constants(constant a, constant b) {
  if (a.floating || b.floating) {
    double x = as_real(a), y = as_real(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // The sign counts only with a nonzero word, so a zero marked negative equals a plain zero.
  bool an = a.negative && a.word != 0, bn = b.negative && b.word != 0;
  if (an != bn) return an ? -1 : 1;
  if (a.word == b.word) return 0;
  bool below = a.word < b.word;
  // Among negatives the larger magnitude is the smaller number: for -5 and -3, 5 < 3 is false and
  // flips to true, giving -1.
  if (an) below = !below;
  return below ? -1 : 1;
}

// Adds a signed magnitude. Equal signs add and may overflow; unequal signs subtract the smaller
// magnitude from the larger, which cannot. 3 plus -5 takes the middle branch and gives 2,
// negative.
bool fold_add(constant a, u64 magnitude, bool negative, constant& out) {
  bool an = a.negative && a.word != 0;
  if (an == negative) {
    if (all_ones - magnitude < a.word) return false;
    out = integer_of(a.word + magnitude, negative);
  } else if (magnitude > a.word) {
    out = integer_of(magnitude - a.word, negative);
  } else {
    out = integer_of(a.word - magnitude, an);
  }
  return true;
}

bool fold_binary(tk op, constant a, constant b, constant& out) {
  if (a.floating || b.floating) return fold_reals(op, as_real(a), as_real(b), out);
  u64 x = a.word, y = b.word;
  bool an = a.negative && x != 0, bn = b.negative && y != 0;
  switch (op) {
    case tk::equals: out = truth_of(compare_constants(a, b) == 0); return true;
    case tk::noteq: out = truth_of(compare_constants(a, b) != 0); return true;
    case tk::less: out = truth_of(compare_constants(a, b) < 0); return true;
    case tk::lesseq: out = truth_of(compare_constants(a, b) <= 0); return true;
    case tk::more: out = truth_of(compare_constants(a, b) > 0); return true;
    case tk::moreeq: out = truth_of(compare_constants(a, b) >= 0); return true;
    case tk::plus: return fold_add(a, y, bn, out);
    // Subtraction adds with the sign flipped: 5 - -3 becomes 5 + 3. A zero arrives as a negative
    // zero magnitude, which leaves `a` unchanged.
    case tk::minus: return fold_add(a, y, !bn, out);
    case tk::star:
      // Divides before multiplying, as the product would wrap unseen: for x = y = 2^32 the
      // quotient is 2^32 - 1, below y, so nothing folds.
      if (x != 0 && all_ones / x < y) return false;
      out = integer_of(x * y, an != bn);
      return true;
    case tk::slash:
      if (y == 0) return false;
      // Working on magnitudes truncates toward zero, so -7 / 2 is -3; the remainder below takes
      // the left operand's sign, so -7 % 2 is -1.
      out = integer_of(x / y, an != bn);
      return true;
    case tk::modulo:
      if (y == 0) return false;
      out = integer_of(x % y, an);
      return true;
    case tk::logand: out = truth_of(x != 0 && y != 0); return true;
    case tk::logor: out = truth_of(x != 0 || y != 0); return true;
    case tk::bitand_: out = bits_back(twos_of(a) & twos_of(b), an || bn); return true;
    case tk::bitor_: out = bits_back(twos_of(a) | twos_of(b), an || bn); return true;
    // Two negative operands cancel their top bits, as in -1 ^ -2, which is 1, so only differing
    // signs read the result as signed.
    case tk::bitxor: out = bits_back(twos_of(a) ^ twos_of(b), an != bn); return true;
    case tk::lshift: {
      if (bn || y >= 64) return false;
      u64 r = x << y;
      // Shifting back shows whether a bit fell off the top: 2^63 << 1 leaves 0, which does not
      // return to 2^63. Counts of 64 and more were refused above because C++ leaves them
      // undefined.
      if ((r >> y) != x) return false;
      out = integer_of(r, an);
      return true;
    }
    case tk::rshift: {
      if (bn) return false;
      // The C++ shift is undefined from 64 on, so the limit is written out: -1 for a negative
      // value, zero for the rest.
      if (y >= 64) {
        out = an ? integer_of(1, true) : constant{};
        return true;
      }
      if (an) {
        // An arithmetic shift of the two's-complement form.
        auto bits = static_cast<std::int64_t>(twos_of(a));
        // Rounds down, where division truncates: -5 >> 1 is -3, but -5 / 2 is -2.
        out = signed_of(static_cast<u64>(bits >> y));
      } else {
        out = integer_of(x >> y, false);
      }
      return true;
    }
    default: return false;
  }
}

// Keeps the low bits that the integer type holds and reads them back in its signedness: at width
// 8, 300 becomes 44 unsigned, and 200 becomes -56 signed. Reals and types that are not integers
// give the value back unchanged.
constant wrap_constant(const checker& c, constant value, u32 type) {
  u32 t = type;
  for (u32 steps = 0; steps < 32 && t != 0 && c.types.kind_of(t) == ty::named; ++steps) {
    u32 d = c.types.first_of(t);
    // An alias with no target yet ends the chase while still named, so the value is then returned
    // as it is.
    if (c.decls.kind(d) != dk::alias_type || c.decls.targets[d] == 0) break;
    t = c.decls.targets[d];
  }
  u8 k = c.types.kind_of(t);
  if (value.floating || (k != ty::signed_ && k != ty::unsigned_)) return value;
  u32 w = c.types.first_of(t);
  u64 bits = twos_of(integer_of(value.word, value.negative));
  if (w < 64 && w > 0) {
    u64 mask = (u64(1) << w) - 1;
    bits &= mask;
    if (k == ty::signed_ && ((bits >> (w - 1)) & 1)) bits |= ~mask;
  }
  return k == ty::signed_ ? signed_of(bits) : integer_of(bits, false);
}

constant saturate_real(const checker& c, double x, u32 type) {
  if (std::isnan(x)) return {};
  u32 t = type;
  for (u32 steps = 0; steps < 32 && t != 0 && c.types.kind_of(t) == ty::named; ++steps) {
    u32 d = c.types.first_of(t);
    if (c.decls.kind(d) != dk::alias_type || c.decls.targets[d] == 0) break;
    t = c.decls.targets[d];
  }
  u8 k = c.types.kind_of(t);
  u32 w = c.types.first_of(t);
  if ((k == ty::signed_ || k == ty::unsigned_) && w > 0 && w <= 64) {
    bool is_signed = k == ty::signed_;
    // The bounds are exact powers of two in f64, so the tests below are exact.
    double lo = is_signed ? -std::ldexp(1.0, static_cast<int>(w) - 1) : 0.0;
    // One past the largest value, hence the `>=` below. At width 64 the largest value itself has
    // no exact f64, so the limits returned are built from integer shifts instead.
    double hi = std::ldexp(1.0, static_cast<int>(is_signed ? w - 1 : w));
    if (x <= lo) return is_signed ? integer_of(u64(1) << (w - 1), true) : constant{};
    if (x >= hi)
      return is_signed ? integer_of((u64(1) << (w - 1)) - 1, false)
                       : integer_of(w >= 64 ? ~u64(0) : (u64(1) << w) - 1, false);
  }
  double a = std::fabs(x);
  // The clamp comes before the cast, since casting an f64 of 2^64 or more to u64 is undefined. The
  // cast drops the fraction, so -3.7 has magnitude 3 and becomes -3.
  u64 m = a >= 0x1p64 ? ~u64(0) : a >= 1.0 ? static_cast<u64>(a) : 0;
  return wrap_constant(c, integer_of(m, x < 0), type);
}

}  // namespace analyzer
