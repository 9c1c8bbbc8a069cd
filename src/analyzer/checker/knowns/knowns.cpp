// The table of values known while compiling: interning, the text form, and
// the operations that make, retype and type knowns.
#include "analyzer/checker/knowns/knowns.h"

#include <charconv>
#include <cstring>

#include "analyzer/checker/constants/constants.h"
#include "analyzer/checker/resolve.h"

namespace analyzer {

namespace {

// Bounds on nesting: describe_known writes `...` below text_depth, display_type stops at the alias
// it has reached after alias_steps, and known_params looks no deeper than params_depth.
constexpr u32 text_depth = 8;
constexpr u32 alias_steps = 32;
constexpr u32 params_depth = 32;

// Must cover no more than same_known compares, or equal knowns would land under different hashes
// and be stored twice. Parts and text are hashed by content, since their places in the store are
// given only once the known is new.
u64 known_hash(const known& k, std::span<const u32> parts, std::string_view text) {
  u64 h = mix_in(parts.size(), k.kind);
  h = mix_in(h, k.of);
  h = mix_in(h, magnitude_of(k.value));
  h = mix_in(h, u64(k.decl) << 32 | (k.value.negative ? 1 : 0));
  h = mix_in(h, u64(k.node) << 32 | k.file);
  h = mix_in(h, static_cast<u8>(k.op));
  // Reals are told apart by their raw word as well, the same extra test that same_known makes for
  // this kind.
  if (k.kind == kk::real) h = mix_in(h, k.value.word);
  for (u32 p : parts) h = mix_in(h, p);
  return mix_in(h, names::hash(k.kind == kk::text ? text : std::string_view{}));
}

// The type with its aliases followed through targets already resolved.
u32 display_type(const checker& c, u32 t) {
  // Only reads targets that are already there, so describing a value never sets off resolving. An
  // alias whose target is still 0 is shown under its own name, and the step limit ends a ring of
  // aliases.
  for (u32 steps = 0; steps < alias_steps && t != 0 && c.types.kind_of(t) == ty::named; ++steps) {
    u32 d = c.types.first_of(t);
    if (c.decls.kind(d) != dk::alias_type || c.decls.targets[d] == 0) break;
    t = c.decls.targets[d];
  }
  return t;
}

u32 named_decl(const checker& c, u32 t) { return t != 0 && c.types.kind_of(t) == ty::named ? c.types.first_of(t) : 0; }

// The name of the i-th field of a declaration, counting only fields; 0 when
// it has fewer.
u32 field_name(const checker& c, u32 decl, u64 index) {
  if (decl == 0) return 0;
  u64 i = 0;
  for (u32 m : c.decls.list_view(c.decls.children[decl])) {
    if (c.decls.kind(m) != dk::field) continue;
    if (i++ == index) return c.decls.names[m];
  }
  return 0;
}

void escape_text(std::string_view bytes, std::string& out) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '"';
  // Unsigned matters: as signed chars, bytes from 0x80 up could be negative, pass the `< 0x20`
  // test and index `hex` out of bounds. They are copied unchanged, so UTF-8 text stays readable,
  // while a byte such as 0x1B becomes `\x1B`.
  for (unsigned char b : bytes) {
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 15];
    } else {
      out += static_cast<char>(b);
    }
  }
  out += '"';
}

void real_text(double v, std::string& out) {
  char text[64];
  std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
  std::string_view s(text, static_cast<size_t>(r.ptr - text));
  out += s;
  // Keeps a real from reading as an integer: 2 is printed as `2` and becomes `2.0`. The `e` covers
  // exponents such as `1e+30`, and the `n` covers `inf` and `nan`, which take no suffix.
  if (s.find_first_of(".en") == std::string_view::npos) out += ".0";
}

