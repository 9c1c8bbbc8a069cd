// Flows of calls: the callee's keep summary turned into constraints. An
// argument whose referent the callee may keep goes to the kept set; one it
// may hand back goes to the call's result. What a summary cannot describe
// (untracked parameters, variadic extras, unresolved callees) is kept whole.
#include "compiler/escape.h"

namespace compiler {

namespace {

// An index from tracked_params up has no bit of its own and reads as set in any mask. give_flow
// tests kept and reached first, so such an argument ends in the kept set.
bool bit(uint64_t mask, uint32_t index) { return index >= tracked_params || ((mask >> index) & 1) != 0; }

}  // namespace

uint32_t flows::result_flow(uint32_t type) {
  if (type == 0 || !holds_references(type)) return 0;
  // What the callee returns that the scan cannot see.
  uint32_t r = g().new_set();
  g().add(r, g().shared);
  return r;
}

void flows::into_result(uint32_t set, uint32_t result) { g().into(set, result != 0 ? result : g().kept); }

// By reference, `set` names the lent objects, ruled by the kept and given bits, while reached and
// passed rule what is read out of them. Kept is tested first and wins: for index 1, kept 0 and
// given 2 send the set into the result, but kept 2 and given 2 send it to the kept set alone.
void flows::give_flow(const keeping& k, uint32_t index, uint32_t set, bool by_reference, uint32_t result) {
  if (set == 0) return;
  if (by_reference) {
    if (bit(k.kept, index))
      g().keep(set);
    else if (bit(k.given, index))
      into_result(set, result);
  }
  uint32_t held = by_reference ? g().read_of(set) : set;
  if (bit(k.reached, index))
    g().keep(held);
  else if (bit(k.passed, index) && held != 0)
    into_result(held, result);
}

// The receiver is parameter 0. Taken by value, it is handed over as what its object holds, so only
// the reached and passed bits matter for it.
void flows::receive_flow(const keeping& k, uint32_t receiver, uint32_t param_type, uint32_t result) {
  uint32_t o = receiver_flow(receiver);
  if (c.is_reference_type(param_type))
    give_flow(k, 0, o, true, result);
  else
    give_flow(k, 0, g().read_of(o), false, result);
}

void flows::argument_flow(const keeping& k, uint32_t index, uint32_t argument, uint32_t param_type,
                          uint32_t result) {
  if (q().has_flag(argument, rf::borrowed)) {
    give_flow(k, index, lent_flow(argument), true, result);
    return;
  }
  bool by_reference = c.is_reference_type(param_type);
  give_flow(k, index, value_flow_as(argument, param_type), by_reference, result);
}

uint32_t flows::declared_flow(uint32_t node, uint32_t callee, uint32_t receiver) {
  uint32_t instance = c.called(node);
  uint32_t f = instance != 0 ? c.instance_type(instance) : q().decl_type(callee);
  // A trait's method called without an instance has a type written in the trait's terms. It is
  // resolved first, since its type is valid only after that, then rewritten for the receiver's
  // type so the tests below see the types of this call.
  if (c.trait_of_method(callee) != 0 && receiver != 0 && instance == 0) {
    uint32_t rt = unalias(q().reached(q().type_at(receiver)));
    q().resolve(callee);
    f = q().trait_in_terms(q().decl_type(callee), q().decl_owner(callee), q().trait_reached(callee, rt), rt);
  }
  f = unalias(f);
  keeping k = c.keeps_of_call(callee, instance, receiver);
  uint32_t r = result_flow(q().type_first(f));
  uint32_t i = 0;
  if (receiver != 0) {
    receive_flow(k, receiver, q().part_count(f) > 0 ? q().part_at(f, 0) : 0, r);
    i = 1;
  }
  uint32_t n = q().part_count(f);
  // The last part of a variadic function takes the extras and stands for no single argument: three
  // parts give n = 3 and m = 2, so indexes 0 and 1 go through the summary and later arguments are
  // kept. Testing n keeps 0 - 1 from wrapping.
  uint32_t m = q().type_second(f) != 0 && n != 0 ? n - 1 : n;
  uint32_t args = q().right_of(node);
  for (uint32_t a = 0; a < q().run_length(args); ++a) {
    uint32_t arg = q().run_at(args, a);
    if (q().node_kind(arg) == nk::unary && q().token_kind(arg) == tk::spread) {
      spread_flow(arg);
      // Every later argument is kept.
      i = n;
      continue;
    }
    if (i < m && i < n) {
      argument_flow(k, i, arg, q().part_at(f, i), r);
      ++i;
      continue;
    }
    g().keep(value_flow(arg));
  }
  return r;
}

// Without a known method there is no summary to read, so the receiver is kept whole and the result
// carries nothing.
uint32_t flows::method_flow(uint32_t method, uint32_t receiver_type, uint32_t receiver_set) {
  if (method == 0) {
    g().keep(receiver_set);
    return 0;
  }
  uint32_t f = unalias(c.method_kind(method, c.method_instance(method, receiver_type), receiver_type));
  keeping k = c.keeps_of_method(method, receiver_type);
  uint32_t r = result_flow(q().type_first(f));
  if (q().part_count(f) > 0 && c.is_reference_type(q().part_at(f, 0)))
    give_flow(k, 0, receiver_set, true, r);
  else
    give_flow(k, 0, g().read_of(receiver_set), false, r);
  return r;
}

void flows::spread_flow(uint32_t node) {
  if (q().has_flag(node, rf::borrowed)) s.plan_walk = true;
  uint32_t x = q().left_of(node);
  uint32_t t = unalias(q().reached(q().type_at(x)));
  if (q().type_kind(t) == ty::fixed)
    g().keep(g().read_of(object_flow(x, false)));
  else
    g().keep(value_flow(x));
}

void flows::keep_arguments(uint32_t node) {
  uint32_t args = q().right_of(node);
  for (uint32_t a = 0; a < q().run_length(args); ++a) {
    uint32_t arg = q().run_at(args, a);
    if (q().has_flag(arg, rf::borrowed))
      g().keep(lent_flow(arg));
    else if (q().node_kind(arg) == nk::unary && q().token_kind(arg) == tk::spread)
      spread_flow(arg);
    else
      g().keep(value_flow(arg));
  }
}

uint32_t flows::intrinsic_flow(uint32_t node, uint32_t intrinsic) {
  // This intrinsic's arguments are still walked, but the sets they yield are dropped, so unlike
  // for other intrinsics none of them is added to the kept set here.
  if (q().name_text(q().decl_name(intrinsic)) == "close_where_it_is") {
    uint32_t args = q().right_of(node);
    for (uint32_t a = 0; a < q().run_length(args); ++a) value_flow(q().run_at(args, a));
    return 0;
  }
  keep_arguments(node);
  return shared_flow(q().type_at(node));
}

}  // namespace compiler
