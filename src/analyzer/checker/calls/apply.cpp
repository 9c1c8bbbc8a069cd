// The chosen overload committed: its arguments and receiver checked and
// converted for real, the declaration recorded on the callee and the call,
// and the one intrinsic whose value the checker knows.
#include "analyzer/checker/access/access.h"
#include "analyzer/checker/calls/calls.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/generics/generics.h"
#include "analyzer/checker/ownership/ownership.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/traits/satisfy.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

namespace {

void pass_receiver(checker& c, u32 receiver, u32 f) {
  // A method that writes its receiver may change a walked collection whole.
  u32 first = c.types.part_at(f, 0);
  u32 p = first == 0 ? 0 : unalias(c, first);
  if (p != 0 && c.types.kind_of(p) == ty::reference && c.types.second_of(p) != 0) check_walked(c, receiver);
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
void call_default(checker& c, u32 node, u32 callee, const candidate& k, u32 receiver) {
  u32 d = k.decl;
  u32 trait = enclosing_trait(c, d);
  u32 t = c.type_at(receiver);
  u32 r = t == 0 ? 0 : unalias(c, reached(c, t));
  if (trait == 0 || r == 0 || c.types.is_open(r) || named_kind(c, r) == dk::trait_type) return;
  u32 impl = trait_reached(c, d, r);
  std::vector<u32> from, to;
  for (u32 i = 0; u32 p : c.decls.list_view(c.decls.params[trait])) {
    from.push_back(p);
    bool has = impl != 0 && c.types.kind_of(impl) == ty::named && i < c.types.part_count(impl);
    to.push_back(has ? c.types.part_at(impl, i) : 0);
    ++i;
  }
  from.push_back(self_decl(c, trait));
  to.push_back(r);
  std::vector<u32> own;
  auto params = c.decls.list_of(c.decls.params[d]);
  auto binds = k.binds == 0 ? std::vector<u32>{} : c.types.parts_of(k.binds);
  u32 n = own_param_count(c, d);
  for (u32 i = 0; i < n && i < params.size(); ++i) {
    u32 at = static_cast<u32>(params.size()) - n + i;
    u32 value = at < binds.size() ? binds[at] : 0;
    from.push_back(params[at]);
    to.push_back(value);
    own.push_back(value);
  }
  if (!check_bounds_of(c, d, from, to, callee)) return;
  auto pairs = c.decls.list_of(outer_bounds(c, d));
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    u32 value = 0;
    for (size_t j = 0; j < from.size(); ++j)
      if (from[j] == pairs[i]) value = to[j];
    u32 bound = substitute(c, pairs[i + 1], from, to);
    if (value == 0 || c.types.is_open(value) || satisfies(c, value, bound)) continue;
    std::string text = "`";
    describe_into(c, value, text, 0);
    text += "` does not implement `";
    describe_into(c, bound, text, 0);
    text += "`, which `";
    text += c.decl_text(d);
    text += "` asks of `";
    text += c.decl_text(pairs[i]);
    text += "`.";
    c.report(callee, ec::bound, text);
    return;
  }
  record_called(c, node, default_instance(c, d, impl, r, own));
}

// A trait's member called on a value of a type that is no trait: the call
// passes the value with the type's table for the trait, whose slots are
// then reached.
void reach_receiver_table(checker& c, u32 d, u32 receiver, u32 node) {
  u32 trait = enclosing_trait(c, d);
  u32 t = c.type_at(receiver);
  u32 r = t == 0 ? 0 : unalias(c, reached(c, t));
  if (trait == 0 || r == 0 || c.types.is_open(r) || named_kind(c, r) == dk::trait_type ||
      c.types.kind_of(r) == ty::param || c.outcome.quiet > 0)
    return;
  reach_dispatch(c, r, implemented(c, r, trait), node);
}

}  // namespace

u32 apply_candidate(checker& c, u32 node, u32 callee, const candidate& k, u32 receiver, std::span<const u32> args,
                    std::span<const u32> kinds) {
  u32 f = k.kind, d = k.decl;
  if (f == 0 && k.generic && k.binds != 0) {
    // The arguments give a type that cannot be: asking for the instance
    // says why.
    instance_of(c, d, c.types.parts_of(k.binds), node);
    return 0;
  }
  if (f == 0 || c.types.kind_of(f) != ty::function) return 0;
  u32 skip = receiver != 0 && c.decls.has(d, df::method) ? 1 : 0;
  if (reports_spread(c, f, skip, args, kinds)) return 0;
  pass_args(c, f, args, kinds, skip, c.types.second_of(f) != 0);
  if (skip == 1 && c.types.part_count(f) != 0) pass_receiver(c, receiver, f);
  c.set_ref(callee, d);
  c.set_ref(node, d);
  know_switch(c, node, d);
  if (receiver != 0 && typed_default(c, d)) {
    call_default(c, node, callee, k, receiver);
  } else {
    if (k.generic && k.binds != 0) {
      std::vector<u32> binds = c.types.parts_of(k.binds);
      if (check_args_bounds(c, d, c.decls.params[d], binds, callee))
        record_called(c, node, instance_of(c, d, binds, node));
    }
    // A trait's member takes its receiver as a reference to its trait.
    if (receiver != 0 && trait_asks(c, d)) reach_receiver_table(c, d, receiver, node);
  }
  return c.types.first_of(f);
}

}  // namespace analyzer
