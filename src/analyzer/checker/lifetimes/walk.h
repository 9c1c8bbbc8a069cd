// The record the lifetime walk keeps while function bodies are checked: the
// sessions open (one per body, nesting), the scopes and events recorded in
// them, and where each local was declared. Columns per record, ids 32-bit;
// a scope or event is its index, scope 0 is the walk's empty outermost one.
#pragma once

#include "analyzer/column.h"
#include "analyzer/keymap.h"
#include "analyzer/kinds.h"

namespace analyzer {

// What an event records: a value returned, a reference written into a
// place, a value bound to a new variable.
enum class lifetime_event_kind : u8 { returned = 0, written = 1, bound = 2 };

// What a value refers to, as far as one body shows it.
enum class lifetime_kind : u8 { none = 0, local = 1, temporary = 2 };

struct lifetime_ref {
  lifetime_kind kind = lifetime_kind::none;
  u32 local = 0;  // the declaring node of the local referred to
  u32 at = 0;     // the node where the reference is made
};

// Where a local was declared: the scope node, and the function or lambda
// that owns that scope; both 0 for a local never noted.
struct lifetime_note {
  u32 scope = 0;
  u32 owner = 0;
};

// An event placed for its examination: where its node ends and begins,
// and its index.
struct lifetime_order {
  u32 end = 0;
  u32 start = 0;
  u32 index = 0;
};

// One body under watch: what the walk was when it began, put back at its
// end.
struct lifetime_session {
  u32 decl = 0, table = 0, scopes = 0, events = 0, current = 0, outer = 0;
  u64 referring = 0;
};

// A block, function or lambda opened: its node, the scope it opened in,
// and whether it is a function or lambda.
struct lifetime_scope {
  u32 node = 0;
  u32 parent = 0;
  u8 function = 0;
};

// What one event recorded: its node, the scope it happened in and its kind.
struct recorded_event {
  u32 node = 0;
  u32 scope = 0;
  u8 kind = 0;
};

// Where a local was declared: (result table << 32 | local node), and the
// scope it was noted in.
struct lifetime_noted {
  u64 key = 0;
  u32 scope = 0;
};

struct lifetime_walk {
  // The sessions open, one per body, nesting.
  column<lifetime_session> sessions;
  // Blocks, functions and lambdas opened in the open sessions; index 0 is
  // the empty scope, which stays.
  column<lifetime_scope> opened;
  column<recorded_event> events;
  // Where each local was declared, as it was noted. Most bodies never ask,
  // so the index over them is made up to date only when one is asked for.
  column<lifetime_noted> noted;
  mutable keymap notes;
  mutable u64 notes_upto = 0;
  u32 current = 0;
  u32 table = 0;
  // The innermost session's declaration, `no_session` when none is open.
  static constexpr u32 no_session = ~0u;
  u32 decl = no_session;
  // How many references, slices and lambdas have been checked. A value is
  // found to refer to something only through one of them, so a body during
  // whose check none was has nothing to warn of; nor has an event before
  // the first of its body, since all that its value leads to (its parts,
  // the values of the locals it names) was checked before it.
  u64 referring = 0;
  // Scratch of one event's examination: the scope nodes from the outermost
  // to the event's, and those of them that are functions or lambdas.
  column<u32> scopes;
  column<u32> functions;
  // Scratch of one session's examination: its events in the order examined.
  column<lifetime_order> order;
  // The locals that `written` events of the innermost session assign by
  // name, from its event `assigned_from` up to `assigned_upto`.
  keymap assigned;
  u32 assigned_from = 0, assigned_upto = 0;
  // The name id of `kept`, once looked up.
  u32 kept = 0;

  lifetime_walk() { opened.append({}); }
  bool open() const { return sessions.length() != 0; }
  // Where the local was declared, read in the walk's table.
  lifetime_note note_of(u32 local) const;
  // Forgets every local noted, as the outermost session begins.
  void forget_notes() {
    noted.resize(0);
    if (notes_upto != 0) notes.clear();
    notes_upto = 0;
  }
};

}  // namespace analyzer
