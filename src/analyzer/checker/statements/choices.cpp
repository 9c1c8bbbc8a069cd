// Compile-time choices in bodies: `if const`, decided while checking or,
// in generic code before its instance, checked once per case with what its
// condition proves; `match const` as a statement and as a value, checking
// only the arm its subject's type chooses.
#include <string>
#include <vector>

#include "analyzer/checker/choosing/choosing.h"
#include "analyzer/checker/constants/evaluation.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/operators/testing.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/resolve_types.h"
#include "analyzer/checker/statements/statements.h"
#include "analyzer/checker/statements/statements_local.h"

namespace analyzer {

namespace {

constexpr u32 condition_depth = 64;

bool truth(constant v) { return !v.floating && v.word != 0; }

// The bound an `is` test that holds proves of a type parameter named by
// its subject.
void give_is(checker& c, u32 node) {
  u32 subject = c.left_of(node);
  if (subject == 0 || c.kind_of(subject) != nk::name || c.at.decl == 0) return;
  u32 p = param_named(c, c.name_of(subject));
  if (p == 0) return;
  u32 pattern = c.record(node, ri::is_test::type);
  ++c.outcome.quiet;
  u32 named = 0;
  if (u32 g = bare_generic(c, pattern)) {
    named = c.types.named(g, {});
  } else if (u32 t = resolve_type(c, pattern)) {
    named = trait_of_alias(c, t);
  }
  u32 b = named == 0 ? 0 : pattern_bound(c, named);
  --c.outcome.quiet;
  if (b == 0) return;
  c.proved_params.push_back(p);
  c.proved_bounds.push_back(b);
}

void bounds_of(checker& c, u32 node, bool holds, u32 depth) {
  if (node == 0 || depth > condition_depth) return;
  switch (c.kind_of(node)) {
    case nk::is_test:
      if (c.node_has(node, nf::negated) == holds || c.node_has(node, nf::computed)) return;
      give_is(c, node);
      return;
    case nk::binary: {
      tk op = c.token_kind(node);
      if (op != tk::logand && op != tk::logor) return;
      bool both = (op == tk::logand) == holds;
      for (u32 side : {c.left_of(node), c.right_of(node)})
        if (both || decided_as(c, side, holds)) bounds_of(c, side, holds, depth + 1);
      return;
    }
    case nk::unary:
      if (c.token_kind(node) == tk::negate) bounds_of(c, c.left_of(node), !holds, depth + 1);
      return;
    default: return;
  }
}

// Asks for a condition's value while compiling: a run-time read is noted
// instead; without an evaluator the condition stays unknown, and unchecked.
void evaluate_condition(checker& c, u32 node, u32 condition) {
  if (u32 read = runtime_local_read(c, condition)) {
    report_runtime_read(c, read);
    return;
  }
  if (!c.evaluator) {
    c.unsupported();
    unevaluated(c);
    return;
  }
  evaluation_answer answer;
  if (ask_evaluator(c, evaluation_kind::condition, node, answer)) c.set_value(condition, answer.value);
}

// The type a `match const` chooses by: the type its subject names, else
// the type its value is read as.
u32 subject_type(checker& c, u32 subject) {
  if (subject == 0) return 0;
  if (u32 t = tested_type(c, subject)) return t;
  if (c.kind_of(subject) == nk::type_of) return 0;
  u32 t = infer_expr(c, subject);
  return t == 0 ? 0 : read_type(c, t);
}

u32 param_of_type(checker& c, u32 t) {
  u32 u = t == 0 ? 0 : unalias(c, t);
  return u != 0 && c.types.kind_of(u) == ty::param ? c.types.first_of(u) : 0;
}

// The type of one arm's value, checked against the expected type or
// inferred.
u32 arm_value(checker& c, u32 body, u32 expected) {
  if (expected != 0) {
    check_expr(c, body, expected);
    return expected;
  }
  return infer_expr(c, body);
}

}  // namespace

bool decided_as(checker& c, u32 node, bool value) {
  return node != 0 && c.is_known(node) && truth(c.value_at(node)) == value;
}

void give_bounds(checker& c, u32 node, bool holds) { bounds_of(c, node, holds, 0); }

flow check_if_const(checker& c, u32 node) {
  u32 condition = c.left_of(node);
  check_expr(c, condition, bt::boolean);
  u32 then = c.record(node, ri::if_const::then), other = c.record(node, ri::if_const::else_);
  if (!c.is_known(condition) && c.undecided == 0 && !(c.at.instance == 0 && waits_for_instance(c)) &&
      c.type_at(condition) != 0)
    evaluate_condition(c, node, condition);
  if (c.is_known(condition)) {
    size_t proved = c.proved_params.size();
    bool holds = truth(c.value_at(condition));
    give_bounds(c, condition, holds);
    flow f = flow::goes_on;
    if (holds) {
      flow t = check_block(c, then);
      // Code after a branch that always leaves is written for the other
      // case, which this is not.
      f = t == flow::goes_on ? flow::goes_on : other != 0 ? t : flow::skips;
    } else if (other != 0) {
      f = check_block(c, other);
    }
    c.proved_params.resize(proved);
    c.proved_bounds.resize(proved);
    return f;
  }
  ++c.undecided;
  cases yes = cases_of(c, condition, true);
  bool then_leaves = check_cases(c, then, yes);
  cases no = cases_of(c, condition, false);
  bool else_leaves = false;
  if (other != 0) {
    else_leaves = check_cases(c, other, no);
  } else if (then_leaves && no.count() == 1) {
    // What follows runs only where the condition failed.
    apply_case(c, no, 0, false);
  }
  --c.undecided;
  return other != 0 && then_leaves && else_leaves ? flow::leaves : flow::goes_on;
}


// A `match const` statement or value: the arm chosen, or every arm once per
// case while the choice waits on a type parameter. `value` and `expected`
// as for `match`; answers the flow, and the value's type in `type`.
flow check_match_const(checker& c, u32 node, bool value, u32 expected, u32& type) {
  type = 0;
  u32 subject = c.left_of(node);
  u32 t = subject_type(c, subject);
  if (t == 0) return flow::goes_on;
  std::vector<u32> patterns = arm_patterns(c, node);
  u32 chosen = 0;
  u32 arm = choose_arm(c, node, t, patterns, chosen);
  if (arm == 0) {
    report_no_arm(c, node, t);
    return flow::goes_on;
  }
  if (arm != undecided_arm) {
    c.chosen_arms.set(c.table_node_of(node), arm);
    size_t proved = c.proved_params.size();
    give_kind(c, subject, chosen);
    u32 body = c.right_of(arm);
    flow f = flow::goes_on;
    if (!value) {
      f = check_block(c, body);
    } else if (expected != 0) {
      type = arm_value(c, body, expected);
    } else {
      u32 got = infer_expr(c, body);
      type = got == 0 ? 0 : settle(c, got);
      if (type != got) convert(c, body, type);
      if (type != 0) check_owned(c, body, type);
      if (c.is_known(body)) c.set_value(node, c.value_at(body));
    }
    c.proved_params.resize(proved);
    c.proved_bounds.resize(proved);
    return f;
  }
  u32 param = param_of_type(c, t);
  ++c.undecided;
  bool every_left = true, otherwise = false, clashed = false;
  u32 shared = 0;
  u32 before = 0;
  for (u32 a : c.run_view(c.right_of(node))) {
    u32 count = c.run_length(c.left_of(a));
    if (count == 0) otherwise = true;
    cases cs = arm_cases(c, param, patterns, before, count);
    before += count;
    u32 body = c.right_of(a);
    if (!value) {
      every_left &= check_cases(c, body, cs);
      continue;
    }
    bool repeated = cs.count() > 1;
    if (repeated) ++c.outcome.repeating;
    for (u32 k = 0; k < cs.count(); ++k) {
      case_pass pass = begin_case(c, cs, k, body);
      if (pass.skipped) continue;
      u32 got = arm_value(c, body, expected);
      if (expected == 0 && got != 0 && !clashed) {
        u32 joined = shared == 0 ? got : common(c, shared, got);
        if (joined == 0) {
          report_operands(c, body, shared, got, "are the values of arms of one match, which share no type");
          clashed = true;
        }
        shared = joined;
      }
      end_case(c, pass);
    }
    if (repeated) end_repeat(c);
  }
  --c.undecided;
  if (value) type = expected != 0 ? expected : shared == 0 ? 0 : settle(c, shared);
  return otherwise && every_left && !value ? flow::leaves : flow::goes_on;
}

}  // namespace analyzer
