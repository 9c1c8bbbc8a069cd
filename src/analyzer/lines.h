// Places in a source: 1-based line and byte column of a byte offset.
#pragma once

#include <span>

#include "analyzer/column.h"

namespace analyzer {

struct place {
  u32 line = 0;
  u32 column = 0;
  bool operator==(const place&) const = default;
};

namespace lines {
// The one conversion from a byte offset to a line and a column. `starts` is
// a source's line starts (never empty).
place place_of(std::span<const u32> starts, u32 offset);
inline place place_of(const column<u32>& starts, u32 offset) { return place_of(starts.view(), offset); }
}  // namespace lines

}  // namespace analyzer
