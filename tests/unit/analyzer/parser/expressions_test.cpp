/*
 * Checks which operand binds to which operator, what notes a faulty expression gives, and what is
 * left of it afterwards. Most sources are fragments that `in_body` wraps in a function, so a test
 * can fetch the one statement, or the expression in it, and compare its printed tree. The cases
 * cut off by the end of the file are parsed without the wrapper, whose closing brace would
 * otherwise follow the text.
 */
#include <gtest/gtest.h>

#include "tree.h"

using namespace analyzer;
using analyzer::testing::parsed;

namespace {

// The statement's tree when `text` is the only statement of a body.
struct in_body {
  parsed p;
  // The prefix `def f(): void { ` is 16 characters, so `text` begins in column 17. In `x = ;` the
  // `;` is the fifth character and its note reads 1:21. Changing the prefix shifts the columns
  // expected wherever `in_body` is used.
  explicit in_body(const std::string& text) : p("def f(): void { " + text + " }") {}
  u32 statement() const {
    u32 body = p.store.record(p.decl(0), ri::function::body);
    u32 run = p.store.node_lefts[body];
    // A run index of 0 stands for an empty body and is passed on as 0. Otherwise the first
    // statement is one entry past the run's index, hence the `+ 1`; later statements are not
    // looked at.
    return run == 0 ? 0 : p.store.extras[run + 1];
  }
  std::string stmt(bool tokens = true) const { return p.tree(statement(), tokens); }
  // The left slot is the expression when the statement is an expression statement. Tests on an
  // `if` or a contract print the whole statement with `stmt()` instead.
  std::string expr() const { return p.tree(p.store.node_lefts[statement()]); }
};

struct expr_case {
  const char* text;
  const char* tree;
};

class expression_trees : public ::testing::TestWithParam<expr_case> {};

TEST_P(expression_trees, parse) {
  // Rows hold a bare expression, so the `;` is added here; the rows of `expression_notes` bring
  // their own. The conversion is needed because `+` can't join two C strings.
  in_body b(std::string(GetParam().text) + ";");
  EXPECT_EQ(b.p.messages(), "");
  EXPECT_EQ(b.expr(), GetParam().tree);
  EXPECT_TRUE(well_numbered(b.p.store, b.p.root));
}

// The nesting in the expected text shows what binds tighter. Subtraction groups to the left, so `a
// - b - c` is `(a - b) - c`, while assignment, `?:` and `else` group to the right. A cast sits
// between the prefix operators and `+`: `-x as i64` casts `-x`, and `a as i32 + 1` adds to the
// cast. Some rows differ by what follows: before a block, the `(e)` after `else` is a name kept
// apart, but in `a else (e) + 1` it is a grouped operand. Parentheses that merely group leave no
// node.
INSTANTIATE_TEST_SUITE_P(
    binding_powers, expression_trees,
    ::testing::Values(
        expr_case{"1 + 2 * 3", "(binary + (number 1) (binary * (number 2) (number 3)))"},
        expr_case{"a - b - c", "(binary - (binary - (name a) (name b)) (name c))"},
        expr_case{"a = b = c", "(assign = (name a) (assign = (name b) (name c)))"},
        expr_case{"a += b || c && d", "(assign += (name a) (binary || (name b) (binary && (name c) (name d))))"},
        expr_case{"a | b ^ c & d", "(binary | (name a) (binary ^ (name b) (binary & (name c) (name d))))"},
        expr_case{"a == b < c", "(binary == (name a) (binary < (name b) (name c)))"},
        expr_case{"a < b << c", "(binary < (name a) (binary << (name b) (name c)))"},
        expr_case{"a << b + c", "(binary << (name a) (binary + (name b) (name c)))"},
        expr_case{"a >> b", "(binary >> (name a) (name b))"},
        expr_case{"a >= b", "(binary >= (name a) (name b))"},
        expr_case{"a * b % c", "(binary % (binary * (name a) (name b)) (name c))"},
        expr_case{"a .. b + 1", "(range .. (name a) (binary + (name b) (number 1)))"},
        expr_case{"a ..= b", "(range ..= (name a) (name b))"},
        expr_case{"c ? a : b ? d : e",
                  "(ternary ? (name c) (name a) (ternary ? (name b) (name d) (name e)))"},
        expr_case{"x = c ? a : b", "(assign = (name x) (ternary ? (name c) (name a) (name b)))"},
        expr_case{"-f(x)", "(unary - (call ( (name f) [(name x)]))"},
        expr_case{"-a.b", "(unary - (member b (name a) []))"},
        expr_case{"a.b.c * d.e >> 1", "(binary >> (binary * (member c (member b (name a) []) []) (member e (name d) [])) (number 1))"},
        expr_case{"-x as i64", "(cast as (unary - (name x)) (type_name i64 []))"},
        expr_case{"!a && ~b", "(binary && (unary ! (name a)) (unary ~ (name b)))"},
        expr_case{"*p++", "(unary * (postfix ++ (name p)))"},
        expr_case{"--x", "(unary -- (name x))"},
        expr_case{"&mut a[1]", "(reference & (index [ (name a) (number 1)) #mut)"},
        expr_case{"&a", "(reference & (name a))"},
        expr_case{"a as i32 + 1", "(binary + (cast as (name a) (type_name i32 [])) (number 1))"},
        expr_case{"v is not some", "(is_test is (name v) (type_name some []) _ #negated)"},
        expr_case{"v is some(&mut x)",
                  "(is_test is (name v) (type_name some []) (reference & (name x) #mut))"},
        expr_case{"v is some(x) && y",
                  "(binary && (is_test is (name v) (type_name some []) (name x)) (name y))"},
        expr_case{"v is (field)", "(is_test is (name v) (name field) _ #computed)"},
        expr_case{"a else b else c",
                  "(fallback else (name a) _ (fallback else (name b) _ (name c)))"},
        expr_case{"a else (e) { return 0; }",
                  "(fallback else (name a) (name e) (block { [(return_stmt return (number 0))]))"},
        expr_case{"a else (e) + 1", "(fallback else (name a) _ (binary + (name e) (number 1)))"},
        expr_case{"x = a else b", "(assign = (name x) (fallback else (name a) _ (name b)))"},
        expr_case{"def(x) => x + 1",
                  "(lambda def [(param x _ _ [])] _ (binary + (name x) (number 1)))"},
        expr_case{"def(x: i32): i32 { return x; }",
                  "(lambda def [(param x (type_name i32 []) _ [])] (type_name i32 []) "
                  "(block { [(return_stmt return (name x))]))"},
        expr_case{"point { x = 1, 2 }",
                  "(construct { (type_name point []) [(field_init x (number 1) #named) (field_init 2 (number 2))])"},
        expr_case{"std::point { }", "(construct { (type_name std [(segment std []) (segment point [])]) [])"},
        expr_case{"a::b::<T>(x)",
                  "(call ( (path a [(segment a []) (segment b [(type_name T [])])]) [(name x)])"},
        expr_case{"f(x)::<T, 2>",
                  "(type_args :: (call ( (name f) [(name x)]) [(type_name T []) (number 2)])"},
        expr_case{"a.m::<T>()", "(call ( (member m (name a) [(type_name T [])]) [])"},
        expr_case{"a.(field)", "(member_of . (name a) (name field))"},
        expr_case{"a[1:]", "(slice [ (name a) (number 1) _)"},
        expr_case{"a[:n]", "(slice [ (name a) _ (name n))"},
        expr_case{"f(...xs, y,)", "(call ( (name f) [(unary ... (name xs)) (name y)])"},
        expr_case{"[1, 2]", "(array [ [(number 1) (number 2)])"},
        expr_case{"(a + b) * c", "(binary * (binary + (name a) (name b)) (name c))"},
        expr_case{"$\"a{x}b{y + 1}c\"",
                  "(istring $\"a{ [(string $\"a{) (name x) (string }b{) (binary + (name y) (number 1)) (string }c\")])"},
        expr_case{"$\"plain\"", "(istring $\"plain\" [(string $\"plain\")])"},
        expr_case{"'c' + \"s\"", "(binary + (character 'c') (string \"s\"))"},
        expr_case{"true != null", "(binary != (boolean true) (null_lit null))"},
        expr_case{"type_of(x)", "(type_of type_of (name x))"},
        expr_case{"y = match x { 1 => a, else => b, }",
                  "(assign = (name y) (match_value match (name x) [(match_arm 1 [(number 1)] (name a)) (match_arm else [] (name b))]))"}));

// Elsewhere a name before `{` begins a structure literal, as in the row `point { x = 1, 2 }`. In a
// condition that reading would swallow the body of the `if`, so the brace is left to open the
// block.
TEST(expressions, a_name_before_a_brace_in_a_condition_is_the_name) {
  in_body b("if a { x; }");
  EXPECT_EQ(b.p.messages(), "");
  EXPECT_EQ(b.stmt(), "(if_stmt if (name a) (block { [(expr_stmt x (name x))]) _)");
}

// Within `::<...>` a bare `>` closes the list, so a comparison there needs parentheses, inside
// which `>` is an operator again. `N + 1` needs none.
TEST(expressions, inside_type_arguments_more_ends_a_constant_but_compares_in_parentheses) {
  in_body b("f(x)::<N + 1, (a > b)>;");
  EXPECT_EQ(b.p.messages(), "");
  EXPECT_EQ(b.expr(),
            "(type_args :: (call ( (name f) [(name x)]) [(binary + (name N) (number 1)) (binary > (name a) (name b))])");
}

struct note_case {
  const char* text;
  const char* messages;
};

class expression_notes : public ::testing::TestWithParam<note_case> {};

TEST_P(expression_notes, report) {
  in_body b(GetParam().text);
  EXPECT_EQ(b.p.messages(), GetParam().messages);
  EXPECT_TRUE(well_numbered(b.p.store, b.p.root));
}

// Subtract 16 from a column to find the place in the row's text. For `x as T < y;` that is 27 - 16
// = 11, the `;`: the `<` after the type opened type arguments, `y` was read as one, and no `>`
// came. Each row expects a single note, so an unclosed bracket must not lead to more.
INSTANTIATE_TEST_SUITE_P(
    messages, expression_notes,
    ::testing::Values(
        note_case{"x = ;", "1:21 expr: Expected an expression. Found `;`."},
        note_case{"f(,);", "1:19 expr: Expected an expression. Found `,`."},
        note_case{"f(a +, b);", "1:22 expr: Expected an expression. Found `,`."},
        note_case{"(a + b;", "1:23 token: Expected `)` to close the expression. Found `;`."},
        note_case{"x as not T;", "1:22 token: `not` follows `is`, which it denies; `as` converts a value and has "
                                 "nothing to deny."},
        note_case{"a.true;", "1:19 ident: Expected a member name after `.`. Found `true`."},
        note_case{"c ? a b;", "1:23 token: Expected `:` between the ternary branches. Found `b`."},
        note_case{"a[1;", "1:20 token: Expected `]` to close the index. Found `;`."},
        note_case{"a[1:2;", "1:22 token: Expected `]` to close the slice. Found `;`."},
        note_case{"[1, 2;", "1:22 token: Expected `]` to close the array. Found `;`."},
        note_case{"p { x = 1;", "1:26 token: Expected `}` to close the structure literal. Found `;`."},
        note_case{"f(a;", "1:20 token: Expected `)` to close the arguments. Found `;`."},
        note_case{"v is T(1);", "1:24 ident: Expected the name to give the value the field holds, as `is "
                                "field(value)`. Found `1`."},
        note_case{"v is T(x;", "1:25 token: Expected `)` after the name of the value. Found `;`."},
        note_case{"v is (x;", "1:24 token: Expected `)` after the declaration naming the field. Found `;`."},
        note_case{"a.(x;", "1:21 token: Expected `)` after the declaration naming the member. Found `;`."},
        note_case{"x = 0x;", "1:21 token: The number is malformed, as a digit outside its base or letters after it."},
        note_case{"x as T < y;",
                  "1:27 token: Expected `>` to close the type arguments. A `<` after the type of `as` or `is` begins "
                  "type arguments, so put a comparison in parentheses, as `(n as i64) < limit`. Found `;`."},
        note_case{"f(x)::<T;", "1:25 token: Expected `>` to close the type arguments. Found `;`."}));

// An error node takes the place of the missing operand and shows the `,` where the parser stopped.
// The comma is not used up: it still separates the arguments, and `b` is read as the second.
TEST(expressions, a_failed_argument_is_skipped_to_the_next_comma) {
  in_body b("f(a +, b);");
  EXPECT_EQ(b.expr(), "(call ( (name f) [(binary + (name a) (error , [])) (name b)])");
}

// Text and holes alternate, with text first and last, so n holes give 2n + 1 items: here `$"a{`,
// `x`, `}b{`, `y` and `}c"`.
TEST(expressions, interpolated_string_with_two_holes_has_five_items) {
  in_body b("$\"a{x}b{y}c\";");
  u32 run = b.p.store.node_lefts[b.p.store.node_lefts[b.statement()]];
  EXPECT_EQ(b.p.store.run_length(run), 5u);
}

// The result's name comes before the condition in the source and after it in the tree. In
// `expects` no such name is taken: `r` is read as the condition itself, so the `:` in column 26 is
// noted where `)` was expected.
TEST(expressions, ensures_reads_old_and_a_result_name) {
  in_body b("ensures(r: r > old(x));");
  EXPECT_EQ(b.p.messages(), "");
  EXPECT_EQ(b.stmt(), "(contract ensures (binary > (name r) (old_value old (name x))) (name r) _)");
  in_body e("expects(r: r > 0);");
  EXPECT_EQ(e.p.messages(), "1:26 token: Expected `)` to close the contract, which takes its condition and what it "
                            "says failed. Found `:`.");
}

}  // namespace

