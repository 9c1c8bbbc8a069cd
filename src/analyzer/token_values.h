// The one value a token may carry: a name token's name id, or a literal's
// byte length. Most tokens carry none, so a bit per token says which do and
// a count per 64 tokens finds a value by rank. Values take 3 bytes each
// until one needs more: then every value moves to 4 bytes.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "analyzer/column.h"
#include "analyzer/column_storage.h"
#include "analyzer/packed_column.h"

namespace analyzer {

struct token_value_column {
  static constexpr u32 narrow_limit = u32(1) << 24;

  column<u64> present;
  column<u32> before;
  // 3 bytes a value, and one byte more (0) so that each value is read with
  // one 4-byte load. Empty once `wide` holds the values.
  column<u8> narrow;
  column<u32> wide;
  // Values kept aside, by rising entry: a number's length too long to
  // carry beside its value's form (see `syntax::long_number`).
  column<u32> aside_entries;
  column<u32> aside_values;
  u64 count = 0;
  u64 stored = 0;
  bool widened = false;

  u64 length() const { return count; }
  u64 stored_count() const { return stored; }

  u32 operator[](u64 i) const {
    u64 word = present[i >> 6];
    u64 bit = u64(1) << (i & 63);
    if (!(word & bit)) return 0;
    return value(before[i >> 6] + bits_set(word & (bit - 1)));
  }

  // The value stored `k`-th, in entry order.
  u32 value(u64 k) const {
    if (widened) [[unlikely]]
      return wide[k];
    u32 v;
    std::memcpy(&v, narrow.p + 3 * k, 4);
    return v & (narrow_limit - 1);
  }

  void append(u32 value) {
    if ((count & 63) == 0) [[unlikely]]
      start_block();
    if (value != 0) put_value(value);
    ++count;
  }

  // `n` entries at once, a block at a time with the column's state held in
  // locals (the byte stores would otherwise reload it for every entry).
  void append_run(const u32* values, u64 n) {
    for (u64 k = 0; k < n;) {
      if ((count & 63) == 0 && n - k >= 64 && append_block(values + k)) {
        k += 64;
        continue;
      }
      if ((count & 63) == 0) start_block();
      u64 end = k + 64 - (count & 63);
      if (end > n) end = n;
      u64 c = count, s = stored;
      if (widened || 3 * (s + end - k) + 1 > narrow.room) {
        for (; k < end; ++k, ++count)
          if (values[k] != 0) put_value(values[k]);
        continue;
      }
      u8* p = narrow.p;
      u64 word = 0;
      for (; k < end; ++k, ++c) {
        u32 v = values[k];
        if (v == 0) continue;
        if (v >= narrow_limit) [[unlikely]]
          break;
        word |= u64(1) << (c & 63);
        std::memcpy(p + 3 * s++, &v, 4);
      }
      present.p[count >> 6] |= word;
      if (s != stored) narrow.count = 3 * s + 1;
      stored = s;
      count = c;
      if (k < end) {
        // A value past 3 bytes: every value moves to 4.
        put_value(values[k++]);
        ++count;
      }
    }
  }

