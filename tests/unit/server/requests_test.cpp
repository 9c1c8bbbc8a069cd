/*
 * Sends JSON-RPC requests to a language server in the same process and compares the exact messages
 * it sends back. Each test builds a `fixture`, whose server writes its frames to a temporary file
 * and, when asked for, has its child processes replaced by a function that answers with
 * `child_output` and notes the job in `jobs_asked`. Both are globals, so a test sets
 * `child_output` before it calls `ask` and looks at `jobs_asked` after. A child's output is the
 * path of an entry file, which may be empty, then a NUL byte, then the answer.
 */
#include <gtest/gtest.h>

#include "server/paths.h"
#include "session.h"

namespace {

// What the pretend child process answers, and what it was asked.
std::string child_output;
std::vector<lsp::job> jobs_asked;

// Appends to `output` and reports success even when `child_output` is empty. A child that cannot
// be started is tested with a fixture that does not install this function.
bool pretend_child(lsp::server&, lsp::job& j, std::string& output) {
  jobs_asked.push_back(j);
  output += child_output;
  return true;
}

// A server already initialized with /work as its root, so paths below /work count as inside the
// workspace and are shortened in messages. The server writes through a descriptor while the test
// reads the same file by its path.
struct fixture {
  lsp::server s;
  std::string out_path;
  size_t seen = 0;

  explicit fixture(bool children) {
    out_path = servertest::temp_folder() + "/out";
    s.output = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (children) s.children = pretend_child;
    // The globals outlive a test, so what an earlier one left is cleared before this server
    // handles anything.
    jobs_asked.clear();
    child_output.clear();
    lsp::json_document d;
    lsp::parse_json("{\"id\":0,\"method\":\"initialize\",\"params\":{\"rootUri\":\"file:///work\"}}", d);
    s.handle(d);
    // Takes away the answer to `initialize`, so that the first `ask` does not return it as its
    // own.
    next();
  }
  ~fixture() { ::close(s.output); }

  // The messages sent since the last call.
  std::vector<std::string> next() {
    // The whole file is read and cut into frames again on each call, and `seen` counts messages,
    // not bytes. With 3 messages in the file and `seen` at 2, only the third is returned.
    auto all = servertest::bodies(platform::read_file(out_path).value_or(""));
    std::vector<std::string> fresh(all.begin() + static_cast<long>(seen), all.end());
    seen = all.size();
    return fresh;
  }
  // Sends a request and gives the one message it answers with.
  std::string ask(std::string_view method, std::string_view params) {
    lsp::json_document d;
    std::string text = "{\"id\":9,\"method\":\"" + std::string(method) + "\",\"params\":" + std::string(params) + "}";
    EXPECT_TRUE(lsp::parse_json(text, d)) << text;
    s.handle(d);
    // Failed jobs are logged before the request is answered.
    for (std::string& sent : next()) {
      // Returns at the first message that is no log. `next` has already moved `seen` to the end by
      // then, so a message that follows the answer is not given out later unless the test moves
      // `seen` back.
      if (sent.find("\"method\":\"window/logMessage\"") == std::string::npos) return sent;
      logs.push_back(sent);
    }
    ADD_FAILURE() << "no answer to " << method;
    return {};
  }
  std::vector<std::string> logs;
};

std::string result(std::string_view json) { return "{\"jsonrpc\":\"2.0\",\"id\":9,\"result\":" + std::string(json) + "}"; }
std::string refused(std::string_view text) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":9,\"error\":{\"code\":-32803,\"message\":";
  lsp::append_json_string(out, text);
  return out + "}}";
}

// Tests that need one more member cut off the last brace with `substr` and append the member and a
// new brace. Positions count from zero, so this is the third character of the second line.
const std::string at = "{\"textDocument\":{\"uri\":\"file:///work/a.quorel\"},\"position\":{\"line\":1,\"character\":2}}";

