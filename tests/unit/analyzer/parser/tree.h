// The parser's tests view one file of a test program (../program.h): its
// source, tree and root, its trees printed by the analyzer's tree printer
// (analyzer/tree_text.h), and its notes.
#pragma once

#include <string>
#include <string_view>

#include "../program.h"

namespace analyzer::testing {

struct parsed : fixture::program {
  source& src;
  syntax& store;
  u32 root;

  explicit parsed(std::string_view text)
      : src(sources[file("t.quorel", text)]), store(trees.front()), root(roots.front()) {}

  std::string token_text(u32 t) const {
    return std::string(src.text.substr(store.token_offsets[t], store.token_length(t, n)));
  }
  std::string tree(u32 node, bool tokens = true) const { return program::tree(0, node, tokens); }
  // The document's declarations, one tree per line.
  std::string decls(bool tokens = true) const { return program::decls(0, tokens); }
  u32 decl(u32 i) const { return program::decl(0, i); }
  // Every note as "line:column code: message".
  std::string messages() const {
    std::string out;
    for (const note& x : notes) {
      if (!out.empty()) out += '\n';
      place at = src.place_of(x.offset);
      out += std::to_string(at.line) + ':' + std::to_string(at.column) + ' ';
      out += ec::label(x.code);
      out += ": " + x.message(src);
    }
    return out;
  }
};

}  // namespace analyzer::testing
