/*
 * Compares the text that types and declarations are given in messages with the exact wording
 * expected. Most types are built directly in the checker's type table rather than parsed, which
 * reaches forms such as closed packs and constant values with little source. Where a named type or
 * a parameter is needed, a small program is checked first and its declarations are looked up by
 * name. The type table belongs to the checker, so the type numbers used here mean something only
 * together with that checker.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "fixture.h"
#include "analyzer/checker/describe.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

struct program : fixture::program {
  checker make() { return checked(); }
};

}  // namespace

TEST(Describe, FixedAndBuiltTypes) {
  program p;
  checker c = p.make();
  type_table& t = c.types;
  // `i64`, `u64` and `f64` are written by their short names `int`, `uint` and `float`, while other
  // widths keep theirs. `untyped_bool` reads the same as the real `bool`, unlike the untyped
  // numbers, which are described as constants.
  struct {
    u32 type;
    const char* text;
  } cases[] = {
      {bt::int64, "int"},
      {bt::uint64, "uint"},
      {bt::float64, "float"},
      {bt::int32, "i32"},
      {bt::uint8, "u8"},
      {bt::float32, "f32"},
      {bt::error, "?"},
      {bt::void_type, "void"},
      {bt::null_type, "null"},
      {bt::untyped_int, "integer constant"},
      {bt::untyped_uint, "unsigned integer constant"},
      {bt::untyped_char, "character constant"},
      {bt::untyped_float32, "float constant"},
      {bt::untyped_bool, "bool"},
      {bt::untyped_text, "text"},
      {bt::empty, "empty array element"},
      {t.reference(bt::int32, true), "&mut i32"},
      {t.pointer(bt::uint8, false), "*u8"},
      {t.fixed(bt::float32, 4), "f32[4]"},
      {t.pack({}), "()"},
  };
  for (const auto& k : cases) EXPECT_EQ(describe_type(c, k.type), k.text);
  // Being variadic is a flag on the function or pack, not a type of its own: the dots go after the
  // last element, so the same two types give `u8...` or `u8`. With no parameters the dots stand
  // alone.
  u32 two[] = {bt::int32, bt::uint8};
  EXPECT_EQ(describe_type(c, t.function(bt::boolean, two, true)), "def(i32, u8...): bool");
  EXPECT_EQ(describe_type(c, t.function(bt::boolean, {}, true)), "def(...): bool");
  EXPECT_EQ(describe_type(c, t.function(bt::void_type, two, false)), "def(i32, u8): void");
  EXPECT_EQ(describe_type(c, t.variadic_pack(two)), "(i32, u8...)");
}

TEST(Describe, NamedTypesParametersAndPacks) {
  program p;
  p.file("a.quorel",
         "module app::shapes;\n"
         "struct outer<T> {}\n"
         "struct outer<T>::inner {}\n"
         "struct pair<A, B> {}\n"
         "def each<Ts...>(): void {}\n"
         "def sized<N>(): void {}\n");
  checker c = p.make();
  type_table& t = c.types;
  u32 outer = decl_named(c, "outer"), inner = decl_named(c, "inner"), pair = decl_named(c, "pair");
  u32 ts = decl_named(c, "Ts"), n = decl_named(c, "N");
  ASSERT_TRUE(outer && inner && pair && ts && n);
  ASSERT_EQ(c.decls.owners[inner], outer);
  // The two flags choose how much of the path is written: none gives the bare name, the first adds
  // the owning types, and the second adds the module in front of those as well.
  u32 in = t.named(inner, {});
  EXPECT_EQ(describe_type(c, in), "inner");
  EXPECT_EQ(describe_type(c, in, {true, false}), "outer::inner");
  EXPECT_EQ(describe_type(c, in, {false, true}), "app::shapes::outer::inner");
  // An open pack already ends in dots, so the variadic flag adds no second set: the result is
  // `Ts...`, not `Ts......`.
  u32 open = t.open_pack(ts);
  EXPECT_EQ(describe_type(c, t.function(bt::boolean, {&open, 1}, true)), "def(Ts...): bool");
  // An empty closed pack argument writes nothing between its neighbours.
  u32 empty = t.pack({});
  u32 args[] = {bt::int32, empty};
  EXPECT_EQ(describe_type(c, t.named(pair, args)), "pair<i32>");
  // A closed pack argument writes its elements one by one.
  u32 elements[] = {bt::int32, bt::uint8};
  u32 spread[] = {t.pack(elements), bt::boolean};
  EXPECT_EQ(describe_type(c, t.named(pair, spread)), "pair<i32, u8, bool>");
  // A length that is a parameter writes the parameter between the brackets.
  EXPECT_EQ(describe_type(c, t.fixed_of(bt::uint8, t.param(n))), "u8[N]");
  // A constant is stored as a magnitude with a separate sign flag, so 2 with the flag set is
  // written as `-2`. The value is interned as a type, which lets it serve as an array length or as
  // a generic argument.
  u32 five = t.intern(ty::value, bt::uint64, c.value_known({5, false, false}), {});
  u32 minus = t.intern(ty::value, bt::int64, c.value_known({2, true, false}), {});
  EXPECT_EQ(describe_type(c, t.fixed_of(bt::uint8, five)), "u8[5]");
  u32 values[] = {five, minus};
  EXPECT_EQ(describe_type(c, t.named(pair, values)), "pair<5, -2>");
}

TEST(Describe, PatternArgumentsAreWrittenAsWritten) {
  program p;
  p.file("a.quorel",
         "struct call<def(Ts...): R> {}\n"
         "struct table<L[N]> {}\n");
  checker c = p.make();
  type_table& t = c.types;
  u32 call = decl_named(c, "call"), table = decl_named(c, "table");
  ASSERT_TRUE(call && table);
  // The arguments fill the parameters inside the pattern, here `Ts` and then `R`, and the
  // description puts them back into its shape. The same pack in an ordinary list, as for `pair`,
  // would be spread out between commas.
  u32 two[] = {bt::int32, bt::uint8};
  u32 fargs[] = {t.pack(two), bt::boolean};
  EXPECT_EQ(describe_type(c, t.named(call, fargs)), "call<def(i32, u8): bool>");
  u32 vargs[] = {t.variadic_pack(two), bt::boolean};
  EXPECT_EQ(describe_type(c, t.named(call, vargs)), "call<def(i32, u8...): bool>");
  u32 four = t.intern(ty::value, bt::uint64, c.value_known({4, false, false}), {});
  // `L` is `f32` and `N` is 4, so the pattern `L[N]` is written as `f32[4]` rather than as two
  // arguments.
  u32 aargs[] = {bt::float32, four};
  EXPECT_EQ(describe_type(c, t.named(table, aargs)), "table<f32[4]>");
}

TEST(Describe, DeepNestingEndsInDots) {
  program p;
  checker c = p.make();
  u32 type = bt::int32;
  for (int i = 0; i < 20; ++i) type = c.types.reference(type, false);
  // Levels 0 to 16 are written: 17 "&", then "...".
  EXPECT_EQ(describe_type(c, type), std::string(17, '&') + "...");
  // With 16 references the `i32` sits at level 16, the last one written, so no dots appear. One
  // more would push it past the limit.
  u32 shallow = bt::int32;
  for (int i = 0; i < 16; ++i) shallow = c.types.reference(shallow, false);
  EXPECT_EQ(describe_type(c, shallow), std::string(16, '&') + "i32");
}

TEST(Describe, DeclarationWords) {
  program p;
  p.file("a.quorel",
         "def f(): void {}\nconst k: i32 = 1;\nvar v: i32 = 1;\nstruct s { var x: i32; }\n"
         "union u { var a: i32; }\nenum e { m }\ntrait r {}\ntype al = i32;\n");
  checker c = p.make();
  struct {
    const char* name;
    const char* word;
  } cases[] = {{"f", "function"}, {"k", "constant"}, {"v", "variable"},  {"s", "struct"},
               {"x", "field"},    {"u", "union"},    {"e", "enum"},      {"m", "enum member"},
               {"r", "trait"},    {"al", "type alias"}};
  for (const auto& k : cases) {
    u32 d = decl_named(c, k.name);
    // This must stop the test on an unknown name: `decl_word` answers for 0 as well, with the
    // generic word `declaration`.
    ASSERT_NE(d, 0u) << k.name;
    EXPECT_EQ(decl_word(c, d), k.word) << k.name;
  }
  // Built-in types have declarations too, though no source declares them, and their word is
  // `type`.
  EXPECT_EQ(decl_word(c, c.builtin_of[bt::int32]), "type");
  EXPECT_EQ(decl_word(c, 0), "declaration");
}
