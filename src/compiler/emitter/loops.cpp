// Loops: `while`, `for` over ranges, the elements of arrays and views, and
// iterators; `break` and `continue`. Every loop is a head that tests for
// another pass, the pass, a next block that advances, and an exit.
#include "compiler/emitter/emitter.h"

namespace compiler {

// Makes the four blocks and moves to the head. The head is left unsealed because the jump back to
// it does not exist yet; `close_loop` seals it.
loop_blocks emitter::begin_loop() {
  loop_blocks b;
  b.head = build.new_block();
  b.body = build.new_block();
  b.next = build.new_block();
  b.exit = build.new_block();
  build.jump(b.head);
  build.switch_to(b.head);
  return b;
}

// Branches on the head's condition and enters the pass. The returned mark is taken before the pass
// declares anything, so it covers the loop variables too.
uint64_t emitter::enter_pass(const loop_blocks& b, uint32_t condition) {
  build.branch(condition, b.body, b.exit);
  build.seal(b.body);
  build.switch_to(b.body);
  return locals.size();
}

// Lowers the body with the loop on the stack, so `break` and `continue` find their targets and
// marks, then closes the pass's locals and falls into the next block.
void emitter::loop_body(const loop_blocks& b, uint32_t body, uint64_t mark) {
  if (c.dispatch != no_id) safepoint();
  loops.push_back({b.exit, b.next, mark, kept.size(), texts.size()});
  lower_block(body);
  loops.pop_back();
  close_locals(mark, 0);
  build.jump(b.next);
  // Sealed only now, because each `continue` in the body has added another jump to it.
  build.seal(b.next);
  build.switch_to(b.next);
}

// Head of a counted loop with a constant limit. The caller sets the variable first and finishes
// with `count_on`; the test is unsigned and comes before the pass, so a limit of 0 runs nothing.
uint32_t emitter::count_up(uint32_t variable, uint64_t limit, uint32_t head, uint32_t body, uint32_t exit) {
  build.jump(head);
  build.switch_to(head);
  uint32_t i = build.read_in(variable, head);
  build.branch(build.binary(op::ltu, i, build.word(limit)), body, exit);
  build.seal(body);
  build.switch_to(body);
  return i;
}

// The same head as `count_up`, for a bound known only as a value. The bound must be computed
// before the loop, as it is not worked out again here.
uint32_t emitter::count_below(uint32_t variable, uint32_t bound, uint32_t head, uint32_t body, uint32_t exit) {
  build.jump(head);
  build.switch_to(head);
  uint32_t i = build.read_in(variable, head);
  build.branch(build.binary(op::ltu, i, bound), body, exit);
  build.seal(body);
  build.switch_to(body);
  return i;
}

// Advances the counter by one and closes the loop.
void emitter::count_on(uint32_t variable, uint32_t head, uint32_t exit) {
  uint32_t i = build.read(variable);
  build.assign(variable, build.binary(op::add, i, build.word(1)));
  close_loop(head, exit);
}

// Adds the jump back before sealing the head, and seals the exit once the body's `break` jumps are
// all in place, then goes on in the exit.
void emitter::close_loop(uint32_t head, uint32_t exit) {
  build.jump(head);
  build.seal(head);
  build.seal(exit);
  build.switch_to(exit);
}

// Lowers `break` and `continue`: cleans up down to the marks the innermost loop recorded, then
// jumps. The lists themselves stay untouched, since code outside this path still needs them.
void emitter::leave_loop(bool is_break) {
  if (loops.empty()) return;
  loop_info loop = loops.back();
  drop_texts(loop.texts);
  leave_kept(loop.kept);
  close_locals(loop.locals, 0);
  build.jump(is_break ? loop.exit : loop.next);
}

void emitter::while_statement(uint32_t node) {
  uint32_t condition = q().left_of(node), body = q().right_of(node);
  // Built by hand, not with `begin_loop`, because the condition can declare locals and branch in
  // several places before the pass starts.
  uint32_t head = build.new_block(), exit = build.new_block(), next = build.new_block();
  build.jump(head);
  build.switch_to(head);
  statement_mark mark = begin_statement();
  uint64_t scope = scope_mark();
  declare_tests(condition);
  uint32_t pass = build.new_block();
  branch_on(condition, pass, exit);
  build.seal(pass);
  build.switch_to(pass);
  if (c.dispatch != no_id) safepoint();
  // The mark is taken after the condition's test locals, so `continue` closes only what the body
  // declared and the next block closes the test locals, once.
  loops.push_back({exit, next, locals.size(), kept.size(), texts.size()});
  lower_block(body);
  loops.pop_back();
  build.jump(next);
  build.seal(next);
  build.switch_to(next);
  // The condition's test locals and kept values are made anew each pass.
  close_locals(scope, 0);
  leave_kept(mark.kept);
  close_loop(head, exit);
  end_scope(scope);
  end_statement(mark);
}

// Picks the lowering, and the order matters: constant loops are unrolled before their bounds are
// looked at, an upper bound means a range, then arrays and views go by address, and whatever
// remains must be an iterator.
void emitter::for_statement(uint32_t node) {
  uint32_t flags = q().record(node, ri::for_stmt::flags);
  uint32_t iterable = q().record(node, ri::for_stmt::low);
  // What the checker left unchecked carries no type and is not lowered.
  if (iterable == 0 || q().type_at(iterable) == 0) {
    not_lowered(node);
    return;
  }
  if ((flags & nf::constant) != 0) {
    unrolled(node);
    return;
  }
  if (q().record(node, ri::for_stmt::high) != 0) {
    for_range(node);
    return;
  }
  // Aliases and references are looked through, so a reference to an array loops over elements like
  // the array itself.
  uint32_t t = unalias(q().reached(q().converted(iterable)));
  if (q().type_kind(t) == ty::fixed || c.viewed(t) != 0) {
    for_elements(node, t);
    return;
  }
  for_iterator(node, t);
}

// Lowers the body once per case, one copy after another with no jump back. With no cases only the
// jump to the end is left.
void emitter::unrolled(uint32_t node) {
  uint32_t variable = q().record(node, ri::for_stmt::item);
  uint32_t source = q().record(node, ri::for_stmt::low);
  uint32_t body = q().right_of(node);
  uint32_t table_before = q().current_table();
  uint32_t t = unalias(q().reached(q().type_at(source)));
  std::vector<location> elements;
  bool pack = q().type_kind(t) == ty::pack;
  if (pack)
    for (uint32_t k = 0; k < q().part_count(t); ++k) elements.push_back(pack_place(source, k));
  // The span runs from the variable's node through the body's, both included: nodes 10 and 14 give
  // 5.
  std::vector<uint32_t> cases = q().child_tables(variable, body - variable + 1);
  uint32_t end = build.new_block();
  for (uint32_t k = 0; k < cases.size(); ++k) {
    uint32_t next = build.new_block();
    // Each case has its own type table, so the same body nodes can have other types and values in
    // each copy. It must be in place before anything in the case is lowered and is put back after.
    q().use_table(cases[k]);
    uint64_t scope = scope_mark();
    if (pack) {
      // The variable stands for the element's own place, with no copy, and the pass does not close
      // it.
      declare(variable, k < elements.size() ? elements[k] : location{}, false);
    } else if ((q().ref_at(variable) & ref_param) != 0) {
      // A constant parameter is known wherever it is named.
    } else if (q().record(node, ri::for_stmt::high) == 0) {
      if (variable != 0) reflected_pass(variable);
    } else {
      uint32_t vt_ = q().type_at(variable);
      location place = new_place(variable, vt_, ck::local);
      store(place, known(q().value_at(variable), vt_));
      declare(variable, place, false);
    }
    // `continue` goes on with the next case, `break` past the last.
    loops.push_back({end, next, scope, kept.size(), texts.size()});
    lower_block(body);
    loops.pop_back();
    end_scope(scope);
    build.jump(next);
    build.seal(next);
    build.switch_to(next);
    q().use_table(table_before);
  }
  build.jump(end);
  build.seal(end);
  build.switch_to(end);
}

// Declares the loop variable and the index for one pass, each only if the loop names it. They are
// copies, so assigning to the index in the body does not move the loop's counter.
void emitter::bind_pass(uint32_t node, const operand& element, uint32_t index, bool closes) {
  if (uint32_t variable = q().record(node, ri::for_stmt::item)) {
    uint32_t t = q().type_at(variable);
    location place = new_place(variable, t, ck::local);
    store(place, convert(element, t));
    declare(variable, place, closes);
  }
  if (uint32_t counter = q().record(node, ri::for_stmt::index)) {
    location place = new_place(counter, bt::uint64, ck::local);
    store(place, operand::one(bt::uint64, index));
    declare(counter, place, false);
  }
}

// Opens a loop from `lo` up to `hi`, for `close_range` to finish. `3..3` runs no pass and `3..=3`
// runs one.
range_loop emitter::open_range(uint32_t lo, uint32_t hi, bool signed_, bool inclusive) {
  range_loop r;
  r.hi = hi;
  r.inclusive = inclusive;
  r.counter = build.variable(vt::word);
  build.assign(r.counter, lo);
  if (inclusive) {
    r.go = build.variable(vt::word);
    // An inclusive range decides here whether to run at all: `4..=3` gives 0. After that the flag
    // alone controls the head.
    build.assign(r.go, build.binary(signed_ ? op::les : op::leu, lo, hi));
  }
  r.blocks = begin_loop();
  // Read after `begin_loop` has moved to the head, so the test sees the value each pass leaves
  // behind, not just the first one.
  uint32_t condition = inclusive ? build.read(r.go)
                                 : build.binary(signed_ ? op::lts : op::ltu, build.read(r.counter), hi);
  r.mark = enter_pass(r.blocks, condition);
  return r;
}

void emitter::close_range(const range_loop& r) {
  // A `..=` range stops after the pass for its end, never needing end + 1.
  if (r.inclusive) build.assign(r.go, build.binary(op::ne, build.read(r.counter), r.hi));
  count_on(r.counter, r.blocks.head, r.blocks.exit);
}

// Lowers a loop over two bounds, each evaluated once before the loop in the variable's type.
void emitter::for_range(uint32_t node) {
  statement_mark mark = begin_statement();
  uint32_t variable = q().record(node, ri::for_stmt::item);
  uint32_t start = q().record(node, ri::for_stmt::low), end = q().record(node, ri::for_stmt::high);
  uint32_t t = variable != 0 ? q().type_at(variable) : q().converted(start);
  // An operand without words counts as 0.
  auto word0 = [&](const operand& o) { return o.count != 0 ? o.words[0] : build.word(0); };
  uint32_t lo = word0(value_as(start, t));
  uint32_t hi = word0(value_as(end, t));
  uint32_t u = unalias(t);
  bool ranks = q().named_kind(u) == dk::enum_type;
  if (ranks) {
    // Enum bounds are turned into ranks, so the loop steps through members in order whatever their
    // values are; ranks are compared unsigned and turned back into a member for each pass.
    lo = member_rank(lo, u);
    hi = member_rank(hi, u);
  }
  bool signed_ = !ranks && shape(t).kind == lk::signed_;
  bool inclusive = (q().record(node, ri::for_stmt::flags) & nf::inclusive) != 0;
  range_loop r = open_range(lo, hi, signed_, inclusive);
  if (variable != 0) {
    location place = new_place(variable, t, ck::local);
    uint32_t i = build.read(r.counter);
    // The variable gets a copy of the counter, so changing it in the body does not change how many
    // passes run.
    store(place, operand::one(t, ranks ? member_of_rank(i, u) : i));
    declare(variable, place, false);
  }
  loop_body(r.blocks, q().right_of(node), r.mark);
  forget_locals(r.mark);
  close_range(r);
  end_statement(mark);
}

// Loops over an array or view by address. Data and length are fixed before the first pass, so a
// view variable assigned to in the body does not change the loop.
void emitter::for_elements(uint32_t node, uint32_t t) {
  statement_mark mark = begin_statement();
  location place = object_by(q().record(node, ri::for_stmt::low), 16);
  // The elements are reached by address, so an object held in builder variables is first moved to
  // memory.
  if (place.held) place = spill(place);
  uint32_t data, length, element;
  if (q().type_kind(t) == ty::fixed) {
    data = address_of(place);
    length = build.word(shape(t).count);
    element = q().type_first(t);
  } else {
    // A view in memory is its data address at offset 0 and its length at offset 8.
    data = build.load(access::i64, place.address, place.offset);
    length = build.load(access::i64, place.address, place.offset + 8);
    element = c.viewed(t);
  }
  uint64_t size = shape(element).size;
  uint32_t counter = build.variable(vt::word);
  build.assign(counter, build.word(0));
  loop_blocks b = begin_loop();
  uint64_t pass = enter_pass(b, build.binary(op::ltu, build.read(counter), length));
  // The counter stays below the length inside the pass: no bounds check.
  uint32_t i = build.read(counter);
  // The element is handed on as a reference: with 12-byte elements, pass 3 uses data + 36.
  // `bind_pass` then converts it to the variable's type.
  uint32_t address = build.binary(op::add, data, scaled(i, size));
  bind_pass(node, operand::one(q().reference_to(element, true), address), i, false);
  loop_body(b, q().right_of(node), pass);
  forget_locals(pass);
  count_on(counter, b.head, b.exit);
  end_statement(mark);
}

// Finds or makes an iterator, then calls its `next` at the head of every pass and goes on while
// the result is the `some` case. The iterator's scope surrounds the loop, so it outlives every
// pass.
void emitter::for_iterator(uint32_t node, uint32_t t) {
  uint32_t n = q().record(node, ri::for_stmt::low);
  uint32_t body = q().right_of(node);
  bool mutable_ = (q().record(node, ri::for_stmt::flags) & nf::mutable_) != 0;
  statement_mark mark = begin_statement();
  uint64_t scope = scope_mark();
  uint32_t next = q().find_member_of(t, word::next);
  bool is_iterator = (next != 0 && q().decl_kind(next) == dk::function) || q().builtin_method(t, word::next) != 0;
  location iterator;
  // A reference to a trait is called through its vtable: the loop keeps the
  // reference, both words, rather than a place.
  operand through;
  auto trait_reference = [&](const operand& v) {
    uint32_t r = unalias(v.kind);
    return c.is_reference_type(r) && q().named_kind(unalias(q().type_first(r))) == dk::trait_type;
  };
  auto declared = [&](const operand& v) {
    // Takes the value off the kept list first, as the declared local now closes it.
    adopt(v);
    location place = fresh_place(v.kind);
    store(place, v);
    // The iterator has no name in the source, so it is entered under the body's node.
    declare(body, place, v.kind != 0 && q().closes(v.kind));
    return place;
  };
  if (is_iterator) {
    // Something with its own `next` is used directly: through a reference, in its place when it
    // has one, or as a new local when it is only a value.
    if (c.is_reference_type(q().type_at(n))) {
      operand r = through_one(n);
      if (trait_reference(r))
        through = r;
      else
        iterator = referent(r);
    } else if (q().is_place(n))
      iterator = place_of(n);
    else
      iterator = declared(value_of_type(n));
  } else {
    // Otherwise an iterator is asked for with the loop's mutability, and what that method returns
    // is looped over.
    uint32_t iter = q().pick_iter(t, mutable_);
    if (iter == 0) {
      not_lowered(node);
      return;
    }
    operand self = c.is_reference_type(q().type_at(n)) ? through_one(n)
                                                        : reference_arg(n, q().reference_to(t, mutable_));
    operand lent = method_call(iter, t, self, {});
    if (trait_reference(lent))
      through = lent;
    else
      iterator = declared(lent);
  }
  uint32_t it = unalias(through.count != 0 ? q().type_first(unalias(through.kind)) : iterator.kind);
  uint32_t step = q().find_member_of(it, word::next);
  if (step == 0 || q().decl_kind(step) != dk::function) {
    // Builtin iterators come with later work.
    not_lowered(node);
    end_scope(scope);
    end_statement(mark);
    return;
  }
  uint32_t counter = build.variable(vt::word);
  build.assign(counter, build.word(0));
  loop_blocks b = begin_loop();
  operand self = through.count != 0 ? through : reference_to(q().reference_to(it, true), iterator);
  // `next` is called after `begin_loop`, so it runs again each pass. The result is put in memory
  // because its tag and its payload are then read from there.
  location r = hold(method_call(step, it, self, {}));
  layout l = shape(r.kind);
  uint32_t some = 0;
  // Finds the index of the `some` case by name, so the cases may be declared in any order.
  for (uint32_t k = 0; k < l.count; ++k)
    if (c.field_at(l, k).name == word::some) some = k;
  uint64_t pass = enter_pass(b, tag_is(r, some));
  slot_field field = l.count != 0 ? c.field_at(l, some) : slot_field{};
  operand element = load(within(r, field.offset, field.type_id));
  // An element that is a reference is only borrowed; one delivered by value belongs to the pass
  // and is closed at its end if its type needs it.
  bool closes = !c.is_reference_type(field.type_id) && field.type_id != 0 && q().closes(field.type_id);
  bind_pass(node, element, build.read(counter), closes);
  loop_body(b, body, pass);
  forget_locals(pass);
  count_on(counter, b.head, b.exit);
  // Runs in the exit block, after the last call of `next`, so the iterator is still there whenever
  // the head needs it.
  end_scope(scope);
  end_statement(mark);
}

}  // namespace compiler
