/*
 * Checks how the start of a source file tells which module it belongs to and how much of it to
 * keep for a target. `find_section` gives the module name and condition as offsets into the text,
 * and `when_reading` evaluates a condition against an os, arch and backend. The resolver's `head`
 * yields a module id and a cut: 0 keeps the file whole, another value is the byte offset where a
 * file with a false condition ends. The resolver tests set the target with `read_for` before
 * asking for a head, and write their files into a scratch tree.
 */
#include "analyzer/heads.h"

#include <gtest/gtest.h>

#include "analyzer/resolver.h"
#include "fixture.h"

namespace {

using analyzer::find_section;
using analyzer::section_line;
using analyzer::when_target;

TEST(FileHeads, SectionAfterCommentsBlankLinesAndImports) {
  std::string text =
      "# a comment\n\n#! a doc\nimport std::io;\nextern import \"c\";\n"
      "module app::ui when os == linux;\nstruct s {}\n";
  section_line line = find_section(text);
  EXPECT_EQ(text.substr(line.name, line.name_length), "app::ui");
  // The condition starts right after `when`, so its leading space is part of it.
  EXPECT_EQ(text.substr(line.condition, line.condition_length), " os == linux");
  EXPECT_EQ(text.substr(0, line.end), text.substr(0, text.find(";\nstruct") + 1));
  EXPECT_FALSE(line.open);
}

TEST(FileHeads, SectionCases) {
  // `ended` stands for a nonzero `end`, which needs the closing `;`. `open` means the text ran out
  // before the answer was settled, so more text could change it; a different first word settles it
  // at once and leaves `open` false.
  struct case_ {
    const char* text;
    const char* name;
    bool condition;
    bool ended;
    bool open;
  };
  const case_ cases[] = {
      {"extern module m when os == windows;", "m", true, true, false},
      {"extern\tmodule m;", "m", false, true, false},
      {"module m", "m", false, false, true},                // no `;` yet
      {"module m when os", "m", false, false, true},        // the condition is cut off too
      {"struct s {}\nmodule m;", "", false, false, false},  // another word first
      {"modules m;", "", false, false, false},
      {"@inline\nmodule m;", "", false, false, false},  // no word at all
      {"# only a comment", "", false, false, true},
      {"", "", false, false, true},
      {"import a::b", "", false, false, true},  // ended inside an import
      {"\xEF\xBB\xBFmodule m;", "m", false, true, false},  // a leading mark is passed
  };
  for (const case_& c : cases) {
    std::string text = c.text;
    section_line line = find_section(text);
    EXPECT_EQ(text.substr(line.name, line.name_length), c.name) << c.text;
    EXPECT_EQ(line.condition_length != 0, c.condition) << c.text;
    EXPECT_EQ(line.end != 0, c.ended) << c.text;
    EXPECT_EQ(line.open, c.open) << c.text;
  }
}

TEST(FileHeads, ConditionsReadAgainstTheTarget) {
  const when_target linux_vm{"linux", "x86_64", "vm"};
  const when_target windows_native{"windows", "x86_64", "native"};
  const when_target macos_arm{"macos", "aarch64", "native"};
  struct case_ {
    const char* text;
    bool on_linux, on_windows, on_macos;
    bool fails;
  };
  // On linux the bracket is true, so `!` makes the whole false. On windows both comparisons in the
  // bracket are false and native is not vm, giving true. On macos aarch64 makes the bracket true,
  // so the result is false.
  const char* const combined = " !(os == linux || arch == aarch64) && backend != vm";
  // The row with `backend == vm ||` shows the grouping on macos: (false && false) || true is true,
  // while taking `||` first would give false && true, which is false.
  const case_ cases[] = {
      {" os == linux", true, false, false, false},
      {"os != linux", false, true, true, false},
      {combined, false, true, false, false},
      // && binds more tightly than ||.
      {"os == windows || os == macos && arch == x86_64", false, true, false, false},
      {"os == linux && backend == vm || arch == aarch64", true, false, true, false},
      {"!!(os==linux)", true, false, false, false},
      {"os = linux", false, false, false, true},
      {"cpu == x86_64", false, false, false, true},
      {"(os == linux", true, false, false, true},
      {"os == linux)", true, false, false, true},
      {"os == linux extra", true, false, false, true},
      {"os ==", false, false, false, true},
      {"os == linux &", true, false, false, true},
  };
  for (const case_& c : cases) {
    const when_target* targets[] = {&linux_vm, &windows_native, &macos_arm};
    const bool expected[] = {c.on_linux, c.on_windows, c.on_macos};
    for (int t = 0; t < 3; t++) {
      // A reading carries its own `failed` flag, so each target gets a fresh one. After a failure
      // the value means nothing and is not compared, which leaves the three target columns of the
      // failing rows unchecked.
      analyzer::when_reading reading{c.text};
      bool value = reading.either(*targets[t]);
      EXPECT_EQ(reading.failed, c.fails) << c.text;
      if (!c.fails) {
        EXPECT_EQ(value, expected[t]) << c.text << " for " << targets[t]->os;
      }
    }
  }
}

TEST(FileHeads, ConditionsNestAsDeepAsTheParserReads) {
  // Nested up to the bound a condition is read; one level deeper, or a
  // million, fails the reading, which leaves the file uncut for the parser.
  const when_target linux_vm{"linux", "x86_64", "vm"};
  const uint32_t most = analyzer::deepest_condition;
  struct case_ {
    std::string text;
    bool fails;
  };
  // Brackets and `!` count towards the same bound, as the mixed row shows. The rows that succeed
  // must also come out true, which takes an even number of `!`; they use `most` and `most / 2` of
  // them, so the bound has to be a multiple of four for these rows to hold.
  const case_ cases[] = {
      {std::string(most, '(') + "os == linux" + std::string(most, ')'), false},
      {std::string(most, '!') + "os == linux", false},
      {std::string(most / 2, '!') + std::string(most / 2, '(') + "os == linux" + std::string(most / 2, ')'), false},
      {std::string(most + 1, '(') + "os == linux" + std::string(most + 1, ')'), true},
      {std::string(most + 1, '!') + "os == linux", true},
      {std::string(1000000, '(') + "os == linux" + std::string(1000000, ')'), true},
      {std::string(1000000, '!') + "os == linux", true},
  };
  for (const case_& c : cases) {
    analyzer::when_reading reading{c.text};
    bool value = reading.either(linux_vm);
    EXPECT_EQ(reading.failed, c.fails) << c.text.size();
    if (!c.fails) {
      EXPECT_TRUE(value) << c.text.size();
    }
  }
}

// The path must go at least one segment beyond the given ones, so `std::yaml` itself is not held.
// Whole segments are compared, not leading text, which rules out `std::yamlx`. An empty list of
// segments holds nothing.
TEST(FileHeads, HoldsAModulePathBelowTheSegments) {
  const std::vector<std::string> yaml{"std", "yaml"};
  EXPECT_TRUE(analyzer::holds("std::yaml::parse", yaml));
  EXPECT_FALSE(analyzer::holds("std::yaml", yaml));
  EXPECT_FALSE(analyzer::holds("std::yamlx::parse", yaml));
  EXPECT_FALSE(analyzer::holds("std::net::tcp", yaml));
  EXPECT_FALSE(analyzer::holds("std::yaml::x", std::vector<std::string>{}));
}

// The head of one file written into a scratch tree, read by a resolver.
analyzer::file_head head_for(modules_test::tree& t, const std::string& text, const when_target& target,
                             uint32_t* id = nullptr) {
  t.file("f.quorel", text);
  // A new resolver for each call matters because a resolver remembers the head of a path, and
  // every call rewrites the same file. The id is asked of that same resolver, so it can be
  // compared with `head.of`.
  analyzer::resolver r = analyzer::resolver::new_();
  r.read_for(target.os, target.arch, target.backend);
  analyzer::file_head head = r.head(t.at("f.quorel"));
  if (id) *id = r.module_id("m");
  return head;
}

TEST(FileHeads, FalseConditionCutsJustPastTheModuleLine) {
  modules_test::tree t;
  const std::string text = "# head\nimport std;\nmodule m when os == linux;\npub def f() {}\n";
  // `linux;` starts at byte 39 and is 6 bytes long, so the cut is 45, just past the semicolon.
  const uint64_t end = text.find("linux;") + 6;
  uint32_t id = 0;
  analyzer::file_head head = head_for(t, text, {"windows", "x86_64", "native"}, &id);
  EXPECT_EQ(head.of, id);
  EXPECT_NE(head.of, 0u);
  EXPECT_EQ(head.cut, end);

  struct case_ {
    std::string text;
    when_target target;
  };
  // All of these keep the whole file although the module is still found. Beyond a condition that
  // holds or a target that is unknown, the reasons are a second module line further down, a
  // condition that fails to read, and no condition at all.
  const case_ whole[] = {
      {text, {"linux", "x86_64", "vm"}},  // the condition holds
      {text, {"", "", ""}},               // no target known
      {text + "  module m;\n", {"windows", "x86_64", "native"}},
      {text + "extern  module c;\n", {"windows", "x86_64", "native"}},
      {"module m when os = linux;\n", {"windows", "x86_64", "native"}},
      {"module m when cpu == x86_64;\n", {"windows", "x86_64", "native"}},
      {"module m;\n", {"windows", "x86_64", "native"}},
  };
  for (const case_& c : whole) {
    analyzer::file_head h = head_for(t, c.text, c.target, &id);
    EXPECT_EQ(h.of, id) << c.text;
    EXPECT_EQ(h.cut, 0u) << c.text;
  }
  // A leading byte-order mark counts in the cut, as the file is read.
  EXPECT_EQ(head_for(t, "\xEF\xBB\xBF" + text, {"windows", "x86_64", "native"}).cut, end + 3);
  // A second line that only mentions the word is not a module line.
  analyzer::file_head h = head_for(t, text + "def modules() {}\n# module x\n", {"windows", "x86_64", "native"});
  EXPECT_EQ(h.cut, end);
}

TEST(FileHeads, HeadPastTheFirstPieceIsReadWhole) {
  modules_test::tree t;
  // The loop stops once the comments alone are longer than `head_piece`, so the module line lies
  // wholly beyond the first piece.
  std::string comments;
  while (comments.size() <= analyzer::head_piece) comments += "# a long comment line before the module\n";
  uint32_t id = 0;
  analyzer::file_head head = head_for(t, comments + "module m when os == linux;\n", {"windows", "", ""}, &id);
  EXPECT_EQ(head.of, id);
  // `module m when os == linux;` is 26 bytes long, and the cut falls right after it. The os alone
  // is enough to make the condition false here, with arch and backend left empty.
  EXPECT_EQ(head.cut, comments.size() + 26);
  // A head decided inside the first piece does not need the rest of the file.
  head = head_for(t, "struct s {}\n" + comments + "module m;\n", {"windows", "", ""});
  // An id of 0 means no module: `struct` comes first, so the later `module m;` does not count.
  EXPECT_EQ(head.of, 0u);
}

TEST(FileHeads, RememberedOncePerPath) {
  modules_test::tree t;
  t.file("f.quorel", "module m;\n");
  analyzer::resolver r = analyzer::resolver::new_();
  r.read_for("linux", "x86_64", "vm");
  EXPECT_EQ(r.cut_of(t.at("f.quorel")), 0u);
  analyzer::file_head first = r.head(t.at("f.quorel"));
  t.file("f.quorel", "module other;\n");
  // The file now names another module, yet the id is unchanged because the path's first reading is
  // kept.
  EXPECT_EQ(r.head(t.at("f.quorel")).of, first.of);
  EXPECT_EQ(r.head(t.at("missing.quorel")).of, 0u);
  // The explicit length keeps the zero byte inside the path; built from a plain C string it would
  // end after `f`. Such a path gives no module, like a missing file.
  EXPECT_EQ(r.head(std::string("f\0x", 3)).of, 0u);
}

}  // namespace
