// The named small forms: exact bytes of the forms selection relies on, and a
// sweep of every form over all registers against the disassembler.
#include "binary/amd64/assembly.h"
#include "oracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

using namespace amd64;
using namespace oracle;


struct bytes_case {
  const char* name;
  bool avx;
  std::function<void(assembly&)> encode;
  const char* expected;
};

TEST(Forms, EncodeToTheirBytes) {
  // Several rows pin special cases of the encoding. A byte operand in sil needs a bare REX (40),
  // as register 6 without one means dh. A base of r13 needs a displacement even when it is 0,
  // since mod 00 with rm 5 means an address without a base. A base of r12 needs a SIB byte, since
  // rm 4 announces one. And imul takes 5 as one byte (6B) but 1000 as four (69, E8 03 00 00).
  const bytes_case cases[] = {
      {"sete sil forces REX", false, [](assembly& a) { a.setcc(cc::e, rsi); }, "40 0F 94 C6"},
      {"setl r9b", false, [](assembly& a) { a.setcc(cc::l, r9); }, "41 0F 9C C1"},
      {"setb bl", false, [](assembly& a) { a.setcc(cc::b, rbx); }, "0F 92 C3"},
      {"cmovne rax, r10", false, [](assembly& a) { a.cmov(cc::ne, rax, r10); }, "49 0F 45 C2"},
      {"cmovg r8, [rbp-8]", false, [](assembly& a) { a.cmov(cc::g, r8, at(rbp, -8)); }, "4C 0F 4F 45 F8"},
      {"test rbx, rbx", false, [](assembly& a) { a.test(rbx, rbx); }, "48 85 DB"},
      {"sub r8, rax", false, [](assembly& a) { a.alu_reg(alu::sub, r8, rax); }, "49 29 C0"},
      {"xor [rdi+8], r11", false, [](assembly& a) { a.alu_mem(alu::xor_, at(rdi, 8), r11); }, "4C 31 5F 08"},
      {"cmp rcx, -1", false, [](assembly& a) { a.alu_imm(alu::cmp, rcx, -1); }, "48 83 F9 FF"},
      {"shl rax, 3", false, [](assembly& a) { a.shift_imm(shift::shl, rax, 3); }, "48 C1 E0 03"},
      {"sar r11, cl", false, [](assembly& a) { a.shift_cl(shift::sar, r11); }, "49 D3 FB"},
      {"neg rdi", false, [](assembly& a) { a.group3(unary::neg, rdi); }, "48 F7 DF"},
      {"cqo; idiv rcx", false, [](assembly& a) { a.cqo(), a.group3(unary::idiv, rcx); }, "48 99 48 F7 F9"},
      {"div r14", false, [](assembly& a) { a.group3(unary::div, r14); }, "49 F7 F6"},
      {"imul rax, rcx", false, [](assembly& a) { a.imul(rax, rcx); }, "48 0F AF C1"},
      {"imul rdx, rsi, 5", false, [](assembly& a) { a.imul_imm(rdx, rsi, 5); }, "48 6B D6 05"},
      {"imul rdx, rsi, 1000", false, [](assembly& a) { a.imul_imm(rdx, rsi, 1000); }, "48 69 D6 E8 03 00 00"},
      {"mov [rbp-8], r12", false, [](assembly& a) { a.store64(at(rbp, -8), r12); }, "4C 89 65 F8"},
      {"lea rdi, [rbp-0x40]", false, [](assembly& a) { a.lea(rdi, at(rbp, -0x40)); }, "48 8D 7D C0"},
      {"mov rax, [rbx]", false, [](assembly& a) { a.load64(rax, at(rbx, 0)); }, "48 8B 03"},
      {"mov rax, [r13] takes a zero disp8", false, [](assembly& a) { a.load64(rax, at(r13, 0)); }, "49 8B 45 00"},
      {"mov rax, [rbp+0x1000]", false, [](assembly& a) { a.load64(rax, at(rbp, 0x1000)); }, "48 8B 85 00 10 00 00"},
      {"mov r9d, [r12+8] takes a SIB", false, [](assembly& a) { a.load(4, false, r9, at(r12, 8)); }, "45 8B 4C 24 08"},
      {"movzx esi, byte [rsp]", false, [](assembly& a) { a.load(1, false, rsi, at(rsp, 0)); }, "0F B6 34 24"},
      {"mov rbx, gs:[24]", false, [](assembly& a) { a.load64(rbx, own(24)); }, "65 48 8B 1C 25 18 00 00 00"},
      {"rep stosb", false, [](assembly& a) { a.rep_stosb(); }, "F3 AA"},
      {"movaps xmm5, xmm12", false, [](assembly& a) { a.movaps(5, 12); }, "41 0F 28 EC"},
      {"movq xmm0, rsi", false, [](assembly& a) { a.movq_to_xmm(0, rsi); }, "66 48 0F 6E C6"},
      {"movq rcx, xmm0", false, [](assembly& a) { a.movq_to_gpr(rcx, 0); }, "66 48 0F 7E C1"},
      {"vmovq rcx, xmm0", true, [](assembly& a) { a.movq_to_gpr(rcx, 0); }, "C4 E1 F9 7E C1"},
      {"vmovq xmm0, r8", true, [](assembly& a) { a.movq_to_xmm(0, r8); }, "C4 C1 F9 6E C0"},
      {"movdqa xmm6, xmm5", false, [](assembly& a) { a.movdqa(6, 5, false); }, "66 0F 6F F5"},
      {"vmovdqa ymm6, ymm5", true, [](assembly& a) { a.movdqa(6, 5, true); }, "C5 FD 6F F5"},
      {"cvtsd2ss xmm1, xmm2", false, [](assembly& a) { a.cvtsd2ss(1, 2); }, "F2 0F 5A CA"},
      {"vcvtss2sd xmm6, xmm6, xmm7", true, [](assembly& a) { a.cvtss2sd(6, 7); }, "C5 CA 5A F7"},
      {"ucomisd xmm5, xmm6", false, [](assembly& a) { a.ucomisd(5, 6); }, "66 0F 2E EE"},
  };
  for (const bytes_case& c : cases) {
    assembly a;
    // Must be set before the encoder runs, because it decides between the legacy and the VEX bytes
    // of the vector forms.
    a.avx = c.avx;
    c.encode(a);
    EXPECT_EQ(objdump_oracle::spaced_hex(a.bytes), c.expected) << c.name;
  }
}

