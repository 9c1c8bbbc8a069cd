/*
 * Feeds JSON messages straight to a server in this process and checks what they do to its
 * documents, workspace folders and flags, and what it sends back. Each test works through a
 * fixture that builds the message text, parses it and hands it to the server, whose output goes to
 * a file that is read back as separate messages. Tests call `start` first, since the server drops
 * document notifications until it has been initialized. `dirty` and `touched` are the state to
 * watch: tests reset them between messages to see which one set them.
 */
#include <gtest/gtest.h>

#include "server/paths.h"
#include "session.h"

namespace {

// A server whose messages go to a file, fed parsed messages one by one.
struct fixture {
  lsp::server s;
  std::string out_path;

  fixture() {
    out_path = servertest::temp_folder() + "/out";
    s.output = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  ~fixture() { ::close(s.output); }

  // A text that does not parse fails the test but is still handed on, as the expectation does not
  // stop the run.
  bool send(std::string_view json) {
    lsp::json_document d;
    EXPECT_TRUE(lsp::parse_json(json, d)) << json;
    return s.handle(d);
  }
  // Without an id the message is a notification and gets no answer; `ask` adds one to make a
  // request. In both, `params` is pasted in as raw JSON, so strings within it must already be
  // quoted and escaped.
  void note(std::string_view method, std::string_view params) {
    send("{\"method\":\"" + std::string(method) + "\",\"params\":" + std::string(params) + "}");
  }
  void ask(int id, std::string_view method, std::string_view params) {
    send("{\"id\":" + std::to_string(id) + ",\"method\":\"" + std::string(method) + "\",\"params\":" +
         std::string(params) + "}");
  }
  // Reads the file from its beginning every time, so the list holds what was sent since the
  // fixture was made, with the answer to "initialize" first once `start` has run.
  std::vector<std::string> sent() {
    return servertest::bodies(platform::read_file(out_path).value_or(""));
  }
  void start(std::string_view params = "{}") { ask(0, "initialize", params); }
};

std::string quoted(std::string_view text) {
  std::string out;
  lsp::append_json_string(out, text);
  return out;
}

std::string open_params(std::string_view uri, std::string_view text) {
  return "{\"textDocument\":{\"uri\":" + quoted(uri) + ",\"languageId\":\"quorel\",\"version\":1,\"text\":" +
         quoted(text) + "}}";
}

// The range runs from `l0`:`c0` up to but not including `l1`:`c1`, lines and characters counted
// from 0. Characters are UTF-16 units, as the language server protocol counts them by default, not
// bytes.
std::string range_change(std::string_view uri, int l0, int c0, int l1, int c1, std::string_view text) {
  return "{\"textDocument\":{\"uri\":" + quoted(uri) + "},\"contentChanges\":[{\"range\":{\"start\":{\"line\":" +
         std::to_string(l0) + ",\"character\":" + std::to_string(c0) + "},\"end\":{\"line\":" + std::to_string(l1) +
         ",\"character\":" + std::to_string(c1) + "}},\"text\":" + quoted(text) + "}]}";
}

TEST(Documents, IgnoresNotificationsBeforeInitialize) {
  fixture f;
  f.note("textDocument/didOpen", open_params("file:///tmp/a.quorel", "x"));
  EXPECT_TRUE(f.s.documents.empty());
  EXPECT_FALSE(f.s.dirty);
  f.start();
  f.note("textDocument/didOpen", open_params("file:///tmp/a.quorel", "x"));
  ASSERT_EQ(f.s.documents.size(), 1u);
  EXPECT_EQ(f.s.documents[0].path, "/tmp/a.quorel");
  EXPECT_EQ(f.s.touched, "/tmp/a.quorel");
  EXPECT_TRUE(f.s.dirty);
  f.ask(1, "shutdown", "null");
  // After "shutdown" notifications are dropped again, so the document stays open.
  f.note("textDocument/didClose", "{\"textDocument\":{\"uri\":\"file:///tmp/a.quorel\"}}");
  EXPECT_EQ(f.s.documents.size(), 1u);
}

TEST(Documents, OpensAndClosesDocuments) {
  fixture f;
  f.start();
  const std::string uri = "file:///tmp/a.quorel";
  f.note("textDocument/didOpen", "{\"textDocument\":{\"uri\":\"x\"}}");  // no text: dropped
  // A `uri` that is not a string drops the message just as a missing text does; neither may mark
  // the server dirty.
  f.note("textDocument/didOpen", "{\"textDocument\":{\"uri\":1,\"text\":\"\"}}");
  EXPECT_FALSE(f.s.dirty);
  f.note("textDocument/didOpen", open_params("untitled:1", "a"));
  ASSERT_EQ(f.s.documents.size(), 1u);
  // A URI that names no file still opens a document, with an empty path, and leaves `touched`
  // empty too.
  EXPECT_EQ(f.s.documents[0].path, "");
  EXPECT_EQ(f.s.touched, "");
  f.note("textDocument/didOpen", open_params(uri, "one"));
  // Opening a URI that is already open replaces its text and adds no second entry, which keeps one
  // document for a URI.
  f.note("textDocument/didOpen", open_params(uri, "two"));
  ASSERT_EQ(f.s.documents.size(), 2u);
  EXPECT_EQ(f.s.documents[1].text, "two");
  f.s.dirty = false;
  f.note("textDocument/didClose", "{\"textDocument\":{\"uri\":\"file:///tmp/other\"}}");
  EXPECT_FALSE(f.s.dirty);
  f.note("textDocument/didClose", "{\"textDocument\":{\"uri\":\"untitled:1\"}}");
  EXPECT_TRUE(f.s.dirty);
  ASSERT_EQ(f.s.documents.size(), 1u);
  EXPECT_EQ(f.s.documents[0].uri, uri);
  // These set `dirty` even with empty params: what they report may lie outside the open documents,
  // so a new check is due whatever they say.
  for (const char* method : {"textDocument/didSave", "workspace/didChangeWatchedFiles", "workspace/didChangeConfiguration"}) {
    f.s.dirty = false;
    f.note(method, "{}");
    EXPECT_TRUE(f.s.dirty) << method;
  }
  f.s.dirty = false;
  f.note("$/cancelRequest", "{\"id\":1}");
  EXPECT_FALSE(f.s.dirty);
  EXPECT_TRUE(f.sent().size() == 1);  // only the answer to "initialize"
}

TEST(Documents, AppliesIncrementalEdits) {
  const std::string uri = "file:///tmp/e.quorel";
  // "a", a 4-byte character, "b"; a line with "é"; a last line without a feed.
  const std::string text = "a\xF0\x9F\x98\x80" "b\nc\xC3\xA9" "d\nend";
  // In the first line "a" is character 0, the 4-byte character takes 1 and 2 as a surrogate pair,
  // "b" is 3 and the line ends at 4. So 0:3-0:4 replaces "b", which is byte 5 of the text. A start
  // at 2 falls inside the pair and moves to 3, so 0:2-0:4 removes "b" and leaves the pair whole.
  struct row {
    int l0, c0, l1, c1;
    const char* with;
    std::string want;
  } rows[] = {
      {0, 3, 0, 4, "X", "a\xF0\x9F\x98\x80X\nc\xC3\xA9" "d\nend"},       // after the pair
      {0, 1, 0, 3, "", "ab\nc\xC3\xA9" "d\nend"},                        // the pair itself
      {0, 2, 0, 4, "", "a\xF0\x9F\x98\x80\nc\xC3\xA9" "d\nend"},         // inside the pair: after it
      {0, 4, 1, 0, "", "a\xF0\x9F\x98\x80" "bc\xC3\xA9" "d\nend"},       // joins lines at a line end
      {0, 99, 0, 99, "!", "a\xF0\x9F\x98\x80" "b!\nc\xC3\xA9" "d\nend"}, // past the line's end
      {1, 1, 1, 2, "e", "a\xF0\x9F\x98\x80" "b\nced\nend"},              // a 2-byte character
      {1, 2, 0, 0, "+", "a\xF0\x9F\x98\x80" "b\nc\xC3\xA9+d\nend"},      // end before start: insert
      {9, 0, 9, 0, "\nz", "a\xF0\x9F\x98\x80" "b\nc\xC3\xA9" "d\nend\nz"},  // past the last line
      {2, 3, 2, 3, "!", "a\xF0\x9F\x98\x80" "b\nc\xC3\xA9" "d\nend!"},
  };
  for (const row& r : rows) {
    fixture f;
    f.start();
    f.note("textDocument/didOpen", open_params(uri, text));
    f.s.dirty = false;
    // Opening the document has set this already; it is cleared so that the check below sees the
    // change set it.
    f.s.touched.clear();
    f.note("textDocument/didChange", range_change(uri, r.l0, r.c0, r.l1, r.c1, r.with));
    EXPECT_EQ(f.s.documents[0].text, r.want) << r.l0 << ":" << r.c0 << "-" << r.l1 << ":" << r.c1;
    EXPECT_TRUE(f.s.dirty);
    EXPECT_EQ(f.s.touched, "/tmp/e.quorel");
  }
}

TEST(Documents, AppliesChangesInOrder) {
  fixture f;
  f.start();
  const std::string uri = "file:///tmp/c.quorel";
  f.note("textDocument/didOpen", open_params(uri, "hello"));
  // Each change applies to the text the one before it left: "hello" becomes "abc\ndef", then
  // "abc\nDef". The next three, with no end, a negative line and a number as text, are skipped
  // without stopping the rest, and the last gives "abc!\nDef".
  f.note("textDocument/didChange",
         "{\"textDocument\":{\"uri\":\"" + uri + "\"},\"contentChanges\":["
         "{\"text\":\"abc\\ndef\"},"
         "{\"range\":{\"start\":{\"line\":1,\"character\":0},\"end\":{\"line\":1,\"character\":1}},\"text\":\"D\"},"
         "{\"range\":{\"start\":{\"line\":0,\"character\":1}},\"text\":\"skipped: no end\"},"
         "{\"range\":{\"start\":{\"line\":-1,\"character\":0},\"end\":{\"line\":0,\"character\":0}},\"text\":\"no\"},"
         "{\"text\":7},"
         "{\"range\":{\"start\":{\"line\":0,\"character\":3},\"end\":{\"line\":0,\"character\":3}},\"text\":\"!\"}]}");
  EXPECT_EQ(f.s.documents[0].text, "abc!\nDef");
  // A change for a document that is not open changes nothing.
  f.s.dirty = false;
  f.note("textDocument/didChange", range_change("file:///tmp/none", 0, 0, 0, 0, "x"));
  EXPECT_FALSE(f.s.dirty);
}

TEST(Documents, KeepsWorkspaceFolders) {
  // Roots are compared as text below, and a temporary folder may be reached through a symbolic
  // link, so the test starts from the resolved path.
  std::string dir = *platform::real_path(servertest::temp_folder());
  ASSERT_TRUE(platform::make_folder(dir + "/A"));
  ASSERT_TRUE(platform::make_folder(dir + "/B"));
  std::string a, b, a_escaped;
  lsp::append_uri(a, dir + "/A");
  lsp::append_uri(b, dir + "/B");
  a_escaped = a.substr(0, a.size() - 1) + "%41";  // the same folder, spelled with an escape
  fixture f;
  f.start("{\"workspaceFolders\":[{\"uri\":\"" + a + "\"},{\"uri\":\"" + a_escaped + "\"},{\"uri\":\"http://x\"}],"
          "\"rootUri\":\"" + b + "\"}");
  // The two spellings of one folder give one root, the `http` URI gives none, and `rootUri` is
  // ignored because a folder list is present.
  EXPECT_EQ(f.s.roots, std::vector<std::string>{dir + "/A"});
  fixture empty;
  empty.start("{\"workspaceFolders\":[],\"rootUri\":\"" + b + "\"}");
  // An empty list still counts as a list, so `rootUri` does not step in; it does in the next case,
  // where the list is absent.
  EXPECT_TRUE(empty.s.roots.empty());
  fixture by_root;
  by_root.start("{\"rootUri\":\"" + b + "\"}");
  EXPECT_EQ(by_root.s.roots, std::vector<std::string>{dir + "/B"});

  // A path below a root loses the root and the slash. The root itself keeps its whole path, and so
  // does "/AB/x", which shares the letters of "/A" but is not inside that folder.
  EXPECT_EQ(f.s.shown_path(dir + "/A/x/y.quorel"), "x/y.quorel");
  EXPECT_EQ(f.s.shown_path(dir + "/A"), dir + "/A");
  EXPECT_EQ(f.s.shown_path(dir + "/AB/x"), dir + "/AB/x");

  f.s.dirty = false;
  f.s.base.process = 5;  // a base to stop
  // The folder removed here was never a root, so the roots stay as they are, yet the event still
  // stops the base and marks the server dirty.
  f.note("workspace/didChangeWorkspaceFolders", "{\"event\":{\"removed\":[{\"uri\":\"" + b + "\"}],\"added\":[]}}");
  EXPECT_TRUE(f.s.dirty);
  EXPECT_EQ(f.s.base.process, 0);
  EXPECT_EQ(f.s.roots.size(), 1u);
  f.note("workspace/didChangeWorkspaceFolders",
         "{\"event\":{\"removed\":[{\"uri\":\"" + a + "\"}],\"added\":[{\"uri\":\"" + b + "\"},{\"uri\":\"" + a + "\"}]}}");
  // Removals come before additions: A goes, then B and A are added in the order given. The other
  // way round, A would be found present already and then removed, leaving B alone.
  EXPECT_EQ(f.s.roots, (std::vector<std::string>{dir + "/B", dir + "/A"}));
  f.s.dirty = false;
  f.note("workspace/didChangeWorkspaceFolders", "{}");
  EXPECT_FALSE(f.s.dirty);
}

TEST(Documents, WarnsOfAMissingCoreAndStandardLibrary) {
  fixture f;
  f.start();
  // Cleared after the start and before "initialized", the message whose handling gives the
  // warnings.
  f.s.core.clear();
  f.note("initialized", "{}");
  EXPECT_TRUE(f.s.dirty);
  auto sent = f.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1],
            "{\"jsonrpc\":\"2.0\",\"method\":\"window/logMessage\",\"params\":{\"type\":2,\"message\":\"No `core` folder "
            "is beside the server's executable or above it, so checks know nothing of the language's own types.\"}}");
  EXPECT_EQ(sent[2],
            "{\"jsonrpc\":\"2.0\",\"method\":\"window/logMessage\",\"params\":{\"type\":2,\"message\":\"The standard "
            "library was not found, so it is left out of checks. Put it beside the server's executable or above it, "
            "install it with `pomnard install`, or give `--lib std=DIR` to `quorel lsp`.\"}}");
  fixture g;
  g.start();
  g.s.core = "/x/core";
  // A library whose name lies under `std::` is enough to keep the standard library warning away;
  // with `core` set as well, nothing follows the answer to "initialize".
  g.s.libraries = {"std::yaml=/x"};
  g.note("initialized", "{}");
  EXPECT_EQ(g.sent().size(), 1u);
}

}  // namespace
