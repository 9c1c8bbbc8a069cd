// The state of one run of value numbering over a body: what the walk down
// the dominator tree knows at the block it is in.
//
// The expressions, the conditions and the values known to equal constants
// are scoped to the dominator tree: what a block enters holds in its
// subtree only, and leaving the block rewinds it. Memory facts are per
// block: the loads and full-word stores remembered so far, and the copies
// into cells whose bytes are still unchanged. A block with children keeps
// its loads at its end, and a child starts from its immediate dominator's
// kept loads less what the blocks between them may write. Everything lives
// in the calling thread's scratch arena.
#pragma once

#include <cstdint>
#include <functional>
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

// One block on the walk's stack: the marks of the scoped tables when it was
// entered and its next dominator-tree child still to visit.
struct numbered_block {
  uint64_t table = 0;
  uint64_t facts = 0;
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

  scoped_dict<uint64_t, uint32_t> table{own_arena()};  // expression hash -> the instruction
  scoped_dict<uint32_t, uint64_t> facts{own_arena()};  // value -> its known word (conditions: 1 or 0)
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
  run_list<uint32_t> writers{own_arena()};  // per listed block, its instructions that write memory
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
  // The blocks between a block and its dominator, and the walk finding them;
  // `listed` holds the blocks of `between`, a round per walk.
  scratch_vector<uint32_t> between = intermediate::scratch_list<uint32_t>();
  scratch_vector<uint32_t> pending = intermediate::scratch_list<uint32_t>();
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
