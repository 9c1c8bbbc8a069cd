// Checking a file again in place after an edit: what is renewed keeps its
// id, what did not change is not checked again, and the notes are those a
// fresh check of the new text makes.
#include "analyzer/checker/incremental.h"

#include <algorithm>

#include "fixture.h"

namespace analyzer::checker_test {
namespace {

// The program's one file, checked, then edited and updated in place.
struct edited {
  fixture::program prog;
  std::vector<note> check_notes;
  checker c = checker::new_(prog.n, check_notes);
  std::deque<source> sources;

  explicit edited(std::string_view text) {
    prog.file("a.quorel", text);
    c.add(prog.sources[0], prog.trees[0], prog.roots[0], true);
    check(c);
  }
  std::optional<u32> edit(std::string_view text) {
    sources.push_back(source::from(prog.paths[0], text));
    syntax fresh = syntax::new_();
    std::vector<note> fresh_notes;
    lexer l = lexer::new_(sources.back(), prog.n, 0, fresh_notes);
    l.tokenize_all(fresh);
    text_change change;
    const std::string_view old_text = sources.size() > 1 ? sources[sources.size() - 2].text : prog.sources[0].text;
    prog.roots[0] = prog.trees[0].reparse(prog.roots[0], old_text, fresh, sources.back().text, prog.notes, fresh_notes,
                                          prog.n, 0, change);
    return update(c, 0, sources.back(), prog.roots[0], change);
  }
  // The check notes by place, as "offset code: detail".
  static std::string notes_of(const std::vector<note>& list) {
    std::vector<std::string> lines;
    for (const note& n : list) lines.push_back(std::to_string(n.offset) + ' ' + std::string(ec::label(n.code)) + ": " + n.detail);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& line : lines) out += line + '\n';
    return out;
  }
};

std::string fresh_notes(std::string_view text) {
  fixture::program p;
  p.file("a.quorel", text);
  std::vector<note> notes;
  checker c = checker::new_(p.n, notes);
  c.add(p.sources[0], p.trees[0], p.roots[0], true);
  check(c);
  return edited::notes_of(notes);
}

const std::string program_text =
    "def helper(x: i32): i32 { return x + 1; }\n"
    "def user(): i32 { return helper(2); }\n"
    "def other(): i32 { return helper(true); }\n";

TEST(Update, ABodyEditRenewsTheFunctionUnderItsIdAndChecksOnlyIt) {
  edited e(program_text);
  const u32 helper = decl_named(e.c, "helper");
  const u32 decls = e.c.decls.count();
  ASSERT_NE(helper, 0u);
  // The caller's note stays as it was; the edited body gets its own.
  std::string text = program_text;
  text.replace(text.find("x + 1"), 5, "x + false");
  std::optional<u32> again = e.edit(text);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, 1u);
  EXPECT_EQ(decl_named(e.c, "helper"), helper);
  EXPECT_EQ(e.c.decls.count(), decls);
  EXPECT_EQ(edited::notes_of(e.check_notes), fresh_notes(text));
  EXPECT_NE(edited::notes_of(e.check_notes).find("operands"), std::string::npos) << edited::notes_of(e.check_notes);
  // Mended, only the caller's note is left.
  EXPECT_EQ(e.edit(program_text), std::optional<u32>(1));
  EXPECT_EQ(edited::notes_of(e.check_notes), fresh_notes(program_text));
  EXPECT_EQ(e.c.sink.count, e.check_notes.size());
}

TEST(Update, WhatIsNotAnEditOfABodyIsLeftToACheckFromScratch) {
  struct row {
    const char* what;
    const char* from;
    const char* to;
  } rows[] = {
      {"a rename", "def user()", "def person()"},
      {"a changed result type", "def helper(x: i32): i32", "def helper(x: i32): i64"},
      {"a declaration added", "def other()", "def more(): i32 { return 0; }\ndef other()"},
      {"a declaration removed", "def other(): i32 { return helper(true); }\n", ""},
      {"a generic function", "def helper(x: i32)", "def helper<T>(x: i32)"},
  };
  for (const row& r : rows) {
    edited e(program_text);
    std::string text = program_text;
    text.replace(text.find(r.from), std::string_view(r.from).size(), r.to);
    EXPECT_FALSE(e.edit(text).has_value()) << r.what;
  }
}

TEST(Update, CheckingAgainDropsOnlyTheDeclarationsOwnNotes) {
  edited e("def f(): i32 { return true; }\ndef g(): i32 { return false; }\n");
  ASSERT_EQ(e.check_notes.size(), 2u);
  check_again(e.c, decl_named(e.c, "f"));
  // f's note made again after g's, g's kept.
  ASSERT_EQ(e.check_notes.size(), 2u);
  EXPECT_EQ(e.check_notes[0].origin, decl_named(e.c, "g"));
  EXPECT_EQ(e.check_notes[1].origin, decl_named(e.c, "f"));
}

}  // namespace
}  // namespace analyzer::checker_test
