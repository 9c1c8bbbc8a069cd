// The state of one run of value numbering over a body: what the walk down
// the dominator tree knows at the block it is in.
//
// The expressions, the conditions and the values known to equal constants
// are scoped to the dominator tree: what a block enters holds in its
// subtree only: leaving the block retires its expressions and conditions
// and rewinds the constants. Memory facts are per
// block: the loads and full-word stores remembered so far, and the copies
// into cells whose bytes are still unchanged. A block with children keeps
// its loads at its end, and a child starts from its immediate dominator's
// kept loads less what the blocks between them may write. Everything lives
// in the calling thread's scratch arena.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>

#include "compiler/intermediate/code.h"
#include "compiler/optimizer/alias.h"
#include "compiler/tracking.h"

namespace compiler::optimizer {

using intermediate::none_id;

// Bytes whose value is known: read by a load or written by a full-word
// store at `address` + `offset`, with access `how`.
struct known_load {
  uint32_t address = 0;  // the base, one constant addition folded away
  uint32_t how = 0;      // the `aux` of the load or store
  uint32_t value = 0;    // the value read or stored
  uint64_t offset = 0;
  region place;  // the bytes concerned, for forgetting
};

// A copy into a cell made in the current block, both sides unchanged since.
struct known_copy {
  uint32_t to = 0;    // destination address
  uint32_t from = 0;  // source address
  uint64_t size = 0;
  region to_place;
  region from_place;
};

// A map of what the walk down the dominator tree learns, each entry holding
// in the subtree of the block that put it. The walk leaves a block once for
// good, so an entry of a block off the path never holds again: it is passed
// over and written over rather than erased, and leaving a block undoes
// nothing here. One array of slots probed linearly, half full at most.
template <class K, class V>
struct path_map {
  struct slot {
    K key;
    uint32_t block;  // none_id for an empty slot
    V value;
  };
  std::span<slot> slots;
  // Per block, 1 while the walk is in it or below it; the walk's own list.
  std::span<const uint8_t> on_path;
  size_t count = 0;
  uint32_t shift = 64;

  // Empty, with room for `keys` keys.
  void reset(std::span<const uint8_t> path, size_t keys) {
    on_path = path;
    size_t size = 16;
    while (size < 2 * keys) size *= 2;
    slots = empty_slots(size);
    count = 0;
  }
  bool live(uint32_t b) const { return b < on_path.size() && on_path[b] != 0; }

  // The slot of the key, live or not; else the empty slot it would take,
  // which the caller fills.
  slot& place(K key) {
    if (2 * (count + 1) > slots.size()) grow();
    const size_t mask = slots.size() - 1;
    for (size_t at = home(key);; at = (at + 1) & mask) {
      slot& s = slots[at];
      if (s.block == none_id || s.key == key) return s;
    }
  }
  // The key's live value, or null.
  const V* find(K key) const {
    const size_t mask = slots.size() - 1;
    for (size_t at = home(key);; at = (at + 1) & mask) {
      const slot& s = slots[at];
      if (s.block == none_id) return nullptr;
      if (s.key == key) return live(s.block) ? &s.value : nullptr;
    }
  }
  // The key's live value; when it has none, it is put with `value` for the
  // block and null is answered.
  const V* find_or_put(K key, V value, uint32_t block) {
    slot& s = place(key);
    if (s.block != none_id && live(s.block)) return &s.value;
    if (s.block == none_id) ++count;
    s = slot{key, block, value};
    return nullptr;
  }

