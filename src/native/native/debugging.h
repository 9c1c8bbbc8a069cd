// What selection gathers for the debug writers and the Windows unwind data:
// per function where its body starts after the prologue, where the prologue
// itself starts (past an early exit), the registers the prologue saved, its
// frame size and its returns; per source variable where
// it lives over which code; and the program's global variables.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace native {

// One source variable as the debug writers see it: a frame variable at one
// frame offset over one code range, or a held variable located by ranges.
struct placed_variable {
  uint32_t name = 0;
  uint64_t at = 0;      // its declaration's source position
  uint32_t layout = 0;  // of its type
  int64_t offset = 0;   // frame variables: from the frame pointer + 16
  bool param = false;
  bool boxed = false;
  bool held = false;
  bool narrow = false;  // a held 32-bit float computed in single precision
  uint32_t site = 0;
  uint32_t from = 0, to = 0;      // frame variables: code offsets from the function's start
  uint32_t ranges = 0, count = 0; // held variables: its entries of `debugging::ranges`
};

// The kinds of a word's place in a range: a register by its number, a
// frame slot by its offset from the frame pointer + 16, a constant by its
// bits, or (`frame`) the address of a frame cell, that offset computed.
namespace spot_kind {
inline constexpr uint8_t none = 0, gpr = 1, xmm = 2, slot = 3, integer = 4, real = 5, frame = 6;
}

// Where the (up to three) words of a held variable are over [from, to).
struct located_range {
  uint32_t from = 0, to = 0;
  std::array<uint8_t, 3> kinds{};
  std::array<uint64_t, 3> spots{};
};

// A global variable of the program, in its slot of the globals area.
struct placed_global {
  uint32_t name = 0;
  uint64_t at = 0;  // its declaration's source position
  uint32_t layout = 0;
  uint64_t offset = 0;  // from the start of the globals area
};

struct debugging {
  // Per function (with debug information or for Windows).
  std::vector<uint32_t> bodies, opened, saves, saved_at, frames;
  // Per return, over the build (with debug information).
  std::vector<uint32_t> returns;
  std::vector<uint8_t> return_bytes;
  std::vector<uint32_t> return_first;  // per function, plus the final count
  std::vector<placed_variable> variables;
  std::vector<uint32_t> variable_first;  // per function, plus the final count
  std::vector<located_range> ranges;
  std::vector<placed_global> globals;  // in slot order (with debug information)
};

}  // namespace native
