// The storage plan: which locals live in frame cells rather than in builder
// variables. The escape scan marks the locals whose address a reference may
// carry; then a walk of the body sends to a cell every further local whose
// address the emitter itself takes: operands of references, receivers of
// operator methods, of properties and of indexing methods, containers a
// `for` loop iterates, bindings by reference, captured locals and what the
// checker lends by reference. Every rule only raises a local to a cell.
#include "compiler/emitter/emitter.h"
#include "compiler/escape.h"

namespace compiler {

namespace {

constexpr uint32_t chain_steps = 64;

}  // namespace

void emitter::raise(uint32_t local) {
  held_as& entry = storage[local];
  if (entry < held_as::cell) entry = held_as::cell;
}

void emitter::plan_function(uint32_t decl, uint32_t params, uint32_t function_type, uint32_t body) {
  const compiler::function& f = c.program.functions[function];
  if (decl != 0 && f.decl == decl) {
    // A caller's keep summary scanned this body already, under the same
    // table; what it found is what a scan made now would find.
    plan_digest d;
    if (c.plan_digests.take(uint64_t(decl) << 32 | f.instance, d)) {
      if (d.rescans) {
        // Only where every local with words is in a cell: the plan waits,
        // and the body is scanned again if it is read.
        apply_waiting();
        waiting_params = params;
        waiting_type = function_type;
        waiting_packs = c.packs_last(decl);
      }
      apply_plan(std::move(d), body);
      return;
    }
  }
  apply_plan(scan_plan(params, function_type, decl != 0 && c.packs_last(decl), body), body);
}

plan_digest emitter::scan_plan(uint32_t params, uint32_t function_type, bool packs_last, uint32_t body) {
  escape_scan& s = c.take_scan();
  flows scan{c, s};
  scan.scan_function(params, function_type, packs_last, body);
  plan_digest d = plan_digest::of(s);
  c.give_back(s);
  return d;
}

void emitter::apply_plan(const escape_scan& s, uint32_t body) { apply_plan(plan_digest::of(s), body); }

void emitter::apply_plan(plan_digest&& d, uint32_t body) {
  if (c.options.keep_locals || c.options.locals_in_cells) {
    // Most functions have no local without words, and never read the plan.
    // A plan already waiting is applied first: plans only add cells.
    apply_waiting();
    waiting = std::move(d);
    waiting_body = body;
    waiting_table = q().current_table();
    plan_waits = true;
    return;
  }
  apply_now(d, body);
}

void emitter::apply_waiting() {
  if (!plan_waits) return;
  plan_waits = false;
  // The body is read under its own table, not under the one of a loop
  // unrolled around the local.
  frame_keep keep_frame(q());
  q().use_table(waiting_table);
  // What the scan reads does not change while the body is lowered.
  if (waiting.rescans) waiting = scan_plan(waiting_params, waiting_type, waiting_packs, waiting_body);
  apply_now(waiting, waiting_body);
}

bool emitter::planned_cell(uint32_t node) {
  apply_waiting();
  auto found = storage.find(node);
  return found != storage.end() && found->second == held_as::cell;
}

void emitter::apply_now(const plan_digest& d, uint32_t body) {
  // Deeper spots belong to lambdas, planned with their own functions.
  for (uint32_t local : d.raised) raise(local);
  check_plan(d, body);
}

void emitter::check_plan(const plan_digest& s, uint32_t body) {
  // The scan saw every node the walk would act on, and found none.
  if (!s.walk) return;
  std::vector<uint32_t> stack = std::move(c.spare_plan_stack);
  stack.clear();
  stack.push_back(body);
  // Names and literals have no children; a name the checker lends is taken.
  auto leaf = [&](uint32_t x, nk kind) __attribute__((always_inline)) {
    switch (kind) {
      case nk::name:
        if (q().has_flag(x, rf::borrowed)) check_taken(s, x);
        return true;
      case nk::number:
      case nk::character:
      case nk::string:
      case nk::boolean:
      case nk::null_lit: return true;
      default: return false;
    }
  };
  // A child that is a leaf, as most are, is settled where it is found
  // rather than pushed and popped again.
  auto child = [&](uint32_t x) __attribute__((always_inline)) {
    if (x != 0 && !leaf(x, q().node_kind(x))) stack.push_back(x);
  };
  while (!stack.empty()) {
    uint32_t node = stack.back();
    stack.pop_back();
    if (node == 0) continue;
    nk kind = q().node_kind(node);
    // What the checker lends by reference is taken only through a name or a
    // chain of fields and elements; a lent node of any other kind has no
    // local to raise.
    bool lendable = false;
    switch (kind) {
      case nk::name:
      case nk::number:
      case nk::character:
      case nk::string:
      case nk::boolean:
      case nk::null_lit: leaf(node, kind); continue;
      case nk::contract:
        if (q().contracts_off()) continue;
        break;
      case nk::reference: {
        uint32_t x = q().left_of(node);
        if (q().has_flag(x, rf::place) && (!q().has_flag(x, rf::known) || stored(x))) check_taken(s, x);
        break;
      }
      case nk::member: {
        uint32_t object = q().left_of(node);
        if (property_of(node) != 0) check_taken(s, object);
        if (q().has_flag(node, rf::borrowed)) check_taken(s, node);
        // The object is a member's one child but for its type arguments.
        static_assert(nk::shape(nk::member).left == analyzer::slot::node &&
                      nk::shape(nk::member).right == analyzer::slot::run);
        if (q().right_of(node) != 0)
          q().children_of(node, kind, stack);
        else
          child(object);
        continue;
      }
      case nk::index: {
        lendable = true;
        uint32_t d = q().ref_at(node);
        if (!is_decl_ref(d) || q().decl_kind(d) != dk::function) break;
        uint32_t ot = unalias(q().reached(object_type(q().left_of(node))));
        uint8_t k = q().type_kind(ot);
        if (k != ty::fixed && k != ty::pointer && k != ty::pack && c.viewed(ot) == 0) check_taken(s, q().left_of(node));
        break;
      }
      case nk::binary:
      case nk::assign: {
        tk token = q().token_kind(node);
        uint32_t left = q().left_of(node), right = q().right_of(node);
        if (token != tk::logand && token != tk::logor && token != tk::assign) {
          bool by_method = operator_decl(node) != 0;
          if (!by_method && tk::compares(token)) {
            uint32_t t = unalias(c.layout_type(q().read_type(q().type_at(left))));
            uint8_t dkind = q().named_kind(t);
            if (dkind == dk::struct_type || dkind == dk::union_type) {
              uint32_t name = token == tk::equals || token == tk::noteq ? word::equals : word::compare;
              by_method = pick_method(t, name, true) != 0;
            }
          }
          if (by_method) {
            check_taken(s, left);
            check_taken(s, right);
          }
        }
        // Both kinds hold just their two operands, each a node.
        static_assert(nk::shape(nk::binary).left == analyzer::slot::node &&
                      nk::shape(nk::binary).right == analyzer::slot::node &&
                      nk::shape(nk::assign).left == analyzer::slot::node &&
                      nk::shape(nk::assign).right == analyzer::slot::node);
        child(left);
        child(right);
        continue;
      }
      case nk::unary: {
        tk token = q().token_kind(node);
        if ((token == tk::minus || token == tk::bitnot) && operator_decl(node) != 0) check_taken(s, q().left_of(node));
        break;
      }
      case nk::for_stmt: {
        uint32_t iterable = q().record(node, ri::for_stmt::low);
        bool unrolled = (q().record(node, ri::for_stmt::flags) & nf::constant) != 0;
        uint32_t t = unalias(q().type_at(iterable));
        if (q().record(node, ri::for_stmt::high) == 0 && !unrolled && c.viewed(t) == 0 &&
            q().type_kind(t) != ty::pointer)
          check_taken(s, iterable);
        break;
      }
      case nk::is_test: {
        uint32_t b = q().record(node, ri::is_test::binding);
        if (b != 0 && q().node_kind(b) == nk::reference) check_taken(s, q().left_of(node));
        break;
      }
      case nk::match_stmt:
      case nk::match_value:
        if (c.refers_in_arm(node)) check_taken(s, q().left_of(node));
        break;
      case nk::lambda:
        // The environment holds the addresses of what the lambda captures.
        // Its body is planned with the lambda's own function.
        for (uint32_t local : captures_of(node)) check_local(s, local);
        continue;
      case nk::when_block:
      case nk::if_const:
        // Only compile-time choices leave children out.
        c.scan_children(node, stack);
        continue;
      default: break;
    }
    if (lendable && q().has_flag(node, rf::borrowed)) check_taken(s, node);
    q().children_of(node, kind, stack);
  }
  c.spare_plan_stack = std::move(stack);
}

void emitter::check_taken(const plan_digest& s, uint32_t node) {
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
  check_local(s, ref & ref_low);
}

void emitter::check_local(const plan_digest& d, uint32_t local) {
  // A taken spot of the function was raised already; a spot of another kind
  // is not the function's own local.
  if (!d.is_decided(local)) raise(local);
}

}  // namespace compiler
