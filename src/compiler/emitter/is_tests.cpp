// Run-time questions about unions: `x is field` with its binding, and
// `x else y`, which unwraps a `maybe` or a `result` or falls back.
#include "compiler/emitter/emitter.h"

namespace compiler {

namespace {

// The position of the union's field named so, or -1.
int64_t named_field(emitter& e, const layout& l, uint32_t name) {
  for (uint32_t i = 0; i < l.count; ++i)
    if (e.c.field_at(l, i).name == name) return i;
  return -1;
}

}  // namespace

operand emitter::is_test(uint32_t node) {
  uint32_t t = q().type_at(node);
  uint32_t field = q().ref_at(node);
  if (!is_decl_ref(field) || q().decl_kind(field) != dk::field) {
    problem(node, "The test is not decided.");
    return operand::one(t, build.word(0));
  }
  location subject = object_by(q().left_of(node), 16);
  uint32_t u = unalias(subject.kind);
  uint32_t index = field_index(u, field);
  uint32_t holds = tag_is(subject, index);
  uint32_t binding = q().record(node, ri::is_test::binding);
  bool by_reference = binding != 0 && q().node_kind(binding) == nk::reference && !q().has_flag(binding, rf::relent);
  uint32_t name = binding != 0 && q().node_kind(binding) == nk::reference ? q().left_of(binding) : binding;
  if (name != 0 && q().node_name(name) != analyzer::fixed::underscore) {
    uint32_t b = q().type_at(name);
    location place;
    if (uint32_t local = local_of(name)) {
      place = locals[local - 1].place;
    } else {
      place = new_place(name, b, ck::local);
      bool closes = q().closes(b);
      if (closes) zero(place);
      declare(name, place, closes);
    }
    uint32_t yes = build.new_block(), join = build.new_block();
    build.branch(holds, yes, join);
    build.seal(yes);
    build.switch_to(yes);
    layout l = shape(u);
    slot_field row = l.count != 0 ? c.field_at(l, index) : slot_field{};
    location held_field = within(subject, row.offset, row.type_id);
    if (by_reference) {
      store(place, reference_to(b, held_field));
    } else {
      store(place, convert(load(held_field), b));
      // The value moves out, so the union no longer owns it.
      if (row.type_id != 0 && q().closes(row.type_id)) zero(held_field);
    }
    build.jump(join);
    build.seal(join);
    build.switch_to(join);
  }
  if ((q().syntax_flags(node) & nf::negated) != 0) {
    uint32_t zero_word = build.word(0);
    holds = build.binary(op::eq, holds, zero_word);
  }
  return operand::one(t, holds);
}

operand emitter::fallback(uint32_t node) {
  uint32_t t = q().type_at(node);
  location subject = object_by(q().left_of(node), 16);
  uint32_t u = unalias(subject.kind);
  layout l = shape(u);
  uint32_t maybe = q().std_decl(word::maybe);
  bool is_maybe = maybe != 0 && q().type_kind(u) == ty::named && q().type_first(u) == maybe;
  int64_t payload = named_field(*this, l, is_maybe ? uint32_t(word::some) : uint32_t(analyzer::fixed::value));
  if (payload < 0) payload = 0;
  int64_t error = named_field(*this, l, word::error);
  slot_field held = l.count != 0 ? c.field_at(l, uint32_t(payload)) : slot_field{};

  location result = result_place(t);
  uint32_t has = build.new_block(), other = build.new_block(), join = build.new_block();
  build.branch(tag_is(subject, uint32_t(payload)), has, other);
  build.seal(has);
  build.seal(other);

  build.switch_to(has);
  location payload_place = within(subject, held.offset, held.type_id);
  store(result, convert(load(payload_place), t));
  if (held.type_id != 0 && q().closes(held.type_id)) zero(payload_place);
  build.jump(join);

  build.switch_to(other);
  uint64_t mark = scope_mark();
  uint32_t name = q().record(node, ri::fallback::binding);
  if (name != 0 && error >= 0 && q().node_name(name) != analyzer::fixed::underscore) {
    slot_field e = c.field_at(l, uint32_t(error));
    operand v = load(within(subject, e.offset, e.type_id));
    location place = new_place(name, q().type_at(name), ck::local);
    store(place, v);
    // The subject keeps owning the error.
    declare(name, place, false);
  }
  uint32_t instead = q().record(node, ri::fallback::other);
  if (instead != 0 && q().node_kind(instead) == nk::block) {
    lower_block(instead);
    // A block that neither leaves nor gives a value still reaches the join:
    // the result is zero there rather than whatever the cell held.
    if (!build.ended()) zero(result);
  } else {
    operand v = instead != 0 ? value_as(instead, t) : zero_value(t);
    if (v.address != 0) adopt(v);
    store(result, v);
  }
  // A block that left has closed what it had to on its way out.
  if (!build.ended()) close_locals(mark, 0);
  forget_locals(mark);
  build.jump(join);
  build.seal(join);
  build.switch_to(join);
  if (result.held) return load(result);
  operand out = operand::at(t, result.address);
  keep(out);
  return out;
}

}  // namespace compiler
