// The lifetime warnings of one body: each event recorded while it was
// checked, inner nodes first, examined for a reference that outlives what
// it refers to.
#include <algorithm>
#include <string>

#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/lifetimes/lifetimes.h"

namespace analyzer {

namespace {

constexpr u32 place_steps = 64;

constexpr std::string_view named_instead =
    " Bound to a name, as `val p := &point { x = 1 };`, a value lives as long as the name.";

// The local's name between backquotes, after `before`.
std::string named_local(const checker& c, std::string_view before, u32 local) {
  u32 name = c.kind_of(local) == nk::param ? c.param_name(local) : c.name_of(local);
  std::string text(before);
  text += '`';
  text += c.nms->text(name);
  text += '`';
  return text;
}

// The chain of scopes around the event, outermost first, and the functions
// and lambdas among them.
void gather_scopes(checker& c, u32 scope) {
  lifetime_walk& w = c.lifetimes;
  w.scopes.resize(0);
  w.functions.resize(0);
  for (u32 s = scope; s != 0; s = w.opened[s].parent) w.scopes.append(s);
  std::reverse(w.scopes.begin(), w.scopes.end());
  for (u32& s : w.scopes) {
    if (w.opened[s].function != 0) w.functions.append(w.opened[s].node);
    s = w.opened[s].node;
  }
}

// The place of the scope node in the event's chain, -1 when not in it.
i64 scope_index(const checker& c, u32 scope) {
  if (scope == 0) return -1;
  const column<u32>& scopes = c.lifetimes.scopes;
  for (u64 i = 0; i < scopes.length(); ++i)
    if (scopes[i] == scope) return static_cast<i64>(i);
  return -1;
}

// Whether a reference taken as `into` stays one, rather than being read
// into a copy of what it refers to, which outlives nothing.
bool keeps_reference(checker& c, u32 value, u32 into) {
  if (lifetime_type_kind(c, c.type_at(value)) != ty::reference) return true;
  return lifetime_through(c, into);
}

void lifetime_returned(checker& c, u32 node, u32 scope) {
  u32 value = c.kind_of(node) == nk::lambda ? c.record(node, ri::lambda::body) : c.left_of(node);
  if (value == 0) return;
  gather_scopes(c, scope);
  const lifetime_walk& w = c.lifetimes;
  if (value == 0 || w.functions.empty() || !keeps_reference(c, value, c.converted(value))) return;
  lifetime_ref r = lifetime_of(c, value, 0);
  if (r.kind == lifetime_kind::temporary) {
    c.warn(r.at, ec::lifetime, "The value returned refers to a value made in the statement, which ends with it.");
  } else if (r.kind == lifetime_kind::local && w.note_of(r.local).owner == w.functions.back()) {
    std::string text = named_local(c, "The value returned refers to ", r.local);
    text += ", which ends as the function returns.";
    c.warn_place(r.at, ec::lifetime, text, r.local);
  }
}

void lifetime_bound(checker& c, u32 node, u32 scope) {
  u32 init = c.record(node, ri::variable::init);
  if (init == 0 || c.kind_of(init) == nk::reference || !keeps_reference(c, init, c.type_at(node))) return;
  gather_scopes(c, scope);
  lifetime_ref r = lifetime_of(c, init, 0);
  if (r.kind == lifetime_kind::temporary)
    c.warn_text(r.at, ec::lifetime,
                "The value referred to is made in the statement, and ends with it, so the value holding a reference "
                "to it outlives it." +
                    std::string(named_instead));
}

void lifetime_written(checker& c, u32 target, const lifetime_ref& r, bool through) {
  u32 n = target;
  for (u32 steps = 0; steps < place_steps && n != 0; ++steps) {
    nk k = c.kind_of(n);
    if (k == nk::unary && c.token_kind(n) == tk::star) {
      through = true;
    } else if (k == nk::member) {
      through = through || lifetime_through(c, c.type_at(c.left_of(n)));
    } else if (k == nk::index || k == nk::slice) {
      through = through || lifetime_type_kind(c, c.type_at(c.left_of(n))) != ty::fixed;
    } else {
      break;
    }
    n = c.left_of(n);
  }
  if (n == 0 || c.kind_of(n) != nk::name) return;
  u32 ref = c.ref_at(n);
  if (ref == 0 || (ref & ref_param) != 0) return;
  std::string text;
  bool warns = false;
  if ((ref & ref_local) == 0) {
    text = "a global";
    warns = ref < c.decls.count() && c.decls.kind(ref) == dk::variable;
  } else if (u32 local = ref & ref_low; through) {
    text = named_local(c, "what ", local);
    text += " refers to";
    warns = c.kind_of(local) == nk::param && lifetime_through(c, c.type_at(local));
  } else {
    text = named_local(c, "", local);
    i64 outer = scope_index(c, c.lifetimes.note_of(local).scope);
    i64 inner = scope_index(c, c.lifetimes.note_of(r.local).scope);
    warns = outer >= 0 && inner >= 0 && outer < inner;
  }
  if (!warns) return;
  std::string message = named_local(c, "", r.local);
  message += " ends where its scope does, so the reference written to ";
  message += text;
  message += " outlives it.";
  c.warn_place(r.at, ec::lifetime, message, r.local);
}

void lifetime_assigned(checker& c, u32 node, u32 scope) {
  if (c.token_kind(node) != tk::assign) return;
  u32 target = c.left_of(node), value = c.right_of(node);
  if (target == 0 || (c.kind_of(target) == nk::name && c.name_of(target) == fixed::underscore)) return;
  // A reference-typed target that is not rebound is written through.
  bool through = c.has_flag(node, rf::valued);
  if (!keeps_reference(c, value, c.converted(value))) return;
  gather_scopes(c, scope);
  lifetime_ref r = lifetime_of(c, value, 0);
  if (r.kind == lifetime_kind::temporary) {
    c.warn_text(r.at, ec::lifetime,
                "The value referred to is made in the statement, and ends with it, so the reference written here "
                "outlives it." +
                    std::string(named_instead));
    return;
  }
  if (r.kind == lifetime_kind::local) lifetime_written(c, target, r, through);
}

// Whether examining an event of the node may warn: false when the value it
// returns, binds or writes can refer to nothing, as most can't. Each test
// is one the examination makes before it warns.
bool may_warn(const checker& c, u32 node, lifetime_event_kind kind) {
  switch (kind) {
    case lifetime_event_kind::returned:
      return lifetime_may_refer(c, c.kind_of(node) == nk::lambda ? c.record(node, ri::lambda::body) : c.left_of(node));
    // Locals record only the values bound that may warn.
    case lifetime_event_kind::bound: return true;
    case lifetime_event_kind::written: {
      if (c.token_kind(node) != tk::assign) return false;
      u32 target = c.left_of(node);
      if (target == 0 || (c.kind_of(target) == nk::name && c.name_of(target) == fixed::underscore)) return false;
      return lifetime_may_refer(c, c.right_of(node));
    }
  }
  return true;
}

}  // namespace

void lifetime_warn(checker& c) {
  lifetime_walk& w = c.lifetimes;
  if (!w.open()) return;
  u32 first = w.sessions.back().events;
  // The order is kept in the walk's scratch, from where it stands now.
  column<lifetime_order>& order = w.order;
  const u64 from = order.length();
  for (u32 i = first; i < w.events.length(); ++i) {
    u32 n = w.events[i].node;
    // A node's events are all of one kind, so leaving some out keeps the
    // first of each node's events first.
    if (!may_warn(c, n, static_cast<lifetime_event_kind>(w.events[i].kind))) continue;
    order.append({c.syn().node_end(n), c.token_of(n), i});
  }
  // Inner nodes before the outer ones that end where they do.
  std::sort(order.begin() + from, order.end(), [](const lifetime_order& a, const lifetime_order& b) {
    if (a.end != b.end) return a.end < b.end;
    if (a.start != b.start) return a.start > b.start;
    return a.index < b.index;
  });
  u32 previous = 0;
  for (u64 at = from; at < order.length(); ++at) {
    const lifetime_order o = order[at];
    u32 node = w.events[o.index].node;
    if (node == previous) continue;
    previous = node;
    // Each examination gathers the scopes around the event once it is past
    // the quick tests that most events fail.
    u32 scope = w.events[o.index].scope;
    switch (static_cast<lifetime_event_kind>(w.events[o.index].kind)) {
      case lifetime_event_kind::returned: lifetime_returned(c, node, scope); break;
      case lifetime_event_kind::bound: lifetime_bound(c, node, scope); break;
      case lifetime_event_kind::written: lifetime_assigned(c, node, scope); break;
    }
  }
  order.resize(from);
}

}  // namespace analyzer
