// The command line of the four commands, read through the real tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "args/parse.h"
#include "entry/descriptions.h"
#include "entry/options.h"

namespace {

using entry::commands;

// The words and what reading them gave; the words outlive the record's views.
struct reading {
  // The views in `words`, and those in the record read from them, point into these strings, so the
  // vector must not change once `words` is filled.
  std::vector<std::string> owned;
  std::vector<std::string_view> words;
  std::vector<std::string_view> path;
  args::parsed<commands> got;
};

// The reading is handed out by pointer and stays in one place. A copy of it would hold views into
// the strings of the first one.
std::unique_ptr<reading> read(std::vector<std::string> ws) {
  auto r = std::make_unique<reading>();
  r->owned = std::move(ws);
  for (const auto& w : r->owned) r->words.emplace_back(w);
  // The same `path` goes to stopped() later, where it decides whether the suggestion says `quorel
  // --help` or `quorel check --help`.
  r->got = args::read_command<commands>(entry::program, r->words, r->path);
  return r;
}

// What the process prints and exits with when reading stops.
args::stopping stopped(const reading& r) {
  args::reach at;
  at.words = r.path;
  return args::stop_with<commands>(entry::program, r.got.failure, at);
}

// Gives a reference into the reading, which must therefore outlive it. When reading failed or gave
// another command's record, the expectation fails and an empty record is returned, so the rest of
// the test can still run.
template <class T>
const T& record_of(const reading& r) {
  EXPECT_TRUE(r.got.value.has_value()) << r.got.failure.describe();
  // Static, because the reference returned must stay valid after the call.
  static const T none{};
  if (!r.got.value) return none;
  // get_if gives null when the variant holds the record of a different command.
  const T* rec = std::get_if<T>(&*r.got.value);
  EXPECT_NE(rec, nullptr);
  return rec ? *rec : none;
}

// Copies the views into strings, so that a whole list can be compared with the expected one.
std::vector<std::string> as_strings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

struct error_case {
  std::vector<std::string> words;
  std::string err;
};

TEST(CommandLine, ErrorsPrintTheirTwoLinesAndExit2) {
  // The suggestion names the command reached so far: `-O2 check` fails before any command and
  // points to `quorel --help`. A long option splits at its equals sign, so `--threads=-3` has the
  // value -3, while a letter takes the rest of its word, so `-j=4` has the value `=4`. In `-go`, g
  // is a flag and o is left without a value. `lsp -1` is an argument too many rather than an
  // unknown option, because no option is named by a digit.
  const error_case cases[] = {
      {{}, "quorel: A command is needed.\nTry `quorel --help`.\n"},
      {{"--"}, "quorel: A command is needed.\nTry `quorel --help`.\n"},
      {{"--", "-x"}, "quorel: `-x` is not a command.\nTry `quorel --help`.\n"},
      {{"chk"}, "quorel: `chk` is not a command.\nTry `quorel --help`.\n"},
      {{"Check"}, "quorel: `Check` is not a command.\nTry `quorel --help`.\n"},
      {{"--version"}, "quorel: `--version` is not an option.\nTry `quorel --help`.\n"},
      {{"-O2", "check"}, "quorel: `-O2` is not an option.\nTry `quorel --help`.\n"},
      {{"-H"}, "quorel: `-H` is not an option.\nTry `quorel --help`.\n"},
      {{"--Help"}, "quorel: `--Help` is not an option.\nTry `quorel --help`.\n"},
      {{"-help"}, "quorel: `-help` is not an option.\nTry `quorel --help`.\n"},
      {{"check", "--version"}, "quorel: `--version` is not an option.\nTry `quorel check --help`.\n"},
      {{"run", "a.quorel", "--version"}, "quorel: `--version` is not an option.\nTry `quorel run --help`.\n"},
      {{"check", "--help=1"}, "quorel: `--help` is not an option.\nTry `quorel check --help`.\n"},
      {{"check", "-x"}, "quorel: `-x` is not an option.\nTry `quorel check --help`.\n"},
      {{"check", "-\xc3\xa9"}, "quorel: `-\xc3\xa9` is not an option.\nTry `quorel check --help`.\n"},
      {{"check", "---x"}, "quorel: `---x` is not an option.\nTry `quorel check --help`.\n"},
      {{"check", "--=v"}, "quorel: `--` is not an option.\nTry `quorel check --help`.\n"},
      {{"check", "--checks_report"}, "quorel: `--checks_report` is not an option.\nTry `quorel check --help`.\n"},
      {{"check", "--checks-rep"}, "quorel: `--checks-rep` is not an option.\nTry `quorel check --help`.\n"},
      {{"check", "--check-report"}, "quorel: `--check-report` is not an option.\nTry `quorel check --help`.\n"},
      {{"check", "--inline-limit", "3"}, "quorel: `--inline-limit` is not an option.\nTry `quorel check --help`.\n"},
      {{"check", "--libraries", "a=b"}, "quorel: `--libraries` is not an option.\nTry `quorel check --help`.\n"},
      {{"run", "a.quorel", "-x"}, "quorel: `-x` is not an option.\nTry `quorel run --help`.\n"},
      {{"run", "--target", "linux-x86_64"}, "quorel: `--target` is not an option.\nTry `quorel run --help`.\n"},
      {{"run", "--lower"}, "quorel: `--lower` is not an option.\nTry `quorel run --help`.\n"},
      {{"lsp", "--deps", "d"}, "quorel: `--deps` is not an option.\nTry `quorel lsp --help`.\n"},
      {{"lsp", "-O2"}, "quorel: `-O` is not an option.\nTry `quorel lsp --help`.\n"},
      {{"lsp", "--base", "x"}, "quorel: `--base` is not an option.\nTry `quorel lsp --help`.\n"},
      {{"check", "-j", "x"}, "quorel: `-j x`: x is not a whole number.\nTry `quorel check --help`.\n"},
      {{"check", "--threads", "x"}, "quorel: `--threads x`: x is not a whole number.\nTry `quorel check --help`.\n"},
      {{"check", "-j=4"}, "quorel: `-j =4`: =4 is not a whole number.\nTry `quorel check --help`.\n"},
      {{"check", "--threads=-3"},
       "quorel: `--threads -3`: -3 is not between 0 and 4294967295.\nTry `quorel check --help`.\n"},
      {{"run", "--inline", "4294967296"},
       "quorel: `--inline 4294967296`: 4294967296 is not between 0 and 4294967295.\nTry `quorel run --help`.\n"},
      {{"check", "-O", "inlined"}, "quorel: `-O inlined`: inlined is not one of the choices.\nTry `quorel check --help`.\n"},
      {{"check", "-Ox"}, "quorel: `-O x`: x is not one of the choices.\nTry `quorel check --help`.\n"},
      {{"check", "--target", "linux"},
       "quorel: `--target linux`: linux is not one of the choices.\nTry `quorel check --help`.\n"},
      {{"build", "-o", "a", "--target", "Linux-x86_64"},
       "quorel: `--target Linux-x86_64`: Linux-x86_64 is not one of the choices.\nTry `quorel build --help`.\n"},
      {{"check", "--contracts", "OFF"},
       "quorel: `--contracts OFF`: OFF is not one of the choices.\nTry `quorel check --help`.\n"},
      {{"check", "--verify=yes"}, "quorel: `--verify` takes no value, but is given `yes`.\nTry `quorel check --help`.\n"},
      {{"check", "--verify="}, "quorel: `--verify` takes no value, but is given ``.\nTry `quorel check --help`.\n"},
      {{"check", "-O"}, "quorel: `-O` needs a value.\nTry `quorel check --help`.\n"},
      {{"check", "a.quorel", "--threads"}, "quorel: `--threads` needs a value.\nTry `quorel check --help`.\n"},
      {{"build", "-go"}, "quorel: `-o` needs a value.\nTry `quorel build --help`.\n"},
      {{"build", "a.quorel"}, "quorel: `--output` is required.\nTry `quorel build --help`.\n"},
      {{"build"}, "quorel: `--output` is required.\nTry `quorel build --help`.\n"},
      {{"build", "--", "-o", "x"}, "quorel: `--output` is required.\nTry `quorel build --help`.\n"},
      {{"lsp", "x"}, "quorel: `x` is more than the arguments taken.\nTry `quorel lsp --help`.\n"},
      {{"lsp", "--", "--stdio"}, "quorel: `--stdio` is more than the arguments taken.\nTry `quorel lsp --help`.\n"},
      {{"lsp", "-1"}, "quorel: `-1` is more than the arguments taken.\nTry `quorel lsp --help`.\n"},
      {{"lsp", "-x"}, "quorel: `-x` is not an option.\nTry `quorel lsp --help`.\n"},
      // The first failure ends the reading.
      {{"check", "-j", "x", "--bogus"}, "quorel: `-j x`: x is not a whole number.\nTry `quorel check --help`.\n"},
  };
  for (const auto& c : cases) {
    auto r = read(c.words);
    // Brackets keep empty words visible in a failure message: `check` and an empty word show as
    // [check][].
    std::string line;
    for (const auto& w : c.words) line += "[" + w + "]";
    // Stops the test here, since a line that was read has no failure to print.
    ASSERT_FALSE(r->got.value.has_value()) << line;
    args::stopping s = stopped(*r);
    EXPECT_EQ(s.code, 2) << line;
    // Errors go to err alone; out is kept for help pages.
    EXPECT_EQ(s.out, "") << line;
    EXPECT_EQ(s.err, c.err) << line;
  }
}

TEST(CommandLine, ErrorsCarryTheirWordIndexes) {
  struct index_case {
    std::vector<std::string> words;
    args::error_kind kind;
    // The index of the word at fault, counted from 0 with the command included. For something
    // missing it is the place where the word would have stood, so `check -O` gives 2, one past the
    // last word. A bad value is counted at the word that holds it: 2 both for `check -O inlined`
    // and for `check a -Ox`.
    uint64_t at;
  };
  const index_case cases[] = {
      {{}, args::error_kind::missing_command, 0},
      {{"--"}, args::error_kind::missing_command, 1},
      {{"check", "-O", "inlined"}, args::error_kind::invalid_value, 2},
      {{"check", "-O"}, args::error_kind::missing_value, 2},
      {{"check", "a", "-Ox"}, args::error_kind::invalid_value, 2},
      {{"build", "a"}, args::error_kind::missing_option, 2},
      {{"lsp", "--stdio", "--", "w"}, args::error_kind::unexpected_argument, 3},
      {{"check", "a", "--help"}, args::error_kind::help_asked, 2},
  };
  for (const auto& c : cases) {
    auto r = read(c.words);
    ASSERT_FALSE(r->got.value.has_value());
    EXPECT_EQ(r->got.failure.kind, c.kind);
    EXPECT_EQ(r->got.failure.at, c.at);
  }
}

TEST(CommandLine, HelpRequestsPrintTheirCommandsPage) {
  struct help_case {
    std::vector<std::string> words;
    std::string first_line;
  };
  // A request for help ends the reading at once, so `--help --bogus` never gets to the unknown
  // option, and `-h check` shows the page of the program because no command has been read yet. In
  // `-gh` the flag g takes no value, so h is read as the next letter.
  const help_case cases[] = {
      {{"--help"}, "usage: quorel [options] COMMAND ..."},
      {{"-h", "check"}, "usage: quorel [options] COMMAND ..."},
      {{"--help", "--bogus"}, "usage: quorel [options] COMMAND ..."},
      {{"check", "-h"}, "usage: quorel check [options] FILE..."},
      {{"check", "a.quorel", "--help"}, "usage: quorel check [options] FILE..."},
      {{"run", "a.quorel", "--help"}, "usage: quorel run [options] FILE... [-- ARGUMENT...]"},
      {{"build", "--help"}, "usage: quorel build [options] FILE..."},
      {{"build", "-gh"}, "usage: quorel build [options] FILE..."},
      {{"lsp", "-h"}, "usage: quorel lsp [options]"},
  };
  for (const auto& c : cases) {
    auto r = read(c.words);
    std::string line;
    for (const auto& w : c.words) line += "[" + w + "]";
    ASSERT_FALSE(r->got.value.has_value()) << line;
    // Help travels the same way as an error, as a failure with a kind of its own; only the exit
    // code and the stream differ.
    EXPECT_EQ(r->got.failure.kind, args::error_kind::help_asked) << line;
    args::stopping s = stopped(*r);
    EXPECT_EQ(s.code, 0) << line;
    EXPECT_EQ(s.err, "") << line;
    EXPECT_EQ(s.out.substr(0, s.out.find('\n')), c.first_line) << line;
    EXPECT_EQ(s.out.back(), '\n');
  }
}

TEST(CommandLine, RunKeepsEveryWordAfterTheFirstDashDash) {
  // Only the first `--` separates. The second one comes after it and is kept as an argument like
  // any other word.
  auto r = read({"run", "a.quorel", "b.quorel", "--", "x", "-y", "--z", "--", "w"});
  const auto& a = record_of<entry::run_args>(*r);
  EXPECT_EQ(as_strings(a.files), (std::vector<std::string>{"a.quorel", "b.quorel"}));
  EXPECT_EQ(as_strings(a.arguments), (std::vector<std::string>{"x", "-y", "--z", "--", "w"}));

  // A run without files is still read; the empty list is not an error at this stage.
  auto only = read({"run", "--", "w"});
  EXPECT_TRUE(record_of<entry::run_args>(*only).files.empty());
  EXPECT_EQ(as_strings(record_of<entry::run_args>(*only).arguments), (std::vector<std::string>{"w"}));

  // After the separator `--help` is a plain word, so the reading succeeds instead of stopping with
  // the page.
  auto help = read({"run", "a", "--", "--help", "-h"});
  EXPECT_EQ(as_strings(record_of<entry::run_args>(*help).arguments), (std::vector<std::string>{"--help", "-h"}));

  // `-5` is taken as a file because no option is named by a digit, and it does not end the
  // options: `-j 3` after it still sets the threads.
  auto digits = read({"run", "a", "-5", "-j", "3"});
  const auto& d = record_of<entry::run_args>(*digits);
  EXPECT_EQ(as_strings(d.files), (std::vector<std::string>{"a", "-5"}));
  EXPECT_EQ(d.threads, 3u);
  EXPECT_TRUE(d.arguments.empty());
}

TEST(CommandLine, FilesOfCheckAndBuildComeFromBothSidesOfDashDash) {
  // Words on both sides land in one list, in the order given. A lone `-` and an empty word are
  // files as well, while `-odd.quorel` and `--help` are files only because they follow the `--`.
  auto r = read({"check", "a", "-", "", "-5", "--", "-odd.quorel", "--help", "b"});
  EXPECT_EQ(as_strings(record_of<entry::check_args>(*r).files),
            (std::vector<std::string>{"a", "-", "", "-5", "-odd.quorel", "--help", "b"}));
  auto none = read({"check"});
  EXPECT_TRUE(record_of<entry::check_args>(*none).files.empty());
  auto b = read({"build", "x", "-o", "out", "--", "-y"});
  const auto& ba = record_of<entry::build_args>(*b);
  EXPECT_EQ(as_strings(ba.files), (std::vector<std::string>{"x", "-y"}));
  EXPECT_EQ(ba.output, "out");
}

TEST(CommandLine, OptionsFillTheRecord) {
  // The record before reading.
  auto plain = read({"--", "check"});
  // The `--` before the command does not hide it: `check` is still found, and every field keeps
  // the value it has when no option is given.
  const auto& p = record_of<entry::check_args>(*plain);
  EXPECT_EQ(p.optimize, entry::optimization::inlined);
  EXPECT_EQ(p.inline_limit, 16u);
  EXPECT_EQ(p.threads, 0u);
  EXPECT_FALSE(p.target.has_value());
  EXPECT_FALSE(p.contracts.has_value());

  // Five spellings of one setting. In the last row both names of the option are given, and the
  // later one wins over the 9.
  for (std::vector<std::string> w : {std::vector<std::string>{"check", "-j4"}, {"check", "-j", "4"},
                                     {"check", "--threads=4"}, {"check", "--threads", "4"},
                                     {"check", "--threads", "9", "-j", "4"}}) {
    auto r = read(w);
    EXPECT_EQ(record_of<entry::check_args>(*r).threads, 4u);
  }

  auto levels = read({"check", "-O1"});
  EXPECT_EQ(record_of<entry::check_args>(*levels).optimize, entry::optimization::local);
  auto zero = read({"check", "-O", "0"});
  EXPECT_EQ(record_of<entry::check_args>(*zero).optimize, entry::optimization::none);
  // The later of two values wins here too, though one is given by letter and the other by name.
  auto two = read({"check", "-O0", "--optimize=2"});
  EXPECT_EQ(record_of<entry::check_args>(*two).optimize, entry::optimization::inlined);

  // Only the first equals sign splits a word, so `--lib=b=y=z` adds `b=y=z`. The word after
  // `--only` is its value even though it looks like an option, a flag may be given twice, and a
  // number may be written in hexadecimal: 0x20 is 32.
  auto c = read({"check", "--lib", "a=x", "--lib=b=y=z", "--target", "windows-x86_64", "--contracts", "off",
                 "--verify", "--verify", "--only", "--ir", "--inline", "0x20", "--checks-report", "--deps=d"});
  const auto& ca = record_of<entry::check_args>(*c);
  EXPECT_EQ(as_strings(ca.reading.libraries), (std::vector<std::string>{"a=x", "b=y=z"}));
  EXPECT_EQ(ca.target, entry::platform::windows);
  EXPECT_EQ(ca.contracts, entry::contracting::off);
  EXPECT_TRUE(ca.verify);
  EXPECT_EQ(ca.only, "--ir");
  // Stays false because `--ir` was used up as the value of `--only`.
  EXPECT_FALSE(ca.ir);
  EXPECT_EQ(ca.inline_limit, 32u);
  EXPECT_TRUE(ca.checks_report);
  EXPECT_EQ(ca.reading.deps, "d");

  auto linux_target = read({"lsp", "--target", "linux-x86_64", "--lib", "q=r", "--stdio"});
  const auto& la = record_of<entry::lsp_args>(*linux_target);
  EXPECT_EQ(la.target, entry::platform::linux);
  // The lsp record holds its libraries directly, where the check record keeps them under `reading`
  // together with deps.
  EXPECT_EQ(as_strings(la.libraries), (std::vector<std::string>{"q=r"}));
  EXPECT_TRUE(la.stdio);

  // A value word is taken whatever it looks like, `--` included.
  auto dash = read({"check", "--only", "--", "x"});
  const auto& da = record_of<entry::check_args>(*dash);
  EXPECT_EQ(da.only, "--");
  // The `--` was spent as a value and so separated nothing; x is a file like any word among the
  // options.
  EXPECT_EQ(as_strings(da.files), (std::vector<std::string>{"x"}));

  // `-gO1` is the flag g followed by O with the value 1. Output holds one value and keeps the
  // last, p.exe, while icon is a list and keeps both in the order given.
  auto b = read({"build", "-gO1", "--output=o.exe", "--output", "p.exe", "--icon", "a.png", "--icon", "b.ico",
                 "--windowed", "--title", "T", "--semv", "1.2.0", "a.quorel"});
  const auto& ba = record_of<entry::build_args>(*b);
  EXPECT_TRUE(ba.debug);
  EXPECT_EQ(ba.optimizing.optimize, entry::optimization::local);
  EXPECT_EQ(ba.optimizing.inline_limit, 16u);
  EXPECT_EQ(ba.output, "p.exe");
  EXPECT_EQ(as_strings(ba.icon), (std::vector<std::string>{"a.png", "b.ico"}));
  EXPECT_TRUE(ba.windowed);
  EXPECT_EQ(ba.title, "T");
  EXPECT_EQ(ba.semv, "1.2.0");

  auto run = read({"run", "--fast", "--interpret", "--contracts", "on", "-O", "1", "--inline", "8", "a"});
  const auto& ra = record_of<entry::run_args>(*run);
  EXPECT_TRUE(ra.fast);
  EXPECT_TRUE(ra.interpret);
  EXPECT_EQ(ra.contracts, entry::contracting::on);
  EXPECT_EQ(ra.optimizing.optimize, entry::optimization::local);
  EXPECT_EQ(ra.optimizing.inline_limit, 8u);
}

TEST(CommandLine, TablePassDerivesTheNamesOfEachCommand) {
  // Covers the tables as a whole; the loop below then looks at the names of each command's record.
  EXPECT_TRUE(args::check_commands(entry::program));
  struct want {
    const args::record* rec;
    std::vector<std::string> names;
    std::string letters;
  };
  // Names and letters are expected in table order, so moving an option within its record changes
  // these lists. Letters appear only for options that have one: `Ogoj` stands for optimize, debug,
  // output and threads.
  const want cases[] = {
      {&entry::check_record,
       {"lib", "deps", "target", "optimize", "inline", "verify", "lower", "ir", "bytecode", "all", "only",
        "contracts", "checks", "fast", "checks-report", "threads"},
       "Oj"},
      {&entry::run_record,
       {"lib", "deps", "optimize", "inline", "verify", "checks", "fast", "interpret", "contracts", "threads"},
       "Oj"},
      {&entry::build_record,
       {"lib", "deps", "target", "optimize", "inline", "verify", "debug", "checks", "contracts", "output",
        "threads", "icon", "title", "semv", "windowed"},
       "Ogoj"},
      {&entry::lsp_record, {"lib", "target", "stdio"}, ""},
  };
  for (const auto& c : cases) {
    args::command_names got = args::names_of(*c.rec);
    EXPECT_EQ(got.names, c.names);
    EXPECT_EQ(got.letters, c.letters);
    // A digit used as a letter would turn words such as `-5` into options, and the tests above
    // expect them to be files or arguments.
    EXPECT_FALSE(args::digit_named(*c.rec));
    EXPECT_TRUE(args::helps(*c.rec, true));
    EXPECT_TRUE(args::helps(*c.rec, false));
  }
}

}  // namespace