void number_text(const checker& c, const known& k, u32 shown, std::string& out) {
  if (shown != 0 && c.types.is_boolean(shown)) {
    out += magnitude_of(k.value) != 0 ? "true" : "false";
    return;
  }
  u32 d = named_decl(c, shown);
  if (d != 0 && c.decls.kind(d) == dk::enum_type) {
    // The first member with the same magnitude and sign gives the name, so of members sharing a
    // value the earliest is shown. Members with no value recorded are passed over, and a number
    // matching none is printed as digits.
    for (u32 m : c.decls.list_view(c.decls.children[d])) {
      if (c.decls.kind(m) != dk::enum_member) continue;
      u32 v = c.decl_value(m);
      if (v == 0 || v >= c.consts.knowns.size()) continue;
      const constant& have = c.consts.knowns[v].value;
      if (magnitude_of(have) == magnitude_of(k.value) && have.negative == k.value.negative) {
        out += c.decl_text(d);
        out += "::";
        out += c.decl_text(m);
        return;
      }
    }
  }
  if (k.value.negative) out += '-';
  out += std::to_string(magnitude_of(k.value));
}

}  // namespace

// A run in known_parts is its length followed by the part ids. If the first known with parts has 7
// and 9, the array holds 0, 2, 7, 9 and `parts` is 1: the count is at 1, and part 1 is at 1 + 1 +
// 1 = 3, which is 9.
u32 known_count(const checker& c, u32 id) {
  if (id >= c.consts.knowns.size()) return 0;
  u32 r = c.consts.knowns[id].parts;
  return r == 0 ? 0 : c.consts.known_parts[r];
}

u32 known_part(const checker& c, u32 id, u32 i) {
  if (i >= known_count(c, id)) return 0;
  return c.consts.known_parts[c.consts.knowns[id].parts + 1 + i];
}

// The span points straight into known_parts, so it must not be kept across an intern_known that
// may append there; known_as copies the parts first for that reason.
std::span<const u32> known_view(const checker& c, u32 id) {
  u32 n = known_count(c, id);
  if (n == 0) return {};
  return {c.consts.known_parts.p + c.consts.knowns[id].parts + 1, n};
}

std::string_view known_text(const checker& c, u32 id) {
  if (id >= c.consts.knowns.size() || c.consts.knowns[id].kind != kk::text) return {};
  u32 t = c.consts.knowns[id].text;
  return t < c.consts.known_texts.size() ? std::string_view(c.consts.known_texts[t]) : std::string_view{};
}

// Parts are compared by id alone. That is enough because they are interned themselves, so equal
// parts have equal ids and no deeper walk is needed.
bool same_known(const checker& c, const known& have, const known& k, std::span<const u32> parts,
                std::string_view text) {
  if (have.kind != k.kind || have.of != k.of || have.decl != k.decl || have.op != k.op || have.node != k.node ||
      have.file != k.file || have.value.negative != k.value.negative)
    return false;
  if (magnitude_of(have.value) != magnitude_of(k.value)) return false;
  if (k.kind == kk::real && have.value.word != k.value.word) return false;
  u32 n = have.parts == 0 ? 0 : c.consts.known_parts[have.parts];
  if (n != parts.size()) return false;
  for (u32 i = 0; i < n; ++i)
    if (c.consts.known_parts[have.parts + 1 + i] != parts[i]) return false;
  if (k.kind == kk::text) {
    std::string_view bytes = have.text < c.consts.known_texts.size() ? std::string_view(c.consts.known_texts[have.text]) : "";
    if (bytes != text) return false;
  }
  return true;
}

// Gives equal knowns one id, so callers can compare values by comparing ids. The contents come
// from `parts` and `text`; what `k.parts` holds is ignored.
u32 checker::intern_known(const known& k, std::span<const u32> parts, std::string_view text) {
  u64 h = known_hash(k, parts, text);
  id_index::cursor cur = consts.known_index.walk(h);
  // The index gives ids plus one, with 0 ending the walk. Different knowns may share a hash, so
  // each candidate is compared in full.
  while (u32 plus = consts.known_index.next(cur))
    if (same_known(*this, consts.knowns[plus - 1], k, parts, text)) return plus - 1;
  known made = k;
  // `k` may be a copy of a stored known, as in known_as, and would otherwise carry that known's
  // run along even when `parts` is empty.
  made.parts = 0;
  if (!parts.empty()) {
    // Run 0 stands for no parts, so the first run begins past one empty entry.
    if (consts.known_parts.length() == 0) consts.known_parts.append(0);
    made.parts = static_cast<u32>(consts.known_parts.length());
    consts.known_parts.append(static_cast<u32>(parts.size()));
    consts.known_parts.extend(parts);
  }
  if (k.kind == kk::text) {
    made.text = static_cast<u32>(consts.known_texts.size());
    consts.known_texts.emplace_back(text);
  }
  u32 id = static_cast<u32>(consts.knowns.size());
  consts.knowns.push_back(made);
  consts.known_index.add(h, id);
  return id;
}

