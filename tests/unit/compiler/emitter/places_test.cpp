// Element places with their bounds and null checks, assignments of every
// form, unary operators, references and conditional values.
#include "fixture.h"

namespace compiler::emitter_test {
namespace {

using machine::halt;

// The body of `f` without its block header, lowered with `everything`.
std::string body_of(std::string_view text, bool checks_off = false, std::string_view notes = "") {
  std::string program = std::string(text) + "def main(): void {}\n";
  lowered p(program, lowering{.everything = true}, false);
  EXPECT_EQ(p.notes(), notes) << text;
  p.c->checks_off = checks_off;
  p.lw->compile();
  EXPECT_EQ(p.problems(), "") << text;
  p.verify_all();
  std::string code = p.code("f");
  size_t at = code.find("b0");
  at = code.find('\n', at);
  return at == std::string::npos ? code : code.substr(at + 1);
}

TEST(Places, ElementsOfArraysPointersAndViews) {
  // Within a fixed array's count a constant index is a static offset; at
  // the count (which the checker refuses, but lowering still meets) it is
  // checked as any other index.
  EXPECT_EQ(body_of("def f(a: i64[3]): i64 { return a[2]; }"), "  v1 = load.i64 v0+16\n  ret v1\n");
  EXPECT_EQ(body_of("def f(a: i64[3]): i64 { return a[3]; }", false,
                    "overflow: The index is past the end of the array.\n"),
            "  v1 = iconst 3\n  v2 = iconst 3\n  v3 = ltu v1, v2\n  check v3, out_of_bounds\n  v4 = iconst 8\n"
            "  v5 = mul v1, v4\n  v6 = add v0, v5\n  v7 = load.i64 v6\n  ret v7\n");
  // The count of one element stands before the load: a reach check in
  // checked code.
  struct row {
    const char* text;
    const char* code;
  } rows[] = {
      // Bytes need no multiplication.
      {"def f(a: u8[4], i: u64): u8 { return a[i]; }",
       "  v2 = iconst 4\n  v3 = ltu v1, v2\n  check v3, out_of_bounds\n  v4 = add v0, v1\n  v5 = load.u8 v4\n"
       "  ret v5\n"},
      // A known index within the first 4096 bytes needs no null check;
      // past them, and for any other index, the check comes first.
      {"struct pair { var a: i64; var b: i64; }\ndef f(p: *pair): i64 { return p[0].b; }",
       "  v1 = iconst 0\n  v2 = iconst 16\n  v3 = mul v1, v2\n  v4 = add v0, v3\n  v5 = iconst 1\n  v6 = load.i64 v4+8\n"
       "  ret v6\n"},
      {"struct pair { var a: i64; var b: i64; }\ndef f(p: *pair): i64 { return p[300].b; }",
       "  v1 = iconst 0\n  v2 = ne v0, v1\n  check v2, null_reference\n  v3 = iconst 300\n  v4 = iconst 16\n"
       "  v5 = mul v3, v4\n  v6 = add v0, v5\n  v7 = iconst 1\n  v8 = load.i64 v6+8\n  ret v8\n"},
      {"def f(p: *i64, i: u64): i64 { return p[i]; }",
       "  v2 = iconst 0\n  v3 = ne v0, v2\n  check v3, null_reference\n  v4 = iconst 8\n  v5 = mul v1, v4\n"
       "  v6 = add v0, v5\n  v7 = iconst 1\n  v8 = load.i64 v6\n  ret v8\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(body_of(r.text), r.code);
  }
  // With checks off, no check of any kind.
  std::string off = body_of("def f(a: i64[3], p: *i64, i: u64): i64 { return a[i] + p[i]; }", true);
  EXPECT_EQ(off.find("check"), std::string::npos) << off;
}

TEST(Places, AnIndexPastTheEndStopsTheProgram) {
  lowered p("def f(i: u64): i64 { var a: i64[3]; a[1] = 7; return a[i]; }\ndef main(): void {}\n",
            lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.run("f", {1}).value, 7u);
  EXPECT_EQ(p.run("f", {3}).stop, halt::out_of_bounds);
  EXPECT_EQ(p.run("f", {uint64_t(-1)}).stop, halt::out_of_bounds);
}

TEST(Places, AMemberThatIsNoFieldAndNotKnownIsAProblem) {
  // A generic body lowered for no instance meets the `length` of an array
  // whose length is still a parameter: no field, no property, no value.
  lowered p(
      "struct buf<const N: u64> { var items: i64[N]; }\n"
      "def buf<N>::len(&this): u64 { return this.items.length; }\n"
      "def main(): void {}\n",
      {}, false);
  ASSERT_EQ(p.notes(), "");
  p.lw->function_of(p.decl("len"), 0);
  p.lw->drain();
  EXPECT_EQ(p.problems(), "a.quorel:2:49: The expression is not lowered.\n");
  // It stands for 0, and the function still returns.
  lowered::outcome o = p.run("buf::len", {0});
  EXPECT_EQ(o.stop, halt::none);
  EXPECT_EQ(o.value, 0u);
  p.verify_all();
}

TEST(Places, RangesAsValues) {
  // The flag byte after the two ends is cleared with the rest and set only
  // for `..=`.
  std::string exclusive = body_of("def f(n: i64): range<i64> { return 1..n; }");
  std::string inclusive = body_of("def f(n: i64): range<i64> { return 1..=n; }");
  EXPECT_NE(exclusive.find("clear"), std::string::npos) << exclusive;
  EXPECT_EQ(exclusive.find("store.u8"), std::string::npos) << exclusive;
  EXPECT_NE(inclusive.find("store.u8 v1+16, v3"), std::string::npos) << inclusive;
  lowered p(
      "def f(n: i64): i64 { val r := 2..=n; val s: range<u8> = 3..9; "
      "return r.start * 1000 + r.end * 100 + s.start as i64 * 10 + s.end as i64 - 9; }\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  EXPECT_EQ(p.run("f", {7}).value, 2730u);
}

TEST(Places, SlicesThroughATypesOwnMethods) {
  // Left out, the start is 0 and the count every bit; `string` slices its
  // bytes through `core`'s methods, with the bounds checks of a view.
  lowered p(
      "struct bag { var items: i32[8]; var n: u64; }\n"
      "def bag::span_of(&this, start: u64, count: u64): span<i32> {\n"
      "  if count == 18446744073709551615 { return this.items[start:this.n - start]; }\n"
      "  return this.items[start:count];\n"
      "}\n"
      "def f(): u64 { val b := bag{ n = 6 }; return b[:].length * 100 + b[2:].length * 10 + b[1:3].length; }\n"
      "def g(i: u64): u64 { val s: string = $\"ab{1}\"; return s[i:].length; }\n"
      "def h(i: u64, n: u64): u64 { var s: string = $\"ab{1}\"; val v: span<u8> = s[i:n]; return v.length; }\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  EXPECT_EQ(p.run("f", {}).value, 643u);
  EXPECT_EQ(p.run("g", {3}).value, 0u);
  EXPECT_EQ(p.run("g", {4}).stop, halt::out_of_bounds);
  EXPECT_EQ(p.run("h", {1, 2}).value, 2u);
  EXPECT_EQ(p.run("h", {1, 3}).stop, halt::out_of_bounds);
}

TEST(Places, AssignmentsOfEveryForm) {
  lowered p(
      "struct file: owning { var fd: i64; }\n"
      "def file::close(&mut this): void { this.fd = 0; }\n"
      "def open(n: i64): file { var f: file; f.fd = n; return f; }\n"
      "def discard(): void { _ = open(1); }\n"
      "def replace(): void { var g: file = open(1); g = open(2); }\n"
      "def through(a: &mut i64): void { a = 5; }\n"
      "def compound(x: i64): i64 { var y: i64 = x; y += 3; y <<= 1; return y; }\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  // The discarded value is kept by its statement and closed there.
  EXPECT_EQ(lines_from(p.code("discard"), "call f3(", 3), "  call f3(v0, v1)\n  v2 = iconst 1\n  call f2(v1)\n");
  // The old file is closed before the new one is stored; the new one is
  // adopted, so its statement does not close it again.
  std::string code = p.code("replace");
  EXPECT_EQ(lines_from(code, "iconst 2", 7),
            "  v4 = iconst 2\n  v5 = cell c1\n  call f3(v4, v5)\n  v6 = iconst 1\n  call f2(v0)\n  copy v0, v5, 8\n"
            "  call f2(v0)\n")
      << code;
  // Through a mutable reference the value is written into the referent.
  EXPECT_EQ(p.code("through"), "b0(v0: i64):\n  v1 = iconst 5\n  store.i64 v0, v1\n  ret\n");
  EXPECT_EQ(p.run("compound", {4}).value, 14u);
  p.verify_all();
}

TEST(Places, UnaryOperatorsReferencesAndConditionalValues) {
  struct row {
    const char* text;
    const char* code;
  } rows[] = {
      {"def f(b: bool): bool { return !b; }", "  v1 = lnot v0\n  ret v1\n"},
      {"def f(x: u8): u8 { return ~x; }", "  v1 = bnot v0\n  v2 = wrap v1, 8, unsigned\n  ret v2\n"},
      {"def f(x: f64): f64 { return -x; }", "  v1 = fneg v0\n  ret v1\n"},
      {"def f(p: *i64): i64 { return *p; }", "  v1 = iconst 1\n  v2 = load.i64 v0\n  ret v2\n"},
      // A reference to a constant refers to a temporary holding it.
      {"def g(r: &i64): i64 { return r; }\ndef f(): i64 { return g(&7); }",
       "  v0 = iconst 7\n  v1 = cell c0\n  store.i64 v1, v0\n  v2 = call f2(v1)\n  ret v2\n"},
      // Both branches join in one result.
      {"def f(c: bool, a: i64): i64 { return c ? a : 2; }",
       "  branch v0, b2, b1\nb1:\n  v2 = iconst 2\n  jump b3(v2)\nb2:\n  jump b3(v1)\nb3(v3: i64):\n  ret v3\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(body_of(r.text), r.code);
  }
}

TEST(Places, FieldsReadOfLocalsReferencesAndNestedRecords) {
  lowered p(
      "struct pair { var a: i64; var b: i64; }\n"
      "struct outer { var p: pair; var n: i64; }\n"
      "union num { var small: i32; var big: i64; }\n"
      "def second(x: &pair): i64 { return x.b; }\n"
      "def fields(n: i64): i64 {\n"
      "  var o: outer; o.p.a = n; o.p.b = 2; o.n = 3;\n"
      "  var q: pair = o.p; val r := &q; var u: num; u.big = 5;\n"
      "  return o.p.a * 10000 + second(&o.p) * 1000 + q.b * 100 + r.a * 10 + o.n + u.big;\n"
      "}\n"
      "def f(x: pair): i64 { return x.b; }\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  EXPECT_EQ(p.run("fields", {4}).value, 40000u + 2000 + 200 + 40 + 3 + 5);
  // A field of a record in hand is one load at its offset.
  EXPECT_EQ(lines_from(p.code("f"), "load", 1), "  v1 = load.i64 v0+8\n");
}

TEST(Places, AssigningAUnionFieldRebuildsTheUnion) {
  lowered p(
      "union num { var small: i32; var big: i64; }\n"
      "def f(n: i64): i64 { var u: num; u.big = n; match_me(&u); return n; }\n"
      "def match_me(u: &num): void {}\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  // A cleared temporary gets the tag of `big` (1) and the value, then
  // replaces the union.
  std::string code = p.code("f");
  EXPECT_EQ(lines_from(code, "clear v2, 16", 5),
            "  clear v2, 16\n  v3 = iconst 1\n  store.i64 v2, v3\n  store.i64 v2+8, v0\n  copy v1, v2, 16\n")
      << code;
  p.verify_all();
}

}  // namespace
}  // namespace compiler::emitter_test
