// Statements: blocks and their scopes, locals, expression statements,
// `return`, `when`, `if` and `if const`, and conditions lowered as branches.
#include <algorithm>

#include "compiler/emitter/emitter.h"

namespace compiler {


void emitter::not_lowered(uint32_t node) { problem(node, "The statement is not lowered."); }

// A floating constant counts as false here, whatever its value.
bool emitter::known_true(uint32_t node) {
  constant v = q().value_at(node);
  return !v.floating && v.word != 0;
}

// A lone statement is lowered without a scope of its own; only a real block marks one and ends it.
void emitter::lower_block(uint32_t node) {
  if (node == 0) return;
  if (q().node_kind(node) != nk::block) {
    lower_statement(node);
    return;
  }
  uint64_t mark = scope_mark();
  uint32_t run = q().left_of(node);
  uint32_t n = q().run_length(run);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t statement = q().run_at(run, i);
    lower_statement(statement);
    // Only a block or a compile-time choice may hold a statement that skips.
    nk kind = q().node_kind(statement);
    // What follows a statement that skips is not lowered; the scope is still ended below.
    if ((kind == nk::block || kind == nk::when_block || kind == nk::if_const) && skips(statement)) break;
  }
  end_scope(mark);
}

bool emitter::skips(uint32_t node) { return c.statement_skips(node); }

void emitter::lower_statement(uint32_t node) {
  if (node == 0) return;
  nk kind = q().node_kind(node);
  // With contracts off the statement leaves no code, and its condition is not evaluated either.
  if (kind == nk::contract && q().contracts_off()) return;
  at_node(node);
  switch (kind) {
    case nk::block: lower_block(node); return;
    case nk::variable: local_statement(node); return;
    case nk::if_stmt: if_statement(node); return;
    case nk::if_const: if_const(node); return;
    case nk::when_block: lower_block(c.chosen_when(node)); return;
    case nk::while_stmt: while_statement(node); return;
    case nk::for_stmt: for_statement(node); return;
    case nk::match_stmt: lower_match(node, false); return;
    case nk::contract: contract_statement(node); return;
    case nk::return_stmt: return_statement(node); return;
    case nk::break_stmt: leave_loop(true); return;
    case nk::continue_stmt: leave_loop(false); return;
    case nk::expr_stmt: {
      uint32_t expression = q().left_of(node);
      statement_mark mark = begin_statement();
      value(expression);
      end_statement(mark);
      // Nothing runs after such a call, so the block is ended here rather than falling through to
      // the next statement.
      if (ends_program(expression)) build.unreachable();
      return;
    }
    default: return;
  }
}

// The name alone is not enough: the callee must be an intrinsic, so a program's own function
// called `exit` is an ordinary call.
bool emitter::ends_program(uint32_t node) {
  if (node == 0 || q().node_kind(node) != nk::call) return false;
  uint32_t d = q().ref_at(node);
  if (!is_decl_ref(d) || !q().decl_has(d, df::intrinsic)) return false;
  std::string_view name = q().name_text(q().decl_name(d));
  return name == "exit" || name == "abort" || name == "fault";
}

// A value for a result goes through `return_value`. A bare return from a function with a result
// converts a void operand to the result type. What remains returns no words.
void emitter::return_statement(uint32_t node) {
  statement_mark mark = begin_statement();
  uint32_t v = q().left_of(node);
  uint32_t r = unalias(result);
  if (v != 0 && result != bt::void_type) {
    return_value(mark, v);
    return;
  }
  if (v == 0 && r != bt::void_type) {
    operand nothing;
    nothing.kind = bt::void_type;
    return_made(0, mark, convert(nothing, result));
    return;
  }
  // Evaluated for its effects only, and before the locals it may read are closed.
  if (v != 0) value(v);
  drop_texts(0);
  close_kept(mark.kept);
  leave_kept(0);
  close_locals(0, 0);
  build.ret({});
}

