#include "analyzer/lexer.h"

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

void lexer::tokenize_all(syntax& out) {
  out.reserve_for_text(size);
  for (;;) {
    skip_fluff(out);
    name = 0;
    u32 start = index;
    tk kind = index >= size ? tk(tk::eof) : scan();
    if (kind == tk::unknown) {
      report(start, index - start, ec::token, lexer_text::foreign);
      continue;
    }
    u32 end = index;
    if (tk::has(kind, tt::angle) && end - start > 1) {
      within = end;
      index = start + 1;
    }
    out.add_token(kind, start, end - start, name);
    if (kind == tk::eof) break;
  }
  out.fit_tokens();
}

void lexer::skip_fluff(syntax& out) {
  while (index < size) {
    u8 c = static_cast<u8>(text[index]);
    if (is_white(c)) {
      ++index;
      // Indentation comes in runs of spaces: 8 bytes at a time.
      while (u64(index) + 8 <= size) {
        u64 v;
        std::memcpy(&v, text + index, 8);
        v ^= 0x2020202020202020ull;
        if (v != 0) {
          index += static_cast<u32>(__builtin_ctzll(v)) >> 3;
          break;
        }
        index += 8;
      }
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
  while (index < size && is_word_byte(static_cast<u8>(text[index]))) ++index;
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
