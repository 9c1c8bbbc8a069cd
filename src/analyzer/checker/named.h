// Named types made from a declaration and its type arguments: the written
// arguments bound to the declaration's parameters, packs gathered, and the
// count checked.
#pragma once

#include <span>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

// The type of `decl` given `args`, with notes at `node`; 0 when it cannot be
// made. With `per_param` the arguments already hold one type per parameter;
// otherwise they are the arguments as written.
u32 named_of(checker& c, u32 decl, std::span<const u32> args, u32 node, bool per_param);
// The pack of `args` from index `from` on: closed packs are spliced in, and an
// open pack stands alone. A `node` of 0 writes no note.
u32 gather_pack(checker& c, std::span<const u32> args, u32 from, u32 node);

// The type a type gives for an associated type asked through a bound: a
// placeholder while the type is a parameter, else the type it declares
// under the asked name.
u32 asked_type(checker& c, u32 type, u32 asked, u32 bound);
// The placeholder type parameter for the type `asked` (an associated type of
// a trait) asked of `type` through the trait type `bound`; the same one each
// time it is asked.
u32 projected(checker& c, u32 type, u32 asked, u32 bound);
// The placeholder for element `index` of an open pack; the same one each
// time it is asked.
u32 element_param(checker& c, u32 pack, u32 index);
// The type member `name` of a type: for a type parameter, what its bounds
// ask for under the name; else the type declared under the name. 0 when none.
u32 member_type(checker& c, u32 type, u32 name);
// What the bounds of the type parameter `param` ask for under `name`, made for
// `type`; 0 when none does.
u32 asked_of_bounds(checker& c, u32 type, u32 param, u32 name);
// The same for one bound type.
u32 asked_of_bound(checker& c, u32 type, u32 bound, u32 name);

// The type that stands for the constant `asked` of a trait read through
// `type`: the `value` type of its known value when the type is concrete, a
// placeholder constant parameter when it is a type parameter; 0 when nothing
// is known. `arguments` is the bound the constant is asked through, or 0.
u32 asked_constant(checker& c, u32 type, u32 asked, u32 arguments);

// The function type a type stands for: a function type, or `core`'s `cfn`
// of one; 0 for any other.
u32 signature_function(checker& c, u32 type);
// Whether the type names an alias whose target is a `match const` choice
// that is to be made now: not open, and the alias is not resolving.
bool chooses_now(const checker& c, u32 type);
// The type with the choices of the aliases it names made. Nothing changes
// while no alias chooses, for the fixed types, or past depth 32. A choice is
// made by stepping through the alias; a `match const` type itself is kept as
// it is until its subject is decided.
u32 chosen_type(checker& c, u32 type, u32 depth);

}  // namespace analyzer
