// Operators that the expression dispatcher lowers itself: unary operators,
// references, assignments plain and compound, increments, and conditional
// values; with the places they write and the places branches gather into.
#include "compiler/emitter/emitter.h"

namespace compiler {

namespace {

// The bit pattern of the double 1.0, since build.real is handed a pattern here.
constexpr uint64_t one_real = 0x3FF0000000000000ull;

}  // namespace

operand emitter::unary(uint32_t node) {
  uint32_t x = q().left_of(node);
  uint32_t t = q().type_at(node);
  switch (q().token_kind(node)) {
    case tk::minus: {
      // A declared operator method takes precedence over the built-in lowering.
      if (uint32_t m = operator_decl(node)) return method_operator(node, m, x, 0);
      operand v = value_as(x, t);
      layout l = shape(t);
      // An operand with no words is read as zero, here and in the other operators below.
      uint32_t w = v.count != 0 ? v.words[0] : build.word(0);
      uint32_t r = build.unary(l.kind == lk::floating ? op::fneg : op::neg, w);
      // Negation is checked as the subtraction 0 - w, on the result as it stands before normalize.
      // Unsigned and floating types skip the check.
      if (l.kind == lk::signed_ && c.options.overflow_files != 0 && overflows_checked(t))
        check_overflow(tk::minus, build.word(0), w, r, t);
      return operand::one(t, normalize(r, t));
    }
    case tk::negate: {
      operand v = value_as(x, t);
      return operand::one(t, build.unary(op::lnot, v.count != 0 ? v.words[0] : build.word(0)));
    }
    case tk::bitnot: {
      if (uint32_t m = operator_decl(node)) return method_operator(node, m, x, 0);
      operand v = value_as(x, t);
      return operand::one(t, normalize(build.unary(op::bnot, v.count != 0 ? v.words[0] : build.word(0)), t));
    }
    case tk::increment:
    case tk::decrement: return step(node, x, true);
    case tk::star: return load(place_of(node));
    default: problem(node, "The operator is not lowered."); return zero_value(t);
  }
}

// Takes a reference to the operand's own place where there is one; any other value is first put in
// a held place so that there is something to refer to.
operand emitter::reference(uint32_t node) {
  uint32_t x = q().left_of(node);
  uint32_t t = q().type_at(node);
  if (q().has_flag(node, rf::relent)) return convert(value(x), t);
  // A place whose value is a known constant is referred to directly only if it is also stored;
  // otherwise its value is held below.
  if (q().is_place(x) && (!q().has_flag(x, rf::known) || stored(x))) return reference_to(t, place_of(x));
  uint32_t u = unalias(t);
  operand v = value_as(x, u == 0 ? 0 : unalias(q().type_first(u)));
  return reference_to(t, hold(v));
}

// Closes the old value before overwriting it. The new value must therefore be computed before this
// call, since the right side may still read the old one, as in x = f(x).
void emitter::replace(const location& place, const operand& v) {
  if (q().closes(place.kind)) close(place);
  store(place, v);
}

location emitter::writable_place(uint32_t node) {
  if (c.is_reference_type(q().type_at(node))) return object_by(node, 16);
  return place_of(node);
}

// Tells whether an operator method returns void. Such a method leaves its result in the receiver,
// so callers read the receiver back instead of using the call's result.
bool emitter::in_place(uint32_t method) {
  uint32_t t = unalias(q().decl_type(method));
  return q().type_kind(t) == ty::function && unalias(q().type_first(t)) == bt::void_type;
}

// Lowers plain and compound assignment and yields the assigned value. The special targets are
// tried first: the underscore, properties, references, then union fields; what is left is written
// through an ordinary place.
operand emitter::assign(uint32_t node) {
  tk token = q().token_kind(node);
  uint32_t target = q().left_of(node), right = q().right_of(node);
  uint32_t t = q().type_at(node);
  bool plain = token == tk::assign;
  nk target_kind = q().node_kind(target);
  // The right side is still evaluated for its effects, but nothing is stored.
  if (plain && target_kind == nk::name && q().node_name(target) == analyzer::fixed::underscore) return value(right);
  // A member target's reference is read once, for its property and its field.
  bool member = target_kind == nk::member || target_kind == nk::member_of;
  uint32_t d = member ? q().ref_at(target) : 0;
  uint32_t property = member ? property_by(d) : 0;
  if (property != 0 && writer_of(target) == 0) {
    // The receiver is evaluated once and shared by the getter and the setter, so its side effects
    // are not repeated in a compound assignment.
    operand self = receiver_of(q().left_of(target), true);
    operand v;
    if (plain) {
      v = value_as(right, t);
    } else {
      operand current = property_get(property, self, target);
      v = compound(node, current, right, t);
      uint32_t m = operator_decl(node);
      if (m != 0 && in_place(m) && current.address != 0) adopt(current);
    }
    property_set(property, self, v, target);
    return v;
  }
  uint32_t gt = q().type_at(target);
  bool by_reference = c.is_reference_type(gt);
  if (plain && by_reference) {
    // With this flag the assignment goes through the reference and replaces the object it refers
    // to. Without it, the code below stores the reference itself, and the target then refers to
    // something else.
    if (q().has_flag(node, rf::valued)) {
      location place = object_by(target, 1);
      operand v = value_as(right, place.kind);
      adopt(v);
      replace(place, v);
      return v;
    }
    operand v = value_as(right, gt);
    store(place_of(target), v);
    return v;
  }
  if (plain && member) {
    // Writing a union's field rebuilds the whole union around the new value and replaces the old
    // union, so that what it held before is closed according to the union's type. The expression
    // still yields the field's value v, not the union. The is_decl_ref test comes first because
    // the later ones look d up as a declaration.
    if (is_decl_ref(d) && q().decl_kind(d) == dk::field && !q().decl_has(d, df::foreign) &&
        q().decl_kind(q().decl_owner(d)) == dk::union_type) {
      location place = object(q().left_of(target));
      operand v = value_as(right, gt);
      operand u = unite(v, unalias(place.kind), place.kind);
      replace(place, u);
      return v;
    }
  }
  // `writable_place`, with the target's type read above.
  location place = by_reference ? object(target) : place_of(target);
  if (plain) {
    operand v = value_as(right, place.kind);
    adopt(v);
    replace(place, v);
    return v;
  }
  uint32_t m = operator_decl(node);
  // Built-in arithmetic stores straight over the old value, without the close that replace may do.
  if (m == 0) {
    operand current = load(place);
    operand v = arithmetic_compound(node, current, right, place.kind);
    store(place, v);
    return v;
  }
  operand v = method_applied(node, m, place, right);
  // The method has already updated the object, so replacing it here would close the very result
  // just produced.
  if (in_place(m)) return load(place);
  replace(place, v);
  return v;
}

// Applies a compound operator to a value that has no place of its own, such as one read from a
// property. An operator method needs a receiver to refer to, so the value is held first, and an
// in-place method's result is loaded from there.
operand emitter::compound(uint32_t node, const operand& current, uint32_t right, uint32_t type) {
  if (uint32_t m = operator_decl(node)) {
    location held_place = hold(current);
    operand r = method_applied(node, m, held_place, right);
    return in_place(m) ? load(held_place) : r;
  }
  return arithmetic_compound(node, current, right, type);
}

operand emitter::arithmetic_compound(uint32_t node, const operand& current, uint32_t right, uint32_t type) {
  tk written = q().token_kind(node);
  tk token = tk::applied(written);
  // applied returns its argument unchanged when the token has no binary operator behind it.
  if (token == written) {
    // `&&=`, `||=` and `~=` apply no binary operator: the place keeps its
    // value rather than taking some other operation's.
    problem(node, "The operator is not lowered.");
    return current;
  }
  uint32_t lt = c.layout_type(type);
  uint32_t cw = current.count != 0 ? current.words[0] : build.word(0);
  if (q().type_kind(lt) == ty::pointer) {
    operand i = value_as(right, bt::int64);
    // Pointer arithmetic counts in elements: adding 3 to a pointer to 8-byte elements adds 24 to
    // the address.
    uint32_t s = scaled(i.count != 0 ? i.words[0] : build.word(0), shape(q().type_first(lt)).size);
    return operand::one(type, build.binary(token == tk::plus ? op::add : op::sub, cw, s));
  }
  bool shift = token == tk::lshift || token == tk::rshift;
  // A shift count is read in its own type; other right operands are converted to the target's
  // type.
  operand b = value_as(right, shift ? read_kind(right) : type);
  return arithmetic(token, cw, b.count != 0 ? b.words[0] : build.word(0), type);
}

// Calls operator method m with a reference to the place as its receiver and the right side as its
// argument. The place is passed by reference, so a method that changes its receiver writes
// straight into it.
operand emitter::method_applied(uint32_t node, uint32_t m, const location& place, uint32_t right) {
  uint32_t instance = c.called(node);
  uint32_t ft = q().decl_type(m);
  uint32_t trait = trait_of(m);
  // A trait's method is declared in the trait's own terms, so without an instance its signature is
  // rewritten for the receiver's type before the parameters are read. The declaration is resolved
  // first, and its type is read after that.
  if (trait != 0 && instance == 0) {
    uint32_t receiver_type = unalias(q().reached(q().type_at(q().left_of(node))));
    q().resolve(m);
    ft = q().trait_in_terms(q().decl_type(m), q().decl_owner(m), q().trait_reached(m, receiver_type), receiver_type);
  }
  ft = unalias(ft);
  std::vector<operand> list;
  // The receiver reference is mutable only if the method is declared to change its receiver.
  uint32_t rt = q().reference_to(place.kind, q().decl_has(m, df::mut_this));
  uint32_t n = q().part_count(ft);
  // Parameter 0 is the receiver and parameter 1 the right operand.
  list.push_back(convert(reference_to(rt, place), n > 0 ? q().part_at(ft, 0) : rt));
  if (n > 1) list.push_back(argument(right, q().part_at(ft, 1)));
  return call_gathered(m, instance, trait, ft, q().left_of(node), list);
}

// Computes the value one step up or down without storing it; step does the writing. A pointer
// moves by the size of what it points to, so a pointer to 8-byte elements moves by 8.
operand emitter::stepped(const operand& old, uint32_t type, bool up) {
  uint32_t lt = c.layout_type(type);
  uint32_t w = old.count != 0 ? old.words[0] : build.word(0);
  if (q().type_kind(lt) == ty::pointer) {
    uint32_t size = build.word(shape(q().type_first(lt)).size);
    return operand::one(type, build.binary(up ? op::add : op::sub, w, size));
  }
  layout l = shape(type);
  if (l.kind == lk::floating) {
    uint32_t r = build.binary(up ? op::fadd : op::fsub, w, build.real(one_real));
    return operand::one(type, normalize(r, type));
  }
  uint32_t one = build.word(1);
  uint32_t r = build.binary(up ? op::add : op::sub, w, one);
  // The check gets the raw sum or difference, before normalize fits it to the type.
  if (c.options.overflow_files != 0 && overflows_checked(type))
    check_overflow(up ? tk::plus : tk::minus, w, one, r, type);
  return operand::one(type, normalize(r, type));
}

// Reads the old value, steps it and writes it back, through the getter and setter for a property
// or through a place otherwise. Prefix forms yield the new value and postfix forms the old one.
operand emitter::step(uint32_t node, uint32_t target, bool prefix) {
  uint32_t t = q().type_at(node);
  bool up = q().token_kind(node) == tk::increment;
  uint32_t property = property_of(target);
  if (property != 0 && writer_of(target) == 0) {
    operand self = receiver_of(q().left_of(target), true);
    operand old = property_get(property, self, target);
    operand fresh = stepped(old, t, up);
    property_set(property, self, fresh, target);
    return prefix ? fresh : old;
  }
  location place = writable_place(target);
  operand old = load(place);
  operand fresh = stepped(old, place.kind, up);
  store(place, fresh);
  operand out = prefix ? fresh : old;
  // The value was computed in the place's type, which can differ from the expression's type, so
  // the result is relabelled.
  out.kind = t;
  return out;
}

// Makes a place that several branches can store into: a frame temporary for a type kept in memory,
// or one variable per word for the rest. An empty type gets no variables.
location emitter::result_place(uint32_t type) {
  layout l = shape(type);
  location place;
  place.kind = type;
  if (in_memory(l)) {
    place.address = build.cell_address(temporary_for(l.size, l.align, type != 0 && q().is_lanes_type(type)));
    place.framed = true;
    return place;
  }
  place.held = true;
  uint32_t n = l.kind == lk::empty ? 0 : word_count(l);
  for (uint32_t w = 0; w < n; ++w) place.vars[w] = build.variable(word_type(l));
  return place;
}

operand emitter::ternary(uint32_t node) {
  uint32_t t = q().type_at(node);
  uint32_t a = q().record(node, ri::ternary::then), b = q().record(node, ri::ternary::else_);
  uint32_t condition = q().left_of(node);
  uint32_t then = build.new_block(), other = build.new_block(), join = build.new_block();
  // Created before the branch so that both arms write to the same place.
  location place = result_place(t);
  // The mark is taken before the condition's tests are declared, so end_scope covers them as well.
  uint64_t mark = scope_mark();
  declare_tests(condition);
  branch_on(condition, then, other);
  // Both arms can be sealed now, because branch_on has emitted all the jumps into them. The join
  // has to wait until both arms have jumped to it.
  build.seal(then);
  build.seal(other);
  build.switch_to(then);
  operand v = value_as(a, t);
  adopt(v);
  store(place, v);
  build.jump(join);
  build.switch_to(other);
  v = value_as(b, t);
  adopt(v);
  store(place, v);
  build.jump(join);
  build.seal(join);
  build.switch_to(join);
  end_scope(mark);
  if (place.held) return load(place);
  operand out = operand::at(place.kind, place.address);
  // The result is registered after end_scope, so it belongs to the enclosing scope and not to the
  // one just ended.
  keep(out);
  return out;
}

bool emitter::stored(uint32_t node) { return c.stored(node); }

}  // namespace compiler
