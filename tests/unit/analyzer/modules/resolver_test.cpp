#include "analyzer/resolver.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using analyzer::resolver;
using segments = std::vector<std::string>;

std::vector<std::string> relative(const std::string& root, const analyzer::file_list& paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths) out.push_back(p.substr(root.size() + 1));
  return out;
}

TEST(ModuleResolver, LibrariesFirstRegistrationWins) {
  resolver r = resolver::new_();
  r.whole("core", "/c");
  r.add_library("core", "/other");
  r.add_library("std", "/s");
  r.whole("std", "/s2");
  ASSERT_EQ(r.held().size(), 2u);
  EXPECT_EQ(r.held()[0].folder, "/c");
  EXPECT_TRUE(r.held()[0].whole);
  EXPECT_EQ(r.held()[1].folder, "/s");
  EXPECT_FALSE(r.held()[1].whole);
  EXPECT_EQ(r.library_of("std"), 1u);
  EXPECT_FALSE(r.library_of("st").has_value());
}

TEST(ModuleResolver, CoverageAndLibraryChoice) {
  struct case_ {
    const char* name;
    segments path;
    uint64_t covered;
  };
  const case_ cases[] = {
      {"std::net", {"std", "net", "tcp"}, 2}, {"std::net", {"std"}, 0}, {"std::net", {"std", "network"}, 0},
      {"std", {"std", "io"}, 1},              {"std", {"std"}, 1},      {"std", {"standard"}, 0},
      {"std", {}, 0},                         {"std:", {"std"}, 0},     {"std::net", {"std", "ne"}, 0},
  };
  for (const case_& c : cases) EXPECT_EQ(analyzer::covered(c.name, c.path), c.covered) << c.name;

  resolver r = resolver::new_();
  r.add_library("std", "/s");
  r.add_library("std::net", "/n");
  r.add_library("std", "/again");
  auto net = r.library_for(segments{"std", "net", "tcp"});
  ASSERT_TRUE(net);
  EXPECT_EQ(net->index, 1u);
  EXPECT_EQ(net->depth, 2u);
  auto io = r.library_for(segments{"std", "io"});
  ASSERT_TRUE(io);
  EXPECT_EQ(io->index, 0u);
  EXPECT_EQ(io->depth, 1u);
  EXPECT_FALSE(r.library_for(segments{"app"}));
  EXPECT_EQ(r.within(*net, segments{"std", "net", "tcp", "x"}), "/n/tcp/x");
  EXPECT_EQ(analyzer::module_key(segments{"a", "b", "c"}), "a::b::c");
}

TEST(ModuleResolver, IdsAndTrieEntries) {
  resolver r = resolver::new_();
  EXPECT_EQ(r.module_id(""), 0u);
  EXPECT_EQ(r.module_id("std::io"), 1u);
  EXPECT_EQ(r.module_id("core"), 2u);
  EXPECT_EQ(r.module_id("std::io"), 1u);
  EXPECT_EQ(r.module_ids.size(), 2u);

  uint32_t a = r.child(0, 200);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(r.child(0, 200), a);
  EXPECT_EQ(r.paths[a].depth, 1u);
  uint32_t ab = r.child(a, 201);
  EXPECT_EQ(r.paths[ab].depth, 2u);
  EXPECT_EQ(r.paths[ab].parent, a);
  EXPECT_NE(r.child(0, 201), ab);  // the same name under another parent
  EXPECT_EQ(r.paths.size(), 4u);
}

// A library `std` with the module std::io laid out over several folders.
class ModuleFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    t.file("std/io.quorel", "module std::io;\n");
    t.file("std/root.quorel", "module std;\n");
    t.file("std/io/b.quorel", "module std::io;\n");
    t.file("std/io/a/deep/x.quorel", "module std::io;\n");  // two levels down
    t.file("std/io/c.quorel", "module std::other;\n");
    t.file("std/io/empty/z.quorel", "module std::fs;\n");
    t.file("std/io/z.quorel", "module std::io when os == windows;\npub def f() {}\n");
    r.read_for("linux", "x86_64", "vm");
    r.whole("core", t.at("core"));
    r.add_library("std", t.at("std"));
  }
  modules_test::tree t;
  resolver r = resolver::new_();
  analyzer::file_list list;
};

