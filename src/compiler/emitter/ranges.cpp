// The bodies of the methods `core` declares for a range without one
// (`next`, `next_back`, `length`). The values are compared and stepped as
// ordinals: an integer as itself, an enum member as its rank.
#include "compiler/emitter/emitter.h"

namespace compiler {

namespace {

// The range's fields by position: start, end, and whether end is still to
// be given.
constexpr uint32_t start_field = 0, end_field = 1, last_field = 2;

}  // namespace

std::pair<uint32_t, uint32_t> emitter::builtin_receiver(uint32_t& cursor) {
  const uint32_t self = build.param(cursor);
  const uint32_t reference = c.layout_at(c.program.signatures[record().signature].params[0]).type_id;
  return {self, unalias(q().type_first(unalias(reference)))};
}

void emitter::lower_range_method(uint32_t name) {
  uint32_t cursor = 0;
  const auto [self, range] = builtin_receiver(cursor);
  const uint32_t sig = record().signature;
  const layout l = shape(range);
  if (l.count <= last_field) {
    problem(0, "The intrinsic is not lowered.");
    build.unreachable();
    return;
  }
  const slot_field start = c.field_at(l, start_field), end = c.field_at(l, end_field),
                   last = c.field_at(l, last_field);
  const uint32_t t = start.type_id;
  const uint32_t e = unalias(t);
  const bool ranks = q().named_kind(e) == dk::enum_type;
  const bool signed_ = !ranks && shape(t).kind == lk::signed_;
  location at;
  at.kind = range;
  at.address = self;
  auto ordinal = [&](const location& place) {
    operand v = load(place);
    uint32_t w = v.count != 0 ? v.words[0] : build.word(0);
    return ranks ? member_rank(w, e) : w;
  };
  auto value_of_ordinal = [&](uint32_t o) { return operand::one(t, ranks ? member_of_rank(o, e) : o); };
  const location start_at = within(at, start.offset, start.type_id), end_at = within(at, end.offset, end.type_id),
                 last_at = within(at, last.offset, last.type_id);
  const uint32_t s = ordinal(start_at), x = ordinal(end_at);
  const uint32_t unset = build.word(0);
  const uint32_t inclusive = build.binary(op::ne, build.load(access::u8, self, last.offset), unset);
  const uint32_t below = build.binary(ranks ? op::ltu : signed_ ? op::lts : op::ltu, s, x);
  if (name == word::length) {
    // The values left: end - start, and one more for an end still to give;
    // a count past the largest word saturates.
    const uint32_t same = build.binary(op::eq, s, x);
    const uint32_t span = build.binary(op::mul, build.binary(op::sub, x, s), below);
    const uint32_t more = build.binary(op::band, build.binary(op::bor, below, same), inclusive);
    const uint32_t counted = build.binary(op::add, span, more);
    const uint32_t past = build.binary(op::band, below, build.binary(op::eq, counted, build.word(0)));
    uint32_t r = build.binary(op::sub, counted, past);
    give_back(std::span<const uint32_t>(&r, 1));
    return;
  }
  const uint32_t maybe = c.layout_at(c.program.signatures[sig].result).type_id;
  const uint32_t result_cell = temporary_of(maybe);
  location result;
  result.kind = maybe;
  result.address = result_cell;
  result.framed = true;
  const bool forward = name == word::next;
  uint32_t step = build.new_block(), at_end = build.new_block(), given = build.new_block(), none = build.new_block(),
           done = build.new_block();
  build.branch(below, step, at_end);
  build.seal(step);
  build.seal(at_end);
  build.switch_to(step);
  if (forward) {
    // The start is given and moves on; it stays at most the end.
    store(start_at, value_of_ordinal(build.binary(op::add, s, build.word(1))));
    store(result, convert(value_of_ordinal(s), maybe));
  } else {
    // The end moves back; it is given itself while it is still to give.
    const uint32_t back = build.binary(op::sub, x, build.word(1));
    store(end_at, value_of_ordinal(back));
    store(result, convert(value_of_ordinal(build.binary(op::add, back, inclusive)), maybe));
  }
  build.jump(done);
  build.switch_to(at_end);
  build.branch(build.binary(op::band, build.binary(op::eq, s, x), inclusive), given, none);
  build.seal(given);
  build.seal(none);
  build.switch_to(given);
  store(last_at, operand::one(last.type_id, build.word(0)));
  store(result, convert(value_of_ordinal(s), maybe));
  build.jump(done);
  build.switch_to(none);
  zero(result);
  build.jump(done);
  build.seal(done);
  build.switch_to(done);
  give_back(std::span<const uint32_t>(&result_cell, 1));
}

}  // namespace compiler
