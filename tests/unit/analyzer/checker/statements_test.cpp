/*
 * Tests the checking of statements: the flow a body ends with, the notes it causes, and the types,
 * refs and marks it leaves on the nodes. Most tests build a body_program, whose `run` enters one
 * function, declares its parameters and checks its block; some then find single nodes again
 * through `body` and statement_at, which counts from 0. That works because results stay on the
 * nodes after `run` has put the old frame back. Since `run` checks a block and not a whole
 * function, a missing `return` is not noted there; the test of that uses one_file, which checks
 * the complete program.
 */
#include <gtest/gtest.h>

#include <string>

#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "statements_fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

// The nth statement of a block.
u32 statement_at(checker& c, u32 block, u32 i) { return c.run_at(c.left_of(block), i); }

}  // namespace

TEST(Statements, FlowOfBodies) {
  struct row {
    const char* body;
    const char* flow;
    const char* notes;
  };
  // An `if` leaves only when every way through it leaves, so one without a final `else` goes on. A
  // loop goes on whatever its body does, even `while true { return 1; }`, as the value of its
  // condition is not considered. A `break` outside a loop is noted but still counts as leaving.
  const row rows[] = {
      {"{}", "goes_on", ""},
      {"{ return 1; }", "leaves", ""},
      // What follows a `return` is still checked.
      {"{ return 1; val x: nope = 2; }", "leaves", "1 undefined: No type `nope` is declared where it is written.\n"},
      {"{ if flag { return 1; } else { return 2; } }", "leaves", ""},
      {"{ if flag { return 1; } }", "goes_on", ""},
      {"{ if flag { return 1; } else {} }", "goes_on", ""},
      {"{ if flag { return 1; } else if flag { return 2; } else { return 3; } }", "leaves", ""},
      {"{ if flag { return 1; } else if flag { return 2; } }", "goes_on", ""},
      {"{ while true { return 1; } }", "goes_on", ""},
      {"{ { return 1; } }", "leaves", ""},
      {"{ while flag { break; continue; } }", "goes_on", ""},
      {"{ break; }", "leaves", "1 control: `break` and `continue` leave a loop, and this is in none.\n"},
      {"{ while flag {} continue; }", "leaves", "1 control: `break` and `continue` leave a loop, and this is in none.\n"},
      {"{ if 1 { return 1; } }", "goes_on",
       "1 mismatch: Expected `bool`, but the value is `integer constant`.\n"},
  };
  for (const row& r : rows) {
    body_program p(std::string("def f(flag: bool): i32 ") + r.body + "\n");
    std::string notes;
    flow f = p.run("f", notes);
    EXPECT_STREQ(flow_name(f), r.flow) << r.body;
    EXPECT_EQ(notes, r.notes) << r.body;
    // Only a block that does not go on is marked as one control leaves.
    EXPECT_EQ(p.c.has_flag(p.body("f"), rf::leaves), f != flow::goes_on) << r.body;
  }
}

TEST(Statements, NodeZeroAndTheEmptyBlockGoOn) {
  body_program p("def f(): void {}\n");
  EXPECT_EQ(check_block(p.c, 0), flow::goes_on);
  EXPECT_EQ(check_stmt(p.c, 0), flow::goes_on);
  std::string notes;
  EXPECT_EQ(p.run("f", notes), flow::goes_on);
  EXPECT_EQ(notes, "");
}

TEST(Statements, LocalsOfOneNameInOneBlock) {
  body_program p(
      "def shadows(x: i32): void { val x := 1; { val x := true; } }\n"
      "def twice(): void {\n"
      "  val a := 1;\n"
      "  var a := 2;\n"
      "  val _ := 3;\n"
      "  val _ := 4;\n"
      "}\n");
  // The body's `x` hides the parameter, and the inner block's `x` hides that one in turn, so a
  // duplicate needs two locals in the same block.
  EXPECT_EQ(p.notes_of("shadows"), "");
  std::string notes;
  p.run("twice", notes);
  EXPECT_EQ(notes,
            "4 duplicate: The block already declares a local of this name: name this one apart, or assign the "
            "first.\n");
}

