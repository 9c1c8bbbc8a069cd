// Memory accesses: loads at every width, stores, copies and clears of
// constant sizes (inline up to 128 bytes, by string instructions beyond),
// and bringing a value into a given general register.
#include "native/native/placing.h"
#include "native/native/select.h"

namespace native {

using amd64::mem;
using amd64::reg;
using ir::access;

namespace {

// Copies and clears up to this size are inline sequences.
constexpr uint64_t inline_limit = 128;

using vector_op::xorps;
constexpr uint32_t vinsertf128 = amd64::vector_word(false, 1, 3, 0x18);
using vector_op::movdqu_load;

mem shifted(mem m, int32_t by) {
  m.disp = int32_t(uint32_t(m.disp) + uint32_t(by));
  return m;
}

bool is_vector(access a) { return a == access::v128 || a == access::v256 || a == access::v512; }

// Whether m's index register is one of selection's scratch registers, which
// the operand loaded itself.
bool scratch_index(const mem& m) { return m.index == amd64::rax || m.index == amd64::rcx || m.index == amd64::rdx; }

}  // namespace

void selector::load_into(uint32_t v, uint32_t index, reg r) { load_from(read(v, index), v, r); }

void selector::load_from(const loc& l, uint32_t v, reg r) {
  if (l.kind == place::gpr) {
    if (l.number != r) a().mov(r, l.number);
    return;
  }
  reg got = word_into(l, v, r);
  if (got != r) a().mov(r, got);
}

void selector::read_halves(uint8_t x, const mem& m, bool wide) {
  if (!wide) {
    load_vector(x, m, false);
    return;
  }
  // vmovdqu xmm, [m]; vinsertf128 ymm, ymm, [m + 16], 1
  mem high = shifted(m, 16);
  if (m.own) a().byte(0x65);
  a().vex_opcode(movdqu_load, false, x, 0, m.index, m.base);
  a().modrm_mem(x, m);
  if (m.own) a().byte(0x65);
  a().vex_opcode(vinsertf128, true, x, x, high.index, high.base);
  a().modrm_mem(x, high);
  a().byte(1);
}

void selector::load(uint32_t index, const ir::inst& in) {
  access how = static_cast<access>(in.aux & 0xFF);
  uint32_t width = access_width(how);
  uint32_t address_value = operand(in, 0);
  const bool word_result = in.result >= origins.size() || origins[in.result].kind != ir::vt::real;
  // A whole word of a frame cell into a word, as most loads are without
  // optimization: its operand is known here, and is encoded as such.
  if (int32_t disp = 0; width == 8 && word_result && !is_vector(how) && cell_at(address_value, int64_t(in.imm), disp)) {
    const loc to = defined(in.result);
    const reg t = to.kind == place::gpr ? reg(to.number) : amd64::rax;
    a().load64(t, amd64::at(amd64::rbp, disp));
    put_in(to, in.result, t);
    return;
  }
  bool known = false;
  mem m = address(address_value, index, int64_t(in.imm), amd64::rax, amd64::rcx, known);
  if (!known) null_check(m.base, in.imm + width, index);

  if (is_vector(how)) {
    loc l = defined(in.result);
    if (l.kind == place::none) return;
    if (how == access::v512) {
      move_wide(m, memory_of(l));
      return;
    }
    bool wide = how == access::v256;
    if (l.kind == place::xmm) {
      read_halves(l.number, m, wide);
    } else {
      read_halves(0, m, wide);
      store_vector(memory_of(l), 0, wide);
    }
    settle_upper(index, wide);
    return;
  }

  if (!word_result) {
    uint8_t r = real_target(in.result);
    if (how == access::f32) {
      a().movss_load(r, m);
      if (!is_single(in.result)) a().cvtss2sd(r, r);
    } else {
      a().movsd_load(r, m);
    }
    put_real(in.result, r);
    return;
  }

  // The word load happens even when nothing reads the result (into rax
  // then), so that the access itself faults where it must.
  // Where the result is defined, looked up once for its register and its
  // write.
  const loc to = defined(in.result);
  reg t = to.kind == place::gpr ? reg(to.number) : amd64::rax;
  bool signed_ = how == access::i8 || how == access::i16 || how == access::i32;
  a().load(int(width), signed_, t, m);
  put_in(to, in.result, t);
}

void selector::clear(uint32_t index, const ir::inst& in) {
  uint64_t n = in.imm;
  if (n == 0) return;
  bool known = false;
  mem m = address(operand(in, 0), index, 0, amd64::rax, amd64::rcx, known);
  if (!known) null_check(m.base, n, index);
  if (n <= inline_limit) {
    a().zero_small(m, n);
    return;
  }
  // rdi may hold a placed value: it is saved around the string store.
  a().lea(amd64::rdx, m);
  a().push(amd64::rdi);
  a().mov(amd64::rdi, amd64::rdx);
  a().mov_imm(amd64::rax, 0);
  a().mov_imm(amd64::rcx, int64_t(n));
  a().rep_stosb();
  a().pop(amd64::rdi);
}

void selector::store(uint32_t index, const ir::inst& in) {
  access how = static_cast<access>(in.aux & 0xFF);
  uint32_t width = access_width(how);
  uint32_t address_value = operand(in, 0), v = operand(in, 1);
  bool real = v < origins.size() && origins[v].kind == ir::vt::real;
  bool in_xmm = real && (how == access::f32 || how == access::f64);
  // A real value may travel through rdx (a remade constant), so its
  // address takes rcx for a loaded index.
  bool known = false;
  mem m = address(address_value, index, int64_t(in.imm), amd64::rax, in_xmm ? amd64::rcx : amd64::rdx, known);
  if (!known) null_check(m.base, in.imm + width, index);

  if (how == access::v128 || how == access::v256) {
    bool wide = how == access::v256;
    loc l = read(v, index);
    uint8_t x = 0;
    if (l.kind == place::xmm) {
      x = l.number;
    } else if (l.kind == place::none) {
      if (wide) a().vex(xorps, true, 0, 0, 0);
      else a().packed(xorps, 0, 0);
    } else {
      load_vector(0, memory_of(l), wide);
    }
    store_vector(m, x, wide);
    settle_upper(index, wide);
    return;
  }
  if (how == access::v512) {
    loc l = read(v, index);
    if (l.kind == place::none) {
      a().packed(xorps, 0, 0);
      for (int32_t k = 0; k < 4; k++) store_vector(shifted(m, 16 * k), 0, false);
      return;
    }
    move_wide(memory_of(l), m);
    return;
  }

  if (in_xmm) {
    if (how == access::f64) {
      a().movsd_store(m, real_reg(v, index, 0));
      return;
    }
    if (is_single(v)) {
      // The 32 bits are stored as they are held.
      loc l = read(v, index);
      uint8_t x = 0;
      switch (l.kind) {
        case place::xmm: x = l.number; break;
        case place::gpr: a().movq_to_xmm(0, l.number); break;
        case place::none:
        case place::remade: a().packed(xorps, 0, 0); break;
        default: a().movss_load(0, memory_of(l)); break;
      }
      a().movss_store(m, x);
      return;
    }
    uint8_t r = real_reg(v, index, 0);
    // Without AVX, cvtsd2ss keeps xmm0's upper lanes: clearing it first
    // breaks the dependency on their old contents.
    if (!a().avx && r != 0) a().packed(xorps, 0, 0);
    a().cvtsd2ss(0, r);
    a().movss_store(m, 0);
    return;
  }

  uint64_t bits = 0;
  if (p.is_remade(v) && constant_bits(v, bits) && (width < 8 || amd64::fits_i32(int64_t(bits)))) {
    a().store_imm_width(int(width), m, uint32_t(bits));
    return;
  }
  reg r = word_reg(v, index, amd64::rcx);
  // Most stores are of whole words, which take the plain form.
  if (width == 8) a().store64(m, r);
  else a().sized(int(width), false, false, 0x88, 0x89, r, m);
}

void selector::copy(uint32_t index, const ir::inst& in) {
  uint64_t n = in.imm;
  if (n == 0) return;
  // The destination's base goes to rax and the source's to rcx, so that
  // neither meets the inline copy's scratch rdx. Both operands may load the
  // index of a folded sum into rdx: an index loaded so is folded into the
  // base register before the next operand is made.
  auto first = [&](uint32_t v, reg base) {
    uint32_t d = defining(v);
    return d != 0 && p.is_folded(d) && insts[d].kind == ir::op::add ? amd64::rdx : base;
  };
  bool to_known = false, from_known = false;
  mem to = address(operand(in, 0), index, 0, amd64::rax, first(operand(in, 0), amd64::rax), to_known);
  if (!to_known) null_check(to.base, n, index);
  if (scratch_index(to)) {
    a().lea(amd64::rax, to);
    to = amd64::at(amd64::rax, 0);
  }
  mem from = address(operand(in, 1), index, 0, amd64::rcx, first(operand(in, 1), amd64::rcx), from_known);
  if (!from_known) null_check(from.base, n, index);
  if (scratch_index(from)) {
    a().lea(amd64::rcx, from);
    from = amd64::at(amd64::rcx, 0);
  }
  if (n <= inline_limit) {
    a().copy_small(to, from, n, amd64::rdx, true);
    return;
  }
  // rsi and rdi may hold placed values: they are saved around the string
  // move.
  a().lea(amd64::rax, to);
  a().lea(amd64::rdx, from);
  a().push(amd64::rsi);
  a().push(amd64::rdi);
  a().mov(amd64::rdi, amd64::rax);
  a().mov(amd64::rsi, amd64::rdx);
  a().mov_imm(amd64::rcx, int64_t(n));
  a().rep_movsb();
  a().pop(amd64::rdi);
  a().pop(amd64::rsi);
}

}  // namespace native
