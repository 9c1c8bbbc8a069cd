// The order in which a call's pieces are offered to unification when a
// generic overload is tried: written arguments, an enclosing trait's
// parameters, the argument types, packs, literals that wait for their
// parameter's type, the receiver, the expected type and the bounds.
#pragma once

#include <span>

#include "analyzer/checker/calls/calls.h"
#include "analyzer/checker/generics/generics.h"

namespace analyzer {

// Binds the candidate's type arguments against the call, whose function
// type (as reached through its owner) is `f`: sets `kind`, `binds` and
// `generic`, or `infers` to the first parameter nothing binds (then false).
bool infer_candidate(checker& c, candidate& k, u32 f, u32 receiver, u32 owner, u32 receiver_type,
                     std::span<const u32> written, std::span<const u32> args, std::span<const u32> kinds,
                     u32 expected, bool sole);

// Whether the type still mentions a parameter that is unbound, or is one.
bool unknown_in(checker& c, u32 type, const inferred& s);
// Whether the type, through aliases, is a reference to what is not a trait.
bool has_value(checker& c, u32 type);

}  // namespace analyzer

namespace analyzer {

// The type of the generic function `f` as a value where the function type
// `hint` is expected, with the owner type's arguments binding the first
// parameters; its instance recorded at the node. 0 when the hint does not
// bind every parameter.
u32 function_instance(checker& c, u32 node, u32 f, u32 hint, u32 owner);
// The function's type with the parameters the hint binds put in; 0 when it
// leaves one unbound.
u32 instance_type(checker& c, u32 f, u32 hint, inferred& s);

}  // namespace analyzer
