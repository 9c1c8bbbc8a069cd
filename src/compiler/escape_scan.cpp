// The escape scan of a function: spots for locals and temporaries, the
// parameters, and the statements in source order. Code that is not compiled
// (after a statement that skips, the branches a compile-time choice leaves
// out) is not scanned.
#include <algorithm>

#include "compiler/escape.h"

namespace compiler {

namespace {

constexpr uint32_t reference_levels = 16;

bool known_true(checked& q, uint32_t node) {
  constant v = q.value_at(node);
  return !v.floating && v.word != 0;
}

}  // namespace

escape_scan escape_scan::new_() {
  escape_scan s;
  s.reset();
  return s;
}

void escape_scan::reset() {
  graph.reset();
  empty_keys(slots);
  empty_keys(temps);
  empty_keys(envs);
  shared_slots.clear();
  outers.clear();
  inners.clear();
  returns = graph.given;
  result = 0;
  within.clear();
  plan_walk = false;
  params_link = false;
  quiet = 0;
  lone = 0;
}

escape_scan& lowerer::take_scan() {
  if (spare_scans.empty()) {
    scans.push_back(std::make_unique<escape_scan>(escape_scan::new_()));
    scans.back()->plan_walk = plans_always_walk();
    return *scans.back();
  }
  escape_scan& s = *spare_scans.back();
  spare_scans.pop_back();
  s.reset();
  s.plan_walk = plans_always_walk();
  return s;
}

void lowerer::give_back(escape_scan& s) { spare_scans.push_back(&s); }

plan_digest plan_digest::of(const escape_scan& s) {
  plan_digest d;
  d.walk = s.plan_walk;
  if (s.lone != 0) {
    d.rescans = true;
    return d;
  }
  // A local spot is keyed by its own node, and only by it; every other key
  // of `slots` leads to the shared spot and is listed in `shared_slots`.
  // The spots are read rather than the slots, whose room may be far larger.
  for (const spot& p : s.graph.spots) {
    if (p.kind != spot_kind::local || !p.taken) continue;
    if (p.depth == 0) d.raised.push_back(p.node);
    d.decided.push_back(p.node);
  }
  d.decided.insert(d.decided.end(), s.shared_slots.begin(), s.shared_slots.end());
  std::sort(d.decided.begin(), d.decided.end());
  d.decided.erase(std::unique(d.decided.begin(), d.decided.end()), d.decided.end());
  return d;
}

bool plan_digest::is_decided(uint32_t local) const {
  return std::binary_search(decided.begin(), decided.end(), local);
}

void digest_store::put(uint64_t key, plan_digest&& d) {
  uint32_t decl = uint32_t(key >> 32);
  if (uint32_t(key) == 0 && d.raised.empty() && d.decided.empty()) {
    drop_listed(key);
    if (decl >= bare.size()) bare.resize(std::max<size_t>(decl + 1, 2 * bare.size()), 0);
    bare[decl] = d.rescans ? bare_rescans : d.walk ? bare_walks : bare_stays;
    return;
  }
  if (bare_at(key) != 0) bare[decl] = 0;
  if (std::optional<uint32_t> found = ids.get(key)) {
    list[*found] = std::move(d);
    return;
  }
  ids.set(key, static_cast<uint32_t>(list.size()));
  list.push_back(std::move(d));
}

bool digest_store::take(uint64_t key, plan_digest& out) {
  if (uint8_t b = bare_at(key)) {
    bare[key >> 32] = 0;
    out = plan_digest{};
    out.walk = b != bare_stays;
    out.rescans = b == bare_rescans;
    return true;
  }
  std::optional<uint32_t> found = ids.get(key);
  if (!found) return false;
  out = std::move(list[*found]);
  ids.remove(key);
  if (ids.count == 0) list.clear();
  return true;
}

void digest_store::erase(uint64_t key) {
  if (bare_at(key) != 0) bare[key >> 32] = 0;
  drop_listed(key);
}

void digest_store::drop_listed(uint64_t key) {
  std::optional<uint32_t> found = ids.get(key);
  if (!found) return;
  list[*found] = plan_digest{};
  ids.remove(key);
  if (ids.count == 0) list.clear();
}

uint32_t flows::new_slot(uint32_t node, uint64_t at) {
  uint32_t depth = 0;
  for (uint64_t range : s.within)
    if (node >= uint32_t(range >> 32) && node <= uint32_t(range)) ++depth;
  uint32_t spot = g().new_spot(spot_kind::local, node, depth);
  s.slots.put_at(at, spot);
  return spot;
}

uint32_t flows::temp_place(uint32_t node, uint32_t value) {
  uint64_t known = s.temps.count;
  uint64_t at = s.temps.place(node);
  uint32_t spot;
  if (s.temps.count == known) {
    spot = s.temps.value_at(at);
  } else {
    spot = g().new_spot(spot_kind::temp, node, static_cast<uint32_t>(s.within.size()));
    s.temps.put_at(at, spot);
  }
  if (value != 0) g().into(value, g().held_by(spot));
  return g().alone(spot);
}

void flows::scan_params(uint32_t params, uint32_t ft, bool packs_last) {
  ft = unalias(ft);
  uint32_t n = q().part_count(ft);
  uint32_t count = q().run_length(params);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t p = q().run_at(params, i);
    uint32_t spot = slot_of(p);
    if (i >= n || (packs_last && i + 1 == count)) {
      g().add(g().held_by(spot), g().shared);
      s.outers.push_back(0);
      s.inners.push_back(0);
      continue;
    }
    uint32_t type = q().part_at(ft, i);
    bool reference = c.is_reference_type(type);
    if (!reference && (type == 0 || !holds_references(type))) {
      // Nothing links to the caller's memory behind a parameter that can
      // carry no reference: one spot that nothing reaches stands for all.
      if (s.quiet == 0) s.quiet = g().new_spot(spot_kind::inner, 0, 0);
      s.outers.push_back(0);
      s.inners.push_back(s.quiet);
    } else {
      s.params_link = true;
      // Everything reachable from the caller's memory is one spot.
      uint32_t inner = g().new_spot(spot_kind::inner, p, 0);
      g().add(g().held_by(inner), inner);
      if (reference) {
        uint32_t outer = g().new_spot(spot_kind::outer, p, 0);
        g().add(g().held_by(outer), inner);
        g().add(g().held_by(spot), outer);
        s.outers.push_back(outer);
      } else {
        g().add(g().held_by(spot), inner);
        s.outers.push_back(0);
      }
      s.inners.push_back(inner);
    }
    if (uint32_t init = q().record(p, ri::param::init)) g().into(value_flow_as(init, type), g().held_by(spot));
  }
}

