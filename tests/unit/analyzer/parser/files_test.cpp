/*
 * Parses one whole module held as a string and checks what the parser makes of it, from the notes
 * down to single declarations. The test hands the text to `parsed`, which adds it as a file of a
 * test program, then reads declarations by their position in the root's run. Those positions
 * follow the order of the text, so a declaration added to or moved within `module_text` shifts the
 * indexes used below.
 */
#include <gtest/gtest.h>

#include "tree.h"

using namespace analyzer;
using analyzer::testing::parsed;

namespace {

// A whole module of the toolchain's own kind: doc comments, attributes,
// unions, bases with type arguments, bases across lines and a `where` bound.
const char* const module_text = R"quorel(#! The types the syntax makes, which the compiler holds. Their methods are
#! `core`'s.
module core;

#! What a `maybe` holds where its value is missing, which `nothing {}` makes
#! the empty one of any `maybe`. It is apart from `void`, the value of what
#! gives nothing.
pub struct nothing {}

#! A value that may be missing: either a `T`, as `some`, or `nothing`, as
#! `none`, which comes first, so a `maybe` left without a value holds nothing.
#! A value converts to a `maybe` of its type wherever one is wanted.
#! @tparam  T The type of the value it may hold.
pub union maybe<T> {
  pub var none: nothing; #! Holds nothing: the value is missing.
  pub var some: T;       #! Holds the value.
}

#! The outcome of something that may fail: either the value it gave, as
#! `value`, or the error that stopped it, as `error`, which must be handled
#! where it is made.
#! @tparam  T The type of the value it gives where it succeeds.
#! @tparam  E The type of the error it gives where it fails.
@nodiscard
pub union result<T, E> {
  pub var value: T; #! The value, where it succeeded.
  pub var error: E; #! The error, where it failed.
}

#! A view over a run of elements that something else holds: where they begin,
#! and how many there are. It owns nothing, and writes nothing.
#! @tparam  T The type of the elements it views.
pub struct span<T> : hashable, equatable, indexable<u64, T>, spannable<T>, iterable<T> {
  var _dat: *T;
  var _len: u64;
}

#! A writable view over a run of elements that something else holds, which
#! converts to a `span<T>` wherever a reader is wanted.
#! @tparam  T The type of the elements it views.
pub struct slice<T> : hashable, equatable, indexable<u64, T>, assignable<u64, T>, spannable<T>, sliceable<T>, iterable<T> {
  var _dat: *mut T;
  var _len: u64;
}

#! Text that is only read, as a literal is: a view of bytes.
pub type strview = span<u8>;

#! Text that owns the memory its bytes are written in, which interpolation
#! makes. Its memory is its allocator's, or `raw_allocate`'s where it has
#! none, and goes back where its scope ends.
pub struct string
  : owning, hashable, indexable<u64, u8>, assignable<u64, u8>, spannable<u8>, sliceable<u8>, iterable<u8>,
    extendable<strview>, equatable, ordered, copyable, moveable
{
  var _alc: maybe<&mut allocator>;
  var _dat: *mut u8;
  var _len: u64;
  var _cap: u64;
}

#! The integers from `start` up to, but not including, `end`, as `a..b`
#! makes, or through `end`, as `a..=b` makes, or the members of an enum
#! between them, in the order of their values. The compiler makes one from
#! its fields in the order they are declared.
#! @tparam  T The type of the integers, or the enum.
pub struct range<T> : sized_iterator<T>, backward_iterator<T> where T: ordinal {
  pub var start: T;    #! The first value it gives, while it gives any.
  pub var end:   T;    #! Where it ends: just past its last, or its last where it was made by `..=`.
  var _last:     bool; #! Whether `end` is still to be given, as `a..=b` gives it.
}
)quorel";

// The positions run from 0, the `module` line, through `nothing`, `maybe`, `result`, `span`,
// `slice`, `strview` and `string` to 8, `range`. Doc comments take no position of their own.
TEST(whole_files, a_module_of_types_parses_without_notes) {
  parsed p(module_text);
  // An empty string means that no note at all was made, so a failure here prints the notes
  // themselves with their lines and columns.
  EXPECT_EQ(p.messages(), "");
  EXPECT_TRUE(well_numbered(p.store, p.root));
  // The root's left holds the run of declarations. This one asserts rather than expects, since
  // `decl(8)` further down needs nine of them to be there.
  ASSERT_EQ(p.store.run_length(p.store.node_lefts[p.root]), 9u);
  EXPECT_EQ(p.tree(p.decl(0)), "(module_decl module (path core []) _)");
  EXPECT_EQ(p.tree(p.decl(1)), "(struct_decl nothing [] _ [] [] #pub [])");
  // Without tokens the name `nodiscard` is left out, and the first 38 characters end just after
  // the attribute's type. This pins that the attribute is the union's first child and leaves the
  // rest of the tree unchecked.
  EXPECT_EQ(p.tree(p.decl(3), false).substr(0, 38), "(union_decl [(attribute (type_name [])");
  // A declaration starts at its attributes, so the first token of `result` is the `@` and not
  // `pub` or `union`.
  EXPECT_EQ(p.token_text(p.store.start_of(p.decl(3))), "@");
  // The `where` bound is written after the bases, yet it is found inside the type parameter `T` as
  // its list of bounds. Each base keeps its type arguments in a segment, and `_last`, which has no
  // `pub`, carries `#mut` alone where the other fields carry `#pub|mut`.
  EXPECT_EQ(p.tree(p.decl(8)),
            "(struct_decl range [] _ [(type_param T [(type_name ordinal [])])] "
            "[(type_name sized_iterator [(segment sized_iterator [(type_name T [])])]) "
            "(type_name backward_iterator [(segment backward_iterator [(type_name T [])])])] #pub "
            "[(field start [] _ (type_name T []) _ #pub|mut) (field end [] _ (type_name T []) _ #pub|mut) "
            "(field _last [] _ (type_name bool []) _ #mut)])");
}

}  // namespace
