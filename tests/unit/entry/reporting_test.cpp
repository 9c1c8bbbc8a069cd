// Note lines, the reporter's file order, the one-thread road and the list of
// the files read, on hand-made notes and sources.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "entry/news.h"
#include "entry/reporting.h"
#include "platform/platform.h"

namespace {

using analyzer::ec;
using analyzer::note;
using analyzer::source;
using entry::destination;

note make(uint32_t file, uint32_t offset, std::string detail, ec code = ec::syntax, bool warning = false) {
  note n;
  n.file = file;
  n.offset = offset;
  n.code = code;
  n.warning = warning;
  n.detail = std::move(detail);
  return n;
}

// Sources over fixed paths; a source views its path.
struct program {
  std::vector<std::string> paths;
  std::vector<source> sources;

  using texts = std::vector<std::pair<std::string, std::string>>;
  explicit program(texts files) {
    paths.reserve(files.size());
    for (auto& [path, text] : files) paths.push_back(path);
    for (size_t i = 0; i < files.size(); i++) sources.push_back(source::from(paths[i], files[i].second));
  }
  // Moving keeps the path texts where they are; a copy would not.
  program(program&&) = default;
  program(const program&) = delete;
};

TEST(NoteLine, PrintsPathPlaceCodeAndMessage) {
  program p(program::texts{{"a.quorel", "let x = 1;\nlet y = ;\n"}, {"b.quorel", "\xEF\xBB\xBFwhen\n  x"},
                                     {"odd\nname\x1b.quorel", "x"}});
  struct row {
    note n;
    std::string line;
  };
  note found = make(0, 19, "Expected a value.");
  found.found = true;
  found.length = 1;
  note at_end = make(0, 21, "Expected `}`.");
  at_end.found = true;
  at_end.length = 0;
  note instanced = make(0, 4, "The name is declared twice.", ec::duplicate);
  instanced.instance = "in `f<i32>`";
  const row rows[] = {
      {make(0, 0, "A message."), "a.quorel:1:1: syntax: A message."},
      {make(0, 15, "Unused.", ec::undefined, true), "a.quorel:2:5: warning: undefined: Unused."},
      {found, "a.quorel:2:9: syntax: Expected a value. Found `;`."},
      {at_end, "a.quorel:3:1: syntax: Expected `}`. Found the end of the file."},
      {instanced, "a.quorel:1:5: duplicate: The name is declared twice. (in `f<i32>`)"},
      // The byte-order mark is not counted: offset 7 is the `x` after it.
      {make(1, 7, "Here.", ec::char_), "b.quorel:2:3: char: Here."},
      // A file number that names no source has no place.
      {make(9, 3, "Lost.", ec::mismatch), "<unknown file>:0:0: mismatch: Lost."},
      // Control bytes of a path are escaped, so that a note stays one line.
      {make(2, 0, "Odd name."), "odd\\nname\\x1b.quorel:1:1: syntax: Odd name."},
  };
  for (const row& r : rows) EXPECT_EQ(entry::note_line(r.n, p.sources), r.line);
}

TEST(NoteLine, StandardOutputAndErrorOutputEachGetWholeLines) {
  program p(program::texts{{"a.quorel", "x"}});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  entry::report_note(make(0, 0, "One."), p.sources, destination::output);
  entry::report_note(make(0, 0, "Two."), p.sources, destination::errors);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "a.quorel:1:1: syntax: Two.\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a.quorel:1:1: syntax: One.\n");
}

program three_files() { return program(program::texts{{"f0", "a\nb\n"}, {"f1", "c\nd\n"}, {"f2", "e\nf\n"}}); }

// Runs the reporter over the given news and answers what it printed.
std::string reported(const program& p, std::vector<entry::news> sent) {
  entry::channel heard;
  for (auto& x : sent) EXPECT_TRUE(heard.send(x));
  testing::internal::CaptureStdout();
  entry::report_notes(heard, p.sources, destination::output);
  return testing::internal::GetCapturedStdout();
}

