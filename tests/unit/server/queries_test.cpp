#include <gtest/gtest.h>

#include "checked.h"
#include "analyzer/listing.h"
#include "platform/platform.h"
#include "session.h"
#include "server/answers.h"

namespace {

using servertest::checked_program;

// The task's answer after the entry path and its zero byte.
std::string task_answer(checked_program& f, lsp::task t, uint32_t line, uint32_t character) {
  std::string text = f.answer(t, "/w/a.quorel", line, character);
  return text.substr(text.find('\0') + 1);
}

std::string label_details(const analyzer::completion& item, bool after_dot) {
  rapidjson::StringBuffer buffer;
  lsp::json_writer w(buffer);
  w.StartObject();
  lsp::write_label_details(item, after_dot, w);
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

TEST(Queries, HoverIsAFencedBlockWithItsDocumentationAndRange) {
  checked_program f;
  f.make({{"/w/a.quorel", "#! Nothing in it.\nstruct Empty {}\n"}});
  EXPECT_EQ(task_answer(f, lsp::task::hover, 1, 8),
            "{\"contents\":{\"kind\":\"markdown\",\"value\":\"```quorel\\nstruct Empty {}\\n```\\n\\nNothing in it.\"},"
            "\"range\":{\"start\":{\"line\":1,\"character\":7},\"end\":{\"line\":1,\"character\":12}}}");
  EXPECT_EQ(task_answer(f, lsp::task::hover, 1, 6), "");
}

TEST(Queries, ParameterRangesInLabels) {
  using ranges = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(lsp::parameter_ranges("def f(a: i32, b: i32): i32"), (ranges{{6, 12}, {14, 20}}));
  EXPECT_EQ(lsp::parameter_ranges("def f(): void"), ranges{});
  EXPECT_EQ(lsp::parameter_ranges("val x: i32"), ranges{});
  EXPECT_EQ(lsp::parameter_ranges("def f("), ranges{});
  // A `)` inside a type does not end the list; text before counts UTF-16 units.
  EXPECT_EQ(lsp::parameter_ranges("def g(f: def(a: i32): i32, b: map<i32, u8>): void"), (ranges{{6, 25}, {27, 42}}));
  EXPECT_EQ(lsp::parameter_ranges("def \xF0\x9F\x98\x80(a: i32): void"), (ranges{{7, 13}}));
}

TEST(Queries, LabelDetailsOfFunctionsAndValues) {
  using analyzer::symbol;
  analyzer::completion len{"len", symbol::method, "def S::len(this: &S): u64", "", ""};
  EXPECT_EQ(label_details(len, true), "{\"labelDetails\":{\"detail\":\"()\",\"description\":\"u64\"}}");
  EXPECT_EQ(label_details(len, false), "{\"labelDetails\":{\"detail\":\"(this: &S)\",\"description\":\"u64\"}}");
  analyzer::completion at{"at", symbol::method, "def S::at(this: &S, i: u64): u8", "", ""};
  EXPECT_EQ(label_details(at, true), "{\"labelDetails\":{\"detail\":\"(i: u64)\",\"description\":\"u8\"}}");
  analyzer::completion x{"x", symbol::field, "var x: i32", "", ""};
  EXPECT_EQ(label_details(x, true), "{\"labelDetails\":{\"description\":\"i32\"}}");
  analyzer::completion most{"most", symbol::function, "def most<T>(a: T, b: T): T where T: ordered", "", ""};
  EXPECT_EQ(label_details(most, false), "{\"labelDetails\":{\"detail\":\"<T>(a: T, b: T)\",\"description\":\"T\"}}");
  analyzer::completion type{"S", symbol::struct_type, "struct S {}", "", ""};
  EXPECT_EQ(label_details(type, false), "{}");
}

TEST(Queries, CompletionInACommentIsEmpty) {
  checked_program f;
  f.make({{"/w/a.quorel", "def main(): i32 {\n  # a note\n  return 0;\n}\n"}});
  EXPECT_EQ(task_answer(f, lsp::task::complete, 1, 8), std::string("{\"isIncomplete\":false,\"items\":[]}\0", 34));
}

TEST(Queries, CompletionItemsAreNumberedAndKeepTheirDocumentation) {
  checked_program f;
  f.make({{"/w/a.quorel", "#! The answer.\nval answer: i32 = 42;\ndef main(): i32 {\n  return \n}\n"}});
  std::string text = task_answer(f, lsp::task::complete, 3, 9);
  std::string json = text.substr(0, text.find('\0'));
  // A documented item carries its index and the stamp of the list's texts.
  const std::string stamp = lsp::documentation_stamp(std::string_view(text).substr(text.find('\0') + 1));
  EXPECT_NE(json.find("{\"label\":\"main\",\"kind\":3,\"sortText\":\"00001\",\"labelDetails\":{\"detail\":\"()\","
                      "\"description\":\"i32\"},\"detail\":\"def main(): i32\"}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"label\":\"answer\",\"kind\":21,\"sortText\":\"00000\",\"labelDetails\":{\"description\":"
                      "\"i32\"},\"detail\":\"val answer: i32\",\"data\":[0,\"" + stamp + "\"]}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"sortText\":\"00007\""), std::string::npos);
  // After the JSON, one documentation text per item, each ending in a zero byte.
  std::vector<std::string> docs;
  for (size_t at = text.find('\0') + 1; at < text.size();) {
    size_t end = text.find('\0', at);
    docs.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_GE(docs.size(), 2u);
  EXPECT_EQ(docs[0], "The answer.");
  EXPECT_EQ(docs[1], "");
}

// After `std::` the libraries' modules are offered whether or not the
// program reads them: from the folder of `std`, files and sub-folders that
// declare a module inside it, and libraries named inside it.
TEST(Queries, CompletionAfterALibraryPathOffersItsUnreadModules) {
  std::string stdlib = servertest::temp_folder();
  platform::write_file(stdlib + "/io.quorel", "module std::io;\npub def put(): i32 { return 0; }\n");
  platform::write_file(stdlib + "/memory.quorel", "module std::memory;\n");
  platform::write_file(stdlib + "/process.quorel", "module std::process;\n");
  platform::write_file(stdlib + "/README.md", "module std::readme;\n");
  std::string extra = servertest::temp_folder();
  platform::make_folder(extra + "/net");
  platform::make_folder(extra + "/net/deep");
  platform::make_folder(extra + "/empty");
  platform::write_file(extra + "/net/deep/tcp.quorel", "module std::net::tcp;\npub def open(): i32 { return 0; }\n");
  platform::write_file(extra + "/empty/other.quorel", "module elsewhere;\n");
  platform::write_file(extra + "/misnamed.quorel", "module std::something;\n");
  checked_program f;
  f.libraries = {"std=" + stdlib, "std::extra=" + extra, "std::extra=/nowhere"};
  const std::string text = "import std::io;\ndef main(): void {\n  std::\n}\n";
  f.make({{"/w/a.quorel", text}});
  std::string json = task_answer(f, lsp::task::complete, 2, 7);
  json = json.substr(0, json.find('\0'));
  std::vector<std::string> labels;
  for (size_t at = json.find("\"label\":\""); at != std::string::npos; at = json.find("\"label\":\"", at + 1)) {
    size_t from = at + 9;
    labels.push_back(json.substr(from, json.find('"', from) - from));
  }
  // `io` is read and declares something; `extra` is a library inside
  // `std`; `memory` and `process` are files of its folder.
  EXPECT_EQ(labels, (std::vector<std::string>{"io", "extra", "memory", "process"})) << json;
  EXPECT_NE(json.find("{\"label\":\"memory\",\"kind\":9,"), std::string::npos) << json;
  // Inside a library's own folder, a sub-folder counts when a file of its
  // tree declares the module it names.
  checked_program g;
  g.libraries = {"std=" + stdlib, "std::extra=" + extra};
  g.make({{"/w/a.quorel", "import std::io;\ndef main(): void {\n  std::extra::\n}\n"}});
  EXPECT_EQ(analyzer::modules_within(g.c.shelves, std::vector<std::string>{"std", "extra"}),
            std::vector<std::string>{});
  platform::write_file(extra + "/net/deep/tcp.quorel", "module std::extra::net;\n");
  EXPECT_EQ(analyzer::modules_within(g.c.shelves, std::vector<std::string>{"std", "extra"}),
            std::vector<std::string>{"net"});
  EXPECT_EQ(analyzer::modules_within(g.c.shelves, std::vector<std::string>{"nowhere"}), std::vector<std::string>{});
}

TEST(Queries, SemanticTokensOfLocals) {
  checked_program f;
  f.make({{"/w/a.quorel", "def f(k: i32): i32 {\n  val a := k;\n  return a;\n}\n"}});
  // f: function declared; k: parameter declared; i32 twice: type (read-only);
  // a: variable declared and read-only (3); k: parameter; a: read-only (2).
  EXPECT_EQ(task_answer(f, lsp::task::tokens, 0, 0),
            "{\"data\":[0,4,1,10,1,0,2,1,6,1,0,3,3,4,2,0,6,3,4,2,1,6,1,7,3,0,5,1,6,0,1,9,1,7,2]}");
}

}  // namespace
