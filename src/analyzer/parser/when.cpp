// `when` blocks among declarations and statements, and their conditions.
#include "analyzer/parser/parser.h"

namespace analyzer {

// An `else when` recurses into this same function, so a chain becomes nested nodes: each later
// `when` is the `other` child of the one before it, and `other` stays 0 without an `else`. When
// enter() refuses, nothing is consumed and leave() must not be called.
u32 parser::when_block(bool among_declarations) {
  if (!enter()) return error_here();
  u32 t = index;
  advance();
  u32 cond = condition();
  u32 body = among_declarations ? decl_block() : block();
  u32 other = 0;
  if (accept(tk::kw_else)) {
    if (kind == tk::kw_when)
      other = when_block(among_declarations);
    else
      other = among_declarations ? decl_block() : block();
  }
  leave();
  return branch(nk::when_block, t, cond, body, other);
}

u32 parser::decl_block() {
  if (kind != tk::lbrace) {
    fail(ec::token, "Expected `{` to begin the declarations.");
    return error_here();
  }
  u32 t = index;
  advance();
  // The declarations pushed after this mark are gathered into one run by make_run below.
  u32 m = mark();
  while (kind != tk::rbrace && kind != tk::eof) {
    u32 before = index;
    if (kind == tk::kw_imp || kind == tk::kw_mod || kind == tk::kw_extern) {
      fail(ec::decl,
           "Imports and modules cannot be within `when`; a whole section of a file can be declared `module path when "
           "condition;`.");
    } else {
      push(declaration());
    }
    if (panic) {
      if (kind == tk::eof)
        panic = false;
      else
        synchronize(scope::declarations);
    }
    // The import branch reports without consuming, and a declaration may fail on its first token;
    // skipping one token here keeps the loop from standing still.
    if (index == before && kind != tk::rbrace && kind != tk::eof) advance();
  }
  u32 r = make_run(m);
  expect(tk::rbrace, "Expected `}` to close the declarations.");
  return make_node(nk::block, t, r, 0);
}

// `||` binds loosest, so `a == x || b == y && c == z` becomes an `||` node whose right side is the
// whole `&&` node. Each new node takes the earlier result as its left child, which makes repeated
// operators group from the left.
u32 parser::condition() {
  u32 c = condition_and();
  while (kind == tk::logor) {
    u32 op = index;
    advance();
    u32 d = condition_and();
    c = make_node(nk::binary, op, c, d);
  }
  return c;
}

u32 parser::condition_and() {
  u32 c = condition_operand();
  while (kind == tk::logand) {
    u32 op = index;
    advance();
    u32 d = condition_operand();
    c = make_node(nk::binary, op, c, d);
  }
  return c;
}

// `!` takes a whole operand, comparison included: `!os == linux` negates `os == linux`. enter() is
// needed here because `!` and `(` both recurse.
u32 parser::condition_operand() {
  if (!enter()) return error_here();
  u32 t = index;
  u32 result;
  if (kind == tk::negate) {
    advance();
    u32 operand = condition_operand();
    result = make_node(nk::unary, t, operand, 0);
  } else if (kind == tk::lparen) {
    advance();
    result = condition();
    expect(tk::rparen, "Expected `)` to close the condition.");
  } else if (kind == tk::name) {
    u32 key = name_node();
    if (kind == tk::equals || kind == tk::noteq) {
      u32 op = index;
      advance();
      u32 value;
      if (kind == tk::name) {
        value = name_node();
      } else {
        fail(ec::ident, "Expected the value the key is compared with, as `linux`.");
        value = error_here();
      }
      result = make_node(nk::binary, op, key, value);
    } else {
      fail(ec::token, "Expected `==` or `!=` after the target key.");
      // The key is used nowhere: drop it rather than leave a stray node.
      forget_last(key);
      result = error_here();
    }
  } else {
    fail(ec::ident, "Expected a target key: `os`, `arch`, or `backend`.");
    result = error_here();
  }
  leave();
  return result;
}

}  // namespace analyzer
