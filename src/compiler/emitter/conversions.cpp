// Implicit conversions: most change only the type a value is labelled
// with; numbers to reals, references to trait references, trait references
// between traits, references read through, values put into unions and texts
// to and from views append code.
#include "compiler/emitter/emitter.h"

namespace compiler {

namespace {

// The words or address stay as they are; no code is appended.
operand relabel(operand v, uint32_t type) {
  v.kind = type;
  return v;
}

}  // namespace

// Reached through `convert` once the two types differ. The cases are tried in order and the order
// matters: equal layouts first, then numbers, enums, references and unions, and only then reading
// through a reference. A pair no case claims is just relabelled.
operand emitter::convert_between(operand v, uint32_t t) {
  // A value lowering could not make has no words to convert; the zero of
  // the wanted type stands in for it (its problem is reported already).
  if (v.kind == 0) return zero_value(t);
  uint32_t f = c.layout_type(v.kind), g = c.layout_type(t);
  if (f == g) return relabel(v, t);
  // Stripping may make types: one side, then the other.
  uint32_t stripped = q().strip(f);
  if (stripped == q().strip(g)) return relabel(v, t);
  checked& k = q();
  uint8_t fk = k.type_kind(f), gk = k.type_kind(g);
  // Relies on the number kinds being contiguous, from `signed_` to `untyped_float32`.
  auto numeric = [](uint8_t kind) { return kind >= ty::signed_ && kind <= ty::untyped_float32; };
  auto real = [](uint8_t kind) {
    return kind == ty::floating || kind == ty::untyped_float || kind == ty::untyped_float32;
  };
  auto integer = [&](uint8_t kind) { return numeric(kind) && !real(kind); };
  if (numeric(fk) && numeric(gk)) {
    if (real(gk) && !real(fk)) {
      uint32_t w = v.count != 0 ? v.words[0] : build.word(0);
      // Signed and untyped integers convert as signed, the rest as unsigned. A target of at most
      // 32 bits then takes a second step to single precision, so a signed 3 asked as a 32-bit real
      // appends `itof` and `fsingle`.
      uint32_t r = build.unary(fk == ty::signed_ || fk == ty::untyped_int ? op::itof : op::utof, w);
      if (k.type_first(g) <= 32) r = build.unary(op::fsingle, r);
      return operand::one(t, r);
    }
    return relabel(v, t);
  }
  if (k.named_kind(f) == dk::enum_type && integer(gk)) return relabel(v, t);
  if (fk == ty::reference && gk == ty::reference) {
    uint32_t p = unalias(k.type_first(f)), qt = unalias(k.type_first(g));
    bool p_trait = k.named_kind(p) == dk::trait_type, q_trait = k.named_kind(qt) == dk::trait_type;
    // A trait reference is two words, the object's address and a method table. Here the concrete
    // type is known while compiling, so the table is a constant. A reference to a reference is
    // left out and is read through below first.
    if (q_trait && !p_trait && k.type_kind(p) != ty::reference) {
      uint32_t table = c.vtable_of(k.type_first(f), qt);
      uint32_t address = v.count != 0 ? v.words[0] : build.word(0);
      return operand::two(t, address, build.word(table));
    }
    if (p_trait && q_trait) {
      if (p == qt) return relabel(v, t);
      // The concrete type behind a trait reference is known only at run time, so the new table is
      // derived from the old one by an instruction, while the address is kept.
      uint32_t r = c.retrait_of(p, qt);
      uint32_t operands[1] = {v.count > 1 ? v.words[1] : build.word(0)};
      uint32_t table = build.value(op::retrait, operands, vt::word, r, 0);
      uint32_t address = v.count != 0 ? v.words[0] : build.word(0);
      return operand::two(t, address, table);
    }
    // Takes off one level of reference and converts again, until the levels match.
    if (k.type_kind(p) == ty::reference && k.type_kind(qt) != ty::reference) return convert(load(referent(v)), t);
    return relabel(v, t);
  }
  // Comes before the read through a reference, so a union with a field for the reference itself
  // stores the reference and not what it refers to.
  if (k.named_kind(g) == dk::union_type && k.united_field(v.kind, g) != 0) return unite(v, g, t);
  if (fk == ty::reference && gk == ty::pointer) {
    uint32_t referent_type = unalias(k.type_first(f));
    // Both are one address to the same type. With another referent type, the reference is read
    // through below instead.
    if (referent_type == unalias(k.type_first(g))) return relabel(v, t);
  }
  if (fk == ty::reference) return convert(load(referent(v)), t);
  // The bytes are formatted into a new text, so the string does not share the view's memory.
  if (c.is_string(g) && k.is_byte_view(f) && (v.address != 0 || v.count == 2)) {
    uint32_t data, length;
    if (v.address != 0) {
      data = build.load(access::i64, v.address, 0);
      length = build.load(access::i64, v.address, 8);
    } else {
      data = v.words[0];
      length = v.words[1];
    }
    open_text(t);
    uint32_t operands[2] = {data, length};
    build.effect(op::format_bytes, operands);
    return owned_text(t);
  }
  // The opposite direction copies no bytes: the view gets the string's own data address and
  // length, and so is good only while that string's data stays in place.
  if (c.is_string(f) && c.viewed(g) != 0 && v.address != 0) {
    layout text = shape(f);
    uint32_t temporary = temporary_of(t);
    if (text.count >= 3) {
      uint32_t data = build.load(access::i64, v.address, c.field_at(text, 1).offset);
      uint32_t length = build.load(access::i64, v.address, c.field_at(text, 2).offset);
      build.store(access::i64, temporary, data, 0);
      build.store(access::i64, temporary, length, 8);
    }
    return operand::at(t, temporary);
  }
  return relabel(v, t);
}

// Builds the union in a cleared temporary. A value matching the third field, at index 2, stores 2
// in the word at offset 0 unless the layout has a niche, then the value at the field's offset.
operand emitter::unite(const operand& v, uint32_t union_type, uint32_t t) {
  uint32_t field = q().united_field(v.kind, union_type);
  layout l = shape(union_type);
  uint32_t temporary = temporary_of(t);
  if (l.size != 0) build.clear(temporary, l.size);
  for (uint32_t i = 0; i < l.count; ++i) {
    slot_field row = c.field_at(l, i);
    if (row.decl != field) continue;
    if (l.niche == 0) build.store(access::i64, temporary, build.word(i), 0);
    location place;
    place.kind = row.type_id;
    place.address = temporary;
    place.offset = row.offset;
    place.framed = true;
    // The value may still differ from the field's type, so it is converted once more on the way
    // in.
    store(place, convert(v, row.type_id));
    adopt(v);
    return operand::at(t, temporary);
  }
  problem(0, "A union holds no field of the value's type.");
  return operand::at(t, temporary);
}

}  // namespace compiler
