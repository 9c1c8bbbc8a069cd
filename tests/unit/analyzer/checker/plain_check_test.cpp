// A plain check keeps no dependencies, and takes shortcuts that only hold
// without them; its notes are those of a check that keeps them.
#include <gtest/gtest.h>

#include <string>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/statements/statements.h"
#include "analyzer/checker/steps.h"
#include "fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

struct outcome {
  std::string notes;
  u64 errors = 0;
};

outcome checked(const std::vector<std::pair<std::string, std::string>>& files, bool tracks) {
  fixture::program p;
  for (const auto& [path, text] : files) p.file(path, text);
  checker c = p.make();
  c.deps.tracks = tracks;
  check(c);
  return {p.placed_notes(), c.outcome.errors};
}

// The notes of both checks, once shown to be the same.
std::string same_both_ways(const std::vector<std::pair<std::string, std::string>>& files) {
  outcome tracked = checked(files, true), plain = checked(files, false);
  EXPECT_EQ(plain.notes, tracked.notes);
  EXPECT_EQ(plain.errors, tracked.errors);
  return plain.notes;
}

int count_of(const std::string& text, std::string_view what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// Each local asks again whether its type has a zero value: a type found to
// have one answers so at once, and those without one are noted every time.
TEST(PlainCheck, ZeroValuesFoundOnceStandForEveryLocal) {
  const std::string text =
      "struct inner { var a: i64; var b: f64[3]; }\n"
      "struct outer { var i: inner; var n: inner[2]; var p: *u8; }\n"
      "struct held { var r: &i64; }\n"
      "struct wraps { var h: held; var x: i64; }\n"
      "struct given { var r: &i64 = 0; var x: i64; }\n"
      "type named_inner = inner;\n"
      "struct aliased { var i: named_inner; }\n"
      "struct box<T> { var v: T; }\n"
      "union either { var r: &i64; var x: i64; }\n"
      "union number { var x: i64; var r: &i64; }\n"
      "enum from_one { a = 1, b = 2 }\n"
      "enum from_zero { a = 0, b = 1 }\n"
      "struct picks { var e: from_one; }\n"
      "def f(): void {\n"
      "  var a: outer; var b: outer; var c: wraps; var d: wraps;\n"
      "  var e: given; var g: aliased; var h: aliased;\n"
      "  var i: box<i64>; var j: box<&i64>; var k: box<i64>; var l: box<&i64>;\n"
      "  var m: either; var n: number; var o: picks; var q: picks; var r: from_zero;\n"
      "}\n"
      "def g(): void { var a: wraps; var b: outer; var c: box<&i64>; var d: held[2]; }\n";
  std::string notes = same_both_ways({{"a.quorel", text}});
  // `wraps` three times, `box<&i64>` (printed `box<&int>`) three times, `either`, `picks` twice
  // and `held[2]`; `given` sets its reference, and the rest have zero values.
  EXPECT_EQ(count_of(notes, "zero_value: `wraps` has no zero value"), 3) << notes;
  EXPECT_EQ(count_of(notes, "zero_value: `box<&int>` has no zero value"), 3) << notes;
  EXPECT_EQ(count_of(notes, "zero_value: `either` has no zero value"), 1) << notes;
  EXPECT_EQ(count_of(notes, "zero_value: `picks` has no zero value"), 2) << notes;
  EXPECT_EQ(count_of(notes, "zero_value: `held[2]` has no zero value"), 1) << notes;
  EXPECT_EQ(count_of(notes, "zero_value:"), 10) << notes;
}

// A generic's locals of its parameter type are asked in the generic and in
// each instance, where the answer depends on the bound or the argument.
TEST(PlainCheck, ZeroValuesThroughParametersAreAskedEachTime) {
  const std::string text =
      "struct box<T> { var v: T; }\n"
      "def make<T>(): void { var b: box<T>; var t: T; }\n"
      "def use(): void { make<i64>(); make<&i64>(); var b: box<i64>; }\n";
  std::string notes = same_both_ways({{"a.quorel", text}});
  EXPECT_NE(notes.find("zero_value:"), std::string::npos) << notes;
}

// The first global of a name heads its overloads: only those after it are
// compared with the ones before, in every module and across files.
TEST(PlainCheck, OverloadsAfterTheFirstAreComparedAlike) {
  std::string notes = same_both_ways({
      {"a.quorel",
       "module app;\n"
       "def f(x: i32): void {}\n"
       "def f(x: i64): void {}\n"
       "def f(x: i32): i64 { return 0; }\n"
       "struct f2 {}\n"
       "def f2(x: i32): void {}\n"
       "def g(x: i32): void {}\n"},
      {"b.quorel",
       "module app;\n"
       "def g(x: i32): void {}\n"
       "def g(x: bool): void {}\n"},
      {"c.quorel",
       "module other;\n"
       "def f(x: i32): void {}\n"
       "def g(x: i32): void {}\n"},
  });
  EXPECT_EQ(count_of(notes, "duplicate: Another overload of this name takes the same parameters"), 2) << notes;
  EXPECT_EQ(count_of(notes, "duplicate: The name is already declared here."), 1) << notes;
}

// Fields and free functions whose types are all builtin scalars are resolved
// without their frames in a plain check: each declaration gets the type, and
// each row the declaration and type, that the frame gives them, and names
// that a binding or a declaration could answer otherwise are resolved in it.
TEST(PlainCheck, PlainDeclarationsResolveAsInTheirFrames) {
  const std::string text =
      "struct plain { var a: i64; var b: bool; var c: f64; var w: i32[2]; var n: void; var d: u8 = 3; }\n"
      "struct u16 { var x: i64; }\n"
      "struct named { var y: u16; var z: i8; }\n"
      "struct box<i8> { var v: i8; var k: i64; }\n"
      "struct outer { var o: i64; }\n"
      "trait shows { def show(&this, a: i64): i64; }\n"
      "def outer::twice(&this, a: i64): i64 { return this.o + a; }\n"
      "def f(a: i64, b: bool): f64 { return b ? a as f64 : 0.5; }\n"
      "def g(a: i64): void {}\n"
      "def h(): i32 { return 1; }\n"
      "def k(a: u16): i64 { return a.x; }\n"
      "def p<i64>(a: i64): i64 { return a; }\n"
      "def q(a: i64, b: i64, c: i64, d: i64, e: i64, f: i64, g: i64, h: i64, i: i64): i64 { return a + i; }\n"
      "def r(): void { var s: plain; s.a = 1; val t: f64 = f(s.a, s.b); var n: named; n.z = 2 as i8; }\n";
  fixture::program tracked_program, plain_program;
  tracked_program.file("a.quorel", text);
  plain_program.file("a.quorel", text);
  checker tracked = tracked_program.make(), plain = plain_program.make();
  tracked.deps.tracks = true;
  plain.deps.tracks = false;
  check(tracked);
  check(plain);
  EXPECT_EQ(plain_program.placed_notes(), tracked_program.placed_notes());
  ASSERT_EQ(plain.decls.count(), tracked.decls.count());
  for (u32 d = 1; d < plain.decls.count(); ++d) {
    EXPECT_EQ(describe_type(plain, plain.decls.types[d]), describe_type(tracked, tracked.decls.types[d]))
        << plain.decl_text(d);
    EXPECT_EQ(plain.decls.types[d], tracked.decls.types[d]) << plain.decl_text(d);
  }
  ASSERT_EQ(plain.results.rows(), tracked.results.rows());
  for (u64 row = 0; row < plain.results.rows(); ++row) {
    EXPECT_EQ(plain.results.ref(row), tracked.results.ref(row)) << row;
    EXPECT_EQ(plain.results.type(row), tracked.results.type(row)) << row;
  }
  // The plain ones are resolved as written.
  EXPECT_EQ(describe_type(plain, plain.decls.types[decl_named(plain, "f")]), "def(int, bool): float");
  EXPECT_EQ(describe_type(plain, plain.decls.types[decl_named(plain, "y")]), "u16");
  EXPECT_EQ(describe_type(plain, plain.decls.types[decl_named(plain, "v")]), "i8");
}
