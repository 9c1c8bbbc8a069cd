/*
 * Runs the checker over short programs and then asks its trait queries about declarations looked
 * up by name. The tests follow traits from written lists, through composition and bounds, to the
 * trait that declares a member or type. Each test takes the notes first, which shows what the
 * checker refused before any query is made. The line numbers in expected notes count the lines of
 * the program text, so adding a line to a program shifts them.
 */
#include <gtest/gtest.h>

#include <string>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/traits/traits.h"
#include "fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

// Joins the traits in the order they are listed, so a comparison checks order as well as content.
std::string listed(checker& c, u32 decl) {
  std::string out;
  for (u32 t : c.decls.list_of(composed_of(c, decl))) {
    if (!out.empty()) out += ", ";
    out += describe_type(c, t);
  }
  return out;
}

}  // namespace

TEST(Traits, WrittenListsHoldTraitsAlone) {
  one_file p(
      "trait t1 {}\ntrait t2 {}\ntype t2_of = t2;\nstruct plain {}\ntype plain_of = plain;\n"
      "struct s1 : t1, t2_of {}\n"
      "struct s2 : t1, plain_of {}\n"
      "trait t3 : plain, t1 {}\n"
      "union u : t2 {}\n"
      "struct none {}\n");
  checker c = p.checked();
  EXPECT_EQ(take_notes(p.notes, &p.src(), placed::line),
            "7 not_type: A struct or union names the traits it implements.\n"
            "8 not_type: A trait composes traits.\n");
  // The alias `t2_of` is followed, so the list holds `t2` itself.
  EXPECT_EQ(listed(c, decl_named(c, "s1")), "t1, t2");
  EXPECT_EQ(listed(c, decl_named(c, "s2")), "t1");
  // The refused `plain` comes first here and last in `s2`; either way the traits beside it are
  // kept.
  EXPECT_EQ(listed(c, decl_named(c, "t3")), "t1");
  EXPECT_EQ(listed(c, decl_named(c, "u")), "t2");
  // A declaration that names no traits has list 0, the empty list.
  EXPECT_EQ(composed_of(c, decl_named(c, "none")), 0u);
  // A list is made once: asking again makes no second note.
  EXPECT_EQ(listed(c, decl_named(c, "s2")), "t1");
  EXPECT_EQ(take_notes(p.notes), "");
}

TEST(Traits, CompositionIsFollowedSeventeenLevels) {
  // t0 composes t1, which composes t2, ... down to t18.
  std::string text;
  // Counts down, so each trait is written after the one it composes; `t18` composes none.
  for (int i = 18; i >= 0; --i) {
    text += "trait t" + std::to_string(i);
    if (i < 18) text += " : t" + std::to_string(i + 1);
    text += " {}\n";
  }
  text += "trait loop_a : loop_b {}\ntrait loop_b : loop_a {}\n";
  one_file p(text);
  checker c = p.checked();
  // Neither the long chain nor the ring draws a note.
  EXPECT_EQ(take_notes(p.notes), "");
  u32 t0 = c.decls.types[decl_named(c, "t0")];
  EXPECT_TRUE(composes(c, t0, decl_named(c, "t0"), 0));
  EXPECT_TRUE(composes(c, t0, decl_named(c, "t16"), 0));
  // The starting trait counts as a level: `t0` to `t16` are seventeen, so `t17` is out of reach
  // although the chain leads to it. Starting from `t1` moves the window by one and brings `t17`
  // in.
  EXPECT_FALSE(composes(c, t0, decl_named(c, "t17"), 0));
  EXPECT_TRUE(composes(c, c.decls.types[decl_named(c, "t1")], decl_named(c, "t17"), 0));
  // A trait that composes itself through another ends.
  u32 a = decl_named(c, "loop_a");
  EXPECT_TRUE(composes(c, c.decls.types[a], decl_named(c, "loop_b"), 0));
  // `t0` is not in the ring, so the search cannot stop on a match and must end by itself.
  EXPECT_FALSE(composes(c, c.decls.types[a], decl_named(c, "t0"), 0));
}

