// What every placement must hold, whatever the body: the simulation finds
// every read and every block entry in place, no two values share a register
// at any position, no register destroyed by calls holds a value across one,
// 64-byte vectors stay in memory, and a value with a frame slot is stored
// into it right after its definition unless it starts there, a value
// rebuilt at each use has no piece, and each value's located pieces are
// those of its chain.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "native/native/placing.h"

namespace placing_check {

namespace ci = compiler::intermediate;

// Every value's read positions, ascending, as `read_by` gives them for each
// placed instruction: what the grouped reads must hold.
inline std::vector<std::vector<uint32_t>> reads_by_instruction(const native::placing& p, const ci::code& c) {
  std::vector<std::vector<uint32_t>> reads(p.value_count());
  auto read = ci::scratch_list<uint32_t>();
  for (uint32_t b : p.order)
    for (uint32_t i = c.blocks[b].first; i != 0; i = c.insts[i].next) {
      if (p.folded[i]) continue;
      p.read_by(c, i, read);
      for (uint32_t v : read) reads[v].push_back(p.slots[i] * 4 + 1);
    }
  return reads;
}

inline void expect_sound(const native::placing& p, const ci::code& c) {
  for (const std::string& text : native::check_placing(p, c)) ADD_FAILURE() << text;

  struct segment {
    uint32_t key;  // class << 8 | register
    uint32_t lo, hi, value;
  };
  std::vector<segment> held;
  for (uint32_t v = 0; v < p.heads.size(); ++v) {
    for (uint32_t piece = p.heads[v]; piece != native::none_id; piece = p.intervals[piece].next) {
      const native::interval& iv = p.intervals[piece];
      if (p.bytes[v] == 64) {
        EXPECT_TRUE(iv.stacked) << "v" << v << " is 64 bytes wide and in a register";
      }
      EXPECT_TRUE(iv.stacked || iv.reg != native::no_register) << "v" << v << " has a piece with no place";
      if (iv.reg == native::no_register) continue;
      EXPECT_TRUE(native::holds_values(p.real[v] != 0, iv.reg)) << "v" << v << " in register " << int(iv.reg);
      for (uint32_t k = iv.first; k <= iv.last; ++k) {
        uint32_t lo = k == iv.first ? iv.start : p.ranges[k].from;
        uint32_t hi = k == iv.last ? iv.end : p.ranges[k].to;
        if (lo >= hi) continue;
        held.push_back({uint32_t(p.real[v]) << 8 | iv.reg, lo, hi, v});
        bool survives = p.real[v] == 0 && native::kept_across_calls(iv.reg);
        auto clobber = std::lower_bound(p.clobbers.begin(), p.clobbers.end(), lo);
        if (!survives && clobber != p.clobbers.end() && *clobber < hi)
          ADD_FAILURE() << "v" << v << " stays in register " << int(iv.reg) << " across the call at " << *clobber;
      }
    }
  }
  std::sort(held.begin(), held.end(), [](const segment& a, const segment& b) {
    return a.key != b.key ? a.key < b.key : a.lo < b.lo;
  });
  // The segment reaching farthest so far in each register.
  for (size_t k = 1, far = 0; k < held.size(); ++k) {
    const segment& b = held[k];
    if (held[far].key != b.key) {
      far = k;
      continue;
    }
    const segment& a = held[far];
    if (b.lo < a.hi && a.value != b.value)
      ADD_FAILURE() << "v" << a.value << " and v" << b.value << " share register " << (a.key & 0xFF) << " at "
                    << b.lo;
    if (b.hi > a.hi) far = k;
  }

  // A value rebuilt at each use has no piece: selection asks for the place
  // of a value of one piece without looking whether it is rebuilt.
  for (uint32_t v = 0; v < p.value_count() && v < p.remade.size(); ++v) {
    if (!p.remade[v]) continue;
    EXPECT_EQ(p.child_first[v + 1], p.child_first[v]) << "v" << v << " is rebuilt at each use and has a piece";
  }

  // Each value's located pieces are its chain of pieces, in order, whether
  // the scan split some piece or none.
  for (uint32_t v = 0; v < p.value_count(); ++v) {
    std::vector<std::pair<uint32_t, uint32_t>> chain, located;
    for (uint32_t piece = v < p.heads.size() ? p.heads[v] : native::none_id; piece != native::none_id;
         piece = p.intervals[piece].next)
      chain.emplace_back(p.intervals[piece].start, p.intervals[piece].end);
    for (uint32_t k = p.child_first[v]; k < p.child_first[v + 1]; ++k)
      located.emplace_back(p.child_starts[k], p.child_ends[k]);
    if (chain == located) continue;
    ADD_FAILURE() << "v" << v << " has " << located.size() << " located pieces where its chain has " << chain.size();
    break;
  }

  // A value with a frame slot is in it from the slot after its definition,
  // unless it is stored where it moves there (the replay checks those).
  for (uint32_t v = 0; v < p.value_count(); ++v) {
    if (p.slot_of[v] == native::none_id || !p.stored_at_def[v]) continue;
    uint32_t first = p.child_first[v];
    if (p.child_locs[first].kind == native::place::slot) continue;
    bool stored = false;
    for (const native::transfer& t : p.gap_moves.of(p.def_at[v] / 4 + 1))
      stored = stored || t.to.same(native::loc::slot_of(v));
    EXPECT_TRUE(stored) << "v" << v << " is never stored into its slot";
  }

  // The reads gathered on the placement's one walk are those `read_by`
  // finds instruction by instruction, through every folded instruction.
  const std::vector<std::vector<uint32_t>> expected = reads_by_instruction(p, c);
  for (uint32_t v = 0; v < p.value_count(); ++v) {
    const std::span<const uint32_t> got = p.reads.of(v);
    if (std::vector<uint32_t>(got.begin(), got.end()) == expected[v]) continue;
    ADD_FAILURE() << "v" << v << " has " << got.size() << " reads where its readers make " << expected[v].size();
    break;
  }
}

}  // namespace placing_check
