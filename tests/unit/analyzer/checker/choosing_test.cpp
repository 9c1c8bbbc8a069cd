/*
 * Checks how conditions and `match const` arms on type parameters turn into cases, lists of facts
 * such as `T=i32`, and what the checker does with them. The first tests place the checker inside a
 * generic function by hand, ask for the cases and compare their printed form. The later ones check
 * whole small programs, and look at how control leaves a body, which notes appear and which type a
 * `match const` reduces to. The last one nests choices until the budget of a declaration ends the
 * work.
 */
#include <gtest/gtest.h>

#include <string>

#include "analyzer/checker/choosing/choosing.h"
#include "analyzer/checker/describe.h"
#include "statements_fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

// Cases as "T=i32 U!=bool; T=i64": facts in order, cases joined by "; ";
// the single case without facts is "".
std::string printed(checker& c, const cases& cs) {
  // No cases at all and one case without facts both print as "", so an expected "" does not tell
  // the two apart.
  std::string out;
  for (u32 k = 0; k < cs.count(); ++k) {
    std::string one;
    for (const fact& f : cs.of(k)) {
      if (!one.empty()) one += ' ';
      one += c.decl_text(f.param);
      one += f.holds ? "=" : "!=";
      describe_into(c, f.pattern, one, 0);
    }
    // The separator depends on the index and not on whether `out` is empty, so a case without
    // facts stays visible. `T is i32 && 1 < 2` being false prints as "T!=i32; ", where the second
    // case is the empty one.
    if (k != 0) out += "; ";
    out += one;
  }
  return out;
}

// Stands in as the `core` module of these programs. `T is integer` needs a trait of that name, and
// `bit_and` is declared by `integer` alone, which the test of joined notes depends on.
constexpr const char* small_core =
    "module core;\n"
    "pub trait equatable { def equals(&this, other: &self): bool; }\n"
    "pub trait integer { def bit_and(&this, other: &self): self; }\n";

}  // namespace

TEST(Choosing, CasesOfConditions) {
  struct row {
    const char* condition;
    const char* when_true;
    const char* when_false;
  };
  // A true `||` gives one case per side, while a true `&&` puts the facts of both sides into one
  // case; for the false outcome the two swap roles. Three by three alternatives make nine cases,
  // past the limit of eight, yet the false outcome of the same condition needs two cases of three
  // facts. `i64` and `u64` are described as `int` and `uint`.
  const row rows[] = {
      {"T is i32 || T is i64", "T=i32; T=int", "T!=i32 T!=int"},
      {"T is i32 && U is bool", "T=i32 U=bool", "T!=i32; U!=bool"},
      {"!(T is i32)", "T!=i32", "T=i32"},
      {"T is not i32", "T!=i32", "T=i32"},
      {"T is integer", "T=integer", "T!=integer"},
      // A condition on no type parameter is one case without facts.
      {"1 < 2", "", ""},
      {"T is i32 && 1 < 2", "T=i32", "T!=i32; "},
      // Past eight cases a condition falls back to one unconstrained case.
      {"T is i8 || T is i16 || T is i32 || T is i64 || T is u8 || T is u16 || T is u32 || T is u64", "T=i8; T=i16; "
       "T=i32; T=int; T=u8; T=u16; T=u32; T=uint",
       "T!=i8 T!=i16 T!=i32 T!=int T!=u8 T!=u16 T!=u32 T!=uint"},
      {"T is i8 || T is i16 || T is i32 || T is i64 || T is u8 || T is u16 || T is u32 || T is u64 || T is bool", "",
       "T!=i8 T!=i16 T!=i32 T!=int T!=u8 T!=u16 T!=u32 T!=uint T!=bool"},
      {"(T is i8 || T is i16 || T is i32) && (U is i8 || U is i16 || U is i32)", "",
       "T!=i8 T!=i16 T!=i32; U!=i8 U!=i16 U!=i32"},
  };
  for (const row& r : rows) {
    // Both `T` and `U` are declared in each program, so a row may name either one.
    body_program p(std::string("def f<T, U>(x: T, y: U): void { if const ") + r.condition + " {} }\n", small_core);
    std::string notes;
    p.run("f", notes);
    EXPECT_EQ(notes, "") << r.condition;
    // `enter_decl` moves the checker's current frame to `f`, whose type parameters the condition
    // names. The old frame is put back once both outcomes are printed.
    frame saved = p.c.at;
    enter_decl(p.c, p.function("f"));
    // Walks down from the body to its run of statements, takes statement 0, which is the `if
    // const`, and then its left child, the condition.
    u32 condition = p.c.left_of(p.c.run_at(p.c.left_of(p.body("f")), 0));
    EXPECT_EQ(printed(p.c, cases_of(p.c, condition, true)), r.when_true) << r.condition;
    EXPECT_EQ(printed(p.c, cases_of(p.c, condition, false)), r.when_false) << r.condition;
    p.c.at = saved;
  }
}

