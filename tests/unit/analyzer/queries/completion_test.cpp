/*
 * Checks what completion offers at a cursor and in which order. A `|` in each source marks the
 * cursor; the helper removes it, checks the remaining text as one file and joins the offered
 * labels with blanks. Since the order is part of the answer, most cases compare the whole string
 * or its beginning.
 */
#include "analyzer/queries/completion.h"

#include "fixture.h"

namespace analyzer::query_test {
namespace {

// The labels offered at the first `|` of the source, which is taken out,
// with their insert texts after "=" when they have one; keywords left out
// unless asked.
std::string offered(std::string_view marked, bool keywords = false) {
  // The source must contain a `|`. The first one is the cursor, and its offset stays right after
  // removal because what comes before it does not move.
  size_t cursor = marked.find('|');
  std::string text = std::string(marked.substr(0, cursor)) + std::string(marked.substr(cursor + 1));
  checked_file f(text);
  std::string out;
  for (const completion& item : complete(f.c, 0, static_cast<u32>(cursor))) {
    // `else` is kept even when keywords are left out, since it is also offered as an arm of a
    // `match`.
    if (item.kind == symbol::keyword && !keywords && item.name != "else") continue;
    if (!out.empty()) out += ' ';
    out += item.name;
    if (!item.insert.empty()) out += "=" + item.insert;
  }
  return out;
}

// Keywords are asked for here, so an empty string means that nothing at all was offered.
TEST(Completion, NothingInCommentsOrTexts) {
  EXPECT_EQ(offered("def f(): void { # no|te\n}", true), "");
  EXPECT_EQ(offered("val s := \"ab|c\";", true), "");
}

// Fields come first, then the property `sum`, then the method; `make` takes no receiver and is
// missing. A pointer or a reference offers the same as the value, and a type parameter offers the
// methods of the trait that bounds it. The name behind the cursor gives each access a member.
TEST(Completion, MembersAfterADot) {
  std::string decls =
      "trait Sized { def size(this: &self): u64; }\n"
      "struct P: Sized { var x: i32; var y: i32; }\n"
      "def P::size(this: &P): u64 { return 2; }\n"
      "def P::make(): P { return P { x = 1, y = 2 }; }\n"
      "val P::sum: i32 { get => this.x + this.y; }\n";
  EXPECT_EQ(offered(decls + "def f(p: P): void { p.|quorel__completion; }"), "x y sum size");
  EXPECT_EQ(offered(decls + "def f(p: *P): void { p.|quorel__completion; }"), "x y sum size");
  EXPECT_EQ(offered(decls + "def f(p: &P): void { p.|quorel__completion; }"), "x y sum size");
  EXPECT_EQ(offered(decls + "def f<T>(t: T): void where T: Sized { t.|quorel__completion; }"), "size");
  // The second dot of a range is no member access: the labels equal those at the start of a plain
  // expression.
  EXPECT_EQ(offered("def f(a: i32): void { val r := a..|b; }"), offered("def f(a: i32): void { val r := |b; }"));
}

// A path through a type offers what is declared under it, not its fields, and the alias `Q` leads
// to the names of `P`.
TEST(Completion, PathsAfterTwoColons) {
  std::string decls =
      "enum Colour: u8 { Red, Green }\n"
      "struct P { var x: i32; }\n"
      "def P::make(): P { return P { x = 1 }; }\n"
      "type Q = P;\n";
  EXPECT_EQ(offered(decls + "def f(): void { Colour::| }"), "Red Green");
  EXPECT_EQ(offered(decls + "def f(): void { P::| }"), "make");
  EXPECT_EQ(offered(decls + "def f(): void { Q::| }"), "make");
}

// Names already written are dropped: after `x = 1,` the list begins with `y`, and after `A => 1,`
// it begins with `B`. An insert text such as `x = ` ends in a blank of its own, which is why two
// blanks separate the expected entries.
TEST(Completion, FieldsOfALiteralAndArmsOfAMatch) {
  std::string decls = "struct Point { var x: i32; var y: i32; }\nenum E: u8 { A, B, C }\n";
  std::string fields = offered(decls + "def f(): void { val p := Point { | } }");
  EXPECT_TRUE(fields.starts_with("x=x =  y=y = ")) << fields;
  std::string rest = offered(decls + "def f(): void { val p := Point { x = 1, | } }");
  EXPECT_TRUE(rest.starts_with("y=y = ")) << rest;
  EXPECT_EQ(offered(decls + "def f(v: E): i32 { match v { A => 1, | } }", true), "B=B =>  C=C =>  else=else => ");
}

TEST(Completion, TypePlacesOfferTypesAndTwoKeywords) {
  std::string got = offered("struct S { var a: i32; }\ndef g(): void { }\nval v: |", true);
  EXPECT_NE(got.find("S"), std::string::npos);
  EXPECT_NE(got.find("i32"), std::string::npos);
  // The blank before `g` ties the search to the start of a label, so a `g` inside another label
  // does not match.
  EXPECT_EQ(got.find(" g"), std::string::npos);
  EXPECT_TRUE(got.ends_with("mut def")) << got;
}

TEST(Completion, LocalsInScopeInnermostFirst) {
  std::string got = offered(
      "def count(): i32 { return 0; }\n"
      "def f(n: i32): i32 {\n  val count := n;\n  for i in 0..n { val inner := i; | }\n  return 0;\n}\n");
  // The loop's names come before those of the function body, then the parameter, then the file's
  // declarations. The local `count` hides the function of that name, which gets no second entry
  // ahead of `f`.
  EXPECT_TRUE(got.starts_with("inner i count n f")) << got;
  // A local whose own statement holds the cursor is not yet in scope.
  EXPECT_TRUE(offered("def f(): i32 { val a := 1; val b := | ; return 0; }").starts_with("a f")) << "";
}

// `take` wants an `S`, so `s` is offered ahead of `one`, although `one` is declared earlier.
TEST(Completion, ArgumentsThatFitComeFirst) {
  std::string got = offered(
      "struct S { var a: i32; }\nval one: i32 = 1;\nval s: S = S { a = 1 };\n"
      "def take(x: S): void { }\ndef f(): void { take(| ); }");
  EXPECT_TRUE(got.starts_with("s ")) << got;
}

}  // namespace
}  // namespace analyzer::query_test
