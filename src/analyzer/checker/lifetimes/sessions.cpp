// Lifetime sessions, scopes, locals and events: what the statement walk
// records while one function body is checked.
#include "analyzer/checker/declcheck/declcheck.h"
#include "analyzer/checker/lifetimes/lifetimes.h"

namespace analyzer {

namespace {

// As `mark_local` makes it.
u64 note_key(u32 table, u32 node) { return (u64(table) << 32) | node; }

}  // namespace

lifetime_note lifetime_walk::note_of(u32 local) const {
  // In the order noted, so that a local noted again keeps its last scope.
  for (; notes_upto < noted.length(); ++notes_upto) notes.set(noted[notes_upto].key, noted[notes_upto].scope);
  u32 s = notes.get_or(note_key(table, local), 0);
  if (s == 0 || s >= opened.length()) return {};
  u32 f = s;
  // Parents always come before their children, so the walk ends.
  while (f != 0 && opened[f].function == 0) f = opened[f].parent;
  return {opened[s].node, f == 0 ? 0 : opened[f].node};
}

bool begin_lifetimes(checker& c, u32 decl) {
  if (!lifetimes_wanted(c, decl)) return false;
  lifetime_walk& w = c.lifetimes;
  if (!w.open()) w.forget_notes();
  w.sessions.append({decl, c.at.table, static_cast<u32>(w.opened.length()), static_cast<u32>(w.events.length()),
                     w.current, w.table, w.referring});
  w.table = c.at.table;
  w.decl = decl;
  w.current = 0;
  w.assigned_upto = ~0u;
  lifetime_open(c, c.decls.nodes[decl]);
  return true;
}

void end_lifetimes(checker& c, u32 decl, u64 errors_before) {
  lifetime_walk& w = c.lifetimes;
  if (!w.open()) return;
  const lifetime_session s = w.sessions.back();
  // Most bodies check no reference, slice or lambda, and so have no value
  // that refers to anything.
  if (s.decl == decl && c.outcome.errors == errors_before && w.referring != s.referring) lifetime_warn(c);
  w.opened.resize(s.scopes);
  w.events.resize(s.events);
  w.current = s.current;
  w.assigned_upto = ~0u;
  w.table = s.outer;
  w.sessions.pop();
  w.decl = w.open() ? w.sessions.back().decl : lifetime_walk::no_session;
}

}  // namespace analyzer
