// Members of a type named after `::` (and fields reached through spread
// fields), found from the code at hand; no notes.
#pragma once

#include "analyzer/checker/checker.h"

namespace analyzer {

// The member of the type under the name with the type it was found in; the
// path flag takes nested declarations first. `depth` counts the spread
// fields followed so far (0 at the outside).
found find_member_in(checker& c, u32 type, u32 name, bool path, u32 depth);
// Whether the field is written with `...` before its type.
bool is_spread(const checker& c, u32 field);

}  // namespace analyzer