  // `n` entries within one block (from `count` to no further than its end)
  // of which those whose bit is set in `carrying` carry the values
  // `values` holds in order, the others none.
  void append_carried(u64 carrying, const u32* values, u64 n) {
    if (n == 0) return;
    u64 c = count;
    u64 valued = bits_set(carrying);
    if ((c & 63) == 0) start_block();
    // Four values at a time write 16 bytes from the first one's.
    if (!widened && 3 * (stored + valued) + 16 <= narrow.room) [[likely]] {
      u8* p = narrow.p + 3 * stored;
      // Each 8-byte half of four values, two 3-byte values once its second
      // moves down a byte; a byte above 3 stays in `over`.
      const __m128i low3 = _mm_set1_epi64x(0xFFFFFF);
      const __m128i next3 = _mm_set1_epi64x(0xFFFFFF000000);
      __m128i over = _mm_setzero_si128();
      u64 k = 0;
      for (; k + 4 <= valued; k += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + k));
        over = _mm_or_si128(over, v);
        __m128i two = _mm_or_si128(_mm_and_si128(v, low3), _mm_and_si128(_mm_srli_epi64(v, 8), next3));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 3 * k), two);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 3 * k + 6), _mm_srli_si128(two, 8));
      }
      u32 all = static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(over, _mm_set1_epi32(~(narrow_limit - 1))),
                                                                  _mm_setzero_si128()))) != 0xFFFF
                    ? narrow_limit
                    : 0;
      for (; k < valued; ++k) {
        u32 v = values[k];
        all |= v;
        std::memcpy(p + 3 * k, &v, 4);
      }
      // The bytes written past the stored values are never read.
      if (all < narrow_limit) [[likely]] {
        present.p[c >> 6] |= carrying << (c & 63);
        if (valued != 0) {
          stored += valued;
          narrow.count = 3 * stored + 1;
        }
        count = c + n;
        return;
      }
    }
    for (u64 j = 0, k = 0; j < n; ++j, ++count)
      if (carrying >> j & 1) put_value(values[k++]);
  }

  // Where up to 64 values below `narrow_limit` may be written in place, 3
  // bytes apart with 4-byte stores, ahead of `take_placed`; null when the
  // values are wide or the room is short.
  u8* placing_room() const {
    return !widened && 3 * (stored + 64) + 1 <= narrow.room ? narrow.p + 3 * stored : nullptr;
  }

  // `n` entries within one block (from `count` to no further than its end)
  // of which those whose bit is set in `carrying` carry the values written
  // in order at `placing_room`, the others none.
  void take_placed(u64 carrying, u64 n) {
    if (n == 0) return;
    u64 c = count;
    if ((c & 63) == 0) start_block();
    present.p[c >> 6] |= carrying << (c & 63);
    if (carrying != 0) {
      stored += bits_set(carrying);
      narrow.count = 3 * stored + 1;
    }
    count = c + n;
  }

  // Keeps `value` aside for entry `i`, past those kept so far.
  void put_aside(u32 i, u32 value) {
    aside_entries.append(i);
    aside_values.append(value);
  }
  u32 aside(u32 i) const {
    const u32* first = aside_entries.p;
    const u32* end = first + aside_entries.length();
    const u32* at = std::lower_bound(first, end, i);
    return at != end && *at == i ? aside_values[static_cast<u64>(at - aside_entries.p)] : 0;
  }

  // Sets the value stored `k`-th, which is not 0.
  void set(u64 k, u32 value) {
    if (!widened && value >= narrow_limit) widen();
    if (widened) {
      wide[k] = value;
      return;
    }
    // The byte past the value belongs to the next one.
    std::memcpy(narrow.p + 3 * k, &value, 3);
  }

  void clear() {
    present.count = 0;
    before.count = 0;
    narrow.count = 0;
    wide.count = 0;
    aside_entries.count = 0;
    aside_values.count = 0;
    count = 0;
    stored = 0;
    widened = false;
  }

  // Room for `n` entries of which at most `values_ahead` more are stored.
  void reserve_anew(u64 n, u64 values_ahead) {
    analyzer::reserve_anew(present, (n >> 6) + 1);
    analyzer::reserve_anew(before, (n >> 6) + 1);
    if (widened)
      analyzer::reserve_anew(wide, stored + values_ahead);
    else
      analyzer::reserve_anew(narrow, 3 * (stored + values_ahead) + 1);
  }

  void fit() {
    fitted(present);
    fitted(before);
    fitted(narrow);
    fitted(wide);
    fitted(aside_entries);
    fitted(aside_values);
  }

 private:
  // Stores the entry at `count`, which is not 0, in its block begun already.
  void put_value(u32 value) {
    present.p[count >> 6] |= u64(1) << (count & 63);
    u64 at = 3 * stored;
    if (value < narrow_limit && !widened && at + 4 <= narrow.room) [[likely]] {
      std::memcpy(narrow.p + at, &value, 4);
      narrow.count = at + 4;
      ++stored;
    } else {
      append_slowly(value);
    }
  }

  // A whole block of 64 entries at its start, when every value fits in 3
  // bytes and the room is there; false, with nothing changed, otherwise.
  bool append_block(const u32* values) {
    if (widened || 3 * (stored + 64) + 1 > narrow.room) return false;
    u64 word = nonzero(values);
    u8* p = narrow.p + 3 * stored;
    u32 all = 0;
    for (u64 w = word; w != 0; w &= w - 1) {
      u32 v = values[__builtin_ctzll(w)];
      all |= v;
      std::memcpy(p, &v, 4);
      p += 3;
    }
    // The bytes written past the stored values are never read.
    if (all >= narrow_limit) return false;
    present.append(word);
    before.append(static_cast<u32>(stored));
    if (word != 0) {
      stored += bits_set(word);
      narrow.count = 3 * stored + 1;
    }
    count += 64;
    return true;
  }

  // Bit j set when values[j] is not 0, for 64 values.
  static u64 nonzero(const u32* values) {
    const __m128i zero = _mm_setzero_si128();
    u64 word = 0;
    for (u32 q = 0; q < 64; q += 16) {
      auto zeros = [&](u32 at) {
        return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + q + at)), zero);
      };
      __m128i lo = _mm_packs_epi32(zeros(0), zeros(4));
      __m128i hi = _mm_packs_epi32(zeros(8), zeros(12));
      u32 z = static_cast<u32>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
      word |= u64(~z & 0xFFFF) << q;
    }
    return word;
  }

  [[gnu::noinline]] void start_block() {
    present.append(0);
    before.append(static_cast<u32>(stored));
  }

  [[gnu::noinline]] void append_slowly(u32 value) {
    if (!widened && value >= narrow_limit) widen();
    if (widened) {
      wide.append(value);
    } else {
      u64 at = 3 * stored;
      u64 need = at + 4;
      narrow.grow(2 * narrow.room > need ? 2 * narrow.room : need + 60);
      std::memcpy(narrow.p + at, &value, 4);
      narrow.count = need;
    }
    ++stored;
  }

  // Every value moves to 4 bytes; the 3-byte room goes back.
  [[gnu::noinline]] void widen() {
    column<u32> all;
    all.grow(stored + 16);
    for (u64 k = 0; k < stored; ++k) all.p[k] = value(k);
    all.count = stored;
    narrow.close();
    wide = std::move(all);
    widened = true;
  }
};

}  // namespace analyzer
