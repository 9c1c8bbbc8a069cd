// Interim: the fitting, literal-reading and known-value services that
// expression checking calls, in their smallest working form, until their own
// code is merged. Removed piece by piece as it lands.
#include <charconv>
#include <cstring>

#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/peers.h"
#include "analyzer/checker/resolve.h"

namespace analyzer {

u32 read_type(checker& c, u32 type) {
  u32 r = type;
  for (u32 steps = 0; steps < 8 && c.types.kind_of(r) == ty::reference; ++steps) r = c.types.first_of(r);
  u32 u = unalias(c, r);
  if (u == 0) return 0;
  if (c.types.is_numeric(u) || c.types.is_boolean(u)) return u;
  return r;
}

void report_mismatch(checker& c, u32 node, u32 from, u32 to) {
  std::string text = "The value is `";
  text += describe_type(c, from);
  text += "`, and `";
  text += describe_type(c, to);
  text += "` is expected.";
  c.report(node, ec::mismatch, text);
}

bool convert(checker& c, u32 node, u32 to) {
  u32 from = c.type_at(node);
  if (from == to || from == 0 || to == 0) return true;
  u32 u = unalias(c, to);
  u8 fk = c.types.kind_of(from), tk_ = c.types.kind_of(u);
  bool integer_to = tk_ == ty::signed_ || tk_ == ty::unsigned_;
  bool fits = false;
  if ((fk == ty::untyped_int || fk == ty::untyped_char) && (integer_to || tk_ == ty::floating || tk_ == ty::untyped_float || tk_ == ty::untyped_int))
    fits = true;
  if (fk == ty::untyped_uint && tk_ == ty::unsigned_) fits = true;
  if ((fk == ty::untyped_float || fk == ty::untyped_float32) && tk_ == ty::floating) fits = true;
  if (fk == ty::untyped_bool && tk_ == ty::boolean) fits = true;
  if (fk == ty::null_type && tk_ == ty::pointer) fits = true;
  if (u == from) fits = true;
  if (!fits) {
    report_mismatch(c, node, from, to);
    return false;
  }
  if (integer_to && c.is_known(node) && !c.in_range(u, c.value_at(node))) {
    std::string text = "The constant is outside the range of `";
    text += describe_type(c, to);
    text += "`.";
    c.report(node, ec::overflow, text);
    return false;
  }
  c.set_convert(node, to);
  return true;
}

// Whether an untyped constant's kind goes to the typed scalar.
static bool settles_to(const checker& c, u32 from, u32 to) {
  u8 f = c.types.kind_of(from), t = c.types.kind_of(to);
  if (f == ty::untyped_int || f == ty::untyped_char) return t == ty::signed_ || t == ty::unsigned_ || t == ty::floating;
  if (f == ty::untyped_uint) return t == ty::unsigned_;
  if (f == ty::untyped_float || f == ty::untyped_float32) return t == ty::floating;
  if (f == ty::untyped_bool) return t == ty::boolean;
  return false;
}

u32 common(checker& c, u32 a, u32 b) {
  if (a == b) return a;
  if (settles_to(c, a, b)) return b;
  if (settles_to(c, b, a)) return a;
  if (c.types.is_integer(a) && c.types.is_float(b) && c.types.is_untyped(a) && c.types.is_untyped(b)) return b;
  if (c.types.is_integer(b) && c.types.is_float(a) && c.types.is_untyped(a) && c.types.is_untyped(b)) return a;
  return 0;
}

bool read_integer(std::string_view text, constant& out) {
  if (!text.empty() && text.back() == 'u') text.remove_suffix(1);
  u64 base = 10;
  size_t from = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o' || text[1] == 'b')) {
    base = text[1] == 'x' ? 16 : text[1] == 'o' ? 8 : 2;
    from = 2;
  }
  u64 v = 0;
  for (size_t i = from; i < text.size(); ++i) {
    char ch = text[i];
    u64 d;
    if (ch >= '0' && ch <= '9') d = u64(ch - '0');
    else if (ch >= 'a' && ch <= 'f') d = u64(ch - 'a' + 10);
    else if (ch >= 'A' && ch <= 'F') d = u64(ch - 'A' + 10);
    else continue;
    if ((~u64(0) - d) / base < v) return false;
    v = v * base + d;
  }
  out = constant{v, false, false};
  return true;
}

double read_real(std::string_view text) {
  if (!text.empty() && text.back() == 'f') text.remove_suffix(1);
  double v = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

u64 read_character(std::string_view token_text) {
  if (token_text.size() < 3) return 0;
  std::string_view body = token_text.substr(1, token_text.size() - 2);
  if (body.size() >= 2 && body[0] == '\\') {
    switch (body[1]) {
      case 'n': return '\n';
      case 't': return '\t';
      case 'r': return '\r';
      case '0': return 0;
      default: return static_cast<u8>(body[1]);
    }
  }
  // One UTF-8 sequence.
  u8 b = static_cast<u8>(body[0]);
  if (b < 0x80) return b;
  u32 n = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  u64 code = b & (0x3F >> n);
  for (u32 i = 1; i <= n && i < body.size(); ++i) code = (code << 6) | (static_cast<u8>(body[i]) & 0x3F);
  return code;
}

u32 constant_type(checker& c, u32 type) {
  if (c.types.kind_of(type) == ty::value) return c.types.first_of(type);
  if (c.types.kind_of(type) == ty::param) return c.decls.targets[c.types.first_of(type)];
  return 0;
}

}  // namespace analyzer
