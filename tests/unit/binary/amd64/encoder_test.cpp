// Exact bytes of the encoder's forms, and the patching of jumps and calls.
#include "binary/amd64/assembly.h"
#include "../../objdump_oracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

using namespace amd64;

// The layout the expected strings are written in: two uppercase hex digits a byte, one space
// between bytes and none at the end. No bytes give an empty string, which the rows that must
// encode to nothing compare with.
std::string hex(const std::vector<uint8_t>& bytes) { return objdump_oracle::spaced_hex(bytes); }

// One row of the table. The encoder may be called several times in a row, as in "push rdi; pop
// rdi", and then `expected` holds the bytes of the whole sequence.
struct bytes_case {
  const char* name;
  // Chooses between the legacy and the VEX encoding of the same call: packed(0x10200, 1, 2) gives
  // 66 0F 38 00 CA without it and C4 E2 71 00 CA with it.
  bool avx;
  std::function<void(assembly&)> encode;
  const char* expected;
};

// Base rdi, no index, displacement 8. The displacement fits a signed byte, so a load into rax ends
// in 47 08: mod 01, reg 0, rm 7, then the byte 8.
const mem rdi_8 = {rdi, none, 1, 8, false};

// Values sit on both sides of each change of length. A constant up to 0xFFFFFFFF takes the 32-bit
// move, whose write clears the upper half; -1 needs the sign-extending C7 form, and 2^32 and
// -2^31-1 fit neither, so they take a full 8-byte immediate. Likewise a displacement of 127 or
// -128 is one byte (7F, 80), while 128 and -129 take four.
const bytes_case cases[] = {
    // Moves of constants: the three forms and their boundaries.
    {"mov_imm rax, 0", false, [](assembly& a) { a.mov_imm(rax, 0); }, "B8 00 00 00 00"},
    {"mov_imm r9, 0xFFFFFFFF", false, [](assembly& a) { a.mov_imm(r9, 0xFFFFFFFF); }, "41 B9 FF FF FF FF"},
    {"mov_imm rcx, -1", false, [](assembly& a) { a.mov_imm(rcx, -1); }, "48 C7 C1 FF FF FF FF"},
    {"mov_imm r11, -2^31", false, [](assembly& a) { a.mov_imm(r11, INT32_MIN); }, "49 C7 C3 00 00 00 80"},
    {"mov_imm rax, 2^32", false, [](assembly& a) { a.mov_imm(rax, int64_t(1) << 32); },
     "48 B8 00 00 00 00 01 00 00 00"},
    {"mov_imm rdx, -2^31-1", false, [](assembly& a) { a.mov_imm(rdx, int64_t(INT32_MIN) - 1); },
     "48 BA FF FF FF 7F FF FF FF FF"},
    {"mov_imm r15, INT64_MIN", false, [](assembly& a) { a.mov_imm(r15, INT64_MIN); },
     "49 BF 00 00 00 00 00 00 00 80"},
    // The stack.
    {"push rbp", false, [](assembly& a) { a.push(rbp); }, "55"},
    {"push r12", false, [](assembly& a) { a.push(r12); }, "41 54"},
    {"pop r15", false, [](assembly& a) { a.pop(r15); }, "41 5F"},
    {"push rdi; pop rdi", false, [](assembly& a) { a.push(rdi), a.pop(rdi); }, "57 5F"},
    // Register forms and REX.
    {"reg_op mov rax, r8", false, [](assembly& a) { a.reg_op(0, true, 0x89, 0, 1, r8, rax, false); }, "4C 89 C0"},
    {"mov r13, r10", false, [](assembly& a) { a.mov(r13, r10); }, "4D 89 D5"},
    {"rex nothing needed", false, [](assembly& a) { a.rex(false, rax, none, rbx, false); }, ""},
    {"rex forced", false, [](assembly& a) { a.rex(false, rax, none, rsi, true); }, "40"},
    {"rex all bits", false, [](assembly& a) { a.rex(true, r9, r10, r11, false); }, "4F"},
    // Extensions between registers.
    {"extend 1u rax, rsi", false, [](assembly& a) { a.extend(1, false, rax, rsi); }, "40 0F B6 C6"},
    {"extend 1u rax, rbx", false, [](assembly& a) { a.extend(1, false, rax, rbx); }, "0F B6 C3"},
    {"extend 1s r9, rdi", false, [](assembly& a) { a.extend(1, true, r9, rdi); }, "4C 0F BE CF"},
    {"extend 2u rax, r8", false, [](assembly& a) { a.extend(2, false, rax, r8); }, "41 0F B7 C0"},
    {"extend 4s rax, rcx", false, [](assembly& a) { a.extend(4, true, rax, rcx); }, "48 63 C1"},
    {"extend 4u rax, rcx", false, [](assembly& a) { a.extend(4, false, rax, rcx); }, "8B C1"},
    {"extend 8 rdx, rdx", false, [](assembly& a) { a.extend(8, true, rdx, rdx); }, ""},
    {"extend 8 rdx, rcx", false, [](assembly& a) { a.extend(8, false, rdx, rcx); }, "48 89 CA"},
    // Loads.
    {"load 2s rax, [rdi+8]", false, [](assembly& a) { a.load(2, true, rax, rdi_8); }, "48 0F BF 47 08"},
    {"load 1u rax, [rdi+8]", false, [](assembly& a) { a.load(1, false, rax, rdi_8); }, "0F B6 47 08"},
    {"load 4u r8, [rdi+8]", false, [](assembly& a) { a.load(4, false, r8, rdi_8); }, "44 8B 47 08"},
    {"load 4s rax, [rdi+8]", false, [](assembly& a) { a.load(4, true, rax, rdi_8); }, "48 63 47 08"},
    {"load 8 rax, [rdi+8]", false, [](assembly& a) { a.load(8, false, rax, rdi_8); }, "48 8B 47 08"},
    {"load 8 r15, [rbp-8]", false, [](assembly& a) { a.load(8, false, r15, at(rbp, -8)); }, "4C 8B 7D F8"},
    // Memory operands: the rbp/r13 displacement, the rsp/r12 SIB, sizes.
    {"[rbp]", false, [](assembly& a) { a.load(8, false, rax, at(rbp, 0)); }, "48 8B 45 00"},
    {"[r13]", false, [](assembly& a) { a.load(8, false, rax, at(r13, 0)); }, "49 8B 45 00"},
    {"[rsp]", false, [](assembly& a) { a.load(8, false, rax, at(rsp, 0)); }, "48 8B 04 24"},
    {"[r12]", false, [](assembly& a) { a.load(8, false, rax, at(r12, 0)); }, "49 8B 04 24"},
    {"[rax+127]", false, [](assembly& a) { a.load(8, false, rax, at(rax, 127)); }, "48 8B 40 7F"},
    {"[rax-128]", false, [](assembly& a) { a.load(8, false, rax, at(rax, -128)); }, "48 8B 40 80"},
    {"[rax+128]", false, [](assembly& a) { a.load(8, false, rax, at(rax, 128)); }, "48 8B 80 80 00 00 00"},
    {"[rax-129]", false, [](assembly& a) { a.load(8, false, rax, at(rax, -129)); }, "48 8B 80 7F FF FF FF"},
    {"[r9+r10*8+16]", false, [](assembly& a) { a.load(8, false, rax, mem{r9, r10, 8, 16, false}); },
     "4B 8B 44 D1 10"},
    {"[rcx*4+0x100]", false, [](assembly& a) { a.load(8, false, rax, mem{none, rcx, 4, 0x100, false}); },
     "48 8B 04 8D 00 01 00 00"},
    {"absolute", false, [](assembly& a) { a.load(8, false, rax, absolute(0x401050)); },
     "48 8B 04 25 50 10 40 00"},
    // Thread words: GS first, then the legacy prefix, then REX.
    {"own 64-bit", false, [](assembly& a) { a.load(8, false, rax, own(24)); }, "65 48 8B 04 25 18 00 00 00"},
    {"own with 66", false, [](assembly& a) { a.store_imm_width(2, own(8), 7); },
     "65 66 C7 04 25 08 00 00 00 07 00"},
    {"own with F2", false, [](assembly& a) { a.movsd_load(1, own(16)); }, "65 F2 0F 10 0C 25 10 00 00 00"},
    {"no GS for register forms", false, [](assembly& a) { a.reg_op(0xF2, false, 0x0F, 0x58, 2, 0, 1, false); },
     "F2 0F 58 C1"},
    // Group-1 immediates.
    {"add rsp, 16", false, [](assembly& a) { a.alu_imm(0, rsp, 16); }, "48 83 C4 10"},
    {"and rax, 0x3FF", false, [](assembly& a) { a.alu_imm(4, rax, 0x3FF); }, "48 81 E0 FF 03 00 00"},
    {"cmp rax, 0x3FF", false, [](assembly& a) { a.alu_imm(7, rax, 0x3FF); }, "48 81 F8 FF 03 00 00"},
    {"cmp rcx, -1", false, [](assembly& a) { a.alu_imm(7, rcx, -1); }, "48 83 F9 FF"},
    {"sub r14, -129", false, [](assembly& a) { a.alu_imm(5, r14, -129); }, "49 81 EE 7F FF FF FF"},
    // Fixed instructions.
    {"syscall ud2 cpuid", false, [](assembly& a) { a.syscall(), a.ud2(), a.cpuid(); }, "0F 05 0F 0B 0F A2"},
    {"rep movsb, vzeroupper", false, [](assembly& a) { a.rep_movsb(), a.vzeroupper(); }, "F3 A4 C5 F8 77"},
    {"cqo; idiv rcx", false,
     [](assembly& a) {
       // REX.W with no register to extend is 48. Without it opcode 99 would be cdq, which extends
       // only eax into edx, and the 64-bit idiv would take a wrong upper half of its dividend.
       a.rex(true, 0, none, none, false);
       a.byte(0x99);
       // The 7 is no register here but the opcode extension in ModRM's reg field: F7 /7 is idiv.
       // With rcx as rm the byte is 11 111 001, or F9.
       a.reg_op(0, true, 0xF7, 0, 1, 7, rcx, false);
     },
     "48 99 48 F7 F9"},
    // Scalar SSE forms.
    {"movsd xmm5, [rbp-0x1F8]", false, [](assembly& a) { a.movsd_load(5, at(rbp, -0x1F8)); },
     "F2 0F 10 AD 08 FE FF FF"},
    {"movq xmm0, rsi", false, [](assembly& a) { a.sse_reg(0x66, true, 0x6E, 0, rsi, false); }, "66 48 0F 6E C6"},
    {"movsd [rdi+8], xmm9", false, [](assembly& a) { a.movsd_store(rdi_8, 9); }, "F2 44 0F 11 4F 08"},
    {"movss [r8], xmm1", false, [](assembly& a) { a.movss_store(at(r8, 0), 1); }, "F3 41 0F 11 08"},
    {"packed on xmm8, xmm9", false, [](assembly& a) { a.packed(0x101EF, 8, 9); }, "66 45 0F EF C1"},
    {"pshufb xmm1, xmm2", false, [](assembly& a) { a.packed(0x10200, 1, 2); }, "66 0F 38 00 CA"},
    {"roundsd xmm1, xmm10, 3", false, [](assembly& a) { a.packed_imm(0x1030B, 1, 10, 3); }, "66 41 0F 3A 0B CA 03"},
    // VEX forms.
    {"vmovq xmm0, r8", true, [](assembly& a) { a.sse_reg(0x66, true, 0x6E, 0, r8, false); }, "C4 C1 F9 6E C0"},
    {"vmovq rcx, xmm0", true, [](assembly& a) { a.sse_reg(0x66, true, 0x7E, 0, rcx, false); }, "C4 E1 F9 7E C1"},
    {"vmovdqu xmm5, [rdi]", true, [](assembly& a) { a.packed_mem(0x2016F, 5, at(rdi, 0)); }, "C5 FA 6F 2F"},
    {"vpxor xmm0, xmm0, xmm0", true, [](assembly& a) { a.packed(0x101EF, 0, 0); }, "C5 F9 EF C0"},
    {"vcvtss2sd x, x, y", true, [](assembly& a) { a.sse_reg(0xF3, false, 0x5A, 6, 7, true); }, "C5 CA 5A F7"},
    {"extended reg keeps two bytes", true, [](assembly& a) { a.packed(0x101EF, 8, 0); }, "C5 39 EF C0"},
    {"extended rm takes three", true, [](assembly& a) { a.packed(0x101EF, 0, 8); }, "C4 C1 79 EF C0"},
    {"extended index takes three", true, [](assembly& a) { a.packed_mem(0x2016F, 1, mem{rax, r9, 2, 0, false}); },
     "C4 A1 7A 6F 0C 48"},
    {"map 0F38 takes three", true, [](assembly& a) { a.packed(0x10200, 1, 2); }, "C4 E2 71 00 CA"},
    {"vmovdqa ymm3, ymm12", true, [](assembly& a) { a.vex(0x1016F, true, 3, 0, 12); }, "C4 C1 7D 6F DC"},
    {"vmovsd xmm2, [rax]", true, [](assembly& a) { a.movsd_load(2, at(rax, 0)); }, "C5 FB 10 10"},
    // Sized and locked forms.
    {"lock xadd [rdi], eax", false, [](assembly& a) { a.sized(4, true, true, 0xC0, 0xC1, rax, at(rdi, 0)); },
     "F0 0F C1 07"},
    {"lock xadd [rdi], ax", false, [](assembly& a) { a.sized(2, true, true, 0xC0, 0xC1, rax, at(rdi, 0)); },
     "66 F0 0F C1 07"},
    {"lock cmpxchg gs:[8], sil", false, [](assembly& a) { a.sized(1, true, true, 0xB0, 0xB1, rsi, own(8)); },
     "F0 65 40 0F B0 34 25 08 00 00 00"},
    {"xchg [r12], r9", false, [](assembly& a) { a.sized(8, false, false, 0x86, 0x87, r9, at(r12, 0)); },
     "4D 87 0C 24"},
    {"store imm 1", false, [](assembly& a) { a.store_imm_width(1, at(rax, 0), 0xAB); }, "C6 00 AB"},
    {"store imm 4", false, [](assembly& a) { a.store_imm_width(4, at(rax, 0), 5); }, "C7 00 05 00 00 00"},
    {"store imm 8", false, [](assembly& a) { a.store_imm_width(8, at(rax, 0), 0xFFFFFFFF); },
     "48 C7 00 FF FF FF FF"},
};

