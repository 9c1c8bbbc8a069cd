// Where each source variable lives over the code of its function, for the
// debug writers: a variable in a frame cell (or a parameter's frame copy)
// at one frame offset over one range; a variable held in values by a data
// flow over the blocks that finds which value holds each of its words at
// each instruction, and where placement keeps that value there.
#include <algorithm>

#include "compiler/program.h"
#include "native/native/placing.h"
#include "native/native/select.h"

namespace native {

using ir::op;

namespace {

constexpr uint32_t unknown = 0xFFFFFFFFu;
constexpr uint32_t flow_rounds = 32;

// The words a held variable's value takes.
uint32_t words_of(const compiler::program& program, const ir::variable_info& v) {
  if (!v.held) return 0;
  if (v.boxed) return 1;
  if (v.layout >= program.layouts.size()) return 0;
  switch (program.layouts[v.layout].kind) {
    case compiler::lk::signed_:
    case compiler::lk::unsigned_:
    case compiler::lk::floating:
    case compiler::lk::boolean:
    case compiler::lk::reference:
    case compiler::lk::pointer: return 1;
    case compiler::lk::trait_reference:
    case compiler::lk::function: return 2;
    default: return 0;
  }
}

bool same_places(const located_range& a, const located_range& b) { return a.kinds == b.kinds && a.spots == b.spots; }

bool places_something(const located_range& r) {
  return std::any_of(r.kinds.begin(), r.kinds.end(), [](uint8_t k) { return k != spot_kind::none; });
}

}  // namespace

uint64_t selector::word_spot_of(uint32_t state, uint32_t instruction, uint8_t& kind) const {
  kind = spot_kind::none;
  const uint32_t values = uint32_t(body.origins.size());
  if (state >= values) {
    const ir::binding& k = body.bindings[state - values];
    kind = k.known == ir::vt::real ? spot_kind::real : spot_kind::integer;
    return k.bits;
  }
  const uint32_t d = defining(state);
  if (d != 0 && body.insts[d].kind == op::iconst) {
    kind = spot_kind::integer;
    return body.insts[d].imm;
  }
  if (d != 0 && body.insts[d].kind == op::fconst) {
    kind = spot_kind::real;
    return body.insts[d].imm;
  }
  if (p.whole == nullptr) return 0;
  const placing& w = *p.whole;
  // A call's results are where they land; others are read where they are.
  const uint32_t position = 4 * w.slots[instruction] + (calls(body.insts[instruction].kind) ? 3 : 1);
  const loc* found = nullptr;
  for (uint32_t c = w.child_first[state]; c < w.child_first[state + 1]; c++)
    if (w.child_starts[c] <= position && position < w.child_ends[c]) found = &w.child_locs[c];
  if (found == nullptr) {
    // A frame cell's address that nothing holds is made again where it is
    // used: it is the same over the whole body.
    uint64_t below = 0;
    if (!frame_address(state, below)) return 0;
    kind = spot_kind::frame;
    return uint64_t(-int64_t(below) - 16);
  }
  switch (found->kind) {
    case place::gpr: kind = spot_kind::gpr; return found->number;
    case place::xmm: kind = spot_kind::xmm; return found->number;
    case place::slot: kind = spot_kind::slot; return uint64_t(int64_t(slot(found->value).disp) - 16);
    default: return 0;
  }
}

// The instructions selection went through, those that made no code too,
// and where each stands in the function's own source: its position, or for
// code of an inline site the position of the outermost call it came in by.
// `by_place` has the placed instructions with a position, sorted by it.
struct source_order {
  ir::scratch_vector<uint8_t> placed = ir::scratch_list<uint8_t>();
  ir::scratch_vector<uint64_t> standing = ir::scratch_list<uint64_t>();
  ir::scratch_vector<uint32_t> by_place = ir::scratch_list<uint32_t>();
};

// The words of the held variables, numbered one after another, and the
// bindings that set them, chained by where they take effect: after an
// instruction or at the start of a block, each list in binding order.
struct word_flow {
  uint32_t total = 0;
  ir::scratch_vector<uint32_t> counts = ir::scratch_list<uint32_t>();  // per variable
  ir::scratch_vector<uint32_t> firsts = ir::scratch_list<uint32_t>();
  // A 32-bit float variable that may be narrow, and one that is.
  ir::scratch_vector<uint8_t> candidate = ir::scratch_list<uint8_t>();
  ir::scratch_vector<uint8_t> narrow = ir::scratch_list<uint8_t>();
  ir::scratch_vector<uint32_t> after_list = ir::scratch_list<uint32_t>();  // per instruction: 1 + binding
  ir::scratch_vector<uint32_t> block_list = ir::scratch_list<uint32_t>();  // per block: 1 + binding
  ir::scratch_vector<uint32_t> links = ir::scratch_list<uint32_t>();       // per binding: the next, 1 + binding
  // Per block, the state of every word at its entry: 0 for nothing, a
  // value, or the number of values plus a binding of a known constant.
  ir::scratch_vector<uint32_t> entry = ir::scratch_list<uint32_t>();
};

namespace {

placed_variable placed_of(const ir::variable_info& v) {
  placed_variable pv;
  pv.name = v.name;
  pv.at = v.at;
  pv.layout = v.layout;
  pv.param = v.param;
  pv.boxed = v.boxed;
  pv.site = v.site;
  return pv;
}

// A variable that nothing holds is still told, as held nowhere.
void tell_unplaced(debugging& out, const ir::variable_info& v) {
  placed_variable pv = placed_of(v);
  pv.held = true;
  out.variables.push_back(pv);
}

}  // namespace

void selector::place_variables(std::span<const uint32_t> ranges) {
  if (b.records == nullptr || b.program == nullptr) return;
  debugging& out = *b.records;
  const auto& vars = body.variables;
  ir::scratch_scope scope;
  const source_order order = order_by_source();
  place_framed(order, ranges);
  if (std::none_of(vars.begin(), vars.end(), [](const ir::variable_info& v) { return v.held; })) return;
  word_flow flow;
  if (p.whole != nullptr) number_words(flow);
  if (flow.total == 0) {
    for (const ir::variable_info& v : vars)
      if (v.held) tell_unplaced(out, v);
    return;
  }
  find_narrow(flow);
  chain_bindings(flow, order);
  flow_words(flow);
  place_held(flow, ranges);
}

source_order selector::order_by_source() const {
  source_order order;
  order.placed = ir::scratch_list<uint8_t>(body.insts.size(), 0);
  if (p.whole != nullptr)
    for (uint32_t k : p.whole->order)
      for (uint32_t i = body.blocks[k].first; i != 0; i = body.insts[i].next) order.placed[i] = 1;
  const auto& sites = body.sites;
  auto& standing = order.standing;
  standing = ir::scratch_list<uint64_t>(body.insts.size(), 0);
  for (uint32_t i = 1; i < body.insts.size(); i++) {
    if (!order.placed[i]) continue;
    uint32_t s = body.site_of(i);
    uint64_t at = body.insts[i].at;
    for (uint32_t steps = 0; s != 0 && s <= sites.size() && steps <= sites.size(); steps++) {
      at = sites[s - 1].at;
      s = sites[s - 1].parent;
    }
    standing[i] = at;
    if (at != 0) order.by_place.push_back(i);
  }
  std::sort(order.by_place.begin(), order.by_place.end(),
            [&](uint32_t a, uint32_t b) { return standing[a] < standing[b] || (standing[a] == standing[b] && a < b); });
  return order;
}

void selector::place_framed(const source_order& order, std::span<const uint32_t> ranges) {
  debugging& out = *b.records;
  const uint64_t length = a().length() - start;
  for (const ir::variable_info& v : body.variables) {
    if (v.held) continue;
    uint64_t c = 0;
    if (v.cell != 0 && v.cell - 1 < cells.size()) {
      c = cells[v.cell - 1];
    } else if (v.given != 0 && v.given - 1 < copies.size()) {
      c = copies[v.given - 1];
    }
    if (c == 0) {
      tell_unplaced(out, v);
      continue;
    }
    // A frame variable exists once the frame does: past an early exit.
    uint64_t from = early_from < early_to ? early_to : 0, to = length;
    if (!v.param && !(v.first == 0 && v.end == 0)) scope_code(v, order, ranges, from, to);
    placed_variable pv = placed_of(v);
    pv.offset = -int64_t(c) - 16;
    pv.from = uint32_t(from);
    pv.to = uint32_t(to);
    out.variables.push_back(pv);
  }
}

// The code of a frame variable's scope: its instructions, and whatever
// stands in the source between its declaration and the last of them (the
// code of calls inlined there, the code that sets it up), those that made
// no code counting where they stand.
void selector::scope_code(const ir::variable_info& v, const source_order& order, std::span<const uint32_t> ranges,
                          uint64_t& from, uint64_t& to) const {
  const auto& placed = order.placed;
  const auto& standing = order.standing;
  from = a().length() - start;
  to = 0;
  const uint32_t last = v.end == 0 ? uint32_t(body.insts.size()) : v.end;
  auto cover = [&](uint32_t i) {
    if (2 * uint64_t(i) + 1 >= ranges.size() || !placed[i] || ranges[2 * i] > ranges[2 * i + 1]) return;
    from = std::min<uint64_t>(from, ranges[2 * i]);
    to = std::max<uint64_t>(to, ranges[2 * i + 1]);
  };
  uint64_t reach = v.at;
  for (uint32_t i = v.first; i < last && i < body.insts.size(); i++) {
    cover(i);
    if (placed[i] && standing[i] >> 32 == v.at >> 32) reach = std::max(reach, standing[i]);
  }
  if (v.at != 0) {
    auto it = std::lower_bound(order.by_place.begin(), order.by_place.end(), v.at,
                               [&](uint32_t i, uint64_t at) { return standing[i] < at; });
    for (; it != order.by_place.end() && standing[*it] <= reach; ++it) cover(*it);
  }
}

void selector::number_words(word_flow& flow) const {
  const uint32_t nv = uint32_t(body.variables.size());
  flow.counts = ir::scratch_list<uint32_t>(nv, 0);
  flow.firsts = ir::scratch_list<uint32_t>(nv, 0);
  for (uint32_t v = 0; v < nv; v++) {
    flow.counts[v] = std::min<uint32_t>(3, words_of(*b.program, body.variables[v]));
    flow.firsts[v] = flow.total;
    flow.total += flow.counts[v];
  }
}

// A 32-bit float variable is narrow when its values are mostly held as
// singles.
void selector::find_narrow(word_flow& flow) const {
  const compiler::program& program = *b.program;
  const auto& vars = body.variables;
  const uint32_t nv = uint32_t(vars.size());
  const uint32_t values = uint32_t(body.origins.size());
  flow.narrow = ir::scratch_list<uint8_t>(nv, 0);
  flow.candidate = ir::scratch_list<uint8_t>(nv, 0);
  auto votes = ir::scratch_list<int64_t>(nv, 0);
  for (uint32_t v = 0; v < nv; v++) {
    const ir::variable_info& x = vars[v];
    flow.candidate[v] = x.held && !x.boxed && x.layout < program.layouts.size() &&
                        program.layouts[x.layout].kind == compiler::lk::floating &&
                        program.layouts[x.layout].size == 4;
  }
  for (const ir::binding& k : body.bindings) {
    if (k.variable >= nv || !flow.candidate[k.variable] || k.value == 0 || k.value >= values ||
        p.is_remade(k.value))
      continue;
    votes[k.variable] += is_single(k.value) ? 1 : -1;
  }
  for (uint32_t v = 0; v < nv; v++) flow.narrow[v] = flow.candidate[v] && votes[v] > 0;
}

bool selector::block_usable(uint32_t k) const {
  const placing& w = *p.whole;
  return k < body.blocks.size() && !body.blocks[k].gone && k < w.number.size() && w.number[k] != none_id;
}

void selector::chain_bindings(word_flow& flow, const source_order& order) const {
  const auto& bindings = body.bindings;
  const auto& placed = order.placed;
  const uint32_t nv = uint32_t(body.variables.size());
  const uint32_t values = uint32_t(body.origins.size());
  flow.after_list = ir::scratch_list<uint32_t>(body.insts.size(), 0);
  flow.block_list = ir::scratch_list<uint32_t>(body.blocks.size(), 0);
  flow.links = ir::scratch_list<uint32_t>(bindings.size(), 0);
  for (size_t n = bindings.size(); n-- > 0;) {
    const ir::binding& k = bindings[n];
    if (k.variable >= nv || k.word >= flow.counts[k.variable]) continue;
    if (k.value == 0 && k.known == ir::vt::none) continue;
    if (k.value >= values) continue;
    uint32_t* head = nullptr;
    if (k.after != 0 && k.after < placed.size() && placed[k.after]) {
      head = &flow.after_list[k.after];
    } else if (k.block != unknown && block_usable(k.block)) {
      head = &flow.block_list[k.block];
    } else if (k.after != 0 && k.after < body.insts.size() && block_usable(body.insts[k.after].block)) {
      head = &flow.block_list[body.insts[k.after].block];
    }
    if (head == nullptr) continue;
    flow.links[n] = *head;
    *head = uint32_t(n + 1);
  }
}

void selector::apply_bindings(const word_flow& flow, uint32_t head, uint32_t* state) const {
  const uint32_t values = uint32_t(body.origins.size());
  for (uint32_t n = head; n != 0; n = flow.links[n - 1]) {
    const ir::binding& k = body.bindings[n - 1];
    state[flow.firsts[k.variable] + k.word] = k.known != ir::vt::none ? values + (n - 1) : k.value;
  }
}

// The flow: each block's entry states from its predecessors' exits, until
// they settle or the rounds run out.
void selector::flow_words(word_flow& flow) const {
  const placing& w = *p.whole;
  const uint32_t total = flow.total;
  const size_t blocks = body.blocks.size();
  flow.entry = ir::scratch_list<uint32_t>(blocks * total, unknown);
  auto exit = ir::scratch_list<uint32_t>(blocks * total, unknown);
  auto state = ir::scratch_list<uint32_t>(total, 0);
  auto conflicting = ir::scratch_list<uint8_t>(total, 0);
  for (uint32_t round = 0; round < flow_rounds; round++) {
    bool changed = false;
    for (uint32_t k : w.order) {
      uint32_t* in = &flow.entry[size_t(k) * total];
      meet_predecessors(k, total, exit, conflicting, in);
      std::copy(in, in + total, state.begin());
      apply_bindings(flow, flow.block_list[k], state.data());
      for (uint32_t i = body.blocks[k].first; i != 0; i = body.insts[i].next)
        apply_bindings(flow, flow.after_list[i], state.data());
      uint32_t* last = &exit[size_t(k) * total];
      if (!std::equal(state.begin(), state.end(), last)) {
        std::copy(state.begin(), state.end(), last);
        changed = true;
      }
    }
    if (!changed) break;
  }
}

// Block k's entry states: what all its predecessors agree on; where they
// differ, the block parameter every edge passes the word's value in, else
// nothing. `conflicting` is room for a mark per word.
void selector::meet_predecessors(uint32_t k, uint32_t total, std::span<const uint32_t> exit,
                                 std::span<uint8_t> conflicting, uint32_t* in) const {
  std::fill(in, in + total, k == 0 ? 0 : unknown);
  std::fill(conflicting.begin(), conflicting.end(), 0);
  for (uint32_t e : body.blocks[k].preds) {
    const uint32_t source = body.insts[body.edges[e].from].block;
    if (!block_usable(source)) continue;
    const uint32_t* from = &exit[size_t(source) * total];
    for (uint32_t x = 0; x < total; x++) {
      if (from[x] == unknown) continue;
      if (in[x] == unknown) {
        in[x] = from[x];
      } else if (in[x] != from[x]) {
        in[x] = 0;
        conflicting[x] = 1;
      }
    }
  }
  const ir::ids& params = body.blocks[k].params;
  for (uint32_t x = 0; x < total && !params.empty(); x++) {
    if (!conflicting[x]) continue;
    for (uint32_t j = 0; j < params.size(); j++) {
      bool passes = true;
      for (uint32_t e : body.blocks[k].preds) {
        const uint32_t source = body.insts[body.edges[e].from].block;
        if (!block_usable(source)) continue;
        const uint32_t s = exit[size_t(source) * total + x];
        if (s == unknown) continue;
        const ir::ids& args = body.edges[e].args;
        if (j >= args.size() || args[j] != s) {
          passes = false;
          break;
        }
      }
      if (passes) {
        in[x] = params[j];
        break;
      }
    }
  }
  for (uint32_t x = 0; x < total; x++)
    if (in[x] == unknown) in[x] = 0;
}

// Where every word of variable v is over [from, to), by the states before
// instruction i.
located_range selector::word_places(const word_flow& flow, const uint32_t* state, uint32_t v, uint32_t i,
                                    uint32_t from, uint32_t to) const {
  const uint32_t values = uint32_t(body.origins.size());
  located_range r;
  r.from = from;
  r.to = to;
  for (uint32_t k = 0; k < flow.counts[v]; k++) {
    const uint32_t x = state[flow.firsts[v] + k];
    if (x == 0) continue;
    uint8_t kind = 0;
    r.spots[k] = word_spot_of(x, i, kind);
    if (flow.candidate[v]) {
      const bool single_value = x < values && is_single(x);
      if ((kind == spot_kind::real && flow.narrow[v]) ||
          (kind != spot_kind::real && single_value != bool(flow.narrow[v])))
        kind = spot_kind::none;
    }
    r.kinds[k] = kind;
  }
  return r;
}

// The ranges: where every word is over each instruction's code and its
// out-of-line stubs, a range per stretch where the places stay the same.
void selector::place_held(const word_flow& flow, std::span<const uint32_t> ranges) {
  debugging& out = *b.records;
  const placing& w = *p.whole;
  const auto& vars = body.variables;
  const uint32_t nv = uint32_t(vars.size());
  const uint32_t total = flow.total;
  std::vector<std::vector<located_range>> lists(nv);
  std::vector<located_range> open(nv);
  std::vector<uint8_t> is_open(nv, 0);
  uint64_t seen_end = 0;
  auto state = ir::scratch_list<uint32_t>(total, 0);
  for (uint32_t k : w.order) {
    std::copy(&flow.entry[size_t(k) * total], &flow.entry[size_t(k) * total] + total, state.begin());
    apply_bindings(flow, flow.block_list[k], state.data());
    for (uint32_t i = body.blocks[k].first; i != 0; i = body.insts[i].next) {
      const uint32_t from = 2 * uint64_t(i) + 1 < ranges.size() ? ranges[2 * i] : 0;
      const uint32_t to = 2 * uint64_t(i) + 1 < ranges.size() ? ranges[2 * i + 1] : 0;
      if (from < to) {
        for (uint32_t v = 0; v < nv; v++) {
          if (flow.counts[v] == 0) continue;
          const located_range r = word_places(flow, state.data(), v, i, from, to);
          if (is_open[v] && same_places(open[v], r)) continue;
          if (is_open[v]) {
            open[v].to = from;
            if (open[v].from < open[v].to) lists[v].push_back(open[v]);
          }
          is_open[v] = places_something(r);
          if (is_open[v]) open[v] = r;
        }
        seen_end = std::max<uint64_t>(seen_end, to);
      }
      // The out-of-line stubs of the instruction see its places.
      for (size_t s = stub_spans.size(); s >= 3; s -= 3) {
        if (stub_spans[s - 1] != i) continue;
        const uint32_t stub_from = stub_spans[s - 3], stub_to = stub_spans[s - 2];
        for (uint32_t v = 0; v < nv; v++) {
          if (flow.counts[v] == 0) continue;
          const located_range r = word_places(flow, state.data(), v, i, stub_from, stub_to);
          if (places_something(r) && stub_from < stub_to) lists[v].push_back(r);
        }
      }
      apply_bindings(flow, flow.after_list[i], state.data());
    }
  }
  early_places(flow, lists);
  for (uint32_t v = 0; v < nv; v++) {
    if (!vars[v].held) continue;
    if (is_open[v]) {
      open[v].to = uint32_t(seen_end);
      if (open[v].from < open[v].to) lists[v].push_back(open[v]);
    }
    if (lists[v].empty()) {
      tell_unplaced(out, vars[v]);
      continue;
    }
    placed_variable pv = placed_of(vars[v]);
    pv.held = true;
    pv.narrow = flow.narrow[v];
    pv.ranges = uint32_t(out.ranges.size());
    pv.count = uint32_t(lists[v].size());
    out.ranges.insert(out.ranges.end(), lists[v].begin(), lists[v].end());
    out.variables.push_back(pv);
  }
}

// Over the early exit, which runs before the prologue, the entry's words
// are where they arrive: the parameters in their argument registers, and
// constants as they are. Its range comes first, as its code does.
void selector::early_places(const word_flow& flow, std::vector<std::vector<located_range>>& lists) const {
  if (early_from >= early_to || body.blocks.empty() || flow.entry.size() < flow.total) return;
  const uint32_t values = uint32_t(body.origins.size());
  auto state = ir::scratch_list<uint32_t>(flow.total, 0);
  std::copy(flow.entry.begin(), flow.entry.begin() + flow.total, state.begin());
  apply_bindings(flow, flow.block_list[0], state.data());
  for (uint32_t v = 0; v < lists.size(); v++) {
    if (flow.counts[v] == 0 || flow.candidate[v]) continue;
    located_range r;
    r.from = uint32_t(early_from);
    r.to = uint32_t(early_to);
    for (uint32_t k = 0; k < flow.counts[v]; k++) {
      const uint32_t x = state[flow.firsts[v] + k];
      if (x == 0) continue;
      const uint32_t d = x < values ? defining(x) : 0;
      if (x < values && body.origins[x].param) {
        const ir::origin& o = body.origins[x];
        if (o.from != 0 || o.index >= argument_registers.size()) continue;
        r.kinds[k] = spot_kind::gpr;
        r.spots[k] = argument_registers[o.index];
      } else if (x >= values || (d != 0 && (body.insts[d].kind == op::iconst || body.insts[d].kind == op::fconst))) {
        // Constants are read without the placement.
        r.spots[k] = word_spot_of(x, 0, r.kinds[k]);
      }
    }
    if (places_something(r)) lists[v].insert(lists[v].begin(), r);
  }
}

}  // namespace native
