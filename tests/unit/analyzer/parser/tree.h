// Test helper: lexes and parses a text and prints trees as S-expressions.
//
// A node prints as "(kind token slots...)": its kind, the text of its own
// token (left out with `tokens` false) and its two slots in shape order. A
// node slot prints the child or "_" for none; a run prints "[items]"; a
// record prints its items in order; a flags word prints "#" and the names of
// its bits joined by "|", and nothing when it is 0.
#pragma once

#include <string>
#include <vector>

#include "analyzer/lexer.h"
#include "analyzer/names.h"
#include "analyzer/parser/parser.h"
#include "analyzer/source.h"
#include "analyzer/syntax.h"

namespace analyzer::testing {

inline std::string flag_text(u32 flags) {
  static const char* const labels[] = {"pub", "mut", "const", "ref", "variadic", "packed",
                                       "negated", "computed", "function", "named", "inclusive", "implied"};
  std::string out;
  for (u32 i = 0; i < 12; ++i)
    if (flags & (1u << i)) {
      out += out.empty() ? "#" : "|";
      out += labels[i];
    }
  return out;
}

struct parsed {
  source src;
  names n = names::new_();
  syntax store = syntax::new_();
  std::vector<note> notes;
  u32 root = 0;

  explicit parsed(std::string_view text) : src(source::from("t.quorel", text)) {
    lexer l = lexer::new_(src, n, 0, notes);
    l.tokenize_all(store);
    parser p = parser::new_(store, n, 0, notes);
    root = p.parse();
  }

  std::string token_text(u32 t) const {
    return std::string(src.text.substr(store.token_offsets[t], store.token_length(t, n)));
  }

  void slot_into(std::string& out, slot kind, u32 value, const slot_list& record, bool tokens) const {
    switch (kind) {
      case slot::node:
        out += ' ';
        if (value == 0) out += '_';
        else print(out, value, tokens);
        break;
      case slot::run:
      case slot::bounds: {
        out += " [";
        u32 count = value == 0 ? 0 : store.extras[value];
        for (u32 i = 0; i < count; ++i) {
          if (i) out += ' ';
          u32 item = store.extras[value + 1 + i];
          if (item == 0) out += '_';
          else print(out, item, tokens);
        }
        out += ']';
        break;
      }
      case slot::extra:
        for (u32 i = 0; i < record.size(); ++i)
          slot_into(out, record[i], value == 0 ? 0 : store.extras[value + i], slot_list{}, tokens);
        break;
      case slot::flags:
        if (value != 0) out += ' ' + flag_text(value);
        break;
      default: break;
    }
  }

  void print(std::string& out, u32 node, bool tokens) const {
    nk k = store.node_kinds[node];
    out += '(';
    out += nk::label(k);
    if (tokens) out += ' ' + token_text(store.node_tokens[node]);
    const shape& sh = nk::shape(k);
    slot_into(out, sh.left, store.node_lefts[node], sh.record, tokens);
    slot_into(out, sh.right, store.node_rights[node], sh.record, tokens);
    out += ')';
  }

  std::string tree(u32 node, bool tokens = true) const {
    std::string out;
    print(out, node, tokens);
    return out;
  }
  // The document's declarations, one tree per line.
  std::string decls(bool tokens = true) const {
    std::string out;
    u32 run = store.node_lefts[root];
    for (u32 i = 0; run != 0 && i < store.extras[run]; ++i) {
      if (!out.empty()) out += '\n';
      out += tree(store.extras[run + 1 + i], tokens);
    }
    return out;
  }
  u32 decl(u32 i) const { return store.extras[store.node_lefts[root] + 1 + i]; }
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
