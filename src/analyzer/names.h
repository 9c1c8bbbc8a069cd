// The name interner: every identifier text gets one dense u32 id. A fresh
// interner always holds the same 150 fixed names (ids 0 to 149), so fixed ids
// mean the same in every interner of the process.
#pragma once

#include <cstring>
#include <span>
#include <string_view>

#include "analyzer/idindex.h"
#include "analyzer/keymap.h"

namespace analyzer {

// The reserved, accessor and contract names after the keywords (ids 31 to 57).
struct fixed {
  enum e : analyzer::u32 {
    this_ = 31, bool_, int_, uint, float_, i8, i16, i32, i64, u8, u16, u32, u64, f32, f64, void_, self, underscore,
    get = 49, set, type_of, expects, asserts, ensures, old, undefined, value,
  };
};

// The fixed word list, ids 58 to 149, each member named as its text.
#define QUOREL_WORDS(X)                                                                                        \
  X(std, "std") X(core, "core") X(system, "system") X(string, "string") X(strview, "strview") X(span, "span")  \
  X(simd, "simd") X(mask, "mask") X(slice, "slice") X(maybe, "maybe") X(result, "result")                     \
  X(nothing, "nothing") X(equatable, "equatable") X(ordered, "ordered") X(numeric, "numeric")                \
  X(integer, "integer") X(ordinal, "ordinal") X(real, "real") X(hashable, "hashable") X(owning, "owning")     \
  X(closeable, "closeable") X(zeroable, "zeroable") X(lockfree, "lockfree") X(pointer, "pointer")            \
  X(copyable, "copyable") X(moveable, "moveable") X(indexable, "indexable") X(signature, "signature")        \
  X(params, "params") X(invokable, "invokable") X(invoke, "invoke") X(iterable, "iterable")                 \
  X(range, "range") X(attribute, "attribute") X(usage, "usage") X(optional, "optional")                     \
  X(intrinsic, "intrinsic") X(foreign, "foreign") X(link, "link") X(nodiscard, "nodiscard")                 \
  X(allow, "allow") X(inline_, "inline") X(kept, "kept") X(cfn, "cfn") X(equals, "equals") X(hash, "hash")   \
  X(compare, "compare") X(add, "add") X(sub, "sub") X(mul, "mul") X(div, "div") X(rem, "rem")               \
  X(negate, "negate") X(bit_and, "bit_and") X(bit_or, "bit_or") X(bit_xor, "bit_xor") X(bit_not, "bit_not") \
  X(shift_left, "shift_left") X(shift_right, "shift_right") X(add_assign, "add_assign")                     \
  X(sub_assign, "sub_assign") X(mul_assign, "mul_assign") X(div_assign, "div_assign")                       \
  X(rem_assign, "rem_assign") X(bit_and_assign, "bit_and_assign") X(bit_or_assign, "bit_or_assign")         \
  X(bit_xor_assign, "bit_xor_assign") X(shift_left_assign, "shift_left_assign")                             \
  X(shift_right_assign, "shift_right_assign") X(close, "close") X(at, "at") X(iter, "iter") X(next, "next") \
  X(next_back, "next_back") X(length, "length") X(data, "data") X(span_of, "span_of")                      \
  X(slice_of, "slice_of") X(main, "main") X(some, "some") X(none, "none") X(error, "error") X(os, "os")     \
  X(arch, "arch") X(backend, "backend") X(reference, "reference") X(array, "array") X(generic, "generic")   \
  X(target, "target") X(mutable_, "mutable") X(element, "element") X(args, "args")

struct word {
  enum e : analyzer::u32 {
    first_ = 57,
#define QUOREL_WORD_MEMBER(member, text) member,
    QUOREL_WORDS(QUOREL_WORD_MEMBER)
#undef QUOREL_WORD_MEMBER
    end_
  };
};
static_assert(word::std == 58 && word::args == 149 && word::end_ == 150);

// A block of name bytes that never moves once made.
struct name_block {
  char* p = nullptr;
  u64 length = 0;
  u64 room = 0;
};

struct names {
  static constexpr u32 fixed_count = 150;
  static constexpr u64 block_room = 16384;
  static constexpr u64 own_block_above = 1024;