TEST(Reporter, NotesOfLaterFilesWaitUntilEveryEarlierFileIsRead) {
  program p = three_files();
  using entry::news;
  std::vector<news> sent;
  sent.push_back(news::noted(make(2, 0, "two-a")));
  sent.push_back(news::noted(make(1, 0, "one-a")));
  sent.push_back(news::noted(make(0, 2, "zero-a")));
  sent.push_back(news::read(2));
  sent.push_back(news::noted(make(2, 2, "two-b")));
  sent.push_back(news::noted(make(1, 2, "one-b")));
  sent.push_back(news::read(0));  // file 1's notes may print now, file 2's not
  sent.push_back(news::noted(make(1, 2, "one-c")));
  sent.push_back(news::noted(make(2, 0, "two-c")));
  sent.push_back(news::read(1));  // files 1 and 2 are done: file 2's held notes follow
  sent.push_back(news::noted(make(0, 0, "check-zero")));
  sent.push_back(news::noted(make(2, 0, "check-two")));
  sent.push_back(news::ended());
  EXPECT_EQ(reported(p, std::move(sent)),
            "f0:2:1: syntax: zero-a\n"
            "f1:1:1: syntax: one-a\n"
            "f1:2:1: syntax: one-b\n"
            "f1:2:1: syntax: one-c\n"
            "f2:1:1: syntax: two-a\n"
            "f2:2:1: syntax: two-b\n"
            "f2:1:1: syntax: two-c\n"
            "f0:1:1: syntax: check-zero\n"
            "f2:1:1: syntax: check-two\n");
}

TEST(Reporter, EndedWhileHoldingPrintsTheHeldNotesInFileOrder) {
  program p = three_files();
  using entry::news;
  std::vector<news> sent;
  sent.push_back(news::noted(make(2, 0, "two")));
  sent.push_back(news::noted(make(1, 0, "one-a")));
  sent.push_back(news::noted(make(2, 2, "two-b")));
  sent.push_back(news::noted(make(1, 2, "one-b")));
  sent.push_back(news::noted(make(7, 0, "no such file")));  // not held: no file 7 will be read
  sent.push_back(news::ended());
  EXPECT_EQ(reported(p, std::move(sent)),
            "<unknown file>:0:0: syntax: no such file\n"
            "f1:1:1: syntax: one-a\n"
            "f1:2:1: syntax: one-b\n"
            "f2:1:1: syntax: two\n"
            "f2:2:1: syntax: two-b\n");
}

TEST(Reporter, ReadsOfUnknownFilesAreIgnoredAndTheChannelClosesAtTheEnd) {
  program p = three_files();
  entry::channel heard;
  heard.send(entry::news::read(40));
  heard.send(entry::news::read(0));
  heard.send(entry::news::ended());
  heard.send(entry::news::noted(make(0, 0, "after the end")));
  testing::internal::CaptureStdout();
  entry::report_notes(heard, p.sources, destination::output);
  // What came after `ended` is not lost, and later news is refused.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "f0:1:1: syntax: after the end\n");
  EXPECT_TRUE(heard.closed());
  entry::news late = entry::news::noted(make(1, 0, "late"));
  EXPECT_FALSE(heard.send(late));
  EXPECT_EQ(late.made.detail, "late");  // left with the sender
}

// The reporting state of a road over the given program.
struct road {
  program p;
  entry::reporting r;
  explicit road(program prog, bool one_thread) : p(std::move(prog)) {
    r.sources = &p.sources;
    r.one_thread = one_thread;
  }
};

TEST(Reporting, CountsWarningsApartFromErrorsAndPrintsAtOnceInOneThreadMode) {
  road rd(three_files(), true);
  testing::internal::CaptureStdout();
  note a = make(1, 0, "e1");
  note b = make(0, 0, "w1", ec::undefined, true);
  note c = make(0, 2, "e2");
  rd.r.noted(a);
  rd.r.read(1);  // nothing is queued in one-thread mode
  rd.r.noted(b);
  rd.r.noted(c);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "f1:1:1: syntax: e1\nf0:1:1: warning: undefined: w1\nf0:2:1: syntax: e2\n");
  EXPECT_EQ(rd.r.errors.load(), 2u);
  EXPECT_EQ(rd.r.warnings.load(), 1u);
  rd.r.heard.close();  // the channel held nothing
}

