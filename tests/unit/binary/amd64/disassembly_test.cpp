// An outside oracle for the encoder: every form is encoded over all general
// and vector registers and a sweep of memory operands, the bytes are
// disassembled with objdump, and each instruction's text and length are
// compared with the instruction each call meant.
#include "binary/amd64/assembly.h"
#include "oracle.h"
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace amd64;

using namespace oracle;

// A memory operand in the disassembler's notation.
std::string text_of(const mem& m) {
  std::string s = m.own ? "%gs:" : "";
  // With neither base nor index the displacement is the whole address, so it prints unsigned and
  // without parentheses.
  if (m.base == none && m.index == none) return s + hex(uint32_t(m.disp));
  if (m.base == none) return s + signed_hex(m.disp) + "(," + q(m.index) + "," + std::to_string(m.scale) + ")";
  // A zero displacement is normally left out of the text. Bases whose low three bits are 5 (rbp
  // and r13) have no encoding without a displacement, so they carry an explicit zero byte and
  // objdump prints it, as in 0x0(%rbp).
  if (m.disp != 0 || (m.base & 7) == 5) s += signed_hex(m.disp);
  s += "(" + q(m.base);
  if (m.index != none) s += "," + q(m.index) + "," + std::to_string(m.scale);
  return s + ")";
}

// The memory operands of the sweep: every base with no, 8-bit and 32-bit
// displacements (including the rsp/r12 SIB and rbp/r13 displacement cases),
// every base with every index and scale, index without base, absolute
// addresses and thread words.
std::vector<mem> memory_operands() {
  std::vector<mem> out;
  // 0x7F and -0x80 are the last values that fit a signed byte. 0x80 and -0x81 are the first that
  // need four bytes, so a wrong size choice shows up in the length.
  const int32_t disps[] = {0, 1, 0x7F, -0x80, 0x80, -0x81, 0x12345678, -0x1F8};
  for (reg b = 0; b < 16; b++)
    for (int32_t d : disps) out.push_back({b, none, 1, d, false});
  const int32_t index_disps[] = {0, 0x40, -0x1000, 8};
  int k = 0;
  for (reg b = 0; b < 16; b++)
    for (reg i = 0; i < 16; i++) {
      // Index number 4 without a REX extension means "no index" in a SIB byte, so rsp cannot be an
      // index. r12 shares the low bits but is told apart by REX.X and stays in the sweep.
      if (i == rsp) continue;
      // The counter moves once per scale, so scale 1 goes with displacement 0, 2 with 0x40, 4 with
      // -0x1000 and 8 with 8. Scale 1 therefore also covers rbp and r13 as a base with an index
      // and a zero displacement.
      for (uint8_t s : {1, 2, 4, 8}) out.push_back({b, i, s, index_disps[k++ % 4], false});
    }
  for (reg i = 0; i < 16; i++) {
    if (i == rsp) continue;
    for (uint8_t s : {1, 2, 4, 8}) out.push_back({none, i, s, (k++ % 2) ? 0x100 : 0, false});
  }
  // A 32-bit displacement is sign-extended to 64 bits, so 0x7FFFFFFF is the highest address of the
  // low half that this form can reach.
  for (uint32_t addr : {0u, 0x401000u, 0x7FFFFFFFu}) out.push_back(absolute(addr));
  for (int32_t off : {0, 8, 0x50, 0xF8}) out.push_back(own(off));
  out.push_back({rcx, none, 1, 0x18, true});
  out.push_back({r13, none, 1, 0, true});
  out.push_back({r12, r9, 8, -8, true});
  // The list holds 1158 operands: 128 with a base alone, 960 with base and index, 60 with an index
  // alone, 3 absolute and 7 thread words.
  return out;
}

// Collects one test's code in a single buffer, next to the text and byte range expected of each
// instruction. Entries stand in the order of the code, and check compares the two once a test has
// added everything.
struct sweep {
  assembly a;
  std::vector<listed> list;

  template <class F>
  void add(std::string text, F encode) {
    // The length before and after the call bounds the instruction as start and end offsets. encode
    // runs at once, which is why the callers' lambdas may capture loop variables by reference.
    uint64_t s = a.length();
    encode(a);
    list.push_back({s, a.length(), std::move(text)});
  }
};

void check(const sweep& s) { check_listing(s.a.bytes, s.list); }
TEST(Disassembly, MovesOfConstants) {
  sweep s;
  // The values sit on both sides of each limit between the three move forms, such as 0xFFFFFFFF
  // against 1 << 32, and INT32_MIN against INT32_MIN - 1.
  const int64_t values[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, -1, -0x80, INT32_MIN,
                            int64_t(1) << 32, int64_t(INT32_MIN) - 1, INT64_MAX, INT64_MIN};
  for (reg r = 0; r < 16; r++)
    for (int64_t v : values) {
      std::string text;
      // Writing a 32-bit register clears the upper half, so 0 to 0xFFFFFFFF take the short move to
      // the 32-bit name. Negative values down to INT32_MIN use a sign-extended 32-bit immediate,
      // and the rest need the full 8 bytes of movabs. 0x80000000 thus belongs to the first form
      // although it is no positive int32_t.
      if (v >= 0 && v <= 0xFFFFFFFF) text = "mov " + imm(v, 4) + "," + gpr(4, r);
      else if (v >= INT32_MIN && v < 0) text = "mov " + imm(v, 8) + "," + q(r);
      else text = "movabs " + imm(v, 8) + "," + q(r);
      s.add(text, [&](assembly& a) { a.mov_imm(r, v); });
    }
  check(s);
}

