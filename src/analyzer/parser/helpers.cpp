// The parser's shared machinery: cursor, scratch runs and records, nesting,
// comma lists, panic-mode recovery and notes.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "analyzer/parser/parser.h"

namespace analyzer {

parser parser::new_(syntax& syn, const names& nms, u32 file, std::vector<note>& notes) {
  parser p;
  p.syn = &syn;
  p.nms = &nms;
  p.kinds = syn.token_kinds.p;
  p.file = file;
  p.sink.notes = &notes;
  p.sink.count = 0;
  p.sink.limit = note_limit;
  return p;
}

// The whole file: a document node over the run of its declarations.
u32 parser::parse() {
  syn->reserve_for_tokens();
  limit = static_cast<u32>(syn->token_count());
  index = 0;
  sync();
  u32 doc = syn->add_node(nk::document, index, 0, 0, index);
  u32 run = declarations(limit);
  syn->node_lefts.put(doc, run);
  syn->set_node_end(doc, limit == 0 ? 0 : limit - 1);
  syn->whole_nodes = syn->node_count();
  syn->whole_extras = syn->extras.length();
  syn->fit_nodes();
  assert(well_numbered(*syn, doc));
  return doc;
}

u32 parser::declarations(u32 given) {
  limit = given;
  sync();
  u32 m = mark();
  while (kind != tk::eof) {
    begun = index;
    u32 before = index;
    push(declaration());
    if (halted) resume(given);
    if (panic) {
      if (kind == tk::eof)
        panic = false;
      else
        synchronize(scope::document);
    }
    // A declaration that consumed nothing and left no panic would loop: the
    // declaration reader always fails (and so enters panic) before that.
    if (index == before && kind != tk::eof && !panic) advance();
  }
  // Every reader after the parse sees whole columns.
  syn->take_nodes();
  return make_run(m);
}

void parser::resume(u32 given) {
  limit = given;
  halted = false;
  panic = false;
  sync();
}

namespace {
// Kept out of line and called last, so that a run made in room calls
// nothing and saves no registers.
[[gnu::noinline]] u32 grown_run(parser& p, u32 m, u64 need) {
  column<u32>& x = p.syn->extras;
  x.grow(std::max(2 * x.room, need));
  return p.make_run(m);
}
}  // namespace

u32 parser::make_run(u32 m) {
  u32 n = mark() - m;
  if (n == 0) return 0;
  column<u32>& x = syn->extras;
  u64 at = x.length();
  u64 need = at + 1 + n;
  if (x.room < need) [[unlikely]]
    return grown_run(*this, m, need);
  // Most runs are a few words: a plain copy beats a call.
  u32* out = x.p + at;
  const u32* from = scratch.p + m;
  out[0] = n;
  for (u32 k = 0; k < n; ++k) out[1 + k] = from[k];
  x.count = need;
  drop(m);
  return static_cast<u32>(at);
}

u32 parser::record_words(std::span<const u32> items) { return syn->add_record(items); }

u32 parser::join_runs(u32 first, u32 second) {
  if (first == 0) return second;
  if (second == 0) return first;
  u32 m = mark();
  for (u32 r : {first, second}) {
    u32 n = syn->extras[r];
    for (u32 i = 0; i < n; ++i) push(syn->extras[r + 1 + i]);
  }
  return make_run(m);
}

namespace {
[[gnu::noinline]] u32 branch_slowly(parser& p, nk k, u32 token, u32 left, u32 a, u32 b) {
  return p.make_node(k, token, left, p.syn->add_record<2>(std::array<u32, 2>{a, b}));
}
}  // namespace

u32 parser::branch(nk k, u32 token, u32 left, u32 a, u32 b) {
  // Every kind made here keeps a record of two nodes. It is written in
  // place when it has room and is not empty, as `add_record` writes it, so
  // that this way calls nothing before the node and saves no registers.
  column<u32>& x = syn->extras;
  u64 at = x.length();
  if ((a | b) == 0 || x.room < at + 3) [[unlikely]]
    return branch_slowly(*this, k, token, left, a, b);
  x.p[at] = a;
  x.p[at + 1] = b;
  x.count = at + 2;
  return make_node(k, token, left, static_cast<u32>(at));
}

// A copy of `node` with a new left slot, numbered after every node made so
// far, so that children made later still come before their parent.
u32 parser::relocate(u32 node, u32 left) {
  syn->take_nodes();
  return syn->add_node(kind_of(node), syn->node_tokens[node], left, syn->node_rights[node], syn->node_end(node));
}

// Drops a node that was made last and is used nowhere, so that no stray node
// stands inside the range of the subtree being built.
void parser::forget_last(u32 node) {
  if (node == 0 || node + 1 != syn->node_count()) return;
  syn->take_nodes();
  syn->node_kinds.pop();
  syn->node_tokens.pop();
  syn->node_lefts.pop();
  syn->node_rights.pop();
  syn->node_spans.pop();
}

bool parser::enter_too_deep() {
  if (halted) return false;
  panic = false;
  fail(ec::syntax, "Nesting exceeds the maximum depth.");
  u32 end = declaration_end();
  // The declaration's end lies past a partial parse's limit.
  if (end > limit && limit + 1 < syn->token_count()) cut = true;
  index = limit = end;
  halted = true;
  kind = tk::eof;
  return false;
}

u32 parser::declaration_end() const {
  u32 total = static_cast<u32>(syn->token_count());
  u32 e = total == 0 ? 0 : total - 1;
  u32 d = 0;
  for (u32 s = begun; s < e; ++s) {
    tk k = raw_kind(s);
    if (k == tk::lbrace) {
      ++d;
    } else if (k == tk::rbrace) {
      if (d <= 1 && s >= index) return s + 1;
      if (d > 0) --d;
    } else if (k == tk::semicolon) {
      if (d == 0 && s >= index) return s + 1;
    }
  }
  return e;
}

u32 parser::list(item what, tk closer, std::string_view message) {
  bool saved = angled;
  angled = false;
  u32 m = mark();
  if (kind != closer && kind != tk::eof) {
    for (;;) {
      u32 before = index;
      push(list_item(what));
      if (panic) {
        if (kind == tk::eof) break;
        if (!skip_item(closer)) break;
      } else if (index == before && kind != tk::comma) {
        break;
      }
      if (kind != tk::comma) break;
      advance();
      if (kind == closer || kind == tk::eof) break;
    }
  }
  u32 r = make_run(m);
  if (kind == closer && kind != tk::eof) {
    advance();
  } else {
    fail(ec::token, message);
    // Skip the rest of the list to its closer, so that the brackets of an
    // outer construct are not taken for its own and the break is noted once;
    // a `;`, an outer closer or the next piece of an interpolated string ends
    // the skip without being consumed.
    u32 d = 0;
    while (kind != tk::eof) {
      if (d == 0 && kind == closer) {
        advance();
        break;
      }
      if (d == 0 && (tk::has(kind, tt::closes) || kind == tk::semicolon || kind == tk::istring_mid)) break;
      if (tk::has(kind, tt::opens))
        ++d;
      else if (tk::has(kind, tt::closes))
        --d;
      advance();
    }
    if (at_limit()) cut = true;
  }
  angled = saved;
  return r;
}

u32 parser::list_item(item what) {
  switch (what) {
    case item::argument: {
      if (kind == tk::spread) {
        u32 s = index;
        advance();
        u32 e = expression();
        return make_node(nk::unary, s, e, 0);
      }
      return expression();
    }
    case item::element: return expression();
    case item::field: {
      u32 first = index;
      bool named = false;
      if (kind == tk::name && peek(1) == tk::assign) {
        named = true;
        advance();
        advance();
      }
      u32 e = expression();
      return make_node(nk::field_init, first, e, named ? nf::named : 0u);
    }
    case item::param_type: {
      u32 t = type_expr();
      if (kind == tk::spread) {
        u32 s = index;
        advance();
        return make_node(nk::type_spread, s, t, 0);
      }
      return t;
    }
    case item::rename: {
      if (kind != tk::name) {
        fail(ec::ident, "Expected the name of a field to rename.");
        return error_here();
      }
      u32 r = index;
      advance();
      expect(tk::kw_as, "Expected `as` followed by the new name.");
      u32 n;
      if (kind == tk::name) {
        n = name_node();
      } else {
        fail(ec::ident, "Expected the new field name.");
        n = error_here();
      }
      return make_node(nk::rename, r, n, 0);
    }
    case item::enumerator: {
      u32 f = index;
      u32 attrs = attributes();
      if (panic) return error_with(attrs);
      if (kind == tk::name) {
        u32 n = index;
        advance();
        u32 value = 0;
        if (accept(tk::assign)) value = expression();
        u32 node = make_node(nk::enumerator, n, attrs, value);
        syn->starts.set(node, f);
        return node;
      }
      fail(ec::ident, "Expected the name of a member.");
      return error_with(attrs);
    }
    case item::value_arm: return arm(true, false, false);
    case item::const_arm: return arm(true, true, false);
    case item::type_arm: return arm(true, true, true);
  }
  return error_here();
}

bool parser::skip_item(tk closer) {
  if (kind == tk::eof) {
    if (at_limit()) cut = true;
    return false;
  }
  u32 d = 0;
  for (;;) {
    if (d == 0) {
      if (kind == tk::comma || kind == closer) {
        panic = false;
        return true;
      }
      if (tk::has(kind, tt::closes) || kind == tk::semicolon || kind == tk::istring_mid) return false;
    }
    if (tk::has(kind, tt::opens))
      ++d;
    else if (tk::has(kind, tt::closes) && d > 0)
      --d;
    advance();
    if (kind == tk::eof) {
      if (at_limit()) cut = true;
      return false;
    }
  }
}

void parser::synchronize(scope where) {
  u32 stop = 0;
  switch (where) {
    case scope::document: stop = tt::declares | tt::imports; break;
    case scope::declarations: stop = tt::declares; break;
    case scope::block: stop = tt::states; break;
    case scope::fields: stop = tt::fields; break;
    case scope::members: stop = tt::members; break;
  }
  u32 d = 0;
  while (kind != tk::eof) {
    if (d == 0) {
      if (tk::has(kind, stop)) break;
      if (kind == tk::semicolon) {
        advance();
        break;
      }
      if (kind == tk::rbrace) {
        if (where == scope::document) advance();
        break;
      }
    }
    if (kind == tk::lbrace) {
      ++d;
    } else if (kind == tk::rbrace) {
      --d;
      if (d == 0) {
        advance();
        break;
      }
    }
    advance();
  }
  // Among the declarations of a file a kept one begins at the limit, where
  // the skip would stop all the same; anywhere else it would go on.
  if (at_limit() && (d > 0 || where != scope::document)) cut = true;
  panic = false;
}

bool parser::close_angle(std::string_view message) {
  if (!tk::has(kind, tt::angle)) {
    fail(ec::token, message);
    return false;
  }
  ++index;
  sync();
  return true;
}

void parser::report_at(u32 token, ec code, std::string_view message) {
  if (token >= limit && limit + 1 < syn->token_count()) cut = true;
  if (panic || halted) return;
  if (!sink.admits()) return;
  note n{};
  n.file = file;
  n.offset = syn->token_offsets[token];
  n.length = syn->token_length(token, *nms);
  n.code = code;
  n.warning = false;
  n.detail = std::string(message);
  n.found = message.starts_with("Expected");
  sink.give(std::move(n));
}

void parser::fail_at(u32 token, ec code, std::string_view message) {
  if (kind == tk::eof && limit + 1 < syn->token_count()) cut = true;
  if (panic) return;
  report_at(token, code, message);
  panic = true;
}

}  // namespace analyzer
