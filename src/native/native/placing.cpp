// Placement data and preparation: block order and numbering, rebuilt values,
// call clobbers and loops, folded instructions, register wishes, and the
// located pieces and frame slots once the scans are done.
#include "native/native/placing.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "compiler/program.h"
#include "native/native/bounds.h"

namespace native {

using ci::op;
using ci::vt;

namespace {

bool ends(ci::op kind) { return ending_kinds[static_cast<uint8_t>(kind)]; }

// Whether an operation may be a comparison fused into its reader: one of
// the comparison class, or the equality tests a NaN test is made of.
constexpr auto comparing = [] {
  std::array<bool, 256> t{};
  for (uint32_t k = 0; k < t.size(); k++) {
    const op kind = static_cast<op>(k);
    t[k] = (classes_of(kind) & placement_class::compares) != 0 || kind == op::feq || kind == op::fne;
  }
  return t;
}();

// What the walk of `lay_out` looks at of an operation, one read of one row:
// its `body_fact` bits, whether its results are rebuilt, and its marks:
// whether it calls, and what the folds look at (whether it folds on its own
// counts, as a comparison or a load that may be a double's, whether it is an
// access whose address may fold, and whether it is an addition that may
// take a fold). Most operations have no mark.
namespace walk_mark {
constexpr uint8_t calls = 2, alone = 4, access = 8, sum = 16;
}
// Bits a row's `facts` carries past the `body_fact` ones, kept apart from
// the body's facts once the walk is done: a shift, or a product, which a
// sum's lea may take in.
namespace walk_fact {
constexpr uint8_t shifts = 0x80, products = 0x40, all = shifts | products;
}
struct alignas(4) walk_row {
  uint8_t facts = 0;
  uint8_t remade = 0;
  uint8_t marks = 0;
};
constexpr auto walk_rows = [] {
  std::array<walk_row, 256> t{};
  for (uint32_t k = 0; k < t.size(); k++) {
    const op kind = static_cast<op>(k);
    walk_row& row = t[k];
    row.facts = body_facts_of(kind);
    row.remade = remakes(kind);
    if (calls(kind)) row.marks |= walk_mark::calls;
    if (comparing[k]) row.marks |= walk_mark::alone;
  }
  t[static_cast<uint8_t>(op::load)].marks |= walk_mark::alone | walk_mark::access;
  t[static_cast<uint8_t>(op::store)].marks |= walk_mark::access;
  t[static_cast<uint8_t>(op::add)].marks |= walk_mark::sum;
  t[static_cast<uint8_t>(op::shl)].facts |= walk_fact::shifts;
  t[static_cast<uint8_t>(op::mul)].facts |= walk_fact::products;
  return t;
}();
static_assert([] {
  for (uint32_t k = 0; k < 256; k++)
    if ((body_facts_of(static_cast<op>(k)) & walk_fact::all) != 0) return false;
  return true;
}());

// Per access byte: the largest offset at which an access of that width
// still ends within the first page, one read rather than a switch.
constexpr auto page_limits = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t k = 0; k < t.size(); k++) t[k] = 4096 - access_width(static_cast<ci::access>(k));
  return t;
}();

// Per value kind: whether a vector register holds it, its size, and the
// `body_fact` bits it brings.
constexpr uint8_t real_of[8] = {0, 0, 1, 1, 1, 1, 0, 0};
constexpr uint8_t bytes_of[8] = {8, 8, 8, 16, 32, 64, 8, 8};
constexpr uint8_t facts_of[8] = {0, 0, 0, 0, body_fact::halves, 0, 0, 0};
static_assert(uint8_t(vt::count) <= 8);

// Whether the comparisons `lay_out` tells the kinds apart by, sixteen at a
// time, give what the tables give.
constexpr bool kind_tests() {
  for (uint8_t k = 0; k < 8; ++k) {
    const bool is_real = k > 1 && k < 6;
    const uint8_t size = k == 3 ? 16 : k == 4 ? 32 : k == 5 ? 64 : 8;
    const uint8_t facts = k == uint8_t(vt::v256) ? facts_of[uint8_t(vt::v256)] : 0;
    if (real_of[k] != is_real || bytes_of[k] != size || facts_of[k] != facts) return false;
  }
  return uint8_t(vt::v128) == 3 && uint8_t(vt::v256) == 4 && uint8_t(vt::v512) == 5;
}
static_assert(kind_tests());
static_assert(sizeof(ci::origin) == 8);

// The fact a store adds by its access rather than its kind.
uint8_t f32_store_fact(const ci::inst& in) {
  return in.kind == op::store && in.aux == uint32_t(ci::access::f32) ? body_fact::rounds : 0;
}

bool ends_block(const ci::code& c, uint32_t i) { return i != 0 && i < c.insts.size() && ends(c.insts[i].kind); }

// The instruction defining a value, 0 for a parameter or no value.
uint32_t defining(const ci::code& c, uint32_t v) {
  if (!c.is_value(v) || c.origins[v].param) return 0;
  return c.origins[v].from;
}

}  // namespace

