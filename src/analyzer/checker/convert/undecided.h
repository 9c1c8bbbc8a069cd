// What fitting asks about closing before member lookup decides whether a
// type has a usable `close`: the answers that bounds, the traits a type
// names and its fields settle, and `unknown` for the rest, which callers
// count in `fits_undecided` instead of guessing.
#pragma once

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

enum class answer : u8 { no, yes, unknown };

// Whether the type is closed where its owner's scope ends.
answer closing(checker& c, u32 type);

}  // namespace analyzer
