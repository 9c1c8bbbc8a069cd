// The scalars that literal texts spell: integers in every base the lexer
// admits, reals rounded to the nearest f64, characters and the escapes of
// text literals.
#include <charconv>
#include <limits>
#include <system_error>

#include "analyzer/checker/constants/constants.h"

namespace analyzer {

namespace {

// The value of a hex digit; 0 for any other byte.
u32 hex_digit(u8 b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return 0;
}

bool is_digit_byte(u8 b) { return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F'); }

// Whether a text the parser found out of range is too large (else it is
// too small): the power of ten of its first significant digit, plus its
// exponent, is above zero.
bool overflows(std::string_view text) {
  size_t i = 0;
  i64 order = 0;
  bool seen = false, point = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    char b = text[i];
    if (b == '.') {
      point = true;
      continue;
    }
    if (b < '0' || b > '9') continue;
    if (!seen && b != '0') seen = true;
    if (seen && !point) ++order;
    if (!seen && point) --order;
  }
  i64 exponent = 0;
  bool minus = false;
  if (i < text.size()) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) minus = text[i++] == '-';
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      if (exponent < (i64(1) << 40)) exponent = exponent * 10 + (text[i] - '0');
  }
  return order + (minus ? -exponent : exponent) > 0;
}

}  // namespace

bool read_integer(std::string_view text, constant& out) {
  if (!text.empty() && text.back() == 'u') text.remove_suffix(1);
  u64 base = 10;
  size_t from = 0;
  if (text.size() > 2 && text[0] == '0') {
    char b = text[1];
    base = b == 'x' ? 16 : b == 'o' ? 8 : b == 'b' ? 2 : 10;
    if (base != 10) from = 2;
  }
  u64 v = 0;
  // Nineteen digits of at most 15 each stay below 2^64 in base 10, so most
  // literals need no division to watch for overflow.
  const bool short_decimal = base == 10 && text.size() <= 19;
  for (size_t i = from; i < text.size(); ++i) {
    u8 b = static_cast<u8>(text[i]);
    if (!is_digit_byte(b)) continue;
    u64 d = hex_digit(b);
    if (!short_decimal && (std::numeric_limits<u64>::max() - d) / base < v) return false;
    v = v * base + d;
  }
  out = integer_of(v, false);
  return true;
}

namespace {

template <typename real>
real read_decimal(std::string_view text) {
  if (!text.empty() && text.back() == 'f') text.remove_suffix(1);
  if (text.empty()) return 0;
  real v = 0;
  std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ptr != text.data() + text.size()) return 0;
  // Out of range is past the largest finite value or below half the
  // smallest subnormal: infinity or zero, as rounding to nearest gives.
  if (r.ec == std::errc::result_out_of_range)
    return overflows(text) ? std::numeric_limits<real>::infinity() : real(0);
  if (r.ec != std::errc{}) return 0;
  return v;
}

}  // namespace

double read_real(std::string_view text) { return read_decimal<double>(text); }

float read_real32(std::string_view text) { return read_decimal<float>(text); }

u64 read_hex(std::string_view text) {
  u64 v = 0;
  for (char b : text) v = v * 16 + hex_digit(static_cast<u8>(b));
  return v;
}

u64 read_character(std::string_view token_text) {
  if (token_text.size() < 3) return 0;
  std::string_view body = token_text.substr(1, token_text.size() - 2);
  auto at = [&](size_t i) { return static_cast<u8>(body[i]); };
  if (body.size() >= 2 && at(0) == '\\') {
    switch (at(1)) {
      case 'n': return 10;
      case 't': return 9;
      case 'r': return 13;
      case '0': return 0;
      case 'x': return read_hex(body.substr(2, 2));
      default: return at(1);
    }
  }
  u8 first = at(0);
  if (first < 0x80) return first;
  u32 more = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : 1;
  u64 v = first & (0x3Fu >> more);
  for (u32 i = 1; i <= more && i < body.size(); ++i) v = v * 64 + (at(i) & 0x3F);
  return v;
}

void decode_text(std::string_view raw, std::string& out) {
  size_t i = 0;
  while (i < raw.size()) {
    char b = raw[i];
    if (b != '\\' || i + 1 >= raw.size()) {
      out += b;
      ++i;
      continue;
    }
    char e = raw[i + 1];
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '0': out += '\0'; break;
      case 'x':
        if (i + 3 < raw.size()) {
          out += static_cast<char>(read_hex(raw.substr(i + 2, 2)));
          i += 4;
          continue;
        }
        out += e;
        break;
      default: out += e; break;
    }
    i += 2;
  }
}

}  // namespace analyzer
