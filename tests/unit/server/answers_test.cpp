/*
 * Checks the text the server's answers are made of, byte for byte. Each test builds a program from
 * in-memory files, some with the URIs a client gave them, then calls the writing or looking-up
 * functions on it and compares the result with JSON or offsets worked out by hand. Positions in
 * the JSON are zero-based lines and characters, while notes hold byte offsets, so several texts
 * contain multi-byte characters to tell the two apart.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "analyzer/builtin.h"
#include "checked.h"
#include "children.h"
#include "server/answers.h"

namespace {

using servertest::environment_set;

using servertest::checked_program;

// Runs `write` on a fresh JSON writer and returns what it wrote, so that one answer can be
// compared as a string.
std::string written(const std::function<void(lsp::json_writer&)>& write) {
  rapidjson::StringBuffer buffer;
  lsp::json_writer w(buffer);
  write(w);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The key order and the lack of blanks matter, since the result is compared as text and not as
// parsed JSON.
std::string range(int l1, int c1, int l2, int c2) {
  return "{\"start\":{\"line\":" + std::to_string(l1) + ",\"character\":" + std::to_string(c1) +
         "},\"end\":{\"line\":" + std::to_string(l2) + ",\"character\":" + std::to_string(c2) + "}}";
}

TEST(Answers, WriteNotesAsDiagnostics) {
  checked_program f;
  // Byte offsets: "ab" is 0 and 1, its line feed 2, the two-byte character 3 and 4, "x" 5, the
  // last line feed 6, and 7 is the end of the text.
  f.make({{"/w/a.quorel", "ab\n\xC3\xA9x\n"}});
  // The client's odd spelling %2E has to come back unchanged in the related location's URI.
  f.documents = {{"file:///w/a%2Equorel", "/w/a.quorel", ""}};
  auto make = [](uint32_t offset, uint32_t length) {
    analyzer::note n;
    n.offset = offset;
    n.length = length;
    n.code = analyzer::ec::mismatch;
    n.detail = "Detail.";
    return n;
  };
  struct row {
    analyzer::note n;
    std::string expected;
  };
  analyzer::note warning = make(0, 2);
  warning.warning = true;
  warning.code = analyzer::ec::char_;
  // Offset 7 is the end of the text, so there is nothing to quote and the message names the end of
  // the file instead.
  analyzer::note at_end = make(7, 0);
  at_end.found = true;
  analyzer::note found = make(0, 2);
  found.found = true;
  // The instance goes in parentheses after the sentence about what was found.
  found.instance = "in `f<i32>`";
  analyzer::note related = make(3, 2);
  related.related = "Declared here.";
  related.related_file = 0;
  related.related_offset = 0;
  related.related_length = 1;
  auto diagnostic = [](const std::string& r, int severity, const char* code, const std::string& message,
                       const std::string& more = "") {
    return "{\"range\":" + r + ",\"severity\":" + std::to_string(severity) +
           ",\"source\":\"quorel\",\"code\":\"" + code + "\",\"message\":\"" + message + "\"" + more + "}";
  };
  const row rows[] = {
      {warning, diagnostic(range(0, 0, 0, 2), 2, "char", "Detail.")},
      {make(2, 0), diagnostic(range(0, 2, 0, 2), 1, "mismatch", "Detail.")},  // at a line feed: stays empty
      {make(3, 0), diagnostic(range(1, 0, 1, 1), 1, "mismatch", "Detail.")},  // widened over the 2-byte character
      {at_end, diagnostic(range(2, 0, 2, 0), 1, "mismatch", "Detail. Found the end of the file.")},
      {make(5, 10), diagnostic(range(1, 1, 2, 0), 1, "mismatch", "Detail.")},  // cut at the end of the text
      {found, diagnostic(range(0, 0, 0, 2), 1, "mismatch", "Detail. Found `ab`. (in `f<i32>`)")},
      {related, diagnostic(range(1, 0, 1, 1), 1, "mismatch", "Detail.",
                           ",\"relatedInformation\":[{\"location\":{\"uri\":\"file:///w/a%2Equorel\",\"range\":" +
                               range(0, 0, 0, 1) + "},\"message\":\"Declared here.\"}]")},
  };
  for (const row& r : rows)
    EXPECT_EQ(written([&](lsp::json_writer& w) { lsp::write_diagnostic(f.place(), 0, r.n, w); }), r.expected)
        << r.n.offset;
}

TEST(Answers, AnswerTheCheckOneLinePerFileWithNotes) {
  checked_program f;
  const std::string main_text = "def main(): i32 { return 0; }\n";
  f.make({{"/w/a b.quorel", "const b: u8 = 300;\n" + main_text},
          {"/w/c.quorel", "def main(): i32 { return 0 }\n"},  // left out of the check, but broken
          {"/w/d.quorel", "const d: u8 = 300\n"},               // broken: only its parse note
          {"/w/e.quorel", "const e: i32 = 1;\n"}},
         "/w/a b.quorel");
  // The second URI holds a blank, which would blur where the URI ends and the JSON begins on a
  // line of the answer; the third line is expected to carry one made from the path.
  f.documents = {{"file:///w/a%20b.quorel", "/w/a b.quorel", ""}, {"file:///w/d b", "/w/d.quorel", ""}};
  std::string text = f.answer(lsp::task::check);
  ASSERT_TRUE(text.starts_with(std::string("/w/a b.quorel") + '\0')) << text;
  std::vector<std::string> lines;
  // Lines begin after the zero byte that closes the entry path.
  for (size_t at = text.find('\0') + 1; at < text.size();) {
    size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // Four files but three lines: e.quorel has no notes and gets none.
  ASSERT_EQ(lines.size(), 3u) << text;
  // The client's own URI, unless it holds a blank.
  EXPECT_TRUE(lines[0].starts_with("file:///w/a%20b.quorel [{\"range\":" + range(0, 14, 0, 17) +
                                   ",\"severity\":1,\"source\":\"quorel\",\"code\":\"overflow\""))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with("file:///w/c.quorel [{")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("file:///w/d.quorel [{")) << lines[2];
  // Its 300 does not fit a u8 either, but a file that fails to parse gets no notes from the check.
  EXPECT_EQ(lines[2].find("overflow"), std::string::npos) << lines[2];
  // Other tasks answer with the entry path alone for now.
  EXPECT_EQ(f.answer(lsp::task::hover, "/w/e.quorel"), std::string("/w/a b.quorel") + '\0');
}

TEST(Answers, BeginWithTheZeroByteWithoutAnEntry) {
  checked_program f;
  f.make({{"/w/e.quorel", "const e: i32 = 1;\n"}});
  // The entry path before the zero byte is empty. The count is given because a literal "\0" would
  // make an empty string.
  EXPECT_EQ(f.answer(lsp::task::check), std::string(1, '\0'));
}

TEST(Answers, FindTheAskedFileAndOffset) {
  checked_program f;
  f.make({{"/w/a.quorel", "def main(): i32 { return 0; }\n"}, {"/w/b.quorel", "def main(): i32 { return 1; }\n"},
          {"/w/c.quorel", "x\n\xF0\x9F\x98\x80yz\n"}},
         "/w/a.quorel");
  lsp::job j;
  j.path = "/w/c.quorel";
  j.line = 1;
  j.character = 3;
  std::optional<lsp::asked_file> asked = lsp::open_asked(f.place(), j);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->file, 2u);
  // The file is third in the program but second among those checked, as b.quorel is left out; the
  // two indexes must not be mixed up.
  EXPECT_EQ(asked->unit, 1u);
  EXPECT_EQ(asked->offset, 7u);
  j.path = "/w/b.quorel";  // left out of the check
  EXPECT_FALSE(lsp::open_asked(f.place(), j));
  j.path = "/w/none.quorel";
  EXPECT_FALSE(lsp::open_asked(f.place(), j));
}

TEST(Answers, PointIntoACopyOfTheBuiltInModule) {
  std::string data = servertest::temp_folder();
  checked_program f;
  f.make({{"<built-in>", std::string(analyzer::builtin_text())}});
  // Asking for a location also writes the copy when needed, so some calls below are made for that
  // effect alone and drop the text.
  auto location = [&] {
    return written([&](lsp::json_writer& w) { lsp::write_location(f.place(), 0, 0, 3, w); });
  };
  {
    environment_set local("LOCALAPPDATA", (data + "/local").c_str());
    std::string copy = data + "/local/quorel/built-in.quorel";
    EXPECT_EQ(location(), "{\"uri\":\"file://" + copy + "\",\"range\":" + range(0, 0, 0, 3) + "}");
    EXPECT_EQ(platform::read_file(copy).value_or(""), analyzer::builtin_text());
    // An equal copy is left alone; a changed one is written again.
    struct stat before {};
    ::stat(copy.c_str(), &before);
    // Lets the clock move on, so that a needless rewrite would show as a different modification
    // time.
    platform::sleep_ms(20);
    location();
    struct stat after {};
    ::stat(copy.c_str(), &after);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    // The file still exists here, so its being restored shows that the content is compared, not
    // just its presence.
    platform::write_file(copy, "changed");
    location();
    EXPECT_EQ(platform::read_file(copy).value_or(""), analyzer::builtin_text());
  }
  {
    // Without LOCALAPPDATA the folder comes from XDG_DATA_HOME.
    environment_set local("LOCALAPPDATA", nullptr);
    environment_set xdg("XDG_DATA_HOME", (data + "/xdg").c_str());
    EXPECT_EQ(lsp::builtin_copy_folder(), data + "/xdg/quorel");
    location();
    EXPECT_TRUE(platform::read_file(data + "/xdg/quorel/built-in.quorel"));
  }
  {
    // No folder can be made: the location names the module itself.
    environment_set local("LOCALAPPDATA", "/proc/quorel-nowhere");
    // The angle brackets of "<built-in>" are percent-encoded, as a URI cannot hold them.
    EXPECT_EQ(location(), "{\"uri\":\"file://%3Cbuilt-in%3E\",\"range\":" + range(0, 0, 0, 3) + "}");
  }
}

}  // namespace
