/*
 * Checks how statements parse, by their printed trees where they are right and by their notes
 * where they are wrong. `body` wraps a text in a function, so a case need only give the
 * statements, and reads them back from the function's block. Two tables drive most of the cases,
 * and the tests between and after them cover what a table row cannot say, such as two spellings
 * with one tree or a file that ends too early.
 */
#include <gtest/gtest.h>

#include "tree.h"

using namespace analyzer;
using analyzer::testing::parsed;

namespace {

// The statements of a body, one tree per line.
struct body {
  // Declared as a value, so the program and its trees live as long as the `body` whose methods
  // read them.
  parsed p;
  explicit body(const std::string& text) : p("def f(): void { " + text + " }") {}
  // The body is a field of the function's record. The wrapper makes the function declaration 0.
  u32 block() const { return p.store.record(p.decl(0), ri::function::body); }
  // With `tokens` false the names, numbers and operators are left out of the trees, while flags
  // such as `#mut` stay.
  std::string stmts(bool tokens = true) const {
    std::string out;
    u32 run = p.store.node_lefts[block()];
    // A run of 0 stands for no statements, so it is tested before the length is read.
    for (u32 i = 0; run != 0 && i < p.store.run_length(run); ++i) {
      if (!out.empty()) out += '\n';
      out += p.tree(p.store.run_at(run, i), tokens);
    }
    return out;
  }
};

// The tree is compared as a whole string, spaces included. Where a text holds two statements,
// their trees are joined by a line break with none at the end.
struct stmt_case {
  const char* text;
  const char* tree;
};

class statement_trees : public ::testing::TestWithParam<stmt_case> {};

// The notes are compared first, so that a case which fails to parse shows why before its tree is
// compared.
TEST_P(statement_trees, parse) {
  body b(GetParam().text);
  EXPECT_EQ(b.p.messages(), "");
  EXPECT_EQ(b.stmts(), GetParam().tree);
  EXPECT_TRUE(well_numbered(b.p.store, b.p.root));
}

// In the trees `_` is a child that is absent and `[]` an empty list. For `for const x in 0 ..= n
// {}` the children are no index, the variable `x`, the start 0 and the end `n`, with the flags
// `#const|inclusive` before the block. A body without braces still gets a block, which carries the
// first token of its statement: `return if c;` gives `(block return ...)` inside an `if_stmt`.
// `undefined` is a node of its own only where it is the whole value; in `undefined + 1` it is a
// plain name.
INSTANTIATE_TEST_SUITE_P(
    forms, statement_trees,
    ::testing::Values(
        stmt_case{"{}", "(block { [])"},
        stmt_case{"if a {} else if b {} else { x; }",
                  "(if_stmt if (name a) (block { []) (if_stmt if (name b) (block { []) "
                  "(block { [(expr_stmt x (name x))])))"},
        stmt_case{"if const a {}", "(if_const if (name a) (block { []) _)"},
        stmt_case{"while a < b { break; }",
                  "(while_stmt while (binary < (name a) (name b)) (block { [(break_stmt break)]))"},
        stmt_case{"for i, &mut x in xs { continue; }",
                  "(for_stmt for (name i) (name x) (name xs) _ #mut|ref (block { [(continue_stmt continue)]))"},
        stmt_case{"for const x in 0 ..= n {}",
                  "(for_stmt for _ (name x) (number 0) (name n) #const|inclusive (block { []))"},
        stmt_case{"for x in a .. b {}", "(for_stmt for _ (name x) (name a) (name b) (block { []))"},
        stmt_case{"match v { 1, 2 => x; else => { y; } }",
                  "(match_stmt match (name v) [(match_arm 1 [(number 1) (number 2)] (block x [(expr_stmt x (name x))])) "
                  "(match_arm else [] (block { [(expr_stmt y (name y))]))])"},
        stmt_case{"match const T { i32 => {} }",
                  "(match_stmt const (name T) [(match_arm i32 [(type_name i32 [])] (block { []))])"},
        stmt_case{"return;", "(return_stmt return _)"},
        stmt_case{"return a + 1;", "(return_stmt return (binary + (name a) (number 1)))"},
        stmt_case{"return if c;", "(if_stmt if (name c) (block return [(return_stmt return _)]) _)"},
        stmt_case{"break if const c;", "(if_const if (name c) (block break [(break_stmt break)]) _)"},
        stmt_case{"var x: i32 = 1; val y := 2;",
                  "(variable x [] _ (type_name i32 []) (number 1) #mut)\n(variable y [] _ _ (number 2))"},
        stmt_case{"const n := 3;", "(variable n [] _ _ (number 3) #const)"},
        stmt_case{"var x: i32 = undefined;", "(variable x [] _ (type_name i32 []) (undefined undefined) #mut)"},
        stmt_case{"var x: i32 = undefined + 1;",
                  "(variable x [] _ (type_name i32 []) (binary + (name undefined) (number 1)) #mut)"},
        stmt_case{"def g(a: i32): i32 { return a; }",
                  "(variable g [] _ _ (lambda def [(param a (type_name i32 []) _ [])] (type_name i32 []) "
                  "(block { [(return_stmt return (name a))])) #function)"},
        stmt_case{"expects(a > 0, \"positive\");",
                  "(contract expects (binary > (name a) (number 0)) _ (string \"positive\"))"},
        stmt_case{"asserts(ok);", "(contract asserts (name ok) _ _)"},
        stmt_case{"when os == linux { x; } else when arch != x86_64 {} else {}",
                  "(when_block when (binary == (name os) (name linux)) (block { [(expr_stmt x (name x))]) "
                  "(when_block when (binary != (name arch) (name x86_64)) (block { []) (block { [])))"}));

// For `break` the two texts are `break if a && b;` and `if a && b { break; }`.
TEST(statements, a_trailing_if_is_the_if_block_it_stands_for) {
  for (const char* jump : {"return x + 1", "return", "break", "continue"}) {
    body trailing(std::string(jump) + " if a && b;");
    body written("if a && b { " + std::string(jump) + "; }");
    EXPECT_EQ(trailing.p.messages(), "");
    // Tokens are left out because they differ by design: the block of the trailing form begins at
    // the jump word, that of the written form at `{`. Only the shapes must agree.
    EXPECT_EQ(trailing.stmts(false), written.stmts(false)) << jump;
    EXPECT_TRUE(well_numbered(trailing.p.store, trailing.p.root)) << jump;
  }
}

// The three misplaced words each get a note, at columns 17, 37 and 52, where `pub`, `@` and
// `const` stand. None of them stops the statement after it from being read.
TEST(statements, words_that_belong_outside_functions_are_reported_and_read) {
  body b("pub var x: i32 = 1; @a val y := 2; const def g(): void {}");
  EXPECT_EQ(b.p.messages(),
            "1:17 token: Only a declaration outside a function is `pub`, since nothing within one is reached by name "
            "from elsewhere.\n"
            "1:37 token: Attributes describe declarations outside a function, since nothing within one is reached by "
            "name from elsewhere.\n"
            "1:52 token: A `const def` is declared outside any function, where constants can call it.");
  // The variable keeps `#mut` but gets no `#pub`, and the `const def` is read as an ordinary local
  // function. The attributed `val` is put in an `error` node together with its attribute, so
  // neither is lost from the tree.
  EXPECT_EQ(b.stmts(false),
            "(variable [] _ (type_name []) (number) #mut)\n"
            "(error [(attribute (type_name []) []) (variable [] _ _ (number))])\n"
            "(variable [] _ _ (lambda [] (type_name []) (block [])) #function)");
}

// The `(` is never closed either, yet only the missing operand is noted. The tree of the broken
// statement is not pinned: the last check cuts the text at the first line break and compares what
// follows, which must be `z` alone.
TEST(statements, a_broken_statement_is_reported_once_and_the_block_goes_on) {
  body b("x = (1 + ; y = 2; z;");
  EXPECT_EQ(b.p.messages(), "1:26 expr: Expected an expression. Found `;`.");
  // Recovery resumes after the next `;`, so the statement after the broken
  // one is skipped and the one after that is read.
  EXPECT_EQ(b.stmts(false).substr(b.stmts(false).find('\n') + 1), "(expr_stmt (name))");
}

// The expected notes are written as `line:column code: message`, and must be the complete list, so
// an extra note from poor recovery fails the case too.
struct note_case {
  const char* text;
  const char* messages;
};

class statement_notes : public ::testing::TestWithParam<note_case> {};

// The numbering is checked here as well, since a tree built around an error must still be well
// formed.
TEST_P(statement_notes, report) {
  body b(GetParam().text);
  EXPECT_EQ(b.p.messages(), GetParam().messages);
  EXPECT_TRUE(well_numbered(b.p.store, b.p.root));
}

// A note about something missing stands at the token found in its place: in `return 1 2;` the `2`
// is the tenth character, so its column is 16 + 10 = 26. The lone `x` finds the `}` of the wrapper
// at column 19. Each case expects a single note, so the parser has to recover without a second
// complaint about the same mistake.
INSTANTIATE_TEST_SUITE_P(
    messages, statement_notes,
    ::testing::Values(
        note_case{"if a x;", "1:22 token: Expected `{` to begin a block. Found `x`."},
        note_case{"x", "1:19 token: Expected `;` after the statement. Found `}`."},
        note_case{"return 1 2;", "1:26 token: Expected `;` after the statement. Found `2`."},
        note_case{"for in xs {}", "1:21 ident: Expected a name for the loop variable. Found `in`."},
        note_case{"for x xs {}", "1:23 token: Expected `in` after the loop variable. Found `xs`."},
        note_case{"def g<T>(): void {}", "1:22 token: Functions declared within a block cannot be generic."},
        note_case{"match v 1", "1:25 token: Expected `{` to begin the arms of the match. Found `1`."},
        note_case{"match v { a: 1 => x; }",
                  "1:27 token: An arm names the field of a union it matches, as `field =>`, or `field(value) =>` to "
                  "use its value."},
        note_case{"match v { 1 x; }", "1:29 token: Expected `=>` followed by what the arm does. Found `x`."},
        note_case{"y = match v { 1 => return 2, };",
                  "1:36 token: Each arm of a match used as a value is the expression it gives, as `2 => x,`, so leave "
                  "out `return` and `;`."},
        note_case{"y = match v { 1 => a 2 => b };",
                  "1:38 token: Expected `,` between the arms, or `}` to close the match. Found `2`."},
        note_case{"asserts(a b);", "1:27 token: Expected `)` to close the contract, which takes its condition and "
                                   "what it says failed. Found `b`."},
        note_case{"when os linux {}", "1:25 token: Expected `==` or `!=` after the target key. Found `linux`."},
        note_case{"when os == {}", "1:28 ident: Expected the value the key is compared with, as `linux`. Found `{`."},
        note_case{"when 1 {}", "1:22 ident: Expected a target key: `os`, `arch`, or `backend`. Found `1`."},
        note_case{"when (os == a {}", "1:31 token: Expected `)` to close the condition. Found `{`."}));

// This text goes to `parsed` directly, because the ` }` that `body` adds would close the match.
// Both notes stand at column 34, just past the 33 characters of the text, the inner brace first.
TEST(statements, the_match_statement_is_closed) {
  parsed p("def f(): void { match v { 1 => x;");
  EXPECT_EQ(p.messages(),
            "1:34 token: Expected `}` to close the match. Found the end of the file.\n"
            "1:34 token: Expected `}` to close the block. Found the end of the file.");
}

// `&&` binds tighter than `||`, and a chain of `||` groups to the left, giving `((!(os == a) &&
// arch == b) || backend == c) || os != d`. Parentheses leave no node. The operators are not
// printed here, so only the grouping is checked.
TEST(statements, conditions_group_as_written) {
  body b("when !(os == a) && arch == b || backend == c || os != d {}");
  EXPECT_EQ(b.p.messages(), "");
  EXPECT_EQ(b.stmts(false),
            "(when_block (binary (binary (binary (unary (binary (name) (name))) (binary (name) (name))) "
            "(binary (name) (name))) (binary (name) (name))) (block []) _)");
}

}  // namespace
