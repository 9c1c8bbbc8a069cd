// The calls being written at a place: the brackets still open before the
// cursor that follow a name, the function each calls, its overloads, and the
// type expected for the argument at the cursor.
#pragma once

#include <string>
#include <vector>

#include "analyzer/checker/checker.h"
#include "analyzer/queries/queries.h"

namespace analyzer {

struct open_call {
  u32 name = 0;      // the token of the callee's name
  u32 argument = 0;  // the index of the argument being written
};

struct overload {
  std::string signature;
  std::string documentation;
  std::string contract;
  u32 arity = 0;
  bool variadic = false;
};

struct calls {
  std::vector<overload> overloads;
  u32 parameter = 0;
};

// The calls open before the offset, outermost first.
std::vector<open_call> open_calls(const checker& c, u32 file, u32 offset);
// The declaration an open call calls, 0 when none; `method` is set when it is
// called on a value.
u32 called_decl(checker& c, u32 file, u32 offset, const open_call& call, const tree_walk& walked,
                const keymap& decls, bool& method);
u32 first_overload(const checker& c, u32 decl);
// The signatures of the innermost open call that can be resolved; none when
// there is no such call.
std::optional<calls> calls_at(checker& c, u32 file, u32 offset);
// The type expected for the argument at the offset, 0 when none; needs an
// open query on the file.
u32 argument_type(checker& c, u32 file, u32 offset, const tree_walk& walked, const keymap& decls);

}  // namespace analyzer
