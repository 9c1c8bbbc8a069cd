// The code shapes of memory: addresses of cells, globals and data, loads
// and stores (of words, of constants, indexed bytes), block copies and
// clears. Every access through an address first checks it against null.
#include "machine/jit.h"
#include "machine/jit_shapes.h"
#include "machine/machine.h"

namespace machine {

using namespace x86;
using namespace jit_shapes;

namespace {

// Word a = the value at word b's address + c.
bool load_into(jit_function& j, const jit_instruction& in) {
  machine_code& o = j.out;
  const uint64_t a = in.a, b = in.b, c = in.c;
  if (c > limit31) return false;
  const int64_t disp = static_cast<int64_t>(c);
  uint8_t r = j.held_or_rax(b);
  j.null_check(r, in.p);
  if (in.op == bc::load_f32) {
    if (j.place_of(a) == place::single) {
      o.sse_mem(ss, 0x0F10, j.reg(a), r, disp);
    } else {
      o.sse_mem(ss, 0x0F10, xmm0, r, disp);
      j.put_single(a, xmm0);
    }
    return true;
  }
  // A 64-bit word held as an f64 goes straight into its register.
  if (in.op == bc::load_i64 && j.place_of(a) == place::real) {
    o.sse_mem(sd, 0x0F10, j.reg(a), r, disp);
    return true;
  }
  uint8_t t = j.gpr_of(a) != none_reg ? j.gpr_of(a) : rax;
  switch (in.op) {
    case bc::load_i8: o.load_narrow(true, 0x0FBE, t, r, disp); break;
    case bc::load_u8: o.load_narrow(false, 0x0FB6, t, r, disp); break;
    case bc::load_i16: o.load_narrow(true, 0x0FBF, t, r, disp); break;
    case bc::load_u16: o.load_narrow(false, 0x0FB7, t, r, disp); break;
    case bc::load_i32: o.load_narrow(true, 0x63, t, r, disp); break;
    case bc::load_u32: o.load_narrow(false, 0x8B, t, r, disp); break;
    default: o.load(t, r, disp); break;
  }
  if (t == rax) j.put(a, rax);
  return true;
}

// Word c, or the constant c (with d its high half for `store_k64`), goes
// to word a's address + b.
bool store_into(jit_function& j, const jit_instruction& in) {
  machine_code& o = j.out;
  const uint64_t a = in.a, b = in.b, c = in.c, d = in.d;
  const bc op = in.op;
  if (b > limit31) return false;
  const int64_t disp = static_cast<int64_t>(b);
  uint8_t r = j.held_or_rax(a);
  j.null_check(r, in.p);
  switch (op) {
    case bc::store_f32:
      if (j.place_of(c) == place::single) {
        o.sse_mem(ss, 0x0F11, j.reg(c), r, disp);
      } else {
        j.get_single(xmm0, c);
        o.sse_mem(ss, 0x0F11, xmm0, r, disp);
      }
      return true;
    case bc::store_k64:
      if (const uint64_t v = c | d << 32; machine_code::fits32(static_cast<int64_t>(v))) {
        o.store_imm(r, disp, static_cast<int64_t>(v));
      } else {
        o.mov_imm(rdx, v);
        o.store(r, disp, rdx);
      }
      return true;
    case bc::store_k8:
    case bc::store_k16:
    case bc::store_k32:
      o.store_narrow_imm(op == bc::store_k8 ? 1 : op == bc::store_k16 ? 2 : 4, r, disp, c);
      return true;
    default: {
      if (op == bc::store_64 && j.place_of(c) == place::real) {
        o.sse_mem(sd, 0x0F11, j.reg(c), r, disp);
        return true;
      }
      uint8_t v = j.gpr_of(c);
      if (v == none_reg) {
        j.get(rdx, c);
        v = rdx;
      }
      if (op == bc::store_64) o.store(r, disp, v);
      else o.store_narrow(op == bc::store_8 ? 1 : op == bc::store_16 ? 2 : 4, r, disp, v);
      return true;
    }
  }
}

}  // namespace

bool interpreter::jit_memory(jit_function& j, const jit_instruction& in) {
  machine_code& o = j.out;
  const uint64_t p = in.p, a = in.a, b = in.b, c = in.c, d = in.d;
  switch (in.op) {
    case bc::cell:
      if (b > limit31) return false;
      o.lea(rax, rbx, static_cast<int64_t>(b));
      j.put(a, rax);
      return true;
    case bc::global: j.put_imm(a, reinterpret_cast<uint64_t>(globals) + b); return true;
    case bc::datum:
      j.put_imm(a, (b < data.size() ? reinterpret_cast<uint64_t>(data[b]) : 0) + c);
      return true;
    case bc::load_i8:
    case bc::load_u8:
    case bc::load_i16:
    case bc::load_u16:
    case bc::load_i32:
    case bc::load_u32:
    case bc::load_i64:
    case bc::load_f32: return load_into(j, in);
    case bc::store_8:
    case bc::store_16:
    case bc::store_32:
    case bc::store_64:
    case bc::store_f32:
    case bc::store_k8:
    case bc::store_k16:
    case bc::store_k32:
    case bc::store_k64: return store_into(j, in);
    case bc::load_u8_x:
      if (d > limit31) return false;
      j.get(rax, b);
      j.alu_word(alu_add, rax, c);
      j.null_check(rax, p);
      o.load_narrow(false, 0x0FB6, rax, rax, static_cast<int64_t>(d));
      j.put(a, rax);
      return true;
    case bc::store_8_x:
      if (c > limit31) return false;
      j.get(rax, a);
      j.alu_word(alu_add, rax, b);
      j.null_check(rax, p);
      j.get(rdx, d);
      o.store_narrow(1, rax, static_cast<int64_t>(c), rdx);
      return true;
    case bc::copy:
      if (c == 0) return true;
      j.get(rdx, a);
      j.get(rax, b);
      j.null_check(rdx, p);
      j.null_check(rax, p);
      j.moved(rdx, rax, c);
      return true;
    case bc::clear:
      if (b == 0) return true;
      j.get(rdx, a);
      j.null_check(rdx, p);
      j.zero(rdx, 0, b);
      return true;
    default: return false;
  }
}

}  // namespace machine
