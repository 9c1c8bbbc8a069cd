// Checking the statements of a body: blocks and the locals they declare,
// `if`, `while`, `when`, `return`, `break` and `continue`, expression
// statements, contracts, `for` loops and `match`. Every statement answers
// whether control goes on past it.
#pragma once

#include <string_view>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

// Whether control reaches what follows a statement or block.
enum class flow : u8 {
  goes_on = 0,  // control can reach what follows
  leaves = 1,   // control always leaves the enclosing block
  skips = 2,    // what follows in the enclosing block is not checked at all
};

// Checks a block: its statements in order inside a scope of their own. A
// node that is not a block is checked as one statement; node 0 goes on.
flow check_block(checker& c, u32 node);
// Checks one statement by its kind.
flow check_stmt(checker& c, u32 node);
// Gives the declaring node its type and binds the name to it (never `_`).
void declare_local(checker& c, u32 node, u32 name, u32 type);

// Checks a `for` statement in any of its forms.
void check_for(checker& c, u32 node);
// The type of a range used as a value: `core`'s `range` of its numbers.
u32 range_value(checker& c, u32 node, u32 expected);
// The type a range's numbers settle to, both ends converted to it; 0 after
// the note when they share no type that counts.
u32 range_type(checker& c, u32 start, u32 end);
// Whether a range counts through the type: integers, enums, and parameters
// bounded by `integer` or `ordinal`.
bool counted(checker& c, u32 type);
// Whether a range end's value is known while checking.
bool known_end(checker& c, u32 end);
// The `iter` method a loop over the type calls, 0 when none fits.
u32 pick_iter(checker& c, u32 type, bool wants_mutable);
// Spends one copy of `count` nodes from the budget of copies the current
// top-level declaration (or instance) may check; false once it is spent,
// the note made once at `node`.
bool spend_copy(checker& c, u32 node, u32 count, std::string_view note);
// Whether the current declaration's compile-time work waits for an
// instance: it is generic, or a default body checked per implementing type.
bool waits_for_instance(checker& c);

// What one `match` found: the type its arms' values share, whether every
// case is handled, and whether every arm's block leaves.
struct matched {
  u32 shared = 0;
  bool every = true;
  bool all_leave = true;
};
// Checks a `match` statement or value and fills the record.
void check_match(checker& c, u32 node, bool value, u32 expected, matched& m);
// The type of a `match` used as a value.
u32 match_value(checker& c, u32 node, u32 expected);
// Whether the arm's value is just the name its one pattern binds.
bool gives_binding(checker& c, u32 arm);
// The first member of the enum, in declaration order, whose value equals
// the member's value.
u32 enum_canonical(checker& c, u32 enum_decl, u32 member);

// Whether the node's value is known and is `value`.
bool decided_as(checker& c, u32 node, bool value);
// Proves the bounds the `if const` condition gives of type parameters where
// it is `holds`; the caller cuts the proved lists back.
void give_bounds(checker& c, u32 node, bool holds);

// The first name within the expression that reads a local existing only
// once the program runs (the lowest such node), 0 when none.
u32 runtime_local_read(checker& c, u32 node);
// The note that the name reads such a local.
void report_runtime_read(checker& c, u32 name_node);

// Whether a value of the type can be left as all zero bytes; callers give
// depth 0.
bool has_zero(checker& c, u32 type, u32 depth);
// Whether values of the type run a `close` where their owner's scope ends.
bool closes(checker& c, u32 type);
// The note for taking the node's value as `target` when that would copy a
// value that closes. A number or a `bool` closes nothing, and most values
// taken are such.
void check_owned_slowly(checker& c, u32 node, u32 target);
inline void check_owned(checker& c, u32 node, u32 target) {
  if (node == 0 || target == 0 || c.types.is_numeric(target) || c.types.is_boolean(target)) return;
  check_owned_slowly(c, node, target);
}

}  // namespace analyzer
