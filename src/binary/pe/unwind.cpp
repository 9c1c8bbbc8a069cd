/*
 * Encodes prologue descriptions as slots of 16 bits and builds the tables that tie code ranges to
 * them. allocated() and saved() pick the shortest form that holds the number and go through
 * code(), which notes where each operation begins so that bytes() can reverse whole operations.
 * The finished block goes to unwind_table::add(), whose offset, once turned into an address, is
 * what function_table::add() takes as `unwind`.
 */
#include "binary/pe/unwind.h"

#include <algorithm>

namespace pe {

namespace {

constexpr uint8_t version = 1;
constexpr uint64_t small_allocation = 128, large_allocation = 0x7FFF8;
constexpr uint64_t near_save = 0xFFFF * 8;

}  // namespace

void unwind_info::code(uint8_t at, unwind_op op, uint8_t info) {
  starts.push_back(uint32_t(codes.size()));
  // Offset in the low byte, operation in bits 8 to 11, info in bits 12 to 15: 32 bytes allocated
  // at offset 4 give 0x3204.
  codes.push_back(uint16_t(at | uint16_t(op) << 8 | uint16_t(info & 15) << 12));
  prologue = std::max(prologue, at);
}

void unwind_info::allocated(uint8_t at, uint64_t size) {
  if (size <= small_allocation) {
    code(at, unwind_op::alloc_small, uint8_t(size / 8 - 1));
  } else if (size <= large_allocation) {
    code(at, unwind_op::alloc_large, 0);
    // Scaled by 8, one slot reaches 0xFFFF * 8 = 0x7FFF8 bytes; larger sizes go unscaled into two
    // slots, low half first.
    slot(uint16_t(size / 8));
  } else {
    code(at, unwind_op::alloc_large, 1);
    slot(uint16_t(size));
    slot(uint16_t(size >> 16));
  }
}

void unwind_info::saved(uint8_t at, uint8_t reg, uint64_t offset) {
  if (offset <= near_save) {
    code(at, unwind_op::save_nonvol, reg);
    slot(uint16_t(offset / 8));
  } else {
    code(at, unwind_op::save_nonvol_far, reg);
    slot(uint16_t(offset));
    slot(uint16_t(offset >> 16));
  }
}

std::vector<uint8_t> unwind_info::bytes() const {
  binary::writer w;
  w.byte(version);
  w.byte(prologue);
  w.byte(uint8_t(codes.size()));
  w.byte(uint8_t(register_ | offset << 4));
  // Operations are reversed for unwinding, but the slots inside one keep their order, as its
  // operands must follow its code.
  for (size_t k = starts.size(); k-- > 0;) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : codes.size();
    for (size_t i = starts[k]; i < end; i++) w.u16(codes[i]);
  }
  // The filler slot is not in the count written above.
  if (codes.size() % 2) w.u16(0);
  return std::move(w.bytes);
}

uint64_t unwind_table::add(const std::vector<uint8_t>& block) {
  const auto found = held.find(block);
  if (found != held.end()) return found->second;
  bytes.pad_to(4);
  const uint64_t at = bytes.length();
  bytes.append(block);
  held.emplace(block, at);
  return at;
}

void function_table::add(uint64_t base, uint64_t begin, uint64_t end, uint64_t unwind) {
  entries.push_back({uint32_t(begin - base), uint32_t(end - base), uint32_t(unwind - base)});
}

bool begins_before(const runtime_function& a, const runtime_function& b) { return a.begin < b.begin; }

std::vector<uint8_t> function_table::bytes() const {
  std::vector<runtime_function> sorted = entries;
  std::stable_sort(sorted.begin(), sorted.end(), begins_before);
  binary::writer w;
  for (const runtime_function& r : sorted) {
    w.u32(r.begin);
    w.u32(r.end);
    w.u32(r.unwind);
  }
  return std::move(w.bytes);
}

}  // namespace pe
