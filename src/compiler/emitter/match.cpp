// `match` as a statement and as a value: a chain of tests, arms in written
// order and patterns in written order; a union's tag is tested and the
// field it holds bound, any other value is compared with each pattern.
#include "compiler/emitter/emitter.h"

namespace compiler {

// Gives the field's position in the union's laid-out order. lower_match uses it as the tag to test
// and lower_arm uses it to find the field's offset, so both must go through this one mapping. The
// answer is 0 for the first field and also when no field matches.
uint32_t emitter::field_index(uint32_t type, uint32_t field) {
  layout l = shape(type);
  for (uint32_t i = 0; i < l.count; ++i)
    if (c.field_at(l, i).decl == field) return i;
  return 0;
}

operand emitter::lower_match(uint32_t node, bool valued) {
  uint32_t t = valued ? q().type_at(node) : uint32_t(bt::void_type);
  operand nothing;
  nothing.kind = bt::void_type;
  uint32_t subject = q().left_of(node);
  // A `match const` is only the arm it chose.
  if (q().token_kind(node) == tk::kw_const) {
    // When no arm was chosen, control falls to the next test, which reports the node instead of
    // lowering its arms.
    if (uint32_t arm = q().chosen_arm(node)) {
      operand v = valued ? value_as(q().right_of(arm), t) : nothing;
      if (!valued) lower_block(q().right_of(arm));
      return v;
    }
  }
  // Whatever the checker left without a type is not lowered.
  if (q().token_kind(node) == tk::kw_const || q().type_at(subject) == 0) {
    if (!valued) {
      not_lowered(node);
      return nothing;
    }
    problem(node, "The expression is not lowered.");
    return zero_value(t);
  }
  location place = object_by(subject, 16);
  uint32_t s = unalias(place.kind);
  bool is_union = q().named_kind(s) == dk::union_type;
  // Any other subject is read once, before the first test.
  operand value_ = is_union ? operand{} : load(place);
  location result;
  // The place for the value is made before any test, because every arm stores into it and the join
  // block reads it.
  if (valued) result = result_place(t);
  uint32_t join = build.new_block();
  bool otherwise = false;
  uint32_t arms = q().right_of(node);
  for (uint32_t a = 0; a < q().run_length(arms) && !otherwise; ++a) {
    uint32_t arm = q().run_at(arms, a);
    uint32_t patterns = q().left_of(arm), body = q().right_of(arm);
    uint32_t count = patterns == 0 ? 0 : q().run_length(patterns);
    // An arm without patterns takes whatever reaches it. It needs no test, and the loop ends
    // there, so later arms are not lowered.
    if (count == 0) {
      lower_arm(body, valued, t, result, place, 0, 0);
      build.jump(join);
      otherwise = true;
      break;
    }
    // With patterns A and B, a failed A goes to a fresh block that tests B, and a failed B goes to
    // `next`, where the following arm starts. Success in either goes to `pass`.
    uint32_t pass = build.new_block(), next = build.new_block();
    uint32_t field = 0, bound = 0;
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t pattern = q().run_at(patterns, k);
      uint32_t fail = k + 1 == count ? next : build.new_block();
      uint32_t test;
      if (is_union) {
        field = q().ref_at(pattern);
        // A call pattern with one argument binds the union's field to that name. A reference node
        // around the name asks for a reference to the field, and an underscore binds nothing.
        if (q().node_kind(pattern) == nk::call && q().run_length(q().right_of(pattern)) == 1) {
          uint32_t name = q().run_at(q().right_of(pattern), 0);
          uint32_t named = q().node_kind(name) == nk::reference ? q().left_of(name) : name;
          bound = q().node_name(named) == analyzer::fixed::underscore ? 0 : name;
        }
        test = tag_is(place, field_index(s, field));
      } else {
        test = equals_value(value_, s, pattern);
      }
      build.branch(test, pass, fail);
      if (fail != next) {
        build.seal(fail);
        build.switch_to(fail);
      }
    }
    // A block is sealed only once every branch into it exists. Each pattern may jump to `pass`, so
    // it waits for the whole loop.
    build.seal(pass);
    build.seal(next);
    build.switch_to(pass);
    lower_arm(body, valued, t, result, place, field, bound);
    build.jump(join);
    build.switch_to(next);
  }
  // Here every test has failed. A statement just goes on, but a value has nothing to give, so it
  // halts or the spot is marked unreachable.
  if (!otherwise) {
    if (!valued)
      build.jump(join);
    else if (checking())
      build.trap(halts::not_member);
    else
      build.unreachable();
  }
  build.seal(join);
  build.switch_to(join);
  if (!valued) return nothing;
  // A result in memory is handed out by its address, since loading it would copy it into another
  // temporary.
  if (result.held) return load(result);
  operand out = operand::at(result.kind, result.address);
  keep(out);
  return out;
}

