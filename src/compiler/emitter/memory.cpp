// Reading and writing places: addresses, loads, stores, zeroing, references
// to places, the places references lead to, and narrowing a place to a part.
#include "compiler/emitter/emitter.h"

namespace compiler {

namespace {

// Word i of the operand; a zero of the word's kind when the operand lacks
// it (a value that lowering could not make), so the code stays whole.
uint32_t word_or_zero(intermediate::builder& b, const operand& o, uint32_t i, const layout& l) {
  if (i < o.count && o.words[i] != 0) return o.words[i];
  return word_type(l) == vt::real ? b.real(0) : b.word(0);
}

}  // namespace

uint32_t emitter::address_of(const location& place) {
  if (place.offset == 0) return place.address;
  return build.binary(op::add, place.address, build.word(place.offset));
}

// The layout is read in place rather than copied: the loads, stores and
// clears below only add instructions, and a temporary, which may lay out a
// type, is made after its size is read.
operand emitter::load(const location& place) {
  const layout& l = shape_now(place.kind);
  operand o;
  o.kind = place.kind;
  if (place.held) {
    o.count = word_count(l);
    for (uint32_t w = 0; w < o.count; ++w) o.words[w] = build.read(place.vars[w]);
    return o;
  }
  if (in_memory(l)) {
    uint64_t size = l.size;
    uint32_t temporary = temporary_of(place.kind);
    if (size != 0) build.copy(temporary, address_of(place), size);
    return operand::at(place.kind, temporary);
  }
  switch (word_count(l)) {
    case 1: return operand::one(place.kind, build.load(l.how, place.address, place.offset));
    case 2: {
      uint32_t a = build.load(access::i64, place.address, place.offset);
      uint32_t b = build.load(access::i64, place.address, place.offset + 8);
      return operand::two(place.kind, a, b);
    }
    default: return o;
  }
}

void emitter::store(const location& place, const operand& value) {
  const layout& l = shape_now(place.kind);
  if (place.held) {
    for (uint32_t w = 0; w < word_count(l); ++w) {
      uint32_t v = word_or_zero(build, value, w, l);
      build.assign(place.vars[w], v);
      bind(place.vars[w], v);
    }
    return;
  }
  if (in_memory(l)) {
    if (value.address != 0 && l.size != 0) build.copy(address_of(place), value.address, l.size);
    return;
  }
  switch (word_count(l)) {
    case 1: build.store(l.how, place.address, word_or_zero(build, value, 0, l), place.offset); return;
    case 2:
      build.store(access::i64, place.address, word_or_zero(build, value, 0, l), place.offset);
      build.store(access::i64, place.address, word_or_zero(build, value, 1, l), place.offset + 8);
      return;
    default: return;
  }
}

void emitter::zero(const location& place) {
  const layout& l = shape_now(place.kind);
  if (place.held) {
    for (uint32_t w = 0; w < word_count(l); ++w) {
      uint32_t v = word_type(l) == vt::real ? build.real(0) : build.word(0);
      build.assign(place.vars[w], v);
      bind(place.vars[w], v);
    }
    return;
  }
  if (l.size != 0) build.clear(address_of(place), l.size);
}

location emitter::spill(const location& place) {
  operand v = load(place);
  location out;
  out.kind = place.kind;
  out.address = temporary_of(place.kind);
  out.framed = true;
  store(out, v);
  return out;
}

operand emitter::reference_to(uint32_t type, const location& given) {
  location place = given.held ? spill(given) : given;
  uint32_t wanted = unalias(type);
  if (wanted != 0 && q().type_kind(wanted) == ty::reference) {
    uint32_t to = unalias(q().type_first(wanted));
    uint32_t own = unalias(place.kind);
    bool to_trait = q().named_kind(to) == dk::trait_type;
    bool own_trait = q().named_kind(own) == dk::trait_type;
    if (to_trait && !own_trait) {
      uint32_t plain = q().reference_to(place.kind, q().type_second(wanted) != 0);
      return convert(operand::one(plain, address_of(place)), type);
    }
  }
  return operand::one(type, address_of(place));
}

location emitter::referent(const operand& reference) {
  uint32_t t = unalias(reference.kind);
  location place;
  place.kind = t == 0 ? 0 : q().type_first(t);
  place.address = reference.count > 0 && reference.words[0] != 0 ? reference.words[0] : build.word(0);
  if (c.options.checks && q().named_kind(unalias(place.kind)) != dk::trait_type)
    reaches(place.address, build.word(1), shape(place.kind).size);
  return place;
}

location emitter::within(const location& given, uint64_t offset, uint32_t type) {
  location place = given.held ? spill(given) : given;
  place.kind = type;
  place.offset += offset;
  return place;
}

void emitter::reaches(uint32_t address, uint32_t count, uint64_t size) {
  if (!c.options.evaluating && !c.options.checks) return;
  uint32_t operands[2] = {address, count};
  build.effect(op::reach, operands, 0, size);
}

}  // namespace compiler
