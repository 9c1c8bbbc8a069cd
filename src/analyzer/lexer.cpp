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

// What the first byte of a token makes of it.
enum lead : u8 { lead_other, lead_name, lead_punct, lead_fluff };

constexpr std::array<u8, 256> leads = [] {
  std::array<u8, 256> t{};
  for (int c = 0; c < 256; ++c) {
    u8 b = static_cast<u8>(c);
    if (is_name_start(b))
      t[c] = lead_name;
    else if (is_white(b) || b == '#')
      t[c] = lead_fluff;
    // Braces inside an interpolation hole may close it.
    else if (tk::single(b) != tk::unknown && b != '{' && b != '}')
      t[c] = lead_punct;
  }
  return t;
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

// The offset of the first byte from `i` that is no word byte, 16 at a time
// while 16 bytes remain.
inline u32 word_end(const char* text, u32 i, u32 size) {
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i to_a = _mm_set1_epi8(static_cast<char>(128 - 'a'));
  const __m128i letters = _mm_set1_epi8(static_cast<char>(-128 + 26));
  const __m128i to_0 = _mm_set1_epi8(static_cast<char>(128 - '0'));
  const __m128i digits = _mm_set1_epi8(static_cast<char>(-128 + 10));
  const __m128i under = _mm_set1_epi8('_');
  while (u64(i) + 16 <= size) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(v, case_bit), to_a), letters);
    __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, to_0), digits);
    __m128i word = _mm_or_si128(_mm_or_si128(letter, digit), _mm_cmpeq_epi8(v, under));
    u32 other = ~static_cast<u32>(_mm_movemask_epi8(word)) & 0xFFFF;
    if (other != 0) return i + static_cast<u32>(__builtin_ctz(other));
    i += 16;
  }
  while (i < size && is_word_byte(static_cast<u8>(text[i]))) ++i;
  return i;
}

inline u64 word_at(const char* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;
}


// Tokens gathered before they go to the store in one run.
struct token_run {
  static constexpr u32 room = 64;
  tk kinds[room];
  u32 offsets[room];
  u32 values[room];
  u32 count = 0;

  void flush(syntax& out) {
    out.add_tokens(kinds, offsets, values, count);
    count = 0;
  }
  void add(syntax& out, tk kind, u32 offset, u32 value) {
    kinds[count] = kind;
    offsets[count] = offset;
    values[count] = value;
    if (++count == room) flush(out);
  }
};

}  // namespace

void lexer::tokenize_all(syntax& out) {
  out.reserve_for_text(size);
  const char* const t = text;
  const u32 n = size;
  u32 i = index;
  token_run run;
  for (;;) {
    if (i < n && leads[static_cast<u8>(t[i])] == lead_fluff) {
      i = blanks_end(t, i, n);
      if (i < n && t[i] == '#') {
        // A comment records the number of the token after it.
        run.flush(out);
        index = i;
        skip_fluff(out);
        i = index;
      }
    }
    u32 start = i;
    if (i >= n) {
      index = i;
      run.add(out, tk::eof, start, 0);
      break;
    }
    u8 c = static_cast<u8>(t[i]);
    tk kind;
    u32 id = 0;
    switch (leads[c]) {
      case lead_name: {
        i = word_end(t, i + 1, n);
        u32 length = i - start;
        std::string_view word(t + start, length);
        u64 h;
        if (length <= 16 && u64(start) + 16 <= n)
          h = names::hash_short(length, word_at(t + start), word_at(t + start + 8));
        else
          h = names::hash(word);
        id = names->intern(word, h);
        kind = id <= tk::kw_end ? tk(static_cast<tk::e>(id)) : tk(tk::name);
        break;
      }
      case lead_punct: {
        u32 limit = i < within ? within : n;
        kind = tk::single(c);
        ++i;
        while (tk::grows(kind) && i < limit) {
          tk longer = tk::from(kind, static_cast<u8>(t[i]));
          if (longer == tk::unknown) break;
          kind = longer;
          ++i;
        }
        break;
      }
      default:
        index = i;
        name = 0;
        kind = scan();
        i = index;
        id = name;
        if (kind == tk::unknown) {
          report(start, i - start, ec::token, lexer_text::foreign);
          continue;
        }
        break;
    }
    // `>>` and the like end a type's arguments one `>` at a time.
    if (tk::has(kind, tt::angle) && i - start > 1) {
      within = i;
      i = start + 1;
    }
    run.add(out, kind, start, syntax::carried(kind, i - start, id));
  }
  run.flush(out);
  out.fit_tokens();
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
  u32 limit = index < within ? within : size;
  tk k = tk::single(curr());
  advance();
  while (tk::grows(k) && index < limit) {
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
