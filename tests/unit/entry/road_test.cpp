// The compile road over toolchain trees laid out in a scratch folder: the
// early refusals, the reading in waves with its notes, and the list of the
// files read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "entry/job.h"
#include "entry/road.h"
#include "platform/platform.h"
#include "stand_in_core.h"

namespace {

using entry_test::stand_in_core;

// A scratch folder holding a toolchain tree; the executable is taken to be
// `bin/quorel` in it.
class tree {
 public:
  // Only the folder `bin` is made, never an executable in it: the road runs inside this process
  // and is just handed the path `exe()` gives.
  tree() {
    char pattern[] = "/tmp/quorel-road-XXXXXX";
    char* made = mkdtemp(pattern);
    root_ = made ? std::string(made) : std::string();
    folder("bin");
  }
  ~tree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // A copy would remove the same folder a second time, and while the other still uses it.
  tree(const tree&) = delete;
  tree& operator=(const tree&) = delete;

  // Joins the texts without normalizing them, so that expected messages and lists can be compared
  // byte for byte.
  std::string at(const std::string& relative) const { return root_ + "/" + relative; }
  std::string exe() const { return at("bin/quorel"); }
  // Makes the parent folders first and replaces a file that exists, which lets a loop rewrite one
  // file for each row. A failed assertion here leaves only this helper; the test goes on.
  void file(const std::string& relative, const std::string& text) const {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(at(relative)).parent_path(), ignored);
    ASSERT_TRUE(platform::write_file(at(relative), text)) << relative;
  }
  void folder(const std::string& relative) const {
    std::error_code ignored;
    std::filesystem::create_directories(at(relative), ignored);
  }

 private:
  std::string root_;
};

// A job with texts of its own; the job's views point into them.
struct order {
  // Tests fill these and may change them until `job()` is called.
  std::vector<std::string> files, libraries, icons;
  std::vector<std::string_view> file_views, library_views, icon_views;
  std::string deps, output;
  entry::job j;

  // One thread and Linux unless a test says otherwise. Flags are set on `j` directly.
  order() {
    j.system = "linux";
    j.threads = 1;
  }
  // Takes the views afresh on each call, since a vector that grew may have moved its strings.
  // `files`, `libraries`, `icons`, `deps` and `output` set straight on `j` are overwritten here,
  // so tests set the order's own members instead. The reference returned is to a member, so the
  // order must outlive its use.
  const entry::job& job() {
    file_views.assign(files.begin(), files.end());
    library_views.assign(libraries.begin(), libraries.end());
    icon_views.assign(icons.begin(), icons.end());
    j.files = file_views;
    j.libraries = library_views;
    j.icons = icon_views;
    j.deps = deps;
    j.output = output;
    return j;
  }
};

struct outcome {
  int64_t code = 0;
  std::string out, err;
};

// Runs the road in this process with both output streams captured. The job's views are taken
// first, and both captures are ended before returning, as gtest allows only one capture of a
// stream at a time.
outcome run(order& o, const tree& t) {
  const entry::job& j = o.job();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  outcome got;
  got.code = entry::work_from(j, t.exe());
  got.err = testing::internal::GetCapturedStderr();
  got.out = testing::internal::GetCapturedStdout();
  return got;
}

