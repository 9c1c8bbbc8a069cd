// Atomic memory operations: loads and stores, exchange, compare-exchange,
// the read-modify-write operations and fences, by the processor's strong
// ordering (plain loads and stores where that suffices, locked instructions
// otherwise, a compare-exchange loop where x86-64 has no instruction).
#include "native/native/select.h"

namespace native {

using amd64::alu;
using amd64::cc;
using amd64::mem;
using amd64::reg;

namespace {

// The operations of `atomic`'s aux, in the intermediate code's order.
enum class atomic_op : uint32_t { load, store, exchange, compare_exchange, add, sub, and_, or_, xor_, min, max, fence };
constexpr uint64_t seq_cst = 4;
constexpr uint64_t unsigned_flag = 0x100;

bool signed_access(ir::access how) {
  return how == ir::access::i8 || how == ir::access::i16 || how == ir::access::i32 || how == ir::access::i64;
}

// Values narrower than a word are held extended: with their sign for the
// signed narrow accesses, with zeroes otherwise.
void widen(amd64::assembly& t, uint32_t width, ir::access how, reg r) {
  if (width >= 8) return;
  const bool sign = how == ir::access::i8 || how == ir::access::i16 || how == ir::access::i32;
  t.extend(int(width), sign, r, r);
}

}  // namespace

void selector::atomic(uint32_t index, const ir::inst& in) {
  amd64::assembly& t = a();
  const atomic_op operation = atomic_op(in.aux);
  const ir::access how = ir::access(in.imm & 0xFF);
  const uint32_t width = std::min<uint32_t>(8, ir::access_width(static_cast<uint32_t>(how)));
  const bool signed_compare = signed_access(how) && (in.imm & unsigned_flag) == 0;
  const bool real32 = how == ir::access::f32;
  const bool real = real32 || how == ir::access::f64;
  const uint32_t order_value = operand(in, in.argc - 1);
  int64_t order = 0;
  const bool known_order = immediate(order_value, order);

  if (operation == atomic_op::fence) {
    if (known_order) {
      if (uint64_t(order) == seq_cst) t.mfence();
      return;
    }
    load_into(order_value, index, amd64::rax);
    t.alu_imm(alu::cmp, amd64::rax, int32_t(seq_cst));
    const uint64_t weaker = t.jcc(cc::ne);
    t.mfence();
    t.land(weaker);
    return;
  }

  // The address, in rdx when it needs scratch registers that the
  // operation itself uses.
  bool known = false;
  mem m = address(operand(in, 0), index, 0, amd64::rdx, amd64::rcx, known);
  auto uses = [&](reg r) { return m.base == r || m.index == r; };
  if (uses(amd64::rax) || uses(amd64::rcx)) {
    t.lea(amd64::rdx, m);
    m = amd64::at(amd64::rdx, 0);
  }

  // A real is a word of its double's bits; an f32 is 4 bytes in memory,
  // converted on the way in and out, as the machine converts it.
  auto to_memory = [&](reg r) {
    if (!real32) return;
    t.movq_to_xmm(0, r);
    t.cvtsd2ss(0, 0);
    t.movq_to_gpr(r, 0);
    t.extend(4, false, r, r);
  };
  auto to_word = [&](reg r) {
    if (real32) {
      t.movq_to_xmm(0, r);
      t.cvtss2sd(0, 0);
      t.movq_to_gpr(r, 0);
      return;
    }
    if (!real) widen(t, width, how, r);
  };
  auto load_old = [&] { t.load(int(width), signed_access(how) && width < 8 && !real, amd64::rax, m); };
  // The operand in rcx, in its memory form; or its own register where it
  // needs no change.
  auto operand_reg = [&](uint32_t v) {
    if (real32) {
      load_into(v, index, amd64::rcx);
      to_memory(amd64::rcx);
      return amd64::rcx;
    }
    return word_reg(v, index, amd64::rcx);
  };

  switch (operation) {
    case atomic_op::load: {
      if (real32) {
        load_old();
        to_word(amd64::rax);
        put(in.result, amd64::rax);
        return;
      }
      const reg r = target(in.result);
      t.load(int(width), signed_access(how) && width < 8 && !real, r, m);
      put(in.result, r);
      return;
    }
    case atomic_op::store: {
      const reg r = operand_reg(operand(in, 1));
      auto exchanged = [&] {
        if (r != amd64::rcx) t.mov(amd64::rcx, r);
        t.sized(int(width), false, false, 0x86, 0x87, amd64::rcx, m);  // xchg
      };
      auto plain = [&] { t.sized(int(width), false, false, 0x88, 0x89, r, m); };
      if (known_order) {
        if (uint64_t(order) == seq_cst) {
          exchanged();
        } else {
          plain();
        }
        return;
      }
      load_into(order_value, index, amd64::rax);
      t.alu_imm(alu::cmp, amd64::rax, int32_t(seq_cst));
      const uint64_t weaker = t.jcc(cc::ne);
      exchanged();
      const uint64_t done = t.jmp();
      t.land(weaker);
      plain();
      t.land(done);
      return;
    }
    case atomic_op::exchange:
    case atomic_op::add:
    case atomic_op::sub: {
      if (operation == atomic_op::exchange || !real) {
        load_into(operand(in, 1), index, amd64::rax);
        to_memory(amd64::rax);
        if (operation == atomic_op::sub) t.group3(amd64::unary::neg, amd64::rax);
        if (operation == atomic_op::exchange) {
          t.sized(int(width), false, false, 0x86, 0x87, amd64::rax, m);  // xchg
        } else {
          t.sized(int(width), true, true, 0xC0, 0xC1, amd64::rax, m);  // lock xadd
        }
        to_word(amd64::rax);
        put(in.result, amd64::rax);
        return;
      }
      break;  // real arithmetic takes the loop
    }
    case atomic_op::compare_exchange: {
      load_into(operand(in, 1), index, amd64::rax);
      to_memory(amd64::rax);
      const reg r = operand_reg(operand(in, 2));
      t.sized(int(width), true, true, 0xB0, 0xB1, r, m);  // lock cmpxchg
      to_word(amd64::rax);
      put(in.result, amd64::rax);
      return;
    }
    default: break;
  }

  // The loop: the new value made from the old one in rcx, kept only when
  // the memory still holds the old one. The operand is read afresh on
  // every pass, so it needs no place of its own.
  const uint32_t o = operand(in, 1);
  const bool arithmetic = operation == atomic_op::add || operation == atomic_op::sub ||
                          operation == atomic_op::min || operation == atomic_op::max;
  load_old();
  const uint64_t again = t.length();
  if (real && arithmetic) {
    // On reals the old value and the operand are numbers: xmm0 holds the
    // old one, xmm1 the operand.
    const uint8_t prefix = real32 ? 0xF3 : 0xF2;
    t.movq_to_xmm(0, amd64::rax);
    load_into(o, index, amd64::rcx);
    t.movq_to_xmm(1, amd64::rcx);
    if (real32) t.cvtsd2ss(1, 1);
    uint8_t made = 0;
    switch (operation) {
      case atomic_op::add: t.sse_reg(prefix, false, 0x58, 0, 1, false); break;
      case atomic_op::sub: t.sse_reg(prefix, false, 0x5C, 0, 1, false); break;
      // The operand when it is below (above) the old value, else the old one.
      case atomic_op::min: t.sse_reg(prefix, false, 0x5D, 1, 0, false), made = 1; break;
      default: t.sse_reg(prefix, false, 0x5F, 1, 0, false), made = 1; break;
    }
    t.movq_to_gpr(amd64::rcx, made);
  } else if (operation == atomic_op::min || operation == atomic_op::max) {
    load_into(o, index, amd64::rcx);
    widen(t, width, how, amd64::rcx);
    t.alu_reg(alu::cmp, amd64::rax, amd64::rcx);
    const cc keep_old = operation == atomic_op::min ? (signed_compare ? cc::l : cc::b) : (signed_compare ? cc::g : cc::a);
    t.cmov(keep_old, amd64::rcx, amd64::rax);
  } else {
    const alu n = operation == atomic_op::and_ ? alu::and_ : operation == atomic_op::or_ ? alu::or_ : alu::xor_;
    const loc where = read(o, index);
    int64_t small = 0;
    if (!real32 && immediate(o, small)) {
      t.mov(amd64::rcx, amd64::rax);
      apply(n, amd64::rcx, operand_of{operand_of::immediate, amd64::none, {}, int32_t(small)});
    } else if (!real32 && where.kind == place::gpr) {
      t.mov(amd64::rcx, amd64::rax);
      t.alu_reg(n, amd64::rcx, where.number);
    } else {
      // Commutative: the operand is brought into rcx and joined with the old value.
      load_into(o, index, amd64::rcx);
      to_memory(amd64::rcx);
      t.alu_reg(n, amd64::rcx, amd64::rax);
    }
  }
  t.sized(int(width), true, true, 0xB0, 0xB1, amd64::rcx, m);  // lock cmpxchg
  const uint64_t kept = t.jcc(cc::e);
  if (!real) widen(t, width, how, amd64::rax);
  t.patch(t.jmp(), again);
  t.land(kept);
  // On success rax still holds the old value as it was compared: widened,
  // or an f32's bits to convert.
  if (real32) to_word(amd64::rax);
  put(in.result, amd64::rax);
}

}  // namespace native
