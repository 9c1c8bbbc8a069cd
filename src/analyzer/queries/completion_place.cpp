// The place of the cursor, decided from the bytes and tokens before it.
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/steps.h"
#include "analyzer/queries/completion.h"

namespace analyzer {

namespace {

// Type arguments nested deeper than this are not a type place.
constexpr u32 typed_depth = 16;
// Bounds the climb through parent modules, so a very long or circular chain still ends.
constexpr u32 module_chain = 64;

bool opens_group(tk k) { return k == tk::lparen || k == tk::lbracket || k == tk::lbrace; }
bool closes_group(tk k) { return k == tk::rparen || k == tk::rbracket || k == tk::rbrace; }

// The first node of one of the kinds whose own token is the opening.
u32 node_opened(const checker& c, u32 file, u32 opening, const std::vector<u32>& order, nk a, nk b) {
  const syntax& s = *c.units[file].syn;
  for (u32 n : order)
    if ((s.node_kinds[n] == a || s.node_kinds[n] == b) && s.node_tokens[n] == opening) return n;
  return 0;
}

// The named type of an enum or union (a union only when asked) that the
// value of the node has.
u32 matched_type(checker& c, u32 node, bool unions_only) {
  if (node == 0) return 0;
  // The matched or tested value is the node's left child. Aliases are removed before the kind is
  // read, so an alias of an enum counts as the enum.
  u32 t = unalias(c, reached(c, c.type_at(c.left_of(node))));
  if (t == 0 || c.types.kind_of(t) != ty::named) return 0;
  u8 k = c.decls.kind(c.types.first_of(t));
  if (k == dk::union_type || (!unions_only && k == dk::enum_type)) return t;
  return 0;
}

}  // namespace

// Only the cursor's own line is read, so a quote opened on an earlier line has no effect. A `#`
// inside quotes is text: at the end of `x = "a#b` the answer is true because of the open quote.
bool in_text(std::string_view text, u32 offset) {
  if (offset > text.size()) return false;
  u32 line = offset;
  while (line > 0 && text[line - 1] != '\n') --line;
  char quote = 0;
  for (u32 at = line; at < offset; ++at) {
    char ch = text[at];
    if (quote == 0) {
      if (ch == '"' || ch == '\'') quote = ch;
      else if (ch == '#') return true;
    } else if (ch == '\\') {
      // Skips the escaped byte, so `\"` does not close the string.
      ++at;
    } else if (ch == quote) {
      quote = 0;
    }
  }
  return quote != 0;
}

u32 word_start(std::string_view text, u32 offset) {
  if (offset > text.size()) offset = static_cast<u32>(text.size());
  while (offset > 0 && is_word_byte(static_cast<u8>(text[offset - 1]))) --offset;
  return offset;
}

// Steps back by one token or one whole bracketed group, giving the group's opening bracket: in `a
// ( b ) c`, going back from index 4 gives 1. no_token means the start was reached or i lies
// directly inside a bracket still open.
u32 token_before(std::span<const tk> kinds, u32 i) {
  u32 depth = 0;
  u32 p = i;
  while (p > 0) {
    --p;
    tk k = kinds[p];
    if (closes_group(k)) {
      ++depth;
    } else if (opens_group(k)) {
      if (depth == 0) return no_token;
      --depth;
    }
    if (depth == 0) return p;
  }
  return no_token;
}

// Tells whether the token after the first n would be a type. The leading `&`, `*` and `mut` are
// dropped first, so `x: &mut ` is judged as `x: `.
bool typed_place(std::span<const tk> kinds, u32 n, u32 depth) {
  while (n > 0 && (kinds[n - 1] == tk::bitand_ || kinds[n - 1] == tk::star || kinds[n - 1] == tk::kw_mut)) --n;
  if (n == 0 || depth > typed_depth) return false;
  u32 j = n - 1;
  switch (kinds[j]) {
    case tk::kw_as: return true;
    case tk::colon: {
      for (u32 p = token_before(kinds, j); p != no_token; p = token_before(kinds, p)) {
        // In `a ? b : ` the colon belongs to a conditional, and a value follows.
        if (kinds[p] == tk::quest) return false;
        if (kinds[p] == tk::semicolon || kinds[p] == tk::lbrace) break;
      }
      if (j == 0) return true;
      u32 level = 0;
      for (u32 p = j; p-- > 0;) {
        tk k = kinds[p];
        if (closes_group(k)) {
          ++level;
        } else if (opens_group(k)) {
          // The nearest open bracket decides: `f(x: ` expects a type, while the colon in `a[1: `
          // does not.
          if (level == 0) return k != tk::lbracket;
          --level;
        }
      }
      return true;
    }
    case tk::less:
    case tk::comma: {
      u32 count = 0;
      for (u32 p = n; p-- > 0;) {
        tk k = kinds[p];
        if (k == tk::more) {
          count += 1;
        } else if (k == tk::rshift) {
          // One `>>` token closes two type argument lists.
          count += 2;
        } else if (k == tk::less) {
          if (count > 0) {
            --count;
            continue;
          }
          if (p == 0) return false;
          if (kinds[p - 1] == tk::scope) return true;
          // A `<` after a plain name could be a comparison, so the place of the name itself is
          // judged. In `x: map<list<a>, ` the inner pair cancels out and the tokens left are `x:`,
          // a type place; in `if a < ` only `if` is left, which is not.
          if (kinds[p - 1] == tk::name) return typed_place(kinds, p - 1, depth + 1);
          return false;
        } else if (opens_group(k) || closes_group(k) || k == tk::semicolon) {
          return false;
        }
      }
      return false;
    }
    default: return false;
  }
}

// The tests run from the most certain to the least: the last token alone, then a type place, then
// the innermost open brace. A place that matches none of them stays `anywhere`.
completing place_of_completion(const checker& c, u32 file, u32 offset) {
  completing place;
  const syntax& s = *c.units[file].syn;
  u32 root = c.units[file].root;
  u32 start = 0;
  if (root != 0 && root < s.node_count()) {
    for (u32 item : s.run_view(s.node_lefts[root])) {
      // Reading starts at the last top-level item that begins before the cursor, so brackets left
      // open in earlier items do not disturb the result.
      u32 first = s.start_of(item);
      if (first < s.token_count() && s.token_offsets[first] < offset) start = first;
    }
  }
  // The two lists run parallel: `kinds` is what the tests read, and `tokens` maps a position back
  // to the file's token index.
  std::vector<tk> kinds;
  std::vector<u32> tokens;
  for (u32 t = start; t < s.token_count() && s.token_offsets[t] < offset && s.token_kinds[t] != tk::eof; ++t) {
    kinds.push_back(s.token_kinds[t]);
    tokens.push_back(t);
  }
  u32 n = static_cast<u32>(kinds.size());
  if (n == 0) return place;
  tk last = kinds[n - 1];
  if (last == tk::kw_imp && (n < 2 || kinds[n - 2] != tk::kw_extern)) {
    place.kind = place_kind::imported;
    return place;
  }
  if (last == tk::kw_is || (last == tk::kw_not && n >= 2 && kinds[n - 2] == tk::kw_is)) {
    place.kind = place_kind::test;
    // For both `is` and `is not` the opening is the `is` token, because tested_union compares it
    // with the node's own token.
    place.opening = tokens[last == tk::kw_is ? n - 1 : n - 2];
    return place;
  }
  if (typed_place(kinds, n, 0)) {
    place.kind = place_kind::type_only;
    return place;
  }
  u32 b = no_token;
  u32 level = 0;
  for (u32 p = n; p-- > 0;) {
    if (closes_group(kinds[p])) {
      ++level;
    } else if (opens_group(kinds[p])) {
      if (level == 0) {
        b = p;
        break;
      }
      --level;
    }
  }
  if (b == no_token || kinds[b] != tk::lbrace) return place;
  // A new arm or field can begin only after one of these tokens; after `{x = ` a value is being
  // written, so the place stays general.
  if (last != tk::lbrace && last != tk::rbrace && last != tk::semicolon && last != tk::comma) return place;
  // Walks back over the brace's head looking for `match`. The tokens in the second test end the
  // search, because a `match` before them would belong to other code.
  for (u32 p = token_before(kinds, b); p != no_token; p = token_before(kinds, p)) {
    tk k = kinds[p];
    if (k == tk::kw_match) {
      place.kind = place_kind::arm;
      place.opening = tokens[p];
      break;
    }
    if (k == tk::semicolon || k == tk::assign || k == tk::arrow || k == tk::kw_ret || k == tk::comma ||
        k == tk::lbrace)
      break;
  }
  if (place.kind != place_kind::arm) {
    if ((last != tk::lbrace && last != tk::comma) || b == 0) return place;
    place.kind = place_kind::field;
    place.opening = tokens[b];
  }
  // Collects names at the brace's own level, skipping nested groups. In the field case `{x = 1, y
  // = a, ` gives x and y: each follows `{` or `,` and stands before `=`, while a follows `=`. For
  // arms, the token before the name is enough.
  level = 0;
  for (u32 i = b + 1; i < n; ++i) {
    tk k = kinds[i];
    if (opens_group(k)) {
      ++level;
      continue;
    }
    if (closes_group(k)) {
      if (level > 0) --level;
      continue;
    }
    if (level != 0 || k != tk::name) continue;
    tk before = kinds[i - 1];
    bool taken = false;
    if (place.kind == place_kind::field) {
      tk after = i + 1 < n ? kinds[i + 1] : tk(tk::eof);
      taken = after == tk::assign && (before == tk::lbrace || before == tk::comma);
    } else {
      taken = before == tk::lbrace || before == tk::rbrace || before == tk::semicolon || before == tk::comma;
    }
    if (taken) place.written.push_back(s.name_at(tokens[i]));
  }
  return place;
}

u32 literal_type(checker& c, u32 file, u32 opening, const std::vector<u32>& order) {
  u32 node = node_opened(c, file, opening, order, nk::construct, nk::construct);
  if (node == 0) return 0;
  u32 t = c.type_at(node);
  // A literal that is still being written may have no recorded type, so the type is then taken
  // from the declaration its name means.
  if (t == 0) {
    u32 d = type_name_meaning(c, c.left_of(node)).decl;
    if (d == 0) return 0;
    t = c.decls.types[d];
  }
  t = unalias(c, t);
  u32 d = t == 0 ? 0 : type_decl(c, t);
  if (d == 0) return 0;
  u8 k = c.decls.kind(d);
  return k == dk::struct_type || k == dk::union_type ? d : 0;
}

// Both enums and unions can be matched, so both are accepted here; tested_union takes unions
// alone.
u32 subject_type(checker& c, u32 file, u32 opening, const std::vector<u32>& order) {
  return matched_type(c, node_opened(c, file, opening, order, nk::match_stmt, nk::match_value), false);
}

u32 tested_union(checker& c, u32 file, u32 opening, const std::vector<u32>& order) {
  return matched_type(c, node_opened(c, file, opening, order, nk::is_test, nk::is_test), true);
}

// A block holds the offsets after its `{` up to and including the start of its `}`, or everything
// after the `{` while it is unclosed. Other nodes include both edges: one running from byte 10
// with length 3 holds 10 to 13, so a cursor touching its end still counts.
bool node_holds(const checker& c, u32 file, u32 node, u32 offset) {
  const syntax& s = *c.units[file].syn;
  if (node == 0 || node >= s.node_count()) return false;
  u32 own = s.node_tokens[node];
  if (own >= s.token_count()) return false;
  u32 last = s.node_end(node);
  if (last >= s.token_count() || last < own) last = own;
  if (s.node_kinds[node] == nk::block && s.token_kinds[own] == tk::lbrace) {
    if (offset <= s.token_offsets[own]) return false;
    if (s.token_kinds[last] == tk::rbrace) return offset <= s.token_offsets[last];
    return true;
  }
  // Added in 64 bits so that the sum cannot wrap near the top of the 32-bit range.
  u64 end = u64(s.token_offsets[last]) + s.token_length(last, *c.nms);
  return offset >= s.token_offsets[own] && offset <= end;
}

// Climbs to the topmost ancestor and judges by its name alone, so `std::io` counts through `std`,
// while a module named `core` below some other root does not. Module 0 gives false.
bool in_library(const checker& c, u32 module) {
  for (u32 steps = 0; module != 0 && steps < module_chain; ++steps) {
    if (c.modules.parents[module] == 0) {
      u32 name = c.modules.names[module];
      return name == word::std || name == word::core || name == word::system;
    }
    module = c.modules.parents[module];
  }
  return false;
}

// The chain is gathered from the module upwards and then read in reverse, so the outermost name is
// appended first. What `out` already holds is kept.
void module_segments(const checker& c, u32 module, std::vector<std::string>& out) {
  std::vector<u32> chain;
  for (u32 m = module; m != 0 && chain.size() < module_chain; m = c.modules.parents[m]) chain.push_back(m);
  for (size_t i = chain.size(); i-- > 0;) out.emplace_back(c.nms->text(c.modules.names[chain[i]]));
}

}  // namespace analyzer
