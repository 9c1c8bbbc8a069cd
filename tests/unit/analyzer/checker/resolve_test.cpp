// Resolving declarations: their types, aliases, enums, bounds and the
// placeholders of traits, mostly compared through the printed declaration
// table and result rows (analyzer/checker/listing.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "fixture.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/listing.h"
#include "analyzer/checker/resolve.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

struct program : one_file {
  using one_file::one_file;
  checker make() {
    EXPECT_TRUE(notes.empty());
    // The check resolves every declaration once; its notes are kept.
    return checked();
  }
  std::string messages() { return take_notes(notes, &src(), placed::line); }
};

std::string type_of(checker& c, std::string_view name) {
  u32 d = decl_named(c, name);
  EXPECT_NE(d, 0u) << name;
  resolve_decl(c, d);
  return describe_type(c, c.decls.types[d]);
}

}  // namespace

TEST(Resolve, DeclarationsGetTheirTypes) {
  program p(
      "struct box<T> { var held: T; }\n"
      "var v: box<i32>;\n"
      "def f(x: i32, y: *u8): bool { return true; }\n"
      "def box<T>::get(&this): T { return this.held; }\n"
      "def box<T>::put(&mut this, t: T): void {}\n"
      "type same = box<u8>;\n");
  checker c = p.make();
  EXPECT_EQ(p.messages(), "");
  EXPECT_EQ(list_decls(c),
            "13 struct_type box params [14] children [15] #generic|checked|composed: box<T>\n"
            "14 type_param T of 13 #checked: T\n"
            "15 field held of 13 #mutable|checked: T\n"
            "16 variable v #mutable|checked: box<i32>\n"
            "17 function f #checked: def(i32, *u8): bool\n"
            "18 function get of 13 params [21] #method|generic|checked: def(&box<T>): T\n"
            "19 function put of 13 params [22] #method|mut_this|generic|checked: def(&mut box<T>, T): void\n"
            "20 alias_type same #checked: same = box<u8>\n"
            "21 type_param T of 18 #checked: T\n"
            "22 type_param T of 19 #checked: T\n");
  // Resolving leaves the caller's frame as it was.
  resolve_decl(c, decl_named(c, "same"));
  EXPECT_EQ(c.at.decl, 0u);
}

TEST(Resolve, AliasesThatNameEachOtherAreACycleNotedOnce) {
  program p("type a = b;\ntype b = a;\n");
  checker c = p.make();
  EXPECT_EQ(p.messages(), "1 cycle: `a` depends on itself, so what it is cannot be worked out.\n");
  // Resolved once: asking again notes nothing more.
  resolve_decl(c, decl_named(c, "b"));
  resolve_decl(c, decl_named(c, "a"));
  EXPECT_EQ(p.messages(), "");
  EXPECT_EQ(list_decls(c),
            "13 alias_type a #failed: a\n"
            "14 alias_type b #checked: b = a\n");
}

TEST(Resolve, EnumMembersCountUpWithinTheirBase) {
  std::string text = "enum small : u8 {";
  for (int i = 0; i < 257; ++i) text += (i ? ", m" : " m") + std::to_string(i);
  text += " }\nenum plain { a, b, c }\nenum wrong : f64 { x }\n";
  program p(text);
  checker c = p.make();
  EXPECT_EQ(p.messages(),
            "1 overflow: The member's value is outside the range of `u8`.\n"
            "3 not_type: An enum is held as an integer type.\n");
  // Asking for a member resolves its whole enum.
  u32 b = decl_named(c, "b");
  resolve_decl(c, b);
  EXPECT_EQ(c.decls.states[decl_named(c, "a")], ds::resolved);
  for (const char* name : {"a", "b", "c"}) EXPECT_EQ(describe_type(c, c.decls.types[decl_named(c, name)]), "plain");
  auto value = [&](const char* name) { return c.consts.knowns[c.decl_value(decl_named(c, name))].value.word; };
  EXPECT_EQ(value("a"), 0u);
  EXPECT_EQ(value("b"), 1u);
  EXPECT_EQ(value("c"), 2u);
  EXPECT_EQ(c.decls.targets[decl_named(c, "plain")], u32(bt::int32));
  EXPECT_EQ(p.messages(), "");
  resolve_decl(c, decl_named(c, "small"));
  EXPECT_EQ(value("m255"), 255u);
  resolve_decl(c, decl_named(c, "wrong"));
  EXPECT_EQ(p.messages(), "");
  EXPECT_EQ(c.decls.targets[decl_named(c, "wrong")], u32(bt::int32));
}