TEST(Statements, DuplicateRelatesTheFirstDeclaration) {
  body_program p("def twice(): void {\n  val a := 1;\n  val a := 2;\n}\n");
  u32 f = p.function("twice");
  // The steps of `run` are repeated by hand because `run` turns the notes into text, and this test
  // needs the note itself with its offsets. `twice` has no parameters to declare. The frame is
  // saved and put back, as enter_decl changes it.
  frame saved = p.c.at;
  enter_decl(p.c, f);
  check_block(p.c, p.c.record(p.c.decls.nodes[f], ri::function::body));
  p.c.at = saved;
  ASSERT_EQ(p.notes.size(), 1u);
  const note& n = p.notes[0];
  EXPECT_EQ(n.code, ec::duplicate);
  const source& src = p.sources.front();
  EXPECT_EQ(src.place_of(n.offset).line, 3u);
  // The related place is the first declaration's own token.
  EXPECT_EQ(n.related, "Declared first here.");
  EXPECT_EQ(src.place_of(n.related_offset).line, 2u);
  // In `  val a := 1;` column 7 is the name `a`, after two spaces, `val` and a space: the place is
  // that of the name, not of the statement.
  EXPECT_EQ(src.place_of(n.related_offset).column, 7u);
}

TEST(Statements, LocalTypesAndMarks) {
  body_program p(
      "def f(r: &i32, w: &mut i32): void {\n"
      "  val a := 5;\n"
      "  var b: u8 = 7;\n"
      "  val c := r;\n"
      "  val d := &a;\n"
      "  val e := 18446744073709551615;\n"
      "  const k := 3;\n"
      "  const m := k;\n"
      "  b;\n"
      "}\n");
  std::string notes;
  p.run("f", notes);
  EXPECT_EQ(notes, "");
  checker& c = p.c;
  u32 body = p.body("f");
  // A local's type is kept on its declaration statement, so the statement's index is enough to ask
  // for it: 0 is `a`, 4 is `e`, and 7 is the bare `b;`.
  auto type_of = [&](u32 i) { return describe_type(c, c.type_at(statement_at(c, body, i))); };
  EXPECT_EQ(type_of(0), "int");
  EXPECT_EQ(type_of(1), "u8");
  // A local takes the value out of a reference, unless it is lent by `&`.
  EXPECT_EQ(type_of(2), "i32");
  // The `valued` mark on the initializer tells that the value behind the reference is taken, since
  // `r` itself is an `&i32`.
  EXPECT_TRUE(c.has_flag(c.record(statement_at(c, body, 2), ri::variable::init), rf::valued));
  EXPECT_EQ(type_of(3), "&int");
  EXPECT_FALSE(c.has_flag(c.record(statement_at(c, body, 3), ri::variable::init), rf::valued));
  EXPECT_EQ(type_of(4), "uint");
  // Only a `var` is mutable; a `const` keeps its value on its declaration.
  EXPECT_TRUE(c.has_flag(statement_at(c, body, 1), rf::mutable_));
  EXPECT_FALSE(c.has_flag(statement_at(c, body, 0), rf::mutable_));
  u32 k = statement_at(c, body, 5), m = statement_at(c, body, 6);
  ASSERT_TRUE(c.is_known(k));
  EXPECT_EQ(c.value_at(k).word, 3u);
  ASSERT_TRUE(c.is_known(m));
  EXPECT_EQ(c.value_at(m).word, 3u);
  // A name of the `var` is a writable place.
  u32 use = c.left_of(statement_at(c, body, 7));
  EXPECT_TRUE(is_writable(c, use));
  // A ref to a local is the node of its declaration combined with `ref_local`, which tells it from
  // the number of a declaration in c.decls.
  EXPECT_EQ(c.ref_at(use), statement_at(c, body, 1) | ref_local);
}

