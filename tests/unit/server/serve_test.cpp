/*
 * Runs the server loop on real descriptors and checks its framing, the order in which requests are
 * allowed, its exit codes, and its start options. Many tests put a run of frames in a file, let
 * the loop read to the end or to `exit`, and compare the messages and the code afterwards. Others
 * feed `lsp::frame_reader` by hand, or use a pipe where it matters that the input pauses or that
 * the client has stopped reading.
 */
#include "server/serve.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "session.h"

namespace {

using servertest::frame;
using servertest::notification;
using servertest::request;
using servertest::run_lsp;

const std::string capabilities =
    "{\"capabilities\":{\n"
    "\"positionEncoding\":\"utf-16\",\n"
    "\"textDocumentSync\":{\"openClose\":true,\"change\":2,\"save\":{\"includeText\":false}},\n"
    "\"hoverProvider\":true,\n"
    "\"completionProvider\":{\"triggerCharacters\":[\".\",\":\"],\"resolveProvider\":true},\n"
    "\"definitionProvider\":true,\n"
    "\"referencesProvider\":true,\n"
    "\"renameProvider\":{\"prepareProvider\":true},\n"
    "\"signatureHelpProvider\":{\"triggerCharacters\":[\"(\",\",\"],\"retriggerCharacters\":[\",\",\")\"]},\n"
    "\"semanticTokensProvider\":{\"legend\":{\"tokenTypes\":[\n"
    "\"namespace\",\"struct\",\"interface\",\"enum\",\"type\",\"typeParameter\",\n"
    "\"parameter\",\"variable\",\"property\",\"enumMember\",\"function\",\"method\",\n"
    "\"keyword\"],\n"
    "\"tokenModifiers\":[\"declaration\",\"readonly\"]},\"full\":true},\n"
    "\"workspace\":{\"workspaceFolders\":{\"supported\":true,\"changeNotifications\":true}}\n"
    "},\n"
    "\"serverInfo\":{\"name\":\"quorel\"}}\n";

// `id` is raw JSON, so a string id comes with its quotes. `text` is pasted in without escaping and
// must not need any.
std::string error_body(std::string_view id, int code, std::string_view text) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::string(id) + ",\"error\":{\"code\":" + std::to_string(code) +
         ",\"message\":\"" + std::string(text) + "\"}}";
}

std::string log_body(unsigned type, std::string_view text) {
  return "{\"jsonrpc\":\"2.0\",\"method\":\"window/logMessage\",\"params\":{\"type\":" + std::to_string(type) +
         ",\"message\":\"" + std::string(text) + "\"}}";
}

const std::string not_json = log_body(2, "A message from the client was not valid JSON.");

TEST(Serve, AnswersInitializeWithTheWholeFrame) {
  // The numbers belong together: 779 bytes of capabilities, 33 bytes of envelope before them, and
  // 1 closing brace make the 813 of the header. A changed capability that alters the length
  // changes both.
  ASSERT_EQ(capabilities.size(), 779u);
  auto s = run_lsp(request(1, "initialize"));
  std::string body = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":" + capabilities + "}";
  EXPECT_EQ(s.output, "Content-Length: 813\r\n\r\n" + body);
  EXPECT_EQ(body.size(), 813u);
  EXPECT_EQ(s.code, 1);
}

// Ten frames give eight messages, since `exit` gets no answer and the request behind it is not
// read. An `id` of null still gets an answer, and `initialize` is answered with the capabilities
// even after `shutdown`.
TEST(Serve, KeepsTheLifecycle) {
  auto s = run_lsp(request(1, "textDocument/hover") + frame("{\"id\":null,\"method\":\"shutdown\"}") +
                   request(2, "initialize") + request(3, "no/such") + request(4, "shutdown") +
                   frame("{\"id\":\"a\\\"b\",\"method\":\"shutdown\"}") + request(5, "textDocument/hover") +
                   request(6, "initialize") + notification("exit") + request(7, "shutdown"));
  ASSERT_EQ(s.messages.size(), 8u);
  EXPECT_EQ(s.messages[0], error_body("1", -32002, "The server was not initialized."));
  EXPECT_EQ(s.messages[1], error_body("null", -32002, "The server was not initialized."));
  EXPECT_EQ(s.messages[3], error_body("3", -32601, "The server does not support this request."));
  EXPECT_EQ(s.messages[4], "{\"jsonrpc\":\"2.0\",\"id\":4,\"result\":null}");
  EXPECT_EQ(s.messages[5], error_body("\"a\\\"b\"", -32600, "The server is shutting down."));
  EXPECT_EQ(s.messages[6], error_body("5", -32600, "The server is shutting down."));
  EXPECT_TRUE(s.messages[7].starts_with("{\"jsonrpc\":\"2.0\",\"id\":6,\"result\":{\"capabilities\""));
  // "exit" ends the loop: the request after it is never read.
  EXPECT_EQ(s.code, 0);
}

