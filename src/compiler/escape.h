// The escape scan of one function: its parameters and body walked once, in
// source order, over the syntax tree and the checker's results, building the
// flow graph. Every local, parameter, temporary and lambda environment that a
// reference can point at becomes a spot; every way a reference travels
// becomes a constraint. The storage plan reads which locals were marked
// taken; the keep summaries solve the graph and read how far the
// parameters' spots reach.
//
// The flows are the lowerer's questions asked over one scan; `flows` holds
// the two so that every step takes them the same way.
#pragma once

#include <cstdint>
#include <vector>

#include "compiler/flow.h"
#include "compiler/lowerer.h"

namespace compiler {

struct flows {
  lowerer& c;
  escape_scan& s;

  checked& q() { return c.checker; }
  flow& g() { return s.graph; }
  uint32_t unalias(uint32_t type) { return type == 0 ? 0 : q().unalias(type); }
  uint32_t shared_alone() { return g().alone(g().shared); }

  // ---- The scan of a function (escape_scan.cpp) ----
  uint32_t slot_of(uint32_t node);
  // The spot of a local met for the first time, for the free slot `at` of
  // the map of slots.
  [[gnu::noinline]] uint32_t new_slot(uint32_t node, uint64_t at);
  uint32_t temp_place(uint32_t node, uint32_t value);
  bool holds_references(uint32_t type) { return c.carries_references(type); }
  void scan_params(uint32_t params, uint32_t function_type, bool packs_last);
  void scan_body(uint32_t body);
  void scan_block(uint32_t node);
  void scan_statement(uint32_t node);
  // An if: its test, then both arms; inline in the block's loop and the
  // statement's step.
  [[gnu::always_inline]] void scan_if(uint32_t node);
  void variable(uint32_t node);
  void if_const(uint32_t node);
  void contract(uint32_t node);
  void for_loop(uint32_t node);
  void unrolled(uint32_t node);
  // Whether a written type holds only type nodes, names and numbers, none
  // of them lent: nothing the storage plan's walk acts on.
  bool plain_type(uint32_t node);
  [[gnu::noinline]] bool plain_type_slowly(uint32_t node);
  // Scans a function: its result type, parameters and body.
  void scan_function(uint32_t params, uint32_t function_type, bool packs_last, uint32_t body);
  // The same for a keep summary, which reads only how far the parameters'
  // spots reach: when no parameter may carry a reference, the body's
  // constraints are not recorded.
  void scan_keeps(uint32_t params, uint32_t function_type, bool packs_last, uint32_t body);

  // ---- Flows of expressions (expression_flows.cpp) ----
  uint32_t value_flow(uint32_t node);
  uint32_t value_flow_as(uint32_t node, uint32_t type);
  uint32_t converted_flow(uint32_t set, uint32_t from, uint32_t to);
  // A value's set converted from its type to what it was converted to, and
  // from that to the type asked for.
  uint32_t converted_value(uint32_t node, uint32_t set);
  uint32_t converted_value_as(uint32_t node, uint32_t set, uint32_t type);
  uint32_t raw_flow(uint32_t node);
  // `raw_flow`'s pieces: the read of a node outside the quick one, the
  // dispatch on the node's kind, and the cases that are more than a jump.
  uint32_t raw_flow_slowly(uint32_t node);
  uint32_t flagged_flow(uint32_t node, uint32_t flags, uint32_t type);
  uint32_t known_flow(uint32_t node, uint32_t type);
  uint32_t kind_flow(uint32_t node, uint32_t type);
  uint32_t istring_flow(uint32_t node);
  uint32_t postfix_flow(uint32_t node);
  uint32_t ternary_flow(uint32_t node, uint32_t type);
  uint32_t tested_flow(uint32_t node);
  uint32_t range_flow(uint32_t node);
  uint32_t other_flow(uint32_t node, uint32_t type);
  void unknown_flow(uint32_t node);
  uint32_t shared_flow(uint32_t type);
  uint32_t operand_flow(uint32_t node);
  uint32_t name_flow(uint32_t node, uint32_t type);
  uint32_t held_flow(uint32_t local);
  uint32_t array_flow(uint32_t node);
  uint32_t member_flow(uint32_t node, uint32_t type);
  uint32_t index_flow(uint32_t node, uint32_t type);
  uint32_t call_flow(uint32_t node, uint32_t type);
  uint32_t fallback_flow(uint32_t node, uint32_t type);
  uint32_t assign_flow(uint32_t node, uint32_t type);
  uint32_t compound_step(uint32_t node, uint32_t op, uint32_t receiver, bool trait_rule, uint32_t receiver_set,
                         uint32_t value);
  uint32_t operator_rule(uint32_t node);
  uint32_t compared_layout(uint32_t type, uint8_t& kind);
  [[gnu::noinline]] uint32_t undecided_compare(uint32_t node, uint32_t a, uint32_t from, uint8_t& kind);
  uint32_t reference_flow(uint32_t node);
  uint32_t unary_flow(uint32_t node, uint32_t type);
  void step_flow(uint32_t operand);
  // Whether a callee is a name or a path of names and segments with no type
  // arguments, none of them lent.
  bool plain_callee(uint32_t callee);

