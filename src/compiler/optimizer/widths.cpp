// Access-width unification, run before promotion so that a cell read and
// written in mixed widths can still be promoted.
//
// A cell is seen as up to 64 lanes of 4 bytes. Two shapes are rewritten:
// - lanes written one by one and read as a 16-byte vector (the 32-bit
//   integer stores into the vector all store zero, and no 32-bit integer
//   load reads it): the zero stores become `f32` stores of a real zero and
//   each vector load four `f32` lane loads joined into a vector;
// - vectors written whole and read lane by lane (no scalar store writes
//   into them): each lane load becomes a load of the whole vector and a
//   take-out of the lane.
// Afterwards every byte of such a vector is read and written in one width,
// which is what promotion needs to give it one slot. Only code made for the
// native back end is touched, and 32-byte vectors only in a processor
// version's body.
#include "compiler/intermediate/code.h"
#include "compiler/lanes.h"

namespace compiler::intermediate {

namespace {

// Lanes at and beyond this one (bytes from 256 on) are not tracked.
constexpr uint64_t lane_count = 64;
constexpr uint64_t largest_cell = 256;

// The lane kinds of the `lanes` instruction for 32-bit lanes, and the mark
// of an access that is no 32-bit lane.
constexpr uint32_t signed_lane = compiler::lane::i32;
constexpr uint32_t unsigned_lane = compiler::lane::u32;
constexpr uint32_t single_lane = compiler::lane::f32;
constexpr uint32_t no_lane = no_lanes;

// The lanes operations made here.
constexpr uint32_t join_lanes = lane_code::pack;
constexpr uint32_t take_lane = lane_code::extract;

uint32_t widths_lane(access a) {
  switch (a) {
    case access::i32: return signed_lane;
    case access::u32: return unsigned_lane;
    case access::f32: return single_lane;
    default: return no_lane;
  }
}

access access_in(uint32_t aux) { return static_cast<access>(aux & 0xFF); }

// The lane bit of a lane number; none past the tracked lanes.
uint64_t lane_bit(uint64_t lane) { return lane < lane_count ? uint64_t(1) << lane : 0; }

// The lanes from `first` up to, not including, first + count, cut at the
// last tracked lane.
uint64_t widths_run(uint64_t first, uint64_t count) {
  if (first >= lane_count || count == 0) return 0;
  uint64_t end = count >= lane_count - first ? lane_count : first + count;
  uint64_t upto = end == lane_count ? ~uint64_t(0) : (uint64_t(1) << end) - 1;
  return upto & ~((uint64_t(1) << first) - 1);
}

}  // namespace

struct code::cell_widths {
  bool refused = false;
  uint64_t starts = 0;   // lanes where a vector access starts
  uint64_t wides = 0;    // lanes where a 32-byte vector access starts
  uint64_t covered = 0;  // lanes any vector access covers
  uint64_t stored = 0;   // lanes a vector store covers
  bool vector_loads = false;
  bool vector_stores = false;
  uint64_t single_loads = 0;
  uint64_t single_stores = 0;
  uint64_t word_loads = 0;
  uint64_t word_stores = 0;
  uint64_t other_words = 0;  // lanes a 32-bit integer store writes something other than zero into
  uint8_t mode = 0;

  void note_vector(uint64_t offset, uint32_t size, bool store, bool wide_allowed) {
    if (offset % 4 != 0 || (size == 32 && !wide_allowed)) {
      refused = true;
      return;
    }
    const uint64_t first = offset / 4;
    const uint64_t bit = lane_bit(first);
    const uint64_t run = widths_run(first, size / 4);
    if ((bit & starts) != 0) {
      // Every vector access starting at one lane has one width.
      if (((bit & wides) != 0) != (size == 32)) refused = true;
    } else if ((run & covered) != 0) {
      refused = true;  // overlapping without a common start
    }
    starts |= bit;
    if (size == 32) wides |= bit;
    covered |= run;
    if (store) {
      stored |= run;
      vector_stores = true;
    } else {
      vector_loads = true;
    }
  }
};

void code::write_zero_lane(uint32_t store) {
  const uint32_t operand[] = {arg(store, 0), real_value(0)};
  become(store, op::store, operand, static_cast<uint32_t>(access::f32), insts[store].imm);
}

void code::read_lanes(rewrite& edit, uint32_t load) {
  const inst l = insts[load];
  const uint32_t address = arg(load, 0);
  const vt single[] = {vt::real};
  uint32_t parts[4];
  uint32_t place = load;
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t operand[] = {address};
    uint32_t part = detached(op::load, operand, single, static_cast<uint32_t>(access::f32), l.imm + 4 * k, l.at, site_of(load));
    link_after(part, place);
    place = part;
    parts[k] = insts[part].result;
  }
  const vt vector[] = {vt::v128};
  uint32_t join = detached(op::lanes, parts, vector, join_lanes, (16 << 8) | single_lane, l.at, site_of(load));
  link_after(join, place);
  edit.replace(l.result, insts[join].result);
  edit.remove(load);
}