TEST(Disassembly, RegisterForms) {
  sweep s;
  for (reg d = 0; d < 16; d++) {
    s.add("push " + q(d), [&](assembly& a) { a.push(d); });
    s.add("pop " + q(d), [&](assembly& a) { a.pop(d); });
    for (reg r = 0; r < 16; r++) {
      s.add("mov " + q(r) + "," + q(d), [&](assembly& a) { a.mov(d, r); });
      // Zero extension names the 32-bit destination because that write already clears the upper
      // half. Sign extension has to name the 64-bit register to fill it.
      s.add("movzbl " + gpr(1, r) + "," + gpr(4, d), [&](assembly& a) { a.extend(1, false, d, r); });
      s.add("movsbq " + gpr(1, r) + "," + q(d), [&](assembly& a) { a.extend(1, true, d, r); });
      s.add("movzwl " + gpr(2, r) + "," + gpr(4, d), [&](assembly& a) { a.extend(2, false, d, r); });
      s.add("movswq " + gpr(2, r) + "," + q(d), [&](assembly& a) { a.extend(2, true, d, r); });
      s.add("mov " + gpr(4, r) + "," + gpr(4, d), [&](assembly& a) { a.extend(4, false, d, r); });
      s.add("movslq " + gpr(4, r) + "," + q(d), [&](assembly& a) { a.extend(4, true, d, r); });
      if (d != r) s.add("mov " + q(r) + "," + q(d), [&](assembly& a) { a.extend(8, false, d, r); });
      // reg_op takes two opcode bytes and how many of them to use, then the register for the ModRM
      // reg field and the one for the rm field. For test and the arithmetic below, the source r is
      // in reg and the destination d in rm.
      s.add("test " + q(r) + "," + q(d), [&](assembly& a) { a.reg_op(0, true, 0x85, 0, 1, r, d, false); });
      // The eight arithmetic operations lie 8 opcodes apart, and adding 1 picks the form that
      // writes a full-width register to rm. For n = 5 this gives 0x29, which is sub.
      for (uint8_t n = 0; n < 8; n++)
        s.add(std::string(alus[n]) + " " + q(r) + "," + q(d),
              [&](assembly& a) { a.reg_op(0, true, uint8_t(n * 8 + 1), 0, 1, r, d, false); });
      // The two-byte imul has its destination in the reg field, so d and r change places compared
      // with the arithmetic above. The same holds for cmov.
      s.add("imul " + q(r) + "," + q(d), [&](assembly& a) { a.reg_op(0, true, 0x0F, 0xAF, 2, d, r, false); });
      for (int32_t v : {5, -128, 0x100, -0x12345678}) {
        s.add("imul " + imm(v, 8) + "," + q(r) + "," + q(d), [&](assembly& a) {
          // Opcode and immediate size must be chosen by the same test: 0x6B is followed by one
          // byte and 0x69 by four. 5 and -128 take the short form, 0x100 and -0x12345678 the long
          // one. A mismatch would shift the decoding of all that follows.
          a.reg_op(0, true, fits_byte(v) ? 0x6B : 0x69, 0, 1, d, r, false);
          a.immediate(v, fits_byte(v));
        });
      }
      for (uint8_t cc = 0; cc < 16; cc++)
        s.add("cmov" + std::string(conditions[cc]) + " " + q(r) + "," + q(d),
              [&](assembly& a) { a.reg_op(0, true, 0x0F, uint8_t(0x40 + cc), 2, d, r, false); });
    }
    // In byte instructions, numbers 4 to 7 mean ah to bh unless a REX prefix is present.
    // byte_needs_rex asks for that otherwise empty prefix so that they mean spl to dil.
    for (uint8_t cc = 0; cc < 16; cc++)
      s.add("set" + std::string(conditions[cc]) + " " + gpr(1, d),
            [&](assembly& a) { a.reg_op(0, false, 0x0F, uint8_t(0x90 + cc), 2, 0, d, byte_needs_rex(d)); });
    s.add("movzbl " + gpr(1, d) + "," + gpr(4, d),
          [&](assembly& a) { a.reg_op(0, false, 0x0F, 0xB6, 2, d, d, byte_needs_rex(d)); });
    for (uint8_t n = 0; n < 8; n++) {
      // The immediates straddle the limits of a signed byte, where alu_imm has to change between a
      // one-byte and a four-byte immediate. They print sign-extended to 64 bits, hence the width
      // of 8 in imm.
      for (int32_t v : {0, 1, 0x7F, -0x80, 0x80, -0x81, 0x3FF, INT32_MAX, INT32_MIN})
        s.add(std::string(alus[n]) + " " + imm(v, 8) + "," + q(d), [&](assembly& a) { a.alu_imm(n, d, v); });
      // n also serves as the operation number in the ModRM reg field of the shift opcodes. Numbers
      // without a name in the table are left out.
      if (!shifts[n]) continue;
      s.add(std::string(shifts[n]) + " " + imm(3, 1) + "," + q(d), [&](assembly& a) {
        a.reg_op(0, true, 0xC1, 0, 1, n, d, false);
        a.immediate(3, true);
      });
      s.add(std::string(shifts[n]) + " %cl," + q(d), [&](assembly& a) { a.reg_op(0, true, 0xD3, 0, 1, n, d, false); });
    }
    // Opcode 0xF7 is shared by several one-operand instructions, and the reg field selects among
    // them: 3 is neg, 6 is div and 7 is idiv.
    s.add("neg " + q(d), [&](assembly& a) { a.reg_op(0, true, 0xF7, 0, 1, 3, d, false); });
    s.add("div " + q(d), [&](assembly& a) { a.reg_op(0, true, 0xF7, 0, 1, 6, d, false); });
    s.add("idiv " + q(d), [&](assembly& a) { a.reg_op(0, true, 0xF7, 0, 1, 7, d, false); });
    s.add("rdgsbase " + q(d), [&](assembly& a) { a.rdgsbase(d); });
  }
  s.add("cqto", [](assembly& a) {
    // The REX.W bit is what makes opcode 0x99 a cqto. Without it the same byte extends eax into
    // edx instead.
    a.rex(true, 0, none, none, false);
    a.byte(0x99);
  });
  s.add("syscall", [](assembly& a) { a.syscall(); });
  s.add("ud2", [](assembly& a) { a.ud2(); });
  s.add("cpuid", [](assembly& a) { a.cpuid(); });
  s.add("rep movsb %ds:(%rsi),%es:(%rdi)", [](assembly& a) { a.rep_movsb(); });
  s.add("rep stos %al,%es:(%rdi)", [](assembly& a) {
    a.byte(0xF3);
    a.byte(0xAA);
  });
  s.add("vzeroupper", [](assembly& a) { a.vzeroupper(); });
  check(s);
}