// Each row gets a fresh assembly, so neither bytes nor the avx setting carry over to the next. The
// check does not stop the loop, so one run names every row that differs.
TEST(Encoder, FormsEncodeToTheirBytes) {
  for (const bytes_case& c : cases) {
    assembly a;
    a.avx = c.avx;
    c.encode(a);
    EXPECT_EQ(hex(a.bytes), c.expected) << c.name;
  }
}

// A thread word reached through a VEX scalar store must still be GS-relative:
// without the override the store would hit the absolute address.
TEST(Encoder, VexScalarFormsKeepTheGsPrefix) {
  // In all of these own() is an absolute address: rm 4 calls for a SIB byte, SIB 25 means neither
  // base nor index, and four bytes of displacement follow. The 65 must stand before C5, since a
  // prefix cannot come between the VEX bytes and the opcode. Register 9 shows in the second VEX
  // byte, 7A in place of FA, because the R bit is stored inverted.
  struct {
    std::function<void(assembly&)> encode;
    const char* expected;
  } forms[] = {
      {[](assembly& a) { a.movsd_store(own(32), 5); }, "65 C5 FB 11 2C 25 20 00 00 00"},
      {[](assembly& a) { a.movsd_load(5, own(32)); }, "65 C5 FB 10 2C 25 20 00 00 00"},
      {[](assembly& a) { a.movss_store(own(32), 9); }, "65 C5 7A 11 0C 25 20 00 00 00"},
      {[](assembly& a) { a.movss_load(1, own(40)); }, "65 C5 FA 10 0C 25 28 00 00 00"},
      {[](assembly& a) { a.packed_mem(0x2017F, 0, own(48)); }, "65 C5 FA 7F 04 25 30 00 00 00"},
  };
  for (auto& f : forms) {
    assembly a;
    a.avx = true;
    f.encode(a);
    EXPECT_EQ(hex(a.bytes), f.expected);
  }
  // The legacy forms agree on the order: GS, then the mandatory prefix.
  assembly a;
  // Both stores go into one buffer, so the expected string is the two instructions end to end,
  // each opening with its own 65.
  a.movsd_store(own(32), 5);
  a.packed_mem(0x2017F, 0, own(48));
  EXPECT_EQ(hex(a.bytes), "65 F2 0F 11 2C 25 20 00 00 00 65 F3 0F 7F 04 25 30 00 00 00");
}

