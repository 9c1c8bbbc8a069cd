// Requests to the compile-time evaluator and the memo of evaluated global
// constants.
#include "analyzer/checker/constants/evaluation.h"

#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/statements/statements.h"

namespace analyzer {

namespace {

// The checker state one request steps outside of.
struct outside {
  frame at;
  u32 quiet = 0;
  u32 undecided = 0;
  u32 waits_for = 0;
  bool free_result = false;
  size_t walked = 0;
};

bool scalar_type(checker& c, u32 type) {
  u32 u = type == 0 ? 0 : unalias(c, type);
  if (u == 0) return false;
  if (c.types.is_numeric(u) || c.types.is_boolean(u)) return true;
  return named_kind(c, u) == dk::enum_type;
}

}  // namespace

bool ask_evaluator(checker& c, u8 what, u32 node, evaluation_answer& answer, u32 decl) {
  answer.worked = false;
  answer.noted = false;
  if (c.outcome.quiet != 0) return false;
  if (c.at.instance == 0 && waits_for_instance(c)) return false;
  if (what == evaluation_kind::value && c.type_at(node) == 0) return false;
  if (!c.evaluator) {
    unevaluated(c);
    return false;
  }
  // Evaluating lowers code whose rows may be gone: once any are, the check
  // is made again keeping them; before, nothing more is given back.
  if (c.results.released) {
    abandon_check(c);
    answer.noted = true;
    return false;
  }
  c.results.releasing = false;
  evaluation_ask ask;
  ask.what = what;
  u32 table = c.holding(node);
  ask.table = table == checker::none_table ? c.at.table
                                            : c.results.key_table(table, c.units[c.results.tables[table].file].table);
  ask.node = node;
  ask.decl = decl;
  outside saved{c.at, c.outcome.quiet, c.undecided, c.calling.waits_for, c.free_result, c.walked.size()};
  c.outcome.quiet = 0;
  c.undecided = 0;
  c.calling.waits_for = 0;
  c.free_result = false;
  c.evaluator.answer(c.evaluator.env, ask, answer);
  c.at = saved.at;
  c.outcome.quiet = saved.quiet;
  c.undecided = saved.undecided;
  c.calling.waits_for = saved.waits_for;
  c.free_result = saved.free_result;
  if (c.walked.size() > saved.walked) c.walked.resize(saved.walked);
  return answer.worked;
}

void unevaluated(checker& c) { c.unasked.push_back(c.at.decl); }

void abandon_check(checker& c) {
  c.abandoned = true;
  c.sink.heard = [](note&) {};
}

bool run_value(checker& c, u32 node, evaluation_answer& answer) {
  answer.worked = false;
  answer.noted = false;
  if (u32 read = runtime_local_read(c, node)) {
    report_runtime_read(c, read);
    return false;
  }
  if (ask_evaluator(c, evaluation_kind::value, node, answer) && answer.scalar) c.set_value(node, answer.value);
  return c.is_known(node);
}

void evaluate_constant(checker& c, u32 d) {
  if (d == 0 || d >= c.decls.count() || c.decl_value(d) != 0) return;
  if (!c.decls.has(d, df::constant) || c.decls.nodes[d] == 0) return;
  if (!scalar_type(c, c.decls.types[d])) return;
  // A member of a generic type may read the type's parameters.
  u32 owner = c.decls.owners[d];
  if (owner != 0 && c.decls.list_length(c.decls.params[owner]) != 0) return;
  for (u32 open : c.constants_evaluating)
    if (open == d) return;
  // With an evaluator the value would be kept even when folding knew it.
  if (!c.evaluator) {
    unevaluated(c);
    return;
  }
  frame saved = c.at;
  // The constant's own frame: a constant read inside a generic body does
  // not wait for that body's instance.
  c.use_table(c.units[c.decls.files[d]].table);
  c.at.decl = d;
  c.at.instance = 0;
  u32 init = c.record(c.decls.nodes[d], ri::variable::init);
  evaluation_answer answer;
  c.constants_evaluating.push_back(d);
  if (init != 0 && !c.is_known(init) && ask_evaluator(c, evaluation_kind::value, init, answer, d) &&
      answer.scalar)
    c.set_value(init, answer.value);
  if (init != 0 && c.is_known(init)) {
    c.decl_values.set(d, c.value_known(c.value_at(init)));
  }
  c.constants_evaluating.pop_back();
  c.at = saved;
}

}  // namespace analyzer
