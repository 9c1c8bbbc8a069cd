// The unwind data of an x64 image (version 1 of the format): UNWIND_INFO
// blocks in ".xdata", each describing how a prologue changed the stack,
// and the RUNTIME_FUNCTION rows of ".pdata" that give each covered code
// range its block. Equal blocks are stored once.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "binary/writer.h"

namespace pe {

// The operations of a code slot.
enum class unwind_op : uint8_t {
  push_nonvol = 0,
  alloc_large = 1,
  alloc_small = 2,
  set_fpreg = 3,
  save_nonvol = 4,
  save_nonvol_far = 5,
};

// Register numbers in the x64 order.
inline constexpr uint8_t unwind_rbx = 3, unwind_rbp = 5, unwind_rsi = 6, unwind_rdi = 7;

// One description being built.
struct unwind_info {
  std::vector<uint16_t> codes;   // in the order added
  std::vector<uint32_t> starts;  // per operation, its first slot in `codes`
  uint8_t prologue = 0;          // the largest code offset given
  uint8_t register_ = 0;         // frame register, 0 for none
  uint8_t offset = 0;            // frame register offset in 16-byte units

  // One operation at a code offset (from the routine's start, just past the
  // instruction it describes).
  void code(uint8_t at, unwind_op op, uint8_t info);
  // A further slot of the last operation.
  void slot(uint16_t value) { codes.push_back(value); }
  // A stack allocation of a multiple of 8 bytes.
  void allocated(uint8_t at, uint64_t size);
  // A kept register stored at a frame offset (a multiple of 8).
  void saved(uint8_t at, uint8_t reg, uint64_t offset);
  // The encoded block: header, the operations last-added first, padding to
  // an even number of slots.
  std::vector<uint8_t> bytes() const;
};

// ".xdata": each distinct block once, each at a multiple of 4.
struct unwind_table {
  binary::writer bytes;
  std::map<std::vector<uint8_t>, uint64_t> held;  // block → its offset

  // The offset of the block, added when it is new.
  uint64_t add(const std::vector<uint8_t>& block);
};

struct runtime_function {
  uint32_t begin = 0, end = 0, unwind = 0;  // RVAs
};

// ".pdata".
struct function_table {
  std::vector<runtime_function> entries;

  // A row of addresses (with the image base).
  void add(uint64_t base, uint64_t begin, uint64_t end, uint64_t unwind);
  // The rows in order of their begin, equal begins in the order added, as
  // three u32 each.
  std::vector<uint8_t> bytes() const;
};

bool begins_before(const runtime_function& a, const runtime_function& b);

}  // namespace pe