TEST(Reporting, ANoteTheChannelRefusesIsPrintedAtOnce) {
  road rd(three_files(), false);
  rd.r.heard.close();
  note n = make(2, 0, "refused");
  testing::internal::CaptureStdout();
  rd.r.noted(n);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "f2:1:1: syntax: refused\n");
  EXPECT_EQ(rd.r.errors.load(), 1u);
}

std::optional<platform::thread> no_thread(void (*)(void*), void*, size_t) { return std::nullopt; }

TEST(Reporting, WithoutAReporterThreadQueuedNotesPrintInFileOrderAndLaterOnesAtOnce) {
  road rd(three_files(), false);
  note a = make(2, 0, "two");
  note b = make(0, 0, "zero");
  note c = make(1, 0, "one");
  rd.r.noted(a);
  rd.r.noted(b);
  rd.r.noted(c);
  rd.r.read(0);
  rd.r.read(1);
  rd.r.read(2);
  testing::internal::CaptureStdout();
  rd.r.start_reporter(no_thread);
  EXPECT_TRUE(rd.r.one_thread.load());
  EXPECT_TRUE(rd.r.handles.empty());
  note d = make(0, 2, "check");
  rd.r.noted(d);
  rd.r.finish();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "f0:1:1: syntax: zero\nf1:1:1: syntax: one\nf2:1:1: syntax: two\nf0:2:1: syntax: check\n");
}

std::atomic<int> reporters_started{0};
std::optional<platform::thread> counted_thread(void (*body)(void*), void* arg, size_t stack) {
  reporters_started.fetch_add(1);
  return platform::start_thread(body, arg, stack);
}

// Until a note is made there is nothing to print: the reporter thread starts
// with the first note of the check, and never for a program that makes none.
TEST(Reporting, TheReporterThreadStartsWithTheFirstNote) {
  for (bool noting : {true, false}) {
    road rd(three_files(), false);
    rd.r.read(0);
    rd.r.read(1);
    rd.r.read(2);
    reporters_started = 0;
    testing::internal::CaptureStdout();
    rd.r.start_reporter(counted_thread);
    EXPECT_EQ(reporters_started.load(), 0);
    if (noting) {
      note a = make(1, 2, "late");
      note b = make(0, 0, "later");
      rd.r.noted(a);
      rd.r.noted(b);
    }
    EXPECT_EQ(reporters_started.load(), noting ? 1 : 0);
    rd.r.finish();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              noting ? "f1:2:1: syntax: late\nf0:1:1: syntax: later\n" : "");
    EXPECT_TRUE(rd.r.heard.closed());
    EXPECT_TRUE(rd.r.handles.empty());
  }
}

// Several parsing threads make notes of their own files in any order while
// the names are merged, and so `read` is sent, in file order; the output is
// the same as that of one thread.
TEST(Reporting, NotesMadeOnManyThreadsPrintGroupedByFile) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 24; i++) files.push_back({"file" + std::to_string(i), "x\ny\nz\n"});
  std::string expected;
  for (int i = 0; i < 24; i++)
    for (int k = 0; k < 5; k++)
      expected += "file" + std::to_string(i) + ":" + std::to_string(k % 3 + 1) + ":1: syntax: n" +
                  std::to_string(k) + "\n";
  expected += "file3:1:1: syntax: checked\n";
  for (int round = 0; round < 5; round++) {
    road rd(program(files), false);
    std::atomic<uint32_t> next_file{0};
    std::atomic<uint32_t> merged{0};
    auto parse = [&] {
      for (;;) {
        uint32_t f = next_file.fetch_add(1);
        if (f >= 24) return;
        for (int k = 0; k < 5; k++) {
          note n = make(f, static_cast<uint32_t>((k % 3) * 2), "n" + std::to_string(k));
          rd.r.noted(n);
          if (k == 2) std::this_thread::yield();
        }
        while (merged.load() != f) std::this_thread::yield();
        rd.r.read(f);
        merged.store(f + 1);
      }
    };
    std::vector<std::thread> parsers;
    for (int t = 0; t < 4; t++) parsers.emplace_back(parse);
    for (auto& t : parsers) t.join();
    testing::internal::CaptureStdout();
    rd.r.start_reporter();
    note last = make(3, 0, "checked");
    rd.r.noted(last);
    rd.r.finish();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected) << "round " << round;
    EXPECT_EQ(rd.r.errors.load(), 24u * 5 + 1);
  }
}