TEST(Resolve, LongAliasChainsEndWithinTheirBound) {
  // Each alias names the next; the chain is far longer than the bound.
  std::string text;
  const int n = 20000;
  for (int i = 0; i < n; ++i) text += "type a" + std::to_string(i) + " = a" + std::to_string(i + 1) + ";\n";
  text += "type a" + std::to_string(n) + " = i32;\n";
  text += "type s0 = s1;\n";
  for (int i = 1; i < 31; ++i) text += "type s" + std::to_string(i) + " = s" + std::to_string(i + 1) + ";\n";
  text += "type s31 = u8;\n";
  program p(text);
  checker c = p.make();
  // The check resolves in id order: each chase from a0, a33, a66, ... stops
  // 32 aliases down with its note.
  std::string notes = p.messages();
  EXPECT_TRUE(notes.starts_with("33 cycle: `a32` is not worked out within 32 steps of its aliases and `match const` "
                                "choices, so they never end.\n66 cycle: `a65` is not"))
      << notes.substr(0, 300);
  EXPECT_EQ(notes.find("`s"), std::string::npos);
  u32 first = decl_named(c, "a0");
  resolve_decl(c, first);
  EXPECT_EQ(p.messages(), "");
  EXPECT_EQ(c.decls.targets[decl_named(c, "a32")], 0u);
  EXPECT_EQ(describe_type(c, c.decls.targets[first]), "a1");
  // A chain of 32 aliases resolves to its end without a note.
  resolve_decl(c, decl_named(c, "s0"));
  EXPECT_EQ(describe_type(c, c.decls.targets[decl_named(c, "s31")]), "u8");
  EXPECT_EQ(describe_type(c, c.decls.targets[decl_named(c, "s0")]), "s1");
  EXPECT_EQ(p.messages(), "");
}

TEST(Resolve, TypeParametersAreBoundWhileTheirDeclarationResolves) {
  program p(
      "def f<T>(x: T, y: T<i32>): T { return x; }\n"
      "struct box<T> { var held: *T; }\n"
      "type a = b;\ntype b = a;\nvar v: a;\n");
  checker c = p.make();
  EXPECT_EQ(p.messages(),
            "1 generic: A type parameter takes no type arguments.\n"
            "3 cycle: `a` depends on itself, so what it is cannot be worked out.\n");
  EXPECT_EQ(type_of(c, "f"), "def(T, T): T");
  EXPECT_EQ(type_of(c, "held"), "*T");
  // A type written through an alias cycle is noted once and stays the alias.
  EXPECT_EQ(type_of(c, "v"), "a");
  EXPECT_EQ(p.messages(), "");
  // Outside its declaration the parameter's name is not seen.
  EXPECT_EQ(c.binds.bind_names.length(), 1u);
}