TEST(Disassembly, IntegerMemoryForms) {
  sweep s;
  std::vector<mem> memories = memory_operands();
  int k = 0;
  for (const mem& m : memories) {
    // The register moves on by one with each operand instead of being crossed with all of them,
    // which keeps the sweep to 14 instructions or fewer per operand.
    reg r = reg(k++ % 16);
    std::string M = text_of(m);
    s.add("movzbl " + M + "," + gpr(4, r), [&](assembly& a) { a.load(1, false, r, m); });
    s.add("movsbq " + M + "," + q(r), [&](assembly& a) { a.load(1, true, r, m); });
    s.add("movzwl " + M + "," + gpr(4, r), [&](assembly& a) { a.load(2, false, r, m); });
    s.add("movswq " + M + "," + q(r), [&](assembly& a) { a.load(2, true, r, m); });
    s.add("mov " + M + "," + gpr(4, r), [&](assembly& a) { a.load(4, false, r, m); });
    s.add("movslq " + M + "," + q(r), [&](assembly& a) { a.load(4, true, r, m); });
    s.add("mov " + M + "," + q(r), [&](assembly& a) { a.load(8, false, r, m); });
    s.add("mov " + q(r) + "," + M, [&](assembly& a) { a.mem_op(0, true, 0x89, 0, 1, r, m, false); });
    s.add("imul " + M + "," + q(r), [&](assembly& a) { a.mem_op(0, true, 0x0F, 0xAF, 2, r, m, false); });
    // lea yields the address without any segment base, so a thread word has no meaningful lea form
    // and is left out.
    if (!m.own) s.add("lea " + M + "," + q(r), [&](assembly& a) { a.mem_op(0, true, 0x8D, 0, 1, r, m, false); });
    s.add("movb " + imm(0xAB, 1) + "," + M, [&](assembly& a) { a.store_imm_width(1, m, 0xAB); });
    s.add("movw " + imm(0x1234, 2) + "," + M, [&](assembly& a) { a.store_imm_width(2, m, 0x1234); });
    s.add("movl " + imm(0x89ABCDEF, 4) + "," + M, [&](assembly& a) { a.store_imm_width(4, m, 0x89ABCDEF); });
    // No store takes a 64-bit immediate. The 8-byte form sign-extends 32 bits, so 0x89ABCDEF is
    // expected as 0xFFFFFFFF89ABCDEF, while the 4-byte form above shows it unextended.
    s.add("movq " + imm(int32_t(0x89ABCDEF), 8) + "," + M, [&](assembly& a) { a.store_imm_width(8, m, 0x89ABCDEF); });
  }
  check(s);
}

TEST(Disassembly, SizedAndLockedForms) {
  // An operation that exists in a byte form and a wider form. escape says that the 0x0F byte
  // precedes the opcode, and byte_opcode is used for size 1 while opcode serves sizes 2, 4 and 8.
  struct form {
    const char* name;
    bool escape;
    uint8_t byte_opcode, opcode;
  };
  const form forms[] = {{"xchg", false, 0x86, 0x87},
                        {"xadd", true, 0xC0, 0xC1},
                        {"cmpxchg", true, 0xB0, 0xB1},
                        {"add", false, 0x00, 0x01},
                        {"or", false, 0x08, 0x09},
                        {"and", false, 0x20, 0x21},
                        {"sub", false, 0x28, 0x29},
                        {"xor", false, 0x30, 0x31}};
  sweep s;
  std::vector<mem> memories = memory_operands();
  int k = 0;
  for (const mem& m : memories) {
    reg r = reg(k % 16);
    // Form and register advance together, so one form meets just two registers here: xchg, for
    // instance, gets numbers 0 and 8. The loop after this one crosses all registers with all forms
    // for the byte size, where the register number changes the prefix.
    const form& f = forms[k % 8];
    k++;
    for (int size : {1, 2, 4, 8}) {
      // All eight operations accept a lock prefix with a memory destination. On xchg it is
      // redundant, since that locks by itself, but objdump still prints it.
      for (bool lock : {false, true}) {
        std::string text = std::string(lock ? "lock " : "") + f.name + " " + gpr(size, r) + "," + text_of(m);
        s.add(text, [&](assembly& a) { a.sized(size, lock, f.escape, f.byte_opcode, f.opcode, r, m); });
      }
    }
  }
  // Every register in the byte form, where rsp to rdi need the plain REX.
  for (reg r = 0; r < 16; r++)
    for (const form& f : forms)
      s.add(std::string("lock ") + f.name + " " + gpr(1, r) + ",(%rdi)",
            [&](assembly& a) { a.sized(1, true, f.escape, f.byte_opcode, f.opcode, r, at(rdi, 0)); });
  check(s);
}

TEST(Disassembly, ScalarFloatMemoryForms) {
  sweep s;
  std::vector<mem> memories = memory_operands();
  int k = 0;
  for (bool avx : {false, true}) {
    // The flag switches the same assembly between legacy SSE and VEX encodings, so both kinds end
    // up in one buffer and one listing.
    s.a.avx = avx;
    std::string v = avx ? "v" : "";
    for (const mem& m : memories) {
      // k is not reset between the two passes. With 1158 operands the second pass starts at
      // register 6, so an operand that met xmm0 in its legacy form meets xmm6 in its VEX form.
      reg x = reg(k++ % 16);
      std::string M = text_of(m);
      s.add(v + "movsd " + M + "," + xmm(x), [&](assembly& a) { a.movsd_load(x, m); });
      s.add(v + "movsd " + xmm(x) + "," + M, [&](assembly& a) { a.movsd_store(m, x); });
      s.add(v + "movss " + M + "," + xmm(x), [&](assembly& a) { a.movss_load(x, m); });
      s.add(v + "movss " + xmm(x) + "," + M, [&](assembly& a) { a.movss_store(m, x); });
    }
  }
  check(s);
}

