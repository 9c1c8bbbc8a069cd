// The toolchain's `core` folder: every file lexes and parses without notes,
// belongs to `core`, and together they declare what the compiler names.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "parser/tree.h"
#include "platform/platform.h"

using namespace analyzer;
using analyzer::testing::parsed;

namespace {

// The build links the toolchain folders beside the executable.
std::string core_folder() {
  std::string exe = QUOREL_EXE;
  return exe.substr(0, exe.rfind('/')) + "/core";
}

// Every ".quorel" file under a folder, depth first, in byte order of the paths.
void every_file(const std::string& folder, std::vector<std::string>& out) {
  auto entries = platform::list_folder(folder);
  if (!entries) return;
  std::sort(entries->begin(), entries->end(),
            [](const platform::folder_entry& a, const platform::folder_entry& b) { return a.name < b.name; });
  for (const auto& e : *entries) {
    if (e.name.empty() || e.name[0] == '.') continue;
    std::string path = folder + "/" + e.name;
    if (e.kind == platform::file_kind::folder) every_file(path, out);
    else if (e.kind == platform::file_kind::file && path.size() > 7 && path.ends_with(".quorel")) out.push_back(path);
  }
}

struct core_files {
  std::vector<std::string> paths;
  std::vector<std::string> texts;
  core_files() {
    every_file(core_folder(), paths);
    for (const auto& p : paths) texts.push_back(platform::read_file(p).value_or(""));
  }
};

TEST(core_library, every_file_parses_without_notes_and_declares_a_core_module) {
  core_files core;
  ASSERT_GE(core.paths.size(), 3u);
  for (size_t i = 0; i < core.paths.size(); ++i) {
    SCOPED_TRACE(core.paths[i]);
    parsed p(core.texts[i]);
    EXPECT_EQ(p.messages(), "");
    ASSERT_GT(p.store.run_length(p.store.node_lefts[p.root]), 0u);
    // The file's first declaration puts it in `core` or a module within it.
    std::string head = p.tree(p.decl(0));
    EXPECT_TRUE(head.starts_with("(module_decl module (path core [")) << head;
    EXPECT_TRUE(head.ends_with("]) _)")) << head;
  }
}

TEST(core_library, declares_what_the_compiler_names_and_nothing_the_built_in_module_does) {
  core_files core;
  std::set<std::string> declared;
  std::string target_members;
  for (const auto& text : core.texts) {
    parsed p(text);
    u32 run = p.store.node_lefts[p.root];
    for (u32 i = 0; i < p.store.run_length(run); ++i) {
      u32 d = p.decl(i);
      if (p.store.node_kinds[d] == nk::module_decl) continue;
      std::string name = p.token_text(p.store.node_tokens[d]);
      // A member declared through its type's path is named with the path.
      if (u32 owner = p.store.record(d, ri::function::receiver)) name = p.tree(owner) + "::" + name;
      // Functions may be overloaded; nothing else is declared twice.
      bool first = declared.insert(name).second;
      if (p.store.node_kinds[d] != nk::function) {
        EXPECT_TRUE(first) << name << " is declared twice";
      }
      if (name == "target") target_members = p.tree(d);
    }
  }
  for (const char* name : {"hashable", "equatable", "ordered", "owning", "copyable", "moveable", "ordinal",
                           "iterable", "spannable", "sliceable", "extendable", "sized_iterator",
                           "backward_iterator", "indexable", "assignable", "allocator", "nodiscard", "cfn",
                           "signature", "simd", "mask", "attribute", "usage", "target", "optional", "intrinsic",
                           "allow", "inline", "numeric", "integer", "real", "compile_error", "exit", "abort",
                           "fault", "contracts", "iter", "invokable", "closeable", "zeroable", "lockfree",
                           "pointer", "reference", "array", "generic", "size_of", "align_of", "raw_allocate",
                           "declarations", "decl_of", "members_of", "owner_of", "attributes_of", "attached",
                           "value_of", "params_of", "name_of", "path_of", "declaration"})
    EXPECT_TRUE(declared.count(name)) << name << " is not declared";
  for (const char* name : {"nothing", "maybe", "result", "span", "slice", "strview", "string", "range"})
    EXPECT_FALSE(declared.count(name)) << name << " is the built-in module's";
  // The target bits, each with its value.
  for (const char* member : {"(enumerator functions [] (number 1))", "(enumerator methods [] (number 2))",
                             "(enumerator requirements [] (number 1024))",
                             "(enumerator parameters [] (number 8192))", "(enumerator all [] (number 65535))"})
    EXPECT_NE(target_members.find(member), std::string::npos) << member << " in " << target_members;
}

}  // namespace