namespace {

// The number or real known of a value with no type, through the value index.
u32 lookup_value(checker& ch, constant c) {
  // This index is keyed by the value alone, apart from known_index. On a miss intern_known may
  // still return a known made earlier by another route, and its id is then added here too.
  u64 h = mix_in(mix_in(mix_in(0, c.word), c.negative ? 1 : 0), c.floating ? 1 : 0);
  id_index::cursor cur = ch.consts.value_index.walk(h);
  while (u32 plus = ch.consts.value_index.next(cur)) {
    const known& have = ch.consts.knowns[plus - 1];
    if (have.value == c && have.of == 0) return plus - 1;
  }
  known k;
  k.kind = c.floating ? kk::real : kk::number;
  k.value = c;
  u32 id = ch.intern_known(k, {}, {});
  ch.consts.value_index.add(h, id);
  return id;
}

}  // namespace

u32 checker::value_known_slowly(constant c) {
  // Zero has no sign, and a real is not told apart by this flag, so it is cleared before any
  // lookup. Otherwise one value could get two ids. known_number clears it in the same cases.
  if (c.word == 0 || c.floating) c.negative = false;
  bool small = !c.floating && !c.negative && c.word < known_store::small_words;
  // At most one known of the index holds a value with no type, so the id
  // kept for a small or recent value is the one the lookup would find.
  const u64 key = (c.word ^ (c.negative ? 1 : 0) ^ (c.floating ? 2 : 0)) * 0x9E3779B97F4A7C15ull;
  // The multiplication spreads the value into the top bits, which pick the slot. Different values
  // can meet there: 5 and -4 give the same key, as 4 ^ 1 is 5. Hence the full comparison below; a
  // newcomer simply replaces what the slot held.
  known_store::recent_value& seen = consts.recent_values[key >> (64 - known_store::recent_bits)];
  if (seen.plus != 0 && seen.word == c.word && seen.negative == c.negative && seen.floating == c.floating)
    return seen.plus - 1;
  u32 id = lookup_value(*this, c);
  if (small) consts.small_values.put(c.word, id + 1);
  seen = {c.word, id + 1, c.negative, c.floating};
  return id;
}

std::string_view operator_text(tk op) {
  switch (op) {
    case tk::equals: case tk::negate: case tk::noteq: case tk::less: case tk::lesseq: case tk::more:
    case tk::moreeq: case tk::plus: case tk::minus: case tk::star: case tk::slash: case tk::modulo:
    case tk::logand: case tk::logor: case tk::bitand_: case tk::bitor_: case tk::bitxor: case tk::bitnot:
    case tk::lshift: case tk::rshift:
      return tk::text(op);
    default: return "?";
  }
}

