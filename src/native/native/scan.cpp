// Linear scan with lifetime holes, splitting and spilling, once over the
// general registers and once over the vector registers. Pieces are taken in
// order of their start; each gets a register or its value's frame slot, and
// pieces split off go back into the scan.
#include <algorithm>
#include <bit>
#include <functional>

#include "native/native/placing.h"

namespace native {

namespace {

constexpr uint32_t far_ = 0xFFFFFFFFu;

constexpr bool kept(bool real, uint8_t r) { return !real && kept_across_calls(r); }

// The registers of a pass, in allocation order.
constexpr std::span<const uint8_t> pass_registers(bool real) {
  if (real) return vector_order;
  return general_order;
}

// What every piece of a pass asks of its registers, the same in every
// function: whether each is kept across calls, and the pass's registers
// destroyed by calls (tier 0) and kept (tier 1), each in allocation order.
struct register_table {
  bool kept_by[16] = {};
  uint32_t kept_mask[16] = {};  // all ones for a register kept across calls
  uint8_t tiers[2][16] = {};
  uint8_t tier_size[2] = {};
  // Each register's bit by its place in the tiers: bit n for entry n of
  // tier 0, bit 16 + n for entry n of tier 1; 0 for one outside the pass.
  uint32_t tier_bit[16] = {};
  uint32_t all_bits = 0, kept_bits = 0;
};

constexpr register_table table_of(bool real) {
  register_table t;
  for (uint8_t r : pass_registers(real)) {
    t.kept_by[r] = kept(real, r);
    t.kept_mask[r] = t.kept_by[r] ? ~0u : 0u;
    const int tier = t.kept_by[r] ? 1 : 0;
    t.tier_bit[r] = uint32_t(1) << (16 * tier + t.tier_size[tier]);
    t.all_bits |= t.tier_bit[r];
    if (t.kept_by[r]) t.kept_bits |= t.tier_bit[r];
    t.tiers[tier][t.tier_size[tier]++] = r;
  }
  return t;
}

constexpr register_table register_tables[2] = {table_of(false), table_of(true)};

// The piece being placed: its bounds, the first call clobber inside it,
// and until where each register is free of other pieces and of calls.
struct placing_piece {
  uint32_t i = 0, s = 0, e = 0, value = 0;
  uint32_t clobber = far_;
  uint32_t w = 0;           // the clobber's slot, as a position
  bool at_clobber = false;  // the piece starts in the clobber's slot
  bool crosses = false;     // the piece lives across the clobber
  uint32_t clobbered = far_;  // the clobber limit of a register calls destroy
  // Set for all sixteen registers at once (by `find_free`), as a blend the
  // compiler makes of whole vectors; only the pass's are read.
  uint32_t free_until[16];
  // The `tier_bit`s of the registers free for good.
  uint32_t free_for_good = 0;
};

// The scan of one class, made for each, so that what the class asks of its
// registers is known as the code for it is made rather than read for every
// piece.
template <bool real>
struct scanning {
  placing& p;
  static constexpr std::span<const uint8_t> order_of = pass_registers(real);  // in allocation order
  static constexpr const register_table& regs = register_tables[real ? 1 : 0];
  // The pieces to place, as start << 32 | piece: the first pieces sorted,
  // taken from `next_first` on, and the pieces split off since in a
  // min-heap. The keys are all different, so taking the smaller of the two
  // fronts gives the order one heap of them all would.
  // `firsts`, `active` and `inactive` are the placer's, lent for the scan.
  std::vector<uint64_t> firsts{};
  size_t first_count = 0;  // the entries of `firsts` that are pieces
  size_t next_first = 0;
  // The calls before the start of the piece last placed: pieces mostly come
  // in order of their starts, so each search for a clobber begins here.
  size_t clobbers_before = 0;
  scratch_vector<uint64_t> heap = ci::scratch_list<uint64_t>();
  std::vector<uint32_t> active{};
  std::vector<uint32_t> inactive{};