// Each row gives one reason to refuse, except the first, whose three faults show that the opposed
// options are told first. The command ends with 2, prints nothing to standard output and leaves no
// list of files.
TEST(Road, RefusalsBeforeAnythingIsRead) {
  tree t;
  t.folder("lib");
  std::string lib = t.at("lib");
  struct row {
    const char* what;
    bool core, runtime, builds, opposed;
    std::vector<std::string> libraries;
    std::string err;
  };
  // The rows with a bad module name point at a directory that exists, so only the name can be at
  // fault: `9x` starts with a digit, and `a::` has nothing after its last `::`.
  const row rows[] = {
      {"opposed wins over a bad library and a missing core", false, false, false, true, {"json"},
       "quorel: `--fast` leaves out the checks `--checks` asks for, so only one of them is given\n"},
      {"no equals sign", true, true, false, false, {"json"},
       "quorel: `--lib json` names no library: write `NAME=DIR`\n"},
      {"a name that is no module path", true, true, false, false, {"9x=" + lib},
       "quorel: `--lib 9x=" + lib + "` names no module: write its path, as `json` or `std::yaml`\n"},
      {"a trailing ::", true, true, false, false, {"a::=" + lib},
       "quorel: `--lib a::=" + lib + "` names no module: write its path, as `json` or `std::yaml`\n"},
      {"no folder; only the first bad value is told", true, true, false, false, {"json=", "x"},
       "quorel: `--lib json=` names no library: write `NAME=DIR`, of a directory\n"},
      {"no core", false, true, false, false, {},
       "quorel: no `core` folder is beside the compiler or above it, and every program reads one\n"},
      {"a build without its runtime", true, false, true, false, {},
       "quorel: no `runtime` folder is beside the compiler or above it, and every executable is built with its "
       "runtime\n"},
  };
  for (const row& r : rows) {
    std::error_code ignored;
    // The tree is shared by the rows, so the toolchain folders of the row before must go first.
    std::filesystem::remove_all(t.at("core"), ignored);
    std::filesystem::remove_all(t.at("runtime"), ignored);
    if (r.core) t.folder("core");
    if (r.runtime) t.folder("runtime");
    order o;
    o.files = {"main.quorel"};  // never read: it does not exist and no message says so
    o.libraries = r.libraries;
    // A list is asked for in each row, so its absence at the end shows that the road stopped
    // before writing one.
    o.deps = t.at("deps.txt");
    o.j.builds = r.builds;
    o.j.opposed = r.opposed;
    o.output = t.at("app");
    outcome got = run(o, t);
    EXPECT_EQ(got.code, 2) << r.what;
    EXPECT_EQ(got.err, r.err) << r.what;
    EXPECT_EQ(got.out, "") << r.what;
    EXPECT_EQ(platform::kind_of(t.at("deps.txt")), platform::file_kind::none) << r.what;
  }
}

// Both `bin/core` and the `core` one level up would do for `bin/quorel`. The list of files read
// tells which was taken: it names `near.quorel` and not `far.quorel`.
TEST(Road, TheToolchainFolderNearestTheExecutableIsTaken) {
  tree t;
  t.file("core/far.quorel", "module core;\n");
  t.file("bin/core/near.quorel", "module core;\n");
  t.file("main.quorel", "module app;\n");
  order o;
  o.files = {t.at("main.quorel")};
  o.deps = t.at("deps.txt");
  run(o, t);
  EXPECT_EQ(platform::read_file(t.at("deps.txt")).value_or("?"),
            t.at("main.quorel") + "\n" + t.at("bin") + "/core/near.quorel\n");
}

// Every unreadable file is told, in the order given, and not just the first. The empty file gets
// no message, since a file without text can still be read. Neither notes nor a statistics line
// follow.
TEST(Road, AGivenFileThatCannotBeReadIsAToolMessage) {
  tree t;
  t.folder("core");
  t.file("empty.quorel", "");
  t.folder("dir.quorel");
  order o;
  o.files = {t.at("empty.quorel"), t.at("missing.quorel"), t.at("dir.quorel")};
  outcome got = run(o, t);
  EXPECT_EQ(got.code, 2);
  EXPECT_EQ(got.err, "quorel: `" + t.at("missing.quorel") + "` cannot be read\nquorel: `" + t.at("dir.quorel") +
                         "` cannot be read\n");
  EXPECT_EQ(got.out, "");
}

TEST(Road, BuildForLinuxWithIconOptionsSaysSoAndGoesOn) {
  tree t;
  t.folder("core");
  t.folder("runtime");
  t.file("main.quorel", "module app;\n");
  order o;
  o.files = {t.at("main.quorel")};
  // The icon file is never made: for Linux the option alone brings the message.
  o.icons = {t.at("app.ico")};
  o.output = t.at("app");
  o.j.builds = true;
  o.j.native = true;
  outcome got = run(o, t);
  // Only the start is compared, because the road goes on to the build and has more to say about a
  // program without `main`.
  EXPECT_TRUE(got.err.starts_with("quorel: `--icon`, `--title`, `--semv`, and `--windowed` are for Windows "
                                  "executables, so this one is built without them\n"))
      << got.err;
}

