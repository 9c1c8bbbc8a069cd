/*
 * Checks reads and writes on pipes with their deadlines, the start and end of child processes, and
 * the messages that carry a server's state and jobs to a child. The protocol tests write first and
 * read back in the same process, so what they write must fit the pipe's buffer and be read in the
 * order it was written. The last test has a real child store its input in a file, then decodes
 * that file with the reading functions.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "children.h"
#include "server/pipes.h"
#include "server/protocol.h"

namespace {

// Owns both ends of a pipe for one scope. A test that closes an end by hand must set it to -1, or
// the destructor would close the same number again, which could by then belong to another open
// file.
struct pipe_pair {
  int read_end = -1, write_end = -1;
  pipe_pair() { platform::make_pipe(read_end, write_end); }
  ~pipe_pair() {
    platform::close_descriptor(read_end);
    close_writer();
  }
  void close_writer() {
    platform::close_descriptor(write_end);
    write_end = -1;
  }
};

TEST(Pipes, ReadTextsAndWaitWithDeadlines) {
  // The last block writes to a pipe nobody reads. Without this call the signal for a broken pipe
  // would end the test process before put_text could return false.
  platform::ignore_broken_pipe();
  {
    pipe_pair p;
    // The result is 1 although the pipe is empty, as the zero time-out on the next line shows.
    EXPECT_EQ(platform::wait_readable(p.read_end, -1), 1);  // a negative time-out does not wait
    EXPECT_EQ(platform::wait_readable(p.read_end, 0), 0);
    ASSERT_TRUE(lsp::put_text(p.write_end, ""));
    // The zero byte in the middle must arrive with the rest, so it cannot mark the end of a text.
    ASSERT_TRUE(lsp::put_text(p.write_end, std::string("a\0b", 3)));
    EXPECT_EQ(platform::wait_readable(p.read_end, 0), 1);
    // The old content shows that a read replaces the string, even with an empty text.
    std::string text = "old";
    // Deadline 0 is long past, yet the read succeeds because its bytes are already in the pipe.
    EXPECT_TRUE(lsp::get_text(p.read_end, text, 0));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(lsp::get_text(p.read_end, text, lsp::now_ms() + 1000));
    EXPECT_EQ(text, std::string("a\0b", 3));
    // Nothing comes: the deadline ends the read.
    int64_t began = lsp::now_ms();
    EXPECT_FALSE(lsp::get_text(p.read_end, text, began + 50));
    EXPECT_GE(lsp::now_ms() - began, 50);
    std::string until;
    EXPECT_FALSE(lsp::get_until(p.read_end, until, lsp::now_ms() + 20));
  }
  {
    // A pipe whose writer closed: readable at once; a whole read fails, a
    // read to the end succeeds with what it has.
    pipe_pair p;
    // Eight different bytes, so a lost or swapped one changes the value.
    lsp::put_size(p.write_end, 0x0102030405060708u);
    lsp::put_all(p.write_end, "xyz");
    p.close_writer();
    EXPECT_EQ(platform::wait_readable(p.read_end, 0), 1);
    uint64_t value = 0;
    EXPECT_TRUE(lsp::get_size(p.read_end, value, 0));
    EXPECT_EQ(value, 0x0102030405060708u);
    std::string rest;
    // Four bytes are asked for and three are left: the read fails but keeps what it got.
    EXPECT_FALSE(lsp::get_all(p.read_end, rest, 4, 0));
    EXPECT_EQ(rest, "xyz");
    std::string none;
    // The closed writer makes this a success with nothing read; with the writer open, the same
    // call above ran into its deadline.
    EXPECT_TRUE(lsp::get_until(p.read_end, none, lsp::now_ms() + 1000));
    EXPECT_EQ(none, "");
  }
  {
    pipe_pair p;
    platform::close_descriptor(p.read_end);
    p.read_end = -1;
    EXPECT_FALSE(lsp::put_text(p.write_end, "to nobody"));
  }
}

TEST(Pipes, EndProcessesByThemselvesOrAtTheDeadline) {
  std::string dir = servertest::temp_folder();
  // The second argument tells the two children apart. With `exec`, sleep takes over the shell's
  // own process, so ending that process leaves no sleep behind.
  std::string program = servertest::script(dir, "if [ \"$2\" = --worker ]; then exit 5; fi\nexec sleep 20");
  std::optional<lsp::pipes> p = lsp::make_pipes();
  ASSERT_TRUE(p);
  int64_t ends_itself = lsp::start_process(program, "--worker", p->jobs_read, p->answers_write);
  int64_t sleeps = lsp::start_process(program, "--base", p->jobs_read, p->answers_write);
  // Both starts need these ends open, so they are closed only after the second one.
  p->close_process_ends();
  p->close_server_ends();
  ASSERT_GT(ends_itself, 0);
  ASSERT_GT(sleeps, 0);
  uint32_t code = 0;
  EXPECT_TRUE(lsp::end_process(ends_itself, lsp::now_ms() + 5000, code));
  EXPECT_EQ(code, 5u);
  int64_t began = lsp::now_ms();
  // The deadline has passed, so the sleeping child is ended at once, with false and code 1. The
  // time limit below shows that its 20 seconds were not waited for.
  EXPECT_FALSE(lsp::end_process(sleeps, 0, code));
  EXPECT_EQ(code, 1u);
  EXPECT_LT(lsp::now_ms() - began, 2000);
  // No program: nothing starts.
  EXPECT_EQ(lsp::start_process(dir + "/missing", "--worker", 0, 1), 0);
  // A folder exists but cannot be run, so it must fail like a missing file.
  EXPECT_EQ(lsp::start_process(dir, "--worker", 0, 1), 0);
}

TEST(Protocol, CarryTheStateAndJobsOverThePipe) {
  pipe_pair p;
  lsp::server s;
  s.options.native = true;
  s.options.system = "windows";
  s.touched = "/w/t.quorel";
  s.entry = "/w/e.quorel";
  s.libraries = {"std=/lib/std", "json=/lib/json"};
  s.roots = {"/w", "/v"};
  std::vector<lsp::document> documents = {{"file:///w/a.quorel", "/w/a.quorel", "a text"}, {"untitled:1", "", ""}};
  ASSERT_TRUE(s.put_state(p.write_end, documents));
  lsp::job j;
  j.task = lsp::task::refer;
  j.strict = true;
  j.path = "/w/a.quorel";
  j.line = 3;
  j.character = 9;
  j.touched = "/w/t.quorel";
  ASSERT_TRUE(lsp::put_job(p.write_end, j, {}));
  // Any non-zero strict flag reads as true; line and character keep their low 32 bits.
  for (uint64_t v : {uint64_t{2}, uint64_t{5}, uint64_t{2}, uint64_t{0x100000007}}) lsp::put_size(p.write_end, v);
  // These texts and the documents complete a second job written field by field. Its character
  // 0x100000007 is read back as 7.
  lsp::put_text(p.write_end, "");
  lsp::put_text(p.write_end, "");
  lsp::put_text(p.write_end, "");
  lsp::put_documents(p.write_end, documents);
  std::string bytes;
  // The state starts with eight bytes that get_state does not read; the next test checks them as
  // the stamp. Left in the pipe, they would shift every field after them.
  lsp::get_all(p.read_end, bytes, 8, 0);
  bytes.clear();

  lsp::server child;
  ASSERT_TRUE(child.get_state(p.read_end));
  EXPECT_TRUE(child.options.native);
  EXPECT_EQ(child.options.system, "windows");
  EXPECT_EQ(child.touched, "/w/t.quorel");
  EXPECT_EQ(child.entry, "/w/e.quorel");
  EXPECT_EQ(child.libraries, s.libraries);
  EXPECT_EQ(child.roots, s.roots);
  ASSERT_EQ(child.documents.size(), 2u);
  EXPECT_EQ(child.documents[0].text, "a text");
  EXPECT_EQ(child.documents[1].uri, "untitled:1");

  lsp::job got;
  ASSERT_TRUE(lsp::get_job(p.read_end, got, child.documents));
  EXPECT_EQ(got.task, lsp::task::refer);
  EXPECT_TRUE(got.strict);
  EXPECT_EQ(got.path, "/w/a.quorel");
  EXPECT_EQ(got.line, 3u);
  EXPECT_EQ(got.character, 9u);
  EXPECT_EQ(got.touched, "/w/t.quorel");
  EXPECT_EQ(got.entry, "");
  EXPECT_TRUE(child.documents.empty());  // the job's documents replace them
  ASSERT_TRUE(lsp::get_job(p.read_end, got, child.documents));
  EXPECT_EQ(got.task, lsp::task::complete);
  EXPECT_TRUE(got.strict);
  EXPECT_EQ(got.character, 7u);
  EXPECT_EQ(child.documents.size(), 2u);
  // Task 7 is no task.
  j.task = static_cast<lsp::task>(7);
  lsp::put_job(p.write_end, j, {});
  EXPECT_FALSE(lsp::get_job(p.read_end, got, child.documents));
}

TEST(Protocol, SendAWorkerItsDocumentsWithTheJobOnly) {
  servertest::environment_set no_base("QUOREL_LSP_BASE", "0");
  servertest::logged_server f;
  std::string captured = f.dir + "/input";
  // `cat` ends only at the end of its input, so the one-byte answer is printed after the whole
  // message is in the file.
  f.s.child_program = servertest::script(f.dir, "cat > \"$(dirname \"$0\")/input\"; printf '\\0'");
  f.s.documents = {{"file:///w/a.quorel", "/w/a.quorel", "text of a"}};
  lsp::job j;
  j.task = lsp::task::hover;
  std::string answer;
  ASSERT_TRUE(f.s.fork_job(j, answer));
  EXPECT_EQ(answer, std::string(1, '\0'));
  std::string input = platform::read_file(captured).value_or("");
  std::string dir = servertest::temp_folder();
  platform::write_file(dir + "/in", input);
  int fd = ::open((dir + "/in").c_str(), O_RDONLY | O_CLOEXEC);
  uint64_t stamp = 0;
  ASSERT_TRUE(lsp::get_size(fd, stamp, 0));
  EXPECT_EQ(stamp, lsp::protocol_stamp);
  lsp::server child;
  ASSERT_TRUE(child.get_state(fd));
  // The state sent to a worker carries no documents; they come with the job read next.
  EXPECT_TRUE(child.documents.empty());
  lsp::job got;
  ASSERT_TRUE(lsp::get_job(fd, got, child.documents));
  EXPECT_EQ(got.task, lsp::task::hover);
  ASSERT_EQ(child.documents.size(), 1u);
  EXPECT_EQ(child.documents[0].text, "text of a");
  char extra;
  // A read of 0 bytes means the end of the file: nothing follows the job.
  EXPECT_EQ(::read(fd, &extra, 1), 0);
  ::close(fd);
}

}  // namespace
