// The places of expressions: which spots a place may lie in, and the flows
// of what works on places (members, elements, properties, operators). Here a
// local is marked taken: a reference to its place is made.
#include "compiler/escape.h"

namespace compiler {

namespace {

// Decides for object_type whether a node's own type is still open; a kind without a case here
// counts as typed.
bool untyped(uint8_t kind) {
  switch (kind) {
    case ty::null_type:
    case ty::untyped_int:
    case ty::untyped_uint:
    case ty::untyped_char:
    case ty::untyped_float:
    case ty::untyped_float32:
    case ty::untyped_bool:
    case ty::untyped_text:
    case ty::empty: return true;
    default: return false;
  }
}

}  // namespace

uint32_t flows::place_flow(uint32_t node, bool take) { return place_in(node, q().place_row_of(node), take); }

// Places that can be followed return from inside the switch. Whatever breaks out of it, such as a
// name flagged known or a call that refers to no variable, is treated as a value and gets a
// temporary place around its raw flow.
uint32_t flows::place_in(uint32_t node, const checked::place_row& row, bool take) {
  if ((row.flags & rf::borrowed) != 0) s.plan_walk = true;
  uint32_t r = row.ref;
  switch (q().node_kind(node)) {
    case nk::name:
    case nk::path:
      if ((r & ref_local) != 0) return local_place(r & ref_low, take);
      if (is_decl_ref(r) && q().decl_kind(r) == dk::variable && !q().has_flag(node, rf::known)) return shared_alone();
      break;
    case nk::unary:
      if (q().token_kind(node) == tk::star) {
        // Memory behind a pointer is not followed.
        value_flow(q().left_of(node));
        return shared_alone();
      }
      break;
    case nk::call:
      s.plan_walk = true;
      if (is_decl_ref(r) && q().decl_kind(r) == dk::variable && !q().has_flag(node, rf::known)) return shared_alone();
      break;
    case nk::index:
      // An index answered by a function that gives a reference skips element_flow: its raw flow is
      // used at the end.
      if (!through_at(node)) return element_flow(node, take);
      break;
    case nk::member:
    case nk::member_of:
      // A plain member with nothing on its right leaves plan_walk as it was; every other member
      // form sets it.
      if (!s.plan_walk && (q().node_kind(node) != nk::member || q().right_of(node) != 0)) s.plan_walk = true;
      // A field lies inside its object, so the object's flow stands for it and `take` is passed
      // on: taking a field counts against the whole object.
      if (is_decl_ref(r) && q().decl_kind(r) == dk::field) return object_flow(q().left_of(node), take);
      break;
    default: break;
  }
  return temp_place(node, raw_flow(node));
}

// A place written or reached through: of a reference type, what the
// reference reaches; of any other, the node's own place.
uint32_t flows::object_flow(uint32_t node, bool take) {
  const checked::place_row row = q().place_row_of(node);
  if (!c.is_reference_type(row.type)) return local_or_place(node, q().node_kind(node), row, take);
  return through_levels(raw_flow(node), row.type);
}

uint32_t flows::through_one_flow(uint32_t node) { return through_levels(value_flow(node), q().type_at(node)); }

// `take` is true here, so lending a node flagged as a place takes that place, while any other node
// is lent through a temporary.
uint32_t flows::lent_flow(uint32_t node) {
  if (q().has_flag(node, rf::place)) return place_flow(node, true);
  return temp_place(node, raw_flow(node));
}

// A receiver that is already a reference is followed to what it reaches; only one that is not gets
// lent.
uint32_t flows::receiver_flow(uint32_t node) {
  if (c.is_reference_type(q().type_at(node))) return through_one_flow(node);
  return lent_flow(node);
}


uint32_t flows::object_type(uint32_t node) {
  uint32_t t = q().type_at(node);
  if (untyped(q().type_kind(t))) return q().converted(node);
  return t;
}

bool flows::through_at(uint32_t node) {
  uint32_t d = q().ref_at(node);
  return is_decl_ref(d) && q().decl_kind(d) == dk::function && c.is_reference_type(q().type_at(node));
}

// The type is looked at with references and aliases removed, so an array behind a reference is
// handled as the array itself. Flows of the index are walked even where their result is dropped.
uint32_t flows::element_flow(uint32_t node, bool take) {
  uint32_t o = q().left_of(node), i = q().right_of(node);
  uint32_t t = unalias(q().reached(object_type(o)));
  uint8_t k = q().type_kind(t);
  if (k == ty::fixed) {
    // Elements of a fixed array share the array's own flow and the index does not tell them apart:
    // a[0] and a[1] give the same result.
    uint32_t places = object_flow(o, take);
    value_flow(i);
    return places;
  }
  if (k == ty::pointer) {
    value_flow(o);
    value_flow(i);
    return shared_alone();
  }
  if (k == ty::pack) {
    s.plan_walk = true;
    return shared_alone();
  }
  if (c.viewed(t) != 0) {
    // A view's elements are not the view's own place.
    object_flow(o, false);
    value_flow(i);
    return shared_alone();
  }
  uint32_t d = q().ref_at(node);
  if (is_decl_ref(d) && q().decl_kind(d) == dk::function) {
    s.plan_walk = true;
    uint32_t r = accessor_flow(node, d, o, i);
    if (c.is_reference_type(q().type_at(node))) return r;
    return temp_place(node, r);
  }
  value_flow(o);
  value_flow(i);
  return shared_alone();
}

uint32_t flows::accessor_flow(uint32_t, uint32_t method, uint32_t receiver, uint32_t argument) {
  uint32_t t = q().reached(object_type(receiver));
  uint32_t instance = c.method_instance(method, t);
  // Method 0 leaves the type at 0 instead of asking for the kind of no method.
  uint32_t f = method == 0 ? 0 : unalias(c.method_kind(method, instance, t));
  keeping k = c.keeps_of_method(method, t);
  // The result's flow is made before the receiver and argument are handed over, since both calls
  // take it. Part 0 of the method's type belongs to the receiver and part 1 to the argument.
  uint32_t r = result_flow(q().type_first(f));
  receive_flow(k, receiver, q().part_count(f) > 0 ? q().part_at(f, 0) : 0, r);
  if (argument != 0 && q().part_count(f) > 1) {
    uint32_t p1 = q().part_at(f, 1);
    if (uint32_t v = value_flow_as(argument, p1)) give_flow(k, 1, v, c.is_reference_type(p1), r);
  }
  return r;
}

uint32_t flows::operator_flow(uint32_t node, uint32_t method, uint32_t receiver, uint32_t operand) {
  uint32_t instance = c.called(node);
  uint32_t f = instance != 0 ? c.instance_type(instance) : q().decl_type(method);
  // A trait declares its method in its own terms, so for a trait method the type is restated for
  // the receiver's type, replacing the one chosen above.
  if (c.trait_of_method(method) != 0 && receiver != 0) {
    uint32_t rt = unalias(q().reached(q().type_at(receiver)));
    f = q().trait_in_terms(q().decl_type(method), q().decl_owner(method), q().trait_reached(method, rt), rt);
  }
  f = unalias(f);
  keeping k = c.keeps_of_call(method, instance, receiver);
  uint32_t r = result_flow(q().type_first(f));
  receive_flow(k, receiver, q().part_count(f) > 0 ? q().part_at(f, 0) : 0, r);
  if (operand != 0 && q().part_count(f) > 1) argument_flow(k, 1, operand, q().part_at(f, 1), r);
  return r;
}

// Finds an accessor that takes a mutable receiver and is not the setter; 0 makes property_flow
// fall back to the property's reader.
uint32_t flows::writer_named(uint32_t node) {
  nk kind = q().node_kind(node);
  if (kind != nk::member && kind != nk::member_of) return 0;
  uint32_t d = q().ref_at(node);
  if (!is_decl_ref(d) || q().decl_kind(d) != dk::function) return 0;
  if (q().decl_has(d, df::accessor) && q().decl_has(d, df::mut_this) && !q().decl_has(d, df::setter)) return d;
  return 0;
}

uint32_t flows::property_flow(uint32_t property, uint32_t node, bool writing, uint32_t value) {
  uint32_t object = q().left_of(node);
  uint32_t o = receiver_flow(object);
  uint32_t a = writing ? q().property_setter(property) : writer_named(node);
  if (!writing && a == 0) a = q().property_reader(property, false);
  // Without a method there is nothing to say what is kept, so both flows go to keep and 0 is
  // returned as the result.
  if (a == 0) {
    g().keep(o);
    g().keep(value);
    return 0;
  }
  uint32_t t = q().reached(q().type_at(object));
  uint32_t instance = c.method_instance(a, t);
  uint32_t f = unalias(c.method_kind(a, instance, t));
  keeping k = c.keeps_of_method(a, t);
  uint32_t r = result_flow(q().type_first(f));
  if (o != 0) give_flow(k, 0, o, true, r);
  // `value` counts only when writing, and only if the setter's type has a second part to receive
  // it.
  if (writing && q().part_count(f) > 1) give_flow(k, 1, value, c.is_reference_type(q().part_at(f, 1)), r);
  return r;
}

// Picks the overload for an operator. The receiver counts as a part, so a unary method has one
// part and a binary one two. Among binary overloads, a second part that refers to the receiver's
// own stripped type wins at once; otherwise the first two-part overload is used, or 0 if there is
// none. With second parts `int` and then a reference to the type, the first becomes the fallback
// but the second is returned.
uint32_t lowerer::picked_method(uint32_t type, uint32_t name, bool binary) {
  uint32_t member = checker.find_member_of(type, name);
  uint32_t fallback = 0;
  uint32_t stripped = checker.strip(type);
  for (uint32_t d = member; d != 0; d = checker.next_overload(d)) {
    checker.resolve(d);
    if (checker.decl_kind(d) != dk::function || !checker.decl_has(d, df::method)) continue;
    uint32_t ft = checker.unalias(checker.method_type(d, type));
    uint32_t n = checker.part_count(ft);
    if (!binary) {
      if (n == 1) return d;
      continue;
    }
    if (n != 2) continue;
    if (fallback == 0) fallback = d;
    uint32_t second = checker.unalias(checker.part_at(ft, 1));
    if (checker.type_kind(second) == ty::reference &&
        checker.strip(checker.unalias(checker.type_first(second))) == stripped)
      return d;
  }
  return fallback;
}

// True when the node is reached by at least one index or member step from a name or path not
// flagged known. For a.b[2] the walk goes from the index to the member to `a` and gives true;
// plain `a` takes no step and gives false, as does a chain that starts at a call.
bool lowerer::stored(uint32_t node) {
  uint32_t root = node;
  // A chain longer than 4096 steps stops on an index or member, which the kind test below turns
  // into false.
  for (uint32_t steps = 0; root != 0 && steps < 4096; ++steps) {
    nk kind = checker.node_kind(root);
    if (kind != nk::index && kind != nk::member) break;
    root = checker.left_of(root);
  }
  if (root == 0 || root == node) return false;
  nk kind = checker.node_kind(root);
  if (kind != nk::name && kind != nk::path) return false;
  return !checker.has_flag(root, rf::known);
}

}  // namespace compiler
