// The storage plan: which locals live in frame cells rather than in builder
// variables. A local goes to a cell wherever the emitter will take its
// address: operands of references, receivers of operator methods, of
// properties and of indexing methods, bindings by reference and what the
// checker lends by reference. Without the escape scan that would mark the
// locals a reference may reach, this walk alone decides, and it sends every
// such local to a cell, which is always sound.
#include "compiler/emitter/emitter.h"

namespace compiler {

namespace {

constexpr uint32_t chain_steps = 64;

}  // namespace

void emitter::raise(uint32_t local) {
  held_as& entry = storage[local];
  if (entry < held_as::cell) entry = held_as::cell;
}

void emitter::plan_function(uint32_t body, uint32_t) { check_plan(body); }

void emitter::check_plan(uint32_t body) {
  std::vector<uint32_t> stack;
  stack.push_back(body);
  while (!stack.empty()) {
    uint32_t node = stack.back();
    stack.pop_back();
    if (node == 0) continue;
    nk kind = q().node_kind(node);
    if (kind == nk::contract && q().contracts_off()) continue;
    tk token = q().token_kind(node);
    switch (kind) {
      case nk::reference: {
        uint32_t x = q().left_of(node);
        if (q().has_flag(x, rf::place) && (!q().has_flag(x, rf::known) || stored(x))) check_taken(x);
        break;
      }
      case nk::member:
        if (property_of(node) != 0) check_taken(q().left_of(node));
        break;
      case nk::index: {
        uint32_t d = q().ref_at(node);
        if (!is_decl_ref(d) || q().decl_kind(d) != dk::function) break;
        uint32_t ot = unalias(q().reached(object_type(q().left_of(node))));
        uint8_t k = q().type_kind(ot);
        if (k != ty::fixed && k != ty::pointer && k != ty::pack && c.viewed(ot) == 0) check_taken(q().left_of(node));
        break;
      }
      case nk::binary:
      case nk::assign: {
        if (token == tk::logand || token == tk::logor || token == tk::assign) break;
        bool by_method = operator_decl(node) != 0;
        if (!by_method && tk::compares(token)) {
          uint32_t t = unalias(c.layout_type(q().read_type(q().type_at(q().left_of(node)))));
          uint8_t dkind = q().named_kind(t);
          if (dkind == dk::struct_type || dkind == dk::union_type) {
            uint32_t name = token == tk::equals || token == tk::noteq ? word::equals : word::compare;
            by_method = pick_method(t, name, true) != 0;
          }
        }
        if (by_method) {
          check_taken(q().left_of(node));
          check_taken(q().right_of(node));
        }
        break;
      }
      case nk::unary:
        if ((token == tk::minus || token == tk::bitnot) && operator_decl(node) != 0) check_taken(q().left_of(node));
        break;
      case nk::is_test: {
        uint32_t b = q().record(node, ri::is_test::binding);
        if (b != 0 && q().node_kind(b) == nk::reference) check_taken(q().left_of(node));
        break;
      }
      case nk::lambda:
        // The environment holds the addresses of what the lambda captures.
        for (uint32_t local : captures_of(node)) raise(local);
        break;
      default: break;
    }
    if (q().has_flag(node, rf::borrowed)) check_taken(node);
    // A lambda's body is planned with the lambda's own function.
    if (kind != nk::lambda) q().children(node, stack);
  }
}

void emitter::check_taken(uint32_t node) {
  for (uint32_t steps = 0; node != 0 && steps < chain_steps; ++steps) {
    nk kind = q().node_kind(node);
    if (kind == nk::member) {
      uint32_t d = q().ref_at(node);
      if (!is_decl_ref(d) || q().decl_kind(d) != dk::field) return;
      node = q().left_of(node);
      if (c.is_reference_type(q().type_at(node))) return;
      continue;
    }
    if (kind == nk::index) {
      node = q().left_of(node);
      if (q().type_kind(unalias(q().type_at(node))) != ty::fixed) return;
      continue;
    }
    break;
  }
  if (node == 0 || q().node_kind(node) != nk::name) return;
  uint32_t ref = q().ref_at(node);
  if ((ref & ref_local) == 0 || c.is_reference_type(q().type_at(node))) return;
  raise(ref & ref_low);
}

}  // namespace compiler