void flows::scan_function(uint32_t params, uint32_t ft, bool packs_last, uint32_t body) {
  s.result = q().type_first(unalias(ft));
  scan_params(params, ft, packs_last);
  scan_body(body);
}

void flows::scan_keeps(uint32_t params, uint32_t ft, bool packs_last, uint32_t body) {
  s.result = q().type_first(unalias(ft));
  scan_params(params, ft, packs_last);
  // Only a parameter that may carry a reference has spots the body can
  // reach: with none, the summary is known before the body is scanned, and
  // the scan makes only the spots the storage plan reads.
  if (!s.params_link) {
    g().tracks = false;
    // Where every local with words lives in a cell the plan is read only
    // for a local of none, which most bodies never declare: one spot stands
    // for all their locals, and a plan that is read after all scans the
    // body again. The body is still scanned now, in call order, for the
    // summaries and layouts it asks for.
    if (c.plans_always_walk()) s.lone = g().new_spot(spot_kind::local, 0, 0);
  }
  scan_body(body);
}

void flows::scan_body(uint32_t body) {
  if (body == 0) return;
  if (q().node_kind(body) == nk::block) {
    scan_block(body);
    return;
  }
  g().into(value_flow_as(body, s.result), s.returns);
}

inline void flows::scan_if(uint32_t node) {
  uint32_t items[ri::if_stmt::count];
  q().record_items<nk::if_stmt>(node, items);
  value_flow(q().left_of(node));
  scan_block(items[ri::if_stmt::then]);
  scan_block(items[ri::if_stmt::else_]);
}

