// Checking a changed file again in place, after its tree was parsed again
// in place: declarations whose nodes survived stay as they were, those
// rewritten with the same kind, module and name are renewed under their
// ids, new ones declared and gone ones forgotten, and what changed is
// checked again together with what depends on it. What this does not take
// in place (a file parsed whole, C's modules and libraries, a module line
// changed, declaring notes such as duplicates, flawed generic instances,
// the note limit) is left to the caller, who checks the program from
// scratch.
#pragma once

#include <optional>

#include "analyzer/checker/checker.h"

namespace analyzer {

// Brings the checker up to the unit's new tree, parsed in place over the
// change `moved`; the number of declarations checked again, or none when
// the change is beyond what is updated in place (the checker is then stale
// and must not be used).
std::optional<u32> update(checker& c, u32 unit, const source& src, u32 root, const text_change& moved);

// Declares the node into the declaration row `d`, made for it or renewed
// under its id.
void declare_as(checker& c, u32 d, u32 node, u32 owner);
// Checks a top-level declaration and what is declared inside it again,
// with its old notes and results dropped, and the generic instances of
// what it declares; false when an instance could not be made again (a
// trait method's default), which a check from scratch makes.
bool check_again(checker& c, u32 decl);
// Takes a declaration out of the maps that find it by name; its id stays,
// of kind `none`.
void forget(checker& c, u32 decl);
// Takes a member out of its owner's maps.
void leave_type(checker& c, u32 owner, u32 decl);
// Takes `decl` out of the overload chain headed by `first`, keeping the
// map's entry for `key` at the chain's head (removed when none is left).
void unchain(checker& c, u32 first, u32 decl, u64 key, keymap& map);
// Drops what paths and `match` arms remember of the nodes they met.
void forget_paths(checker& c);

}  // namespace analyzer
