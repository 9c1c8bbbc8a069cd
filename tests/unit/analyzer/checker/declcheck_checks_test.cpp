/*
 * Checks the rules that apply to a declaration as a whole: clashing overloads, the form of `main`,
 * what may cross to C, what a trait's methods may look like, and that checking a declaration again
 * adds nothing. Programs are given as text, and the expected notes carry line numbers counted
 * within that text, so adding or moving a line of a program shifts them. Taking the notes also
 * empties the list, so a test that inspects single notes does so before comparing the text. The
 * limits of the C layout rule are tested by calling `crosses` with a chosen depth.
 */
#include <gtest/gtest.h>

#include <string>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "analyzer/checker/declcheck/declcheck.h"
#include "fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

// The spans and text views that `main` is written with.
constexpr const char* core_views = "module core;\npub struct span<T> {}\npub type strview = span<u8>;\n";

std::string notes_of(std::string_view text, bool with_core = false) {
  fixture::program p;
  // The text is added before the core module so that it is `sources.front()`, the source whose
  // lines number the returned notes.
  p.file("a.quorel", text);
  if (with_core) p.file("core.quorel", core_views);
  checker c = p.checked();
  return take_notes(p.notes, &p.sources.front(), placed::line);
}

}  // namespace

TEST(DeclCheck, OverloadsTakingTheSameParameters) {
  fixture::program p;
  p.file("a.quorel",
         "def f(x: i32): void {}\n"
         "def f(x: i32): void {}\n"
         "def f(x: i32): i32 { return 0; }\n"
         "def f(x: i64): void {}\n"
         "struct s {}\n"
         "def s::m(&this): void {}\n"
         "def s::m(&mut this): void {}\n"
         "def m(x: &s): void {}\n"
         "def gen<T>(x: T): void {}\n"
         "def gen<T>(x: T): void {}\n");
  checker c = p.checked();
  ASSERT_EQ(p.notes.size(), 2u);
  // Each later overload points at the first one it repeats.
  for (const note& n : p.notes) {
    EXPECT_EQ(n.code, ec::duplicate);
    EXPECT_EQ(n.related, "The other overload.");
    EXPECT_EQ(p.sources[0].place_of(n.related_offset).line, 1u);
  }
  EXPECT_EQ(take_notes(p.notes, &p.sources[0], placed::line),
            "2 duplicate: Another overload of this name takes the same parameters, so no call could choose between "
            "them.\n"
            "3 duplicate: Another overload of this name takes the same parameters, so no call could choose between "
            "them.\n");
  // Overload notes do not make a declaration flawed.
  EXPECT_FALSE(c.decls.has(decl_named(c, "f", 1), df::flawed));
}

TEST(DeclCheck, MainIsOneOfTwoForms) {
  // The text starts with a space so that a row can put the line number directly in front: `"1" +
  // note`.
  const std::string note =
      " invalid: `main` is `def main(): void` or `def main(args: span<strview>): void`, and is not overloaded.\n";
  // `span<span<u8>>` is accepted because `strview` is an alias of `span<u8>`, so types are
  // compared behind their aliases. A plain `span<u8>` is one level short. The rule covers neither
  // a `main` inside a named module nor a method called `main`.
  struct row {
    const char* program;
    bool core;
    std::string want;
  } rows[] = {
      {"def main(): void {}\n", false, ""},
      {"def main(args: span<strview>): void {}\n", true, ""},
      {"def main(args: span<span<u8>>): void {}\n", true, ""},
      {"def main(): i32 { return 0; }\n", false, "1" + note},
      {"def main(a: i32, b: i32): void {}\n", false, "1" + note},
      {"def main(args: span<u8>): void {}\n", true, "1" + note},
      // The first has a next overload, the second is not the first.
      {"def main(): void {}\ndef main(x: i32): void {}\n", false, "1" + note + "2" + note},
      {"module m;\ndef main(): i32 { return 0; }\n", false, ""},
      {"struct s {}\ndef s::main(&this): i32 { return 0; }\n", false, ""},
  };
  for (const row& r : rows) EXPECT_EQ(notes_of(r.program, r.core), r.want) << r.program;
}

