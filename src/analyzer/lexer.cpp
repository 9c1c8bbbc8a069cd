#include "analyzer/lexer.h"

#include <emmintrin.h>

#include <array>
#include <cstring>

#include "analyzer/names.h"
#include "analyzer/source.h"
#include "analyzer/syntax.h"

namespace analyzer {

lexer lexer::new_(const analyzer::source& src, analyzer::names& n, u32 file, std::vector<note>& notes) {
  lexer l;
  l.source = &src;
  l.names = &n;
  l.text = src.text.data();
  l.size = static_cast<u32>(src.text.size());
  l.file = file;
  l.sink.notes = &notes;
  l.sink.limit = note_limit;
  return l;
}

namespace {

// What the first byte of a token makes of it: a punctuation byte gives its
// kind, every other byte one of these.
enum lead : u8 { lead_other, lead_name, lead_digit, lead_white, lead_hash, lead_brace };
static_assert(u32(lead_brace) < u32(tk::lparen));

constexpr std::array<u8, 256> leads = [] {
  std::array<u8, 256> t{};
  for (int c = 0; c < 256; ++c) {
    u8 b = static_cast<u8>(c);
    if (is_name_start(b))
      t[c] = lead_name;
    else if (is_digit(b))
      t[c] = lead_digit;
    else if (is_white(b))
      t[c] = lead_white;
    else if (b == '#')
      t[c] = lead_hash;
    // Braces are plain punctuation here; the token loop marks them
    // `lead_brace` while an interpolation hole, which they may close, is open.
    else if (tk::single(b) != tk::unknown)
      t[c] = tk::single(b);
  }
  return t;
}();

// How punctuation grows: each kind that some longer text extends has a row
// giving, for the byte after it, the longer kind or `unknown`. Row 0, of
// the kinds that never grow, holds only `unknown`, and so does every row
// for a 0 byte.
constexpr u32 growing_kinds() {
  u32 n = 0;
  for (int k = 0; k < tk::count; ++k) n += tk::grows(tk(static_cast<tk::e>(k)));
  return n;
}

struct punct_growth {
  static constexpr u32 rows = growing_kinds() + 1;
  u8 row[tk::count];
  // Row `r` is the 256 cells from `r * 256`.
  u8 next[rows * 256];
};

constexpr punct_growth growth = [] {
  punct_growth g{};
  for (u8& cell : g.next) cell = tk::unknown;
  u32 rows = 1;
  for (int k = 0; k < tk::count; ++k) {
    if (!tk::grows(tk(static_cast<tk::e>(k)))) continue;
    g.row[k] = static_cast<u8>(rows);
    for (int b = 1; b < 256; ++b) g.next[rows * 256 + b] = tk::from(tk(static_cast<tk::e>(k)), static_cast<u8>(b));
    ++rows;
  }
  return g;
}();

// The low `n` bytes of a word, by `n` from 0 to 8.
constexpr u64 low_bytes[9] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFF, 0xFFFFFFFFFFFF,
                              0xFFFFFFFFFFFFFF, ~0ull};

// The tables the token loop reads for every token, copied to its frame once
// per file: there they are read at an offset from the stack pointer, with no
// address to form first. `grows` gives, by a punctuation byte, where the
// row of its kind starts in `growth.next` (0 for the kinds that never grow).
struct loop_tables {
  std::array<u8, 256> leads;
  byte_classes classes;
  u16 grows[256];
  u64 low_bytes[9];
  punct_growth growth;

  // A bit of the loop's own for `.`, which may go on a number.
  static constexpr u8 point = 16;
  static_assert((byte_class::white | byte_class::name_start | byte_class::word | byte_class::digit) < point);