TEST(Resolve, TraitsBindSelfAndValuesAreNoTraits) {
  program p(
      "trait shape { def area(&this): f64; def same(&this, other: &self): bool; }\n"
      "type like = shape;\n"
      "var s: like;\n"
      "def g<T>(x: T): void where T: like {}\n"
      "def h<T>(x: T): void where T: i32 {}\n"
      "struct holder<T, const M: u8> { var x: T; }\n"
      "struct rect { var w: i32; }\n"
      "var rect::size: &i32 { get mut; set; }\n");
  checker c = p.make();
  EXPECT_EQ(p.messages(),
            "3 not_type: A trait is no value's type: refer to a value implementing it with `&`, or bound a type "
            "parameter by it.\n"
            "5 not_type: A bound is a trait.\n"
            // The accessors of a property outside a trait are written with bodies.
            "8 invalid: A function has a body, unless it is `@intrinsic`, given by the compiler, or C's: a function with no "
            "body is C's only in an `extern module`.\n"
            "8 invalid: A function has a body, unless it is `@intrinsic`, given by the compiler, or C's: a function with no "
            "body is C's only in an `extern module`.\n");
  // One `self` per trait, owned by it, standing for what implements it. A
  // bound written through an alias is the trait itself. A `get mut` of a
  // read-only reference gives it writable; a setter gives nothing and takes
  // the property's type.
  EXPECT_EQ(list_decls(c),
            "13 trait_type shape children [14 15] #checked|composed: shape\n"
            "14 function area of 13 #method|checked: def(&self): float\n"
            "15 function same of 13 #method|checked: def(&self, &self): bool\n"
            "16 alias_type like #checked: like = shape\n"
            "17 variable s #mutable|checked\n"
            "18 function g params [19] #generic|checked: def(T): void\n"
            "19 type_param T of 18 bounds [shape] #checked: T\n"
            "20 function h params [21] #generic|checked: def(T): void\n"
            "21 type_param T of 20 #checked: T\n"
            "22 struct_type holder params [23 24] children [25] #generic|checked|composed: holder<T, M>\n"
            "23 type_param T of 22 #checked: T\n"
            "24 type_param M of 22 #checked|valued: M = u8\n"
            "25 field x of 22 #mutable|checked: T\n"
            "26 struct_type rect children [27] #checked|composed: rect\n"
            "27 field w of 26 #mutable|checked: i32\n"
            "28 property size of 26 children [29 30] #mutable|checked: &i32\n"
            "29 function size of 28 #method|mut_this|generic|accessor|checked|flawed: def(&mut rect): &mut i32\n"
            "30 function size of 28 #method|mut_this|generic|accessor|setter|checked|flawed: "
            "def(&mut rect, &i32): void\n"
            "31 type_param self of 13 #checked: self\n");
  u32 shape = decl_named(c, "shape");
  EXPECT_EQ(c.memos.selves.get_or(shape, 0), decl_named(c, "self"));
  EXPECT_EQ(c.binds.bind_names.length(), 1u);
}

TEST(Resolve, ConstantsOfCFunctionsAreNoConstants) {
  program p(
      "module core;\n"
      "pub struct cfn<F> {}\n"
      "struct h<const F: cfn<def(): void>> {}\n");
  checker c = p.make();
  EXPECT_EQ(p.messages(),
            "3 generic: The address of a C function is only known once the program runs, so it is no constant.\n");
}

TEST(Resolve, TraitsNamingSelfAreOnlyBounds) {
  program p(
      "trait plain { def size(&this): i32; }\n"
      "trait by_value { def merge(&this, other: self): void; }\n"
      "trait asks { type item; }\n"
      "trait generic { def map<T>(&this, t: T): void; }\n"
      "trait gives { def make(&this): *self; }\n"
      "type named_plain = plain;\ntype named_by_value = by_value;\n"
      "struct holder { var a: &named_plain; }\n"
      "var b: &named_by_value;\n");
  checker c = p.make();
  EXPECT_EQ(p.messages(),
            "9 not_type: `by_value` names `self`, asks for types, or has generic methods, or composes a trait that "
            "does, which only what implements it gives, so it is only a bound, written in a `where` clause, and "
            "never the type of a value or reference.\n"
            "4 generic: A trait's generic method gives a default, which each type implementing the trait takes as "
            "its own, since no table holds a generic.\n");
  EXPECT_FALSE(bound_only(c, decl_named(c, "plain")));
  for (const char* name : {"by_value", "asks", "generic", "gives"})
    EXPECT_TRUE(bound_only(c, decl_named(c, name))) << name;
  EXPECT_EQ(type_of(c, "a"), "&named_plain");
  EXPECT_EQ(c.decls.types[decl_named(c, "b")], 0u);
}

