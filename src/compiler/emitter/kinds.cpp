// The bodies of the kinds of function the queue lowers: declared functions,
// adapters that make a function usable as a value of another function type,
// and the builtin methods a vtable names.
#include "compiler/emitter/emitter.h"

namespace compiler {

void emitter::lower(uint32_t decl, uint32_t instance) {
  // The queue has made the body's result table current.
  if (instance != 0 && c.instance_table(instance) == 0) {
    problem(q().decl_node(decl), "The instance's body was never checked.");
    build.unreachable();
    return;
  }
  uint32_t node = q().decl_node(decl);
  if (q().decl_has(decl, df::intrinsic)) {
    // An intrinsic with no body the compiler gives it is never called as a
    // function with an empty one.
    problem(node, "The intrinsic is not lowered.");
    build.unreachable();
    return;
  }
  bool accessor = q().decl_has(decl, df::accessor);
  uint32_t body = accessor ? q().record(node, ri::accessor::body) : q().record(node, ri::function::body);
  uint32_t params = accessor ? q().left_of(node) : q().record(node, ri::function::params);
  // An intrinsic that the call rules do not lower has no body to stand
  // in for it: called as a function, it would give zero and go on.
  if (body == 0 && q().decl_has(decl, df::intrinsic)) {
    problem(node, "The intrinsic is not lowered.");
    build.unreachable();
    return;
  }
  uint32_t ft = instance != 0 ? c.instance_type(instance) : q().decl_type(decl);
  plan_function(decl, params, ft, body);
  take_params(decl, params, ft);
  if (c.dispatch != no_id) safepoint();
  lower_body(body);
}

void emitter::lower_adapter() {
  const compiler::function& f = c.program.functions[function];
  uint32_t node = f.node, adapted = f.adapted;
  uint32_t own = unalias(q().converted(node)), wanted = unalias(q().type_at(node));
  result = q().type_first(own);
  uint32_t sig = f.signature;
  uint32_t count = q().part_count(own);
  uint32_t cursor = 0;
  std::vector<operand> args;
  std::vector<location> closing_after;
  for (uint32_t k = 0; k < count; ++k) {
    operand o = take_param(sig, k, cursor);
    location place;
    if (o.address != 0) {
      place.kind = o.kind;
      place.address = o.address;
    } else {
      place = fresh_place(o.kind);
      store(place, o);
    }
    uint32_t l = unalias(o.kind);
    uint32_t m = k < q().part_count(wanted) ? unalias(q().part_at(wanted, k)) : 0;
    bool closes = q().closes(o.kind);
    if (c.is_reference_type(m) && !c.is_reference_type(l)) {
      args.push_back(reference_to(m, place));
      if (closes) closing_after.push_back(place);
    } else {
      args.push_back(convert(load(place), m));
      if (!c.is_reference_type(m) && closes && l != m) closing_after.push_back(place);
    }
  }
  uint32_t target = adapted - 1;
  uint32_t called_decl = c.program.functions[target].decl, called_instance = c.program.functions[target].instance;
  if (count < q().part_count(wanted))
    defaults_of(called_decl, called_instance, wanted, count, q().part_count(wanted), args, node, 0);
  operand r = convert(call_function(args, target, q().type_first(wanted)), result);
  for (const location& place : closing_after) close(place);
  std::vector<uint32_t> values;
  operand::args(values, r);
  give_back(values);
}

void emitter::lower_builtin() {
  const compiler::function& f = c.program.functions[function];
  uint32_t owner = f.owner_type, name = f.builtin, sig = f.signature;
  uint32_t cursor = 0;
  uint32_t count = static_cast<uint32_t>(c.program.signatures[sig].params.size());
  uint32_t owner_decl = q().named_kind(unalias(owner)) == dk::struct_type ? q().type_first(unalias(owner)) : 0;
  if (owner_decl != 0 && owner_decl == q().std_decl(word::range)) {
    lower_range_method(name);
    return;
  }
  if (owner_decl != 0 && (owner_decl == q().std_decl(word::span) || owner_decl == q().std_decl(word::slice) ||
                          owner_decl == q().std_decl(word::string))) {
    lower_view_method(name);
    return;
  }
  if (name == word::invoke) {
    location self;
    self.kind = owner;
    self.address = build.param(cursor);
    operand callee = load(self);
    std::vector<operand> args;
    for (uint32_t k = 1; k < count; ++k) args.push_back(take_param(sig, k, cursor));
    operand r = call_function_value(callee, args);
    std::vector<uint32_t> values;
    operand::args(values, r);
    give_back(values);
    return;
  }
  if (q().type_kind(unalias(owner)) == ty::fixed) {
    // The array comes by reference, and so does the other one of `equals`.
    uint32_t a = build.param(cursor);
    uint32_t r = name == word::hash ? hash_elements(a, owner) : equal_elements(a, build.param(cursor), owner);
    give_back(std::span<const uint32_t>(&r, 1));
    return;
  }
  location self;
  self.kind = owner;
  self.address = build.param(cursor);
  operand receiver_value = load(self);
  operand other;
  // A two-operand method takes two references: the second operand's address
  // is the entry block's second parameter.
  if (count >= 2) {
    location second;
    second.kind = owner;
    second.address = build.param(cursor);
    other = load(second);
  }
  uint32_t ft = unalias(q().builtin_method(owner, name));
  operand r = builtin_method(name, receiver_value, other, q().type_first(ft));
  std::vector<uint32_t> values;
  operand::args(values, r);
  give_back(values);
}

}  // namespace compiler