TEST(Disassembly, PackedMemoryForms) {
  // One-source vector moves, whose VEX forms leave VEX.vvvv empty.
  struct form {
    const char* name;
    // The word packs an instruction's identity: opcode in the low byte, opcode map above it, then
    // the prefix code (1 for 66, 2 for F3, 3 for F2) and W at bit 24. 0x2016F thus reads as F3,
    // map 0F, opcode 6F, which is movdqu.
    uint32_t word;
    bool store;
    bool vex_only;
  };
  const form forms[] = {{"movdqu", 0x2016F, false, false}, {"movdqu", 0x2017F, true, false},
                        {"movdqa", 0x1016F, false, false}, {"movdqa", 0x1017F, true, false},
                        {"movups", 0x110, false, false},   {"movups", 0x111, true, false},
                        {"movapd", 0x10128, false, false}, {"movaps", 0x129, true, false},
                        {"movq", 0x2017E, false, false},   {"movq", 0x101D6, true, false},
                        {"ptest", 0x10217, false, false},  {"pmovzxbw", 0x10230, false, false},
                        {"pmovsxdq", 0x10225, false, false}, {"vbroadcastss", 0x10218, false, true}};
  sweep s;
  std::vector<mem> memories = memory_operands();
  int k = 0;
  for (bool avx : {false, true}) {
    s.a.avx = avx;
    for (const form& f : forms) {
      // vbroadcastss has no legacy encoding, so it is skipped in the first pass. Its table name
      // already carries the v, which the next line must not add again.
      if (f.vex_only && !avx) continue;
      std::string name = std::string(avx && !f.vex_only ? "v" : "") + f.name;
      // The movdqu load runs over the full operand list. The other forms take every third operand,
      // 386 of them, to hold down the size of the listing.
      for (size_t i = 0; i < memories.size(); i += (f.word == 0x2016F ? 1 : 3)) {
        const mem& m = memories[i];
        reg x = reg(k++ % 16);
        // AT&T text puts the source first, so a store names the register before the memory.
        // packed_mem gets the same arguments either way, because the direction is part of the
        // opcode.
        std::string text = f.store ? name + " " + xmm(x) + "," + text_of(m) : name + " " + text_of(m) + "," + xmm(x);
        s.add(text, [&](assembly& a) { a.packed_mem(f.word, x, m); });
      }
    }
  }
  check(s);
}

// Vector register forms over all 16 x 16 pairs, legacy and VEX.
TEST(Disassembly, VectorRegisterForms) {
  // Says which operands are vector and which are general registers, and whether an immediate
  // follows. It shapes only the expected text and the choice between packed and packed_imm; d is
  // passed first and r second in every case.
  enum shape { xx, xx_imm, x_from_r, r_from_x, r_from_x_imm, x_from_r32, r32_from_x };
  struct form {
    const char* name;
    uint32_t word;
    shape kind;
    // True when the VEX form has no extra source operand. When false, the VEX text gains a third
    // register.
    bool one_source;
  };
  const form forms[] = {
      {"movdqa", 0x1016F, xx, true},        {"movaps", 0x128, xx, true},
      {"movups", 0x110, xx, true},          {"pxor", 0x101EF, xx, false},
      {"andps", 0x154, xx, false},          {"xorpd", 0x10157, xx, false},
      {"addss", 0x20158, xx, false},        {"minsd", 0x3015D, xx, false},
      {"sqrtss", 0x20151, xx, false},       {"sqrtpd", 0x10151, xx, true},
      {"movsd", 0x30110, xx, false},        {"movhlps", 0x112, xx, false},
      {"movlhps", 0x116, xx, false},        {"cvtps2pd", 0x15A, xx, true},
      {"cvtsd2ss", 0x3015A, xx, false},     {"cvtdq2ps", 0x15B, xx, true},
      {"punpcklqdq", 0x1016C, xx, false},   {"pshufb", 0x10200, xx, false},
      {"pabsd", 0x1021E, xx, true},         {"pmovsxbw", 0x10220, xx, true},
      {"pmovzxdq", 0x10235, xx, true},      {"ptest", 0x10217, xx, true},
      {"pmulld", 0x10240, xx, false},       {"pshufd", 0x10170, xx_imm, true},
      {"roundpd", 0x10309, xx_imm, true},   {"roundsd", 0x1030B, xx_imm, false},
      {"cmpss", 0x201C2, xx_imm, false},    {"shufps", 0x1C6, xx_imm, false},
      {"movq", 0x101016E, x_from_r, true},  {"movq", 0x101017E, r_from_x, true},
      {"movd", 0x1016E, x_from_r32, true},  {"movd", 0x1017E, r32_from_x, true},
      {"movmskpd", 0x10150, r32_from_x, true}, {"pmovmskb", 0x101D7, r32_from_x, true},
      {"pextrd", 0x10316, r_from_x_imm, true},
  };
  sweep s;
  for (bool avx : {false, true}) {
    s.a.avx = avx;
    std::string v = avx ? "v" : "";
    for (const form& f : forms) {
      for (reg d = 0; d < 16; d++)
        for (reg r = 0; r < 16; r++) {
          std::string name = v + f.name;
          std::string text;
          // The immediate stays in 0 to 7, the range that the legacy comparisons accept as a
          // predicate. As d * 16 is a multiple of 8 it equals r % 8, so d = 3 and r = 13 give 5.
          uint8_t immediate = uint8_t((d * 16 + r) % 8);
          switch (f.kind) {
            case xx:
            case xx_imm:
              text = name + " ";
              // The comparisons print their predicate in the name.
              if (f.word == 0x201C2) text = v + "cmp" + predicates[immediate] + "ss ";
              else if (f.kind == xx_imm) text += imm(immediate, 1) + ",";
              text += xmm(r) + ",";
              // The two-operand call means d = d op r. VEX spells out the first source, so d
              // appears twice: addss with d = 1 and r = 3 becomes vaddss %xmm3,%xmm1,%xmm1.
              if (avx && !f.one_source) text += xmm(d) + ",";
              text += xmm(d);
              break;
            case x_from_r: text = name + " " + q(r) + "," + xmm(d); break;
            case x_from_r32: text = name + " " + gpr(4, r) + "," + xmm(d); break;
            // The vector register stays in the reg field even though it is the source here, so d
            // names the xmm register and r the general destination.
            case r_from_x: text = name + " " + xmm(d) + "," + q(r); break;
            case r32_from_x:
              // movmsk and pmovmskb put the general register in the reg field.
              text = f.word == 0x1017E ? name + " " + xmm(d) + "," + gpr(4, r) : name + " " + xmm(r) + "," + gpr(4, d);
              break;
            case r_from_x_imm: text = name + " " + imm(immediate, 1) + "," + xmm(d) + "," + gpr(4, r); break;
          }
          s.add(text, [&](assembly& a) {
            if (f.kind == xx_imm || f.kind == r_from_x_imm) a.packed_imm(f.word, d, r, immediate);
            else a.packed(f.word, d, r);
          });
        }
    }
  }
  check(s);
}

