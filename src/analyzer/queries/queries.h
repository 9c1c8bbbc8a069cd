// Questions the language server asks of a checked program about one place
// of one file: an open query that keeps the checker quiet and on the file,
// the walk of the file's tree with parent links, the token at an offset, and
// what a node means (a declaration, a local or a module). Nothing here makes
// a note or changes what the program means.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analyzer/checker/checker.h"

namespace analyzer {

// Every node reached from a file's root in pre-order, with each node's
// parent (0 for the root and for nodes not reached).
struct tree_walk {
  std::vector<u32> order;
  std::vector<u32> parents;

  u32 parent(u32 node) const { return node < parents.size() ? parents[node] : 0; }
};

// What a node means: a declaration, a local (its file and declaring node)
// or a module; all fields 0 for nothing.
struct meant {
  u32 decl = 0;
  u32 file = 0;
  u32 local = 0;
  u32 named_module = 0;
  bool is_module = false;

  bool none() const { return decl == 0 && local == 0 && !is_module; }
  bool is_local() const { return local != 0; }
};

// The kind of a named thing, shared by completion items and semantic tokens.
struct symbol {
  enum e : u8 {
    keyword, namespace_, function, method, variable, constant, parameter, field, struct_type, trait_type,
    enum_type, enum_member, type_name, type_param,
  };
};

// One open query on one file of the checker.
struct query {
  checker* held = nullptr;
  frame saved;
  tree_walk walked;
  keymap decls;  // declaration node of the file → its declaration
  bool open = false;

  // Puts the checker back as it was when the query was opened; closing
  // twice is harmless.
  void close();
  ~query() { close(); }
  query() = default;
  query(const query&) = delete;
  query& operator=(const query&) = delete;
  query(query&& other) noexcept;
  query& operator=(query&&) = delete;

  meant meaning_of(u32 node);
};

// Opens a query on a file: the checker is quiet, on the file's result table,
// with no current declaration, instance, scope or home.
query begin_query(checker& c, u32 file);
// Makes the query's file current again after texts moved the frame.
void query_file(checker& c, u32 file);
// The token covering the byte offset, the file's token count when none does.
u32 token_at(const checker& c, u32 file, u32 offset);
tree_walk tree_of(const checker& c, u32 file);
meant meaning_of(checker& c, u32 node, const tree_walk& walked, const keymap& decls);
meant meant_by(const checker& c, u32 referent);
meant segment_meaning(checker& c, u32 path, u32 segment, const tree_walk& walked, const keymap& decls);
meant type_name_meaning(const checker& c, u32 node);
meant member_meaning(checker& c, u32 type, u32 name);
// The module a path names up to segment `last` (all ones: the whole path).
u32 module_named(const checker& c, u32 file, u32 path, u32 last);
// The module the file declares for the place, 0 when none.
u32 home_at(const checker& c, u32 file, u32 offset);
u8 symbol_of(const checker& c, u32 decl);
// The node's source text with its whitespace collapsed.
std::string written(const checker& c, u32 file, u32 node);
// A property accessor stands for its property.
u32 standing_for(const checker& c, u32 decl);

}  // namespace analyzer