// The VEX form of an instruction must compute what its legacy form does:
// one-source instructions leave VEX.vvvv empty, while d op= s reads d.
TEST(Encoder, VexFormsReadTheOperandsOfTheLegacyForm) {
  // VEX.vvvv is stored inverted in bits 6 to 3 of the second byte of the C5 form. In D3 (1 1010 0
  // 11) the field 1010 names xmm5, the destination read as first source; in F9 (1 1111 0 01) the
  // field 1111 means no such operand. An instruction that has none is undefined if the field holds
  // anything else, so the two kinds must not be mixed up.
  struct {
    std::function<void(assembly&)> encode;
    const char* expected;
  } forms[] = {
      // vaddsd xmm5, xmm5, xmm6, not xmm5 = xmm0 + xmm6
      {[](assembly& a) { a.sse_reg(0xF2, false, 0x58, 5, 6, false); }, "C5 D3 58 EE"},
      // vmovq rbp, xmm5 (66 0F 7E has no second source)
      {[](assembly& a) { a.packed(0x101017E, 5, rbp); }, "C4 E1 F9 7E ED"},
      // vpshufd xmm1, xmm2, 0x1B
      {[](assembly& a) { a.packed_imm(0x10170, 1, 2, 0x1B); }, "C5 F9 70 CA 1B"},
      // vucomisd xmm5, xmm6
      {[](assembly& a) { a.sse_reg(0x66, false, 0x2E, 5, 6, false); }, "C5 F9 2E EE"},
      // vsqrtss xmm5, xmm5, xmm6 keeps the upper lanes of xmm5 like sqrtss
      {[](assembly& a) { a.packed(0x20151, 5, 6); }, "C5 D2 51 EE"},
      // vsqrtpd xmm5, xmm6
      {[](assembly& a) { a.packed(0x10151, 5, 6); }, "C5 F9 51 EE"},
  };
  for (auto& f : forms) {
    assembly a;
    a.avx = true;
    f.encode(a);
    EXPECT_EQ(hex(a.bytes), f.expected);
  }
}

