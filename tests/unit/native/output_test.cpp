// Output files: written whole with their mode set afterwards, a busy
// executable moved aside to ".old" and replaced, and nothing but a regular
// file ever moved or removed.

#include "native/native/output.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../binary/elf/tools.h"
#include "platform/platform.h"

namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

uint32_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFF;
}

std::string contents(const std::string& path) { return platform::read_file(path).value_or("<none>"); }

TEST(OutputFiles, WritesWholeFilesWithTheirModes) {
  elf_tools::scratch dir;
  struct written {
    const char* name;
    std::string before;  // "" for no file there
    std::string bytes;
    uint32_t mode;
  };
  const written cases[] = {
      {"fresh", "", "new bytes", 0755},
      {"over", "a much longer old file", "short", 0644},  // truncated, not merged
      {"empty", "old", "", 0644},
      {"read_only", "", "kept", 0444},  // the mode comes after the bytes
      {"group", "", "bits", 0775},      // exactly, whatever the process's mask
  };
  for (const written& c : cases) {
    const std::string path = dir.path(c.name);
    if (!c.before.empty()) {
      ASSERT_TRUE(platform::write_file(path, c.before));
    }
    EXPECT_TRUE(native::write_bytes(path, bytes_of(c.bytes), c.mode)) << c.name;
    EXPECT_EQ(contents(path), c.bytes) << c.name;
    EXPECT_EQ(mode_of(path), c.mode) << c.name;
    EXPECT_EQ(platform::kind_of(path + ".old"), platform::file_kind::none) << c.name;
  }
  // Paths the system cannot take, and a folder that does not exist.
  const std::string nul("a\0b", 3);
  for (const std::string& bad : {std::string(), nul, dir.path("no/such/folder")})
    EXPECT_FALSE(native::write_bytes(bad, bytes_of("x"), 0644));
}

TEST(OutputFiles, ARunningExecutableIsMovedAsideAndReplaced) {
  elf_tools::scratch dir;
  const std::string path = dir.path("busy");
  const std::optional<std::string> sleeper = platform::read_file("/bin/sleep");
  ASSERT_TRUE(sleeper);
  ASSERT_TRUE(native::write_bytes(path, bytes_of(*sleeper), 0755));
  // A stale ".old" of an earlier replacement gives way to this one.
  ASSERT_TRUE(platform::write_file(path + ".old", "stale"));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(path.c_str(), "busy", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait until the child runs the file: then it cannot be opened for writing.
  const std::string exe = "/proc/" + std::to_string(child) + "/exe";
  for (int i = 0; i < 5000; i++) {
    char seen[4096];
    const ssize_t n = readlink(exe.c_str(), seen, sizeof seen);
    if (n > 0 && std::string(seen, size_t(n)) == path) break;
    usleep(1000);
  }
  const int refused = platform::create_file(path, 0755);
  EXPECT_LT(refused, 0);
  ::close(refused);
  EXPECT_TRUE(native::write_bytes(path, bytes_of("replacement"), 0755));
  EXPECT_EQ(contents(path), "replacement");
  // The running file could be removed: no ".old" stays, stale or not.
  EXPECT_EQ(platform::kind_of(path + ".old"), platform::file_kind::none);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST(OutputFiles, AFolderIsNeverMovedAsideNorRemoved) {
  elf_tools::scratch dir;
  const std::string path = dir.path("out");
  ASSERT_TRUE(platform::make_folder(path));
  ASSERT_TRUE(platform::write_file(path + "/inside", "kept"));
  // No ".old" there: none is made. An empty folder of that name would take
  // the rename, and be removed afterwards, were a folder moved.
  EXPECT_FALSE(native::write_bytes(path, bytes_of("x"), 0755));
  EXPECT_EQ(platform::kind_of(path + ".old"), platform::file_kind::none);
  ASSERT_TRUE(platform::make_folder(path + ".old"));
  ASSERT_TRUE(platform::write_file(path + ".old/mine", "mine"));
  EXPECT_FALSE(native::write_bytes(path, bytes_of("x"), 0755));
  EXPECT_EQ(contents(path + "/inside"), "kept");
  EXPECT_EQ(contents(path + ".old/mine"), "mine");
  // A regular file whose ".old" name is a folder cannot be moved aside
  // either; a plain file in the way is just written over.
  const std::string file = dir.path("plain");
  ASSERT_TRUE(platform::write_file(file, "old"));
  ASSERT_TRUE(platform::make_folder(file + ".old"));
  EXPECT_TRUE(native::write_bytes(file, bytes_of("new"), 0644));
  EXPECT_EQ(contents(file), "new");
  EXPECT_EQ(platform::kind_of(file + ".old"), platform::file_kind::folder);
}

}  // namespace
