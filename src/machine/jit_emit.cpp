// The recurring code pieces of generated code: moving a frame word between
// its place and a register, operating on a word wherever it lives, blocks,
// steps, jumps and cold paths. Each decides on the word's place while
// compiling; nothing is decided at run time.
#include <bit>

#include "machine/jit.h"
#include "machine/opcodes.h"
#include "compiler/intermediate/words.h"

namespace machine {

namespace words = compiler::intermediate::words;

using namespace x86;

namespace {
// SSE opcodes.
constexpr uint8_t sd = 0xF2, ss = 0xF3;
constexpr uint32_t movs_load = 0x0F10, movs_store = 0x0F11, convert = 0x0F5A;
constexpr uint8_t xmm5 = 5, xmm1 = 1;
}  // namespace

void jit_function::get(uint8_t dst, uint64_t w) {
  switch (place_of(w)) {
    case place::memory: out.load(dst, rbx, cell(w)); break;
    case place::general:
      if (reg(w) != dst) out.mov(dst, reg(w));
      break;
    case place::real: out.movq_from_xmm(dst, reg(w)); break;
    case place::single:
      out.sse_reg(ss, convert, xmm5, reg(w));
      out.movq_from_xmm(dst, xmm5);
      break;
  }
}

void jit_function::put(uint64_t w, uint8_t src) {
  switch (place_of(w)) {
    case place::memory: out.store(rbx, cell(w), src); break;
    case place::general:
      if (reg(w) != src) out.mov(reg(w), src);
      break;
    case place::real: out.movq_to_xmm(reg(w), src); break;
    case place::single:
      out.movq_to_xmm(xmm5, src);
      out.sse_reg(sd, convert, reg(w), xmm5);
      break;
  }
}

void jit_function::get_real(uint8_t dst, uint64_t w) {
  switch (place_of(w)) {
    case place::memory: out.sse_mem(sd, movs_load, dst, rbx, cell(w)); break;
    case place::general: out.movq_to_xmm(dst, reg(w)); break;
    case place::real: out.movaps(dst, reg(w)); break;
    case place::single: out.sse_reg(ss, convert, dst, reg(w)); break;
  }
}

void jit_function::put_real(uint64_t w, uint8_t src) {
  switch (place_of(w)) {
    case place::memory: out.sse_mem(sd, movs_store, src, rbx, cell(w)); break;
    case place::general: out.movq_from_xmm(reg(w), src); break;
    case place::real: out.movaps(reg(w), src); break;
    case place::single: out.sse_reg(sd, convert, reg(w), src); break;
  }
}

void jit_function::get_single(uint8_t dst, uint64_t w) {
  switch (place_of(w)) {
    case place::memory: out.sse_mem(sd, convert, dst, rbx, cell(w)); break;
    case place::general:
      out.movq_to_xmm(dst, reg(w));
      out.sse_reg(sd, convert, dst, dst);
      break;
    case place::real: out.sse_reg(sd, convert, dst, reg(w)); break;
    case place::single: out.movaps(dst, reg(w)); break;
  }
}

void jit_function::put_single(uint64_t w, uint8_t src) {
  if (place_of(w) == place::single) {
    out.movaps(reg(w), src);
    return;
  }
  out.sse_reg(ss, convert, src, src);
  put_real(w, src);
}

void jit_function::alu_word(uint8_t op, uint8_t dst, uint64_t w) {
  switch (place_of(w)) {
    case place::memory: out.alu_mem(8u * op + 3, dst, rbx, cell(w)); break;
    case place::general: out.alu(8u * op + 1, dst, reg(w)); break;
    default:
      get(rcx, w);
      out.alu(8u * op + 1, dst, rcx);
      break;
  }
}

void jit_function::imul_word(uint8_t dst, uint64_t w) {
  switch (place_of(w)) {
    case place::memory: out.imul_mem(dst, rbx, cell(w)); break;
    case place::general: out.imul(dst, reg(w)); break;
    default:
      get(rcx, w);
      out.imul(dst, rcx);
      break;
  }
}

void jit_function::real_word(uint8_t op, uint8_t dst, uint64_t w) {
  switch (place_of(w)) {
    case place::memory: out.sse_mem(sd, 0x0F00u | op, dst, rbx, cell(w)); break;
    case place::real: out.sse_reg(sd, 0x0F00u | op, dst, reg(w)); break;
    default:
      get_real(xmm1, w);
      out.sse_reg(sd, 0x0F00u | op, dst, xmm1);
      break;
  }
}

void jit_function::single_word(uint8_t op, uint8_t dst, uint64_t w) {
  if (place_of(w) == place::single) {
    out.sse_reg(ss, 0x0F00u | op, dst, reg(w));
    return;
  }
  get_single(xmm1, w);
  out.sse_reg(ss, 0x0F00u | op, dst, xmm1);
}

void jit_function::test_word(uint64_t w) {
  switch (place_of(w)) {
    case place::memory: out.alu_mem_imm(alu_cmp, rbx, cell(w), 0); break;
    case place::general: out.test(reg(w), reg(w)); break;
    default:
      get(rcx, w);
      out.test(rcx, rcx);
      break;
  }
}

void jit_function::spill(uint64_t w) {
  switch (place_of(w)) {
    case place::memory: break;
    case place::general: out.store(rbx, cell(w), reg(w)); break;
    case place::real: out.sse_mem(sd, movs_store, reg(w), rbx, cell(w)); break;
    case place::single:
      out.sse_reg(ss, convert, xmm5, reg(w));
      out.sse_mem(sd, movs_store, xmm5, rbx, cell(w));
      break;
  }
}

void jit_function::reload(uint64_t w) {
  switch (place_of(w)) {
    case place::memory: break;
    case place::general: out.load(reg(w), rbx, cell(w)); break;
    case place::real: out.sse_mem(sd, movs_load, reg(w), rbx, cell(w)); break;
    case place::single: out.sse_mem(sd, convert, reg(w), rbx, cell(w)); break;
  }
}

void jit_function::put_imm(uint64_t w, uint64_t v) {
  switch (place_of(w)) {
    case place::memory:
      if (machine_code::fits32(static_cast<int64_t>(v))) {
        out.store_imm(rbx, cell(w), static_cast<int64_t>(v));
      } else {
        out.mov_imm(rax, v);
        put(w, rax);
      }
      break;
    case place::general: out.mov_imm(reg(w), v); break;
    case place::real:
      out.mov_imm(rax, v);
      out.movq_to_xmm(reg(w), rax);
      break;
    case place::single:
      out.mov_imm(rax, std::bit_cast<uint32_t>(static_cast<float>(words::as_real(v))));
      out.movq_to_xmm(reg(w), rax);
      break;
  }
}

void jit_function::copy_word(uint64_t dst, uint64_t src) {
  place d = place_of(dst), s = place_of(src);
  if ((d == place::real && s == place::real) || (d == place::single && s == place::single)) {
    out.movaps(reg(dst), reg(src));
  } else if (d == place::real && s == place::single) {
    out.sse_reg(ss, convert, reg(dst), reg(src));
  } else if (d == place::single && s == place::real) {
    out.sse_reg(sd, convert, reg(dst), reg(src));
  } else if (s == place::general) {
    put(dst, reg(src));
  } else if (d == place::general) {
    get(reg(dst), src);
  } else if (s == place::real && d == place::memory) {
    put_real(dst, reg(src));
  } else if (d == place::real && s == place::memory) {
    get_real(reg(dst), src);
  } else {
    get(rax, src);
    put(dst, rax);
  }
}

uint64_t jit_function::move_word(uint64_t dst, uint64_t src, uint64_t mirror, bool keep) {
  constexpr uint8_t xmm2 = 2;
  if (dst == src) return mirror;
  if (src == mirror) {
    put_real(dst, xmm2);
    return mirror;
  }
  copy_word(dst, src);
  if (!keep || place_of(dst) != place::memory) return dst == mirror ? jit_unset : mirror;
  switch (place_of(src)) {
    case place::general: out.movq_to_xmm(xmm2, reg(src)); return dst;
    case place::real: out.movaps(xmm2, reg(src)); return dst;
    case place::single: out.sse_reg(ss, convert, xmm2, reg(src)); return dst;
    case place::memory: return jit_unset;
  }
  return jit_unset;
}

void jit_function::spill_all(uint64_t position) {
  for (uint32_t w : held)
    if (w < places.size() && lows[w] <= position && position <= highs[w]) spill(w);
}

void jit_function::reload_all(uint64_t position) {
  for (uint32_t w : held)
    if (w < places.size() && lows[w] <= position && position <= highs[w]) reload(w);
}

// The helpers take the machine last, and find the instruction a fault of
// theirs is reported at in `jit_origin`.
void jit_function::copy(uint8_t dst, int64_t dst_offset, uint8_t src, int64_t src_offset, uint64_t n) {
  if (n > 128) {
    out.lea(r8, src, src_offset);
    out.lea(rcx, dst, dst_offset);
    out.mov(rdx, r8);
    out.mov_imm(r8, n);
    out.mov(r9, r12);
    out.store_imm(r12, static_cast<int64_t>(layout.origin), static_cast<int64_t>(position));
    call_quorel(layout.copy);
    return;
  }
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    out.load(rcx, src, src_offset + static_cast<int64_t>(i));
    out.store(dst, dst_offset + static_cast<int64_t>(i), rcx);
  }
  if (i + 4 <= n) {
    out.load_narrow(false, 0x8B, rcx, src, src_offset + static_cast<int64_t>(i));
    out.store_narrow(4, dst, dst_offset + static_cast<int64_t>(i), rcx);
    i += 4;
  }
  if (i + 2 <= n) {
    out.load_narrow(false, 0x0FB7, rcx, src, src_offset + static_cast<int64_t>(i));
    out.store_narrow(2, dst, dst_offset + static_cast<int64_t>(i), rcx);
    i += 2;
  }
  if (i < n) {
    out.load_narrow(false, 0x0FB6, rcx, src, src_offset + static_cast<int64_t>(i));
    out.store_narrow(1, dst, dst_offset + static_cast<int64_t>(i), rcx);
  }
}

