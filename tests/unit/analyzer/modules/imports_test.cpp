#include <gtest/gtest.h>

#include "analyzer/kinds.h"
#include "analyzer/names.h"
#include "analyzer/resolver.h"
#include "analyzer/syntax.h"
#include "fixture.h"

namespace {

using analyzer::nk;
using analyzer::resolver;
using analyzer::syntax;
using segments = std::vector<std::string>;

// Builds a syntax tree as the parser lays out the nodes that name modules:
// a `path` or `type_name` node whose left slot is a run of segment nodes.
struct tree_builder {
  analyzer::names& interner;
  syntax tree = syntax::new_();

  uint32_t token(const std::string& text) {
    uint32_t t = tree.token_count();
    tree.add_token(analyzer::tk::name, t, static_cast<uint32_t>(text.size()), interner.intern(text));
    return t;
  }
  uint32_t path(const segments& parts, nk kind = nk::path) {
    std::vector<uint32_t> items;
    for (const std::string& part : parts) {
      uint32_t t = token(part);
      items.push_back(tree.add_node(nk::name, t, 0, 0, t));
    }
    uint32_t run = static_cast<uint32_t>(tree.extras.length());
    tree.extras.append(static_cast<uint32_t>(items.size()));
    for (uint32_t item : items) tree.extras.append(item);
    uint32_t first = tree.node_tokens[items.front()];
    return tree.add_node(kind, first, run, 0, tree.token_count() - 1);
  }
  void declare(nk kind, const segments& parts) {
    uint32_t p = path(parts);
    tree.add_node(kind, tree.node_tokens[p], p, 0, tree.token_count() - 1);
  }
  void module(const segments& parts) { declare(nk::module_decl, parts); }
  void import(const segments& parts) { declare(nk::import_decl, parts); }
  void name(const std::string& text) {
    uint32_t t = token(text);
    tree.add_node(nk::name, t, 0, 0, t);
  }
};

class Imports : public ::testing::Test {
 protected:
  void SetUp() override {
    r.read_for("linux", "x86_64", "vm");
    r.whole("core", t.at("core"));
  }
  void refer(const tree_builder& b) { r.refer(b.tree, interner, list); }
  std::vector<std::string> added() const {
    std::vector<std::string> out;
    for (const std::string& p : list) out.push_back(p.substr(t.root().size() + 1));
    return out;
  }
  // The text of every trie entry, in the order the entries were made.
  std::vector<std::string> trie() const {
    std::vector<std::string> out;
    for (uint32_t e = 1; e < r.paths.size(); e++) out.push_back(analyzer::module_key(r.segments_of(e, interner)));
    return out;
  }

