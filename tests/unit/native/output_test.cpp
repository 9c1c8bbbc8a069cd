// Output files: written whole beside their paths with their modes set on
// the new file, put in place only once every one is written, a running
// executable replaced, and nothing that is no regular file (nor a file
// read for the program) ever replaced.

#include "native/native/output.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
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

// The names in a folder, sorted: what a failed write must not leave behind.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const platform::folder_entry& e : platform::list_folder(folder).value_or(std::vector<platform::folder_entry>{}))
    names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

// One output written and put in place: the problem text and its reason, or
// "" when it was.
std::string written(const std::string& path, std::string_view bytes, uint32_t mode,
                    std::span<const std::string> read = {}) {
  native::output_files outputs(read);
  if (!outputs.add(native::executable_named, path, bytes_of(bytes), mode) || !outputs.put_in_place())
    return outputs.failure + " (" + std::string(platform::name_of(outputs.reason)) + ")";
  return "";
}

TEST(OutputFiles, WritesWholeFilesWithTheirModes) {
  elf_tools::scratch dir;
  struct case_ {
    const char* name;
    std::string before;  // "" for no file there
    std::string bytes;
    uint32_t mode;
  };
  const case_ cases[] = {
      {"fresh", "", "new bytes", 0755},
      {"over", "a much longer old file", "short", 0644},  // replaced, not merged
      {"empty", "old", "", 0644},
      {"read_only", "", "kept", 0444},  // the mode comes after the bytes
      {"group", "", "bits", 0775},      // exactly, whatever the process's mask
  };
  std::vector<std::string> names;
  for (const case_& c : cases) {
    const std::string path = dir.path(c.name);
    if (!c.before.empty()) {
      ASSERT_TRUE(platform::write_file(path, c.before));
    }
    EXPECT_EQ(written(path, c.bytes, c.mode), "") << c.name;
    EXPECT_EQ(contents(path), c.bytes) << c.name;
    EXPECT_EQ(mode_of(path), c.mode) << c.name;
    names.push_back(c.name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names_in(dir.dir), names);  // nothing beside them
  // Paths the system cannot take, and a folder that does not exist.
  const std::string nul("a\0b", 3);
  for (const std::string& bad : {std::string(), nul, dir.path("no/such/folder")})
    EXPECT_EQ(written(bad, "x", 0644), "The executable could not be written to " + bad + ". (not_found)");
}

TEST(OutputFiles, ARunningExecutableIsReplaced) {
  elf_tools::scratch dir;
  const std::string path = dir.path("busy");
  const std::optional<std::string> sleeper = platform::read_file("/bin/sleep");
  ASSERT_TRUE(sleeper);
  ASSERT_EQ(written(path, *sleeper, 0755), "");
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
  const int refused = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  EXPECT_LT(refused, 0);
  ::close(refused);
  EXPECT_EQ(written(path, "replacement", 0755), "");
  EXPECT_EQ(contents(path), "replacement");
  EXPECT_EQ(names_in(dir.dir), std::vector<std::string>{"busy"});
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// What the path names decides how it is written, or whether at all.
TEST(OutputFiles, WhatThePathNames) {
  elf_tools::scratch dir;
  // A folder is refused and left as it was.
  const std::string folder = dir.path("out");
  ASSERT_TRUE(platform::make_folder(folder));
  ASSERT_TRUE(platform::write_file(folder + "/inside", "kept"));
  EXPECT_EQ(written(folder, "x", 0755), "The executable could not be written to " + folder + ". (not_a_file)");
  EXPECT_EQ(contents(folder + "/inside"), "kept");
  // A link: the file it names is replaced, the link stays; a link to
  // nothing yet makes that file.
  const std::string target = dir.path("target");
  ASSERT_TRUE(platform::write_file(target, "old"));
  ASSERT_EQ(::symlink("target", dir.path("link").c_str()), 0);
  EXPECT_EQ(written(dir.path("link"), "new", 0755), "");
  EXPECT_EQ(contents(target), "new");
  EXPECT_TRUE(platform::plain_file(target));
  EXPECT_FALSE(platform::plain_file(dir.path("link")));
  ASSERT_EQ(::symlink("out/made", dir.path("ahead").c_str()), 0);
  EXPECT_EQ(written(dir.path("ahead"), "made", 0644), "");
  EXPECT_EQ(contents(folder + "/made"), "made");
  // A file read for the program, by any name, is never written over.
  const std::string source = dir.path("main.quorel");
  ASSERT_TRUE(platform::write_file(source, "source"));
  const uint32_t source_mode = mode_of(source);
  ASSERT_EQ(::link(source.c_str(), dir.path("alias").c_str()), 0);
  const std::vector<std::string> read = {"elsewhere/missing.quorel", source};
  for (const std::string& path : {source, dir.path("alias")})
    EXPECT_EQ(written(path, "x", 0755, read), "The executable could not be written to " + path + ", which is a file the program is read from. (source_file)");
  EXPECT_EQ(contents(source), "source");
  EXPECT_EQ(mode_of(source), source_mode);
  // A pipe is written in place, its mode untouched.
  const std::string pipe = dir.path("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::string heard;
  std::thread reader([&] { heard = contents(pipe); });
  EXPECT_EQ(written(pipe, "through the pipe", 0755), "");
  reader.join();
  EXPECT_EQ(heard, "through the pipe");
  EXPECT_EQ(mode_of(pipe), 0600u);
}

// An output put part by part: parts smaller and larger than the buffer,
// words written again both where they have gone to the file and where they
// are still held, one across the two; the same bytes in a file and through
// a pipe, and the CRC of what was put.
TEST(OutputFiles, StreamedPartsAndPatches) {
  elf_tools::scratch dir;
  std::vector<uint8_t> put(700'000 + 700'000 + (2u << 20) + 100);
  for (size_t i = 0; i < put.size(); i++) put[i] = uint8_t(i * 2654435761u >> 13);
  const size_t cuts[] = {0, 700'000, 1'400'000, 1'400'000 + (2u << 20), put.size()};
  const struct {
    uint64_t at;
    std::vector<uint8_t> bytes;
  } patches[] = {
      {10, {1, 2, 3}}, {699'998, {4, 5, 6, 7}}, {cuts[3] - 2, {8, 9, 10, 11}}, {put.size() - 4, {12, 13, 14, 15}}};
  std::vector<uint8_t> want = put;
  for (const auto& p : patches) std::copy(p.bytes.begin(), p.bytes.end(), want.begin() + long(p.at));
  auto fill = [&](binary::sink& out) {
    for (size_t k = 0; k + 1 < std::size(cuts); k++)
      out.put(std::span<const uint8_t>(put).subspan(cuts[k], cuts[k + 1] - cuts[k]));
    for (const auto& p : patches) out.patch(p.at, p.bytes);
  };
  const std::string file = dir.path("app"), pipe = dir.path("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::string heard;
  std::thread reader([&] { heard = contents(pipe); });
  native::output_files outputs({});
  uint32_t crc = 0;
  const bool added = outputs.add(native::executable_named, file, 0755, fill, &crc) &&
                     outputs.add(native::executable_named, pipe, 0755, fill) && outputs.put_in_place();
  if (!added) ::close(::open(pipe.c_str(), O_WRONLY));  // the reader is not left waiting
  reader.join();
  ASSERT_TRUE(added) << outputs.failure;
  const std::string wanted(want.begin(), want.end());
  EXPECT_TRUE(contents(file) == wanted);
  EXPECT_TRUE(heard == wanted);
  EXPECT_EQ(mode_of(file), 0755u);
  EXPECT_EQ(crc, uint32_t(crc32(crc32(0L, Z_NULL, 0), put.data(), uInt(put.size()))));
  EXPECT_EQ(names_in(dir.dir), (std::vector<std::string>{"app", "pipe"}));
}

// Nothing is put in place until every output is written: one that fails
// leaves every old file as it was, and nothing new beside them.
TEST(OutputFiles, AllOrNothing) {
  elf_tools::scratch dir;
  const std::string debug = dir.path("app.drefa"), exe = dir.path("app");
  ASSERT_TRUE(platform::write_file(debug, "old debug"));
  ASSERT_TRUE(platform::make_folder(exe));
  {
    native::output_files outputs({});
    ASSERT_TRUE(outputs.add(native::debugging_named, debug, bytes_of("new debug"), 0644));
    EXPECT_EQ(contents(debug), "old debug");
    EXPECT_FALSE(outputs.add(native::executable_named, exe, bytes_of("new exe"), 0755));
    EXPECT_EQ(outputs.failure, "The executable could not be written to " + exe + ".");
    EXPECT_EQ(outputs.reason, platform::write_error::not_a_file);
  }
  EXPECT_EQ(contents(debug), "old debug");
  EXPECT_EQ(names_in(dir.dir), (std::vector<std::string>{"app", "app.drefa"}));
  // Both written: both in place.
  ASSERT_EQ(::rmdir(exe.c_str()), 0);
  native::output_files outputs({});
  ASSERT_TRUE(outputs.add(native::debugging_named, debug, bytes_of("new debug"), 0644));
  ASSERT_TRUE(outputs.add(native::executable_named, exe, bytes_of("new exe"), 0755));
  ASSERT_TRUE(outputs.put_in_place());
  EXPECT_EQ(contents(debug), "new debug");
  EXPECT_EQ(contents(exe), "new exe");
  EXPECT_EQ(mode_of(exe), 0755u);
  EXPECT_EQ(names_in(dir.dir), (std::vector<std::string>{"app", "app.drefa"}));
}

// A write cut by the file-size limit fails as a full disk does, rather
// than ending the process, and leaves the old file whole. Run in a child,
// which the limit is set for.
bool cut_by_the_limit(const std::string& folder) {
  struct rlimit limit {};
  limit.rlim_cur = limit.rlim_max = 4096;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  const std::string path = folder + "/app";
  const bool said =
      written(path, std::string(65536, 'x'), 0755) == "The executable could not be written to " + path + ". (no_space)";
  return said && contents(path) == "old" && names_in(folder) == std::vector<std::string>{"app"};
}

TEST(OutputFiles, TheFileSizeLimitIsNoSpace) {
  elf_tools::scratch dir;
  ASSERT_TRUE(platform::write_file(dir.path("app"), "old"));
  EXPECT_EXIT(std::_Exit(cut_by_the_limit(dir.dir) ? 0 : 1), testing::ExitedWithCode(0), "");
}

// A full disk, where the system lets this process make one: a small
// file system of its own in memory.
TEST(OutputFiles, AFullDiskLeavesTheOldFile) {
  elf_tools::scratch dir;
  const std::string disk = dir.path("disk");
  ASSERT_TRUE(platform::make_folder(disk));
  if (::geteuid() != 0 || ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no small file system can be mounted here";
  const std::string path = disk + "/app";
  const bool old = platform::write_file(path, "old");
  const std::string said = written(path, std::string(256 * 1024, 'x'), 0755);
  const std::string now = contents(path);
  const std::vector<std::string> names = names_in(disk);
  ::umount(disk.c_str());
  ASSERT_TRUE(old);
  EXPECT_EQ(said, "The executable could not be written to " + path + ". (no_space)");
  EXPECT_EQ(now, "old");
  EXPECT_EQ(names, std::vector<std::string>{"app"});
}

}  // namespace