TEST(Requests, GiveEmptyResultsWhenNoChildAnswers) {
  fixture f(false);
  f.s.child_program = "/nonexistent/quorel";
  EXPECT_EQ(f.ask("textDocument/hover", at), result("null"));
  EXPECT_EQ(f.ask("textDocument/completion", at), result("{\"isIncomplete\":false,\"items\":[]}"));
  EXPECT_EQ(f.ask("textDocument/signatureHelp", at), result("null"));
  EXPECT_EQ(f.ask("textDocument/definition", at), result("null"));
  EXPECT_EQ(f.ask("textDocument/references", at), result("null"));
  EXPECT_EQ(f.ask("textDocument/semanticTokens/full", at), result("{\"data\":[]}"));
  EXPECT_EQ(f.ask("textDocument/prepareRename", at), refused("Nothing the checker resolved is named here."));
  std::string rename = at.substr(0, at.size() - 1) + ",\"newName\":\"fine\"}";
  EXPECT_EQ(f.ask("textDocument/rename", rename), refused("Nothing the checker resolved is named here."));
  // Without a position or with another scheme, nothing is asked at all.
  EXPECT_EQ(f.ask("textDocument/hover", "{\"textDocument\":{\"uri\":\"file:///a\"}}"), result("null"));
  EXPECT_EQ(f.ask("textDocument/hover", "{\"textDocument\":{\"uri\":\"untitled:1\"},\"position\":{\"line\":0,\"character\":0}}"),
            result("null"));
  EXPECT_EQ(f.s.touched, "/work/a.quorel");
  // One log for each of the eight requests above that needed a job; the two hovers without a
  // position or a file path added none.
  ASSERT_EQ(f.logs.size(), 8u);
  EXPECT_EQ(f.logs[0],
            "{\"jsonrpc\":\"2.0\",\"method\":\"window/logMessage\",\"params\":{\"type\":1,\"message\":"
            "\"Describing the name hovered failed: no process could be started.\"}}");
}

TEST(Requests, RefuseNewNamesThatAreNoNames) {
  fixture f(true);
  for (const char* bad : {"", "_", "self", "i32", "match", "null", "9a", "a-b", "a b", "\xC3\xA9t\xC3\xA9", "x\\\"y"}) {
    std::string params = at.substr(0, at.size() - 1) + ",\"newName\":\"" + bad + "\"}";
    std::string name = bad;
    // This entry is written escaped for the request, but the refusal quotes the decoded name, so
    // the backslash is taken out before `refused` escapes the text itself.
    if (name == "x\\\"y") name = "x\"y";
    EXPECT_EQ(f.ask("textDocument/rename", params),
              refused("`" + name + "` is not a name: a name is a letter or `_`, then letters, digits, and `_`, and is not a keyword."))
        << bad;
  }
  EXPECT_TRUE(jobs_asked.empty());
  // Keywords match by exact case and as whole words, so `I32`, `Match`, and `self2` are names.
  for (const char* good : {"a", "_a", "self2", "I32", "Match", "x_9"}) EXPECT_TRUE(lsp::is_name(good)) << good;
}

