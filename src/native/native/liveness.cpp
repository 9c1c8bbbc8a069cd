// Reads and liveness of a placement: which values each instruction really
// reads once folded instructions are merged into their readers, the read
// positions of every value, its live ranges, its first piece, and the values
// live into each block.
#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <optional>

#include "compiler/intermediate/liveness.h"
#include "native/native/placing.h"

namespace native {

using ci::op;

uint32_t placing::reader_of(const ci::code& c, uint32_t i) const {
  const ci::inst& in = c.insts[i];
  if ((in.kind != op::branch && in.kind != op::check && in.kind != op::select) || in.argc == 0) return i;
  uint32_t v = c.arg(i, 0);
  if (!c.is_value(v) || c.origins[v].param) return i;
  uint32_t d = c.origins[v].from;
  // Only a quotient's reader may test its dividend in its place.
  if (d != 0 && c.insts[d].kind == op::divu)
    if (const uint32_t division = dividend_test(c, i)) return division;
  return d != 0 && folded[d] ? d : i;
}

uint32_t dividend_test(const ci::code& c, uint32_t branch) {
  const ci::inst& in = c.insts[branch];
  if (in.kind != op::branch || in.argc != 1) return 0;
  const uint32_t v = c.arg(branch, 0);
  if (!c.is_value(v) || c.origins[v].param) return 0;
  const uint32_t d = c.origins[v].from;
  if (d == 0 || c.insts[d].kind != op::divu || c.insts[d].argc != 2 || c.insts[d].block != in.block) return 0;
  const uint32_t divisor = c.arg(d, 1);
  if (!c.is_value(divisor) || c.origins[divisor].param) return 0;
  const ci::inst& made = c.insts[c.origins[divisor].from];
  return made.kind == op::iconst && made.imm != 0 ? d : 0;
}

namespace {

// Per operation byte: whether an instruction of it may be read where another
// stands or redo a flagged operation, which only branches, checks and
// selects do.
constexpr auto read_apart = [] {
  std::array<bool, 256> t{};
  for (op kind : {op::branch, op::check, op::select}) t[static_cast<uint8_t>(kind)] = true;
  return t;
}();

// Per operation byte, what the walk of `read_all` looks at an instruction
// for, one read for both: 1 when it may be read apart, 2 when it is `wished`.
constexpr auto read_looks = [] {
  std::array<uint8_t, 256> t{};
  for (uint32_t k = 0; k < t.size(); k++) t[k] = (read_apart[k] ? 1 : 0) | (wished_kinds[k] ? 2 : 0);
  return t;
}();

template <class F>
void through_folded(const ci::code& c, std::span<const uint8_t> folded, uint32_t value, F& take);

// The values read when `value` is read, handed to `take` in order: through
// folded loads, additions and shifts to their operands. Most values are made
// by no folded instruction and are taken here, without a call.
template <class F>
[[gnu::always_inline]] inline void each_read_through(const ci::code& c, std::span<const uint8_t> folded,
                                                     uint32_t value, F& take) {
  if (c.is_value(value) && !c.origins[value].param) {
    const uint32_t d = c.origins[value].from;
    if (d != 0 && folded[d]) {
      through_folded(c, folded, value, take);
      return;
    }
  }
  take(value);
}

// `value`, made by a folded instruction, read through it.
template <class F>
void through_folded(const ci::code& c, std::span<const uint8_t> folded, uint32_t value, F& take) {
  const uint32_t d = c.origins[value].from;
  const ci::inst& in = c.insts[d];
  if (!reads_past(in)) {
    take(value);
  } else if (in.kind == op::load) {
    // A folded load is read where its reader stands, and so its address.
    each_read_through(c, folded, c.arg(d, 0), take);
  } else if (in.kind == op::add) {
    // A folded addition is never an operand of another folded addition
    // (its one read is an address use), so this goes three deep at most,
    // from a folded load.
    each_read_through(c, folded, c.arg(d, 0), take);
    each_read_through(c, folded, c.arg(d, 1), take);
  } else {
    // A shift or a product.
    take(c.arg(d, 0));
  }
}

// The values instruction `i` reads at its read position, handed to `take`
// in order. `flagging`: some check of the body may be flagged.
template <class F>
void each_read_by(const placing& p, const ci::code& c, uint32_t i, F& take, bool flagging = true) {
  if (flagging && i < p.flagged_checks.size() && p.flagged_checks[i].kind != flagged_kind::none) {
    take(p.flagged_checks[i].a);
    take(p.flagged_checks[i].b);
    return;
  }
  // Only branches, checks and selects may be read where another stands.
  const op kind = c.insts[i].kind;
  const uint32_t r = kind == op::branch || kind == op::check || kind == op::select ? p.reader_of(c, i) : i;
  for (uint32_t v : c.args_of(r)) each_read_through(c, p.folded, v, take);
  if (r != i && c.insts[i].kind == op::select && c.insts[i].argc >= 3) {
    each_read_through(c, p.folded, c.arg(i, 1), take);
    each_read_through(c, p.folded, c.arg(i, 2), take);
  }
}

}  // namespace

void placing::read_through(const ci::code& c, uint32_t value, scratch_vector<uint32_t>& out) const {
  auto take = [&](uint32_t v) { out.push_back(v); };
  each_read_through(c, folded, value, take);
}

void placing::read_by(const ci::code& c, uint32_t i, scratch_vector<uint32_t>& out) const {
  out.clear();
  auto take = [&](uint32_t v) { out.push_back(v); };
  each_read_by(*this, c, i, take);
}

namespace {

// The reads grouped from a list of every (value, position) read, found on a
// walk of their own: for a body some value of which is read more often than
// its operand and edge lists name it. Out of line, as few bodies come here.
[[gnu::noinline]] void group_found(placing& p, const ci::code& c, std::vector<uint64_t>& found, bool flagging) {
  found.clear();
  for (uint32_t b : p.order) {
    for (uint32_t i = c.blocks[b].first; i != 0; i = c.insts[i].next) {
      if (p.folded[i]) continue;
      const uint64_t at = p.slots[i] * 4 + 1;
      auto take = [&](uint32_t v) { found.push_back(uint64_t(v) << 32 | at); };
      each_read_by(p, c, i, take, flagging);
    }
  }
  p.reads.reset(static_cast<uint32_t>(c.origins.size()));
  for (uint64_t r : found) p.reads.count(uint32_t(r >> 32));
  p.reads.seal();
  for (uint64_t r : found) p.reads.put(uint32_t(r >> 32), uint32_t(r));
}

}  // namespace

void placing::read_all(const ci::code& c) {
  // Each value gets room for as many reads as its operand and edge lists
  // name, which most are read at most (a value handed along an edge is not
  // read there), and the walk puts each read in place as it finds it. A
  // value read through a folded sum at several accesses, or by a check that
  // redoes its operation, may outgrow its room: then the reads are found
  // again and grouped from a list.
  const uint32_t value_count = static_cast<uint32_t>(c.origins.size());
  // The starts and ends are made on one pass, and no list is zeroed first:
  // every start and end is written here, and an item only where it is put.
  ci::size_list(reads.starts, size_t(value_count) + 1);
  ci::size_list(reads.filled, value_count);
  uint32_t* const room = reads.starts.data();
  uint32_t* const filled = reads.filled.data();
  const uint32_t* const count_of = counts.data();
  uint32_t room_taken = 0;
  uint32_t v = 0;
  // Four values a step: the sums of the counts before each, made in the
  // vector by two shifted adds, and the sum before all four added in.
  __m128i before = _mm_setzero_si128();
  for (; v + 4 <= value_count; v += 4) {
    __m128i sums = _mm_loadu_si128(reinterpret_cast<const __m128i*>(count_of + v));
    sums = _mm_add_epi32(sums, _mm_slli_si128(sums, 4));
    sums = _mm_add_epi32(sums, _mm_slli_si128(sums, 8));
    const __m128i starts = _mm_add_epi32(_mm_slli_si128(sums, 4), before);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(room + v), starts);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(filled + v), starts);
    before = _mm_shuffle_epi32(_mm_add_epi32(sums, before), _MM_SHUFFLE(3, 3, 3, 3));
  }
  room_taken = static_cast<uint32_t>(_mm_cvtsi128_si32(before));
  for (; v < value_count; ++v) {
    room[v] = room_taken;
    filled[v] = room_taken;
    room_taken += count_of[v];
  }
  room[value_count] = room_taken;
  ci::size_list(reads.items, room_taken);
  reads.sealed = true;
  uint32_t* const items = reads.items.data();
  bool outgrown = false;
  // A body without checks has none flagged: its instructions skip the look.
  const bool flagging = (facts & body_fact::checks) != 0;
  // The register wishes are found on the same walk: they look at the same
  // instructions, and nothing between asks for them. The blocks that pass
  // each value on an edge are chained after it, from what `lay_out` listed.
  begin_hints(c);
  const std::vector<std::pair<uint32_t, uint32_t>>& passing = lists->passing;
  // The entries of `passing` before the block the walk is at.
  size_t passes_before = 0;
  // The placer's list, whose old pairs are written over before they are read.
  pair_list pairs;
  pairs.items.swap(lists->pairs);
  if (pairs.items.size() < c.insts.size()) pairs.items.resize(c.insts.size());
  // The columns the walk reads, held apart from the lists it writes: the
  // byte stores of the wishes would have them all read again otherwise.
  const ci::inst* const insts = c.insts.data();
  const uint32_t* const operands = c.operands.data();
  const ci::origin* const origins = c.origins.data();
  const uint8_t* const folded_at = folded.data();
  // One compare for `c.is_value`: 0 wraps around past every value.
  const uint32_t values_past_none = std::max(value_count, 1u) - 1;
  // The walk, made three times: with `past`, for a body that reads some
  // plain operand past its folded maker; without, for one whose plain
  // operands are all read as they stand, which look up no maker. Without
  // `past`, and with no check and no unsigned division, every read is of
  // an operand list's entry, each read once at most: no value outgrows its
  // room, and the walk puts each read without asking.
  const auto walk = [&]<bool past, bool bounded>() __attribute__((always_inline)) {
    // Puts a read in place: inlined, as it runs for every read of the function.
    const auto put = [items, filled, room, &outgrown](uint32_t v, uint32_t at) __attribute__((always_inline)) {
      uint32_t& end = filled[v];
      if (!bounded)
        items[end++] = at;
      else if (end != room[v + 1])
        items[end++] = at;
      else
        outgrown = true;
    };
    for (uint32_t b : order) {
      // A block's instructions take the slots after its head slot in turn,
      // folded ones too: each read position is the one before it plus a slot.
      uint32_t at = start_slots[b] * 4 + 1;
      for (uint32_t i = c.blocks[b].first; i != 0; i = insts[i].next) {
        at += 4;
        if (folded_at[i]) continue;
        const ci::inst& in = insts[i];
        const op kind = in.kind;
        const uint8_t looks = read_looks[static_cast<uint8_t>(kind)];
        if ((looks & 1) != 0) {
          auto take = [&put, at](uint32_t v) { put(v, at); };
          each_read_by(*this, c, i, take, flagging);
        } else {
          for (const uint32_t *a = operands + in.args, *last = a + in.argc; a != last; ++a) {
            const uint32_t v = *a;
            // An operand made by a folded instruction, which few are, is read
            // through it.
            if (past && v - 1 < values_past_none && !origins[v].param) {
              const uint32_t d = origins[v].from;
              if (d != 0 && folded_at[d]) {
                auto take = [&put, at](uint32_t u) { put(u, at); };
                through_folded(c, folded, v, take);
                continue;
              }
            }
            put(v, at);
          }
        }
        // Most instructions are none of those the wishes look at.
        if ((looks & 2) != 0) note_wishes(c, i, pairs);
      }
      // Only an end whose edges pass values makes partners, as most ends'
      // edges pass none: such a block's entries come next in `passing`.
      if (passes_before < passing.size() && passing[passes_before].second == b) {
        note_passes(c, c.blocks[b].last, pairs);
        while (passes_before < passing.size() && passing[passes_before].second == b) ++passes_before;
      }
    }
  };
  // Most bodies fold only comparisons into their branches, and read every
  // other operand as it stands.
  if (folds_past)
    walk.template operator()<true, true>();
  else if ((facts & (body_fact::checks | body_fact::divides)) != 0)
    walk.template operator()<false, true>();
  else
    walk.template operator()<false, false>();
  end_hints(c, std::span(pairs.items.data(), pairs.count));
  // Each pass goes in front of its value's chain, the last first, so that
  // each chain runs in block order.
  fill_none(pass_first, c.origins.size());
  ci::size_list(pass_next, passing.size());
  ci::size_list(pass_blocks, passing.size());
  for (uint32_t k = static_cast<uint32_t>(passing.size()); k-- > 0;) {
    const auto [v, b] = passing[k];
    pass_next[k] = pass_first[v];
    pass_first[v] = k;
    pass_blocks[k] = b;
  }
  pairs.items.swap(lists->pairs);
  if (outgrown) group_found(*this, c, lists->found, flagging);
}

