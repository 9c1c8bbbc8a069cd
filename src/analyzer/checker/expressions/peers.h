// What expression checking asks of fitting, of values known while compiling
// and of literal reading, declared as their own headers declare it.
#pragma once

#include <string_view>

#include "analyzer/checker/checker.h"

namespace analyzer {

// Fitting values to types and alias chasing.
bool convert(checker& c, u32 node, u32 to);
u32 common(checker& c, u32 a, u32 b);
u32 read_type(checker& c, u32 type);
void report_mismatch(checker& c, u32 node, u32 from, u32 to);

// Literal reading.
bool read_integer(std::string_view text, constant& out);
double read_real(std::string_view text);
u64 read_character(std::string_view token_text);

// The type of the value a constant argument stands for.
u32 constant_type(checker& c, u32 type);

}  // namespace analyzer