TEST(Choosing, ArmCasesRuleOutTheEarlierArms) {
  body_program p("def f<T>(x: T): void {}\n", small_core);
  frame saved = p.c.at;
  enter_decl(p.c, p.function("f"));
  u32 t = decl_named(p.c, "T");
  const u32 patterns[] = {bt::int32, bt::float64, bt::float32};
  // The last two arguments are the index of the arm's first pattern and the number of its
  // patterns. Each pattern of the arm gives a case, and the patterns before the arm are ruled out
  // in all of them. With 1 and 2, `i32` is excluded twice, but `T=f32` does not also exclude its
  // neighbour `float`.
  EXPECT_EQ(printed(p.c, arm_cases(p.c, t, patterns, 0, 1)), "T=i32");
  EXPECT_EQ(printed(p.c, arm_cases(p.c, t, patterns, 1, 2)), "T!=i32 T=float; T!=i32 T=f32");
  // A start of 3 with no patterns is what an `else` after three patterns amounts to: one case that
  // rules out all three.
  EXPECT_EQ(printed(p.c, arm_cases(p.c, t, patterns, 3, 0)), "T!=i32 T!=float T!=f32");
  // A subject that is no type parameter has one case.
  EXPECT_EQ(printed(p.c, arm_cases(p.c, 0, patterns, 1, 2)), "");
  p.c.at = saved;
}

TEST(Choosing, IfConstFlows) {
  struct row {
    const char* body;
    const char* flow;
    const char* notes;
  };
  // The function returns `i32`, so a checked `return false` leaves a mismatch. That makes it a
  // probe for which code was looked at: the untaken branches leave no note. In the second row the
  // `else` is untaken, so its one note belongs to the `return false` after the whole statement,
  // which is checked because an `else` is present.
  const row rows[] = {
      // The rest of the block is written for the other case and not checked.
      {"{ if const true { return 1; } return false; }", "skips", ""},
      {"{ if const true { return 1; } else { return false; } return false; }", "leaves",
       "1 mismatch: Expected `i32`, but the value is `bool`.\n"},
      {"{ if const false { return false; } else { return 2; } }", "leaves", ""},
      {"{ if const false { return false; } }", "goes_on", ""},
      {"{ if const 1 < 2 { } return 3; }", "leaves", ""},
      // Generic code before its instance asks nothing while compiling.
      {"{ if const n > 2 { } return 3; }", "leaves", ""},
      // Undecided in generic code: each branch per case.
      {"{ if const T is i32 { return 1; } else { return 2; } }", "leaves", ""},
      {"{ if const T is i32 { return 1; } }", "goes_on", ""},
  };
  for (const row& r : rows) {
    body_program p(std::string("def f<T>(n: i32, x: T): i32 ") + r.body + "\n", small_core);
    std::string notes;
    EXPECT_STREQ(flow_name(p.run("f", notes)), r.flow) << r.body;
    EXPECT_EQ(notes, r.notes) << r.body;
    EXPECT_EQ(p.c.outcome.skipped, 0u) << r.body;
  }
  // This `f` has no type parameter, so `n > 2` has to be computed while compiling and the run-time
  // `n` is noted. The same condition in the generic function above leaves no note.
  body_program p("def f(n: i32): void { if const n > 2 { } }\n");
  EXPECT_EQ(p.notes_of("f"),
            "1 constant: `n` only exists once the program runs, so the value computed while compiling cannot use "
            "it.\n");
}