// Appends to `out` and calls itself for parts with a greater depth. Id 0, an id outside the table
// and nesting past the limit all print as `...`, so a missing part never stops the rest from being
// written.
void describe_known(const checker& c, u32 id, std::string& out, u32 depth) {
  if (depth > text_depth || id == 0 || id >= c.consts.knowns.size()) {
    out += "...";
    return;
  }
  const known k = c.consts.knowns[id];
  u32 shown = display_type(c, k.of);
  u32 sd = named_decl(c, shown);
  switch (k.kind) {
    case kk::invalid: out += '?'; return;
    case kk::number: number_text(c, k, shown, out); return;
    case kk::real: real_text(real_of(k.value), out); return;
    case kk::text: escape_text(known_text(c, id), out); return;
    case kk::fields: {
      u32 n = known_count(c, id);
      // A struct prints with its type and field names, as `T{ a = 1, b = 2 }`. Spans, slices and
      // everything else made of parts print as a plain list, `[1, 2]`.
      if (sd != 0 && c.decls.kind(sd) == dk::struct_type && c.decls.names[sd] != word::span &&
          c.decls.names[sd] != word::slice) {
        describe_into(c, k.of, out, depth + 1);
        out += '{';
        if (n == 0) {
          out += '}';
          return;
        }
        for (u32 i = 0; i < n; ++i) {
          out += i == 0 ? " " : ", ";
          // Parts are paired with fields by position, field_name skipping members that are not
          // fields. A part with no matching field is written without a name.
          if (u32 name = field_name(c, sd, i)) {
            out += c.nms->text(name);
            out += " = ";
          }
          describe_known(c, known_part(c, id, i), out, depth + 1);
        }
        out += " }";
        return;
      }
      out += '[';
      for (u32 i = 0; i < n; ++i) {
        if (i) out += ", ";
        describe_known(c, known_part(c, id, i), out, depth + 1);
      }
      out += ']';
      return;
    }
    case kk::held:
      describe_into(c, k.of, out, depth + 1);
      out += "{ ";
      // For this kind the value's word is the index of the one field that is set, and part 0 is
      // what it holds.
      if (u32 name = field_name(c, sd, k.value.word)) {
        out += c.nms->text(name);
        out += " = ";
      }
      describe_known(c, known_part(c, id, 0), out, depth + 1);
      out += " }";
      return;
    case kk::null_lit: out += "null"; return;
    case kk::function:
    case kk::param: out += c.decl_text(k.decl); return;
    case kk::address:
      out += '&';
      out += c.decl_text(k.decl);
      return;
    case kk::unary:
      out += operator_text(k.op);
      describe_known(c, known_part(c, id, 0), out, depth + 1);
      return;
    case kk::binary:
      for (u32 i = 0; i < 2; ++i) {
        if (i) {
          out += ' ';
          out += operator_text(k.op);
          out += ' ';
        }
        u32 p = known_part(c, id, i);
        // An operand that is itself binary is put in parentheses whatever the operators'
        // precedence, so the grouping is always visible: `(a * 2) + 1`.
        bool wrap = p != 0 && p < c.consts.knowns.size() && c.consts.knowns[p].kind == kk::binary;
        if (wrap) out += '(';
        describe_known(c, p, out, depth + 1);
        if (wrap) out += ')';
      }
      return;
    case kk::cast:
      describe_known(c, known_part(c, id, 0), out, depth + 1);
      out += " as ";
      describe_into(c, k.of, out, depth + 1);
      return;
    case kk::opaque: out += "..."; return;
    default: return;
  }
}

// The unaliased type decides how the value is converted, but the known keeps `type` as given, so a
// value typed by an alias and one typed by its target are different knowns.
u32 known_number(checker& c, constant value, u32 type) {
  u32 u = unalias(c, type);
  bool floating = u != 0 && c.types.is_float(u);
  if (floating && !value.floating) value = real_constant(as_real(value));
  // Rounds through 32 bits so the stored value is the one the type can hold: 0.1 becomes about
  // 0.10000000149. Without it, constants that are equal at that width would get different ids.
  if (floating && value.floating &&
      ((c.types.kind_of(u) == ty::floating && c.types.first_of(u) == 32) || c.types.kind_of(u) == ty::untyped_float32))
    value = real_constant(static_cast<double>(static_cast<float>(real_of(value))));
  if (!value.floating && value.word == 0) value.negative = false;
  if (value.floating) value.negative = false;
  known k;
  k.kind = value.floating ? kk::real : kk::number;
  k.of = type;
  k.value = value;
  return c.intern_known(k, {}, {});
}