  bool white(u8 b) const { return classes.of[b] & byte_class::white; }
  bool word(u8 b) const { return classes.of[b] & byte_class::word; }
  bool digit(u8 b) const { return classes.of[b] & byte_class::digit; }
  // Whether a decimal number's digits go on past `b`.
  bool number_goes_on(u8 b) const { return classes.of[b] & (byte_class::word | point); }
};

constexpr loop_tables tables = [] {
  loop_tables l{leads, analyzer::classes, {}, {}, growth};
  for (int c = 0; c < 256; ++c)
    if (leads[c] >= tk::lparen) l.grows[c] = static_cast<u16>(growth.row[leads[c]] * 256);
  for (int k = 0; k < 9; ++k) l.low_bytes[k] = low_bytes[k];
  l.classes.of[u8('.')] |= loop_tables::point;
  return l;
}();

// The offset of the first byte from `i` that is not white, 16 at a time
// while 16 bytes remain.
inline u32 blanks_end(const char* text, u32 i, u32 size) {
  const __m128i space = _mm_set1_epi8(' ');
  // Bytes 9 to 13 move to the bottom of the signed range.
  const __m128i low = _mm_set1_epi8(static_cast<char>(128 - 9));
  const __m128i five = _mm_set1_epi8(static_cast<char>(-128 + 5));
  while (u64(i) + 16 <= size) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    __m128i white = _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmplt_epi8(_mm_add_epi8(v, low), five));
    u32 other = ~static_cast<u32>(_mm_movemask_epi8(white)) & 0xFFFF;
    if (other != 0) return i + static_cast<u32>(__builtin_ctz(other));
    i += 16;
  }
  while (i < size && is_white(static_cast<u8>(text[i]))) ++i;
  return i;
}

// The word bytes (letters, digits and `_`) among 16, a bit each.
inline u32 word_bytes(__m128i v) {
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i to_a = _mm_set1_epi8(static_cast<char>(128 - 'a'));
  const __m128i letters = _mm_set1_epi8(static_cast<char>(-128 + 26));
  const __m128i to_0 = _mm_set1_epi8(static_cast<char>(128 - '0'));
  const __m128i digits = _mm_set1_epi8(static_cast<char>(-128 + 10));
  const __m128i under = _mm_set1_epi8('_');
  __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(v, case_bit), to_a), letters);
  __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, to_0), digits);
  __m128i word = _mm_or_si128(_mm_or_si128(letter, digit), _mm_cmpeq_epi8(v, under));
  return static_cast<u32>(_mm_movemask_epi8(word));
}

// The offset of the first byte from `i` that is no word byte, 16 at a time
// while 16 bytes remain.
inline u32 word_end(const char* text, u32 i, u32 size) {
  while (u64(i) + 16 <= size) {
    u32 other = ~word_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i))) & 0xFFFF;
    if (other != 0) return i + static_cast<u32>(__builtin_ctz(other));
    i += 16;
  }
  while (i < size && is_word_byte(static_cast<u8>(text[i]))) ++i;
  return i;
}

// Tokens gathered before they go to the store in one run, by their place in
// the store's block of 64 tokens: kinds and offsets, with a bit per place
// saying which carry a value. The values go in a row straight to the
// store's 3-byte column where it has the room, else here, 3 bytes apart.
struct token_run {
  static constexpr u32 room = 64;
  tk kinds[room] = {};
  u32 offsets[room];
  u8 values[3 * room + 1];
};

// Names and numbers always carry a value, and their kinds lie together.
static_assert(tk::unknown == tk::name + 1 && tk::signed_ == tk::name + 2 && tk::float_ == tk::name + 4 &&
              tk::unsigned_ == tk::name + 3);
constexpr u32 always_carrying = 5;

// The places among a run's 64 whose kinds are those of names and numbers
// (`unknown`, among them, is never a token), a bit each.
inline u64 always_carried(const tk* kinds) {
  const __m128i to_name = _mm_set1_epi8(static_cast<char>(128 - tk::name));
  const __m128i within = _mm_set1_epi8(static_cast<char>(-128 + always_carrying));
  u64 bits = 0;
  for (u32 q = 0; q < token_run::room; q += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kinds + q));
    __m128i in = _mm_cmplt_epi8(_mm_add_epi8(v, to_name), within);
    bits |= u64(static_cast<u32>(_mm_movemask_epi8(in))) << q;
  }
  return bits;
}

