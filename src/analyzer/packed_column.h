// Compact forms of the syntax store's biggest u32 columns, read like plain
// columns by index. Reading a big program is dominated by first touches of
// fresh pages, so every byte a token or node does not take saves time too.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "analyzer/column.h"
#include "analyzer/column_storage.h"
#include "analyzer/keymap.h"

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

  // `n` values at once: the same entries as `append` of each in turn, but a
  // whole block whose values all lie in reach of its base is checked and
  // stored in one go.
  void append_run(const u32* values, u64 n) {
    static_assert((u64(reach) & (u64(reach) + 1)) == 0, "a step's reach is all ones");
    u64 k = 0;
    while (k < n && (steps.count & (block - 1)) != 0) append(values[k++]);
    while (n - k >= block && steps.count + block <= steps.room) {
      const u32* v = values + k;
      u32 base = v[0] > below ? v[0] - below : 0;
      if (!(base & wide_bit) && steps_in_reach(v, base, steps.p + steps.count)) {
        bases.append(base);
        steps.count += block;
      } else {
        for (u64 j = 0; j < block; ++j) append(v[j]);
      }
      k += block;
    }
    while (k < n) append(values[k++]);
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
  // Writes a block's steps up from `base` to `to` when every one lies in
  // reach; with a reach of all ones, none is past it when their union is
  // not.
  static bool steps_in_reach(const u32* v, u32 base, Step* to) {
    if constexpr (sizeof(Step) == 1 && block == 16) {
      const __m128i b = _mm_set1_epi32(static_cast<int>(base));
      auto step = [&](u32 at) { return _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + at)), b); };
      __m128i d0 = step(0), d1 = step(4), d2 = step(8), d3 = step(12);
      __m128i high = _mm_andnot_si128(_mm_set1_epi32(reach), _mm_or_si128(_mm_or_si128(d0, d1), _mm_or_si128(d2, d3)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) != 0xFFFF) return false;
      // Steps of 0 to 255 pass both narrowings unchanged.
      __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(d0, d1), _mm_packs_epi32(d2, d3));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
      return true;
    } else {
      u32 spread = 0;
      for (u64 j = 0; j < block; ++j) spread |= v[j] - base;
      if (spread > reach) return false;
      for (u64 j = 0; j < block; ++j) to[j] = static_cast<Step>(v[j] - base);
      return true;
    }
  }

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

// Values near their neighbours with 16-bit steps, for values that spread
// wider than a byte's reach within a block.
using near_column = near_values<u16, 6, 1u << 14>;
// Byte offsets of tokens, which only rise and lie a few bytes apart: a byte
// per entry from a base per 16.
using rising_column = near_values<u8, 4, 0>;

// The bookkeeping of the byte-coded columns below: one code per entry, and
// per block of 64 entries a head naming the block's first escape in
// `escapes` and how many it took (`Head` adds a slot column's window; what
// an escape column's codes step from `Self` keeps beside the heads, through
// `began` and `ended`).
// Codes 240 to 254 are an escape and 255 marks an entry of a block kept
// whole, its 64 values in a row among `escapes` (an entry appended to such
// a block in reach of a code takes the code all the same, which reads as
// well). `Self` reads entries (`operator[]`), writes them (`put`), codes an
// entry appended in reach (`code_within`), says how many escapes to expect
// (`escape_room`), and whether a block whose escapes are no longer last
// moves them to the end (`moves_escapes`) or is kept whole.
template <typename Self, typename Head>
struct escaped_codes {
  static constexpr u32 block_bits = 6;
  static constexpr u64 block = u64(1) << block_bits;
  static constexpr u8 first_escape = 240;
  static constexpr u8 whole = 255;
  static constexpr u32 max_escapes = whole - first_escape;
  static constexpr u32 whole_block = 0xFFFFFFFFu;
  // What `code_within` gives for a value that takes the slow way.
  static constexpr u32 out_of_reach = 256;

