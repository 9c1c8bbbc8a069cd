// Small services of generic declarations' parameters and arguments: the text
// of type arguments in messages and instance names, the value a pack's
// element holds, and the constants a core trait leaves to the type itself.
#pragma once

#include <string>

#include "analyzer/checker/checker.h"

namespace analyzer {

// Appends one type argument; a closed pack gives each of its types in turn.
// `written` tells whether something is written already, so that ", " goes
// before each item after the first.
void describe_arg(const checker& c, u32 type, std::string& text, u32 depth, bool& written);
// The value type of element `index` of a pack: the spread tail of an open
// pack holds the remaining values as a span.
u32 pack_value_type(checker& c, u32 pack, u32 index);
// Whether `decl` is a constant of a core trait that the type decides by
// itself (`mutable` of `pointer` and `reference`, `length` of `array`); its
// value goes to `out`.
bool decided_value(checker& c, u32 type, u32 decl, constant& out);
// The constant named so among the traits that bound the type parameter (its
// own bounds, then those proved around the code) that the parameter's type
// decides; 0 when none.
u32 decided_constant_of_bounds(checker& c, u32 param, u32 name);

}  // namespace analyzer