namespace {

// The argument list breaks at `y`, and skipping ahead must stop at `}b{`, which belongs to the
// string and not to the call. The single note shows that the rest of the string is read without
// complaint.
TEST(expressions, a_broken_list_in_a_hole_stops_at_the_next_piece) {
  in_body b("s = $\"a{f(x y}b{z}c\";");
  EXPECT_EQ(b.p.messages(), "1:29 token: Expected `)` to close the arguments. Found `y`.");
  EXPECT_TRUE(well_numbered(b.p.store, b.p.root));
}

}  // namespace

namespace {

// A complete expression is kept and the missing `;` is noted just past the end: `val a: i32 = x`
// has 14 characters, hence 1:15. When the expression itself is cut, its own note stands alone:
// after `s.` the value is `s`, and after `p {` it is an empty literal.
TEST(expressions, an_operand_cut_off_by_the_end_of_the_file_is_still_read) {
  struct cut_case {
    const char* text;
    const char* tree;
    const char* messages;
  };
  for (const cut_case& c : {
           cut_case{"val a: i32 = x", "(variable a [] _ (type_name i32 []) (name x))",
                    "1:15 token: Expected `;` after the declaration. Found the end of the file."},
           cut_case{"val a: i32 = 7", "(variable a [] _ (type_name i32 []) (number 7))",
                    "1:15 token: Expected `;` after the declaration. Found the end of the file."},
           cut_case{"val a: i32 = y - x", "(variable a [] _ (type_name i32 []) (binary - (name y) (name x)))",
                    "1:19 token: Expected `;` after the declaration. Found the end of the file."},
           cut_case{"val a: i32 = s.f", "(variable a [] _ (type_name i32 []) (member f (name s) []))",
                    "1:17 token: Expected `;` after the declaration. Found the end of the file."},
           cut_case{"val a: i32 = y - s.f",
                    "(variable a [] _ (type_name i32 []) (binary - (name y) (member f (name s) [])))",
                    "1:21 token: Expected `;` after the declaration. Found the end of the file."},
           cut_case{"val a: i32 = s.", "(variable a [] _ (type_name i32 []) (name s))",
                    "1:16 ident: Expected a member name after `.`. Found the end of the file."},
           cut_case{"val a: i32 = s.f.g * 2",
                    "(variable a [] _ (type_name i32 []) (binary * (member g (member f (name s) []) []) (number 2)))",
                    "1:23 token: Expected `;` after the declaration. Found the end of the file."},
           cut_case{"val a: i32 = p {", "(variable a [] _ (type_name i32 []) (construct { (type_name p []) []))",
                    "1:17 token: Expected `}` to close the structure literal. Found the end of the file."},
       }) {
    parsed p(c.text);
    // The rows share one test, so the source is added to the failure message to tell them apart.
    EXPECT_EQ(p.tree(p.decl(0)), c.tree) << c.text;
    EXPECT_EQ(p.messages(), c.messages) << c.text;
    EXPECT_TRUE(well_numbered(p.store, p.root)) << c.text;
  }
}

}  // namespace