// Constants are tried first, as known values, evaluated slots or data; one with no datum falls
// through and is lowered like an ordinary local.
void emitter::local_statement(uint32_t node) {
  uint32_t type = q().type_at(node);
  uint32_t init = q().record(node, ri::variable::init);
  uint32_t flags = q().syntax_flags(node);
  if ((flags & nf::constant) != 0) {
    if (q().has_flag(node, rf::known)) return;
    // The table fills the bits from 32 up and the node those below, so equal node numbers in
    // different files keep apart: table 2, node 5 gives 2 * 2^32 + 5, plus the mark. `if_const`
    // builds its key the same way.
    uint64_t key = key_mark | uint64_t(table) << 32 | node;
    if (c.options.evaluating) {
      location place;
      place.kind = type;
      place.address = evaluated_slot(c.evaluation_of(key, 0, table, node, false, false));
      declare(node, place, false);
      return;
    }
    uint32_t datum = c.evaluated_datum(key, type);
    if (datum != no_id) {
      location place;
      place.kind = type;
      place.address = build.value(op::datum, {}, vt::word, datum, 0);
      declare(node, place, false);
      return;
    }
  }
  // Declared before its value is lowered, unlike the other locals, so the function's body can
  // refer to its own name.
  if ((flags & nf::function) != 0) {
    location place = new_place(node, type, ck::local);
    declare(node, place, false);
    statement_mark mark = begin_statement();
    store(place, value(init));
    end_statement(mark);
    return;
  }
  statement_mark mark = begin_statement();
  if (init != 0 && refers_to_temporary(init)) {
    bound_temporary(node, type, mark);
    return;
  }
  // A held place is zeroed even when written as undefined. Another place gets no value; with
  // checks on, its bytes are only marked by `forget`.
  if (init != 0 && q().node_kind(init) == nk::undefined) {
    location place = new_place(node, type, ck::undefined);
    if (place.held) {
      zero(place);
    } else {
      uint64_t size = shape(type).size;
      if (c.options.checks && size != 0) {
        uint32_t operands[1] = {place.address};
        build.effect(op::forget, operands, 0, size);
      }
    }
    end_statement(mark);
    declare(node, place, false);
    return;
  }
  location place = new_place(node, type, ck::local);
  // The whole place is zeroed before the defaults are stored over it.
  if (init == 0) {
    zero(place);
    defaults(place);
  } else {
    operand v = value_as(init, type);
    adopt(v);
    store(place, v);
  }
  end_statement(mark);
  // Declared after the initializer is lowered, so the initializer does not find the new local
  // under this node.
  declare(node, place, q().closes(type));
}

// The referred value gets a cell of its own rather than a statement temporary, since the reference
// is used after this statement ends. Sizes round up to 8 bytes: 12 takes 16, and an empty type
// takes 8.
void emitter::bound_temporary(uint32_t node, uint32_t type, const statement_mark& mark) {
  uint32_t init = q().record(node, ri::variable::init);
  uint32_t r = q().type_at(init);
  uint32_t ru = unalias(r);
  uint32_t v_type = ru == 0 ? 0 : q().type_first(ru);
  operand v = value_as(q().left_of(init), v_type);
  adopt(v);
  layout l = shape(v_type);
  uint32_t size = static_cast<uint32_t>(l.size == 0 ? 8 : (l.size + 7) / 8 * 8);
  uint32_t cell = build.code.add_cell(size, static_cast<uint32_t>(std::max<uint64_t>(l.align, 8)), ck::local, 0);
  location temporary;
  temporary.kind = v_type;
  temporary.address = build.cell_address(cell);
  temporary.framed = true;
  store(temporary, v);
  operand ref = convert(reference_to(r, temporary), type);
  location place = new_place(node, type, ck::local);
  store(place, ref);
  end_statement(mark);
  // The value is declared as a local under the initializer's node, so it is closed with the scope
  // if its type closes. It comes before the local that refers to it.
  declare(init, temporary, q().closes(v_type));
  declare(node, place, q().closes(type));
}

// True for a reference to something without a place, and also to a known constant that is not
// stored, which has no address to refer to.
bool emitter::refers_to_temporary(uint32_t node) {
  if (node == 0 || q().node_kind(node) != nk::reference || q().has_flag(node, rf::relent)) return false;
  uint32_t operand_node = q().left_of(node);
  if (!q().is_place(operand_node)) return true;
  return q().has_flag(operand_node, rf::known) && !stored(operand_node);
}

// Only the chosen arm is lowered when the condition is known or a decision was recorded under the
// key. Otherwise both arms are lowered and the choice is made at run time.
void emitter::if_const(uint32_t node) {
  uint32_t condition = q().left_of(node);
  uint32_t then = q().record(node, ri::if_const::then), other = q().record(node, ri::if_const::else_);
  if (q().has_flag(condition, rf::known)) {
    lower_block(known_true(condition) ? then : other);
    return;
  }
  uint64_t key = key_mark | uint64_t(table) << 32 | node;
  if (auto found = c.evaluated.decisions.find(key); found != c.evaluated.decisions.end()) {
    lower_block(found->second ? then : other);
    return;
  }
  lower_branches(node, false);
}

// Serves `if` and `if const` alike, and reads both through the `if_stmt` record fields, so the two
// node kinds must keep their arms in the same positions.
void emitter::lower_branches(uint32_t node, bool tests) {
  uint32_t condition = q().left_of(node);
  uint32_t then = q().record(node, ri::if_stmt::then), other = q().record(node, ri::if_stmt::else_);
  statement_mark mark = begin_statement();
  uint32_t then_block = build.new_block(), join = build.new_block();
  // Without an else arm the false edge goes straight to the join.
  uint32_t else_block = other != 0 ? build.new_block() : join;
  if (tests) {
    branch_on(condition, then_block, else_block);
  } else {
    operand v = value_as(condition, bt::boolean);
    build.branch(v.count != 0 ? v.words[0] : build.word(0), then_block, else_block);
  }
  // Sealed only now: a condition with `and` or `or` may jump to either block from several places,
  // and all those edges must exist first. The join waits for the ends of the arms too.
  build.seal(then_block);
  if (other != 0) build.seal(else_block);
  build.switch_to(then_block);
  lower_block(then);
  build.jump(join);
  if (other != 0) {
    build.switch_to(else_block);
    lower_block(other);
    build.jump(join);
  }
  build.seal(join);
  build.switch_to(join);
  end_statement(mark);
}

