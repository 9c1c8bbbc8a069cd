#include <gtest/gtest.h>
#include <unistd.h>

#include "children.h"
#include "server/pipes.h"

namespace {

using servertest::environment_set;
using servertest::log_message;
using servertest::logged_server;

const std::string hover =
    "{\"id\":4,\"method\":\"textDocument/hover\",\"params\":{\"textDocument\":{\"uri\":\"file:///w/a.quorel\"},"
    "\"position\":{\"line\":0,\"character\":0}}}";
std::string hover_answer(std::string_view result) {
  return "{\"jsonrpc\":\"2.0\",\"id\":4,\"result\":" + std::string(result) + "}";
}

// Answers the base gives: a status, then a text (an entry path, a zero byte
// and the answer), each length 8 bytes little-endian.
const std::string base_answers_7 = "printf '\\0\\0\\0\\0\\0\\0\\0\\0\\2\\0\\0\\0\\0\\0\\0\\0\\0007'";
const std::string base_is_stale = "printf '\\2\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0'";

TEST(Jobs, LogWorkersThatFailAndAnswerEmpty) {
  environment_set no_base("QUOREL_LSP_BASE", "0");
  struct row {
    const char* body;
    std::string log;
  } rows[] = {
      {"exit 3", "Describing the name hovered stopped unexpectedly with exit code 3."},
      {"kill -9 $$", "Describing the name hovered stopped unexpectedly with exit code 137."},
      {"exec sleep 20", "Describing the name hovered took longer than 30 seconds and was stopped."},
  };
  for (const row& r : rows) {
    logged_server f;
    f.s.child_program = servertest::script(f.dir, r.body);
    f.s.deadline_ms = 300;
    int64_t began = lsp::now_ms();
    f.handle(hover);
    EXPECT_LT(lsp::now_ms() - began, 5000) << r.body;
    EXPECT_EQ(f.next(), (std::vector<std::string>{log_message(1, r.log), hover_answer("null")})) << r.body;
    // The server goes on serving.
    f.s.child_program = servertest::script(f.dir, "cat >/dev/null; printf '\\0008'");
    f.handle(hover);
    EXPECT_EQ(f.next(), std::vector<std::string>{hover_answer("8")}) << r.body;
  }
}

TEST(Jobs, TakeTheBaseRoadUnlessTheEnvironmentSaysZero) {
  const std::string body = "echo \"$2\" >> \"$(dirname \"$0\")/started\"\n"
                           "if [ \"$2\" = --base ]; then " + base_answers_7 + "; exec cat >/dev/null; fi\n"
                           "cat >/dev/null; printf '\\0008'";
  struct row {
    const char* value;
    const char* result;
    const char* started;
  } rows[] = {{"0", "8", "--worker\n"}, {"00", "7", "--base\n"}, {"1", "7", "--base\n"}, {nullptr, "7", "--base\n"}};
  for (const row& r : rows) {
    environment_set base_road("QUOREL_LSP_BASE", r.value);
    logged_server f;
    f.s.child_program = servertest::script(f.dir, body);
    f.handle(hover);
    EXPECT_EQ(f.next(), std::vector<std::string>{hover_answer(r.result)}) << (r.value ? r.value : "unset");
    EXPECT_EQ(platform::read_file(f.dir + "/started").value_or(""), r.started) << (r.value ? r.value : "unset");
    // A strict job never goes to the base, even one that runs.
    lsp::job strict;
    strict.strict = true;
    std::string answer;
    EXPECT_TRUE(f.s.run_job(strict, answer));
    EXPECT_EQ(answer, "8");
  }
}

TEST(Jobs, ReplaceAStaleBaseOnce) {
  environment_set base_road("QUOREL_LSP_BASE", nullptr);
  // Each base counts itself; the bases from `fresh` on answer. A stale one
  // keeps reading, as a real base has read the whole job before it answers:
  // one that left at once could fail the server's write of the job.
  auto body = [](int fresh) {
    return "dir=$(dirname \"$0\"); echo \"$2\" >> \"$dir/started\"\n"
           "if [ \"$2\" = --base ]; then n=$(cat \"$dir/n\" 2>/dev/null || echo 0); echo $((n + 1)) > \"$dir/n\"\n"
           "  if [ $n -lt " + std::to_string(fresh) + " ]; then " + base_is_stale + "; exec cat >/dev/null; fi\n"
           "  " + base_answers_7 + "; exec cat >/dev/null; fi\n"
           "cat >/dev/null; printf '\\0008'";
  };
  struct row {
    int fresh;
    const char* result;
    const char* started;
  } rows[] = {{1, "7", "--base\n--base\n"}, {2, "8", "--base\n--base\n--worker\n"}};
  for (const row& r : rows) {
    logged_server f;
    f.s.child_program = servertest::script(f.dir, body(r.fresh));
    f.handle(hover);
    // Stale answers are no failures: nothing is logged.
    EXPECT_EQ(f.next(), std::vector<std::string>{hover_answer(r.result)});
    EXPECT_EQ(platform::read_file(f.dir + "/started").value_or(""), r.started);
  }
}

TEST(Jobs, LogABaseThatStopsAndRunTheJobInAWorker) {
  environment_set base_road("QUOREL_LSP_BASE", nullptr);
  logged_server f;
  f.s.child_program = servertest::script(f.dir, "if [ \"$2\" = --base ]; then exec sleep 20; fi\n"
                                                "cat >/dev/null; printf '\\0008'");
  f.s.deadline_ms = 300;
  f.handle(hover);
  EXPECT_EQ(f.next(), (std::vector<std::string>{
                          log_message(1, "Describing the name hovered took longer than 30 seconds, or stopped "
                                         "unexpectedly, and was stopped."),
                          hover_answer("8")}));
  EXPECT_EQ(f.s.base.process, 0);
}

TEST(Jobs, BoundWritesToAChildThatDoesNotRead) {
  environment_set base_road("QUOREL_LSP_BASE", nullptr);
  logged_server f;
  // More than a pipe holds, to a base that reads nothing.
  f.s.documents = {{"file:///w/a.quorel", "/w/a.quorel", std::string(1 << 20, 'x')}};
  f.s.child_program = servertest::script(f.dir, "if [ \"$2\" = --base ]; then exec sleep 20; fi\n"
                                                "cat >/dev/null; printf '\\0008'");
  f.s.deadline_ms = 300;
  int64_t began = lsp::now_ms();
  f.handle(hover);
  EXPECT_EQ(f.next(), std::vector<std::string>{hover_answer("8")});
  EXPECT_LT(lsp::now_ms() - began, 5000);
  EXPECT_EQ(f.s.base.process, 0);
}

TEST(Jobs, RetryAFailedCheckStrictlyAndPublish) {
  environment_set no_base("QUOREL_LSP_BASE", "0");
  logged_server f;
  f.s.child_program = servertest::script(
      f.dir,
      "dir=$(dirname \"$0\"); if [ \"$2\" = --base ]; then exec cat >/dev/null; fi\n"
      "cat >/dev/null; if [ -e \"$dir/failed\" ]; then printf '/w/a.quorel\\000file:///w/a.quorel [{\"x\":1}]\\n'; "
      "else touch \"$dir/failed\"; exit 1; fi");
  f.s.check();
  EXPECT_EQ(f.next(),
            (std::vector<std::string>{
                log_message(1, "Checking the workspace stopped unexpectedly with exit code 1."),
                "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/publishDiagnostics\",\"params\":{\"uri\":\"file:///w/"
                "a.quorel\",\"diagnostics\":[{\"x\":1}]}}"}));
  EXPECT_EQ(f.s.entry, "/w/a.quorel");
  // A base is started for the next request whatever the environment says.
  EXPECT_GT(f.s.base.process, 0);
}

// What the pretend check answers, one answer per check.
std::vector<std::string> checks;
bool pretend_check(lsp::server&, lsp::job& j, std::string& output) {
  EXPECT_EQ(j.task, lsp::task::check);
  if (checks.empty()) return false;
  output = checks.front();
  checks.erase(checks.begin());
  return true;
}

std::string published(std::string_view uri, std::string_view diagnostics) {
  return "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/publishDiagnostics\",\"params\":{\"uri\":\"" +
         std::string(uri) + "\",\"diagnostics\":" + std::string(diagnostics) + "}}";
}

TEST(Jobs, PublishClearingsFirstThenTheNewArrays) {
  logged_server f;
  f.s.children = pretend_check;
  const std::string zero(1, '\0');
  checks = {zero + "A [1]\nB [2]\n", zero + "C [3]\nnone\nA [4]\n", zero, zero};
  f.s.check();
  EXPECT_EQ(f.next(), (std::vector<std::string>{published("A", "[1]"), published("B", "[2]")}));
  f.s.check();
  EXPECT_EQ(f.next(), (std::vector<std::string>{published("B", "[]"), published("C", "[3]"), published("A", "[4]")}));
  f.s.check();
  EXPECT_EQ(f.next(), (std::vector<std::string>{published("C", "[]"), published("A", "[]")}));
  // A file that had none and has none gets nothing.
  f.s.check();
  EXPECT_TRUE(f.next().empty());
  // A check whose runs all fail publishes nothing and keeps what was published.
  checks = {zero + "A [1]\n"};
  f.s.check();
  f.next();
  f.s.check();
  EXPECT_EQ(f.next(), std::vector<std::string>{log_message(1, "Checking the workspace failed: no process could be started.")});
  EXPECT_EQ(f.s.published, std::vector<std::string>{"A"});
}

TEST(Jobs, LeakNoDescriptorIntoChildrenOrAcrossJobs) {
  environment_set base_road("QUOREL_LSP_BASE", nullptr);
  logged_server f;
  f.s.child_program = QUOREL_EXE;
  // A descriptor the children must not see, though it is not closed on exec.
  int stray[2];
  ASSERT_EQ(::pipe(stray), 0);
  size_t before = servertest::descriptors_of(::getpid()).size();
  for (int i = 0; i < 3; ++i) {
    f.handle(hover);
    EXPECT_EQ(f.next(), std::vector<std::string>{hover_answer("null")});
  }
  ASSERT_GT(f.s.base.process, 0);
  // The base waits for its next job: its standard input and its answers are
  // the pipes, its standard output the null device.
  auto held = servertest::descriptors_of(f.s.base.process);
  ASSERT_EQ(held.size(), 4u);
  EXPECT_EQ(held[0].first, 0);
  EXPECT_TRUE(held[0].second.starts_with("pipe:"));
  EXPECT_EQ(held[1], (std::pair<int, std::string>{1, "/dev/null"}));
  EXPECT_EQ(held[2].first, 2);
  EXPECT_EQ(held[3].first, 3);
  EXPECT_TRUE(held[3].second.starts_with("pipe:"));
  f.s.stop_base();
  {
    environment_set no_base("QUOREL_LSP_BASE", "0");
    f.handle(hover);
    EXPECT_EQ(f.next(), std::vector<std::string>{hover_answer("null")});
  }
  EXPECT_EQ(servertest::descriptors_of(::getpid()).size(), before);
  ::close(stray[0]);
  ::close(stray[1]);
}

TEST(Jobs, KillingTheServerEndsItsChildren) {
  std::optional<lsp::pipes> p = lsp::make_pipes();
  ASSERT_TRUE(p);
  const std::vector<std::string> words = {"lsp"};
  int64_t server = platform::start_child(QUOREL_EXE, words, p->jobs_read, p->answers_write);
  p->close_process_ends();
  ASSERT_GT(server, 0);
  lsp::put_all(p->jobs_write, servertest::request(1, "initialize") + servertest::notification("initialized"));
  // The base is started on "initialized".
  std::string children_file = "/proc/" + std::to_string(server) + "/task/" + std::to_string(server) + "/children";
  long child = 0;
  for (int i = 0; i < 500 && child == 0; ++i) {
    std::string listed = platform::read_file(children_file).value_or("");
    if (!listed.empty()) child = std::stol(listed);
    else platform::sleep_ms(10);
  }
  ASSERT_GT(child, 0);
  ::kill(static_cast<pid_t>(server), SIGKILL);
  uint32_t code = 0;
  EXPECT_TRUE(platform::wait_child(server, 5000, code));
  EXPECT_EQ(code, 137u);
  // Gone, or a zombie waiting for whoever inherited it.
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    std::optional<std::string> stat = platform::read_file("/proc/" + std::to_string(child) + "/stat");
    ended = !stat || stat->find(") Z ") != std::string::npos;
    if (!ended) platform::sleep_ms(10);
  }
  EXPECT_TRUE(ended);
  p->close_server_ends();
}

}  // namespace