void placing::lay_out(const ci::code& c, std::span<const uint8_t> memory) {
  const uint32_t block_count = static_cast<uint32_t>(c.blocks.size());
  if (c.order_kept && c.kept_number.size() == block_count) {
    order.assign(c.kept_order.begin(), c.kept_order.end());
    number.assign(c.kept_number.begin(), c.kept_number.end());
  } else {
    c.reverse_postorder(order, number);
  }
  // Few bodies have a cold block, and the walk sees every end a cold one
  // comes of: the blocks are moved, and laid out again, only when it saw
  // one. What the walk counted in the placer's lists goes back to zero
  // first.
  if (!lay_out_blocks(c, memory) || !cold_last(c)) return;
  for (uint32_t at : lists->accessed) lists->address_uses[at] = lists->near_uses[at] = 0;
  lay_out_blocks(c, memory);
}

bool placing::lay_out_blocks(const ci::code& c, std::span<const uint8_t> memory) {
  const uint32_t block_count = static_cast<uint32_t>(c.blocks.size());
  const uint32_t value_count = static_cast<uint32_t>(c.origins.size());
  // The walk writes the slots of every placed block: only blocks left out
  // keep the zeros.
  if (order.size() == block_count) {
    ci::size_list(start_slots, block_count);
    ci::size_list(end_slots, block_count);
  } else {
    ci::fill_list(start_slots, block_count, 0);
    ci::fill_list(end_slots, block_count, 0);
  }
  ci::fill_list(slots, c.insts.size(), 0);
  ci::fill_list(folded, c.insts.size(), 0);
  ci::fill_list(remade, value_count, 0);
  // Made at the first parameter that arrives in memory, as few do: readers
  // take a value past the end as none.
  memory_params.clear();
  // Written in full by kind below.
  ci::size_list(real, value_count);
  ci::size_list(bytes, value_count);
  ci::fill_list(def_at, value_count, 0);
  ci::fill_list(counts, value_count, 0);
  clobbers.clear();
  loops.clear();

  // Class and size by kind, the two kinds past the last as the lists were
  // filled. The lists are held by pointers of the loop's own, as a store of
  // a byte might write a list's own pointer for all the compiler knows.
  uint8_t seen = 0;
  {
    const ci::origin* const origins = c.origins.data();
    uint8_t* const real_at = real.data();
    uint8_t* const bytes_at = bytes.data();
    uint32_t v = 0;
    // Sixteen values a step: their kind bytes packed into one vector and
    // told apart by comparisons (`kind_tests` holds them to the tables).
    const __m128i low_bits = _mm_set1_epi32(7);
    const __m128i one = _mm_set1_epi8(1), six = _mm_set1_epi8(6);
    const __m128i three = _mm_set1_epi8(3), four = _mm_set1_epi8(4), five = _mm_set1_epi8(5);
    const auto sixteen = [&](uint32_t v) __attribute__((always_inline)) {
      const auto* const at = reinterpret_cast<const __m128i*>(origins + v);
      // The first words of four origins side by side, their kinds alone.
      const auto words = [&](uint32_t k) {
        const __m128i a = _mm_shuffle_epi32(_mm_loadu_si128(at + k), _MM_SHUFFLE(3, 1, 2, 0));
        const __m128i b = _mm_shuffle_epi32(_mm_loadu_si128(at + k + 1), _MM_SHUFFLE(3, 1, 2, 0));
        return _mm_and_si128(_mm_unpacklo_epi64(a, b), low_bits);
      };
      const __m128i kinds = _mm_packus_epi16(_mm_packs_epi32(words(0), words(2)), _mm_packs_epi32(words(4), words(6)));
      const __m128i is_real = _mm_and_si128(_mm_cmpgt_epi8(kinds, one), _mm_cmplt_epi8(kinds, six));
      const __m128i is_v128 = _mm_cmpeq_epi8(kinds, three), is_v256 = _mm_cmpeq_epi8(kinds, four),
                    is_v512 = _mm_cmpeq_epi8(kinds, five);
      __m128i size = _mm_set1_epi8(8);
      size = _mm_add_epi8(size, _mm_and_si128(is_v128, _mm_set1_epi8(16 - 8)));
      size = _mm_add_epi8(size, _mm_and_si128(is_v256, _mm_set1_epi8(32 - 8)));
      size = _mm_add_epi8(size, _mm_and_si128(is_v512, _mm_set1_epi8(64 - 8)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(real_at + v), _mm_and_si128(is_real, one));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes_at + v), size);
      if (_mm_movemask_epi8(is_v256) != 0) seen |= facts_of[uint8_t(vt::v256)];
    };
    for (; v + 16 <= value_count; v += 16) sixteen(v);
    // The last few of a body of sixteen or more go in a step that ends at
    // the last value, writing some again as they were.
    if (v < value_count && value_count >= 16) {
      sixteen(value_count - 16);
      v = value_count;
    }
    for (; v < value_count; ++v) {
      const uint8_t kind = static_cast<uint8_t>(origins[v].kind) & 7;
      real_at[v] = real_of[kind];
      bytes_at[v] = bytes_of[kind];
      seen |= facts_of[kind];
    }
  }

  // The entry's parameters passed in memory are rebuilt from their address:
  // marked before the walk, which only sets instruction results.
  if (!c.blocks.empty()) {
    const ci::ids& params = c.blocks[0].params;
    for (uint32_t j = 0; j < params.size() && j < memory.size(); ++j) {
      if (memory[j] == 0) continue;
      if (memory_params.empty()) ci::fill_list(memory_params, value_count, 0);
      remade[params[j]] = 1;
      memory_params[params[j]] = 1;
    }
  }

  // What `fold_all` looks at is gathered on the same walk, as none of it
  // needs the counts, which are whole only after it.
  placing_lists& w = *lists;
  uint32_t* const address_uses = zeroed(w.address_uses, value_count);
  uint32_t* const near_uses = zeroed(w.near_uses, value_count);
  w.accessed.clear();
  w.sums.clear();
  w.lone.clear();
  // The values each edge passes, with the block passing them, listed as the
  // edges are met below, in block order.
  std::vector<std::pair<uint32_t, uint32_t>>& passing = w.passing;
  passing.clear();
  // The lists the walk reads and writes at every instruction, by pointers
  // of its own for the same reason.
  const ci::inst* const insts = c.insts.data();
  const size_t inst_count = c.insts.size();
  const ci::block* const blocks = c.blocks.data();
  const uint32_t* const operands = c.operands.data();
  uint32_t* const slot_at = slots.data();
  uint32_t* const count_of = counts.data();
  uint32_t* const def_of = def_at.data();
  uint8_t* const remade_at = remade.data();
  // Loops are marked at the ends of their blocks on the same walk.
  ci::fill_list(loop_flags, block_count, 0);
  uint32_t s = 0, placed = 0;
  bool cold_end = false;
  for (uint32_t b : order) {
    const uint32_t at_order = placed++;
    start_slots[b] = s;
    const ci::block& block = blocks[b];
    for (uint32_t p : block.params) def_of[p] = s * 4 + 3;
    s += 1;
    for (uint32_t i = block.first; i != 0; i = insts[i].next) {
      const ci::inst& in = insts[i];
      const walk_row row = walk_rows[static_cast<uint8_t>(in.kind)];
      slot_at[i] = s;
      seen |= row.facts;
      // The reads are counted on the same walk, from the operand and edge
      // argument lists straight. The fields are read before the stores of
      // bytes, which the compiler must take to write anything.
      const uint32_t results = in.count, result = in.result;
      for (const uint32_t *v = operands + in.args, *e = v + in.argc; v != e; ++v) count_of[*v] += 1;
      // Most instructions have one result or none.
      if (results != 0) {
        def_of[result] = s * 4 + 3;
        remade_at[result] = row.remade;
        for (uint32_t k = 1; k < results; ++k) {
          def_of[result + k] = s * 4 + 3;
          remade_at[result + k] = row.remade;
        }
      }
      const uint32_t at_slot = s;
      s += 1;
      const uint8_t marks = row.marks;
      if (marks == 0) continue;
      if ((marks & walk_mark::calls) != 0) clobbers.push_back(at_slot * 4 + 2);
      // Only a load of a double folds on its own count among the loads.
      if ((marks & walk_mark::alone) != 0 &&
          (in.kind != op::load || static_cast<ci::access>(in.aux & 0xFF) == ci::access::f64))
        w.lone.push_back(i);
      if ((marks & walk_mark::access) != 0) {
        seen |= f32_store_fact(in);
        if (in.argc == 0) continue;
        // Only the uses of a sum's address are asked for, by the folds of
        // sums: most addresses are cells or loaded, and are not counted.
        const uint32_t at = operands[in.args];
        // A rebuilt address, such as a cell's, as most are, is no sum: its
        // definition is not looked up, nor its offset.
        static_assert(!remakes(op::add));
        if (remade_at[at]) continue;
        // Address uses in the block of the sum, where the parts of a sum
        // read by a load and then a store are mostly live anyway.
        if (in.imm > page_limits[in.aux & 0xFF]) continue;
        const uint32_t d = defining(c, at);
        if (d == 0 || insts[d].kind != op::add) continue;
        address_uses[at] += 1;
        w.accessed.push_back(at);
        if (insts[d].block == b) near_uses[at] += 1;
        continue;
      }
      if ((marks & walk_mark::sum) != 0 && in.count != 0 && in.argc == 2 && !real[in.result])
        w.sums.push_back(uint64_t(b) << 32 | i);
    }
    end_slots[b] = s;
    // The values the block's end hands along its edges are counted and
    // listed here, apart from the walk, as a block has one end; and an edge
    // to a block placed at or before this one makes a loop.
    // `ends_block`, on the walk's own columns.
    const uint32_t last = block.last;
    if (last != 0 && last < inst_count && ends(insts[last].kind)) {
      const op end = insts[last].kind;
      cold_end |= end == op::trap || end == op::unreachable;
      auto [e0, e1] = c.edges_of(last);
      for (uint32_t e = e0; e < e1; ++e) {
        const ci::edge& edge = c.edges[e];
        for (uint32_t v : edge.args) {
          count_of[v] += 1;
          passing.emplace_back(v, b);
        }
        const uint32_t t = edge.target;
        if (number[t] > at_order) continue;
        loops.push_back(uint64_t(start_slots[t]) << 32 | s);
        loop_flags[t] |= t == b ? 3 : 1;
      }
    }
    s += 1;
  }
  places = s;
  // Blocks left unplaced are still walked by whoever walks the whole body;
  // when every block is placed there are none.
  if (order.size() != block_count) {
    for (uint32_t b = 0; b < block_count; ++b) {
      if ((b < number.size() && number[b] != none_id) || c.blocks[b].gone) continue;
      for (uint32_t i = c.blocks[b].first; i != 0; i = c.insts[i].next)
        seen |= walk_rows[static_cast<uint8_t>(c.insts[i].kind)].facts | f32_store_fact(c.insts[i]);
    }
  }
  facts = seen & ~walk_fact::all;
  sum_parts = seen & walk_fact::all;

  // Counted over the slots only when the scan first asks whether some
  // slots meet a loop, which it asks in few bodies.
  loop_cover.clear();
  return cold_end;
}