uint32_t emitter::equals_value(const operand& subject, uint32_t s, uint32_t pattern) {
  operand p = value_as(pattern, s);
  layout l = shape(s);
  uint32_t member = q().find_member_of(s, word::equals);
  // A builtin `equals` counts here too, though pick_method may still answer 0 for it.
  bool has_equals = (member != 0 && q().decl_kind(member) == dk::function) || q().builtin_method(s, word::equals) != 0;
  // A builtin `equals` has no declaration to call; it compares as the
  // machine does.
  uint32_t method = has_equals ? pick_method(s, word::equals, true) : 0;
  if (in_memory(l)) {
    if (method != 0) return equals_call(subject, p, s, method);
    uint32_t operands[2] = {subject.address, p.address};
    return build.value(op::equal, operands, vt::word, c.layout_of(s), 0);
  }
  uint8_t k = q().type_kind(s);
  // Enums, numbers, booleans and pointers compare by their one word even where a method was
  // picked.
  bool words = method == 0 || q().named_kind(s) == dk::enum_type || (k >= ty::boolean && k <= ty::untyped_bool) ||
               k == ty::pointer;
  if (!words) return equals_call(subject, p, s, method);
  uint32_t a = subject.count != 0 ? subject.words[0] : build.word(0);
  uint32_t b = p.count != 0 ? p.words[0] : build.word(0);
  // Reals need their own comparison: 0.0 and -0.0 are equal but differ in bits.
  return build.binary(l.kind == lk::floating ? op::feq : op::eq, a, b);
}

// Both sides are first given places, because the method takes references. A call that yields no
// word counts as not equal.
uint32_t emitter::equals_call(const operand& subject, const operand& pattern, uint32_t s, uint32_t method) {
  uint32_t r = q().reference_to(s, false);
  operand self = reference_to(r, hold(subject));
  operand other = reference_to(r, hold(pattern));
  operand answer = method_call(method, s, self, {&other, 1});
  return answer.count != 0 ? answer.words[0] : build.word(0);
}

void emitter::lower_arm(uint32_t body, bool valued, uint32_t t, const location& result, const location& subject,
                        uint32_t field, uint32_t bound) {
  uint64_t scope = scope_mark();
  uint32_t name = 0;
  if (field != 0 && bound != 0) {
    bool by_reference = q().node_kind(bound) == nk::reference;
    name = by_reference ? q().left_of(bound) : bound;
    uint32_t u = unalias(subject.kind);
    layout l = shape(u);
    uint32_t index = field_index(u, field);
    slot_field row = l.count != 0 ? c.field_at(l, index) : slot_field{};
    location held_field = within(subject, row.offset, row.type_id);
    uint32_t b = q().type_at(name);
    location place = new_place(name, b, ck::local);
    if (!by_reference) {
      store(place, convert(load(held_field), b));
      // A closing value moves out of the union into the name.
      bool moves = row.type_id != 0 && q().closes(row.type_id);
      // The field is cleared after the copy, so the value has one owner, the name, which is
      // declared as closing.
      if (moves) zero(held_field);
      declare(name, place, moves);
    } else {
      // Without the flag the name holds the field's address, so writes through it reach the union.
      // With it, the field's own content is loaded and converted.
      operand v = q().has_flag(bound, rf::relent) ? convert(load(held_field), b) : reference_to(b, held_field);
      store(place, v);
      declare(name, place, false);
    }
  }
  uint32_t skip = 0;
  if (!valued) {
    lower_block(body);
  } else {
    uint32_t ref = q().ref_at(body);
    // When the body is only the bound name, its value leaves through the result, so that name is
    // left out of the closing below.
    if (name != 0 && q().node_kind(body) == nk::name && (ref & ref_local) != 0 && (ref & ref_low) == name) skip = name;
    operand v = value_as(body, t);
    adopt(v);
    store(result, v);
  }
  // Locals close after the result is stored, since the body's value may still read them.
  close_locals(scope, skip);
  forget_locals(scope);
}

}  // namespace compiler
