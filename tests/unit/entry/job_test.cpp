// How each command fills the job, and the road chosen for child processes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "args/read.h"
#include "entry/descriptions.h"
#include "entry/entry.h"
#include "entry/job.h"

namespace {

// Owns the words so that the record's and the job's views stay valid.
struct parsed_line {
  // `words` views these strings, so this vector must not change once the views are taken.
  std::vector<std::string> owned;
  std::vector<std::string_view> words;
  std::vector<std::string_view> path;
  entry::commands cmd;
  entry::job j;
};

std::unique_ptr<parsed_line> job_for(std::vector<std::string> ws) {
  auto p = std::make_unique<parsed_line>();
  // The words are moved in before any view is made, as the views must point at the strings that
  // stay with the result.
  p->owned = std::move(ws);
  for (const auto& w : p->owned) p->words.emplace_back(w);
  auto got = args::read_command<entry::commands>(entry::program, p->words, p->path);
  EXPECT_TRUE(got.value.has_value()) << got.failure.describe();
  // A line that does not parse has already failed the test above; the caller gets a default job.
  if (!got.value) return p;
  p->cmd = std::move(*got.value);
  // The job is filled from `p->cmd`, which lives as long as the result, and not from `got`, which
  // ends with this function. `lsp_args` has no job, and `if constexpr` keeps `job_of` from being
  // compiled for it.
  std::visit(
      [&](const auto& a) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(a)>, entry::lsp_args>) p->j = entry::job_of(a);
      },
      p->cmd);
  return p;
}

TEST(Job, CheckFillsFromItsOptions) {
  auto plain = job_for({"check", "a.quorel", "-j", "3"});
  const entry::job& j = plain->j;
  EXPECT_FALSE(j.runs || j.builds || j.lowers || j.native || j.checks_off || j.contracts_off || j.opposed);
  EXPECT_EQ(j.system, "linux");
  EXPECT_EQ(j.level, 2u);
  EXPECT_EQ(j.inline_limit, 16u);
  EXPECT_EQ(j.threads, 3u);
  ASSERT_EQ(j.files.size(), 1u);
  EXPECT_EQ(j.files[0], "a.quorel");

  // Naming a target makes the check native, and that alone turns checks and contracts off.
  auto target = job_for({"check", "--target", "linux-x86_64"});
  EXPECT_TRUE(target->j.native);
  EXPECT_EQ(target->j.system, "linux");
  EXPECT_TRUE(target->j.checks_off);
  EXPECT_TRUE(target->j.contracts_off);

  // With a target, `--checks` sets `overflows` and leaves `checks` unset. Contracts have a switch
  // of their own.
  auto checked = job_for({"check", "--target", "windows-x86_64", "--checks", "--contracts", "off"});
  EXPECT_EQ(checked->j.system, "windows");
  EXPECT_FALSE(checked->j.checks_off);
  EXPECT_TRUE(checked->j.overflows);
  EXPECT_FALSE(checked->j.checks);
  EXPECT_TRUE(checked->j.contracts_off);

  // The contradiction is only recorded in the job here; the road refuses it when it starts.
  auto opposed = job_for({"check", "--fast", "--checks"});
  EXPECT_TRUE(opposed->j.opposed);

  // Asking for the report is no contradiction of `--fast`: the checks stay on, and the job lowers
  // without being told to.
  auto report = job_for({"check", "--fast", "--checks-report"});
  EXPECT_FALSE(report->j.opposed);
  EXPECT_FALSE(report->j.checks_off);
  EXPECT_TRUE(report->j.lowers);
  EXPECT_TRUE(report->j.reports);

  auto listing = job_for({"check", "--ir", "--bytecode", "--all", "--only", "f", "-O1", "--inline", "4",
                          "--lib", "a=b", "--deps", "d"});
  const entry::job& l = listing->j;
  EXPECT_TRUE(l.lowers && l.prints && l.codes && l.all);
  EXPECT_EQ(l.only, "f");
  EXPECT_EQ(l.level, 1u);
  EXPECT_EQ(l.inline_limit, 4u);
  ASSERT_EQ(l.libraries.size(), 1u);
  EXPECT_EQ(l.libraries[0], "a=b");
  EXPECT_EQ(l.deps, "d");
  auto lower = job_for({"check", "--lower"});
  EXPECT_TRUE(lower->j.lowers);
  EXPECT_FALSE(lower->j.prints || lower->j.codes);
}

