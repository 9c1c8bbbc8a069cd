// The machine's code of one function, as the assembler writes it and the
// interpreter, the just-in-time compiler and the error report read it.
#pragma once

#include <cstdint>
#include <vector>

#include "compiler/intermediate/code.h"

namespace machine {

// Where the instructions from word `pc` on come from in the source.
struct line_mark {
  uint32_t pc = 0;
  uint64_t at = 0;    // (file + 1) << 32 | byte offset; 0 for none
  uint32_t site = 0;  // 0: the function's own code, else 1 + its inline site
};

// How one declared parameter reaches the frame: `words` argument words into
// the cells from `offset` / 8 on, or, in memory, `size` bytes copied from the
// address the one argument word holds to frame byte `offset`.
struct param_slot {
  bool memory = false;
  uint32_t words = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

struct bytecode {
  std::vector<uint32_t> code;
  std::vector<line_mark> lines;
  std::vector<compiler::intermediate::inline_site> sites;
  std::vector<param_slot> params;
  uint64_t frame = 0;     // frame bytes, a multiple of 16
  uint64_t cells = 0;     // where the memory cells begin, a multiple of 16
  uint64_t zeroed = 0;    // end of the cells cleared at entry
  uint64_t env = 0;       // byte offset of a closure's environment word
  uint64_t returned = 0;  // bytes of a result returned through memory
  bool done = false;
};

}  // namespace machine
