/*
 * Feeds short source texts to the parser and checks the notes it reports, the tree it builds and
 * the token and node numbers kept in the store. Most tests go through `parsed`, which holds the
 * store, the root and the notes of one text; the last one joins lexer, store and parser by hand,
 * since it must set a listener between construction and parsing. Positions in expected messages
 * are line:column counted from 1, while offsets in a note count from 0. Many cases put a sound
 * declaration after a broken one, to show that the parser recovers and doesn't merely report.
 */
#include <gtest/gtest.h>

#include "tree.h"

using namespace analyzer;
using analyzer::testing::parsed;

namespace {

// Zero in the root's left slot stands for no run of declarations, so readers must test for it
// before asking for a run. The root ends at the last token even when the text has none of its own.
TEST(parser_core, an_empty_file_is_a_document_without_declarations) {
  parsed p("");
  EXPECT_EQ(p.store.node_kinds[p.root], nk::document);
  EXPECT_EQ(p.store.node_lefts[p.root], 0u);
  EXPECT_EQ(p.store.node_end(p.root), p.store.token_count() - 1);
  EXPECT_EQ(p.notes.size(), 0u);
  EXPECT_EQ(p.store.whole_nodes, p.store.node_count());
  EXPECT_EQ(p.store.whole_extras, p.store.extras.length());
}

// The prefix `val a: i32 = ` takes 13 columns, so the 101st parenthesis sits at column 114, where
// the note lands.
TEST(parser_core, nesting_beyond_the_bound_is_one_note_and_the_next_declaration_parses) {
  std::string deep = "val a: i32 = " + std::string(101, '(') + "1" + std::string(101, ')') + ";\n";
  parsed p(deep + "val b: i32 = (((2)));\nval c: i32 = 3 +;\n");
  EXPECT_EQ(p.messages(),
            "1:114 syntax: Nesting exceeds the maximum depth.\n"
            "3:17 expr: Expected an expression. Found `;`.");
  // A nesting note names no found token, unlike the missing operand in `3 +;`, whose message ends
  // with one.
  EXPECT_FALSE(p.notes[0].found);
  EXPECT_TRUE(p.notes[1].found);
  u32 run = p.store.node_lefts[p.root];
  ASSERT_EQ(p.store.run_length(run), 3u);
  EXPECT_EQ(p.tree(p.decl(1)), "(variable b [] _ (type_name i32 []) (number 2))");
  EXPECT_TRUE(well_numbered(p.store, p.root));
}

TEST(parser_core, an_operand_at_the_bound_is_nesting_too) {
  // Within 99 parentheses an operand still fits, but not the right side of
  // an operator; within 100 no operand does, be it a lone name or number.
  struct bound_case {
    const char* inner;
    // Expected messages with 99 parentheses; empty means the text parses without a note.
    const char* within_99;
  };
  // With 99 parentheses the operand starts at column 13 + 99 + 1 = 113. In `x + 1` the right side
  // is four columns further, at 117, and that is where the bound is met. With 100, the operand
  // itself starts at 114 and fails there.
  for (const bound_case& c : {bound_case{"1", ""}, bound_case{"x", ""}, bound_case{"x.y", ""},
                              bound_case{"x + 1", "1:117 syntax: Nesting exceeds the maximum depth."}}) {
    auto nested = [&](int n) {
      return "val a: i32 = " + std::string(n, '(') + c.inner + std::string(n, ')') + ";\nval b: i32 = 2;";
    };
    parsed p(nested(99));
    EXPECT_EQ(p.messages(), c.within_99) << c.inner;
    parsed q(nested(100));
    EXPECT_EQ(q.messages(), "1:114 syntax: Nesting exceeds the maximum depth.") << c.inner;
    for (const parsed* r : {&p, &q}) {
      EXPECT_EQ(r->tree(r->decl(1)), "(variable b [] _ (type_name i32 []) (number 2))") << c.inner;
      EXPECT_TRUE(well_numbered(r->store, r->root)) << c.inner;
    }
  }
}

TEST(parser_core, deep_nesting_of_every_kind_never_overflows) {
  for (const char* open : {"[", "{", "- ", "if x {", "& ", "f(", "x = "}) {
    std::string text = "def f(): void { ";
    // The openers are never closed, so recovery has to cope with thousands of unfinished
    // constructs and still give a single note, not one per level.
    for (int i = 0; i < 5000; ++i) text += open;
    parsed p(text + "\ndef g(): void {}");
    ASSERT_FALSE(p.notes.empty()) << open;
    EXPECT_EQ(p.notes[0].detail, "Nesting exceeds the maximum depth.") << open;
    EXPECT_EQ(p.notes.size(), 1u) << open;
    EXPECT_TRUE(well_numbered(p.store, p.root)) << open;
  }
  std::string types = "val x: ";
  for (int i = 0; i < 3000; ++i) types += "*";
  parsed t(types + "T;\nval y: T;");
  // Seven columns precede the first `*`, so column 108 is the 101st one: pointer types meet the
  // same bound as parentheses.
  EXPECT_EQ(t.messages(), "1:108 syntax: Nesting exceeds the maximum depth.");
  EXPECT_EQ(t.tree(t.decl(1)), "(variable y [] _ (type_name T []) _)");
}

TEST(parser_core, long_operator_chains_print_whole) {
  // A chain is as deep as it is long; the printer keeps its own stack.
  const int n = 200000;
  std::string text = "val x: i32 = 1";
  for (int i = 0; i < n; ++i) text += " + 1";
  parsed p(text + ";");
  ASSERT_EQ(p.messages(), "");
  // Passing false leaves names, numbers and operators out of the printed tree, so its length
  // follows from the node count alone.
  std::string tree = p.tree(p.decl(0), false);
  EXPECT_TRUE(tree.starts_with("(variable [] _ (type_name []) (binary (binary (binary ")) << tree.substr(0, 80);
  // For n = 1 the sum describes `(variable [] _ (type_name []) (binary (number) (number)))`: one
  // opening, the innermost number, one right operand with its closer, and the final parenthesis of
  // the variable.
  EXPECT_EQ(tree.size(), std::string("(variable [] _ (type_name []) ").size() + n * std::string("(binary ").size() +
                             std::string("(number)").size() + n * std::string(" (number))").size() + 1);
  EXPECT_TRUE(tree.ends_with("(number)) (number)))")) << tree.substr(tree.size() - 80);
}

TEST(parser_core, type_suffixes_count_as_nesting) {
  // The suffixes of one type make a chain as deep as they are many.
  for (const char* suffix : {"[1]", "...[0]"}) {
    std::string text = "val x: T";
    for (int i = 0; i < 5000; ++i) text += suffix;
    parsed p(text + ";\nval y: T;");
    ASSERT_EQ(p.notes.size(), 1u) << suffix;
    EXPECT_EQ(p.notes[0].detail, "Nesting exceeds the maximum depth.") << suffix;
    EXPECT_EQ(p.tree(p.decl(1)), "(variable y [] _ (type_name T []) _)") << suffix;
  }
  // Under the bound, with what encloses it, a chain of suffixes is parsed whole.
  std::string under = "val x: *T";
  // `val x: *T` is 9 columns and 97 suffixes add 291, so one more `[` falls at column 301. The
  // note is at 302, on the length inside the brackets, because that operand is nested one level
  // deeper than its suffix.
  for (int i = 0; i < 97; ++i) under += "[1]";
  parsed p(under + ";");
  EXPECT_EQ(p.messages(), "");
  parsed q(under + "[1];");
  EXPECT_EQ(q.messages(), "1:302 syntax: Nesting exceeds the maximum depth.");
}

// Each line yields one note, at its `;`, so 150 are due and 100 are kept. The cap silences notes
// only: parsing goes on and the root still holds 150 declarations.
TEST(parser_core, at_most_one_hundred_notes_per_file) {
  std::string text;
  for (int i = 0; i < 150; ++i) text += "val x" + std::to_string(i) + ": = ;\n";
  parsed p(text);
  EXPECT_EQ(p.notes.size(), 100u);
  EXPECT_EQ(p.store.run_length(p.store.node_lefts[p.root]), 150u);
}

// The brace at column 19 closes the body of `f`; the one at column 21 has nothing to close. Each
// stray brace becomes an error node of its own, which keeps the declarations around it intact.
TEST(parser_core, a_stray_brace_at_the_top_is_consumed_and_one_in_a_block_closes_it) {
  parsed p("} def f(): void { } }\ndef g(): void {}");
  EXPECT_EQ(p.messages(),
            "1:1 decl: Expected an import, module, `extern`, `when`, function, struct, enum, trait, type, variable, "
            "or constant. Found `}`.\n"
            "1:21 decl: Expected an import, module, `extern`, `when`, function, struct, enum, trait, type, variable, "
            "or constant. Found `}`.");
  EXPECT_EQ(p.decls(false),
            "(error [])\n(function [] _ [] [] (type_name []) (block []) [])\n(error [])\n"
            "(function [] _ [] [] (type_name []) (block []) [])");
}

// A comma after an argument may end the list, but one with no argument before it is an error.
TEST(parser_core, a_list_with_a_lone_comma_gives_one_note) {
  parsed p("val x: i32 = f(,);");
  EXPECT_EQ(p.messages(), "1:16 expr: Expected an expression. Found `,`.");
  parsed q("val x: i32 = f(a,);");
  EXPECT_EQ(q.messages(), "");
  EXPECT_EQ(q.tree(q.store.record(q.decl(0), ri::variable::init)), "(call ( (name f) [(name a)])");
}

// The `]` that stands where an operand is due is reported but not consumed. An error node fills
// the right side of `+`, the array then closes with that same `]`, and `b` is still read as the
// second argument of `f`.
TEST(parser_core, a_skip_stops_at_the_closer_of_an_outer_construct) {
  parsed p("val x: i32 = f([a +], b);\nval y: i32 = 1;");
  EXPECT_EQ(p.messages(), "1:20 expr: Expected an expression. Found `]`.");
  EXPECT_EQ(p.tree(p.store.record(p.decl(0), ri::variable::init)),
            "(call ( (name f) [(array [ [(binary + (name a) (error ] []))]) (name b)])");
  EXPECT_EQ(p.tree(p.decl(1)), "(variable y [] _ (type_name i32 []) (number 1))");
}

// The position is one past the last character: the text has 15 columns and the note is at 16.
TEST(parser_core, the_end_of_the_file_is_named_as_what_was_found) {
  parsed p("val x: i32 = (1");
  EXPECT_EQ(p.messages(), "1:16 token: Expected `)` to close the expression. Found the end of the file.");
}

// A declaration's own token is its name, so where it begins has to be looked up separately.
// Without attributes or `pub` that is its keyword, or the name itself for an enum member.
TEST(parser_core, starts_record_where_attributes_and_pub_begin) {
  parsed p("@a pub def f(): void {}\ndef g(): void {}\nenum e { @x y, z }");
  EXPECT_EQ(p.messages(), "");
  EXPECT_EQ(p.store.start_of(p.decl(0)), 0u);
  EXPECT_EQ(p.token_text(p.store.node_tokens[p.decl(0)]), "f");
  EXPECT_EQ(p.token_text(p.store.start_of(p.decl(1))), "def");
  u32 members = p.store.node_rights[p.decl(2)];
  EXPECT_EQ(p.token_text(p.store.start_of(p.store.run_at(members, 0))), "@");
  EXPECT_EQ(p.token_text(p.store.start_of(p.store.run_at(members, 1))), "z");
}

// An expression ends before the `;`, which belongs to the declaration around it.
TEST(parser_core, nodes_end_at_their_last_token) {
  parsed p("val x: i32 = a + b * c;");
  u32 value = p.store.record(p.decl(0), ri::variable::init);
  EXPECT_EQ(p.token_text(p.store.node_end(value)), "c");
  EXPECT_EQ(p.token_text(p.store.node_end(p.decl(0))), ";");
}

TEST(parser_core, the_numbering_check_catches_a_child_after_its_parent) {
  parsed p("val x: i32 = a + b;");
  EXPECT_TRUE(well_numbered(p.store, p.root));
  u32 value = p.store.record(p.decl(0), ri::variable::init);
  p.store.node_lefts.put(p.store.node_lefts[value], 0);  // harmless: a name has no slots to walk
  // A node added now gets a higher number than the binary node, so making it the right operand
  // breaks the rule that children are numbered before their parents.
  u32 late = p.store.add_node(nk::name, 0, 0, 0, 0);
  p.store.node_rights.put(value, late);
  EXPECT_FALSE(well_numbered(p.store, p.root));
}

TEST(parser_core, the_store_readers_see_the_layouts) {
  parsed p("def t::f(&mut this, xs: i32...): void;\nfoo;\n@a pub val x := 1;");
  u32 fn = p.decl(0);
  u32 this_param = p.store.run_at(p.store.record(fn, ri::function::params), 0);
  u32 rest = p.store.run_at(p.store.record(fn, ri::function::params), 1);
  EXPECT_EQ(p.store.flags_at(this_param), u32(nf::mutable_));
  EXPECT_EQ(p.store.flags_at(rest), u32(nf::variadic));
  // A zero in a record slot means the part is absent: a function ended by `;` has no body.
  EXPECT_EQ(p.store.record(fn, ri::function::body), 0u);
  EXPECT_EQ(p.store.record(fn, ri::function::bounds), 0u);
  // An error node never enters `starts`; a declaration after attributes does.
  EXPECT_EQ(p.store.starts.get_or(p.decl(1), 0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(p.token_text(p.store.start_of(p.decl(2))), "@");
  EXPECT_EQ(p.store.flags_at(p.decl(2)), u32(nf::exported));
}

// With a listener set, notes go to it instead of the vector. The tokens must be in the store
// before the parser runs, and the 7 given to the parser comes back as the note's file.
TEST(parser_core, notes_carry_the_file_and_go_to_a_listener_when_one_is_set) {
  source src = source::from("t.quorel", "val x: = ;");
  names n = names::new_();
  syntax store = syntax::new_();
  std::vector<note> notes;
  lexer l = lexer::new_(src, n, 7, notes);
  l.tokenize_all(store);
  parser p = parser::new_(store, n, 7, notes);
  std::vector<note> heard;
  // The lambda holds `heard` by reference, so that vector must outlive the call to `parse`.
  p.sink.heard = [&heard](note& x) { heard.push_back(x); };
  p.parse();
  EXPECT_TRUE(notes.empty());
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].file, 7u);
  EXPECT_FALSE(heard[0].lexed);
  // Offset 9 is the `;`, where the value was due; the left-out type between `:` and `=` gives no
  // note.
  EXPECT_EQ(heard[0].offset, 9u);
  EXPECT_EQ(heard[0].length, 1u);
}

}  // namespace
