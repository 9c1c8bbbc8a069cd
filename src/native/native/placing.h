// Register and frame placement of one function: where every value of its
// optimized intermediate code lives at every position (a general register,
// a vector register, its own frame slot, or rebuilt at each use), and the
// moves that keep it there.
//
// Positions. Every placed block has a head slot, one slot per instruction
// and an end slot, numbered without gaps in block order. A position is
// slot * 4 + k: k = 0 the gap before the slot (moves), 1 the reads of its
// instruction (for an end slot: the edge arguments), 2 the clobber point of a
// call, 3 the results (for a head slot: the block's parameters).
//
// Placement runs as a fixed series of steps over one `placing` (see
// `place_values`); each reads only what earlier steps wrote. Every vector
// lives in the scratch arena of the thread that places, so any number of
// functions can be placed at once on different threads.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "compiler/intermediate/code.h"
#include "compiler/tracking.h"
#include "native/native/operations.h"
#include "native/native/overflows.h"
#include "native/native/places.h"

namespace compiler {
struct program;
}

namespace native {

namespace ci = compiler::intermediate;
using ci::scratch_vector;

inline constexpr uint32_t none_id = 0xFFFFFFFFu;
inline constexpr uint8_t no_register = 0xFF;

// What placement needs to know of each operation (`classes_of`, `remakes`,
// `calls`) is its row in operations.h.

// The bytes a load or store of the access touches.
constexpr uint32_t access_width(ci::access how) {
  switch (how) {
    case ci::access::i8:
    case ci::access::u8: return 1;
    case ci::access::i16:
    case ci::access::u16: return 2;
    case ci::access::i32:
    case ci::access::u32:
    case ci::access::f32: return 4;
    case ci::access::v128: return 16;
    case ci::access::v256: return 32;
    case ci::access::v512: return 64;
    default: return 8;
  }
}

// For a factor of 3, 5 or 9 times 2, 4 or 8: that odd part, which one lea
// makes before a scaled lea adds the product; 0 for any other factor.
constexpr uint8_t scaled_multiple(uint64_t c) {
  for (uint8_t odd : {3, 5, 9})
    for (uint64_t scale = 2; scale <= 8; scale *= 2)
      if (c == odd * scale) return odd;
  return 0;
}

// A branch on the quotient of an unsigned division by a constant other
// than 0, made in the branch's own block, tests c <= x in its place, so
// that the jump waits for the dividend rather than for the multiply: the
// division, else 0.
uint32_t dividend_test(const ci::code& c, uint32_t branch);

// Whether a folded instruction `in` is read past, where its reader stands,
// to its operands rather than for its value: a load, a sum, a shift or a
// product.
constexpr bool reads_past(const ci::inst& in) {
  return (in.kind == ci::op::load && in.argc == 1) ||
         (in.argc == 2 && (in.kind == ci::op::add || in.kind == ci::op::shl || in.kind == ci::op::mul));
}

// Per operation byte: whether the operation ends its block, one byte to
// read rather than a trait of a wide row.
inline constexpr auto ending_kinds = [] {
  std::array<bool, 256> t{};
  for (uint32_t k = 0; k < ci::op_count; k++) t[k] = (ci::op_rows::rows[k].traits & ci::trait::ends) != 0;
  return t;
}();

// Whether the walk for register wishes looks at an operation at all: a
// call, a difference or quotient of reals or a partner operation. A block's
// end is looked at apart, once the walk is past the block.
inline constexpr auto wished_kinds = [] {
  std::array<bool, 256> t{};
  for (uint32_t k = 0; k < ci::op_count; k++) {
    const ci::op kind = static_cast<ci::op>(k);
    t[k] = kind == ci::op::call || kind == ci::op::call_trait || kind == ci::op::call_value ||
           kind == ci::op::fsub || kind == ci::op::fdiv || (classes_of(kind) & placement_class::partner) != 0;
  }
  return t;
}();
constexpr bool wished(ci::op kind) { return wished_kinds[static_cast<uint8_t>(kind)]; }

// ---- Records ----

// One live range: [from, to) in positions.
struct live_range {
  uint32_t from = 0;
  uint32_t to = 0;
};

// One piece of one value's lifetime. Its live ranges are entries `first`
// to `last` of `ranges`; it covers [start, end). Its reads are entries
// `use_lo` to `use_hi` - 1 of the value's `reads`. Whoever makes a piece
// writes every field, so that `live` writes its pieces in room made
// unwritten, once each.
struct interval {
  uint32_t value;
  uint32_t first;
  uint32_t last;
  uint32_t start;
  uint32_t end;
  uint32_t use_lo;
  uint32_t use_hi;
  uint8_t reg;     // no_register for none
  bool stacked;    // lives in the value's frame slot
  uint32_t next;   // the value's next piece, none_id for none
  uint32_t cursor;  // the scan's working range index
};

// A move made in the gap before a slot.
struct gap_move {
  uint32_t slot;
  transfer move;
};

// The working lists of placement that no step leaves in the placement,
// kept by a placer from one function to the next so that each function
// neither makes them anew nor fills them in full: the counting tables are
// all zero between functions, each step clearing what it set, and the rest
// are emptied where they are taken. They live on the heap, apart from the
// scratch arena that is rewound after every function.
struct placing_lists {
  // All zero between functions.
  std::vector<uint32_t> address_uses, near_uses, scaled_reads;  // per value
  std::vector<uint8_t> head_slots, gapped;                      // per slot
  std::vector<uint8_t> cleared;                                 // per edge
  // Emptied where taken.
  std::vector<uint32_t> accessed;  // the address values that `address_uses` counted
  // What `lay_out` meets for `fold_all`: the comparisons and double loads,
  // and the additions with their blocks, in walk order.
  std::vector<uint32_t> lone;
  std::vector<uint64_t> sums, found;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  // The first pieces of each class: the first `first_count` entries, the
  // rest room kept from one function to the next, so that `live` writes
  // them in place rather than pushing each.
  std::vector<uint64_t> firsts[2];
  uint32_t first_count[2] = {};
  std::vector<uint64_t> merged;  // room for merging the runs of `firsts`
  std::vector<uint32_t> active[2], inactive[2];
  std::vector<std::pair<uint32_t, uint32_t>> live_into;  // (block, value)
  std::vector<uint32_t> block_heads;
  std::vector<std::pair<uint32_t, uint32_t>> passing;  // (value, block) as the edges pass them
  std::vector<gap_move> stores, between;
  // Written before they are read.
  std::vector<uint32_t> loop_lo, loop_hi;  // per value

