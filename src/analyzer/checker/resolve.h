// Declarations resolved once and on demand: the own types of type-like
// declarations, and what each declaration stands for (an alias's target, an
// enum's base and member values, the types of variables, fields, functions
// and properties), with cycles noted.
#pragma once

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "analyzer/checker/convert/convert.h"

namespace analyzer {

// Gives every struct, union, enum, trait and alias the named type over its
// own parameters, and every type parameter and asked type its own type.
void name_types(checker& c);
// Resolves the declaration once; meeting it again while it resolves is a
// cycle, noted once at the declaration.
void resolve_decl_slowly(checker& c, u32 decl);
// Most declarations asked for are resolved and reached already, and then,
// without tracking, there is nothing to do.
inline void resolve_decl(checker& c, u32 d) {
  if (!c.deps.tracks && d < c.deps.depended.length() && c.deps.depended[d] != 0 && d < c.decls.count() &&
      c.decls.states[d] == ds::resolved)
    return;
  resolve_decl_slowly(c, d);
}
// Makes the declaration current: its file, module and scope type, with its
// type parameters (and its owner's) bound. `args` is a type whose parts are
// the type arguments of an instance, or 0: without them every parameter
// stands for itself.
void enter_decl(checker& c, u32 decl, u32 args = 0);
// Whether entering the declaration's frame leaves nothing behind once left:
// no trait around it, whose `self` entering would make, and no generic
// owner, whose scope type entering would name.
bool frame_leaves_nothing(const checker& c, u32 decl);
// The file's table that holds the node (`checker::none_table` when none
// does), as `checker::file_table_of` finds it; declarations come mostly in
// node order, so the file's segment found last and the two after it are
// tried first.
u32 segment_of(checker& c, u32 file, u32 node);
// Binds the declaration's type parameters to the parts of `args` from
// `offset` on, each to its own type where `args` has no such part.
void bind_params_from(checker& c, u32 decl, u32 args, u32 offset);
// Whether a trait asks its implementers for the member (or lends them its
// default body): a member of the trait's own body.
bool trait_asks(const checker& c, u32 decl);
// Whether the member is a default body of a trait that is only a bound, which
// is checked once for every type implementing the trait.
bool typed_default(checker& c, u32 decl);
// Whether the type can be a value's type; a note at the node when not.
bool valid_value_slowly(checker& c, u32 node, u32 type);
// A scalar is always a value's type, and most types asked are scalars.
inline bool valid_value(checker& c, u32 node, u32 type) {
  return type == 0 || c.types.is_numeric(type) || c.types.is_boolean(type) || valid_value_slowly(c, node, type);
}
// A read-only reference made writable; any other type as it is.
u32 writing_reference(checker& c, u32 type);
// An alias that ends at a trait gives that trait; any other type as it is.
u32 trait_of_alias(checker& c, u32 type);
// Whether the function writes a `where` clause of its own.
bool writes_outer(const checker& c, u32 decl);
// The (parameter, trait) pairs that a trait method's `where` clause states of
// the trait's parameters and `self`, as a list; worked out once.
u32 outer_bounds(checker& c, u32 decl);
// Pushes the outer bounds onto the proved bounds; the caller cuts them back.
void prove_outer(checker& c, u32 decl);
// Whether the type is the target or holds it, looking at most 16 levels deep.
bool mentions(const checker& c, u32 type, u32 target, u32 depth);
// Whether the trait names `self` in its methods, asks for types or has
// generic methods, so that only a bound is written with it.
bool bound_only(checker& c, u32 trait);
// The trait's implicit `self` type parameter, made once per trait.
u32 self_decl(checker& c, u32 trait);
// The type `this` has in a member: `self` in a trait, else the owner's type
// over the member's parameters.
u32 self_type(checker& c, u32 decl);
// The type whose nested declarations and members the declaration's code
// sees, over the parts of `args` where they are given.
u32 scope_of(checker& c, u32 decl, u32 args = 0);
// The named type of a type declaration seen from its member: part i is part
// i of `args` when given, else the member's i-th type parameter, else 0.
u32 own_scope(checker& c, u32 type, u32 member, u32 args);

// The first trait among the declaration and its owners, looking at most 4.
u32 enclosing_trait(const checker& c, u32 d);

}  // namespace analyzer
