// The tokens of a file to colour: every written name with what it names,
// whether this is where it is declared and whether it can be assigned.
#pragma once

#include <vector>

#include "analyzer/checker/checker.h"
#include "analyzer/queries/queries.h"

namespace analyzer {

struct highlight {
  u32 offset = 0;
  u32 length = 0;
  u8 kind = symbol::keyword;
  bool declared = false;
  bool readonly = false;
};

// The file's highlights by offset, at most one per offset.
std::vector<highlight> highlights(checker& c, u32 file);
u8 symbol_meant(const checker& c, const meant& m);
bool readonly_meant(checker& c, const meant& m);

}  // namespace analyzer
