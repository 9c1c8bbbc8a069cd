// The byte movers and the result extension that the calls into C and the C
// callback entries share: C's records of 1 to 8 bytes travel in a register
// with nothing read or written past their bytes, and C's narrow results are
// widened to the program's 64-bit words.
#pragma once

#include <cstdint>

#include "binary/amd64/assembly.h"

namespace compiler {
struct program;
}

namespace native {

// destination = the n bytes at m, zero-extended (n ≥ 8: the whole word);
// pieces of 4, 2 and 1 bytes go through the scratch register.
void load_bytes(amd64::assembly& a, amd64::reg destination, const amd64::mem& m, uint64_t n, amd64::reg scratch);
// The low n bytes of the source to m (n ≥ 8: the whole word); the source is
// consumed.
void store_bytes(amd64::assembly& a, const amd64::mem& m, amd64::reg source, uint64_t n);
// Widens the value of the layout in rax to the program's word: a 4-byte
// float to a double, a truth value to its low byte, a narrow integer by its
// sign or with zeros.
void widen_c(amd64::assembly& a, const compiler::program& p, uint32_t layout);

}  // namespace native