  column<std::string_view> views;
  column<name_block> blocks;
  id_index index;

  names() = default;
  names(names&&) noexcept = default;
  names& operator=(names&& other) noexcept;
  names(const names&) = delete;
  names& operator=(const names&) = delete;
  ~names() { close(); }

  // An interner holding exactly the 150 fixed names.
  static names new_();
  u32 intern(std::string_view text) { return intern(text, hash(text)); }
  // The same with the text's hash already known.
  u32 intern(std::string_view text, u64 h);
  // `intern` of a name of `n` bytes, 1 to 16, read as the two words `lo`
  // and `hi` with every byte past the name 0: a name met before is found
  // by the tag in its slot and its two words, with no call.
  u32 intern_short(u64 n, u64 lo, u64 hi) {
    u64 h = hash_short(n, lo, hi);
    if (index.room != 0) {
      u64 mask = index.room - 1;
      u32 tag = static_cast<u32>(h >> 32);
      for (u64 at = tag & mask;; at = (at + 1) & mask) {
        u64 s = index.slots[at];
        if (s == 0) break;
        if (static_cast<u32>(s >> 32) != tag) continue;
        u32 id = static_cast<u32>(s) - 1;
        if (views.p[id].size() == n && same_short(views.p[id].data(), n, lo, hi)) return id;
      }
    }
    return enter_short(n, lo, hi, h);
  }
  // Brings the index slot where a text of hash `h` would be looked up into
  // the cache, ahead of interning it.
  void prefetch(u64 h) const {
    if (index.room != 0) __builtin_prefetch(index.slots + ((h >> 32) & (index.room - 1)));
  }
  std::string_view text(u32 id) const { return views[id]; }
  u32 count() const { return static_cast<u32>(views.length()); }
  static constexpr bool is_keyword(u32 id) { return id <= 30; }
  static constexpr bool is_reserved(u32 id) { return id >= 31 && id <= 48; }
  void close();

  // The hash of a name's bytes.
  static u64 hash(std::string_view text);
  // What `hash` gives for a name of `n` bytes, 0 to 16, whose first 16 bytes
  // read as two little-endian words are `lo` and `hi` (bytes past the name
  // may hold anything): the lexer hashes a name from the words it scanned.
  static u64 hash_short(u64 n, u64 lo, u64 hi) {
    u64 h = mix(n ^ hash_seed);
    if (n >= 8) {
      h = mix(h ^ lo);
      lo = hi;
      n -= 8;
    }
    if (n >= 8)
      h = mix(h ^ lo);
    else if (n != 0)
      h = mix(h ^ (lo & (~0ull >> (64 - 8 * n))) ^ (n << 59));
    return mix(h);
  }
  static constexpr u64 hash_seed = 0x51ED2701A3C5F00Dull;
  // Every block keeps this many bytes past its room, so that a name of up
  // to 16 bytes is read as two whole words wherever it lies.
  static constexpr u64 block_slack = 16;
  // The texts of the fixed names, by id.
  static std::span<const std::string_view> fixed_texts();

 private:
  // Whether the `n` stored bytes at `p` (1 to 16, in a block) are those of
  // `lo` and `hi`.
  static bool same_short(const char* p, u64 n, u64 lo, u64 hi) {
    u64 a, b;
    std::memcpy(&a, p, 8);
    if (n <= 8) return ((a ^ lo) & (~0ull >> (64 - 8 * n))) == 0;
    std::memcpy(&b, p + 8, 8);
    return a == lo && ((b ^ hi) & (~0ull >> (128 - 8 * n))) == 0;
  }
  [[gnu::noinline]] u32 enter_short(u64 n, u64 lo, u64 hi, u64 h);
};

}  // namespace analyzer
