/*
 * Checks how folders are listed and walked for source files, on real folders, links, pipes and
 * sockets. `listing` gives one folder's entries in byte order, `every_file` appends the source
 * files of a whole tree to a list, and `folder_of` tells whether a file in a tree declares a given
 * module. `first_module` reads that name from a single file. Results are compared relative to the
 * scratch root, since its name differs from run to run.
 */
#include "analyzer/listing.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "fixture.h"

namespace {

using analyzer::listed_entry;

// Every entry path must begin with the root and a slash, which the `+ 1` drops. A path no longer
// than the root would make `substr` throw.
std::vector<std::pair<std::string, bool>> names_of(const std::string& root, const std::vector<listed_entry>& entries) {
  std::vector<std::pair<std::string, bool>> out;
  for (const listed_entry& e : entries) out.emplace_back(e.path.substr(root.size() + 1), e.folder);
  return out;
}

std::vector<std::string> relative(const std::string& root, const analyzer::file_list& paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths) out.push_back(p.substr(root.size() + 1));
  return out;
}

using pairs = std::vector<std::pair<std::string, bool>>;

TEST(FolderListing, ByteOrderHiddenAndOtherFilesLeftOut) {
  modules_test::tree t;
  t.file("b.quorel", "");
  t.file("a.quorel", "");
  t.file(".hidden.quorel", "");
  t.file("notes.txt", "");
  t.folder("b");
  EXPECT_EQ(names_of(t.root(), analyzer::listing(t.root())),
            (pairs{{"a.quorel", false}, {"b", true}, {"b.quorel", false}}));
}

// The extension is matched by case, so `B.QUOREL` is left out. For a link its own name decides:
// `y.quorel` is listed though it leads to a text file, and `z.quorel` though it leads nowhere,
// while `file_link` and `dangling` are not. Folders, linked ones too, need no extension.
TEST(FolderListing, FoldersLinksAndExtensions) {
  modules_test::tree t;
  t.folder("x.quorel");
  t.folder("real");
  t.folder(".hidden");
  t.file("target.txt", "");
  t.file("B.QUOREL", "");
  t.file("\xC3\xA9.quorel", "");  // a byte above 127 sorts after every ASCII name
  t.link(t.at("real"), "folder_link");
  t.link(t.at("target.txt"), "file_link");
  t.link(t.at("target.txt"), "y.quorel");
  t.link(t.at("nothing"), "z.quorel");
  t.link(t.at("nothing"), "dangling");
  EXPECT_EQ(names_of(t.root(), analyzer::listing(t.root())),
            (pairs{{"folder_link", true},
                   {"real", true},
                   {"x.quorel", true},
                   {"y.quorel", false},
                   {"z.quorel", false},
                   {"\xC3\xA9.quorel", false}}));
  // A missing folder, a plain file and an empty path all give an empty listing rather than an
  // error.
  EXPECT_TRUE(analyzer::listing(t.at("missing")).empty());
  EXPECT_TRUE(analyzer::listing(t.at("target.txt")).empty());
  EXPECT_TRUE(analyzer::listing("").empty());
}

TEST(FolderListing, PipesSocketsAndDevicesAreNoSourceFiles) {
  modules_test::tree t;
  t.file("a.quorel", "");
  ASSERT_EQ(mkfifo(t.at("pipe.quorel").c_str(), 0600), 0);
  // The link has a source file's name but leads to a pipe, so what it leads to has to be looked at
  // as well. Opening a pipe for reading can block until something writes to it.
  t.link(t.at("pipe.quorel"), "pipe_link.quorel");
  t.link("/dev/null", "device.quorel");
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::string socket_path = t.at("socket.quorel");
  // The strict bound leaves room for the ending zero, which `copy` does not write but the zeroed
  // `at` already holds.
  ASSERT_LT(socket_path.size(), sizeof at.sun_path);
  socket_path.copy(at.sun_path, socket_path.size());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // The socket's file was made by `bind` and stays on disk after the close, so the listing still
  // meets it.
  close(s);
  EXPECT_EQ(names_of(t.root(), analyzer::listing(t.root())), (pairs{{"a.quorel", false}}));
  analyzer::file_list all;
  analyzer::every_file(t.root(), all);
  EXPECT_EQ(relative(t.root(), all), std::vector<std::string>{"a.quorel"});
}

TEST(FolderListing, EveryFileDepthFirst) {
  modules_test::tree t;
  t.file("b.quorel", "");
  t.file("a/f.quorel", "");
  t.file("a/c/g.quorel", "");
  t.file("a/b.quorel", "");
  t.file("a/notes.txt", "");
  analyzer::file_list out{"given.quorel"};
  analyzer::every_file(t.root(), out);
  // The walk appends, so the entry already in the list stays first and is skipped here, as it does
  // not lie under the root. A folder's files come where its name sorts: all of `a` precedes
  // `b.quorel`.
  EXPECT_EQ(relative(t.root(), {out.begin() + 1, out.end()}),
            (std::vector<std::string>{"a/b.quorel", "a/c/g.quorel", "a/f.quorel", "b.quorel"}));
  EXPECT_EQ(out.front(), "given.quorel");
}

TEST(FolderListing, LinkLoopsAreNotWalkedAgain) {
  modules_test::tree t;
  t.file("core/a.quorel", "module core;\n");
  t.file("core/sub/b.quorel", "module core;\n");
  // Two links back up at every level would walk exponentially many paths.
  t.link("..", "core/sub/up1");
  // A relative target is resolved from the folder that holds the link, so both links lead from
  // `core/sub` back to `core`.
  t.link("..", "core/sub/up2");
  t.link(".", "core/self");
  // A link to a folder that is not on the walk is still followed.
  t.file("other/c.quorel", "module elsewhere;\n");
  t.link(t.at("other"), "core/sub/other");
  analyzer::file_list out;
  analyzer::every_file(t.at("core"), out);
  EXPECT_EQ(relative(t.at("core"), out),
            (std::vector<std::string>{"a.quorel", "sub/b.quorel", "sub/other/c.quorel"}));
  // This module is reached only through the link `core/sub/other`. The missing one below forces a
  // search of the whole tree, which must also end despite the loops.
  EXPECT_TRUE(analyzer::folder_of(t.at("core"), "elsewhere"));
  EXPECT_FALSE(analyzer::folder_of(t.at("core"), "missing"));
}

TEST(FolderListing, FolderOfAndFirstModule) {
  modules_test::tree t;
  t.file("top.quorel", "module top;\n");
  // The condition plays no part in the search: the module is found with no target given. Its name
  // must match in full, so `app` alone is not found.
  t.file("a/b/c/deep.quorel", "# deep\nmodule app::deep when os == linux;\n");
  t.file("a/none.quorel", "struct s {}\n");
  EXPECT_TRUE(analyzer::folder_of(t.root(), "app::deep"));
  EXPECT_TRUE(analyzer::folder_of(t.root(), "top"));
  EXPECT_FALSE(analyzer::folder_of(t.root(), "app"));
  EXPECT_FALSE(analyzer::folder_of(t.at("a/b"), "top"));
  EXPECT_EQ(analyzer::first_module(t.at("a/b/c/deep.quorel")), "app::deep");
  EXPECT_EQ(analyzer::first_module(t.at("a/none.quorel")), "");
  EXPECT_EQ(analyzer::first_module(t.at("missing.quorel")), "");
}

}  // namespace