// These ids would suffer if they went through a number type: the first is 2 to the 70th, beyond 64
// bits, `-0` could lose its sign, and `2.50` its last digit. Blanks between tokens are dropped,
// but the one inside the string `a b` stays. The server is not initialized, so the errors differ
// in the id alone.
TEST(Serve, AnswersEchoTheIdAsTheClientWroteIt) {
  auto s = run_lsp(frame("{\"id\":1180591620717411303424,\"method\":\"shutdown\"}") +
                   frame("{\"id\":-0,\"method\":\"shutdown\"}") + frame("{\"id\" : 2.50 ,\"method\":\"shutdown\"}") +
                   frame("{\"id\": [ -0 ,\t{ \"a b\" : 1.0E+2 } ]\r\n,\"method\":\"shutdown\"}"));
  ASSERT_EQ(s.messages.size(), 4u);
  EXPECT_EQ(s.messages[0], error_body("1180591620717411303424", -32002, "The server was not initialized."));
  EXPECT_EQ(s.messages[1], error_body("-0", -32002, "The server was not initialized."));
  EXPECT_EQ(s.messages[2], error_body("2.50", -32002, "The server was not initialized."));
  EXPECT_EQ(s.messages[3], error_body("[-0,{\"a b\":1.0E+2}]", -32002, "The server was not initialized."));
}

// What counts is whether `shutdown` was handled, not how the loop ended: 0 after it, with or
// without `exit`, and 1 otherwise, as for empty input.
TEST(Serve, ExitCodesFollowShutdown) {
  EXPECT_EQ(run_lsp(request(1, "initialize") + request(2, "shutdown")).code, 0);
  EXPECT_EQ(run_lsp(request(1, "initialize")).code, 1);
  EXPECT_EQ(run_lsp(notification("exit")).code, 1);
  EXPECT_EQ(run_lsp("").code, 1);
  EXPECT_EQ(run_lsp(request(1, "initialize") + request(2, "shutdown") + notification("exit")).code, 0);
}

TEST(Serve, LogsBodiesThatAreNotJsonAndGoesOn) {
  // The bad bodies are a cut-off object, an empty body, 600 nested arrays, which are well formed
  // but refused by the parser, and an object with text behind it. The header still tells where
  // each one ends, so request 2 is found and answered.
  auto s = run_lsp(frame("{\"id\":1,") + frame("") + frame(std::string(600, '[') + std::string(600, ']')) +
                   frame("{\"id\":1,\"method\":\"initialize\"} x") + request(2, "initialize"));
  ASSERT_EQ(s.messages.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.messages[i], not_json);
  EXPECT_TRUE(s.messages[4].starts_with("{\"jsonrpc\":\"2.0\",\"id\":2,"));
}

TEST(Serve, ReadsEveryFormOfTheLengthHeader) {
  std::string body = "{\"id\":1,\"method\":\"x\"}";  // 21 bytes
  std::string answer = error_body("1", -32002, "The server was not initialized.");
  const std::string headers[] = {
      "content-length: 21\r\n",
      "CONTENT-LENGTH:21\r\n",
      "Content-Length: \t 21 \t \r\n",
      "Content-Length: 21abc\r\n",
      "Content-Type: application/json\r\nContent-Length: 21\r\n",
      "Content-Length: 21\r\nX-Other: 1\r\n",
      "Content-Length: 99\r\nContent-Length: 21\r\n",
      "\r\n\r\nContent-Length: 21\r\n",  // an empty header block before it
      "Other: 1\r\n\r\nContent-Length: 21\r\n",  // a block without a length is dropped
      "Content-Length: 99999999999999999999999\r\n\r\nContent-Length: 21\r\n",  // absurd: dropped
  };
  // The blank line that ends the header block is added here. Where a block has two lengths the
  // last one counts, as 99 would wait for bytes that do not come.
  for (const std::string& header : headers) {
    auto s = run_lsp(header + "\r\n" + body);
    ASSERT_EQ(s.messages.size(), 1u) << header;
    EXPECT_EQ(s.messages[0], answer) << header;
  }
  // A length that reads as 0, a bare line feed that ends nothing, blanks
  // before the name: each makes an empty body or no length.
  EXPECT_EQ(run_lsp("Content-Length: x\r\n\r\n" + body).messages, std::vector<std::string>{not_json});
  EXPECT_TRUE(run_lsp(" Content-Length: 21\r\n\r\n" + body).messages.empty());
  EXPECT_TRUE(run_lsp("Content-Length: 21\n\n" + body).messages.empty());
  // A message cut off by the end of the input is never handled.
  EXPECT_TRUE(run_lsp("Content-Length: 22\r\n\r\n" + body).messages.empty());
}

