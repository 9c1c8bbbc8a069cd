// Cell promotion: a frame cell whose address only plain loads, stores,
// clears, copies and null checks use, at known offsets, is cut into slots,
// and its bytes become SSA values (the rewriting is optimizer/promoted.cpp).
// Cell splitting and access-width unification run first, so that more
// cells qualify; copies between two promotable cells are split into loads
// and stores of the source's slots, up to three rounds. A cell refused here
// keeps its memory form.
#include "compiler/optimizer/promote.h"

#include <algorithm>

namespace compiler::optimizer {

using intermediate::access;
using intermediate::ck;
using intermediate::code;
using intermediate::inst;
using intermediate::none_id;
using intermediate::op;

namespace {

constexpr uint32_t null_check = static_cast<uint32_t>(machine::halt::null_reference);
// Rounds of slot sharing and of use marking over cell-to-cell copies, and
// of copy splitting.
constexpr uint32_t share_rounds = 8;
constexpr uint32_t use_rounds = 8;
constexpr uint32_t copy_rounds = 3;
// Slots times blocks up to which start and end values live in flat tables.
constexpr uint64_t dense_limit = 65536;

bool is_signed_narrow(uint32_t how) {
  return how == uint32_t(access::i8) || how == uint32_t(access::i16) || how == uint32_t(access::i32);
}

// Whether a cell read at `position` of the instruction (past its operands,
// as an edge argument) is refused whatever slots it has: only a load's,
// store's or clear's address, a null check and a copy of at most the
// cell's bytes between two addresses leave it open.
bool rules_out(const inst& in, uint32_t position, uint64_t cell_size) {
  if (position >= in.argc) return true;
  switch (in.kind) {
    case op::load:
    case op::store:
    case op::clear: return position != 0;
    case op::check: return in.aux != null_check;
    case op::copy: return in.imm > cell_size || in.argc != 2;
    default: return true;
  }
}

}  // namespace



access slot_access(const slot& s) {
  switch (s.kind) {
    case vt::v128: return access::v128;
    case vt::v256: return access::v256;
    case vt::real: return s.size == 4 ? access::f32 : access::f64;
    default: break;
  }
  switch (s.size) {
    case 1: return s.signed_ ? access::i8 : access::u8;
    case 2: return s.signed_ ? access::i16 : access::u16;
    case 4: return s.signed_ ? access::i32 : access::u32;
    default: return access::i64;
  }
}

void promotion::reset() {
  std::fill(escaped.begin(), escaped.end(), 0);
  std::fill(extent.begin(), extent.end(), 0);
  std::fill(heads.begin(), heads.end(), 0);
  std::fill(slot_counts.begin(), slot_counts.end(), 0);
  slots.clear();
  pairs.clear();
  at_offset.clear();
}

uint32_t promotion::slot_in_map(uint32_t cell, uint64_t offset) const {
  auto found = at_offset.find(pair_key(cell, static_cast<uint32_t>(offset)));
  return found == at_offset.end() ? intermediate::none_id : found->second - 1;
}

void promotion::append_slot(uint32_t cell, uint64_t offset, uint64_t size, vt kind, bool signed_) {
  // An access outside the cell reaches other memory of the frame.
  const uint64_t cell_size = sizes[cell];
  if (offset > cell_size || size > cell_size - offset) {
    refuse(cell);
    return;
  }
  slot made;
  made.cell = cell;
  made.offset = offset;
  made.size = size;
  made.kind = kind;
  made.signed_ = signed_;
  made.next = heads[cell];
  slots.push_back(made);
  heads[cell] = static_cast<uint32_t>(slots.size());
  const uint32_t held = ++slot_counts[cell];
  if (held > indexed_slots) {
    at_offset[pair_key(cell, static_cast<uint32_t>(offset))] = static_cast<uint32_t>(slots.size());
  } else if (held == indexed_slots) {
    // Newest first, so that the newest of any offset taken twice stays.
    for (uint32_t s = heads[cell]; s != 0; s = slots[s - 1].next)
      at_offset.emplace(pair_key(cell, static_cast<uint32_t>(slots[s - 1].offset)), s);
  }
}

void promotion::add_slot(uint32_t cell, uint64_t offset, uint64_t size, vt kind, bool signed_) {
  if (refused(cell)) return;
  if (kind == vt::v512 || (kind == vt::v256 && !wide)) {
    refuse(cell);
    return;
  }
  if (uint32_t s = slot_at(cell, offset); s != intermediate::none_id) {
    if (slots[s].size != size || slots[s].kind != kind) {
      refuse(cell);
    } else if (signed_) {
      slots[s].signed_ = true;
    }
    return;
  }
  append_slot(cell, offset, size, kind, signed_);
}

bool promotion::share_slots(uint32_t giving, uint32_t receiving, uint64_t count) {
  if (giving == receiving || refused(giving) || refused(receiving)) return false;
  bool added = false;
  for (uint32_t s = heads[giving]; s != 0;) {
    const slot given = slots[s - 1];
    s = given.next;
    if (given.offset >= count || slot_at(receiving, given.offset) != intermediate::none_id) continue;
    append_slot(receiving, given.offset, given.size, given.kind, given.signed_);
    added = true;
  }
  return added;
}

void promotion::fill(uint32_t cell, uint64_t from, uint64_t to) {
  while (wide && from % 32 == 0 && from + 32 <= to) {
    append_slot(cell, from, 32, vt::v256, false);
    from += 32;
  }
  while (vectors && from % 16 == 0 && from + 16 <= to) {
    append_slot(cell, from, 16, vt::v128, false);
    from += 16;
  }
  while (from < to) {
    uint64_t size = 1;
    for (uint64_t step : {8, 4, 2}) {
      if (from % step == 0 && from + step <= to) {
        size = step;
        break;
      }
    }
    append_slot(cell, from, size, vt::word, false);
    from += size;
  }
}

void promotion::fill_gaps(uint32_t cell) {
  auto order = scratch_list<uint64_t>();
  each_slot(*this, cell, [&](uint32_t s) { order.push_back(slots[s].offset << 32 | slots[s].size); });
  std::sort(order.begin(), order.end());
  const uint64_t end = extent[cell];
  uint64_t p = 0;
  for (uint64_t key : order) {
    if (p >= end) break;
    const uint64_t offset = key >> 32, size = key & 0xFFFFFFFFu;
    fill(cell, p, std::min(offset, end));
    p = std::max(p, offset + size);
  }
  fill(cell, p, end);
}

}  // namespace compiler::optimizer