// A completion answer carries documentation texts behind the list, each ended by a NUL. The server
// keeps them and sends the list alone. The client can then ask for one text through an item's
// `data`, which holds an index into the kept texts and the stamp of the list they belong to.
TEST(Requests, KeepCompletionDocumentation) {
  fixture f(true);
  const char zero = '\0';
  child_output = std::string("/work/a.quorel") + zero + "{\"isIncomplete\":false,\"items\":[{\"label\":\"x\",\"data\":0}]}" +
                 zero + "first doc" + zero + "@param a the a" + zero;
  EXPECT_EQ(f.ask("textDocument/completion", at),
            result("{\"isIncomplete\":false,\"items\":[{\"label\":\"x\",\"data\":0}]}"));
  ASSERT_EQ(f.s.documented, (std::vector<std::string>{"first doc", "@param a the a"}));
  ASSERT_EQ(jobs_asked.size(), 1u);
  EXPECT_EQ(jobs_asked[0].task, lsp::task::complete);
  EXPECT_EQ(jobs_asked[0].line, 1u);
  EXPECT_EQ(jobs_asked[0].character, 2u);
  EXPECT_EQ(f.s.entry, "/work/a.quorel");

  // Resolve puts the kept text (already Markdown) in, replacing what was
  // there, for an item of the list whose stamp it carries.
  const std::string stamp = lsp::documentation_stamp(std::string("first doc") + zero + "@param a the a" + zero);
  EXPECT_EQ(f.s.documented_stamp, stamp);
  auto data = [&](std::string_view index, std::string_view of) {
    return "[" + std::string(index) + ",\"" + std::string(of) + "\"]";
  };
  EXPECT_EQ(f.ask("completionItem/resolve",
                  "{\"label\":\"x\",\"documentation\":\"old\",\"data\":" + data("1", stamp) + ",\"kind\":3}"),
            result("{\"label\":\"x\",\"data\":" + data("1", stamp) +
                   ",\"kind\":3,\"documentation\":{\"kind\":\"markdown\",\"value\":\"@param a the a\"}}"));
  // Past the kept texts, of another list, or not an index and a stamp: the
  // item as it came, without documentation.
  for (const std::string& other : std::vector<std::string>{data("5", stamp), data("0", "0123456789abcdef"), "1", "\"0\"",
                                                          "[1]", "[\"1\",\"" + stamp + "\"]"}) {
    EXPECT_EQ(f.ask("completionItem/resolve", "{\"label\":\"x\",\"documentation\":\"old\",\"data\":" + other + "}"),
              result("{\"label\":\"x\",\"data\":" + other + "}"))
        << other;
  }

  // A single ":" asks nothing; the second of "::" does.
  f.s.documents.push_back({"file:///work/a.quorel", "/work/a.quorel", "x\nab:c::"});
  // The second line of the open document is `ab:c::`. Character 3 is just behind the single colon
  // and character 6 behind the second colon of the pair, so the text before the cursor decides,
  // not the trigger character alone. The `%` is replaced by the position.
  std::string colon = "{\"textDocument\":{\"uri\":\"file:///work/a.quorel\"},\"position\":{\"line\":1,\"character\":%},"
                      "\"context\":{\"triggerKind\":2,\"triggerCharacter\":\":\"}}";
  std::string single = colon, twice = colon;
  single.replace(single.find('%'), 1, "3");
  twice.replace(twice.find('%'), 1, "6");
  EXPECT_EQ(f.ask("textDocument/completion", single), result("{\"isIncomplete\":false,\"items\":[]}"));
  // Still the one job of the first completion: neither the resolve requests nor the single colon
  // asked a child.
  EXPECT_EQ(jobs_asked.size(), 1u);
  // The length is passed because the constructor would otherwise stop at the NUL: 14 bytes of
  // path, 1 NUL, and 2 bytes of answer make 17.
  child_output = std::string("/work/a.quorel\0[]", 17);
  EXPECT_EQ(f.ask("textDocument/completion", twice), result("[]"));
  EXPECT_EQ(jobs_asked.size(), 2u);
  EXPECT_TRUE(f.s.documented.empty());
}

// A child's answer names the entry file it worked from. When a request brings a new one, the
// server records it and becomes dirty, and it logs the change if another entry was recorded
// before.
TEST(Requests, AnnounceANewEntryFile) {
  fixture f(true);
  child_output = std::string("/work/a.quorel\0\"first\"", 22);
  f.ask("textDocument/hover", at);
  EXPECT_TRUE(f.next().empty());  // the first entry is recorded quietly
  EXPECT_TRUE(f.s.dirty);
  f.s.dirty = false;
  child_output = std::string("/work/sub/b.quorel\0\"second\"", 27);
  // The announcement comes before the answer.
  EXPECT_EQ(f.ask("textDocument/hover", at), result("\"second\""));
  // `logs` spans both requests, so a single message also shows that nothing was logged ahead of
  // the first answer.
  EXPECT_EQ(f.logs, std::vector<std::string>{
                        "{\"jsonrpc\":\"2.0\",\"method\":\"window/logMessage\",\"params\":{\"type\":3,\"message\":"
                        "\"Checking the program begun by sub/b.quorel. The other files declaring `main` are left out "
                        "until one of them is opened, edited, or asked about.\"}}"});
  EXPECT_TRUE(f.s.dirty);
  // A check job with a new entry does not ask for another check.
  f.s.dirty = false;
  lsp::job check;
  // `answered` changes its argument in place: the path and the NUL are taken off and `x` is left.
  std::string answer = std::string("/work/c.quorel") + '\0' + "x";
  f.s.answered(check, answer);
  EXPECT_EQ(answer, "x");
  EXPECT_FALSE(f.s.dirty);
  EXPECT_EQ(f.s.entry, "/work/c.quorel");
}