TEST(Job, RunAndBuildFillFromTheirOptions) {
  // Without a target `--checks` sets both `checks` and `overflows`, unlike the build below. Words
  // after `--` go to `given` unread, so `-y` is no option.
  auto run = job_for({"run", "--checks", "--interpret", "a", "--", "x", "-y"});
  const entry::job& r = run->j;
  EXPECT_TRUE(r.runs && r.checks && r.overflows && r.interpret);
  EXPECT_FALSE(r.native || r.all || r.prints || r.codes || r.reports || r.debug || r.checks_off);
  EXPECT_TRUE(r.output.empty());
  EXPECT_EQ(r.system, "linux");
  ASSERT_EQ(r.given.size(), 2u);
  EXPECT_EQ(r.given[1], "-y");

  // Contracts follow `--fast` unless `--contracts` names them.
  auto fast = job_for({"run", "--fast", "--contracts", "on", "a"});
  EXPECT_TRUE(fast->j.checks_off);
  EXPECT_FALSE(fast->j.contracts_off);
  auto fast_plain = job_for({"run", "--fast", "a"});
  EXPECT_TRUE(fast_plain->j.contracts_off);

  auto build = job_for({"build", "-o", "out", "--checks", "-g", "--icon", "i.png", "--title", "T", "--semv", "1",
                        "--windowed", "a"});
  const entry::job& b = build->j;
  EXPECT_TRUE(b.builds && b.native && b.debug && b.overflows && b.windowed);
  EXPECT_FALSE(b.checks);
  EXPECT_FALSE(b.checks_off);
  EXPECT_EQ(b.system, "linux");
  EXPECT_EQ(b.output, "out");
  ASSERT_EQ(b.icons.size(), 1u);
  EXPECT_EQ(b.title, "T");
  EXPECT_EQ(b.semv, "1");

  // A build that does not ask for checks leaves them out, while contracts named on the line stay.
  auto unchecked = job_for({"build", "-o", "out", "--contracts", "on", "--target", "windows-x86_64"});
  EXPECT_TRUE(unchecked->j.checks_off);
  EXPECT_FALSE(unchecked->j.contracts_off);
  EXPECT_EQ(unchecked->j.system, "windows");
}

TEST(Job, ThreadCount) {
  // Zero asks for a count taken from the second argument, kept between 1 and 8: 16 gives 8, and 0
  // gives 1. A count that was asked for is not capped, so 100 stays 100 on 2.
  EXPECT_EQ(entry::threads_of(0, 2), 2u);
  EXPECT_EQ(entry::threads_of(0, 16), 8u);
  EXPECT_EQ(entry::threads_of(0, 0), 1u);
  EXPECT_EQ(entry::threads_of(3, 16), 3u);
  EXPECT_EQ(entry::threads_of(100, 2), 100u);
  uint32_t here = entry::threads_of(0);
  EXPECT_GE(here, 1u);
  EXPECT_LE(here, 8u);
}

TEST(Entry, ChildProcessesAreExactlyTwoWords) {
  bool base = false;
  std::vector<std::string_view> b{"lsp", "--base"};
  EXPECT_TRUE(entry::child_process(b, base));
  EXPECT_TRUE(base);
  std::vector<std::string_view> w{"lsp", "--worker"};
  // `base` is still true from the call before, so the false below shows that the call writes it in
  // both cases.
  EXPECT_TRUE(entry::child_process(w, base));
  EXPECT_FALSE(base);
  for (std::vector<std::string_view> other : {std::vector<std::string_view>{"lsp", "--base", "x"},
                                              {"lsp"}, {"lsp", "--base=1"}, {"check", "--base"}, {"--base"}}) {
    EXPECT_FALSE(entry::child_process(other, base));
  }
}

}  // namespace