void jit_function::moved(uint8_t dst, uint8_t src, uint64_t n) {
  if (n > 128) {
    copy(dst, 0, src, 0, n);
    return;
  }
  // Blocks that overlap go through the helper, which copies as memmove does.
  out.lea(rcx, dst, static_cast<int64_t>(n - 1));
  out.alu(0x29, rcx, src);
  out.alu_imm(alu_cmp, rcx, static_cast<int64_t>(2 * n - 1));
  uint64_t overlapping = out.jcc(cc_b);
  copy(dst, 0, src, 0, n);
  uint64_t done = out.jmp();
  out.land(overlapping);
  out.mov(r8, src);
  out.mov(rcx, dst);
  out.mov(rdx, r8);
  out.mov_imm(r8, n);
  out.mov(r9, r12);
  out.store_imm(r12, static_cast<int64_t>(layout.origin), static_cast<int64_t>(position));
  call_quorel(layout.copy);
  out.land(done);
}

void jit_function::zero(uint8_t base, int64_t offset, uint64_t n) {
  if (n > 256) {
    out.lea(rcx, base, offset);
    out.mov_imm(rdx, n);
    out.mov(r8, r12);
    out.store_imm(r12, static_cast<int64_t>(layout.origin), static_cast<int64_t>(position));
    call_quorel(layout.zero);
    return;
  }
  out.alu(0x31, rcx, rcx);
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) out.store(base, offset + static_cast<int64_t>(i), rcx);
  if (i + 4 <= n) {
    out.store_narrow(4, base, offset + static_cast<int64_t>(i), rcx);
    i += 4;
  }
  if (i + 2 <= n) {
    out.store_narrow(2, base, offset + static_cast<int64_t>(i), rcx);
    i += 2;
  }
  if (i < n) out.store_narrow(1, base, offset + static_cast<int64_t>(i), rcx);
}

