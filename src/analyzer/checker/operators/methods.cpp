// Operators on structs, unions and unbounded type parameters: the method of
// the operator's word chosen among the overloads as a call's would be.
#include <string>

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/calls/calls.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/operators/operators.h"
#include "analyzer/checker/resolve.h"

namespace analyzer {

namespace {

// `operate` turns an operator into a method call. The left operand's type gives the receiver, the
// methods found under the operator's word are tried one by one, and `keep_better` holds on to the
// best of those with an operator's shape, which `apply_candidate` then carries out. The left
// operand must already have its type recorded, since it is read from the node, while the right one
// is inferred here.
constexpr u32 trait_steps = 4;

bool within_trait(const checker& c, u32 d) {
  // Looks at the declaration itself and at most four owners above it, so the walk is bounded.
  for (u32 x = d, steps = 0; x != 0 && steps <= trait_steps; x = c.decls.owners[x], ++steps)
    if (c.decls.kind(x) == dk::trait_type) return true;
  return false;
}

// Whether the tried method has an operator's shape: the receiver and the
// operand (taken by reference) or the receiver alone.
bool operator_shape(checker& c, const candidate& k, bool binary) {
  u32 f = k.kind;
  if (f == 0 || c.types.kind_of(f) != ty::function || c.types.second_of(f) != 0) return false;
  if (c.types.part_count(f) != (binary ? 2u : 1u)) return false;
  if (!binary) return true;
  // Unaliased first, so that an alias of a reference type counts as a reference.
  u32 p = unalias(c, c.types.part_at(f, 1));
  return p != 0 && c.types.kind_of(p) == ty::reference;
}

}  // namespace

u32 operate(checker& c, u32 node, u32 w, u32 left, u32 right, u32 expected) {
  u32 lt = c.type_at(left);
  // An untyped literal has no type to look methods up on, so it takes a settled one first.
  if (lt != 0 && c.types.is_untyped(lt)) lt = settle_expr(c, left);
  if (lt == 0) return 0;
  u32 recv = reached(c, lt);
  found head = find_member_of(c, recv, w, false);
  std::vector<u32> args;
  if (right != 0) args.push_back(right);
  std::vector<u32> kinds;
  if (right != 0) kinds.push_back(infer_expr(c, right));
  candidate best;
  bool ambiguous = false;
  if (head.decl != 0 && c.decls.kind(head.decl) == dk::function) {
    bool sole = c.decls.overloads[head.decl] == 0 && c.decls.has(head.decl, df::generic);
    bool writable = receiver_writable(c, left);
    u32 ru = unalias(c, recv);
    bool open = ru != 0 && (c.types.kind_of(ru) == ty::param || named_kind(c, ru) == dk::trait_type);
    u32 owner_args = head.owner != 0 && c.types.kind_of(head.owner) == ty::named ? c.types.part_count(head.owner) : 0;
    u32 first = head.decl;
    // The second round looks at what `core_behind` gives and runs only if the first found nothing
    // usable. A usable method in the first group therefore wins even if one in the second would
    // fit better.
    for (u32 round = 0; first != 0 && best.decl == 0 && round < 2; first = core_behind(c, first), ++round) {
      overload_walk walk = c.decls.walk_overloads(first);
      for (u32 d = walk.next(); d != 0; d = walk.next()) {
        if (!c.decls.has(d, df::method)) continue;
        // Outside traits, a method that needs more type parameters than the owner has arguments is
        // skipped: one with two parameters can't serve an owner with one argument.
        if (!within_trait(c, d) && owner_args < c.decls.list_length(c.decls.params[d])) continue;
        // On a type parameter or a trait the concrete type isn't known, so optional methods are
        // left out.
        if (open && c.decls.has(d, df::optional)) continue;
        if (!member_seen(c, d)) continue;
        candidate k = try_candidate(c, d, left, head.owner, recv, {}, args, kinds, expected, sole);
        // A constant too large for the parameter counts as no fit here, so another overload may
        // still be chosen.
        if (k.later || k.worst == fit::none || k.worst == fit::overflow || !operator_shape(c, k, right != 0))
          continue;
        keep_better(c, k, best, ambiguous, true, writable);
      }
    }
  }
  // The right operand's type is named only when it has one, so a unary operator's note leaves that
  // part out.
  if (best.decl == 0) {
    std::string text = "`";
    describe_into(c, recv, text, 0);
    text += "` has no `";
    text += c.nms->text(w);
    u32 rt = right == 0 ? 0 : c.type_at(right);
    if (rt != 0) {
      text += "` taking a `&";
      describe_into(c, settle(c, reached(c, rt)), text, 0);
    }
    text += "`, which `";
    text += c.text_of(node);
    text += "` calls.";
    c.report(node, ec::operands, text);
    return 0;
  }
  // The note doesn't end the check: the best candidate is still applied, so the expression has a
  // type for the code around it.
  if (ambiguous) {
    std::string text = "The operands fit more than one `";
    text += c.nms->text(w);
    text += "` as well, so convert the right one to the type of the one meant.";
    c.report(node, ec::ambiguous, text);
  }
  return apply_candidate(c, node, node, best, left, args, kinds);
}

}  // namespace analyzer