// The names of up to 8 bytes met last whose ids fit a run, by their bytes:
// a word of word bytes read with 0 past the name is never 0 and is the
// name's alone.
struct word_cache {
  static constexpr u32 bits = 8;
  u64 words[1u << bits] = {};
  u32 ids[1u << bits];

  static u32 slot(u64 word) { return static_cast<u32>((word * 0x9E3779B97F4A7C15ull) >> (64 - bits)); }
};

// `>>` and the like end a type's arguments one `>` at a time: after the
// whole token at `start`, each byte up to `end` starts a token of its own
// that reaches no further than `end`. Puts them all in `kinds` and
// `offsets` and gives their number, at most `end - start`.
u32 split_angle(const char* t, tk kind, u32 start, u32 end, tk* kinds, u32* offsets) {
  u32 count = 0;
  kinds[count] = kind;
  offsets[count++] = start;
  for (u32 at = start + 1; at < end;) {
    tk k = tk::single(static_cast<u8>(t[at]));
    u32 e = at + 1;
    while (e < end && tk::grows(k)) {
      tk longer = tk::from(k, static_cast<u8>(t[e]));
      if (longer == tk::unknown) break;
      k = longer;
      ++e;
    }
    kinds[count] = k;
    offsets[count++] = at;
    at = tk::has(k, tt::angle) && e - at > 1 ? at + 1 : e;
  }
  return count;
}

// What a number token of kind `kind` (not a malformed one) carries in
// place of its length when its text is plain (see `syntax::number_value`),
// else 0.
u32 plain_number(const char* p, u32 length, tk kind) {
  if (kind == tk::unsigned_) --length;
  // Digits that cannot wrap: 7 below 2^23 at most, or 9 and a point.
  if (length == 0 || length > (kind == tk::float_ ? 10u : 7u)) return 0;
  if (p[0] == '0' && length > 1 && is_digit(static_cast<u8>(p[1]))) return 0;
  u32 digits = 0, after = 0;
  bool point = false;
  for (u32 k = 0; k < length; ++k) {
    u8 b = static_cast<u8>(p[k]);
    if (b == '.' && kind == tk::float_ && !point) {
      point = true;
      continue;
    }
    if (!is_digit(b)) return 0;
    digits = digits * 10 + (b - '0');
    after += point;
  }
  if (kind != tk::float_) return digits < syntax::number_value ? syntax::number_value | digits : 0;
  if (after == 0 || after > 8 || digits >= u32(1) << syntax::real_digits_bits) return 0;
  return syntax::number_value | (after - 1) << syntax::real_digits_bits | digits;
}

// Punctuation of two bytes or more: its kind and the offset after it.
struct punct {
  tk kind;
  u64 end;
};

// The punctuation from `i` whose first two bytes make `kind`, grown as long
// as it goes.
[[gnu::always_inline]] inline punct grow_punct(const punct_growth& growth, const char* t, u64 i, tk kind) {
  u64 end = i + 2;
  for (u8 row; (row = growth.row[kind]) != 0; ++end) {
    u8 longer = growth.next[row * 256 + static_cast<u8>(t[end])];
    if (longer == tk::unknown) break;
    kind = tk(static_cast<tk::e>(longer));
  }
  return {kind, end};
}

// What the lexing of words keeps from word to word: the ids of the names met
// last, and those of one-byte names by their byte, 0 until met (no keyword
// is shorter than two letters).
struct word_memory {
  word_cache cache;
  u32 single_ids[256] = {};
};

// A word: its length and its interned id, which for a keyword is its kind;
// `narrow` when the id is below `narrow_limit`, as a remembered one is.
struct lexed_word {
  u32 length;
  u32 id;
  bool narrow;
};