// Piece sizes of the small copies: 15 = 8 + 4 + 2 + 1; 23 = 16 + 4 + 2 + 1;
// 128 = eight 16-byte pairs.
TEST(Encoder, SmallCopiesTakeTheLargestPieces) {
  // The pieces lie end to end, at offsets 0, 8, 12 and 14, which the displacements 08, 0C and 0E
  // show. Each is loaded into the scratch register rdx and stored before the next is loaded, so
  // one scratch is enough.
  assembly a;
  a.copy_small(at(rdi, 0), at(rsi, 0), 15, rdx, true);
  EXPECT_EQ(hex(a.bytes),
            "48 8B 16 48 89 17 "         // 8
            "8B 56 08 89 57 08 "         // 4
            "0F B7 56 0C 66 89 57 0C "   // 2
            "0F B6 56 0E 88 57 0E");     // 1
  assembly b;
  // The 16-byte piece goes through xmm0 with unaligned moves, and the rest through rdx at offsets
  // 16, 20 and 22 (10, 14 and 16 in hex).
  b.copy_small(at(rdi, 0), at(rsi, 0), 23, rdx, true);
  EXPECT_EQ(hex(b.bytes),
            "F3 0F 6F 06 F3 0F 7F 07 "
            "8B 56 10 89 57 10 0F B7 56 14 66 89 57 14 0F B6 56 16 88 57 16");
  assembly c;
  c.copy_small(at(rdi, 0), at(rsi, 0), 128, rdx, true);
  // A load and a store of 16 bytes take 4 bytes each at offset 0 and 5 each with a one-byte
  // displacement. The last offset, 112, still fits a signed byte, so the length is 8 + 70 = 78.
  EXPECT_EQ(c.length(), 8u + 7u * 10);  // eight pairs; the first has no displacement
  assembly d;
  // Here the scratch is the source's own base. That works for a single piece, as the load reads
  // its address before it overwrites rsi; a second piece would find the address gone.
  d.copy_small(at(rdi, 0), at(rsi, 0), 1, rsi, false);
  EXPECT_EQ(hex(d.bytes), "0F B6 36 40 88 37");  // the store of sil needs the plain REX
  assembly z;
  z.avx = true;
  // 19 = 16 + 2 + 1: xmm0 is cleared and stored at rbp-0x20 (E0), then immediate zeros go to
  // rbp-0x10 (F0) and rbp-0x0E (F2), so no general register is touched.
  z.zero_small(at(rbp, -0x20), 19);
  EXPECT_EQ(hex(z.bytes), "C5 F9 EF C0 C5 FA 7F 45 E0 66 C7 45 F0 00 00 C6 45 F2 00");
}

