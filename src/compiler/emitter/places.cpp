// Places of expressions: locals, globals, fields (of variants with the check
// that the field is held), dereferences, elements with their bounds and null
// checks, pack elements; anything else is held in a temporary.
#include "compiler/emitter/emitter.h"

namespace compiler {

namespace {

// Chains of references are followed at most this many levels; a longer chain leaves a value or
// place that is still of a reference type.
constexpr uint32_t reference_levels = 16;

}  // namespace

// The place is that of a temporary filled with the expression's value, so a store through it does
// not reach what the value was read from.
location emitter::default_place(uint32_t node) { return hold(value_of_type(node)); }

// Dispatches on the node kind: names, dereferences, elements and fields give the storage itself,
// and kinds without storage of their own fall to `default_place`. A branch that reports a problem
// still fills in a place, so that lowering can go on.
location emitter::place_of(uint32_t node) {
  nk kind = q().node_kind(node);
  uint32_t d = q().ref_at(node);
  // A local in hand emits nothing, so it needs no position of its own.
  if ((kind == nk::name || kind == nk::path) && (d & ref_local) != 0)
    if (uint32_t local = local_of(d & ref_low)) return locals[local - 1].place;
  // The position is moved to this node while its code is emitted and put back after the switch.
  // That is why each case ends in `break`: a `return` from inside would leave the caller's later
  // code at this node's position.
  uint64_t saved = build.pos;
  at_node(node);
  location place;
  switch (kind) {
    case nk::name:
    case nk::path: {
      if ((d & ref_local) != 0) {
        uint32_t declaring = d & ref_low;
        if (uint32_t local = local_of(declaring)) {
          place = locals[local - 1].place;
          break;
        }
        if (c.options.evaluating && q().node_kind(declaring) == nk::variable &&
            (q().syntax_flags(declaring) & nf::constant) != 0) {
          // A `const` local of the function being evaluated is read from
          // its own evaluation.
          uint64_t key = key_mark | uint64_t(table) << 32 | declaring;
          place.kind = q().type_at(node);
          place.address = evaluated_slot(c.evaluation_of(key, 0, table, declaring, false, false));
          break;
        }
        problem(node, "The local is not where it is named.");
        place = default_place(node);
        break;
      }
      // Only a variable whose value the checker does not know is read from global storage. Another
      // declaration, or a known value, is lowered as a value and held.
      if (!is_decl_ref(d) || q().decl_kind(d) != dk::variable || q().has_flag(node, rf::known)) {
        place = default_place(node);
        break;
      }
      place = global_place(d);
      break;
    }
    case nk::unary: {
      if (q().token_kind(node) != tk::star) {
        place = default_place(node);
        break;
      }
      // References around the pointer are loaded first, so for `*r`, with r a reference to a
      // pointer, the address is the pointer's word and not the reference's. A value without words
      // gives address 0.
      operand p = through_references(value_of_type(q().left_of(node)));
      uint32_t t = q().type_at(node);
      place.kind = t;
      place.address = p.count != 0 ? p.words[0] : build.word(0);
      reaches(place.address, build.word(1), shape(t).size);
      break;
    }
    case nk::call:
      // A call node can itself refer to a global variable. Its place is then that variable's, and
      // no call is lowered here.
      if (is_decl_ref(d) && q().decl_kind(d) == dk::variable && !q().has_flag(node, rf::known)) {
        place = global_place(d);
      } else {
        place = default_place(node);
      }
      break;
    // When the indexing method yields a reference, the node's own value is that reference, so the
    // reference is what gets held. `element_place` would go one step further and return the place
    // referred to.
    case nk::index: place = indexes_through_at(node) ? default_place(node) : element_place(node); break;
    case nk::member:
      if (is_decl_ref(d) && q().decl_kind(d) == dk::field) {
        place = field_place(node, d);
      } else if (property_of(node) != 0) {
        place = default_place(node);
      } else {
        // Neither a field nor a property, nor a value the checker knew (a
        // `length` it could not count): its value would be read from this
        // very place again.
        problem(node, "The expression is not lowered.");
        place = hold(zero_value(q().type_at(node)));
      }
      break;
    case nk::member_of:
      if (is_decl_ref(d) && q().decl_kind(d) == dk::field) {
        place = field_place(node, d);
      } else if (property_of(node) != 0) {
        place = default_place(node);
      } else {
        problem(node, "The member a description names is not lowered.");
        place.kind = q().type_at(node);
        place.address = build.word(0);
      }
      break;
    default: place = default_place(node); break;
  }
  build.pos = saved;
  return place;
}

// Loads until the value is no longer a reference. A value of another type comes back unchanged,
// with no load emitted.
operand emitter::through_references(operand v) {
  for (uint32_t level = 0; level < reference_levels && c.is_reference_type(v.kind); ++level) v = load(referent(v));
  return v;
}

// `levels` is the number of references to follow, and 0 gives the place of the expression itself.
// For a reference to a reference to T, 1 gives the place where the inner reference is stored; 2
// also loads that one and gives the place of the T.
location emitter::object_by(uint32_t node, uint32_t levels) {
  uint32_t t = q().type_at(node);
  if (!c.is_reference_type(t) || levels == 0) return place_of(node);
  location place = referent(value_of_type(node));
  for (uint32_t level = 1; level < levels && level < reference_levels && c.is_reference_type(place.kind); ++level)
    place = referent(load(place));
  return place;
}

location emitter::global_place(uint32_t d) {
  q().resolve(d);
  uint32_t t = q().decl_type(d);
  bool constant_ = q().decl_has(d, df::constant);
  location place;
  place.kind = t;
  if (c.options.evaluating) {
    if (!constant_) {
      // This is emitted code rather than a report, so evaluation halts only if it reaches the
      // read. The zero address merely gives the lowering that follows a word to build on.
      build.trap(halts::not_constant);
      place.address = build.word(0);
      return place;
    }
    // A constant read while evaluating comes from its own evaluation.
    place.address = evaluated_slot(c.evaluation_of(d, d, 0, 0, false, false));
    return place;
  }
  if (constant_) {
    // A constant with evaluated data is addressed there; `no_id` means there is none, and the
    // constant is then addressed as a global like any variable.
    uint32_t datum = c.evaluated_datum(d, t);
    if (datum != no_id) {
      place.address = build.value(op::datum, {}, vt::word, datum, 0);
      return place;
    }
  }
  place.address = build.value(op::global, {}, vt::word, 0, c.global_of(d));
  return place;
}

location emitter::field_place(uint32_t node, uint32_t field) {
  uint32_t left = q().left_of(node);
  // Most fields are of a local record in hand: its place is what `object`
  // would find, read here without the two calls that find it.
  nk kind = q().node_kind(left);
  if (kind == nk::name || kind == nk::path) {
    uint32_t d = q().ref_at(left);
    // A local of a reference type holds an address instead of the record, so it is left to
    // `object` below.
    if ((d & ref_local) != 0 && !c.is_reference_type(q().type_at(left))) {
      // `local_of` counts from one: 0 means there is no such local, and n stands for `locals[n -
      // 1]`.
      if (uint32_t local = local_of(d & ref_low)) {
        const location& o = locals[local - 1].place;
        return field_in(o, unalias(o.kind), field, q().type_at(node));
      }
    }
  }
  location o = object(left);
  return field_in(o, unalias(o.kind), field, q().type_at(node));
}

// Looks through the holder's own rows first and enters spread parts only when none matches. Each
// recursion narrows the place to one part and takes that part's type as the new holder. `type` is
// used only for the place returned after a problem.
location emitter::field_in(const location& place, uint32_t holder, uint32_t field, uint32_t type) {
  layout l = shape(holder);
  for (uint32_t i = 0; i < l.count; ++i) {
    slot_field row = c.field_at(l, i);
    if (row.decl != field) continue;
    // The tag is tested on the whole variant, before the place is narrowed to the field, and the
    // field's row number is the case number it must match.
    if (l.kind == lk::variant && checking()) build.check(tag_is(place, i), halts::not_held);
    return within(place, row.offset, row.type_id);
  }
  for (uint32_t i = 0; i < l.count; ++i) {
    slot_field row = c.field_at(l, i);
    if (!row.spread) continue;
    location part = within(place, row.offset, row.type_id);
    uint32_t inner = unalias(row.type_id);
    // The part is probed before it is entered, because the recursive call reports a problem when
    // it finds nothing. Without the probe, a field in the second spread part would be reported
    // missing from the first.
    if (holds_field(inner, field, 0)) return field_in(part, inner, field, type);
  }
  problem(0, "A field is not in the layout of what holds it.");
  return within(place, 0, type);
}

bool emitter::holds_field(uint32_t holder, uint32_t field, uint32_t depth) {
  // Bounds the recursion through nested spreads; a field nested deeper counts as not held.
  if (depth > 16) return false;
  layout l = shape(holder);
  for (uint32_t i = 0; i < l.count; ++i) {
    slot_field row = c.field_at(l, i);
    if (row.decl == field) return true;
    if (row.spread && holds_field(unalias(row.type_id), field, depth + 1)) return true;
  }
  return false;
}

// Without a niche the first word is the tag and is compared with the index. `niche` is otherwise a
// case index plus one, and that case is the one with a nonzero word. With niche 2, index 1 tests
// for a word other than 0 and index 0 for a word equal to 0.
uint32_t emitter::tag_is(const location& place, uint32_t index) {
  uint32_t w = place.held ? build.read(place.vars[0]) : build.load(access::i64, place.address, place.offset);
  layout l = shape(place.kind);
  if (l.niche == 0) return build.binary(op::eq, w, build.word(index));
  return build.binary(index + 1 == l.niche ? op::ne : op::eq, w, build.word(0));
}

uint32_t emitter::object_type(uint32_t node) {
  uint32_t t = q().type_at(node);
  uint8_t k = q().type_kind(t);
  // Null and the kinds from `untyped_int` to `empty` take the type the checker converted the node
  // to. The range test depends on the order of the `ty` constants.
  if (k == ty::null_type || (k >= ty::untyped_int && k <= ty::empty)) return q().converted(node);
  return t;
}

location emitter::pack_place(uint32_t node, uint32_t index) {
  uint32_t d = q().ref_at(node);
  if ((d & ref_local) != 0) {
    if (uint32_t local = local_of(d & ref_low)) {
      // A pack's values lie side by side in `packs`. With `pack` 5 and `count` 3, index 2 gives
      // `packs[7]`, while index 3 is reported and gives an empty location.
      const local_info& info = locals[local - 1];
      if (index < info.count) return packs[info.pack + index];
    }
  }
  problem(node, "The pack holds no value at the index.");
  return {};
}

bool emitter::indexes_through_at(uint32_t node) {
  uint32_t d = q().ref_at(node);
  return is_decl_ref(d) && q().decl_kind(d) == dk::function && c.is_reference_type(q().type_at(node));
}

// Size 1 needs no multiplication. Size 0 still multiplies, which puts every element at the base
// address.
uint32_t emitter::scaled(uint32_t index, uint64_t size) {
  if (size == 1) return index;
  return build.binary(op::mul, index, build.word(size));
}

location emitter::element_place(uint32_t node) {
  uint32_t o = q().left_of(node), i = q().right_of(node);
  uint32_t t = q().type_at(node);
  uint32_t ot = unalias(q().reached(object_type(o)));
  uint8_t kind = q().type_kind(ot);
  // The index is taken as an unsigned 64-bit word, so one `ltu` against the length is the whole
  // bounds test: a word with its top bit set is simply too large.
  auto index_word = [&]() {
    operand v = value_as(i, bt::uint64);
    return v.count != 0 ? v.words[0] : build.word(0);
  };
  auto magnitude = [&]() {
    constant v = q().value_at(i);
    return v.floating ? uint64_t(0) : v.word;
  };
  if (kind == ty::fixed) {
    location base = object(o);
    layout l = shape(ot);
    uint32_t element = q().type_first(ot);
    uint64_t size = shape(element).size;
    // A known index within the count needs neither a check nor an address computed at run time:
    // index 2 of 8-byte elements is offset 16 within the base. A known index past the end goes on
    // to the run-time check and halts there.
    if (q().has_flag(i, rf::known) && magnitude() < l.count) return within(base, magnitude() * size, element);
    uint32_t index = index_word();
    if (checking()) build.check(build.binary(op::ltu, index, build.word(l.count)), halts::out_of_bounds);
    uint32_t address = address_of(base);
    location place;
    place.kind = element;
    place.address = build.binary(op::add, address, scaled(index, size));
    // An element lies in the frame exactly when its array does. The pointer and view cases below
    // leave this unset, since their base is a loaded address.
    place.framed = base.framed;
    return place;
  }
  if (kind == ty::pointer) {
    operand p = through_references(value_of_type(o));
    uint32_t base = p.count != 0 ? p.words[0] : build.word(0);
    uint32_t element = q().type_first(ot);
    uint64_t size = shape(element).size;
    // No null test is emitted where a known index stays within 4096 bytes of the base. For 8-byte
    // elements the limit is 512: index 511, at byte 4088, goes untested and 512 is tested.
    // Elements larger than 4096 bytes make the limit 0, so even index 0 is tested. Size 0 is
    // handled first to avoid dividing by it.
    bool near = q().has_flag(i, rf::known) && (size == 0 || magnitude() < 4096 / size);
    // The test comes before the index is lowered, so a null base halts before any effect of the
    // index expression.
    if (checking() && !near) build.check(build.binary(op::ne, base, build.word(0)), halts::null_reference);
    uint32_t index = index_word();
    location place;
    place.kind = element;
    place.address = build.binary(op::add, base, scaled(index, size));
    reaches(place.address, build.word(1), size);
    return place;
  }
  if (kind == ty::pack) return pack_place(o, q().has_flag(i, rf::known) ? static_cast<uint32_t>(magnitude()) : 0);
  if (uint32_t element = c.viewed(ot)) {
    location base = object(o);
    // The data address and the length are loaded from memory at offsets 0 and 8, so a view held in
    // builder variables must be spilled first.
    if (base.held) base = spill(base);
    uint32_t data = build.load(access::i64, base.address, base.offset);
    // Both words are read before the index is lowered. The bounds check and the element address
    // therefore use the same view even if the index expression assigns to it.
    uint32_t length = build.load(access::i64, base.address, base.offset + 8);
    uint32_t index = index_word();
    if (checking()) build.check(build.binary(op::ltu, index, length), halts::out_of_bounds);
    location place;
    place.kind = element;
    place.address = build.binary(op::add, data, scaled(index, shape(element).size));
    return place;
  }
  uint32_t d = q().ref_at(node);
  if (is_decl_ref(d) && q().decl_kind(d) == dk::function) {
    operand r = accessor_call(node, d, o, i);
    // A method that returns a reference gives the place it refers to; any other result is a value
    // and is held in a temporary.
    if (c.is_reference_type(r.kind)) return referent(r);
    return hold(r);
  }
  problem(node, "Nothing is indexed here.");
  location place;
  place.kind = t;
  place.address = temporary_of(t);
  place.framed = true;
  return place;
}

// The start must lie within a known length and the count within what is
// left after it; the new view's base is the start's element.
operand emitter::slice(uint32_t node) {
  const uint32_t t = q().type_at(node);
  uint32_t d = q().ref_at(node);
  if (is_decl_ref(d) && q().decl_kind(d) == dk::function) return sliced_through(node, d);
  const uint32_t o = q().left_of(node);
  const uint32_t low = q().record(node, ri::slice::low), high = q().record(node, ri::slice::high);
  const uint32_t ot = unalias(q().reached(object_type(o)));
  const uint8_t kind = q().type_kind(ot);
  // A `length` of 0 means that no length word exists, as for a pointer, and the bounds checks are
  // skipped. An array of no elements still has a word, one whose value is 0.
  uint32_t base = 0, length = 0, element = 0;
  if (kind == ty::fixed) {
    location place = object(o);
    base = address_of(place);
    length = build.word(shape(ot).count);
    element = q().type_first(ot);
  } else if (kind == ty::pointer) {
    operand p = through_references(value_of_type(o));
    base = p.count != 0 ? p.words[0] : build.word(0);
    element = q().type_first(ot);
  } else if (uint32_t viewed = c.viewed(ot)) {
    location place = object(o);
    if (place.held) place = spill(place);
    base = build.load(access::i64, place.address, place.offset);
    length = build.load(access::i64, place.address, place.offset + 8);
    element = viewed;
  } else {
    problem(node, "Nothing is sliced here.");
    return zero_value(t);
  }
  const bool checks = checking();
  auto word_of = [&](uint32_t e) {
    operand v = value_as(e, bt::uint64);
    return v.count != 0 ? v.words[0] : build.word(0);
  };
  uint32_t start = low == 0 ? build.word(0) : word_of(low);
  // This check has to precede the one on the count, which subtracts the start from the length.
  // With length 10, start 4 leaves 6, so count 6 passes and 7 halts; an unchecked start of 11
  // would wrap to a huge remainder and let nearly any count through.
  if (length != 0 && checks) build.check(build.binary(op::leu, start, length), halts::out_of_bounds);
  uint32_t count = 0;
  if (high == 0) {
    count = length != 0 ? build.binary(op::sub, length, start) : build.word(0);
  } else {
    // The second bound is used as a number of elements, not as an end position.
    count = word_of(high);
    if (length != 0 && checks)
      build.check(build.binary(op::leu, count, build.binary(op::sub, length, start)), halts::out_of_bounds);
  }
  const uint32_t at = build.binary(op::add, base, scaled(start, shape(element).size));
  // The view is written as address at 0 and count at 8, the layout that `element_place` and this
  // function load from.
  const uint32_t view = temporary_of(t);
  build.store(access::i64, view, at, 0);
  build.store(access::i64, view, count, 8);
  return operand::at(t, view);
}

// A type's own `span_of` or `slice_of`, called with the object, the start
// (0 when left out) and the count (every bit set when left out: all that
// is left).
operand emitter::sliced_through(uint32_t node, uint32_t method) {
  const uint32_t o = q().left_of(node);
  target goal = c.method_target(method, q().reached(object_type(o)));
  const uint32_t ft = unalias(goal.kind);
  const uint32_t count = q().part_count(ft);
  // Parameter 0 is the receiver, so the bounds are converted to the types of parameters 1 and 2. A
  // parameter the function type does not have is taken as `uint64`.
  auto param = [&](uint32_t i) { return i < count ? q().part_at(ft, i) : bt::uint64; };
  std::vector<operand> list;
  list.push_back(receiver(o, param(0), method));
  const uint32_t bounds[2] = {q().record(node, ri::slice::low), q().record(node, ri::slice::high)};
  for (uint32_t i = 0; i < 2; ++i) {
    uint32_t type = param(i + 1);
    if (bounds[i] != 0)
      list.push_back(value_as(bounds[i], type));
    else
      list.push_back(operand::one(type, normalize(build.word(i == 0 ? 0 : ~uint64_t(0)), type)));
  }
  uint32_t result_type = q().type_first(ft);
  // With no function known for the target, the call goes through the trait by its holder.
  if (goal.function != no_id) return call_function(list, goal.function, result_type);
  return call_trait(method, goal.holder, list, result_type);
}

// A range is laid out as its start, its end and a byte that is 1 where the
// end is included; the fields are taken by position.
operand emitter::range_value(uint32_t node) {
  const uint32_t t = q().type_at(node);
  layout l = shape(unalias(t));
  const uint32_t at = temporary_of(t);
  // Clearing also sets the byte for an included end to 0. Nothing else writes that byte for a
  // range that leaves its end out.
  if (l.size != 0) build.clear(at, l.size);
  location whole;
  whole.kind = t;
  whole.address = at;
  whole.framed = true;
  const uint32_t ends[2] = {q().left_of(node), q().right_of(node)};
  // The type's own layout gives the offsets and the types the ends are converted to; the test
  // against `count` keeps the loop within the fields it has.
  for (uint32_t i = 0; i < 2 && i < l.count; ++i) {
    slot_field f = c.field_at(l, i);
    operand end = value_as(ends[i], f.type_id);
    store(within(whole, f.offset, f.type_id), end);
  }
  if (q().token_kind(node) == tk::cascadeeq && l.count >= 3)
    build.store(access::u8, at, build.word(1), c.field_at(l, 2).offset);
  return operand::at(t, at);
}

}  // namespace compiler