TEST(Road, OutputPathsOfWindowsBuildsGetTheirSuffix) {
  struct row {
    const char* given;
    bool builds;
    const char* system;
    const char* settled;
  };
  // The suffix is added only when the last part of the path has none. A leading dot starts a name,
  // so `.profile` gets `.exe`; the dot of the folder `out.d` does not count; the bare dot ending
  // `a.` does. Other systems and commands that do not build keep the path as given.
  const row rows[] = {
      {"app", true, "windows", "app.exe"},         {"app.bin", true, "windows", "app.bin"},
      {".profile", true, "windows", ".profile.exe"}, {"out.d/app", true, "windows", "out.d/app.exe"},
      {"a.", true, "windows", "a."},               {"app", true, "linux", "app"},
      {"app", false, "windows", "app"},
  };
  for (const row& r : rows) EXPECT_EQ(entry::output_path(r.given, r.builds, r.system), r.settled) << r.given;
}

// A program of four given files with notes in each, a core tree with one
// broken file, and a library reached by an import. The first file's import
// stands after its module line, which only the check notes.
void lay_out_program(const tree& t) {
  t.file("core/a.quorel", "module core;\n");
  // Broken on purpose, so that a core file has a note to place among the others; `core/a.quorel`
  // has none.
  t.file("core/deep/b.quorel", "module core;\ndef ( {\n");
  t.file("util/util.quorel", "module util;\ndef broken(: void;\n");
  t.file("util/log/log.quorel", "module util::log;\n");
  // 200 declarations each make the first and third files much longer than the second and fourth.
  // With several threads the short files then tend to be done first, which puts the printing order
  // to the test.
  std::string filler, more;
  for (int i = 0; i < 200; i++) {
    filler += "pub var v" + std::to_string(i) + ": i32 = " + std::to_string(i) + ";\n";
    more += "pub var w" + std::to_string(i) + ": i32 = " + std::to_string(i) + ";\n";
  }
  t.file("one.quorel", "module app;\nimport util;\n" + filler + "def f( {\nstruct {\n");
  // Its import is what brings `util/log/log.quorel` in. The third line has its fault at column 5.
  t.file("two.quorel", "\xEF\xBB\xBFimport util::log;\nmodule app;\nval := 1;\n");
  t.file("three.quorel", "module app;\n" + more + "}}}\n");
  t.file("four.quorel", "module app;\nconst ;\n");
}

// The same command for each thread count, so that any difference between two runs comes from the
// threads.
order program_order(const tree& t, uint32_t threads) {
  order o;
  o.files = {t.at("one.quorel"), t.at("two.quorel"), t.at("three.quorel"), t.at("four.quorel")};
  o.libraries = {"util=" + t.at("util")};
  o.deps = t.at("deps.txt");
  o.j.threads = threads;
  return o;
}

// The file of each note line, in the order printed.
std::vector<std::string> files_of(const std::string& lines) {
  std::vector<std::string> files;
  size_t at = 0;
  while (at < lines.size()) {
    size_t end = lines.find('\n', at);
    std::string line = lines.substr(at, end - at);
    // The path ends at the first colon, so paths must hold none. The statistics line has no colon
    // and is kept whole, which the test below relies on. The text must end with a line feed, as
    // the next line is taken to start just after one.
    files.push_back(line.substr(0, line.find(':')));
    at = end + 1;
  }
  return files;
}

