// General forms of the encoder: prefixes, register and memory forms,
// immediates, moves of constants, loads with extension, the stack, calls,
// jumps and patches.
#include "binary/amd64/assembly.h"

#include <bit>
#include <cstring>

namespace amd64 {

// Whole words: the host is little-endian, as the code is.
static_assert(std::endian::native == std::endian::little);

// Overwrites four bytes in place and leaves the end alone, so at + 4 must not pass the length. The
// copy allows any alignment, since fields fall at odd offsets.
void assembly::set_u32(uint64_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

uint32_t assembly::get_u32(uint64_t at) const {
  uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

void assembly::align_to(uint64_t n, uint8_t filler) {
  if (n == 0) return;
  // The outer remainder turns a full gap into none: at length 13 with n = 8 the gap is 3, at
  // length 16 it is 8 % 8 = 0.
  uint64_t gap = (n - bytes.size() % n) % n;
  bytes.insert(bytes.end(), gap, filler);
}

uint64_t assembly::displacement() {
  // Read before the append, so it names the first byte of the field, which is what patch expects.
  uint64_t p = bytes.size();
  u32(0);
  return p;
}

void assembly::close() {
  // Swapping with empty temporaries frees the storage; clear would keep the capacity. The logging
  // and avx flags stay as they were.
  code_bytes().swap(bytes);
  std::vector<uint64_t>().swap(fixups);
}

namespace {

// 0100WRXB: R from the ModRM reg field, X from the index, B from the base or
// rm register; none never sets a bit.
[[gnu::always_inline]] inline uint8_t rex_byte(bool wide, reg r, reg index, reg base) {
  uint8_t b = 0x40;
  if (wide) b |= 8;
  if (r != none && (r & 8)) b |= 4;
  if (index != none && (index & 8)) b |= 2;
  if (base != none && (base & 8)) b |= 1;
  return b;
}

uint8_t scale_bits(uint8_t scale) {
  switch (scale) {
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return 0;
  }
}

// ModRM, SIB and displacement of a memory operand.
[[gnu::always_inline]] inline uint8_t* modrm_mem_at(uint8_t* o, uint8_t r, const mem& operand) {
  const mem m = operand;
  // Index 4 in a SIB byte means no index, so rsp cannot be one. r12 can, as its REX.X bit tells it
  // apart.
  uint8_t index = m.index == none ? 4 : (m.index & 7);
  uint8_t ss = scale_bits(m.scale);
  // Without a base, SIB base 5 under mod 0 gives a plain disp32. The shorter ModRM form, rm 5
  // under mod 0, would be relative to rip in 64-bit mode.
  if (m.base == none) {
    *o++ = uint8_t((r & 7) << 3 | 4);
    *o++ = uint8_t(ss << 6 | index << 3 | 5);
    return assembly::put_u32(o, uint32_t(m.disp));
  }
  uint8_t b = m.base & 7;
  // Base 5 under mod 0 would mean no base, so rbp and r13 carry a displacement byte even for 0.
  // With rax, 0 takes no byte, 127 takes one and 128 takes four.
  uint8_t mod = (m.disp == 0 && b != 5) ? 0 : fits_byte(m.disp) ? 1 : 2;
  // An rm of 4 announces a SIB byte, so rsp and r12 need one even without an index.
  if (b == 4 || m.index != none) {
    *o++ = uint8_t(mod << 6 | (r & 7) << 3 | 4);
    *o++ = uint8_t(ss << 6 | index << 3 | b);
  } else {
    *o++ = uint8_t(mod << 6 | (r & 7) << 3 | b);
  }
  if (mod == 1) *o++ = uint8_t(m.disp);
  else if (mod == 2) o = assembly::put_u32(o, uint32_t(m.disp));
  return o;
}

}  // namespace

// Written when some bit is set or when the caller forces it.
void assembly::rex(bool wide, reg r, reg index, reg base, bool force) {
  const uint8_t b = rex_byte(wide, r, index, base);
  if (b != 0x40 || force) byte(b);
}

uint8_t* assembly::put_general_mem_op(uint8_t* o, uint8_t prefix, bool wide, uint8_t opcode1, uint8_t opcode2,
                                      int count, uint8_t r, const mem& operand, bool force) {
  const mem m = operand;
  // The GS prefix and any other legacy prefix go before REX, which the processor honours only
  // directly ahead of the opcode.
  if (m.own) *o++ = 0x65;
  if (prefix) *o++ = prefix;
  const uint8_t b = rex_byte(wide, r, m.index, m.base);
  if (b != 0x40 || force) *o++ = b;
  *o++ = opcode1;
  if (count > 1) *o++ = opcode2;
  return modrm_mem_at(o, r, m);
}

uint8_t* assembly::put_modrm_mem(uint8_t* o, uint8_t r, const mem& m) { return modrm_mem_at(o, r, m); }

void assembly::immediate(int64_t value, bool short_form) {
  if (short_form) byte(uint8_t(value));
  else u32(uint32_t(value));
}

void assembly::mov_imm(reg r, int64_t value) {
  uint8_t* o = bytes.room(longest);
  // Picks the shortest of three moves: 1 into rax takes 5 bytes, -1 takes 7, and 1 << 32 takes 10.
  // Zero is a mov as well, so the flags survive.
  if (value >= 0 && uint64_t(value) <= 0xFFFFFFFFull) {
    // mov r32, imm32 clears the upper half.
    if (r & 8) *o++ = 0x41;
    *o++ = uint8_t(0xB8 + (r & 7));
    o = put_u32(o, uint32_t(value));
  } else if (value < 0 && value >= INT32_MIN) {
    // mov r/m64, imm32, sign-extended by the processor.
    *o++ = rex_byte(true, 0, none, r);
    *o++ = 0xC7;
    *o++ = modrm_reg(0, r);
    o = put_u32(o, uint32_t(value));
  } else {
    *o++ = rex_byte(true, 0, none, r);
    *o++ = uint8_t(0xB8 + (r & 7));
    const uint64_t v = uint64_t(value);
    std::memcpy(o, &v, 8);
    o += 8;
  }
  bytes.advance(o);
}

// Opcode 89 stores the reg field into rm, hence the source is passed first.
void assembly::mov(reg destination, reg source) { reg_op(0, true, 0x89, 0, 1, source, destination, false); }

// The load and extension opcodes by size: {wide, escaped, opcode} for
// unsigned and signed. Size 4 unsigned is a 32-bit mov, which clears the
// upper half; every other size falls to the 64-bit mov.
struct extension_form {
  bool wide;
  bool escaped;
  uint8_t opcode;
};

static extension_form extension_of(int size, bool signed_) {
  switch (size) {
    case 1: return signed_ ? extension_form{true, true, 0xBE} : extension_form{false, true, 0xB6};
    case 2: return signed_ ? extension_form{true, true, 0xBF} : extension_form{false, true, 0xB7};
    case 4: return signed_ ? extension_form{true, false, 0x63} : extension_form{false, false, 0x8B};
    default: return {true, false, 0x8B};
  }
}

void assembly::load_narrow(int size, bool signed_, reg r, const mem& m) {
  extension_form f = extension_of(size, signed_);
  if (f.escaped) mem_op(0, f.wide, 0x0F, f.opcode, 2, r, m, false);
  else mem_op(0, f.wide, f.opcode, 0, 1, r, m, false);
}

void assembly::extend(int size, bool signed_, reg destination, reg source) {
  // Other sizes are whole words, where a move to the same register can be dropped. Size 4 unsigned
  // cannot be: its move clears the upper half.
  if (size != 1 && size != 2 && size != 4) {
    if (destination != source) mov(destination, source);
    return;
  }
  extension_form f = extension_of(size, signed_);
  // Only a byte source needs the forced REX: without it, extending rsi would read dh. The
  // destination is written as 32 or 64 bits.
  bool force = size == 1 && byte_needs_rex(source);
  if (f.escaped) reg_op(0, f.wide, 0x0F, f.opcode, 2, destination, source, force);
  else reg_op(0, f.wide, f.opcode, 0, 1, destination, source, force);
}

void assembly::push(reg r) {
  uint8_t* o = bytes.room(longest);
  // push works on 64 bits by default, so REX serves only to reach r8 to r15.
  if (r & 8) *o++ = 0x41;
  *o++ = uint8_t(0x50 + (r & 7));
  bytes.advance(o);
}

void assembly::pop(reg r) {
  uint8_t* o = bytes.room(longest);
  if (r & 8) *o++ = 0x41;
  *o++ = uint8_t(0x58 + (r & 7));
  bytes.advance(o);
}

uint64_t assembly::rel32_form(uint8_t opcode1, uint8_t opcode2, int count) {
  uint8_t* const o = bytes.room(longest);
  o[0] = opcode1;
  // Written even when count is 1; the zero field then starts here and overwrites it.
  o[1] = opcode2;
  uint8_t* const field = o + count;
  bytes.advance(put_u32(field, 0));
  return uint64_t(field - bytes.data());
}

uint64_t assembly::call() { return rel32_form(0xE8, 0, 1); }

uint64_t assembly::jmp() { return rel32_form(0xE9, 0, 1); }

uint64_t assembly::jcc(uint8_t cc) { return rel32_form(0x0F, uint8_t(0x80 + (cc & 15)), 2); }

void assembly::patch(uint64_t at, uint64_t target) {
  // The processor counts from the end of the field, so it must be the instruction's last. A jmp at
  // 0 has its field at 1; aimed at 0 it gets 0 - 5 = -5. The distance must fit a signed 32-bit
  // value, as the cast drops the upper half.
  set_u32(at, uint32_t(target - (at + 4)));
  if (logging) {
    fixups.push_back(at);
    fixups.push_back(target);
  }
}

void assembly::alu_imm(uint8_t n, reg r, int32_t value) {
  uint8_t* o = bytes.room(longest);
  // The processor sign-extends both immediates to 64 bits. 127 gives a 4-byte instruction, 128 a
  // 7-byte one.
  if (fits_byte(value)) {
    o = put_reg_op(o, 0, true, 0x83, 0, 1, n, r, false);
    *o++ = uint8_t(value);
  } else {
    o = put_reg_op(o, 0, true, 0x81, 0, 1, n, r, false);
    o = put_u32(o, uint32_t(value));
  }
  bytes.advance(o);
}

// The instruction itself overwrites rcx and r11.
void assembly::syscall() {
  byte(0x0F);
  byte(0x05);
}

void assembly::ud2() {
  byte(0x0F);
  byte(0x0B);
}

void assembly::mfence() {
  byte(0x0F);
  byte(0xAE);
  byte(0xF0);
}

// Overwrites eax, ebx, ecx and edx, so no live value may sit in them.
void assembly::cpuid() {
  byte(0x0F);
  byte(0xA2);
}

void fixup_list::resolve(assembly& a, std::span<const uint64_t> starts) const {
  // Each target id indexes starts unchecked. The list is not emptied, and every entry goes through
  // patch, so it is logged when logging is on.
  for (size_t i = 0; i < at.size(); i++) a.patch(at[i], starts[target[i]]);
}

void fixup_list::resolve(assembly& a, std::span<const uint32_t> starts) const {
  for (size_t i = 0; i < at.size(); i++) a.patch(at[i], starts[target[i]]);
}

// Stores the value itself, not a distance, and bypasses patch and its log. Bytes go out lowest
// first: 0x1234 becomes 34 12 00 00. Each offset needs four bytes inside out.
void fixup_list::resolve_words(std::span<uint8_t> out, std::span<const uint32_t> values) const {
  for (size_t i = 0; i < at.size(); i++) {
    uint32_t v = values[target[i]];
    uint64_t p = at[i];
    out[p] = uint8_t(v);
    out[p + 1] = uint8_t(v >> 8);
    out[p + 2] = uint8_t(v >> 16);
    out[p + 3] = uint8_t(v >> 24);
  }
}

}  // namespace amd64