TEST(Statements, LocalProblems) {
  struct row {
    const char* local;
    const char* notes;
  };
  // Zero values decide many rows. `holder` has none because of its reference field, and neither
  // has an array of it; `wrap` passes because its field is written with a value of its own.
  // `no_zero` has the members 1 and 2, while `has_zero` has a member equal to 0, though not its
  // first. An unknown type is noted once, with no second note about `undefined`.
  const row rows[] = {
      {"val u: i32 = undefined;",
       "invalid: `undefined` leaves a variable's memory as it is until the program writes it, so it is a `var`'s "
       "value, never a `val`'s or a constant's.\n"},
      {"var u := undefined;",
       "invalid: `undefined` gives the variable no type: write one, as `var buffer: u8[64] = undefined;`.\n"},
      {"var u: u8[64] = undefined;", ""},
      {"var u: *u8 = undefined;", ""},
      {"var u: &i32 = undefined;",
       "invalid: `&i32` has no zero value, so the variable is given a value where it is declared, rather than "
       "`undefined`.\n"},
      {"var u: holder = undefined;",
       "invalid: `holder` has no zero value, so the variable is given a value where it is declared, rather than "
       "`undefined`.\n"},
      {"var u: nope = undefined;", "undefined: No type `nope` is declared where it is written.\n"},
      {"val p := null;", "mismatch: Nothing gives the variable a type: write one, as `val p: *u8 = null;`.\n"},
      {"var r: &i32;", "zero_value: `&i32` has no zero value, so the variable is given a value where it is declared.\n"},
      {"var h: holder[2];",
       "zero_value: `holder[2]` has no zero value, so the variable is given a value where it is declared.\n"},
      {"var t: T;",
       "zero_value: `T` may be a reference, which has no zero value, so the variable is given a value where it is "
       "declared, or the parameter is bounded by `zeroable`.\n"},
      {"var n: no_zero;",
       "zero_value: `no_zero` has no zero value, so the variable is given a value where it is declared.\n"},
      {"var z: has_zero;", ""},
      {"var w: wrap;", ""},
      {"const k := n;", "constant: A constant's value is known while compiling.\n"},
      {"val x: bool = 1;", "mismatch: Expected `bool`, but the value is `integer constant`.\n"},
  };
  for (const row& r : rows) {
    body_program p(std::string("struct holder { var r: &i32; }\n"
                               "struct wrap { var r: &i32 = 0; }\n"
                               "enum no_zero { a = 1, b = 2 }\n"
                               "enum has_zero { a = 1, b = 0 }\n"
                               "def f<T>(n: i32): void { ") +
                   r.local + " }\n");
    std::string notes;
    p.run("f", notes);
    // A note's text starts with its line, here `5 `, as four declarations come before the
    // function, and substr(2) drops that. The empty case is kept apart because substr throws when
    // it starts past the end. One prefix is removed, which is enough as no row expects more than
    // one note.
    EXPECT_EQ(notes.empty() ? notes : notes.substr(2), r.notes) << r.local;
  }
}

TEST(Statements, LocalWithoutTypeHasNone) {
  body_program p("def f(): void { val p := null; val q := p; }\n");
  std::string notes;
  p.run("f", notes);
  u32 body = p.body("f");
  // The local is still declared, with type 0, so `q := p` finds the name instead of missing it.
  EXPECT_EQ(p.c.type_at(statement_at(p.c, body, 0)), 0u);
  // The later use of the local says nothing more.
  EXPECT_EQ(notes, "1 mismatch: Nothing gives the variable a type: write one, as `val p: *u8 = null;`.\n");
}

TEST(Statements, UndefinedOfATypeThatCloses) {
  // The second text is the module `core` in its own file, whose `pub` names the program uses
  // without a path. `handle` closes by naming `owning` and having a `close`; `outer` closes
  // through its field alone, so the fields of a struct have to be searched as well.
  body_program p(
      "def f(): void { var h: handle = undefined; var g: outer = undefined; var ok: plain = undefined; }\n",
      "module core;\n"
      "pub trait owning {}\n"
      "pub struct handle: owning { var fd: i32; }\n"
      "pub def handle::close(&mut this): void {}\n"
      "pub struct outer { var h: handle; }\n"
      "pub struct plain: owning { var fd: i32; }\n");
  std::string notes;
  p.run("f", notes);
  const std::string ending =
      "` closes, which would close what the memory happened to hold, so the variable is given a value: `undefined` "
      "is for what closes nothing, as numbers, pointers, and arrays of them.\n";
  // `plain` names `owning` but has no `close` of its own.
  EXPECT_EQ(notes, "1 invalid: `handle" + ending + "1 invalid: `outer" + ending);
}

