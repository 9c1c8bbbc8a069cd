/*
 * Interns names: equal bytes give the same id, which is the position of the name's view in
 * `views`. A lookup walks the index by hash and compares bytes; a miss goes to `enter`, which
 * copies the bytes to a block, appends the view and adds the index entry. Short names may arrive
 * as two words and must hash alike, so `hash`, `tail` and `hash_short` have to change together.
 */
#include "analyzer/names.h"

#include <cstring>

#include "analyzer/keymap.h"

namespace analyzer {

namespace {

// Position is id here: a text inserted, moved or repeated shifts the ids that `fixed` and `word`
// spell out.
constexpr std::string_view fixed_table[] = {
    // Keywords, ids 0 to 30, equal to their token kinds.
    "import", "module", "extern", "pub", "const", "var", "val", "def", "mut", "return", "if", "else", "for", "in",
    "while", "break", "continue", "type", "enum", "struct", "union", "trait", "as", "is", "not", "match", "when",
    "where", "true", "false", "null",
    // Reserved names, 31 to 48.
    "this", "bool", "int", "uint", "float", "i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f32", "f64",
    "void", "self", "_",
    // Accessor and contract words, 49 to 57.
    "get", "set", "type_of", "expects", "asserts", "ensures", "old", "undefined", "value",
    // The word list, 58 to 149.
#define QUOREL_WORD_TEXT(member, text) text,
    QUOREL_WORDS(QUOREL_WORD_TEXT)
#undef QUOREL_WORD_TEXT
};
static_assert(std::size(fixed_table) == names::fixed_count);

inline u64 load(const char* p, u64 n) {
  u64 v = 0;
  std::memcpy(&v, p, n);
  return v;
}

// The last 1 to 7 bytes of a name as `load` reads them, by loads of fixed
// size (a copy of a variable length is a library call).
inline u64 tail(const char* p, u64 r) {
  // For r = 5 the second load covers bytes 1 to 4; the shift by 24 drops the three already taken,
  // and byte 4 lands at bit 32.
  if (r >= 4) return load(p, 4) | (load(p + r - 4, 4) >> (8 * (8 - r)) << 32);
  // Reads may coincide: for r = 2 both `b` and `c` are byte 1 at shift 8, and the OR leaves it
  // unchanged.
  u64 a = static_cast<u8>(p[0]), b = static_cast<u8>(p[r >> 1]), c = static_cast<u8>(p[r - 1]);
  return a | b << (8 * (r >> 1)) | c << (8 * (r - 1));
}

inline bool same_bytes(const char* a, const char* b, u64 n) {
  if (n >= 8) {
    for (u64 i = 0; i + 8 <= n; i += 8)
      if (load(a + i, 8) != load(b + i, 8)) return false;
    // The last word may overlap the one before: 13 bytes are compared as 0 to 7, then 5 to 12.
    return load(a + n - 8, 8) == load(b + n - 8, 8);
  }
  if (n >= 4) return load(a, 4) == load(b, 4) && load(a + n - 4, 4) == load(b + n - 4, 4);
  if (n >= 2) return load(a, 2) == load(b, 2) && load(a + n - 2, 2) == load(b + n - 2, 2);
  return n == 0 || a[0] == b[0];
}

}  // namespace

std::span<const std::string_view> names::fixed_texts() { return fixed_table; }

u64 names::hash(std::string_view text) {
  const char* p = text.data();
  u64 n = text.size();
  if (n <= 16) {
    u64 lo = n >= 8 ? load(p, 8) : n != 0 ? tail(p, n) : 0;
    u64 hi = n == 16 ? load(p + 8, 8) : n > 8 ? tail(p + 8, n - 8) : 0;
    return hash_short(n, lo, hi);
  }
  u64 h = mix(n ^ hash_seed);
  u64 i = 0;
  for (; i + 8 <= n; i += 8) h = mix(h ^ load(p + i, 8));
  // The tail's length goes in too, as in `hash_short`, so a tail ending in zero bytes is not mixed
  // like a shorter one.
  if (i < n) h = mix(h ^ tail(p + i, n - i) ^ (u64(n - i) << 59));
  return mix(h);
}

names& names::operator=(names&& other) noexcept {
  if (this != &other) {
    close();
    views = std::move(other.views);
    blocks = std::move(other.blocks);
    index = std::move(other.index);
  }
  return *this;
}

names names::new_() {
  names n;
  n.views.grow(512);
  for (std::string_view text : fixed_table) n.intern(text);
  return n;
}

namespace {

// A name met for the first time: its bytes copied to a block and its id
// given. Kept apart so that finding a name known already saves no more
// registers than it uses.
[[gnu::noinline]] u32 enter(names& n, std::string_view text, u64 h) {
  column<name_block>& blocks = n.blocks;
  u32 id = static_cast<u32>(n.views.length());
  std::string_view stored;
  if (text.size() > names::own_block_above) {
    name_block b;
    b.p = static_cast<char*>(allocate_bytes(text.size(), 1));
    std::memcpy(b.p, text.data(), text.size());
    b.length = b.room = text.size();
    blocks.append(b);
    stored = std::string_view(b.p, text.size());
  } else {
    // A long name's own block is full from the start, so the next non-empty name after it opens a
    // new shared block.
    if (blocks.empty() || blocks.back().length + text.size() > blocks.back().room) {
      name_block b;
      b.p = static_cast<char*>(allocate_bytes(names::block_room + names::block_slack, 1));
      std::memset(b.p + names::block_room, 0, names::block_slack);
      b.room = names::block_room;
      blocks.append(b);
    }
    name_block& last = blocks.back();
    if (!text.empty()) std::memcpy(last.p + last.length, text.data(), text.size());
    stored = std::string_view(last.p + last.length, text.size());
    last.length += text.size();
  }
  n.views.append(stored);
  n.index.add(h, id);
  return id;
}

}  // namespace

// `h` must be the hash of `text`, or a known name could get a second id. The index hands out ids
// plus one, keeping 0 for the end of the walk, and equal hashes still need the byte comparison.
u32 names::intern(std::string_view text, u64 h) {
  id_index::cursor at = index.walk(h);
  for (u32 candidate; (candidate = index.next(at)) != 0;) {
    std::string_view seen = views[candidate - 1];
    if (seen.size() == text.size() && same_bytes(seen.data(), text.data(), text.size())) return candidate - 1;
  }
  return enter(*this, text, h);
}

u32 names::enter_short(u64 n, u64 lo, u64 hi, u64 h) {
  char bytes[16];
  std::memcpy(bytes, &lo, 8);
  std::memcpy(bytes + 8, &hi, 8);
  return enter(*this, std::string_view(bytes, n), h);
}

// Views obtained from `text` point into these blocks and dangle afterwards.
void names::close() {
  for (name_block& b : blocks) std::free(b.p);
  blocks.close();
  views.close();
  index.close();
}

}  // namespace analyzer