// The output of one thread is checked in detail and then serves as the pattern for the other
// thread counts.
TEST(Road, NotesPrintGroupedByFileInFileOrderAtEveryThreadCount) {
  tree t;
  lay_out_program(t);
  order single = program_order(t, 1);
  outcome one = run(single, t);
  EXPECT_EQ(one.code, 2);
  // Given files first, then the core files, then the library's; then the
  // notes of the check and the statistics line.
  std::vector<std::string> seen;
  // Neighbouring lines of one file become one entry, so the number of notes in a file does not
  // matter, while a file whose notes are split up shows twice.
  for (const std::string& f : files_of(one.out))
    if (seen.empty() || seen.back() != f) seen.push_back(f);
  // The seven entries compared next and the statistics line make eight; with fewer, the range
  // below would run past the end.
  ASSERT_GE(seen.size(), 8u) << one.out;
  // `core/a.quorel` and `util/log/log.quorel` are read but have no notes, so they do not appear.
  // `one.quorel` comes a second time because its misplaced import is noted only by the check.
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 7),
            (std::vector<std::string>{t.at("one.quorel"), t.at("two.quorel"), t.at("three.quorel"),
                                      t.at("four.quorel"), t.at("core/deep/b.quorel"), t.at("util/util.quorel"),
                                      t.at("one.quorel")}))
      << one.out;
  EXPECT_NE(one.out.find(t.at("one.quorel") + ":2:1: invalid: "), std::string::npos) << one.out;
  EXPECT_TRUE(seen.back().ends_with(" types")) << one.out;
  // The byte-order mark is not counted in columns.
  EXPECT_NE(one.out.find(t.at("two.quorel") + ":3:5: "), std::string::npos) << one.out;
  for (uint32_t threads : {2u, 8u}) {
    // Threads finish in a different order from run to run, so each count is tried three times, and
    // the outputs must match byte for byte.
    for (int round = 0; round < 3; round++) {
      order many = program_order(t, threads);
      outcome got = run(many, t);
      EXPECT_EQ(got.code, one.code);
      EXPECT_EQ(got.out, one.out) << threads << " threads";
      EXPECT_EQ(got.err, one.err) << threads << " threads";
    }
  }
}