TEST(Statements, Returns) {
  struct row {
    const char* function;
    const char* notes;
  };
  const row rows[] = {
      {"def f(): i32 { return; }", "mismatch: The function returns a value, which `return` gives.\n"},
      {"def f(): void { return; }", ""},
      {"def f(): void { return 1; }", "mismatch: The function returns nothing, so `return` gives no value.\n"},
      {"def f(): i32 { return true; }", "mismatch: Expected `i32`, but the value is `bool`.\n"},
      {"def f(n: &i32): i32 { return n; }", ""},
  };
  for (const row& r : rows) {
    body_program p(r.function);
    std::string notes;
    // A `return` leaves even when its value is wrong, so the flow is the same for each row. In the
    // last row the `i32` is taken out of the reference.
    EXPECT_EQ(p.run("f", notes), flow::leaves) << r.function;
    EXPECT_EQ(notes.empty() ? notes : notes.substr(2), r.notes) << r.function;
  }
}

TEST(Statements, WhenChecksOnlyTheChosenBranch) {
  // The results rest on the checker being set to linux. The windows branch of `f` is not chosen,
  // so its unknown type `nope` causes no note, and `return 1` decides the flow. In `g` no branch
  // is chosen, so the statement goes on although the branch written there returns.
  body_program p(
      "def f(): i32 { when os == windows { val x: nope = 1; } else when os == linux { return 1; } }\n"
      "def g(): i32 { when os == windows { return 1; } }\n");
  std::string notes;
  EXPECT_EQ(p.run("f", notes), flow::leaves);
  EXPECT_EQ(notes, "");
  EXPECT_EQ(p.run("g", notes), flow::goes_on);
  EXPECT_EQ(notes, "");
}

TEST(Statements, Contracts) {
  // Each function stands on its own line, so the number in a note tells which one it belongs to.
  // In `changes`, `expects(flag)` is accepted after a declaration; the note is for the `n++` in
  // `asserts`.
  body_program p(
      "def good(n: i32): i32 { expects(true, \"needed\"); ensures(r: true); return n; }\n"
      "def nothing(): void { ensures(r: true); }\n"
      "def nested(): bool { { ensures(r: r); } return true; }\n"
      "def changes(flag: bool): void { var n: i32 = 0; expects(flag); asserts(n++ == 0); }\n"
      "def seen_after(): bool { ensures(r: r); return r; }\n"
      "def holds(f: def(i32): i32): bool { return true; }\n"
      "def in_lambda(n: i32): void { expects(holds(def(x: i32) => n++)); }\n");
  EXPECT_EQ(p.notes_of("good"), "");
  EXPECT_EQ(p.notes_of("nothing"),
            "2 invalid: An `ensures` names what the function returns, and this one returns nothing.\n");
  // The name is declared all the same, so that the condition checks.
  EXPECT_EQ(p.notes_of("nested"),
            "3 invalid: An `ensures` names what the function returns only in the function's own block, which every "
            "`return` leaves.\n");
  EXPECT_EQ(p.notes_of("changes"),
            "4 invalid: A contract's condition changes nothing, since `--contracts off` leaves it out, and the "
            "program would then do otherwise.\n");
  // The result's name is seen by the condition alone.
  EXPECT_EQ(p.notes_of("seen_after"), "5 undefined: `r` is not declared where it is used.\n");
  // A lambda's body is not part of the condition's own work.
  EXPECT_EQ(p.notes_of("in_lambda"), "");
}

TEST(Statements, NodiscardAndEndingCalls) {
  body_program p(
      "@nodiscard struct token { var n: i32; }\n"
      "struct plain { var n: i32; }\n"
      "def keep(t: token, q: plain): void { t; q; }\n"
      "@nodiscard def make(): i32 {}\n"
      "def exit(code: i32): void {}\n"
      "def calls(): i32 { make(); exit(1); }\n");
  EXPECT_EQ(p.notes_of("keep"),
            "3 unhandled: `token` is `@nodiscard`, so what is made here is handled; `_ = ...` lets go of it on "
            "purpose.\n");
  // Calls are given their results here as the call check records them.
  checker& c = p.c;
  u32 body = p.body("calls");
  u32 make_call = c.left_of(statement_at(c, body, 0)), exit_call = c.left_of(statement_at(c, body, 1));
  u32 make = p.function("make"), exit = p.function("exit");
  // Sets what a checked call carries: the mark that it is checked, its result type and the
  // function called. This has to happen before `run`, which judges the statements by it.
  auto give = [&](u32 node, u32 decl, u32 type) {
    c.set_flag(node, rf::checked);
    c.set_type(node, type);
    c.set_ref(node, decl);
  };
  give(make_call, make, bt::int32);
  give(exit_call, exit, bt::void_type);
  std::string notes;
  // An `exit` that is not intrinsic goes on.
  EXPECT_EQ(p.run("calls", notes), flow::goes_on);
  EXPECT_EQ(notes,
            "6 unhandled: `make` is `@nodiscard`, so what is made here is handled; `_ = ...` lets go of it on "
            "purpose.\n");
  // What makes the call end the program is the `intrinsic` mark, not the name `exit`. With the
  // mark set, the same statements are run again, and the final `exit(1)` makes the block leave
  // without a `return`.
  c.decls.mark(exit, df::intrinsic);
  EXPECT_EQ(p.run("calls", notes), flow::leaves);
}

