// Parsing a changed file again in place: every edit must give the tree and
// the notes a fresh parse of the new text gives, while the declarations the
// edit does not touch keep their node ids.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "../program.h"

namespace analyzer {
namespace {

// The declarations of a tree, each with its first and last token's text
// and offset, then its S-expression; then the notes as "offset code: message".
std::string printed(const syntax& s, const names& n, const source& src, u32 root, const std::vector<note>& notes) {
  std::string out;
  u32 run = s.node_lefts[root];
  for (u32 i = 0; run != 0 && i < s.run_length(run); ++i) {
    u32 d = s.run_at(run, i);
    u32 first = s.start_of(d), last = s.node_end(d);
    out += std::to_string(s.token_offsets[first]) + ".." + std::to_string(s.token_offsets[last]) + ' ';
    tree_text_into(s, n, src.text, d, true, out);
    out += '\n';
  }
  out += "end " + std::to_string(s.token_offsets[s.node_end(root)]) + '\n';
  for (const note& x : notes)
    out += std::to_string(x.offset) + ' ' + std::string(ec::label(x.code)) + ": " + x.message(src) + '\n';
  return out;
}

std::string fresh_parse(std::string_view text) {
  fixture::program p;
  p.file("t.quorel", text);
  return printed(p.trees[0], p.n, p.sources[0], p.roots[0], p.notes);
}

// One file kept from edit to edit, as the language server keeps it.
struct edited {
  names n = names::new_();
  std::deque<std::string> texts;
  std::deque<source> sources;
  syntax syn = syntax::new_();
  u32 root = 0;
  std::vector<note> notes;
  text_change change;