  // A list an unusually large function grew goes back to the heap after
  // it, so that what a placer keeps between functions stays small.
  void trim();
};

// `list` at least `count` long and all zero, as it was left: only what it
// grows by is written.
template <class T>
T* zeroed(std::vector<T>& list, size_t count) {
  if (list.size() < count) list.resize(count);
  return list.data();
}

// `list` made `count` words long, each `none_id`, set as bytes.
inline void fill_none(scratch_vector<uint32_t>& list, size_t count) { ci::fill_list(list, count, none_id); }

struct placing {
  // The placer's working lists, while the steps run.
  placing_lists* lists = nullptr;

  // Block order and numbering.
  scratch_vector<uint32_t> order = ci::scratch_list<uint32_t>();
  scratch_vector<uint32_t> number = ci::scratch_list<uint32_t>();       // per block, none_id when not placed
  scratch_vector<uint32_t> start_slots = ci::scratch_list<uint32_t>();  // per block
  scratch_vector<uint32_t> end_slots = ci::scratch_list<uint32_t>();    // per block
  scratch_vector<uint32_t> slots = ci::scratch_list<uint32_t>();        // per instruction
  scratch_vector<uint8_t> folded = ci::scratch_list<uint8_t>();         // per instruction
  // Per instruction, or empty for a body without checks, as readers take
  // an instruction past the end to have neither.
  scratch_vector<flagged> flagged_checks = ci::scratch_list<flagged>();  // what a check redoes
  scratch_vector<uint32_t> sets_flag_of = ci::scratch_list<uint32_t>();  // its flagged check, 0 none
  scratch_vector<uint8_t> remade = ci::scratch_list<uint8_t>();         // per value
  // Per value, or empty when no parameter arrives in memory.
  scratch_vector<uint8_t> memory_params = ci::scratch_list<uint8_t>();
  scratch_vector<uint32_t> clobbers = ci::scratch_list<uint32_t>();     // ascending
  scratch_vector<uint64_t> loops = ci::scratch_list<uint64_t>();        // head slot << 32 | end slot of the jumper
  // Per slot, plus two: how many slots before it lie inside some loop, so
  // that whether a run of slots meets a loop takes two reads, not a walk of
  // every loop. Made at the first asking of `meets_loop`, as the scan asks
  // it in few bodies: empty until then, and for a body without loops.
  scratch_vector<uint32_t> loop_cover = ci::scratch_list<uint32_t>();
  // Per block: 1 when a back edge enters it, 2 when it jumps back to itself.
  scratch_vector<uint8_t> loop_flags = ci::scratch_list<uint8_t>();
  // Per value: 0 until `in_loop` is asked, then 1 outside every loop, 2
  // inside one.
  scratch_vector<uint8_t> looped = ci::scratch_list<uint8_t>();
  uint32_t places = 0;                                                  // number of slots
  // The `body_fact` bits of the body's operations, in placed blocks or not:
  // later steps and selection ask these rather than walking the body for
  // operations most functions lack. All set until `lay_out` has looked.
  uint8_t facts = 0xFF;
  // Whether the body has a shift or a product that a sum may take in, as
  // `lay_out` saw: bits of its own.
  uint8_t sum_parts = 0xFF;
  // Whether some folded instruction `reads_past`, as the folds noted when
  // they folded one.
  bool folds_past = false;

