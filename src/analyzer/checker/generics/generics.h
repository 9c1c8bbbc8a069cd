// Generic declarations made for packs of type arguments: the instance
// table and its limits, the inference of type arguments by unification, and
// the substitution of arguments into types and known values.
#pragma once

#include <span>
#include <vector>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

// Instances.

// At most this many instances (ids 1 to the limit), and type arguments
// nesting at most this deep.
constexpr u32 instance_limit = 65536;
constexpr u32 nesting_limit = 32;
// No list of types within the arguments (a pack, a function's parameters,
// a named type's arguments) is longer than this, so that a generic growing
// a pack stops long before the instance limit.
constexpr u32 width_limit = 1024;

// The instance of the declaration for the arguments, made and queued when
// new; 0 when none is made (an open or missing argument, or a limit, noted
// at `node`).
u32 instance_of(checker& c, u32 decl, std::span<const u32> args, u32 node);
// The instance of a trait's default method for the implementation `trait`
// (a named trait type) by the type `implementing`, with the method's own
// type arguments; 0 when the default is checked once, unchanged.
u32 default_instance(checker& c, u32 method, u32 trait, u32 implementing, std::span<const u32> own);
// How deeply the type nests, counted from `depth`; stops past the limit.
u32 nesting(checker& c, u32 type, u32 depth);
// Checks the instance's body once, in a result table of its own.
void check_instance(checker& c, u32 id);
// Checks every wanted instance not yet checked, those asked for on the way
// included.
void check_wanted(checker& c);
// The lowest syntax node of the declaration's subtree, remembered.
u32 instance_base(checker& c, u32 decl);
// Records the instance that the node calls or names; `called_at` reads it
// back (0 when none).
void record_called(checker& c, u32 node, u32 instance);
u32 called_at(const checker& c, u32 node);

// Trait references.

// The instance of a method of a generic type that a receiver of the type
// reaches, made from the owner's type arguments at `node`; 0 when the
// method is no such method.
u32 owner_instance(checker& c, u32 method, u32 receiver_type, u32 node);
// The member of the type that implements the trait's method for the trait
// type: an accessor of a property, or of the overloads with a receiver the
// one the trait method's shape picks; 0 when none.
u32 implementing_member(checker& c, u32 type, u32 method, u32 trait_type);
// Makes the instances that a trait reference of the trait type to a value
// of the type calls through its table: the type's generic members and the
// defaults made per trait instance; once per pair.
void reach_dispatch(checker& c, u32 type, u32 trait_type, u32 node);
// The same for a value of type `from` converted to `to` at the node, when
// `to` is a trait reference and `from` (through references) is not one.
// Most conversions are to a builtin type, which is neither a reference nor
// an alias, so those are answered here.
void reach_trait_reference_slowly(checker& c, u32 from, u32 to, u32 node);
inline void reach_trait_reference(checker& c, u32 from, u32 to, u32 node) {
  if (to < bt::count && c.types.kind_of(to) != ty::reference) return;
  reach_trait_reference_slowly(c, from, to, node);
}

// Inference by unification.

// All bits set: a parameter nothing bound yet.
constexpr u32 unbound_bind = 0xFFFFFFFFu;
// Bounds of the walks: structure, traits, and passes over the bounds.
constexpr u32 unify_depth = 16;
constexpr u32 trait_depth = 8;
constexpr u32 bound_passes = 5;

// One attempt to bind a declaration's parameters.
struct inferred {
  std::vector<u32> params;
  std::vector<u32> binds;
  std::vector<u8> soft;
  // Parameters of an enclosing trait (then its `self`) and their types.
  std::vector<u32> outer;
  std::vector<u32> given;
};

// The state for the declaration: the receiver's (or owner's) type arguments
// bind its first parameters, the written ones those that follow.
inferred begin_inference(checker& c, u32 decl, u32 receiver, std::span<const u32> written);
// Binds what matching the parameter type against the argument type shows.
void unify(checker& c, u32 param_type, u32 arg_type, inferred& s, u32 depth);
// Binds one parameter hard, unless it is bound hard already.
void bind_param(checker& c, u32 param, u32 type, inferred& s);
// Matching through traits: the implementation a type gives, the members a
// trait asks for, and a bound the argument must meet.
void unify_named(checker& c, u32 trait_type, u32 arg_type, inferred& s, u32 depth);
void unify_members(checker& c, u32 trait_type, u32 arg_type, inferred& s, u32 depth);
void unify_trait(checker& c, u32 bound, u32 arg_type, inferred& s, u32 depth);
// What the bounds of parameters bound so far tell of the others, pass after
// pass while a pass binds more.
void unify_bounds(checker& c, inferred& s, u32 pass);
// The type with every bound parameter replaced by its binding.
u32 apply_known(checker& c, u32 type, const inferred& s);
// The function type without its first parameter.
u32 past_receiver(checker& c, u32 function_type);
// The first parameter still unbound (0 when none), and how many are.
u32 unbound(const inferred& s);
u32 unbound_count(const inferred& s);
// The type written in terms of the enclosing trait's given types.
u32 outer_terms(checker& c, u32 type, const inferred& s);
// The bindings as arguments in parameter order (0 for an unbound one).
std::vector<u32> bound_args(const inferred& s);

// Substitution.

// Fixed arrays whose length a substitution computes hold at most this many
// elements.
constexpr u64 longest_length = 16777216;

// The type with the arguments put in for the parameters: asked types and
// pack elements of the parameters too, values inside recomputed, and
// `match const` choices made once their subject is known. A length that
// comes out negative or too long gives type 0 and counts in
// `generics.lengths_refused`.
u32 substitute(checker& c, u32 type, std::span<const u32> params, std::span<const u32> args);
// The values inside the type recomputed for the arguments.
u32 settle_values(checker& c, std::span<const u32> params, std::span<const u32> args, u32 type, u32 depth);
// The known with the arguments put in, folded where it now can be.
u32 known_subst(checker& c, std::span<const u32> params, std::span<const u32> args, u32 id);

}  // namespace analyzer