void placing::cover_loops() {
  // A back edge's target lies at or before its jumper, so each loop's head
  // slot is at most its end slot: a run of slots meets a loop exactly when
  // one of its slots lies inside one. Every count past the first is written
  // below, a run at a time.
  ci::size_list(loop_cover, size_t(places) + 2);
  loop_cover[0] = 0;
  // The loops' runs of slots in order of their heads, merged as they
  // overlap: the count is flat between runs and climbs by one a slot
  // inside them, written a run at a time rather than slot by slot.
  auto runs = ci::scratch_list<uint64_t>();
  runs.assign(loops.begin(), loops.end());
  std::sort(runs.begin(), runs.end());
  uint32_t* const cover = loop_cover.data();
  uint32_t covered = 0, slot = 0;  // slots before `slot` are counted
  for (uint64_t run : runs) {
    const uint32_t head = std::max(uint32_t(run >> 32), slot), end = std::min(uint32_t(run), places);
    if (end < head) continue;
    std::fill(cover + slot + 1, cover + head + 1, covered);
    // Four slots a step, as runs are mostly long.
    uint32_t* const at = cover + head + 1;
    const uint32_t count = end + 1 - head;
    uint32_t k = 0;
    for (; k + 4 <= count; k += 4) {
      at[k] = covered + k + 1;
      at[k + 1] = covered + k + 2;
      at[k + 2] = covered + k + 3;
      at[k + 3] = covered + k + 4;
    }
    for (; k < count; ++k) at[k] = covered + k + 1;
    covered += count;
    slot = end + 1;
  }
  std::fill(cover + slot + 1, cover + places + 2, covered);
}

