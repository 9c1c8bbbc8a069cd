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

// Edits beyond a body, each taken in place: the notes after it are those a
// fresh check of the new text makes, and a few edits still need the whole
// check.
TEST(Update, EditsOfDeclarationsAreTakenInPlaceAsAFreshCheckSees) {
  const std::string shapes =
      "struct point { var x: i32; }\n"
      "def get(p: point): i32 { return p.x; }\n"
      "def pick(x: i32): i32 { return x; }\n"
      "def pick(x: bool): i32 { return 1; }\n"
      "def use(): i32 { return pick(2) + pick(true); }\n";
  struct row {
    const char* what;
    const std::string& base;
    std::vector<std::pair<const char*, const char*>> changes;
    bool in_place;
    const char* shows = "";
  } rows[] = {
      {"a rename", program_text, {{"def user()", "def person()"}}, true},
      {"the used function renamed", program_text, {{"def helper(", "def helped("}}, true, "undefined"},
      {"a changed result type", program_text, {{"def helper(x: i32): i32", "def helper(x: i32): bool"}}, true,
       "mismatch"},
      {"a declaration added", program_text, {{"def other()", "def more(): i32 { return 0; }\ndef other()"}}, true},
      {"a declaration removed", program_text, {{"def other(): i32 { return helper(true); }\n", ""}}, true},
      {"a generic function", program_text, {{"def helper(x: i32)", "def helper<T>(x: i32)"}}, true},
      {"a function its user did not find declared", program_text,
       {{"def user(): i32 { return helper(2); }", "def user(): i32 { return later(2); }"}}, true, "undefined"},
      {"moved into a branch that does not hold", program_text,
       {{"def other(): i32 { return helper(true); }\n", "when os == windows { def other(): i32 { return 1; } }\n"}},
       true},
      {"an import of a module nobody declares", program_text, {{"def helper", "import nowhere;\ndef helper"}}, true,
       "No file declares"},
      {"a field's type changed", shapes, {{"var x: i32", "var x: bool"}}, true, "mismatch"},
      {"a field renamed", shapes, {{"var x: i32", "var y: i32"}}, true},
      {"both overloads rewritten", shapes, {{"return x; }", "return x + 1; }"}, {"return 1; }", "return 2; }"}}, true},
      {"an overload removed", shapes, {{"def pick(x: bool): i32 { return 1; }\n", ""}}, true, "mismatch"},
      {"a duplicate declared", program_text, {{"def other()", "def user(): i32 { return 3; }\ndef other()"}}, true,
       "duplicate"},
      {"a module line", program_text, {{"def helper", "module m;\ndef helper"}}, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    edited e(r.base);
    std::string text = r.base;
    for (const auto& [from, to] : r.changes) {
      size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, std::string_view(from).size(), to);
    }
    std::optional<u32> again = e.edit(text);
    EXPECT_EQ(again.has_value(), r.in_place);
    if (!again) continue;
    EXPECT_EQ(edited::notes_of(e.check_notes), fresh_notes(text));
    EXPECT_NE(edited::notes_of(e.check_notes).find(r.shows), std::string::npos) << edited::notes_of(e.check_notes);
    // And back, in place again.
    EXPECT_TRUE(e.edit(r.base).has_value());
    EXPECT_EQ(edited::notes_of(e.check_notes), fresh_notes(r.base));
  }
}

TEST(Update, ChecksSpreadToWhatUsedTheChangeOnce) {
  edited e(program_text);
  const u32 helper = decl_named(e.c, "helper");
  // Renamed, the old declaration is forgotten and its two users are checked
  // again with the new one: three, each counted once.
  std::string text = program_text;
  text.replace(text.find("def helper("), 11, "def helped(");
  EXPECT_EQ(e.edit(text), std::optional<u32>(3));
  EXPECT_EQ(e.c.decls.kinds[helper], dk::none);
  // A rewritten struct keeps its id, so its type stays.
  edited s("struct point { var x: i32; }\ndef get(p: point): i32 { return p.x; }\n");
  const u32 point = decl_named(s.c, "point");
  const u32 type = s.c.decls.types[point];
  EXPECT_EQ(s.edit("struct point { var x: i32; var y: i32; }\ndef get(p: point): i32 { return p.x; }\n"),
            std::optional<u32>(2));
  EXPECT_EQ(decl_named(s.c, "point"), point);
  EXPECT_EQ(s.c.decls.types[point], type);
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

// A small file soon doubles its store and is parsed whole: every old
// declaration is then renewed by key or forgotten, in place all the same.
TEST(Update, EditsThatParseTheFileWholeAreTakenInPlace) {
  edited e(program_text);
  const u32 helper = decl_named(e.c, "helper");
  const u32 parses = e.prog.trees[0].parses;
  std::string text = program_text;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    text = i % 2 == 0 ? "def more" + std::to_string(i) + "(): i32 { return helper(false); }\n" + text
                      : text.substr(text.find('\n') + 1);
    ASSERT_TRUE(e.edit(text).has_value());
    EXPECT_EQ(edited::notes_of(e.check_notes), fresh_notes(text));
  }
  EXPECT_GT(e.prog.trees[0].parses, parses);
  EXPECT_EQ(decl_named(e.c, "helper"), helper);
}

TEST(Update, ForgettingTakesADeclarationOutOfItsOverloadChain) {
  edited e("def f(x: i32): i32 { return x; }\ndef f(x: bool): i32 { return 1; }\ndef f(x: u8): i32 { return 2; }\n"
           "def g(): i32 { return 0; }\n");
  const u32 first = decl_named(e.c, "f"), second = decl_named(e.c, "f", 1), third = decl_named(e.c, "f", 2);
  const u32 g = decl_named(e.c, "g");
  const u32 f_name = e.c.decls.names[first];
  // From the middle: the chain skips it.
  forget(e.c, second);
  EXPECT_EQ(e.c.decls.kinds[second], dk::none);
  EXPECT_EQ(e.c.modules.decl_of(0, f_name), first);
  EXPECT_EQ(e.c.decls.overloads[first], third);
  // The head: the next overload heads the chain.
  forget(e.c, first);
  EXPECT_EQ(e.c.modules.decl_of(0, f_name), third);
  // The only declaration of a name: the name goes.
  forget(e.c, third);
  EXPECT_EQ(e.c.modules.decl_of(0, f_name), 0u);
  forget(e.c, g);
  EXPECT_EQ(e.c.modules.decl_of(0, e.c.decls.names[g]), 0u);
  // Forgotten again, nothing changes.
  forget(e.c, g);
  EXPECT_EQ(e.c.decls.kinds[g], dk::none);
}

}  // namespace
}  // namespace analyzer::checker_test