TEST(Statements, RuntimeReads) {
  body_program p(
      "def f(n: i32, m: i32): void {\n"
      "  const k := 2;\n"
      "  val v := 3;\n"
      "  m; n; k; v;\n"
      "}\n");
  std::string notes;
  p.run("f", notes);
  checker& c = p.c;
  u32 body = p.body("f");
  auto at = [&](u32 i) { return c.left_of(statement_at(c, body, i)); };
  u32 m = at(2), n = at(3), k = at(4), v = at(5);
  EXPECT_EQ(runtime_local_read(c, m), m);
  EXPECT_EQ(runtime_local_read(c, n), n);
  EXPECT_EQ(runtime_local_read(c, k), 0u);
  // The answer is the node that reads the local, or 0 if there is none. `v` counts although its
  // value is the literal 3, since it is a `val`; the `const` does not.
  EXPECT_EQ(runtime_local_read(c, v), v);
  EXPECT_EQ(runtime_local_read(c, 0), 0u);
}

TEST(Statements, ValuesThatCloseAreNotCopied) {
  // Three of the four locals in `copies` are refused: `a` copies out of a place, `b` and `c` out
  // of a reference. `d` is written as `&handle`, so it stays a reference and owns nothing.
  body_program p(
      "def copies(h: handle, r: &handle): void { val a := h; val b: handle = r; val c := r; val d: &handle = r; }\n"
      "def moves(h: handle): handle { val a: handle = h; return a; }\n"
      "def numbers(n: i32, r: &i32): void { val a := n; val b: i32 = r; }\n",
      "module core;\n"
      "pub trait owning {}\n"
      "pub struct handle: owning { var fd: i32; }\n"
      "pub def handle::close(&mut this): void {}\n");
  EXPECT_EQ(p.notes_of("copies"),
            "1 owned: `handle` is closed where its scope ends, so it has one owner and is not copied out of the "
            "place holding it. Refer to it with `&` or `&mut`, or copy or move it by name.\n"
            "1 owned: `handle` is closed where its scope ends, so it has one owner, which still holds what the "
            "reference refers to. Refer to it with `&` or `&mut`, or copy or move it by name.\n"
            "1 owned: `handle` is closed where its scope ends, so it has one owner, which still holds what the "
            "reference refers to. Refer to it with `&` or `&mut`, or copy or move it by name.\n");
  // A local returned by name is moved out, not copied.
  EXPECT_EQ(p.notes_of("moves"),
            "2 owned: `handle` is closed where its scope ends, so it has one owner and is not copied out of the "
            "place holding it. Refer to it with `&` or `&mut`, or copy or move it by name.\n");
  EXPECT_EQ(p.notes_of("numbers"), "");
}

