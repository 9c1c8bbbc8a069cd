/*
 * Answers what a syntax node means, drawing on what the checker recorded for nodes and looking up
 * members and modules where nothing is recorded. `begin_query` saves the checker's position,
 * raises its quiet count and builds the parent links and the node-to-declaration map of one file;
 * `close` lowers the count and puts the position back. In between, `meaning_of` chooses by node
 * kind and passes path segments to `segment_meaning` and unresolved members to `member_meaning`. A
 * meaning is a declaration, a local node with its file, or a module, and an empty one says nothing
 * was found.
 */
#include "analyzer/queries/queries.h"

#include <algorithm>

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

namespace {

meant declared(u32 decl) {
  meant m;
  m.decl = decl;
  return m;
}

// Node numbers repeat from file to file, so a local is known only by file and node together.
meant local_in(u32 file, u32 node) {
  meant m;
  m.file = file;
  m.local = node;
  return m;
}

meant module_meant(u32 module) {
  meant m;
  // Module 0 gives the empty meaning, so a failed lookup can be passed in unchecked.
  if (module == 0) return m;
  m.named_module = module;
  m.is_module = true;
  return m;
}

bool is_plain_decl(const checker& c, u32 referent) {
  // A referent with a mark bit holds a node or type number, not a declaration, so the marks are
  // ruled out before it is used as an index.
  return (referent & ref_marks) == 0 && referent != 0 && referent < c.decls.count();
}

bool is_whitespace(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

}  // namespace

query::query(query&& other) noexcept
    : held(other.held), saved(other.saved), walked(std::move(other.walked)), decls(std::move(other.decls)),
      open(other.open) {
  // The moved-from query counts as closed, so only the new holder lowers the quiet count and
  // restores the position.
  other.open = false;
}

// Clearing `open` first makes a second call do nothing. The whole position is restored from the
// copy, so nested queries must close in reverse order of opening, or an inner one would bring back
// a position the outer one had left.
void query::close() {
  if (!open) return;
  open = false;
  checker& c = *held;
  if (c.outcome.quiet > 0) --c.outcome.quiet;
  c.at = saved;
  walked = {};
  decls.clear();
}

meant query::meaning_of(u32 node) { return analyzer::meaning_of(*held, node, walked, decls); }

query begin_query(checker& c, u32 file) {
  query q;
  q.held = &c;
  // Saved before `query_file` and the lines after it change the position; later, the caller's own
  // place would be lost.
  q.saved = c.at;
  query_file(c, file);
  c.at.scope = 0;
  c.at.home = 0;
  ++c.outcome.quiet;
  q.walked = tree_of(c, file);
  for (u32 d : c.decls.by_file.of(file)) {
    u8 k = c.decls.kind(d);
    if (k == dk::none || k == dk::builtin) continue;
    q.decls.insert(c.decls.nodes[d], d);
  }
  q.open = true;
  return q;
}

// Points the checker at a file's table and drops the current declaration and instance. Scope and
// home stay untouched, so it can be called again in the middle of an open query.
void query_file(checker& c, u32 file) {
  c.use_table(c.units[file].table);
  c.at.decl = 0;
  c.at.instance = 0;
}

// Needs token offsets in ascending order; the token count means no token. With tokens at 0, 4 and
// 10 of lengths 3, 5 and 1, offset 5 halves down to `lo` 2 and gives token 1. Offset 9 also
// reaches token 1, but that ends at 9, so the result is 3.
u32 token_at(const checker& c, u32 file, u32 offset) {
  const syntax& s = *c.units[file].syn;
  u32 count = s.token_count();
  // The first token after the offset, by halving.
  u32 lo = 0, hi = count;
  while (lo < hi) {
    u32 mid = lo + (hi - lo) / 2;
    if (s.token_offsets[mid] <= offset)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return count;
  u32 t = lo - 1;
  if (u64(offset) < u64(s.token_offsets[t]) + s.token_length(t, *c.nms)) return t;
  return count;
}

tree_walk tree_of(const checker& c, u32 file) {
  const syntax& s = *c.units[file].syn;
  u32 count = s.node_count();
  tree_walk w;
  w.parents.assign(count, 0);
  u32 root = c.units[file].root;
  if (root == 0 || root >= count) return w;
  std::vector<u32> stack{root};
  column<u32> children;
  while (!stack.empty()) {
    u32 n = stack.back();
    stack.pop_back();
    w.order.push_back(n);
    children.resize(0);
    s.children(n, children);
    // Children are pushed last to first, so the first is popped next and `order` lists each parent
    // before its children, in the order `children` gives them.
    for (u64 i = children.length(); i-- > 0;) {
      u32 child = children[i];
      // A node keeps the first parent that reaches it and enters `order` once, so a shared node is
      // not walked twice and a cycle cannot loop. The root is excluded by name because its parent
      // stays 0.
      if (child == 0 || child >= count || child == root || w.parents[child] != 0) continue;
      w.parents[child] = n;
      stack.push_back(child);
    }
  }
  return w;
}

u32 standing_for(const checker& c, u32 decl) {
  if (decl != 0 && decl < c.decls.count() && c.decls.kind(decl) == dk::function && c.decls.has(decl, df::accessor))
    return c.decls.owners[decl];
  return decl;
}

meant meant_by(const checker& c, u32 referent) {
  if (referent == 0) return {};
  // The mark leaves room only for a node number, so the file is taken from the checker's position,
  // which must still be on the file the referent was read from.
  if (referent & ref_local) return local_in(c.at.file, referent & ref_low);
  if (referent & ref_param) {
    u32 t = referent & ref_low;
    if (t >= c.types.kinds.length()) return {};
    if (u32 d = type_decl(c, t)) return declared(d);
    // An empty pack has no parts to lead to a declaration; its `first_of` holds the declaration
    // directly.
    if (c.types.kind_of(t) == ty::pack && c.types.parts_view(t).empty()) {
      u32 d = c.types.first_of(t);
      return d == 0 ? meant{} : declared(d);
    }
    return {};
  }
  if (referent >= c.decls.count()) return {};
  return declared(standing_for(c, referent));
}

meant meaning_of(checker& c, u32 node, const tree_walk& walked, const keymap& decls) {
  if (node == 0 || node >= c.syn().node_count()) return {};
  auto decl_of_node = [&]() -> meant {
    u32 d = decls.get_or(node, 0);
    return d == 0 ? meant{} : declared(standing_for(c, d));
  };
  switch (c.kind_of(node)) {
    case nk::function:
    case nk::field:
    case nk::property:
    case nk::struct_decl:
    case nk::union_decl:
    case nk::trait_decl:
    case nk::assoc_type:
    case nk::enumeration:
    case nk::enumerator:
    case nk::alias:
    case nk::type_param:
    case nk::const_param: return decl_of_node();
    case nk::param:
      if (c.node_has(node, nf::implied)) return {};
      return local_in(c.at.file, node);
    case nk::variable: {
      // A variable with an entry in the map is a declaration. One without is a local if the
      // checker flagged it so; otherwise it has no meaning.
      meant m = decl_of_node();
      if (!m.none()) return m;
      if (c.has_flag(node, rf::local)) return local_in(c.at.file, node);
      return {};
    }
    case nk::name: {
      if (u32 r = c.ref_at(node)) return meant_by(c, r);
      if (c.has_flag(node, rf::local)) return local_in(c.at.file, node);
      u32 parent = walked.parent(node);
      // The callee of a call may carry no referent of its own while the call carries one. When
      // that is a field, the name means the field; other kinds are left without a meaning.
      if (parent != 0 && c.kind_of(parent) == nk::call && c.left_of(parent) == node) {
        u32 r = c.ref_at(parent);
        if (is_plain_decl(c, r) && c.decls.kind(r) == dk::field) return declared(r);
      }
      return {};
    }
    case nk::member:
    case nk::member_of: {
      if (u32 r = c.ref_at(node)) return meant_by(c, r);
      if (c.kind_of(node) == nk::member_of) return {};
      // With no referent recorded, the member is looked up by name in the type of the expression
      // on its left.
      return member_meaning(c, c.type_at(c.left_of(node)), c.name_of(node));
    }
    case nk::field_init:
      if (c.node_has(node, nf::named)) return meant_by(c, c.ref_at(node));
      return {};
    case nk::rename: {
      u32 parent = walked.parent(node);
      if (parent == 0 || c.kind_of(parent) != nk::spread) return {};
      // A rename within a spread names a member of the spread's type, so that type is found
      // through the parent first.
      u32 d = type_name_meaning(c, c.left_of(parent)).decl;
      if (d == 0) return {};
      return member_meaning(c, c.decls.types[d], c.name_of(node));
    }
    case nk::type_name:
    case nk::path:
      // A name with segments is answered segment by segment. Without any, the node is its own only
      // segment and is passed as both path and segment.
      if (c.left_of(node) != 0) return {};
      return segment_meaning(c, node, node, walked, decls);
    case nk::segment: return segment_meaning(c, walked.parent(node), node, walked, decls);
    default: return {};
  }
}

meant segment_meaning(checker& c, u32 path, u32 segment, const tree_walk& walked, const keymap& decls) {
  if (path == 0 || segment == 0) return {};
  u32 run = c.left_of(path);
  u32 length = c.run_length(run);
  u32 index = 0;
  for (u32 i = length; i-- > 0;)
    if (c.run_at(run, i) == segment) {
      index = i;
      break;
    }
  u32 grand = walked.parent(path);
  nk gk = grand == 0 ? nk(nk::error) : c.kind_of(grand);

  // What steps 2 to 8 decide of segment i alone; `decided` false when the
  // segment names a module to be looked up.
  auto alone = [&](u32 s, u32 i, bool& decided) -> meant {
    decided = true;
    if (u32 r = c.ref_at(s)) return meant_by(c, r);
    bool last = run == 0 || i + 1 == length;
    if (gk == nk::import_decl || gk == nk::module_decl || gk == nk::extern_module)
      return module_meant(module_named(c, c.at.file, path, i));
    switch (gk) {
      case nk::function:
      case nk::variable:
      case nk::property:
      case nk::struct_decl:
      case nk::union_decl:
      case nk::trait_decl:
      case nk::enumeration:
      case nk::alias:
        if (c.syn().receiver_of(grand) == path) {
          if (u32 d = decls.get_or(grand, 0)) {
            u32 o = c.decls.owners[d];
            if (o != 0 && c.decls.kind(o) == dk::property) o = c.decls.owners[o];
            // Owners are climbed once for each segment to the right. In a receiver a.b.c, segment
            // c (i = 2) takes 0 steps and means the owner itself, while a (i = 0) takes 3 - 1 - 0
            // = 2 and means the owner two levels further out.
            u32 steps = (run == 0 ? 1 : length) - 1 - i;
            for (u32 k = 0; k < steps && o != 0; ++k) o = c.decls.owners[o];
            if (o != 0) return declared(o);
          }
        }
        break;
      default: break;
    }
    // A referent recorded on the path speaks for the path as a whole, so only its last segment may
    // take it.
    if (last && s != path) {
      if (u32 r = c.ref_at(path)) return meant_by(c, r);
    }
    if (gk == nk::is_test && c.record(grand, ri::is_test::type) == path && i == 0) {
      u32 r = c.ref_at(grand);
      return is_plain_decl(c, r) ? declared(r) : meant{};
    }
    if (last && run == 0) return {};
    decided = false;
    return {};
  };

  // The module each segment names follows from the one before it, so the
  // segments are looked at from the first up to this one.
  meant m;
  for (u32 i = 0; i <= index; ++i) {
    u32 s = (run == 0 || i == index) ? segment : c.run_at(run, i);
    bool decided = false;
    meant own = alone(s, i, decided);
    if (i == index && decided) return own;
    if (decided) {
      m = own;
      continue;
    }
    u32 name = c.name_of(s);
    if (i == 0) {
      u32 home = c.at.home;
      // The lookup depends on the module in force where the segment stands, so `home` is set for
      // this one call and then put back for the rest of the query.
      c.at.home = home_at(c, c.at.file, c.syn().token_offsets[c.token_of(s)]);
      u32 found = lookup_module(c, name);
      c.at.home = home;
      m = module_meant(found);
    } else {
      // Only a module can contain the next module, so after a segment that names anything else the
      // following ones get no meaning by this route.
      m = m.is_module ? module_meant(c.modules.child(m.named_module, name)) : meant{};
    }
  }
  return m;
}

meant type_name_meaning(const checker& c, u32 node) {
  if (node == 0 || node >= c.syn().node_count() || c.kind_of(node) != nk::type_name) return {};
  u32 target = node;
  if (u32 run = c.left_of(node)) {
    u32 length = c.run_length(run);
    if (length == 0) return {};
    target = c.run_at(run, length - 1);
  }
  return meant_by(c, c.ref_at(target));
}

meant member_meaning(checker& c, u32 type, u32 name) {
  if (type == 0) return {};
  type = reached(c, type);
  found f = find_member_of(c, type, name, false);
  if (f.decl == 0) return {};
  return declared(standing_for(c, f.decl));
}

// `last` is inclusive: for a.b.c, 1 gives module a.b, and a value past the end gives the whole
// path. One unknown name makes the result 0, not the part found so far.
u32 module_named(const checker& c, u32 file, u32 path, u32 last) {
  const syntax& s = *c.units[file].syn;
  if (path == 0 || path >= s.node_count()) return 0;
  u32 run = s.node_lefts[path];
  if (run == 0) return c.modules.child(0, s.name_at(s.node_tokens[path]));
  u32 m = 0;
  u32 length = s.run_length(run);
  for (u32 j = 0; j < length && j <= last; ++j) {
    u32 item = s.run_at(run, j);
    m = c.modules.child(m, s.name_at(s.node_tokens[item]));
    if (m == 0) return 0;
  }
  return m;
}

u32 home_at(const checker& c, u32 file, u32 offset) {
  const syntax& s = *c.units[file].syn;
  u32 root = c.units[file].root;
  if (root == 0 || root >= s.node_count()) return 0;
  u32 home = 0;
  for (u32 item : s.run_view(s.node_lefts[root])) {
    if (s.token_offsets[s.node_tokens[item]] > offset) break;
    nk k = s.node_kinds[item];
    if (k != nk::module_decl && k != nk::extern_module) continue;
    // Each module declaration up to the offset replaces the one before it. One whose path names no
    // known module leaves the earlier home standing.
    if (u32 m = module_named(c, file, s.node_lefts[item], 0xFFFFFFFFu)) home = m;
  }
  return home;
}

u8 symbol_of(const checker& c, u32 decl) {
  if (decl == 0 || decl >= c.decls.count()) return symbol::type_name;
  switch (c.decls.kind(decl)) {
    case dk::function:
      // Tested before the method case, so that an accessor is shown as a field, as the property it
      // stands for is.
      if (c.decls.has(decl, df::accessor)) return symbol::field;
      if (c.decls.owners[decl] != 0 && c.decls.has(decl, df::method)) return symbol::method;
      return symbol::function;
    case dk::variable: return c.decls.has(decl, df::mutable_) ? symbol::variable : symbol::constant;
    case dk::field:
    case dk::property: return symbol::field;
    case dk::struct_type:
    case dk::union_type: return symbol::struct_type;
    case dk::enum_type: return symbol::enum_type;
    case dk::enum_member: return symbol::enum_member;
    case dk::trait_type: return symbol::trait_type;
    case dk::type_param: return c.decls.has(decl, df::valued) ? symbol::constant : symbol::type_param;
    case dk::attribute: return symbol::constant;
    default: return symbol::type_name;
  }
}

std::string written(const checker& c, u32 file, u32 node) {
  std::string out;
  const syntax& s = *c.units[file].syn;
  if (node == 0 || node >= s.node_count()) return out;
  u32 own = s.node_tokens[node];
  u32 last = s.node_end(node);
  u32 count = s.token_count();
  if (own >= count) return out;
  // When the node's end lies before its own token or past the last one, only its own token is
  // copied.
  if (last < own || last >= count) last = own;
  std::string_view text = c.units[file].src->text;
  u64 from = s.token_offsets[own];
  u64 to = u64(s.token_offsets[last]) + s.token_length(last, *c.nms);
  if (to > text.size()) to = text.size();
  bool gap = false;
  for (u64 i = from; i < to; ++i) {
    char ch = text[i];
    if (is_whitespace(ch)) {
      gap = true;
      continue;
    }
    // A space is written only when another character follows, so a run of blanks and line breaks
    // becomes one space and those at either end vanish.
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    out.push_back(ch);
  }
  return out;
}

}  // namespace analyzer
