// Index and slice expressions, `value[i]` and `value[a:b]`: elements of fixed
// arrays, packs and what pointers point at, views of arrays and pointers, and
// the `at`, `span_of` and `slice_of` methods of other types.
#include "analyzer/checker/access/access.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/named.h"
#include "analyzer/checker/patterns/patterns.h"

namespace analyzer {

namespace {

// The settled type of a value whose own type is untyped.
u32 value_type(checker& c, u32 node) {
  u32 t = infer_expr(c, node);
  if (t != 0 && c.types.is_untyped(t)) t = settle_expr(c, node);
  return t;
}

// The magnitude of a known index; a floating one counts as 0.
u64 magnitude(const checker& c, u32 node) {
  constant v = c.value_at(node);
  return v.floating ? 0 : v.word;
}

bool negative(const checker& c, u32 node) {
  constant v = c.value_at(node);
  return !v.floating && v.negative && v.word != 0;
}

u32 pack_element(checker& c, u32 node, u32 i, u32 u) {
  if (c.types.is_open_pack(u)) {
    if (i != 0 && c.is_known(i) && !negative(c, i)) return element_param(c, u, static_cast<u32>(magnitude(c, i)));
    return c.types.param(c.types.first_of(u));
  }
  if (!c.is_known(i)) {
    c.report(i == 0 ? node : i, ec::constant, "A pack's values are reached at an index known while compiling.");
    return 0;
  }
  if (negative(c, i) || magnitude(c, i) >= c.types.part_count(u)) {
    c.report(i, ec::overflow, "The index is past the last of the pack's values.");
    return 0;
  }
  return pack_value_type(c, u, static_cast<u32>(magnitude(c, i)));
}

// The `at` that indexes a value of the type: a `mut this` one when the value
// can be written through, else the first other one; when every one writes
// and the value cannot be written, the first (its call reports the
// receiver). The owner is the type the lookup found it on.
found pick_at(checker& c, u32 r, bool writes) {
  found a = find_member(c, r, word::at);
  if (a.decl == 0 || c.decls.kind(a.decl) != dk::function) return {};
  bool of_param = c.types.kind_of(r) == ty::param;
  u32 other = 0;
  overload_walk w = c.decls.walk_overloads(a.decl);
  for (u32 m = w.next(); m != 0; m = w.next()) {
    if (!c.decls.has(m, df::method) || (of_param && c.decls.has(m, df::optional)) || !member_seen(c, m)) continue;
    if (c.decls.has(m, df::mut_this)) {
      if (writes) return {m, a.owner};
      continue;
    }
    if (other == 0) other = m;
  }
  if (other != 0) return {other, a.owner};
  return writes ? found{} : a;
}

// An index or slice through a generic type's own method calls the method's
// instance for the owner's arguments, as a call of it would.
void want_method(checker& c, u32 m, u32 owner, u32 node) {
  if (own_param_count(c, m) == 0) want_accessor(c, m, owner, node);
}

u32 index_through_at(checker& c, u32 node, u32 l, u32 i, u32 t, u32 r, u32 u) {
  bool writes = reaches_writable(c, t, l) || is_std(c, u, word::slice);
  found chosen = pick_at(c, r, writes);
  u32 m = chosen.decl;
  if (m == 0) {
    std::string text = "`";
    text += describe_type(c, t);
    text += "` is not indexed: a type is by implementing `indexable`.";
    c.report(node, ec::member, text);
    infer_expr(c, i);
    return 0;
  }
  u32 mt = method_type(c, m, r);
  if (mt == 0 || c.types.kind_of(mt) != ty::function) {
    infer_expr(c, i);
    return 0;
  }
  if (c.types.part_count(mt) >= 2)
    check_expr(c, i, c.types.part_at(mt, 1));
  else
    infer_expr(c, i);
  c.set_ref(node, m);
  // A view's element is reached in place, without calling its `at`.
  if (!is_std(c, u, word::span) && !is_std(c, u, word::slice)) want_method(c, m, chosen.owner, node);
  return c.types.first_of(mt);
}

}  // namespace

u32 reached_value(const checker& c, u32 type) {
  return type != 0 && c.types.kind_of(type) == ty::reference ? c.types.first_of(type) : type;
}

void check_index(checker& c, u32 node) {
  if (node == 0) return;
  u32 t = infer_expr(c, node);
  if (t == 0) return;
  if (c.types.is_untyped(t)) {
    check_expr(c, node, bt::uint64);
    return;
  }
  u32 read = read_type(c, t);
  u8 k = read == 0 ? u8(ty::error) : c.types.kind_of(read);
  if (k == ty::signed_ || k == ty::unsigned_ || k == ty::untyped_int || k == ty::untyped_uint ||
      k == ty::untyped_char)
    return;
  report_operand(c, node, t, "An index is an integer.");
}

u32 index(checker& c, u32 node) {
  u32 l = c.left_of(node), i = c.right_of(node);
  u32 t = l == 0 ? 0 : value_type(c, l);
  if (t == 0) {
    infer_expr(c, i);
    return 0;
  }
  u32 r = reached_value(c, t);
  u32 u = unalias(c, r);
  if (u == 0) {
    infer_expr(c, i);
    return 0;
  }
  switch (c.types.kind_of(u)) {
    case ty::fixed: {
      check_index(c, i);
      if (i != 0 && c.is_known(i) && c.types.part_count(u) == 0 && c.types.second_of(u) <= magnitude(c, i))
        c.report(i, ec::overflow, "The index is past the end of the array.");
      mark_place(c, node, reaches_writable(c, t, l));
      return c.types.first_of(u);
    }
    case ty::pointer:
      check_index(c, i);
      mark_place(c, node, c.types.second_of(u) != 0);
      return c.types.first_of(u);
    case ty::pack: {
      check_index(c, i);
      mark_place(c, node, reaches_writable(c, t, l));
      return pack_element(c, node, i, u);
    }
    default: return index_through_at(c, node, l, i, t, r, u);
  }
}

u32 view_function(checker& c, u32 r, u32 name) {
  found f = find_member(c, r, name);
  if (f.decl == 0 || c.decls.kind(f.decl) != dk::function) return 0;
  u32 first = 0;
  overload_walk w = c.decls.walk_overloads(f.decl);
  for (u32 m = w.next(); m != 0; m = w.next()) {
    if (!member_seen(c, m)) continue;
    u32 mt = method_type(c, m, r);
    if (mt != 0 && c.types.kind_of(mt) == ty::function && c.types.part_count(mt) == 3) return m;
    if (first == 0) first = m;
  }
  return first;
}

u32 slice(checker& c, u32 node) {
  u32 l = c.left_of(node);
  u32 b1 = c.record(node, ri::slice::low), b2 = c.record(node, ri::slice::high);
  u32 t = l == 0 ? 0 : value_type(c, l);
  u32 r = reached_value(c, t);
  u32 u = r == 0 ? 0 : unalias(c, r);
  u8 k = u == 0 ? u8(ty::error) : c.types.kind_of(u);
  bool view = is_std(c, u, word::span) || is_std(c, u, word::slice);
  if (t == 0 || u == 0 || k == ty::fixed || k == ty::pointer || view) {
    check_index(c, b1);
    check_index(c, b2);
    if (t == 0 || u == 0) return 0;
    if (view) return u;
    u32 e = c.types.first_of(u);
    bool writes = k == ty::fixed ? reaches_writable(c, t, l) : c.types.second_of(u) != 0;
    u32 made = std_type(c, writes ? word::slice : word::span, {&e, 1});
    // A program whose `core` declares no views has nothing to slice into.
    if (made == 0) c.unsupported();
    return made;
  }
  bool writes = reaches_writable(c, t, l);
  u32 v = writes ? view_function(c, r, word::slice_of) : 0;
  if (v == 0) v = view_function(c, r, word::span_of);
  if (v == 0) {
    check_index(c, b1);
    check_index(c, b2);
    if (view_function(c, r, word::slice_of) != 0)
      c.report(node, ec::assignable,
               "The value is sliced through its `slice_of`, so it is sliced where it can be written: a `var`, or "
               "what a `&mut` reaches.");
    else
      report_operand(c, node, t, "A slice is taken of a fixed array, a pointer, a view, or what implements `spannable`.");
    return 0;
  }
  u32 vt = method_type(c, v, r);
  if (vt != 0 && c.types.kind_of(vt) == ty::function && c.types.part_count(vt) == 3) {
    if (b1 != 0) check_expr(c, b1, c.types.part_at(vt, 1));
    if (b2 != 0) check_expr(c, b2, c.types.part_at(vt, 2));
    c.set_ref(node, v);
    want_method(c, v, find_member(c, r, c.decls.names[v]).owner, node);
    return c.types.first_of(vt);
  }
  check_index(c, b1);
  check_index(c, b2);
  if (vt == 0) return 0;
  std::string text = "A slice calls `";
  text += c.decl_text(v);
  text += "` with the value, a start, and a count, as `spannable` and `sliceable` ask, which the type's does not take.";
  c.report(node, ec::arguments, text);
  return 0;
}

}  // namespace analyzer