// The operand as the disassembler prints it, displacement before the base in parentheses. Index
// and scale are not looked at, so it serves only operands without an index.
std::string text_of(const mem& m) {
  if (m.base == none) return hex(uint32_t(m.disp));
  // rbp and r13 (5 and 13, both 5 in the low three bits) cannot be encoded without a displacement,
  // so a zero is printed for them too; other bases print none.
  std::string s = m.disp != 0 || (m.base & 7) == 5 ? signed_hex(m.disp) : "";
  return s + "(" + q(m.base) + ")";
}

TEST(Forms, EveryRegisterDisassemblesAsMeant) {
  // Gathers all instructions in one buffer, each with its start, its end and the text it should
  // disassemble to, so that the whole sweep is compared in one go at the end.
  struct sweep_ {
    assembly a;
    std::vector<listed> list;
    // Runs the encoder at once and does not keep it, which is why the lambdas below may capture
    // loop variables by reference.
    void add(std::string text, const std::function<void(assembly&)>& encode) {
      uint64_t s = a.length();
      encode(a);
      list.push_back({s, a.length(), std::move(text)});
    }
  } s;
  // Indexed by the opcode extension of group 3. Extensions 0 and 1 are forms of test, which take
  // an immediate, so they have no name here and the loop starts at 2.
  const char* const group3_names[8] = {nullptr, nullptr, "not", "neg", "mul", "imul", "div", "idiv"};
  for (reg d = 0; d < 16; d++) {
    for (uint8_t c = 0; c < 16; c++)
      s.add("set" + std::string(conditions[c]) + " " + gpr(1, d), [&](assembly& a) { a.setcc(cc(c), d); });
    for (uint8_t n = 2; n < 8; n++)
      s.add(std::string(group3_names[n]) + " " + q(d), [&](assembly& a) { a.group3(unary(n), d); });
    // The extensions of rol, ror, shl, shr and sar. 2 and 3 rotate through the carry, and 6 is a
    // second encoding of shl that a disassembler need not tell apart from 4.
    for (uint8_t n : {0, 1, 4, 5, 7}) {
      s.add(std::string(shifts[n]) + " " + imm(5, 1) + "," + q(d), [&](assembly& a) { a.shift_imm(shift(n), d, 5); });
      s.add(std::string(shifts[n]) + " %cl," + q(d), [&](assembly& a) { a.shift_cl(shift(n), d); });
    }
    // As d runs, every register serves once as base, and the displacement goes from -200 to 160 in
    // steps of 24. So both sizes occur: -128 at d = 3 takes one byte, 136 at d = 14 takes four.
    mem m = at(reg((d + 5) % 16), int32_t(d) * 24 - 200);
    s.add("mov " + q(d) + "," + text_of(m), [&](assembly& a) { a.store64(m, d); });
    s.add("lea " + text_of(m) + "," + q(d), [&](assembly& a) { a.lea(d, m); });
    s.add("imul " + text_of(m) + "," + q(d), [&](assembly& a) { a.imul(d, m); });
    for (reg r = 0; r < 16; r++) {
      // For a fixed d, the 16 values of r meet each condition once and, with the next line, each
      // of the 8 operations twice. That covers them without another loop over every pair of
      // registers.
      uint8_t c = uint8_t((d + r) % 16);
      alu n = alu((d * 3 + r) % 8);
      s.add("cmov" + std::string(conditions[c]) + " " + q(r) + "," + q(d), [&](assembly& a) { a.cmov(cc(c), d, r); });
      s.add("test " + q(r) + "," + q(d), [&](assembly& a) { a.test(d, r); });
      s.add(std::string(alus[uint8_t(n)]) + " " + q(r) + "," + q(d), [&](assembly& a) { a.alu_reg(n, d, r); });
      s.add(std::string(alus[uint8_t(n)]) + " " + q(r) + "," + text_of(m), [&](assembly& a) { a.alu_mem(n, m, r); });
      s.add("imul " + q(r) + "," + q(d), [&](assembly& a) { a.imul(d, r); });
      // Odd registers get -100, which fits the one-byte immediate, and even ones 0x12345, which
      // needs four bytes, so both opcodes of the form are swept.
      int32_t v = (r & 1) ? -100 : 0x12345;
      s.add("imul " + imm(v, 8) + "," + q(r) + "," + q(d), [&](assembly& a) { a.imul_imm(d, r, v); });
    }
  }
  s.add("cqto", [](assembly& a) { a.cqo(); });
  s.add("rep stos %al,%es:(%rdi)", [](assembly& a) { a.rep_stosb(); });
  for (bool avx : {false, true}) {
    // Switched in mid-buffer: the general-register forms above were written with the setting a new
    // assembly has, and from here each round writes all vector forms in one encoding.
    s.a.avx = avx;
    std::string v = avx ? "v" : "";
    for (reg x = 0; x < 16; x++)
      for (reg y = 0; y < 16; y++) {
        s.add(v + "movaps " + xmm(y) + "," + xmm(x), [&](assembly& a) { a.movaps(x, y); });
        s.add(v + "movq " + q(y) + "," + xmm(x), [&](assembly& a) { a.movq_to_xmm(x, y); });
        s.add(v + "movq " + xmm(x) + "," + q(y), [&](assembly& a) { a.movq_to_gpr(y, x); });
        s.add(v + "movdqa " + xmm(y) + "," + xmm(x), [&](assembly& a) { a.movdqa(x, y, false); });
        if (avx) s.add("vmovdqa " + ymm(y) + "," + ymm(x), [&](assembly& a) { a.movdqa(x, y, true); });
        // The VEX conversions name one more source, which supplies the upper bits of the result.
        // It must be the destination itself to act as the legacy form does, so x is printed twice.
        std::string merged = avx ? xmm(x) + "," : "";
        s.add(v + "cvtss2sd " + xmm(y) + "," + merged + xmm(x), [&](assembly& a) { a.cvtss2sd(x, y); });
        s.add(v + "cvtsd2ss " + xmm(y) + "," + merged + xmm(x), [&](assembly& a) { a.cvtsd2ss(x, y); });
        s.add(v + "ucomisd " + xmm(y) + "," + xmm(x), [&](assembly& a) { a.ucomisd(x, y); });
      }
  }
  check_listing(s.a.bytes, s.list);
}

}  // namespace
