// What fitting asks about traits before the checker decides trait
// satisfaction and composition itself: the answers that the written bounds
// and fields settle, and `unknown` for the rest, which callers count in
// `fits_undecided` instead of guessing.
#pragma once

#include <span>

#include "analyzer/checker/checker.h"

namespace analyzer {

enum class answer : u8 { no, yes, unknown };

// Whether the type parameter type is bounded by one of the trait
// declarations (zeros are skipped): its own bounds, the bounds proved around
// the code, and for a trait's `self` the trait itself. A bound that composes
// further traits leaves the answer unknown when no bound names one directly.
answer bounded_by_any(checker& c, u32 param_type, std::span<const u32> traits);
// Whether the type implements the trait type; decided for type parameters
// that name the trait among their bounds, unknown otherwise.
answer implements(checker& c, u32 type, u32 trait_type);
// Whether the type is closed where its owner's scope ends.
answer closing(checker& c, u32 type);
// The type a chain of at most 8 references reaches, its aliases unchased.
u32 through_references(checker& c, u32 type);

}  // namespace analyzer