  // Reads and classes.
  compiler::groups<uint32_t> reads;                                 // per value: read positions, ascending
  scratch_vector<uint32_t> counts = ci::scratch_list<uint32_t>();   // per value
  scratch_vector<uint32_t> def_at = ci::scratch_list<uint32_t>();   // per value
  scratch_vector<uint8_t> real = ci::scratch_list<uint8_t>();       // per value: vector-register class
  scratch_vector<uint8_t> bytes = ci::scratch_list<uint8_t>();      // per value: 8, 16, 32 or 64

  // Liveness and the scan's pieces.
  // Both ends of a range side by side: the scan reads them together.
  scratch_vector<live_range> ranges = ci::scratch_list<live_range>();
  scratch_vector<interval> intervals = ci::scratch_list<interval>();
  uint32_t first_pieces = 0;  // the pieces `live` made, before the scan split any
  scratch_vector<uint32_t> heads = ci::scratch_list<uint32_t>();  // per value
  compiler::groups<uint32_t> liveins;                             // per block
  // Per value: the blocks passing it on an edge, in block order, as a chain
  // of entries of `pass_blocks` from `pass_first` (none_id for none) through
  // `pass_next`: most values pass on no edge.
  scratch_vector<uint32_t> pass_first = ci::scratch_list<uint32_t>();
  scratch_vector<uint32_t> pass_next = ci::scratch_list<uint32_t>();
  scratch_vector<uint32_t> pass_blocks = ci::scratch_list<uint32_t>();
  uint32_t first_pass(uint32_t value) const { return value < pass_first.size() ? pass_first[value] : none_id; }

  // Located pieces and frame slots.
  scratch_vector<uint32_t> slot_of = ci::scratch_list<uint32_t>();  // per value: first frame word
  uint32_t slot_count = 0;
  scratch_vector<uint32_t> child_first = ci::scratch_list<uint32_t>();  // per value, plus one
  scratch_vector<uint32_t> child_starts = ci::scratch_list<uint32_t>();
  scratch_vector<uint32_t> child_ends = ci::scratch_list<uint32_t>();
  scratch_vector<loc> child_locs = ci::scratch_list<loc>();

  // Moves.
  // Per value: whether its frame slot is written once after its definition,
  // holding it from there on, rather than wherever it moves there.
  scratch_vector<uint8_t> stored_at_def = ci::scratch_list<uint8_t>();
  compiler::groups<transfer> gap_moves;                                // per slot
  scratch_vector<uint32_t> edge_first = ci::scratch_list<uint32_t>();  // per edge, plus one
  scratch_vector<transfer> edge_moves = ci::scratch_list<transfer>();

  // Wishes.
  scratch_vector<uint8_t> hint = ci::scratch_list<uint8_t>();  // per value
  // per value: the second operand of the difference or quotient of reals it
  // is, whose register it would rather not take; 0 for none, and empty for a
  // body with no such operation
  scratch_vector<uint32_t> shunned = ci::scratch_list<uint32_t>();
  // The partners of each value, in the order they were noted: a chain of
  // entries of `partner_values` from `partner_first` (per value, none_id for
  // none) through `partner_next`, made in one pass over the pairs rather than
  // counted and grouped, as most bodies have a few pairs to many values.
  scratch_vector<uint32_t> partner_first = ci::scratch_list<uint32_t>();
  scratch_vector<uint32_t> partner_next = ci::scratch_list<uint32_t>();
  scratch_vector<uint32_t> partner_values = ci::scratch_list<uint32_t>();
  uint32_t first_partner(uint32_t value) const {
    return value < partner_first.size() ? partner_first[value] : none_id;
  }

