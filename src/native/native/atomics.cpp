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

// One atomic operation on memory as it is selected: what its aux and imm
// say, its operands, and the memory operand of its address.
struct atomic_selection {
  selector& s;
  amd64::assembly& t;
  uint32_t index;
  uint32_t result;
  uint32_t value;     // operand 1: the value stored or joined, or the one expected
  uint32_t desired;   // operand 2 of a compare-exchange
  uint32_t order_value;
  atomic_op operation;
  ir::access how;
  uint32_t width;
  bool signed_compare, real32, real;
  int64_t order = 0;
  bool known_order = false;
  mem m{};

  bool sign_extended() const { return signed_access(how) && width < 8 && !real; }

  // A real is a word of its double's bits; an f32 is 4 bytes in memory,
  // converted on the way in and out, as the machine converts it.
  void to_memory(reg r) {
    if (!real32) return;
    t.movq_to_xmm(0, r);
    t.cvtsd2ss(0, 0);
    t.movq_to_gpr(r, 0);
    t.extend(4, false, r, r);
  }
  void to_word(reg r) {
    if (real32) {
      t.movq_to_xmm(0, r);
      t.cvtss2sd(0, 0);
      t.movq_to_gpr(r, 0);
      return;
    }
    if (!real) widen(t, width, how, r);
  }
  void load_old() { t.load(int(width), sign_extended(), amd64::rax, m); }
  // The operand in rcx, in its memory form; or its own register where it
  // needs no change.
  reg operand_reg(uint32_t v) {
    if (real32) {
      s.load_into(v, index, amd64::rcx);
      to_memory(amd64::rcx);
      return amd64::rcx;
    }
    return s.word_reg(v, index, amd64::rcx);
  }

  // The address, in rdx when it needs scratch registers that the
  // operation itself uses.
  void find_address(uint32_t address) {
    bool known = false;
    m = s.address(address, index, 0, amd64::rdx, amd64::rcx, known);
    auto uses = [&](reg r) { return m.base == r || m.index == r; };
    if (uses(amd64::rax) || uses(amd64::rcx)) {
      t.lea(amd64::rdx, m);
      m = amd64::at(amd64::rdx, 0);
    }
  }

  void load() {
    if (real32) {
      load_old();
      to_word(amd64::rax);
      s.put(result, amd64::rax);
      return;
    }
    const reg r = s.target(result);
    t.load(int(width), sign_extended(), r, m);
    s.put(result, r);
  }

  // A sequentially consistent store exchanges, any weaker one is a plain
  // store; an order known only at run time tests for it.
  void store() {
    const reg r = operand_reg(value);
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
    s.load_into(order_value, index, amd64::rax);
    t.alu_imm(alu::cmp, amd64::rax, int32_t(seq_cst));
    const uint64_t weaker = t.jcc(cc::ne);
    exchanged();
    const uint64_t done = t.jmp();
    t.land(weaker);
    plain();
    t.land(done);
  }

  // Exchange, and the addition and subtraction of words: one instruction.
  void exchange_or_add() {
    s.load_into(value, index, amd64::rax);
    to_memory(amd64::rax);
    if (operation == atomic_op::sub) t.group3(amd64::unary::neg, amd64::rax);
    if (operation == atomic_op::exchange) {
      t.sized(int(width), false, false, 0x86, 0x87, amd64::rax, m);  // xchg
    } else {
      t.sized(int(width), true, true, 0xC0, 0xC1, amd64::rax, m);  // lock xadd
    }
    to_word(amd64::rax);
    s.put(result, amd64::rax);
  }

  void compare_exchange() {
    s.load_into(value, index, amd64::rax);
    to_memory(amd64::rax);
    const reg r = operand_reg(desired);
    t.sized(int(width), true, true, 0xB0, 0xB1, r, m);  // lock cmpxchg
    to_word(amd64::rax);
    s.put(result, amd64::rax);
  }

