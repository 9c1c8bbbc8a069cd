// Jump relaxation: the elements of one function's code that can shrink (its
// jumps, which selection emits with 32-bit displacements, and the NOP pads
// before its dispatch loops), the count of bytes removed before each, and
// where a position of the old code lies in the new one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

namespace native {

enum class fixup_kind : uint8_t { other, jmp, jcc, pad };

// One element of relaxation: a logged 32-bit displacement or a pad. For a
// pad `at` is its start + 59, so that `at` + 4 is the element's end for
// every kind.
struct fixup {
  uint64_t at = 0;
  uint64_t target = 0;
  uint64_t before = 0;  // elements whose end lies at or before the target
  fixup_kind kind = fixup_kind::other;
  bool short_ = false;  // the jump takes its 8-bit form; always set for a pad
  uint64_t cut = 0;     // bytes removed from a pad

  uint64_t end() const { return at + 4; }
  // Where the element's instruction (or the pad) begins.
  uint64_t first() const {
    return kind == fixup_kind::pad ? at - 59 : kind == fixup_kind::jcc ? at - 2 : at - 1;
  }
  // The bytes this element removes from the code.
  uint64_t removed() const {
    if (kind == fixup_kind::pad) return cut;
    if (!short_) return 0;
    return kind == fixup_kind::jmp ? 3 : kind == fixup_kind::jcc ? 4 : 0;
  }
};

// The pad before a dispatch loop head, and the code alignment it buys.
inline constexpr uint64_t pad_size = 63;
inline constexpr uint64_t loop_alignment = 64;
// The most instructions of a block that loops to itself for its head to be
// aligned as a dispatch loop's is.
inline constexpr uint64_t tight_slots = 24;
// The longest of the recommended multi-byte NOPs.
inline constexpr uint64_t longest_nop = 11;

// Fills `count` bytes at `destination` with NOPs, the longest forms first.
void write_nops(uint64_t count, uint8_t* destination);
// The position less the bytes removed by the elements whose end is at or
// before it; `ends` ascending, saved[i] the bytes removed by elements
// 0 ... i - 1, for i = 0 ... n.
uint64_t moved(std::span<const uint64_t> ends, std::span<const uint64_t> saved, uint64_t position);

// Where a position of a function's old code, from `first` to `last`, lies
// in its relaxed code; a position outside it stays.
struct code_move {
  uint64_t first = 0, last = 0;
  std::span<const uint64_t> ends, saved;

  uint64_t operator()(uint64_t position) const {
    return position >= first && position <= last ? moved(ends, saved, position) : position;
  }
  // The same for an offset from the function's start.
  uint64_t offset(uint64_t from_start) const { return (*this)(first + from_start) - first; }
};

// A `code_move` for positions that mostly come in ascending order, as line
// rows and jumps do: each search starts where the last one ended, and only
// a position before the last one is searched for afresh. The move's bounds
// and lists are copied in, so that a loop over many positions keeps them at
// hand rather than reading them through the move at every step.
struct code_cursor {
  uint64_t first = 0, last_position = 0;
  const uint64_t* ends = nullptr;
  size_t count = 0;
  const uint64_t* saved = nullptr;
  size_t k = 0;       // the elements whose end is at or before `last`
  uint64_t last = 0;

  explicit code_cursor(const code_move& move)
      : first(move.first),
        last_position(move.last),
        ends(move.ends.data()),
        count(move.ends.size()),
        saved(move.saved.data()) {}

  uint64_t operator()(uint64_t position) {
    if (position < first || position > last_position) return position;
    if (position < last)
      k = size_t(std::upper_bound(ends, ends + count, position) - ends);
    else
      while (k < count && ends[k] <= position) ++k;
    last = position;
    return position - saved[k];
  }
  uint64_t offset(uint64_t from_start) { return (*this)(first + from_start) - first; }
};

}  // namespace native