namespace compiler::intermediate {

using optimizer::each_slot;
using optimizer::named_cell;
using optimizer::promotion;
using optimizer::ruled_out;
using optimizer::slot;

void code::find_touches(promotion& p) const {
  // What `reads_of` walks, its operands and then a block end's edge
  // arguments, read straight from the tables.
  const uint32_t* of = p.addresses.of.data();
  const size_t known = p.addresses.of.size();
  auto any_cell = [&](const uint32_t* values, size_t n) {
    for (size_t k = 0; k < n; ++k) {
      if (values[k] < known && of[values[k]] != 0) return true;
    }
    return false;
  };
  const inst* all = insts.data();
  const uint32_t* reads = operands.data();
  // The cells some `cell` instruction names, as the table enters them.
  const uint32_t count = static_cast<uint32_t>(cells.size());
  p.named.assign(count, 0);
  // Room for what most bodies have, so that the list seldom moves as it grows.
  p.touch.reserve(64);
  uint8_t* const marks = own_arena()->alloc_zeroed<uint8_t>(blocks.size());
  p.marked = marks;
  // The blocks in the order `code_walk` takes them, along raw links.
  const block* listed = blocks.data();
  for (size_t b = 0, n = blocks.size(); b < n; ++b) {
    if (listed[b].gone) continue;
    for (uint32_t at = listed[b].first; at != 0; at = all[at].next) {
      const inst& i = all[at];
      bool touches = false;
      if (i.argc != 0) {
        touches = any_cell(reads + i.args, i.argc);
      } else if (i.kind == op::cell) {
        if (i.count != 0 && i.result < known && i.aux < count) p.named[i.aux] |= named_cell;
        marks[b] = 1;
        continue;
      }
      // Only a block's last instruction ends it: the kind is asked there.
      if (!touches && i.next == 0 && op_ends(i.kind)) {
        auto [first, end] = edges_of(at);
        for (uint32_t e = first; e < end && !touches; ++e) touches = any_cell(edges[e].args.data(), edges[e].args.size());
      }
      if (touches) p.touch.push_back(at);
    }
  }

  // A touch that refuses a cell whatever its slots rules it out, so that a
  // body with no cell left open is dismissed before slots are sought: the
  // tests of `rules_out`, taken a kind at a time over the touches' operands
  // and edge arguments, so that a load's address costs nothing.
  auto rule_out = [&](const uint32_t* values, size_t n, uint64_t above) {
    for (size_t k = 0; k < n; ++k) {
      if (values[k] >= known || of[values[k]] == 0) continue;
      const uint32_t c = of[values[k]] - 1;
      if (c < count && cells[c].size < above) p.named[c] |= ruled_out;
    }
  };
  constexpr uint64_t any_size = ~uint64_t(0);
  for (uint32_t at : p.touch) {
    const inst& i = all[at];
    const uint32_t* args = reads + i.args;
    switch (i.kind) {
      case op::load:
      case op::store:
      case op::clear:
        if (i.argc > 1) rule_out(args + 1, i.argc - 1, any_size);
        break;
      case op::check:
        if (i.aux != optimizer::null_check) rule_out(args, i.argc, any_size);
        break;
      case op::copy: rule_out(args, i.argc, i.argc != 2 ? any_size : uint64_t(i.imm)); break;
      default: rule_out(args, i.argc, any_size); break;
    }
    if (op_ends(i.kind)) {
      auto [first, end] = edges_of(at);
      for (uint32_t e = first; e < end; ++e) rule_out(edges[e].args.data(), edges[e].args.size(), any_size);
    }
  }
  p.open = false;
  for (uint32_t c = 0; c < count && !p.open; ++c) p.open = p.named[c] == named_cell && cells[c].kind != ck::param;
}

void code::find_slots(promotion& p) const {
  const uint32_t count = static_cast<uint32_t>(cells.size());
  // A cell no `cell` instruction names has nothing to promote; nothing says
  // what a `param` cell holds before it is written, so it is not promoted
  // from zero.
  for (uint32_t c = 0; c < count; ++c) {
    if ((p.named[c] & named_cell) == 0 || cells[c].kind == ck::param) p.refuse(c);
  }

  for (uint32_t i : p.touch) {
    const inst& in = insts[i];
    uint32_t position = 0;
    for (read_walk r = reads_of(i); r.more(); ++position) {
      auto found = p.addresses.cell(r.next());
      if (!found || *found >= count) continue;
      const uint32_t c = *found;
      if (optimizer::rules_out(in, position, cells[c].size)) {
        p.refuse(c);
        continue;
      }
      const uint32_t how = in.aux & 0xFF;
      switch (in.kind) {
        case op::load:
          p.add_slot(c, in.imm, access_width(how), value_type_of(how), optimizer::is_signed_narrow(how));
          break;
        case op::store: p.add_slot(c, in.imm, access_width(how), value_type_of(how), false); break;
        case op::copy:
          if (position == 0 && p.addresses.cell(arg(i, 1))) p.pairs.push_back(i);
          p.extent[c] = std::max<uint64_t>(p.extent[c], in.imm);
          break;
        default: break;
      }
    }
  }

  // Nothing below takes a refusal back or marks a refused cell's slots:
  // with every cell refused the slots stay as they are.
  bool open = false;
  for (uint32_t c = 0; c < count && !open; ++c) open = !p.refused(c);
  if (!open) return;

  // Cells copied into each other take each other's slots.
  for (uint32_t round = 0; round < optimizer::share_rounds; ++round) {
    bool added = false;
    for (uint32_t i : p.pairs) {
      const uint32_t d = *p.addresses.cell(arg(i, 0)), s = *p.addresses.cell(arg(i, 1));
      if (d == s) continue;
      added |= p.share_slots(s, d, insts[i].imm);
      added |= p.share_slots(d, s, insts[i].imm);
    }
    if (!added) break;
  }

  auto spans = scratch_list<uint64_t>();
  for (uint32_t c = 0; c < count; ++c) {
    if (p.refused(c)) continue;
    spans.clear();
    each_slot(p, c, [&](uint32_t s) { spans.push_back(p.slots[s].offset << 32 | p.slots[s].size); });
    std::sort(spans.begin(), spans.end());
    bool overlapping = false;
    for (size_t k = 1; k < spans.size() && !overlapping; ++k) {
      overlapping = (spans[k - 1] >> 32) + (spans[k - 1] & 0xFFFFFFFFu) > (spans[k] >> 32);
    }
    if (overlapping) {
      p.refuse(c);
    } else if (p.extent[c] != 0) {
      p.fill_gaps(c);
    }
  }

  // A clear or copy that ends inside a slot moves part of its bytes only.
  for (uint32_t i : p.touch) {
    const inst& in = insts[i];
    if ((in.kind != op::clear && in.kind != op::copy) || in.argc == 0) continue;
    for (uint32_t k = 0; k < in.argc; ++k) {
      const uint32_t c = p.promotable(arg(i, k));
      if (c == none_id) continue;
      each_slot(p, c, [&](uint32_t s) {
        if (p.slots[s].offset < in.imm && in.imm < p.slots[s].end()) p.refuse(c);
      });
    }
  }

  find_uses(p);
}

void code::find_uses(promotion& p) const {
  for (slot& s : p.slots) s.used = false;
  for (uint32_t i : p.touch) {
    const inst& in = insts[i];
    if (in.argc == 0) continue;
    if (in.kind == op::load) {
      const uint32_t c = p.promotable(arg(i, 0));
      if (c == none_id) continue;
      if (uint32_t s = p.slot_at(c, in.imm); s != none_id) p.slots[s].used = true;
    } else if (in.kind == op::copy && in.argc == 2) {
      const uint32_t s = p.promotable(arg(i, 1));
      if (s == none_id || p.promotable(arg(i, 0)) != none_id) continue;
      each_slot(p, s, [&](uint32_t k) {
        if (p.slots[k].offset < in.imm) p.slots[k].used = true;
      });
    }
  }

  // A source slot is read when a read slot of the destination takes its
  // bytes. At the bound every slot such a copy reads counts as read.
  bool marked = true;
  for (uint32_t round = 0; round < optimizer::use_rounds && marked; ++round) {
    marked = false;
    for (uint32_t i : p.pairs) {
      const uint32_t d = p.promotable(arg(i, 0)), s = p.promotable(arg(i, 1));
      if (d == none_id || s == none_id) continue;
      const uint64_t n = insts[i].imm;
      each_slot(p, s, [&](uint32_t k) {
        slot& source = p.slots[k];
        if (source.used || source.offset >= n) return;
        each_slot(p, d, [&](uint32_t j) {
          if (!source.used && p.slots[j].used && p.slots[j].overlaps(source.offset, source.end())) {
            source.used = true;
            marked = true;
          }
        });
      });
    }
  }
  if (!marked) return;
  for (uint32_t i : p.pairs) {
    const uint32_t d = p.promotable(arg(i, 0)), s = p.promotable(arg(i, 1));
    if (d == none_id || s == none_id) continue;
    each_slot(p, s, [&](uint32_t k) {
      if (p.slots[k].offset < insts[i].imm) p.slots[k].used = true;
    });
  }
}

bool code::split_pairs(promotion& p, rewrite& edit, scratch_vector<uint32_t>& made) {
  for (uint32_t r : p.pairs) {
    const uint32_t source = arg(r, 1), destination = arg(r, 0);
    const uint32_t s = *p.addresses.cell(source), d = *p.addresses.cell(destination);
    const uint64_t n = insts[r].imm;
    if (p.refused(s)) continue;
    uint64_t covered = 0;
    each_slot(p, s, [&](uint32_t k) {
      if (p.slots[k].offset < n) covered += p.slots[k].size;
    });
    if (covered != n) continue;
    uint32_t place = r;
    const uint64_t at = insts[r].at;
    const uint32_t site = site_of(r);
    each_slot(p, s, [&](uint32_t k) {
      const slot piece = p.slots[k];
      if (piece.offset >= n) return;
      // Nothing reads what the copy would put where no read slot of the
      // destination lies.
      bool read = p.refused(d);
      if (!read) {
        if (p.slot_at(d, piece.offset) == none_id) read = true;
        each_slot(p, d, [&](uint32_t j) {
          if (p.slots[j].used && p.slots[j].overlaps(piece.offset, piece.end())) read = true;
        });
      }
      if (!read) return;
      const uint32_t how = static_cast<uint32_t>(optimizer::slot_access(piece));
      const vt kinds[1] = {piece.kind};
      const uint32_t from[1] = {source};
      const uint32_t load = detached(op::load, from, kinds, how, piece.offset, at, site);
      link_after(load, place);
      const uint32_t into[2] = {destination, insts[load].result};
      const uint32_t store = detached(op::store, into, {}, how, piece.offset, at, site);
      link_after(store, load);
      place = store;
      made.push_back(load);
      made.push_back(store);
    });
    edit.remove(r);
  }
  return edit.changed;
}

void code::settle_pairs(promotion& p) const {
  bool refused = false;
  for (uint32_t i : p.pairs) {
    const uint32_t d = p.promotable(arg(i, 0)), s = p.promotable(arg(i, 1));
    if (d == none_id || s == none_id) continue;
    p.refuse(s);
    refused = true;
  }
  if (refused) find_uses(p);
}

bool code::promote_cells() {
  if (cells.empty()) return false;
  scratch_scope scope;
  // One table serves the steps until one of them changes the body.
  cell_table addresses = make_cell_table();
  const bool split = split_cells(addresses);
  if (split) addresses = make_cell_table();
  const bool united = unite_widths(addresses);
  if (united) addresses = make_cell_table();
  bool changed = split || united;
  if (!addresses.any) return changed;
  promotion p;
  p.addresses = std::move(addresses);
  p.wide = wide;
  p.vectors = vectors;
  find_touches(p);
  // Every cell refused whatever its slots: nothing below would change.
  if (!p.open) return changed;
  const uint32_t count = static_cast<uint32_t>(cells.size());
  p.escaped.assign(count, 0);
  p.extent.assign(count, 0);
  p.heads.assign(count, 0);
  p.slot_counts.assign(count, 0);
  p.sizes.resize(count);
  for (uint32_t c = 0; c < count; ++c) p.sizes[c] = cells[c].size;
  // Room for a slot per touch, so that the list seldom moves as it grows.
  p.slots.reserve(p.touch.size());
  find_slots(p);

  for (uint32_t round = 0; round < optimizer::copy_rounds; ++round) {
    rewrite edit = rewrite::new_();
    auto made = scratch_list<uint32_t>();
    if (!split_pairs(p, edit, made)) break;
    apply(edit);
    changed = true;
    std::erase_if(p.touch, [&](uint32_t i) { return edit.is_removed(i); });
    p.touch.insert(p.touch.end(), made.begin(), made.end());
    p.reset();
    find_slots(p);
  }
  settle_pairs(p);

  bool any = false;
  for (uint32_t c = 0; c < count && !any; ++c) any = !p.refused(c);
  if (!any) return changed;

  const uint64_t block_count = blocks.size();
  if (uint64_t(p.slots.size()) * block_count <= optimizer::dense_limit) {
    p.dense = block_count;
    p.dense_ends.assign(p.slots.size() * block_count, 0);
    p.dense_starts.assign(p.slots.size() * block_count, 0);
  }
  auto order = scratch_list<uint32_t>();
  block_order(order, p.number);
  // Many blocks hold neither a touch nor a `cell` instruction: the walk for
  // touches marked those with a `cell` instruction, which the rounds of copy
  // splitting leave as they are, and the touches as they stand now mark
  // theirs.
  uint8_t* const marked = p.marked;
  for (uint32_t at : p.touch) {
    if (insts[at].block < block_count) marked[insts[at].block] = 1;
  }
  for (uint32_t b : order) {
    if (marked[b] != 0) note_ends(b, p);
  }

  p.current.assign(p.slots.size(), 0);
  p.written = stamped_set(static_cast<uint32_t>(p.slots.size()), own_arena());
  find_told(p);
  rewrite edit = rewrite::new_();
  // Sized once rather than grown at every load and cell taken out.
  edit.forward.resize(origins.size());
  edit.removed.resize(insts.size());
  for (uint32_t b : order) {
    if (marked[b] == 0) continue;
    p.written.next_round();
    rewrite_slots(b, p, edit);
  }
  apply(edit);
  hold_told(p);
  drop_unreached();
  drop_lone_params();
  return true;
}

}  // namespace compiler::intermediate
