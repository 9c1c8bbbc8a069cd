// The x86-64 encoder of the native back end: a growing code buffer with one
// operation per instruction form, the operand records and the rel32 patch list.
//
// The encoder never checks its operands: callers pass only forms that x86-64
// has. Every operation appends at the end of the buffer, except the patch
// operations, which overwrite bytes already written.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "binary/amd64/code_bytes.h"

namespace amd64 {

// A general register by hardware number (rax = 0 ... r15 = 15), or none (16).
// The numbers 0 ... 15 name xmm0 ... xmm15 where an operation takes a vector
// register.
using reg = uint8_t;

inline constexpr reg rax = 0, rcx = 1, rdx = 2, rbx = 3, rsp = 4, rbp = 5, rsi = 6, rdi = 7;
inline constexpr reg r8 = 8, r9 = 9, r10 = 10, r11 = 11, r12 = 12, r13 = 13, r14 = 14, r15 = 15;
inline constexpr reg none = 16;

// A memory operand: [base + index * scale + disp], or the absolute address
// disp when there is no base; `own` makes it relative to the GS segment base
// (the running thread's state record).
struct mem {
  reg base = none;
  reg index = none;
  uint8_t scale = 1;
  int32_t disp = 0;
  bool own = false;
};

// [address] with neither base nor index.
constexpr mem absolute(uint64_t address) { return {none, none, 1, int32_t(uint32_t(address)), false}; }
// gs:[offset], a word of the running thread's state record.
constexpr mem own(int32_t offset) { return {none, none, 1, offset, true}; }
// [register + offset].
constexpr mem at(reg base, int32_t offset) { return {base, none, 1, offset, false}; }

// Condition codes: the low nibble of jcc, setcc and cmovcc.
enum class cc : uint8_t { o, no, b, ae, e, ne, be, a, s, ns, p, np, l, ge, le, g };
// The condition that holds exactly when c does not.
constexpr cc opposite(cc c) { return cc(uint8_t(c) ^ 1); }
// The condition of `b k a` for the condition of `a k b`.
constexpr cc swapped(cc c) {
  switch (c) {
    case cc::b: return cc::a;
    case cc::a: return cc::b;
    case cc::ae: return cc::be;
    case cc::be: return cc::ae;
    case cc::l: return cc::g;
    case cc::g: return cc::l;
    case cc::ge: return cc::le;
    case cc::le: return cc::ge;
    default: return c;
  }
}
// Group-1 operations: the digit of 81 and 83, and n of the opcode 8n + 1.
enum class alu : uint8_t { add, or_, adc, sbb, and_, sub, xor_, cmp };
// Shift digits of C1 and D3.
enum class shift : uint8_t { rol, ror, rcl, rcr, shl, shr, sar = 7 };
// Group-3 digits of F7.
enum class unary : uint8_t { test, not_ = 2, neg, mul, imul, div, idiv };

constexpr bool fits_byte(int64_t v) { return v >= -128 && v <= 127; }
constexpr bool fits_i32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
// Byte operations on rsp, rbp, rsi and rdi need a REX prefix, so that spl,
// bpl, sil and dil are meant rather than ah, ch, dh and bh.
constexpr bool byte_needs_rex(reg r) { return r >= 4 && r <= 7; }
constexpr uint8_t modrm_reg(uint8_t reg_field, reg rm) { return uint8_t(0xC0 | (reg_field & 7) << 3 | (rm & 7)); }

// The vector opcode word: W << 24 | pp << 16 | map << 8 | opcode, with pp 0
// (no prefix), 1 (66), 2 (F3), 3 (F2) and map 1 (0F), 2 (0F 38), 3 (0F 3A).
constexpr uint32_t vector_word(bool w, uint8_t pp, uint8_t map, uint8_t opcode) {
  return uint32_t(w) << 24 | uint32_t(pp) << 16 | uint32_t(map) << 8 | opcode;
}

struct assembly {
  code_bytes bytes;             // the code so far; its length is the position
  std::vector<uint64_t> fixups; // patch log: (patched position, target) pairs
  bool logging = false;         // patches are logged
  bool avx = false;             // SSE operations take their VEX forms

  // The most bytes one instruction takes: the room a form asks for before
  // it writes.
  static constexpr size_t longest = 16;

