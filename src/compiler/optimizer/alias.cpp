// The alias analysis: which cells escape, the base and extent of every
// access, and whether a write may change the bytes an access reads.
#include "compiler/optimizer/alias.h"

namespace compiler::intermediate {

using optimizer::aliases;

aliases code::aliases_unfound(std::span<const uint64_t> writes, std::span<const uint32_t> idom) const {
  aliases record;
  record.writes = writes;
  record.idom.assign(idom.begin(), idom.end());
  return record;
}

scratch_vector<uint8_t> code::escaped_cells(const cell_table& table, std::span<const uint64_t> writes) const {
  auto escaped = scratch_list<uint8_t>(cells.size(), 0);
  if (!table.any) return escaped;
  const uint32_t* of = table.of.data();
  const size_t of_count = table.of.size(), cell_count = escaped.size();
  uint8_t* marks = escaped.data();
  auto escape = [&](uint32_t value) {
    if (value < of_count && of[value] != 0 && of[value] - 1 < cell_count) marks[of[value] - 1] = 1;
  };
  const uint32_t* all = operands.data();
  for (code_walk w = code_walk::over(*this); w.more(); w.next()) {
    const inst& i = insts[w.at];
    // The operands from `from` up to `to` let the address escape; the others
    // are the addresses of an access, a copy, a returned value or the place
    // a call writes its result.
    uint32_t from = 0, to = i.argc;
    // Only the instructions that end a block pass values along edges: the
    // others ask nothing about edges.
    bool passes = false;
    switch (i.kind) {
      case op::load:
      case op::store:
      case op::clear: from = 1; break;
      case op::copy: from = 2; break;
      case op::ret: from = to; break;
      case op::jump:
      case op::branch:
      case op::switch_: passes = true; [[fallthrough]];
      default:
        if (to != 0 && w.at < writes.size() && writes[w.at] != 0) --to;
        break;
    }
    const uint32_t* read = all + i.args;
    for (uint32_t k = from; k < to; ++k) escape(read[k]);
    if (!passes) continue;
    auto [first, end] = edges_of(w.at);
    for (uint32_t e = first; e < end; ++e) {
      for (uint32_t value : edges[e].args) escape(value);
    }
  }
  return escaped;
}

}  // namespace compiler::intermediate