void code::read_lane(rewrite& edit, const cell_widths& widths, uint32_t load) {
  const inst l = insts[load];
  const uint64_t lane = l.imm / 4;
  if (lane >= lane_count) return;
  // The vector that holds the lane starts at the nearest start at or below
  // it: vector accesses of the cell do not overlap.
  const uint64_t below = widths.starts & widths_run(0, lane + 1);
  if (below == 0) return;
  const uint64_t start = 63 - static_cast<uint64_t>(__builtin_clzll(below));
  const bool wide = (widths.wides & lane_bit(start)) != 0;
  const uint64_t bytes = wide ? 32 : 16;
  const uint32_t kind = widths_lane(access_in(l.aux));

  const uint32_t operand[] = {arg(load, 0)};
  const vt vector[] = {wide ? vt::v256 : vt::v128};
  uint32_t whole = detached(op::load, operand, vector, static_cast<uint32_t>(wide ? access::v256 : access::v128),
                            4 * start, l.at, site_of(load));
  link_after(whole, load);
  const uint32_t taken[] = {insts[whole].result};
  const vt out[] = {kind == single_lane ? vt::real : vt::word};
  uint32_t lane_of = detached(op::lanes, taken, out, static_cast<uint32_t>(((lane - start) << 8) | take_lane),
                              (bytes << 8) | kind, l.at, site_of(load));
  link_after(lane_of, whole);
  edit.replace(l.result, insts[lane_of].result);
  edit.remove(load);
}

bool code::unite_widths() {
  if (!vectors || cells.empty()) return false;
  scratch_scope scope;
  return unite_widths(make_cell_table());
}

bool code::unite_widths(const cell_table& table) {
  if (!vectors || cells.empty() || !table.any || !table.vector_access) return false;
  // Only a vector load or store of a cell starts lanes to unite: finding
  // that out reads no operands but the address.
  bool vector_access = false;
  for (code_walk w = code_walk::over(*this); w.more() && !vector_access; w.next()) {
    const inst& i = insts[w.at];
    if ((i.kind != op::load && i.kind != op::store) || i.argc == 0) continue;
    const access a = access_in(i.aux);
    vector_access = (a == access::v128 || a == access::v256) && table.cell(arg(w.at, 0));
  }
  if (!vector_access) return false;
  scratch_scope scope;
  auto widths = scratch_list<cell_widths>(cells.size());
  for (uint32_t c = 0; c < cells.size(); ++c) widths[c].refused = cells[c].size > largest_cell;

  for (code_walk w = code_walk::over(*this); w.more(); w.next()) {
    const inst& i = insts[w.at];
    uint32_t position = 0;
    for (read_walk r = reads_of(w.at); r.more(); ++position) {
      auto c = table.cell(r.next());
      if (!c || *c >= widths.size()) continue;
      cell_widths& cw = widths[*c];
      const bool operand = position < i.argc;
      if (position != 0 || !operand || (i.kind != op::load && i.kind != op::store)) {
        if (i.kind != op::copy || !operand) cw.refused = true;
        continue;
      }
      const access a = access_in(i.aux);
      const bool store = i.kind == op::store;
      if (a == access::v128 || a == access::v256) {
        cw.note_vector(i.imm, a == access::v256 ? 32 : 16, store, wide);
        continue;
      }
      const uint32_t lane = widths_lane(a);
      if (lane == no_lane || i.imm % 4 != 0) {
        cw.refused = true;
        continue;
      }
      const uint64_t bit = lane_bit(i.imm / 4);
      if (lane == single_lane) {
        (store ? cw.single_stores : cw.single_loads) |= bit;
      } else if (store) {
        cw.word_stores |= bit;
        if (i.argc < 2 || !zero_bits(arg(w.at, 1))) cw.other_words |= bit;
      } else {
        cw.word_loads |= bit;
      }
    }
  }

  bool any = false;
  for (cell_widths& cw : widths) {
    if (cw.refused || cw.starts == 0) continue;
    const uint64_t scalar = cw.word_stores | cw.single_stores;
    if (!cw.vector_stores && cw.wides == 0 && (scalar & cw.covered) != 0 &&
        ((cw.other_words | cw.word_loads) & cw.covered) == 0) {
      cw.mode = 1;
    } else if (cw.vector_stores && (scalar & cw.covered) == 0 &&
               ((cw.single_loads | cw.word_loads) & cw.stored) != 0) {
      cw.mode = 2;
    }
    any = any || cw.mode != 0;
  }
  if (!any) return false;

  auto collected = scratch_list<uint32_t>();
  for (code_walk w = code_walk::over(*this); w.more(); w.next()) {
    const inst& i = insts[w.at];
    if ((i.kind != op::load && i.kind != op::store) || i.argc == 0) continue;
    auto c = table.cell(arg(w.at, 0));
    if (!c || *c >= widths.size() || widths[*c].mode == 0) continue;
    const cell_widths& cw = widths[*c];
    const access a = access_in(i.aux);
    const bool vector = a == access::v128 || a == access::v256;
    const uint64_t bit = vector || i.imm % 4 != 0 || i.imm >= largest_cell ? 0 : lane_bit(i.imm / 4);
    bool take = false;
    if (cw.mode == 1) {
      take = i.kind == op::load ? vector : widths_lane(a) != single_lane && (bit & cw.covered) != 0;
    } else {
      take = i.kind == op::load && (bit & cw.stored) != 0;
    }
    if (take) collected.push_back(w.at);
  }

  rewrite edit = rewrite::new_();
  for (uint32_t at : collected) {
    const inst& i = insts[at];
    if (i.kind == op::store) {
      write_zero_lane(at);
    } else if (access_in(i.aux) == access::v128) {
      read_lanes(edit, at);
    } else {
      read_lane(edit, widths[*table.cell(arg(at, 0))], at);
    }
  }
  apply(edit);
  return true;
}

}  // namespace compiler::intermediate