TEST(Statements, TypesHeldDeeplyStillClose) {
  // Records hold records, and aliases wrap arrays in arrays, as deep as a
  // program declares them; a `handle` at the bottom closes every level.
  constexpr int depth = 200000;
  // Level 1 reads `struct s1 { var a: s0; }` and `type t1 = t0[1];`. Each declaration is shallow,
  // so no limit on written nesting is met. The depth comes from following names, and a walk taking
  // one stack frame per level could run out of stack at 200000.
  std::string text = "struct s0 { var h: handle; }\ntype t0 = handle;\n";
  for (int i = 1; i <= depth; ++i) {
    std::string n = std::to_string(i), before = std::to_string(i - 1);
    text += "struct s" + n + " { var a: s" + before + "; }\ntype t" + n + " = t" + before + "[1];\n";
  }
  const std::string top = std::to_string(depth);
  text += "def f(r: &s" + top + ", q: &t" + top + ", n: &n" + top + "): void { val a: s" + top + " = r; val b: t" +
          top + " = q; val c: n" + top + " = n; }\n";
  // The `n` chain is as deep but ends in an `i32`, so `c` gives no note: depth alone is not taken
  // for closing. It is added after `f` and so does not move the line computed below.
  text += "struct n0 { var v: i32; }\n";
  for (int i = 1; i <= depth; ++i) text += "struct n" + std::to_string(i) + " { var a: n" + std::to_string(i - 1) + "; }\n";
  body_program p(text,
                 "module core;\n"
                 "pub trait owning {}\n"
                 "pub struct handle: owning { var fd: i32; }\n"
                 "pub def handle::close(&mut this): void {}\n");
  const std::string line = std::to_string(2 * depth + 3);
  const std::string ending =
      "` is closed where its scope ends, so it has one owner, which still holds what the reference refers to. Refer "
      "to it with `&` or `&mut`, or copy or move it by name.\n";
  EXPECT_EQ(p.notes_of("f"), line + " owned: `s" + top + ending + line + " owned: `t" + top + ending);
}

TEST(Statements, LocalFunctionsAreDeclaredBeforeTheirBodies) {
  body_program p("def f(): void { def twice(x: i32): i64 { return twice(x); } }\n");
  u32 skipped = p.c.outcome.skipped;
  std::string notes;
  p.run("f", notes);
  EXPECT_EQ(notes, "");
  u32 local = statement_at(p.c, p.body("f"), 0);
  // A local `def` is kept as a variable whose initializer is a lambda. Its type has to be set
  // before the body is checked, or the call of `twice` inside it would have no type to go by.
  EXPECT_EQ(describe_type(p.c, p.c.type_at(local)), "def(i32): int");
  // The lambda is checked against the type it was declared with.
  EXPECT_EQ(p.c.type_at(p.c.record(local, ri::variable::init)), p.c.type_at(local));
  EXPECT_EQ(p.c.outcome.skipped, skipped);
}

TEST(Statements, BodiesWithOperators) {
  struct row {
    const char* body;
    const char* flow;
    const char* notes;
  };
  // In the loop row `var i := 0` settles to `int`. Comparing it with the `i32` `n` and adding to
  // it are accepted, and returning it as `i32` is the mismatch. In the last row `&n` points at a
  // parameter, while `&(n + 1)` points at a value with no variable behind it, so just the second
  // is refused.
  const row rows[] = {
      {"{ if n > 0 { return 1; } else { return 2; } }", "leaves", ""},
      {"{ var i := 0; while i < n { i += 1; } return i; }", "leaves",
       "1 mismatch: Expected `i32`, but the value is `int`.\n"},
      // The assignment after the `return` is checked all the same.
      {"{ var i: i32 = 0; return i; i = true; }", "leaves", "1 mismatch: Expected `i32`, but the value is `bool`.\n"},
      {"{ const k := n + 1; return 0; }", "leaves", "1 constant: A constant's value is known while compiling.\n"},
      {"{ const k := 2 * 3; const j := k + 1; return 0; }", "leaves", ""},
      {"{ expects(n > 0); ensures(r: r >= n); return n + 1; }", "leaves", ""},
      {"{ val m := n; m = 2; return m; }", "leaves",
       "1 assignable: This cannot be written: it is a `val` or a constant, or reached through `&` rather than "
       "`&mut`.\n"},
      {"{ val p := &n as *i32; val q := &(n + 1) as *i32; return 0; }", "leaves",
       "1 invalid: A pointer keeps nothing alive, and this one points at a value that ends with its statement: keep "
       "the value in a variable first, or refer to it, as a reference bound to a name keeps it.\n"},
  };
  for (const row& r : rows) {
    body_program p(std::string("def f(n: i32): i32 ") + r.body + "\n");
    std::string notes;
    flow f = p.run("f", notes);
    EXPECT_STREQ(flow_name(f), r.flow) << r.body;
    EXPECT_EQ(notes, r.notes) << r.body;
  }
  body_program p("def f(n: i32): i32 { const k := 2 * 3; const j := k + 1; return 0; }\n");
  std::string notes;
  p.run("f", notes);
  u32 j = statement_at(p.c, p.body("f"), 1);
  ASSERT_TRUE(p.c.is_known(j));
  // `k` is 2 * 3 = 6, so `j` is 7: the value is worked out while checking and kept on the
  // declaration.
  EXPECT_EQ(p.c.value_at(j).word, 7u);
}

