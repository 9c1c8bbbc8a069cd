// The values known of checked expressions: read from what expression
// checking recorded per node, computed when every operand is known, and
// left symbolic when an operand depends on parameters; with conversions as
// `as` makes them, the arithmetic of two knowns and the zero values of types.
#include <cmath>
#include <utility>

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/constants/constants.h"
#include "analyzer/checker/constants/evaluation.h"
#include "analyzer/checker/knowns/knowns.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/named.h"
#include "analyzer/checker/resolve.h"

namespace analyzer {

namespace {

// Values come from a recursive walk: `known_of` evaluates a node and applies the implicit
// conversion recorded on it, while `known_raw` picks the work by node kind and calls `known_of`
// again for operands. Results are ids of interned records, and 0 travels upward as soon as a
// needed part is not known. `known_zero` fills the fields a construction leaves out and may itself
// evaluate field initializers, so the two recursions meet. Nodes are read through the current
// file's table in `c.at`, which `known_in` switches and puts back. Interning can end views into
// the records, so what is needed of one is read first.
constexpr u32 deepest_value = 32;
constexpr u32 deepest_zero = 16;
constexpr u32 reference_levels = 8;
constexpr u32 no_field = 0xFFFFFFFFu;
// Marks a reference whose low bits are the syntax node of a local: 0x80000005 is node 5. With
// neither this bit nor `type_bit` set, a reference is an index into `c.decls`.
constexpr u32 local_bit = 0x80000000u;
constexpr u32 type_bit = 0x40000000u;
constexpr u32 low_bits = 0x3FFFFFFFu;
// Bounds all evaluations in progress together, because some calls start their own `depth` again at
// 0.
constexpr u32 deepest_nesting = 256;
// 1,048,576 elements; an array of exactly that length still gets a zero.
constexpr u32 longest_zero = 1u << 20;

// Counts one computation in progress for as long as it lives.
struct nesting {
  checker& c;
  // Paired with the destructor, so each early return in `known_of` and `known_zero` gives its
  // level back.
  explicit nesting(checker& k) : c(k) { ++c.depths.known_nesting; }
  ~nesting() { --c.depths.known_nesting; }
  // The count includes this object: the 256th level still runs and the 257th gives up.
  bool too_deep() const { return c.depths.known_nesting > deepest_nesting; }
};

// An id out of range reads record 0, so that record must exist. The reference points into the
// shared storage and should not be kept across a call that interns.
const known& record_of(const checker& c, u32 id) { return c.consts.knowns[id < c.consts.knowns.size() ? id : 0]; }
u8 kind_of_known(const checker& c, u32 id) { return record_of(c, id).kind; }
bool is_scalar(const checker& c, u32 id) {
  u8 k = kind_of_known(c, id);
  return k == kk::number || k == kk::real;
}

u32 made(checker& c, u8 kind, u32 of, std::span<const u32> parts = {}, std::string_view text = {}) {
  known k;
  k.kind = kind;
  k.of = of;
  return c.intern_known(k, parts, text);
}

// The value of a union: `value` says which field is held and the only part is that field's known.
// Field 2 holding known 7 gives value 2 and parts {7}.
u32 held(checker& c, u32 of, u32 index, u32 part) {
  known k;
  k.kind = kk::held;
  k.of = of;
  k.value = integer_of(index, false);
  return c.intern_known(k, {&part, 1}, {});
}

// Does not follow aliases, so callers pass a type that has been through `unalias`.
u32 named_decl_of(const checker& c, u32 t) { return t != 0 && c.types.kind_of(t) == ty::named ? c.types.first_of(t) : 0; }

// The fields of a named struct or union, each with its type as the named
// type's arguments make it.
std::vector<std::pair<u32, u32>> fields_of(checker& c, u32 u) {
  std::vector<std::pair<u32, u32>> out;
  u32 d = named_decl_of(c, u);
  if (d == 0) return out;
  std::vector<u32> params = c.decls.list_of(c.decls.params[d]);
  std::vector<u32> args = c.types.parts_of(u);
  for (u32 m : c.decls.list_of(c.decls.children[d])) {
    // Members that are not fields take no index, just as in `field_index`. Slots, parts and `held`
    // indexes rely on the two counting alike: for field x, a function, field y, both give y index
    // 1.
    if (c.decls.kind(m) != dk::field) continue;
    resolve_decl(c, m);
    u32 t = c.decls.types[m];
    // With parameters {T} and arguments {i32}, a field declared T comes out as i32. When the
    // counts differ the declared type stays as written.
    if (t != 0 && params.size() == args.size()) t = c.types.substitute(t, params, args);
    out.emplace_back(m, t);
  }
  return out;
}

// A type reached through references and pointers, its aliases followed.
u32 reached_type(checker& c, u32 t) {
  t = unalias(c, t);
  // Aliases are followed again after each step, since a reference may lead to one. After 8 levels
  // the type reached is returned even if it is still a reference or pointer.
  for (u32 level = 0; level < reference_levels && t != 0; ++level) {
    u8 k = c.types.kind_of(t);
    if (k != ty::reference && k != ty::pointer) break;
    t = unalias(c, c.types.first_of(t));
  }
  return t;
}

// A member that a trait asks for: its owner (or its property's owner) is a
// trait, and it declares no receiver of its own.
bool asked_by_trait(const checker& c, u32 d) {
  u32 o = c.decls.owners[d];
  if (o != 0 && c.decls.kind(o) == dk::property) o = c.decls.owners[o];
  return o != 0 && c.decls.kind(o) == dk::trait_type && !receiver_declared(c, d);
}

// A trait's constant written through a type parameter, as `T::size`.
u32 asked_value(checker& c, u32 node, u32 r, u32 want) {
  nk k = c.kind_of(node);
  if ((k != nk::path && k != nk::type_name) || c.segment_count(node) != 2) return 0;
  u32 b = bound(c, c.segment_name(node, 0));
  if ((b & local_bit) != 0 || (b & type_bit) == 0) return 0;
  u32 type = b & low_bits;
  u32 u = unalias(c, type);
  if (u == 0) return 0;
  u32 through = 0;
  // For a type parameter the name is looked up in its bounds, and the member found must be the
  // very declaration the node refers to. The owner found there is passed on; for any other type
  // `through` stays 0.
  if (c.types.kind_of(u) == ty::param) {
    found f = find_in_bounds(c, u, c.decls.names[r]);
    if (f.decl != r) return 0;
    through = f.owner;
  }
  u32 stands = asked_constant(c, type, r, through);
  if (stands == 0) return 0;
  return known_as(c, constant_known(c, stands), want);
}

u32 by_reference(checker& c, u32 node, u32 want, u32 t, u32 depth) {
  u32 r = c.ref_at(node);
  if (r == 0) return 0;
  if (r & local_bit) {
    u32 declared = r & low_bits;
    // Only a constant local can be read from its initializer; another may have been assigned
    // since.
    if (c.kind_of(declared) != nk::variable || !c.node_has(declared, nf::constant)) return 0;
    // The step in depth makes constants that lead back to themselves end in 0 instead of recursing
    // without limit.
    u32 init = c.record(declared, ri::variable::init);
    return init == 0 ? 0 : known_of(c, init, want, depth + 1);
  }
  if (r & type_bit) {
    u32 type = r & low_bits;
    return is_constant_arg(c, type) ? known_as(c, constant_known(c, type), want) : 0;
  }
  // Checked before any column of `c.decls` is read with this index.
  if (r >= c.decls.count()) return 0;
  u8 dkind = c.decls.kind(r);
  if (dkind == dk::function) {
    known k;
    k.kind = kk::function;
    k.of = t;
    k.decl = r;
    return c.intern_known(k, {}, {});
  }
  if (dkind != dk::variable) return 0;
  // Comes before the initializer is looked at, because the value belongs to the type the path is
  // written through, not to the trait's declaration.
  if (asked_by_trait(c, r)) return asked_value(c, node, r, want);
  if (!c.decls.has(r, df::constant)) return 0;
  resolve_decl(c, r);
  evaluate_constant(c, r);
  u32 init = c.record_in(r, ri::variable::init);
  if (init == 0) return 0;
  // The initializer is evaluated in its own file and as the declared type; only the result is
  // retyped to what this use wants.
  return known_as(c, known_in(c, c.decls.files[r], init, c.decls.types[r], depth + 1), want);
}

u32 member_value(checker& c, u32 node, u32 want, u32 t, u32 depth) {
  u32 operand = c.left_of(node);
  u32 name = c.name_of(node);
  u32 seen = reached_type(c, c.type_at(operand));
  // A fixed array's length is part of its type, so it is known even when the operand's value is
  // not, also through references and pointers. The type's first part stands for the length.
  if (seen != 0 && c.types.kind_of(seen) == ty::fixed && c.types.part_count(seen) != 0 && name == word::length)
    return known_as(c, constant_known(c, c.types.part_at(seen, 0)), want);
  u32 b = known_of(c, operand, 0, depth + 1);
  if (b == 0) return 0;
  if (known_depends(c, b)) return known_over(c, kk::opaque, node, {&b, 1});
  u8 bk = kind_of_known(c, b);
  // The length counts decoded bytes, not characters of the source.
  if (bk == kk::text && name == word::length) return known_number(c, integer_of(known_text(c, b).size(), false), t);
  if (bk == kk::fields) {
    u32 i = field_index(c, record_of(c, b).of, name);
    if (i != no_field && i < known_count(c, b)) return known_as(c, known_part(c, b, i), want);
  }
  return 0;
}

u32 index_value(checker& c, u32 node, u32 want, u32 t, u32 depth) {
  u32 b = known_of(c, c.left_of(node), 0, depth + 1);
  // The index is not evaluated when the base is already unknown.
  u32 i = b == 0 ? 0 : known_of(c, c.right_of(node), 0, depth + 1);
  if (b == 0 || i == 0) return 0;
  if (known_depends(c, b) || known_depends(c, i)) {
    u32 parts[2] = {b, i};
    return known_over(c, kk::opaque, node, parts);
  }
  const known& ik = record_of(c, i);
  if (ik.kind != kk::number || ik.value.negative) return 0;
  u64 at = ik.value.word;
  u8 bk = kind_of_known(c, b);
  // Compared as 64 bits before narrowing, so index 4294967296 is out of range rather than wrapping
  // to part 0.
  if (bk == kk::fields && at < known_count(c, b)) return known_as(c, known_part(c, b, static_cast<u32>(at)), want);
  if (bk == kk::text) {
    std::string_view bytes = known_text(c, b);
    // The cast keeps bytes above 127 positive: byte 0xFF gives 255 whether or not `char` is
    // signed.
    if (at < bytes.size()) return known_number(c, integer_of(static_cast<u8>(bytes[at]), false), t);
  }
  return 0;
}

u32 array_value(checker& c, u32 node, u32 want, u32 depth) {
  u32 type = c.type_at(node);
  u32 u = unalias(c, type);
  // Each item is evaluated as the element type; with 0, when the type is not a fixed array, items
  // keep their own types.
  u32 element = u != 0 && c.types.kind_of(u) == ty::fixed ? c.types.first_of(u) : 0;
  std::vector<u32> parts;
  for (u32 item : c.run_view(c.left_of(node))) {
    u32 v = known_of(c, item, element, depth + 1);
    if (v == 0) return 0;
    parts.push_back(v);
  }
  return known_as(c, made(c, kk::fields, type, parts), want);
}

u32 construct_value(checker& c, u32 node, u32 want, u32 depth) {
  u32 type = c.type_at(node);
  u32 u = unalias(c, type);
  u32 d = named_decl_of(c, u);
  if (d == 0) return 0;
  // Copied: the run lives in the syntax tree, the checks below may switch files.
  std::vector<u32> inits;
  for (u32 item : c.run_view(c.right_of(node))) inits.push_back(item);
  std::vector<std::pair<u32, u32>> fields = fields_of(c, u);
  u8 dkind = c.decls.kind(d);
  if (dkind == dk::union_type) {
    if (inits.empty()) return known_as(c, known_zero(c, type, 0), want);
    u32 first = inits[0];
    // A union's field is only ever given by its name.
    if (c.kind_of(first) != nk::field_init || !c.node_has(first, nf::named)) return 0;
    u32 i = field_index(c, type, c.name_of(first));
    if (i == no_field || i >= fields.size()) return 0;
    u32 v = known_of(c, c.left_of(first), fields[i].second, depth + 1);
    if (v == 0) return 0;
    return known_as(c, held(c, type, i, v), want);
  }
  if (dkind != dk::struct_type) return 0;
  // No known has id 0, so 0 can mark a field that was not given.
  std::vector<u32> slots(fields.size(), 0);
  u32 position = 0;
  for (u32 item : inits) {
    if (c.kind_of(item) != nk::field_init) return 0;
    // Only unnamed initializers advance the position. For fields a, b, c the list `1, c: 3, 2`
    // fills slots 0, 2 and 1.
    u32 i = c.node_has(item, nf::named) ? field_index(c, type, c.name_of(item)) : position++;
    if (i == no_field || i >= fields.size()) return 0;
    u32 v = known_of(c, c.left_of(item), fields[i].second, depth + 1);
    if (v == 0) return 0;
    slots[i] = v;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (slots[i] != 0) continue;
    u32 f = fields[i].first;
    u32 init = c.record_in(f, ri::field::init);
    // A default is evaluated in the file that declares the field, with the type the arguments give
    // it. The zero starts at depth 0 because its limit counts nested types, not expressions.
    slots[i] = init != 0 ? known_in(c, c.decls.files[f], init, fields[i].second, depth + 1)
                         : known_zero(c, fields[i].second, 0);
    if (slots[i] == 0) return 0;
  }
  return known_as(c, made(c, kk::fields, type, slots), want);
}

// Whether values of the type are single-precision reals.
bool single_real(checker& c, u32 t) {
  u32 u = unalias(c, t);
  if (u == 0) return false;
  u8 k = c.types.kind_of(u);
  return (k == ty::floating && c.types.first_of(u) == 32) || k == ty::untyped_float32;
}

u32 literal_value(checker& c, u32 node, u32 t) {
  std::string_view text = c.text_of(node);
  switch (c.kind_of(node)) {
    case nk::number: {
      if (c.token_kind(node) == tk::float_) {
        double v = single_real(c, t) ? static_cast<double>(read_real32(text)) : read_real(text);
        return known_number(c, real_constant(v), t);
      }
      constant v;
      if (read_integer(text, v)) return known_number(c, v, t);
      // Too large for an integer, but a real can hold it.
      u32 u = unalias(c, t);
      if (u != 0 && c.types.is_float(u)) return known_number(c, real_constant(read_real(text)), t);
      return 0;
    }
    case nk::character: return known_number(c, integer_of(read_character(text), false), t);
    case nk::boolean: return known_number(c, truth_of(c.token_kind(node) == tk::kw_true), t);
    case nk::string: {
      // Without both quotes there is nothing to decode, and `size() - 2` below would wrap to a
      // huge length.
      if (text.size() < 2) return 0;
      // A text block's bytes are what its lines give once their indent is
      // taken off, which this check does not work out yet.
      if (text.size() >= 6 && text.substr(0, 3) == "\"\"\"") return 0;
      std::string bytes;
      decode_text(text.substr(1, text.size() - 2), bytes);
      return made(c, kk::text, t, {}, bytes);
    }
    case nk::null_lit: return made(c, kk::null_lit, t);
    default: return 0;
  }
}

}  // namespace

u32 known_of(checker& c, u32 node, u32 want, u32 depth) {
  if (node == 0 || depth > deepest_value) return 0;
  nesting n(c);
  if (n.too_deep()) return 0;
  u32 conv = c.converted(node);
  if (conv == 0 || conv == c.type_at(node)) return known_raw(c, node, want, depth);
  // Evaluated without `want`, so the implicit conversion starts from the value in its own type;
  // `want` is applied last.
  u32 k = known_raw(c, node, 0, depth);
  if (k == 0) return 0;
  u32 u = unalias(c, conv);
  u32 d = named_decl_of(c, u);
  // Converting to a union wraps the value as one of its fields. A value that depends on parameters
  // is only retyped, as its field cannot be chosen yet.
  if (d != 0 && c.decls.kind(d) == dk::union_type && !known_depends(c, k)) {
    std::vector<std::pair<u32, u32>> fields = fields_of(c, u);
    u32 settled = unalias(c, settle(c, record_of(c, k).of));
    u32 index = 0;
    // Aliases are followed on both sides, so a field declared through an alias still matches; the
    // first match wins.
    for (size_t i = 0; i < fields.size(); ++i)
      if (unalias(c, fields[i].second) == settled) {
        index = static_cast<u32>(i);
        break;
      }
    u32 part = known_as(c, k, fields.empty() ? 0 : fields[index].second);
    return known_as(c, held(c, conv, index, part), want);
  }
  return known_as(c, known_as(c, k, conv), want);
}

u32 known_raw(checker& c, u32 node, u32 want, u32 depth) {
  if (node == 0 || depth > deepest_value) return 0;
  u32 t = want != 0 ? want : settle(c, c.type_at(node));
  // A real literal given an `f32` is read again from its text, so that it
  // is rounded once rather than through the f64 recorded for it.
  bool single_literal = c.kind_of(node) == nk::number && c.token_kind(node) == tk::float_ && single_real(c, t);
  // A value that checking recorded is used as it is, so the cases below run mainly for text,
  // aggregates and symbolic values.
  if (c.is_known(node) && !single_literal) return known_number(c, c.value_at(node), t);
  switch (c.kind_of(node)) {
    case nk::number:
    case nk::character:
    case nk::boolean:
    case nk::string:
    case nk::null_lit: return literal_value(c, node, t);
    case nk::name:
    case nk::path:
    case nk::type_name: return by_reference(c, node, want, t, depth);
    case nk::reference:
    case nk::type_ref: {
      u32 operand = c.left_of(node);
      if (operand == 0) return 0;
      nk ok = c.kind_of(operand);
      // Only a constant named directly has a known address; a reference to a field or element
      // gives 0.
      if (ok != nk::name && ok != nk::path && ok != nk::type_name) return 0;
      u32 r = c.ref_at(operand);
      if (r == 0 || (r & (local_bit | type_bit)) != 0 || r >= c.decls.count()) return 0;
      if (c.decls.kind(r) != dk::variable || !c.decls.has(r, df::constant)) return 0;
      known k;
      k.kind = kk::address;
      k.of = t;
      // The declaration is recorded, not its value, so references of one type to one constant
      // share a known and the constant need not be evaluated.
      k.decl = r;
      return c.intern_known(k, {}, {});
    }
    case nk::unary: {
      u32 v = known_of(c, c.left_of(node), 0, depth + 1);
      if (v == 0) return 0;
      if (known_depends(c, v)) return known_over(c, kk::unary, node, {&v, 1});
      const known& vk = record_of(c, v);
      // Minus on a real is the only unary operation computed here; other results must come from
      // the value recorded on the node.
      if (vk.kind == kk::real && c.token_kind(node) == tk::minus)
        return known_number(c, real_constant(-real_of(vk.value)), t);
      return 0;
    }
    case nk::binary: {
      u32 a = known_of(c, c.left_of(node), 0, depth + 1);
      u32 b = a == 0 ? 0 : known_of(c, c.right_of(node), 0, depth + 1);
      if (a == 0 || b == 0) return 0;
      if (known_depends(c, a) || known_depends(c, b)) {
        u32 parts[2] = {a, b};
        return known_over(c, kk::binary, node, parts);
      }
      u32 recorded = c.type_at(node);
      // A typed operation is computed in its own type even when another is wanted: 200 + 100 as
      // `u8` wraps to 44 before being retyped to `u32`. An untyped one takes the wanted type.
      u32 type = recorded == 0 || c.types.is_untyped(recorded) ? t : recorded;
      return known_as(c, known_compute(c, c.token_kind(node), a, b, type), want);
    }
    case nk::ternary: {
      u32 v = known_of(c, c.left_of(node), 0, depth + 1);
      if (v == 0) return 0;
      if (known_depends(c, v)) return known_over(c, kk::opaque, node, {&v, 1});
      // Only the chosen branch is evaluated, so the other may be unknown.
      u32 branch = c.record(node, magnitude_of(record_of(c, v).value) != 0 ? ri::ternary::then : ri::ternary::else_);
      return known_of(c, branch, want, depth + 1);
    }
    case nk::cast: {
      u32 v = known_of(c, c.left_of(node), 0, depth + 1);
      if (v == 0) return 0;
      if (known_depends(c, v)) return known_over(c, kk::cast, node, {&v, 1});
      return known_as(c, known_convert(c, v, c.type_at(node)), want);
    }
    case nk::index: return index_value(c, node, want, t, depth);
    case nk::member: return member_value(c, node, want, t, depth);
    case nk::array: return array_value(c, node, want, depth);
    case nk::construct: return construct_value(c, node, want, depth);
    default: return 0;
  }
}

u32 known_in(checker& c, u32 file, u32 node, u32 want, u32 depth) {
  if (file == c.at.file) return known_of(c, node, want, depth);
  if (file >= c.units.size()) return 0;
  // The whole frame is saved and put back, also when the result is 0; otherwise the caller would
  // go on reading its nodes from the other file's table.
  frame saved = c.at;
  c.use_table(c.units[file].table);
  u32 k = known_of(c, node, want, depth);
  c.at = saved;
  return k;
}

u32 known_over(checker& c, u8 kind, u32 node, std::span<const u32> parts) {
  known k;
  k.kind = kind;
  k.of = c.type_at(node);
  k.op = c.token_kind(node);
  // An opaque known can only be worked out again from its syntax, so it carries node and file. The
  // other kinds are described by type, operator and parts, so the same expression written in two
  // places can share one record.
  if (kind == kk::opaque) {
    k.node = node;
    k.file = c.at.file;
  }
  return c.intern_known(k, parts, {});
}

u32 known_compute(checker& c, tk op, u32 a, u32 b, u32 type) {
  if (is_scalar(c, a) && is_scalar(c, b)) {
    // Copied out of the records, because making the result interns another known.
    constant x = record_of(c, a).value, y = record_of(c, b).value, out;
    if (!fold_binary(op, x, y, out)) return 0;
    bool truth = tk::compares(op) || op == tk::logand || op == tk::logor;
    // Comparisons and logical operators give a boolean whatever `type` the caller passed.
    if (truth) return known_number(c, out, bt::boolean);
    // Folded in 64 bits; a narrow type holds what the machine keeps of it.
    return known_number(c, wrap_constant(c, out, type), type);
  }
  if (kind_of_known(c, a) == kk::text && kind_of_known(c, b) == kk::text && (op == tk::equals || op == tk::noteq)) {
    bool same = known_text(c, a) == known_text(c, b);
    return known_number(c, truth_of(op == tk::equals ? same : !same), bt::boolean);
  }
  return 0;
}

u32 known_convert(checker& c, u32 id, u32 type) {
  if (id == 0) return 0;
  u32 u = unalias(c, type);
  // With no type the kind is `ty::error`, which passes every branch and ends in plain retyping.
  u8 k = u == 0 ? u8(ty::error) : c.types.kind_of(u);
  if (k == ty::signed_ || k == ty::unsigned_) {
    if (!is_scalar(c, id)) return 0;
    constant v = record_of(c, id).value;
    if (v.floating) v = saturate_real(c, real_of(v), u);
    // Wrapping uses the type behind the aliases, while the result keeps the type as written. An
    // integer 300 converted to an 8-bit unsigned type gives 300 - 256 = 44.
    return known_number(c, wrap_constant(c, v, u), type);
  }
  if (k == ty::floating) {
    if (!is_scalar(c, id)) return 0;
    return known_number(c, real_constant(as_real(record_of(c, id).value)), type);
  }
  u32 d = named_decl_of(c, u);
  if (d != 0 && c.decls.kind(d) == dk::enum_type && kind_of_known(c, id) == kk::number)
    return known_number(c, record_of(c, id).value, type);
  return known_as(c, id, type);
}

// Reads only the declaration, so the index is the same for every instance of a generic type.
u32 field_index(checker& c, u32 type, u32 name) {
  u32 d = named_decl_of(c, unalias(c, type));
  if (d == 0) return no_field;
  u32 i = 0;
  for (u32 m : c.decls.list_view(c.decls.children[d])) {
    if (c.decls.kind(m) != dk::field) continue;
    if (c.decls.names[m] == name) return i;
    ++i;
  }
  return no_field;
}

u32 known_zero(checker& c, u32 type, u32 depth) {
  if (depth > deepest_zero || type == 0) return 0;
  // Needed beside `depth`: a field initializer evaluated below can construct another struct and
  // enter here again at depth 0.
  nesting n(c);
  if (n.too_deep()) return 0;
  u32 u = unalias(c, type);
  if (u == 0) return 0;
  switch (c.types.kind_of(u)) {
    case ty::boolean:
    case ty::signed_:
    case ty::unsigned_:
    case ty::floating: return known_number(c, {}, type);
    case ty::pointer: return made(c, kk::null_lit, type);
    case ty::fixed: {
      // A length given by a value has no zero until an instance gives it;
      // a very long array's zero is left to the code that places it.
      if (c.types.part_count(u) != 0 || c.types.second_of(u) > longest_zero) return 0;
      u32 zero = known_zero(c, c.types.first_of(u), depth + 1);
      if (zero == 0) return 0;
      // The element's zero is worked out once and its id repeated: a length of 4 gives four equal
      // parts.
      std::vector<u32> parts(c.types.second_of(u), zero);
      return made(c, kk::fields, type, parts);
    }
    case ty::named: break;
    default: return 0;
  }
  u32 d = c.types.first_of(u);
  u8 dkind = c.decls.kind(d);
  if (dkind == dk::enum_type) return known_number(c, {}, type);
  // Tested before the fields are listed, because the zero of these types is an empty sequence and
  // not a record of their own fields.
  if (d == std_decl(c, word::span) || d == std_decl(c, word::slice)) {
    // Elements of 8-bit integers give a text known, the kind string literals have, so length,
    // indexing and comparison treat both alike.
    u32 arg = c.types.part_count(u) != 0 ? unalias(c, c.types.part_at(u, 0)) : 0;
    if (arg == bt::uint8 || arg == bt::int8) return made(c, kk::text, type, {}, "");
    return made(c, kk::fields, type);
  }
  std::vector<std::pair<u32, u32>> fields = fields_of(c, u);
  if (dkind == dk::union_type) {
    if (fields.empty()) return 0;
    // A union's zero is its first field's; when that one is not known, no other field is tried.
    u32 zero = known_zero(c, fields[0].second, depth + 1);
    return zero == 0 ? 0 : held(c, type, 0, zero);
  }
  if (dkind != dk::struct_type) return 0;
  std::vector<u32> parts;
  for (const auto& [f, t] : fields) {
    u32 init = c.record_in(f, ri::field::init);
    // An initializer takes precedence over the zero of the field's type. It starts at depth 0
    // because `depth` here counts nested types up to 16, while `known_in` counts expressions up to
    // 32.
    u32 v = init != 0 ? known_in(c, c.decls.files[f], init, t, 0) : known_zero(c, t, depth + 1);
    if (v == 0) return 0;
    // One part per field in declared order, which is what lets `member_value` use `field_index` on
    // the result.
    parts.push_back(v);
  }
  return made(c, kk::fields, type, parts);
}

}  // namespace analyzer