  using head = Head;

  column<u8> codes;
  column<head> heads;
  column<u32> escapes;

  u64 length() const { return codes.length(); }
  bool empty() const { return codes.empty(); }
  u32 back() const { return self()[length() - 1]; }

  void append(u32 value) {
    u64 i = codes.count;
    if ((i & (block - 1)) != 0 && i < codes.room) [[likely]] {
      u32 c = self().code_within(i, value);
      if (c != out_of_reach) [[likely]]
        return set_within(i, c);
    }
    append_slowly(value);
  }

  // Appends entry `i`, the length, as `code` from `code_within`; its block
  // has begun and the codes have room for it. The syntax store tests that
  // for all its node columns at once.
  void set_within(u64 i, u32 code) {
    codes.p[i] = static_cast<u8>(code);
    codes.count = i + 1;
  }
  // The same in two steps: the code written past the length, then taken.
  // Every way of appending writes entry `i`'s code anew, so a code written
  // and never taken is no harm.
  void put_within(u64 i, u32 code) { codes.p[i] = static_cast<u8>(code); }
  void take_within(u64 i) { codes.count = i + 1; }

  // Whether a block can begin without growing its heads (`begin_within`).
  bool can_begin() const { return heads.count < heads.room; }
  // Appends entry `i`, the length and a block's first, as `append` would;
  // the codes have room for it and `can_begin` said yes.
  void begin_within(u64 i, u32 value) {
    head h{};
    h.at = static_cast<u32>(escapes.count);
    heads.p[heads.count++] = h;
    self().began(value);
    u32 c = self().code_within(i, value);
    if (c == out_of_reach) [[unlikely]] {
      set_within(i, 0);
      self().put(i, value);
      return;
    }
    set_within(i, c);
  }

  // Appends entry `i`, the length, as a new escape of its begun block, as
  // `put` would; false when the block is kept whole, has taken all its
  // escapes, or cannot take one at the end of `escapes` without growing.
  bool escape_within(u64 i, u32 value) {
    if (!escape_put_within(i, value)) return false;
    take_within(i);
    return true;
  }
  // The same with the code written but not taken (`put_within`).
  bool escape_put_within(u64 i, u32 value) {
    head& h = heads.p[i >> block_bits];
    u64 at = escapes.count;
    if (h.used >= max_escapes || h.at + h.used != at || at >= escapes.room) return false;
    escapes.p[at] = value;
    escapes.count = at + 1;
    codes.p[i] = static_cast<u8>(first_escape + h.used);
    ++h.used;
    return true;
  }

  void pop() {
    u64 i = codes.length() - 1;
    release(i);
    codes.pop();
    if ((i & (block - 1)) == 0) {
      const head& h = heads.back();
      u64 taken = h.used == whole_block ? block : h.used;
      if (h.at + taken == escapes.length()) escapes.count = h.at;
      heads.pop();
      self().ended();
    }
  }

  void clear() {
    codes.count = 0;
    heads.count = 0;
    escapes.count = 0;
    self().ended_all();
  }

  // Room for at least `n` entries, taken on the calling thread.
  void reserve_anew(u64 n) {
    analyzer::reserve_anew(codes, n);
    analyzer::reserve_anew(heads, (n >> block_bits) + 1);
    analyzer::reserve_anew(escapes, escapes.length() + Self::escape_room(n) + 16);
    self().reserve_heads((n >> block_bits) + 1);
  }

  void fit() {
    fitted(codes);
    fitted(heads);
    fitted(escapes);
    self().fit_heads();
  }

 protected:
  const Self& self() const { return static_cast<const Self&>(*this); }
  Self& self() { return static_cast<Self&>(*this); }

  // What a column keeps per block beside its heads follows them.
  void began(u32) {}
  void ended() {}
  void ended_all() {}
  void reserve_heads(u64) {}
  void fit_heads() {}

