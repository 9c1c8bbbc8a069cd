// What locals ask of types: whether a type has a zero value, whether its
// values close, and the refusal to copy a value that closes out of where it
// is held.
#include <string>

#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/statements/statements.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

namespace {

bool bounded_by_word(checker& c, u32 type, u32 word_id) {
  u32 d = std_decl(c, word_id);
  return d != 0 && param_bounded(c, type, d);
}

bool enum_has_zero(checker& c, u32 decl) {
  resolve_decl(c, decl);
  for (u32 m : c.decls.list_view(c.decls.children[decl])) {
    if (c.decls.kind(m) != dk::enum_member) continue;
    u32 id = c.decl_value(m);
    if (id == 0 || id >= c.consts.knowns.size()) continue;
    const known& k = c.consts.knowns[id];
    if ((k.kind == kk::number || k.kind == kk::real) && k.value.word == 0) return true;
  }
  return false;
}

// A `close` the code under check can call on the type: a visible, resolved
// method of the name that writes its receiver and takes nothing else.
bool has_close(checker& c, u32 type) {
  u32 decl = c.types.first_of(type);
  u32 first = in_core(c, c.at.home) ? 0 : c.decls.added_member(decl, word::close);
  if (first == 0) first = c.decls.member(decl, word::close);
  if (first == 0 || c.decls.kind(first) != dk::function) return false;
  overload_walk w = c.decls.walk_overloads(first);
  for (u32 d = w.next(); d != 0; d = w.next()) {
    if (!visible(c, d)) continue;
    resolve_decl(c, d);
    if (c.decls.states[d] != ds::resolved || !c.decls.has(d, df::mut_this)) continue;
    u32 f = c.decls.types[d];
    if (f != 0 && c.types.kind_of(f) == ty::function && c.types.part_count(f) == 1) return true;
  }
  return false;
}

// Whether the type closes by itself; else, in `held`, the types it holds,
// which close it when one of them does.
bool closes_itself(checker& c, u32 type, std::vector<u32>& held) {
  u32 u = unalias(c, type);
  if (u == 0) return false;
  switch (c.types.kind_of(u)) {
    case ty::fixed: held.push_back(c.types.first_of(u)); return false;
    case ty::named: {
      u8 k = c.decls.kind(c.types.first_of(u));
      if (k != dk::struct_type && k != dk::union_type) return false;
      u32 owning = std_decl(c, word::owning);
      if (owning != 0 && names_trait(c, u, owning) && has_close(c, u)) return true;
      held = field_types(c, u);
      return false;
    }
    case ty::param: return bounded_by_word(c, u, word::owning);
    default: return false;
  }
}

// Whether the answer of the type is remembered, and what it is.
bool known_closes(const checker& c, u32 type, bool& answer) {
  if (type == 0 || c.types.is_untyped(type)) {
    answer = false;
    return true;
  }
  u8 flags = c.types.flags[type];
  answer = (flags & type_flag::closes) != 0;
  return (flags & type_flag::closes_known) != 0;
}

std::string described(checker& c, u32 type) {
  std::string text;
  describe_into(c, type, text, 0);
  return text;
}

}  // namespace

namespace {

// The walk of whether a type has a zero value. A named type found to have
// one is marked so, and later walks stop there, when nothing the walk did
// can differ next time: no parameter or alias met, no depth cut, and every
// declaration it resolved resolved and reached already (so that skipping
// the resolving changes no order of checking).
struct zero_walk {
  checker& c;
  bool keeps = true;

  bool settled(u32 d) {
    return c.decls.states[d] == ds::resolved && d < c.deps.depended.length() && c.deps.depended[d] != 0;
  }

  bool of(u32 type, u32 depth) {
    if (type == 0) return true;
    if (depth > 8) {
      keeps = false;
      return true;
    }
    u32 u = unalias(c, type);
    if (u == 0 || (u != type && depth > 0)) keeps = false;
    if (u == 0) return true;
    switch (c.types.kind_of(u)) {
      case ty::reference:
      case ty::function: return false;
      case ty::pointer: return true;
      case ty::fixed: return of(c.types.first_of(u), depth + 1);
      case ty::param:
      case ty::pack:
        keeps = false;
        return bounded_by_word(c, u, word::zeroable) || bounded_by_word(c, u, word::integer) ||
               bounded_by_word(c, u, word::real) || bounded_by_word(c, u, word::pointer);
      case ty::named: {
        // Without dependency tracking, a type's zero value found once stands.
        bool marks = !c.deps.tracks;
        if (marks && (c.types.flags[u] & type_flag::zero_known) != 0) return true;
        bool outer = keeps;
        keeps = true;
        bool answer = named(u, depth);
        if (marks && answer && keeps) c.types.flags[u] |= type_flag::zero_known;
        keeps = outer && keeps;
        return answer;
      }
      default: return true;
    }
  }