TEST(Traits, BoundsAndImplementationsReachComposedTraits) {
  one_file p(
      "trait eq {}\n"
      "trait ord : eq {}\n"
      "trait holder<T> : eq {}\n"
      "trait wraps<U> : holder<&U> {}\n"
      "struct box<T> : holder<T> {}\n"
      "struct grid<T> : wraps<T> {}\n"
      "def f<X, Y>(x: X, y: Y): void where X: ord {}\n");
  checker c = p.checked();
  EXPECT_EQ(take_notes(p.notes), "");
  type_table& t = c.types;
  u32 eq = decl_named(c, "eq"), ord = decl_named(c, "ord"), holder = decl_named(c, "holder"),
      box = decl_named(c, "box"), grid = decl_named(c, "grid");
  u32 x = decl_named(c, "X"), y = decl_named(c, "Y");
  // A parameter bounded by a trait composing `eq` is bounded by `eq`.
  EXPECT_TRUE(param_bounded(c, c.decls.types[x], eq));
  EXPECT_TRUE(param_bounded(c, c.decls.types[x], ord));
  EXPECT_FALSE(param_bounded(c, c.decls.types[y], eq));
  // With no trait to ask about the answer is false, even though `X` has a bound.
  EXPECT_FALSE(bounded_by(c, x, 0, 0, 0));
  // Either of the two traits is enough: `X` is not bounded by `holder`, but it reaches `eq`
  // through `ord`.
  EXPECT_TRUE(bounded_by(c, x, holder, 0, eq));
  // A bound the enclosing code proves counts while it stands.
  c.proved_params.push_back(y);
  // The two lists run in parallel: the bound at an index belongs to the parameter at the same
  // index, so they are pushed and cleared together. The parameter goes in as a declaration, the
  // bound as a type.
  c.proved_bounds.push_back(c.decls.types[ord]);
  EXPECT_TRUE(param_bounded(c, c.decls.types[y], eq));
  c.proved_params.clear();
  c.proved_bounds.clear();
  // The same question was true a moment ago, so an answer that rests on a proved bound must not be
  // remembered past it.
  EXPECT_FALSE(param_bounded(c, c.decls.types[y], eq));
  // Inside a trait, `self` is bounded by it and what it composes.
  u32 self = c.decls.types[self_decl(c, ord)];
  // `ord` has no `where` clause; the bound comes from `self` standing for whatever implements the
  // trait.
  EXPECT_TRUE(param_bounded(c, self, ord));
  EXPECT_TRUE(param_bounded(c, self, eq));
  EXPECT_FALSE(param_bounded(c, self, holder));
  // The trait type a type gives, over the type's own arguments.
  u32 i32s[] = {bt::int32};
  // With `T` as `i32`, the written `holder<T>` reads as `holder<i32>`.
  u32 box_i32 = t.named(box, i32s);
  EXPECT_EQ(describe_type(c, implemented(c, box_i32, holder)), "holder<i32>");
  EXPECT_EQ(describe_type(c, implemented(c, box_i32, eq)), "eq");
  // Two steps of arguments: `grid<i32>` gives `wraps<i32>`, whose `U` is `i32`, and `holder<&U>`
  // then gives `holder<&i32>`.
  EXPECT_EQ(describe_type(c, implemented(c, t.named(grid, i32s), holder)), "holder<&i32>");
  EXPECT_TRUE(names_trait(c, box_i32, eq));
  // Composition runs one way: `box` reaches `eq` through `holder`, and that `ord` also composes
  // `eq` does not lead back to `ord`.
  EXPECT_FALSE(names_trait(c, box_i32, ord));
  // A type that names none gives the trait's own type.
  EXPECT_EQ(implemented(c, bt::int32, holder), c.decls.types[holder]);
}

