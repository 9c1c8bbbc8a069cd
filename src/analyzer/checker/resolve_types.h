// Type expressions of the syntax tree turned into types of the type table,
// in the checker's current frame.
#pragma once

#include <span>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

// The type a type expression stands for; 0 when none is made, after a note
// or one of the quiet failures (an expression the checker does not check
// yet, a length not known while compiling).
u32 resolve_type_slowly(checker& c, u32 node);
inline u32 resolve_type(checker& c, u32 node) {
  // A lone name no binding or declaration was entered under, where the
  // scope types find nothing, is a builtin type's when one is named so: most
  // written types are such, and `type_reader` answers them the same way.
  if (node != 0 && c.kind_of(node) == nk::type_name && c.left_of(node) == 0 && scope_finds_nothing(c)) {
    const u32 name = c.name_of(node);
    if ((bound(c, name) & binds_type) == 0 && !c.decls.entered(name))
      if (const u32 d = c.builtin_named_as(name)) {
        depend_name(c, name);
        c.set_ref(node, d);
        return c.decls.types[d];
      }
  }
  return resolve_type_slowly(c, node);
}
// The type that stands for one written type argument of `generic` at
// `position`, given the arguments before it: a resolved type, a pack passed
// on, or the `value` type of a constant parameter's value. 0 after a note.
u32 type_arg_of(checker& c, u32 node, u32 generic, u32 position, std::span<const u32> given);

}  // namespace analyzer