TEST(Disassembly, ScalarSseRegisterForms) {
  struct form {
    const char* name;
    uint8_t prefix;
    bool w;
    uint8_t opcode;
    // Passed on to sse_reg as it is. The expected text does not depend on it; whether a third
    // operand is printed follows from one_source alone.
    bool merge;
    int kind;  // 0: xmm, xmm; 1: xmm from r64; 2: r64 from xmm; 3: r64 from xmm in the reg field
    bool one_source;
  };
  const form forms[] = {
      {"movaps", 0, false, 0x28, false, 0, true},      {"addsd", 0xF2, false, 0x58, false, 0, false},
      {"mulsd", 0xF2, false, 0x59, false, 0, false},   {"subsd", 0xF2, false, 0x5C, false, 0, false},
      {"divsd", 0xF2, false, 0x5E, false, 0, false},   {"sqrtsd", 0xF2, false, 0x51, false, 0, false},
      {"cvtss2sd", 0xF3, false, 0x5A, true, 0, false}, {"cvtsd2ss", 0xF2, false, 0x5A, true, 0, false},
      {"ucomisd", 0x66, false, 0x2E, false, 0, true},  {"ucomiss", 0, false, 0x2E, false, 0, true},
      {"xorps", 0, false, 0x57, false, 0, false},      {"movq", 0x66, true, 0x6E, false, 1, true},
      {"movq", 0x66, true, 0x7E, false, 2, true},      {"cvtsi2sd", 0xF2, true, 0x2A, false, 1, false},
      {"cvttsd2si", 0xF2, true, 0x2C, false, 3, true},
  };
  sweep s;
  for (bool avx : {false, true}) {
    s.a.avx = avx;
    for (const form& f : forms)
      for (reg x = 0; x < 16; x++)
        for (reg r = 0; r < 16; r++) {
          std::string name = std::string(avx ? "v" : "") + f.name;
          std::string text;
          // Moves, compares and the conversion to an integer read one register and keep two
          // operands under VEX. The rest take the upper part or the first operand from a second
          // source, which is x itself.
          bool three = avx && !f.one_source;
          switch (f.kind) {
            case 0: text = name + " " + xmm(r) + "," + (three ? xmm(x) + "," : "") + xmm(x); break;
            case 1: text = name + " " + q(r) + "," + (three ? xmm(x) + "," : "") + xmm(x); break;
            case 2: text = name + " " + xmm(x) + "," + q(r); break;
            // cvttsd2si has its general destination in the reg field, so here x numbers a general
            // register and r a vector register, the reverse of kind 2.
            case 3: text = name + " " + xmm(r) + "," + q(x); break;
          }
          s.add(text, [&](assembly& a) { a.sse_reg(f.prefix, f.w, f.opcode, x, r, f.merge); });
        }
  }
  check(s);
}

TEST(Disassembly, VexRegisterForms) {
  struct form {
    const char* name;
    uint32_t word;
    bool two_sources;
    bool has_imm;
    // Set for instructions that exist only with 256-bit operands. The pass with l false leaves
    // them out.
    bool wide_only;
  };
  const form forms[] = {
      {"vmovdqa", 0x1016F, false, false, false},    {"vmovdqu", 0x2016F, false, false, false},
      {"vpaddd", 0x101FE, true, false, false},      {"vaddps", 0x158, true, false, false},
      {"vmulpd", 0x10159, true, false, false},      {"vpshufb", 0x10200, true, false, false},
      {"vpblendd", 0x10302, true, true, false},     {"vpermq", 0x1010300, false, true, true},
      {"vperm2i128", 0x10346, true, true, true},    {"vpsllvq", 0x1010247, true, false, false},
      {"vfmadd231sd", 0x10102B9, true, false, false}, {"vpbroadcastd", 0x10258, false, false, false},
      {"vcvtps2pd", 0x15A, false, false, false},
  };
  sweep s;
  int k = 0;
  for (bool l : {false, true})
    for (const form& f : forms) {
      if (f.wide_only && !l) continue;
      for (reg d = 0; d < 16; d++)
        for (reg r = 0; r < 16; r++) {
          // VEX stores this field inverted, so register 0 becomes the all-ones pattern that
          // instructions without a second source require. Two-source forms cycle v through all 16
          // registers instead.
          reg v = f.two_sources ? reg(k++ % 16) : 0;
          bool scalar = f.word == 0x10102B9;
          // vpbroadcastd and vcvtps2pd read an xmm register even when the destination is a ymm
          // register, so their source is never printed with the wide name.
          bool narrow_source = f.word == 0x10258 || f.word == 0x15A;
          auto vr = [&](reg n) { return (l && !scalar) ? ymm(n) : xmm(n); };
          std::string text = std::string(f.name) + " ";
          // For a two-source form k has already moved on when it is read here: v = 5 comes with
          // immediate 6. The value has to be fixed before the text is built, since the same byte
          // is emitted after the instruction below.
          uint8_t immediate = uint8_t(k % 8);
          if (f.has_imm) text += imm(immediate, 1) + ",";
          text += narrow_source ? xmm(r) : vr(r);
          text += ",";
          if (f.two_sources) text += vr(v) + ",";
          text += vr(d);
          // The scalar multiply-add works on xmm registers whatever the length bit says, so it is
          // checked in the narrow pass alone.
          if (scalar && l) continue;
          s.add(text, [&](assembly& a) {
            a.vex(f.word, l, d, v, r);
            if (f.has_imm) a.byte(immediate);
          });
        }
    }
  check(s);
}

TEST(Disassembly, VexMemoryOperandsThroughModrm) {
  // A 32-byte load as selection writes it: the VEX prefix with X and B from
  // the operand, then ModRM, SIB and displacement.
  sweep s;
  std::vector<mem> memories = memory_operands();
  int k = 0;
  for (const mem& m : memories) {
    // vex_opcode receives only the index and base registers, which leaves no place for the GS
    // override that a thread word needs.
    if (m.own) continue;
    reg y = reg(k++ % 16);
    s.add("vmovdqu " + text_of(m) + "," + ymm(y), [&](assembly& a) {
      // The high bits of index and base belong in the VEX prefix, their low bits in ModRM and SIB.
      // Both calls must therefore get the same operand, and the prefix has to come first.
      a.vex_opcode(0x2016F, true, y, 0, m.index, m.base);
      a.modrm_mem(y, m);
    });
  }
  check(s);
}