TEST(Traits, ComposingABoundOnlyTraitMakesABoundOnlyTrait) {
  one_file p(
      "trait selfish { def same(&this, other: &self): bool; }\n"
      "trait composing : selfish {}\n"
      "trait fine { def n(&this): i32; }\n"
      "trait fine_too : fine {}\n"
      "struct holder { var a: &fine_too; }\n"
      "var b: &composing;\n");
  checker c = p.checked();
  EXPECT_EQ(take_notes(p.notes, &p.src(), placed::line),
            "6 not_type: `composing` names `self`, asks for types, or has generic methods, or composes a trait that "
            "does, which only what implements it gives, so it is only a bound, written in a `where` clause, and never "
            "the type of a value or reference.\n");
  EXPECT_TRUE(bound_only(c, decl_named(c, "composing")));
  EXPECT_FALSE(bound_only(c, decl_named(c, "fine_too")));
}

TEST(Traits, MembersAreReachedThroughTheTraitThatDeclaresThem) {
  one_file p(
      "trait base<T> { def get(&this): T; }\n"
      "trait mid<U> : base<&U> {}\n"
      "struct s : mid<u8> { var b: u8; }\n"
      "def s::get(&this): &u8 { return &this.b; }\n"
      "def f<X>(x: X): void where X: mid<i32> {}\n");
  checker c = p.checked();
  EXPECT_EQ(take_notes(p.notes), "");
  u32 get = decl_named(c, "get"), base = decl_named(c, "base");
  // `mid` has no members of its own, so the lookup goes on to `base` and returns the declaration
  // there, not the method `s::get` of the same name.
  EXPECT_EQ(trait_member(c, decl_named(c, "mid"), c.decls.names[get]), get);
  // `s` names `mid<u8>`, so `U` is `u8` and `base<&U>` becomes `base<&u8>`.
  EXPECT_EQ(describe_type(c, trait_reached(c, get, c.decls.types[decl_named(c, "s")])), "base<&u8>");
  // A type parameter gets there through its `where` bound, here `mid<i32>`.
  EXPECT_EQ(describe_type(c, trait_reached(c, get, c.decls.types[decl_named(c, "X")])), "base<&i32>");
  u32 mid_i64[] = {bt::int64};
  u32 as_trait = c.types.named(decl_named(c, "mid"), mid_i64);
  // The trait used as a type starts from its own arguments; `int64` is described as `int`.
  EXPECT_EQ(describe_type(c, trait_reached(c, get, as_trait)), "base<&int>");
  EXPECT_EQ(describe_type(c, declaring_bound(c, as_trait, get)), "base<&int>");
  // `self` of the trait itself reaches it over its own parameters.
  EXPECT_EQ(trait_reached(c, get, c.decls.types[self_decl(c, base)]), c.decls.types[base]);
}

TEST(Traits, TypesAskedThroughAComposingBound) {
  one_file p(
      "trait inner<A> { type item; }\n"
      "trait outer : inner<i32> {}\n"
      "def f<T>(t: &T, i: T::item): T::item where T: outer { return i; }\n"
      "def g<T>(t: &T): T::nope where T: outer {}\n");
  checker c = p.checked();
  EXPECT_EQ(take_notes(p.notes, &p.src(), placed::line), "4 undefined: `T` has no type `nope`.\n");
  u32 f = c.decls.types[decl_named(c, "f")];
  ASSERT_NE(f, 0u);
  // The first slot of a function type is its result, here `T::item`.
  u32 item = c.types.first_of(f);
  ASSERT_EQ(c.types.kind_of(item), ty::param);
  // The placeholder is asked through the trait that declares the type, over
  // the arguments the composing trait gives it.
  const stand_in& s = c.generics.stand_ins.back();
  EXPECT_EQ(s.param, c.types.first_of(item));
  EXPECT_EQ(describe_type(c, s.bound), "inner<i32>");
  EXPECT_EQ(describe_type(c, s.base), "T");
}
