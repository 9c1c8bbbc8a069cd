// Whether a type satisfies a trait: by shape for the word traits that say
// what a value is, through bounds for type parameters, and otherwise by
// having every member the trait asks for; and whether type arguments meet
// the bounds of the parameters they stand for, with the notes that say what
// an argument lacks.
#pragma once

#include <span>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

// Whether the type satisfies the trait type, remembered per pair; a pair
// asked again while it is worked out answers true. Either id 0 answers true.
bool satisfies(checker& c, u32 type, u32 trait_type);
// The same answer, worked out without the memo.
bool works_out(checker& c, u32 type, u32 trait_type);
// Whether the type has what the trait member asks for, the trait given as
// the trait type through which the member is asked.
bool meets(checker& c, u32 type, u32 trait_type, u32 member);
// Whether two types are the same signature.
bool same_signature(checker& c, u32 a, u32 b);
// The function type as a member asked with `mut this` sees it: its receiver
// made a writing reference.
u32 as_writing(checker& c, u32 function_type, u32 member);
// The first member of the trait (or of one it composes) that a reference
// cannot reach, writing or only reading; 0 when every member can be.
// Callers give depth 0.
u32 unreached(checker& c, u32 trait, bool writes, u32 depth);

// Whether every argument meets every bound of its parameter; with `node` 0
// silently, otherwise with one `bound` note at the node per failure.
bool check_bounds_of(checker& c, u32 decl, std::span<const u32> params, std::span<const u32> args, u32 node);
// The same over the declaration list of the parameters.
bool check_args_bounds(checker& c, u32 decl, u32 params, std::span<const u32> args, u32 node);

// Whether a trailing parameter of the function is given a default.
bool gives_defaults(const checker& c, u32 f);

}  // namespace analyzer