std::string temp_folder() {
  char pattern[] = "/tmp/quorel-deps-XXXXXX";
  const char* made = mkdtemp(pattern);
  return made ? made : "";
}

TEST(Deps, ListsEveryFileButTheBuiltInModuleThenTheExtras) {
  using platform::write_error;
  std::string folder = temp_folder();
  ASSERT_FALSE(folder.empty());
  std::string path = folder + "/deps.txt";
  ASSERT_TRUE(platform::write_file(path, "old content that is replaced\n"));
  const analyzer::file_list files = {"main.quorel", "<built-in>", "core/a.quorel", "lib/x.quorel"};
  const std::vector<std::string_view> icons = {"app.ico"};
  ASSERT_EQ(entry::write_deps(path, files, icons), write_error::none);
  EXPECT_EQ(platform::read_file(path).value_or("?"), "main.quorel\ncore/a.quorel\nlib/x.quorel\napp.ico\n");
  ASSERT_EQ(entry::write_deps(path, files, {}), write_error::none);
  EXPECT_EQ(platform::read_file(path).value_or("?"), "main.quorel\ncore/a.quorel\nlib/x.quorel\n");
  // A list named through a link is written where the link points; the link stays.
  std::string target = folder + "/target.txt";
  ASSERT_EQ(symlink(target.c_str(), (folder + "/link.txt").c_str()), 0);
  ASSERT_EQ(entry::write_deps(folder + "/link.txt", files, {}), write_error::none);
  EXPECT_EQ(platform::read_file(target).value_or("?"), "main.quorel\ncore/a.quorel\nlib/x.quorel\n");
  EXPECT_EQ(platform::real_path(folder + "/link.txt").value_or("?"), platform::real_path(target).value_or("!"));
  // A path with a line feed is still one line of the list.
  const analyzer::file_list odd = {"line\nfeed.quorel", "bell\x07.quorel"};
  ASSERT_EQ(entry::write_deps(path, odd, {}), write_error::none);
  EXPECT_EQ(platform::read_file(path).value_or("?"), "line\\nfeed.quorel\nbell\\x07.quorel\n");
  EXPECT_EQ(entry::write_deps(folder + "/no/such/folder/deps.txt", files, {}), write_error::not_found);
  EXPECT_EQ(entry::write_deps(folder, files, {}), write_error::not_a_file);  // a folder is no list
  EXPECT_EQ(entry::write_deps(std::string_view("a\0b", 3), files, {}), write_error::not_found);
  EXPECT_EQ(entry::write_deps("", files, {}), write_error::not_found);
  // Nor is a file it names, by whatever name.
  const std::string source = folder + "/main.quorel";
  ASSERT_TRUE(platform::write_file(source, "module app;\n"));
  ASSERT_EQ(::link(source.c_str(), (folder + "/other").c_str()), 0);
  const analyzer::file_list read = {source};
  EXPECT_EQ(entry::write_deps(folder + "/other", read, {}), write_error::source_file);
  EXPECT_EQ(platform::read_file(source).value_or("?"), "module app;\n");
  // Standard output, a pipe here, is written in place.
  int ends[2];
  ASSERT_TRUE(platform::make_pipe(ends[0], ends[1]));
  EXPECT_EQ(entry::write_deps("/proc/self/fd/" + std::to_string(ends[1]), read, {}), write_error::none);
  platform::close_descriptor(ends[1]);
  char got[64];
  const long n = platform::read_some(ends[0], got, sizeof got);
  platform::close_descriptor(ends[0]);
  EXPECT_EQ(std::string(got, n > 0 ? size_t(n) : 0), source + "\n");
  std::string cmd = "rm -rf '" + folder + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