bool placing::cold_last(const ci::code& c) {
  if (order.empty()) return false;
  // Only a trap or an unreachable end makes a block cold, and the blocks
  // that lead only to cold ones: without either no block is.
  bool ending_cold = false;
  for (uint32_t b : order) {
    const uint32_t last = c.blocks[b].last;
    if (!ends_block(c, last)) continue;
    const op kind = c.insts[last].kind;
    if (kind == op::trap || kind == op::unreachable) {
      ending_cold = true;
      break;
    }
  }
  if (!ending_cold) return false;
  auto cold = ci::scratch_list<uint8_t>(c.blocks.size(), 0);
  bool any = false;
  for (uint32_t k = static_cast<uint32_t>(order.size()); k-- > 0;) {
    uint32_t b = order[k];
    uint32_t last = c.blocks[b].last;
    if (!ends_block(c, last)) continue;
    const ci::inst& end = c.insts[last];
    if (end.kind == op::jump || end.kind == op::branch || end.kind == op::switch_) {
      auto [e0, e1] = c.edges_of(last);
      if (e0 == e1) continue;
      bool all = true;
      for (uint32_t e = e0; e < e1 && all; ++e) all = cold[c.edges[e].target] != 0;
      cold[b] = all;
    } else {
      cold[b] = end.kind == op::trap || end.kind == op::unreachable;
    }
    any = any || cold[b];
  }
  if (!any || cold[order[0]]) return false;
  auto moved = ci::scratch_list<uint32_t>();
  moved.reserve(order.size());
  for (uint32_t b : order)
    if (!cold[b]) moved.push_back(b);
  for (uint32_t b : order)
    if (cold[b]) moved.push_back(b);
  for (uint32_t k = 0; k < moved.size(); ++k) {
    order[k] = moved[k];
    number[moved[k]] = k;
  }
  return true;
}

void placing::count_reads(const ci::code& c) {
  // `lay_out` counted the reads as it numbered the slots; what folds
  // changes them.
  folds_past = false;
  fold_all(c);
  flag_overflows(c);
}

namespace {

// Whether the check's condition is a constant other than 0 or'ed in.
bool always_passes(const ci::code& c, uint32_t i) {
  const ci::inst& in = c.insts[i];
  if (in.kind != op::check || in.argc != 1) return false;
  const uint32_t v = c.arg(i, 0);
  if (!c.is_value(v) || c.origins[v].param) return false;
  const uint32_t d = c.origins[v].from;
  if (c.insts[d].kind != op::bor || c.insts[d].argc != 2) return false;
  for (uint32_t k = 0; k < 2; ++k) {
    const std::optional<uint64_t> bits = c.word_constant(c.arg(d, k));
    if (bits && *bits != 0) return true;
  }
  return false;
}

}  // namespace

