// What a value refers to, as far as one function body shows it: a local
// (through fields, fixed-array elements, locals bound once, calls whose
// result keeps an argument, and lambdas that capture it), a temporary made
// in the statement, or nothing known. Walked with an explicit stack and a
// budget of syntax steps, so that no body runs the host stack out.
#include <vector>

#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/lifetimes/lifetimes.h"

namespace analyzer {

namespace {

constexpr u32 deepest = 8;
constexpr u32 place_steps = 64;
constexpr u32 syntax_steps = 4096;

u32 local_named(const checker& c, u32 name) {
  u32 ref = c.ref_at(name);
  return (ref & ref_local) != 0 ? ref & ref_low : 0;
}

// Whether a `written` event of the innermost session assigns the local by
// name; the set of such locals grows with the events, seen once each.
bool reassigned(checker& c, u32 local) {
  lifetime_walk& w = c.lifetimes;
  if (!w.open()) return false;
  u32 first = w.sessions.back().events;
  if (w.assigned_from != first || w.assigned_upto < first || w.assigned_upto > w.events.length()) {
    w.assigned.clear();
    w.assigned_from = first;
    w.assigned_upto = first;
  }
  for (; w.assigned_upto < w.events.length(); ++w.assigned_upto) {
    u32 i = w.assigned_upto;
    if (w.events[i].kind != static_cast<u8>(lifetime_event_kind::written)) continue;
    u32 target = c.left_of(w.events[i].node);
    if (target != 0 && c.kind_of(target) == nk::name)
      if (u32 l = local_named(c, target)) w.assigned.set(l, 1);
  }
  return w.assigned.get_or(local, 0) != 0;
}

bool in_functions(const checker& c, u32 node) {
  for (u32 f : c.lifetimes.functions)
    if (f == node) return true;
  return false;
}

// The earliest local of the functions around the event that the lambda's
// body names.
lifetime_ref captured(checker& c, u32 lambda) {
  column<u32> todo;
  c.syn().children(lambda, todo);
  u32 best = 0, best_offset = 0;
  for (u32 steps = 0; todo.length() != 0 && steps < syntax_steps; ++steps) {
    u32 n = todo.back();
    todo.pop();
    if (n == 0) continue;
    if (c.kind_of(n) == nk::name) {
      u32 l = local_named(c, n);
      if (l != 0 && in_functions(c, c.lifetimes.note_of(l).owner)) {
        u32 offset = c.syn().token_offsets[c.token_of(l)];
        if (best == 0 || offset < best_offset) {
          best = l;
          best_offset = offset;
        }
      }
    }
    c.syn().children(n, todo);
  }
  if (best == 0) return {};
  return {lifetime_kind::local, best, lambda};
}

lifetime_ref of_reference(checker& c, u32 node) {
  u32 e = c.left_of(node);
  if (e == 0) return {};
  if (is_place(c, e)) {
    u32 l = lifetime_root(c, e);
    if (l == 0) return {};
    return {lifetime_kind::local, l, node};
  }
  // A value that failed, or that is itself a reference, is not known to be
  // made here.
  u8 k = lifetime_type_kind(c, c.type_at(e));
  if (k == ty::error || k == ty::reference) return {};
  return {lifetime_kind::temporary, 0, node};
}

lifetime_ref of_slice(checker& c, u32 node) {
  u32 base = c.left_of(node);
  if (base == 0 || lifetime_type_kind(c, c.type_at(base)) != ty::fixed || !is_place(c, base)) return {};
  u32 l = lifetime_root(c, base);
  if (l == 0) return {};
  return {lifetime_kind::local, l, node};
}

// Whether a type written in the subtree is the one-segment name.
bool type_names(checker& c, u32 type, u32 name) {
  column<u32> todo;
  todo.append(type);
  for (u32 steps = 0; todo.length() != 0 && steps < syntax_steps; ++steps) {
    u32 n = todo.back();
    todo.pop();
    if (n == 0) continue;
    if (c.kind_of(n) == nk::type_name && c.segment_count(n) == 1 && c.segment_name(n, 0) == name) return true;
    c.syn().children(n, todo);
  }
  return false;
}

// Whether the parameter keeps what its argument refers to: it says so with
// `@kept`, or its type is one of the function's own type parameters that
// the result's type names.
bool param_keeps(checker& c, u32 function, u32 param, u32 kept) {
  for (u32 a : c.run_view(c.record(param, ri::param::attrs))) {
    if (a == 0 || c.kind_of(a) != nk::attribute) continue;
    u32 path = c.left_of(a);
    u32 n = path == 0 ? 0 : c.segment_count(path);
    if (n != 0 && c.segment_name(path, n - 1) == kept) return true;
  }
  u32 t = c.left_of(param);
  if (t == 0 || c.kind_of(t) != nk::type_name || c.segment_count(t) != 1) return false;
  u32 name = c.segment_name(t, 0);
  for (u32 p : c.run_view(c.record(function, ri::function::type_params)))
    if (p != 0 && c.name_of(p) == name) return type_names(c, c.record(function, ri::function::result), name);
  return false;
}

// Whether the callee keeps what argument i refers to in its result.
bool call_keeps(checker& c, u32 call, u32 i) {
  u32 callee = c.left_of(call);
  u32 d = callee == 0 ? 0 : c.ref_at(callee);
  if (d == 0 || (d & ref_marks) != 0 || d >= c.decls.count() || c.decls.kind(d) != dk::function ||
      c.decls.nodes[d] == 0)
    return false;
  if (c.kind_of(callee) == nk::member && c.decls.has(d, df::method)) ++i;
  lifetime_walk& w = c.lifetimes;
  if (w.kept == 0) w.kept = c.nms->intern("kept");
  frame saved = c.at;
  c.use_table(c.units[c.decls.files[d]].table);
  u32 node = c.decls.nodes[d];
  u32 params = c.kind_of(node) == nk::function ? c.record(node, ri::function::params) : 0;
  bool keeps = false;
  if (i < c.run_length(params))
    if (u32 p = c.run_at(params, i); p != 0 && c.kind_of(p) == nk::param) keeps = param_keeps(c, node, p, w.kept);
  c.at = saved;
  return keeps;
}

// One node whose answer waits on its parts: a local's initializer (`local`
// set) or, in order, the parts of a call, a literal or an `else`, the first
// that refers to something giving the answer.
struct waiting {
  u32 node = 0;
  u32 local = 0;
  u32 depth = 0;
  u32 first = 0, end = 0, next = 0;
};

struct lifetime_search {
  checker& c;
  std::vector<waiting> stack;
  // The parts waited on, above the mark `lifetime_of` took on the shared
  // scratch; indices into it are absolute.
  column<u32>& parts;
  u32 steps = 0;
  lifetime_ref answer;
  bool ready = false;