void jit_function::step(uint64_t pc, uint64_t refill) {
  out.op_reg(0, true, 0xFF, 1, r15);  // dec r15
  cold(cc_e, cold_kind::tick, pc, 0);
  colds.back().refill = refill;
}

void jit_function::cold(uint8_t cc, cold_kind kind, uint64_t pc, uint64_t value, bool always) {
  uint64_t from = always ? out.jmp() : out.jcc(cc);
  colds.push_back({kind, from, out.length(), pc, value});
}

void jit_function::jump_to(uint8_t cc, uint64_t target, bool always) {
  uint64_t from = always ? out.jmp() : out.jcc(cc);
  jumps.push_back(from);
  jumps.push_back(target);
}

void jit_function::call_quorel(uint64_t address) {
  out.mov_imm(rax, address);
  out.mov_imm(r10, layout.guard);
  out.call_reg(r10);
}

void jit_function::null_check(uint8_t r, uint64_t pc) {
  out.alu_imm(alu_cmp, r, 0x1000);
  cold(cc_b, cold_kind::stop_code, pc, static_cast<uint64_t>(halt::null_reference));
}

void jit_function::sync() {
  out.store(r12, static_cast<int64_t>(layout.left), r15);
  out.lea(rax, rbx, static_cast<int64_t>(frame));
  out.store(r12, static_cast<int64_t>(layout.top), rax);
}

uint8_t jit_function::held_or_rax(uint64_t w) {
  uint8_t r = gpr_of(w);
  if (r != 0xFF) return r;
  get(rax, w);
  return rax;
}

bool jit_function::constant_before(const uint32_t* code, uint64_t p, uint64_t w, uint64_t& value) const {
  constexpr uint64_t width = info_of(bc::konst).length;
  if (p < width || is_entered(p) || p - width >= at.size() || at[p - width] == jit_unset) return false;
  const uint32_t* k = code + p - width;
  if (bc(k[0]) != bc::konst || k[1] != w) return false;
  value = k[2] | uint64_t(k[3]) << 32;
  return true;
}

void jit_function::close() {
  out.close();
  at = {};
  jumps = {};
  colds = {};
  places = {};
  regs = {};
  exact = {};
  held = {};
  lows = {};
  highs = {};
  entered = {};
}

}  // namespace machine
