/*
 * Checks how a job's files are gathered for completion, then how real child processes behave when
 * driven over pipes. The first test stays in this process and calls `gather_for` directly. The
 * others start the executable in the mode its word names, write a state and perhaps jobs to one
 * pipe, and read a status and a text for each served job from the other. Closing the jobs pipe
 * tells the child that no more work comes, and its exit code then tells a normal end (0) from
 * refused input (1).
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "children.h"
#include "server/child.h"
#include "server/pipes.h"
#include "server/protocol.h"

namespace {

TEST(Child, PutThePlaceholderAfterALoneDot) {
  struct row {
    const char* text;
    uint32_t line, character;
    const char* expected;
  } rows[] = {
      {"foo.\nbar", 0, 4, "foo.quorel__completion\nbar"},
      {"x = foo.;", 0, 8, "x = foo.quorel__completion;"},
      {"foo.ba", 0, 6, "foo.ba"},
      {"a..", 0, 3, "a.."},
      {".", 0, 0, "."},
      {"a.", 5, 0, "a.quorel__completion"},  // a line past the end is the end
      {"a.\nb", 0, 9, "a.quorel__completion\nb"},  // a character past the line stops at its end
  };
  // Both documents hold the same text, so the second shows that the placeholder goes into the
  // job's own file alone. In "foo.\nbar" character 4 is just past the dot and the placeholder
  // lands there; in "a.." the dot before the place follows another dot, so the text stays as it
  // is.
  for (const row& r : rows) {
    lsp::server s;
    s.documents = {{"file:///w/a.quorel", "/w/a.quorel", r.text}, {"file:///w/b.quorel", "/w/b.quorel", r.text}};
    lsp::job j;
    j.task = lsp::task::complete;
    j.path = "/w/a.quorel";
    j.line = r.line;
    j.character = r.character;
    std::vector<lsp::gathered> list = lsp::gather_for(s, j);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].text, r.expected) << r.text;
    EXPECT_EQ(list[1].text, r.text);
    // The same place under another task leaves the text alone: the placeholder belongs to
    // completion.
    j.task = lsp::task::hover;
    EXPECT_EQ(lsp::gather_for(s, j)[0].text, r.text);
  }
}

// A child of the real executable on fresh pipes.
struct child {
  lsp::pipes p;
  int64_t process = 0;
  explicit child(std::string_view word) {
    platform::ignore_broken_pipe();
    p = lsp::make_pipes().value();
    process = lsp::start_process(QUOREL_EXE, word, p.jobs_read, p.answers_write);
    // The child has its own copies of these ends. While this process still held the write end of
    // the answers, a read up to their end would never see it.
    p.close_process_ends();
  }
  ~child() {
    p.close_server_ends();
    uint32_t code;
    // `ended` sets `process` to 0, so a child already waited for is not ended a second time.
    if (process) lsp::end_process(process, 0, code);
  }
  // Closes the jobs pipe, which the child reads as the end of its work, and waits up to 20 seconds
  // for its exit code. The starting 99 is a code no test expects, so a wait that fills in nothing
  // cannot pass for a result.
  uint32_t ended() {
    platform::close_descriptor(p.jobs_write);
    // The closed number may soon belong to another descriptor, so it must not stay here for the
    // destructor to close again.
    p.jobs_write = -1;
    uint32_t code = 99;
    EXPECT_TRUE(lsp::end_process(process, lsp::now_ms() + 20000, code));
    process = 0;
    return code;
  }
};

TEST(Child, ServeJobsFromTheBaseUntilItsProgramIsStale) {
  child base("--base");
  ASSERT_GT(base.process, 0);
  lsp::server s;
  s.options.system = "linux";
  s.documents = {{"file:///w/a.quorel", "/w/a.quorel", "const b: u8 = 300;\ndef main(): i32 { return 0; }\n"}};
  ASSERT_TRUE(s.put_state(base.p.jobs_write, s.documents));
  lsp::job j;
  int64_t deadline = lsp::now_ms() + 20000;
  // The same job goes over twice with unchanged documents: the base must stay alive after an
  // answer and repeat the note about 300 not fitting `u8`.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(lsp::put_job(base.p.jobs_write, j, s.documents));
    uint64_t status = 9;
    std::string text;
    ASSERT_TRUE(lsp::get_size(base.p.answers_read, status, deadline));
    ASSERT_TRUE(lsp::get_text(base.p.answers_read, text, deadline));
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(text.starts_with(std::string("/w/a.quorel") + '\0' + "file:///w/a.quorel [{")) << text;
  }
  // A changed document is taken in place: the note is gone.
  s.documents[0].text = "def main(): void {}\n";
  ASSERT_TRUE(lsp::put_job(base.p.jobs_write, j, s.documents));
  uint64_t status = 9;
  std::string text = "x";
  ASSERT_TRUE(lsp::get_size(base.p.answers_read, status, deadline));
  ASSERT_TRUE(lsp::get_text(base.p.answers_read, text, deadline));
  EXPECT_EQ(status, 0u);
  // The path and its zero byte with nothing after them stand for a file without notes. The zero is
  // appended as a character because a string made from a literal would stop at it.
  EXPECT_EQ(text, std::string("/w/a.quorel") + '\0');
  // `main` renamed: the base says its program is stale and ends.
  s.documents[0].text = "def start(): void {}\n";
  ASSERT_TRUE(lsp::put_job(base.p.jobs_write, j, s.documents));
  ASSERT_TRUE(lsp::get_size(base.p.answers_read, status, deadline));
  ASSERT_TRUE(lsp::get_text(base.p.answers_read, text, deadline));
  EXPECT_EQ(status, 2u);
  EXPECT_EQ(text, "");
  std::string rest;
  // Reading on to the end of the pipe shows that the base wrote nothing after the stale status and
  // left by itself, before `ended` closes its jobs.
  EXPECT_TRUE(lsp::get_until(base.p.answers_read, rest, deadline));
  EXPECT_EQ(rest, "");
  EXPECT_EQ(base.ended(), 0u);
}

// A state followed by no job at all is a normal end for a base, hence 0.
TEST(Child, EndABaseWhenItsJobsEnd) {
  child base("--base");
  lsp::server s;
  ASSERT_TRUE(s.put_state(base.p.jobs_write, {}));
  EXPECT_EQ(base.ended(), 0u);
}

TEST(Child, EndAWorkerWithoutAnswerForAJobOutOfRange) {
  child worker("--worker");
  lsp::server s;
  ASSERT_TRUE(s.put_state(worker.p.jobs_write, {}));
  // The job goes over in two parts with a pause between: a worker that left
  // on reading the bad task would leave the second part nobody to take it.
  ASSERT_TRUE(lsp::put_size(worker.p.jobs_write, 7) && lsp::put_size(worker.p.jobs_write, 0) &&
              lsp::put_size(worker.p.jobs_write, 0) && lsp::put_size(worker.p.jobs_write, 0) &&
              lsp::put_text(worker.p.jobs_write, "") && lsp::put_text(worker.p.jobs_write, "") &&
              lsp::put_text(worker.p.jobs_write, ""));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(lsp::put_size(worker.p.jobs_write, 0));
  EXPECT_EQ(worker.ended(), 1u);
  std::string out;
  // A pipe keeps what was written after its writer has ended, so an answer sent before the exit
  // would still show up here.
  EXPECT_TRUE(lsp::get_until(worker.p.answers_read, out, lsp::now_ms() + 5000));
  EXPECT_EQ(out, "");
}

// The state stops after the stamp and one size, and `ended` then closes the pipe. The worker must
// exit with 1 instead of taking the part it got for a whole state.
TEST(Child, EndAChildWhoseStateIsCut) {
  child worker("--worker");
  lsp::put_size(worker.p.jobs_write, lsp::protocol_stamp);
  lsp::put_size(worker.p.jobs_write, 0);
  EXPECT_EQ(worker.ended(), 1u);
}

}  // namespace