void flows::scan_block(uint32_t node) {
  if (node == 0) return;
  if (q().node_kind(node) != nk::block) {
    scan_statement(node);
    return;
  }
  uint32_t run = q().left_of(node);
  uint32_t n = q().run_length(run);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t statement = q().run_at(run, i);
    nk kind = q().node_kind(statement);
    // Most statements are expressions and declarations, taken with no call
    // of their own.
    if (kind == nk::expr_stmt) {
      value_flow(q().left_of(statement));
      continue;
    }
    if (kind == nk::variable) {
      variable(statement);
      continue;
    }
    // Then ifs and loops, which skip nothing themselves.
    if (kind == nk::if_stmt) {
      scan_if(statement);
      continue;
    }
    if (kind == nk::while_stmt) {
      value_flow(q().left_of(statement));
      scan_block(q().right_of(statement));
      continue;
    }
    scan_statement(statement);
    // Only a block or a compile-time choice may hold a statement that skips.
    if ((kind == nk::block || kind == nk::when_block || kind == nk::if_const) && c.statement_skips(statement)) {
      if (i + 1 < n) s.plan_walk = true;
      break;
    }
  }
}

void flows::scan_statement(uint32_t node) {
  if (node == 0) return;
  switch (q().node_kind(node)) {
    case nk::block: scan_block(node); return;
    case nk::variable: variable(node); return;
    case nk::if_stmt: scan_if(node); return;
    case nk::if_const: if_const(node); return;
    case nk::when_block: scan_block(c.chosen_when(node)); return;
    case nk::while_stmt:
      value_flow(q().left_of(node));
      scan_block(q().right_of(node));
      return;
    case nk::for_stmt: for_loop(node); return;
    case nk::match_stmt: match_flow(node, false); return;
    case nk::return_stmt:
      if (uint32_t v = q().left_of(node)) g().into(value_flow_as(v, s.result), s.returns);
      return;
    case nk::break_stmt:
    case nk::continue_stmt: return;
    case nk::expr_stmt: value_flow(q().left_of(node)); return;
    case nk::contract: contract(node); return;
    default: unknown_flow(node); return;
  }
}

void flows::variable(uint32_t node) {
  uint32_t t = q().type_at(node);
  // The whole record is read at once, whether or not the plan's walk is
  // decided: one read of its mask costs less than the call for one item.
  static_assert(nk::record_at(nk::variable).items == ri::variable::count);
  uint32_t items[ri::variable::count];
  q().record_items<nk::variable>(node, items);
  // While the walk is undecided, a declaration that holds what the walk
  // acts on decides it.
  if (!s.plan_walk && (!plain_type(items[ri::variable::type]) || items[ri::variable::receiver] != 0 ||
                       q().run_length(items[ri::variable::attrs]) != 0))
    s.plan_walk = true;
  uint32_t init = items[ri::variable::init];
  if ((q().syntax_flags(node) & nf::constant) != 0) {
    // The value is not scanned.
    s.plan_walk = true;
    s.slots.set(node, g().shared);
    s.shared_slots.push_back(node);
    return;
  }
  uint32_t spot = slot_of(node);
  if (init != 0) {
    // Most values carry nothing, and flow into nothing.
    if (uint32_t v = value_flow_as(init, t)) g().into(v, g().held_by(spot));
  } else if (holds_references(t)) {
    g().add(g().held_by(spot), g().shared);
  }
}

void flows::if_const(uint32_t node) {
  uint32_t condition = q().left_of(node);
  uint32_t then = q().record(node, ri::if_const::then), other = q().record(node, ri::if_const::else_);
  if (q().has_flag(condition, rf::known)) {
    scan_block(known_true(q(), condition) ? then : other);
    return;
  }
  uint64_t key = key_mark | uint64_t(q().current_table()) << 32 | node;
  if (auto found = c.evaluated.decisions.find(key); found != c.evaluated.decisions.end()) {
    scan_block(found->second ? then : other);
    return;
  }
  ++c.undecided_consts;
  value_flow(condition);
  scan_block(then);
  scan_block(other);
}

void flows::contract(uint32_t node) {
  if (q().contracts_off()) return;
  s.plan_walk = true;
  uint32_t binding = q().record(node, ri::contract::binding);
  if (binding != 0 && holds_references(q().type_at(binding))) g().add(g().held_by(slot_of(binding)), g().shared);
  value_flow(q().left_of(node));
  value_flow(q().record(node, ri::contract::message));
}

