// The assembler's writing stage: the words of every instruction, block
// arguments turned into moves, and jumps resolved to word positions.
#include <string_view>

#include "compiler/assembler.h"

namespace compiler {

using intermediate::access;
using intermediate::ck;
using intermediate::none_id;
using intermediate::op;
using machine::bc;

namespace {

// The ops whose opcode has the same name sit at the same place in both tables.
constexpr bool same_names(op first, op last) {
  // Compares names value by value, so it proves both tables agree over the whole range and not
  // just at its ends.
  for (uint32_t k = static_cast<uint32_t>(first); k <= static_cast<uint32_t>(last); ++k)
    if (intermediate::op_name(op(k)) != machine::bc_name(k)) return false;
  return true;
}
// same_name is a plain cast and is right only while both tables number these ranges alike; moving
// an op in one table stops the build here.
static_assert(same_names(op::add, op::fle) && same_names(op::neg, op::bswap));
constexpr bc same_name(op o) { return bc(static_cast<uint32_t>(o)); }

// Together with high this splits a 64-bit value into two words, which the emitters write low word
// first: 0x100000002 becomes 2, then 1.
constexpr uint32_t low(uint64_t x) { return static_cast<uint32_t>(x); }
constexpr uint32_t high(uint64_t x) { return static_cast<uint32_t>(x >> 32); }

// Comparisons of a folded branch: eq ne lts ltu les leu gts gtu ges geu.
constexpr uint32_t swapped[10] = {0, 1, 6, 7, 8, 9, 2, 3, 4, 5};
// Both tables are indexed by the order above. swapped gives the comparison for exchanged operands,
// so lts at 2 becomes gts at 6; negated gives the opposite outcome, so lts becomes ges at 8.
constexpr uint32_t negated[10] = {1, 0, 8, 9, 6, 7, 4, 5, 2, 3};

constexpr uint32_t watched_bytes(uint32_t a) { return intermediate::access_width(a); }

}  // namespace

// ---- Words ----

void assembler::emit1(bc o, uint32_t a) {
  put(o);
  put(a);
}
// These helpers build on each other, so an instruction's words are its opcode followed by the
// operands in argument order.
void assembler::emit2(bc o, uint32_t a, uint32_t b) {
  emit1(o, a);
  put(b);
}
void assembler::emit3(bc o, uint32_t a, uint32_t b, uint32_t c) {
  emit2(o, a, b);
  put(c);
}
void assembler::emit4(bc o, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  emit3(o, a, b, c);
  put(d);
}
void assembler::emit5(bc o, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  emit4(o, a, b, c, d);
  put(e);
}

// Block labels take the first ids, one per block, so labels made here follow them. A label holds
// none_id until it is placed.
uint32_t assembler::new_label() {
  labels.push_back(none_id);
  return static_cast<uint32_t>(labels.size() - 1);
}

// The label's id is written as a placeholder and its position remembered. If label 7 ends up at
// word 120, the end of emit_all turns that 7 into 120.
void assembler::put_label(uint32_t label) {
  fixups.push_back(position());
  put(label);
}

// ---- The walk ----

void assembler::emit_all() {
  // Block `b` uses label `b`, so an edge's target can serve directly as a label.
  labels.assign(body.blocks.size(), none_id);
  // A value that no source place is expected to equal, so the first instruction gets a line entry.
  last_at = ~uint64_t(0);
  for (size_t n = 0; n < order.size(); ++n) {
    uint32_t b = order[n];
    uint32_t next = n + 1 < order.size() ? order[n + 1] : none_id;
    labels[b] = position();
    // Reset per block, so that a jump is not fused with an instruction of the block before it,
    // which other jumps may skip.
    prior = 0;
    for (uint32_t i = body.blocks[b].first; i != 0; i = body.insts[i].next) {
      if (!omitted(i)) {
        const intermediate::inst& in = body.insts[i];
        const uint32_t site = body.site_of(i);
        // An entry is added only when the place or the site changes; the instructions after it
        // share it until the next entry.
        if (in.at != last_at || site != last_site) {
          lines.push_back({position(), in.at, site});
          last_at = in.at;
          last_site = site;
        }
        emit(i, next);
      }
      prior = i;
    }
  }
  // Runs after the whole walk, since a forward jump names a block whose position was unknown when
  // its word was written.
  for (uint32_t f : fixups) out[f] = labels[out[f]];
}

// `next` is the block laid out right after this one, which lets jumps and branches fall through.
// Arithmetic leaves the switch and is handled by range below it.
void assembler::emit(uint32_t i, uint32_t next) {
  const intermediate::inst& in = body.insts[i];
  uint32_t r = result_cell(i);
  auto a = [&](uint32_t k) { return operand_cell(i, k); };
  switch (in.kind) {
    case op::iconst:
    case op::fconst: emit3(bc::konst, r, low(in.imm), high(in.imm)); return;
    case op::fsingle:
      // Arithmetic rounded to single precision at once is folded into one f32 instruction, which
      // takes its operands from the folded instruction and not from this one.
      if (uint32_t d = folded_through(i, 0)) {
        op k = body.insts[d].kind;
        bc f = k == op::fadd ? bc::fadd_f32 : k == op::fsub ? bc::fsub_f32 : k == op::fmul ? bc::fmul_f32 : bc::fdiv_f32;
        emit3(f, r, operand_cell(d, 0), operand_cell(d, 1));
        return;
      }
      emit2(bc::fsingle, r, a(0));
      return;
    case op::wrap: emit4(bc::wrap, r, a(0), in.aux, low(in.imm)); return;
    case op::select: emit4(bc::select, r, a(0), a(1), a(2)); return;
    case op::cell: emit2(bc::cell, r, in.aux < cells.size() ? low(cells[in.aux]) : 0); return;
    case op::global: emit2(bc::global, r, low(in.imm)); return;
    case op::datum: emit3(bc::datum, r, in.aux, low(in.imm)); return;
    case op::load: emit_load(i); return;
    case op::store: emit_store(i); return;
    case op::copy: emit3(bc::copy, a(0), a(1), low(in.imm)); return;
    case op::clear: emit2(bc::clear, a(0), low(in.imm)); return;
    case op::forget: emit2(bc::forget, a(0), low(in.imm)); return;
    case op::allocate: emit3(bc::allocate, r, a(0), in.aux); return;
    case op::release: emit1(bc::release, a(0)); return;
    case op::resize: emit3(bc::resize, r, a(0), a(1)); return;
    case op::call:
    case op::call_trait:
    case op::call_value:
    case op::call_c: emit_call(i); return;
    case op::c_address: emit2(bc::c_address, r, in.aux); return;
    case op::callback: emit2(bc::callback, r, in.aux); return;
    case op::equal: emit4(bc::equal, r, a(0), a(1), in.aux); return;
    case op::retrait: emit3(bc::retrait, r, a(0), in.aux); return;
    case op::check: emit_check(i); return;
    case op::syscall:
      // A system call has seven operands in a fixed form, so no count word is written.
      emit1(bc::syscall, r);
      for (uint32_t k = 0; k < 7; ++k) put(a(k));
      return;
    case op::frame: emit1(bc::frame, r); return;
    case op::image: emit1(bc::image, r); return;
    case op::environ: emit1(bc::environ, r); return;
    case op::signals: emit1(bc::signals, r); return;
    case op::catch_: emit2(bc::catch_, r, a(0)); return;
    case op::safepoint: emit1(bc::safepoint, in.aux); return;
    case op::exit: emit1(bc::exit, a(0)); return;
    case op::abort: put(bc::abort); return;
    case op::format: put(bc::format); return;
    case op::unreachable: put(bc::unreachable); return;
    case op::fault: emit2(bc::fault, a(0), a(1)); return;
    case op::format_bytes: emit2(bc::format_bytes, a(0), a(1)); return;
    case op::format_text: emit1(bc::format_text, in.aux); return;
    case op::format_value:
      // The count goes before the operands, as the instruction's length varies with it.
      emit2(bc::format_value, in.aux, in.argc);
      for (uint32_t k = 0; k < in.argc; ++k) put(a(k));
      return;
    case op::format_owned: emit2(bc::format_owned, r, result_cell(i, 1)); return;
    case op::ready: emit1(bc::ready, in.aux); return;
    case op::reach: emit3(bc::reach, a(0), a(1), low(in.imm)); return;
    case op::same: emit2(bc::same, a(0), a(1)); return;
    // The machine answers with the constant 0.
    case op::cpu: emit3(bc::konst, r, 0, 0); return;
    case op::atomic: emit_atomic(i); return;
    case op::start: emit4(bc::start, r, a(0), a(1), a(2)); return;
    case op::jump: emit_jump(i, next); return;
    case op::branch: emit_branch(i, next); return;
    case op::switch_: emit_switch(i); return;
    case op::ret:
      // With `returned` at 0 the results are passed as a counted list of cells; otherwise the
      // single operand is handed to ret_memory.
      if (body.returned == 0) {
        emit1(bc::ret, in.argc);
        for (uint32_t k = 0; k < in.argc; ++k) put(a(k));
      } else {
        emit1(bc::ret_memory, a(0));
      }
      return;
    // Without operands the reason is the constant in `aux`; with one it is read from a cell at run
    // time.
    case op::trap:
      if (in.argc == 0)
        emit1(bc::trap, in.aux);
      else
        emit1(bc::trap_word, a(0));
      return;
    default: break;
  }
  if (in.kind >= op::add && in.kind <= op::fle) {
    // `takes` names the operand that goes into the instruction as a constant, if there is one.
    if (takes[i] != no_take) {
      emit_taking(i);
      return;
    }
    emit3(same_name(in.kind), r, a(0), a(1));
    return;
  }
  if (in.kind >= op::neg && in.kind <= op::bswap) {
    emit2(same_name(in.kind), r, a(0));
    return;
  }
  // Vector lanes, the zero vector, threads of the host: the machine has none.
  emit1(bc::trap, static_cast<uint32_t>(machine::halt::unsupported));
}

// `t` is the position of the constant operand. add, mul and band commute, so the constant may be
// on either side and `1 - t` picks the other; the rest read operand 0 as their variable side.
void assembler::emit_taking(uint32_t i) {
  const intermediate::inst& in = body.insts[i];
  uint32_t t = takes[i];
  uint64_t k = body.word_constant(body.arg(i, t)).value_or(0);
  uint32_t r = result_cell(i);
  switch (in.kind) {
    // Only one word of the constant is written here, so `takes` may be set only for constants that
    // one word can carry. The division and remainder forms write both.
    case op::add: emit3(bc::add_k, r, operand_cell(i, 1 - t), low(k)); return;
    case op::mul: emit3(bc::mul_k, r, operand_cell(i, 1 - t), low(k)); return;
    case op::band: emit3(bc::band_k, r, operand_cell(i, 1 - t), low(k)); return;
    // Subtraction becomes addition of the negated constant: x - 5 adds 0xfffffffb. joined relies
    // on this when it accepts a sub for fusing into add_k_jump.
    case op::sub: emit3(bc::add_k, r, operand_cell(i, 0), low(0 - k)); return;
    case op::shl: emit3(bc::shl_k, r, operand_cell(i, 0), low(k)); return;
    case op::shrs: emit3(bc::shrs_k, r, operand_cell(i, 0), low(k)); return;
    case op::shru: emit3(bc::shru_k, r, operand_cell(i, 0), low(k)); return;
    case op::divs: emit4(bc::divs_k, r, operand_cell(i, 0), low(k), high(k)); return;
    case op::divu: emit4(bc::divu_k, r, operand_cell(i, 0), low(k), high(k)); return;
    case op::rems: emit4(bc::rems_k, r, operand_cell(i, 0), low(k), high(k)); return;
    case op::remu: emit4(bc::remu_k, r, operand_cell(i, 0), low(k), high(k)); return;
    // A comparison has no constant form that yields a value, so it reads both operands from cells.
    default: emit3(same_name(in.kind), r, operand_cell(i, 0), operand_cell(i, 1)); return;
  }
}

// Writes the watch ahead of the access it belongs to. It does so only when watching is on, and
// reads are left out when `copies` is set.
void assembler::watch(uint32_t i, bc opcode) {
  if (!watches) return;
  if (opcode == bc::watch_read && copies) return;
  const intermediate::inst& in = body.insts[i];
  if (in.argc == 0) return;
  uint32_t d = def_of(body.arg(i, 0));
  if (d != 0 && body.insts[d].kind == op::cell && body.insts[d].aux < body.cells.size()) {
    uint32_t c = body.insts[d].aux;
    ck kind = body.cells[c].kind;
    // A direct access to one of the body's cells needs no watch while the cell's address has not
    // escaped, and none for an environment cell even then. A cell of kind undefined is watched in
    // either case.
    if (kind != ck::undefined && (escaped[c] == 0 || kind == ck::environment)) return;
  }
  // The operands are the address cell, the constant offset and the number of bytes accessed.
  emit3(opcode, operand_cell(i, 0), low(in.imm), watched_bytes(in.aux));
}

void assembler::emit_load(uint32_t i) {
  const intermediate::inst& in = body.insts[i];
  // Written before the load, so the watch runs first.
  watch(i, bc::watch_read);
  access how = access(in.aux);
  if (how == access::v128 || how == access::v256 || how == access::v512) {
    emit1(bc::trap, static_cast<uint32_t>(machine::halt::unsupported));
    return;
  }
  uint32_t r = result_cell(i);
  // A folded address supplies base and index separately. The opcode is fixed to an unsigned byte
  // load, so such a fold is valid only for byte-sized unsigned loads.
  if (uint32_t d = folded_through(i, 0)) {
    emit4(bc::load_u8_x, r, operand_cell(d, 0), operand_cell(d, 1), low(in.imm));
    return;
  }
  // Access kinds not listed below use the full 64-bit load.
  bc o = bc::load_i64;
  switch (how) {
    case access::i8: o = bc::load_i8; break;
    case access::u8: o = bc::load_u8; break;
    case access::i16: o = bc::load_i16; break;
    case access::u16: o = bc::load_u16; break;
    case access::i32: o = bc::load_i32; break;
    case access::u32: o = bc::load_u32; break;
    case access::f32: o = bc::load_f32; break;
    default: break;
  }
  emit3(o, r, operand_cell(i, 0), low(in.imm));
}

void assembler::emit_store(uint32_t i) {
  const intermediate::inst& in = body.insts[i];
  watch(i, bc::watch_write);
  access how = access(in.aux);
  if (how == access::v128 || how == access::v256 || how == access::v512) {
    emit1(bc::trap, static_cast<uint32_t>(machine::halt::unsupported));
    return;
  }
  uint32_t address = operand_cell(i, 0);
  // Operand 1 is the stored value, so a take of 1 means that it is written into the instruction
  // and needs no cell. Narrow forms hold one word of it, the 64-bit form two.
  if (takes[i] == 1) {
    uint32_t v = body.arg(i, 1);
    // Integer constants are tried first, then the bits of a real one.
    uint64_t k = body.word_constant(v).value_or(body.real_constant(v).value_or(0));
    switch (how) {
      case access::i8:
      case access::u8: emit3(bc::store_k8, address, low(in.imm), low(k)); return;
      case access::i16:
      case access::u16: emit3(bc::store_k16, address, low(in.imm), low(k)); return;
      case access::i32:
      case access::u32: emit3(bc::store_k32, address, low(in.imm), low(k)); return;
      default: emit4(bc::store_k64, address, low(in.imm), low(k), high(k)); return;
    }
  }
  // The order is base, index, offset, value; like the load it is a byte-only form.
  if (uint32_t d = folded_through(i, 0)) {
    emit4(bc::store_8_x, operand_cell(d, 0), operand_cell(d, 1), low(in.imm), operand_cell(i, 1));
    return;
  }
  bc o = bc::store_64;
  // Signed and unsigned kinds share an opcode, because only the low bytes are stored and no
  // extension takes place.
  switch (how) {
    case access::i8:
    case access::u8: o = bc::store_8; break;
    case access::i16:
    case access::u16: o = bc::store_16; break;
    case access::i32:
    case access::u32: o = bc::store_32; break;
    case access::f32: o = bc::store_f32; break;
    default: break;
  }
  emit3(o, address, low(in.imm), operand_cell(i, 1));
}

// The words are the opcode, `aux`, for a trait call also the low word of `imm`, then a counted
// list of arguments and a counted list of results. A plain call with two arguments and one result
// takes 7 words, a trait call 8.
void assembler::emit_call(uint32_t i) {
  const intermediate::inst& in = body.insts[i];
  bc o = in.kind == op::call         ? bc::call
         : in.kind == op::call_trait ? bc::call_trait
         : in.kind == op::call_value ? bc::call_value
                                     : bc::call_c;
  emit1(o, in.aux);
  if (o == bc::call_trait) put(low(in.imm));
  put(in.argc);
  for (uint32_t k = 0; k < in.argc; ++k) put(operand_cell(i, k));
  put(in.count);
  for (uint32_t k = 0; k < in.count; ++k) put(result_cell(i, k));
}

void assembler::emit_check(uint32_t i) {
  const intermediate::inst& in = body.insts[i];
  // A folded condition has no cell of its own, so the check works on its operands. An unsigned
  // less-than gets a combined instruction, with a constant bound placed in the word itself when
  // `takes` says so.
  if (uint32_t d = folded_through(i, 0)) {
    if (body.insts[d].kind == op::ltu) {
      if (takes[d] == 1)
        emit3(bc::check_ltu_k, operand_cell(d, 0), low(body.word_constant(body.arg(d, 1)).value_or(0)), in.aux);
      else
        emit3(bc::check_ltu, operand_cell(d, 0), operand_cell(d, 1), in.aux);
      return;
    }
    // Another folded condition is replaced by its first operand, so only a condition equivalent to
    // that operand may be folded into a check.
    emit2(bc::check, operand_cell(d, 0), in.aux);
    return;
  }
  emit2(bc::check, operand_cell(i, 0), in.aux);
}

void assembler::emit_atomic(uint32_t i) {
  const intermediate::inst& in = body.insts[i];
  enum : uint32_t { load = 0, store = 1, compare_exchange = 3, fence = 11 };
  uint32_t kind = in.aux;
  // The number of value operands after the address: none for load and fence, two for
  // compare_exchange, one for the other kinds.
  uint32_t values = kind == load || kind == fence ? 0 : kind == compare_exchange ? 2 : 1;
  // The form is fixed at 8 words, whatever the kind. Places that a kind does not use name the
  // scratch cell, so they still refer to a real cell.
  put(bc::atomic);
  put(kind != store && kind != fence ? result_cell(i) : scratch);
  put(kind);
  put(low(in.imm));
  put(kind == fence ? scratch : operand_cell(i, 0));
  put(values >= 1 ? operand_cell(i, 1) : scratch);
  put(values == 2 ? operand_cell(i, 2) : scratch);
  // The last operand follows the address and the values: index 1 for a load, 2 for a store, 3 for
  // compare_exchange. A fence has no address, so it is operand 0.
  put(kind == fence ? operand_cell(i, 0) : operand_cell(i, 1 + values));
}

// ---- Block ends ----

bool assembler::has_moves(uint32_t e) const {
  // An argument that already shares its parameter's cell needs no move. This must judge as moves
  // does, since the branch and switch code decides by it whether an edge needs code of its own.
  const intermediate::edge& edge = body.edges[e];
  const intermediate::ids& params = body.blocks[edge.target].params;
  uint32_t n = std::min(params.size(), edge.args.size());
  for (uint32_t j = 0; j < n; ++j)
    if (cell_of(params[j]) != cell_of(edge.args[j])) return true;
  return false;
}

// The moves of an edge happen as if at once, though they are written one by one. The result tells
// whether any was written; if so, the last instruction is a bc::move, which put_jump needs for
// fusing.
bool assembler::moves(uint32_t e) {
  const intermediate::edge& edge = body.edges[e];
  const intermediate::ids& params = body.blocks[edge.target].params;
  uint32_t n = std::min(params.size(), edge.args.size());
  auto pending = intermediate::scratch_list<word_move>();
  for (uint32_t j = 0; j < n; ++j) {
    uint32_t to = cell_of(params[j]), from = cell_of(edge.args[j]);
    if (to != from) pending.push_back({to, from});
  }
  bool wrote = !pending.empty();
  while (!pending.empty()) {
    size_t pick = pending.size();
    // A move may go once no other pending move still reads its destination. With 1 from 2 and 3
    // from 1 pending, the second goes first, or cell 1 would be overwritten before it is read.
    for (size_t j = 0; j < pending.size() && pick == pending.size(); ++j) {
      bool blocked = false;
      for (size_t m = 0; m < pending.size() && !blocked; ++m) blocked = m != j && pending[m].from == pending[j].to;
      if (!blocked) pick = j;
    }
    if (pick < pending.size()) {
      emit2(bc::move, pending[pick].to, pending[pick].from);
      pending.erase(pending.begin() + static_cast<ptrdiff_t>(pick));
      continue;
    }
    // A cycle: the first destination is kept in the scratch cell.
    uint32_t kept = pending[0].to;
    // Swapping cells 1 and 2 blocks both moves. Cell 1 is saved to scratch and its reader
    // redirected there, which frees the first move: scratch from 1, 1 from 2, 2 from scratch.
    emit2(bc::move, scratch, kept);
    for (word_move& m : pending)
      if (m.from == kept) m.from = scratch;
  }
  return wrote;
}

// Fusing overwrites the opcode of the instruction just written and appends the label as its extra
// operand. The caller must make sure that the last instruction is of the named kind, since the
// opcode is found by stepping back that kind's length.
void assembler::put_jump(uint32_t label, fused_jump kind) {
  switch (kind) {
    case fused_jump::none: put(bc::jump); break;
    case fused_jump::move: out[out.size() - machine::info_of(bc::move).length] = machine::word(bc::move_jump); break;
    case fused_jump::add_k: out[out.size() - machine::info_of(bc::add_k).length] = machine::word(bc::add_k_jump); break;
  }
  put_label(label);
}

bool assembler::joined(uint32_t jump) const {
  if (prior == 0) return false;
  const intermediate::inst& p = body.insts[prior];
  const intermediate::inst& j = body.insts[jump];
  // An add or sub with a constant was written as add_k, so it can absorb the jump. Both must share
  // place and site, or emit_all has just added a line entry for the jump at a position where no
  // instruction would start.
  return (p.kind == op::add || p.kind == op::sub) && takes[prior] != no_take && p.at == j.at && body.site_of(prior) == body.site_of(jump);
}

void assembler::emit_jump(uint32_t i, uint32_t next) {
  uint32_t e = body.insts[i].aux;
  bool moved = moves(e);
  uint32_t target = body.edges[e].target;
  // The moves are still needed when the target comes next; only the jump is dropped.
  if (target == next) return;
  // Moves are checked first, because after them the last instruction is a move even if an add came
  // before the jump.
  put_jump(target, moved ? fused_jump::move : joined(i) ? fused_jump::add_k : fused_jump::none);
}

// Jumps to `label` when the condition equals `when`. A folded comparison is merged into the jump;
// otherwise the condition's cell is tested for zero.
void assembler::put_test(uint32_t branch, bool when, uint32_t label) {
  if (uint32_t d = folded_through(branch, 0)) {
    // The index into the comparison tables above, which relies on the ops from eq onwards keeping
    // that order.
    uint32_t r = static_cast<uint32_t>(body.insts[d].kind) - static_cast<uint32_t>(op::eq);
    // The constant is on the left, while the jump forms expect it on the right: 5 < x is turned
    // into x > 5, index 2 into 6.
    if (takes[d] == 0) r = swapped[r];
    if (!when) r = negated[r];
    if (takes[d] != no_take) {
      uint32_t k = low(body.word_constant(body.arg(d, takes[d])).value_or(0));
      uint32_t x = operand_cell(d, 1 - takes[d]);
      // Against zero, equal and unsigned less-or-equal both mean that x is zero, while not-equal
      // and unsigned greater both mean that it is not. These use the shorter jumps without a
      // constant.
      if (k == 0 && (r == 0 || r == 5))
        emit1(bc::jump_zero, x);
      else if (k == 0 && (r == 1 || r == 7))
        emit1(bc::jump_if, x);
      else
        emit2(bc(machine::word(bc::jump_eq_k) + r), x, k);
    } else if (r < 6) {
      emit2(bc(machine::word(bc::jump_eq) + r), operand_cell(d, 0), operand_cell(d, 1));
    } else {
      // The two-cell jumps are used only for the first six comparisons. The others exchange their
      // operands: a > b, index 6, is written as b < a, index 2.
      emit2(bc(machine::word(bc::jump_eq) + swapped[r]), operand_cell(d, 1), operand_cell(d, 0));
    }
  } else {
    emit1(when ? bc::jump_if : bc::jump_zero, operand_cell(branch, 0));
  }
  put_label(label);
}

void assembler::emit_branch(uint32_t i, uint32_t next) {
  // The two edges lie side by side, the taken one first.
  uint32_t yes = body.insts[i].aux, no = yes + 1;
  uint32_t to_yes = body.edges[yes].target, to_no = body.edges[no].target;
  if (!has_moves(yes) && !has_moves(no)) {
    // When the true side comes next, one inverted test is enough. Otherwise the test goes to the
    // true side, and a jump follows only if the false side is not next.
    if (to_yes == next) {
      put_test(i, false, to_no);
      return;
    }
    put_test(i, true, to_yes);
    if (to_no != next) {
      put(bc::jump);
      put_label(to_no);
    }
    return;
  }
  // Moves may run only on their own edge, so each side gets its own stretch of code, with the
  // false side behind a fresh label.
  uint32_t otherwise = new_label();
  put_test(i, false, otherwise);
  // The jump is written even when the target is the next block, because the code of the false side
  // lies in between.
  put_jump(to_yes, moves(yes) ? fused_jump::move : fused_jump::none);
  place_label(otherwise);
  bool moved = moves(no);
  if (to_no != next) put_jump(to_no, moved ? fused_jump::move : fused_jump::none);
}

void assembler::emit_switch(uint32_t i) {
  const intermediate::inst& in = body.insts[i];
  uint32_t count = static_cast<uint32_t>(in.imm);
  if (count == 0) {
    put(bc::unreachable);
    return;
  }
  auto edge_labels = intermediate::scratch_list<uint32_t>(count);
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t e = in.aux + k;
    // An edge with moves is entered through a label of its own, where they are made; other edges
    // lead straight to their block.
    edge_labels[k] = has_moves(e) ? new_label() : body.edges[e].target;
  }
  // The last edge is the default, so the count written is one less. With 4 edges the head takes 3
  // words, the cases 3 each for key and label, and the default 1, which makes 13.
  emit2(bc::switch_, operand_cell(i, 0), count - 1);
  for (uint32_t k = 0; k + 1 < count; ++k) {
    uint64_t key = body.edges[in.aux + k].case_;
    put(low(key));
    put(high(key));
    put_label(edge_labels[k]);
  }
  put_label(edge_labels[count - 1]);
  // These stretches follow the switch and are reached only through its labels. has_moves was true
  // for each, so the last instruction before the jump is a move and can be fused.
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t e = in.aux + k;
    if (!has_moves(e)) continue;
    place_label(edge_labels[k]);
    moves(e);
    put_jump(body.edges[e].target, fused_jump::move);
  }
}

}  // namespace compiler
