// The folds compute through the machine's own word operations, which write
// out every case C++ leaves undefined: the smallest word divided by -1 is
// itself, a remainder by -1 is 0, shifts by 64 or more (counted unsigned)
// give 0 or the sign, reals saturate into words and NaN gives 0.
#include "compiler/optimizer/folds.h"

#include "compiler/intermediate/numbers.h"
#include "compiler/intermediate/words.h"

namespace compiler::optimizer {

namespace words = compiler::intermediate::words;

// Operands and results are raw 64-bit patterns, and the kind alone decides whether they are read
// as signed. An empty result means the operation was not folded, so a caller must test for it: a
// folded 0 is a value like any other.
std::optional<uint64_t> fold_word(op kind, uint64_t a, uint64_t b) {
  switch (kind) {
    // Unsigned arithmetic wraps modulo 2^64, so one sum serves both signs: all ones plus 1 gives
    // 0, just as -1 + 1 does.
    case op::add: return a + b;
    case op::sub: return a - b;
    case op::mul: return a * b;
    // The zero test comes first because a division by 0 has no value to fold to. The explicit
    // optional gives both arms of the conditional one type.
    case op::divs: return b == 0 ? std::nullopt : std::optional(words::divs(a, b));
    case op::divu: return b == 0 ? std::nullopt : std::optional(a / b);
    case op::rems: return b == 0 ? std::nullopt : std::optional(words::rems(a, b));
    case op::remu: return b == 0 ? std::nullopt : std::optional(a % b);
    case op::band: return a & b;
    case op::bor: return a | b;
    case op::bxor: return a ^ b;
    case op::shl: return words::shl(a, b);
    case op::shrs: return words::shrs(a, b);
    case op::shru: return words::shru(a, b);
    case op::eq: return uint64_t(a == b);
    case op::ne: return uint64_t(a != b);
    // With a all ones and b 0, this gives 1, as -1 < 0, while `ltu` gives 0 for the same bits.
    case op::lts: return uint64_t(words::as_signed(a) < words::as_signed(b));
    case op::les: return uint64_t(words::as_signed(a) <= words::as_signed(b));
    case op::ltu: return uint64_t(a < b);
    case op::leu: return uint64_t(a <= b);
    case op::eqsu: return words::eqsu(a, b);
    case op::ltsu: return words::ltsu(a, b);
    case op::lesu: return words::lesu(a, b);
    case op::ltus: return words::ltus(a, b);
    case op::leus: return words::leus(a, b);
    default: return std::nullopt;
  }
}

// The operands are doubles carried as bits: arithmetic decodes them into x and y and encodes the
// result again, while `frem` and the comparisons take the bits themselves.
std::optional<uint64_t> fold_real(op kind, uint64_t a, uint64_t b) {
  double x = words::as_real(a), y = words::as_real(b);
  switch (kind) {
    case op::fadd: return words::of_real(x + y);
    case op::fsub: return words::of_real(x - y);
    case op::fmul: return words::of_real(x * y);
    case op::fdiv: return words::of_real(x / y);
    case op::frem: return words::frem(a, b);
    case op::feq: return words::feq(a, b);
    case op::fne: return words::fne(a, b);
    case op::flt: return words::flt(a, b);
    case op::fle: return words::fle(a, b);
    default: return std::nullopt;
  }
}

std::optional<uint64_t> fold_unary(op kind, uint64_t v) {
  switch (kind) {
    // Subtracting from 0 unsigned also covers the smallest word: 2^63 negates to itself without
    // signed overflow.
    case op::neg: return 0 - v;
    case op::bnot: return ~v;
    // A truth value, unlike `bnot`: 5 gives 0 and 0 gives 1.
    case op::lnot: return uint64_t(v == 0);
    case op::fneg: return words::fneg(v);
    case op::itof: return words::itof(v);
    case op::utof: return words::utof(v);
    case op::ftoi: return words::ftoi(v);
    case op::ftou: return words::ftou(v);
    case op::fsingle: return words::fsingle(v);
    case op::fsqrt: return intermediate::root_of(v);
    case op::ones: return words::ones(v);
    case op::clz: return intermediate::leading_zeros_of(v);
    case op::ctz: return words::ctz(v);
    case op::bswap: return words::bswap(v);
    default: return std::nullopt;
  }
}

// For example, 0xFF wrapped to 8 bits is 255 unsigned and all ones, or -1, signed.
uint64_t wrap_word(uint64_t v, uint64_t bits, bool signed_) { return words::wrap(v, bits, signed_ ? 1 : 0); }

}  // namespace compiler::optimizer