  // ---- Raw bytes ----
  void byte(uint8_t b) { bytes.push_back(b); }
  void u16(uint16_t v) {
    uint8_t* const o = bytes.room(2);
    std::memcpy(o, &v, 2);
    bytes.advance(o + 2);
  }
  void u32(uint32_t v) {
    uint8_t* const o = bytes.room(4);
    std::memcpy(o, &v, 4);
    bytes.advance(o + 4);
  }
  void u64(uint64_t v) {
    uint8_t* const o = bytes.room(8);
    std::memcpy(o, &v, 8);
    bytes.advance(o + 8);
  }
  void set_u32(uint64_t at, uint32_t v);
  uint32_t get_u32(uint64_t at) const;
  uint64_t length() const { return bytes.size(); }
  // Pads to a multiple of n (zero bytes unless another filler is given).
  void align_to(uint64_t n, uint8_t filler = 0);
  // Appends a zero rel32 and gives its position.
  uint64_t displacement();
  // Releases the bytes and the patch log.
  void close();

  // ---- General forms ----
  // Each form is written in two halves: `put_...` writes the bytes at `o`,
  // which has room for them, and answers their end; the form itself takes
  // the room and sets the end.
  static uint8_t* put_u32(uint8_t* o, uint32_t v) {
    std::memcpy(o, &v, 4);
    return o + 4;
  }
  // REX.R is bit 3 of the reg field moved to bit 2; `none` has bit 3 clear,
  // so it sets nothing without a test of its own.
  static_assert((none & 8) == 0);
  static uint8_t* put_reg_op(uint8_t* o, uint8_t prefix, bool wide, uint8_t opcode1, uint8_t opcode2, int count,
                             uint8_t r, reg rm, bool force) {
    if (prefix) *o++ = prefix;
    const uint8_t b = uint8_t(0x40 | (wide ? 8 : 0) | (r & 8) >> 1 | ((rm & 8) ? 1 : 0));
    if (b != 0x40 || force) *o++ = b;
    *o++ = opcode1;
    if (count > 1) *o++ = opcode2;
    *o++ = modrm_reg(r, rm);
    return o;
  }
  // Most operands are a base register and a displacement, as frame slots
  // and fields are: no segment, no index, no SIB. Those are encoded inline
  // in the form that asks, the rest by `put_general_mem_op`. The operand is
  // read whole first: a byte written could alias it.
  static uint8_t* put_mem_op(uint8_t* o, uint8_t prefix, bool wide, uint8_t opcode1, uint8_t opcode2, int count,
                             uint8_t r, const mem& operand, bool force) {
    const mem m = operand;
    if (m.own || m.index != none || m.base == none || (m.base & 7) == 4)
      return put_general_mem_op(o, prefix, wide, opcode1, opcode2, count, r, m, force);
    if (prefix) *o++ = prefix;
    const uint8_t b = uint8_t(0x40 | (wide ? 8 : 0) | (r & 8) >> 1 | ((m.base & 8) ? 1 : 0));
    if (b != 0x40 || force) *o++ = b;
    *o++ = opcode1;
    if (count > 1) *o++ = opcode2;
    const uint8_t base = m.base & 7;
    const uint8_t mod = (m.disp == 0 && base != 5) ? 0 : fits_byte(m.disp) ? 1 : 2;
    *o++ = uint8_t(mod << 6 | (r & 7) << 3 | base);
    if (mod == 1) *o++ = uint8_t(m.disp);
    else if (mod == 2) o = put_u32(o, uint32_t(m.disp));
    return o;
  }
  static uint8_t* put_general_mem_op(uint8_t* o, uint8_t prefix, bool wide, uint8_t opcode1, uint8_t opcode2,
                                     int count, uint8_t r, const mem& m, bool force);
  // ModRM, SIB and displacement of a memory operand (its REX bits and GS
  // prefix belong to the caller).
  static uint8_t* put_modrm_mem(uint8_t* o, uint8_t r, const mem& m);