  explicit edited(std::string_view text) {
    texts.emplace_back(text);
    sources.push_back(source::from("t.quorel", texts.back()));
    lexer l = lexer::new_(sources.back(), n, 0, notes);
    l.tokenize_all(syn);
    parser p = parser::new_(syn, n, 0, notes);
    root = p.parse();
  }
  void edit(std::string_view text) {
    texts.emplace_back(text);
    sources.push_back(source::from("t.quorel", texts.back()));
    syntax fresh = syntax::new_();
    std::vector<note> fresh_notes;
    lexer l = lexer::new_(sources.back(), n, 0, fresh_notes);
    l.tokenize_all(fresh);
    root = syn.reparse(root, sources[sources.size() - 2].text, fresh, sources.back().text, notes, fresh_notes, n, 0, change);
  }
  std::vector<u32> decl_ids() const {
    u32 run = syn.node_lefts[root];
    if (run == 0) return {};
    auto v = syn.run_view(run);
    return {v.begin(), v.end()};
  }
  std::string print() const { return printed(syn, n, sources.back(), root, notes); }
};

std::string many(std::string_view line, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += line;
  return out;
}

TEST(Reparse, SameTokenComparesKindNameShiftedOffsetAndLiteralLength) {
  fixture::program p;
  // Tokens: `val` `a` `=` the literal `;`.
  p.file("a.quorel", "val a = \"xy\";");
  p.file("b.quorel", "  val a = \"xyz\";");
  p.file("c.quorel", "  val a = \"xy\";");
  p.file("d.quorel", "  val a = \"xq\";");
  p.file("e.quorel", "  val b = \"xy\";");
  struct row {
    u32 fresh;
    u32 token;
    u32 shift;
    bool same;
  } rows[] = {
      {1, 0, 2, true},   // `val` moved by two bytes
      {1, 0, 0, false},  // the same token with the wrong shift
      {1, 1, 2, true},   // a name by its id and offset
      {1, 1, 3, false},
      {4, 1, 2, false},  // another name
      {1, 3, 2, false},  // literals of different lengths
      {2, 3, 2, true},
      {3, 3, 2, false},  // the same length, other bytes
      {2, 2, 2, true},   // `=` has a fixed width
  };
  for (const row& r : rows)
    EXPECT_EQ(syntax::same_token(p.trees[0], p.sources[0].text, r.token, p.trees[r.fresh], p.sources[r.fresh].text,
                                 r.token, r.shift),
              r.same)
        << r.fresh << " token " << r.token << " shift " << r.shift;
}

TEST(Reparse, ParsingAgainKeepsTheLexersNotesAndMakesTheParsersAnew) {
  // Two lexer notes (a bad escape, a stray byte) and three parser notes.
  edited e(
      "val s := \"\\q\";\n`\ndef g(): i32 { return 1 +; }\ndef h(): i32 { return 1 *; }\ndef k(): i32 { return (1; }\n");
  std::string before = e.print();
  size_t lexed = 0;
  for (const note& x : e.notes) lexed += x.lexed;
  ASSERT_EQ(lexed, 2u);
  ASSERT_EQ(e.notes.size(), 5u);
  u32 parses = e.syn.parses;
  e.root = e.syn.parse_again(e.n, e.notes, 0);
  EXPECT_EQ(e.print(), before);
  EXPECT_EQ(e.syn.parses, parses + 1);
}

// Each edit is compared with a fresh parse of its text; `kept` counts the
// old declarations whose node ids stay, and `whole` says whether the file
// was parsed whole.
TEST(Reparse, EditsGiveTheFreshTreeAndKeepUntouchedDeclarations) {
  const std::string three = "def a(): i32 { return 1; }\ndef b(): i32 { return 2; }\ndef c(): i32 { return 3; }\n";
  struct row {
    const char* what;
    std::string before, after;
    size_t kept;
    bool whole;
  } rows[] = {
      {"an edit in one body", three,
       "def a(): i32 { return 1; }\ndef b(): i32 { return 2 + 20; }\ndef c(): i32 { return 3; }\n", 2, false},
      {"an edit in the first body", three,
       "def a(): i32 { return 100; }\ndef b(): i32 { return 2; }\ndef c(): i32 { return 3; }\n", 2, false},
      {"a literal of the same length", three,
       "def a(): i32 { return 1; }\ndef b(): i32 { return 7; }\ndef c(): i32 { return 3; }\n", 2, false},
      {"a rename", three, "def a(): i32 { return 1; }\ndef bb(): i32 { return 2; }\ndef c(): i32 { return 3; }\n", 2,
       false},
      // The `def` of `c` matches the `def` of `b` from the front, so `c` is
      // parsed again too.
      {"a declaration deleted", three, "def a(): i32 { return 1; }\ndef c(): i32 { return 3; }\n", 1, false},
      {"a declaration inserted", three,
       "def a(): i32 { return 1; }\nval x := 4;\ndef b(): i32 { return 2; }\ndef c(): i32 { return 3; }\n", 2, false},
      {"whitespace between declarations", three,
       "def a(): i32 { return 1; }\n\n\n  def b(): i32 { return 2; }\ndef c(): i32 { return 3; }\n", 2, false},
      // The last declaration saw the end of the file after it, so it is
      // parsed again when something follows.
      {"a comment at the end", three, three + "# done\n", 2, false},
      {"a declaration added at the end", three, three + "def d(): i32 { return 4; }\n", 2, false},
      // A store of an empty file doubles at once.
      {"declarations into an empty file", "", "def a(): i32 { return 1; }\n", 0, true},
      {"everything deleted", three, "", 0, false},
      {"an error brought in", three,
       "def a(): i32 { return 1; }\ndef b(): i32 { return 2 +; }\ndef c(): i32 { return 3; }\n", 2, false},
      {"an error taken out", "def a(): i32 { return 1 +; }\ndef b(): i32 { return 2; }\ndef c(): i32 { return 3 *; }\n",
       "def a(): i32 { return 1; }\ndef b(): i32 { return 2; }\ndef c(): i32 { return 3 *; }\n", 2, false},
      // The brace gone, the body runs on past the replaced tokens: the parse
      // stops at their limit, so the file is parsed whole.
      // The body cut off by the end of the file ends before it: the brace
      // that comes after it belongs to it.
      {"the closing brace put back at the end", "def a(): i32 { return 1; }\ndef b(): i32 { return 2;\n",
       "def a(): i32 { return 1; }\ndef b(): i32 { return 2; }\n", 1, false},
      // A declaration that fails skips the tokens after it: those it
      // skipped at the end of the file are parsed again with the edit
      // before them, though they did not change.
      {"the end a failed declaration skipped, kept by the edit",
       "def a(): i32 { return 1; }\ndef b(&x/y): i32 { return 2; }\n", "def a(): i32 { return 1; }\nwhen := l.;\n}\n", 0,
       false},
      // A failed declaration's skipping takes a `}` that begins no
      // declaration, so the one made of it is parsed again too.
      {"a declaration failing before a stray brace", "val a := 1;\n}\ndef c(): i32 { return 3; }\n",
       "val a := ;\n}\ndef c(): i32 { return 3; }\n", 1, false},
      // A missing `;` is told at the next declaration's first token: the
      // note goes with the one before when it is mended, and stays when
      // only the one after is edited.
      {"a missing semicolon put in before a declaration",
       "def a(): i32 { return 1; }\nval x := 1\ndef b(): i32 { return 2; }\n",
       "def a(): i32 { return 1; }\nval x := 1;\ndef b(): i32 { return 2; }\n", 1, false},
      {"an edit after a missing semicolon", "def a(): i32 { return 1; }\nval x := 1\ndef b(): i32 { return 2; }\n",
       "def a(): i32 { return 1; }\nval x := 1\ndef b(): i32 { return 20; }\n", 1, false},
      // What no declaration holds, before the first one or in a file of
      // none, is parsed again from the start: its note is at the end.
      {"a line end after a lone `pub` taken away", "pub\n", "pub", 0, false},
      // A failed declaration's skip that would go on past the kept
      // declarations after it, here into a brace never closed.
      {"a stray `<` made a `{`", "<val", "{val", 0, true},
      {"a stray `<` made a `{` before a kept declaration", "def a(): i32 { return 1; }\n<\ndef b(): i32 { return 2; }\n",
       "def a(): i32 { return 1; }\n{\ndef b(): i32 { return 2; }\n", 0, true},
      // A failed declaration begins at its attributes.
      {"a token after a failed declaration's attributes", "s @t<-<(x:", "s @t<-<(x:x", 1, false},
      {"a closing brace deleted", three,
       "def a(): i32 { return 1; }\ndef b(): i32 { return 2; \ndef c(): i32 { return 3; }\n", 0, true},
  };
  for (const row& r : rows) {
    edited e(r.before);
    std::vector<u32> old_ids = e.decl_ids();
    u32 parses = e.syn.parses;
    e.edit(r.after);
    EXPECT_EQ(e.print(), fresh_parse(r.after)) << r.what;
    EXPECT_EQ(e.syn.parses, parses + (r.whole ? 1 : 0)) << r.what;
    std::vector<u32> ids = e.decl_ids();
    size_t kept = 0;
    for (u32 id : old_ids) kept += std::find(ids.begin(), ids.end(), id) != ids.end();
    if (!r.whole) {
      EXPECT_EQ(kept, r.kept) << r.what;
    }
  }
}

// An edit at the front moves the token numbers of the hundreds of nodes
// behind it, across many blocks of their packed column, by more and fewer
// tokens.
TEST(Reparse, TokenNumbersBehindTheEditMoveAcrossTheColumn) {
  const std::string rest = many("def g(x: i32): i32 { val y := x * 2 + 1; return y - x; }\n", 60);
  edited e("def f(): i32 { return 1; }\n" + rest);
  const std::string bodies[] = {"return 1 + 2 + 3 + 4 + 5;", "return 7;", "val a := 1; val b := a; return a + b;",
                                "return 1;"};
  for (const std::string& body : bodies) {
    std::string text = "def f(): i32 { " + body + " }\n" + rest;
    std::vector<u32> old_ids = e.decl_ids();
    e.edit(text);
    EXPECT_EQ(e.print(), fresh_parse(text)) << body;
    std::vector<u32> ids = e.decl_ids();
    ASSERT_EQ(ids.size(), old_ids.size()) << body;
    EXPECT_TRUE(std::equal(ids.begin() + 1, ids.end(), old_ids.begin() + 1)) << body;
  }
  EXPECT_GT(e.syn.node_count(), 10 * escape_column::block);
}

TEST(Reparse, NotesBehindTheEditMoveWithTheText) {
  edited e("def a(): i32 { return 1; }\ndef b(): i32 { return 2 +; }\n");
  ASSERT_EQ(e.notes.size(), 1u);
  u32 at = e.notes[0].offset;
  e.edit("def a(): i32 { return 1000; }\ndef b(): i32 { return 2 +; }\n");
  ASSERT_EQ(e.notes.size(), 1u);
  EXPECT_EQ(e.notes[0].offset, at + 3);
  EXPECT_EQ(e.print(), fresh_parse("def a(): i32 { return 1000; }\ndef b(): i32 { return 2 +; }\n"));
}

TEST(Reparse, AHundredNotesTurnIntoAWholeParse) {
  // 99 broken declarations after the edited one carry 99 notes; the one the
  // edit makes is the hundredth.
  std::string rest = many("def g(): i32 { return 1 +; }\n", 99);
  edited e("def f(): i32 { return 1; }\n" + rest);
  ASSERT_EQ(e.notes.size(), 99u);
  u32 parses = e.syn.parses;
  e.edit("def f(): i32 { return 1 *; }\n" + rest);
  EXPECT_EQ(e.syn.parses, parses + 1);
  EXPECT_EQ(e.print(), fresh_parse("def f(): i32 { return 1 *; }\n" + rest));
  // Below the hundred the update stays in place.
  edited fewer("def f(): i32 { return 1; }\n" + many("def g(): i32 { return 1 +; }\n", 98));
  parses = fewer.syn.parses;
  fewer.edit("def f(): i32 { return 1 *; }\n" + many("def g(): i32 { return 1 +; }\n", 98));
  EXPECT_EQ(fewer.syn.parses, parses);
  EXPECT_EQ(fewer.notes.size(), 99u);
}

TEST(Reparse, TheStoreIsRebuiltOnceItHasDoubled) {
  const std::string tail = "def b(): i32 { return 2; }\n";
  edited e("def a(): i32 { return 1 + 2 + 3 + 4; }\n" + tail);
  u64 whole = e.syn.whole_nodes;
  u32 parses = e.syn.parses;
  int edits = 0;
  while (e.syn.parses == parses && edits < 100) {
    ++edits;
    std::string text = "def a(): i32 { return 1 + 2 + 3 + " + std::to_string(edits) + "; }\n" + tail;
    e.edit(text);
    EXPECT_EQ(e.print(), fresh_parse(text));
    if (e.syn.parses == parses) {
      EXPECT_LE(e.syn.node_count(), 2 * whole);
    }
  }
  EXPECT_EQ(e.syn.parses, parses + 1);
  EXPECT_GT(edits, 1);
  // After the rebuild the store holds one parse's nodes again.
  EXPECT_EQ(e.syn.node_count(), e.syn.whole_nodes);
}

}  // namespace
}  // namespace analyzer