  interval& at(uint32_t i) { return p.intervals[i]; }
  // Until where register r is free of calls alone.
  uint32_t bound(const placing_piece& c, uint8_t r) const { return regs.kept_by[r] ? far_ : c.clobbered; }

  // One piece, the next by its start: a register or its frame slot, by the
  // first of these steps that places it.
  // Inlined into `run`, its one caller, which would otherwise call it for
  // every piece.
  [[gnu::always_inline]] inline void place(uint32_t i);
  // Every piece of the class, with the placer's lists of entry `k` lent:
  // a function of its own for each class, each holding its steps inline.
  [[gnu::noinline]] void run(placing_lists& w, int k);
  void find_clobber(placing_piece& c);
  void find_free(placing_piece& c);
  template <class Take>
  bool each_wish(const placing_piece& c, bool partners_only, Take take);
  uint32_t wishes_of(const placing_piece& c, uint8_t* wishes, bool partners_only = false);
  bool take_wished(const placing_piece& c);
  bool take_wished_past_loop(const placing_piece& c);
  bool take_free(const placing_piece& c);
  bool take_kept(const placing_piece& c, uint32_t weight, uint32_t use);
  bool take_until_busy(const placing_piece& c, uint32_t use);
  void evict_or_spill(const placing_piece& c, uint32_t weight, uint32_t use);
  void hold(uint32_t i, uint8_t r) {
    at(i).reg = r;
    active.push_back(i);
  }

