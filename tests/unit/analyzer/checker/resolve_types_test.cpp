/*
 * Tests that a type written in source resolves to the checker's own type, and that one which
 * cannot be resolved leaves type 0 or a repaired type, with the notes expected. Some tests read
 * the types and notes that a check of the whole program leaves; others then resolve a variable's
 * written type once more through `resolved`, to see what it gives alone. That second route needs
 * the unit's table in use first. Types are mostly compared by the text of describe_type, and by
 * declaration or kind where two types would read alike.
 */
#include <gtest/gtest.h>

#include <string>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "fixture.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/resolve_types.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

// One file whose variables are named t0, t1, ... in order; each case
// resolves the written type of one of them.
struct program : one_file {
  using one_file::one_file;
  // Gives a checker ready for single calls of resolve_type: the whole program is checked, the
  // table of its one unit is put in use, and the notes of that check are dropped. Without the last
  // step, the first case read through messages() would also show the problems of the other
  // variables.
  checker make() {
    EXPECT_TRUE(notes.empty());
    checker c = checked();
    c.use_table(c.units[0].table);
    notes.clear();
    return c;
  }
  std::string messages() { return take_notes(notes); }
};

// The text of the type written for variable `name`, "0" when none is made.
std::string resolved(checker& c, std::string_view name) {
  u32 d = decl_named(c, name);
  EXPECT_NE(d, 0u) << name;
  // Names are looked up from the module in c.at.home, so `geo::point` is read as the variable's
  // own module would read it. The setting stays after the return, and each call sets it anew.
  c.at.home = c.decls.modules[d];
  u32 t = resolve_type(c, c.record(c.decls.nodes[d], ri::variable::type));
  return t == 0 ? "0" : describe_type(c, t);
}

}  // namespace

