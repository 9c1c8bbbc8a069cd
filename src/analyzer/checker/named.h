// Named types made from a declaration and its type arguments: the written
// arguments bound to the declaration's parameters, packs gathered, and the
// count checked.
#pragma once

#include <span>

#include "analyzer/checker/checker.h"

namespace analyzer {

// The type of `decl` given `args`, with notes at `node`; 0 when it cannot be
// made. With `per_param` the arguments already hold one type per parameter;
// otherwise they are the arguments as written.
u32 named_of(checker& c, u32 decl, std::span<const u32> args, u32 node, bool per_param);
// The pack of `args` from index `from` on: closed packs are spliced in, and an
// open pack stands alone. A `node` of 0 writes no note.
u32 gather_pack(checker& c, std::span<const u32> args, u32 from, u32 node);

}  // namespace analyzer