// A flagged check after another of the same operation on the same values,
// which it cannot fail where that one passed, is folded away: a loop's
// check of what it does not change, repeated in an inner loop.
void placing::drop_repeated_checks(const ci::code& c, std::span<const uint32_t> checks) {
  if (checks.size() < 2) return;
  auto rpo = ci::scratch_list<uint32_t>();
  auto at = ci::scratch_list<uint32_t>();
  c.reverse_postorder(rpo, at);
  auto idom = ci::scratch_list<uint32_t>(c.blocks.size(), none_id);
  c.dominators_into(rpo, at, idom.data());
  const ci::dominance tree(idom);
  // Each check's place in its block.
  auto place = ci::scratch_list<uint32_t>(c.insts.size(), 0);
  for (uint32_t b : order) {
    uint32_t k = 0;
    for (uint32_t i = c.blocks[b].first; i != 0; i = c.insts[i].next) place[i] = k++;
  }
  for (uint32_t j : checks) {
    const flagged& f = flagged_checks[j];
    if (f.kind == flagged_kind::none) continue;
    for (uint32_t i : checks) {
      const flagged& g = flagged_checks[i];
      if (i == j || folded[i] || g.kind != f.kind || g.a != f.a || g.b != f.b) continue;
      const uint32_t bi = c.insts[i].block, bj = c.insts[j].block;
      if (bi == bj ? place[i] < place[j] : tree.holds(bi, bj)) {
        folded[j] = 1;
        break;
      }
    }
  }
}

void placing::flag_overflows(const ci::code& c) {
  // Without a check nothing is flagged, dropped or left the flag to test:
  // both lists are left empty, which every reader takes as none, rather
  // than filled with nothing an instruction long.
  if ((facts & body_fact::checks) == 0) {
    flagged_checks.clear();
    sets_flag_of.clear();
    return;
  }
  ci::fill_list(flagged_checks, c.insts.size(), flagged{});
  const auto folded_value = [&](uint32_t v) {
    return c.is_value(v) && !c.origins[v].param && folded[c.origins[v].from] != 0;
  };
  auto work = ci::scratch_list<uint32_t>();
  auto kept = ci::scratch_list<uint8_t>(c.origins.size(), 0);  // read by a flagged check
  test_shapes shapes;
  // Bounds are worked out at the first check, and only in functions that
  // have one.
  std::optional<value_bounds> known;
  const auto bounded = [&]() -> const value_bounds& {
    if (!known) known = bound_values(c);
    return *known;
  };
  // A check that cannot fail is left out, and the steps of its condition
  // with it.
  const auto drop = [&](uint32_t i) {
    folded[i] = 1;
    work.push_back(i);
  };
  for (uint32_t b : order) {
    for (uint32_t i = c.blocks[b].first; i != 0; i = c.insts[i].next) {
      const ci::inst& in = c.insts[i];
      if (in.kind != op::check || in.argc != 1) continue;
      // A division guard whose divisor is a constant other than -1, or a
      // condition the bounds of its operands decide.
      if (always_passes(c, i) || bounded().holds(c.arg(i, 0))) {
        drop(i);
        continue;
      }
      const flagged f = flagged_operation(c, i, &shapes);
      // An operand folded into its one reader has no place of its own.
      if (f.kind == flagged_kind::none || folded_value(f.a) || folded_value(f.b)) continue;
      if (bounded().cannot_overflow(f)) {
        drop(i);
        continue;
      }
      flagged_checks[i] = f;
      kept[f.a] = kept[f.b] = 1;
      work.push_back(i);
    }
  }
  drop_repeated_checks(c, work);
  // A step goes once every read of it is by a flagged check or by a step
  // that went.
  auto inside = ci::scratch_list<uint32_t>(c.origins.size(), 0);
  const size_t checks = work.size();
  for (size_t k = 0; k < work.size(); ++k) {
    const uint32_t i = work[k];
    for (uint32_t v : c.args_of(i)) {
      if (!c.is_value(v) || c.origins[v].param || kept[v] || ++inside[v] != counts[v]) continue;
      const uint32_t d = c.origins[v].from;
      const ci::inst& in = c.insts[d];
      // A comparison fused into the check goes too.
      if (!is_test_step(in.kind) || remakes(in.kind) || in.count != 1) continue;
      folded[d] = 1;
      folds_past |= reads_past(in);
      work.push_back(d);
    }
  }
  // An operation followed in its block by its check, with only what went
  // and what emits nothing between, may leave the flag for the check to
  // test.
  ci::fill_list(sets_flag_of, c.insts.size(), 0);
  for (size_t k = 0; k < checks; ++k) {
    const uint32_t j = work[k];
    const uint32_t d = flagged_checks[j].made;
    if (folded[j] || folded[d] || flagged_checks[j].kind == flagged_kind::unsigned_product ||
        c.insts[d].block != c.insts[j].block)
      continue;
    uint32_t n = c.insts[d].next;
    while (n != 0 && n != j && (folded[n] || emits_nothing(c.insts[n].kind))) n = c.insts[n].next;
    if (n == j) sets_flag_of[d] = j;
  }
}

namespace {

bool reads_value(const ci::code& c, uint32_t i, uint32_t v) {
  for (uint32_t a : c.args_of(i))
    if (a == v) return true;
  return false;
}

}  // namespace

// A comparison read once, by the branch, check or select right after it, is
// made in that reader.
void placing::foldable(const ci::code& c, uint32_t i) {
  const ci::inst& in = c.insts[i];
  if (in.count == 0) return;
  bool nan_test = (in.kind == op::feq || in.kind == op::fne) && in.argc == 2 && c.arg(i, 0) == c.arg(i, 1);
  if ((classes_of(in.kind) & placement_class::compares) == 0 && !nan_test) return;
  uint32_t n = in.next;
  if (n == 0 || counts[in.result] != 1) return;
  const ci::inst& after = c.insts[n];
  bool fits = after.kind == op::branch || after.kind == op::check ||
              (after.kind == op::select && (real[after.result] == 0 || in.kind == op::flt || in.kind == op::fle));
  if (fits && after.argc >= 1 && c.arg(n, 0) == in.result) folded[i] = 1;
}

