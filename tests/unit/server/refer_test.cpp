/*
 * Asks for the places of a name, checks the JSON answers, and carries renames through the server
 * to edited sources that are checked again. Most tests run a task directly on sources given as
 * strings. The rename test gives the server a function that answers its jobs from a program in
 * this process, reached through one global pointer. That pointer must be set before a request is
 * handled, and its program must still be alive then.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "checked.h"
#include "server/answers.h"
#include "server/paths.h"
#include "session.h"

namespace {

using servertest::checked_program;

// The task's answer after the entry path and its zero byte.
std::string task_answer(checked_program& f, lsp::task t, std::string_view path, uint32_t line, uint32_t character) {
  std::string text = f.answer(t, path, line, character);
  // Without a zero byte the whole text is kept, since npos + 1 wraps to 0.
  return text.substr(text.find('\0') + 1);
}

// A location as "path:line:character" (0-based, as the protocol counts).
std::string where(const lsp::json_value& location) {
  std::string uri = lsp::text_of(&location, "uri");
  if (uri.starts_with("file://")) uri.erase(0, 7);
  const lsp::json_value* start = lsp::member_of(lsp::member_of(&location, "range"), "start");
  auto at = lsp::position_in(start);
  if (!at) return uri + ":?";
  return uri + ":" + std::to_string(at->first) + ":" + std::to_string(at->second);
}

// Keeps the order of the list, so comparing the result checks the order too. A missing list gives
// `none`, an empty one the empty string.
std::string wheres(const lsp::json_value* list) {
  std::string out;
  if (!list || !list->IsArray()) return "none";
  for (const lsp::json_value& location : list->GetArray()) {
    if (!out.empty()) out += ' ';
    out += where(location);
  }
  return out;
}

TEST(Refer, TheNameAnswer) {
  checked_program f;
  f.make({{"/w/a.quorel", "def helper(): i32 { return 1; }\ndef main(): i32 { return helper(); }\n"}});
  // Character 26 is inside `helper`, which starts at 25. The range covers the whole name, and its
  // end, 31, is just past the last letter.
  EXPECT_EQ(task_answer(f, lsp::task::name, "/w/a.quorel", 1, 26),
            "{\"name\":\"helper\",\"at\":{\"uri\":\"file:///w/a.quorel\",\"range\":{\"start\":{\"line\":1,\"character\":25},"
            "\"end\":{\"line\":1,\"character\":31}}},\"declaration\":{\"uri\":\"file:///w/a.quorel\",\"range\":{\"start\":"
            "{\"line\":0,\"character\":4},\"end\":{\"line\":0,\"character\":10}}}}");
  // A name that may not be renamed says why and still has its place.
  std::string main = task_answer(f, lsp::task::name, "/w/a.quorel", 1, 5);
  EXPECT_NE(main.find("\"at\":"), std::string::npos);
  EXPECT_NE(main.find(",\"refusal\":\"A program begins at the function named `main`.\"}"), std::string::npos) << main;
  // No name there: nothing after the entry prefix.
  EXPECT_EQ(task_answer(f, lsp::task::name, "/w/a.quorel", 1, 20), "");
  // Character 20 falls in the keyword `return`, which names nothing.
  EXPECT_EQ(task_answer(f, lsp::task::refer, "/w/a.quorel", 1, 20), "");
}

TEST(Refer, TheReferAnswerListsEveryMember) {
  checked_program f;
  f.make({{"/w/a.quorel", "def main(): i32 {\n  val k := 2;\n  return k + k;\n}\n"}});
  // Asked at a use, the answer still begins with the declaration at 1:6, followed by the uses at
  // 2:9 and 2:13.
  EXPECT_EQ(task_answer(f, lsp::task::refer, "/w/a.quorel", 2, 9),
            "{\"name\":\"k\",\"locations\":["
            "{\"uri\":\"file:///w/a.quorel\",\"range\":{\"start\":{\"line\":1,\"character\":6},\"end\":{\"line\":1,\"character\":7}}},"
            "{\"uri\":\"file:///w/a.quorel\",\"range\":{\"start\":{\"line\":2,\"character\":9},\"end\":{\"line\":2,\"character\":10}}},"
            "{\"uri\":\"file:///w/a.quorel\",\"range\":{\"start\":{\"line\":2,\"character\":13},\"end\":{\"line\":2,\"character\":14}}}],"
            "\"declaration\":{\"uri\":\"file:///w/a.quorel\",\"range\":{\"start\":{\"line\":1,\"character\":6},\"end\":{\"line\":1,\"character\":7}}},"
            "\"local\":true,\"member\":false,\"unresolved\":[]}");
}

TEST(Refer, OtherProgramsOfTheWorkspaceAddTheirPlacesAfterward) {
  checked_program f;
  // The files a, b and c each declare `main` and so are programs of their own, while lib.quorel
  // can belong to any of them. c.quorel has only the longer name `shared_too` and must add no
  // place.
  f.make({{"/w/lib.quorel", "def shared(): i32 { return 1; }\ndef own(): i32 { return 2; }\n"},
          {"/w/a.quorel", "def main(): i32 { return shared(); }\ndef helper(): i32 { return 3; }\n"},
          {"/w/b.quorel",
           "def main(): i32 { return shared() + shared(); }\ndef helper(): i32 { return 4; }\n"
           "when os == windows { def other(): i32 { return shared(); } }\n"},
          {"/w/c.quorel", "def main(): i32 { val shared_too := 5; return shared_too + helper(); }\n"
                          "def helper(): i32 { return 6; }\n"}});
  lsp::json_document answer;
  ASSERT_TRUE(lsp::parse_json(task_answer(f, lsp::task::refer, "/w/lib.quorel", 0, 5), answer));
  // This program's places (sorted by path), then those only the program of
  // b.quorel reaches; its code for another system stays unresolved.
  EXPECT_EQ(wheres(lsp::member_of(&answer, "locations")),
            "/w/a.quorel:0:25 /w/lib.quorel:0:4 /w/b.quorel:0:25 /w/b.quorel:0:36");
  EXPECT_EQ(wheres(lsp::member_of(&answer, "unresolved")), "/w/b.quorel:2:47");
  EXPECT_EQ(where(*lsp::member_of(&answer, "declaration")), "/w/lib.quorel:0:4");
  EXPECT_EQ(lsp::member_of(&answer, "refusal"), nullptr);
  EXPECT_FALSE(lsp::member_of(&answer, "local")->GetBool());
  EXPECT_FALSE(lsp::member_of(&answer, "member")->GetBool());
  // A declaration in a file declaring `main` is that program's alone.
  ASSERT_TRUE(lsp::parse_json(task_answer(f, lsp::task::refer, "/w/a.quorel", 1, 5), answer));
  // The `helper` functions of b.quorel and c.quorel share the name but are other declarations, so
  // their places stay out.
  EXPECT_EQ(wheres(lsp::member_of(&answer, "locations")), "/w/a.quorel:1:4");
}

TEST(Refer, MentionsAreWholeWords) {
  struct row {
    std::string_view text;
    bool found;
  };
  // A letter, digit or underscore beside the match makes it part of a longer word. In `shared_x +
  // shared;` the first match fails and the search has to go on to the second.
  const row rows[] = {{"shared", true},          {"x shared()", true}, {"shared_too", false},
                      {"unshared", false},       {"a2shared", false},  {"shared_x + shared;", true},
                      {"", false}};
  for (const row& r : rows) EXPECT_EQ(lsp::mentions(r.text, "shared"), r.found) << r.text;
  // A plain search would find an empty name at every offset; here it counts as not mentioned.
  EXPECT_FALSE(lsp::mentions("anything", ""));
}

// The program the server's jobs are answered from, in this process.
checked_program* answering = nullptr;

// Stands in for running a job in a child: the answer is written straight to output. `answering`
// must not be null here.
bool answer_here(lsp::server&, lsp::job& j, std::string& output) {
  lsp::answer(answering->place(), j, output);
  return true;
}

// Each file's diagnostics as "code message" lines, places left out: a
// rename moves them.
std::map<std::string, std::string> notes_of(checked_program& f) {
  std::map<std::string, std::string> by_file;
  std::string text = f.answer(lsp::task::check);
  text.erase(0, text.find('\0') + 1);
  // Each line is a path, a blank and a JSON array, so a path may hold no blank. The last line
  // needs its line feed too, because the loop steps on from there.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end + 1;
    size_t blank = line.find(' ');
    lsp::json_document d;
    EXPECT_TRUE(lsp::parse_json(line.substr(blank + 1), d)) << line;
    // The entry is made even if the array is empty, so comparing two maps also compares which
    // files were reported.
    std::string& notes = by_file[line.substr(0, blank)];
    for (const lsp::json_value& n : d.GetArray()) notes += lsp::text_of(&n, "code") + " " + lsp::text_of(&n, "message") + "\n";
  }
  return by_file;
}

TEST(Refer, ARenameAppliedToTheFilesChecksWithTheSameNotes) {
  // `wide` gets 300, more than the 255 a u8 can hold, so the check has something to report before
  // and after. The block for windows uses `area` and `side` where a check for another system does
  // not resolve them.
  std::vector<lsp::gathered> files = {
      {"/w/a.quorel",
       "import shapes;\n"
       "def main(): i32 {\n  val s := shapes::Square { side = 3 };\n  return shapes::area(s) + s.area_of();\n}\n"},
      {"/w/shapes.quorel",
       "module shapes;\n"
       "pub trait Measured { def area_of(&this): i32; }\n"
       "pub struct Square : Measured { pub var side: i32; }\n"
       "pub def Square::area_of(&this): i32 { return this.side * this.side; }\n"
       "pub def area(s: Square): i32 { return s.side * s.side; }\n"
       "const wide: u8 = 300;\n"
       "when os == windows { def other(): i32 { return area(Square { side = 1 }); } }\n"}};
  struct row {
    const char* file;
    const char* needle;
    const char* new_name;
    // Edits over both files. `area` has 2, its declaration and the call in a.quorel, without the
    // one in the windows block. `side` has 6: the declaration, one in a.quorel and four in the two
    // function bodies.
    size_t edits;
    // True where the windows block also uses the name: a message must then follow the edit.
    bool warned;
  };
  const row rows[] = {{"/w/shapes.quorel", "area(s: Square)", "surface", 2, true},
                      {"/w/a.quorel", "area_of", "measure", 3, false},
                      {"/w/shapes.quorel", "side: i32", "edge", 6, true},
                      {"/w/a.quorel", "s :=", "sq", 3, false}};
  for (const row& r : rows) {
    checked_program before;
    before.make(files);
    // Set before the server handles anything, as answer_here reads it; `before` lives until the
    // end of this round.
    answering = &before;
    lsp::server s;
    std::string out_path = servertest::temp_folder() + "/out";
    s.output = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    s.children = answer_here;
    lsp::json_document d;
    // The server answers this request first, so the rename's answer is the second body in the
    // output.
    lsp::parse_json("{\"id\":0,\"method\":\"initialize\",\"params\":{\"rootUri\":\"file:///w\"}}", d);
    s.handle(d);
    std::string_view text = r.file == files[0].path ? files[0].text : files[1].text;
    // The needle starts with the name itself, and its further characters pick the right spot:
    // `area(s: Square)` skips `area_of`.
    uint32_t offset = static_cast<uint32_t>(text.find(r.needle));
    // The request needs a line and a character, not an offset. The index assumes that the program
    // keeps its sources in the order of `files`.
    auto [line, character] = lsp::position_of(text, before.p.sources[r.file == files[0].path ? 0 : 1].line_starts().view(), offset);
    std::string request = "{\"id\":9,\"method\":\"textDocument/rename\",\"params\":{\"textDocument\":{\"uri\":\"file://" +
                          std::string(r.file) + "\"},\"position\":{\"line\":" + std::to_string(line) +
                          ",\"character\":" + std::to_string(character) + "},\"newName\":\"" + r.new_name + "\"}}";
    ASSERT_TRUE(lsp::parse_json(request, d));
    s.handle(d);
    ::close(s.output);
    std::vector<std::string> sent = servertest::bodies(platform::read_file(out_path).value_or(""));
    ASSERT_GE(sent.size(), 2u) << r.needle;
    lsp::json_document edit;
    ASSERT_TRUE(lsp::parse_json(sent[1], edit));
    const lsp::json_value* changes = lsp::member_of(lsp::member_of(&edit, "result"), "changes");
    ASSERT_TRUE(changes && changes->IsObject()) << sent[1];
    EXPECT_EQ(sent.size(), r.warned ? 3u : 2u) << r.needle;
    if (r.warned && sent.size() == 3) {
      EXPECT_NE(sent[2].find("window/showMessage"), std::string::npos) << sent[2];
    }

    // The edits applied from the last to the first of each file.
    std::vector<lsp::gathered> renamed = files;
    size_t edits = 0;
    for (auto& member : changes->GetObject()) {
      std::string path = *lsp::uri_path(std::string(member.name.GetString(), member.name.GetStringLength()));
      auto file = std::find_if(renamed.begin(), renamed.end(), [&](const lsp::gathered& g) { return g.path == path; });
      ASSERT_NE(file, renamed.end()) << path;
      std::vector<std::pair<uint32_t, uint32_t>> ranges;
      // All ranges become offsets before the first replacement, because the positions refer to the
      // text as it was.
      for (const lsp::json_value& e : member.value.GetArray()) {
        const lsp::json_value* range = lsp::member_of(&e, "range");
        auto start = lsp::position_in(lsp::member_of(range, "start"));
        auto end = lsp::position_in(lsp::member_of(range, "end"));
        ranges.emplace_back(lsp::locate(file->text, start->first, start->second),
                            lsp::locate(file->text, end->first, end->second));
        EXPECT_EQ(lsp::text_of(&e, "newText"), r.new_name);
      }
      // Sorting through reverse iterators puts the highest offset first. Changing `s` to `sq` adds
      // a character each time, which would move every later place if the edits ran forward.
      std::sort(ranges.rbegin(), ranges.rend());
      for (auto [from, to] : ranges) file->text.replace(from, to - from, r.new_name);
      edits += ranges.size();
    }
    EXPECT_EQ(edits, r.edits) << r.needle;
    checked_program after;
    after.make(renamed);
    // Equal notes show that the renamed sources mean the same to the checker: a missed use would
    // add a message about an unknown name.
    EXPECT_EQ(notes_of(after), notes_of(before)) << r.needle << "\n" << renamed[0].text << renamed[1].text;
    EXPECT_FALSE(notes_of(before).empty());
  }
  // The last `before` is gone with the loop, so the pointer must not keep its address.
  answering = nullptr;
}

}  // namespace
