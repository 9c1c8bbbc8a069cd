// Closing a value whose type closes: its own `close` first, then the parts
// that close, last to first; and the owned text that formatting builds,
// with the texts a path leaves half built.
#include "compiler/emitter/emitter.h"

namespace compiler {

namespace {

// Values nest deeper than this only through records of records of ...;
// closing gives up there with a problem rather than run the stack out.
constexpr uint32_t closing_depth = 256;

}  // namespace

void emitter::close(const location& place) {
  if (place.held || place.kind == 0 || !q().closes(place.kind)) return;
  // The nesting of the calls below is the nesting of the type's parts.
  if (closing >= closing_depth) {
    problem(0, "A value is nested too deeply to be closed.");
    return;
  }
  ++closing;
  close_parts(place);
  --closing;
}

void emitter::close_parts(const location& place) {
  uint32_t t = unalias(place.kind);
  layout l = shape(t);
  if (l.kind == lk::fixed) {
    if (l.count == 0) return;
    uint32_t element = q().type_first(t);
    uint64_t size = shape(element).size;
    uint32_t base = address_of(place);
    uint32_t counter = build.variable(vt::word);
    build.assign(counter, build.word(l.count));
    uint32_t head = build.new_block(), body = build.new_block(), exit = build.new_block();
    build.jump(head);
    build.switch_to(head);
    uint32_t zero = build.word(0);
    uint32_t more = build.binary(op::ne, build.read(counter), zero);
    build.branch(more, body, exit);
    build.seal(body);
    build.switch_to(body);
    uint32_t one = build.word(1);
    uint32_t next = build.binary(op::sub, build.read(counter), one);
    build.assign(counter, next);
    location item;
    item.kind = element;
    item.address = build.binary(op::add, base, scaled(next, size));
    item.framed = place.framed;
    close(item);
    build.jump(head);
    build.seal(head);
    build.seal(exit);
    build.switch_to(exit);
    return;
  }
  uint32_t owning = q().std_type(word::owning);
  if (owning != 0 && q().satisfies(t, owning)) {
    for (uint32_t m = q().find_member_of(t, word::close); m != 0; m = q().next_overload(m)) {
      q().resolve(m);
      if (q().decl_kind(m) != dk::function || !q().decl_has(m, df::mut_this)) continue;
      uint32_t ft = unalias(q().decl_type(m));
      if (q().type_kind(ft) != ty::function || q().part_count(ft) != 1) continue;
      operand self = reference_to(q().reference_to(t, true), place);
      method_call(m, t, self, {});
      break;
    }
  }
  for (uint32_t i = l.count; i-- > 0;) {
    slot_field f = c.field_at(l, i);
    if (!q().closes(f.type_id)) continue;
    if (l.kind != lk::variant) {
      close(within(place, f.offset, f.type_id));
      continue;
    }
    uint32_t closing_block = build.new_block(), after = build.new_block();
    build.branch(tag_is(place, i), closing_block, after);
    build.seal(closing_block);
    build.switch_to(closing_block);
    close(within(place, f.offset, f.type_id));
    build.jump(after);
    build.seal(after);
    build.switch_to(after);
  }
}

namespace {

// The text formatted so far closed into a value of the type, in a temporary.
operand formatted(emitter& e, uint32_t type) {
  const vt two[2] = {vt::word, vt::word};
  uint32_t data = e.build.results(op::format_owned, {}, two);
  uint32_t length = data + 1;
  layout l = e.shape(type);
  uint32_t temporary = e.temporary_of(type);
  if (l.size != 0) e.build.clear(temporary, l.size);
  if (l.count >= 2) {
    e.build.store(access::i64, temporary, data, e.c.field_at(l, 1).offset);
    if (l.count >= 3) e.build.store(access::i64, temporary, length, e.c.field_at(l, 2).offset);
    if (l.count >= 4) e.build.store(access::i64, temporary, length, e.c.field_at(l, 3).offset);
  }
  return operand::at(type, temporary);
}

}  // namespace

void emitter::open_text(uint32_t type) {
  build.effect(op::format, {});
  texts.push_back(type);
}

operand emitter::owned_text(uint32_t type) {
  if (!texts.empty()) texts.pop_back();
  operand o = formatted(*this, type);
  keep(o);
  return o;
}

void emitter::drop_texts(uint64_t mark) {
  // The machine holds the open texts one within another; each is closed
  // into its value and the value closed at once, innermost first.
  for (uint64_t i = texts.size(); i-- > mark;) {
    if (build.ended()) return;
    operand o = formatted(*this, texts[i]);
    location place;
    place.kind = o.kind;
    place.address = o.address;
    place.framed = true;
    close(place);
  }
}

}  // namespace compiler
