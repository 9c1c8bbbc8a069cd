// The encoder's forms that the back end's encoder does not have in the same
// shape: prefixes before REX, the byte-register REX, narrow stores and the
// fixed two-byte forms.
#include "machine/x86.h"

namespace machine {

// Builds 0100WRXB: the fourth bits of reg, index and rm go into R, X and B. Wide with reg 9 and rm
// 1 gives 0x4C. A bare 0x40 adds nothing, so it is left out unless a byte register needs it.
void machine_code::rex(bool wide, uint8_t reg, uint8_t index, uint8_t rm, bool byte_registers) {
  uint8_t b = wide ? 0x48 : 0x40;
  if (reg >= 8) b |= 0x04;
  if (index >= 8) b |= 0x02;
  if (rm >= 8) b |= 0x01;
  // Byte operations on registers 4 to 7 mean spl, bpl, sil and dil only with a REX.
  if (b != 0x40 || (byte_registers && (reg >= 4 || rm >= 4))) byte(b);
}

// The displacement is cut to 32 bits unchecked, so callers must keep it in the range fits32 tests.
void machine_code::memory(uint8_t reg, uint8_t base, int64_t disp) {
  a.modrm_mem(reg, amd64::at(base, static_cast<int32_t>(disp)));
}

void machine_code::op_reg(uint8_t prefix, bool wide, uint32_t opcode, uint8_t reg, uint8_t rm) {
  // A legacy prefix must precede REX: the processor ignores a REX that is not directly before the
  // opcode.
  if (prefix != 0) byte(prefix);
  rex(wide, reg, 0, rm);
  if (opcode > 0xFF) byte(static_cast<uint8_t>(opcode >> 8));
  byte(static_cast<uint8_t>(opcode));
  registers(reg & 7, rm);
}

void machine_code::op_mem(uint8_t prefix, bool wide, uint32_t opcode, uint8_t reg, uint8_t base, int64_t disp) {
  if (prefix != 0) byte(prefix);
  rex(wide, reg, 0, base);
  if (opcode > 0xFF) byte(static_cast<uint8_t>(opcode >> 8));
  byte(static_cast<uint8_t>(opcode));
  memory(reg, base, disp);
}

// The processor sign-extends the four immediate bytes to 64 bits, so imm must fit a signed 32-bit
// value.
void machine_code::store_imm(uint8_t base, int64_t disp, int64_t imm) {
  op_mem(0, true, 0xC7, 0, base, disp);
  u32(static_cast<uint64_t>(imm));
}

void machine_code::load_rax_absolute(uint64_t address) {
  byte(0x48);
  byte(0xA1);
  u64(address);
}

// scale is the shift, not the factor: rax = rcx + rdx * 8 takes scale 3 and gives 48 8D 04 D1. The
// index cannot be rsp, whose number means no index here.
void machine_code::lea_index(uint8_t dst, uint8_t base, uint8_t index, uint8_t scale) {
  rex(true, dst, index, base);
  byte(0x8D);
  uint8_t sib = static_cast<uint8_t>(scale << 6 | (index & 7) << 3 | (base & 7));
  // With no displacement, base bits 5 (rbp, r13) would mean a 32-bit displacement and no base, so
  // those two take a zero displacement byte instead.
  if ((base & 7) != 5) {
    byte(static_cast<uint8_t>((dst & 7) << 3 | 4));
    byte(sib);
  } else {
    byte(static_cast<uint8_t>(0x44 | (dst & 7) << 3));
    byte(sib);
    byte(0);
  }
}

void machine_code::alu_imm(uint8_t ext, uint8_t reg, int64_t imm) {
  rex(true, 0, 0, reg);
  // Both forms sign-extend: 127 takes one immediate byte, 128 takes four.
  if (fits8(imm)) {
    byte(0x83);
    registers(ext, reg);
    byte(static_cast<uint8_t>(imm));
  } else {
    byte(0x81);
    registers(ext, reg);
    u32(static_cast<uint64_t>(imm));
  }
}

// Has only the byte form, so the immediate must pass fits8: 200 would be read as -56.
void machine_code::alu_mem_imm(uint8_t ext, uint8_t base, int64_t disp, int64_t imm8) {
  op_mem(0, true, 0x83, ext, base, disp);
  byte(static_cast<uint8_t>(imm8));
}

void machine_code::imul_imm(uint8_t dst, uint8_t src, int64_t imm) {
  op_reg(0, true, 0x69, dst, src);
  u32(static_cast<uint64_t>(imm));
}

void machine_code::shift_imm(uint8_t ext, uint8_t reg, uint8_t count) {
  op_reg(0, true, 0xC1, ext, reg);
  byte(count);
}

// setcc writes al alone; the movzx into eax then clears the rest of rax. Neither changes the
// flags.
void machine_code::set_rax(uint8_t cc) {
  byte(0x0F);
  byte(static_cast<uint8_t>(0x90 + cc));
  byte(0xC0);
  byte(0x0F);
  byte(0xB6);
  byte(0xC0);
}

// Reaches only al, cl, dl and bl, which need no REX, and leaves the register's upper 56 bits as
// they were.
void machine_code::set_low(uint8_t cc, uint8_t reg) {
  byte(0x0F);
  byte(static_cast<uint8_t>(0x90 + cc));
  byte(static_cast<uint8_t>(0xC0 + (reg & 3)));
}

// btc with bit number 63 inverts the top bit and leaves the others alone.
void machine_code::flip_sign(uint8_t reg) {
  op_reg(0, true, 0x0FBA, 7, reg);
  byte(0x3F);
}

void machine_code::bswap(uint8_t reg) {
  rex(true, 0, 0, reg);
  byte(0x0F);
  byte(static_cast<uint8_t>(0xC8 + (reg & 7)));
}

void machine_code::store_narrow(uint8_t size, uint8_t base, int64_t disp, uint8_t src) {
  if (size == 2) byte(0x66);
  rex(false, src, 0, base, size == 1);
  byte(size == 1 ? 0x88 : 0x89);
  memory(src, base, disp);
}

void machine_code::store_narrow_imm(uint8_t size, uint8_t base, int64_t disp, uint64_t imm) {
  if (size == 2) byte(0x66);
  rex(false, 0, 0, base);
  byte(size == 1 ? 0xC6 : 0xC7);
  // The immediate must come after the whole memory operand, displacement included.
  memory(0, base, disp);
  if (size == 1) {
    byte(static_cast<uint8_t>(imm));
  } else if (size == 2) {
    // The 0x66 prefix shrinks the immediate to two bytes; two more would be decoded as the next
    // instruction.
    byte(static_cast<uint8_t>(imm));
    byte(static_cast<uint8_t>(imm >> 8));
  } else {
    u32(imm);
  }
}

void machine_code::call_reg(uint8_t reg) {
  if (reg >= 8) byte(0x41);
  byte(0xFF);
  byte(static_cast<uint8_t>(0xD0 + (reg & 7)));
}

}  // namespace machine