// The EVEX forms of the 64-byte lanes over all 32 vector registers, the
// mask registers and memory operands; two fixed encodings by their bytes.
TEST(Disassembly, EvexForms) {
  // Names the operand pattern of a form: how many vector sources it has, whether a mask register
  // is selector, destination or source, and which kind of register a broadcast reads.
  enum shape { three, three_masked, one, one_imm, three_imm, count, to_mask, from_mask, compare, from_gpr64, from_gpr32,
               from_xmm };
  struct form {
    const char* name;
    uint32_t word;
    shape kind;
  };
  // Short forms of vector_word for the two commonest prefixes: code 1 is 66 and code 2 is F3. w
  // becomes the W bit.
  auto w66 = [](uint8_t map, uint8_t op, bool w = false) { return vector_word(w, 1, map, op); };
  auto wf3 = [](uint8_t map, uint8_t op, bool w = false) { return vector_word(w, 2, map, op); };
  // Many pairs share an opcode and differ only in W, which selects 32-bit or 64-bit lanes: vpxord
  // and vpxorq are both 0xEF. A lost W bit would therefore show as a changed name, not as a
  // decoding error.
  const form forms[] = {
      {"vpxord", w66(1, 0xEF), three},          {"vpxorq", w66(1, 0xEF, true), three},
      {"vpandq", w66(1, 0xDB, true), three},    {"vporq", w66(1, 0xEB, true), three},
      {"vpaddw", w66(1, 0xFD), three},          {"vpaddd", w66(1, 0xFE), three},
      {"vpaddq", w66(1, 0xD4, true), three},    {"vpsubw", w66(1, 0xF9), three},
      {"vpsubd", w66(1, 0xFA), three},          {"vpsubq", w66(1, 0xFB, true), three},
      {"vpmullw", w66(1, 0xD5), three},         {"vpmulld", w66(2, 0x40), three},
      {"vpmullq", w66(2, 0x40, true), three},   {"vaddps", vector_word(false, 0, 1, 0x58), three},
      {"vaddpd", w66(1, 0x58, true), three},    {"vsubps", vector_word(false, 0, 1, 0x5C), three},
      {"vmulpd", w66(1, 0x59, true), three},    {"vdivps", vector_word(false, 0, 1, 0x5E), three},
      {"vpminsw", w66(1, 0xEA), three},         {"vpmaxuw", w66(2, 0x3E), three},
      {"vpminsd", w66(2, 0x39), three},         {"vpminsq", w66(2, 0x39, true), three},
      {"vpmaxud", w66(2, 0x3F), three},         {"vpminuq", w66(2, 0x3B, true), three},
      {"vfmadd231ps", w66(2, 0xB8), three},     {"vfmadd231pd", w66(2, 0xB8, true), three},
      {"vpblendmw", w66(2, 0x66, true), three_masked}, {"vpblendmd", w66(2, 0x64), three_masked},
      {"vpblendmq", w66(2, 0x64, true), three_masked}, {"vblendmps", w66(2, 0x65), three_masked},
      {"vblendmpd", w66(2, 0x65, true), three_masked},
      {"vsqrtps", vector_word(false, 0, 1, 0x51), one}, {"vsqrtpd", w66(1, 0x51, true), one},
      {"vpabsw", w66(2, 0x1D), one},            {"vpabsq", w66(2, 0x1F, true), one},
      {"vrndscaleps", w66(3, 0x08), one_imm},   {"vrndscalepd", w66(3, 0x09, true), one_imm},
      {"vpternlogd", w66(3, 0x25), three_imm},
      {"vpsllw", w66(1, 0xF1), count},          {"vpsllq", w66(1, 0xF3, true), count},
      {"vpsrad", w66(1, 0xE2), count},          {"vpsraq", w66(1, 0xE2, true), count},
      {"vpsrlw", w66(1, 0xD1), count},          {"vpsrld", w66(1, 0xD2), count},
      {"vpmovw2m", wf3(2, 0x29, true), to_mask}, {"vpmovd2m", wf3(2, 0x39), to_mask},
      {"vpmovq2m", wf3(2, 0x39, true), to_mask}, {"vpmovm2w", wf3(2, 0x28, true), from_mask},
      {"vpmovm2d", wf3(2, 0x38), from_mask},    {"vpmovm2q", wf3(2, 0x38, true), from_mask},
      {"vpcmp", w66(3, 0x1F), compare},         {"vpcmpu", w66(3, 0x1E, true), compare},
      {"vpbroadcastq", w66(2, 0x7C, true), from_gpr64}, {"vpbroadcastd", w66(2, 0x7C), from_gpr32},
      {"vpbroadcastw", w66(2, 0x7B), from_gpr32}, {"vbroadcastss", w66(2, 0x18), from_xmm},
      {"vbroadcastsd", w66(2, 0x19, true), from_xmm},
  };
  // The predicates of the integer compares as objdump names them.
  const char* const predicates_named[8] = {"eq", "lt", "le", "", "neq", "nlt", "nle", ""};
  sweep s;
  int k = 0;
  for (const form& f : forms)
    for (uint8_t r = 0; r < 32; r++)
      for (uint8_t rm = 0; rm < 32; rm++) {
        const uint8_t v = uint8_t((r * 7 + rm + k) % 32);
        // Stays in 1 to 7. Mask number 0 means "no mask" in an EVEX prefix, so k0 could not be
        // told from an unmasked instruction.
        const uint8_t mask = uint8_t((r + rm) % 7 + 1);
        const uint8_t immediate = uint8_t((r * 3 + rm) % 8);
        k++;
        std::string text = std::string(f.name) + " ";
        // These are the values given to the encoder, preset for the plain three-register case. The
        // cases below override them where a field is unused or names a smaller register file, and
        // they must print the overridden number, not r or rm.
        uint8_t reg = r, vvvv = v, source = rm, m = 0;
        bool with_imm = false;
        switch (f.kind) {
          case three: text += zmm(rm) + "," + zmm(v) + "," + zmm(r); break;
          case three_masked:
            text += zmm(rm) + "," + zmm(v) + "," + zmm(r) + "{" + kreg(mask) + "}";
            m = mask;
            break;
          case one:
            text += zmm(rm) + "," + zmm(r);
            // An unused second source must be passed as 0. The field is stored inverted, and the
            // processor rejects any other value for instructions that do not read it.
            vvvv = 0;
            break;
          case one_imm:
            text += imm(immediate, 1) + "," + zmm(rm) + "," + zmm(r);
            vvvv = 0;
            with_imm = true;
            break;
          case three_imm:
            text += imm(immediate, 1) + "," + zmm(rm) + "," + zmm(v) + "," + zmm(r);
            with_imm = true;
            break;
          // One count from an xmm register shifts all lanes, so the rm operand prints as xmm
          // although the other two are zmm.
          case count: text += xmm(rm) + "," + zmm(v) + "," + zmm(r); break;
          case to_mask:
            // There are only eight mask registers, so r is reduced before use: r = 13 stands for
            // k5.
            reg = uint8_t(r % 8);
            text += zmm(rm) + "," + kreg(reg);
            vvvv = 0;
            break;
          case from_mask:
            source = uint8_t(rm % 8);
            text += kreg(source) + "," + zmm(r);
            vvvv = 0;
            break;
          case compare: {
            reg = uint8_t(r % 8);
            const bool w64 = (f.word >> 24 & 1) != 0;
            // Predicates 3 and 7 (always false, always true) keep the number.
            const bool numbered = immediate == 3 || immediate == 7;
            const bool unsigned_ = (f.word & 0xFF) == 0x1E;
            // This replaces the text begun with the table name, because objdump folds the
            // predicate into the mnemonic. The unsigned 64-bit compare with immediate 1 gives
            // "vpcmpltuq ", while immediate 3 gives "vpcmpuq $0x3,". The immediate is emitted as a
            // byte in both cases.
            text = std::string("vpcmp") + (numbered ? (unsigned_ ? "u" : "") : predicates_named[immediate]) +
                   (numbered || !unsigned_ ? "" : "u") + (w64 ? "q " : "d ") + (numbered ? imm(immediate, 1) + "," : "") +
                   zmm(rm) + "," + zmm(v) + "," + kreg(reg);
            with_imm = true;
            break;
          }
          case from_gpr64:
            // General registers stop at 16, so rm = 20 is checked as register 4.
            source = uint8_t(rm % 16);
            text += q(source) + "," + zmm(r);
            vvvv = 0;
            break;
          case from_gpr32:
            source = uint8_t(rm % 16);
            text += gpr(4, source) + "," + zmm(r);
            vvvv = 0;
            break;
          case from_xmm:
            text += xmm(rm) + "," + zmm(r);
            vvvv = 0;
            break;
        }
        s.add(text, [&](assembly& a) {
          a.evex(f.word, reg, vvvv, source, m);
          if (with_imm) a.byte(immediate);
        });
      }
  // The memory forms: every memory operand of the sweep but thread words
  // (EVEX operands take no GS override here).
  // The displacement always takes four bytes, so a zero one is shown too.
  auto shown = [](const mem& m) {
    std::string t = text_of(m);
    // text_of drops a zero displacement unless the base is rbp or r13, so "0x0" is put in front
    // for the other bases. Operands without a base already show theirs.
    return m.base != none && m.disp == 0 && (m.base & 7) != 5 ? "0x0" + t : t;
  };
  std::vector<mem> memories = memory_operands();
  for (const mem& m : memories) {
    if (m.own) continue;
    // v is computed after k has moved on, so it differs from r in the first operand: r = 0 comes
    // with v = 5.
    const uint8_t r = uint8_t(k++ % 32), v = uint8_t((k * 5) % 32);
    const std::string M = shown(m);
    s.add("vbroadcasti32x4 " + M + "," + zmm(r), [&](assembly& a) { a.evex_mem(w66(2, 0x5A), r, 0, m); });
    s.add("vinserti32x4 $0x2," + M + "," + zmm(v) + "," + zmm(r), [&](assembly& a) {
      // The inserted lane number is an immediate and follows the displacement, as the last byte of
      // the instruction.
      a.evex_mem(w66(3, 0x38), r, v, m);
      a.byte(2);
    });
    s.add("vmovdqu64 " + zmm(r) + "," + M, [&](assembly& a) { a.evex_mem(wf3(1, 0x7F, true), r, 0, m); });
  }
  check(s);

  assembly a;
  // Register 16 in all three places needs the extra high bit of each field. These are stored
  // inverted and lie apart: two are zero bits in A1 and one is a zero bit in 40. The low bits are
  // all zero, which leaves ModRM at C0. This comparison does not go through the disassembler.
  a.evex(w66(1, 0xEF), 16, 16, 16, 0);
  EXPECT_EQ(objdump_oracle::spaced_hex(a.bytes), "62 A1 7D 40 EF C0");
}

