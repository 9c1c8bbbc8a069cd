// The chosen overload committed: its arguments and receiver checked and
// converted for real, the declaration recorded on the callee and the call,
// and the one intrinsic whose value the checker knows.
#include "analyzer/checker/access/access.h"
#include "analyzer/checker/calls/calls.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/traits/satisfy.h"

namespace analyzer {

namespace {

void pass_receiver(checker& c, u32 receiver) {
  u32 t = c.type_at(receiver);
  u32 u = t == 0 ? 0 : unalias(c, t);
  if (u != 0 && (c.types.kind_of(u) == ty::reference || c.types.kind_of(u) == ty::pointer)) return;
  c.set_flag(receiver, rf::borrowed);
}

void know_switch(checker& c, u32 node, u32 decl) {
  if (!c.decls.has(decl, df::intrinsic) || c.decl_text(decl) != "contracts") return;
  c.set_value(node, constant{c.contracts_off ? 0u : 1u, false, false});
}

// A trait's default method reached through a receiver: made once per type
// that implements the trait, unless the call goes through the trait's table.
void call_default(checker& c, u32 receiver) {
  u32 t = c.type_at(receiver);
  u32 r = t == 0 ? 0 : unalias(c, reached(c, t));
  if (r == 0 || c.types.is_open(r) || named_kind(c, r) == dk::trait_type) return;
  // Default instances are made with the generic instances.
  c.unsupported();
}

}  // namespace

u32 apply_candidate(checker& c, u32 node, u32 callee, const candidate& k, u32 receiver, std::span<const u32> args,
                    std::span<const u32> kinds) {
  u32 f = k.kind, d = k.decl;
  if (f == 0 || c.types.kind_of(f) != ty::function) return 0;
  u32 skip = receiver != 0 && c.decls.has(d, df::method) ? 1 : 0;
  if (reports_spread(c, f, skip, args, kinds)) return 0;
  pass_args(c, f, args, kinds, skip, c.types.second_of(f) != 0);
  if (skip == 1 && c.types.part_count(f) != 0) pass_receiver(c, receiver);
  c.set_ref(callee, d);
  c.set_ref(node, d);
  know_switch(c, node, d);
  if (receiver != 0 && typed_default(c, d)) {
    call_default(c, receiver);
  } else if (k.generic && k.binds != 0) {
    if (check_args_bounds(c, d, c.decls.params[d], c.types.parts_of(k.binds), callee) &&
        !c.types.is_open(k.binds)) {
      // The instance to call is made with the generic instances.
      c.unsupported();
    }
  }
  return c.types.first_of(f);
}

}  // namespace analyzer
