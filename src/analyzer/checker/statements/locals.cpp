// Locals declared in blocks: their types, their values, `undefined`, local
// functions, constants known while compiling, and the names they bind.
// Each local is marked for the lifetime walk, and what it is bound to is an
// event of it.
#include <string>
#include <vector>

#include "analyzer/checker/constants/evaluation.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/lifetimes/lifetimes.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/operators/operators.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/resolve_types.h"
#include "analyzer/checker/statements/statements.h"
#include "analyzer/checker/statements/statements_local.h"

namespace analyzer {

namespace {

// A second local of one name in one block; one of an enclosing block, or a
// parameter, is shadowed instead.
void check_redeclared(checker& c, u32 node, u32 name) {
  if (name == 0 || name == fixed::underscore) return;
  u32 i = c.binds.innermost.at_or_zero(name);
  if (i == 0 || i < c.at.opened || i < c.at.marks) return;
  u32 value = c.binds.bind_values[i];
  if ((value & ref_local) == 0) return;
  c.report_related(node, ec::duplicate,
                   "The block already declares a local of this name: name this one apart, or assign the first.",
                   value & ref_low, "Declared first here.");
}

// A reference whose referent is a value rather than a trait.
bool refers_to_value(checker& c, u32 type) {
  u32 u = unalias(c, type);
  if (u == 0 || c.types.kind_of(u) != ty::reference) return false;
  u32 r = unalias(c, c.types.first_of(u));
  return !(r != 0 && c.types.kind_of(r) == ty::named && c.decls.kind(c.types.first_of(r)) == dk::trait_type);
}

// The function type of a local function, from its written parameter and
// result types.
u32 lambda_signature(checker& c, u32 lambda) {
  std::vector<u32> params;
  for (u32 p : c.run_view(c.left_of(lambda))) params.push_back(p == 0 ? 0 : resolve_type(c, c.left_of(p)));
  u32 written = c.record(lambda, ri::lambda::result);
  u32 result = written == 0 ? u32(bt::void_type) : resolve_type(c, written);
  return c.types.function(result, params, false);
}

void undefined_local(checker& c, u32 node, u32 value, u32 written, u32 declared) {
  if (!c.node_has(node, nf::mutable_)) {
    c.report(value, ec::invalid,
             "`undefined` leaves a variable's memory as it is until the program writes it, so it is a `var`'s "
             "value, never a `val`'s or a constant's.");
    return;
  }
  if (written == 0) {
    c.report(value, ec::invalid, "`undefined` gives the variable no type: write one, as `var buffer: u8[64] = undefined;`.");
    return;
  }
  // A written type that failed was noted where it is written.
  if (declared == 0) return;
  c.set_flag(value, rf::checked);
  c.set_type(value, declared);
  std::string text = "`";
  describe_into(c, declared, text, 0);
  if (closes(c, declared)) {
    text += "` closes, which would close what the memory happened to hold, so the variable is given a value: "
            "`undefined` is for what closes nothing, as numbers, pointers, and arrays of them.";
    c.report_text(value, ec::invalid, text);
  } else if (!has_zero(c, declared, 0)) {
    text += "` has no zero value, so the variable is given a value where it is declared, rather than `undefined`.";
    c.report_text(value, ec::invalid, text);
  }
}

// The type a local takes from its value when none is written.
u32 inferred_local(checker& c, u32 value) {
  u32 s = settle_expr(c, value);
  if (s == 0) return 0;
  u32 type = s;
  // A local takes a value out of a reference unless the value is itself a
  // lent reference.
  if (decide(c, value, rf::valued, !lent(c, value) && refers_to_value(c, s)))
    type = unalias(c, c.types.first_of(unalias(c, s)));
  u8 k = c.types.kind_of(type);
  if (k == ty::null_type || k == ty::empty) {
    c.report(value, ec::mismatch, "Nothing gives the variable a type: write one, as `val p: *u8 = null;`.");
    return 0;
  }
  return type;
}

void no_value(checker& c, u32 node, u32 declared) {
  if (declared == 0 || has_zero(c, declared, 0)) return;
  u32 u = unalias(c, declared);
  bool param = u != 0 && c.types.kind_of(u) == ty::param;
  std::string text = "`";
  describe_into(c, declared, text, 0);
  text += param ? "` may be a reference, which has no zero value, so the variable is given a value where it is "
                  "declared, or the parameter is bounded by `zeroable`."
                : "` has no zero value, so the variable is given a value where it is declared.";
  c.report_text(node, ec::zero_value, text);
}

// A constant's value not folded while checking is asked of the evaluator;
// a scalar it gives becomes the value's known constant.
void unknown_constant(checker& c, u32 node, u32 value) {
  if (runtime_local_read(c, value) != 0) {
    c.report(value, ec::constant, "A constant's value is known while compiling.");
    return;
  }
  // Without an evaluator the value stays unknown, and unchecked.
  if (!c.evaluator) {
    c.unsupported();
    unevaluated(c);
    return;
  }
  evaluation_answer answer;
  if (ask_evaluator(c, evaluation_kind::local, node, answer) && answer.scalar) c.set_value(value, answer.value);
}

}  // namespace

void declare_local(checker& c, u32 node, u32 name, u32 type) {
  c.set_type(node, type);
  mark_local(c, node);
  if (name != fixed::underscore) bind(c, name, node | ref_local);
}

void check_local(checker& c, u32 node) {
  u32 name = c.name_of(node);
  check_redeclared(c, node, name);
  // Both items are read from the record at once; a local's record is its left.
  static_assert(nk::shape(nk::variable).left == slot::extra);
  constexpr u32 items = nk::shape(nk::variable).record.size();
  u32 written = 0, value = 0;
  if (u32 r = c.left_of(node)) {
    written = record_item(c.at.extras, r, ri::variable::type, items);
    value = record_item(c.at.extras, r, ri::variable::init, items);
  }
  // The node's flags are read once: a local asks several of them.
  const u32 flags = c.node_flags(node);
  u32 declared = 0;
  if (written != 0) {
    u32 t = resolve_type(c, written);
    if (t != 0 && valid_value(c, written, t)) declared = t;
  }
  if ((flags & nf::function) != 0 && value != 0 && c.kind_of(value) == nk::lambda) {
    // Declared before its body is checked, so that the function can call itself.
    u32 signature = lambda_signature(c, value);
    declare_local(c, node, name, signature);
    check_expr(c, value, signature);
    lifetime_event(c, node, lifetime_event_kind::bound);
    return;
  }
  u32 type = 0;
  if (value != 0 && c.kind_of(value) == nk::undefined) {
    undefined_local(c, node, value, written, declared);
    type = declared;
  } else if (value != 0) {
    if (c.kind_of(value) == nk::cast) {
      u32 t = unalias(c, infer_expr(c, value));
      if (t != 0 && c.types.kind_of(t) == ty::pointer) refuse_lent_temporary(c, value);
    }
    if (declared != 0) {
      check_expr(c, value, declared);
      check_owned(c, value, declared);
      type = declared;
    } else if (written != 0) {
      // The written type failed after its note: the value is still checked
      // for its own problems, and the local has no type.
      infer_expr(c, value);
    } else {
      type = inferred_local(c, value);
      check_owned(c, value, type);
    }
  } else {
    no_value(c, node, declared);
    type = declared;
  }
  declare_local(c, node, name, type);
  bool constant = (flags & nf::constant) != 0;
  if (constant && value != 0 && type != 0 && !c.is_known(value)) unknown_constant(c, node, value);
  if (constant && value != 0 && c.is_known(value)) give_known(c, node, known_id_at(c, value));
  if ((flags & nf::mutable_) != 0) c.set_flag(node, rf::mutable_);
  // A reference written as the value, or a value that refers to nothing,
  // gives the local no warning.
  if (value != 0 && c.kind_of(value) != nk::reference && lifetime_may_refer(c, value))
    lifetime_event(c, node, lifetime_event_kind::bound);
}

u32 runtime_local_read(checker& c, u32 node) {
  if (node == 0) return 0;
  std::vector<u32> walked;
  column<u32> todo;
  todo.append(node);
  u32 lowest = node;
  while (todo.length() != 0) {
    u32 n = todo.back();
    todo.pop();
    if (n == 0) continue;
    walked.push_back(n);
    if (n < lowest) lowest = n;
    c.syn().children(n, todo);
  }
  u32 first = 0;
  for (u32 n : walked) {
    if (c.kind_of(n) != nk::name) continue;
    u32 ref = c.ref_at(n);
    if ((ref & ref_local) == 0) continue;
    u32 d = ref & ref_low;
    // Declared inside the expression itself (a lambda's parameter, a local
    // of a block within it).
    if (d >= lowest && d <= node) continue;
    if (c.is_known(n) || c.is_known(d)) continue;
    if (c.kind_of(d) == nk::variable && c.node_has(d, nf::constant)) continue;
    if (first == 0 || n < first) first = n;
  }
  return first;
}

void report_runtime_read(checker& c, u32 n) {
  std::string text = "`";
  text += c.text_of(n);
  text += "` only exists once the program runs, so the value computed while compiling cannot use it.";
  c.report(n, ec::constant, text);
}

}  // namespace analyzer
