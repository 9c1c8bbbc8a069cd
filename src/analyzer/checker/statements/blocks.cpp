// Blocks and the statements that are not declarations: `if`, `when`,
// `while`, `return`, `break`, `continue`, expression statements and
// contracts, with the lifetime scopes they open and the values `return`
// gives.
#include <string>

#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/lifetimes/lifetimes.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/operators/testing.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/statements/statements.h"
#include "analyzer/checker/statements/statements_local.h"

namespace analyzer {

namespace {

// Checks statements and answers, as a `flow`, whether control can go on past them. `check_stmt`
// picks a handler by node kind, `check_block` runs it over a block's statements, and the handlers
// of `if`, `when` and `while` come back to `check_block` for their bodies. Handlers that bind
// names take a `scope_mark` first and unbind to it afterwards; whatever is bound after that last
// unbinding stays visible to the enclosing block. `c.at` carries the result type, loop depth and
// current block, so code that changes the depth or block for a nested check puts it back.
void check_condition(checker& c, u32 node) { check_expr(c, node, bt::boolean); }

flow check_if(checker& c, u32 node) {
  lifetime_scope_guard scope(c, node);
  u32 condition = c.left_of(node);
  check_condition(c, condition);
  // Both branches are read from the record at once; an `if`'s record is its
  // right.
  static_assert(nk::shape(nk::if_stmt).right == slot::extra);
  constexpr u32 items = nk::shape(nk::if_stmt).record.size();
  u32 then = 0, other = 0;
  if (u32 r = c.right_of(node)) {
    then = record_item(c.at.extras, r, ri::if_stmt::then, items);
    other = record_item(c.at.extras, r, ri::if_stmt::else_, items);
  }
  // Both branches unwind to this one mark, so the else branch sees nothing that the then branch's
  // passing tests bound.
  u32 mark = scope_mark(c);
  bind_tests(c, condition, true);
  flow t = check_block(c, then);
  unbind_to(c, mark);
  flow e = flow::goes_on;
  if (other != 0) {
    bind_tests(c, condition, false);
    e = check_block(c, other);
    unbind_to(c, mark);
  }
  // After a then branch that leaves, the rest of the block sees what the
  // condition's failing tests bind.
  if (t != flow::goes_on) bind_tests(c, condition, false);
  // Without an else the condition may fail and control passes by, so even a then branch that
  // returns gives `goes_on`. With one, both must stop: a then that returns beside an else that
  // does not still goes on.
  if (other == 0) return flow::goes_on;
  return t != flow::goes_on && e != flow::goes_on ? flow::leaves : flow::goes_on;
}

flow when_branch(checker& c, u32 node) {
  // A chain of `when ... else when ...` is followed to the branch chosen
  // for the target; the others are not checked.
  while (node != 0 && c.kind_of(node) == nk::when_block) {
    if (target_holds(c, c.left_of(node))) {
      // The break matters when the chosen body is itself a `when`: it must be checked as a
      // statement of its own, not followed as the next link of this chain. If no condition holds
      // and there is no else, the node ends as 0, which `check_block` accepts.
      node = c.record(node, ri::when_block::body);
      break;
    }
    node = c.record(node, ri::when_block::else_);
  }
  return check_block(c, node);
}

void check_while(checker& c, u32 node) {
  lifetime_scope_guard scope(c, node);
  check_condition(c, c.left_of(node));
  u32 mark = scope_mark(c);
  bind_tests(c, c.left_of(node), true);
  // A depth rather than a flag, so that leaving an inner loop takes it from 2 to 1 and a `break`
  // after it is still accepted by `check_jump`. The condition is checked before the count goes up.
  ++c.at.loops;
  check_block(c, c.right_of(node));
  --c.at.loops;
  unbind_to(c, mark);
}

// Whether the value is a place reached through a pointer: one of the
// objects down its chain of members, elements and dereferences is a pointer.
bool pointed_at(checker& c, u32 node) {
  u32 n = node;
  // For `p.a[2]` with `p` a pointer, the first step looks at the type of `p.a`, the second at that
  // of `p`, and answers true. Since the operand's type is tested and not the node's own, a bare
  // name that holds a pointer answers false. A chain longer than 64 steps answers false as well.
  for (u32 steps = 0; steps < 64 && n != 0; ++steps) {
    nk k = c.kind_of(n);
    bool through = k == nk::member || k == nk::index || (k == nk::unary && c.token_kind(n) == tk::star);
    if (!through) return false;
    u32 l = c.left_of(n);
    u32 t = l == 0 ? 0 : unalias(c, c.type_at(l));
    if (t != 0 && c.types.kind_of(t) == ty::pointer) return true;
    n = l;
  }
  return false;
}

// A name of a local whose type is not a reference: returning it moves it.
bool names_owned_local(checker& c, u32 node) {
  if (c.kind_of(node) != nk::name) return false;
  u32 ref = c.ref_at(node);
  if ((ref & ref_local) == 0) return false;
  u32 t = unalias(c, c.type_at(ref & ref_low));
  // An unknown type counts as owned, so `check_returned` then skips its ownership check.
  return t == 0 || c.types.kind_of(t) != ty::reference;
}

void check_returned(checker& c, u32 node) {
  u32 r = c.at.result;
  u32 value = c.left_of(node);
  if (value == 0) {
    // A result type of 0 is not known, and is left without a report; otherwise a bare `return` is
    // accepted wherever void fits the result type.
    if (r != bt::void_type && r != 0 && fits(c, bt::void_type, r, {}, false, 0) == fit::none)
      c.report(node, ec::mismatch, "The function returns a value, which `return` gives.");
    return;
  }
  if (r == bt::void_type) {
    u32 t = read_type(c, infer_expr(c, value));
    if (t != bt::void_type && t != 0)
      c.report(value, ec::mismatch, "The function returns nothing, so `return` gives no value.");
    return;
  }
  check_expr(c, value, r);
  // These two kinds of value are exempt from `check_owned`. The tests read the refs and types
  // recorded on the nodes, so they come after `check_expr`.
  if (names_owned_local(c, value) || (is_place(c, value) && pointed_at(c, value))) return;
  check_owned(c, value, r);
}

void check_return(checker& c, u32 node) {
  check_returned(c, node);
  if (lifetime_may_refer(c, c.left_of(node))) lifetime_event(c, node, lifetime_event_kind::returned);
}

void check_jump(checker& c, u32 node) {
  if (c.at.loops == 0) c.report(node, ec::control, "`break` and `continue` leave a loop, and this is in none.");
}

// The declaration a call refers to, 0 when it refers to a local, a type or
// nothing.
u32 called_decl(checker& c, u32 node) {
  if (node == 0 || c.kind_of(node) != nk::call) return 0;
  u32 ref = c.ref_at(node);
  // Any mark bit means the ref is not a plain declaration id, so it must not be used to index the
  // declarations.
  return (ref & ref_marks) != 0 ? 0 : ref;
}

bool ends_program(checker& c, u32 node) {
  u32 d = called_decl(c, node);
  // The intrinsic flag is required before the name is compared, so an ordinary function that
  // happens to be called `exit` does not make the statement leave.
  if (d == 0 || d >= c.decls.count() || !c.decls.has(d, df::intrinsic)) return false;
  std::string_view name = c.decl_text(d);
  return name == "exit" || name == "abort" || name == "fault" || name == "compile_error";
}

flow check_handled(checker& c, u32 node) {
  u32 e = c.left_of(node);
  u32 t = settle_expr(c, e);
  // An assignment is exempt, which is what lets `_ = f()` drop a value without a report.
  if (e != 0 && t != 0 && c.kind_of(e) != nk::assign) {
    std::string name;
    u32 u = unalias(c, t);
    // The type's own mark is tried first, and the called declaration's only when the type has
    // none, so one statement gets at most one report.
    if (u != 0 && c.types.kind_of(u) == ty::named && c.decls.has(c.types.first_of(u), df::nodiscard)) {
      describe_into(c, u, name, 0);
    } else if (u32 d = called_decl(c, e); d != 0 && d < c.decls.count() && c.decls.has(d, df::nodiscard)) {
      name = c.decl_text(d);
    }
    if (!name.empty())
      c.report_text(e, ec::unhandled,
                    "`" + name + "` is `@nodiscard`, so what is made here is handled; `_ = ...` lets go of it on purpose.");
  }
  return ends_program(c, e) ? flow::leaves : flow::goes_on;
}

// Every change written in a contract's condition, outside the lambdas in it.
void refuse_changes(checker& c, u32 condition) {
  column<u32> todo;
  todo.append(condition);
  while (todo.length() != 0) {
    u32 n = todo.back();
    todo.pop();
    // Absent children come through as 0 and are dropped here.
    if (n == 0) continue;
    nk k = c.kind_of(n);
    if (k == nk::lambda) continue;
    if (k == nk::assign || k == nk::postfix ||
        (k == nk::unary && (c.token_kind(n) == tk::increment || c.token_kind(n) == tk::decrement)))
      c.report(n, ec::invalid,
               "A contract's condition changes nothing, since `--contracts off` leaves it out, and the program would "
               "then do otherwise.");
    // Children are queued even below a node just reported, so a change nested in another gets its
    // own report.
    c.syn().children(n, todo);
  }
}

u32 std_type_of(checker& c, u32 word_id) {
  u32 d = std_decl(c, word_id);
  if (d == 0) return 0;
  resolve_decl(c, d);
  return c.decls.types[d];
}

void check_contract(checker& c, u32 node) {
  c.set_type(node, std_type_of(c, word::string));
  u32 r = c.at.result;
  u32 mark = scope_mark(c);
  if (u32 named = c.record(node, ri::contract::binding)) {
    if (r == bt::void_type)
      c.report(named, ec::invalid, "An `ensures` names what the function returns, and this one returns nothing.");
    else if (c.at.block != c.at.body)
      c.report(named, ec::invalid,
               "An `ensures` names what the function returns only in the function's own block, which every `return` "
               "leaves.");
    // Declared even after a report above, so the condition can still refer to the name.
    declare_local(c, named, c.name_of(named), r);
  }
  u32 condition = c.left_of(node);
  check_condition(c, condition);
  // The result's name ends here, before the message is checked, so a message cannot use it.
  unbind_to(c, mark);
  if (u32 message = c.record(node, ri::contract::message)) check_expr(c, message, std_type_of(c, word::strview));
  refuse_changes(c, condition);
}

}  // namespace

flow check_block(checker& c, u32 node) {
  if (node == 0) return flow::goes_on;
  // A branch may be a single statement, such as the `if` of an `else if`; it is checked directly
  // and opens no scope here.
  if (c.kind_of(node) != nk::block) return check_stmt(c, node);
  u32 mark = scope_mark(c);
  // `proved_params` and `proved_bounds` run in parallel, so one length serves to cut both back. A
  // statement may leave bounds for the rest of this block, and they end with it.
  size_t proved = c.proved_params.size();
  u32 block = c.at.block, opened = c.at.opened;
  u32 scope = lifetime_open(c, node);
  c.at.block = node;
  c.at.opened = mark;
  flow f = flow::goes_on;
  for (u32 s : c.run_view(c.left_of(node))) {
    flow g = check_stmt(c, s);
    // `skips` comes from an `if const` without an else whose holding branch does not go on. The
    // statements after it are left unchecked, and the answer is passed up to the caller.
    if (g == flow::skips) {
      f = flow::skips;
      break;
    }
    // What follows a statement that leaves is still checked.
    if (g == flow::leaves) f = flow::leaves;
  }
  lifetime_close(c, scope);
  c.at.block = block;
  c.at.opened = opened;
  unbind_to(c, mark);
  c.proved_params.resize(proved);
  c.proved_bounds.resize(proved);
  // Set for `skips` as well as `leaves`.
  if (f != flow::goes_on) c.set_flag(node, rf::leaves);
  return f;
}

flow check_stmt(checker& c, u32 node) {
  if (node == 0) return flow::goes_on;
  switch (c.kind_of(node)) {
    case nk::block: return check_block(c, node);
    case nk::variable: check_local(c, node); return flow::goes_on;
    case nk::if_stmt: return check_if(c, node);
    case nk::when_block: return when_branch(c, node);
    case nk::while_stmt: check_while(c, node); return flow::goes_on;
    case nk::if_const: return check_if_const(c, node);
    case nk::for_stmt: {
      lifetime_scope_guard scope(c, node);
      check_for(c, node);
      return flow::goes_on;
    }
    case nk::match_stmt: return check_match_stmt(c, node);
    case nk::return_stmt: check_return(c, node); return flow::leaves;
    case nk::break_stmt:
    case nk::continue_stmt: check_jump(c, node); return flow::leaves;
    case nk::expr_stmt: return check_handled(c, node);
    case nk::contract: check_contract(c, node); return flow::goes_on;
    case nk::error: return flow::goes_on;
    // Other kinds are settled as expressions, without the `@nodiscard` test that `check_handled`
    // makes.
    default: settle_expr(c, node); return flow::goes_on;
  }
}

}  // namespace analyzer
