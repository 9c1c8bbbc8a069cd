// The runtime line tables of an executable and its code symbols. Once all
// code is placed, `building::places` writes the code addresses into the
// tables that open `.rodata` and lays out `.lines`: per function its line
// records, then the inline-site table, then the source-file names, in the
// record shapes the runtime reads to name the place of a code address.
#pragma once

#include <cstdint>
#include <vector>

namespace native {

// One row of a function's line table, gathered while it is selected: the
// code offset in the function, the source position (file + 1 in the high
// word, byte offset in the low one; 0 for the function's own place) and
// the function's inline site from 1, 0 for its own code.
struct line_row {
  uint32_t offset = 0;  // no function's code reaches 4 GiB
  uint32_t site = 0;
  uint64_t at = 0;
};

// The records of `.lines`, 16 bytes each.
inline constexpr uint64_t line_record_size = 16, site_record_size = 16, path_slice_size = 16;
// A record's column and file number are 16 bits wide.
inline constexpr uint32_t widest_column = 0xFFFF;
inline constexpr uint64_t most_paths = 0x10000;

// The executable's number of a source file, numbering files in the order
// they are first asked for: `map` holds per program file its number + 1
// (0 for none yet), `files` the numbered files in order.
uint32_t numbered(std::vector<uint32_t>& map, std::vector<uint32_t>& files, uint32_t file);

}  // namespace native
