// Which frame cells must be cleared at function entry: those that some path
// may read, or hand out, before every word of them is written.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "compiler/intermediate/code.h"

namespace compiler::intermediate {

// Mask of the 8-byte words that [offset, offset + size) overlaps.
uint64_t cell_words_touched(uint64_t offset, uint64_t size);
// Mask of the 8-byte words that [offset, offset + size) covers completely.
uint64_t cell_words_whole(uint64_t offset, uint64_t size);

// How many leading bytes of the cell whose address is its last operand an
// instruction writes. Asked only of the instructions whose last operand is a
// cell's address, so that a caller works it out for those alone.
struct cell_fills {
  const void* context = nullptr;
  uint32_t (*bytes)(const void* context, uint32_t inst) = nullptr;
};

// One flag per cell, set when the cell must be zeroed at entry. `order`
// holds every reached block; `number` is 0xFFFFFFFF for blocks to leave out
// as predecessors; `written` gives, per instruction, how many leading bytes
// of the cell whose address is its last operand it writes.
std::vector<bool> zeroed_cells(const code& body, std::span<const uint32_t> order, std::span<const uint32_t> number,
                               std::span<const uint32_t> written);
std::vector<bool> zeroed_cells(const code& body, std::span<const uint32_t> order, std::span<const uint32_t> number,
                               cell_fills written);

}  // namespace compiler::intermediate