// Ids are shared, so the known is never changed in place; a retyped one is interned instead.
// Numbers go through known_number because their value may change too, as 3 becomes 3.0 for a float
// type. For other kinds only the outer type changes and the parts keep theirs.
u32 known_as(checker& c, u32 id, u32 type) {
  if (id == 0 || type == 0 || id >= c.consts.knowns.size()) return id;
  const known k = c.consts.knowns[id];
  if (k.of == type) return id;
  if (k.kind == kk::number || k.kind == kk::real) return known_number(c, k.value, type);
  known copy = k;
  copy.of = type;
  std::span<const u32> view = known_view(c, id);
  // Parts and text are copied out because interning appends to the very stores these views point
  // into.
  std::vector<u32> parts(view.begin(), view.end());
  std::string bytes(known_text(c, id));
  return c.intern_known(copy, parts, bytes);
}

// A `value` type carries its constant's type first and the known's id second. For other types the
// first operand is taken as a declaration, which must be resolved before its target is read.
u32 constant_type(checker& c, u32 type) {
  if (type == 0) return 0;
  if (c.types.kind_of(type) == ty::value) return c.types.first_of(type);
  u32 d = c.types.first_of(type);
  if (d == 0 || d >= c.decls.count()) return 0;
  resolve_decl(c, d);
  return c.decls.targets[d];
}

// Turns a type that stands for a constant back into a known, the reverse of known_type. A
// parameter has no value yet, so it becomes a symbolic `param` known; types of other kinds give 0.
u32 constant_known(checker& c, u32 type) {
  if (type == 0) return 0;
  if (c.types.kind_of(type) == ty::value) return c.types.second_of(type);
  if (c.types.kind_of(type) != ty::param) return 0;
  known k;
  k.kind = kk::param;
  k.of = constant_type(c, type);
  k.decl = c.types.first_of(type);
  return c.intern_known(k, {}, {});
}

u32 known_type(checker& c, u32 id) {
  if (id == 0 || id >= c.consts.knowns.size()) return 0;
  const known k = c.consts.knowns[id];
  // A bare parameter still of its declared type is represented by the parameter's own type, so
  // both ways of reaching it give one id. If it was retyped, it becomes a `value` type that lists
  // the parameter.
  if (k.kind == kk::param && k.decl != 0 && k.of == c.decls.targets[k.decl]) return c.decls.types[k.decl];
  std::vector<u32> params;
  known_params(c, id, params, 0);
  return c.types.intern(ty::value, k.of, id, params);
}

// Collects the type of each parameter once, in the order first met. That order goes into the
// interned type in known_type, so changing the walk would change which types count as the same.
void known_params(const checker& c, u32 id, std::vector<u32>& out, u32 depth) {
  if (id == 0 || id >= c.consts.knowns.size() || depth > params_depth) return;
  const known& k = c.consts.knowns[id];
  if (k.kind == kk::param) {
    u32 t = c.decls.types[k.decl];
    for (u32 have : out)
      if (have == t) return;
    out.push_back(t);
    return;
  }
  for (u32 p : known_view(c, id)) known_params(c, p, out, depth + 1);
}

namespace {

bool symbolic(u8 kind) {
  return kind == kk::param || kind == kk::unary || kind == kk::binary || kind == kk::cast || kind == kk::opaque;
}

}  // namespace

// True when the known or anything nested in it is symbolic, so its value is not settled yet.
bool known_depends(const checker& c, u32 id) {
  if (id == 0 || id >= c.consts.knowns.size()) return false;
  if (symbolic(c.consts.knowns[id].kind)) return true;
  // Plain numbers and texts leave here without allocating the stack.
  if (c.consts.knowns[id].parts == 0) return false;
  // The walk keeps its own stack: values can nest deeply through their parts.
  std::vector<u32> stack{id};
  while (!stack.empty()) {
    u32 k = stack.back();
    stack.pop_back();
    if (k == 0 || k >= c.consts.knowns.size()) continue;
    if (symbolic(c.consts.knowns[k].kind)) return true;
    for (u32 p : known_view(c, k)) stack.push_back(p);
  }
  return false;
}

}  // namespace analyzer
