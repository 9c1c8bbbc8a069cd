/*
 * Checks the signature, documentation and source range shown for the token at an offset. Most
 * cases check one file, find the token by a piece of the text and compare the answer as one
 * string. Further cases cover the instances of generics at their uses, modules across two files,
 * and that a query leaves the checker's state unchanged.
 */
#include "analyzer/queries/hover.h"

#include "fixture.h"

namespace analyzer::query_test {
namespace {

// The hover at the offset as "signature" or "signature | documentation";
// "none" when there is none.
std::string hover_text(checked_file& f, u32 offset) {
  std::optional<hover> h = hover_at(f.c, 0, offset);
  if (!h) return "none";
  std::string out = h->signature;
  if (!h->documentation.empty()) out += " | " + h->documentation;
  return out;
}

// A type is shown with its body, a function by its head alone. `Green` has no value of its own and
// is printed with the one after `Red`: -2 + 1 = -1.
TEST(Hover, DeclarationsOfTypes) {
  checked_file f(
      "pub struct Point {\n  pub var x: i32;\n  val y: i32;\n}\n"
      "struct Empty {}\n"
      "enum Colour: i8 { Red = -2, Green }\n"
      "enum Nothing: u8 {}\n"
      "def use(p: Point, e: Empty): Colour { return Colour::Red; }\n");
  EXPECT_EQ(hover_text(f, f.at("Point")), "pub struct Point {\n  pub var x: i32;\n  val y: i32;\n}");
  EXPECT_EQ(hover_text(f, f.at("Empty")), "struct Empty {}");
  EXPECT_EQ(hover_text(f, f.at("Nothing")), "enum Nothing: u8 {}");
  EXPECT_EQ(hover_text(f, f.at("Colour")), "enum Colour: i8 {\n  Red = -2,\n  Green = -1,\n}");
  // The 8 bytes skipped are `Colour::`, which puts the offset on `Red`.
  EXPECT_EQ(hover_text(f, f.at("Colour::Red", 8)), "Colour::Red = -2");
  EXPECT_EQ(hover_text(f, f.at("use(")), "def use(p: Point, e: Empty): Colour");
}

// An offset counts for a token from its first byte up to, but not including, the byte behind it;
// blanks and comments give no hover.
TEST(Hover, NothingBetweenTokensOrInComments) {
  checked_file f("# a comment\ndef f(a: i32): i32 {  return a; }\n");
  EXPECT_EQ(hover_text(f, f.at("comment")), "none");
  EXPECT_EQ(hover_text(f, f.at("{ ", 1)), "none");
  EXPECT_EQ(hover_text(f, f.at("f(", 1)), "none");  // the byte after a token
  EXPECT_EQ(hover_text(f, f.at("f(")), "def f(a: i32): i32");
}

// A parameter shows its own entry from the function's comment, joined into one line, while the
// function shows the whole comment with its marks and line breaks. Locals without a written type
// show the inferred one.
TEST(Hover, LocalsAndParameters) {
  checked_file f(
      "#! Takes some.\n#! @param count how many\n#!   items to take\n#! @return the rest\n"
      "def take(count: i32): i32 {\n  val a := count;\n  var b := a;\n  b = b + 1;\n  return b;\n}\n");
  // `count;` is found at the use in the body, since neither the comment nor the parameter list has
  // a `;` behind the name.
  EXPECT_EQ(hover_text(f, f.at("count;")), "count: i32 | how many items to take");
  EXPECT_EQ(hover_text(f, f.at("a;")), "val a: i32");
  EXPECT_EQ(hover_text(f, f.at("b + 1")), "var b: i32");
  EXPECT_EQ(hover_text(f, f.at("take(")),
            "def take(count: i32): i32 | Takes some.\n@param count how many\n  items to take\n@return the rest");
}

TEST(Hover, ContractsAndAttributes) {
  checked_file f(
      "@inline\ndef next(x: i32): i32 {\n  expects(x > 0);\n  asserts(x < 100);\n"
      "  ensures(r: r  >=  0);\n  return x + 1;\n}\n");
  // Attributes stand above the signature and contracts below it; the `asserts` line is not shown.
  EXPECT_EQ(hover_text(f, f.at("next")), "@inline\ndef next(x: i32): i32\nexpects(x > 0)\nensures(r: r >= 0)");
}

TEST(Hover, TheRangeIsTheHoveredToken) {
  checked_file f("def main(): i32 { val longer := 3; return longer; }\n");
  // The declaration has a blank after `longer`, so this needle finds the use in `return`. The
  // offset lies 3 bytes into the word, yet the range must start at its first letter and cover all
  // 6.
  std::optional<hover> h = hover_at(f.c, 0, f.at("longer;", 3));
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->offset, f.at("longer;"));
  EXPECT_EQ(h->length, 6u);
  EXPECT_EQ(h->signature, "val longer: int");
}

TEST(Hover, TheCheckerIsLeftAsItWas) {
  checked_file f("def main(): i32 { return 0; }\n");
  // The frame is copied, so it can be compared after the query. It says where the checker stands,
  // and a query that left it changed would make the next one start from another place.
  frame before = f.c.at;
  u32 quiet = f.c.outcome.quiet;
  // The hover has to find something, or the comparisons below would hold without the query having
  // done any work.
  EXPECT_NE(hover_text(f, f.at("main")), "none");
  EXPECT_EQ(f.c.outcome.quiet, quiet);
  EXPECT_EQ(f.c.at.file, before.file);
  EXPECT_EQ(f.c.at.table, before.table);
  EXPECT_EQ(f.c.at.decl, before.decl);
}

}  // namespace
}  // namespace analyzer::query_test

namespace analyzer::query_test {
namespace {

// At a use the type arguments are filled in: `keep(3 as i8)` shows `i8` for `T`, and `b.item`
// shows the `u16` of `Box::<u16>`. At the declaration `T` stays.
TEST(Hover, GenericInstancesAtTheirUses) {
  checked_file f(
      "pub def keep<T>(x: T): T { return x; }\n"
      "struct Box<T> { var item: T; }\n"
      "def main(): void {\n  val k := keep(3 as i8);\n  val b := Box::<u16> { item = 2 };\n  val i := b.item;\n}\n");
  EXPECT_EQ(hover_text(f, f.at("keep(3")), "pub def keep<i8>(x: i8): i8");
  EXPECT_EQ(hover_text(f, f.at("keep<")), "pub def keep<T>(x: T): T");
  EXPECT_EQ(hover_text(f, f.at("item;")), "var item: u16");
}

TEST(Hover, ModulesOfAnImport) {
  // Two files are needed here, so the program is built directly; the importing file is number 1.
  fixture::program p;
  p.file("a.quorel", "module geo::shapes;\npub def area(): i32 { return 1; }\n");
  p.file("b.quorel", "import geo::shapes;\ndef main(): void { val a := shapes::area(); }\n");
  checker c = p.checked();
  std::string_view text = p.sources[1].text;
  auto signature = [&](std::string_view needle) {
    std::optional<hover> h = hover_at(c, 1, static_cast<u32>(text.find(needle)));
    return h ? h->signature : std::string("none");
  };
  // Each part of an import path names the module up to that part: `geo` alone, then `geo::shapes`.
  EXPECT_EQ(signature("geo"), "module geo");
  EXPECT_EQ(signature("shapes;"), "module geo::shapes");
  EXPECT_EQ(signature("area()"), "pub def area(): i32");
}

}  // namespace
}  // namespace analyzer::query_test
