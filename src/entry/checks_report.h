#pragma once
// The checks report of `check --checks-report`: which run-time checks are
// still left in the program's own code after lowering, one line per source
// line that holds some, then a summary line.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analyzer/source.h"
#include "compiler/lowerer.h"

namespace entry {

// The kinds of checks, in report order; `count` is no check.
enum class checked : uint8_t { index, field, member, fault, overflow, count };

// How many checks of one kind stand at one source position of a function.
struct check_site {
  uint32_t function = 0;
  uint64_t at = 0;  // (file + 1) << 32 | byte offset
  checked kind = checked::count;
  uint32_t count = 0;
};

// The kind of check an instruction is.
checked check_kind(const compiler::intermediate::inst& i);

// Where in the function's own source an instruction stands: inlined code
// counts at the call it was inlined for.
uint64_t own_place(uint64_t at, uint32_t site, const compiler::intermediate::code& body);

// The checks left in the lowered functions of the program's own code, per
// function in the program's order, by position and kind within one.
std::vector<check_site> checks_left(const compiler::lowerer& l);

// The source of a file number, null for none.
using source_lookup = std::function<const analyzer::source*(uint32_t file)>;

// The report's text.
std::string checks_report(const compiler::lowerer& l, const source_lookup& source_of);

}  // namespace entry
