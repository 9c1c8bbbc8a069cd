// The machine's own small x86-64 encoder for its generated code and its two
// fixed stubs: 64-bit mode only, general and SSE registers, [base + disp]
// operands, one base-plus-index form and one absolute load. Jumps are never
// relaxed: every one has a 32-bit displacement patched later. It builds on
// the byte-level forms of the back end's encoder.
#pragma once

#include <cstdint>
#include <vector>

#include "binary/amd64/assembly.h"

namespace machine {

namespace x86 {
inline constexpr uint8_t rax = 0, rcx = 1, rdx = 2, rbx = 3, rsp = 4, rbp = 5, rsi = 6, rdi = 7;
inline constexpr uint8_t r8 = 8, r9 = 9, r10 = 10, r11 = 11, r12 = 12, r13 = 13, r14 = 14, r15 = 15;
// Condition numbers.
inline constexpr uint8_t cc_o = 0, cc_b = 2, cc_ae = 3, cc_e = 4, cc_ne = 5, cc_be = 6, cc_a = 7, cc_s = 8,
                         cc_ns = 9, cc_p = 10, cc_np = 11, cc_l = 12, cc_ge = 13, cc_le = 14, cc_g = 15;
// ALU group numbers (the reg field of 83 and 81, and 8n+1 / 8n+3 opcodes).
inline constexpr uint8_t alu_add = 0, alu_or = 1, alu_and = 4, alu_sub = 5, alu_xor = 6, alu_cmp = 7;
// Extensions of F7 and of the shifts.
inline constexpr uint8_t un_not = 2, un_neg = 3, un_div = 6, un_idiv = 7;
inline constexpr uint8_t sh_shl = 4, sh_shr = 5, sh_sar = 7;
}  // namespace x86

struct machine_code {
  amd64::assembly a;  // its `bytes` are the instructions emitted so far

  // ---- Building blocks ----
  void byte(uint8_t b) { a.byte(b); }
  uint64_t length() const { return a.length(); }
  void close() { a.close(); }
  void u32(uint64_t v) { a.u32(static_cast<uint32_t>(v)); }
  void u64(uint64_t v) { a.u64(v); }
  void patch32(uint64_t at, uint64_t v) { a.set_u32(at, static_cast<uint32_t>(v)); }
  static bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
  static bool fits8(int64_t v) { return v >= -128 && v <= 127; }
  void rex(bool wide, uint8_t reg, uint8_t index, uint8_t rm, bool byte_registers = false);
  void registers(uint8_t reg, uint8_t rm) { byte(static_cast<uint8_t>(0xC0 | (reg << 3) | (rm & 7))); }
  void memory(uint8_t reg, uint8_t base, int64_t disp);
  // opcode: one byte, or two written high byte first (0x0FAF is 0F AF).
  void op_reg(uint8_t prefix, bool wide, uint32_t opcode, uint8_t reg, uint8_t rm);
  void op_mem(uint8_t prefix, bool wide, uint32_t opcode, uint8_t reg, uint8_t base, int64_t disp);

