// Checking the statements of a body: blocks and the locals they declare,
// `if`, `while`, `when`, `return`, `break` and `continue`, expression
// statements and contracts. Every statement answers whether control goes on
// past it.
#pragma once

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
// value that closes.
void check_owned(checker& c, u32 node, u32 target);

}  // namespace analyzer
