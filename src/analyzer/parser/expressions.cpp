// Expressions: a binding-power loop over prefix and primary forms in front
// and infix, postfix, cast, test, range, ternary, fallback and assignment
// forms behind.
#include "analyzer/parser/parser.h"

namespace analyzer {

namespace {

// Most operands are a lone name or number ending where the next token binds
// no tighter than `min` (a postfix token always binds tighter): a leaf, as
// `operation` would give it, made in place.
[[gnu::always_inline]] inline u32 subexpression(parser& p, u32 min, bool literals) {
  tk kind = p.kind;
  // At the depth limit the leaf shortcut is not taken, so that `operation` gets to make its
  // nesting check.
  if ((kind == tk::name || syntax::numeric(kind)) && p.depth < parser::max_depth) {
    tk next = p.peek(1);
    // In `a * b + c`, the operand `b` is followed by a weaker `+` and is a leaf at once. In `a + b
    // * c`, the `*` binds tighter than the `+` being served, so `b` goes through `operation`. A
    // name before `{` goes there too when structure literals are allowed.
    if (parser_detail::reading.power[next] <= min && !(literals && next == tk::lbrace && kind == tk::name))
      return p.take_leaf_before(kind == tk::name ? nk::name : nk::number, next);
  }
  return p.operation(min, literals);
}

}  // namespace

u32 parser::expression() { return subexpression(*this, 0, true); }

// Structure literals are off, so in `ready { ... }` the `{` is left for the caller as the start of
// a body. Inside parentheses or brackets they are allowed again, because `operand` and `postfix`
// call `expression` there.
u32 parser::condition_expr() { return subexpression(*this, 0, false); }

u32 parser::name_node() { return take_leaf(nk::name); }

u32 parser::pratt(u32 min, bool literals) { return subexpression(*this, min, literals); }

template <bool literals>
u32 parser::operation(u32 min) {
  // When nesting goes too deep, `enter_too_deep` moves the cursor to the declaration's end and
  // sets `kind` to the end of input. The calls already under way then find nothing more to read,
  // and `declarations` resumes after they return.
  if (!enter()) return error_here();
  // A name that no call, path or structure literal follows is a leaf, as
  // `name_primary` gives it.
  u32 left;
  tk next = peek(1);
  if (kind == tk::name && next != tk::lparen && next != tk::scope && !(literals && next == tk::lbrace))
    left = take_leaf_before(nk::name, next);
  else if (syntax::numeric(kind))
    left = take_leaf_before(nk::number, next);
  else
    left = operand(literals);
  // `power` gives at most the table's power, so a token whose table power
  // does not pass `min` (what ends most operands) ends the loop at once.
  // The commonest forms behind an operand are read here, as `infix` and
  // `postfix` read them: a binary operator, an assignment and a plain
  // member.
  while (parser_detail::reading.power[kind] > min) {
    // The final power may depend on the operand already read, so it is compared with `min` again.
    u32 p = power(left);
    if (p <= min) break;
    u32 t = index;
    // Relies on the binary operators filling the whole range from `logor` to `product`. The right
    // side is read with the operator's own power as its minimum, so an equal operator ends it: `a
    // - b - c` becomes `(a - b) - c`.
    if (p >= bp::logor && p <= bp::product) {
      advance();
      u32 right = subexpression(*this, p, literals);
      left = make_node_inline(nk::binary, t, left, right, index - 1);
      continue;
    }
    // The value starts again from 0, so assignment groups to the right: `a = b = c` is `a = (b =
    // c)`.
    if (p == bp::assign) {
      advance();
      u32 value = subexpression(*this, 0, literals);
      left = make_node_inline(nk::assign, t, left, value, index - 1);
      continue;
    }
    tk after;
    // A name followed by `::` may carry type arguments and is left to `postfix`. Otherwise the
    // cursor is moved by hand: with the dot at token 5, the member node gets token 6 and the
    // cursor stands at 7, whose kind `after` already holds.
    if (kind == tk::dot && peek(1) == tk::name && (after = peek(2)) != tk::scope) {
      index += 2;
      kind = after;
      left = make_node_inline(nk::member, t + 1, left, 0, t + 1);
      continue;
    }
    left = p == bp::postfix ? postfix(left) : p == bp::cast ? cast_or_test(left) : infix(left, p, literals);
    // A reader that consumed nothing would meet the same token with the same power again, so the
    // loop ends here.
    if (index == t) break;
  }
  leave();
  return left;
}

// The template's body is in this file, so both values of `literals` are instantiated here for
// callers elsewhere.
template u32 parser::operation<true>(u32 min);
template u32 parser::operation<false>(u32 min);

u32 parser::operand(bool literals) {
  u32 t = index;
  u32 left = 0;
  switch (kind) {
    case tk::minus:
    case tk::negate:
    case tk::bitnot:
    case tk::increment:
    case tk::decrement:
    case tk::star: {
      advance();
      // A postfix form binds tighter than the prefix minimum, so `-a.b` negates the member `a.b`
      // and does not take a member of `-a`.
      u32 inner = pratt(bp::prefix, literals);
      left = make_node(nk::unary, t, inner, 0);
      break;
    }
    case tk::bitand_: {
      advance();
      // `mut` is kept as a flag in the right slot and has no node of its own.
      bool mut = accept(tk::kw_mut);
      u32 inner = pratt(bp::prefix, literals);
      left = make_node(nk::reference, t, inner, mut ? nf::mutable_ : 0u);
      break;
    }
    case tk::signed_:
    case tk::unsigned_:
    case tk::float_: left = take_leaf(nk::number); break;
    case tk::char_: left = take_leaf(nk::character); break;
    case tk::string: left = take_leaf(nk::string); break;
    case tk::kw_true:
    case tk::kw_false: left = take_leaf(nk::boolean); break;
    case tk::kw_null: left = take_leaf(nk::null_lit); break;
    case tk::istring:
    case tk::istring_beg: left = interpolated(); break;
    case tk::kw_match: left = match_expr(true); break;
    case tk::kw_def: left = lambda(); break;
    case tk::lbracket: {
      advance();
      u32 run = list(item::element, tk::rbracket, "Expected `]` to close the array.");
      left = make_node(nk::array, t, run, 0);
      break;
    }
    case tk::name: left = name_primary(literals); break;
    case tk::lparen: {
      // The `angled` state belongs to the text outside the parentheses, so it is cleared inside
      // and put back after `)`. The parentheses leave no node: `(a + b)` gives the binary node
      // itself.
      bool saved = angled;
      angled = false;
      advance();
      left = expression();
      expect(tk::rparen, "Expected `)` to close the expression.");
      angled = saved;
      break;
    }
    // A malformed token is consumed as an error leaf without a failure here, so the expression
    // goes on after it.
    case tk::bad_number:
    case tk::bad_quote: left = take_leaf(nk::error); break;
    default:
      // The token is not consumed. It may be a closer or separator that an enclosing reader needs
      // for its recovery.
      fail(ec::expr, "Expected an expression.");
      left = error_here();
      break;
  }
  return left;
}

u32 parser::lambda() {
  u32 t = index;
  // A lambda is read apart from its surroundings. With `in_ensures` cleared, `old(x)` inside a
  // lambda is read as an ordinary call, even when the lambda stands in an `ensures` clause.
  bool saved_angled = angled, saved_ensures = in_ensures;
  angled = in_ensures = false;
  advance();
  signature sig = params(true, false);
  u32 body;
  if (accept(tk::arrow))
    body = expression();
  else
    body = block();
  angled = saved_angled;
  in_ensures = saved_ensures;
  return make_node(nk::lambda, t, sig.params, make_record(ri::lambda::items{.result = sig.result, .body = body}));
}

u32 parser::name_primary(bool literals) {
  u32 t = index;
  tk next = peek(1);
  // The name is looked up only when `(` follows, so the special words matter only in call form,
  // and a plain use of the same word stays an ordinary name.
  u32 id = next == tk::lparen ? name_at(index) : 0;
  if (id == fixed::type_of) return type_primary();
  if (in_ensures && id == fixed::old) {
    // Two steps: over `old`, then over its `(`.
    advance();
    advance();
    u32 e = expression();
    expect(tk::rparen, "Expected `)` to close `old`, which takes one expression.");
    return make_node(nk::old_value, t, e, 0);
  }
  u32 left;
  if (next == tk::scope) {
    u32 run = segments(args::values);
    left = make_node(nk::path, t, run, 0);
  } else {
    left = name_node();
  }
  if (literals && kind == tk::lbrace) {
    // What was read as a value turns out to name a type once `{` follows, as in `point { x = 1 }`.
    // The node's kind is changed in place, so nothing is read twice.
    set_kind(left, nk::type_name);
    u32 s = index;
    advance();
    u32 fields = list(item::field, tk::rbrace, "Expected `}` to close the structure literal.");
    left = make_node(nk::construct, s, left, fields);
  }
  return left;
}

u32 parser::infix(u32 left, u32 p, bool literals) {
  u32 t = index;
  if (p >= bp::logor && p <= bp::product) {
    advance();
    u32 right = subexpression(*this, p, literals);
    return make_node(nk::binary, t, left, right);
  }
  switch (p) {
    case bp::range: {
      advance();
      u32 high = subexpression(*this, bp::range, literals);
      return make_node(nk::range, t, left, high);
    }
    case bp::assign: {
      advance();
      u32 value = subexpression(*this, 0, literals);
      return make_node(nk::assign, t, left, value);
    }
    case bp::ternary: {
      advance();
      // The first branch stops before an assignment. The second stops before a fallback, so a
      // fallback written after the whole ternary is left to the loop in `operation`.
      u32 then = pratt(bp::assign, literals);
      expect(tk::colon, "Expected `:` between the ternary branches.");
      u32 other = pratt(bp::fallback, literals);
      return branch(nk::ternary, t, left, then, other);
    }
    case bp::fallback: {
      advance();
      u32 name = 0;
      // Four tokens are needed to tell a binding from a value: `(e) { ... }` names `e` for the
      // block, while `(e) + 1` is an ordinary expression in parentheses.
      if (kind == tk::lparen && peek(1) == tk::name && peek(2) == tk::rparen && peek(3) == tk::lbrace) {
        advance();
        name = name_node();
        advance();
      }
      u32 other = kind == tk::lbrace ? block() : pratt(bp::assign, literals);
      return branch(nk::fallback, t, left, name, other);
    }
    case bp::cast: return cast_or_test(left);
    case bp::postfix: return postfix(left);
    default: return left;
  }
}

u32 parser::cast_or_test(u32 left) {
  if (kind != tk::kw_as) return type_test(left);
  u32 t = index;
  advance();
  // `not` is left in place and the type is still read. Complaints that follow from it stay silent,
  // because `fail_at` does nothing more during a panic.
  if (kind == tk::kw_not)
    fail(ec::token, "`not` follows `is`, which it denies; `as` converts a value and has nothing to deny.");
  u32 type = type_expr();
  return make_node(nk::cast, t, left, type);
}

u32 parser::type_test(u32 left) {
  u32 t = index;
  advance();
  u32 flags = accept(tk::kw_not) ? nf::negated : 0u;
  u32 tested = 0, binding = 0;
  // A `(` straight after `is` or `is not` holds an expression that names the field, marked by the
  // `computed` flag. This form reads no binding, while `is field(value)` does.
  if (kind == tk::lparen) {
    advance();
    tested = expression();
    expect(tk::rparen, "Expected `)` after the declaration naming the field.");
    flags |= nf::computed;
  } else {
    tested = type_expr();
    if (accept(tk::lparen)) {
      // The lookahead makes sure that a name follows `&` or `&mut`, so that anything else gets the
      // note below with nothing consumed.
      if (kind == tk::bitand_ && (peek(1) == tk::name || (peek(1) == tk::kw_mut && peek(2) == tk::name))) {
        u32 amp = index;
        advance();
        bool mut = accept(tk::kw_mut);
        u32 n = name_node();
        binding = make_node(nk::reference, amp, n, mut ? nf::mutable_ : 0u);
      } else if (kind == tk::name) {
        binding = name_node();
      } else {
        fail(ec::ident, "Expected the name to give the value the field holds, as `is field(value)`.");
        binding = error_here();
      }
      expect(tk::rparen, "Expected `)` after the name of the value.");
    }
  }
  return make_node(nk::is_test, t, left,
                   make_record(ri::is_test::items{.type = tested, .binding = binding, .flags = flags}));
}

u32 parser::postfix(u32 left) {
  u32 t = index;
  switch (kind) {
    case tk::lparen: {
      advance();
      u32 run = list(item::argument, tk::rparen, "Expected `)` to close the arguments.");
      return make_node(nk::call, t, left, run);
    }
    case tk::lbracket: {
      // Cleared by hand here, where a call relies on `list` to do the same. Both exits below must
      // put it back.
      bool saved = angled;
      angled = false;
      advance();
      // A missing bound is 0: `a[:n]` has no low bound, `a[n:]` no high one and `a[:]` neither.
      // Without a colon the same `low` is the index.
      u32 low = kind == tk::colon ? 0 : expression();
      if (kind == tk::colon) {
        advance();
        u32 high = kind == tk::rbracket ? 0 : expression();
        expect(tk::rbracket, "Expected `]` to close the slice.");
        angled = saved;
        return branch(nk::slice, t, left, low, high);
      }
      expect(tk::rbracket, "Expected `]` to close the index.");
      angled = saved;
      return make_node(nk::index, t, left, low);
    }
    case tk::dot: {
      advance();
      if (kind == tk::lparen) {
        advance();
        u32 e = expression();
        expect(tk::rparen, "Expected `)` after the declaration naming the member.");
        return make_node(nk::member_of, t, left, e);
      }
      if (kind == tk::name) {
        u32 n = index;
        advance();
        u32 targs = 0;
        // Type arguments join the member node when `::` and `<` both follow, as in `a.b::<T>`. Any
        // other `::` is left for the loop, which comes back here for it.
        if (kind == tk::scope && peek(1) == tk::less) {
          advance();
          targs = type_args();
        }
        return make_node(nk::member, n, left, targs);
      }
      fail(ec::ident, "Expected a member name after `.`.");
      // The dot is already consumed, so the operand is returned as it was and the loop still
      // counts this as progress.
      return left;
    }
    case tk::scope: {
      advance();
      u32 targs = type_args();
      return make_node(nk::type_args, t, left, targs);
    }
    case tk::increment:
    // The node's token is the operator, which is what tells `++` from `--`.
    case tk::decrement: advance(); return make_node(nk::postfix, t, left, 0);
    default: return left;
  }
}

u32 parser::interpolated() {
  u32 first = index;
  bool holes = kind == tk::istring_beg;
  // Text pieces and expressions go on the scratch stack in source order. Two holes give a run of
  // five: text, expression, text, expression, text. A string without holes gives a run of one.
  u32 m = mark();
  advance();
  push(make_node(nk::string, first, 0, 0));
  bool saved = angled;
  angled = false;
  if (holes) {
    push(expression());
    while (kind == tk::istring_mid) {
      u32 piece = index;
      advance();
      push(make_node(nk::string, piece, 0, 0));
      push(expression());
    }
    if (kind == tk::istring_end) {
      u32 piece = index;
      advance();
      push(make_node(nk::string, piece, 0, 0));
    } else {
      fail(ec::token, "Expected `}` after the interpolated expression.");
      // Skips to the end of this string and not to that of one nested in it. Each nested beginning
      // raises `open` and its end lowers it, so the first end met at 0 is this string's own. It is
      // consumed, and the pieces read before the failure are kept.
      u32 open = 0;
      while (kind != tk::eof) {
        if (kind == tk::istring_beg) {
          ++open;
        } else if (kind == tk::istring_end) {
          if (open == 0) {
            advance();
            break;
          }
          --open;
        }
        advance();
      }
    }
  }
  angled = saved;
  u32 run = make_run(m);
  return make_node(nk::istring, first, run, 0);
}

}  // namespace analyzer
