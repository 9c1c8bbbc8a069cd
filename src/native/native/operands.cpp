// Operand access: where a value lives at an instruction, how it reaches a
// general or an xmm register or becomes an operand, how rematerialised values
// are rebuilt, how results reach their places, the memory operands of slots,
// stack words and addresses, and the explicit null check.
#include "native/native/select.h"

#include "native/native/placing.h"

namespace native {

using amd64::mem;
using amd64::reg;
using ir::op;

namespace {

// A 64-bit displacement taken modulo 2^32.
int32_t disp_of(uint64_t v) { return int32_t(uint32_t(v)); }

}  // namespace

// The view keeps pointers back to `p` in `whole` and `context`, so `p` must stay alive and in
// place for as long as the view is used.
placed_view view_of(const placing& p) {
  placed_view v;
  v.slots = p.slots;
  v.def_at = p.def_at;
  v.slot_of = p.slot_of;
  v.bytes = p.bytes;
  v.remade = p.remade;
  v.memory_params = p.memory_params;
  v.folded = p.folded;
  v.flagged_checks = p.flagged_checks;
  v.sets_flag_of = p.sets_flag_of;
  v.whole = &p;
  v.child_first = p.child_first;
  v.child_locs = p.child_locs;
  v.context = &p;
  // The lambda captures nothing; the placing reaches it through its first argument, which must
  // therefore be the pointer stored in `context`.
  v.locate = [](const void* c, uint32_t value, uint32_t position) {
    return static_cast<const placing*>(c)->located(value, position);
  };
  return v;
}

// Returns 0 for value 0, for a number out of range and for a parameter, so callers test for 0
// before they index `insts` by the result.
uint32_t selector::defining(uint32_t v) const {
  if (v == 0 || v >= origins.size() || origins[v].param) return 0;
  return origins[v].from;
}

// The register to compute a result in: its own if it lives in a general register, otherwise rax. A
// result living in a slot is thus built in rax and still has to be written to its place
// afterwards.
reg selector::target(uint32_t v) const {
  loc l = defined(v);
  return l.kind == place::gpr ? reg(l.number) : amd64::rax;
}

// The vector counterpart of `target`, falling back to xmm0; `put_real` then finishes the job, and
// emits no move when the result was already built in its own register.
uint8_t selector::real_target(uint32_t v) const {
  loc l = defined(v);
  return l.kind == place::xmm ? l.number : 0;
}

bool selector::is_in(uint32_t v, uint32_t index, reg r) const {
  return read(v, index).is_gpr(r);
}

// Only places outside the general registers use `scratch`. A value already in one is returned
// where it lives, so the caller must not overwrite the returned register unless the value may be
// lost. A value with no place reads as 0.
reg selector::word_into(const loc& l, uint32_t v, reg scratch) {
  switch (l.kind) {
    case place::gpr: return reg(l.number);
    case place::xmm: a().movq_to_gpr(scratch, l.number); return scratch;
    case place::remade: remake(v, scratch); return scratch;
    case place::none: a().mov_imm(scratch, 0); return scratch;
    default: a().load64(scratch, memory_of(l)); return scratch;
  }
}

// Gives the value as a double. Singles go to `widened` first, because their bits cannot be used as
// a double unchanged. As in `word_into`, the register returned may be the value's own home rather
// than `scratch`, and a remade value that is not a constant also overwrites rdx.
uint8_t selector::real_reg(uint32_t v, uint32_t index, uint8_t scratch) {
  if (is_single(v)) return widened(v, index, scratch);
  if (uint32_t load = folded_load(v)) {
    // Its address is read before the scratch register is written.
    a().movsd_load(scratch, folded_memory(load, index));
    relined(index);
    return scratch;
  }
  loc l = read(v, index);
  switch (l.kind) {
    case place::xmm: return l.number;
    case place::gpr: a().movq_to_xmm(scratch, l.number); return scratch;
    case place::remade: {
      // A float constant comes from the pool; other remade bits travel
      // through rdx.
      uint64_t bits = 0;
      if (constant_bits(v, bits)) {
        real_constant(scratch, bits);
        return scratch;
      }
      remake(v, amd64::rdx);
      a().movq_to_xmm(scratch, amd64::rdx);
      return scratch;
    }
    case place::none: real_constant(scratch, 0); return scratch;
    default: a().movsd_load(scratch, memory_of(l)); return scratch;
  }
}

// The result is in `scratch` on every path, even when the single is already in an xmm register, so
// its home keeps the narrow form for later readers. For example 1.5 held as 0x3FC00000 becomes
// 0x3FF8000000000000.
uint8_t selector::widened(uint32_t v, uint32_t index, uint8_t scratch) {
  loc l = read(v, index);
  switch (l.kind) {
    case place::xmm: widen_into(scratch, l.number); return scratch;
    case place::gpr:
      a().movq_to_xmm(scratch, l.number);
      a().cvtss2sd(scratch, scratch);
      return scratch;
    case place::none:
    case place::remade:
      // +0.0 in either width; a single is never remade.
      a().mov_imm(amd64::rdx, 0);
      a().movq_to_xmm(scratch, amd64::rdx);
      return scratch;
    default:
      // Only four bytes are read here, the width of a single; the conversion then fills the low
      // eight bytes of the register.
      a().movss_load(scratch, memory_of(l));
      a().cvtss2sd(scratch, scratch);
      return scratch;
  }
}

// Prefers an immediate, which needs no register. Otherwise the place comes from `l` if the caller
// has already looked it up, and from a fresh read at `index` if `l` is null.
operand_of selector::remade_operand(uint32_t v, const loc* l, uint32_t index, reg scratch) {
  int64_t x = 0;
  if (immediate(v, x)) {
    operand_of o;
    o.kind = operand_of::immediate;
    o.imm = int32_t(x);
    return o;
  }
  return placed_operand(v, l != nullptr ? *l : read(v, index), scratch);
}

operand_of selector::moved_operand(uint32_t v, const loc& l, reg scratch) {
  operand_of o;
  // Only the value's own slot becomes a memory operand, which saves a load; any other place,
  // including a slot recorded under another value, goes through a register.
  if (l.kind == place::slot && l.value == v) {
    o.kind = operand_of::in_memory;
    o.m = slot(v);
    return o;
  }
  // The place is the one already read: `word_reg` would read it again.
  o.r = word_into(l, v, scratch);
  return o;
}

bool selector::immediate(uint32_t v, int64_t& x) const {
  if (!p.is_remade(v)) return false;
  uint64_t bits = 0;
  if (!constant_bits(v, bits) && !known_address(v, bits)) return false;
  // Instructions sign-extend a 32-bit immediate to 64 bits, so the whole word must survive that:
  // -1 qualifies, while 0x80000000 does not, as it would turn into 0xFFFFFFFF80000000. `x` is
  // written only on success.
  if (!amd64::fits_i32(int64_t(bits))) return false;
  x = int64_t(bits);
  return true;
}

// Hands out the raw 64 bits of an integer or float constant, so 1.0 comes back as
// 0x3FF0000000000000. On failure `bits` is left as it was.
bool selector::constant_bits(uint32_t v, uint64_t& bits) const {
  uint32_t d = defining(v);
  if (d == 0 || p.is_memory_param(v)) return false;
  const ir::inst& in = insts[d];
  if (in.kind != op::iconst && in.kind != op::fconst) return false;
  bits = in.imm;
  return true;
}

// Addresses that are plain numbers while code is being selected. They end up inside instructions,
// so the bases in `b` must already be final. With a rodata base of 0x400000, a datum at 0x20 and
// an `imm` of 8, the result is 0x400028.
bool selector::known_address(uint32_t v, uint64_t& address) const {
  uint32_t d = defining(v);
  if (d == 0) return false;
  const ir::inst& in = insts[d];
  switch (in.kind) {
    case op::global: address = b.globals + in.imm; return true;
    case op::datum:
      if (in.aux >= b.data_at.size()) return false;
      address = b.rodata_base + b.data_at[in.aux] + in.imm;
      return true;
    case op::image: address = b.image_address; return true;
    default: return false;
  }
}

// `offset` is a distance downwards from rbp, so users subtract it: an offset of 48 means rbp - 48.
// A memory parameter takes it from `copies` by parameter index, a cell from `cells`; an index
// outside either table gives false.
bool selector::frame_address(uint32_t v, uint64_t& offset) const {
  if (p.is_memory_param(v) && v < origins.size()) {
    uint32_t k = origins[v].index;
    if (k >= copies.size()) return false;
    offset = copies[k];
    return true;
  }
  uint32_t d = defining(v);
  if (d == 0 || insts[d].kind != op::cell) return false;
  uint32_t c = insts[d].aux;
  if (c >= cells.size()) return false;
  offset = cells[c];
  return true;
}

// Rebuilds the value in `r` without reading any place it might have. Frame addresses come first
// because they depend on rbp and need a lea, then addresses known as numbers, then the remaining
// kinds; whatever matches none of them becomes 0.
void selector::remake(uint32_t v, reg r) {
  uint64_t f = 0;
  if (frame_address(v, f)) {
    a().lea(r, amd64::at(amd64::rbp, -disp_of(f)));
    return;
  }
  uint64_t address = 0;
  if (known_address(v, address)) {
    a().mov_imm(r, int64_t(address));
    return;
  }
  const ir::inst& in = insts[defining(v)];
  switch (in.kind) {
    case op::iconst:
    case op::fconst: a().mov_imm(r, int64_t(in.imm)); return;
    case op::callback:
      if (in.aux < b.callback_slots.size()) {
        // The word is loaded from its table when the code runs, not embedded: callback slot 3 is
        // read 24 bytes past the start of the callback words.
        a().load64(r, amd64::absolute(b.rodata_base + b.callbacks_at + 8 * uint64_t(b.callback_slots[in.aux])));
        return;
      }
      break;
    case op::c_address:
      // A C function no word was made for is absent: its address is 0.
      if (in.aux < b.slots.size() && b.slots[in.aux] != 0xFFFFFFFFu) {
        a().load64(r, amd64::absolute(b.got + 8 * uint64_t(b.slots[in.aux])));
        return;
      }
      break;
    case op::frame: a().mov(r, amd64::rsp); return;
    default: break;
  }
  a().mov_imm(r, 0);
}

void selector::put(uint32_t v, reg r) { put_in(defined(v), v, r); }

void selector::put_other(const loc& l, uint32_t v, reg r) {
  switch (l.kind) {
    case place::xmm: a().movq_to_xmm(l.number, r); return;
    // The slot is looked up from `v`, not from `l.value`, so `l` has to be the place of `v`
    // itself.
    case place::slot: a().store64(slot(v), r); return;
    default: return;  // no place, remade or a stack word: nothing to write
  }
}

void selector::put_real(uint32_t v, uint8_t x) {
  loc l = defined(v);
  switch (l.kind) {
    case place::xmm:
      if (l.number != x) a().movaps(l.number, x);
      return;
    case place::gpr: a().movq_to_gpr(l.number, x); return;
    case place::slot: a().movsd_store(slot(v), x); return;
    default: return;
  }
}

// Takes up to three results from rax, rdx and rcx. The moves run one after another, not as a
// parallel set, so they rely on no result living in the register of a later one: a first result
// placed in rdx would overwrite the second before it is read.
void selector::results(const ir::inst& in) {
  static constexpr reg result_registers[3] = {amd64::rax, amd64::rdx, amd64::rcx};
  for (uint32_t j = 0; j < 3 && j < in.count; j++) {
    uint32_t v = in.result + j;
    loc to = defined(v);
    if (to.kind == place::none) continue;
    move_one({loc::in_gpr(result_registers[j]), to, 8});
  }
}

// A value of n bytes whose first slot is f is addressed at its lowest word,
// slot word f + n/8 - 1; values of 8 bytes or fewer take one word.
mem selector::slot(uint32_t v) const {
  uint64_t first = v < p.slot_of.size() ? p.slot_of[v] : 0;
  // With a first slot of 2 and 16 bytes, two words are counted and the address is rbp - (slot_base
  // + 32), the lower of the two words; the value then extends upwards from there.
  uint64_t words = std::max<uint64_t>(1, p.bytes_of(v) / 8);
  return amd64::at(amd64::rbp, -disp_of(slot_base + 8 * (first + words)));
}

mem selector::memory_of(const loc& l) const {
  switch (l.kind) {
    case place::slot: return slot(l.value);
    case place::out: return amd64::at(amd64::rsp, disp_of(8 * uint64_t(l.value)));
    // Stack parameters are numbered from 6, and 16 skips the saved rbp and the return address:
    // number 6 is at rbp + 16 and number 8 at rbp + 32. Every kind other than a slot or an out
    // word lands here, so registers and remade values must be handled before the call.
    default: return amd64::at(amd64::rbp, disp_of(16 + 8 * (uint64_t(l.value) - 6)));
  }
}

mem selector::scratch_word(uint32_t k) const { return amd64::at(amd64::rbp, disp_of(8 * uint64_t(k) - scratch_at)); }

// Folds as much of the address as it can into one memory operand. An address p + (i << 3) with
// offset 16 becomes base p, index i, scale 8, displacement 16. `known` is set when a frame address
// or a fixed address went into it. `first` and `second` must differ, since the part may still be
// in `first` while the other operand is loaded.
mem selector::other_address(uint32_t v, uint32_t index, int64_t offset, reg second, reg first, bool& known) {
  known = false;
  uint32_t d = defining(v);
  if (d != 0 && p.is_folded(d) && insts[d].kind == op::add) {
    uint32_t other = 0;
    uint8_t scale = 1;
    uint32_t part = sum_parts(d, other, scale);
    reg part_reg = word_reg(part, index, first);
    uint64_t f = 0, known_at = 0;
    if (p.is_remade(other) && frame_address(other, f)) {
      known = true;
      // The cell lies `f` below rbp, so its distance is subtracted: offset 8 into a cell at 48
      // gives a displacement of -40.
      return {amd64::rbp, part_reg, scale, disp_of(uint64_t(offset) - f), false};
    }
    if (p.is_remade(other) && known_address(other, known_at)) {
      known = true;
      return {amd64::none, part_reg, scale, disp_of(known_at + uint64_t(offset)), false};
    }
    reg other_reg = word_reg(other, index, second);
    return {other_reg, part_reg, scale, disp_of(uint64_t(offset)), false};
  }
  if (p.is_remade(v)) {
    uint64_t f = 0, known_at = 0;
    if (frame_address(v, f)) {
      known = true;
      return amd64::at(amd64::rbp, disp_of(uint64_t(offset) - f));
    }
    if (known_address(v, known_at)) {
      known = true;
      return amd64::absolute(known_at + uint64_t(offset));
    }
  }
  return amd64::at(word_reg(v, index, first), disp_of(uint64_t(offset)));
}

// Splits an addition into the operand to be scaled, which is returned, and `other`, added as it
// stands. A multiplication is considered only if the caller passes `odd`, and then the returned
// part counts `odd` * `scale` times.
uint32_t selector::sum_parts(uint32_t add, uint32_t& other, uint8_t& scale, uint8_t* odd) const {
  const ir::inst& in = insts[add];
  uint32_t x = operand(in, 0), y = operand(in, 1);
  if (odd != nullptr) *odd = 1;
  for (int k = 0; k < 2; k++) {
    uint32_t u = k == 0 ? x : y;
    uint32_t d = defining(u);
    if (d != 0 && p.is_folded(d) && insts[d].kind == op::shl) {
      const ir::inst& shifted = insts[d];
      uint32_t by = defining(operand(shifted, 1));
      // An index can be scaled by 2, 4 or 8 only, hence shifts of 1 to 3; a shift of 3 gives scale
      // 8.
      if (by != 0 && insts[by].kind == op::iconst && insts[by].imm >= 1 && insts[by].imm <= 3) {
        other = k == 0 ? y : x;
        scale = uint8_t(1u << insts[by].imm);
        return operand(shifted, 0);
      }
    }
    if (odd != nullptr && d != 0 && p.is_folded(d) && insts[d].kind == op::mul) {
      const ir::inst& product = insts[d];
      uint32_t by = defining(operand(product, 1));
      if (by != 0 && insts[by].kind == op::iconst && scaled_multiple(insts[by].imm) != 0) {
        other = k == 0 ? y : x;
        *odd = scaled_multiple(insts[by].imm);
        // What remains after taking out the odd factor is the scale: a multiplier of 24 with an
        // odd factor of 3 leaves 8.
        scale = uint8_t(insts[by].imm / *odd);
        return operand(product, 0);
      }
    }
  }
  scale = 1;
  // With nothing to scale, a remade operand on either side ends up in `other`, where
  // `other_address` can turn it into a displacement instead of spending a register on it.
  if (p.is_remade(y)) {
    other = y;
    return x;
  }
  other = x;
  return y;
}

void selector::null_check(reg base, uint64_t extent, uint32_t index) {
  // An extent of 4096 emits nothing, one of 4097 emits the test, unless checks are turned off as a
  // whole.
  if (extent <= 4096 || b.checks_off) return;
  a().test(base, base);
  trap_if(amd64::cc::e, halt_null_reference, index);
}

// Remade values and values in memory pass through rax, as a plain move cannot go from memory to
// memory, so rax must hold nothing still needed. The other places leave rax alone, and a value
// with no place is stored as 0.
void selector::store_scratch(const loc& l, uint32_t k) {
  mem to = scratch_word(k);
  switch (l.kind) {
    case place::gpr: a().store64(to, l.number); return;
    case place::xmm: a().movsd_store(to, l.number); return;
    case place::remade:
      remake(l.value, amd64::rax);
      a().store64(to, amd64::rax);
      return;
    case place::none: a().store_imm_width(8, to, 0); return;
    default:
      a().load64(amd64::rax, memory_of(l));
      a().store64(to, amd64::rax);
      return;
  }
}

}  // namespace native