// Small copies and zeroing: the pieces by size, each one instruction pair
// (or store) with the operand's displacement advanced.
TEST(Disassembly, SmallCopiesAndZeroing) {
  sweep s;
  const mem tos[] = {at(rdi, 0), at(rbp, -0x40), mem{r12, r9, 8, 0x70, false}, own(0x20)};
  const mem froms[] = {at(rsi, 8), at(rsp, 0), mem{none, r13, 2, 0x100, false}, absolute(0x403000)};
  int k = 0;
  for (bool avx : {false, true}) {
    s.a.avx = avx;
    std::string v = avx ? "v" : "";
    for (uint64_t n = 1; n <= 40; n++) {
      // The destination changes on each step and the source on every fourth, so 16 steps cover all
      // pairs. The 80 steps of both passes go through them five times.
      const mem& to = tos[k % 4];
      const mem& from = froms[(k / 4) % 4];
      // The scratch register runs through all 16 numbers, rsp among them. That is harmless because
      // the bytes are only disassembled and never executed.
      reg scratch = reg(k % 16);
      bool wide = k % 3 != 0;
      k++;
      // The expected instructions, piece by piece.
      std::vector<std::string> copy, zero;
      uint64_t i = 0;
      auto moved = [](mem m, uint64_t by) {
        m.disp += int32_t(by);
        return m;
      };
      if (wide)
        for (; n - i >= 16; i += 16) {
          copy.push_back(v + "movdqu " + text_of(moved(from, i)) + ",%xmm0");
          copy.push_back(v + "movdqu %xmm0," + text_of(moved(to, i)));
        }
      for (uint64_t piece; i < n; i += piece) {
        // Takes the largest of 8, 4, 2 and 1 that still fits. A rest of 7 bytes splits into 4, 2
        // and 1, and a wide copy of 31 into 16, 8, 4, 2 and 1.
        piece = n - i >= 8 ? 8 : n - i >= 4 ? 4 : n - i >= 2 ? 2 : 1;
        std::string src = text_of(moved(from, i)), dst = text_of(moved(to, i));
        switch (piece) {
          case 8: copy.push_back("mov " + src + "," + q(scratch)), copy.push_back("mov " + q(scratch) + "," + dst); break;
          case 4: copy.push_back("mov " + src + "," + gpr(4, scratch)), copy.push_back("mov " + gpr(4, scratch) + "," + dst); break;
          // Pieces of 2 and 1 bytes are loaded with zero extension into the 32-bit register, then
          // stored through its narrow name.
          case 2: copy.push_back("movzwl " + src + "," + gpr(4, scratch)), copy.push_back("mov " + gpr(2, scratch) + "," + dst); break;
          default: copy.push_back("movzbl " + src + "," + gpr(4, scratch)), copy.push_back("mov " + gpr(1, scratch) + "," + dst); break;
        }
      }
      i = 0;
      // Zeroing uses vector stores from 16 bytes on, independent of wide. The register is cleared
      // once and then serves all 16-byte stores, so n = 40 gives one pxor, two vector stores and
      // one movq.
      if (n >= 16) {
        zero.push_back(v + (avx ? "pxor %xmm0,%xmm0,%xmm0" : "pxor %xmm0,%xmm0"));
        for (; n - i >= 16; i += 16) zero.push_back(v + "movdqu %xmm0," + text_of(moved(to, i)));
      }
      // Indexed by the piece size, so only entries 1, 2, 4 and 8 are read.
      const char* suffix[9] = {"", "b", "w", "", "l", "", "", "", "q"};
      for (uint64_t piece; i < n; i += piece) {
        piece = n - i >= 8 ? 8 : n - i >= 4 ? 4 : n - i >= 2 ? 2 : 1;
        zero.push_back(std::string("mov") + suffix[piece] + " $0x0," + text_of(moved(to, i)));
      }
      // Encode as one sequence and split it into instructions by the
      // disassembly's own boundaries: the count and the texts must agree.
      for (int which = 0; which < 2; which++) {
        const std::vector<std::string>& texts = which ? zero : copy;
        uint64_t start = s.a.length();
        if (which) s.a.zero_small(to, n);
        else s.a.copy_small(to, from, n, scratch, wide);
        // The first text of a sequence takes the range of the whole sequence. The others get 0 as
        // start and end, and an end of 0 marks them as continuations; a real entry cannot have it,
        // since n is at least 1 and some code was written. A 7-byte copy makes one real entry and
        // five continuations.
        s.list.push_back({start, s.a.length(), ""});
        s.list.back().text = texts[0];
        for (size_t t = 1; t < texts.size(); t++) s.list.push_back({0, 0, texts[t]});
      }
    }
  }
  // Resolve the boundaries of the multi-instruction entries from objdump.
  std::string objdump = find_objdump();
  // The instruction boundaries below come from the disassembly itself, so without objdump there is
  // nothing to compare.
  if (objdump.empty()) GTEST_SKIP() << "objdump is not installed";
  std::map<uint64_t, std::string> seen = disassemble(objdump, s.a.bytes);
  // Receives the same code with one entry per instruction, each with its own range, which is the
  // form check expects.
  sweep flat;
  flat.a = s.a;
  for (size_t e = 0; e < s.list.size();) {
    uint64_t start = s.list[e].start, end = s.list[e].end;
    size_t count = 1;
    while (e + count < s.list.size() && s.list[e + count].end == 0) count++;
    // The sequence must begin at an instruction boundary. From there the iterator moves one
    // disassembled instruction for each expected text.
    auto it = seen.find(start);
    for (size_t t = 0; t < count; t++) {
      uint64_t at_ = it == seen.end() ? end : it->first;
      auto next = it == seen.end() ? seen.end() : std::next(it);
      // The last text is stretched to the end of its sequence instead of the next boundary. If the
      // encoder wrote more instructions than expected, that entry comes out too long and the
      // length comparison fails.
      uint64_t to = (next == seen.end() || t + 1 == count) ? end : next->first;
      flat.list.push_back({at_, to, s.list[e + t].text});
      if (it != seen.end()) it = next;
    }
    e += count;
  }
  check(flat);
}

