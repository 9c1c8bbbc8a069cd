/*
 * Checks how folders of the toolchain are found from the program's path, how standard libraries
 * become `NAME=DIR` entries, and how libraries given by the user are judged. The folder tests
 * build small trees in a temporary folder, without the program itself, since the lookups need its
 * path alone. Their steps depend on their order, as folders added on the way change what later
 * lookups find.
 */
#include "server/system/toolchain.h"

#include <gtest/gtest.h>

#include "session.h"

namespace {

using servertest::temp_folder;

TEST(Toolchain, FindsTheNearestFolderBesideOrAbove) {
  std::string t = temp_folder();
  ASSERT_TRUE(platform::make_folder(t + "/bin"));
  ASSERT_TRUE(platform::make_folder(t + "/core"));
  std::string exe = t + "/bin/quorel";
  EXPECT_EQ(toolchain::folder_from(exe, "core"), t + "/core");
  // Both folders exist from here on, and the one beside the program wins over the one above it.
  ASSERT_TRUE(platform::make_folder(t + "/bin/core"));
  EXPECT_EQ(toolchain::folder_from(exe, "core"), t + "/bin/core");
  EXPECT_EQ(toolchain::folder_from(exe, "runtime"), "");
  EXPECT_EQ(toolchain::folder_from("", "core"), "");
  // A plain file of the name is no folder; the search goes on above it.
  ASSERT_TRUE(platform::make_folder(t + "/bin/deep"));
  ASSERT_TRUE(platform::write_file(t + "/bin/deep/core", "x"));
  EXPECT_EQ(toolchain::folder_from(t + "/bin/deep/quorel", "core"), t + "/bin/core");
  // Names with a slash, as the fallback of the standard libraries.
  ASSERT_TRUE(platform::make_folder(t + "/share"));
  ASSERT_TRUE(platform::make_folder(t + "/share/quorel"));
  EXPECT_EQ(toolchain::folder_from(exe, "share/quorel"), t + "/share/quorel");
}

TEST(Toolchain, FindsTheStandardLibraries) {
  std::string t = temp_folder();
  std::string exe = t + "/bin/quorel";
  ASSERT_TRUE(platform::make_folder(t + "/bin"));
  std::vector<std::string_view> none;
  EXPECT_TRUE(toolchain::found_std_from(exe, none).empty());

  ASSERT_TRUE(platform::make_folder(t + "/share"));
  std::string share = t + "/share/quorel";
  ASSERT_TRUE(platform::make_folder(share));
  // Dots in a folder name become `::`, so `std.a.b` gives `std::a::b`. `stdx` is left out, as it
  // is neither `std` nor begun by `std.`, and so is `std.txt`, which is a plain file.
  for (const char* name : {"std.yaml", "std", "stdx", "std.a.b"}) ASSERT_TRUE(platform::make_folder(share + "/" + name));
  ASSERT_TRUE(platform::write_file(share + "/std.txt", "x"));
  // The result follows the sorted folder names, not the order in which they were made.
  std::vector<std::string> want = {"std=" + share + "/std", "std::a::b=" + share + "/std.a.b",
                                   "std::yaml=" + share + "/std.yaml"};
  EXPECT_EQ(toolchain::found_std_from(exe, none), want);

  // A toolchain folder `std` wins over the shared ones.
  ASSERT_TRUE(platform::make_folder(t + "/std"));
  EXPECT_EQ(toolchain::found_std_from(exe, none), std::vector<std::string>{"std=" + t + "/std"});

  // A standard library given by the user adds nothing; `std::yaml=` does not count.
  std::vector<std::string_view> given = {"json=/x", "std=/mine"};
  EXPECT_TRUE(toolchain::found_std_from(exe, given).empty());
  std::vector<std::string_view> yaml = {"std::yaml=/y"};
  // The one entry is still the toolchain's `std`, since a library below `std` does not stand in
  // for it.
  EXPECT_EQ(toolchain::found_std_from(exe, yaml).size(), 1u);
}

TEST(Toolchain, ReportsTheFirstBadLibrary) {
  std::string dir = temp_folder();
  // The name is checked before the folder, so `9x` with a missing folder is reported as a bad
  // module name. A missing `=` and an empty folder get messages that differ only in their ending.
  // Control characters in a path are printed as escapes, which keeps the report on one line.
  struct row {
    std::string spec;
    std::string problem;
  } rows[] = {
      {"json", "quorel: `--lib json` names no library: write `NAME=DIR`\n"},
      {"9x=lib", "quorel: `--lib 9x=lib` names no module: write its path, as `json` or `std::yaml`\n"},
      {"a::=lib", "quorel: `--lib a::=lib` names no module: write its path, as `json` or `std::yaml`\n"},
      {"=" + dir, "quorel: `--lib =" + dir + "` names no module: write its path, as `json` or `std::yaml`\n"},
      {"a:b=" + dir, "quorel: `--lib a:b=" + dir + "` names no module: write its path, as `json` or `std::yaml`\n"},
      {"a-b=" + dir, "quorel: `--lib a-b=" + dir + "` names no module: write its path, as `json` or `std::yaml`\n"},
      {"json=", "quorel: `--lib json=` names no library: write `NAME=DIR`, of a directory\n"},
      {"json=" + dir + "/missing", "quorel: `--lib json=" + dir + "/missing` names no library: write `NAME=DIR`, of a directory\n"},
      {"9x=" + dir + "/missing", "quorel: `--lib 9x=" + dir + "/missing` names no module: write its path, as `json` or `std::yaml`\n"},
      {"json=" + dir + "/a\nb\x1b", "quorel: `--lib json=" + dir + "/a\\nb\\x1b` names no library: write `NAME=DIR`, of a directory\n"},
      {"json=" + dir, ""},
      {"std::yaml_2=" + dir, ""},
      {"_a::b::c=" + dir, ""},
  };
  for (const row& r : rows) EXPECT_EQ(toolchain::library_problem(r.spec), r.problem) << r.spec;

  // All three are bad, but reporting stops after the first.
  std::vector<std::string_view> two_bad = {"json=", "x", "y"};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(toolchain::libraries_named(two_bad));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quorel: `--lib json=` names no library: write `NAME=DIR`, of a directory\n");
  std::string good = "json=" + dir;
  std::vector<std::string_view> fine = {good};
  EXPECT_TRUE(toolchain::libraries_named(fine));
  EXPECT_TRUE(toolchain::libraries_named({}));
}

TEST(Toolchain, TellsExtensions) {
  // Only a dot in the last part of the path counts, and not one that begins it. The backslash
  // separates parts as the slash does, so the last part of `dir\.x` is `.x`, which has no
  // extension. A dot at the very end, as in `a.` below, does count.
  for (const char* path : {"out", "dir.d/out", ".hidden", "", "dir\\.x"}) EXPECT_FALSE(toolchain::has_extension(path)) << path;
  for (const char* path : {"out.exe", "dir/a.b.c", "a.", "d\\x.y"}) EXPECT_TRUE(toolchain::has_extension(path)) << path;
}

}  // namespace