TEST(Statements, WholeProgramsEndingWithoutAValue) {
  one_file p(
      "def loops(n: i32): i32 { while n > 0 { return 1; } }\n"
      "def both(n: i32): i32 { if n > 0 { return 1; } else { return 2; } }\n"
      "def one(n: i32): i32 { if n > 0 { return 1; } }\n"
      "def nothing(n: i32): void { if n > 0 { return; } }\n");
  checker c = p.checked();
  // Here a flow that goes on becomes a note. `loops` gets one because a loop may run no round at
  // all, `one` because its `if` has no `else`. `nothing` can also reach its end, but it returns
  // `void`.
  EXPECT_EQ(take_notes(p.notes, &p.src(), placed::line),
            "1 control: The function can end without returning a value.\n"
            "3 control: The function can end without returning a value.\n");
}

TEST(Statements, FallbackBlocksLeave) {
  // A block in place of a missing value gives no value, so it has to leave;
  // on a `result` it may name the error, which only the block sees.
  constexpr std::string_view core =
      "module core;\n"
      "pub struct nothing {}\n"
      "pub union maybe<T> { pub var none: nothing; pub var some: T; }\n"
      "pub union result<T, E> { pub var value: T; pub var error: E; }\n";
  const std::string falls =
      "1 control: The block standing in for the value leaves, by `return`, `break`, or `continue`.\n";
  struct row {
    const char* body;
    std::string notes;
  };
  // A block that goes on gets the note in `falls`. An `if` with one returning branch is such a
  // block; with two it leaves. `continue` outside a loop has its own note but counts as leaving,
  // so `falls` is not added to it.
  const row rows[] = {
      {"val q := m else { return 1; }; return q;", ""},
      {"val q := r else (e) { return e; }; return q;", ""},
      {"val q := r else (_) { return 2; }; return q;", ""},
      {"val q := m else {}; return q;", falls},
      {"val q := m else { if flag { return 1; } }; return q;", falls},
      {"val q := m else { if flag { return 1; } else { return 2; } }; return q;", ""},
      {"val q := m else { { return 1; } }; return q;", ""},
      {"while flag { val q := m else { break; }; } return 0;", ""},
      {"while flag { val q := m else { continue; }; } return 0;", ""},
      {"val q := m else { continue; }; return q;", "1 control: `break` and `continue` leave a loop, and this is in none.\n"},
      // The error has the type the `result` gives it.
      {"val q := b else (e) { return e; }; return q;", "1 mismatch: Expected `i32`, but the value is `bool`.\n"},
      {"val q := r else (e) { return 1; }; return e;", "1 undefined: `e` is not declared where it is used.\n"},
      // A `maybe` names no error; the name is still declared, with no type.
      {"val q := m else (e) { return 1; }; return q;", "1 invalid: A `maybe` holds no error, so `else` names none.\n"},
      {"val q := m else (e) {}; return q;",
       "1 invalid: A `maybe` holds no error, so `else` names none.\n" + std::string(falls)},
      // The value stands where it is used, inside other expressions too.
      {"return 1 + (m else { return 0; }) + (r else (e) { return e; });", ""},
      {"return m else { return true; };", "1 mismatch: Expected `i32`, but the value is `bool`.\n"},
  };
  for (const row& r : rows) {
    body_program p("def f(flag: bool, m: maybe<i32>, r: result<i32, i32>, b: result<i32, bool>): i32 { " +
                       std::string(r.body) + " }\n",
                   core);
    std::string notes;
    p.run("f", notes);
    EXPECT_EQ(notes, r.notes) << r.body;
    // A count of 0 shows that nothing in the body was passed over in silence, which matching notes
    // alone would not prove.
    EXPECT_EQ(p.c.outcome.skipped, 0u) << r.body;
  }
}

TEST(Statements, FallbackBlockOnNothingMayGoOn) {
  // Where the missing value is `void` there is nothing for the block to
  // stand in for, and it may end as any block does.
  body_program p("def f(m: maybe<void>): void { m else {}; }\n",
                 "module core;\npub struct nothing {}\npub union maybe<T> { pub var none: nothing; pub var some: T; }\n");
  EXPECT_EQ(p.notes_of("f"), "");
}