  modules_test::tree t;
  resolver r = resolver::new_();
  analyzer::names interner = analyzer::names::new_();
  analyzer::file_list list;
};

TEST_F(Imports, RelativeToOwnModulesThenTheRoot) {
  t.file("app/ui/view.quorel", "module app::ui;\n");
  t.file("app/root.quorel", "module app;\n");
  t.file("util/log.quorel", "module util::log;\n");
  t.file("util/util.quorel", "module util;\n");
  r.add_library("app", t.at("app"));
  r.add_library("util", t.at("util"));
  tree_builder b{interner};
  b.module({"app", "ui"});
  b.import({"util", "log"});
  refer(b);
  // Trie entries are made in the order the paths are tried: the module's own
  // path (a used path too) as app::ui::app, app::app, then app; util::log as
  // app::ui::util, app::util, then util, which names a module.
  EXPECT_EQ(trie(), (std::vector<std::string>{"app", "app::ui", "app::ui::app", "app::app", "util", "util::log",
                                              "app::ui::util", "app::util"}));
  EXPECT_EQ(r.paths[7].named, 1);
  EXPECT_EQ(r.paths[8].named, 1);
  EXPECT_EQ(r.paths[5].named, 2);
  EXPECT_FALSE(r.exists.at("app::ui::util"));
  EXPECT_FALSE(r.exists.at("app::util"));
  EXPECT_EQ(added(), (std::vector<std::string>{"app/root.quorel", "app/ui/view.quorel", "util/util.quorel",
                                               "util/log.quorel"}));
  // The same path again, in this file or another, searches nothing new.
  size_t before = list.size();
  refer(b);
  EXPECT_EQ(list.size(), before);
}

TEST_F(Imports, OwnModuleShadowsTheRoot) {
  t.file("app/util/log.quorel", "module app::util::log;\n");
  t.file("app/util.quorel", "module app::util;\n");
  t.file("util/log.quorel", "module util::log;\n");
  r.add_library("app", t.at("app"));
  r.add_library("util", t.at("util"));
  tree_builder b{interner};
  b.module({"app", "ui"});
  b.import({"util", "log"});
  refer(b);
  EXPECT_EQ(added(), (std::vector<std::string>{"app/util.quorel", "app/util/log.quorel"}));
}

TEST_F(Imports, DeclaredModuleBringsItsParentsFirst) {
  t.file("a/a.quorel", "module a;\n");
  t.file("a/b/x.quorel", "module a::b;\n");
  t.file("a/c/y.quorel", "module a::c;\n");
  r.add_library("a", t.at("a"));
  tree_builder b{interner};
  b.name("c");  // a plain name is never a module path
  b.module({"a", "b"});
  refer(b);
  EXPECT_EQ(added(), (std::vector<std::string>{"a/a.quorel", "a/b/x.quorel"}));
}

TEST_F(Imports, QualifiedNamesStopAtTheFirstSegmentThatIsNoModule) {
  t.file("std/std.quorel", "module std;\n");
  t.file("std/io/print.quorel", "module std::io;\n");
  r.add_library("std", t.at("std"));
  tree_builder b{interner};
  b.module({"app"});
  b.path({"std", "io", "print"});
  b.path({"std", "fs"}, nk::type_name);  // names no module: only std is searched
  refer(b);
  EXPECT_EQ(added(), (std::vector<std::string>{"std/std.quorel", "std/io/print.quorel"}));
  EXPECT_TRUE(r.modules.count("std::io"));
  EXPECT_FALSE(r.modules.count("std::io::print"));
  EXPECT_FALSE(r.modules.count("std::fs"));
}

TEST_F(Imports, LibraryBelowAPathMakesItAModule) {
  t.file("net/tcp.quorel", "module std::net;\n");
  r.add_library("std::net", t.at("net"));
  tree_builder b{interner};
  b.import({"std", "net"});
  refer(b);
  EXPECT_EQ(added(), (std::vector<std::string>{"net/tcp.quorel"}));
}

TEST_F(Imports, ModulesNoFileDeclaresAreLeftForTheChecker) {
  t.file("core/a.quorel", "module core;\n");
  t.file("std/std.quorel", "module std;\n");
  r.add_library("std", t.at("std"));
  tree_builder b{interner};
  b.import({"ghost", "thing"});   // no library
  b.import({"std", "missing"});   // a library, but no file declares it
  b.import({"core", "anything"});  // a whole library's files are all read already
  b.path({"core", "x"});
  refer(b);
  EXPECT_EQ(added(), (std::vector<std::string>{"std/std.quorel"}));
  EXPECT_FALSE(r.exists.at("std::missing"));
  EXPECT_FALSE(r.modules.count("core"));
}

TEST_F(Imports, WantedModulesAreNotSearchedAgain) {
  t.file("std/std.quorel", "module std;\n");
  t.file("std/io.quorel", "module std::io;\n");
  r.add_library("std", t.at("std"));
  r.want("std::io", list);
  EXPECT_EQ(added(), (std::vector<std::string>{"std/std.quorel", "std/io.quorel"}));
  tree_builder b{interner};
  b.import({"std", "io"});
  refer(b);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_TRUE(r.segments_of(0, interner).empty());
  EXPECT_EQ(r.segments_of(2, interner), (segments{"std", "io"}));
}

TEST_F(Imports, PathsAreFoundWhereverTheyStandAmongTheNodes) {
  t.file("a/a.quorel", "module a;\n");
  t.file("a/b/x.quorel", "module a::b;\n");
  t.file("a/c/y.quorel", "module a::c;\n");
  t.file("a/d/z.quorel", "module a::d;\n");
  t.file("a/e/w.quorel", "module a::e;\n");
  r.add_library("a", t.at("a"));
  tree_builder b{interner};
  auto pad = [&](uint32_t to) {
    while (b.tree.node_count() < to) b.name("x");
  };
  // The module declaration is node 16, the first of the second group of
  // sixteen; the used paths end groups, begin them, and end the tree.
  pad(13);
  b.module({"a", "b"});
  ASSERT_EQ(b.tree.node_count(), 17u);
  pad(29);
  b.import({"a", "c"});
  ASSERT_EQ(b.tree.node_count(), 33u);
  pad(45);
  b.path({"a", "d", "f"});
  pad(70);
  b.path({"a", "e", "g"}, nk::type_name);
  refer(b);
  EXPECT_EQ(added(), (std::vector<std::string>{"a/a.quorel", "a/b/x.quorel", "a/c/y.quorel", "a/d/z.quorel",
                                               "a/e/w.quorel"}));
}

TEST_F(Imports, PathsSharingAFirstNameAreEachFollowed) {
  t.file("std/std.quorel", "module std;\n");
  t.file("std/io/print.quorel", "module std::io;\n");
  t.file("std/net/tcp.quorel", "module std::net;\n");
  r.add_library("std", t.at("std"));
  tree_builder b{interner};
  b.module({"app"});
  // `rec` names no module, however many paths start with it; every path
  // through `std` still reaches the module it names.
  b.path({"rec", "total"});
  b.path({"std", "io", "print"});
  b.path({"rec", "other"}, nk::type_name);
  b.path({"std", "fs"});
  b.path({"std", "net", "dial"});
  b.path({"rec", "total"});
  refer(b);
  EXPECT_EQ(added(), (std::vector<std::string>{"std/std.quorel", "std/io/print.quorel", "std/net/tcp.quorel"}));
  EXPECT_TRUE(r.modules.count("std::net"));
  EXPECT_FALSE(r.modules.count("rec"));
}

}  // namespace
