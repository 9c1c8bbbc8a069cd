// Numbers in decimal, for every printed text of the tool: listings, note
// lines, counts and reports.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace analyzer {

// Appends a number in decimal.
inline void append_decimal(std::string& out, uint64_t n) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

}  // namespace analyzer