void placing::live(const ci::code& c) {
  uint32_t value_count = static_cast<uint32_t>(c.origins.size());
  uint32_t block_count = static_cast<uint32_t>(c.blocks.size());
  fill_none(heads, value_count);
  // Whether a value lives in a loop is worked out when the scan first asks,
  // as it asks of few values: the list is made at the first asking.
  looped.clear();
  ranges.clear();
  intervals.clear();
  // The scan takes the first pieces of each class in order of their values,
  // the order they are made in here: they are listed as they are made, in
  // room for every value.
  for (std::vector<uint64_t>& list : lists->firsts)
    if (list.size() < value_count) list.resize(value_count);
  uint64_t* const first_words = lists->firsts[0].data();
  uint64_t* const first_reals = lists->firsts[1].data();
  uint32_t word_count = 0, real_count = 0;
  // At most one piece a value before any split, each written in full in
  // its place below; and about one range a value.
  ci::size_list(intervals, value_count);
  interval* const made = intervals.data();
  ranges.reserve(value_count);

  // The head slots of the blocks in placement order, ascending, made when a
  // value read outside its own block first asks for them: a read's block is
  // found by a search of these rather than in a table of every slot.
  std::vector<uint32_t>& heads_in_order = lists->block_heads;
  heads_in_order.clear();
  // The block of the read at `position`: `guess`, without a search, when it
  // holds the position, as the value's own block or that of its read before
  // often does. Else a read past the guess is mostly in the block placed
  // next, and is looked for only among the blocks past the guess; one before
  // it only among those before.
  const auto block_at = [&](uint32_t position, uint32_t guess) {
    const uint32_t slot = position / 4;
    if (slot >= start_slots[guess] && slot <= end_slots[guess]) return guess;
    const size_t n = number[guess];
    const auto heads = heads_in_order.begin();
    if (slot > end_slots[guess]) {
      if (n + 1 < order.size()) {
        const uint32_t next = order[n + 1];
        if (slot >= start_slots[next] && slot <= end_slots[next]) return next;
      }
      const auto after = std::upper_bound(heads + ptrdiff_t(n + 1), heads_in_order.end(), slot);
      return order[size_t(after - heads) - 1];
    }
    const auto after = std::upper_bound(heads, heads + ptrdiff_t(n), slot);
    return order[size_t(after - heads) - 1];
  };

  std::vector<std::pair<uint32_t, uint32_t>>& pairs = lists->live_into;  // (block, value) live into the block
  pairs.clear();
  // Made at the first value that needs a walk, as many bodies have none.
  std::optional<ci::live_walk> walking;
  // The reads are sealed, keyed by value, and left as they are by the walk
  // below: a value's reads are read from their columns straight, and so are
  // the chains of the blocks that pass it on an edge.
  const uint32_t* const read_items = reads.items.data();
  const uint32_t* const read_from = reads.starts.data();
  const uint32_t* const read_to = reads.filled.data();
  const bool keyed = reads.sealed && reads.keys() == value_count && pass_first.size() == value_count;
  const uint32_t* const passes_from = pass_first.data();
  // The ranges of value `v` read or passed on past its own block, found by a
  // walk of the blocks back from its reads; whether there are any. Out of
  // line, as few values need a walk, so that the loop over the values keeps
  // its words in registers.
  const auto walk_ranges = [&](uint32_t v, uint32_t home, std::span<const uint32_t> at,
                               uint32_t passed) __attribute__((noinline)) {
    // Read in its own block and passed on that block's edges alone, as a
    // value carried round a loop or into a join mostly is: live from the
    // definition to past the block's end, as a walk would find, without one.
    bool home_alone = at.empty() || (at.front() / 4 >= start_slots[home] && at.back() / 4 <= end_slots[home]);
    if (home_alone) {
      uint32_t k = passed;
      while (k != none_id && pass_blocks[k] == home) k = pass_next[k];
      home_alone = k == none_id;
    }
    const uint32_t home_only[1] = {home};
    std::span<const uint32_t> in_order = home_only;
    if (!home_alone) {
      if (!walking) walking.emplace(compiler::own_arena(), block_count);
      ci::live_walk& walk = *walking;
      if (heads_in_order.empty()) {
        heads_in_order.resize(order.size());
        for (size_t k = 0; k < order.size(); ++k) heads_in_order[k] = start_slots[order[k]];
      }
      walk.begin(v, home);
      uint32_t block = home;
      for (uint32_t position : at) {
        block = block_at(position, block);
        walk.read(block, position);
      }
      for (uint32_t k = passed; k != none_id; k = pass_next[k]) walk.read_out(pass_blocks[k]);
      walk.walk(c, number, true);
      // The walk's own list is put in order where it lies, as nothing reads
      // it again before the next walk; a value live in one block alone, as
      // most are, needs no sort.
      if (walk.touched.size() > 1)
        std::sort(walk.touched.begin(), walk.touched.end(),
                  [&](uint32_t x, uint32_t y) { return number[x] < number[y]; });
      in_order = walk.touched;
    }
    const size_t first = ranges.size();
    for (uint32_t e : in_order) {
      // Home alone, the value lives to the end of its block, as a walk
      // would find, and no other block is in the list: none was walked.
      const ci::block_reach* const reach = home_alone ? nullptr : &walking->reaches[e];
      uint32_t from = e == home ? def_at[v] : start_slots[e] * 4;
      uint32_t to = home_alone || reach->out ? end_slots[e] * 4 + 4 : reach->ends;
      if (from >= to) continue;
      if (e != home && reach->into) pairs.push_back({e, v});
      if (ranges.size() > first && ranges.back().to == from)
        ranges.back().to = to;
      else
        ranges.push_back({from, to});
    }
    return ranges.size() != first;
  };
  // The columns the loop reads, held apart from the lists it writes: a byte
  // stored to a piece would have them all read again.
  const uint8_t* const remade_of = remade.data();
  const uint32_t* const number_of = number.data();
  const uint32_t* const start_of = start_slots.data();
  const uint32_t* const end_of = end_slots.data();
  const uint32_t* const def_of = def_at.data();
  const uint8_t* const real_of = real.data();
  uint32_t* const head_of = heads.data();
  // Each value's first piece among the pieces in value order, as `choose`
  // lists them when the scan splits none: written here, where the pieces
  // are made in that order, rather than by a walk of every value there.
  ci::size_list(child_first, size_t(value_count) + 1);
  uint32_t* const first_of = child_first.data();
  first_of[0] = 0;
  uint32_t pieces = 0;  // as many as `intervals` holds
  // As many as `ranges` holds, kept apart so that the loop does not ask the
  // list for its size at every value.
  uint32_t range_count = static_cast<uint32_t>(ranges.size());
  for (uint32_t v = 1; v < value_count; ++v) {
    first_of[v] = pieces;
    if (remade_of[v]) continue;
    // A value nothing reads is passed over before its block is looked up.
    const std::span<const uint32_t> at =
        keyed ? std::span<const uint32_t>(read_items + read_from[v], read_to[v] - read_from[v]) : reads.of(v);
    const uint32_t passed = keyed ? passes_from[v] : first_pass(v);  // none_id: on no edge
    if (at.empty() && passed == none_id) continue;
    uint32_t home = c.home_of(v);
    if (home >= block_count || number_of[home] == none_id) continue;
    const uint32_t first = range_count;
    uint32_t from, to;
    if (passed == none_id && at.front() / 4 >= start_of[home] && at.back() / 4 <= end_of[home]) {
      // Read in its own block alone, as most values are: one range from the
      // definition to the last read, with no walk of the blocks. The reads
      // are ascending, so the last is the largest.
      from = def_of[v];
      to = at.back() + 1;
      if (from >= to) continue;
      ranges.push_back({from, to});
      range_count += 1;
    } else {
      if (!walk_ranges(v, home, at, passed)) continue;
      range_count = static_cast<uint32_t>(ranges.size());
      from = ranges[first].from;
      to = ranges[range_count - 1].to;
    }
    const uint32_t last = range_count - 1;
    const uint32_t piece = pieces++;
    head_of[v] = piece;
    const uint64_t key = uint64_t(from) << 32 | piece;
    if (real_of[v] != 0)
      first_reals[real_count++] = key;
    else
      first_words[word_count++] = key;
    interval& iv = made[piece];
    iv.value = v;
    iv.first = first;
    iv.last = last;
    iv.start = from;
    iv.end = to;
    iv.use_lo = 0;
    iv.use_hi = static_cast<uint32_t>(at.size());
    iv.reg = no_register;
    iv.stacked = false;
    iv.next = none_id;
    iv.cursor = first;
  }

  first_of[value_count] = pieces;
  intervals.resize(pieces);
  first_pieces = pieces;
  lists->first_count[0] = word_count;
  lists->first_count[1] = real_count;
  // Most bodies have no value live into a block: then the groups take no
  // keys, and every block reads as having none all the same.
  liveins.reset(pairs.empty() ? 0 : block_count);
  for (auto [b, v] : pairs) liveins.count(b);
  liveins.seal();
  for (auto [b, v] : pairs) liveins.put(b, v);
}

bool placing::in_loop(uint32_t value) {
  if (value >= value_count()) return false;
  if (looped.empty()) ci::fill_list(looped, value_count(), 0);
  if (looped[value] == 0) {
    // The value's ranges are those of its pieces, which splits share out
    // in order without changing any: from the first of its first piece to
    // the last of its last.
    bool meets = false;
    const uint32_t head = value < heads.size() ? heads[value] : none_id;
    if (head != none_id && !loops.empty()) {
      uint32_t piece = head;
      while (intervals[piece].next != none_id) piece = intervals[piece].next;
      for (uint32_t k = intervals[head].first, last = intervals[piece].last; k <= last && !meets; ++k)
        meets = meets_loop(ranges[k].from / 4, (ranges[k].to + 3) / 4);
    }
    looped[value] = meets ? 2 : 1;
  }
  return looped[value] == 2;
}

}  // namespace native
