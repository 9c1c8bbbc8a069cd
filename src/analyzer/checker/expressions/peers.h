// What expression checking asks of fitting values to types (declared as its
// own header declares it), of values known while compiling and of literal
// reading.
#pragma once

#include <string_view>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/constants/constants.h"
#include "analyzer/checker/knowns/knowns.h"

namespace analyzer {

// Fitting values to types and alias chasing.
bool convert(checker& c, u32 node, u32 to);
u32 common(checker& c, u32 a, u32 b);
u32 read_type(checker& c, u32 type);
void report_mismatch(checker& c, u32 node, u32 from, u32 to);
bool is_std(checker& c, u32 type, u32 word_id);
i64 adapt_cost(checker& c, u32 decl, u32 from, u32 to);

}  // namespace analyzer
