// `.debug_line`: one DWARF 5 line-number program, built a sequence at a
// time with the standard opcodes only, and the header written last, when
// every file the program names is known.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "binary/dwarf/encoding.h"
#include "binary/writer.h"

namespace dwarf {

namespace lns {
inline constexpr uint8_t copy = 0x01, advance_pc = 0x02, advance_line = 0x03, set_file = 0x04, set_column = 0x05,
                         set_prologue_end = 0x0A;
}
namespace lne {
inline constexpr uint8_t end_sequence = 0x01, set_address = 0x02;
}

// Header constants. No special opcode is ever written; the constants are
// there all the same.
inline constexpr int8_t line_base = -5;
inline constexpr uint8_t line_range = 14, opcode_base = 13;
inline constexpr uint8_t standard_opcode_lengths[opcode_base - 1] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};

// The program being built and its registers; `at` is the address register
// less the address of the sequence.
struct line_program {
  binary::writer bytes;
  uint64_t file = 1;
  int64_t line = 1;
  uint64_t column = 0;
  uint64_t at = 0;

  // A sequence starting at the address, the registers reset.
  void begin(uint64_t address);
  // One row, writing only the registers that change; an offset not above
  // the current one leaves the address where it is.
  void row(uint64_t file_number, int64_t line_number, uint64_t column_number, uint64_t offset, bool prologue_end);
  // Ends the sequence at `length` bytes past its address.
  void end(uint64_t length);
};

// The whole section: header, directory and file tables (file 0 a copy of
// file 1) naming `paths` under `directory`, then the program's bytes.
void write_line_table(binary::writer& out, std::string_view directory, std::span<const std::string> paths,
                      string_table& line_strings, std::span<const uint8_t> program);

}  // namespace dwarf
