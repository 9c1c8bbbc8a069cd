// Block endings: jumps, branches, switches (by a jump table or a chain of
// compares), returns and traps, each with the placement's moves at the end
// of the block and on every edge.
#include <algorithm>

#include "native/native/placing.h"
#include "native/native/select.h"

namespace native {

using amd64::reg;
using ir::op;

namespace {

// Copies of a returned aggregate larger than this go through rep movsb.
constexpr uint64_t copy_inline = 128;

// cmp rdx, value (or sub rdx, value) by the shortest immediate; the value
// fits 32 signed bits.
void rdx_with(amd64::assembly& t, amd64::alu n, int64_t value) { t.alu_imm(n, amd64::rdx, int32_t(value)); }

}  // namespace

void selector::jump_to(uint32_t target, uint32_t next) {
  if (target == next) return;
  jumps.add(a().jmp(), target);
}

void selector::gap_moves_at(uint32_t slot) {
  if (p.whole == nullptr) return;
  std::span<const transfer> moves = p.whole->gap_moves.of(slot);
  moves_of(moves);
}

bool selector::edge_has_moves(uint32_t edge) const {
  if (p.whole == nullptr || edge + 1 >= p.whole->edge_first.size()) return false;
  return p.whole->edge_first[edge + 1] > p.whole->edge_first[edge];
}

void selector::edge_moves(uint32_t edge) {
  if (!edge_has_moves(edge)) return;
  const placing& w = *p.whole;
  moves_of(std::span<const transfer>(w.edge_moves.data() + w.edge_first[edge], w.edge_first[edge + 1] - w.edge_first[edge]));
}

void selector::ending(uint32_t next, const ir::inst& in, uint32_t index) {
  // The moves at the block's last gap: a placement with none at any gap,
  // as most have, has none here either.
  std::span<const transfer> end_moves;
  if (gapped && p.whole != nullptr)
    end_moves = p.whole->gap_moves.of(in.block < p.whole->end_slots.size() ? p.whole->end_slots[in.block] : 0);
  amd64::assembly& t = a();
  switch (in.kind) {
    case op::jump: {
      moves_of(end_moves);
      // Most edges have no moves: those are passed over without a call.
      if (edge_has_moves(in.aux)) edge_moves(in.aux);
      jump_to(body.edges[in.aux].target, next);
      return;
    }
    case op::branch: {
      if (in.block == 0 && early_edge != no_block && (early_edge == in.aux || early_edge == in.aux + 1)) {
        // The early exit took this side before the frame was built.
        const uint32_t other = early_edge == in.aux ? in.aux + 1 : in.aux;
        moves_of(end_moves);
        edge_moves(other);
        jump_to(body.edges[other].target, next);
        return;
      }
      amd64::cc c = amd64::cc::ne;
      // What `flags_of` and `dividend_test` answer, from one look at the
      // condition's definition: a branch on anything but a division's
      // result, as nearly all are, goes no further.
      const uint32_t tested = in.argc != 0 ? defining(operand(in, 0)) : 0;
      const uint32_t compared = tested != 0 && p.is_folded(tested) ? tested : index;
      const uint32_t division = tested != 0 && p.whole != nullptr && insts[tested].kind == op::divu
                                    ? dividend_test(body, index)
                                    : 0;
      if (division != 0) {
        const ir::inst& quotient = insts[division];
        c = compare(index, op::leu, operand(quotient, 1), operand(quotient, 0));
      } else if (compared != index) {
        const ir::inst& cmp = insts[compared];
        c = compare(index, cmp.kind, operand(cmp, 0), operand(cmp, 1));
      } else {
        const reg r = word_reg(operand(in, 0), index, amd64::rax);
        t.test(r, r);
      }
      moves_of(end_moves);
      const uint32_t te = in.aux, fe = in.aux + 1;
      const uint32_t tb = body.edges[te].target, fb = body.edges[fe].target;
      const bool tm = edge_has_moves(te), fm = edge_has_moves(fe);
      if (!tm && !fm) {
        if (tb == next) {
          jumps.add(t.jcc(amd64::opposite(c)), fb);
        } else {
          jumps.add(t.jcc(c), tb);
          jump_to(fb, next);
        }
      } else if (tm && !fm) {
        jumps.add(t.jcc(amd64::opposite(c)), fb);
        edge_moves(te);
        jump_to(tb, next);
      } else if (!tm && fm) {
        jumps.add(t.jcc(c), tb);
        edge_moves(fe);
        jump_to(fb, next);
      } else {
        const uint64_t over = t.jcc(amd64::opposite(c));
        edge_moves(te);
        jumps.add(t.jmp(), tb);
        t.land(over);
        edge_moves(fe);
        jump_to(fb, next);
      }
      return;
    }
    case op::switch_: switch_on(next, in, index, end_moves); return;
    case op::ret: {
      if (returned == 0 && in.argc == 1) {
        // One word, as most functions return, is one move alone, with no
        // list to make.
        const transfer word{read(operand(in, 0), index), loc::in_gpr(amd64::rax), 8};
        moves_of(std::span<const transfer>(&word, 1));
      } else if (returned == 0) {
        static constexpr reg result_registers[3] = {amd64::rax, amd64::rdx, amd64::rcx};
        ir::scratch_scope scope;
        ir::scratch_vector<transfer> moves = ir::scratch_list<transfer>();
        for (uint32_t j = 0; j < in.argc && j < 3; j++)
          moves.push_back({read(operand(in, j), index), loc::in_gpr(result_registers[j]), 8});
        parallel(moves);
      } else if (in.argc != 0) {
        load_into(operand(in, 0), index, amd64::rsi);
        t.load64(amd64::rdi, amd64::at(amd64::rbp, -int32_t(dst_at)));
        t.test(amd64::rdi, amd64::rdi);
        const uint64_t no_destination = t.jcc(amd64::cc::e);
        t.test(amd64::rsi, amd64::rsi);
        const uint64_t no_source = t.jcc(amd64::cc::e);
        if (returned <= copy_inline) {
          t.copy_small(amd64::at(amd64::rdi, 0), amd64::at(amd64::rsi, 0), returned, amd64::rcx, false);
        } else {
          t.mov_imm(amd64::rcx, int64_t(returned));
          t.rep_movsb();
        }
        t.land(no_destination);
        t.land(no_source);
      }
      epilogue(1);
      t.byte(0xC3);
      return;
    }
    case op::trap:
      if (in.argc != 0) {
        load_into(operand(in, 0), index, amd64::rdi);
      } else {
        t.mov_imm(amd64::rdi, in.aux);
      }
      t.patch(t.call(), b.trap_stub);
      return;
    default:
      t.mov_imm(amd64::rdi, 9);  // unreachable
      t.patch(t.call(), b.trap_stub);
      return;
  }
}

void selector::switch_on(uint32_t next, const ir::inst& in, uint32_t index, std::span<const transfer> end_moves) {
  amd64::assembly& t = a();
  load_into(operand(in, 0), index, amd64::rdx);
  moves_of(end_moves);
  const uint32_t cases = in.imm == 0 ? 0 : uint32_t(in.imm - 1);
  const uint32_t fallback = in.aux + cases;
  int64_t low = 0;
  const uint64_t range = table_size(in, low);
  if (range != 0) {
    if (low != 0) {
      if (amd64::fits_i32(low)) {
        rdx_with(t, amd64::alu::sub, low);
      } else {
        t.mov_imm(amd64::rax, low);
        t.alu_reg(amd64::alu::sub, amd64::rdx, amd64::rax);
      }
    }
    rdx_with(t, amd64::alu::cmp, int64_t(range - 1));
    const bool default_moves = edge_has_moves(fallback);
    uint64_t to_default = 0;
    if (default_moves) {
      to_default = t.jcc(amd64::cc::a);
    } else {
      jumps.add(t.jcc(amd64::cc::a), body.edges[fallback].target);
    }
    t.byte(0x8B);  // mov eax, [rdx * 4 + table]
    t.byte(0x04);
    t.byte(0x95);
    const uint64_t patch = t.length();
    t.u32(0);
    t.reg_op(0, false, 0xFF, 0, 1, 4, amd64::rax, false);  // jmp rax
    // Edges with moves enter through stubs of their own.
    ir::scratch_scope scope;
    ir::scratch_vector<table_entry> of_edge = ir::scratch_list<table_entry>();
    for (uint32_t e = in.aux; e <= fallback; e++) {
      if (!edge_has_moves(e)) {
        of_edge.push_back({body.edges[e].target, 0});
        continue;
      }
      const uint64_t stub = t.length();
      if (e == fallback) t.land(to_default);
      edge_moves(e);
      jumps.add(t.jmp(), body.edges[e].target);
      of_edge.push_back({no_block, stub});
    }
    const uint32_t first = uint32_t(entries.size());
    for (uint64_t k = 0; k < range; k++) entries.push_back(of_edge[cases]);
    for (uint32_t k = 0; k < cases; k++)
      entries[first + uint64_t(int64_t(body.edges[in.aux + k].case_) - low)] = of_edge[k];
    tables.push_back({patch, first, uint32_t(range)});
    return;
  }

  // A chain of compares, one per case in order.
  ir::scratch_scope scope;
  ir::scratch_vector<uint64_t> stubs = ir::scratch_list<uint64_t>(cases, 0);
  bool any_stub = false;
  for (uint32_t k = 0; k < cases; k++) {
    const ir::edge& e = body.edges[in.aux + k];
    const int64_t value = int64_t(e.case_);
    if (value == 0) {
      t.test(amd64::rdx, amd64::rdx);
    } else if (amd64::fits_i32(value)) {
      rdx_with(t, amd64::alu::cmp, value);
    } else {
      t.mov_imm(amd64::rax, value);
      t.alu_reg(amd64::alu::cmp, amd64::rdx, amd64::rax);
    }
    if (edge_has_moves(in.aux + k)) {
      stubs[k] = t.jcc(amd64::cc::e);
      any_stub = true;
    } else {
      jumps.add(t.jcc(amd64::cc::e), e.target);
    }
  }
  edge_moves(fallback);
  if (any_stub) {
    jumps.add(t.jmp(), body.edges[fallback].target);
  } else {
    jump_to(body.edges[fallback].target, next);
  }
  for (uint32_t k = 0; k < cases; k++) {
    if (!edge_has_moves(in.aux + k)) continue;
    t.land(stubs[k]);
    edge_moves(in.aux + k);
    jumps.add(t.jmp(), body.edges[in.aux + k].target);
  }
}

// A table pays when it has at least 4 cases spread over no more than three
// entries each, and at most 1024 entries. The range is counted unsigned, so
// cases far apart never wrap into a small table.
uint64_t selector::table_size(const ir::inst& in, int64_t& low) const {
  low = 0;
  const uint64_t cases = in.imm == 0 ? 0 : in.imm - 1;
  if (cases < 4) return 0;
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (uint64_t k = 0; k < cases; k++) {
    const int64_t v = int64_t(body.edges[in.aux + k].case_);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  const uint64_t span = uint64_t(hi) - uint64_t(lo);
  if (span >= 1024 || span + 1 > 3 * cases) return 0;
  low = lo;
  return span + 1;
}

}  // namespace native