TEST(Requests, AnswerDefinitionsAndReferences) {
  fixture f(true);
  const std::string decl = "{\"uri\":\"file:///work/a.quorel\",\"range\":{\"start\":{\"line\":0,\"character\":4},\"end\":{\"line\":0,\"character\":5}}}";
  const std::string use = "{\"uri\":\"file:///work/b.quorel\",\"range\":{\"start\":{\"line\":3,\"character\":1},\"end\":{\"line\":3,\"character\":2}}}";
  // A lone NUL is an empty entry path with the answer behind it. The count is needed, since a
  // string made from the literal alone would be empty.
  child_output = std::string("\0", 1) + "{\"name\":\"x\",\"declaration\":" + decl + "}";
  EXPECT_EQ(f.ask("textDocument/definition", at), result(decl));
  child_output = std::string("\0", 1) + "{\"name\":\"x\"}";
  EXPECT_EQ(f.ask("textDocument/definition", at), result("null"));
  // Output that does not parse gives null for both requests, while a parsed object without
  // `locations` gives an empty list of references further down.
  child_output = std::string("\0", 1) + "not json";
  EXPECT_EQ(f.ask("textDocument/definition", at), result("null"));
  EXPECT_EQ(f.ask("textDocument/references", at), result("null"));

  child_output = std::string("\0", 1) + "{\"name\":\"x\",\"declaration\":" + decl + ",\"locations\":[" + decl + "," + use + "]}";
  // With `includeDeclaration` false, the location equal to `declaration` is left out, so of `decl`
  // and `use` only `use` remains. Without a `context` both are returned.
  std::string with = at.substr(0, at.size() - 1) + ",\"context\":{\"includeDeclaration\":false}}";
  EXPECT_EQ(f.ask("textDocument/references", with), result("[" + use + "]"));
  EXPECT_EQ(f.ask("textDocument/references", at), result("[" + decl + "," + use + "]"));
  child_output = std::string("\0", 1) + "{\"name\":\"x\"}";
  EXPECT_EQ(f.ask("textDocument/references", at), result("[]"));
  EXPECT_EQ(jobs_asked.back().task, lsp::task::refer);
}