  // ---- Flows of places (place_flows.cpp) ----
  uint32_t place_flow(uint32_t node, bool take);
  // `place_flow` of a node whose row is read; `local_or_place` settles a
  // named local first, with no call.
  uint32_t place_in(uint32_t node, const checked::place_row& row, bool take);
  uint32_t local_or_place(uint32_t node, nk kind, const checked::place_row& row, bool take);
  uint32_t local_place(uint32_t local, bool take);
  uint32_t object_flow(uint32_t node, bool take);
  uint32_t through_one_flow(uint32_t node);
  uint32_t lent_flow(uint32_t node);
  uint32_t receiver_flow(uint32_t node);
  uint32_t element_flow(uint32_t node, bool take);
  bool through_at(uint32_t node);
  uint32_t object_type(uint32_t node);
  uint32_t accessor_flow(uint32_t node, uint32_t method, uint32_t receiver, uint32_t argument);
  uint32_t operator_flow(uint32_t node, uint32_t method, uint32_t receiver, uint32_t operand);
  uint32_t property_named(uint32_t node);
  uint32_t property_of(uint32_t decl);
  uint32_t function_referred(uint32_t ref);
  uint32_t writer_named(uint32_t node);
  uint32_t property_flow(uint32_t property, uint32_t node, bool writing, uint32_t value);
  // The type the reference type leads to, followed through at most 16
  // further reference levels, reading the set through each.
  uint32_t through_levels(uint32_t set, uint32_t type);

  // ---- Flows of slices, casts, tests, constructions, matches, lambdas (composite_flows.cpp) ----
  uint32_t slice_flow(uint32_t node);
  uint32_t cast_flow(uint32_t node);
  void test_flow(uint32_t node);
  uint32_t construct_flow(uint32_t node);
  uint32_t match_flow(uint32_t node, bool valued);
  uint32_t lambda_flow(uint32_t node);

  // ---- Flows of calls (call_flows.cpp) ----
  uint32_t result_flow(uint32_t type);
  void give_flow(const keeping& k, uint32_t index, uint32_t set, bool by_reference, uint32_t result);
  void receive_flow(const keeping& k, uint32_t receiver, uint32_t param_type, uint32_t result);
  void argument_flow(const keeping& k, uint32_t index, uint32_t argument, uint32_t param_type, uint32_t result);
  uint32_t declared_flow(uint32_t node, uint32_t callee, uint32_t receiver);
  uint32_t method_flow(uint32_t method, uint32_t receiver_type, uint32_t receiver_set);
  void spread_flow(uint32_t node);
  void keep_arguments(uint32_t node);
  uint32_t intrinsic_flow(uint32_t node, uint32_t intrinsic);
  // The set flows into the result set, or into the kept set when there is
  // no result set.
  void into_result(uint32_t set, uint32_t result);
};

// Asked at every use of a local: one probe finds the spot made where it was
// declared, or the room for a new one.
inline uint32_t flows::slot_of(uint32_t node) {
  if (s.lone != 0) return s.lone;
  uint64_t known = s.slots.count;
  uint64_t at = s.slots.place(node);
  if (s.slots.count == known) [[likely]]
    return s.slots.value_at(at);
  return new_slot(node, at);
}

inline uint32_t flows::local_place(uint32_t local, bool take) {
  uint32_t spot = slot_of(local);
  if (take) g().spots[spot].taken = true;
  return g().alone(spot);
}

// Most places written or reached through are locals, named: settled from
// the row and the kind already read, with no further call.
inline uint32_t flows::local_or_place(uint32_t node, nk kind, const checked::place_row& row, bool take) {
  if ((kind != nk::name && kind != nk::path) || (row.ref & ref_local) == 0) return place_in(node, row, take);
  if ((row.flags & rf::borrowed) != 0) s.plan_walk = true;
  return local_place(row.ref & ref_low, take);
}

// Nearly every value scanned carries nothing: its conversion is read out of
// line, and the step is taken in the caller's own frame, so that a value
// that carries nothing costs no more than its step.
inline uint32_t flows::value_flow(uint32_t node) {
  if (node == 0) return 0;
  uint32_t r = raw_flow(node);
  return r == 0 ? 0 : converted_value(node, r);
}

inline uint32_t flows::value_flow_as(uint32_t node, uint32_t type) {
  if (node == 0) return 0;
  uint32_t v = value_flow(node);
  return v == 0 ? 0 : converted_value_as(node, v, type);
}

// Asked of every declaration and cast while the plan's walk is undecided.
// Most written types are a bare name, perhaps behind references or
// pointers: no segment, no arguments, nothing to stack.
inline bool flows::plain_type(uint32_t node) {
  for (uint32_t n = node;;) {
    if (n == 0) return true;
    nk kind = q().node_kind(n);
    if (kind == nk::type_name && q().left_of(n) == 0) return true;
    if (kind != nk::type_ref && kind != nk::type_ptr) break;
    n = q().left_of(n);
  }
  return plain_type_slowly(node);
}

// Asked of every assignment's target and every member read: most are not
// members, or members that are fields, and are answered without a call.
inline uint32_t flows::property_named(uint32_t node) {
  nk kind = q().node_kind(node);
  if (kind != nk::member && kind != nk::member_of) return 0;
  return property_of(q().ref_at(node));
}

// The property a member's declaration stands for: the property itself, or
// an accessor's owner; 0 for any other.
inline uint32_t flows::property_of(uint32_t d) {
  if (!is_decl_ref(d)) return 0;
  if (q().decl_kind(d) == dk::function && q().decl_has(d, df::accessor)) return q().decl_owner(d);
  if (q().decl_kind(d) == dk::property) return d;
  return 0;
}

// The operator a binary node or a compound assignment calls, as
// `operator_called` finds it for them: the function its ref names, else 0.
inline uint32_t flows::function_referred(uint32_t ref) {
  return is_decl_ref(ref) && q().decl_kind(ref) == dk::function ? ref : 0;
}

}  // namespace compiler