TEST(Choosing, NotesOfCasesAreJoined) {
  body_program p(
      "def both<T>(x: T): void { if const T is integer || T is equatable { val b: bool = x; } }\n"
      "def one<T>(x: T): void { if const T is integer || T is equatable { val b: T = x.bit_and(&x); } }\n"
      "def proved<T>(x: T): void { if const T is integer { val b: T = x.bit_and(&x); } val c: T = x.bit_and(&x); }\n",
      small_core);
  // The body is checked once for `integer` and once for `equatable`. Both cases give the same
  // mismatch, so it appears once and names no case.
  EXPECT_EQ(p.notes_of("both"), "1 mismatch: Expected `bool`, but the value is `T`.\n");
  // `bit_and` exists where `T` is `integer`, so one of the two cases fails and the note says
  // which.
  EXPECT_EQ(p.notes_of("one"),
            "2 member: `T` has no field, property, or method `bit_and`. (Where `T` is `equatable`.)\n");
  // What the branch proves ends with it.
  EXPECT_EQ(p.notes_of("proved"), "3 member: `T` has no field, property, or method `bit_and`.\n");
  // The facts proved inside a branch and the `repeating` counter have to be back at their starting
  // state after checking, or later code would be judged under a case that has ended.
  EXPECT_TRUE(p.c.proved_params.empty());
  EXPECT_EQ(p.c.outcome.repeating, 0u);
}

TEST(Choosing, MatchConstTypesReduceByPattern) {
  // `i64` is named by the second arm of `a`, which gives `u8`. The pattern `box` has no arguments
  // and still matches `box<i8>`, while `i32` is no `box` and falls to `else`. For the generic `f`,
  // the argument decides: `f<i32>` becomes `i64`, and `f<bool>` takes the `else` and becomes its
  // own argument.
  body_program p(
      "struct box<T> { var x: T; }\n"
      "type a = match const i64 { i32 => bool, i64 => u8, equatable => f32 };\n"
      "type c = match const box<i8> { box => u16, else => bool };\n"
      "type d = match const i32 { box => u16, else => bool };\n"
      "type f<T> = match const T { i32 => i64, else => T };\n"
      "def g(x: f<i32>, y: f<bool>): void {}\n",
      "module core;\npub trait equatable { def equals(&this, other: &self): bool; }\n"
      "pub trait generic {}\n");
  auto target = [&](const char* name) { return p.c.decls.targets[decl_named(p.c, name)]; };
  EXPECT_EQ(target("a"), u32(bt::uint8));
  EXPECT_EQ(target("c"), u32(bt::uint16));
  EXPECT_EQ(target("d"), u32(bt::boolean));
  // The parts of the function type of `g` start with its parameter types. They are still written
  // as `f<...>`, so `unalias` is needed to reach the chosen type.
  u32 g = decl_named(p.c, "g");
  u32 type = p.c.decls.types[g];
  EXPECT_EQ(unalias(p.c, p.c.types.part_at(type, 0)), u32(bt::int64));
  EXPECT_EQ(unalias(p.c, p.c.types.part_at(type, 1)), u32(bt::boolean));
  // Open, the choice stays a `match const` type.
  u32 open = target("f");
  EXPECT_EQ(p.c.types.kind_of(open), u8(ty::matched));
  EXPECT_EQ(describe_type(p.c, open), "match const T");
}

TEST(Choosing, NestedCasesStopAtTheDeclarationsBudget) {
  std::string traits, condition, nested;
  for (int i = 1; i <= 8; ++i) {
    traits += "trait t" + std::to_string(i) + " {}\n";
    condition += (i == 1 ? "T is t" : " || T is t") + std::to_string(i);
  }
  // Six levels of eight cases each would check the innermost block 8^6
  // times.
  for (int i = 0; i < 6; ++i) nested += "if const " + condition + " { ";
  for (int i = 0; i < 6; ++i) nested += "} ";
  body_program p(traits + "def f<T>(x: T): void { " + nested + "}\n");
  EXPECT_EQ(p.notes_of("f"),
            "9 limit: Compile-time choices within one declaration check at most 65536 copies of code, and 16777216 "
            "nodes of them, in all.\n");
  // The number of result tables shows that checking really stopped near the budget, and was not
  // just reported as too much. The 16 leaves room for tables beyond the counted copies.
  EXPECT_LE(p.c.results.tables.size(), 65536u + 16u);
}