void placing::fold_load(const ci::code& c, uint32_t i) {
  const ci::inst& in = c.insts[i];
  // Within the first page, so that the access needs no null test of
  // its own: a null base faults in the reader as it would in the load.
  if (in.kind != op::load || in.count != 1 || in.argc != 1 || in.next == 0) return;
  if (static_cast<ci::access>(in.aux & 0xFF) != ci::access::f64 || in.imm > 4096 - 8) return;
  if (counts[in.result] != 1) return;
  // The reader may come a few steps later when nothing between can fail
  // or touch memory: made at the reader, the load reads the same memory
  // and overtakes no fault (a load folded into a step between stands
  // before this one, and stays before it).
  uint32_t n = in.next;
  for (uint32_t steps = 0; n != 0 && steps < 6 && !reads_value(c, n, in.result); ++steps) {
    if (ci::op_traits(c.insts[n].kind) != ci::trait::pure) {
      n = 0;
      break;
    }
    n = c.insts[n].next;
  }
  if (n == 0 || !reads_value(c, n, in.result)) return;
  const ci::inst& after = c.insts[n];
  if (after.argc != 2) return;
  const bool commutes = after.kind == op::fadd || after.kind == op::fmul;
  if (!commutes && after.kind != op::fsub && after.kind != op::fdiv) return;
  // The second operand of either kind, or the first of a commuting one.
  if (c.arg(n, 1) == in.result || (commutes && c.arg(n, 0) == in.result)) {
    folded[i] = 1;
    folds_past = true;
  }
}

void placing::fold_all(const ci::code& c) {
  placing_lists& w = *lists;
  // Counted by `lay_out`, with the accesses and sums it met.
  uint32_t* const address_uses = w.address_uses.data();
  uint32_t* const near_uses = w.near_uses.data();
  const std::vector<uint32_t>& accessed = w.accessed;
  const std::vector<uint64_t>& sums = w.sums;
  // The body and the lists the folds of sums read, by pointers of their
  // own, as the stores of folds might write a list's own pointer for all
  // the compiler knows.
  const ci::inst* const insts = c.insts.data();
  const uint32_t* const operands = c.operands.data();
  const ci::origin* const origins = c.origins.data();
  const size_t value_count = c.origins.size();
  const uint32_t* const count_of = counts.data();
  const uint8_t* const remade_at = remade.data();
  const uint8_t* const real_at = real.data();
  uint8_t* const folded_at = folded.data();
  // `defining`, and whether the instruction `d` it gives is one of `kind`.
  const auto defined_by = [&](uint32_t v) -> uint32_t {
    return v != 0 && v < value_count && !origins[v].param ? origins[v].from : 0;
  };
  const auto made = [&](uint32_t d, op kind) { return d != 0 && insts[d].kind == kind; };
  // A shift by 1 to 3, made by `d`, that could be the scaled index of the
  // addition.
  auto scaling = [&](uint32_t d) {
    if (!made(d, op::shl) || insts[d].argc != 2) return false;
    const uint32_t shifted = operands[insts[d].args], amount = defined_by(operands[insts[d].args + 1]);
    if (!made(amount, op::iconst)) return false;
    const uint64_t by = insts[amount].imm;
    return by >= 1 && by <= 3 && !remade_at[shifted] && !real_at[shifted];
  };
  // A product by 3, 5 or 9 times 2, 4 or 8, read once in its own block:
  // one lea makes the odd factor and the addition's lea scales it. One
  // made before a loop is not made again in it.
  auto multiple = [&](uint32_t x, uint32_t d, uint32_t block) {
    if (!made(d, op::mul) || count_of[x] != 1 || insts[d].argc != 2) return false;
    if (insts[d].block != block) return false;
    const uint32_t multiplied = operands[insts[d].args], by = defined_by(operands[insts[d].args + 1]);
    if (!made(by, op::iconst)) return false;
    return scaled_multiple(insts[by].imm) != 0 && !remade_at[multiplied] && !real_at[multiplied];
  };
  // The folds that need the counts alone: none of them reads a fold, and
  // no addition reads what they fold.
  for (uint32_t i : w.lone) {
    if (c.insts[i].kind == op::load)
      fold_load(c, i);
    else
      foldable(c, i);
  }
  // Most bodies have no shift, and no product: their sums look for neither.
  const bool shifts = (sum_parts & walk_fact::shifts) != 0, products = (sum_parts & walk_fact::products) != 0;
  // How many additions would take each shift as their first scaled
  // operand: a shift all of whose reads are such is rebuilt in each lea
  // rather than kept in a register of its own.
  uint32_t* const scaled_reads = shifts ? zeroed(w.scaled_reads, c.origins.size()) : nullptr;
  for (uint64_t sum : shifts ? std::span<const uint64_t>(sums) : std::span<const uint64_t>()) {
    const uint32_t* const args = operands + insts[uint32_t(sum)].args;
    for (uint32_t k = 0; k < 2; ++k) {
      if (!scaling(defined_by(args[k]))) continue;
      scaled_reads[args[k]] += 1;
      break;
    }
  }
  bool past = false;
  for (uint64_t sum : sums) {
    const uint32_t b = uint32_t(sum >> 32), i = uint32_t(sum);
    const uint32_t* const args = operands + insts[i].args;
    const uint32_t x = args[0], y = args[1], result = insts[i].result;
    const uint32_t dx = defined_by(x), dy = defined_by(y);
    for (uint32_t k = 0; k < 2 && shifts; ++k) {
      const uint32_t v = k == 0 ? x : y, d = k == 0 ? dx : dy;
      if ((count_of[v] != 1 && count_of[v] != scaled_reads[v]) || !scaling(d)) continue;
      folded_at[d] = 1;
      past = true;
      break;
    }
    bool constant = made(dx, op::iconst) || made(dx, op::fconst) || made(dy, op::iconst) || made(dy, op::fconst);
    // A sum read only as the address of one access, or of a few in its
    // own block as a load and a store of one element are, is rebuilt in
    // each of them.
    const uint32_t near = near_uses[result];
    const bool addressing = (count_of[result] == 1 && address_uses[result] == 1) ||
                            (count_of[result] == near && near >= 2 && near <= 3);
    if (addressing && !constant && (!remade_at[x] || !remade_at[y])) folded_at[i] = past = true;
    // Only a sum selected as an addition takes a product: an address has
    // no room for the product's own lea.
    if (!products || folded_at[i] || folded_at[dx] || folded_at[dy]) continue;
    if (multiple(x, dx, b)) folded_at[dx] = past = true;
    else if (multiple(y, dy, b)) folded_at[dy] = past = true;
  }
  // Every fold of a sum, a shift or a product is read past.
  folds_past |= past;
  // The counts go back to zero for the next function.
  for (uint32_t at : accessed) address_uses[at] = near_uses[at] = 0;
  if (!shifts) return;
  for (uint64_t sum : sums) {
    const uint32_t i = uint32_t(sum);
    scaled_reads[c.arg(i, 0)] = scaled_reads[c.arg(i, 1)] = 0;
  }
}