TEST(Encoder, JumpsCarryZeroDisplacementsUntilPatched) {
  assembly a;
  a.byte(0x90);
  // The result is the position of the 4-byte displacement, not of the instruction: the 90 is byte
  // 0 and the opcode 0F 84 bytes 1 and 2, so it is 3. Patching takes this position.
  uint64_t p = a.jcc(4);
  EXPECT_EQ(p, 3u);
  EXPECT_EQ(hex(a.bytes), "90 0F 84 00 00 00 00");
  // A displacement counts from the end of its own field, which is the end of the jump, so a target
  // of p + 4 is a distance of 0.
  a.patch(p, p + 4);
  EXPECT_EQ(a.get_u32(p), 0u);
  uint64_t j = a.jmp();
  uint64_t c = a.call();
  EXPECT_EQ(a.bytes[j - 1], 0xE9);
  EXPECT_EQ(a.bytes[c - 1], 0xE8);
  // Backward: two's complement of the distance.
  a.patch(c, 0);
  // The call's field is at 13 and ends at 17, so reaching 0 takes -17, stored as FFFFFFEF.
  EXPECT_EQ(a.get_u32(c), uint32_t(-int32_t(c + 4)));
  // Landing patches the jump to the current end of the code. The jump's field ends at 12 and the
  // code at 17, so the distance is 5, just over the call.
  a.land(j);
  EXPECT_EQ(a.get_u32(j), uint32_t(a.length() - (j + 4)));
  // Three fields have been patched by now, but logging was never turned on, so nothing is
  // recorded.
  EXPECT_TRUE(a.fixups.empty());
}