TEST_F(ModuleFiles, FileBesideTheFolderThenTheFolderInListingOrder) {
  r.find_module(segments{"std", "io"}, list);
  EXPECT_EQ(relative(t.root(), list),
            (std::vector<std::string>{"std/io.quorel", "std/io/a/deep/x.quorel", "std/io/b.quorel", "std/io/z.quorel"}));
  // The file whose condition fails for the target is still the module's,
  // and will be read only up to its module line.
  EXPECT_EQ(r.cut_of(t.at("std/io/z.quorel")), std::string("module std::io when os == windows;").size());
  // A sub-folder without the module was listed but gave nothing.
  EXPECT_NE(r.folder_ids.find(t.at("std/io/empty")), r.folder_ids.end());
  // Searched once; `want` searches the parent `std` first.
  r.want("std::io", list);
  EXPECT_EQ(list.size(), 5u);
  EXPECT_EQ(list.back(), t.at("std/root.quorel"));
}

TEST_F(ModuleFiles, RootModuleHasNoFileBesideItsFolder) {
  t.file("std.quorel", "module std;\n");
  r.want("std", list);
  EXPECT_EQ(relative(t.root(), list), (std::vector<std::string>{"std/root.quorel"}));
}

TEST_F(ModuleFiles, WantSearchesParentsFirst) {
  r.mark(t.at("std/root.quorel"));  // already in the list of files
  r.want("std:io", list);
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(list.front(), t.at("std/io.quorel"));
  EXPECT_TRUE(r.modules.count("std"));
  analyzer::file_list none;
  r.want(":::", none);
  r.want("runtime", none);
  r.want("core", none);  // a whole library is never searched
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(r.modules.count("core"));
}

TEST_F(ModuleFiles, FoldersExistOnlyThroughListings) {
  EXPECT_EQ(r.folder("nowhere"), 0u);
  EXPECT_EQ(r.folder_ids.count("nowhere"), 0u);
  EXPECT_NE(r.folder(t.at("std/io/a/deep")), 0u);
  EXPECT_EQ(r.folder(t.at("std/missing/deeper")), 0u);
  EXPECT_EQ(r.folder_ids.at(t.at("std/missing/deeper")), 0u);
  t.folder("std/vacant");
  EXPECT_EQ(r.folder(t.at("std/vacant")), 0u);  // an empty folder is no folder
  EXPECT_FALSE(r.file_of(t.at("std/io/c.quorel"), r.module_id("std::io")));
  EXPECT_TRUE(r.file_of(t.at("std/io/b.quorel"), r.module_id("std::io")));
}

TEST_F(ModuleFiles, LinkLoopUnderALibraryEnds) {
  t.link("..", "std/io/a/up");
  t.link(t.at("std"), "std/io/a/deep/top");
  t.file("std/io/a/deep/y.quorel", "module std::io;\n");
  r.find_module(segments{"std", "io"}, list);
  // The link to `std`, which is not on the walk from std/io, is followed;
  // inside it, the way back into std/io is not.
  EXPECT_EQ(relative(t.root(), list),
            (std::vector<std::string>{"std/io.quorel", "std/io/a/deep/top/io.quorel", "std/io/a/deep/x.quorel",
                                      "std/io/a/deep/y.quorel", "std/io/b.quorel", "std/io/z.quorel"}));
  // A module nobody declares is searched through the loops and ends too.
  analyzer::file_list none;
  r.find_module(segments{"std", "nothing"}, none);
  r.find_module(segments{"std", "io", "a", "up", "a", "up"}, none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
