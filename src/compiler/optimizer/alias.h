// The alias analysis that the passes remembering or moving memory accesses
// ask: may this write change the bytes that a remembered access reads?
//
// Every access is described by a `region` (a base value, a byte offset and
// a size, with the kind of object the base points into) and every writing
// instruction by a `writing` (the region it writes, or a mark that it may
// write anywhere). A frame cell whose address never leaves the function can
// only be reached through that address, so the record also knows which
// cells escape. Nothing here keeps facts per program point or changes the
// body; every question is answered within small fixed bounds.
//
// A pass makes the record with `code::aliases_unfound` when it starts on a
// body, gathers the escape facts once with `aliases::find_escaped` before
// the first `aliases::touches` that reads them (`aliases::asks_escapes`),
// and drops it when it ends. The record lives in the calling thread's
// scratch arena.
#pragma once

#include <cstdint>
#include <span>

#include "compiler/intermediate/code.h"

namespace compiler::optimizer {

using intermediate::scratch_vector;

// What the base of a region points into.
enum class base_kind : uint8_t {
  other = 0,   // a parameter of a block other than the entry, a call result, other arithmetic
  cell = 1,    // the address of a frame cell of this function (a `cell` result)
  global = 2,  // an address in the globals area; offsets count from its start
  datum = 3,   // an address in constant data, which is never written
  fresh = 4,   // memory that an `allocate` of this function returned
  given = 5,   // a parameter of the entry block: something the caller passed in
  loaded = 6,  // a value read from memory by a `load`
};

// A size that reaches every offset from the base.
inline constexpr uint64_t open_extent = ~uint64_t(0);

// How many constant additions `aliases::find_base` folds into one offset,
// and how deep it splits an addition of two non-constants.
inline constexpr uint32_t folded_steps = 8;
inline constexpr uint32_t split_depth = 2;

struct region {
  uint32_t base = 0;    // the value counted from, constant additions folded away
  uint64_t offset = 0;  // first byte touched (for `global`, from the start of the globals area)
  uint64_t size = 0;    // bytes touched; `open_extent` for every offset, 0 for none
  base_kind kind = base_kind::other;
  uint32_t cell = 0;  // the cell when `kind` is `cell`, else 0

  // The base lies inside one object of a known kind.
  bool within_object() const {
    return kind == base_kind::cell || kind == base_kind::global || kind == base_kind::datum ||
           kind == base_kind::fresh;
  }
  // The base cannot point into this function's frame.
  bool outside_frame() const {
    return kind == base_kind::global || kind == base_kind::fresh || kind == base_kind::given;
  }
};

// What an instruction writes: `place`, and when `wide` also memory that
// `place` does not describe. An all-zero `place` that is not `wide` writes
// nothing.
struct writing {
  region place;
  bool wide = false;
};

// Whether the offsets and sizes of two regions share a byte, their bases
// aside; an open extent overlaps every offset.
inline bool overlaps(const region& a, const region& b) {
  return a.offset - b.offset < b.size || b.offset - a.offset < a.size;
}

struct aliases {
  intermediate::cell_table addresses;  // which values are cell addresses; filled on first need
  scratch_vector<uint8_t> escaped = intermediate::scratch_list<uint8_t>();  // per cell, 1 when its address escapes
  // Per instruction: the result bytes a call writes through its last
  // operand, 0 for every other instruction. The pass's own list, which
  // outlives the record.
  std::span<const uint64_t> writes;
  scratch_vector<uint32_t> idom = intermediate::scratch_list<uint32_t>();  // per block, as made
  bool found = false;  // `addresses` and `escaped` are filled

  // Fills the escape facts from the body as it is now; nothing once found.
  void find_escaped(const intermediate::code& body);
  // Whether the cell's address escapes. A cell the facts do not cover (the
  // facts not gathered yet, or the cell made afterwards) counts as escaped.
  bool escapes(uint32_t cell) const { return cell >= escaped.size() || escaped[cell] != 0; }
  // The result bytes the instruction writes; 0 past the end of `writes`.
  uint64_t result_bytes(uint32_t instruction) const {
    return instruction < writes.size() ? writes[instruction] : 0;
  }

  // Follows the value to its base and completes the region's `base`, `kind`,
  // `cell` and `offset`; callers start at depth 0.
  void find_base(const intermediate::code& body, uint32_t value, region& r, uint32_t depth) const;
  // The region of `size` bytes at `offset` from the value.
  region region_at(const intermediate::code& body, uint32_t value, uint64_t offset, uint64_t size) const;
  // The region that a `load`, `store`, `copy` or `clear` reaches through one
  // of its operands (a load or store always through operand 0).
  region region_of(const intermediate::code& body, uint32_t instruction, uint32_t operand) const;
  writing writes_of(const intermediate::code& body, uint32_t instruction) const;

  // Whether the write may change bytes of the region. Inline, since the
  // passes ask it of every remembered access at each write; most of those
  // are of frame cells, answered here without `may_alias`.
  bool touches(const intermediate::code& body, const writing& w, const region& r) const {
    if (w.wide) {
      if (r.kind == base_kind::datum) return false;
      // Only `place` reaches a cell whose address never escaped.
      if (r.kind != base_kind::cell || escapes(r.cell)) return true;
    }
    if (w.place.kind == base_kind::cell && r.kind == base_kind::cell) return same_cell_overlaps(w.place, r);
    return may_alias(body, w.place, r);
  }
  // Whether two regions of frame cells share a byte.
  static bool same_cell_overlaps(const region& a, const region& b) {
    return a.cell == b.cell && a.size != 0 && b.size != 0 && overlaps(a, b);
  }
  // Whether `touches` reads the escape facts to answer for this write and
  // region: a wide write and a cell, or a cell and something else. A pass
  // may gather the facts only once a question needs them, as long as the
  // body's escapes do not change before then.
  static bool asks_escapes(const writing& w, const region& r) {
    if (r.kind == base_kind::cell) return w.wide || w.place.kind != base_kind::cell;
    return !w.wide && w.place.kind == base_kind::cell;
  }
  // Whether two regions may share a byte.
  bool may_alias(const intermediate::code& body, const region& a, const region& b) const;
  // Whether the region's base may point into what the `allocate` giving
  // `allocation` returned.
  bool may_point_at(const intermediate::code& body, const region& r, uint32_t allocation) const;
  // Whether the `load` giving `loaded` is certainly done before the
  // `allocate` giving `allocation` in every run through both.
  bool read_before(const intermediate::code& body, uint32_t loaded, uint32_t allocation) const;
};

}  // namespace compiler::optimizer