TEST(DeclCheck, CFunctionsAndTypes) {
  one_file p(
      "extern module c when os == linux;\n"
      "struct point { var x: i32; var y: f64; }\n"
      "struct quad { var v: i32[4]; }\n"
      "union either { var a: i32; var b: f32; }\n"
      "struct holds_ref { var r: &i32; }\n"
      "struct box<T> { var x: T; }\n"
      "enum colour { red }\n"
      "def takes(r: &i32, p: *point, q: quad, e: either, b: bool, k: colour): i32;\n"
      "def gives(): &i32;\n"
      "def arr(a: i32[4]): void;\n"
      "def bad(h: holds_ref): void;\n"
      "def gen<T>(x: T): void;\n"
      "def twice(): void;\n"
      "def twice(x: i32): void;\n");
  checker c = p.checked();
  EXPECT_EQ(take_notes(p.notes, &p.src(), placed::line),
            "5 invalid: `&i32` does not cross to C, which lays out only numbers, `bool`, enums, pointers, function "
            "pointers, and structs and C's unions of them.\n"
            "6 invalid: A struct or union of an `extern module` is laid out as C's, so it is never generic.\n"
            "9 invalid: `&i32` does not cross to C, which lays out only numbers, `bool`, enums, pointers, function "
            "pointers, and structs and C's unions of them.\n"
            "10 invalid: `i32[4]` does not cross to C, which lays out only numbers, `bool`, enums, pointers, "
            "function pointers, and structs and C's unions of them.\n"
            "11 invalid: `holds_ref` does not cross to C, which lays out only numbers, `bool`, enums, pointers, "
            "function pointers, and structs and C's unions of them.\n"
            "12 invalid: A C function is never generic, overloaded, or a method.\n"
            "13 invalid: A C function is never generic, overloaded, or a method.\n");
  // A bodiless C function is not body-checked, and C's notes do not flaw it.
  EXPECT_FALSE(c.decls.has(decl_named(c, "gives"), df::flawed));
}

TEST(DeclCheck, CrossingStopsNineLevelsDown) {
  std::string text;
  // Each struct holds the next and `n9` holds a reference, which has no C layout. Starting at `n1`
  // with depth 0, `n9` is met at depth 8 and its reference at depth 9, past the limit, so the
  // answer is true. Starting at `n2`, the reference is at depth 8 and is still seen.
  for (int i = 1; i < 9; ++i)
    text += "struct n" + std::to_string(i) + " { var x: n" + std::to_string(i + 1) + "; }\n";
  text += "struct n9 { var r: &i32; }\n";
  one_file p(text);
  checker c = p.checked();
  auto type = [&](const char* name) { return c.decls.types[decl_named(c, name)]; };
  EXPECT_TRUE(crosses(c, type("n1"), false, 0));
  EXPECT_FALSE(crosses(c, type("n2"), false, 0));
  // With the third argument true, a reference crosses at the top level. The check of an array of
  // references below shows that this does not extend to elements.
  EXPECT_TRUE(crosses(c, c.types.reference(bt::int32, false), true, 0));
  // A fixed array is refused at depth 0, where it would be a parameter or result itself, and
  // accepted from depth 1, where it lies inside a struct.
  EXPECT_FALSE(crosses(c, c.types.fixed(bt::int32, 4), false, 0));
  EXPECT_TRUE(crosses(c, c.types.fixed(bt::int32, 4), false, 1));
  EXPECT_FALSE(crosses(c, c.types.fixed(c.types.reference(bt::int32, false), 4), true, 1));
  // The error type and types without a C layout.
  EXPECT_TRUE(crosses(c, 0, false, 0));
  EXPECT_FALSE(crosses(c, bt::untyped_int, true, 0));
  EXPECT_FALSE(crosses(c, bt::void_type, false, 0));
}

TEST(DeclCheck, WhatATraitAsksFor) {
  EXPECT_EQ(notes_of("trait t {\n"
                     "  def g<T>(&this, x: T): void;\n"
                     "  def s(): void {}\n"
                     "  def ok(&this): void;\n"
                     "  def given<T>(&this, x: T): void {}\n"
                     "}\n"),
            "2 generic: A trait's generic method gives a default, which each type implementing the trait takes as "
            "its own, since no table holds a generic.\n"
            "3 invalid: Static methods of a trait have no default, since nothing within the trait names the type "
            "implementing them.\n");
}

TEST(DeclCheck, EachDeclarationIsCheckedOnce) {
  one_file p(
      "var x: i32 = 1;\n"
      "var bad: i32 = true;\n"
      "struct s { var y: i32 = 2; }\n"
      "type a = b;\ntype b = a;\n"
      "def f(): void;\n");
  checker c = p.checked();
  // Taking the notes here empties the list, so whatever the second round of checks reported would
  // stand alone in it.
  std::string first = take_notes(p.notes, &p.src(), placed::line);
  EXPECT_NE(first.find("6 invalid: A function has a body"), std::string::npos) << first;
  // Variables count, fields do not.
  EXPECT_EQ(c.checked_globals, 2u);
  EXPECT_TRUE(c.decls.has(decl_named(c, "bad"), df::flawed));
  EXPECT_FALSE(c.decls.has(decl_named(c, "x"), df::flawed));
  // Again: nothing new.
  u32 skipped = c.outcome.skipped;
  // Numbering starts at 1 because declaration 0 stands for none. The loop calls `check_decl` on
  // declarations already flagged as checked and on the failed `a`; neither may add a note or raise
  // the count of skipped work.
  for (u32 d = 1; d < c.decls.count(); ++d) check_decl(c, d);
  EXPECT_EQ(take_notes(p.notes), "");
  EXPECT_EQ(c.outcome.skipped, skipped);
  // A declaration whose resolution failed is never checked.
  EXPECT_TRUE(c.decls.has(decl_named(c, "a"), df::failed));
  EXPECT_FALSE(c.decls.has(decl_named(c, "a"), df::checked));
  EXPECT_TRUE(c.decls.has(decl_named(c, "b"), df::checked));
}