  void rex(bool wide, reg r, reg index, reg base, bool force);
  // Inline in the forms, which run for most instructions.
  void reg_op(uint8_t prefix, bool wide, uint8_t opcode1, uint8_t opcode2, int count, uint8_t r, reg rm,
              bool force) {
    uint8_t* const o = bytes.room(longest);
    bytes.advance(put_reg_op(o, prefix, wide, opcode1, opcode2, count, r, rm, force));
  }
  void mem_op(uint8_t prefix, bool wide, uint8_t opcode1, uint8_t opcode2, int count, uint8_t r, const mem& m,
              bool force) {
    uint8_t* const o = bytes.room(longest);
    bytes.advance(put_mem_op(o, prefix, wide, opcode1, opcode2, count, r, m, force));
  }
  void general_mem_op(uint8_t prefix, bool wide, uint8_t opcode1, uint8_t opcode2, int count, uint8_t r,
                      const mem& m, bool force) {
    uint8_t* const o = bytes.room(longest);
    bytes.advance(put_general_mem_op(o, prefix, wide, opcode1, opcode2, count, r, m, force));
  }
  void modrm_mem(uint8_t r, const mem& m) {
    uint8_t* const o = bytes.room(longest);
    bytes.advance(put_modrm_mem(o, r, m));
  }
  void immediate(int64_t value, bool short_form);

  // ---- Moves, loads, stack ----
  void mov_imm(reg r, int64_t value);
  // mov destination, source (64 bits).
  void mov(reg destination, reg source);
  // A load of 1, 2, 4 or 8 bytes, zero- or sign-extended to 64 bits. Most
  // are of whole words: a plain 64-bit mov, written inline where asked, the
  // narrow ones apart.
  void load(int size, bool signed_, reg r, const mem& m) {
    if (size != 8) {
      load_narrow(size, signed_, r, m);
      return;
    }
    mem_op(0, true, 0x8B, 0, 1, r, m, false);
  }
  [[gnu::noinline]] void load_narrow(int size, bool signed_, reg r, const mem& m);
  // The same extensions between registers.
  void extend(int size, bool signed_, reg destination, reg source);
  void push(reg r);
  void pop(reg r);

  // ---- Calls, jumps, patches ----
  // Each writes a zero rel32 and gives the position of the field.
  uint64_t call();
  uint64_t jmp();
  uint64_t jcc(uint8_t cc);
  // Makes the rel32 field at `at` reach `target`.
  void patch(uint64_t at, uint64_t target);
  // Makes the rel32 field at `at` reach the current end of the code.
  void land(uint64_t at) { patch(at, length()); }

  // ---- Arithmetic ----
  // The group-1 operation /n between a 64-bit register and an immediate.
  void alu_imm(uint8_t n, reg r, int32_t value);

  void alu_imm(alu n, reg r, int32_t value) { alu_imm(uint8_t(n), r, value); }
  // op destination, source and op [m], source (64 bits).
  void alu_reg(alu n, reg destination, reg source);
  void alu_mem(alu n, const mem& m, reg source);
  void test(reg a, reg b);
  // shift r, count and shift r, cl.
  void shift_imm(shift n, reg r, uint8_t count);
  void shift_cl(shift n, reg r);
  // not, neg, mul, imul, div, idiv of one 64-bit register.
  void group3(unary n, reg r);
  // imul destination, source; imul destination, [m]; imul destination,
  // source, immediate (the byte form when it fits).
  void imul(reg destination, reg source);
  void imul(reg destination, const mem& m);
  void imul_imm(reg destination, reg source, int32_t value);
  // Sign-extends rax into rdx.
  void cqo();
  void setcc(cc c, reg r);
  void cmov(cc c, reg destination, reg source);
  void cmov(cc c, reg destination, const mem& m);
  uint64_t jcc(cc c) { return jcc(uint8_t(c)); }

  // ---- Whole-word memory forms ----
  void load64(reg r, const mem& m) { load(8, false, r, m); }
  [[gnu::always_inline]] void store64(const mem& m, reg r) { mem_op(0, true, 0x89, 0, 1, r, m, false); }
  void lea(reg r, const mem& m);

  // ---- Fixed instructions ----
  void syscall();
  void ud2();
  void cpuid();
  void rep_movsb();
  void rep_stosb();
  void vzeroupper();
  void mfence();
  // rdgsbase r (64 bits): the GS base, where the system lets user code read it.
  void rdgsbase(reg r);