// The word from `i`, whose first byte is `c`. A word starting before
// `wide_before` has 16 bytes to load.
[[gnu::always_inline]] inline lexed_word lex_word(names& nms, const loop_tables& tab, const char* t, u32 n,
                                                  u64 wide_before, u64 i, u8 c, word_memory& seen) {
  if (!tab.word(static_cast<u8>(t[i + 1]))) {
    u32 known = seen.single_ids[c];
    if (known == 0) [[unlikely]] {
      known = nms.intern_short(1, c, 0);
      // An id too big for the run is looked up again each time.
      if (known < token_value_column::narrow_limit) seen.single_ids[c] = known;
    }
    return {1, known, known < token_value_column::narrow_limit};
  }
  if (i >= wide_before) {
    u32 length = word_end(t, static_cast<u32>(i) + 1, n) - static_cast<u32>(i);
    u32 id = nms.intern(std::string_view(t + i, length));
    return {length, id, id < token_value_column::narrow_limit};
  }
  // Most words are short: up to 9 bytes are looked at one at a time, and
  // the word's first 16 bytes are read as two words.
  u32 length = 9;
#pragma GCC unroll 7
  for (u32 k = 2; k <= 8; ++k)
    if (!tab.word(static_cast<u8>(t[i + k]))) {
      length = k;
      break;
    }
  if (length > 8) length = word_end(t, static_cast<u32>(i) + 9, n) - static_cast<u32>(i);
  u64 first_word;
  std::memcpy(&first_word, t + i, 8);
  if (length <= 8) {
    u64 lo = first_word & tab.low_bytes[length];
    u32 s = word_cache::slot(lo);
    if (seen.cache.words[s] == lo) return {length, seen.cache.ids[s], true};
    u32 id = nms.intern_short(length, lo, 0);
    bool narrow = id < token_value_column::narrow_limit;
    if (narrow) {
      seen.cache.words[s] = lo;
      seen.cache.ids[s] = id;
    }
    return {length, id, narrow};
  }
  u32 id;
  if (length <= 16) {
    u64 hi;
    std::memcpy(&hi, t + i + 8, 8);
    id = nms.intern_short(length, first_word, hi & tab.low_bytes[length - 8]);
  } else {
    id = nms.intern(std::string_view(t + i, length));
  }
  return {length, id, id < token_value_column::narrow_limit};
}

// A run's tokens from `first` to `count` sent to the store, their values
// written at `placed`, or gathered in the run up to `value_at` when null.
// Gives where the next run's values go in the store, or null.
[[gnu::noinline]] u8* send_run(syntax& out, token_run& run, u64 first, u64 count, u64 carrying, const u8* placed,
                                const u8* value_at) {
  u64 names_and_numbers = always_carried(run.kinds);
  if (count < token_run::room) names_and_numbers &= (u64(1) << count) - 1;
  carrying |= names_and_numbers;
  u32 n = static_cast<u32>(count - first);
  if (placed != nullptr) {
    out.add_tokens(n, run.kinds + first, run.offsets + first, carrying >> first, nullptr);
    return out.token_values.placing_room();
  }
  u32 values[token_run::room];
  u32 valued = static_cast<u32>(value_at - run.values) / 3;
  for (u32 k = 0; k < valued; ++k) {
    std::memcpy(&values[k], run.values + 3 * k, 4);
    values[k] &= token_value_column::narrow_limit - 1;
  }
  out.add_tokens(n, run.kinds + first, run.offsets + first, carrying >> first, values);
  return out.token_values.placing_room();
}

// The lexed tokens on their way to the store, a run at a time. The run
// fills its places from `first` up to the block's end, where it goes to the
// store; a comment sends it earlier, and the next run then starts where it
// stopped. Places are 64-bit so that they index the run without widening.
// The run lies apart and is sent out of line, so that the writer's address
// is never taken and its fields stay in registers through the loop.
struct token_writer {
  syntax& out;
  token_run& run;
  u64 first;
  u64 count;
  u64 carrying = 0;  // the places that carry a value, a bit each
  // Where the run's next value goes: every value written there is below
  // `narrow_limit`, so 3 bytes keep it whole.
  u8* placed;
  u8* value_at;

