/*
 * Checks how source files are gathered from folders and open documents, and how a program picks
 * its entry file and pulls in library files. The gathering tests write real folder trees, describe
 * them in a workspace and compare the exact ordered result. The program tests pass texts straight
 * in, then look at vectors indexed by file. Those vectors run in parallel, so the order in which
 * files are added decides every expected index.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "analyzer/builtin.h"
#include "server/gather.h"
#include "server/program.h"
#include "session.h"

namespace {

// A folder tree written from (relative path, text) pairs.
std::string tree(std::initializer_list<std::pair<const char*, const char*>> files) {
  std::string root = servertest::temp_folder();
  for (const auto& [path, text] : files) {
    std::string full = root + "/" + path;
    // Makes each parent folder from the outside in. The search starts past the root's own slash,
    // so "b/node_modules/z.quorel" makes root/b, then root/b/node_modules. Files sharing a parent
    // ask for it again, so make_folder must cope with a folder that exists.
    for (size_t at = full.find('/', root.size() + 1); at != std::string::npos; at = full.find('/', at + 1))
      platform::make_folder(full.substr(0, at));
    platform::write_file(full, text);
  }
  return root;
}

struct workspace {
  std::string core, system, runtime;
  std::vector<std::string> libraries, roots;
  std::vector<lsp::document> documents;
  // The result points into this workspace rather than copying the three vectors, so the workspace
  // must outlive it.
  lsp::gathering view() const { return lsp::gathering{core, system, runtime, &libraries, &roots, &documents}; }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const lsp::gathered& g : lsp::gather_all(view())) out.push_back(g.path);
    return out;
  }
};

// 'B' (0x42) sorts before 'a' (0x61), and b/ is entered only after the root's own files. A link to
// a file is listed under the link's path, so f.quorel appears twice, while linked folders are not
// entered. The suffix match is case-sensitive, which drops C.QUOREL.
TEST(Gathering, WalkRootsInByteOrderFilesBeforeSubfolders) {
  std::string root = tree({{"a.quorel", ""}, {"B.quorel", ""}, {"b/c.quorel", ""}, {".hidden.quorel", ""},
                           {".git/x.quorel", ""}, {"node_modules/y.quorel", ""}, {"b/node_modules/z.quorel", ""},
                           {"C.QUOREL", ""}, {"d.txt", ""}, {"lib/l.quorel", ""}, {"far/f.quorel", ""}});
  ::symlink((root + "/far/f.quorel").c_str(), (root + "/linked.quorel").c_str());
  ::symlink((root + "/far").c_str(), (root + "/linked_folder.quorel").c_str());
  ::symlink((root + "/far").c_str(), (root + "/linked_folder").c_str());
  workspace w;
  w.roots = {root};
  w.libraries = {"lib=" + root + "/lib"};
  EXPECT_EQ(w.paths(), (std::vector<std::string>{root + "/B.quorel", root + "/a.quorel", root + "/linked.quorel",
                                                 root + "/b/c.quorel", root + "/far/f.quorel"}));
}

TEST(Gathering, PutCoreFirstAndDocumentsInPlaceOfFiles) {
  std::string core = tree({{"types.quorel", "core text"}, {"lib/inner.quorel", "inner"}});
  std::string root = tree({{"m.quorel", "on disk"}});
  std::string library = tree({{"x.quorel", "library file"}});
  workspace w;
  w.core = core;
  w.roots = {root, core};
  w.libraries = {"x=" + library};
  // Each entry is address, path, text. With a root set, gone.quorel is not listed, since no file
  // on disk stands at its path; the library document is listed although no root covers it.
  w.documents = {{"file://m", root + "/m.quorel", "in the editor"},
                 {"file://gone", root + "/gone.quorel", "not on disk"},
                 {"file://x", library + "/x.quorel", "library document"}};
  std::vector<lsp::gathered> got = lsp::gather_all(w.view());
  std::vector<std::pair<std::string, std::string>> pairs;
  for (lsp::gathered& g : got) pairs.emplace_back(g.path, g.text);
  // The core folder given as a root too is gathered once, at its first place;
  // inside core a folder named like a library is walked.
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                       {"<built-in>", std::string(analyzer::builtin_text())},
                       {core + "/types.quorel", "core text"},
                       {core + "/lib/inner.quorel", "inner"},
                       {library + "/x.quorel", "library document"},
                       {root + "/m.quorel", "in the editor"}}));
  // Without roots every open source document counts, in document order;
  // without core there is no built-in module.
  w.core.clear();
  w.roots.clear();
  w.documents.push_back({"untitled:1", "", "no path"});
  w.documents.push_back({"file://t", "/w/notes.txt", "not source"});
  // The library document comes first although it is third in the list; m and gone keep their
  // relative order. The entry with an empty path and the .txt file are dropped.
  EXPECT_EQ(w.paths(), (std::vector<std::string>{library + "/x.quorel", root + "/m.quorel", root + "/gone.quorel"}));
}

uint32_t main_id(analyzer::names& n) { return n.intern("main"); }

// No target system is set here, so a main under any `when` branch counts. A module line hides only
// a main that follows it, and a method named main does not count.
TEST(Program, FindMainBeforeModulesAndUnderEveryBranch) {
  struct row {
    const char* text;
    bool declares;
  } rows[] = {
      {"def main(): i32 { return 0; }", true},
      {"module app;\ndef main(): i32 { return 0; }", false},
      {"def helper(): i32 { return 0; }", false},
      {"when os == windows { } else when os == linux { } else { def main(): i32 { return 0; } }", true},
      {"when os == windows { def main(): i32 { return 0; } }", true},
      {"struct s { var n: i32; }\ndef s::main(&this): i32 { return 0; }", false},
      {"def main(): i32 { return 0; }\nmodule app;", true},
  };
  for (const row& r : rows) {
    lsp::program p;
    p.add("/w/a.quorel", r.text);
    // Rules out a false result that is merely due to text that failed to parse.
    EXPECT_TRUE(p.parse_notes[0].empty()) << r.text;
    EXPECT_EQ(p.mains[0], r.declares) << r.text;
    // The flag stored by add must agree with a fresh walk of the same syntax tree.
    EXPECT_EQ(lsp::declares_main(p.syntaxes[0], p.roots[0], main_id(p.names)), r.declares) << r.text;
  }
}

TEST(Program, ChooseTheEntryAndLeaveOtherMainsOut) {
  const char* main_text = "def main(): i32 { return 0; }\n";
  std::vector<lsp::gathered> list = {{"/w/b.quorel", main_text},
                                     {"/w/a.quorel", main_text},
                                     {"/w/c.quorel", "def main(): i32 { return 0 }\n"},  // no semicolon
                                     {"/w/d.quorel", "def f(): i32 { return 0; }\n"}};
  // One empty vector serves as both libraries and roots, so the program holds just the four listed
  // files.
  std::vector<std::string> none;
  std::vector<lsp::document> documents;
  lsp::gathering g{{}, {}, {}, &none, &none, &documents};
  {
    lsp::program p;
    p.parse(list, false, false, "linux", g);
    ASSERT_EQ(p.count(), 4u);
    EXPECT_TRUE(p.broken(2));
    // The first path wins if it declares main. On the next line d has none, so the second path, b
    // at index 0, is taken.
    EXPECT_EQ(p.choose("/w/b.quorel", "/w/a.quorel"), 0u);
    EXPECT_EQ(p.choose("/w/d.quorel", "/w/b.quorel"), 0u);
    EXPECT_EQ(p.choose("", ""), 1u);  // the lowest path
    EXPECT_EQ(p.choose("/w/c.quorel", ""), 2u);  // broken files are usable unless strict
    std::vector<analyzer::note> notes;
    analyzer::checker c = analyzer::checker::new_(p.names, notes);
    p.begin(c, p.choose("/w/b.quorel", ""));
    // units maps a file's index to its unit number, and files maps back: file 3 has unit 1, and
    // files[1] is 3. The mains in a and c are left out because b is the entry.
    EXPECT_EQ(p.units, (std::vector<uint32_t>{0, lsp::no_file, lsp::no_file, 1}));
    EXPECT_EQ(p.files, (std::vector<uint32_t>{0, 3}));
  }
  {
    lsp::program p;
    p.parse(list, true, true, "windows", g);
    // Under strict the broken c is refused, and the choice falls back to the lowest usable path, a
    // at index 1.
    EXPECT_EQ(p.choose("/w/c.quorel", ""), 1u);
    std::vector<analyzer::note> notes;
    analyzer::checker c = analyzer::checker::new_(p.names, notes);
    p.begin(c, lsp::no_file);
    // Without an entry every main stays out, and strict leaves broken files out.
    EXPECT_EQ(p.units, (std::vector<uint32_t>{lsp::no_file, lsp::no_file, lsp::no_file, 0}));
    EXPECT_EQ(p.names.text(c.target.os), "windows");
    EXPECT_EQ(p.names.text(c.target.backend), "native");
  }
}

// The system folder takes the name "system" before the list is read, so "system=" loses to it, as
// the second "json=" loses to the first. The given file imports json, whose text then imports
// system::io, so the files land at indexes 1 and 2.
TEST(Program, ReadLibraryFilesInWavesAndKeepTheFirstLibraryOfAName) {
  std::string system = tree({{"io.quorel", "module system::io;\n"}});
  std::string json = tree({{"json.quorel", "module json;\nimport system::io;\n"}});
  std::string other = tree({{"json.quorel", "module json;\n"}});
  std::vector<std::string> roots;
  std::vector<std::string> libraries = {"system=" + other, "json=" + json, "json=" + other};
  std::vector<lsp::document> documents;
  lsp::gathering g{{}, system, {}, &libraries, &roots, &documents};
  lsp::program p;
  p.parse({{"/w/a.quorel", "import json;\ndef main(): i32 { return 0; }\n"}}, false, false, "linux", g);
  ASSERT_EQ(p.finder.libraries.size(), 2u);
  EXPECT_EQ(p.finder.libraries[0].folder, system);
  EXPECT_EQ(p.finder.libraries[1].folder, json);
  // Counts the files passed to parse; those read from libraries follow them.
  EXPECT_EQ(p.given, 1u);
  ASSERT_EQ(p.count(), 3u);
  EXPECT_EQ(p.paths[1], json + "/json.quorel");
  EXPECT_EQ(p.paths[2], system + "/io.quorel");
  // An open document of a library file stands in for it.
  documents.push_back({"file://j", json + "/json.quorel", "module json;\n"});
  // g points at documents, so the entry just pushed is seen. The size 3 does not cut an open
  // document's text, whereas 6 cuts the file on disk to "module". A file that does not exist gives
  // an empty text.
  EXPECT_EQ(lsp::library_text(g, json + "/json.quorel", 3), "module json;\n");
  EXPECT_EQ(lsp::library_text(g, system + "/io.quorel", 6), "module");
  EXPECT_EQ(lsp::library_text(g, system + "/none.quorel", 0), "");
}

}  // namespace
