// The one routine every expression goes through, its entry points and the
// dispatch by node kind.
#include "analyzer/checker/access/access.h"
#include "analyzer/checker/calls/calls.h"
#include "analyzer/checker/composite/composite.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/expressions/handlers.h"
#include "analyzer/checker/expressions/peers.h"
#include "analyzer/checker/lifetimes/lifetimes.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/operators/operators.h"
#include "analyzer/checker/operators/testing.h"
#include "analyzer/checker/reflection/reflection.h"
#include "analyzer/checker/statements/statements.h"

namespace analyzer {

namespace {

constexpr u32 deepest_nesting = 1024;

// The kinds whose checks live elsewhere and are not part of this checker
// yet: each one met counts as unchecked and gives no type.
u32 unchecked(checker& c) {
  c.unsupported();
  return 0;
}

[[gnu::always_inline]] inline u32 dispatch(checker& c, u32 node, u32 hint) {
  switch (c.kind_of(node)) {
    case nk::name: return name_value(c, node, hint);
    case nk::path: return path_value(c, node, hint);
    case nk::number: return number_literal(c, node);
    case nk::character: return character_literal(c, node);
    case nk::string: return bt::untyped_text;
    case nk::istring: return istring_value(c, node);
    case nk::boolean: return boolean_literal(c, node);
    case nk::null_lit: return bt::null_type;
    case nk::unary: return unary_value(c, node, hint);
    case nk::postfix: return step(c, node, c.left_of(node));
    case nk::binary: return binary(c, node, hint);
    case nk::assign: {
      u32 t = assign(c, node);
      lifetime_event(c, node, lifetime_event_kind::written);
      return t;
    }
    case nk::cast: return cast(c, node);
    case nk::reference:
      ++c.lifetimes.referring;
      return reference_value(c, node, hint);
    case nk::ternary: return ternary_value(c, node, hint);
    case nk::fallback: return fallback_value(c, node);
    case nk::old_value: return old_value(c, node);
    case nk::undefined: return undefined_value(c, node);
    case nk::call: return call(c, node, hint);
    case nk::type_args: return type_args_value(c, node);
    case nk::member: return member(c, node);
    case nk::member_of: return member_of(c, node);
    case nk::index: return index(c, node);
    case nk::slice:
      ++c.lifetimes.referring;
      return slice(c, node);
    case nk::is_test: return is_test(c, node);
    case nk::construct: return construct(c, node, hint);
    case nk::array: return array(c, node, hint);
    case nk::lambda:
      ++c.lifetimes.referring;
      return lambda(c, node, hint);
    case nk::match_value: return match_value(c, node, hint);
    case nk::range: return range_value(c, node, hint);
    case nk::error: return 0;
    default: return unchecked(c);
  }
}

}  // namespace

namespace {

// Runs a node's check one level deeper and records the type it gives.
// Rows are only added while it is checked, so the row stands unless the
// body window was begun again meanwhile.
template <class Check>
inline u32 deeper(checker& c, u32 node, u64 r, bool has_row, Check check) {
  result_store& rs = c.results;
  const u32 rounds = rs.window_rounds;
  ++c.depths.expr_depth;
  const u32 t = check();
  --c.depths.expr_depth;
  if (has_row && rs.window_rounds == rounds)
    rs.set_type(r, t);
  else
    c.set_type(node, t);
  return t;
}

}  // namespace

namespace {

// The whole check of a node not checked yet, given its row (the rows' length
// when it has none).
[[gnu::noinline]] u32 expr_in_slowly(checker& c, u32 node, u32 hint, u64 r) {
  result_store& rs = c.results;
  const bool has_row = r < rs.rows();
  if (has_row) rs.r_flags[r] |= rf::checked;
  if (c.depths.expr_depth >= deepest_nesting) {
    c.report(node, ec::limit,
             "The value rests on more than 1024 values within one another, through the declarations it names, "
             "which is too deep to work out.");
    if (has_row) rs.set_type(r, 0);
    return 0;
  }
  if (c.kind_of(node) == nk::name && has_row) {
    // Most names read a local whose row is at hand: nothing is checked
    // under them, and the node's row is the one found already.
    const u32 name = c.name_of(node);
    const u32 b = bound(c, name);
    if (b & ref_local) {
      const u64 rb = c.slot(b & ref_low);
      if (rb < rs.rows()) {
        const u32 t = local_value_in(c, node, b, rb, r);
        rs.set_type(r, t);
        return t;
      }
    }
    return deeper(c, node, r, true,
                  [&] { return b != 0 ? ref_value(c, node, b, hint) : unbound_value(c, node, name, hint); });
  }
  return deeper(c, node, r, has_row, [&] { return dispatch(c, node, hint); });
}

// A name not checked yet in row `r`. Nearly every name reads a plain local,
// whose read takes the binding's row as it stands: that is done here, with
// nothing to call and so no registers to save. A binding with a known value
// or a descriptor, a type kept wide, a row with an entry and a token out of
// its block's reach are left to the whole check, as is every other name.
[[gnu::noinline]] u32 name_in(checker& c, u32 node, u32 hint, u64 r) {
  result_store& rs = c.results;
  u32 token = 0;
  if (r < rs.rows() && c.depths.expr_depth < deepest_nesting && c.at.tokens->in_reach(node, token) &&
      c.at.tkinds[token] == tk::name) {
    const u32 b = bound(c, (*c.at.names)[token]);
    // A local's binding is in the body's table or, a parameter, in its
    // parent's.
    const u32 n = b & ref_low;
    u64 rb = rs.rows();
    if (n - c.at.base < c.at.count)
      rb = u64(c.at.offset) + (n - c.at.base);
    else if (n - c.at.parent_base < c.at.parent_count)
      rb = u64(c.at.parent_offset) + (n - c.at.parent_base);
    if ((b & ref_marks) == ref_local && rb < rs.rows()) {
      const u16 flags = rs.r_flags[rb];
      const u16 t = rs.r_types[rb];
      if ((flags & (rf::known | rf::reflected)) == 0 && t != result_store::wide_type &&
          rs.r_types[r] != result_store::wide_type && !result_store::is_entry(rs.r_refs[r])) {
        rs.r_refs[r] = b;
        rs.r_flags[r] |= (flags & rf::mutable_) != 0 ? u16(rf::checked | rf::place | rf::writable)
                                                      : u16(rf::checked | rf::place);
        rs.r_types[r] = t;
        return t;
      }
    }
  }
  return expr_in_slowly(c, node, hint, r);
}

// A number not checked yet in row `r`. Most numbers check nothing under
// them either, their tokens carrying their values: those are answered here,
// without the frame of the whole check.
[[gnu::noinline]] u32 number_in(checker& c, u32 node, u32 hint, u64 r) {
  result_store& rs = c.results;
  if (r < rs.rows() && c.depths.expr_depth < deepest_nesting)
    if (const u32 t = carried_number_in(c, node, r)) {
      rs.r_flags[r] |= rf::checked;
      rs.set_type(r, t);
      return t;
    }
  return expr_in_slowly(c, node, hint, r);
}

}  // namespace

// Checks a node not checked yet, given its row (the rows' length when it has
// none).
u32 expr_in(checker& c, u32 node, u32 hint, u64 r) {
  if (c.kind_of(node) == nk::name) return name_in(c, node, hint, r);
  if (c.kind_of(node) == nk::number) return number_in(c, node, hint, r);
  return expr_in_slowly(c, node, hint, r);
}

u32 expr(checker& c, u32 node, u32 hint) {
  if (node == 0) return 0;
  return expr_in(c, node, hint, c.slot(node));
}

// A node checked already gives the type it was given then, its row found
// once for both.
u32 hinted_expr(checker& c, u32 node, u32 hint) {
  if (node == 0) return 0;
  const u64 r = c.slot(node);
  if (r < c.results.rows() && (c.results.r_flags[r] & rf::checked)) return c.results.type(r);
  return expr_in(c, node, hint, r);
}

// The fit of a checked value that is not of the expected type.
u32 fit_expr(checker& c, u32 node, u32 expected) { return convert(c, node, expected) ? expected : 0; }

u32 settle_expr(checker& c, u32 node) {
  u32 t = infer_expr(c, node);
  if (t == 0) return 0;
  u32 s = settle(c, t);
  const bool untyped_int = c.types.kind_of(t) == ty::untyped_int;
  if (!untyped_int && (s == t || s == 0)) return s;
  // The row is found after the checks, which may begin the body window
  // again, and once for the value and the conversion.
  result_store& rs = c.results;
  const u64 r = c.slot(node);
  if (r >= rs.rows()) {
    if (s != t && s != 0) c.set_convert(node, s);
    return s;
  }
  if (untyped_int && (rs.r_flags[r] & rf::known)) {
    constant v = c.consts.knowns[rs.value_in(r)].value;
    if (!v.negative && !v.floating && v.word > 0x7FFFFFFFFFFFFFFFull) s = bt::uint64;
  }
  if (s != t && s != 0) rs.set_convert_in(r, s);
  return s;
}

bool decide(checker& c, u32 node, u16 flag, bool fresh) {
  bool answer = fresh;
  if (c.at.instance != 0) {
    u32 own = c.file_table_of(c.at.file, node);
    if (own != checker::none_table) {
      u64 row = u64(c.results.tables[own].offset) + (node - c.results.tables[own].base);
      answer = (c.results.r_flags.at_or_zero(row) & flag) != 0;
    }
  }
  if (answer) c.set_flag(node, flag);
  return answer;
}

void give_known(checker& c, u32 node, u32 id) {
  if (id == 0 || id >= c.consts.knowns.size()) return;
  u64 r = c.slot(node);
  if (r < c.results.rows()) {
    c.results.set_value_in(r, id);
    c.results.r_flags[r] |= rf::known;
    return;
  }
  c.results.values.set(c.table_node_of(node), id);
}

u32 known_id_outside(const checker& c, u32 node) { return c.results.values.get_or(c.table_node_of(node), 0); }

}  // namespace analyzer