  token_writer(syntax& store, token_run& gathered)
      : out(store),
        run(gathered),
        first(store.token_count() & (token_run::room - 1)),
        count(first),
        placed(store.token_values.placing_room()),
        value_at(placed != nullptr ? placed : run.values) {}

  bool full() const { return count == token_run::room; }
  // The store's place of the next token.
  u32 next_token() const { return out.token_count() + static_cast<u32>(count - first); }

  void flush() {
    placed = send_run(out, run, first, count, carrying, placed, value_at);
    first = count = count & (token_run::room - 1);
    carrying = 0;
    value_at = placed != nullptr ? placed : run.values;
  }
  [[gnu::always_inline]] void add(tk kind, u64 offset) {
    run.kinds[count] = kind;
    run.offsets[count] = static_cast<u32>(offset);
    ++count;
  }
  // A value too big for 3 bytes goes to the store on its own, after the
  // tokens before it.
  [[gnu::always_inline]] void add_big(tk kind, u64 offset, u32 value) {
    flush();
    u32 at = static_cast<u32>(offset);
    out.add_tokens(1, &kind, &at, 1, &value);
    first = count = (count + 1) & (token_run::room - 1);
    placed = out.token_values.placing_room();
    value_at = placed != nullptr ? placed : run.values;
  }
  [[gnu::always_inline]] void add_carrying(tk kind, u64 offset, u32 value) {
    if (value >= token_value_column::narrow_limit) [[unlikely]] {
      add_big(kind, offset, value);
      return;
    }
    run.kinds[count] = kind;
    run.offsets[count] = static_cast<u32>(offset);
    std::memcpy(value_at, &value, 4);
    value_at += 3;
    carrying |= u64(1) << count;
    ++count;
  }
  // A name's or a number's, whose place the flush finds by its kind; its
  // value is below `narrow_limit`.
  [[gnu::always_inline]] void add_named(tk kind, u64 offset, u32 value) {
    run.kinds[count] = kind;
    run.offsets[count] = static_cast<u32>(offset);
    std::memcpy(value_at, &value, 4);
    value_at += 3;
    ++count;
  }
  [[gnu::always_inline]] void add_any(tk kind, u64 offset, u32 value) {
    if (value != 0)
      add_carrying(kind, offset, value);
    else
      add(kind, offset);
  }
  // A number's length, or `long_number` with the length kept aside.
  [[gnu::always_inline]] u32 number_length(u32 length) {
    if (length < syntax::long_number) [[likely]]
      return length;
    out.token_values.put_aside(next_token(), length);
    return syntax::long_number;
  }
};

}  // namespace

