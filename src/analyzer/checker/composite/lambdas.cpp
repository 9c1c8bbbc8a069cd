// Lambdas: parameter and result types from what is written, else from the
// function type expected where the lambda stands; the body checked in a
// frame of its own.
#include <vector>

#include "analyzer/checker/composite/composite.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/lifetimes/lifetimes.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/operators/operators.h"
#include "analyzer/checker/resolve_types.h"
#include "analyzer/checker/statements/statements.h"

namespace analyzer {

namespace {

// A reference to a value, not to a trait.
bool reference_to_value(checker& c, u32 type) {
  u32 u = type == 0 ? 0 : unalias(c, type);
  if (u == 0 || c.types.kind_of(u) != ty::reference) return false;
  return named_kind(c, unalias(c, c.types.first_of(u))) != dk::trait_type;
}

// The result of an expression body when nothing gives one: its settled
// type, or the value it reads through a reference.
u32 body_result(checker& c, u32 body) {
  u32 r = settle_expr(c, body);
  if (r == 0) return 0;
  if (!decide(c, body, rf::valued, !lent(c, body) && reference_to_value(c, r))) return r;
  u32 value = unalias(c, c.types.first_of(unalias(c, r)));
  if (value == 0) return 0;
  convert(c, body, value);
  check_owned(c, body, value);
  return value;
}

}  // namespace

u32 lambda(checker& c, u32 node, u32 expected) {
  u32 e = expected == 0 ? 0 : unalias(c, expected);
  if (e != 0 && is_std(c, e, word::cfn) && c.types.part_count(e) == 1) {
    c.report(node, ec::invalid,
             "C calls back a function of the program named where its address is expected, not a lambda, whose "
             "locals C gives it no way to reach.");
    lambda(c, node, c.types.part_at(e, 0));
    return 0;
  }
  bool function = e != 0 && c.types.kind_of(e) == ty::function;
  std::span<const u32> params = c.run_view(c.left_of(node));
  std::vector<u32> types;
  bool missing = false;
  for (u32 i = 0; i < params.size(); ++i) {
    u32 p = params[i];
    u32 t = 0;
    if (u32 written = p == 0 ? 0 : c.left_of(p))
      t = resolve_type(c, written);
    else if (function && c.types.part_count(e) > i)
      t = c.types.part_at(e, i);
    else if (p != 0)
      c.report(p, ec::mismatch,
               function ? "The function type expected here has fewer parameters, so give this one a type."
                        : "No function type is expected here, so give the parameter a type.");
    missing = missing || t == 0;
    types.push_back(t);
  }
  bool free = c.free_result;
  c.free_result = false;
  u32 r = 0;
  if (u32 written = c.record(node, ri::lambda::result))
    r = resolve_type(c, written);
  else if (function && !free)
    r = c.types.first_of(e);
  u32 body = c.record(node, ri::lambda::body);
  u32 result = c.at.result, loops = c.at.loops, outer_body = c.at.body;
  c.at.result = r == 0 ? u32(bt::void_type) : r;
  c.at.loops = 0;
  c.at.body = body;
  u32 mark = scope_mark(c);
  u32 scope = lifetime_open(c, node);
  for (u32 i = 0; i < params.size(); ++i) {
    if (params[i] == 0) continue;
    declare_local(c, params[i], c.name_of(params[i]), types[i]);
    c.set_flag(params[i], rf::mutable_);
  }
  if (body != 0 && c.kind_of(body) == nk::block) {
    u32 unsure = c.flows_unsure;
    flow f = check_block(c, body);
    if (r == 0)
      r = bt::void_type;
    else if (r != bt::void_type && f == flow::goes_on && c.flows_unsure == unsure)
      c.report(node, ec::control, "The function can end without returning a value.");
  } else if (r == 0) {
    r = body_result(c, body);
  } else if (r == bt::void_type) {
    settle_expr(c, body);
  } else {
    check_expr(c, body, r);
  }
  if (body != 0 && c.kind_of(body) != nk::block) lifetime_event(c, node, lifetime_event_kind::returned);
  lifetime_close(c, scope);
  unbind_to(c, mark);
  c.at.result = result;
  c.at.loops = loops;
  c.at.body = outer_body;
  if (missing || r == 0) return 0;
  return c.types.function(r, types, false);
}

}  // namespace analyzer
