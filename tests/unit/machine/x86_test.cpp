// The machine's encoder: its chosen forms as exact bytes, and every form
// swept over the registers and displacements it is used with, checked
// against the disassembler.
#include "machine/x86.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../binary/amd64/oracle.h"

namespace {

using machine::machine_code;
using namespace oracle;

// Each case gets a new, empty machine_code, so its bytes start at offset 0 and owe nothing to the
// case before. The bytes are returned by value and outlive the local `o`.
std::vector<uint8_t> encoded(const std::function<void(machine_code&)>& f) {
  machine_code o;
  f(o);
  return o.bytes();
}

// One call and the exact bytes it must append. An empty `bytes` is a real expectation: the call
// emits nothing, as when movaps copies a register to itself.
struct bytes_case {
  const char* what;
  std::function<void(machine_code&)> encode;
  std::vector<uint8_t> bytes;
};

// The cases sit where the encoder has to change form. A base whose low three bits are 5 (rbp, r13)
// cannot go without a displacement, so even [rbp] ends in a zero byte; one whose low bits are 4
// (rsp, r12) needs the extra index byte 0x24. Displacements from -128 to 127 take one byte, and
// 128 or -129 take four.
TEST(MachineCode, ChosenForms) {
  using namespace machine::x86;
  // mov_imm has three lengths: 0xFFFFFFFF fits the 5-byte move to eax, which clears the upper
  // half; -1 takes 7 bytes, sign-extended from 32 bits; 2^32 fits neither and takes all 10.
  // Storing sil needs the bare 0x40 prefix, since without it register number 6 means dh; al needs
  // none.
  const bytes_case cases[] = {
      {"mov rax, [rbp]", [](machine_code& o) { o.load(rax, rbp, 0); }, {0x48, 0x8B, 0x45, 0x00}},
      {"mov rax, [r13]", [](machine_code& o) { o.load(rax, r13, 0); }, {0x49, 0x8B, 0x45, 0x00}},
      {"mov rax, [rsp]", [](machine_code& o) { o.load(rax, rsp, 0); }, {0x48, 0x8B, 0x04, 0x24}},
      {"mov rax, [r12+8]", [](machine_code& o) { o.load(rax, r12, 8); }, {0x49, 0x8B, 0x44, 0x24, 0x08}},
      {"disp 127", [](machine_code& o) { o.load(rcx, rbx, 127); }, {0x48, 0x8B, 0x4B, 0x7F}},
      {"disp -128", [](machine_code& o) { o.load(rcx, rbx, -128); }, {0x48, 0x8B, 0x4B, 0x80}},
      {"disp 128", [](machine_code& o) { o.load(rcx, rbx, 128); }, {0x48, 0x8B, 0x8B, 0x80, 0, 0, 0}},
      {"disp -129", [](machine_code& o) { o.load(rcx, rbx, -129); }, {0x48, 0x8B, 0x8B, 0x7F, 0xFF, 0xFF, 0xFF}},
      {"mov eax, 0xFFFFFFFF", [](machine_code& o) { o.mov_imm(rax, 0xFFFFFFFF); }, {0xB8, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"mov rax, -1", [](machine_code& o) { o.mov_imm(rax, ~uint64_t(0)); },
       {0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"mov r10, 2^32", [](machine_code& o) { o.mov_imm(r10, uint64_t(1) << 32); },
       {0x49, 0xBA, 0, 0, 0, 0, 1, 0, 0, 0}},
      {"sub rsp, 0x28", [](machine_code& o) { o.alu_imm(alu_sub, rsp, 0x28); }, {0x48, 0x83, 0xEC, 0x28}},
      {"add r14, 0x20000", [](machine_code& o) { o.alu_imm(alu_add, r14, 0x20000); },
       {0x49, 0x81, 0xC6, 0x00, 0x00, 0x02, 0x00}},
      {"mov [rbx+8], sil", [](machine_code& o) { o.store_narrow(1, rbx, 8, rsi); }, {0x40, 0x88, 0x73, 0x08}},
      {"mov [rbx+8], al", [](machine_code& o) { o.store_narrow(1, rbx, 8, rax); }, {0x88, 0x43, 0x08}},
      {"movaps xmm3, xmm3", [](machine_code& o) { o.movaps(3, 3); }, {}},
      {"push r12", [](machine_code& o) { o.push(r12); }, {0x41, 0x54}},
      {"pop r15", [](machine_code& o) { o.pop(r15); }, {0x41, 0x5F}},
      {"call r10", [](machine_code& o) { o.call_reg(r10); }, {0x41, 0xFF, 0xD2}},
      {"call rax", [](machine_code& o) { o.call_reg(rax); }, {0xFF, 0xD0}},
      {"lea rdx, [rbp+rcx*4]", [](machine_code& o) { o.lea_index(rdx, rbp, rcx, 2); }, {0x48, 0x8D, 0x54, 0x8D, 0x00}},
      {"test eax, eax", [](machine_code& o) { o.test_status(); }, {0x85, 0xC0}},
      {"set rax on b", [](machine_code& o) { o.set_rax(cc_b); }, {0x0F, 0x92, 0xC0, 0x0F, 0xB6, 0xC0}},
      {"setnp cl", [](machine_code& o) { o.set_low(cc_np, rcx); }, {0x0F, 0x9B, 0xC1}},
      {"movw [rbx+2], 0x1234", [](machine_code& o) { o.store_narrow_imm(2, rbx, 2, 0x1234); },
       {0x66, 0xC7, 0x43, 0x02, 0x34, 0x12}},
  };
  // EXPECT rather than ASSERT, so one wrong form does not hide the others.
  for (const bytes_case& c : cases) EXPECT_EQ(encoded(c.encode), c.bytes) << c.what;
}

TEST(MachineCode, JumpsLandAndReach) {
  machine_code o;
  // Condition 2 is "below", hence 0x0F 0x82. The result is what `land` takes later to fill in the
  // distance, which is not known yet.
  uint64_t at = o.jcc(2);
  // Ten one-byte nops to jump over: the jump fills bytes 0 to 5, the code then ends at 16, and 16
  // - 6 gives the displacement 10.
  for (int i = 0; i < 10; ++i) o.byte(0x90);
  o.land(at);
  EXPECT_EQ(std::vector<uint8_t>(o.bytes().begin(), o.bytes().begin() + 6),
            (std::vector<uint8_t>{0x0F, 0x82, 10, 0, 0, 0}));
  // A backward jump to the start.
  uint64_t back = o.jmp();
  // `back` is the offset of the four displacement bytes, not of the opcode. The processor counts
  // from the end of the instruction, so reaching offset 0 takes -(back + 4): with the opcode at
  // 16, `back` is 17 and the displacement -21.
  o.reach(back, 0);
  int32_t disp = 0;
  // Copied out with memcpy because the field lies at an odd offset, where an int32_t may not be
  // read directly.
  std::memcpy(&disp, o.bytes().data() + back, 4);
  EXPECT_EQ(disp, -static_cast<int32_t>(back + 4));
}

// Texts of the operands as the disassembler writes them.
std::string at_text(uint8_t base, int64_t disp) {
  // A zero displacement is left out of the text unless the base's low bits are 5: those bases
  // carry a zero byte in the encoding, and the disassembler prints it.
  std::string s;
  if (disp != 0 || (base & 7) == 5) s = signed_hex(disp);
  return s + "(" + q(base) + ")";
}
std::string x(uint8_t r) { return "%xmm" + std::to_string(r); }

// Collects many instructions in one buffer, with the text expected for each, so that a test hands
// everything to a single check_listing at its end.
struct machine_sweep {
  machine_code o;
  std::vector<listed> list;
  void add(std::string text, const std::function<void(machine_code&)>& f) {
    // The start is taken before `f` runs and the end after it, so an entry covers exactly the
    // bytes `f` appended. An `f` that appends nothing would leave a text with no instruction
    // behind it.
    uint64_t s = o.length();
    f(o);
    list.push_back({s, o.length(), std::move(text)});
  }
};

// Both sides of each limit of the one-byte form: 0x7F and -0x80 still fit, 0x80 and -0x81 do not.
// The last value has four different bytes, so a wrong byte order would show.
const int64_t displacements[] = {0, 8, 0x7F, -0x80, 0x80, -0x81, 0x12345678};

// Expected texts put the source first and the destination last, while most of the encoder's calls
// name the destination first; the operands therefore look swapped between a text and its call.
TEST(MachineCode, IntegerFormsDisassemble) {
  using namespace machine::x86;
  machine_sweep s;
  // Indexed by the alu_ constants, which are the operation numbers inside the instruction: sub is
  // 5, cmp is 7. adc and sbb are not swept but must stay, or the later names would shift.
  const char* const groups[8] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
  // All sixteen registers, because 8 to 15 need an extra prefix bit and 4, 5, 12 and 13 are
  // special as bases.
  for (uint8_t r = 0; r < 16; ++r) {
    for (uint8_t base = 0; base < 16; ++base)
      for (int64_t d : displacements) {
        const std::string m = at_text(base, d);
        s.add("mov " + m + "," + q(r), [&](machine_code& o) { o.load(r, base, d); });
        s.add("mov " + q(r) + "," + m, [&](machine_code& o) { o.store(base, d, r); });
        s.add("lea " + m + "," + q(r), [&](machine_code& o) { o.lea(r, base, d); });
        // Raw opcodes fix the direction: 0x03 and 0x3B have the register as first operand and
        // memory as second. The 0x29 used for registers below goes the other way, with `r` as the
        // destination in the r/m field.
        s.add("add " + m + "," + q(r), [&](machine_code& o) { o.alu_mem(0x03, r, base, d); });
        s.add("cmp " + m + "," + q(r), [&](machine_code& o) { o.alu_mem(0x3B, r, base, d); });
        s.add("imul " + m + "," + q(r), [&](machine_code& o) { o.imul_mem(r, base, d); });
      }
    for (uint8_t other = 0; other < 16; ++other) {
      s.add("mov " + q(other) + "," + q(r), [&](machine_code& o) { o.mov(r, other); });
      s.add("sub " + q(other) + "," + q(r), [&](machine_code& o) { o.alu(0x29, r, other); });
      // test gives the same flags either way round, but the text shows which register went into
      // which field, so the order still matters here.
      s.add("test " + q(other) + "," + q(r), [&](machine_code& o) { o.test(r, other); });
      s.add("imul " + q(other) + "," + q(r), [&](machine_code& o) { o.imul(r, other); });
      s.add("imul $0x12345," + q(other) + "," + q(r), [&](machine_code& o) { o.imul_imm(r, other, 0x12345); });
      s.add("cmovne " + q(other) + "," + q(r), [&](machine_code& o) { o.cmov(cc_ne, r, other); });
      s.add("popcnt " + q(other) + "," + q(r), [&](machine_code& o) { o.bits(0xF3, 0x0FB8, r, other); });
      // Prefix 0 means none. It matters: with 0xF3 the same opcode is lzcnt on processors that
      // have it.
      s.add("bsr " + q(other) + "," + q(r), [&](machine_code& o) { o.bits(0, 0x0FBD, r, other); });
      // rsp cannot be an index, as its number there means "no index". r12 shares the low bits but
      // is told apart by a prefix bit, so it stays in the sweep.
      if (other != rsp) {
        // The scale is passed as a power of two: 2 is printed as 4, as in "lea
        // 0x0(%rbp,%rcx,4),%rdx".
        for (uint8_t scale = 0; scale < 4; ++scale) {
          std::string d = (r & 7) == 5 ? "0x0" : "";
          s.add("lea " + d + "(" + q(r) + "," + q(other) + "," + std::to_string(1 << scale) + ")," + q(rdx),
                [&](machine_code& o) { o.lea_index(rdx, r, other, scale); });
        }
      }
    }
    // The values straddle the one-byte immediate: 1, -1 and 0x7F fit, while 0x80, -0x81 and 0x1000
    // need four bytes.
    for (uint8_t g : {alu_add, alu_or, alu_and, alu_sub, alu_xor, alu_cmp})
      for (int64_t v : {int64_t(1), int64_t(-1), int64_t(0x7F), int64_t(0x80), int64_t(-0x81), int64_t(0x1000)})
        s.add(std::string(groups[g]) + " " + imm(v, 8) + "," + q(r), [&](machine_code& o) { o.alu_imm(g, r, v); });
    s.add("shl %cl," + q(r), [&](machine_code& o) { o.shift_cl(sh_shl, r); });
    s.add("sar %cl," + q(r), [&](machine_code& o) { o.shift_cl(sh_sar, r); });
    s.add("shr $0x3f," + q(r), [&](machine_code& o) { o.shift_imm(sh_shr, r, 63); });
    s.add("neg " + q(r), [&](machine_code& o) { o.unary(un_neg, r); });
    s.add("not " + q(r), [&](machine_code& o) { o.unary(un_not, r); });
    s.add("idiv " + q(r), [&](machine_code& o) { o.unary(un_idiv, r); });
    // Bit 63 is the sign of a double held in an integer register.
    s.add("btc $0x3f," + q(r), [&](machine_code& o) { o.flip_sign(r); });
    s.add("bswap " + q(r), [&](machine_code& o) { o.bswap(r); });
    s.add("push " + q(r), [&](machine_code& o) { o.push(r); });
    s.add("pop " + q(r), [&](machine_code& o) { o.pop(r); });
    s.add("call *" + q(r), [&](machine_code& o) { o.call_reg(r); });
    for (uint64_t v : {uint64_t(0), uint64_t(0xFFFFFFFF), ~uint64_t(0), uint64_t(1) << 40}) {
      // Follows mov_imm's choice of form: up to 0xFFFFFFFF the text names the 32-bit register, -1
      // is a sign-extended move, and 2^40 needs movabs. Zero is a plain mov too, which leaves the
      // flags alone where an xor would not.
      std::string text = v <= 0xFFFFFFFF ? "mov " + imm(int64_t(v), 4) + "," + gpr(4, r)
                         : v == ~uint64_t(0) ? "mov " + imm(-1, 8) + "," + q(r)
                                             : "movabs " + imm(int64_t(v), 8) + "," + q(r);
      s.add(text, [&](machine_code& o) { o.mov_imm(r, v); });
    }
  }
  // Only al, cl, dl and bl: set_low is swept over the registers whose low byte needs no prefix.
  for (uint8_t cc = 0; cc < 16; ++cc)
    for (uint8_t r = 0; r < 4; ++r) {
      // In the order of the processor's condition numbers, so `cc` is the index: 2 is "b", 5 is
      // "ne".
      const char* const names[16] = {"o", "no", "b", "ae", "e", "ne", "be", "a",
                                     "s", "ns", "p", "np", "l", "ge", "le", "g"};
      s.add(std::string("set") + names[cc] + " " + gpr(1, r), [&](machine_code& o) { o.set_low(cc, r); });
    }
  s.add("cqto", [](machine_code& o) { o.cqo(); });
  s.add("test %eax,%eax", [](machine_code& o) { o.test_status(); });
  // No dollar sign, so the number is an address to read from, not a value. This form with a full
  // 64-bit address exists only for the accumulator.
  s.add("movabs 0x1122334455667788,%rax", [](machine_code& o) { o.load_rax_absolute(0x1122334455667788); });
  s.add("ret", [](machine_code& o) { o.ret(); });
  check_listing(s.o.bytes(), s.list);
}

TEST(MachineCode, NarrowAndVectorFormsDisassemble) {
  using namespace machine::x86;
  machine_sweep s;
  for (uint8_t base = 0; base < 16; ++base)
    for (int64_t d : displacements) {
      const std::string m = at_text(base, d);
      // The instruction holds just 32 bits of the value and sign-extends them, so -1 comes out as
      // 64 set bits.
      s.add("movq $0xffffffffffffffff," + m, [&](machine_code& o) { o.store_imm(base, d, -1); });
      s.add("cmpq $0x0," + m, [&](machine_code& o) { o.alu_mem_imm(alu_cmp, base, d, 0); });
      s.add("movb $0x7f," + m, [&](machine_code& o) { o.store_narrow_imm(1, base, d, 0x7F); });
      s.add("movw $0xfffe," + m, [&](machine_code& o) { o.store_narrow_imm(2, base, d, 0xFFFE); });
      s.add("movl $0x12345678," + m, [&](machine_code& o) { o.store_narrow_imm(4, base, d, 0x12345678); });
      // The 1 after the opcode picks the operation: 0xFF with 1 is a decrement, and `true` makes
      // it 64 bits wide.
      s.add("decq " + m, [&](machine_code& o) { o.op_mem(0, true, 0xFF, 1, base, d); });
      for (uint8_t r = 0; r < 16; ++r) {
        // The bare prefix also comes when only the base is 4 to 7: harmless, and
        // the disassembler names it.
        const char* bare = r < 4 && base >= 4 && base < 8 ? "rex " : "";
        // For example, al stored at (%rsp) reads "rex mov %al,(%rsp)". For registers 4 to 7 the
        // prefix is what names spl to dil, and from 8 up it carries a register bit, so no separate
        // "rex" is printed.
        s.add(bare + ("mov " + gpr(1, r) + "," + m), [&](machine_code& o) { o.store_narrow(1, base, d, r); });
        s.add("mov " + gpr(2, r) + "," + m, [&](machine_code& o) { o.store_narrow(2, base, d, r); });
        s.add("mov " + gpr(4, r) + "," + m, [&](machine_code& o) { o.store_narrow(4, base, d, r); });
        // Zero-extending loads name the 32-bit register, since writing it clears the upper half.
        // Sign-extending ones pass `true` for the full 64 bits.
        s.add("movzbl " + m + "," + gpr(4, r), [&](machine_code& o) { o.load_narrow(false, 0x0FB6, r, base, d); });
        s.add("movzwl " + m + "," + gpr(4, r), [&](machine_code& o) { o.load_narrow(false, 0x0FB7, r, base, d); });
        s.add("movsbq " + m + "," + q(r), [&](machine_code& o) { o.load_narrow(true, 0x0FBE, r, base, d); });
        s.add("movswq " + m + "," + q(r), [&](machine_code& o) { o.load_narrow(true, 0x0FBF, r, base, d); });
        s.add("movslq " + m + "," + q(r), [&](machine_code& o) { o.load_narrow(true, 0x63, r, base, d); });
        s.add("mov " + m + "," + gpr(4, r), [&](machine_code& o) { o.load_narrow(false, 0x8B, r, base, d); });
        // The prefix picks the type, 0xF2 for double and 0xF3 for single; 0x0F10 loads and 0x0F11
        // stores, with the register argument in the same place for both.
        s.add("movsd " + m + "," + x(r), [&](machine_code& o) { o.sse_mem(0xF2, 0x0F10, r, base, d); });
        s.add("movsd " + x(r) + "," + m, [&](machine_code& o) { o.sse_mem(0xF2, 0x0F11, r, base, d); });
        s.add("movss " + m + "," + x(r), [&](machine_code& o) { o.sse_mem(0xF3, 0x0F10, r, base, d); });
        s.add("movss " + x(r) + "," + m, [&](machine_code& o) { o.sse_mem(0xF3, 0x0F11, r, base, d); });
        s.add("cvtsd2ss " + m + "," + x(r), [&](machine_code& o) { o.sse_mem(0xF2, 0x0F5A, r, base, d); });
        s.add("addsd " + m + "," + x(r), [&](machine_code& o) { o.sse_mem(0xF2, 0x0F58, r, base, d); });
      }
    }
  for (uint8_t r = 0; r < 16; ++r) {
    // The two offsets cover both displacement sizes: 0x20 fits one byte, 0xA0 is past 127 and
    // takes four.
    s.add("movdqu " + x(r) + ",0x20(%rsp)", [&](machine_code& o) { o.save_xmm(r, 0x20); });
    s.add("movdqu 0xa0(%rsp)," + x(r), [&](machine_code& o) { o.restore_xmm(r, 0xA0); });
    for (uint8_t other = 0; other < 16; ++other) {
      // Equal registers are skipped because movaps then emits nothing, and the list would hold a
      // text without bytes.
      if (r != other) s.add("movaps " + x(other) + "," + x(r), [&](machine_code& o) { o.movaps(r, other); });
      s.add("ucomisd " + x(other) + "," + x(r), [&](machine_code& o) { o.sse_reg(0x66, 0x0F2E, r, other); });
      s.add("sqrtsd " + x(other) + "," + x(r), [&](machine_code& o) { o.sse_reg(0xF2, 0x0F51, r, other); });
      s.add("subss " + x(other) + "," + x(r), [&](machine_code& o) { o.sse_reg(0xF3, 0x0F5C, r, other); });
      // The same opcode as cvtsd2ss above: the prefix names the source type, so 0xF3 converts from
      // single to double.
      s.add("cvtss2sd " + x(other) + "," + x(r), [&](machine_code& o) { o.sse_reg(0xF3, 0x0F5A, r, other); });
      // movq carries the bits over unchanged, whereas the two cvt forms below convert the number,
      // cvttsd2si by cutting off the fraction.
      s.add("movq " + q(other) + "," + x(r), [&](machine_code& o) { o.movq_to_xmm(r, other); });
      s.add("movq " + x(other) + "," + q(r), [&](machine_code& o) { o.movq_from_xmm(r, other); });
      s.add("cvtsi2sd " + q(other) + "," + x(r), [&](machine_code& o) { o.cvtsi2sd(r, other); });
      s.add("cvttsd2si " + x(other) + "," + q(r), [&](machine_code& o) { o.cvttsd2si(r, other); });
    }
  }
  check_listing(s.o.bytes(), s.list);
}

}  // namespace