TEST(Resolve, TraitMethodsProveTheBoundsTheirWhereClausesState) {
  program p(
      "trait eq {}\ntrait show {}\n"
      "trait t<A> {\n"
      "  def m(&this): void where self: eq where A: show, i32;\n"
      "  def own<U>(&this, u: U): void where U: eq;\n"
      "}\n");
  checker c = p.make();
  EXPECT_EQ(p.messages(),
            "4 not_type: A bound is a trait.\n"
            "5 generic: A trait's generic method gives a default, which each type implementing the trait takes as "
            "its own, since no table holds a generic.\n");
  u32 trait = decl_named(c, "t"), m = decl_named(c, "m");
  auto pairs = c.decls.list_view(outer_bounds(c, m));
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[0], c.memos.selves.get_or(trait, 0));
  EXPECT_EQ(describe_type(c, pairs[1]), "eq");
  EXPECT_EQ(pairs[2], decl_named(c, "A"));
  EXPECT_EQ(describe_type(c, pairs[3]), "show");
  // A clause of the method's own parameters proves nothing of the trait's.
  EXPECT_EQ(c.decls.list_length(outer_bounds(c, decl_named(c, "own"))), 0u);
  // Worked out once, and the proved bounds are cut back after resolution.
  EXPECT_EQ(p.messages(), "");
  EXPECT_TRUE(c.proved_params.empty());
  EXPECT_TRUE(c.proved_bounds.empty());
}

TEST(Resolve, UntypedValuesOfATypeTakeItWhereTheyFit) {
  program p(
      "type byte = u8;\n"
      "const byte::one := 1;\n"
      "const byte::many := 300;\n"
      "trait shape { const sides := 4; }\n"
      "struct box { val size := 2; }\n"
      "const free := 7;\n");
  checker c = p.make();
  EXPECT_EQ(p.messages(), "");
  // Inside a trait, or where the value does not fit, it keeps its settled
  // type. The value is checked, with the conversion to the type it takes.
  EXPECT_EQ(list_decls(c),
            "13 alias_type byte #checked: byte = u8\n"
            "14 variable one of 13 #constant|checked: byte\n"
            "15 variable many of 13 #constant|checked: int\n"
            "16 trait_type shape children [17] #checked|composed: shape\n"
            "17 variable sides of 16 #constant|checked: int\n"
            "18 struct_type box children [19] #checked|composed: box\n"
            "19 field size of 18 #checked: int\n"
            "20 variable free #constant|checked: int\n"
            "21 type_param self of 16 #checked: self\n");
  EXPECT_EQ(list_results(c, decl_named(c, "one")), "6 number `1`: integer constant as byte = 1 #known|checked\n");
}

TEST(Resolve, AFunctionResolvedWhileAnotherListsItsParametersKeepsItsOwn) {
  // `n` is resolved in the middle of `f`'s parameters, by the length of the
  // second, and `m` in the middle of `n`'s. Each list stays whole and holds
  // only its own parameters.
  program p(
      "def f(x: u8, a: i32[n(1, 2)], y: bool): void {}\n"
      "def n(p: i16, q: u8[m(true)], r: i32): u32 { return 3; }\n"
      "def m(b: bool): u32 { return 2; }\n");
  checker c = p.make();
  EXPECT_EQ(type_of(c, "m"), "def(bool): u32");
  EXPECT_EQ(type_of(c, "n").substr(0, 8), "def(i16,");
  EXPECT_EQ(type_of(c, "f").substr(0, 7), "def(u8,");
  EXPECT_EQ(c.types.scratch.length(), 0u);
  EXPECT_EQ(c.types.part_count(c.decls.types[decl_named(c, "f")]), 3u);
  EXPECT_EQ(c.types.part_count(c.decls.types[decl_named(c, "n")]), 3u);
}
