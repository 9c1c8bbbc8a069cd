// Processor versions of functions, for the native back end.
//
// A function whose optimized code asks about the processor (a `cpu`, or a
// bit count the processor may do in one instruction) gets a second copy,
// its version, made from its body before optimizing and optimized again as
// if every feature were present. The version's body is marked `wide`; the
// base function keeps its own body and records the version in `version`.
//
// The choice at run time belongs to the back end: the base function's code
// starts by loading the process's feature word, the `features` word of the
// main thread's state record, which every thread reads at its absolute
// place in the data section (no thread's own record holds it). When that
// word masked with `all_features` equals `all_features`, the base function
// jumps to its version.
#pragma once

#include <cstdint>

#include "compiler/lanes.h"

namespace compiler::optimizer {

// The feature bits a version assumes: every bit below AVX-512. Each `cpu`
// of a version has these as the bits known present.
inline constexpr uint64_t all_features = feature_bit::avx512 - 1;
static_assert(all_features == 0x3ff);

}  // namespace compiler::optimizer