  // The value of an entry whose code is an escape or `whole`.
  u32 escaped(u64 i, u8 c) const {
    return escapes[heads[i >> block_bits].at + (c == whole ? i & (block - 1) : c - first_escape)];
  }

  // A block's first entry, a full column or a value out of every code's
  // reach.
  [[gnu::noinline]] void append_slowly(u32 value) {
    u64 i = codes.length();
    if ((i & (block - 1)) == 0) {
      head h{};
      h.at = static_cast<u32>(escapes.length());
      heads.append(h);
      self().began(value);
    }
    codes.append(0);
    self().put(i, value);
  }

  // Writes `value` into entry `i` when its block is kept whole.
  bool put_whole(u64 i, u32 value) {
    const head& h = heads[i >> block_bits];
    if (h.used != whole_block) return false;
    escapes[h.at + (i & (block - 1))] = value;
    codes[i] = whole;
    return true;
  }

  // Entry `i` of a block not kept whole holds `value` as an escape: its own
  // when it has one, else a new one. A block takes a new escape only while
  // its escapes are the last ones (or once moved there), so a block takes
  // at most 15 escapes and one whole run, however often it is rewritten.
  void escape(u64 i, u32 value) {
    head& h = heads[i >> block_bits];
    u8 c = codes[i];
    if (c >= first_escape) {
      escapes[h.at + (c - first_escape)] = value;
      return;
    }
    bool last = h.at + h.used == escapes.length();
    if (h.used == max_escapes || (!last && !Self::moves_escapes)) {
      spread(i >> block_bits);
      escapes[h.at + (i & (block - 1))] = value;
      return;
    }
    if (!last) {
      u64 to = escapes.length();
      escapes.resize(to + h.used);
      std::memmove(escapes.p + to, escapes.p + h.at, h.used * sizeof(u32));
      h.at = static_cast<u32>(to);
    }
    escapes.append(value);
    codes[i] = static_cast<u8>(first_escape + h.used);
    ++h.used;
  }

  // Gives back the escape entry `i` holds when it is the block's last one,
  // so that an entry written again and again takes no more of them.
  void release(u64 i) {
    u8 c = codes[i];
    if (c < first_escape || c == whole) return;
    head& h = heads[i >> block_bits];
    if (c - first_escape + 1u != h.used) return;
    if (h.at + h.used == escapes.length()) escapes.pop();
    --h.used;
  }

  // Keeps the block's 64 values whole at the end of `escapes` (in the place
  // of its escapes when they are last); entries past the length are written
  // as they are appended.
  void spread(u64 k) {
    u64 first = k << block_bits;
    u64 end = std::min<u64>(codes.length(), first + block);
    u32 values[block] = {};
    for (u64 j = first; j < end; ++j) values[j - first] = self()[j];
    head& h = heads[k];
    u64 to = h.at + h.used == escapes.length() ? h.at : escapes.length();
    escapes.resize(to + block);
    std::memcpy(escapes.p + to, values, sizeof values);
    for (u64 j = first; j < end; ++j) codes[j] = whole;
    h.at = static_cast<u32>(to);
    h.used = whole_block;
  }
};

struct escape_head {
  u32 at = 0;    // the block's first escape (or value) in `escapes`
  u32 used = 0;  // escapes taken, or `whole_block`
};

// Token numbers of nodes. In a block of 64 nodes most lie a little above the
// block's first (its base is put `below` under that, since a parent's first
// token comes a little before its children's), a byte each; a node whose
// token lies out of that reach (a parent whose first token came long before)
// is one of up to 15 escapes kept whole. A block needing more keeps its 64
// values whole.
struct escape_column : escaped_codes<escape_column, escape_head> {
  friend escaped_codes;
  static constexpr u32 below = 16;
  // Codes below 240 are the step up from the base.
  static constexpr bool moves_escapes = false;

  // Per block the value its codes step up from, beside its head.
  column<u32> bases;

