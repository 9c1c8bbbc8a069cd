/*
 * Checks small programs and then asks the checker directly for types and constants that a type
 * parameter gets from its bounds, such as `T::item` where `T: iter<i32>`. The answers are
 * placeholders: parameter types with a declaration, bounds and, for constants, a value type of
 * their own. Each test builds a program, runs the check through `make()`, compares the notes, and
 * then reads the checker's tables by handle. A handle of 0 stands for no answer throughout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "fixture.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/named.h"
#include "analyzer/checker/resolve.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

struct program : one_file {
  using one_file::one_file;
  // The notes are expected to be empty before the check runs, so what `messages()` gives
  // afterwards comes from checking and not from reading the source.
  checker make() {
    EXPECT_TRUE(notes.empty());
    return checked();
  }
  std::string messages() { return take_notes(notes, &src(), placed::line_and_column); }
};

// The result type of a function, or the type of anything else.
u32 type_of(checker& c, std::string_view name) {
  // A declaration index of 0 means the name was not found. `EXPECT_NE` is used because gtest's
  // fatal assertions need a function that returns void.
  u32 d = decl_named(c, name);
  EXPECT_NE(d, 0u) << name;
  // Resolving comes first, since the type is read straight from the table on the next line.
  resolve_decl(c, d);
  u32 t = c.decls.types[d];
  // A function type keeps its result as its first operand. A type of 0 is returned before its kind
  // is asked, so a declaration without a type and a function whose result failed both give 0.
  return t != 0 && c.types.kind_of(t) == ty::function ? c.types.first_of(t) : t;
}

// Takes a parameter type: its first operand is used as a declaration index, and that declaration's
// children are the bounds. They are joined in list order, and no bounds give an empty string.
std::string bounds_of(checker& c, u32 type) {
  std::string out;
  for (u32 b : c.decls.list_view(c.decls.children[c.types.first_of(type)])) {
    if (!out.empty()) out += ", ";
    out += describe_type(c, b);
  }
  return out;
}

}  // namespace

// Each function returns the type it asks for, so `type_of` on its name yields the placeholder
// itself.
TEST(Projection, TypesAskedOfAParameterAreItsPlaceholders) {
  program p(
      "trait conv<X> {}\n"
      "trait inner { type leaf; }\n"
      "trait iter<A> { type item: conv<A>, inner; type back: conv<self>; }\n"
      "def first<T>(t: &T, i: T::item): T::item where T: iter<i32> { return i; }\n"
      "def again<T>(t: &T, i: T::item): T::item where T: iter<i32> { return i; }\n"
      "def backs<T>(b: T::back): T::back where T: iter<u8> { return b; }\n"
      "def leaf<T>(l: T::item::leaf): T::item::leaf where T: iter<i32> { return l; }\n"
      "struct holder<T> where T: iter<bool> { var x: T::item; }\n");
  checker c = p.make();
  EXPECT_EQ(p.messages(), "");
  u32 item = type_of(c, "first");
  ASSERT_NE(item, 0u);
  ASSERT_EQ(c.types.kind_of(item), ty::param);
  u32 d = c.types.first_of(item);
  EXPECT_EQ(c.decls.kind(d), dk::type_param);
  EXPECT_EQ(c.decl_text(d), "item");
  EXPECT_EQ(c.decls.states[d], ds::resolved);
  // The placeholder's declaration belongs to the trait that declares `item`, not to the function
  // that asked for it.
  EXPECT_EQ(c.decls.owners[d], decl_named(c, "iter"));
  // The asked type's bounds read with the trait's arguments and `self` put in.
  EXPECT_EQ(bounds_of(c, item), "conv<i32>, inner");
  // `decls.params` lists type parameters, so entry 0 of `first` is `T` and not the value parameter
  // `t`.
  u32 t = c.decls.types[c.decls.list_at(c.decls.params[decl_named(c, "first")], 0)];
  // `back` is bound by `conv<self>`, and `self` becomes the asked type `T`. The `u8` of `iter<u8>`
  // does not show, as that bound does not mention `A`.
  EXPECT_EQ(bounds_of(c, type_of(c, "backs")), "conv<T>");
  // The same question asked again gives the same placeholder.
  size_t made = c.generics.stand_ins.size();
  EXPECT_EQ(member_type(c, t, c.decls.names[d]), item);
  EXPECT_EQ(c.generics.stand_ins.size(), made);
  // Another parameter asked the same gives a placeholder of its own.
  EXPECT_NE(type_of(c, "again"), item);
  // A placeholder's bounds are asked in turn.
  u32 leaf = type_of(c, "leaf");
  // `T::item` is bound by `inner`, which declares `leaf`, so the second step goes through the
  // placeholder made by the first.
  ASSERT_NE(leaf, 0u);
  EXPECT_EQ(describe_type(c, leaf), "leaf");
  EXPECT_EQ(bounds_of(c, type_of(c, "x")), "conv<bool>, inner");
}

// The column is that of the name that failed, not of the path's start: in `T::nope` the `T` is at
// 13 and `nope` at 16. A method such as `size` does not count as a type, and gets the same note as
// a missing name.
TEST(Projection, NamesNoBoundAsksForAreNoted) {
  program p(
      "trait iter { type item; def size(&this): i32; }\n"
      "def a<T>(): T::nope where T: iter {}\n"
      "def b<T>(): T::item {}\n"
      "def c<T>(): T::size where T: iter {}\n"
      "def d<T>(): T::item::more where T: iter {}\n");
  checker c = p.make();
  EXPECT_EQ(p.messages(),
            "2:16 undefined: `T` has no type `nope`.\n"
            "3:16 undefined: `T` has no type `item`.\n"
            "4:16 undefined: `T` has no type `size`.\n"
            "5:22 undefined: `item` has no type `more`.\n");
  EXPECT_EQ(type_of(c, "a"), 0u);
  EXPECT_EQ(type_of(c, "d"), 0u);
}

// The clause on `m` bounds the trait's own `A` for `m` alone. The same `A::item` in `n` is still
// noted, at column 68.
TEST(Projection, BoundsProvedByAWhereClauseAreAskedToo) {
  program p(
      "trait iter { type item; }\n"
      "trait t<A> { def m(&this): A::item where A: iter; def n(&this): A::item; }\n");
  checker c = p.make();
  EXPECT_EQ(p.messages(), "2:68 undefined: `A` has no type `item`.\n");
  u32 item = type_of(c, "m");
  ASSERT_NE(item, 0u);
  EXPECT_EQ(describe_type(c, item), "item");
  // Bounds proved by a clause must be gone once the work is done, or they would hold outside the
  // method that states them.
  EXPECT_TRUE(c.proved_params.empty());
}

// `U` takes the place of `T` in `box`, so the bound `eq<T>` has to read `eq<U>`.
TEST(Projection, ParametersWrittenAgainTakeTheBoundsOfWhatTheyMirror) {
  program p(
      "trait eq<X> {}\n"
      "struct box<T> where T: eq<T> {}\n"
      "def box<U>::get(&this): void {}\n");
  checker c = p.make();
  EXPECT_EQ(p.messages(), "");
  u32 u = decl_named(c, "U");
  ASSERT_NE(u, 0u);
  resolve_decl(c, u);
  EXPECT_EQ(bounds_of(c, c.decls.types[u]), "eq<U>");
}

TEST(Projection, ConstantsAskedOfATypeParameterArePlaceholders) {
  program p(
      "module core;\n"
      "pub trait sized<E> { const length: u64; const mutable: bool; const first: E; }\n"
      "def f<T>(): void where T: sized<i32> {}\n");
  checker c = p.make();
  EXPECT_EQ(p.messages(), "");
  u32 trait = decl_named(c, "sized"), f = decl_named(c, "f");
  u32 length = c.decls.path_member(trait, c.nms->intern("length"));
  u32 first = c.decls.path_member(trait, c.nms->intern("first"));
  ASSERT_NE(length, 0u);
  ASSERT_NE(first, 0u);
  u32 t = c.decls.types[c.decls.list_at(c.decls.params[f], 0)];
  // Builds the same bound as the where clause, `sized<i32>`, which is what puts `i32` in for `E`
  // below.
  u32 bound = c.types.named(trait, std::vector<u32>{bt::int32});
  u32 n = asked_constant(c, t, length, bound);
  ASSERT_NE(n, 0u);
  ASSERT_EQ(c.types.kind_of(n), ty::param);
  u32 d = c.types.first_of(n);
  // A constant's placeholder is named with the type it was asked of, while the placeholder of a
  // type is plain `item`.
  EXPECT_EQ(c.decl_text(d), "T::length");
  EXPECT_TRUE(c.decls.has(d, df::valued));
  EXPECT_TRUE(is_constant_arg(c, n));
  // For a constant's placeholder, `targets` holds the type of its value.
  EXPECT_EQ(c.decls.targets[d], u32(bt::uint64));
  EXPECT_EQ(asked_constant(c, t, length, bound), n);
  // The constant's type is read with the bound's arguments put in.
  u32 e = asked_constant(c, t, first, bound);
  ASSERT_NE(e, 0u);
  EXPECT_EQ(c.decls.targets[c.types.first_of(e)], u32(bt::int32));
  // Pointers, references and fixed arrays decide some constants themselves.
  u32 mutable_ = c.decls.path_member(trait, c.nms->intern("mutable"));
  // No bound is passed here (0), because the shape of the type gives the answer: the flag of the
  // pointer or reference, or the length of the array.
  u32 w = asked_constant(c, c.types.pointer(bt::uint8, true), mutable_, 0);
  u32 r = asked_constant(c, c.types.reference(bt::uint8, false), mutable_, 0);
  u32 a = asked_constant(c, c.types.fixed(bt::float32, 4), length, 0);
  ASSERT_NE(w, 0u);
  ASSERT_NE(r, 0u);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(c.types.kind_of(a), ty::value);
  EXPECT_EQ(c.types.first_of(a), bt::uint64);
  // A value type holds the value's type first and an index into `consts.knowns` second, so the
  // array of 4 reads back as a `u64` of 4.
  EXPECT_EQ(c.consts.knowns[c.types.second_of(a)].value.word, 4u);
  EXPECT_EQ(c.consts.knowns[c.types.second_of(w)].value.word, 1u);
  EXPECT_EQ(c.consts.knowns[c.types.second_of(r)].value.word, 0u);
  EXPECT_EQ(c.types.first_of(w), bt::boolean);
  // A concrete type that gives no known value gives nothing.
  EXPECT_EQ(asked_constant(c, bt::int32, first, bound), 0u);
  EXPECT_EQ(asked_constant(c, 0, length, bound), 0u);
}

TEST(Projection, ElementsOfOpenPacksArePlaceholders) {
  program p(
      "trait eq {}\n"
      "trait row { type cells...: eq; }\n"
      "def f<T, Ts...>(): void where Ts...: eq where T: row {}\n");
  checker c = p.make();
  EXPECT_EQ(p.messages(), "");
  u32 f = decl_named(c, "f");
  u32 ts = c.decls.list_at(c.decls.params[f], 1);
  u32 pack = c.decls.types[ts];
  ASSERT_TRUE(c.types.is_open_pack(pack));
  // The pack is open, so its length is unknown and any index can be asked for. Each index has one
  // placeholder, which carries the pack's bounds.
  u32 e = element_param(c, pack, 2);
  ASSERT_EQ(c.types.kind_of(e), ty::param);
  EXPECT_EQ(c.decl_text(c.types.first_of(e)), "Ts...[2]");
  EXPECT_EQ(bounds_of(c, e), "eq");
  EXPECT_EQ(element_param(c, pack, 2), e);
  EXPECT_NE(element_param(c, pack, 0), e);
  // An element of a pack asked of a type is named after what it was asked of.
  u32 t = c.decls.types[c.decls.list_at(c.decls.params[f], 0)];
  u32 cells = member_type(c, t, c.nms->intern("cells"));
  ASSERT_NE(cells, 0u);
  ASSERT_TRUE(c.types.is_open_pack(cells));
  EXPECT_EQ(c.decl_text(c.types.first_of(element_param(c, cells, 1))), "T::cells...[1]");
}

TEST(Projection, WordTraitsOfCoreAskTypesTheShapeGives) {
  program p(
      "module core;\n"
      "pub struct cfn<F> {}\n"
      "pub trait signature { type params...; type result; }\n"
      "pub trait pointer { type target; }\n"
      "pub trait reference { type target; }\n"
      "pub trait array { type element; }\n"
      "pub trait generic { type args...; }\n"
      "pub trait named { type item = self; }\n"
      "pub struct pair<A, B> {}\n"
      "pub struct own {}\n"
      "pub type own::item = u8;\n");
  checker c = p.make();
  EXPECT_EQ(p.messages(), "");
  // Finds the member's declaration inside its trait. `pointer` and `reference` both have a
  // `target`, so the name alone would not tell which shape is asked for.
  auto asked = [&](std::string_view trait, std::string_view name) {
    return c.decls.path_member(decl_named(c, trait), c.nms->intern(name));
  };
  u32 fn_params[] = {bt::int32, bt::boolean};
  u32 fn = c.types.function(bt::float64, fn_params, false);
  u32 pair_args[] = {bt::int8, bt::uint16};
  u32 pair = c.types.named(decl_named(c, "pair"), pair_args);
  u32 own = c.types.named(decl_named(c, "own"), {});
  // An empty `want` means that `asked_type` gives 0.
  struct row {
    u32 type;
    std::string_view trait, name, want;
  } rows[] = {
      {fn, "signature", "result", "float"},
      {fn, "signature", "params", "(i32, bool)"},
      {c.types.named(decl_named(c, "cfn"), {&fn, 1}), "signature", "result", "float"},
      {c.types.pointer(bt::uint8, true), "pointer", "target", "u8"},
      {c.types.reference(bt::int16, false), "reference", "target", "i16"},
      {c.types.fixed(bt::float32, 4), "array", "element", "f32"},
      {pair, "generic", "args", "(i8, u16)"},
      // Not the shape the trait asks: nothing.
      {c.types.reference(bt::int16, false), "pointer", "target", ""},
      {bt::int32, "array", "element", ""},
      // The type's own member, else the trait's default for the type.
      {own, "named", "item", "u8"},
      {bt::boolean, "named", "item", "bool"},
  };
  for (const row& r : rows) {
    // `unalias` lets an answer that is a declared alias, such as `own::item`, compare as the type
    // behind it, `u8`.
    u32 t = asked_type(c, r.type, asked(r.trait, r.name), 0);
    EXPECT_EQ(t == 0 ? std::string() : describe_type(c, unalias(c, t)), r.want) << r.trait << "::" << r.name;
  }
}