void flows::for_loop(uint32_t node) {
  uint32_t item = q().record(node, ri::for_stmt::item);
  uint32_t low = q().record(node, ri::for_stmt::low);
  uint32_t high = q().record(node, ri::for_stmt::high);
  uint32_t body = q().right_of(node);
  if ((q().record(node, ri::for_stmt::flags) & nf::constant) != 0) {
    unrolled(node);
    return;
  }
  if (high != 0) {
    uint32_t index = q().record(node, ri::for_stmt::index);
    if (!s.plan_walk && ((item != 0 && q().node_kind(item) != nk::name) || (index != 0 && q().node_kind(index) != nk::name)))
      s.plan_walk = true;
    value_flow(low);
    value_flow(high);
    scan_block(body);
    return;
  }
  s.plan_walk = true;
  uint32_t t = unalias(q().reached(q().type_at(low)));
  if (q().type_kind(t) == ty::fixed || c.viewed(t) != 0) {
    bool fixed = q().type_kind(t) == ty::fixed;
    uint32_t places = object_flow(low, fixed);
    // A view's elements are not the loop's own memory.
    if (!fixed) places = shared_alone();
    if (item != 0) {
      uint32_t spot = slot_of(item);
      uint32_t x = q().type_at(item);
      if (!c.is_reference_type(x)) places = g().read_of(places);
      if (holds_references(x)) g().into(places, g().held_by(spot));
    }
    scan_block(body);
    return;
  }
  uint32_t iterator = 0, iterator_set = 0;
  uint32_t next = q().find_member_of(t, word::next);
  if ((next != 0 && q().decl_kind(next) == dk::function) || q().builtin_method(t, word::next) != 0) {
    iterator = t;
    if (c.is_reference_type(q().type_at(low)))
      iterator_set = through_one_flow(low);
    else if (q().is_place(low))
      iterator_set = place_flow(low, true);
    else
      iterator_set = temp_place(node, raw_flow(low));
  } else {
    uint32_t m = q().pick_iter(t, (q().record(node, ri::for_stmt::flags) & nf::mutable_) != 0);
    uint32_t receiver = c.is_reference_type(q().type_at(low)) ? through_one_flow(low) : lent_flow(low);
    uint32_t made = method_flow(m, t, receiver);
    iterator = m == 0 ? 0 : unalias(q().type_first(unalias(c.method_kind(m, c.method_instance(m, t), t))));
    iterator_set = temp_place(node, made);
  }
  uint32_t step = iterator == 0 ? 0 : q().find_member_of(iterator, word::next);
  uint32_t elements = method_flow(step, iterator, iterator_set);
  if (item != 0 && elements != 0) {
    uint32_t r = 0;
    if (step != 0) r = q().type_first(unalias(c.method_kind(step, c.method_instance(step, iterator), iterator)));
    uint32_t payload = r;
    uint32_t ru = unalias(r);
    if (q().named_kind(ru) == dk::union_type) {
      const layout& l = c.shape_of(ru);
      for (uint32_t k = 0; k < l.count; ++k)
        if (c.field_at(l, k).name == word::some) payload = c.field_at(l, k).type_id;
    }
    g().into(converted_flow(elements, payload, q().type_at(item)), g().held_by(slot_of(item)));
  }
  scan_block(body);
}

void flows::unrolled(uint32_t node) {
  uint32_t item = q().record(node, ri::for_stmt::item);
  uint32_t source = q().record(node, ri::for_stmt::low);
  uint32_t body = q().right_of(node);
  // The plan walks the body under the loop's own table, not under each
  // table the scan takes.
  s.plan_walk = true;
  uint32_t t = unalias(q().reached(q().type_at(source)));
  if (item != 0) {
    if (q().type_kind(t) == ty::pack) {
      s.slots.set(item, g().shared);
      s.shared_slots.push_back(item);
    } else {
      g().add(g().held_by(slot_of(item)), g().shared);
    }
  }
  uint32_t before = q().current_table();
  for (uint32_t table : q().child_tables(item, body - item + 1)) {
    q().use_table(table);
    scan_block(body);
    q().use_table(before);
  }
}

bool lowerer::statement_skips(uint32_t node) {
  checked& q = checker;
  if (node == 0) return false;
  switch (q.node_kind(node)) {
    case nk::block: {
      uint32_t run = q.left_of(node);
      for (uint32_t i = 0; i < q.run_length(run); ++i)
        if (statement_skips(q.run_at(run, i))) return true;
      return false;
    }
    case nk::when_block: return statement_skips(chosen_when(node));
    case nk::if_const: {
      uint32_t condition = q.left_of(node);
      if (!q.has_flag(condition, rf::known)) return false;
      uint32_t then = q.record(node, ri::if_const::then), other = q.record(node, ri::if_const::else_);
      if (known_true(q, condition)) {
        if (statement_skips(then)) return true;
        if (other != 0) return false;
        return q.has_flag(then, rf::leaves);
      }
      return other != 0 && statement_skips(other);
    }
    default: return false;
  }
}