  u32 operator[](u64 i) const {
    u8 c = codes[i];
    if (c < first_escape) [[likely]]
      return bases[i >> block_bits] + c;
    return escaped(i, c);
  }
  // The same for an entry in reach of its base, as nearly every one is;
  // false for an escape, read by the above out of line.
  bool in_reach(u64 i, u32& value) const {
    u8 c = codes[i];
    value = bases[i >> block_bits] + c;
    return c < first_escape;
  }

  // The code of `value` as entry `i`, whose block has begun: its step up
  // from the base when in reach, else `out_of_reach`.
  u32 code_within(u64 i, u32 value) const {
    u32 c = value - bases.p[i >> block_bits];
    return c < first_escape ? c : out_of_reach;
  }

  void put(u64 i, u32 value) {
    if (put_whole(i, value)) return;
    u32 base = bases[i >> block_bits];
    if (value >= base && value - base < first_escape) {
      release(i);
      codes[i] = static_cast<u8>(value - base);
      return;
    }
    escape(i, value);
  }

 private:
  void began(u32 first) { bases.append(first > below ? first - below : 0); }
  void ended() { bases.pop(); }
  void ended_all() { bases.count = 0; }
  void reserve_heads(u64 n) { analyzer::reserve_anew(bases, n); }
  void fit_heads() { fitted(bases); }

  static u64 escape_room(u64 n) { return n >> 4; }
};

// Whether the processor has the bit-count instruction, asked once. Read
// before it is set (by a static constructor that counts bits) it says no,
// which only takes the longer way.
inline const bool counts_bits = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("popcnt") != 0;
}();

// The number of bits set in a word, by shifts and masks.
inline u32 bits_set_by_masks(u64 x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<u32>((x * 0x0101010101010101ull) >> 56);
}

// The number of bits set in a word. The build targets processors without a
// bit-count instruction, where the builtin is a library call: the
// instruction is used where the processor has it, else shifts and masks.
inline u32 bits_set(u64 x) {
  if (counts_bits) [[likely]] {
    u64 n;
    asm("popcntq %1, %0" : "=r"(n) : "rm"(x));
    return static_cast<u32>(n);
  }
  return bits_set_by_masks(x);
}

struct slot_head {
  static constexpr u32 no_window = 0xFFFFFFFFu;
  u32 window = no_window;
  u32 at = 0;    // the block's first escape (or value) in `escapes`
  u32 used = 0;  // escapes taken, or `whole_block`
};

// The two slots of each node: node ids a little below the node's own, words
// of `extras` near those its neighbours point at, small flag words, and most
// often 0. One byte per entry says which, and a block of 64 entries keeps
// the rest: a window into `extras` (set by the first value that needs it)
// and up to 15 values kept whole among `escapes`. A block that needs more
// keeps all its 64 values there.
struct slot_column : escaped_codes<slot_column, slot_head> {
  friend escaped_codes;
  // Codes 1 to 111 are the step down from the entry's index, 112 to 127 the
  // values 1 to 16, 128 to 239 the step up from the window.
  static constexpr u8 first_small = 112;
  static constexpr u8 first_window = 128;
  static constexpr u32 no_window = slot_head::no_window;
  static constexpr bool moves_escapes = true;

  u32 operator[](u64 i) const {
    u8 c = codes[i];
    if (c < first_small) [[likely]]
      return c == 0 ? 0 : static_cast<u32>(i) - c;
    return far(i, c);
  }

  // The code of `value` as entry `i`, whose block has begun, or
  // `out_of_reach`. Most entries are 0, a child just made, a flag word or a
  // word of `extras` in the window; a block's first window value sets the
  // window, as `put` would.
  u32 code_within(u64 i, u32 value) {
    if (value == 0) return 0;
    u64 down = i - value;
    if (down - 1 < first_small - 1u) return static_cast<u32>(down);
    if (value - 1 < u32(first_window - first_small)) return first_small - 1 + value;
    u32& window = heads.p[i >> block_bits].window;
    if (window == no_window) [[unlikely]] {
      if (value == no_window) return out_of_reach;
      window = value;
    }
    if (value - window < u32(first_escape - first_window)) return first_window + (value - window);
    return out_of_reach;
  }

