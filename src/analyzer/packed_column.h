// Compact forms of the syntax store's biggest u32 columns, read like plain
// columns by index. Reading a big program is dominated by first touches of
// fresh pages, so every byte a token or node does not take saves time too.
#pragma once

#include <span>

#include "analyzer/column.h"
#include "analyzer/column_storage.h"

namespace analyzer {

// Values that lie near their neighbours (byte offsets, token numbers): per
// block of entries one base and, per entry, its step up from the base. A
// block where some value lies out of reach keeps all its values whole in
// `wide`; its base then holds the top bit and the block's place there.
// `Below` is how far below a block's first value its base is put, so that
// values a little before it (a parent's token before its children's) still
// fit.
template <typename Step, u32 BlockBits, u32 Below>
struct near_values {
  static constexpr u32 block_bits = BlockBits;
  static constexpr u64 block = u64(1) << block_bits;
  static constexpr u32 below = Below;
  static constexpr u32 reach = static_cast<Step>(~Step(0));
  static constexpr u32 wide_bit = 0x80000000u;

  column<u32> bases;
  column<Step> steps;
  column<u32> wide;

  u64 length() const { return steps.length(); }
  bool empty() const { return steps.empty(); }

  u32 operator[](u64 i) const {
    u32 b = bases[i >> block_bits];
    if (b & wide_bit) [[unlikely]]
      return wide[(u64(b & ~wide_bit) << block_bits) | (i & (block - 1))];
    return b + steps[i];
  }
  u32 back() const { return (*this)[length() - 1]; }

  void append(u32 value) {
    u64 i = steps.count;
    if ((i & (block - 1)) != 0 && i < steps.room) [[likely]] {
      u32 b = bases.p[i >> block_bits];
      if (!(b & wide_bit) && value >= b && value - b <= reach) [[likely]] {
        steps.p[i] = static_cast<Step>(value - b);
        steps.count = i + 1;
        return;
      }
    }
    append_slowly(value);
  }

  void put(u64 i, u32 value) {
    u32 b = bases[i >> block_bits];
    if (!(b & wide_bit)) {
      if (value >= b && value - b <= reach) {
        steps[i] = static_cast<Step>(value - b);
        return;
      }
      widen(i >> block_bits);
      b = bases[i >> block_bits];
    }
    wide[(u64(b & ~wide_bit) << block_bits) | (i & (block - 1))] = value;
  }

  void pop() {
    u64 i = steps.length() - 1;
    steps.pop();
    if ((i & (block - 1)) == 0) {
      u32 b = bases.back();
      bases.pop();
      if ((b & wide_bit) && (u64(b & ~wide_bit) + 1) << block_bits == wide.length()) wide.count -= block;
    }
  }

  void clear() {
    bases.count = 0;
    steps.count = 0;
    wide.count = 0;
  }

  // Room for at least `n` entries, taken on the calling thread.
  void reserve_anew(u64 n) {
    analyzer::reserve_anew(steps, n);
    analyzer::reserve_anew(bases, (n >> block_bits) + 1);
  }

  void fit() {
    fitted(bases);
    fitted(steps);
    fitted(wide);
  }

 private:
  // A block's first entry, a full column or a value out of the block's reach.
  [[gnu::noinline]] void append_slowly(u32 value) {
    u64 i = steps.length();
    if ((i & (block - 1)) == 0) {
      u32 base = value > below ? value - below : 0;
      bases.append(base);
      if (base & wide_bit) widen(i >> block_bits);
    }
    steps.append(0);
    put(i, value);
  }

  // Moves a block's values whole into `wide`; entries past the length read
  // as the base and are overwritten as they are appended.
  void widen(u64 k) {
    u32 b = bases[k];
    u64 at = wide.length();
    wide.resize(at + block);
    u64 first = k << block_bits;
    u64 end = steps.length();
    for (u64 j = 0; j < block; ++j) wide[at + j] = first + j < end ? b + steps[first + j] : 0;
    bases[k] = wide_bit | static_cast<u32>(at >> block_bits);
  }
};

// Token numbers of nodes: a parent's first token comes a little before its
// children's.
using near_column = near_values<u16, 6, 1u << 14>;
// Byte offsets of tokens, which only rise and lie a few bytes apart: a byte
// per entry from a base per 16.
using rising_column = near_values<u8, 4, 0>;

// The number of bits set in a word. The build targets processors without a
// bit-count instruction, where the builtin is a library call.
inline u32 bits_set(u64 x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<u32>((x * 0x0101010101010101ull) >> 56);
}

// Values that are mostly 0 (the name of each token): a bit per entry says
// whether it is stored, and per block of 64 entries the number of values
// stored before it finds the entry's value.
struct sparse_column {
  column<u64> present;
  column<u32> before;
  column<u32> values;
  u64 count = 0;

  u64 length() const { return count; }

  u32 operator[](u64 i) const {
    u64 word = present[i >> 6];
    u64 bit = u64(1) << (i & 63);
    if (!(word & bit)) return 0;
    return values[before[i >> 6] + bits_set(word & (bit - 1))];
  }

  void append(u32 value) {
    if ((count & 63) == 0) [[unlikely]]
      start_block();
    if (value != 0) {
      present.p[count >> 6] |= u64(1) << (count & 63);
      values.append(value);
    }
    ++count;
  }

  void clear() {
    present.count = 0;
    before.count = 0;
    values.count = 0;
    count = 0;
  }

  // The values stored, in entry order: every entry not 0.
  std::span<u32> stored() { return {values.p, static_cast<size_t>(values.length())}; }
  std::span<const u32> stored() const { return {values.p, static_cast<size_t>(values.length())}; }

  // Room for `n` entries of which at most `values_ahead` more are stored.
  void reserve_anew(u64 n, u64 values_ahead) {
    analyzer::reserve_anew(present, (n >> 6) + 1);
    analyzer::reserve_anew(before, (n >> 6) + 1);
    analyzer::reserve_anew(values, values.length() + values_ahead);
  }

  void fit() {
    fitted(present);
    fitted(before);
    fitted(values);
  }

 private:
  [[gnu::noinline]] void start_block() {
    present.append(0);
    before.append(static_cast<u32>(values.length()));
  }
};

}  // namespace analyzer
