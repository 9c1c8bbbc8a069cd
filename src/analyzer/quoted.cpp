// The quoted part of the lexer: strings, character literals, text blocks and
// interpolated strings with their holes.
#include <emmintrin.h>

#include <cstring>

#include "analyzer/lexer.h"
#include "analyzer/source.h"

namespace analyzer {

namespace {

constexpr u64 ones = 0x0101010101010101ull;
constexpr u64 lows = 0x7F7F7F7F7F7F7F7Full;

// The high bit of every byte of `v` equal to `c`, and of no other byte.
inline u64 bytes_equal(u64 v, u8 c) {
  // Equal bytes become 0 in x. Adding 0x7F to the low seven bits sets the high bit unless they are
  // all 0, and the sum is at most 0xFE, so no carry reaches the next byte. A match ends as 0x80, a
  // byte differing by 1 as 0.
  u64 x = v ^ (ones * c);
  return ~(((x & lows) + lows) | x | lows);
}

inline u64 specials(u64 v, bool braces) {
  u64 hits = bytes_equal(v, '"') | bytes_equal(v, '\\') | bytes_equal(v, '\n');
  if (braces) hits |= bytes_equal(v, '{');
  return hits;
}

// Stops at the first special byte or where fewer than 8 bytes remain. That tail is not examined,
// so callers must still test the byte at the result.
inline u32 word_run(const char* text, u32 from, u32 size, bool braces) {
  while (u64(from) + 8 <= size) {
    u64 v;
    std::memcpy(&v, text + from, 8);
    // The lowest set bit belongs to the first match in little-endian order: bit 23 gives 23 / 8 =
    // byte 2.
    if (u64 hits = specials(v, braces)) return from + static_cast<u32>(__builtin_ctzll(hits)) / 8;
    from += 8;
  }
  return from;
}

}  // namespace

// Gives the same result as quoted_run, in steps of 8 bytes only.
u32 quoted_run_words(const char* text, u32 from, u32 size, bool braces) {
  return word_run(text, from, size, braces);
}

u32 quoted_run(const char* text, u32 from, u32 size, bool braces) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i lf = _mm_set1_epi8('\n');
  // Without braces this repeats the quote test, so the loop needs no branch.
  const __m128i brace = _mm_set1_epi8(braces ? '{' : '"');
  while (u64(from) + 16 <= size) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, brace)));
    if (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)))
      return from + static_cast<u32>(__builtin_ctz(mask));
    from += 16;
  }
  return word_run(text, from, size, braces);
}

void lexer::unclosed(u32 at) { report(at, 1, ec::token, lexer_text::unclosed); }

tk lexer::scan_quoted(u8 q, bool block) {
  u32 start = index;
  advance_for(block ? 3 : 1);
  u32 characters = 0;
  for (;;) {
    // Skipped bytes are not counted in `characters`, which matters only for single quotes. Those
    // stay out of the run, as it does not stop at a single quote.
    if (q == '"' && size - index >= 8) index = quoted_run(text, index, size, false);
    if (eof()) {
      unclosed(start);
      return tk::bad_quote;
    }
    u8 c = curr();
    // The newline is left unread, so scanning resumes there.
    if (c == '\n' && !block) {
      unclosed(start);
      return tk::bad_quote;
    }
    if (block ? at_block_quote() : c == q) break;
    // Counts characters, not bytes: a two-byte UTF-8 letter adds 1, and so does a whole escape.
    if (!is_continuation(c)) ++characters;
    if (c == '\\')
      check_escape();
    else
      advance();
  }
  u32 body_end = index;
  advance_for(block ? 3 : 1);
  if (q == '\'' && characters != 1) report(start, index - start, ec::char_, lexer_text::character);
  if (block) check_block(start + 3, body_end);
  return q == '"' ? tk(tk::string) : tk(tk::char_);
}

