// What fitting asks about traits and closing before the checker decides
// whether a type has what a trait asks for, and finds members by lookup:
// the answers that bounds, the traits a type names and its fields settle,
// and `unknown` for the rest, which callers count in `fits_undecided`
// instead of guessing.
#pragma once

#include "analyzer/checker/checker.h"

namespace analyzer {

enum class answer : u8 { no, yes, unknown };

// Whether the type implements the trait type: decided for type parameters
// and for traits used as types, unknown for the types that implement a
// trait by having what it asks for.
answer implements(checker& c, u32 type, u32 trait_type);
// Whether the type is closed where its owner's scope ends.
answer closing(checker& c, u32 type);

}  // namespace analyzer