namespace {

// Command lines made of tricky words: each is read into a record, or stops
// with a page (exit 0) or two lines of message and suggestion (exit 2).
TEST(CommandLine, EveryCommandLineIsReadOrStopsCleanly) {
  // The words are chosen to meet in awkward ways: options that lack a value may swallow the next
  // word, letters are joined, names are empty, a byte is not valid UTF-8, and numbers are cut
  // short or one past the range.
  const std::vector<std::string> vocabulary = {
      "check", "run", "build", "lsp", "--", "-", "", "-h", "--help", "--help=", "-j", "-j4", "-O", "-O9", "-gO",
      "-o", "--output", "--output=", "--lib", "--lib=a=b", "--target", "linux-x86_64", "--contracts", "on",
      "--threads", "0x", "1_0", "-5", "--verify", "--verify=1", "--stdio", "--=", "---", "-\xff", "a.quorel",
      "--checks-report", "--icon", "-ggg", "--inline", "4294967296", "--only"};
  // The start must not be zero, since shifts and xors would keep it there. A fixed start gives the
  // same 20000 lines on every run.
  uint64_t state = 0x9e3779b97f4a7c15ull;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int n = 0; n < 20000; n++) {
    std::vector<std::string> words;
    // From 0 to 6 words, so the empty command line comes up as well.
    size_t count = next() % 7;
    for (size_t i = 0; i < count; i++) words.push_back(vocabulary[next() % vocabulary.size()]);
    auto r = read(words);
    // Many mixes are valid lines; the checks below are about those that stop.
    if (r->got.value) continue;
    args::stopping s = stopped(*r);
    if (s.code == 0) {
      EXPECT_EQ(s.out.rfind("usage: quorel ", 0), 0u);
      EXPECT_EQ(s.err, "");
      // No line of a help page may end in a space.
      EXPECT_EQ(s.out.find(" \n"), std::string::npos);
    } else {
      EXPECT_EQ(s.code, 2);
      EXPECT_EQ(s.out, "");
      EXPECT_EQ(s.err.rfind("quorel: ", 0), 0u);
      size_t first_end = s.err.find('\n');
      // Without a first line end, first_end + 1 would wrap round to 0 and the checks below would
      // look at the wrong line.
      ASSERT_NE(first_end, std::string::npos);
      // The 12 characters compared are the whole opening of the suggestion, up to the space after
      // the program's name.
      EXPECT_EQ(s.err.compare(first_end + 1, 12, "Try `quorel "), 0) << s.err;
      // The second line end must be the last character, which makes the message exactly two lines
      // long.
      EXPECT_EQ(s.err.find('\n', first_end + 1), s.err.size() - 1);
      // Equality is allowed, because a missing value, command or option is reported one past the
      // last word.
      EXPECT_LE(r->got.failure.at, words.size());
    }
  }
}

}  // namespace
