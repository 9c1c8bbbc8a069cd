// Blocks and statements, `match` and its arms.
#include "analyzer/parser/parser.h"

namespace analyzer {

// `mark` notes where this block's statements start among the pushed nodes and `make_run` gathers
// what was pushed since, so blocks can nest as long as each mark is closed by its own run.
u32 parser::block() {
  if (kind != tk::lbrace) {
    fail(ec::token, "Expected `{` to begin a block.");
    return error_here();
  }
  bool saved = angled;
  // A block can stand inside a constant type argument, where `angled` is true. Its statements are
  // read with the flag off, and the outer value comes back after the closing brace.
  angled = false;
  u32 t = index;
  advance();
  u32 m = mark();
  // A word that only begins a declaration outside functions ends the block:
  // its `}` is missing, and the declaration is read where it stands.
  while (!parser_detail::reading.ends_block[kind]) {
    u32 before = index;
    push(statement());
    // Recovery happens per statement, so one bad statement does not end the block. At the end of
    // input there is nothing left to skip to, and the panic is just cleared.
    if (panic) {
      if (kind == tk::eof)
        panic = false;
      else
        synchronize(scope::block);
    }
    // A statement that failed where recovery stops at once (a token that
    // begins a statement but cannot be read here) must still move on.
    if (index == before && kind != tk::rbrace && kind != tk::eof) advance();
  }
  u32 r = make_run(m);
  expect(tk::rbrace, "Expected `}` to close the block.");
  angled = saved;
  return make_node_inline(nk::block, t, r, 0);
}

// What stands in a block but belongs outside functions: `pub`, attributes
// and `const def`. Apart from `statement`, so that its frame stays small.
u32 parser::misplaced() {
  u32 t = index;
  // The rest is read through `statement`, so what follows `pub` is still declared, and a row of
  // repeated `pub` words counts against the nesting bound.
  if (kind == tk::kw_pub) {
    report(t, "Only a declaration outside a function is `pub`, since nothing within one is reached by name from elsewhere.");
    advance();
    return statement();
  }
  if (kind == tk::attr) {
    report(t, "Attributes describe declarations outside a function, since nothing within one is reached by name from elsewhere.");
    u32 attrs = attributes();
    u32 inner = 0;
    // If the attributes themselves failed, the panic is left for `block` to recover from and the
    // error node keeps just the attributes. Otherwise the statement after them hangs under the
    // same node.
    if (!panic) {
      u32 m = mark();
      push(statement());
      inner = make_run(m);
    }
    return make_node(nk::error, t, join_runs(attrs, inner), 0);
  }
  report(t, "A `const def` is declared outside any function, where constants can call it.");
  advance();
  if (peek(1) == tk::name) return local_function();
  return simple();
}

// Only `statement` reads a statement here, so it is folded into that.
[[gnu::always_inline]] inline u32 parser::statement_inner() {
  u32 t = index;
  switch (kind) {
    case tk::kw_pub:
    case tk::attr: return misplaced();
    case tk::kw_var:
    case tk::kw_val: return variable(lead{0, false, t}, place::local);
    case tk::kw_const:
      if (peek(1) == tk::kw_def) return misplaced();
      return variable(lead{0, false, t}, place::local);
    case tk::kw_if: return if_stmt();
    case tk::kw_when: return when_block(false);
    case tk::kw_while: return while_stmt();
    case tk::kw_for: return for_stmt();
    case tk::kw_match: return match_expr(false);
    case tk::kw_ret: return jump(nk::return_stmt);
    case tk::kw_break: return jump(nk::break_stmt);
    case tk::kw_cont: return jump(nk::continue_stmt);
    case tk::lbrace: return block();
    case tk::kw_def:
      // `def` before a name declares a function. Before anything else it begins an expression,
      // such as an anonymous function.
      if (peek(1) == tk::name) return local_function();
      return simple();
    case tk::name: {
      // The contract words are ordinary names, so they begin a contract just when `(` follows
      // directly. A variable with the same name still reads as an expression.
      if (peek(1) == tk::lparen) {
        u32 id = name_at(index);
        if (id == fixed::expects || id == fixed::asserts || id == fixed::ensures) return contract();
      }
      return simple();
    }
    default: return simple();
  }
}

u32 parser::statement() {
  // A nested statement takes one level of the nesting bound. `leave` pairs with a successful
  // `enter`, so the failing path returns without it.
  if (!enter()) return error_here();
  u32 node = statement_inner();
  leave();
  return node;
}

u32 parser::while_stmt() {
  u32 t = index;
  advance();
  u32 cond = condition_expr();
  u32 body = block();
  return make_node(nk::while_stmt, t, cond, body);
}

u32 parser::contract() {
  u32 t = index;
  bool ensures = name_at(index) == fixed::ensures;
  // `statement_inner` has already seen the name and the `(`, so both are skipped without a check.
  advance();
  advance();
  u32 binding = 0;
  // In `ensures(r: r > 0)` the node of `r` becomes `binding` and `r > 0` the condition. The colon
  // must be looked for first, or `r` would be taken for the whole condition.
  if (ensures && kind == tk::name && peek(1) == tk::colon) {
    binding = name_node();
    advance();
  }
  bool saved = in_ensures;
  in_ensures = ensures;
  u32 cond = expression();
  // The flag covers the condition alone; the message after the comma is read with the outer value.
  in_ensures = saved;
  u32 message = 0;
  if (accept(tk::comma)) message = expression();
  expect(tk::rparen, "Expected `)` to close the contract, which takes its condition and what it says failed.");
  expect(tk::semicolon, "Expected `;` after the statement.");
  return branch(nk::contract, t, cond, binding, message);
}

u32 parser::for_stmt() {
  u32 t = index;
  advance();
  u32 flags = 0;
  if (accept(tk::kw_const)) flags |= nf::constant;
  u32 index_var = 0;
  // A name is the index only if a comma follows it: `for i, x in` gives index `i` and item `x`,
  // while `for x in` leaves `index_var` at 0.
  if (kind == tk::name && peek(1) == tk::comma) {
    index_var = name_node();
    advance();
  }
  if (accept(tk::bitand_)) {
    flags |= nf::reference;
    if (accept(tk::kw_mut)) flags |= nf::mutable_;
  }
  u32 item_var;
  if (kind == tk::name) {
    item_var = name_node();
  } else {
    fail(ec::ident, "Expected a name for the loop variable.");
    item_var = error_here();
  }
  expect(tk::kw_in, "Expected `in` after the loop variable.");
  u32 low = condition_expr();
  u32 high = 0;
  // A range is split into its two ends, so `high` other than 0 marks a loop over a range. For any
  // other expression `low` holds the value looped over and `high` stays 0.
  if (kind_of(low) == nk::range && low != 0) {
    u32 r = low;
    // The operator token is the only sign of an inclusive range, so it is turned into a flag
    // before the node is dropped, as the ends are read out before that too.
    if (raw_kind(syn->node_tokens[r]) == tk::cascadeeq) flags |= nf::inclusive;
    low = syn->node_lefts[r];
    high = syn->node_rights[r];
    // The range node itself is referenced nowhere: drop it.
    forget_last(r);
  }
  u32 body = block();
  return make_node(nk::for_stmt, t, make_record(ri::for_stmt::items{.index = index_var, .item = item_var, .low = low, .high = high, .flags = flags}), body);
}

u32 parser::simple() {
  u32 t = index;
  u32 e = expression();
  expect(tk::semicolon, "Expected `;` after the statement.");
  return make_node_inline(nk::expr_stmt, t, e, 0);
}

u32 parser::if_stmt() {
  // An `else if` calls this method directly and not through `statement`, so it needs its own
  // `enter`. A chain of them thus uses up one level per link.
  if (!enter()) return error_here();
  u32 t = index;
  advance();
  bool constant = accept(tk::kw_const);
  u32 cond = condition_expr();
  u32 then = block();
  u32 other = 0;
  if (accept(tk::kw_else)) other = kind == tk::kw_if ? if_stmt() : block();
  leave();
  return branch(constant ? nk::if_const : nk::if_stmt, t, cond, then, other);
}

u32 parser::match_expr(bool value) {
  if (!enter()) return error_here();
  u32 t = index;
  advance();
  bool constant = false;
  if (kind == tk::kw_const) {
    constant = true;
    // The node moves to the `const` token. Its kind is the same with and without `const`, so this
    // token is what tells the two apart later.
    t = index;
    advance();
  }
  nk k = value ? nk::match_value : nk::match_stmt;
  u32 subject = condition_expr();
  if (kind != tk::lbrace) {
    fail(ec::token, "Expected `{` to begin the arms of the match.");
    leave();
    return make_node(k, t, subject, 0);
  }
  advance();
  u32 arms;
  if (value) {
    arms = list(constant ? item::const_arm : item::value_arm, tk::rbrace,
                "Expected `,` between the arms, or `}` to close the match.");
  } else {
    u32 m = mark();
    // Statement arms have no separating comma, so they are read in a loop that recovers per arm,
    // as `block` does per statement. The arms of a value go through `list` instead.
    while (kind != tk::rbrace && kind != tk::eof) {
      u32 before = index;
      push(arm(false, constant, false));
      if (panic) {
        if (kind == tk::eof)
          panic = false;
        else
          synchronize(scope::block);
      }
      if (index == before && kind != tk::rbrace && kind != tk::eof) advance();
    }
    arms = make_run(m);
    expect(tk::rbrace, "Expected `}` to close the match.");
  }
  leave();
  return make_node(k, t, subject, arms);
}

u32 parser::arm(bool in_list, bool constant, bool types) {
  u32 t = index;
  // A run of 0 stands for `else`, which has no patterns.
  u32 patterns = 0;
  if (kind == tk::kw_else) {
    advance();
  } else if (constant) {
    u32 m = mark();
    for (;;) {
      push(type_expr());
      if (panic || kind != tk::comma) break;
      advance();
    }
    patterns = make_run(m);
  } else if (kind == tk::name && peek(1) == tk::colon) {
    fail_at(t, ec::token,
            "An arm names the field of a union it matches, as `field =>`, or `field(value) =>` to use its value.");
  } else {
    u32 m = mark();
    // One arm may take several patterns, as `1, 2 => ...`, which gives a run of two. On a panic
    // the comma is left unread for the caller's recovery.
    for (;;) {
      push(condition_expr());
      if (panic || kind != tk::comma) break;
      advance();
    }
    patterns = make_run(m);
  }
  expect(tk::arrow, "Expected `=>` followed by what the arm does.");
  u32 body = 0;
  if (types) {
    body = type_expr();
  } else if (in_list && kind == tk::kw_ret) {
    fail(ec::token,
         "Each arm of a match used as a value is the expression it gives, as `2 => x,`, so leave out `return` and `;`.");
  } else if (in_list) {
    body = expression();
  } else if (kind == tk::lbrace) {
    body = block();
  } else {
    // A single statement is wrapped in a block of its own, so `2 => f();` has the same shape as `2
    // => { f(); }`.
    u32 s = index;
    u32 m = mark();
    u32 st = statement();
    if (st != 0) push(st);
    body = make_node(nk::block, s, make_run(m), 0);
  }
  return make_node(nk::match_arm, t, patterns, body);
}

u32 parser::jump(nk k) {
  u32 t = index;
  advance();
  u32 value = 0;
  // An `if` straight after `return` belongs to the jump and not to a value: `return if c;` returns
  // nothing when `c` holds, and `return x if c;` reads `x` first.
  if (k == nk::return_stmt && kind != tk::semicolon && kind != tk::kw_if) value = expression();
  u32 node = make_node(k, t, value, 0);
  if (kind == tk::kw_if) return jump_if(node, t);
  expect(tk::semicolon, "Expected `;` after the statement.");
  return node;
}

// Rewrites `return x if c;` as `if c { return x; }`, so later passes meet an ordinary `if`. The
// block keeps the token of the jump and the `if` node that of the word `if`.
u32 parser::jump_if(u32 node, u32 t) {
  // The block is made before the condition so that both subtrees keep
  // their nodes in ranges of their own.
  u32 m = mark();
  push(node);
  u32 wrapped = make_node(nk::block, t, make_run(m), 0);
  u32 s = index;
  advance();
  bool constant = accept(tk::kw_const);
  u32 cond = condition_expr();
  node = branch(constant ? nk::if_const : nk::if_stmt, s, cond, wrapped, 0);
  expect(tk::semicolon, "Expected `;` after the statement.");
  return node;
}

u32 parser::local_function() {
  u32 t = index;
  // Callers have checked that `def` and a name stand here, so both are skipped blindly.
  advance();
  u32 n = index;
  advance();
  if (kind == tk::less) {
    fail(ec::token, "Functions declared within a block cannot be generic.");
    return error_here();
  }
  signature sig = params(false, false);
  u32 body = block();
  u32 lambda = make_node(nk::lambda, t, sig.params, make_record(ri::lambda::items{.result = sig.result, .body = body}));
  // A local function is a variable whose initial value is a lambda; `nf::function` tells it from a
  // variable that was written as one. The node stands at the name, the lambda at `def`.
  return make_node(nk::variable, n, make_record(ri::variable::items{.init = lambda}), nf::function);
}

}  // namespace analyzer