  // ---- Preparation (placing.cpp) ----
  // Numbers the blocks and slots and counts the reads; with `lists` lent.
  void lay_out(const ci::code& c, std::span<const uint8_t> memory);
  // All of `lay_out` past the block order; whether some placed block ends
  // in a trap or an unreachable end, which may make blocks cold.
  bool lay_out_blocks(const ci::code& c, std::span<const uint8_t> memory);
  // Fills `loop_cover` from `loops`, for a body with loops.
  void cover_loops();
  // Moves the cold blocks after the others; whether it moved any.
  bool cold_last(const ci::code& c);
  void count_reads(const ci::code& c);
  // Folds comparisons into their readers, float loads into the steps that
  // read them, and sums and scaled indices into the accesses and sums that
  // read them, from what `lay_out` gathered on its walk.
  void fold_all(const ci::code& c);
  void foldable(const ci::code& c, uint32_t i);
  // A float load read once, as an operand that its reader right after it
  // can take from memory, is read by that reader where it stands.
  void fold_load(const ci::code& c, uint32_t i);
  // Overflow checks that redo their operation and test the flag: each reads
  // the operation's operands, and the steps of its test that nothing else
  // reads are folded away.
  void flag_overflows(const ci::code& c);
  void drop_repeated_checks(const ci::code& c, std::span<const uint32_t> checks);
  // The partner pairs as they are noted: made about one pair an instruction
  // long, which few bodies outgrow, and filled up to `count`, so that the
  // test for room is made inline rather than by a call for every pair.
  struct pair_list {
    std::vector<std::pair<uint32_t, uint32_t>> items;
    uint32_t count = 0;
    void add(uint32_t x, uint32_t y) {
      if (count == items.size()) items.resize(items.size() * 2 + 16);
      items[count++] = {x, y};
    }
  };
  // Register wishes, found on the walk of `read_all`: `begin_hints` before
  // it, `note_wishes` for each instruction it meets of a `wished` kind,
  // `note_passes` for the end of each block whose edges pass values, and
  // `end_hints` with the partner pairs noted.
  void begin_hints(const ci::code& c);
  // Inline below, as the walk of `read_all` meets one at most sums.
  void note_wishes(const ci::code& c, uint32_t i, pair_list& pairs);
  // The wishes of an instruction other than a plain partner operation with
  // room for its pairs.
  void note_other_wishes(const ci::code& c, uint32_t i, pair_list& pairs);
  // The partners an end's edges make of their arguments and the parameters
  // they pass them to.
  void note_passes(const ci::code& c, uint32_t end, pair_list& pairs);
  void end_hints(const ci::code& c, std::span<const std::pair<uint32_t, uint32_t>> pairs);
  void choose();

  // ---- Reads and liveness (liveness.cpp) ----
  // The instruction whose operands are read at `i`: a folded comparison
  // fused into the branch, check or select `i`, else `i` itself.
  uint32_t reader_of(const ci::code& c, uint32_t i) const;
  // Appends the values read when `value` is read: through folded loads,
  // additions and shifts to their operands.
  void read_through(const ci::code& c, uint32_t value, scratch_vector<uint32_t>& out) const;
  // The values instruction `i` reads at its read position.
  void read_by(const ci::code& c, uint32_t i, scratch_vector<uint32_t>& out) const;
  // Every read position of every value, in `reads`.
  void read_all(const ci::code& c);
  // The live ranges and the values live into each block.
  void live(const ci::code& c);
  // Whether some live range of the value meets a loop, worked out at the
  // first asking and kept in `looped`.
  bool in_loop(uint32_t value);

  // ---- Linear scan (scan.cpp) ----
  void scan();
  uint32_t next_use(uint32_t position, uint32_t i) const;
  // The first end of a block at or after `position` that passes the value
  // on an edge; all ones when none.
  uint32_t next_pass(uint32_t position, uint32_t value) const;
  uint32_t intersection(uint32_t a, uint32_t b) const;
  uint32_t split(uint32_t position, uint32_t i);