TEST(Serve, CutsMessagesWhateverTheReadsBring) {
  std::string two = request(1, "a") + request(2, "b");
  // Byte by byte, then all at once: the same two messages.
  lsp::frame_reader one_by_one, whole;
  std::vector<std::string> by_byte, at_once;
  std::string body;
  // Every byte is a possible cut: inside the length, between carriage return and line feed, or in
  // the body. `take` gives false until a message is complete.
  for (char c : two) {
    one_by_one.append(std::string_view(&c, 1));
    while (one_by_one.take(body)) by_byte.push_back(body);
  }
  whole.append(two);
  while (whole.take(body)) at_once.push_back(body);
  ASSERT_EQ(at_once.size(), 2u);
  EXPECT_EQ(by_byte, at_once);
  EXPECT_EQ(whole.buffered(), 0u);
  // Huge lengths allocate nothing and wait for no body.
  lsp::frame_reader huge;
  // The length is 1000 times 2 to the 32nd. Cut to 32 bits it would be 0 and give an empty
  // message; instead the block is dropped and the 2 bytes `{}` stay buffered.
  huge.append("Content-Length: 4294967296000\r\n\r\n{}");
  EXPECT_FALSE(huge.take(body));
  EXPECT_EQ(huge.buffered(), 2u);
}

TEST(Serve, ChecksLibrariesBeforeReading) {
  entry::lsp_args args;
  args.libraries = {"foo"};
  testing::internal::CaptureStderr();
  // A valid request is waiting in the input, so the empty output shows that the bad option ended
  // the run before anything was answered.
  auto s = servertest::run_on_files(request(1, "initialize"), [&](int in, int out) { return entry::serve_lsp(args, in, out, QUOREL_EXE); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "quorel: `--lib foo` names no library: write `NAME=DIR`\n");
  EXPECT_EQ(s.code, 2);
  EXPECT_EQ(s.output, "");
}

TEST(Serve, MakesLibrariesCanonical) {
  // The temporary folder may itself lie behind a link, so it is resolved first; otherwise the
  // expected paths might not match.
  std::string dir = *platform::real_path(servertest::temp_folder());
  ASSERT_TRUE(platform::make_folder(dir + "/Lib"));
  ASSERT_EQ(::symlink((dir + "/Lib").c_str(), (dir + "/link").c_str()), 0);
  std::vector<std::string> given = {"json=" + dir + "/./link/", "no equals", "a=b=" + dir + "/Lib/x/..", "e="};
  std::vector<std::string> want = {"json=" + dir + "/Lib", "a=" + std::string("b=") + dir + "/Lib"};
  // "a=b=DIR" splits at its first "=": the folder is "b=DIR", taken from here.
  std::string here = platform::current_folder();
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  // An entry without `=` and one with an empty folder are left out, so four become two. The link
  // is followed, and `x/..` is folded away although `x` does not exist.
  std::vector<std::string> got = lsp::spelled_folders(given);
  // The current folder belongs to the whole process, so it is put back before the checks that
  // could leave the test early.
  ASSERT_EQ(::chdir(here.c_str()), 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], want[0]);
  EXPECT_EQ(got[1], "a=" + dir + "/b=" + dir + "/Lib");
}

TEST(Serve, EndsWhenTheClientStopsReading) {
  // The statement runs in a child process, where the pipe's read end is closed and the answer
  // cannot be written. Code 1 means that the process ended inside `serve_lsp`, since returning
  // would reach `_exit(0)`, and that SIGPIPE did not kill it.
  EXPECT_EXIT(
      {
        int ends[2];
        if (::pipe(ends) != 0) ::_exit(9);
        ::close(ends[0]);
        entry::lsp_args args;
        servertest::run_on_files(request(1, "initialize"), [&](int in, int) { return entry::serve_lsp(args, in, ends[1], QUOREL_EXE); });
        ::_exit(0);
      },
      testing::ExitedWithCode(1), "");
}

}  // namespace

namespace {

TEST(Serve, ChecksAfterQuietInputOnlyWhileDirty) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  lsp::server s;
  s.output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  s.initialized = true;
  std::string open = notification("textDocument/didOpen",
                                  "{\"textDocument\":{\"uri\":\"file:///tmp/q.quorel\",\"text\":\"x\"}}");
  ASSERT_TRUE(platform::write_all(ends[1], open));
  std::thread later([&] {
    // The pause must be well over the 200 milliseconds the loop waits. With a shorter one `exit`
    // would arrive first and end the loop with the flag still set. The write end stays open
    // meanwhile, so the loop sees quiet input and not its end.
    platform::sleep_ms(450);
    platform::write_all(ends[1], notification("exit"));
  });
  int code = lsp::serve(s, ends[0]);
  later.join();
  // The open made the server dirty; 200 quiet milliseconds later the loop
  // cleared the flag for its check, and "exit" came after that.
  EXPECT_FALSE(s.dirty);
  EXPECT_EQ(code, 1);
  ::close(ends[0]);
  ::close(ends[1]);
  ::close(s.output);
}

}  // namespace