  void put(u64 i, u32 value) {
    if (put_whole(i, value)) return;
    if (value == 0) {
      release(i);
      codes[i] = 0;
      return;
    }
    if (value < i && i - value < first_small) {
      release(i);
      codes[i] = static_cast<u8>(i - value);
      return;
    }
    if (value <= first_window - first_small) {
      release(i);
      codes[i] = static_cast<u8>(first_small - 1 + value);
      return;
    }
    head& h = heads[i >> block_bits];
    // A block without a window has no window codes: the value that marks
    // it escapes, since a code read against it would change meaning once a
    // later value set the window.
    if (h.window == no_window && value != no_window) h.window = value;
    if (h.window != no_window && value >= h.window && value - h.window < first_escape - first_window) {
      release(i);
      codes[i] = static_cast<u8>(first_window + (value - h.window));
      return;
    }
    escape(i, value);
  }

 private:
  static u64 escape_room(u64 n) { return n >> block_bits; }

  u32 far(u64 i, u8 c) const {
    if (c < first_window) return c - (first_small - 1);
    if (c < first_escape) return heads[i >> block_bits].window + (c - first_window);
    return escaped(i, c);
  }
};

// The token spans of nodes (last token less first), mostly a few tokens:
// half a byte each for 0 to 13; 14 says the span is in `bytes`, at the
// entry's rank among the 14s of its block of 64; 15, or a byte of 255,
// says it is in `wide`. An entry that holds a byte keeps it when written
// again, so that the ranks after it stay.
struct span_column {
  static constexpr u32 block_bits = 6;
  static constexpr u64 block = u64(1) << block_bits;
  static constexpr u8 in_byte = 14;
  static constexpr u8 in_map = 15;
  static constexpr u8 byte_map = 255;

  column<u8> nibbles;
  column<u32> firsts;  // per block, its first entry in `bytes`
  column<u8> bytes;
  keymap wide;
  u64 count = 0;

  u64 length() const { return count; }

  u32 operator[](u64 i) const {
    u8 c = code(i);
    if (c < in_byte) [[likely]]
      return c;
    if (c == in_byte) {
      u8 b = bytes[byte_at(i)];
      if (b != byte_map) return b;
    }
    return wide.get_or(i, 0);
  }

  void append(u32 span) {
    u64 i = count;
    if ((i & (block - 1)) == 0) firsts.append(static_cast<u32>(bytes.length()));
    if ((i & 1) == 0) nibbles.append(0);
    ++count;
    if (span < in_byte) {
      nibbles.p[i >> 1] |= static_cast<u8>(span << (4 * (i & 1)));
      return;
    }
    set_code(i, in_byte);
    bytes.append(span < byte_map ? static_cast<u8>(span) : byte_map);
    if (span >= byte_map) wide.set(i, span);
  }