  void give(lifetime_ref r) {
    answer = r;
    ready = true;
  }

  void wait(u32 node, u32 local, u32 depth, u32 first) {
    stack.push_back({node, local, depth, first, static_cast<u32>(parts.length()), first});
  }

  void enter(u32 n, u32 depth) {
    ++steps;
    if (n == 0 || depth > deepest) return give({});
    switch (c.kind_of(n)) {
      case nk::reference: return give(of_reference(c, n));
      case nk::slice: return give(of_slice(c, n));
      case nk::lambda: return give(captured(c, n));
      case nk::name: {
        u32 l = local_named(c, n);
        if (l == 0 || c.kind_of(l) != nk::variable) return give({});
        if (c.node_has(l, nf::mutable_) && reassigned(c, l)) return give({});
        u32 init = c.record(l, ri::variable::init);
        if (init == 0) return give({});
        u32 first = static_cast<u32>(parts.length());
        parts.append(init);
        return wait(n, l, depth + 1, first);
      }
      case nk::call: {
        u32 first = static_cast<u32>(parts.length());
        std::span<const u32> args = c.run_view(c.right_of(n));
        for (u32 i = 0; i < args.size(); ++i)
          if (call_keeps(c, n, i)) parts.append(args[i]);
        return wait(n, 0, depth + 1, first);
      }
      case nk::fallback: {
        u32 first = static_cast<u32>(parts.length());
        parts.append(c.left_of(n));
        return wait(n, 0, depth, first);
      }
      case nk::construct: {
        u32 first = static_cast<u32>(parts.length());
        for (u32 init : c.run_view(c.right_of(n)))
          if (init != 0) parts.append(c.left_of(init));
        return wait(n, 0, depth, first);
      }
      case nk::array: {
        u32 first = static_cast<u32>(parts.length());
        parts.extend(c.run_view(c.left_of(n)));
        return wait(n, 0, depth, first);
      }
      default: return give({});
    }
  }

