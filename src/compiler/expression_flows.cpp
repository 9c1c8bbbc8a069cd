// The flow set of every kind of expression: the spots whose addresses its
// value may carry, with the constraints of what it does with references.
// What the scan does not model keeps everything its operands carry.
#include "compiler/escape.h"

namespace compiler {

namespace {

constexpr uint32_t conversion_steps = 16;
constexpr uint32_t discard_name = 48;  // the fixed name id of `_`

bool compares(tk token) {
  return token == tk::equals || token == tk::noteq || token == tk::less || token == tk::lesseq ||
         token == tk::more || token == tk::moreeq;
}

// Whether the type is already known to be a scalar: most known nodes are,
// and carry nothing. Any other answer is for `known_flow` to find.
bool found_scalar(const lowerer& c, uint32_t type) {
  constexpr uint8_t both = lowerer::fact::scalar_found | lowerer::fact::scalar;
  return type < c.type_facts.size() && (c.type_facts[type] & both) == both;
}

// Whether the type is already known to carry no reference, so that a name
// of it carries nothing, whatever it names. Any other answer is for
// `name_flow` to find.
bool found_plain(const lowerer& c, uint32_t type) {
  constexpr uint8_t both = lowerer::fact::references_found | lowerer::fact::references;
  return type < c.type_facts.size() && (c.type_facts[type] & both) == lowerer::fact::references_found;
}

// Whether a node of the kind has no children.
bool leaf(nk kind) {
  switch (kind) {
    case nk::name:
    case nk::number:
    case nk::character:
    case nk::string:
    case nk::boolean:
    case nk::null_lit:
    case nk::undefined: return true;
    default: return false;
  }
}

}  // namespace

[[gnu::noinline]] uint32_t flows::converted_value(uint32_t node, uint32_t set) {
  return converted_flow(set, q().type_at(node), q().converted(node));
}

[[gnu::noinline]] uint32_t flows::converted_value_as(uint32_t node, uint32_t set, uint32_t type) {
  return converted_flow(set, q().converted(node), type);
}

uint32_t flows::converted_flow(uint32_t set, uint32_t from, uint32_t to) {
  if (set == 0 || to == 0 || !holds_references(to)) return 0;
  if (from == to || from == 0) return set;
  for (uint32_t step = 0; step < conversion_steps; ++step) {
    uint32_t f = c.layout_type(from), t = c.layout_type(to);
    if (f == t) return set;
    bool f_ref = c.is_reference_type(f), t_ref = c.is_reference_type(t);
    if (f_ref && t_ref) {
      uint32_t fr = unalias(q().type_first(unalias(f))), tr = unalias(q().type_first(unalias(t)));
      if (c.is_reference_type(fr) && !c.is_reference_type(tr)) {
        set = g().read_of(set);
        from = fr;
        continue;
      }
      return set;
    }
    uint32_t tu = unalias(to);
    if (q().named_kind(tu) == dk::union_type && q().united_field(from, tu) != 0) return set;
    if (f_ref) {
      set = g().read_of(set);
      from = q().type_first(unalias(f));
      continue;
    }
    return set;
  }
  return set;
}

uint32_t flows::shared_flow(uint32_t type) { return type != 0 && holds_references(type) ? shared_alone() : 0; }

uint32_t flows::operand_flow(uint32_t node) {
  if (q().is_place(node)) return place_flow(node, true);
  return temp_place(node, value_flow(node));
}

void flows::unknown_flow(uint32_t node) {
  s.plan_walk = true;
  std::vector<uint32_t> children;
  q().children(node, children);
  for (uint32_t child : children) {
    if (child == 0) continue;
    if (q().has_flag(child, rf::borrowed)) g().keep(lent_flow(child));
    g().keep(value_flow(child));
  }
}

// A node of the current table with a narrow type is read and dispatched on
// with no frame of its own: every case below is a jump, the work of a case
// that is more than a jump is out of line, and so are the other nodes.
uint32_t flows::raw_flow(uint32_t node) {
  if (node == 0) return 0;
  checked::result_row row;
  if (!q().quick_type_flags(node, row)) [[unlikely]]
    return raw_flow_slowly(node);
  if ((row.flags & (rf::borrowed | rf::reflected | rf::known)) != 0) {
    // Once the plan's walk is decided (where locals live in cells, from the
    // start) the flags lead to their flows here, with no call for the note.
    if (!s.plan_walk) {
      // A known scalar leaf, as most flagged nodes are, leaves the walk as it
      // is and carries nothing.
      if ((row.flags & (rf::borrowed | rf::reflected)) == 0 && found_scalar(c, row.type) && leaf(q().node_kind(node)))
        return 0;
      return flagged_flow(node, row.flags, row.type);
    }
    if ((row.flags & rf::reflected) != 0) return shared_flow(row.type);
    if ((row.flags & rf::known) != 0) return found_scalar(c, row.type) ? 0 : known_flow(node, row.type);
  }
  return kind_flow(node, row.type);
}

[[gnu::noinline]] uint32_t flows::raw_flow_slowly(uint32_t node) {
  const checked::result_row row = q().results_of(node);
  if ((row.flags & (rf::borrowed | rf::reflected | rf::known)) != 0) return flagged_flow(node, row.flags, row.type);
  return kind_flow(node, row.type);
}

// A lent node is for the plan's walk to take; the children of a known or
// reflected one are not scanned, and only a leaf has none.
[[gnu::noinline]] uint32_t flows::flagged_flow(uint32_t node, uint32_t flags, uint32_t t) {
  if ((flags & rf::borrowed) != 0) s.plan_walk = true;
  if ((flags & (rf::reflected | rf::known)) == 0) return kind_flow(node, t);
  if (!leaf(q().node_kind(node))) s.plan_walk = true;
  if ((flags & rf::reflected) != 0) return shared_flow(t);
  // Most known leaves are scalars, settled here with no further call.
  if (c.is_scalar_type(t)) return 0;
  return known_flow(node, t);
}

// A known scalar carries nothing.
[[gnu::noinline]] uint32_t flows::known_flow(uint32_t node, uint32_t t) {
  if (c.is_scalar_type(t)) return 0;
  return kind_flow(node, t);
}

[[gnu::always_inline]] inline uint32_t flows::kind_flow(uint32_t node, uint32_t t) {
  switch (q().node_kind(node)) {
    // A path, and a member_of, are for the plan's walk to take.
    case nk::path: s.plan_walk = true; [[fallthrough]];
    case nk::name: return found_plain(c, t) ? 0 : name_flow(node, t);
    case nk::number:
    case nk::character:
    case nk::string:
    case nk::boolean:
    case nk::null_lit:
    case nk::undefined: return 0;
    case nk::type_args: s.plan_walk = true; return 0;
    case nk::istring: return istring_flow(node);
    case nk::unary: return unary_flow(node, t);
    case nk::postfix: return postfix_flow(node);
    case nk::reference: return reference_flow(node);
    case nk::binary: return operator_rule(node);
    case nk::assign: return assign_flow(node, t);
    case nk::ternary: return ternary_flow(node, t);
    case nk::fallback: return fallback_flow(node, t);
    case nk::call: return call_flow(node, t);
    case nk::index: return index_flow(node, t);
    case nk::slice: return slice_flow(node);
    case nk::member_of: s.plan_walk = true; [[fallthrough]];
    case nk::member: return member_flow(node, t);
    case nk::cast: return cast_flow(node);
    case nk::is_test: return tested_flow(node);
    case nk::construct: return construct_flow(node);
    case nk::array: return array_flow(node);
    case nk::lambda: return lambda_flow(node);
    case nk::match_value: return match_flow(node, true);
    case nk::range: return range_flow(node);
    case nk::old_value: return value_flow(q().left_of(node));
    default: return other_flow(node, t);
  }
}

[[gnu::noinline]] uint32_t flows::istring_flow(uint32_t node) {
  uint32_t run = q().left_of(node);
  for (uint32_t i = 0; i < q().run_length(run); ++i) value_flow(q().run_at(run, i));
  return 0;
}

[[gnu::noinline]] uint32_t flows::postfix_flow(uint32_t node) {
  step_flow(q().left_of(node));
  return 0;
}

[[gnu::noinline]] uint32_t flows::ternary_flow(uint32_t node, uint32_t t) {
  value_flow(q().left_of(node));
  uint32_t otherwise = value_flow_as(q().record(node, ri::ternary::else_), t);
  return g().either(value_flow_as(q().record(node, ri::ternary::then), t), otherwise);
}

[[gnu::noinline]] uint32_t flows::tested_flow(uint32_t node) {
  test_flow(node);
  return 0;
}

[[gnu::noinline]] uint32_t flows::range_flow(uint32_t node) {
  value_flow(q().left_of(node));
  value_flow(q().right_of(node));
  return 0;
}

[[gnu::noinline]] uint32_t flows::other_flow(uint32_t node, uint32_t t) {
  unknown_flow(node);
  return shared_flow(t);
}

uint32_t flows::name_flow(uint32_t node, uint32_t t) {
  uint32_t r = q().ref_at(node);
  if ((r & ref_local) != 0) {
    if (!holds_references(t)) return 0;
    return held_flow(r & ref_low);
  }
  if (!is_decl_ref(r)) return 0;
  if (q().decl_kind(r) == dk::variable) return shared_flow(t);
  return 0;
}

// Out of line, so that a name that carries nothing is settled with no
// frame.
[[gnu::noinline]] uint32_t flows::held_flow(uint32_t local) {
  // The local's value is whatever was ever stored in it.
  return g().held_by(slot_of(local));
}

uint32_t flows::array_flow(uint32_t node) {
  uint32_t a = unalias(q().converted(node));
  uint32_t view = c.viewed(a);
  uint32_t e = view != 0 ? view : q().type_first(a);
  bool inline_ = view == 0 && holds_references(a);
  uint32_t result = inline_ ? g().new_set() : 0;
  uint32_t run = q().left_of(node);
  for (uint32_t i = 0; i < q().run_length(run); ++i) {
    uint32_t v = value_flow_as(q().run_at(run, i), e);
    // The memory behind a view made from an array literal may outlive the call.
    if (inline_)
      g().into(v, result);
    else
      g().keep(v);
  }
  return result;
}

uint32_t flows::member_flow(uint32_t node, uint32_t t) {
  if (!s.plan_walk && q().right_of(node) != 0) s.plan_walk = true;
  // The node is a member: its declaration says whether it is a field, as
  // most are, or a property.
  uint32_t d = q().ref_at(node);
  uint32_t object = q().left_of(node);
  if (is_decl_ref(d) && q().decl_kind(d) == dk::field) {
    uint32_t places = object_flow(object, false);
    if (!holds_references(t) || places == 0) return 0;
    return g().read_of(places);
  }
  if (uint32_t p = property_of(d)) {
    s.plan_walk = true;
    return property_flow(p, node, false, 0);
  }
  if (q().has_flag(node, rf::known)) return 0;
  // A method taken as a value holds its object.
  if (c.is_reference_type(q().type_at(object)))
    g().keep(raw_flow(object));
  else
    g().keep(lent_flow(object));
  return shared_flow(t);
}

uint32_t flows::index_flow(uint32_t node, uint32_t t) {
  if (through_at(node)) {
    s.plan_walk = true;
    uint32_t o = q().left_of(node);
    uint32_t ot = unalias(q().reached(object_type(o)));
    if (c.viewed(ot) != 0) return element_flow(node, true);
    return accessor_flow(node, q().ref_at(node), o, q().right_of(node));
  }
  uint32_t places = element_flow(node, false);
  if (!holds_references(t) || places == 0) return 0;
  return g().read_of(places);
}

uint32_t flows::call_flow(uint32_t node, uint32_t t) {
  uint32_t f = q().left_of(node);
  uint32_t d = q().ref_at(node);
  // Only a callee that is a name, or a path of names, is left unscanned.
  if (!s.plan_walk && !plain_callee(f)) s.plan_walk = true;
  if (q().has_flag(node, rf::invokes) && d != 0) return declared_flow(node, d, f);
  nk fk = q().node_kind(f);
  if (d == 0 && fk == nk::member_of) d = q().ref_at(f);
  if (fk == nk::name || fk == nk::path) {
    uint32_t named = q().ref_at(f);
    if (is_decl_ref(named) && q().decl_kind(named) == dk::function && q().decl_has(named, df::intrinsic))
      return intrinsic_flow(node, named);
  }
  if (is_decl_ref(d) && q().decl_kind(d) == dk::function) {
    if (q().decl_has(d, df::intrinsic)) return intrinsic_flow(node, d);
    bool member = fk == nk::member || fk == nk::member_of;
    return declared_flow(node, d, member && q().decl_has(d, df::method) ? q().left_of(f) : 0);
  }
  uint32_t fref = q().ref_at(f);
  if (fk == nk::member && d == 0 && !(is_decl_ref(fref) && q().decl_kind(fref) == dk::field)) {
    uint32_t o = q().left_of(f);
    uint32_t args = q().right_of(node);
    if (q().node_name(f) == word::invoke) {
      value_flow(o);
      keep_arguments(node);
      return shared_flow(t);
    }
    if (q().type_kind(unalias(q().reached(q().type_at(o)))) == ty::fixed) {
      object_flow(o, false);
      for (uint32_t i = 0; i < q().run_length(args); ++i) object_flow(q().run_at(args, i), false);
      return 0;
    }
    value_flow(o);
    for (uint32_t i = 0; i < q().run_length(args); ++i) value_flow(q().run_at(args, i));
    return shared_flow(t);
  }
  value_flow(f);
  keep_arguments(node);
  return shared_flow(t);
}

uint32_t flows::fallback_flow(uint32_t node, uint32_t t) {
  if (uint32_t b = q().record(node, ri::fallback::binding); !s.plan_walk && b != 0 && q().node_kind(b) != nk::name)
    s.plan_walk = true;
  uint32_t payload = g().read_of(object_flow(q().left_of(node), false));
  if (uint32_t local = q().record(node, ri::fallback::binding)) g().into(payload, g().held_by(slot_of(local)));
  uint32_t other = q().record(node, ri::fallback::other);
  uint32_t contribution = 0;
  if (other != 0 && q().node_kind(other) == nk::block)
    scan_block(other);
  else
    contribution = value_flow_as(other, t);
  return g().either(holds_references(t) ? payload : 0, contribution);
}

uint32_t flows::compound_step(uint32_t node, uint32_t op, uint32_t receiver, bool trait_rule, uint32_t receiver_set,
                              uint32_t value) {
  uint32_t instance = c.called(node);
  uint32_t f = instance != 0 ? c.instance_type(instance) : q().decl_type(op);
  if (trait_rule && q().trait_asks(op) && receiver != 0) {
    uint32_t rt = unalias(q().reached(q().type_at(receiver)));
    f = q().trait_in_terms(q().decl_type(op), q().decl_owner(op), q().trait_reached(op, rt), rt);
  }
  f = unalias(f);
  keeping k = c.keeps_of_call(op, instance, receiver);
  uint32_t r = result_flow(q().type_first(f));
  if (receiver_set != 0) give_flow(k, 0, receiver_set, true, r);
  if (q().part_count(f) >= 2) argument_flow(k, 1, value, q().part_at(f, 1), r);
  return r;
}

uint32_t flows::assign_flow(uint32_t node, uint32_t t) {
  tk k = q().token_kind(node);
  uint32_t target = q().left_of(node), v = q().right_of(node);
  bool plain = k == tk::assign;
  nk tk_ = q().node_kind(target);
  if (plain && tk_ == nk::name && q().node_name(target) == discard_name) return value_flow(v);
  // The target's row is read once: its declaration for the property and
  // the field of a union, its flags, and its type for the place written.
  const checked::place_row row = q().place_row_of(target);
  bool member = tk_ == nk::member || tk_ == nk::member_of;
  uint32_t td = member ? row.ref : 0;
  // Most members written are fields, which are no property.
  bool field = member && is_decl_ref(td) && q().decl_kind(td) == dk::field;
  uint32_t p = field ? 0 : property_of(td);
  // A plain assignment calls no operator.
  uint32_t op = plain ? 0 : function_referred(q().ref_at(node));
  if (!s.plan_walk && (p != 0 || op != 0 || (row.flags & rf::borrowed) != 0 ||
      (tk_ == nk::member && q().right_of(target) != 0)))
    s.plan_walk = true;
  if (p != 0 && writer_named(target) == 0) {
    uint32_t value = 0;
    if (plain) {
      value = value_flow_as(v, t);
    } else {
      uint32_t current = property_flow(p, target, false, 0);
      if (op != 0) {
        uint32_t r = compound_step(node, op, 0, false, temp_place(node, current), v);
        uint32_t instance = c.called(node);
        uint32_t f = unalias(instance != 0 ? c.instance_type(instance) : q().decl_type(op));
        value = r == 0 ? 0 : converted_flow(r, q().type_first(f), t);
      } else {
        value_flow(v);
      }
    }
    property_flow(p, target, true, value);
    return value;
  }
  uint32_t gt = row.type;
  bool through = c.is_reference_type(gt);
  if (plain && through) {
    if (q().has_flag(node, rf::valued)) {
      uint32_t value = value_flow_as(v, unalias(q().type_first(unalias(gt))));
      g().write(raw_flow(target), value);
      return value;
    }
    uint32_t value = value_flow_as(v, gt);
    g().write(place_flow(target, false), value);
    return value;
  }
  if (plain && field) {
    uint32_t owner = q().decl_owner(td);
    if (owner != 0 && q().decl_kind(owner) == dk::union_type && !q().decl_has(owner, df::foreign)) {
      uint32_t value = value_flow_as(v, gt);
      g().write(object_flow(q().left_of(target), false), value);
      return value;
    }
  }
  uint32_t w;
  if (through) {
    w = through_levels(raw_flow(target), gt);
  } else if (field) {
    // A field lies in its object's place, as `place_in` finds it; the walk
    // was told of a lent target and of a member with type arguments above.
    if (tk_ == nk::member_of) s.plan_walk = true;
    w = object_flow(q().left_of(target), op != 0);
  } else {
    w = local_or_place(target, tk_, row, op != 0);
  }
  if (plain) {
    // A target of a reference type was written through above.
    uint32_t value = value_flow_as(v, gt);
    g().write(w, value);
    return value;
  }
  if (op != 0) {
    uint32_t r = compound_step(node, op, target, true, w, v);
    g().write(w, r);
    return r;
  }
  value_flow(v);
  return 0;
}

// The laid out type a comparison reads an operand of the type as, and its
// kind of declaration. Most comparisons read the same type as the one
// before them: the last answer is kept, as it hangs on the type alone.
uint32_t flows::compared_layout(uint32_t type, uint8_t& kind) {
  if (type != s.compared.type) {
    s.compared.type = type;
    s.compared.layout = unalias(c.layout_type(q().read_type(type)));
    s.compared.kind = q().named_kind(s.compared.layout);
  }
  kind = s.compared.kind;
  return s.compared.layout;
}

// While the plan's walk is undecided: a comparison that calls an operator,
// or whose operand's own type (not the converted one) is a struct or a
// union, decides it. Most operands are not converted: their type, laid out
// here, is the one the comparison reads, given with its kind, and 0 is
// given for any other.
uint32_t flows::undecided_compare(uint32_t node, uint32_t a, uint32_t from, uint8_t& kind) {
  if (function_referred(q().ref_at(node)) != 0) {
    s.plan_walk = true;
    return 0;
  }
  uint32_t own_type = q().type_at(a);
  uint32_t t = compared_layout(own_type, kind);
  if (kind == dk::struct_type || kind == dk::union_type) s.plan_walk = true;
  return own_type == from ? t : 0;
}

uint32_t flows::operator_rule(uint32_t node) {
  tk k = q().token_kind(node);
  uint32_t a = q().left_of(node), b = q().right_of(node);
  if (k == tk::logand || k == tk::logor) {
    value_flow(a);
    value_flow(b);
    return 0;
  }
  if (compares(k)) {
    uint32_t from = q().converted(a);
    uint8_t dkind = 0;
    uint32_t t = s.plan_walk ? 0 : undecided_compare(node, a, from, dkind);
    if (t == 0) {
      t = compared_layout(from, dkind);
    }
    bool equality = k == tk::equals || k == tk::noteq;
    bool by_method = false;
    if (dkind == dk::struct_type || dkind == dk::union_type) {
      uint32_t eq = q().find_member_of(t, word::equals);
      by_method = !equality || (eq != 0 && q().decl_kind(eq) == dk::function) ||
                  q().builtin_method(t, word::equals) != 0;
    }
    if (!by_method) {
      value_flow(a);
      value_flow(b);
      return 0;
    }
    uint32_t m = c.picked_method(t, equality ? word::equals : word::compare, true);
    keeping kk_ = c.keeps_of_method(m, t);
    uint32_t r = g().new_set();
    uint32_t x[2] = {a, b};
    for (uint32_t i = 0; i < 2; ++i) {
      uint32_t set = c.is_reference_type(q().type_at(x[i])) ? raw_flow(x[i]) : operand_flow(x[i]);
      if (set != 0) give_flow(kk_, i, set, true, r);
    }
    return 0;
  }
  if (uint32_t op = function_referred(q().ref_at(node))) {
    s.plan_walk = true;
    return operator_flow(node, op, a, b);
  }
  value_flow(a);
  value_flow(b);
  return 0;
}

uint32_t flows::reference_flow(uint32_t node) {
  s.plan_walk = true;
  uint32_t x = q().left_of(node);
  if (q().has_flag(node, rf::relent)) return raw_flow(x);
  if (q().is_place(x) && (!q().has_flag(x, rf::known) || c.stored(x))) return place_flow(x, true);
  uint32_t t = unalias(q().type_at(node));
  uint32_t value = value_flow_as(x, t == 0 ? 0 : unalias(q().type_first(t)));
  return temp_place(node, value);
}

uint32_t flows::unary_flow(uint32_t node, uint32_t t) {
  uint32_t x = q().left_of(node);
  switch (q().token_kind(node)) {
    case tk::minus:
    case tk::bitnot:
      if (uint32_t op = c.operator_called(node)) {
        s.plan_walk = true;
        return operator_flow(node, op, x, 0);
      }
      value_flow(x);
      return 0;
    case tk::negate: value_flow(x); return 0;
    case tk::increment:
    case tk::decrement: step_flow(x); return 0;
    case tk::star: value_flow(x); return shared_flow(t);
    default: unknown_flow(node); return shared_flow(t);
  }
}

void flows::step_flow(uint32_t x) {
  uint32_t p = property_named(x);
  if (p != 0) s.plan_walk = true;
  if (p != 0 && writer_named(x) == 0) {
    property_flow(p, x, false, 0);
    property_flow(p, x, true, 0);
    return;
  }
  object_flow(x, false);
}

bool flows::plain_callee(uint32_t f) {
  nk kind = q().node_kind(f);
  if (q().has_flag(f, rf::borrowed)) return false;
  if (kind == nk::name) return true;
  if (kind != nk::path) return false;
  uint32_t run = q().left_of(f);
  for (uint32_t i = 0; i < q().run_length(run); ++i) {
    uint32_t part = q().run_at(run, i);
    if (q().has_flag(part, rf::borrowed)) return false;
    // A segment with no type arguments is a name the walk has nothing in.
    nk part_kind = q().node_kind(part);
    if (part_kind == nk::segment && q().run_length(q().left_of(part)) == 0) continue;
    if (part_kind != nk::name) return false;
  }
  return true;
}

}  // namespace compiler