// Bindings of the tests are declared before any branch, in a scope around both arms.
void emitter::if_statement(uint32_t node) {
  statement_mark mark = begin_statement();
  uint64_t scope = scope_mark();
  uint32_t condition = q().left_of(node);
  declare_tests(condition);
  lower_branches(node, true);
  uint32_t then = q().record(node, ri::if_stmt::then), other = q().record(node, ri::if_stmt::else_);
  // A guard such as "if x is not T t, return" binds t for the statements after it, so the scope is
  // left open and the enclosing block ends it.
  bool guard = other == 0 && q().has_flag(then, rf::leaves) && binds_where(condition, false);
  if (!guard) end_scope(scope);
  end_statement(mark);
}

// Lowers a condition as jumps, without making a boolean of the whole. For `a and b`, a false left
// side jumps to `no` and a true one to the middle block, where b decides; `or` mirrors this, and a
// negation swaps the targets.
void emitter::branch_on(uint32_t condition, uint32_t yes, uint32_t no) {
  if (q().has_flag(condition, rf::known)) {
    build.jump(known_true(condition) ? yes : no);
    return;
  }
  nk kind = q().node_kind(condition);
  tk token = q().token_kind(condition);
  if (kind == nk::binary && (token == tk::logand || token == tk::logor)) {
    uint32_t middle = build.new_block();
    if (token == tk::logand)
      branch_on(q().left_of(condition), middle, no);
    else
      branch_on(q().left_of(condition), yes, middle);
    // Every jump to the middle block comes from the left operand, so it can be sealed once that is
    // lowered.
    build.seal(middle);
    build.switch_to(middle);
    branch_on(q().right_of(condition), yes, no);
    return;
  }
  if (kind == nk::unary && token == tk::negate) {
    branch_on(q().left_of(condition), no, yes);
    return;
  }
  operand v = value_as(condition, bt::boolean);
  build.branch(v.count != 0 ? v.words[0] : build.word(0), yes, no);
}

// Walks through `and`, `or` and negation to the tests inside, making a place for each narrowed
// binding that has none yet.
void emitter::declare_tests(uint32_t node) {
  if (node == 0) return;
  nk kind = q().node_kind(node);
  tk token = q().token_kind(node);
  if (kind == nk::is_test) {
    uint32_t b = q().record(node, ri::is_test::binding);
    if (b != 0 && q().node_kind(b) == nk::reference) b = q().left_of(b);
    if (b == 0 || q().node_name(b) == analyzer::fixed::underscore) return;
    if (!q().has_flag(b, rf::narrowed) || local_of(b) != 0) return;
    uint32_t type = q().type_at(b);
    location place = new_place(b, type, ck::local);
    bool closes = q().closes(type);
    // The test may fail or never be reached, yet the scope still closes the local, so it must
    // start as zero.
    if (closes) zero(place);
    declare(b, place, closes);
    return;
  }
  if (kind == nk::binary && (token == tk::logand || token == tk::logor)) {
    declare_tests(q().left_of(node));
    declare_tests(q().right_of(node));
    return;
  }
  if (kind == nk::unary && token == tk::negate) declare_tests(q().left_of(node));
}

// Tells whether a binding holds once the condition, negated if `negated` is set, turns out false.
// A test written with `not` does so unnegated, a plain one under one negation.
bool emitter::binds_where(uint32_t node, bool negated) {
  if (node == 0) return false;
  nk kind = q().node_kind(node);
  tk token = q().token_kind(node);
  if (kind == nk::is_test) {
    uint32_t b = q().record(node, ri::is_test::binding);
    if (b != 0 && q().node_kind(b) == nk::reference) b = q().left_of(b);
    if (b == 0 || q().node_kind(b) != nk::name || q().node_name(b) == analyzer::fixed::underscore) return false;
    bool written_not = (q().syntax_flags(node) & nf::negated) != 0;
    return written_not != negated;
  }
  if (kind == nk::unary && token == tk::negate) return binds_where(q().left_of(node), !negated);
  // A false `or` means both sides were false, so a binding from either holds; a negated `and`
  // behaves alike. A false plain `and` does not tell which side failed, so it gives false.
  if (kind == nk::binary && ((token == tk::logand && negated) || (token == tk::logor && !negated)))
    return binds_where(q().left_of(node), negated) || binds_where(q().right_of(node), negated);
  return false;
}

}  // namespace compiler
