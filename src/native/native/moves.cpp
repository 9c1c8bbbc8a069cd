// Moves between places: one move, and a set of moves that take effect at
// once, ordered so that no source is overwritten before it is read, with
// cycles broken through a scratch place as wide as the value.
#include <algorithm>

#include "native/native/select.h"

namespace native {

using amd64::mem;
using amd64::reg;

namespace {

mem shifted(mem m, int32_t by) {
  m.disp = int32_t(uint32_t(m.disp) + uint32_t(by));
  return m;
}

// Breaking a cycle parks the value of one destination: a word in rax, a
// vector of up to 32 bytes in xmm1 (ymm1), a 64-byte vector in xmm1 to xmm4.
// xmm0 stays free for the vector moves between two memory places.
constexpr uint8_t cycle_vector = 1;

}  // namespace

void selector::load_vector(uint8_t x, const mem& m, bool wide) {
  if (!wide) {
    a().packed_mem(vector_op::movdqu_load, x, m);
    return;
  }
  if (m.own) a().byte(0x65);
  a().vex_opcode(vector_op::movdqu_load, true, x, 0, m.index, m.base);
  a().modrm_mem(x, m);
}

void selector::store_vector(const mem& m, uint8_t x, bool wide) {
  if (!wide) {
    a().packed_mem(vector_op::movdqu_store, x, m);
    return;
  }
  if (m.own) a().byte(0x65);
  a().vex_opcode(vector_op::movdqu_store, true, x, 0, m.index, m.base);
  a().modrm_mem(x, m);
}

void selector::move_wide(const mem& from, const mem& to) {
  for (int32_t k = 0; k < 4; k++) {
    load_vector(0, shifted(from, 16 * k), false);
    store_vector(shifted(to, 16 * k), 0, false);
  }
}

// A 64-byte value is always in memory, except while a cycle of them is
// broken: it is then held in the four vector registers from `number` on.
void selector::move_one(const transfer& t) {
  const loc& from = t.from;
  const loc& to = t.to;
  if (t.idle()) return;
  if (t.bytes == 64) {
    if (from.kind == place::xmm) {
      mem m = memory_of(to);
      for (int32_t k = 0; k < 4; k++) store_vector(shifted(m, 16 * k), uint8_t(from.number + k), false);
    } else if (to.kind == place::xmm) {
      mem m = memory_of(from);
      for (int32_t k = 0; k < 4; k++) load_vector(uint8_t(to.number + k), shifted(m, 16 * k), false);
    } else {
      move_wide(memory_of(from), memory_of(to));
    }
    return;
  }
  if (t.bytes > 8) {
    bool wide = t.bytes == 32;
    if (to.kind == place::xmm) {
      if (from.kind == place::xmm) a().movdqa(to.number, from.number, wide);
      else load_vector(to.number, memory_of(from), wide);
      return;
    }
    uint8_t x = 0;
    if (from.kind == place::xmm) x = from.number;
    else load_vector(0, memory_of(from), wide);
    store_vector(memory_of(to), x, wide);
    return;
  }
  switch (to.kind) {
    case place::gpr: {
      reg r = to.number;
      switch (from.kind) {
        case place::gpr: a().mov(r, from.number); return;
        case place::xmm: a().movq_to_gpr(r, from.number); return;
        case place::remade: remake(from.value, r); return;
        default: a().load64(r, memory_of(from)); return;
      }
    }
    case place::xmm: {
      uint8_t x = to.number;
      switch (from.kind) {
        case place::xmm: a().movaps(x, from.number); return;
        case place::gpr: a().movq_to_xmm(x, from.number); return;
        case place::remade: {
          // A constant's bits are zeroed or loaded from the pool.
          uint64_t bits = 0;
          if (constant_bits(from.value, bits)) {
            real_constant(x, bits);
            return;
          }
          remake(from.value, move_scratch);
          a().movq_to_xmm(x, move_scratch);
          return;
        }
        default: a().movsd_load(x, memory_of(from)); return;
      }
    }
    default: {
      mem m = memory_of(to);
      switch (from.kind) {
        case place::gpr: a().store64(m, from.number); return;
        case place::xmm: a().movsd_store(m, from.number); return;
        case place::remade: {
          uint64_t bits = 0;
          if (constant_bits(from.value, bits) && amd64::fits_i32(int64_t(bits))) {
            a().store_imm_width(8, m, uint32_t(bits));
            return;
          }
          remake(from.value, move_scratch);
          a().store64(m, move_scratch);
          return;
        }
        default:
          a().load64(move_scratch, memory_of(from));
          a().store64(m, move_scratch);
          return;
      }
    }
  }
}

void selector::parallel(std::span<const transfer> moves) {
  ir::scratch_scope scope;
  ir::scratch_vector<transfer> pending = ir::scratch_list<transfer>();
  pending.reserve(moves.size());
  for (const transfer& t : moves)
    if (!t.idle()) pending.push_back(t);
  auto read_by_another = [&](const loc& d, size_t self) {
    for (size_t j = 0; j < pending.size(); j++)
      if (j != self && pending[j].from.same(d)) return true;
    return false;
  };
  while (!pending.empty()) {
    size_t free = pending.size();
    for (size_t i = 0; i < pending.size(); i++)
      if (!read_by_another(pending[i].to, i)) {
        free = i;
        break;
      }
    if (free < pending.size()) {
      move_one(pending[free]);
      pending[free] = pending.back();
      pending.pop_back();
      continue;
    }
    // Every move waits on another: they form cycles. Park the first one's
    // destination in a scratch place as wide as the value read from it, and
    // let its readers read the scratch place instead.
    loc d = pending[0].to;
    uint8_t width = 0;
    for (const transfer& t : pending)
      if (t.from.same(d)) width = std::max(width, t.bytes);
    if (width == 0) width = 8;
    loc parked = width <= 8 && d.kind != place::xmm ? loc::in_gpr(cycle_scratch) : loc::in_xmm(cycle_vector);
    move_one({d, parked, width});
    for (transfer& t : pending)
      if (t.from.same(d)) t.from = parked;
  }
}

}  // namespace native
