// Traits as a struct or union names them implemented and a trait names them
// composed: the written list made into trait types once per declaration, and
// the questions member lookup, calls and satisfaction ask of it.
#pragma once

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

// Resolves the declaration's written list of traits once into `composed`,
// noting the names that are no traits. A list asked for while it is being
// made reads as empty.
void resolve_composed(checker& c, u32 decl);
// The declaration's list of trait types, made first when needed.
u32 composed_of(checker& c, u32 decl);
// Whether the trait type is the trait `decl` or composes it, looking at
// most 17 levels down.
bool composes(checker& c, u32 trait_type, u32 decl, u32 depth);
// Whether the type's declaration names a trait that is or composes `decl`.
bool names_trait(checker& c, u32 type, u32 decl);
// The trait type, with its arguments, that the type gives for the trait
// `decl`; the trait's own type when the type names none.
u32 implemented(checker& c, u32 type, u32 decl);
// The trait type reached from the bound down its composition to `decl`; the
// bound itself when none is.
u32 bound_for(checker& c, u32 bound, u32 decl);
// A type written inside the trait `decl` read for the trait type `bound` and
// the implementing type `type`: `self`, the trait's parameters and its asked
// types put in.
u32 trait_in_terms(checker& c, u32 written, u32 decl, u32 bound, u32 type);
// The trait type through which the trait member is reached on the type.
u32 trait_reached(checker& c, u32 member, u32 type);
// Whether the type is a type parameter bounded by the trait `decl`.
bool param_bounded(checker& c, u32 type, u32 decl);
// Whether the type parameter is bounded (by its own bounds or by those the
// enclosing cases prove) by a trait composing any of the nonzero ones.
bool bounded_by(checker& c, u32 param, u32 d1, u32 d2, u32 d3);
// The member the trait, or a trait it composes, asks for under the name; 0
// when none.
u32 trait_member(checker& c, u32 trait, u32 name);
// The bound type (the given one or one it composes) that declares the member.
u32 declaring_bound(checker& c, u32 bound, u32 member);

}  // namespace analyzer
