// Type expressions, type arguments, type parameters and paths.
#include "analyzer/parser/parser.h"

namespace analyzer {

u32 parser::type_form() {
  if (!enter()) return error_here();
  u32 t = index;
  u32 result;
  // A prefix returns before the suffix loop below, so in `*T[4]` the `[4]` is left to the inner
  // type, giving a pointer to an array. `(*T)[4]` comes in through `type_primary` and is an array
  // of four pointers.
  if (kind == tk::star || kind == tk::bitand_) {
    bool ptr = kind == tk::star;
    advance();
    bool mut = accept(tk::kw_mut);
    u32 inner = type_expr();
    result = make_node(ptr ? nk::type_ptr : nk::type_ref, t, inner, mut ? nf::mutable_ : 0u);
    leave();
    return result;
  }
  result = type_primary();
  // Each suffix wraps the type in one more level, which later walks go into
  // one by one, so it counts against the nesting bound.
  u32 suffixes = 0;
  for (;;) {
    // A level is taken only when a suffix really follows, and a refused `enter` leaves the loop
    // before `suffixes` grows. The count therefore equals the levels held, which the loop at the
    // end gives back.
    if ((kind == tk::lbracket || (kind == tk::spread && peek(1) == tk::lbracket)) && !enter()) break;
    if (kind == tk::lbracket) {
      ++suffixes;
      u32 s = index;
      advance();
      if (kind == tk::rbracket)
        report(index,
               "Expected the number of elements, as `T[4]`: a run of elements whose number is not known is a "
               "`std::list<T>`, and a view of one a `slice<T>`.");
      u32 length = expression();
      expect(tk::rbracket, "Expected `]` after the number of elements.");
      // The type read so far becomes the left child, so `T[2][3]` is a node of length 3 around one
      // of length 2.
      result = make_node(nk::type_fixed, s, result, length);
    } else if (kind == tk::spread && peek(1) == tk::lbracket) {
      ++suffixes;
      u32 s = index;
      advance();
      advance();
      u32 at = expression();
      expect(tk::rbracket, "Expected `]` after the index of the pack's type.");
      // `Ts...[i]` shares its node kind with `T[4]`; the token, here the `...` and there the `[`,
      // is what tells them apart.
      result = make_node(nk::type_fixed, s, result, at);
    } else {
      break;
    }
  }
  for (; suffixes > 0; --suffixes) leave();
  leave();
  return result;
}

u32 parser::type_primary() {
  u32 t = index;
  switch (kind) {
    case tk::kw_def: {
      advance();
      expect(tk::lparen, "Expected `(` to begin the parameter types.");
      u32 run = list(item::param_type, tk::rparen, "Expected `)` to close the parameter types.");
      expect(tk::colon, "Expected `:` followed by the return type.");
      u32 result = type_expr();
      return make_node(nk::type_func, t, run, result);
    }
    case tk::lparen: {
      advance();
      // Parentheses leave no node behind. They only group, so that a suffix or prefix outside them
      // applies to the whole inner type.
      u32 inner = type_expr();
      expect(tk::rparen, "Expected `)` to close the type.");
      return inner;
    }
    case tk::kw_match: {
      advance();
      expect(tk::kw_const, "Expected `const` after `match`: a type is chosen by `match const T { ... }`.");
      u32 subject = type_expr();
      if (kind == tk::lbrace) {
        advance();
        u32 arms = list(item::type_arm, tk::rbrace, "Expected `,` between the arms, or `}` to close the match.");
        return make_node(nk::type_match, t, subject, arms);
      }
      fail(ec::token, "Expected `{` to begin the arms of the match.");
      return make_node(nk::type_match, t, subject, 0);
    }
    default: break;
  }
  // `fixed::type_of` is an ordinary name, special only before `(`. Its operand is read as an
  // expression, while without the parenthesis the name falls through to `type_name`.
  if (kind == tk::name && peek(1) == tk::lparen && name_at(index) == fixed::type_of) {
    advance();
    advance();
    u32 e = expression();
    expect(tk::rparen, "Expected `)` after the declaration whose type it is.");
    return make_node(nk::type_of, t, e, 0);
  }
  return type_name();
}

u32 parser::type_name() {
  if (kind != tk::name) {
    fail(ec::kind, "Expected a type name.");
    return error_here();
  }
  u32 t = index;
  // A lone name, the common case, gets a node with left 0 and no run of segments. `type_arg`
  // relies on that 0 to tell a plain name from a path.
  if (peek(1) == tk::less || peek(1) == tk::scope) {
    u32 run = segments(args::types);
    return make_node(nk::type_name, t, run, 0);
  }
  advance();
  return make_node(nk::type_name, t, 0, 0);
}

// The mode settles what `<` after a name means. In types it opens arguments at once. In values it
// could be a comparison, so arguments need `::<`: `a::b::<T>::c` gives three segments, with
// arguments on `b`. With `args::plain` no arguments are read.
u32 parser::segments(args mode) {
  u32 m = mark();
  for (;;) {
    if (kind != tk::name) {
      // A path that ends in `::` fails here, but the segments read before it are kept in the run.
      fail(ec::ident, "Expected an identifier in the path.");
      break;
    }
    u32 n = index;
    advance();
    u32 targs = 0;
    if (mode == args::types && kind == tk::less) {
      targs = type_args();
    } else if (mode == args::values && kind == tk::scope && peek(1) == tk::less) {
      advance();
      targs = type_args();
    }
    push(make_node(nk::segment, n, targs, 0));
    if (kind != tk::scope) break;
    advance();
  }
  return make_run(m);
}

u32 parser::path() {
  u32 t = index;
  // As with type names, left 0 means a single name. When the first token is no name at all,
  // `segments` is the one that fails and the run comes out empty.
  if (kind == tk::name && peek(1) != tk::scope) {
    advance();
    return make_node(nk::path, t, 0, 0);
  }
  u32 run = segments(args::plain);
  return make_node(nk::path, t, run, 0);
}

// Asked after a type name within `<...>`: does the next token make that name the start of a value?
// Calls, literals in braces, member access and operators do.
bool parser::continues_value() const {
  switch (kind) {
    case tk::lparen:
    case tk::lbrace:
    case tk::dot:
    case tk::quest:
    case tk::kw_as:
    case tk::kw_is: return true;
    // These may hold the `>` that closes the list, so they end the argument although they are
    // operators elsewhere. In `box<box<T>>` the token after `T` is `>>`, and `T` stays a type.
    case tk::more:
    case tk::moreeq:
    case tk::rshift:
    case tk::rshifteq:
    case tk::comma: return false;
    default: return bp::of(kind) > 1;
  }
}

// Types and constants share one list, and the first token often decides. A name does not, so it is
// read as a type and turned into a value afterwards if what follows calls for it.
u32 parser::type_arg() {
  switch (kind) {
    case tk::signed_:
    case tk::unsigned_:
    case tk::float_:
    case tk::char_:
    case tk::string:
    case tk::istring:
    case tk::istring_beg:
    case tk::kw_true:
    case tk::kw_false:
    case tk::kw_null:
    case tk::minus:
    case tk::negate:
    case tk::bitnot:
    case tk::lbracket: return constant_arg(0);
    case tk::lparen:
      // After `(`, a `*`, `&` or `def` begins a grouped type, as in `(*T)[4]`; anything else is
      // read as a constant, as in `(N + 1)`.
      if (peek(1) != tk::star && peek(1) != tk::bitand_ && peek(1) != tk::kw_def) return constant_arg(0);
      break;
    default: break;
  }
  u32 t = type_expr();
  if (kind == tk::spread) {
    u32 s = index;
    advance();
    return make_node(nk::type_spread, s, t, 0);
  }
  if (kind_of(t) == nk::type_name && continues_value()) {
    // For `N + 1`, `N` has been read as a type name and `+` shows that it is a value. The node is
    // relabelled in place, which works because type names, names and paths all keep their token
    // and their segment run in the same slots.
    set_kind(t, syn->node_lefts[t] == 0 ? nk::name : nk::path);
    return constant_arg(t);
  }
  return t;
}

u32 parser::type_args() {
  u32 s = index;
  bool saved = angled;
  // Nested arguments start with the flag off; `constant_arg` turns it on for itself. The outer
  // value is back before the closing `>` is taken.
  angled = false;
  advance();
  u32 m = mark();
  for (;;) {
    u32 before = index;
    push(type_arg());
    // An argument that took no token ends the list even at a comma, since what follows is not to
    // be trusted as another argument.
    if (kind != tk::comma || index == before) break;
    advance();
  }
  angled = saved;
  u32 r = make_run(m);
  if (follows_cast(s))
    close_angle(
        "Expected `>` to close the type arguments. A `<` after the type of `as` or `is` begins type arguments, so "
        "put a comparison in parentheses, as `(n as i64) < limit`.");
  else
    close_angle("Expected `>` to close the type arguments.");
  return r;
}

// Steps back from `<` over tokens that can be part of a type and looks at the first one that
// cannot. The answer picks the wording of an error and does not change the tree.
bool parser::follows_cast(u32 less) const {
  u32 s = less;
  while (s > 0) {
    --s;
    tk k = raw_kind(s);
    if (tk::has(k, tt::piece)) continue;
    return k == tk::kw_as || k == tk::kw_is;
  }
  return false;
}

// With `head` 0 a whole expression is read from the current token. Otherwise `head` is a node
// already read, and only what follows it is added, because its tokens are gone.
u32 parser::constant_arg(u32 head) {
  bool saved = angled;
  angled = true;
  u32 e;
  if (head == 0) {
    e = pratt(0, true);
  } else {
    e = head;
    if (kind == tk::lbrace) {
      // A structure literal names a type, so the head that `type_arg` had relabelled as a value
      // becomes a type name again.
      set_kind(e, nk::type_name);
      u32 s = index;
      advance();
      u32 fields = list(item::field, tk::rbrace, "Expected `}` to close the structure literal.");
      // Set anew after the fields, so that operators following the literal are read as part of a
      // type argument whatever `list` left in the flag.
      angled = true;
      e = make_node(nk::construct, s, e, fields);
    }
    // Takes operators for as long as the next token binds to `e`. The check on `index` ends the
    // loop if `infix` made no progress.
    for (u32 p = power(e); p > 0; p = power(e)) {
      u32 before = index;
      e = infix(e, p, true);
      if (index == before) break;
    }
  }
  angled = saved;
  return e;
}

// Reads four forms into one run: `T` or `Ts...`, `const N: u64`, `def(Ts...): R` and `L[N]`. A
// `type_param` starts with 0 in its left slot, where `where_clauses` later puts its bounds, and
// keeps its flags in the right one.
u32 parser::type_params() {
  advance();
  u32 m = mark();
  for (;;) {
    if (kind == tk::kw_def) {
      u32 t = index;
      advance();
      expect(tk::lparen, "Expected `(` to begin the pattern's parameter types, as `def(Ts...): R`.");
      u32 inner = mark();
      // The pattern's parameters form a run of their own, nested in the outer one. `def(): R`
      // gives an empty run, and a failure leaves the loop with the names read so far.
      while (!panic && kind != tk::rparen && kind != tk::eof) {
        if (kind != tk::name) {
          fail(ec::ident, "Expected the name of a type parameter the pattern's parameter type is, as `T` of `def(T): R`.");
          break;
        }
        u32 n = index;
        advance();
        bool pack = accept(tk::spread);
        if (pack && kind != tk::rparen) report(n, "A pack takes every parameter type after those before it, so it is the last.");
        push(make_node(nk::type_param, n, 0, pack ? nf::packed : 0u));
        if (!accept(tk::comma)) break;
      }
      u32 run = make_run(inner);
      expect(tk::rparen, "Expected `)` to close the pattern's parameter types.");
      expect(tk::colon, "Expected `:` followed by the name of the type parameter the result is, as `R` of `def(Ts...): R`.");
      u32 result = 0;
      if (kind == tk::name) {
        u32 n = index;
        advance();
        result = make_node(nk::type_param, n, 0, 0);
      } else {
        fail(ec::ident, "Expected the name of the type parameter the result is, as `R` of `def(Ts...): R`.");
      }
      push(make_node(nk::type_pattern, t, run, result));
    } else {
      bool constant = accept(tk::kw_const);
      if (kind != tk::name) {
        fail(ec::ident, constant ? "Expected the name of a constant parameter, as `const N: u64`."
                                 : "Expected the name of a type parameter.");
        break;
      }
      u32 s = index;
      advance();
      // In `L[N]`, `L` is an ordinary type parameter and `N` a constant one whose type slot stays
      // 0, since the pattern writes no type for it.
      if (!constant && kind == tk::lbracket) {
        u32 element = make_node(nk::type_param, s, 0, 0);
        advance();
        u32 length = 0;
        if (kind == tk::name) {
          u32 n = index;
          advance();
          length = make_node(nk::const_param, n, 0, 0);
        } else {
          fail(ec::ident, "Expected the name of the constant parameter the length is, as `N` of `L[N]`.");
        }
        expect(tk::rbracket, "Expected `]` to close the pattern, as `L[N]`.");
        push(make_node(nk::array_pattern, s, element, length));
      } else if (!constant) {
        bool pack = accept(tk::spread);
        // `tt::angle` is tested instead of `>` alone, because the closing `>` may be the start of
        // a longer token such as `>>`.
        if (pack && !tk::has(kind, tt::angle))
          report(s, "A pack takes every type argument after the type parameters before it, so it is the last.");
        push(make_node(nk::type_param, s, 0, pack ? nf::packed : 0u));
      } else {
        if (accept(tk::spread)) report(s, "A constant parameter stands for one value, so it is not a pack.");
        expect(tk::colon, "Expected `:` followed by the type of the constant, as `const N: u64`.");
        u32 type = type_expr();
        push(make_node(nk::const_param, s, 0, type));
      }
    }
    if (kind != tk::comma) break;
    advance();
  }
  u32 r = make_run(m);
  close_angle("Expected `>` to close the type parameters.");
  return r;
}

// Named types separated by commas (bases and bounds).
u32 parser::named_types() {
  u32 m = mark();
  for (;;) {
    push(type_name());
    // On a panic the comma stays unread, so recovery begins where the bad name was found.
    if (panic || kind != tk::comma) break;
    advance();
  }
  return make_run(m);
}

}  // namespace analyzer
