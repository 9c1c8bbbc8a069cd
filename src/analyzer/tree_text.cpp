// The S-expression printer of syntax trees and the flags printer.
#include "analyzer/tree_text.h"

#include <vector>

#include "analyzer/syntax.h"

namespace analyzer {

// With names for bits 1 and 2, flags of 0xb print as "#first|second|0x8". The test reads `flags`
// and not `left`, so two names that share a bit both appear.
void flags_text(u32 flags, std::span<const flag_name> named, std::string& out) {
  bool first = true;
  auto put = [&](std::string_view word) {
    out += first ? '#' : '|';
    out += word;
    first = false;
  };
  u32 left = flags;
  for (const flag_name& f : named)
    if (flags & f.bit) {
      put(f.label);
      left &= ~f.bit;
    }
  if (left != 0) {
    char hex[16];
    // The digits come out lowest first and are read back from the end: 0x120 is stored as '0',
    // '2', '1'. A u32 has at most 8 digits, so `hex` cannot overflow.
    int length = 0;
    for (u32 v = left; v != 0; v >>= 4) hex[length++] = "0123456789abcdef"[v & 15];
    std::string word = "0x";
    while (length > 0) word += hex[--length];
    put(word);
  }
}

namespace {

// One piece of pending output: a node to print, "_" for no node, a flags
// word, or a fixed text.
struct piece {
  enum kind : u8 { node, text, flags };
  kind what;
  u32 value;  // the node (0 for "_") or the flags word
  std::string_view fixed = {};
};

struct printer {
  const syntax& s;
  const names& n;
  std::string_view text;
  bool tokens;
  std::string& out;
  std::vector<piece> todo;
  std::vector<piece> pieces;

  void slot_pieces(slot kind, u32 value, const slot_list& record) {
    switch (kind) {
      case slot::node:
        pieces.push_back({piece::text, 0, " "});
        pieces.push_back({piece::node, value});
        break;
      case slot::run:
      case slot::bounds: {
        pieces.push_back({piece::text, 0, " ["});
        // A run's count stands before its items: with `value` 5 and extras[5] equal to 2, the
        // items are extras[6] and extras[7]. 0 means no run and prints "[]".
        u32 count = value == 0 ? 0 : s.extras[value];
        for (u32 i = 0; i < count; ++i) {
          if (i) pieces.push_back({piece::text, 0, " "});
          pieces.push_back({piece::node, s.extras[value + 1 + i]});
        }
        pieces.push_back({piece::text, 0, "]"});
        break;
      }
      case slot::extra:
        // An absent record still goes through its items with 0 for each, so a node item prints "_"
        // and a run "[]".
        for (u32 i = 0; i < record.size(); ++i)
          slot_pieces(record[i], value == 0 ? 0 : record_item(s.extras.p, value, i, record.size()), slot_list{});
        break;
      case slot::flags:
        // The space is queued only along with a word, since `flags_text` writes nothing for 0.
        if (value != 0) {
          pieces.push_back({piece::text, 0, " "});
          pieces.push_back({piece::flags, value});
        }
        break;
      default: break;
    }
  }

  // Prints the node's head and queues its slots and its closing parenthesis.
  void open(u32 node) {
    nk k = s.node_kinds[node];
    out += '(';
    out += nk::label(k);
    if (tokens) {
      u32 t = s.node_tokens[node];
      out += ' ';
      out += text.substr(s.token_offsets[t], s.token_length(t, n));
    }
    const shape& sh = nk::shape(k);
    pieces.clear();
    slot_pieces(sh.left, s.node_lefts[node], sh.record);
    slot_pieces(sh.right, s.node_rights[node], sh.record);
    todo.push_back({piece::text, 0, ")"});
    for (size_t i = pieces.size(); i-- > 0;) todo.push_back(pieces[i]);
  }

  void run(u32 root) {
    open(root);
    while (!todo.empty()) {
      piece p = todo.back();
      todo.pop_back();
      switch (p.what) {
        case piece::node:
          if (p.value == 0) out += '_';
          else open(p.value);
          break;
        case piece::text: out += p.fixed; break;
        case piece::flags: flags_text(p.value, nf::names, out); break;
      }
    }
  }
};

}  // namespace

void tree_text_into(const syntax& s, const names& n, std::string_view text, u32 node, bool tokens,
                    std::string& out) {
  printer{s, n, text, tokens, out, {}, {}}.run(node);
}

std::string tree_text(const syntax& s, const names& n, std::string_view text, u32 node, bool tokens) {
  std::string out;
  tree_text_into(s, n, text, node, tokens, out);
  return out;
}

}  // namespace analyzer
