// Flows of the expressions that do more than pass one value on: slices,
// casts, `is` tests with a binding, constructions, `match` and lambdas. A
// binding by reference marks the tested local taken; so does a capture.
#include "compiler/escape.h"

namespace compiler {

namespace {

// Caps how many nested references cast_flow peels off an operand, which keeps its loop finite
// whatever the type chain looks like.
constexpr uint32_t reference_levels = 16;
constexpr uint32_t discard_name = 48;  // the fixed name id of `_`

// Values of these kinds, untyped literals included, hold no address. cast_flow therefore drops the
// flow of such an operand, and match_flow skips the `equals` lookup for such a subject.
bool numeric_or_boolean(uint8_t k) {
  switch (k) {
    case ty::boolean:
    case ty::signed_:
    case ty::unsigned_:
    case ty::floating:
    case ty::untyped_int:
    case ty::untyped_uint:
    case ty::untyped_char:
    case ty::untyped_float:
    case ty::untyped_float32:
    case ty::untyped_bool: return true;
    default: return false;
  }
}

}  // namespace

// A slice whose recorded reference is a function is treated as a call of that method: the receiver
// and the given ends flow into the result as the method's keeps say. Any other slice is scanned
// for its effects and returns 0, no flow.
uint32_t flows::slice_flow(uint32_t node) {
  s.plan_walk = true;
  uint32_t o = q().left_of(node);
  uint32_t low = q().record(node, ri::slice::low), high = q().record(node, ri::slice::high);
  uint32_t d = q().ref_at(node);
  if (is_decl_ref(d) && q().decl_kind(d) == dk::function) {
    uint32_t t = q().reached(object_type(o));
    uint32_t f = unalias(c.method_kind(d, c.method_instance(d, t), t));
    keeping k = c.keeps_of_method(d, t);
    uint32_t r = result_flow(q().type_first(f));
    receive_flow(k, o, q().part_count(f) > 0 ? q().part_at(f, 0) : 0, r);
    uint32_t ends[2] = {low, high};
    // Parameter 0 is the receiver, so the low end goes to parameter 1 and the high end to 2. An
    // end left out is node 0 and is skipped without shifting the other: with only a high end,
    // index 2 alone is given.
    for (uint32_t e = 0; e < 2; ++e) {
      uint32_t index = e + 1;
      if (ends[e] == 0) continue;
      uint32_t v = value_flow_as(ends[e], q().part_count(f) > index ? q().part_at(f, index) : 0);
      give_flow(k, index, v, false, r);
    }
    return r;
  }
  uint32_t t = unalias(q().reached(q().type_at(o)));
  uint8_t k = q().type_kind(t);
  // The built-in slice returns no flow, so for a ty::fixed operand whatever it holds is kept here
  // instead. A pointer is scanned as a value, other operands as objects that are not marked taken.
  if (k == ty::fixed)
    g().keep(g().read_of(object_flow(o, false)));
  else if (k == ty::pointer)
    value_flow(o);
  else
    object_flow(o, false);
  value_flow(low);
  value_flow(high);
  return 0;
}

uint32_t flows::cast_flow(uint32_t node) {
  // The other flows here set plan_walk unconditionally; a cast to a plain type leaves it as it
  // was.
  if (!s.plan_walk && !plain_type(q().right_of(node))) s.plan_walk = true;
  uint32_t ct = q().type_at(node);
  uint32_t t = unalias(c.layout_type(ct));
  uint32_t x = q().left_of(node);
  uint32_t v = value_flow(x);
  uint32_t from = q().converted(x);
  uint8_t kind = q().type_kind(t);
  // The lookup is made only for a named target. The `cfn != 0` test below keeps a named type whose
  // first part is 0 from matching when the lookup gives nothing.
  uint32_t cfn = kind == ty::named ? q().std_decl(word::cfn) : 0;
  if (kind == ty::pointer || (cfn != 0 && q().type_first(t) == cfn)) {
    // The value escapes where the scan cannot follow it. A pointer made
    // from a reference carries the referent's own address, so the referent
    // itself is kept (and with it what it holds).
    g().keep(v);
    return 0;
  }
  if (c.is_reference_type(ct)) return v;
  // A cast from a reference to a non-reference target reads through it. Each round replaces the
  // flow by what it holds and `from` by the referent's type, so an operand with two levels of
  // reference is read twice.
  for (uint32_t level = 0; level < reference_levels && c.is_reference_type(from); ++level) {
    v = g().read_of(v);
    from = unalias(q().type_first(unalias(from)));
  }
  if (holds_references(ct)) return v == 0 ? 0 : converted_flow(v, from, ct);
  uint32_t laid = unalias(c.layout_type(from));
  // A number, boolean or enum has no address to lose. Another source turned into a type without
  // references would vanish from the graph with the cast, so what it refers to is kept.
  if (numeric_or_boolean(q().type_kind(laid)) || q().named_kind(laid) == dk::enum_type) return 0;
  g().keep(v);
  return 0;
}

void flows::test_flow(uint32_t node) {
  s.plan_walk = true;
  uint32_t d = q().ref_at(node);
  if (!is_decl_ref(d) || q().decl_kind(d) != dk::field) return;
  uint32_t b = q().record(node, ri::is_test::binding);
  // A binding by reference is wrapped in a reference node. The flag is read before `b` is
  // unwrapped to its name, because object_flow needs it when it scans the tested object.
  bool by_reference = b != 0 && q().node_kind(b) == nk::reference;
  uint32_t o = object_flow(q().left_of(node), by_reference);
  if (b == 0) return;
  if (by_reference) b = q().left_of(b);
  if (b == 0 || q().node_name(b) == discard_name) return;
  uint32_t spot = slot_of(b);
  // Bound by reference, the binding's slot holds the tested object itself. Separately, when the
  // bound type holds references, what the object holds is read into the slot as well; both links
  // can apply to one binding.
  if (by_reference) g().into(o, g().held_by(spot));
  if (holds_references(q().type_at(b))) g().read(o, g().held_by(spot));
}

// When the type holds references, the result is a fresh set that the given values flow into.
// Otherwise there is no set to trace them through, so the values are kept and 0 is returned.
uint32_t flows::construct_flow(uint32_t node) {
  s.plan_walk = true;
  uint32_t t = q().type_at(node);
  uint32_t u = unalias(t);
  uint32_t r = t != 0 && holds_references(t) ? g().new_set() : 0;
  uint32_t run = q().right_of(node);
  uint32_t given = q().run_length(run);
  bool named = q().type_kind(u) == ty::named;
  for (uint32_t i = 0; i < given; ++i) {
    uint32_t f = q().run_at(run, i);
    uint32_t d = q().ref_at(f);
    uint32_t v;
    if (is_decl_ref(d)) {
      uint32_t ft = q().decl_type(d);
      // The shape of this very type overrides the field's declared type. The field is matched by
      // its declaration, since `i` counts the fields given and not their places in the layout.
      if (named) {
        const layout& l = c.shape_of(u);
        for (uint32_t k = 0; k < l.count; ++k)
          if (c.field_at(l, k).decl == d) ft = c.field_at(l, k).type_id;
      }
      v = value_flow_as(q().left_of(f), ft);
    } else {
      v = value_flow(q().left_of(f));
    }
    if (r != 0)
      g().into(v, r);
    else
      g().keep(v);
  }
  // The defaults of the fields not given.
  if (r != 0 && named && given < c.shape_of(u).count) g().add(r, g().shared);
  return r;
}

// Looks for a pattern that is a call with one argument, that argument being a reference node,
// which match_flow binds by reference over a union. match_flow scans its subject before it walks
// the arms, so it has to ask this first.
bool lowerer::refers_in_arm(uint32_t match) {
  checked& q = checker;
  if (q.token_kind(match) == tk::kw_const) return false;
  uint32_t arms = q.right_of(match);
  for (uint32_t a = 0; a < q.run_length(arms); ++a) {
    uint32_t patterns = q.left_of(q.run_at(arms, a));
    for (uint32_t p = 0; p < q.run_length(patterns); ++p) {
      uint32_t pattern = q.run_at(patterns, p);
      if (q.node_kind(pattern) != nk::call) continue;
      uint32_t args = q.right_of(pattern);
      if (q.run_length(args) == 1 && q.node_kind(q.run_at(args, 0)) == nk::reference) return true;
    }
  }
  return false;
}

// The subject is scanned once and its flow `o` serves all arms. With `valued`, the flows of the
// arm bodies are joined into the result; without it the bodies are scanned as blocks and the
// result stays 0.
uint32_t flows::match_flow(uint32_t node, bool valued) {
  s.plan_walk = true;
  // A `match const` is not lowered: the checker records no chosen arm.
  if (q().token_kind(node) == tk::kw_const) return 0;
  uint32_t rt = valued ? q().type_at(node) : uint32_t(bt::void_type);
  uint32_t subject = q().left_of(node);
  uint32_t o = object_flow(subject, c.refers_in_arm(node));
  uint32_t t = unalias(q().reached(q().type_at(subject)));
  bool over_union = q().named_kind(t) == dk::union_type;
  bool keep_patterns = false;
  uint8_t laid = q().type_kind(unalias(c.layout_type(t)));
  // Patterns over anything but a union are values compared with the subject. When the type's own
  // `equals` keeps or reaches something, what the subject holds is kept here and the pattern
  // values are kept in the arm loop.
  if (!over_union && q().has_method(t, word::equals) && q().named_kind(t) != dk::enum_type &&
      !numeric_or_boolean(laid)) {
    uint32_t m = c.picked_method(t, word::equals, true);
    keeping k = c.keeps_of_method(m, t);
    if (k.kept != 0 || k.reached != 0) {
      g().keep(g().read_of(o));
      keep_patterns = true;
    }
  }
  uint32_t result = 0;
  uint32_t arms = q().right_of(node);
  for (uint32_t a = 0; a < q().run_length(arms); ++a) {
    uint32_t arm = q().run_at(arms, a);
    uint32_t patterns = q().left_of(arm);
    for (uint32_t p = 0; p < q().run_length(patterns); ++p) {
      uint32_t pattern = q().run_at(patterns, p);
      if (!over_union) {
        uint32_t v = value_flow(pattern);
        if (keep_patterns) g().keep(v);
        continue;
      }
      if (q().node_kind(pattern) != nk::call) continue;
      uint32_t args = q().right_of(pattern);
      if (q().run_length(args) != 1) continue;
      uint32_t b = q().run_at(args, 0);
      bool by_reference = q().node_kind(b) == nk::reference;
      if (by_reference) b = q().left_of(b);
      // Only a real name has a slot to link; the discard name binds nothing.
      if (b == 0 || q().node_kind(b) != nk::name || q().node_name(b) == discard_name) continue;
      uint32_t spot = slot_of(b);
      if (by_reference) g().into(o, g().held_by(spot));
      if (holds_references(q().type_at(b))) g().read(o, g().held_by(spot));
    }
    uint32_t body = q().right_of(arm);
    if (valued)
      result = g().either(result, value_flow_as(body, rt));
    else
      scan_block(body);
  }
  return result;
}

uint32_t flows::lambda_flow(uint32_t node) {
  s.plan_walk = true;
  std::vector<uint32_t> captured = c.captured_by(node);
  // A lambda that captures nothing refers to nothing here; its own
  // function's scan covers its body.
  if (captured.empty()) return 0;
  uint32_t env;
  // The environment's spot is remembered by node, so scanning the same lambda again adds to the
  // same spot instead of making a second one.
  if (std::optional<uint32_t> found = s.envs.get(node)) {
    env = *found;
  } else {
    env = g().new_spot(spot_kind::env, node, static_cast<uint32_t>(s.within.size()));
    s.envs.set(node, env);
  }
  for (uint32_t local : captured) {
    uint32_t spot = slot_of(local);
    // The environment holds the captured local's own spot, not just what the local holds, so the
    // local must outlive the lambda wherever that flows.
    g().add(g().held_by(env), spot);
    g().spots[spot].taken = true;
  }
  // Scanning the body overwrites these two, so the enclosing scan's values are saved here and put
  // back after it.
  uint32_t returns = s.returns, result = s.result;
  // The lambda's lowest node goes in the high half and the lambda node in the low: 40 and 90 pack
  // as 40 << 32 | 90. The push comes after new_spot read the size, so the environment records the
  // depth outside the lambda.
  s.within.push_back(uint64_t(c.lowest_node(node)) << 32 | node);
  // Whatever the lambda returns may outlive the call that made it.
  s.returns = g().kept;
  s.result = q().type_first(unalias(q().type_at(node)));
  uint32_t params = q().left_of(node);
  // The arguments of later calls are unknown here, so each parameter is taken to hold what is
  // shared.
  for (uint32_t i = 0; i < q().run_length(params); ++i) g().add(g().held_by(slot_of(q().run_at(params, i))), g().shared);
  scan_body(q().record(node, ri::lambda::body));
  s.within.pop_back();
  s.returns = returns;
  s.result = result;
  return g().alone(env);
}

}  // namespace compiler
