// The lifetime walk: while a function body is checked, where its locals are
// declared, which scopes nest in which, and the values it returns, the
// references it writes and the values it binds; when the body checked
// without errors, a warning for each reference that outlives what it
// refers to. Nothing here is an error or changes a type.
#pragma once

#include "analyzer/checker/checker.h"
#include "analyzer/checker/lifetimes/walk.h"

namespace analyzer {

// Whether events and locals are recorded now: a session is open, nothing
// waits on a compile-time choice, and the current table and declaration
// are the session's.
// Asked at every scope, local and event, so inline.
inline bool recording(const checker& c) {
  const lifetime_walk& w = c.lifetimes;
  // A declaration checked while the body is (a default value, a generic
  // body the lowering asks for) records nothing into the body's session.
  return c.at.decl == w.decl && c.at.table == w.table && c.undecided == 0;
}

// Opens a session for the function's body when its lifetimes are watched;
// false when none was opened.
bool begin_lifetimes(checker& c, u32 decl);
// Closes the innermost session, warning first when it is the declaration's and
// the error count is still `errors_before`.
void end_lifetimes(checker& c, u32 decl, u64 errors_before);

// Opens a scope for a block, function or lambda node when recording; gives
// the scope to put back with `lifetime_close` either way.
// Asked at every block, so inline.
inline u32 lifetime_open(checker& c, u32 node) {
  lifetime_walk& w = c.lifetimes;
  const u32 previous = w.current;
  if (!recording(c)) return previous;
  const nk k = c.kind_of(node);
  w.current = static_cast<u32>(w.opened.length());
  w.opened.append({node, previous, u8(k == nk::function || k == nk::lambda ? 1 : 0)});
  return previous;
}
inline void lifetime_close(checker& c, u32 previous) { c.lifetimes.current = previous; }
// Flags the node as a local, and notes its scope when recording.
// Asked at every local, so inline.
inline void mark_local(checker& c, u32 node) {
  c.set_flag(node, rf::local);
  lifetime_walk& w = c.lifetimes;
  if (recording(c)) w.noted.append({(u64(c.at.table) << 32) | node, w.current});
}
// Records the event when recording, and once a reference, slice or lambda
// has been checked in the session: none before can warn.
inline void lifetime_event(checker& c, u32 node, lifetime_event_kind kind) {
  lifetime_walk& w = c.lifetimes;
  if (!w.open() || w.referring == w.sessions.back().referring || !recording(c)) return;
  w.events.append({node, w.current, static_cast<u8>(kind)});
}

// What the value refers to; depth counts the locals followed (at most 8).
lifetime_ref lifetime_of(checker& c, u32 node, u32 depth);
// The local at the root of a place of fields and fixed-array elements, 0
// when the place is reached otherwise.
u32 lifetime_root(checker& c, u32 place);

// The kind of the type with its aliases chased (`ty::error` for none), and
// whether it is a reference or a pointer.
u8 lifetime_type_kind(checker& c, u32 type);
bool lifetime_through(checker& c, u32 type);

// Examines the events of the innermost session and warns.
void lifetime_warn(checker& c);
// Whether `lifetime_of` can find anything from the value: it is a
// reference, a slice or a lambda, or a node whose answer is that of others
// (a name, a call, an `else`, a literal of parts). Of any other value, as
// most are, it finds nothing, so returning, binding or writing it warns of
// nothing.
inline bool lifetime_may_refer(const checker& c, u32 value) {
  if (value == 0) return false;
  switch (c.kind_of(value)) {
    case nk::reference:
    case nk::slice:
    case nk::lambda:
    case nk::name:
    case nk::call:
    case nk::fallback:
    case nk::construct:
    case nk::array: return true;
    default: return false;
  }
}

// A scope opened for the duration of one statement or block.
struct lifetime_scope_guard {
  checker& c;
  u32 previous;
  lifetime_scope_guard(checker& k, u32 node) : c(k), previous(lifetime_open(k, node)) {}
  ~lifetime_scope_guard() { lifetime_close(c, previous); }
  lifetime_scope_guard(const lifetime_scope_guard&) = delete;
  lifetime_scope_guard& operator=(const lifetime_scope_guard&) = delete;
};

}  // namespace analyzer
