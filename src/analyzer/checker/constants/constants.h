// Constant arithmetic and the reading of literals: folding operators over
// two constants, adding with overflow detection, comparing, range tests,
// truncation to a type's width, and the scalars that literal texts spell.
// None of these makes a note; a result that cannot be represented is not
// folded, and the caller decides what to say.
#pragma once

#include <string>
#include <string_view>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

// Folds a binary operator over two constants; false when it does not fold
// (an overflow, a division by zero, a lost bit, an operator without a fold).
bool fold_binary(tk op, constant a, constant b, constant& out);
// The value truncated to the width of an integer type (aliases followed
// through resolved targets); reals and other types give the value unchanged.
constant wrap_constant(const checker& c, constant value, u32 type);
// A real converted to an integer type as `as` does: NaN gives 0, a value at
// or past the type's bounds gives the nearest bound, anything else truncates
// toward zero. Other types get the truncation alone, saturated at 2^64-1.
constant saturate_real(const checker& c, double x, u32 type);

// The non-negative integer an integer literal's text spells, with its base
// prefix and its unsigned suffix; false when it needs more than 64 bits.
bool read_integer(std::string_view text, constant& out);
// The f64 nearest a real literal's text (its single-precision suffix
// dropped); 0.0 for a text that does not parse.
double read_real(std::string_view text);
// The same rounded once, straight to the nearest f32: reading an f64 first
// and rounding that again can land one step off.
float read_real32(std::string_view text);
// The value of hex digits, any other byte counting as 0; no overflow test.
u64 read_hex(std::string_view text);
// The code of a character literal, its quotes included in the text.
u64 read_character(std::string_view token_text);
// Appends the bytes that the body of a text literal (between its quotes)
// stands for, its escapes decoded.
void decode_text(std::string_view raw, std::string& out);

// Reads of a constant.
inline u64 magnitude_of(constant v) { return v.floating ? 0 : v.word; }
double real_of(constant v);
// The value as a real: the real itself, or the integer converted.
double as_real(constant v);
// The integer of a magnitude and a sign, negative only when not zero.
inline constant integer_of(u64 magnitude, bool negative) { return {magnitude, negative && magnitude != 0, false}; }
// The 64-bit two's-complement form of an integer.
inline u64 twos_of(constant v) { return v.negative ? ~v.word + 1 : v.word; }
// The integer a 64-bit two's-complement form reads as when signed.
inline constant signed_of(u64 bits) {
  return (bits >> 63) ? integer_of(~bits + 1, true) : integer_of(bits, false);
}
constant real_constant(double v);
inline constant truth_of(bool b) { return {b ? 1u : 0u, false, false}; }

}  // namespace analyzer