void lexer::check_escape() {
  u32 start = index;
  advance();
  // Only the backslash is consumed, leaving the line end for the caller to judge.
  if (eol()) {
    report(start, 1, ec::escape, lexer_text::escape);
    return;
  }
  u8 c = curr();
  advance();
  switch (c) {
    case 'n': case 't': case 'r': case '0': case '\\': case '\'': case '"': case '{': case '}':
      return;
    default:
      break;
  }
  auto hex = [](u8 d) { return (d >= '0' && d <= '9') || (d >= 'a' && d <= 'f') || (d >= 'A' && d <= 'F'); };
  if (c == 'x' && hex(peek(0)) && hex(peek(1))) {
    advance_for(2);
    return;
  }
  report(start, 2, ec::escape, lexer_text::escape);
}

tk lexer::scan_istring() {
  u32 start = index;
  advance();
  bool block = at_block_quote();
  advance_for(block ? 3 : 1);
  u32 body = index;
  tk t = scan_text(block);
  if (t == tk::lbrace) {
    if (holes.length() >= hole_limit) {
      report(body, 1, ec::token, lexer_text::nested);
      return tk::bad_quote;
    }
    // The body's start is kept so the whole block can be checked once its closing quotes are
    // found, after any number of holes.
    holes.append(hole{0, block, body});
    return tk::istring_beg;
  }
  if (t == tk::string) {
    if (block) check_block(body, index - 3);
    return tk::istring;
  }
  unclosed(start);
  return tk::bad_quote;
}

// Needs an open hole. Braces inside it are counted, so in "{ {a} }" the first closing brace lowers
// the count to 0 and the second ends the hole.
tk lexer::scan_brace() {
  hole& h = holes.back();
  u32 start = index;
  if (curr() == '{') {
    ++h.braces;
    return scan_punct();
  }
  if (h.braces > 0) {
    --h.braces;
    return scan_punct();
  }
  advance();
  // A copy, because the reference is no longer valid after the pop below.
  hole closing = h;
  tk t = scan_text(closing.block);
  if (t == tk::lbrace) return tk::istring_mid;
  holes.pop();
  if (t == tk::string) {
    if (closing.block) check_block(closing.text, index - 3);
    return tk::istring_end;
  }
  unclosed(start);
  return tk::bad_quote;
}

// The result tells how the text ended: lbrace at a hole, string after the closing quotes,
// bad_quote when unfinished. An escaped brace is consumed by check_escape and opens no hole.
tk lexer::scan_text(bool block) {
  for (;;) {
    if (size - index >= 8) index = quoted_run(text, index, size, true);
    if (eof()) return tk::bad_quote;
    u8 c = curr();
    if (c == '\n' && !block) return tk::bad_quote;
    if (block && at_block_quote()) {
      advance_for(3);
      return tk::string;
    }
    if (c == '\\') {
      check_escape();
      continue;
    }
    advance();
    if (!block && c == '"') return tk::string;
    if (c == '{') return tk::lbrace;
  }
}

void lexer::check_block(u32 body, u32 close) {
  u32 i = body;
  while (i < close && is_blank(byte_at(i))) ++i;
  if (i == close || byte_at(i) != '\n') {
    report(body - 3, 3, ec::block, lexer_text::block_open);
    return;
  }
  u32 f = i;
  u32 ls = close;
  while (ls > f + 1 && byte_at(ls - 1) != '\n') --ls;
  for (u32 j = ls; j < close; ++j)
    if (!is_blank(byte_at(j))) {
      report(ls, close - ls + 3, ec::block, lexer_text::block_close);
      return;
    }
  // The blanks before the closing quotes set the indent for every line. With an indent of 4, a
  // line with 2 blanks and then text is reported, while a shorter line of blanks alone passes.
  u32 indent = close - ls;
  for (u32 s = f + 1; s < ls;) {
    u32 e = s;
    while (e < ls && byte_at(e) != '\n') ++e;
    u32 blanks = 0;
    while (blanks < indent && s + blanks < e && is_blank(byte_at(s + blanks))) ++blanks;
    if (blanks < indent && s + blanks < e) {
      report(s, e - s, ec::block, lexer_text::block_indent);
      return;
    }
    s = e + 1;
  }
}

}  // namespace analyzer
