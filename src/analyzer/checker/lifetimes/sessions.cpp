// Lifetime sessions, scopes, locals and events: what the statement walk
// records while one function body is checked.
#include "analyzer/checker/declcheck/declcheck.h"
#include "analyzer/checker/lifetimes/lifetimes.h"

namespace analyzer {

namespace {

u64 note_key(u32 table, u32 node) { return (u64(table) << 32) | node; }

bool opens_function(nk k) { return k == nk::function || k == nk::lambda; }

}  // namespace

lifetime_note lifetime_walk::note_of(u32 local) const {
  // In the order noted, so that a local noted again keeps its last scope.
  for (; notes_upto < noted.length(); ++notes_upto) notes.set(noted[notes_upto], noted_scopes[notes_upto]);
  u32 s = notes.get_or(note_key(table, local), 0);
  if (s == 0 || s >= opened.count()) return {};
  u32 f = s;
  // Parents always come before their children, so the walk ends.
  while (f != 0 && opened.function[f] == 0) f = opened.parent[f];
  return {opened.node[s], f == 0 ? 0 : opened.node[f]};
}

bool begin_lifetimes(checker& c, u32 decl) {
  if (!lifetimes_wanted(c, decl)) return false;
  lifetime_walk& w = c.lifetimes;
  if (!w.open()) w.forget_notes();
  w.sessions.decl.append(decl);
  w.sessions.table.append(c.at.table);
  w.sessions.scopes.append(w.opened.count());
  w.sessions.events.append(w.events.count());
  w.sessions.current.append(w.current);
  w.sessions.outer.append(w.table);
  w.sessions.referring.append(w.referring);
  w.table = c.at.table;
  w.current = 0;
  w.assigned_upto = ~0u;
  lifetime_open(c, c.decls.nodes[decl]);
  return true;
}

void end_lifetimes(checker& c, u32 decl, u64 errors_before) {
  lifetime_walk& w = c.lifetimes;
  if (!w.open()) return;
  u32 last = w.sessions.count() - 1;
  // Most bodies check no reference, slice or lambda, and so have no value
  // that refers to anything.
  if (w.sessions.decl[last] == decl && c.outcome.errors == errors_before && w.referring != w.sessions.referring[last])
    lifetime_warn(c);
  u32 scopes = w.sessions.scopes[last], events = w.sessions.events[last];
  w.opened.node.resize(scopes);
  w.opened.parent.resize(scopes);
  w.opened.function.resize(scopes);
  w.events.node.resize(events);
  w.events.scope.resize(events);
  w.events.kind.resize(events);
  w.current = w.sessions.current[last];
  w.assigned_upto = ~0u;
  w.table = w.sessions.outer[last];
  w.sessions.decl.pop();
  w.sessions.table.pop();
  w.sessions.scopes.pop();
  w.sessions.events.pop();
  w.sessions.current.pop();
  w.sessions.outer.pop();
  w.sessions.referring.pop();
}

u32 lifetime_open(checker& c, u32 node) {
  lifetime_walk& w = c.lifetimes;
  u32 previous = w.current;
  if (!recording(c)) return previous;
  w.current = w.opened.count();
  w.opened.node.append(node);
  w.opened.parent.append(previous);
  w.opened.function.append(opens_function(c.kind_of(node)) ? 1 : 0);
  return previous;
}

void mark_local(checker& c, u32 node) {
  c.set_flag(node, rf::local);
  if (recording(c)) {
    c.lifetimes.noted.append(note_key(c.at.table, node));
    c.lifetimes.noted_scopes.append(c.lifetimes.current);
  }
}

}  // namespace analyzer