  bool named(u32 u, u32 depth) {
    u32 d = c.types.first_of(u);
    // The fields are read by index: resolving one may add lists, which
    // moves the store a view would point into.
    const u32 list = c.decls.children[d];
    const u32 n = c.decls.list_length(list);
    switch (c.decls.kind(d)) {
      case dk::enum_type: {
        bool answer = enum_has_zero(c, d);
        if (!settled(d)) keeps = false;
        return answer;
      }
      case dk::struct_type:
        for (u32 i = 0; i < n; ++i) {
          u32 f = c.decls.list_at(list, i);
          if (c.decls.kind(f) != dk::field || c.record_in(f, ri::field::init) != 0) continue;
          resolve_decl(c, f);
          if (!settled(f)) keeps = false;
          if (!of(instantiated(c, c.decls.types[f], d, u), depth + 1)) return false;
        }
        return true;
      case dk::union_type:
        for (u32 i = 0; i < n; ++i) {
          u32 f = c.decls.list_at(list, i);
          if (c.decls.kind(f) != dk::field) continue;
          resolve_decl(c, f);
          if (!settled(f)) keeps = false;
          return of(instantiated(c, c.decls.types[f], d, u), depth + 1);
        }
        return true;
      default: return true;
    }
  }
};

}  // namespace

bool has_zero(checker& c, u32 type, u32 depth) { return zero_walk{c}.of(type, depth); }

bool closes(checker& c, u32 type) {
  bool answer;
  if (known_closes(c, type, answer)) return answer;
  // Walked with an explicit stack: records and arrays, through aliases, hold
  // one another as deep as a program declares them. A type met again while
  // it is worked out does not close there.
  struct open_type {
    u32 type;
    std::vector<u32> held;
    size_t next = 0;
  };
  std::vector<open_type> stack;
  auto open = [&](u32 t) -> bool {
    c.types.flags[t] |= type_flag::closes_known;
    std::vector<u32> held;
    if (closes_itself(c, t, held)) {
      c.types.flags[t] |= type_flag::closes;
      return true;
    }
    stack.push_back({t, std::move(held)});
    return false;
  };
  bool last = open(type);
  while (!stack.empty()) {
    open_type& top = stack.back();
    if (!last && top.next < top.held.size()) {
      u32 t = top.held[top.next++];
      if (!known_closes(c, t, last)) last = open(t);
      continue;
    }
    if (last) c.types.flags[top.type] |= type_flag::closes;
    stack.pop_back();
  }
  return last;
}

void check_owned_slowly(checker& c, u32 node, u32 target) {
  if (node == 0 || target == 0) return;
  // Each refusal asks that the target close; most targets are known not to.
  if (bool answer; known_closes(c, target, answer) && !answer) return;
  u32 t = unalias(c, target);
  if (t == 0 || c.types.kind_of(t) == ty::reference) return;
  // Nor does a number or a `bool`, whether it was asked before or not.
  if (c.types.is_numeric(t) || c.types.is_boolean(t)) return;
  u32 from = c.type_at(node);
  u32 fu = from == 0 ? 0 : unalias(c, from);
  if (fu != 0 && c.types.kind_of(fu) == ty::reference) {
    if (closes(c, target))
      c.report_text(node, ec::owned,
                    "`" + described(c, target) +
                        "` is closed where its scope ends, so it has one owner, which still holds what the reference "
                        "refers to. Refer to it with `&` or `&mut`, or copy or move it by name.");
    return;
  }
  if (c.kind_of(node) == nk::member) {
    u32 base = unalias(c, c.type_at(c.left_of(node)));
    if (base != 0 && c.types.kind_of(base) == ty::reference) base = unalias(c, c.types.first_of(base));
    if (base != 0 && c.types.kind_of(base) == ty::named && c.decls.kind(c.types.first_of(base)) == dk::union_type) {
      if (from != 0 && closes(c, from) && closes(c, target))
        c.report_text(node, ec::owned,
                      "`" + described(c, from) +
                          "` is closed where its scope ends, so the union holding it owns it and it cannot be copied "
                          "out. Name it with `match` by `&` or `&mut`, and copy or move it by name.");
      return;
    }
  }
  if (is_place(c, node) && from != 0 && closes(c, from) && closes(c, target))
    c.report_text(node, ec::owned,
                  "`" + described(c, from) +
                      "` is closed where its scope ends, so it has one owner and is not copied out of the place "
                      "holding it. Refer to it with `&` or `&mut`, or copy or move it by name.");
}

}  // namespace analyzer