  // Whether `set_within` takes `span`: one in a nibble, or in a byte while
  // `bytes` has room.
  bool fits_within(u32 span) const { return span < in_byte || (span < byte_map && bytes.count < bytes.room); }
  // Appends entry `i`, the length, inside a block already begun and with
  // room for its nibble; `fits_within` said yes to `span`.
  void set_within(u64 i, u32 span) {
    put_within(i, span);
    take(i + 1);
  }
  // The same, but the entry is not taken: the nibbles' and the column's
  // lengths stay behind until `take`, and nothing reads or changes an entry
  // in between. `bytes` grows at once, since its length ranks the entries.
  void put_within(u64 i, u32 span) {
    u64 at = i >> 1;
    u32 c = span;
    if (span >= in_byte) [[unlikely]] {
      c = in_byte;
      bytes.p[bytes.count++] = static_cast<u8>(span);
    }
    // An even entry begins its byte, whose high half is then 0; an odd one
    // only adds its half.
    if (i & 1)
      nibbles.p[at] |= static_cast<u8>(c << 4);
    else
      nibbles.p[at] = static_cast<u8>(c);
  }
  // Takes every entry up to `n`, each written by `put_within` or taken.
  void take(u64 n) {
    count = n;
    nibbles.count = (n + 1) / 2;
  }
  // How many entries the nibbles have room for.
  u64 room() const { return 2 * nibbles.room; }
  // The same for entry `i` when it is a block's first, while `firsts` has
  // room (`can_begin`).
  bool can_begin() const { return firsts.count < firsts.room; }
  void begin_within(u64 i, u32 span) {
    firsts.p[firsts.count++] = static_cast<u32>(bytes.count);
    set_within(i, span);
  }

  void put(u64 i, u32 span) {
    u8 c = code(i);
    if (c == in_byte) {
      u8& b = bytes[byte_at(i)];
      if (b == byte_map) wide.remove(i);
      b = span < byte_map ? static_cast<u8>(span) : byte_map;
      if (span >= byte_map) wide.set(i, span);
      return;
    }
    if (c == in_map) wide.remove(i);
    if (span < in_byte) {
      set_code(i, static_cast<u8>(span));
    } else {
      set_code(i, in_map);
      wide.set(i, span);
    }
  }

  void pop() {
    u64 i = count - 1;
    u8 c = code(i);
    if (c == in_byte) {
      if (bytes.back() == byte_map) wide.remove(i);
      bytes.pop();
    } else if (c == in_map) {
      wide.remove(i);
    }
    set_code(i, 0);
    --count;
    if ((i & 1) == 0) nibbles.pop();
    if ((i & (block - 1)) == 0) firsts.pop();
  }

  void clear() {
    nibbles.count = 0;
    firsts.count = 0;
    bytes.count = 0;
    wide.clear();
    count = 0;
  }

  // Room for at least `n` entries, taken on the calling thread.
  void reserve_anew(u64 n) {
    analyzer::reserve_anew(nibbles, n / 2 + 1);
    analyzer::reserve_anew(firsts, (n >> block_bits) + 1);
    // Spans past 13 tokens are a few in a hundred; more grow the column.
    analyzer::reserve_anew(bytes, n / 8 + 16);
  }

  void fit() {
    fitted(nibbles);
    fitted(firsts);
    fitted(bytes);
  }

 private:
  u8 code(u64 i) const { return (nibbles[i >> 1] >> (4 * (i & 1))) & 15; }
  void set_code(u64 i, u8 c) {
    u8& b = nibbles[i >> 1];
    u32 shift = 4 * (i & 1);
    b = static_cast<u8>((b & ~(15u << shift)) | (u32(c) << shift));
  }

  // Where entry `i`'s byte is: its block's first, and one more for each
  // entry before it in the block that holds one.
  u64 byte_at(u64 i) const {
    u64 first = i & ~(block - 1);
    u64 at = firsts[i >> block_bits];
    for (u64 j = first; j < i; j += 16) {
      u64 word = 0;
      std::memcpy(&word, nibbles.p + (j >> 1), std::min<u64>(8, (nibbles.length() - (j >> 1))));
      // A nibble of 14 becomes 15 by its low bit flipped; its low bit is
      // then set in `all` only when all four bits are.
      u64 x = word ^ 0x1111111111111111ull;
      u64 all = x & (x >> 1) & (x >> 2) & (x >> 3) & 0x1111111111111111ull;
      u64 within = i - j;
      if (within < 16) all &= (u64(1) << (4 * within)) - 1;
      at += bits_set(all);
    }
    return at;
  }
};

}  // namespace analyzer