TEST(Disassembly, JumpsAndCallsReachTheirTargets) {
  sweep s;
  fixup_list calls, jumps;
  std::vector<uint64_t> starts;
  std::vector<size_t> pending;  // entries whose text waits for their target
  std::vector<uint32_t> targets;
  // Twelve small functions; each calls two others and jumps forward and back.
  for (uint32_t f = 0; f < 12; f++) {
    // The int3 filler between functions has no entry in the list, as it is not part of what is
    // being checked.
    s.a.align_to(16, 0xCC);
    starts.push_back(s.a.length());
    s.add("push %rbp", [](assembly& a) { a.push(rbp); });
    // Function 0 calls 5 and 11, both still ahead; function 11 calls 4 and 10, both behind. The
    // calls thus need displacements of either sign.
    for (uint32_t callee : {(f + 5) % 12, (f + 11) % 12}) {
      uint64_t at = 0;
      // call returns the place that has to be filled in later. The text stays empty because the
      // callee may not have been placed yet.
      s.add("", [&](assembly& a) { at = a.call(); });
      calls.add(at, callee);
      // An index is kept because the list grows and may move its entries.
      pending.push_back(s.list.size() - 1);
      targets.push_back(callee);
    }
    uint8_t cc = uint8_t(f % 16);
    uint64_t forward = 0;
    s.add("", [&](assembly& a) { forward = a.jcc(cc); });
    size_t forward_entry = s.list.size() - 1;
    uint64_t back = 0;
    s.add("", [&](assembly& a) { back = a.jmp(); });
    s.list[s.list.size() - 1].text = "jmp " + hex(starts[f]);
    // The loop target is already known, so this jump is patched at once, unlike the forward jump
    // and the calls.
    s.a.patch(back, starts[f]);
    s.add("pop %rbp", [](assembly& a) { a.pop(rbp); });
    s.add("ret", [](assembly& a) { a.byte(0xC3); });
    // land ties the forward jump to the current end of the code. It has to come after the ret and
    // before the ud2, and the text on the next line reads the same length, so nothing may be
    // emitted between the two.
    s.a.land(forward);
    s.list[forward_entry].text = "j" + std::string(conditions[cc]) + " " + hex(s.a.length());
    s.add("ud2", [](assembly& a) { a.ud2(); });
  }
  // All starts are known only after the last function. A callee number recorded with calls.add is
  // an index into starts.
  calls.resolve(s.a, std::span<const uint64_t>(starts));
  for (size_t i = 0; i < pending.size(); i++) s.list[pending[i]].text = "call " + hex(starts[targets[i]]);
  check(s);
}

}  // namespace
