/*
 * Checks whole function bodies and compares the notes on writes, steps and copies, or the types
 * and flags recorded on the statements. The check runs while `bodies` is being built, so a test
 * reads finished results and makes no checking calls of its own. The program is always the first
 * file, which is what ties line numbers and lookups to it when a `core` is given too.
 */
#include <gtest/gtest.h>

#include <string>

#include "analyzer/checker/operators/operators.h"
#include "fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

// A program whose function bodies the whole check goes through; the notes
// as "line code: text" lines.
struct bodies : fixture::program {
  checker c;
  std::string out;
  // Notes from adding the files are taken before the check, so `out` holds those of the check
  // alone. `core` is added second, and left out when empty, so that unit 0 and the first source
  // are the program.
  explicit bodies(std::string_view text, std::string_view core = {}) {
    file("a.quorel", text);
    if (!core.empty()) file("core.quorel", core);
    EXPECT_EQ(take_notes(notes), "");
    c = checked();
    out = take_notes(notes, &sources.front(), placed::line);
    c.use_table(c.units[0].table);
  }
  // The nth statement of the function's body.
  u32 statement(std::string_view function, u32 i) {
    // Goes from the declaration to its node, then to the body, whose left side is the run of
    // statements. `i` counts from 0, declarations included.
    u32 body = c.record(c.decls.nodes[decl_named(c, function)], ri::function::body);
    return c.run_at(c.left_of(body), i);
  }
};

}  // namespace

TEST(OperatorsInBodies, WritesToLocalsAndParameters) {
  struct row {
    const char* body;
    const char* notes;
  };
  // `r = &mut b` makes a local reference refer elsewhere, while `r = 5` writes through it, which
  // needs `&mut`.
  const row rows[] = {
      {"{ var x: i32 = 1; x = 2; x += 3; x++; --x; }", ""},
      {"{ val x: i32 = 1; x = 2; }",
       "1 assignable: This cannot be written: it is a `val` or a constant, or reached through `&` rather than "
       "`&mut`.\n"},
      {"{ val x: i32 = 1; x++; }",
       "1 assignable: This cannot be written: it is a `val` or a constant, or reached through `&` rather than "
       "`&mut`.\n"},
      {"{ var b: bool = true; b++; }", "1 operands: `++` and `--` change a number. This is `bool`.\n"},
      {"{ _ = 1.5; _ = n; }", ""},
      {"{ var a: i32 = 1; var b: i32 = 2; var r: &mut i32 = &mut a; r = &mut b; r = 5; }", ""},
      {"{ var a: i32 = 1; var r: &i32 = &a; r = 5; }",
       "1 assignable: A `&` reference reads what it refers to; write through a `&mut` one.\n"},
      {"{ var a: i32 = 1; val x: i32 = a + n * 2; var y: i32 = x << 2; y <<= x; }", ""},
      {"{ var a: u8 = 1; a = a + 300; }", "1 overflow: The constant is outside the range of `u8`.\n"},
      {"{ var a: i32 = 1; a = a + true; }",
       "1 operands: `i32` and `bool` share no type, so convert one with `as`.\n"},
  };
  for (const row& r : rows) {
    bodies p(std::string("def f(n: i32, m: &mut i32): void ") + r.body + "\n");
    EXPECT_EQ(p.out, r.notes) << r.body;
  }
}

TEST(OperatorsInBodies, ReferenceParametersWriteThrough) {
  // A parameter's reference is never rebound: `=` writes what it refers to.
  bodies p("def f(m: &mut i32, k: i32): void { var b: i32 = 2; m = &mut b; m = k; }\n");
  // A reference written through a reference is read through.
  EXPECT_EQ(p.out, "");
  // Statement 0 declares `b`, so the two assignments are 1 and 2; the left side of each statement
  // is its expression.
  u32 rebind = p.c.left_of(p.statement("f", 1));
  u32 write = p.c.left_of(p.statement("f", 2));
  ASSERT_EQ(p.c.kind_of(rebind), nk::assign);
  // The flag marks a write to the referred value, and it is set even though the right side is a
  // `&mut` that would fit a rebinding.
  EXPECT_TRUE(p.c.has_flag(rebind, rf::valued));
  EXPECT_TRUE(p.c.has_flag(write, rf::valued));
  EXPECT_EQ(p.c.converted(p.c.right_of(rebind)), u32(bt::int32));
  // `k` is already an i32, so its own type is tested; what it converts to is printed only on
  // failure.
  EXPECT_EQ(p.c.type_at(p.c.right_of(write)), u32(bt::int32)) << p.c.converted(p.c.right_of(write));
}

// `handle` is `owning` and has a `close`, so a copy would leave two owners to close one thing.
TEST(OperatorsInBodies, AssignedValuesThatCloseAreNotCopied) {
  bodies p(
      "def f(h: handle, r: &handle, m: &mut handle): void { m = h; m = r; }\n",
      "module core;\n"
      "pub trait owning {}\n"
      "pub struct handle: owning { var fd: i32; }\n"
      "pub def handle::close(&mut this): void {}\n");
  // The two notes differ by source: `h` is a place that holds the value, while `r` merely refers
  // to one held elsewhere.
  std::string place =
      "1 owned: `handle` is closed where its scope ends, so it has one owner and is not copied out of the place "
      "holding it. Refer to it with `&` or `&mut`, or copy or move it by name.\n";
  // Both are written through `m`, so both would copy what closes.
  EXPECT_EQ(p.out, place +
                       "1 owned: `handle` is closed where its scope ends, so it has one owner, which still holds "
                       "what the reference refers to. Refer to it with `&` or `&mut`, or copy or move it by name.\n");
}