 private:
  size_t home(K key) const {
    return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift);
  }
  // Only the blocks are set: the rest of a slot is read only once it is
  // filled. The size is a power of two from 16 up.
  std::span<slot> empty_slots(size_t size) {
    slot* made = own_arena()->alloc_array<slot>(size);
#pragma GCC unroll 8
    for (size_t k = 0; k < size; ++k) made[k].block = none_id;
    shift = 64 - static_cast<uint32_t>(std::countr_zero(size));
    return {made, size};
  }
  // Out of line, as the maps are made with room for what most bodies need.
  [[gnu::noinline]] void grow() {
    const std::span<const slot> old = slots;
    slots = empty_slots(std::max<size_t>(16, 2 * old.size()));
    const size_t mask = slots.size() - 1;
    for (const slot& s : old) {
      if (s.block == none_id) continue;
      size_t at = home(s.key);
      while (slots[at].block != none_id) at = (at + 1) & mask;
      slots[at] = s;
    }
  }
};

// The expressions numbered on the walk, by hash: a hash reads as the
// latest instruction given it in a block on the walk's path. An instruction
// of another expression that takes a hash from a live one shadows it, and
// the shadowed one holds again once the shadowing block is left.
struct expression_table {
  // An entry `by` took the hash from while the entry was live.
  struct shadow {
    uint32_t by = 0;
    uint32_t instruction = 0;
    uint32_t block = 0;
  };
  path_map<uint64_t, uint32_t> map;
  scratch_vector<shadow> shadows = intermediate::scratch_list<shadow>();
  uint32_t block = 0;  // the block being numbered

  // Empty, with room for `expressions` hashes.
  void reset(std::span<const uint8_t> on_path, size_t expressions) {
    map.reset(on_path, expressions);
    shadows.clear();
  }

  // The live instruction holding the hash; 0 when none does, and then
  // `instruction` of the current block holds it.
  uint32_t find_or_put(uint64_t hash, uint32_t instruction) {
    auto& s = map.place(hash);
    if (s.block == none_id) {
      s = {hash, block, instruction};
      ++map.count;
      return 0;
    }
    return map.live(s.block) ? s.value : revive(s, instruction);
  }
  // `instruction` of the current block takes the hash from the live
  // instruction holding it.
  void take(uint64_t hash, uint32_t instruction) {
    auto& s = map.place(hash);
    if (s.block == none_id) return;
    shadows.push_back(shadow{instruction, s.value, s.block});
    s.value = instruction;
    s.block = block;
  }

 private:
  // The slot's entry no longer holds: the latest live entry it shadowed
  // takes its place, else `instruction` does.
  [[gnu::noinline]] uint32_t revive(path_map<uint64_t, uint32_t>::slot& s, uint32_t instruction) {
    for (uint32_t above = s.value;;) {
      auto found = std::find_if(shadows.rbegin(), shadows.rend(), [&](const shadow& h) { return h.by == above; });
      if (found == shadows.rend()) break;
      if (map.live(found->block)) {
        s.value = found->instruction;
        s.block = found->block;
        return s.value;
      }
      above = found->instruction;
    }
    s.value = instruction;
    s.block = block;
    return 0;
  }
};

// One block on the walk's stack: the block, the mark of the known
// constants when it was entered and its next dominator-tree child still to
// visit.
struct numbered_block {
  uint32_t block = 0;
  uint64_t equal = 0;
  uint32_t next = none_id;
};

// How many blocks may lie between a block and its immediate dominator for
// it to still inherit the dominator's memory facts.
inline constexpr uint32_t between_bound = 32;

// The marks of `numbering::loading`.
inline constexpr uint8_t loads_here = 1;
inline constexpr uint8_t loads_below = 2;

// The loads kept at the ends of blocks: runs over one list, run 0 the
// empty one. A block that only added loads to the run it inherited, when
// that run ends the list, extends it in place: its run starts where the
// inherited one does, and the inherited run still reads as it did.
struct kept_loads {
  scratch_vector<known_load> items = intermediate::scratch_list<known_load>();
  // Run k is items[runs[k].first] up to items[runs[k].second].
  scratch_vector<std::pair<uint32_t, uint32_t>> runs =
      intermediate::scratch_list<std::pair<uint32_t, uint32_t>>(1, {0, 0});