void placing::begin_hints(const ci::code& c) {
  uint32_t value_count = static_cast<uint32_t>(c.origins.size());
  ci::fill_list(hint, value_count, no_register);
  // Made at the first difference or quotient of reals: most bodies have
  // none, and the scan takes a value past the end as shunning nothing.
  shunned.clear();
  if (!c.blocks.empty()) {
    const ci::ids& params = c.blocks[0].params;
    for (uint32_t j = 0; j < params.size() && j < argument_registers.size(); ++j)
      hint[params[j]] = argument_registers[j];
  }
}

// Out of line, so that the short way keeps to the registers it may use
// without saving any.
[[gnu::noinline]] void placing::note_other_wishes(const ci::code& c, uint32_t i, pair_list& pairs) {
  const ci::inst& in = c.insts[i];
  if (in.kind == op::call || in.kind == op::call_trait || in.kind == op::call_value) {
    uint32_t k0 = in.kind == op::call_value ? 2 : 0;
    for (uint32_t j = 0; j < argument_registers.size() && k0 + j < in.argc; ++j) {
      uint32_t a = c.arg(i, k0 + j);
      if (hint[a] == no_register && !real[a]) hint[a] = argument_registers[j];
    }
  }
  // x - y and x / y in y's register take a move more: x goes in a
  // scratch register first.
  if ((in.kind == op::fsub || in.kind == op::fdiv) && in.count == 1 && in.argc == 2 && c.arg(i, 0) != c.arg(i, 1)) {
    if (shunned.empty()) ci::fill_list(shunned, c.origins.size(), 0);
    shunned[in.result] = c.arg(i, 1);
  }
  uint8_t classes = classes_of(in.kind);
  if ((classes & placement_class::partner) != 0 && in.count != 0 && in.argc == 2) {
    pairs.add(in.result, c.arg(i, 0));
    if ((classes & placement_class::commutes) != 0) pairs.add(in.result, c.arg(i, 1));
  }
}

void placing::note_passes(const ci::code& c, uint32_t end, pair_list& pairs) {
  auto [e0, e1] = c.edges_of(end);
  for (uint32_t e = e0; e < e1; ++e) {
    const ci::edge& edge = c.edges[e];
    const uint32_t* const args = edge.args.data();
    const uint32_t arg_count = edge.args.size();
    const ci::ids& params = c.blocks[edge.target].params;
    const uint32_t* const targets = params.data();
    const uint32_t n = std::min(params.size(), arg_count);
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t param = targets[k], a = args[k];
      if (param == a) continue;
      pairs.add(param, a);
      pairs.add(a, param);
    }
  }
}

void placing::end_hints(const ci::code& c, std::span<const std::pair<uint32_t, uint32_t>> pairs) {
  fill_none(partner_first, c.origins.size());
  const uint32_t count = static_cast<uint32_t>(pairs.size());
  // Written in full by the walk below.
  ci::size_list(partner_next, count);
  ci::size_list(partner_values, count);
  uint32_t* const first = partner_first.data();
  uint32_t* const next = partner_next.data();
  uint32_t* const values = partner_values.data();
  // Each pair goes in front of its value's chain, the last first, so that
  // each chain runs in the order the pairs were noted.
  for (uint32_t k = count; k-- > 0;) {
    const auto [x, y] = pairs[k];
    next[k] = first[x];
    first[x] = k;
    values[k] = y;
  }
}