uint32_t lowerer::chosen_when(uint32_t node) {
  uint32_t at = node;
  while (at != 0 && checker.node_kind(at) == nk::when_block) {
    if (checker.target_holds(checker.left_of(at))) return checker.record(at, ri::when_block::body);
    at = checker.record(at, ri::when_block::else_);
  }
  return at;
}

void lowerer::scan_children(uint32_t node, std::vector<uint32_t>& walk) {
  checked& q = checker;
  nk kind = q.node_kind(node);
  switch (kind) {
    case nk::lambda: return;
    case nk::when_block: walk.push_back(chosen_when(node)); return;
    case nk::if_const: {
      uint32_t condition = q.left_of(node);
      uint32_t then = q.record(node, ri::if_const::then), other = q.record(node, ri::if_const::else_);
      if (q.has_flag(condition, rf::known)) {
        walk.push_back(known_true(q, condition) ? then : other);
        return;
      }
      uint64_t key = key_mark | uint64_t(q.current_table()) << 32 | node;
      if (auto found = evaluated.decisions.find(key); found != evaluated.decisions.end()) {
        walk.push_back(found->second ? then : other);
        return;
      }
      q.children_of(node, kind, walk);
      return;
    }
    default: q.children_of(node, kind, walk); return;
  }
}

namespace {

// The whole walk of a written type, for the shapes the quick look leaves.
[[gnu::noinline]] bool plain_type_walk(const checked& q, std::vector<uint32_t>& walk, uint32_t node) {
  walk.clear();
  walk.push_back(node);
  while (!walk.empty()) {
    uint32_t n = walk.back();
    walk.pop_back();
    if (n == 0) continue;
    nk kind = q.node_kind(n);
    switch (kind) {
      case nk::name:
      case nk::number:
        if (q.has_flag(n, rf::borrowed)) return false;
        continue;
      case nk::type_name:
      case nk::type_ref:
      case nk::type_ptr:
      case nk::type_fixed:
      case nk::type_func:
      case nk::segment:
      case nk::path:
      case nk::type_args: q.children_of(n, kind, walk); continue;
      default: return false;
    }
  }
  return true;
}

}  // namespace

bool flows::plain_type_slowly(uint32_t node) { return plain_type_walk(q(), s.type_walk, node); }

uint32_t lowerer::lowest_node(uint32_t node) {
  std::vector<uint32_t> stack{node};
  uint32_t lowest = node;
  while (!stack.empty()) {
    uint32_t n = stack.back();
    stack.pop_back();
    if (n == 0) continue;
    lowest = std::min(lowest, n);
    checker.children(n, stack);
  }
  return lowest;
}

std::vector<uint32_t> lowerer::captured_by(uint32_t lambda) {
  checked& q = checker;
  uint32_t lowest = lowest_node(lambda);
  std::vector<uint32_t> found;
  std::vector<uint32_t> stack{lambda};
  bool contracts_off = q.contracts_off();
  while (!stack.empty()) {
    uint32_t n = stack.back();
    stack.pop_back();
    if (n == 0) continue;
    nk kind = q.node_kind(n);
    if (kind == nk::contract && contracts_off) continue;
    if (kind == nk::name) {
      uint32_t ref = q.ref_at(n);
      uint32_t declaring = ref & ref_low;
      // A known `const` local has no place: its uses read the known value.
      bool known_const = declaring != 0 && q.node_kind(declaring) == nk::variable &&
                         (q.syntax_flags(declaring) & nf::constant) != 0 && q.has_flag(declaring, rf::known);
      if ((ref & ref_local) != 0 && (declaring < lowest || declaring > lambda) && !known_const &&
          std::find(found.begin(), found.end(), declaring) == found.end())
        found.push_back(declaring);
    }
    q.children_of(n, kind, stack);
  }
  return found;
}

uint32_t flows::through_levels(uint32_t set, uint32_t type) {
  uint32_t r = unalias(q().type_first(unalias(type)));
  for (uint32_t level = 0; level < reference_levels && c.is_reference_type(r); ++level) {
    set = g().read_of(set);
    r = unalias(q().type_first(r));
  }
  return set;
}

}  // namespace compiler
