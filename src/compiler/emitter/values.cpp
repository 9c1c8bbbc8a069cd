// Expression values: the entry that converts to the type the checker chose,
// the dispatcher over node kinds, names, members, literals, and the makers of
// constants, zero values and texts.
#include <cmath>

#include "compiler/emitter/emitter.h"
#include "compiler/intermediate/numbers.h"

namespace compiler {

namespace {

using intermediate::bits_of_real;
using intermediate::real_of;

constexpr double two_63 = 9223372036854775808.0;
constexpr double two_64 = 18446744073709551616.0;

// A real truncated toward zero into a word, 0 for negatives and NaN, all
// ones from 2^64 up.
uint64_t saturated(double y) {
  if (!(y > 0)) return 0;
  if (y >= two_64) return ~uint64_t(0);
  if (y >= two_63) return static_cast<uint64_t>(y - two_63) | (uint64_t(1) << 63);
  return static_cast<uint64_t>(y);
}

}  // namespace

// A plain literal between its quotes, or a triple-quoted block whose lines
// lose the closing line's indentation and their trailing blanks.
void emitter::decode_literal(std::string_view t, std::string& out) {
  size_t m = t.size();
  if (m >= 6 && t.substr(0, 3) == "\"\"\"") {
    std::string_view inner = t.substr(3, m - 6);
    size_t n = inner.size();
    size_t f = inner.find('\n');
    if (f == std::string_view::npos) f = n;
    size_t last = inner.rfind('\n');
    size_t e = last == std::string_view::npos ? 0 : last + 1;
    if (f >= n || f >= e) return;
    size_t pos = f + 1;
    size_t w = n - e;
    while (pos < e) {
      size_t end = inner.find('\n', pos);
      if (end == std::string_view::npos || end >= e) end = e;
      size_t start = pos;
      for (size_t k = 0; k < w && start < end && (inner[start] == ' ' || inner[start] == '\t'); ++k) ++start;
      size_t stop = end;
      while (stop > start && (inner[stop - 1] == ' ' || inner[stop - 1] == '\t')) --stop;
      checked::decode_text(inner.substr(start, stop - start), out);
      out += '\n';
      pos = end + 1;
    }
    return;
  }
  if (m >= 2) checked::decode_text(t.substr(1, m - 2), out);
}

// What `value` and `raw` do for a node whose row is read already: nearly
// every node lowered comes through here, so the row is read once.
[[gnu::always_inline]] inline operand emitter::raw_in(uint32_t node, const checked::result_row& row) {
  uint64_t saved = build.pos;
  at_node(node);
  // A local in hand, the commonest node lowered, is read here rather than
  // through the dispatcher; `raw_node` does the same for it.
  uint32_t local = 0;
  nk kind = nk{};
  if (row.type != 0 && (row.flags & rf::reflected) == 0) {
    kind = q().node_kind(node);
    if (kind == nk::name || kind == nk::path) {
      uint32_t d = q().ref_at(node);
      if ((d & ref_local) != 0) local = local_of(d & ref_low);
    }
  }
  // The operand is made where it is returned, here as in the callers below.
  // The local's place is loaded where it lies: loading declares nothing.
  operand o = local != 0 ? load(locals[local - 1].place) : raw_node(node, row, kind);
  build.pos = saved;
  return o;
}

[[gnu::always_inline]] inline operand emitter::value_in(uint32_t node, const checked::result_row& row) {
  uint32_t t = row.converted;
  auto known_value = [&] {
    constant v = q().value_at(node);
    uint32_t used = t;
    if (q().type_kind(t) == ty::untyped_int && !v.negative && !v.floating && v.word > 9223372036854775807ull)
      used = bt::uint64;
    return known(v, used);
  };
  bool direct = (row.flags & rf::known) != 0 && t != 0 && c.is_scalar_type(t);
  operand o = direct ? known_value() : raw_in(node, row);
  if (!direct && o.kind != t && t != 0) o = convert_between(o, t);
  return o;
}

operand emitter::value(uint32_t node) { return value_in(node, q().results_of(node)); }

operand emitter::value_as(uint32_t node, uint32_t type) {
  checked::result_row row = q().results_of(node);
  // One operand, built where it is returned: each level's copy of it would
  // cost more than the level's own test.
  operand o = (row.flags & rf::known) != 0 && type != 0 && c.is_scalar_type(type) ? known(q().value_at(node), type)
                                                                                  : value_in(node, row);
  if (o.kind != type && type != 0) o = convert_between(o, type);
  return o;
}

operand emitter::value_of_type(uint32_t node) {
  checked::result_row row = q().results_of(node);
  uint32_t t = row.type;
  if ((row.flags & rf::known) != 0 && t != 0 && c.is_scalar_type(t)) return known(q().value_at(node), t);
  return raw_in(node, row);
}

operand emitter::raw(uint32_t node) { return raw_in(node, q().results_of(node)); }

// The kinds that hand their node straight on are told apart here, the rest
// in `raw_node_slowly`: with nothing of its own on the stack, this part
// saves few registers for the nodes it passes on.
operand emitter::raw_node(uint32_t node, const checked::result_row& row, nk kind) {
  uint32_t t = row.type;
  if (node == 0 || t == 0) return raw_node_slowly(node, row);
  if ((row.flags & rf::reflected) != 0) return reflected_value(node);
  switch (kind) {
    case nk::name:
    case nk::path: return name_value(node, t);
    case nk::number:
    case nk::character:
    case nk::boolean: return known(q().value_at(node), t);
    case nk::string: return text_literal(node);
    case nk::istring: return interpolated(node);
    case nk::unary: return unary(node);
    case nk::reference: return reference(node);
    case nk::binary: return binary(node);
    case nk::assign: return assign(node);
    case nk::ternary: return ternary(node);
    case nk::member:
    case nk::member_of: return member_value(node);
    case nk::match_value: return lower_match(node, true);
    case nk::lambda: return lambda_value(node);
    case nk::cast: return cast(node);
    case nk::slice: return slice(node);
    case nk::range: return range_value(node);
    case nk::is_test: return is_test(node);
    case nk::fallback: return fallback(node);
    default: return raw_node_slowly(node, row);
  }
}

[[gnu::noinline]] operand emitter::raw_node_slowly(uint32_t node, const checked::result_row& row) {
  uint32_t t = row.type;
  if (node == 0) return zero_value(0);
  // What the checker left without a type (what it does not check yet) is
  // never lowered.
  if (t == 0) {
    problem(node, "The expression is not lowered.");
    return zero_value(0);
  }
  auto kept_value = [&](operand o) {
    if (o.address != 0) keep(o);
    return o;
  };
  switch (q().node_kind(node)) {
    case nk::null_lit: return zero_value(row.converted);
    case nk::postfix: return step(node, q().left_of(node), false);
    case nk::call: return kept_value(call(node));
    case nk::type_args: return function_value(node, q().ref_at(node));
    case nk::index: {
      if (!indexes_through_at(node)) return load(place_of(node));
      uint32_t object = q().left_of(node);
      uint32_t ot = unalias(q().reached(object_type(object)));
      if (c.viewed(ot) != 0) return reference_to(t, element_place(node));
      return accessor_call(node, q().ref_at(node), object, q().right_of(node));
    }
    case nk::old_value: {
      // Taken where its post-condition stands, into a local of its own.
      if (uint32_t local = local_of(node)) return load(locals[local - 1].place);
      problem(node, "The expression is not lowered.");
      return zero_value(t);
    }
    case nk::array: {
      operand o = array_literal(node, t);
      return c.viewed(unalias(t)) == 0 ? kept_value(o) : o;
    }
    case nk::construct: return kept_value(construct(node));
    default:
      // What is left comes with later work.
      problem(node, "The expression is not lowered.");
      return zero_value(t);
  }
}

operand emitter::name_value(uint32_t node, uint32_t t) {
  uint32_t d = q().ref_at(node);
  if ((d & ref_local) != 0) {
    // Most names are locals in hand: their place is read here, rather than
    // asking the node's kind and reference again in `place_of`.
    if (uint32_t local = local_of(d & ref_low)) return load(locals[local - 1].place);
    return load(place_of(node));
  }
  if ((d & ref_param) != 0) return known_argument(d & ref_low, t);
  if (d == 0) {
    problem(node, "The name refers to nothing.");
    return zero_value(t);
  }
  switch (q().decl_kind(d)) {
    case dk::function: return function_value(node, d);
    case dk::variable: return load(global_place(d));
    case dk::enum_member: return known(q().known_at(q().decl_known(d)).value, t);
    default: problem(node, "The name is no value."); return zero_value(t);
  }
}

operand emitter::member_value(uint32_t node) {
  // A field, the commonest member read, is no property: its place is found
  // here rather than through `place_of`, which would read the node's kind
  // and reference again and place the node where `raw_in` placed it.
  uint32_t d = q().ref_at(node);
  if (is_decl_ref(d) && q().decl_kind(d) == dk::field) return load(field_place(node, d));
  uint32_t property = property_of(node);
  if (property == 0) return load(place_of(node));
  operand self = receiver_of(q().left_of(node), writer_of(node) != 0);
  return property_get(property, self, node);
}

operand emitter::text_literal(uint32_t node) {
  uint32_t t = q().type_at(node);
  uint32_t target = q().converted(node);
  if (!c.is_string(target) && c.viewed(target) == 0) target = q().settle(t);
  std::string bytes;
  decode_literal(q().text_of(node), bytes);
  return text_value(bytes, target);
}

operand emitter::known(constant v, uint32_t type) {
  // Read in place: only constants are added below.
  const layout& l = shape_now(type);
  if (l.kind == lk::floating) {
    double x = v.floating ? real_of(v.word) : static_cast<double>(v.word);
    if (!v.floating && v.negative) x = -x;
    if (l.bits <= 32) x = static_cast<double>(static_cast<float>(x));
    return operand::one(type, build.real(bits_of_real(x)));
  }
  uint64_t w;
  if (v.floating) {
    double x = real_of(v.word);
    if (x < 0) {
      // Past the range of a signed word a negative real saturates, as the
      // conversions of reals to words do.
      if (-x > two_63)
        w = l.kind == lk::signed_ ? uint64_t(1) << 63 : 0;
      else
        w = ~saturated(-x) + 1;
    } else {
      w = saturated(x);
    }
  } else {
    w = v.negative ? ~v.word + 1 : v.word;
  }
  return operand::one(type, build.word(w));
}

operand emitter::zero_value(uint32_t type) {
  // Read in place; the size is read before the temporary, which may lay
  // out a type, is made.
  const layout& l = shape_now(type);
  if (in_memory(l)) {
    uint64_t size = l.size;
    uint32_t temporary = temporary_of(type);
    if (size != 0) build.clear(temporary, size);
    return operand::at(type, temporary);
  }
  operand o;
  o.kind = type;
  o.count = word_count(l);
  for (uint32_t w = 0; w < o.count; ++w) o.words[w] = l.kind == lk::floating ? build.real(0) : build.word(0);
  return o;
}

operand emitter::text_value(std::string_view bytes, uint32_t type) {
  uint32_t d = c.text_datum(bytes);
  if (c.is_string(type)) {
    open_text(type);
    build.effect(op::format_text, {}, d, 0);
    return owned_text(type);
  }
  uint32_t temporary = temporary_of(type);
  uint32_t data = bytes.empty() ? build.word(0) : build.value(op::datum, {}, vt::word, d, 0);
  build.store(access::i64, temporary, data, 0);
  build.store(access::i64, temporary, build.word(bytes.size()), 8);
  return operand::at(type, temporary);
}

}  // namespace compiler