  // The loop: the new value made from the old one in rcx, kept only when
  // the memory still holds the old one. The operand is read afresh on
  // every pass, so it needs no place of its own.
  void loop() {
    const bool arithmetic = operation == atomic_op::add || operation == atomic_op::sub ||
                            operation == atomic_op::min || operation == atomic_op::max;
    load_old();
    const uint64_t again = t.length();
    if (real && arithmetic) {
      real_step();
    } else if (operation == atomic_op::min || operation == atomic_op::max) {
      s.load_into(value, index, amd64::rcx);
      widen(t, width, how, amd64::rcx);
      t.alu_reg(alu::cmp, amd64::rax, amd64::rcx);
      const cc keep_old =
          operation == atomic_op::min ? (signed_compare ? cc::l : cc::b) : (signed_compare ? cc::g : cc::a);
      t.cmov(keep_old, amd64::rcx, amd64::rax);
    } else {
      bitwise_step();
    }
    t.sized(int(width), true, true, 0xB0, 0xB1, amd64::rcx, m);  // lock cmpxchg
    const uint64_t kept = t.jcc(cc::e);
    if (!real) widen(t, width, how, amd64::rax);
    t.patch(t.jmp(), again);
    t.land(kept);
    // On success rax still holds the old value as it was compared: widened,
    // or an f32's bits to convert.
    if (real32) to_word(amd64::rax);
    s.put(result, amd64::rax);
  }

  // On reals the old value and the operand are numbers: xmm0 holds the
  // old one, xmm1 the operand.
  void real_step() {
    const uint8_t prefix = real32 ? 0xF3 : 0xF2;
    t.movq_to_xmm(0, amd64::rax);
    s.load_into(value, index, amd64::rcx);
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
  }

  // and, or and xor: the old value joined with an immediate, a register or
  // the operand brought into rcx.
  void bitwise_step() {
    const alu n = operation == atomic_op::and_ ? alu::and_ : operation == atomic_op::or_ ? alu::or_ : alu::xor_;
    const loc where = s.read(value, index);
    int64_t small = 0;
    if (!real32 && s.immediate(value, small)) {
      t.mov(amd64::rcx, amd64::rax);
      s.apply(n, amd64::rcx, operand_of{operand_of::immediate, amd64::none, {}, int32_t(small)});
    } else if (!real32 && where.kind == place::gpr) {
      t.mov(amd64::rcx, amd64::rax);
      t.alu_reg(n, amd64::rcx, where.number);
    } else {
      // Commutative: the operand is brought into rcx and joined with the old value.
      s.load_into(value, index, amd64::rcx);
      to_memory(amd64::rcx);
      t.alu_reg(n, amd64::rcx, amd64::rax);
    }
  }
};

}  // namespace

void selector::atomic(uint32_t index, const ir::inst& in) {
  const ir::access how = ir::access(in.imm & 0xFF);
  const bool real32 = how == ir::access::f32;
  atomic_selection as{*this,
                      a(),
                      index,
                      in.result,
                      in.argc > 1 ? operand(in, 1) : 0,
                      in.argc > 2 ? operand(in, 2) : 0,
                      operand(in, in.argc - 1),
                      atomic_op(in.aux),
                      how,
                      std::min<uint32_t>(8, ir::access_width(static_cast<uint32_t>(how))),
                      signed_access(how) && (in.imm & unsigned_flag) == 0,
                      real32,
                      real32 || how == ir::access::f64};
  as.known_order = immediate(as.order_value, as.order);

  if (as.operation == atomic_op::fence) {
    if (as.known_order) {
      if (uint64_t(as.order) == seq_cst) as.t.mfence();
      return;
    }
    load_into(as.order_value, index, amd64::rax);
    as.t.alu_imm(alu::cmp, amd64::rax, int32_t(seq_cst));
    const uint64_t weaker = as.t.jcc(cc::ne);
    as.t.mfence();
    as.t.land(weaker);
    return;
  }

  as.find_address(operand(in, 0));
  switch (as.operation) {
    case atomic_op::load: as.load(); return;
    case atomic_op::store: as.store(); return;
    case atomic_op::exchange: as.exchange_or_add(); return;
    case atomic_op::add:
    case atomic_op::sub:
      // Real arithmetic takes the loop.
      if (as.real) as.loop();
      else as.exchange_or_add();
      return;
    case atomic_op::compare_exchange: as.compare_exchange(); return;
    default: as.loop(); return;
  }
}

}  // namespace native