// The log is a flat list of pairs, position then target. Only the patch made while `logging` is
// set enters it; the later patch of the same field neither adds a pair nor changes the one
// recorded.
TEST(Encoder, PatchesAreLoggedOnlyWhileLogging) {
  assembly a;
  uint64_t p1 = a.jmp();
  a.patch(p1, 0);
  a.logging = true;
  uint64_t p2 = a.jmp();
  a.patch(p2, 100);
  a.logging = false;
  a.patch(p2, 0);
  // An assertion, since the two lines after it index the list and must not run on a shorter one.
  ASSERT_EQ(a.fixups.size(), 2u);
  EXPECT_EQ(a.fixups[0], p2);
  EXPECT_EQ(a.fixups[1], 100u);
}

TEST(Encoder, FixupsLandOnTheirTargets) {
  // Three "functions", each calling the others and jumping within itself;
  // starts are known only after all are written.
  assembly a;
  // Each entry pairs the position of a displacement with an index into a table of positions, not
  // with an address. So a jump can name a label that has no position yet, as long as the table is
  // complete when it is resolved.
  fixup_list calls, jumps;
  std::vector<uint64_t> starts;
  std::vector<uint64_t> labels;
  for (uint32_t f = 0; f < 3; f++) {
    a.align_to(16, 0xCC);
    starts.push_back(a.length());
    labels.push_back(a.length());
    // Function f owns labels 3f to 3f + 2. With its first just pushed the size is 3f + 1, so size
    // + 1 is its last, the one before the C3; for f = 0 that is label 2.
    jumps.add(a.jcc(5), uint32_t(labels.size() + 1));  // forward to the second label below
    // The remainder makes function 2 call function 0, so the calls between functions go backward
    // as well as forward.
    calls.add(a.call(), (f + 1) % 3);
    calls.add(a.call(), f);  // itself
    labels.push_back(a.length());
    // The size is now 3f + 2, so size - 2 is 3f, the label at the function's start.
    jumps.add(a.jmp(), uint32_t(labels.size() - 2));  // backward to the function's start
    labels.push_back(a.length());
    a.byte(0xC3);
  }
  // A function is 6 + 5 + 5 + 5 + 1 = 22 bytes long, so the second starts at 32, after ten bytes
  // of CC.
  EXPECT_EQ(starts[1] % 16, 0u);
  EXPECT_EQ(a.bytes[starts[1] - 1], 0xCC);
  a.logging = true;
  jumps.resolve(a, std::span<const uint64_t>(labels));
  // Two words a patch. This must be checked before the calls are resolved, since logging is still
  // on and their patches join the same list.
  EXPECT_EQ(a.fixups.size(), 2 * jumps.size());
  calls.resolve(a, std::span<const uint64_t>(starts));
  // Follows a patched field as the processor would: the end of the field plus the displacement.
  // The cast to a signed 32-bit value is what lets a backward distance subtract.
  auto reached = [&](uint64_t at) { return int64_t(at + 4) + int32_t(a.get_u32(at)); };
  for (size_t i = 0; i < calls.size(); i++) EXPECT_EQ(reached(calls.at[i]), int64_t(starts[calls.target[i]]));
  for (size_t i = 0; i < jumps.size(); i++) EXPECT_EQ(reached(jumps.at[i]), int64_t(labels[jumps.target[i]]));
  // Positions given as 32-bit starts resolve the same way.
  std::vector<uint32_t> narrow(starts.begin(), starts.end());
  // The copy's fields already hold their distances. Resolving stores each distance anew and does
  // not add to what is there, so the bytes must stay the same.
  assembly b = a;
  calls.resolve(b, std::span<const uint32_t>(narrow));
  EXPECT_EQ(b.bytes, a.bytes);
}