// The text is a string's, so the byte at its end reads as 0: a byte-wise
// look ahead stops there without a bound check, since no token takes a 0.
// Loads of 16 bytes still never pass the end.
void lexer::tokenize_all(syntax& out) {
  out.reserve_for_text(size);
  const char* const t = text;
  const u32 n = size;
  analyzer::names& nms = *names;
  // A name starting before this has 16 bytes to load.
  const u64 wide_before = n >= 16 ? n - 15 : 0;
  u64 i = index;
  token_run run;
  token_writer w(out, run);
  word_memory seen;
  loop_tables tab;
  std::memcpy(&tab, &tables, sizeof tab);
  // Only the slow path's `scan` opens and closes holes.
  auto mark_braces = [&] {
    tab.leads['{'] = holes.empty() ? u8(tk::lbrace) : u8(lead_brace);
    tab.leads['}'] = holes.empty() ? u8(tk::rbrace) : u8(lead_brace);
  };
  mark_braces();
  for (;;) {
    // A full run goes to the store before the next token, where nothing
    // else is live across the call.
    if (w.full()) [[unlikely]]
      w.flush();
    // Wide, so that it indexes the tables as it is.
    u64 c = static_cast<u8>(t[i]);
    // Most tokens follow a single space.
    if (c == ' ') c = static_cast<u8>(t[++i]);
    u8 lead = tab.leads[c];
    if (lead >= tk::lparen) {
      u32 row = tab.grows[c];
      u8 longer;
      if (row == 0 || (longer = tab.growth.next[row + static_cast<u8>(t[i + 1])]) == tk::unknown) {
        w.add(tk(static_cast<tk::e>(lead)), i);
        ++i;
        continue;
      }
      punct p = grow_punct(tab.growth, t, i, tk(static_cast<tk::e>(longer)));
      if (tk::has(p.kind, tt::angle)) {
        tk split[3];
        u32 offsets[3];
        u32 m = split_angle(t, p.kind, static_cast<u32>(i), static_cast<u32>(p.end), split, offsets);
        for (u32 k = 0; k < m; ++k) {
          if (w.full()) w.flush();
          w.add(split[k], offsets[k]);
        }
      } else {
        w.add(p.kind, i);
      }
      i = p.end;
      continue;
    }
    if (lead == lead_name) {
      // One-letter names met before are neither keywords nor too big.
      if (!tab.word(static_cast<u8>(t[i + 1])) && seen.single_ids[c] != 0) {
        w.add_named(tk::name, i, seen.single_ids[c]);
        ++i;
        continue;
      }
      lexed_word word = lex_word(nms, tab, t, n, wide_before, i, c, seen);
      if (word.id <= tk::kw_end)
        w.add(tk(static_cast<tk::e>(word.id)), i);
      else if (word.narrow) [[likely]]
        w.add_named(tk::name, i, word.id);
      else
        w.add_big(tk::name, i, word.id);
      i += word.length;
      continue;
    }
    if (lead == lead_white) {
      // Most blank runs are a line's end and its indent: their first
      // bytes are looked at one at a time.
#pragma GCC unroll 8
      for (u32 k = 1; k <= 8; ++k) {
        if (k == 8) {
          i = blanks_end(t, static_cast<u32>(i) + 8, n);
          break;
        }
        if (!tab.white(static_cast<u8>(t[i + k]))) {
          i += k;
          break;
        }
      }
      continue;
    }
    if (lead == lead_digit) {
      // Most numbers are a lone digit.
      u8 second = static_cast<u8>(t[i + 1]);
      if (!tab.number_goes_on(second)) {
        w.add_named(tk::signed_, i, syntax::number_value | static_cast<u32>(c - '0'));
        ++i;
        continue;
      }
      u64 end = i + 1;
      // Wraps past 9 digits, which carry their length.
      u32 v = c - '0';
      for (u8 d; tab.digit(d = static_cast<u8>(t[end])); ++end) v = v * 10 + (d - '0');
      u8 after = static_cast<u8>(t[end]);
      // Plain decimals here; bases, fractions, exponents, suffixes and
      // malformed numbers through `scan_number`.
      if (!tab.number_goes_on(after)) {
        u32 length = static_cast<u32>(end - i);
        bool plain = length <= 7 && (c != '0' || length == 1) && v < syntax::number_value;
        w.add_named(tk::signed_, i, plain ? syntax::number_value | v : w.number_length(length));
        i = end;
        continue;
      }
      index = static_cast<u32>(i);
      tk kind = scan_number();
      u32 length = index - static_cast<u32>(i);
      u32 carried = kind == tk::bad_number ? length : plain_number(t + i, length, kind);
      w.add_carrying(kind, i, carried != 0 ? carried : w.number_length(length));
      i = index;
      continue;
    }
    if (lead == lead_hash) {
      // A comment records the number of the token after it.
      w.flush();
      index = static_cast<u32>(i);
      skip_fluff(out);
      i = index;
      continue;
    }
    if (i >= n) {
      index = static_cast<u32>(i);
      w.add(tk::eof, i);
      w.flush();
      out.fit_tokens();
      return;
    }
    u64 start = i;
    index = static_cast<u32>(i);
    name = 0;
    tk kind = scan();
    mark_braces();
    i = index;
    if (kind == tk::unknown) {
      report(static_cast<u32>(start), static_cast<u32>(i - start), ec::token, lexer_text::foreign);
      continue;
    }
    w.add_any(kind, start, syntax::carried(kind, static_cast<u32>(i - start), name));
  }
}