namespace compiler::optimizer {

using intermediate::code;
using intermediate::inst;
using intermediate::op;

void aliases::find_escaped(const code& body) {
  if (found) return;
  addresses = body.make_cell_table();
  escaped = body.escaped_cells(addresses, writes);
  found = true;
}

namespace {

// Whether the value is a sum of two operands, which the walk to a base
// folds or splits; every other value is a base itself.
bool is_sum(const code& body, uint32_t value) {
  const uint32_t d = body.defining(value);
  return d != 0 && body.insts[d].kind == op::add && body.insts[d].argc == 2;
}

// Completes the region for a value that is its own base.
inline void own_base(const code& body, uint32_t value, region& r) {
  r.base = value;
  r.kind = base_kind::other;
  if (!body.is_value(value)) return;
  if (body.origins[value].param) {
    if (body.origins[value].from == 0) r.kind = base_kind::given;
    return;
  }
  const inst& d = body.insts[body.origins[value].from];
  switch (d.kind) {
    case op::cell:
      r.kind = base_kind::cell;
      r.cell = d.aux;
      break;
    case op::global:
      r.kind = base_kind::global;
      r.offset += d.imm;
      break;
    case op::datum: r.kind = base_kind::datum; break;
    case op::load: r.kind = base_kind::loaded; break;
    case op::allocate: r.kind = base_kind::fresh; break;
    default: break;
  }
}

// Follows an address to its base: up to `folded_steps` constant additions
// fold into the offset, and a sum of two non-constants is split.
void walk_base(const code& body, uint32_t value, region& r, uint32_t depth) {
  // Most sides of a split sum are no sums themselves, and are their own
  // base without a walk of their own.
  auto side = [&](uint32_t operand, region& found) {
    if (is_sum(body, operand)) {
      walk_base(body, operand, found, depth + 1);
    } else {
      own_base(body, operand, found);
    }
  };
  for (uint32_t folded = 0; folded < folded_steps; ++folded) {
    uint32_t d = body.defining(value);
    if (d == 0 || body.insts[d].kind != op::add || body.insts[d].argc != 2) break;
    uint32_t left = body.arg(d, 0), right = body.arg(d, 1);
    if (auto k = body.word_constant(right)) {
      value = left;
      r.offset += *k;
    } else if (auto k = body.word_constant(left)) {
      value = right;
      r.offset += *k;
    } else {
      // A sum of two non-constants lies in an object when exactly one side
      // does; where in it is unknown.
      if (depth >= split_depth) break;
      region a, b;
      side(left, a);
      side(right, b);
      if (a.within_object() == b.within_object()) break;
      const region& inside = a.within_object() ? a : b;
      r.base = inside.base;
      r.kind = inside.kind;
      r.cell = inside.cell;
      r.offset = 0;
      r.size = open_extent;
      return;
    }
  }
  own_base(body, value, r);
}

}  // namespace

void aliases::find_base(const code& body, uint32_t value, region& r, uint32_t depth) const {
  // Most addresses asked about are a cell's own, which is its own base.
  if (is_sum(body, value)) {
    walk_base(body, value, r, depth);
  } else {
    own_base(body, value, r);
  }
}

region aliases::region_at(const code& body, uint32_t value, uint64_t offset, uint64_t size) const {
  region r;
  r.offset = offset;
  r.size = size;
  find_base(body, value, r, 0);
  return r;
}

region aliases::region_of(const code& body, uint32_t instruction, uint32_t operand) const {
  const inst& i = body.insts[instruction];
  if (i.kind == op::load || i.kind == op::store) {
    uint32_t how = i.aux & 0xFF;
    uint64_t size = how == static_cast<uint32_t>(intermediate::access::bytes) ? open_extent
                                                                               : intermediate::access_width(how);
    return region_at(body, i.argc == 0 ? 0 : body.arg(instruction, 0), i.imm, size);
  }
  // An operand the instruction lacks reaches anything.
  if (operand >= i.argc) return region{0, 0, open_extent, base_kind::other, 0};
  return region_at(body, body.arg(instruction, operand), 0, i.imm);
}

writing aliases::writes_of(const code& body, uint32_t instruction) const {
  const inst& i = body.insts[instruction];
  switch (i.kind) {
    case op::load: return {};
    case op::store:
    case op::copy:
    case op::clear: return {region_of(body, instruction, 0), false};
    default: break;
  }
  if ((intermediate::op_traits(i.kind) & intermediate::trait::writes) == 0) return {};
  writing w;
  w.wide = true;
  uint64_t bytes = result_bytes(instruction);
  if (bytes != 0 && i.argc != 0) w.place = region_at(body, body.arg(instruction, i.argc - 1), 0, bytes);
  return w;
}

bool aliases::may_alias(const code& body, const region& a, const region& b) const {
  if (a.size == 0 || b.size == 0) return false;
  if (a.kind == base_kind::datum || b.kind == base_kind::datum) return false;
  const bool a_cell = a.kind == base_kind::cell, b_cell = b.kind == base_kind::cell;
  if (a_cell && b_cell) return a.cell == b.cell && overlaps(a, b);
  if (a_cell) return escapes(a.cell) && !b.outside_frame();
  if (b_cell) return escapes(b.cell) && !a.outside_frame();
  if (a.kind == base_kind::global && b.kind == base_kind::global) return overlaps(a, b);
  if (a.base == b.base) return overlaps(a, b);
  if (a.kind == base_kind::fresh) return may_point_at(body, b, a.base);
  if (b.kind == base_kind::fresh) return may_point_at(body, a, b.base);
  return true;
}

bool aliases::may_point_at(const code& body, const region& r, uint32_t allocation) const {
  switch (r.kind) {
    case base_kind::global:
    case base_kind::fresh:
    case base_kind::given: return false;
    case base_kind::loaded: return !read_before(body, r.base, allocation);
    default: return true;
  }
}

bool aliases::read_before(const code& body, uint32_t loaded, uint32_t allocation) const {
  uint32_t l = body.defining(loaded), f = body.defining(allocation);
  if (l == 0 || f == 0) return false;
  uint32_t bl = body.insts[l].block, bf = body.insts[f].block;
  if (bl == bf) {
    uint32_t at = body.blocks[bl].first;
    for (uint32_t walked = 0; at != 0 && walked < body.insts.size(); ++walked) {
      if (at == l) return true;
      if (at == f) return false;
      at = body.insts[at].next;
    }
    return false;
  }
  if (bf >= idom.size()) return false;
  return intermediate::dominates(idom, bl, bf);
}

}  // namespace compiler::optimizer