TEST(Encoder, FixupWordsTakeTheirTargetsValue) {
  fixup_list refs;
  // The EE filler shows what is written: bytes 0 to 3 and 6 to 9 change, and the rest must keep
  // it. The second word is on purpose not at a multiple of 4. Each word takes the value itself,
  // low byte first, not a distance.
  std::vector<uint8_t> info(12, 0xEE);
  refs.add(0, 2);
  refs.add(6, 0);
  std::vector<uint32_t> values = {0x11223344, 0, 0xA0B0C0D0};
  refs.resolve_words(info, values);
  EXPECT_EQ(hex(info), "D0 C0 B0 A0 EE EE 44 33 22 11 EE EE");
}

TEST(Encoder, RawServices) {
  assembly a;
  a.byte(1);
  // With no filler given the padding is zeros: seven of them after the single byte.
  a.align_to(8);
  EXPECT_EQ(a.length(), 8u);
  a.u64(0x0102030405060708);
  // Overwrites the first four bytes in place, the 01 and three of the zeros, and leaves the length
  // as it was.
  a.set_u32(0, 0xDEADBEEF);
  EXPECT_EQ(hex(a.bytes), "EF BE AD DE 00 00 00 00 08 07 06 05 04 03 02 01");
  // The length is already 16, so this must add nothing, not another whole block.
  a.align_to(16);
  EXPECT_EQ(a.length(), 16u);
  // Closing gives the memory back as well as the contents; clearing the vector alone would leave
  // its capacity.
  a.close();
  EXPECT_EQ(a.length(), 0u);
  EXPECT_EQ(a.bytes.capacity(), 0u);
}

}  // namespace