TEST(Requests, RenameInsideTheWorkspace) {
  fixture f(true);
  const std::string range1 = "{\"start\":{\"line\":0,\"character\":4},\"end\":{\"line\":0,\"character\":5}}";
  const std::string range2 = "{\"start\":{\"line\":2,\"character\":0},\"end\":{\"line\":2,\"character\":1}}";
  const std::string a = "\"file:///work/a.quorel\"", b = "\"file:///work/b.quorel\"";
  auto loc = [](const std::string& uri, const std::string& range) { return "{\"uri\":" + uri + ",\"range\":" + range + "}"; };
  child_output = std::string("\0", 1) + "{\"name\":\"x\",\"at\":" + loc(a, range1) + ",\"declaration\":" + loc(a, range1) +
                 ",\"locations\":[" + loc(a, range1) + "," + loc(b, range2) + "," + loc(a, range2) + "]," +
                 "\"unresolved\":[" + loc("\"file:///work/sub/c.quorel\"", range2) + "," + loc(a, range1) + "]}";
  EXPECT_EQ(f.ask("textDocument/prepareRename", at), result("{\"range\":" + range1 + ",\"placeholder\":\"x\"}"));
  std::string params = at.substr(0, at.size() - 1) + ",\"newName\":\"y\"}";
  std::string answer = f.ask("textDocument/rename", params);
  // Edits are grouped by file: both ranges of `a` stand under one key, although the location in
  // `b` comes between them.
  EXPECT_EQ(answer, result("{\"changes\":{" + a + ":[{\"range\":" + range1 + ",\"newText\":\"y\"},{\"range\":" + range2 +
                           ",\"newText\":\"y\"}]," + b + ":[{\"range\":" + range2 + ",\"newText\":\"y\"}]}}"));
  // The warning follows the edit; `ask` took only the first message.
  f.seen -= 1;
  auto warning = f.next();
  ASSERT_EQ(warning.size(), 1u);
  EXPECT_EQ(warning[0],
            "{\"jsonrpc\":\"2.0\",\"method\":\"window/showMessage\",\"params\":{\"type\":2,\"message\":\"Renamed `x` to `y`, "
            "but `x` is also written in code the checker does not read for this target, where it may be the same name, "
            "and there it was left as it is: sub/c.quorel:3:1, a.quorel:1:5.\"}}");

  // A place outside the workspace and the open documents refuses the rename.
  child_output = std::string("\0", 1) + "{\"name\":\"x\",\"declaration\":" + loc("\"file:///nowhere/std/x.quorel\"", range1) + "}";
  EXPECT_EQ(f.ask("textDocument/rename", params),
            refused("`x` cannot be renamed. It is written in /nowhere/std/x.quorel, which is outside the workspace."));
  // Having the same file open lifts the refusal. The answer still has no `locations`, so the edit
  // is empty.
  f.s.documents.push_back({"file:///nowhere/std/x.quorel", "/nowhere/std/x.quorel", ""});
  EXPECT_EQ(f.ask("textDocument/rename", params), result("{\"changes\":{}}"));
  child_output = std::string("\0", 1) + "{\"name\":\"x\",\"locations\":[{\"uri\":\"http://x\"}]}";
  EXPECT_EQ(f.ask("textDocument/rename", params),
            refused("`x` cannot be renamed. It is written in a file the server cannot name, which is outside the workspace."));
  child_output = std::string("\0", 1) + "{\"name\":\"main\",\"refusal\":\"It is where the program begins.\"}";
  EXPECT_EQ(f.ask("textDocument/prepareRename", at), refused("`main` cannot be renamed. It is where the program begins."));
  // Valid JSON that is no object counts as nothing found, while text that does not parse, as the
  // `{` below, is answered with null.
  child_output = std::string("\0", 1) + "[1]";
  EXPECT_EQ(f.ask("textDocument/prepareRename", at), refused("Nothing the checker resolved is named here."));
  child_output = std::string("\0", 1) + "{";
  EXPECT_EQ(f.ask("textDocument/prepareRename", at), result("null"));
}

TEST(Requests, ColourThroughTheTokensJob) {
  fixture f(true);
  child_output = std::string("\0", 1) + "{\"data\":[0,1,2,3,0]}";
  EXPECT_EQ(f.ask("textDocument/semanticTokens/full", "{\"textDocument\":{\"uri\":\"file:///work/a.quorel\"}}"),
            result("{\"data\":[0,1,2,3,0]}"));
  ASSERT_EQ(jobs_asked.size(), 1u);
  EXPECT_EQ(jobs_asked[0].task, lsp::task::tokens);
  EXPECT_EQ(jobs_asked[0].path, "/work/a.quorel");
  EXPECT_EQ(f.ask("textDocument/semanticTokens/full", "{}"), result("{\"data\":[]}"));
  // The child now succeeds but writes nothing, not even the NUL, and the answer is still an empty
  // token list rather than null.
  child_output.clear();
  EXPECT_EQ(f.ask("textDocument/semanticTokens/full", "{\"textDocument\":{\"uri\":\"file:///work/a.quorel\"}}"),
            result("{\"data\":[]}"));
}

}  // namespace