  // ---- Instructions ----
  void load(uint8_t dst, uint8_t base, int64_t disp) { op_mem(0, true, 0x8B, dst, base, disp); }
  void store(uint8_t base, int64_t disp, uint8_t src) { op_mem(0, true, 0x89, src, base, disp); }
  void store_imm(uint8_t base, int64_t disp, int64_t imm);
  void mov(uint8_t dst, uint8_t src) { op_reg(0, true, 0x89, src, dst); }
  void mov_imm(uint8_t reg, uint64_t imm) { a.mov_imm(reg, static_cast<int64_t>(imm)); }
  void load_rax_absolute(uint64_t address);
  void lea(uint8_t dst, uint8_t base, int64_t disp) { op_mem(0, true, 0x8D, dst, base, disp); }
  void lea_index(uint8_t dst, uint8_t base, uint8_t index, uint8_t scale);
  void alu(uint32_t opcode, uint8_t dst, uint8_t src) { op_reg(0, true, opcode, src, dst); }
  void alu_mem(uint32_t opcode, uint8_t reg, uint8_t base, int64_t disp) { op_mem(0, true, opcode, reg, base, disp); }
  void alu_imm(uint8_t ext, uint8_t reg, int64_t imm);
  void alu_mem_imm(uint8_t ext, uint8_t base, int64_t disp, int64_t imm8);
  void test(uint8_t a_, uint8_t b) { op_reg(0, true, 0x85, b, a_); }
  void test_status() {
    byte(0x85);
    byte(0xC0);
  }
  void imul(uint8_t dst, uint8_t src) { op_reg(0, true, 0x0FAF, dst, src); }
  void imul_mem(uint8_t dst, uint8_t base, int64_t disp) { op_mem(0, true, 0x0FAF, dst, base, disp); }
  void imul_imm(uint8_t dst, uint8_t src, int64_t imm);
  void shift_cl(uint8_t ext, uint8_t reg) { op_reg(0, true, 0xD3, ext, reg); }
  void shift_imm(uint8_t ext, uint8_t reg, uint8_t count);
  void unary(uint8_t ext, uint8_t reg) { op_reg(0, true, 0xF7, ext, reg); }
  void cqo() {
    byte(0x48);
    byte(0x99);
  }
  void set_rax(uint8_t cc);
  void set_low(uint8_t cc, uint8_t reg);
  void cmov(uint8_t cc, uint8_t dst, uint8_t src) { op_reg(0, true, 0x0F40u + cc, dst, src); }
  void flip_sign(uint8_t reg);
  void bits(uint8_t prefix, uint32_t opcode, uint8_t dst, uint8_t src) { op_reg(prefix, true, opcode, dst, src); }
  void bswap(uint8_t reg);
  void load_narrow(bool wide, uint32_t opcode, uint8_t dst, uint8_t base, int64_t disp) {
    op_mem(0, wide, opcode, dst, base, disp);
  }
  void store_narrow(uint8_t size, uint8_t base, int64_t disp, uint8_t src);
  void store_narrow_imm(uint8_t size, uint8_t base, int64_t disp, uint64_t imm);
  void sse_mem(uint8_t prefix, uint32_t opcode, uint8_t xmm, uint8_t base, int64_t disp) {
    op_mem(prefix, false, opcode, xmm, base, disp);
  }
  void movaps(uint8_t dst, uint8_t src) {
    if (dst != src) op_reg(0, false, 0x0F28, dst, src);
  }
  void save_xmm(uint8_t xmm, int64_t disp) { op_mem(0xF3, false, 0x0F7F, xmm, x86::rsp, disp); }
  void restore_xmm(uint8_t xmm, int64_t disp) { op_mem(0xF3, false, 0x0F6F, xmm, x86::rsp, disp); }
  void sse_reg(uint8_t prefix, uint32_t opcode, uint8_t dst, uint8_t src) { op_reg(prefix, false, opcode, dst, src); }
  void movq_to_xmm(uint8_t xmm, uint8_t reg) { op_reg(0x66, true, 0x0F6E, xmm, reg); }
  void movq_from_xmm(uint8_t reg, uint8_t xmm) { op_reg(0x66, true, 0x0F7E, xmm, reg); }
  void cvtsi2sd(uint8_t xmm, uint8_t reg) { op_reg(0xF2, true, 0x0F2A, xmm, reg); }
  // xorps x, x: a zeroing idiom that depends on nothing. Conversions into a
  // register write only its low lane, so clearing it first keeps them from
  // waiting for whatever last wrote the register.
  void zero_xmm(uint8_t xmm) { op_reg(0, false, 0x0F57, xmm, xmm); }
  void cvttsd2si(uint8_t reg, uint8_t xmm) { op_reg(0xF2, true, 0x0F2C, reg, xmm); }
  uint64_t jcc(uint8_t cc) { return a.jcc(cc); }
  uint64_t jmp() { return a.jmp(); }
  void land(uint64_t at) { patch32(at, (length() - (at + 4)) & 0xFFFFFFFFu); }
  // Makes the open displacement at `at` reach `target`.
  void reach(uint64_t at, uint64_t target) { patch32(at, (target - (at + 4)) & 0xFFFFFFFFu); }
  void call_reg(uint8_t reg);
  void ret() { byte(0xC3); }
  void push(uint8_t reg) { a.push(reg); }
  void pop(uint8_t reg) { a.pop(reg); }

  const amd64::code_bytes& bytes() const { return a.bytes; }
};

}  // namespace machine