  // What a local's answer is, given its initializer's.
  lifetime_ref through_local(const waiting& w, lifetime_ref r) const {
    if (r.kind == lifetime_kind::temporary) {
      // A reference bound to a name keeps its temporary alive as long as
      // the name.
      if (c.kind_of(parts[w.first]) == nk::reference) return {lifetime_kind::local, w.local, w.node};
      return {};
    }
    if (r.kind == lifetime_kind::none) return {};
    return {r.kind, r.local, w.node};
  }

  void done() {
    parts.resize(stack.back().first);
    stack.pop_back();
  }

  lifetime_ref run(u32 node, u32 depth) {
    enter(node, depth);
    for (;;) {
      if (steps > syntax_steps) return {};
      if (ready) {
        if (stack.empty()) return answer;
        waiting& w = stack.back();
        if (w.local != 0) {
          answer = through_local(w, answer);
          done();
          continue;
        }
        if (answer.kind != lifetime_kind::none) {
          done();
          continue;
        }
        ready = false;
      }
      waiting& w = stack.back();
      if (w.next == w.end) {
        done();
        give({});
        continue;
      }
      u32 part = parts[w.next++];
      enter(part, w.depth);
    }
  }
};

}  // namespace

u8 lifetime_type_kind(checker& c, u32 type) {
  u32 u = type == 0 ? 0 : unalias(c, type);
  return u == 0 ? u8(ty::error) : c.types.kind_of(u);
}

bool lifetime_through(checker& c, u32 type) {
  u8 k = lifetime_type_kind(c, type);
  return k == ty::reference || k == ty::pointer;
}

lifetime_ref lifetime_of(checker& c, u32 node, u32 depth) {
  u64 mark = c.types.scratch.length();
  lifetime_search s{c, {}, c.types.scratch, 0, {}, false};
  lifetime_ref r = s.run(node, depth);
  c.types.scratch.count = mark;
  return r;
}

u32 lifetime_root(checker& c, u32 place) {
  u32 n = place;
  for (u32 steps = 0; steps < place_steps && n != 0; ++steps) {
    switch (c.kind_of(n)) {
      case nk::member: {
        u32 base = c.left_of(n);
        u32 ref = c.ref_at(n);
        if (base == 0 || lifetime_through(c, c.type_at(base))) return 0;
        if (ref == 0 || (ref & ref_marks) != 0 || ref >= c.decls.count() || c.decls.kind(ref) != dk::field) return 0;
        n = base;
        continue;
      }
      case nk::index: {
        u32 base = c.left_of(n);
        if (base == 0 || lifetime_type_kind(c, c.type_at(base)) != ty::fixed) return 0;
        n = base;
        continue;
      }
      case nk::name: {
        u32 l = local_named(c, n);
        if (l == 0 || lifetime_type_kind(c, c.type_at(l)) == ty::reference) return 0;
        return l;
      }
      default: return 0;
    }
  }
  return 0;
}

}  // namespace analyzer