void placing::choose() {
  uint32_t values = this->value_count();
  fill_none(slot_of, values);
  // Every piece is on its value's chain: the lists are made their full
  // size at once and written in place.
  const size_t pieces = intervals.size();
  ci::size_list(child_starts, pieces);
  ci::size_list(child_ends, pieces);
  child_locs.resize(pieces);
  uint32_t* const starts = child_starts.data();
  uint32_t* const ends = child_ends.data();
  loc* const locs = child_locs.data();
  const interval* const all = intervals.data();
  const uint32_t known = static_cast<uint32_t>(std::min<size_t>(values, heads.size()));
  uint32_t made = 0;
  slot_count = 0;
  const auto locate = [&](const interval& iv, uint32_t v) {
    loc at;
    if (iv.stacked) {
      at = loc::slot_of(v);
      if (slot_of[v] == none_id) {
        slot_of[v] = slot_count;
        slot_count += bytes[v] / 8;
      }
    } else if (iv.reg != no_register) {
      at = real[v] ? loc::in_xmm(iv.reg) : loc::in_gpr(iv.reg);
    }
    starts[made] = iv.start;
    ends[made] = iv.end;
    locs[made] = at;
    ++made;
  };
  if (pieces == first_pieces) {
    // Nothing was split, as in most bodies: every value has at most its
    // first piece, and `live` made those in order of their values, noting
    // where each value's pieces begin, so the pieces are taken as they stand
    // rather than through every value's chain.
    for (uint32_t piece = 0; piece < pieces; ++piece) locate(all[piece], all[piece].value);
  } else {
    // Every value's entry is written, and the pieces up to the count made.
    ci::size_list(child_first, size_t(values) + 1);
    uint32_t* const first = child_first.data();
    for (uint32_t v = 0; v < values; ++v) {
      first[v] = made;
      for (uint32_t piece = v < known ? heads[v] : none_id; piece != none_id && made < pieces; piece = all[piece].next)
        locate(all[piece], v);
    }
  }
  child_first[values] = made;
  child_starts.resize(made);
  child_ends.resize(made);
  child_locs.resize(made);
}

placing place_values(const ci::code& c, std::span<const uint8_t> memory) {
  placing p;
  place_values_into(p, c, memory);
  return p;
}

void place_values_into(placing& p, const ci::code& c, std::span<const uint8_t> memory, placing_lists* lists) {
  // Lists of its own only for a placement made without a placer.
  std::optional<placing_lists> own;
  p.lists = lists != nullptr ? lists : &own.emplace();
  p.lay_out(c, memory);
  p.count_reads(c);
  p.read_all(c);
  p.live(c);
  p.scan();
  p.choose();
  p.resolve(c);
  p.lists->trim();
  p.lists = nullptr;
}

void placing_lists::trim() {
  // About the lists of a function of some thousands of instructions.
  constexpr size_t kept_bytes = size_t(1) << 16;
  auto trim_one = [&](auto& list) {
    if (list.capacity() * sizeof(list[0]) > kept_bytes) std::remove_reference_t<decltype(list)>().swap(list);
  };
  trim_one(address_uses);
  trim_one(near_uses);
  trim_one(scaled_reads);
  trim_one(head_slots);
  trim_one(gapped);
  trim_one(cleared);
  trim_one(accessed);
  trim_one(lone);
  trim_one(sums);
  trim_one(found);
  trim_one(merged);
  trim_one(pairs);
  trim_one(live_into);
  trim_one(block_heads);
  trim_one(passing);
  trim_one(stores);
  trim_one(between);
  trim_one(loop_lo);
  trim_one(loop_hi);
  for (int k = 0; k < 2; ++k) {
    trim_one(firsts[k]);
    trim_one(active[k]);
    trim_one(inactive[k]);
  }
}

uint32_t incoming(const compiler::program& program, uint32_t function, scratch_vector<uint8_t>& memory,
                  scratch_vector<uint64_t>& sizes) {
  const compiler::function& fn = program.functions[function];
  if (fn.signature < program.signatures.size()) {
    // At most two entries a parameter, and one for the closure: room made
    // once rather than as the lists grow.
    const size_t most = memory.size() + 2 * program.signatures[fn.signature].params.size() + 1;
    memory.reserve(most);
    sizes.reserve(most);
    for (uint32_t l : program.signatures[fn.signature].params) {
      const compiler::layout& shape = program.layouts[l];
      switch (shape.kind) {
        case compiler::lk::fixed:
        case compiler::lk::record:
        case compiler::lk::variant:
          memory.push_back(1);
          sizes.push_back(shape.size);
          break;
        case compiler::lk::empty: break;
        case compiler::lk::trait_reference:
        case compiler::lk::function:
          for (int k = 0; k < 2; ++k) {
            memory.push_back(0);
            sizes.push_back(0);
          }
          break;
        default:
          memory.push_back(0);
          sizes.push_back(0);
          break;
      }
    }
  }
  if (fn.closure) {
    memory.push_back(0);
    sizes.push_back(0);
  }
  return static_cast<uint32_t>(memory.size());
}

placed_function place_function(const compiler::program& program, uint32_t function, bool verify,
                               placing_lists* lists) {
  placed_function made;
  incoming(program, function, made.memory, made.sizes);
  const ci::code& body = program.functions[function].body;
  // Placed where it is kept: moving a placement moves every one of its lists.
  place_values_into(made.placed, body, made.memory, lists);
  if (verify) made.found = check_placing(made.placed, body);
  return made;
}

}  // namespace native