// Standard output stays empty for both commands, without even a statistics line. `const ;` stands
// on the second line, so the first note begins with `:2:`.
TEST(Road, RunAndBuildPrintTheirNotesToTheErrorOutput) {
  tree t;
  t.folder("core");
  t.folder("runtime");
  t.file("main.quorel", "module app;\nconst ;\n");
  for (bool builds : {false, true}) {
    order o;
    o.files = {t.at("main.quorel")};
    o.j.runs = !builds;
    o.j.builds = builds;
    o.j.native = builds;
    o.output = t.at("app");
    o.j.threads = 4;
    outcome got = run(o, t);
    EXPECT_EQ(got.code, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_TRUE(got.err.starts_with(t.at("main.quorel") + ":2:")) << got.err;
  }
}

// Files without notes are listed too, and the notes of the others do not keep the list from being
// written. The order is that of the file numbers: given files, core, then the library.
TEST(Road, TheListOfFilesReadHoldsEveryFileButTheBuiltInModuleInFileOrder) {
  tree t;
  lay_out_program(t);
  order o = program_order(t, 4);
  run(o, t);
  EXPECT_EQ(platform::read_file(t.at("deps.txt")).value_or("?"),
            t.at("one.quorel") + "\n" + t.at("two.quorel") + "\n" + t.at("three.quorel") + "\n" +
                t.at("four.quorel") + "\n" + t.at("core/a.quorel") + "\n" + t.at("core/deep/b.quorel") + "\n" +
                t.at("util/util.quorel") + "\n" + t.at("util/log/log.quorel") + "\n");
}

TEST(Road, AListThatCannotBeWrittenIsToldAndTheExitCodeStays) {
  tree t;
  lay_out_program(t);
  order o = program_order(t, 1);
  // A run whose list can be written comes first and gives the outcome to compare with.
  outcome listed = run(o, t);
  order unwritable = program_order(t, 1);
  unwritable.deps = t.at("no/such/folder/deps.txt");
  outcome got = run(unwritable, t);
  EXPECT_EQ(got.code, listed.code);
  EXPECT_EQ(got.out, listed.out);
  // The message comes before the rest of the error output, which is otherwise unchanged.
  EXPECT_EQ(got.err, "quorel: the files read could not be written to " + t.at("no/such/folder/deps.txt") +
                         "\n" +
                         listed.err);
}

TEST(Road, APathWithControlBytesPrintsEscapedAndEachNoteIsOneLine) {
  tree t;
  t.file("core/core.quorel", stand_in_core);
  t.file("line\nfeed.quorel", "module app;\nval a: nope = 1;\nval b: nope = 2;\n");
  order o;
  o.files = {t.at("line\nfeed.quorel")};
  outcome got = run(o, t);
  EXPECT_EQ(got.code, 2);
  const std::string shown = t.at("line\\nfeed.quorel");
  // Cuts off the statistics line. The search starts before the final line feed and so finds the
  // one that ends the last note: for `a\nb\n`, of size 4, it starts at 2, finds 1 and keeps `a\n`.
  // In `val a: nope` the type starts at column 8.
  EXPECT_EQ(got.out.substr(0, got.out.rfind('\n', got.out.size() - 2) + 1),
            shown + ":2:8: undefined: No type `nope` is declared where it is written.\n" + shown +
                ":3:8: undefined: No type `nope` is declared where it is written.\n")
      << got.out;
  // Tool messages escape paths as notes do: the escape byte is spelled out, so a terminal prints
  // `[2J` as plain text and does not act on it.
  order missing;
  missing.files = {t.at("gone\x1b[2J.quorel")};
  outcome lost = run(missing, t);
  EXPECT_EQ(lost.err, "quorel: `" + t.at("gone\\x1b[2J.quorel") + "` cannot be read\n");
}

// Opening a named pipe for reading waits until someone opens it for writing, so a road that opened
// what a folder listing found could hang. A pipe the user names is read like any file.
TEST(Road, PipesFoundByListingsAreSkippedAndAGivenPipeIsRead) {
  tree t;
  t.file("core/core.quorel", stand_in_core);
  t.file("log/log.quorel", "module log;\npub val level: i32 = 1;\n");
  t.file("main.quorel", "import log;\nmodule app;\nval y: i32 = log::level;\n");
  // The names end in `.quorel`, so only their kind tells them apart from sources. One lies in the
  // core folder and one in a library folder.
  const std::string pipes[] = {t.at("core/pipe.quorel"), t.at("log/pipe.quorel")};
  for (const std::string& p : pipes) ASSERT_EQ(mkfifo(p.c_str(), 0600), 0) << p;
  // A given pipe with its writer gone: what was written is the file's text.
  int given[2];
  ASSERT_EQ(pipe(given), 0);
  const std::string text = "import log;\nmodule app;\nval x: i32 = log::level;\n";
  // The text is far smaller than a pipe's buffer, so the write ends although nobody reads yet.
  ASSERT_TRUE(platform::write_all(given[1], text));
  // With the writing end closed, the reader meets the end of the file after the text and does not
  // wait for more.
  close(given[1]);
  // Names a descriptor of this very process, which works because the road runs in it and the
  // reading end stays open until the run is over.
  const std::string given_path = "/dev/fd/" + std::to_string(given[0]);

  // Should the road wait on a listed pipe, a writer comes after a while so
  // that the test ends, and says so.
  std::atomic<bool> done{false};
  // Counts the times a listed pipe had a reader. Opening a pipe for writing with `O_NONBLOCK`
  // fails while nobody has it open for reading, so each success means the road had opened it.
  std::atomic<int> freed{0};
  std::thread writer([&] {
    // Leaves the road 300 times 10 ms, about 3 seconds, before stepping in. `done` is looked at on
    // each turn, so a run that does not hang ends the wait early.
    for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (!done) {
      for (const std::string& p : pipes) {
        int fd = open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Opening and closing at once gives the waiting reader an end of file, which lets it go
        // on.
        if (fd >= 0) ++freed, close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  order o;
  o.files = {t.at("main.quorel"), given_path};
  o.libraries = {"log=" + t.at("log")};
  o.deps = t.at("deps.txt");
  outcome got = run(o, t);
  // Must be set before the join, as the writer's second loop ends only on it.
  done = true;
  writer.join();
  close(given[0]);
  EXPECT_EQ(freed.load(), 0);
  EXPECT_EQ(got.code, 0) << got.out << got.err;
  // Neither listed pipe is in the list, while the given one stands there under the path it was
  // given by.
  EXPECT_EQ(platform::read_file(t.at("deps.txt")).value_or("?"),
            t.at("main.quorel") + "\n" + given_path + "\n" + t.at("core/core.quorel") + "\n" + t.at("log/log.quorel") + "\n");
}

}  // namespace

namespace {

// Whether a line is "E notes, W warnings, U unchecked, D declarations, T types".
bool statistics_line(const std::string& line, const std::string& errors, const std::string& warnings) {
  // The counts of notes and warnings must match exactly. The other three may be any number, as
  // they change with the core text.
  std::string head = errors + " notes, " + warnings + " warnings, ";
  if (!line.starts_with(head)) return false;
  const char* words[] = {" unchecked, ", " declarations, ", " types"};
  // `at` is where the next number starts. In `2 notes, 0 warnings, 0 unchecked, 12 declarations, 3
  // types` it is 21 after the head, and the digit and ` unchecked, ` take it to 34.
  size_t at = head.size();
  for (const char* word : words) {
    size_t digits = at;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    // A number needs at least one digit, and its word must follow directly.
    if (digits == at || line.compare(digits, std::string(word).size(), word) != 0) return false;
    at = digits + std::string(word).size();
  }
  // Nothing may come after ` types`.
  return at == line.size();
}

// Follows check, run and build past the check, with a good and a bad program. A check puts notes
// and statistics on standard output and nothing on the error output; run and build do the reverse
// and print no statistics. A missing `main` ends a run with 1, as a runtime error, but a build
// with 2.
TEST(Road, AfterTheCheckEachCommandGoesItsWay) {
  tree t;
  // What the built-in module names from `core`.
  t.file("core/types.quorel", stand_in_core);
  // Left empty: the folder exists, so the early refusal does not apply, and the build finds only
  // later that there is no runtime in it.
  t.folder("runtime");
  t.file("good.quorel", "module app;\n");
  t.file("main.quorel", "def main(): void {}\n");
  t.file("bad.quorel", "module app;\n}\n]\n");
  struct row {
    const char* what;
    const char* file;
    bool runs, builds, lowers;
    int64_t code;
    std::string out_head;  // the notes before the statistics line
    bool statistics;
    std::string err;
    // Has a default because only the row that lowers a good program prints anything after the
    // statistics.
    std::string tail = "";  // what follows the statistics line
  };
  // The stray `}` and `]` give one note each. A check prints this text to standard output, a run
  // to the error output.
  const std::string bad_notes =
      t.at("bad.quorel") + ":2:1: decl: Expected an import, module, `extern`, `when`, function, struct, enum, "
                           "trait, type, variable, or constant. Found `}`.\n" +
      t.at("bad.quorel") + ":3:1: decl: Expected an import, module, `extern`, `when`, function, struct, enum, "
                           "trait, type, variable, or constant. Found `]`.\n";
  const row rows[] = {
      {"check of a good program", "good.quorel", false, false, false, 0, "", true, ""},
      {"check of a bad program", "bad.quorel", false, false, false, 2, bad_notes, true, ""},
      {"check lowering a bad program stops before lowering", "bad.quorel", false, false, true, 2, bad_notes, true,
       ""},
      // Without `main` only the global initializer is lowered.
      {"check lowering a good program", "good.quorel", false, false, true, 0, "", true, "",
       "1 functions, 1 instructions, 1 layouts, 0 problems\n"},
      {"run of a bad program", "bad.quorel", true, false, false, 2, "", false, bad_notes},
      {"run of a good program without main", "good.quorel", true, false, false, 1, "", false,
       "quorel: runtime error: Program has no `main` function.\n"},
      // A missing `main` is told alone, though the runtime folder is empty.
      {"build of a good program without main", "good.quorel", false, true, false, 2, "", false,
       "quorel: Program has no `main` function.\n"},
      {"build of a program whose runtime folder is empty", "main.quorel", false, true, false, 2, "", false,
       "quorel: The program has no runtime: no `runtime` folder is beside the compiler or above it.\n"},
  };
  for (const row& r : rows) {
    for (uint32_t threads : {1u, 4u}) {
      order o;
      o.files = {t.at(r.file)};
      o.j.runs = r.runs;
      o.j.builds = r.builds;
      o.j.native = r.builds;
      o.j.lowers = r.lowers;
      o.j.threads = threads;
      o.output = t.at("app");
      outcome got = run(o, t);
      EXPECT_EQ(got.code, r.code) << r.what;
      EXPECT_EQ(got.err, r.err) << r.what;
      // Must hold before the notes are cut off below, or the rest would start at the wrong place.
      ASSERT_TRUE(got.out.starts_with(r.out_head)) << r.what << "\n" << got.out;
      std::string rest = got.out.substr(r.out_head.size());
      if (r.statistics) {
        ASSERT_TRUE(rest.ends_with(r.tail)) << r.what << "\n" << rest;
        // With notes and tail taken off, exactly one line may be left, so its only line feed is at
        // its end.
        rest = rest.substr(0, rest.size() - r.tail.size());
        EXPECT_TRUE(rest.ends_with("\n") && rest.find('\n') == rest.size() - 1) << r.what << "\n" << rest;
        // Only check rows get here, where code 2 means the bad program with its two notes.
        EXPECT_TRUE(statistics_line(rest.substr(0, rest.size() - 1), r.code == 2 ? "2" : "0", "0"))
            << r.what << "\n" << rest;
      } else {
        EXPECT_EQ(rest, "") << r.what;
      }
    }
  }
}

}  // namespace

namespace {

// A runtime module with the functions every executable needs, but for
// those named in `left_out`; `fail` written as a variable when asked.
std::string runtime_module(std::set<std::string> left_out, bool fail_as_variable) {
  // Each name with its number of parameters, which is the number the build's messages tell.
  // `system_start` is not here, so every module made from this table lacks it.
  const std::pair<const char*, int> functions[] = {
      {"fail", 3},          {"arguments", 1},    {"allocate_zeroed", 1}, {"allocate", 1},   {"release", 1},
      {"resize", 2},        {"equal", 3},        {"format_begin", 0},    {"format_text", 2}, {"format_value", 2},
      {"format_owned", 1},  {"exit", 1},         {"abort", 0},           {"fault", 2},      {"processor", 1},
      {"start_thread", 1},  {"thread_main", 0},
  };
  std::string text = "module runtime;\n";
  for (auto [name, params] : functions) {
    if (left_out.count(name)) continue;
    // The name is still declared, but not as a function, so a build that looked for the name alone
    // would not notice.
    if (fail_as_variable && std::string(name) == "fail") {
      text += "pub var fail: i64 = 0;\n";
      continue;
    }
    text += "pub def " + std::string(name) + "(";
    // Parameters are numbered from 0 and split by commas: `resize`, with 2, becomes `pub def
    // resize(p0: u64, p1: u64): void {}`. Empty bodies do, as the Linux row below builds with
    // them.
    for (int k = 0; k < params; k++) text += (k ? ", p" : "p") + std::to_string(k) + ": u64";
    text += "): void {}\n";
  }
  return text;
}

}  // namespace

// All missing functions are told in one run. `left_out` is a sorted set with `exit` before
// `resize`, yet the messages come the other way round, so the order is that of the build's own
// table.
TEST(Road, BuildTellsEveryMissingRuntimeFunctionInTableOrder) {
  tree t;
  t.file("core/types.quorel", stand_in_core);
  t.file("main.quorel", "def main(): void {}\n");
  struct row {
    const char* what;
    std::set<std::string> left_out;
    bool fail_as_variable;
    const char* system;
    int64_t code;
    std::string err;
  };
  const row rows[] = {
      {"two missing", {"exit", "resize"}, false, "linux", 2,
       "quorel: Declare `runtime::resize`, taking 2 parameters.\n"
       "quorel: Declare `runtime::exit`, taking 1 parameters.\n"},
      {"one that is no function", {}, true, "linux", 2, "quorel: Declare `runtime::fail`, taking 3 parameters.\n"},
      {"every one, on Linux, which needs no system_start", {}, false, "linux", 0, ""},
      {"every one but system_start, on Windows", {"abort"}, false, "windows", 2,
       "quorel: Declare `runtime::abort`, taking 0 parameters.\n"
       "quorel: Declare `runtime::system_start`, taking 0 parameters.\n"},
  };
  for (const row& r : rows) {
    // Replaces the module of the row before in the same tree, so the rows differ only in the
    // runtime and the system.
    t.file("runtime/runtime.quorel", runtime_module(r.left_out, r.fail_as_variable));
    order o;
    o.files = {t.at("main.quorel")};
    o.j.builds = o.j.native = true;
    o.j.system = r.system;
    o.output = t.at("app");
    outcome got = run(o, t);
    EXPECT_EQ(got.code, r.code) << r.what;
    EXPECT_EQ(got.err, r.err) << r.what;
    // Even the build that succeeds prints nothing.
    EXPECT_EQ(got.out, "") << r.what;
  }
}
