// Constant folding of single operations: what the machine computes for the
// same operands, bit for bit, so that folding never changes a result. Every
// pass that folds asks these.
#pragma once

#include <cstdint>
#include <optional>

#include "compiler/intermediate/ops.h"

namespace compiler::optimizer {

using intermediate::op;

// A two-operand word operation (`add` to `leus`) of two constants; nothing
// for a division or remainder by 0 and for other kinds.
std::optional<uint64_t> fold_word(op kind, uint64_t a, uint64_t b);
// A real operation (`fadd` to `fle`) of two doubles' bits: the result's bits,
// or 1 and 0 for the comparisons; nothing for other kinds.
std::optional<uint64_t> fold_real(op kind, uint64_t a, uint64_t b);
// A one-operand operation (`neg` to `bswap`) of a word or a double's bits.
std::optional<uint64_t> fold_unary(op kind, uint64_t v);
// The low `bits` bits of v, sign-extended from the highest when `signed_`.
uint64_t wrap_word(uint64_t v, uint64_t bits, bool signed_);

// Whether the word operation gives the same result with its operands
// exchanged.
constexpr bool commutes(op kind) {
  switch (kind) {
    case op::add:
    case op::mul:
    case op::band:
    case op::bor:
    case op::bxor:
    case op::eq:
    case op::ne: return true;
    default: return false;
  }
}

}  // namespace compiler::optimizer