void lexer::skip_fluff(syntax& out) {
  while (index < size) {
    u8 c = static_cast<u8>(text[index]);
    if (is_white(c)) {
      index = blanks_end(text, index + 1, size);
      continue;
    }
    if (c != '#') return;
    u32 start = index;
    const void* lf = std::memchr(text + index, '\n', size - index);
    u32 end = lf ? static_cast<u32>(static_cast<const char*>(lf) - text) : size;
    comment record{start, end - start, out.token_count()};
    if (byte_at(start + 1) == '!')
      out.docs.append(record);
    else
      out.comments.append(record);
    index = end;
  }
}

tk lexer::scan() {
  u8 c = static_cast<u8>(text[index]);
  if (is_name_start(c)) return scan_word();
  if (is_digit(c)) return scan_number();
  if (c == '"') return scan_quoted('"', at_block_quote());
  if (c == '\'') return scan_quoted('\'', false);
  if (c == '$' && next() == '"') return scan_istring();
  if ((c == '{' || c == '}') && !holes.empty()) return scan_brace();
  if (c < 128) return scan_punct();
  return scan_foreign();
}

tk lexer::scan_word() {
  u32 start = index;
  index = word_end(text, index, size);
  name = names->intern(std::string_view(text + start, index - start));
  return name <= tk::kw_end ? tk(static_cast<tk::e>(name)) : tk(tk::name);
}

namespace {
// The digit value of a byte in any base up to 36; 99 for a non-digit.
constexpr u32 digit_value(u8 c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}
}  // namespace

tk lexer::scan_number() {
  u32 start = index;
  tk kind = tk::signed_;
  bool ok;
  u32 base = 10;
  if (curr() == '0') {
    u8 n = next();
    base = n == 'b' ? 2 : n == 'o' ? 8 : n == 'x' ? 16 : 10;
  }
  if (base != 10) {
    advance_for(2);
    while (!eof() && digit_value(curr()) < base) advance();
    ok = start + 2 < index;
    if (curr() == 'u') {
      advance();
      kind = tk::unsigned_;
    }
  } else {
    while (is_digit(curr())) advance();
    if (curr() == '.' && is_digit(next())) {
      advance();
      while (is_digit(curr())) advance();
      kind = tk::float_;
    }
    if ((curr() == 'e' || curr() == 'E') &&
        (is_digit(next()) || ((next() == '+' || next() == '-') && is_digit(ahead())))) {
      advance();
      if (curr() == '+' || curr() == '-') advance();
      while (is_digit(curr())) advance();
      kind = tk::float_;
    }
    if (curr() == 'f') {
      advance();
      kind = tk::float_;
    } else if (curr() == 'u' && kind != tk::float_) {
      advance();
      kind = tk::unsigned_;
    }
    ok = true;
  }
  bool malformed = false;
  if (is_word_byte(curr())) {
    while (is_word_byte(curr())) advance();
    malformed = true;
  } else if (!ok) {
    malformed = true;
  }
  if (malformed) {
    report(start, index - start, ec::token, lexer_text::malformed);
    return tk::bad_number;
  }
  return kind;
}

tk lexer::scan_foreign() {
  advance();
  while (!eof() && is_continuation(curr())) advance();
  return tk::unknown;
}

tk lexer::scan_punct() {
  tk k = tk::single(curr());
  advance();
  while (tk::grows(k) && index < size) {
    tk k2 = tk::from(k, curr());
    if (k2 == tk::unknown) break;
    k = k2;
    advance();
  }
  return k;
}

void lexer::report(u32 offset, u32 length, ec code, std::string_view message) {
  if (!sink.admits()) return;
  note n;
  n.file = file;
  n.offset = offset;
  n.length = length;
  n.code = code;
  n.detail = std::string(message);
  n.lexed = true;
  sink.give(std::move(n));
}

}  // namespace analyzer