  // ---- Scalar SSE and VEX forms ----
  void sse_reg(uint8_t prefix, bool w, uint8_t opcode, reg r, reg rm, bool merge);
  void vex_opcode(uint32_t word, bool l, reg r, reg vvvv, reg x, reg b);
  void vex(uint32_t word, bool l, reg r, reg vvvv, reg rm);
  // dst op= src in the SSE form, or in the VEX form when `avx` is set.
  void packed(uint32_t word, reg dst, reg src);
  // packed followed by one immediate byte.
  void packed_imm(uint32_t word, reg dst, reg src, uint8_t imm);
  void packed_opcode(uint32_t word, reg r, reg index, reg base);
  static uint8_t* put_packed_opcode(uint8_t* o, uint32_t word, reg r, reg index, reg base);
  void packed_mem(uint32_t word, reg r, const mem& m);
  void movsd_load(reg x, const mem& m);
  void movsd_store(const mem& m, reg x);
  void movss_load(reg x, const mem& m);
  void movss_store(const mem& m, reg x);
  // Register moves and conversions between xmm and general registers.
  void movaps(reg x, reg y);
  void movq_to_xmm(reg x, reg r);
  void movq_to_gpr(reg r, reg x);
  // 16-byte (movdqa) or, with `l`, 32-byte (vmovdqa ymm) register moves.
  void movdqa(reg x, reg y, bool l);
  void cvtss2sd(reg x, reg y);
  void cvtsd2ss(reg x, reg y);
  void ucomisd(reg x, reg y);

  // ---- EVEX forms: 512 bits, merging masks, no broadcast or rounding ----
  // Vector registers are numbered 0 to 31 here, mask registers 0 to 7 (0 for
  // no mask). A source that is not there is passed as 0, which encodes as
  // the empty 1111 of vvvv with V' set.
  // The four prefix bytes and the opcode byte; `memory` says that rm is a
  // memory operand (whose base and index then give B and X).
  void evex_opcode(uint32_t word, uint8_t r, uint8_t vvvv, uint8_t rm, uint8_t mask, bool memory, reg index = none);
  // Between registers.
  void evex(uint32_t word, uint8_t r, uint8_t vvvv, uint8_t rm, uint8_t mask);
  // With a memory operand; the displacement always takes four bytes, so
  // that EVEX's scaled one-byte displacement never comes into play.
  void evex_mem(uint32_t word, uint8_t r, uint8_t vvvv, const mem& m);

  // ---- Sized and locked integer forms ----
  void sized(int size, bool lock, bool escape, uint8_t byte_opcode, uint8_t opcode, reg r, const mem& m);
  void store_imm_width(int width, const mem& m, uint32_t imm);

  // ---- Inline copies and zeroing of small constant sizes ----
  // Copies n bytes from `from` to `to` through the scratch register (and
  // xmm0 for 16-byte pieces when `wide` allows them).
  void copy_small(const mem& to, const mem& from, uint64_t n, reg scratch, bool wide);
  // Zeroes n bytes at `to` (xmm0 is cleared for 16-byte pieces).
  void zero_small(const mem& to, uint64_t n);

  // ---- Division by a constant ----
  // x / c or x % c of 64-bit words, signed or unsigned, for a constant c
  // that is not 0, by the plan of `plan_division` and no divide
  // instruction. x stays in its register, which is neither rax nor rdx;
  // rax, rdx and the flags are clobbered. The result is in the register
  // answered: `into` (rdx counting as rax) where the shape builds it there,
  // else rax or rdx. `into` may be x's own register when x is not read
  // after.
  reg divide_by(reg into, reg x, uint64_t c, bool signed_, bool remainder);

 private:
  void scalar_mem(uint32_t word, reg x, const mem& m);
  // The `count` opcode bytes (one or two) and a zero rel32 after them; the
  // position of the field.
  uint64_t rel32_form(uint8_t opcode1, uint8_t opcode2, int count);
};

// rel32 fields with the id of what each must reach: the starts of functions
// for the build's calls, block labels for a function's jumps.
struct fixup_list {
  std::vector<uint64_t> at;
  std::vector<uint32_t> target;

  void add(uint64_t position, uint32_t target_id) {
    at.push_back(position);
    target.push_back(target_id);
  }
  uint64_t size() const { return at.size(); }
  void clear() {
    at.clear();
    target.clear();
  }
  // Patches every entry in order to the start of its target.
  void resolve(assembly& a, std::span<const uint64_t> starts) const;
  void resolve(assembly& a, std::span<const uint32_t> starts) const;
  // Writes at each recorded offset the 32-bit value of its target.
  void resolve_words(std::span<uint8_t> bytes, std::span<const uint32_t> values) const;
};

}  // namespace amd64