  // ---- Resolution (resolution.cpp) ----
  void resolve(const ci::code& c);
  // Whether the moves of the branch's back edge can run before the branch
  // of the block, leaving its edges without moves.
  bool hoists_back_moves(const ci::code& c, uint32_t block, uint32_t edge, std::span<const uint8_t> gapped,
                         scratch_vector<uint32_t>& values) const;
  // Fills `stored_at_def`.
  void stores_at_definition(const ci::code& c, std::span<const uint8_t> head);
  // Where the value is at the position.
  loc located(uint32_t value, uint32_t position) const;
  // Whether the value may be in different places at different positions:
  // it is not rebuilt and has two pieces or more.
  bool split_up(uint32_t value) const {
    return (value >= remade.size() || !remade[value]) && value + 1 < child_first.size() &&
           child_first[value + 1] - child_first[value] >= 2;
  }

  // ---- Listing (listing.cpp) ----
  // Each value's located pieces, then the gap and edge moves.
  std::string print() const;

  uint32_t value_count() const { return static_cast<uint32_t>(def_at.size()); }
  // Whether slots `from` to `to` (both included) meet a loop.
  bool meets_loop(uint32_t from, uint32_t to) {
    if (loops.empty()) return false;
    if (loop_cover.empty()) cover_loops();
    const uint32_t last = static_cast<uint32_t>(loop_cover.size()) - 2;
    to = std::min(to, last);
    return from <= to && loop_cover[to + 1] != loop_cover[from];
  }
  uint32_t head_position(uint32_t block) const { return start_slots[block] * 4; }
  uint32_t end_read_position(uint32_t block) const { return end_slots[block] * 4 + 1; }
};

inline void placing::note_wishes(const ci::code& c, uint32_t i, pair_list& pairs) {
  const ci::inst& in = c.insts[i];
  // Most wished instructions are partner operations, whose pairs go in at
  // once when there is room for them.
  const uint8_t classes = classes_of(in.kind);
  if ((classes & placement_class::partner) != 0 && in.kind != ci::op::fsub && in.kind != ci::op::fdiv &&
      pairs.count + 2 <= pairs.items.size()) {
    if (in.count == 0 || in.argc != 2) return;
    const uint32_t* const args = c.operands.data() + in.args;
    std::pair<uint32_t, uint32_t>* const items = pairs.items.data();
    items[pairs.count++] = {in.result, args[0]};
    if ((classes & placement_class::commutes) != 0) items[pairs.count++] = {in.result, args[1]};
    return;
  }
  note_other_wishes(c, i, pairs);
}

// The placement of one function and what the prologue needs of its entry.
struct placed_function {
  scratch_vector<uint8_t> memory = ci::scratch_list<uint8_t>();  // per incoming entry: passed in memory
  scratch_vector<uint64_t> sizes = ci::scratch_list<uint64_t>(); // its byte size, 0 for a word
  placing placed;
  std::vector<std::string> found;  // problems of the verification
  std::vector<std::string> merged;  // what the verifier found after merging a read-back body's stores
};

// Sorts keys that are all different and come in a few ascending runs, as
// `live` lists the first pieces: in order of their values, which within a
// block are made in the order they are placed, while the blocks are not.
// The runs are merged in pairs, a pass for each halving, with `spare` for
// room, which costs less than a sort that looks for no runs; many runs go
// to the full sort. Either way the order is the one sort of the keys. Only
// the first `n` entries of `keys` are sorted; the lists may swap.
void sort_runs(std::vector<uint64_t>& keys, size_t n, std::vector<uint64_t>& spare);

// Places the values of a function body. `memory` flags the entry parameters
// that arrive in memory.
placing place_values(const ci::code& c, std::span<const uint8_t> memory);
// The same into a placement made empty, with the placer's working lists
// (none: lists of its own).
void place_values_into(placing& p, const ci::code& c, std::span<const uint8_t> memory,
                       placing_lists* lists = nullptr);

// One entry per incoming argument entry of the function: whether it is an
// aggregate passed by address, and its size. Gives the number of entries.
uint32_t incoming(const compiler::program& program, uint32_t function, scratch_vector<uint8_t>& memory,
                  scratch_vector<uint64_t>& sizes);

// Places function `function` of the lowered program; with `verify`, checks
// the placement by simulation and returns its problems in `found`.
placed_function place_function(const compiler::program& program, uint32_t function, bool verify,
                               placing_lists* lists = nullptr);

// Replays every block of the placement over a model of the registers and
// frame slots; one text per read or edge that finds a value out of place.
std::vector<std::string> check_placing(const placing& p, const ci::code& c);

}  // namespace native