// A type fails as a whole even when only its argument fails: `box<nope>` in t12 notes `nope` once
// and makes no `box`. The exception is t11, where the misplaced `...` is noted but dropped, and
// `def(i32, u8): bool` is still made. In t3 and t4 the path may start at the module's last name or
// be written in full.
TEST(ResolveTypes, WrittenTypes) {
  program p(
      "module app::geo;\n"
      "struct box<T> {}\n"
      "struct point {}\n"
      "def f(): void {}\n"
      "var t0: &mut box<i32>;\n"
      "var t1: *box<*u8>;\n"
      "var t2: def(i32, u8...): bool;\n"
      "var t3: geo::point;\n"
      "var t4: app::geo::box<point>;\n"
      "var t5: box<i32, bool>;\n"
      "var t6: nope;\n"
      "var t7: f;\n"
      "var t8: geo;\n"
      "var t9: geo::missing;\n"
      "var t10: point::inner;\n"
      "var t11: def(i32..., u8): bool;\n"
      "var t12: box<nope>;\n");
  checker c = p.make();
  struct {
    const char* name;
    const char* type;
    const char* notes;
  } cases[] = {
      {"t0", "&mut box<i32>", ""},
      {"t1", "*box<*u8>", ""},
      {"t2", "def(i32, u8...): bool", ""},
      {"t3", "point", ""},
      {"t4", "box<point>", ""},
      {"t5", "0", "generic: `box` takes 1 type arguments, but is given 2.\n"},
      {"t6", "0", "undefined: No type `nope` is declared where it is written.\n"},
      {"t7", "0", "not_type: `f` is a function, not a type.\n"},
      {"t8", "0", "not_type: A module is not a type.\n"},
      {"t9", "0", "undefined: The module declares no `missing`.\n"},
      {"t10", "0", "undefined: `point` declares no type `inner`.\n"},
      {"t11", "def(i32, u8): bool",
       "invalid: Only the last parameter type is written `T...`, since it takes every argument after those "
       "before it.\n"},
      {"t12", "0", "undefined: No type `nope` is declared where it is written.\n"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(resolved(c, k.name), k.type) << k.name;
    // Has to come after resolved(), which makes the notes; reading empties them for the next row.
    EXPECT_EQ(p.messages(), k.notes) << k.name;
  }
}

TEST(ResolveTypes, SegmentsRecordWhatTheyName) {
  program p("module app::geo;\nstruct point {}\nvar t0: geo::point;\n");
  checker c = p.make();
  u32 d = decl_named(c, "t0");
  c.at.home = c.decls.modules[d];
  u32 written = c.record(c.decls.nodes[d], ri::variable::type);
  ASSERT_NE(resolve_type(c, written), 0u);
  // `geo` names a module, which is no declaration, so its ref stays 0; the last segment gets the
  // declaration it names.
  EXPECT_EQ(c.ref_at(c.segment_node(written, 0)), 0u);
  EXPECT_EQ(c.ref_at(c.segment_node(written, 1)), decl_named(c, "point"));
}

// The types written in a struct, its nested types and its methods: a
// builtin's name is the builtin's, unless the struct or one around it
// declares a type of that name.
TEST(ResolveTypes, BuiltinNamesWrittenInsideStructs) {
  program p(
      "module app;\n"
      "struct box { var wide: i64; var bytes: u8[4]; var own: u16; var nested: inner; }\n"
      "struct box::u16 {}\n"
      "struct box::inner { var narrow: i32; var deep: u16; var plain: u32; }\n"
      "def box::get(&this): i64 { return this.wide; }\n");
  checker c = p.make();
  struct {
    const char* field;
    const char* type;
  } cases[] = {{"wide", "int"},    {"bytes", "u8[4]"}, {"own", "u16"},  {"nested", "inner"},
               {"narrow", "i32"}, {"deep", "u16"},    {"plain", "u32"}};
  for (const auto& k : cases) {
    u32 d = decl_named(c, k.field);
    ASSERT_NE(d, 0u) << k.field;
    EXPECT_EQ(describe_type(c, c.decls.types[d]), k.type) << k.field;
  }
  // The struct's own `u16` answers in it and in the type nested in it.
  u32 own_u16 = decl_named(c, "u16");
  // The builtin and the struct are both described as `u16`, so the rows above cannot tell them
  // apart, but the declaration behind the type can. For `deep` the search has to go outward from
  // `inner` to `box`.
  ASSERT_NE(own_u16, 0u);
  EXPECT_EQ(c.decls.kind(own_u16), dk::struct_type);
  EXPECT_EQ(c.types.first_of(c.decls.types[decl_named(c, "own")]), own_u16);
  EXPECT_EQ(c.types.first_of(c.decls.types[decl_named(c, "deep")]), own_u16);
  EXPECT_EQ(c.types.kind_of(c.decls.types[decl_named(c, "plain")]), ty::unsigned_);
  EXPECT_EQ(describe_type(c, c.decls.types[decl_named(c, "get")]), "def(&box): int");
  EXPECT_EQ(p.messages(), "");
}

TEST(ResolveTypes, LengthsAreConstantsWithinTheLimit) {
  // The note for the length past the limit is made by the check (and shown
  // by the end-to-end cases); here the types are what counts.
  program p("var t0: u8[4];\nconst n := 3;\nvar t1: u8[n];\nvar t2: i32[16777216];\nvar t3: i32[16777217];\n");
  checker c = p.make();
  EXPECT_EQ(describe_type(c, c.decls.types[decl_named(c, "t0")]), "u8[4]");
  EXPECT_EQ(describe_type(c, c.decls.types[decl_named(c, "t1")]), "u8[3]");
  // The limit itself is allowed: 16777216, which is 2 to the power of 24, makes a type, and one
  // element more leaves type 0.
  EXPECT_EQ(describe_type(c, c.decls.types[decl_named(c, "t2")]), "i32[16777216]");
  EXPECT_EQ(c.decls.types[decl_named(c, "t3")], 0u);
}

TEST(ResolveTypes, WrittenArgumentsMeetTheirParameters) {
  // What an argument is looked up as depends on its parameter: `nowhere` is missed as a type in
  // `box<i32, nowhere>` but as a value in `buf<i32, nowhere>`, whose second parameter is a
  // constant. Hence the two wordings below.
  one_file p(
      "struct buf<T, const N: u64> {}\n"
      "struct box<T> {}\n"
      "struct many<Ts...> {}\n"
      "struct table<L[N]> {}\n"
      "enum colour : u8 { red, green, blue }\n"
      "struct plain {}\n"
      "struct painted<const C: colour> {}\n"
      "var t0: painted<colour::blue>;\n"
      "var t1: buf<i32, plain>;\n"
      "var t2: buf<i32, *u8>;\n"
      "var t3: box<u8...>;\n"
      "var t4: box<i32, nowhere>;\n"
      "var t5: buf<i32, nowhere>;\n"
      "var t6: buf<i32, colour::nope>;\n"
      "struct holder<const M: u64, Us...> { var x: buf<u8, M>; var y: box<Us>; var z: many<Us...>; }\n"
      "var t7: buf<i32, box>;\n"
      "var t8: buf<i32, colour::blue>;\n");
  checker c = p.checked();
  EXPECT_EQ(take_notes(p.notes, &p.src(), placed::line_and_column),
            "9:18 generic: `N` of `buf` is a constant, so it is given a value, not the type `plain`.\n"
            "10:18 generic: `N` of `buf` is a constant, so it is given a value rather than a type.\n"
            "11:15 generic: Only a pack is passed on with `...`, as `Ts...`.\n"
            "12:18 undefined: No type `nowhere` is declared where it is written.\n"
            "13:18 undefined: `nowhere` is not declared where it is used.\n"
            "14:18 undefined: `nope` is not declared where it is used.\n"
            "15:68 generic: A pack is passed on among type arguments written `Ts...`.\n"
            "16:18 generic: `N` of `buf` is a constant, so it is given a value, not the type `box`.\n");
  c.use_table(c.units[0].table);
  EXPECT_EQ(resolved(c, "t0"), "painted<colour::blue>");
  EXPECT_EQ(resolved(c, "t1"), "0");
  take_notes(p.notes);
  // A constant parameter passes on as itself; a written position maps onto
  // the parameters of a pattern.
  EXPECT_EQ(describe_type(c, c.decls.types[decl_named(c, "x")]), "buf<u8, M>");
  EXPECT_EQ(describe_type(c, c.decls.types[decl_named(c, "z")]), "many<Us...>");
}

TEST(ResolveTypes, LengthsOfParametersWaitForInstances) {
  one_file p(
      "struct buf<T, const N: u64> { var data: T[N]; }\n"
      "var n: u64;\n"
      "var t0: u8[n];\n");
  checker c = p.checked();
  EXPECT_EQ(take_notes(p.notes), "");
  c.use_table(c.units[0].table);
  EXPECT_EQ(describe_type(c, c.decls.types[decl_named(c, "data")]), "T[N]");
  u32 data = c.decls.types[decl_named(c, "data")];
  EXPECT_EQ(c.types.part_count(data), 1u);
  EXPECT_TRUE(c.types.is_open(data));
  // A length that only running the program can give is left unchecked.
  u32 skipped = c.outcome.skipped;
  EXPECT_EQ(resolved(c, "t0"), "0");
  // Type 0 comes without a note here, so the count is the one trace of what was passed over. It is
  // compared with its earlier value because the check of the whole program may have raised it
  // already.
  EXPECT_EQ(c.outcome.skipped, skipped + 1);
  EXPECT_EQ(take_notes(p.notes), "");
}

TEST(ResolveTypes, NamedConstantsConvertToTheParametersType) {
  one_file p(
      "struct scaled<const F: f32> {}\n"
      "const wide := 0.5;\n"
      "const narrow: f32 = 0.25;\n"
      "var t0: scaled<narrow>;\n"
      "var t1: scaled<wide>;\n");
  checker c = p.checked();
  // `wide` has no written type, so it settles to `float`, and a named constant of that type is not
  // narrowed to `f32`, although 0.5 would fit exactly. `narrow` is written as `f32` and passes.
  EXPECT_EQ(take_notes(p.notes, &p.src(), placed::line), "5 mismatch: Expected `f32`, but the value is `float`.\n");
  c.use_table(c.units[0].table);
  EXPECT_EQ(resolved(c, "t0"), "scaled<0.25>");
  EXPECT_EQ(c.decls.types[decl_named(c, "t1")], 0u);
}

TEST(ResolveTypes, LongChainsOfSuffixesEndInTheNestingNote) {
  std::string fixed, empty;
  for (int i = 0; i < 60000; ++i) fixed += "[1]", empty += "[]";
  const std::string programs[] = {
      "var x: i32" + fixed + ";\n",
      "var x: i32" + empty + ";\n",
      "const c := 1 as i32" + fixed + ";\n",
      "def f(a: i32" + fixed + "): void {}\n",
      "type t = i32" + fixed + ";\n",
      "struct b<T> { var v: T; }\nvar x: b<i32" + fixed + ">;\n",
      "var x: " + std::string(90, '*') + "i32" + fixed + ";\n",
  };
  const std::string nesting = "syntax: Nesting exceeds the maximum depth.\n";
  for (const std::string& text : programs) {
    one_file p("module app;\n" + text + "var after: i32 = 1;\n");
    p.checked();
    std::string notes = take_notes(p.notes);
    size_t at = notes.find(nesting);
    EXPECT_NE(at, std::string::npos) << text.substr(0, 40);
    // The first and the last find agree when the note occurs once. They also agree, at npos, when
    // it is absent, which the check above catches.
    EXPECT_EQ(at, notes.rfind(nesting)) << text.substr(0, 40);
  }
}

TEST(ResolveTypes, ALocalGivesAConstantParameterOnlyAValueKnownWhileCompiling) {
  // `m` is a `val` and is not written again, yet it is refused like the `var`; the `const` is
  // accepted. `buffer<k>` is then the same type as `buffer<4>`, so `d` takes `c`, while the
  // mismatch for `e` shows the value 4 and not the name `k`.
  one_file p(
      "struct buffer<const N: u64> { var data: u8[N]; }\n"
      "def f(): void {\n"
      "  var n: u64 = 4;\n"
      "  var b: buffer<n>;\n"
      "  val m: u64 = 4;\n"
      "  var v: buffer<m>;\n"
      "  const k: u64 = 4;\n"
      "  var c: buffer<k>;\n"
      "  var d: buffer<4> = c;\n"
      "  var e: buffer<5> = c;\n"
      "}\n");
  p.checked();
  const std::string runtime =
      " constant: `N` of `buffer` is given a constant, which is worked out while checking: a literal, a `const`, a "
      "member of an enum, a function, `null`, the address of a constant, a struct, union, or array literal of "
      "those, or arithmetic over them.\n";
  EXPECT_EQ(take_notes(p.notes, &p.src(), placed::line_and_column),
            "4:17" + runtime + "6:17" + runtime + "10:22 mismatch: Expected `buffer<5>`, but the value is `buffer<4>`.\n");
}
