// The real executable, copied into a toolchain tree of its own: it finds its
// folders from its own path, with links resolved.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "stand_in_core.h"

// Starts the built executable as a child process in a scratch tree under `/tmp` and checks which
// folders it finds. The fixture lays out `tool/bin/quorel` and a small program, and `run_in`
// starts one command there and hands back its exit code and both outputs. The test adds folders
// between runs, so each expectation depends on the steps before it. `environ` is declared because
// the child gets this process's environment unchanged.
extern char** environ;

namespace {

using entry_test::stand_in_core;

struct result {
  // Stays -1 when the child could not be started, a value neither an exit code nor 128 plus a
  // signal can give.
  int code = -1;
  std::string out, err;
};

// Runs the executable with the words in `folder` and collects what it printed.
result run_in(const std::string& folder, const std::string& exe, const std::vector<std::string>& words) {
  result r;
  // The child writes to files, not pipes, so it cannot block on a full pipe while `waitpid` waits
  // for it.
  std::string out = folder + "/.out", err = folder + "/.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  // The child inherits the working folder, so this process moves there for the spawn and back
  // right after.
  std::string here = platform::current_folder();
  EXPECT_EQ(chdir(folder.c_str()), 0);
  pid_t pid = 0;
  int started = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  EXPECT_EQ(chdir(here.c_str()), 0);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return r;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives 128 plus its number: signal 11 becomes 139.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = platform::read_file(out).value_or("");
  r.err = platform::read_file(err).value_or("");
  return r;
}

class Executable : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorel-exe-XXXXXX";
    char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    root = made;
    std::error_code failed;
    std::filesystem::create_directories(root + "/tool/bin", failed);
    exe = root + "/tool/bin/quorel";
    // A hard link is a real path inside the tree; a symbolic link would resolve back to the build
    // folder. Hard links cannot cross file systems, hence the copy.
    std::filesystem::create_hard_link(QUOREL_EXE, exe, failed);
    if (failed) std::filesystem::copy_file(QUOREL_EXE, exe, failed);
    ASSERT_FALSE(failed) << failed.message();
    ASSERT_TRUE(platform::write_file(root + "/main.quorel", "module app;\nval := 1;\n"));
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::string root, exe;
};

TEST_F(Executable, FindsItsFoldersFromItsOwnResolvedPath) {
  result none = run_in(root, exe, {"check", "main.quorel"});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.err, "quorel: no `core` folder is beside the compiler or above it, and every program reads one\n");
  EXPECT_EQ(none.out, "");

  std::error_code failed;
  std::filesystem::create_directories(root + "/tool/core", failed);
  // What the built-in module names from `core`.
  ASSERT_TRUE(platform::write_file(root + "/tool/core/types.quorel", stand_in_core));
  // A link to the executable from a folder without toolchain folders still
  // finds those beside the executable itself.
  std::filesystem::create_directories(root + "/elsewhere", failed);
  std::filesystem::create_symlink(exe, root + "/elsewhere/quorel", failed);
  ASSERT_FALSE(failed);
  result found = run_in(root, root + "/elsewhere/quorel", {"check", "main.quorel"});
  EXPECT_EQ(found.code, 2);
  // Only the start is compared, as the counts that follow depend on the core text. In `val := 1;`
  // the `:` is column 5.
  EXPECT_TRUE(found.out.starts_with("main.quorel:2:5: ident: Expected a name for the declaration. Found `:`.\n1 notes, "))
      << found.out;

  // A build without a `runtime` folder stops before reading anything.
  result build = run_in(root, exe, {"build", "-o", "app", "--deps", "deps.txt", "main.quorel"});
  EXPECT_EQ(build.code, 2);
  EXPECT_EQ(build.err,
            "quorel: no `runtime` folder is beside the compiler or above it, and every executable is built with its "
            "runtime\n");
  EXPECT_EQ(build.out, "");
  EXPECT_EQ(platform::kind_of(root + "/deps.txt"), platform::file_kind::none);
}

}  // namespace
