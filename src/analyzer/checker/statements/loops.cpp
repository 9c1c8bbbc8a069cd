// `for` loops: over ranges of integers and enum members, fixed arrays,
// views, iterators and what lends one through `iter`; `for const`, whose
// body is checked once per number or pack element in a result table of its
// own; and ranges used as values.
#include <string>

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/constants/evaluation.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/expressions/expressions.h"
#include "analyzer/checker/generics/inference.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/operators/testing.h"
#include "analyzer/checker/ownership/ownership.h"
#include "analyzer/checker/patterns/patterns.h"
#include "analyzer/checker/reflection/reflection.h"
#include "analyzer/checker/resolve.h"
#include "analyzer/checker/statements/statements.h"
#include "analyzer/checker/statements/statements_local.h"
#include "analyzer/checker/traits/traits.h"

namespace analyzer {

namespace {

constexpr u64 range_limit = 1024;

constexpr std::string_view ends_reason =
    "are the ends of a range, which are integers of one type or members of one enum";

// The parts of one `for` statement.
struct loop {
  u32 node = 0;
  u32 index = 0;
  u32 item = 0;
  u32 low = 0;
  u32 high = 0;
  u32 body = 0;
  bool by_ref = false;
  bool by_mut = false;
  bool constant = false;
  bool inclusive = false;
  // The node a loop's element decision is recorded on.
  u32 decision() const { return item != 0 ? item : node; }
};

loop read_loop(checker& c, u32 node) {
  loop l;
  l.node = node;
  l.index = c.record(node, ri::for_stmt::index);
  l.item = c.record(node, ri::for_stmt::item);
  l.low = c.record(node, ri::for_stmt::low);
  l.high = c.record(node, ri::for_stmt::high);
  l.body = c.right_of(node);
  l.by_ref = c.node_has(node, nf::reference);
  l.by_mut = c.node_has(node, nf::mutable_);
  l.constant = c.node_has(node, nf::constant);
  l.inclusive = c.node_has(node, nf::inclusive);
  return l;
}

void check_body(checker& c, const loop& l) {
  ++c.at.loops;
  check_block(c, l.body);
  --c.at.loops;
}

// Starts one unrolled copy: a result table of its own, covering the loop
// variable through the body, made current. False once the declaration has
// spent its budget of copies.
bool begin_copy(checker& c, const loop& l) {
  u32 first = l.item != 0 ? l.item : l.body;
  u32 count = l.body - first + 1;
  if (!spend_copy(c, l.decision(), count,
                  "`for const` loops within one declaration unroll at most 65536 copies of their bodies, and "
                  "16777216 nodes of them, in all."))
    return false;
  c.use_table(c.add_child_table(first, count));
  return true;
}

void end_copy(checker& c, u32 table, u32 mark) {
  unbind_to(c, mark);
  c.use_table(table);
}

// Checks `n` copies of the body, each in a table of its own, `name_copy`
// declaring the variable for copy i. Each copy makes its own notes: the
// same place can be wrong in several copies, for different types.
template <class F>
void unroll_each(checker& c, const loop& l, u32 n, F&& name_copy) {
  u32 table = c.at.table;
  for (u32 i = 0; i < n; ++i) {
    u32 mark = scope_mark(c);
    if (!begin_copy(c, l)) break;
    name_copy(i);
    check_body(c, l);
    end_copy(c, table, mark);
  }
}

// The `iter` method a loop calls on the type: the first visible overload
// whose receiver is `mut this` exactly when the loop changes the elements.
u32 iter_method(checker& c, u32 type, bool wants_mutable) {
  u32 member = find_member_of(c, type, word::iter, false).decl;
  if (member == 0 || c.decls.kind(member) != dk::function) return 0;
  overload_walk w = c.decls.walk_overloads(member);
  for (u32 d = w.next(); d != 0; d = w.next()) {
    if (!member_seen(c, d)) continue;
    resolve_decl(c, d);
    if (c.decls.has(d, df::mut_this) == wants_mutable) return d;
  }
  return 0;
}

// The type `next` gives on the iterator type: its function type's result.
u32 next_result(checker& c, u32 iterator) {
  u32 n = find_member_of(c, iterator, word::next, false).decl;
  u32 f = 0;
  if (n != 0 && c.decls.kind(n) == dk::function)
    f = method_type(c, n, iterator);
  else
    f = builtin_method(c, iterator, word::next);
  return f == 0 ? 0 : c.types.first_of(f);
}

bool is_iterator(checker& c, u32 type) {
  u32 n = find_member_of(c, type, word::next, false).decl;
  return (n != 0 && c.decls.kind(n) == dk::function) || builtin_method(c, type, word::next) != 0;
}

// The element of a fixed array or a view the loop walks in place.
u32 walked_element(checker& c, const loop& l, u32 t, u32 xt) {
  u32 element = 0;
  bool writable = false;
  if (c.types.kind_of(t) == ty::fixed) {
    element = c.types.first_of(t);
    writable = !l.by_mut || reaches_writable(c, xt, l.low);
  } else if (u32 d = named_kind(c, t) != dk::none ? c.types.first_of(t) : 0;
             d != 0 && c.types.part_count(t) == 1 && (d == std_decl(c, word::span) || d == std_decl(c, word::slice))) {
    // A view's elements are those it views; only a slice's are written.
    element = c.types.part_at(t, 0);
    writable = !l.by_mut || d == std_decl(c, word::slice);
  } else {
    return 0;
  }
  if (!writable)
    c.report(l.low, ec::assignable, "`for &mut` changes the elements in place, so the array must be writable.");
  return c.types.reference(element, l.by_mut);
}

u32 element_type(checker& c, const loop& l) {
  u32 x = l.low;
  if (x == 0) return 0;
  u32 xt = infer_expr(c, x);
  if (xt == 0) return 0;
  if (c.types.kind_of(xt) == ty::untyped_text) xt = settle_expr(c, x);
  u32 t = unalias(c, reached(c, xt));
  if (t == 0) return 0;
  if (u32 e = walked_element(c, l, t, xt)) return e;
  u32 iterator = t;
  if (!is_iterator(c, t)) {
    u32 m = iter_method(c, t, l.by_mut);
    if (m == 0) {
      std::string text = "`";
      describe_into(c, xt, text, 0);
      text += "` is not iterated: a type is by lending an iterator through `iter`, or being one.";
      c.report_text(x, ec::member, text);
      return 0;
    }
    u32 f = method_type(c, m, t);
    iterator = f == 0 ? 0 : unalias(c, c.types.first_of(f));
    if (iterator == 0) return 0;
    want_accessor(c, m, t, x);
  }
  // The loop calls `next` of a generic iterator through its instance.
  u32 step = find_member_of(c, iterator, word::next, false).decl;
  if (step != 0 && c.decls.kind(step) == dk::function && own_param_count(c, step) == 0)
    want_accessor(c, step, iterator, x);
  u32 r = unalias(c, next_result(c, iterator));
  if (r == 0 || named_kind(c, r) != dk::union_type || c.types.part_count(r) == 0) return 0;
  u32 e = c.types.part_at(r, 0);
  u32 eu = unalias(c, e);
  if (eu != 0 && c.types.kind_of(eu) == ty::reference && !l.by_mut) e = c.types.reference(c.types.first_of(eu), false);
  return e;
}

// Declares the loop's variables with the element type and checks the body
// once.
void check_once(checker& c, const loop& l, u32 element) {
  if (!l.by_ref && decide(c, l.decision(), rf::valued, has_value(c, element))) {
    element = unalias(c, c.types.first_of(unalias(c, element)));
    if (l.item != 0 && element != 0 && closes(c, element)) {
      std::string text = "`";
      describe_into(c, element, text, 0);
      text += "` is closed where its scope ends, so each element has one owner, which still holds it: refer to each "
              "with `for &x in`.";
      c.report_text(l.item, ec::owned, text);
    }
  } else if (l.item != 0) {
    c.set_flag(l.item, rf::mutable_);
  }
  if (l.index != 0) declare_local(c, l.index, c.name_of(l.index), bt::uint64);
  if (l.item != 0) declare_local(c, l.item, c.name_of(l.item), element);
  walk_guard walking(c, l.high == 0 ? walked_place(c, l.low) : 0);
  check_body(c, l);
}

// A number of a range, as sign and magnitude.
bool negative(constant v) { return v.negative && v.word != 0; }

// How many numbers run from s up to e, at most one past the limit.
u64 count_between(constant s, constant e, bool inclusive) {
  u64 n = 0;
  bool sn = negative(s), en = negative(e);
  if (!sn && !en)
    n = s.word < e.word ? e.word - s.word : 0;
  else if (sn && en)
    n = e.word < s.word ? s.word - e.word : 0;
  else if (sn)
    n = s.word > range_limit || e.word > range_limit ? range_limit + 1 : s.word + e.word;
  if (inclusive && (n != 0 || (sn == en && s.word == e.word))) ++n;
  return n;
}

// The bits a member's value is ordered by: its two's complement flipped by
// the enum's mask.
u64 order_key(constant v, u64 mask) { return (negative(v) ? ~v.word + 1 : v.word) ^ mask; }

constant from_key(u64 key, u64 mask) {
  u64 bits = key ^ mask;
  if (mask != 0 && (bits >> 63) != 0) return constant{~bits + 1, true, false};
  return constant{bits, false, false};
}

// The numbers a `for const` counts through, in order; `over` when there are
// more than the limit.
std::vector<constant> range_numbers(checker& c, const loop& l, u32 element, bool& over) {
  std::vector<constant> numbers;
  constant s = c.value_at(l.low), e = c.value_at(l.high);
  u32 u = unalias(c, element);
  if (named_kind(c, u) == dk::enum_type) {
    u64 mask = member_flip(c, u);
    u64 lo = order_key(s, mask), hi = order_key(e, mask);
    for (u64 key : member_order(c, u))
      if (key >= lo && (key < hi || (l.inclusive && key == hi))) numbers.push_back(from_key(key, mask));
    over = numbers.size() > range_limit;
    return numbers;
  }
  u64 n = count_between(s, e, l.inclusive);
  over = n > range_limit;
  if (over) return numbers;
  constant v = s;
  for (u64 i = 0; i < n; ++i) {
    numbers.push_back(v);
    fold_add(v, 1, false, v);
  }
  return numbers;
}

// A loop checked once with nothing decided has no copies to lower: its
// source loses its type, so that the lowering reports it instead of making
// no pass at all.
void not_unrolled(checker& c, const loop& l) {
  c.set_type(l.low, 0);
  c.set_convert(l.low, 0);
}

void unroll_range(checker& c, const loop& l) {
  u32 element = range_type(c, l.low, l.high);
  if (l.by_ref) {
    c.report(l.decision(), ec::invalid, "A range gives numbers, not references to them.");
    return;
  }
  if (l.index != 0) {
    c.report(l.decision(), ec::invalid, "A range has no index apart from its numbers.");
    return;
  }
  if (element == 0) return;
  bool low_known = known_end(c, l.low);
  if (!low_known || !known_end(c, l.high)) {
    u32 end = low_known ? l.high : l.low;
    // Without an evaluator an end no fold gives is left unchecked; one that
    // reads a run-time local is never known.
    if (c.at.instance == 0 && waits_for_instance(c)) {
    } else if (!c.evaluator && runtime_local_read(c, end) == 0) {
      c.unsupported();
      unevaluated(c);
    } else if (!c.outcome.failed) {
      c.report(end, ec::constant,
               "`for const` counts through a range whose ends are known while checking: literals, constants, and "
               "what a function gives of them.");
    }
    ++c.undecided;
    if (l.item != 0) declare_local(c, l.item, c.name_of(l.item), element);
    check_body(c, l);
    --c.undecided;
    not_unrolled(c, l);
    return;
  }
  bool over = false;
  std::vector<constant> numbers = range_numbers(c, l, element, over);
  if (over) {
    c.report(l.decision(), ec::limit, "`for const` unrolls a range of at most 1024 numbers.");
    return;
  }
  unroll_each(c, l, static_cast<u32>(numbers.size()), [&](u32 i) {
    if (l.item == 0) return;
    declare_local(c, l.item, c.name_of(l.item), element);
    c.set_value(l.item, numbers[i]);
  });
}

// One copy of the body per part of a closed pack, `name_part` binding the
// variable to part i.
template <class F>
void unroll_parts(checker& c, const loop& l, u32 pack, F&& name_part) {
  unroll_each(c, l, c.types.part_count(pack), name_part);
}

// A `for const` over the values of a pack: the element's type per value.
void unroll_pack(checker& c, const loop& l, u32 pack) {
  auto declare = [&](u32 t) {
    if (l.item == 0) return;
    declare_local(c, l.item, c.name_of(l.item), t);
    c.set_flag(l.item, rf::mutable_);
  };
  if (c.types.is_open_pack(pack)) {
    declare(c.types.param(c.types.first_of(pack)));
    check_body(c, l);
    return;
  }
  unroll_parts(c, l, pack, [&](u32 i) { declare(pack_value_type(c, pack, i)); });
}

// A `for const` over the types of a pack: the variable names each type.
void unroll_type_pack(checker& c, const loop& l, u32 pack) {
  auto name_type = [&](u32 t) {
    if (l.item == 0) return;
    bind(c, c.name_of(l.item), t | binds_type);
    c.set_ref(l.item, t | ref_param);
  };
  if (c.types.is_open_pack(pack)) {
    u32 mark = scope_mark(c);
    name_type(c.types.param(c.types.first_of(pack)));
    check_body(c, l);
    unbind_to(c, mark);
    return;
  }
  unroll_parts(c, l, pack, [&](u32 i) { name_type(c.types.part_at(pack, i)); });
}

// A `for const` over a list of descriptors: the variable holds one per
// copy, typed as the list's element.
void unroll_reflection(checker& c, const loop& l, u32 list_type, u32 run) {
  u32 u = list_type == 0 ? 0 : unalias(c, list_type);
  u32 element = u != 0 && c.types.kind_of(u) == ty::named && c.types.first_of(u) == std_decl(c, word::span) &&
                        c.types.part_count(u) == 1
                    ? c.types.part_at(u, 0)
                    : 0;
  // Copied: checking the bodies records more runs, which may move the store.
  std::vector<u32> items(reflected_items(c, run).begin(), reflected_items(c, run).end());
  unroll_each(c, l, static_cast<u32>(items.size()), [&](u32 i) {
    if (l.item == 0) return;
    declare_local(c, l.item, c.name_of(l.item), element);
    set_reflected(c, l.item, rk::one, {&items[i], 1});
  });
}

bool is_pack(checker& c, u32 type) {
  u32 u = type == 0 ? 0 : unalias(c, type);
  return u != 0 && c.types.kind_of(u) == ty::pack;
}

void check_for_const(checker& c, const loop& l) {
  if (l.high != 0) {
    unroll_range(c, l);
    return;
  }
  if (u32 t = tested_type(c, l.low); is_pack(c, t)) {
    unroll_type_pack(c, l, unalias(c, t));
    return;
  }
  u32 xt = infer_expr(c, l.low);
  if (u32 r = xt == 0 ? 0 : reached(c, xt); is_pack(c, r)) {
    unroll_pack(c, l, unalias(c, r));
    return;
  }
  if (u32 run = reflected_at(c, l.low); reflected_kind(c, run) == rk::list) {
    unroll_reflection(c, l, xt, run);
    return;
  }
  // Nothing here unrolls: the body is checked once with nothing decided.
  if (!(c.at.instance == 0 && waits_for_instance(c))) c.unsupported();
  ++c.undecided;
  check_once(c, l, 0);
  --c.undecided;
  not_unrolled(c, l);
}

}  // namespace

bool spend_copy(checker& c, u32 node, u32 count, std::string_view note) {
  u64 top = (u64(c.at.instance) << 32) | (c.at.decl == 0 ? 0 : top_decl(c, c.at.decl));
  u32 spent = c.unroll_budget.get_or(top, 0);
  if (spent == unroll_spent) return false;
  u32 rows = c.unroll_nodes.get_or(top, 0);
  if (spent >= unroll_copies || count > unroll_rows - rows) {
    c.unroll_budget.set(top, unroll_spent);
    // The budget is the whole declaration's, not one case's.
    std::string words = std::move(c.outcome.case_text);
    c.outcome.case_text.clear();
    c.report(node, ec::limit, note);
    c.outcome.case_text = std::move(words);
    return false;
  }
  c.unroll_budget.set(top, spent + 1);
  c.unroll_nodes.set(top, rows + count);
  return true;
}

bool waits_for_instance(checker& c) {
  u32 d = c.at.decl;
  if (c.at.instance != 0 || d == 0) return false;
  return c.decls.has(d, df::generic) || c.decls.list_length(c.decls.params[d]) != 0 ||
         (c.decls.kind(d) == dk::function && typed_default(c, d));
}

bool counted(checker& c, u32 type) {
  u32 u = type == 0 ? 0 : unalias(c, type);
  if (u == 0) return false;
  if (c.types.is_integer(u) || named_kind(c, u) == dk::enum_type) return true;
  if (c.types.kind_of(u) != ty::param) return false;
  u32 integer = std_decl(c, word::integer);
  if (integer != 0 && param_bounded(c, u, integer)) return true;
  u32 ordinal = std_decl(c, word::ordinal);
  return ordinal != 0 && param_bounded(c, u, ordinal);
}

u32 range_type(checker& c, u32 start, u32 end) {
  u32 a = start == 0 ? 0 : infer_expr(c, start);
  u32 b = end == 0 ? 0 : infer_expr(c, end);
  if (a == 0 || b == 0) return 0;
  u32 ra = read_type(c, a), rb = read_type(c, b);
  u32 t = ra == rb ? ra : common(c, ra, rb);
  if (t == 0 || !counted(c, t)) {
    report_operands(c, start, ra, rb, ends_reason);
    return 0;
  }
  t = settle(c, t);
  if (t == 0) return 0;
  convert(c, start, t);
  convert(c, end, t);
  return t;
}

bool known_end(checker& c, u32 end) {
  if (end == 0) return false;
  if (c.is_known(end)) return true;
  if ((c.at.instance == 0 && waits_for_instance(c)) || c.type_at(end) == 0) return false;
  evaluation_answer answer;
  return run_value(c, end, answer);
}

u32 pick_iter(checker& c, u32 type, bool wants_mutable) { return iter_method(c, type, wants_mutable); }

void check_for(checker& c, u32 node) {
  loop l = read_loop(c, node);
  u32 mark = scope_mark(c);
  if (l.constant) {
    check_for_const(c, l);
  } else {
    u32 element = l.high != 0 ? range_type(c, l.low, l.high) : element_type(c, l);
    check_once(c, l, element);
  }
  unbind_to(c, mark);
}

u32 range_value(checker& c, u32 node, u32 expected) {
  u32 a = c.left_of(node), b = c.right_of(node);
  u32 range = std_decl(c, word::range);
  if (range == 0) {
    infer_expr(c, a);
    infer_expr(c, b);
    c.report(node, ec::undefined, "A range is std's `range<T>`, which is not declared here.");
    return 0;
  }
  u32 x = expected == 0 ? 0 : unalias(c, expected);
  u32 element = 0;
  if (x != 0 && c.types.kind_of(x) == ty::named && c.types.first_of(x) == range && c.types.part_count(x) == 1 &&
      counted(c, c.types.part_at(x, 0))) {
    element = c.types.part_at(x, 0);
    check_expr(c, a, element);
    check_expr(c, b, element);
  } else {
    element = range_type(c, a, b);
  }
  if (element == 0) return 0;
  return c.types.named(range, {&element, 1});
}

}  // namespace analyzer