  std::span<const known_load> run(uint32_t k) const {
    if (k >= runs.size()) return {};
    return {items.data() + runs[k].first, runs[k].second - runs[k].first};
  }
  // A new run holding `loads`, whose first ones are `inherited`, a run of
  // this list or nothing.
  uint32_t keep(std::span<const known_load> inherited, std::span<const known_load> loads) {
    uint32_t start = static_cast<uint32_t>(items.size());
    if (!inherited.empty() && inherited.data() + inherited.size() == items.data() + items.size()) {
      start = static_cast<uint32_t>(inherited.data() - items.data());
      loads = loads.subspan(inherited.size());
    }
    items.insert(items.end(), loads.begin(), loads.end());
    runs.emplace_back(start, static_cast<uint32_t>(items.size()));
    return static_cast<uint32_t>(runs.size() - 1);
  }
};

struct numbering {
  template <class K, class V>
  using scratch_map =
      std::unordered_map<K, V, std::hash<K>, std::equal_to<K>, scratch_allocator<std::pair<const K, V>>>;

  // Per block, 1 while the walk is in it or below it.
  scratch_vector<uint8_t> on_path = intermediate::scratch_list<uint8_t>();
  expression_table table;
  path_map<uint32_t, uint64_t> facts;  // value -> its known word (conditions: 1 or 0)
  scoped_dict<uint32_t, uint64_t> equal{own_arena()};  // value -> the constant it equals
  // Constant -> the `iconst` made for it first in the entry block.
  scratch_map<uint64_t, uint32_t> constants{0, std::hash<uint64_t>(), std::equal_to<uint64_t>(),
                                            scratch_allocator<std::pair<const uint64_t, uint32_t>>(own_arena())};
  // The loads known in the current block: `lent` while they are still the
  // run of `kept` the block inherited, else `loads`. The run is copied only
  // when the block changes what it knows; `kept` grows only at the end of a
  // block whose loads changed, so a lent run stays in place while it is read.
  // The first `shared` of `loads` are still the first of `lent`.
  scratch_vector<known_load> loads = intermediate::scratch_list<known_load>();
  std::span<const known_load> lent;
  bool lending = false;
  size_t shared = 0;
  scratch_vector<known_copy> copies = intermediate::scratch_list<known_copy>();
  run_list<uint32_t> writers{own_arena()};  // per listed block, its instructions that write memory, made first
  scratch_vector<uint32_t> writer_runs = intermediate::scratch_list<uint32_t>();  // per block, none_id unlisted
  kept_loads kept;  // the loads at the end of blocks with children
  scratch_vector<uint32_t> kept_runs = intermediate::scratch_list<uint32_t>();  // per block, 0 for nothing
  // The run of `kept` that `loads` still equals; none_id once `loads`
  // changed in this block, 0 when nothing was inherited.
  uint32_t held_run = 0;
  optimizer::aliases aliases;
  // Per block, `loads_here` and `loads_below`: whether it or a block it
  // dominates holds a load.
  scratch_vector<uint8_t> loading = intermediate::scratch_list<uint8_t>();
  // Per instruction, 1 for a load a loop waits on for another thread's
  // write: it reads memory afresh however much is known.
  scratch_vector<uint8_t> waiting = intermediate::scratch_list<uint8_t>();
  // The blocks between a block and its dominator, no more than the bound;
  // `listed` holds them, a round per block asking.
  uint32_t between[between_bound] = {};
  uint32_t between_count = 0;
  stamped_set listed{0, own_arena()};

  // Starts a block with no memory facts.
  void forget_memory() {
    loads.clear();
    lent = {};
    lending = false;
    shared = 0;
    copies.clear();
    held_run = 0;
  }
  std::span<const known_load> known_loads() const {
    return lending ? lent : std::span<const known_load>(loads);
  }
  // The loads, to change: a lent run is copied first.
  scratch_vector<known_load>& own_loads() {
    if (lending) {
      loads.assign(lent.begin(), lent.end());
      lending = false;
      shared = lent.size();
    }
    return loads;
  }
};

}  // namespace compiler::optimizer