  void push(uint32_t i) {
    heap.push_back(uint64_t(at(i).start) << 32 | i);
    std::push_heap(heap.begin(), heap.end(), std::greater<>());
  }
  // The next piece into `i`; false once none is left. The list and the
  // heap are each looked at once a piece.
  bool pop(uint32_t& i) {
    if (next_first < first_count && (heap.empty() || firsts[next_first] < heap.front())) {
      i = uint32_t(firsts[next_first++]);
      return true;
    }
    if (heap.empty()) return false;
    std::pop_heap(heap.begin(), heap.end(), std::greater<>());
    i = uint32_t(heap.back());
    heap.pop_back();
    return true;
  }
};

// The bounds of range k of piece i: a piece may start or end inside its
// first or last range.
uint32_t range_lo(const placing& p, uint32_t i, uint32_t k) {
  const interval& iv = p.intervals[i];
  return k == iv.first ? iv.start : p.ranges[k].from;
}
uint32_t range_hi(const placing& p, uint32_t i, uint32_t k) {
  const interval& iv = p.intervals[i];
  return k == iv.last ? iv.end : p.ranges[k].to;
}

// Inlined into the scan, which calls it twice for every piece, mostly with
// nothing to move.
[[gnu::always_inline]] inline void sweep(placing& p, std::vector<uint32_t>& to, uint32_t position,
                                         std::vector<uint32_t>& from, bool covering) {
  if (from.empty()) return;
  size_t keep = 0;
  for (size_t n = 0; n < from.size(); ++n) {
    uint32_t i = from[n];
    interval& iv = p.intervals[i];
    if (position >= iv.end) continue;
    while (iv.cursor < iv.last && range_hi(p, i, iv.cursor) <= position) ++iv.cursor;
    bool inside = range_lo(p, i, iv.cursor) <= position;
    if (inside == covering)
      to.push_back(i);
    else
      from[keep++] = i;
  }
  // Only ever shrinks: the tail goes without the test for growth.
  from.erase(from.begin() + ptrdiff_t(keep), from.end());
}

// Spills a piece to its frame slot; from its next read in a later slot on,
// the rest competes for a register again.
template <bool real>
void spill(scanning<real>& sc, uint32_t i) {
  placing& p = sc.p;
  interval& iv = p.intervals[i];
  iv.reg = no_register;
  iv.stacked = true;
  std::span<const uint32_t> reads = p.reads.of(iv.value);
  uint32_t start_slot = iv.start / 4;
  for (uint32_t k = iv.use_lo; k < iv.use_hi; ++k) {
    uint32_t slot = reads[k] / 4;
    if (slot <= start_slot) continue;
    uint32_t x = slot * 4;
    if (x > iv.start && x < iv.end) sc.push(p.split(x, i));
    break;
  }
}

// For each register: the nearest next use and the largest weight of the
// pieces holding it that are active or meet piece i.
template <bool real>
void holders(scanning<real>& sc, uint32_t i, uint32_t position, uint32_t* next_use, uint32_t* weight, bool* flags) {
  placing& p = sc.p;
  auto note = [&](uint32_t h) {
    const interval& hv = p.intervals[h];
    uint8_t r = hv.reg;
    if (r >= 16) return;
    next_use[r] = std::min(next_use[r], p.next_use(position, h));
    weight[r] = std::max(weight[r], p.counts[hv.value]);
    flags[r] = flags[r] || p.in_loop(hv.value);
  };
  for (uint32_t h : sc.active) note(h);
  for (uint32_t h : sc.inactive)
    if (p.intersection(h, i) != far_) note(h);
}

// Gives register r to piece i from position s on; its holders go to their
// frame slots from the slot where they meet i.
template <bool real>
void take(scanning<real>& sc, uint8_t r, uint32_t s, uint32_t i) {
  placing& p = sc.p;
  p.intervals[i].reg = r;
  auto evict = [&](uint32_t h, uint32_t x) {
    uint32_t w = x & ~3u;
    if (p.intervals[h].start >= w)
      spill(sc, h);
    else
      spill(sc, p.split(w, h));
  };
  size_t keep = 0;
  for (size_t n = 0; n < sc.active.size(); ++n) {
    uint32_t h = sc.active[n];
    if (p.intervals[h].reg == r && h != i)
      evict(h, s);
    else
      sc.active[keep++] = h;
  }
  sc.active.resize(keep);
  keep = 0;
  for (size_t n = 0; n < sc.inactive.size(); ++n) {
    uint32_t h = sc.inactive[n];
    if (p.intervals[h].reg != r) {
      sc.inactive[keep++] = h;
      continue;
    }
    uint32_t x = p.intersection(h, i);
    if (x != far_) evict(h, x);
    // What is left before the meeting point stays, while it lasts.
    if (p.intervals[h].reg == r && s < p.intervals[h].end) sc.inactive[keep++] = h;
  }
  sc.inactive.resize(keep);
}

}  // namespace

void sort_runs(std::vector<uint64_t>& keys, size_t n, std::vector<uint64_t>& spare) {
  constexpr size_t most_runs = 16;
  size_t ends[most_runs];
  size_t runs = 0;
  for (size_t k = 1; k < n; ++k) {
    if (keys[k] > keys[k - 1]) continue;
    if (runs == most_runs - 1) {
      std::sort(keys.begin(), keys.begin() + ptrdiff_t(n));
      return;
    }
    ends[runs++] = k;
  }
  if (runs == 0) return;
  ends[runs++] = n;
  if (spare.size() < n) spare.resize(n);
  while (runs > 1) {
    const uint64_t* const from = keys.data();
    uint64_t* const to = spare.data();
    size_t merged = 0, start = 0;
    for (size_t r = 0; r < runs; r += 2) {
      // A last run without a partner is copied as it is.
      const size_t middle = ends[r], end = r + 1 < runs ? ends[r + 1] : middle;
      std::merge(from + start, from + middle, from + middle, from + end, to + start);
      ends[merged++] = end;
      start = end;
    }
    runs = merged;
    keys.swap(spare);
  }
}

uint32_t placing::next_use(uint32_t position, uint32_t i) const {
  const interval& iv = intervals[i];
  std::span<const uint32_t> at = reads.of(iv.value);
  auto from = at.begin() + iv.use_lo, to = at.begin() + iv.use_hi;
  auto found = std::lower_bound(from, to, position);
  return found == to ? far_ : *found;
}

uint32_t placing::next_pass(uint32_t position, uint32_t value) const {
  for (uint32_t k = first_pass(value); k != none_id; k = pass_next[k]) {
    uint32_t at = end_read_position(pass_blocks[k]);
    if (at >= position) return at;
  }
  return far_;
}

uint32_t placing::intersection(uint32_t a, uint32_t b) const {
  uint32_t ka = intervals[a].first, kb = intervals[b].first;
  while (ka <= intervals[a].last && kb <= intervals[b].last) {
    uint32_t lo_a = range_lo(*this, a, ka), hi_a = range_hi(*this, a, ka);
    uint32_t lo_b = range_lo(*this, b, kb), hi_b = range_hi(*this, b, kb);
    uint32_t lo = std::max(lo_a, lo_b);
    if (lo < std::min(hi_a, hi_b)) return lo;
    if (hi_a <= hi_b)
      ++ka;
    else
      ++kb;
  }
  return far_;
}

uint32_t placing::split(uint32_t x, uint32_t i) {
  interval piece = intervals[i];
  interval& c = intervals[i];
  uint32_t k = c.first;
  while (k < c.last && range_hi(*this, i, k) <= x) ++k;
  interval tail{};
  tail.reg = no_register;
  tail.value = c.value;
  if (range_lo(*this, i, k) < x) {
    c.last = k;
    c.end = x;
    tail.first = k;
    tail.start = x;
  } else {
    // x lies in a hole: the tail begins with the range after it.
    c.last = k - 1;
    c.end = ranges[k - 1].to;
    tail.first = k;
    tail.start = ranges[k].from;
  }
  c.cursor = std::min(c.cursor, c.last);
  std::span<const uint32_t> at = reads.of(c.value);
  uint32_t split_read = static_cast<uint32_t>(
      std::lower_bound(at.begin() + piece.use_lo, at.begin() + piece.use_hi, tail.start) - at.begin());
  tail.use_lo = split_read;
  tail.use_hi = piece.use_hi;
  c.use_hi = split_read;
  tail.last = piece.last;
  tail.end = piece.end;
  tail.next = piece.next;
  tail.cursor = tail.first;
  uint32_t made = static_cast<uint32_t>(intervals.size());
  c.next = made;
  intervals.push_back(tail);  // `c` is not used past this point
  return made;
}

void placing::scan() {
  // The first pieces of both classes, listed by `live` as it made them, in
  // order of their values; the general pass splits pieces but moves no
  // first piece nor its start.
  scanning<false>{*this}.run(*lists, 0);
  scanning<true>{*this}.run(*lists, 1);
}

namespace {

template <bool real>
void scanning<real>::run(placing_lists& w, int k) {
  firsts.swap(w.firsts[k]);
  active.swap(w.active[k]);
  inactive.swap(w.inactive[k]);
  // Room for the pieces that meet at one point, as a few functions have,
  // so that the lists are seldom moved as they grow.
  active.reserve(32);
  inactive.reserve(32);
  first_count = w.first_count[k];
  sort_runs(firsts, first_count, w.merged);
  for (uint32_t i = 0; pop(i);) place(i);
  firsts.swap(w.firsts[k]);
  active.swap(w.active[k]);
  inactive.swap(w.inactive[k]);
  w.active[k].clear();
  w.inactive[k].clear();
}

template <bool real>
void scanning<real>::place(uint32_t i) {
  placing_piece c;
  c.i = i;
  c.s = at(i).start;
  c.e = at(i).end;
  c.value = at(i).value;
  sweep(p, inactive, c.s, active, false);
  sweep(p, active, c.s, inactive, true);

  // A 64-byte vector, of the vector class alone, always lives in memory.
  if (real && p.bytes[c.value] == 64) {
    at(i).reg = no_register;
    at(i).stacked = true;
    return;
  }
  find_clobber(c);
  if (real && c.at_clobber) {
    spill(*this, i);
    return;
  }
  find_free(c);
  if (take_wished(c) || take_wished_past_loop(c) || take_free(c)) return;
  const uint32_t weight = p.counts[c.value];
  const uint32_t use = p.next_use(c.s, i);
  if (!real && c.crosses && use != far_ && take_kept(c, weight, use)) return;
  if (take_until_busy(c, use)) return;
  evict_or_spill(c, weight, use);
}

// The first call clobber inside the piece.
template <bool real>
void scanning<real>::find_clobber(placing_piece& c) {
  // Most bodies make no call: no piece meets a clobber.
  if (p.clobbers.empty()) {
    c.w = far_ & ~3u;
    return;
  }
  const auto clobbers = p.clobbers.begin(), clobbers_end = p.clobbers.end();
  // Every call before `clobbers_before` lies before the piece's start, and
  // none after it: a piece that starts before the last one's start looks
  // again from the first call.
  size_t& from = clobbers_before;
  if (from != 0 && clobbers[from - 1] >= c.s) from = size_t(std::lower_bound(clobbers, clobbers_end, c.s) - clobbers);
  while (clobbers + from != clobbers_end && clobbers[from] < c.s) ++from;
  for (uint32_t k = at(c.i).first; k <= at(c.i).last && c.clobber == far_; ++k) {
    uint32_t lo = std::max(c.s, range_lo(p, c.i, k)), hi = range_hi(p, c.i, k);
    // The first range starts at the piece's start, where no search is needed.
    auto found = lo == c.s ? clobbers + from : std::lower_bound(clobbers + from, clobbers_end, lo);
    if (found != clobbers_end && *found < hi) c.clobber = *found;
  }
  c.w = c.clobber & ~3u;
  c.at_clobber = c.clobber != far_ && c.w <= c.s;
  c.crosses = c.clobber != far_ && c.clobber < c.e;
}

// Free-until of each register: until the clobber, unless calls keep it,
// and until the pieces holding it meet this one.
template <bool real>
void scanning<real>::find_free(placing_piece& c) {
  c.clobbered = c.at_clobber ? 0 : c.clobber;
  // Mostly no call inside the piece: every register is free to its end.
  if (c.clobbered == far_) {
    std::fill(c.free_until, c.free_until + 16, far_);
    c.free_for_good = regs.all_bits;
  } else {
    for (int r = 0; r < 16; ++r) c.free_until[r] = (far_ & regs.kept_mask[r]) | (c.clobbered & ~regs.kept_mask[r]);
    c.free_for_good = regs.kept_bits;
  }
  for (uint32_t h : active) {
    const uint8_t r = at(h).reg;
    c.free_until[r] = 0;
    c.free_for_good &= ~regs.tier_bit[r];
  }
  for (uint32_t h : inactive) {
    uint8_t r = at(h).reg;
    if (c.free_until[r] != 0) c.free_until[r] = std::min(c.free_until[r], p.intersection(h, c.i));
    if (c.free_until[r] != far_) c.free_for_good &= ~regs.tier_bit[r];
  }
}

// Wishes: the previous piece's register, the hint, the partners', at
// most eight; or the partners' alone. Each is handed to `take` as it is
// found, and the walk stops at the first `take` accepts.
template <bool real>
template <class Take>
bool scanning<real>::each_wish(const placing_piece& c, bool partners_only, Take take) {
  uint32_t wish_count = 0;
  auto wish = [&](uint8_t r) {
    if (wish_count >= 8 || r >= 16) return false;
    ++wish_count;
    return take(r);
  };
  for (uint32_t piece = p.heads[c.value]; piece != none_id && piece != c.i && !partners_only; piece = at(piece).next)
    if (at(piece).next == c.i && wish(at(piece).reg)) return true;
  if (!real && !partners_only && p.hint[c.value] != no_register && wish(p.hint[c.value])) return true;
  for (uint32_t k = p.first_partner(c.value); k != none_id; k = p.partner_next[k]) {
    const uint32_t partner = p.partner_values[k];
    if (wish_count >= 8) break;
    if ((p.real[partner] != 0) != real || partner >= p.heads.size()) continue;
    for (uint32_t piece = p.heads[partner]; piece != none_id; piece = at(piece).next) {
      if (at(piece).reg != no_register) {
        if (wish(at(piece).reg)) return true;
        break;
      }
    }
  }
  return false;
}

template <bool real>
uint32_t scanning<real>::wishes_of(const placing_piece& c, uint8_t* wishes, bool partners_only) {
  uint32_t wish_count = 0;
  each_wish(c, partners_only, [&](uint8_t r) {
    wishes[wish_count++] = r;
    return false;
  });
  return wish_count;
}

// The first wish free for the whole piece is taken, each tried as it is
// found: most pieces take the first, and the partners' pieces are then
// never looked at.
template <bool real>
bool scanning<real>::take_wished(const placing_piece& c) {
  return each_wish(c, false, [&](uint8_t r) {
    if (!holds_values(real, r) || c.free_until[r] < c.e || c.free_until[r] <= c.s) return false;
    hold(c.i, r);
    return true;
  });
}

// A value carried round a loop takes a partner's register free until past
// the loop rather than another register free for good: it is split where
// it leaves the loop, and the edges inside the loop need no moves.
template <bool real>
bool scanning<real>::take_wished_past_loop(const placing_piece& c) {
  uint8_t wishes[8];
  const uint32_t wish_count = wishes_of(c, wishes, true);
  // Where the value is next needed, worked out for the first wish that gets
  // as far as asking.
  uint32_t needed = far_;
  bool known = false;
  for (uint32_t k = 0; k < wish_count; ++k) {
    const uint8_t r = wishes[k];
    if (!holds_values(real, r) || c.free_until[r] == far_) continue;
    const uint32_t w2 = c.free_until[r] & ~3u;
    if (c.s >= w2) continue;
    if (!known) {
      // Whether the value lives in a loop is asked only here, as a wish
      // free until some later point is rare.
      if (!p.in_loop(c.value)) return false;
      needed = std::min(p.next_use(c.s, c.i), p.next_pass(c.s, c.value));
      known = true;
    }
    if (needed >= w2) continue;
    // The piece kept must go round a loop, and the split lie outside every
    // loop, or its move would run in one.
    const bool leaves = !p.meets_loop(w2 / 4, w2 / 4), rounds = p.meets_loop(c.s / 4, w2 / 4);
    if (!leaves || !rounds) continue;
    push(p.split(w2, c.i));
    hold(c.i, r);
    return true;
  }
  return false;
}

// A register free for the whole piece: those destroyed by calls first, and
// the register of a difference's or quotient's second operand last.
template <bool real>
bool scanning<real>::take_free(const placing_piece& c) {
  uint8_t shun = no_register;
  const uint32_t y = c.value < p.shunned.size() ? p.shunned[c.value] : 0;
  if (y != 0 && y < p.heads.size() && c.s >= 2 && p.def_at[c.value] == c.s) {
    for (uint32_t piece = p.heads[y]; piece != none_id; piece = at(piece).next)
      if (at(piece).start <= c.s - 2 && c.s - 2 <= at(piece).end) shun = at(piece).reg;
  }
  // Without a shunned register, the walk below takes the first register of
  // the first tier that is free for good, when there is one.
  const uint32_t first_tier = c.free_for_good & 0xFFFFu;
  if (shun == no_register && first_tier != 0) {
    hold(c.i, regs.tiers[0][std::countr_zero(first_tier)]);
    return true;
  }
  uint8_t best = no_register;
  // The second round, which may take the shunned register, only differs
  // from the first when there is one.
  const int rounds = shun == no_register ? 1 : 2;
  for (int round = 0; round < rounds && best == no_register; ++round) {
    for (int tier = 0; tier < 2 && best == no_register; ++tier) {
      for (uint8_t n = 0; n < regs.tier_size[tier]; ++n) {
        const uint8_t r = regs.tiers[tier][n];
        if (round == 0 && r == shun) continue;
        if (c.free_until[r] >= c.e && (best == no_register || c.free_until[r] > c.free_until[best])) best = r;
        // A register free for good is beaten by none after it.
        if (best != no_register && c.free_until[best] == far_) break;
      }
    }
  }
  if (best == no_register) return false;
  hold(c.i, best);
  return true;
}

// A word value crossing a call takes a kept register from lighter holders.
template <bool real>
bool scanning<real>::take_kept(const placing_piece& c, uint32_t weight, uint32_t use) {
  uint32_t next_uses[16], weights[16] = {};
  bool flags[16] = {};
  std::fill(std::begin(next_uses), std::end(next_uses), far_);
  holders(*this, c.i, c.s, next_uses, weights, flags);
  uint8_t pick = no_register;
  for (uint8_t r : kept_registers) {
    if (weights[r] > weight) continue;
    if (pick == no_register || next_uses[r] > next_uses[pick]) pick = r;
  }
  if (pick == no_register || (next_uses[pick] <= use && weights[pick] >= weight)) return false;
  take(*this, pick, c.s, c.i);
  active.push_back(c.i);
  return true;
}

// The register free the longest, until a later use of it: the piece is
// split where it stops being free.
template <bool real>
bool scanning<real>::take_until_busy(const placing_piece& c, uint32_t use) {
  uint8_t best = order_of[0];
  for (uint8_t r : order_of)
    if (c.free_until[r] > c.free_until[best]) best = r;
  if (c.s >= c.free_until[best]) return false;
  uint32_t w2 = c.free_until[best] & ~3u;
  // Passing the value on an edge is a use too: a sum carried round a loop
  // and read after a call past it keeps its register inside the loop.
  if (c.s >= w2 || std::min(use, p.next_pass(c.s, c.value)) >= w2) return false;
  push(p.split(w2, c.i));
  hold(c.i, best);
  return true;
}

// Eviction of the holder used furthest away, or the piece goes to its
// frame slot.
template <bool real>
void scanning<real>::evict_or_spill(const placing_piece& c, uint32_t weight, uint32_t use) {
  const bool in_loop = p.in_loop(c.value) || p.meets_loop(c.s / 4, c.s / 4);
  uint32_t next_uses[16], weights[16] = {};
  bool flags[16] = {};
  std::fill(std::begin(next_uses), std::end(next_uses), 0u);
  for (uint8_t r : order_of) next_uses[r] = bound(c, r);
  holders(*this, c.i, c.s, next_uses, weights, flags);
  uint8_t candidate = no_register;
  for (uint8_t r : order_of) {
    if ((in_loop || flags[r]) && weight < weights[r]) continue;
    if (candidate == no_register || next_uses[r] > next_uses[candidate]) candidate = r;
  }
  bool spill_it = use == far_ || candidate == no_register;
  if (!spill_it && next_uses[candidate] <= use) {
    uint32_t limit = kept(real, candidate) ? far_ : bound(c, candidate);
    spill_it = !(in_loop && weights[candidate] < weight && use < limit);
  }
  if (spill_it) {
    spill(*this, c.i);
    return;
  }
  take(*this, candidate, c.s, c.i);
  if (c.crosses && !kept(real, candidate)) push(p.split(c.w, c.i));
  active.push_back(c.i);
}

}  // namespace

}  // namespace native
