#include <gtest/gtest.h>

#include <string>

#include "statements_fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

// The values of the copies a `for const` unrolled, in order, as "-3 -2 0":
// each copy is a table within the body's, covering the variable through the
// loop's body.
std::string unrolled_values(checker& c, u32 loop) {
  u32 item = c.record(loop, ri::for_stmt::item), body = c.right_of(loop);
  u32 home = c.at.table;
  std::string out;
  for (u32 t = 0; t < c.results.tables.size(); ++t) {
    const rtable& r = c.results.tables[t];
    if (r.parent != home || r.base != item || r.count != body - item + 1) continue;
    c.use_table(t);
    constant v = c.value_at(item);
    if (!out.empty()) out += ' ';
    out += (v.negative && v.word != 0 ? "-" : "") + std::to_string(v.word);
    c.use_table(home);
  }
  return out;
}

}  // namespace

TEST(CheckedLoops, ForConstUnrollsOneCopyPerNumber) {
  struct row {
    const char* range;
    const char* values;
    const char* notes;
  };
  const row rows[] = {
      {"-3..3", "-3 -2 -1 0 1 2", ""},
      {"5..5", "", ""},
      {"5..=5", "5", ""},
      {"5..=3", "", ""},
      {"-5..-3", "-5 -4", ""},
      {"-2..=-2", "-2", ""},
      // Enum members come by value, not by declaration order; signed values
      // order below the positive ones.
      {"level::low..=level::high", "-1 1 2 3", ""},
      {"level::low..level::mid", "-1 1", ""},
      {"0..=1024", "", "2 limit: `for const` unrolls a range of at most 1024 numbers.\n"},
      {"-2000..0", "", "2 limit: `for const` unrolls a range of at most 1024 numbers.\n"},
      {"1.5..2", "",
       "2 operands: `float constant` and `integer constant` are the ends of a range, which are integers of one type "
       "or members of one enum.\n"},
  };
  for (const row& r : rows) {
    body_program p(std::string("enum level: i8 { high = 3, low = -1, mid = 2, one = 1 }\n"
                               "def f(): void { for const x in ") +
                   r.range + " { } }\n");
    std::string notes;
    p.run("f", notes);
    EXPECT_EQ(notes, r.notes) << r.range;
    frame saved = p.c.at;
    enter_decl(p.c, p.function("f"));
    u32 loop = p.c.run_at(p.c.left_of(p.body("f")), 0);
    EXPECT_EQ(unrolled_values(p.c, loop), r.values) << r.range;
    p.c.at = saved;
  }
}

TEST(CheckedLoops, NestedUnrollingStopsAtTheDeclarationsBudget) {
  body_program p(
      "def f(): void { for const i in 0..300 { for const j in 0..300 { } } }\n"
      "def g(): void { for const i in 0..1000 { } for const j in 0..1000 { } }\n");
  EXPECT_EQ(p.notes_of("f"),
            "1 limit: `for const` loops within one declaration unroll at most 65536 copies of their bodies, and "
            "16777216 nodes of them, in all.\n");
  u32 tables = static_cast<u32>(p.c.results.tables.size());
  // Another declaration has a budget of its own.
  EXPECT_EQ(p.notes_of("g"), "");
  EXPECT_EQ(p.c.results.tables.size(), tables + 2000u);
}

TEST(CheckedLoops, UnrollingALargeBodyStopsAtTheDeclarationsNodes) {
  // About 18,000 nodes a copy: the nodes run out before the copies do.
  std::string body;
  for (int i = 0; i < 3000; ++i) body += "t = t + 1; ";
  body_program p("def f(): void { var t: i32 = 0; for const i in 0..1024 { " + body + "} }\n");
  EXPECT_EQ(p.notes_of("f"),
            "1 limit: `for const` loops within one declaration unroll at most 65536 copies of their bodies, and "
            "16777216 nodes of them, in all.\n");
  u64 rows = p.c.results.rows();
  EXPECT_LT(rows, 16777216u + 100000u);
}

TEST(CheckedLoops, EachCopyMakesItsOwnNotes) {
  // The same place is wrong once in each copy, nested copies included, and
  // each is counted; nothing is held back.
  body_program p(
      "def f(): void {\n"
      "  var t: i32 = 0;\n"
      "  for const i in 0..2 { for const j in 0..2 { t = t + j; } val s: string = i; }\n"
      "}\n");
  const std::string copy =
      "3 mismatch: Expected `i32`, but the value is `int`.\n"
      "3 mismatch: Expected `i32`, but the value is `int`.\n"
      "3 undefined: No type `string` is declared where it is written.\n";
  EXPECT_EQ(p.notes_of("f"), copy + copy);
  EXPECT_EQ(p.c.outcome.errors, 6u);
  EXPECT_EQ(p.c.outcome.repeating, 0u);
  EXPECT_TRUE(p.c.outcome.held_notes.empty());
}

TEST(CheckedMatches, FlowsAndExhaustiveness) {
  struct row {
    const char* body;
    const char* flow;
    const char* notes;
  };
  const char* leaves = "leaves";
  const char* goes_on = "goes_on";
  const row rows[] = {
      // Members that repeat a value count once: an arm for b is the arm for a.
      {"match e { a => { return 1; } c => { return 2; } }", leaves, ""},
      {"match e { b => { return 1; } c => { return 2; } }", leaves, ""},
      {"match e { a => { return 1; } a => { return 2; } }", goes_on,
       "4 arms: The match does not handle every case; handle each, or end with `else`.\n"},
      {"match e { a => { return 1; } else => { } }", goes_on, ""},
      {"match e { a => { return 1; } else => { return 2; } }", leaves, ""},
      {"match n { 1 => { return 1; } }", goes_on, ""},
      {"match n { 1 => { return 1; } else => { return 2; } }", leaves, ""},
      {"match u { some(v) => { return v; } none => { return 0; } }", leaves, ""},
      {"match u { some(v, w) => { return 1; } none => { return 0; } }", leaves, ""},
      {"match u { some(v) => { return v; } other => { return 0; } }", goes_on,
       "4 arms: An arm on a union names one of its fields.\n"
       "4 arms: The match does not handle every case; handle each, or end with `else`.\n"},
      {"return match n { 1 => 2, 2 => 3 };", leaves,
       "4 arms: A match used as a value handles every case, or ends with `else`.\n"},
      {"return match e { a => 2, c => 3 };", leaves, ""},
      {"return match u { some(v) => v, none => 0 };", leaves, ""},
      // With the function's result expected, each arm is fitted to it.
      {"return match e { a => 2, c => true };", leaves, "4 mismatch: Expected `i32`, but the value is `bool`.\n"},
      // A match of no arms over an enum of no members handles every case,
      // but nothing gives it a type.
      {"val y := match z { }; return 0;", leaves,
       "4 arms: No arm of the match gives a value, so the match has no type.\n"},
      {"match z { } return 0;", leaves, ""},
      {"val y := match n { 1 => 2 as i32, else => true }; return 0;", leaves,
       "4 operands: `i32` and `bool` are the values of arms of one match, which share no type.\n"},
  };
  for (const row& r : rows) {
    body_program p(std::string("enum twice { a = 1, b = 1, c = 2 }\nenum empty {}\n"
                               "union opt { var none: bool; var some: i32; }\n"
                               "def f(e: twice, n: i32, u: opt, z: empty): i32 { ") +
                   r.body + " }\n");
    std::string notes;
    flow f = p.run("f", notes);
    EXPECT_EQ(f == flow::leaves ? leaves : goes_on, r.flow) << r.body;
    EXPECT_EQ(notes, r.notes) << r.body;
  }
}
