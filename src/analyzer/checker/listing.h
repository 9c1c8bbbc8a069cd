// Printed forms of what the checker records: its declaration table and the
// result rows of a declaration's nodes. Tests compare these listings; the
// type texts are those of describe.h, the flags named as in decls.h and
// checker.h.
#pragma once

#include <string>

#include "analyzer/checker/checker.h"

namespace analyzer {

// The declaration table, one line per declaration that is not a builtin (all
// of them with `builtins`), in id order:
//   "id kind name[ in module][ of owner][ then overload][ params [ids]]
//    [ children [ids]][ bounds [types]][ #flags][: type][ = target]"
// `owner`, `overload` and the lists of ids are declaration ids, `module` the
// module's path; a type parameter or an associated type lists its bounds
// where others list their children. The target is the type an alias names,
// an enum's base or a valued parameter's type.
std::string list_decls(const checker& c, bool builtins = false);

// The result rows of the nodes under a declaration's node, in node order,
// one line per node whose row holds anything:
//   "node kind `token`[: type][ as converted][ = value][ -> ref][ #flags]"
// read from the rows of the file's tables, as the check left them. A ref is
// a declaration id, "local" and the node declaring a local binding, or
// "param" and the type of a compile-time parameter.
std::string list_results(checker& c, u32 decl);

}  // namespace analyzer
