// Two-operand operations and the conditional select: the bytes and the
// disassembly of each form, the trap sites they leave, and the values the
// sequences compute on the processor against the optimizer's folds.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "bench.h"
#include "compiler/optimizer/folds.h"
#include "native/native/select.h"

namespace {

namespace ir = compiler::intermediate;
using namespace bench_stand;
using ir::op;
using ir::vt;
using native::loc;

// Gives v no register: the selector has to encode the constant as an immediate or load it itself,
// which is what the immediate cases below depend on.
uint32_t remade(stand& t, uint32_t v) {
  t.place(v, loc::remade_of(v));
  return v;
}
// The zero is only a defining value. Placement in r makes the forms treat it as a register
// operand, so no case may expect the 0 to show up in its bytes.
uint32_t word_in(stand& t, amd64::reg r) {
  uint32_t v = t.bl.word(0);
  t.place(v, loc::in_gpr(r));
  return v;
}
// A word that no constant defines, in r.
uint32_t loaded_in(stand& t, amd64::reg r) {
  // The load is never selected. It exists so that v's definition is something other than a
  // constant, which matters where the selector looks at how an operand was defined, as with the
  // masked shift counts.
  uint32_t v = t.bl.load(ir::access::i64, word_in(t, amd64::rdx), 0);
  t.place(v, loc::in_gpr(r));
  return v;
}
uint32_t real_in(stand& t, uint8_t x) {
  uint32_t v = t.bl.real(0);
  t.place(v, loc::in_xmm(x));
  return v;
}

// a k b with a in rdi, b (a register or a remade constant) and the result
// placed in `to`.
void words(stand& t, native::selector& s, op k, uint32_t a, uint32_t b, loc to) {
  // An empty `to` (loc{}) stands for a result nobody reads; the cases for unread operations pass
  // exactly that.
  uint32_t v = t.bl.binary(k, a, b);
  t.place(v, to);
  select_def(t, s, v);
}

// Comparing bits instead of doubles keeps 0.0 apart from -0.0 and lets a NaN equal itself.
constexpr uint64_t bits_of(double d) { return std::bit_cast<uint64_t>(d); }

TEST(Arithmetic, IntegerForms) {
  // Each row gives a name, whether VEX encodings are used, the code that builds and selects, the
  // expected bytes and their disassembly. Changing an encoding means updating both of the last
  // two.
  const form_case cases[] = {
      {"add in place", false, [](stand& t, native::selector& s) {
         // The result shares a's register, so the two-operand add needs no move before it.
         words(t, s, op::add, word_in(t, amd64::rbx), word_in(t, amd64::rsi), loc::in_gpr(amd64::rbx));
       }, "48 01 F3", "add %rsi,%rbx"},
      {"add of a register and 2^31 - 1 is one lea", false, [](stand& t, native::selector& s) {
         // 2^31 - 1 is the largest displacement an address can hold, since displacements are
         // signed 32-bit values. The case below is one past that limit.
         words(t, s, op::add, word_in(t, amd64::rsi), remade(t, t.bl.word(0x7FFFFFFF)), loc::in_gpr(amd64::rbx));
       }, "48 8D 9E FF FF FF 7F", "lea 0x7fffffff(%rsi),%rbx"},
      {"add of 2^31 falls to the general form", false, [](stand& t, native::selector& s) {
         // As a sign-extended 32-bit immediate 0x80000000 would become -2^31, so it goes through
         // ecx, where a 32-bit move clears the upper half.
         words(t, s, op::add, word_in(t, amd64::rsi), remade(t, t.bl.word(0x80000000)), loc::in_gpr(amd64::rbx));
       }, "48 89 F3 B9 00 00 00 80 48 01 CB", "mov %rsi,%rbx; mov $0x80000000,%ecx; add %rcx,%rbx"},
      {"add of two registers into a third", false, [](stand& t, native::selector& s) {
         // r13 appears as the index, not the base. A base of r13 cannot be encoded without a
         // displacement, so swapping the two would cost a byte.
         words(t, s, op::add, word_in(t, amd64::rsi), word_in(t, amd64::r13), loc::in_gpr(amd64::rdi));
       }, "4A 8D 3C 2E", "lea (%rsi,%r13,1),%rdi"},
      {"b + a with a in the result's register is applied in place", false, [](stand& t, native::selector& s) {
         // Addition commutes, so b already sitting in rbx lets a be added to it. Copying a into
         // rbx first would destroy b.
         words(t, s, op::add, word_in(t, amd64::rsi), word_in(t, amd64::rbx), loc::in_gpr(amd64::rbx));
       }, "48 01 F3", "add %rsi,%rbx"},
      {"sub of a constant into another register is one lea; in place it stays a sub", false,
       [](stand& t, native::selector& s) {
         // The lea adds the negated constant: subtracting 1 becomes a displacement of -1, and
         // subtracting -0x7FFFFFFF becomes +0x7FFFFFFF, the largest that fits.
         words(t, s, op::sub, word_in(t, amd64::rbx), remade(t, t.bl.word(1)), loc::in_gpr(amd64::rdi));
         words(t, s, op::sub, word_in(t, amd64::rsi), remade(t, t.bl.word(uint64_t(-0x7FFFFFFF))),
               loc::in_gpr(amd64::rdi));
         // With source and destination the same there is no move to save, so the plain subtraction
         // is kept.
         words(t, s, op::sub, word_in(t, amd64::rsi), remade(t, t.bl.word(2)), loc::in_gpr(amd64::rsi));
       }, "48 8D 7B FF 48 8D BE FF FF FF 7F 48 83 EE 02",
       "lea -0x1(%rbx),%rdi; lea 0x7fffffff(%rsi),%rdi; sub $0x2,%rsi"},
      {"sub of -2^31 falls to the general form", false, [](stand& t, native::selector& s) {
         // Negating -2^31 gives 2^31, which no displacement can hold. The constant itself still
         // fits a sign-extended immediate, so a move and a sub do the work without a scratch
         // register.
         words(t, s, op::sub, word_in(t, amd64::rsi), remade(t, t.bl.word(uint64_t(-0x80000000LL))),
               loc::in_gpr(amd64::rdi));
       }, "48 89 F7 48 81 EF 00 00 00 80", "mov %rsi,%rdi; sub $0xffffffff80000000,%rdi"},
      {"a - b with b in the result's register goes through rax", false, [](stand& t, native::selector& s) {
         // Subtraction does not commute, and moving a into rbx would overwrite b before it is
         // read. The difference is built in rax and moved at the end.
         words(t, s, op::sub, word_in(t, amd64::rsi), word_in(t, amd64::rbx), loc::in_gpr(amd64::rbx));
       }, "48 89 F0 48 29 D8 48 89 C3", "mov %rsi,%rax; sub %rbx,%rax; mov %rax,%rbx"},
      {"immediates of -128 and 128", false, [](stand& t, native::selector& s) {
         // -128 is the lowest value of a sign-extended byte immediate, giving a 4-byte
         // instruction. The 128 on the next line is just outside that range and takes the 7-byte
         // form with a 32-bit immediate.
         words(t, s, op::band, word_in(t, amd64::rdi), remade(t, t.bl.word(uint64_t(-128))), loc::in_gpr(amd64::rdi));
         words(t, s, op::bxor, word_in(t, amd64::rdi), remade(t, t.bl.word(128)), loc::in_gpr(amd64::rdi));
       }, "48 83 E7 80 48 81 F7 80 00 00 00", "and $0xffffffffffffff80,%rdi; xor $0x80,%rdi"},
      {"masks of the low 32, 16 and 8 bits, on either side, are zero-extending moves", false,
       [](stand& t, native::selector& s) {
         // 0xFFFFFFFF has no sign-extended 32-bit immediate form. Writing a 32-bit register clears
         // the upper half, so the move alone performs the mask.
         words(t, s, op::band, word_in(t, amd64::rsi), remade(t, t.bl.word(0xFFFFFFFF)), loc::in_gpr(amd64::rbx));
         words(t, s, op::band, remade(t, t.bl.word(0xFFFF)), word_in(t, amd64::r9), loc::in_gpr(amd64::rbx));
         words(t, s, op::band, word_in(t, amd64::rsi), remade(t, t.bl.word(0xFF)), loc::in_gpr(amd64::rsi));
         // 0x1FF covers nine bits, which matches no register width, so it stays an ordinary and.
         // This guards against treating every low mask as a zero-extending move.
         words(t, s, op::band, word_in(t, amd64::rsi), remade(t, t.bl.word(0x1FF)), loc::in_gpr(amd64::rbx));
       }, "8B DE 41 0F B7 D9 40 0F B6 F6 48 89 F3 48 81 E3 FF 01 00 00",
       "mov %esi,%ebx; movzwl %r9w,%ebx; movzbl %sil,%esi; mov %rsi,%rbx; and $0x1ff,%rbx"},
      {"bor of a slot operand into a slot result", false, [](stand& t, native::selector& s) {
         // Slot 2 is addressed at -0x20 and slot 4 at -0x30 from rbp, so slots lie 8 bytes apart
         // going down. The slot operand is read straight from memory, while the result is built in
         // rax and then stored.
         uint32_t b = t.bl.word(0);
         t.in_slot(b, 2);
         uint32_t v = t.bl.binary(op::bor, word_in(t, amd64::r9), b);
         t.in_slot(v, 4);
         select_def(t, s, v);
       }, "4C 89 C8 48 0B 45 E0 48 89 45 D0", "mov %r9,%rax; or -0x20(%rbp),%rax; mov %rax,-0x30(%rbp)"},
      {"an add folded with a shift by 3 and a cell", false, [](stand& t, native::selector& s) {
         t.body().cells.push_back({});
         uint32_t c = remade(t, t.bl.cell_address(0));
         // The shift gets no place because its work is absorbed by the address: a shift by 3 is
         // the index scale of 8.
         uint32_t sh = t.bl.binary(op::shl, word_in(t, amd64::r12), remade(t, t.bl.word(3)));
         uint32_t v = t.bl.binary(op::add, c, sh);
         t.place(v, loc::in_gpr(amd64::rsi));
         // The columns are sized once the last instruction exists, and before folded is written by
         // instruction index.
         t.size_columns();
         t.folded[inst_of(t, sh)] = 1;
         // The cell's distance below rbp: 0x40 here becomes the displacement -0x40 in the lea.
         s.cells = {0x40};
         select_def(t, s, v);
       }, "4A 8D 74 E5 C0", "lea -0x40(%rbp,%r12,8),%rsi"},
      {"a cell plus a word, either way round and into the word's own register, is one lea", false,
       [](stand& t, native::selector& s) {
         t.body().cells.push_back({});
         uint32_t c = remade(t, t.bl.cell_address(0));
         uint32_t i = word_in(t, amd64::r11);
         uint32_t v = t.bl.binary(op::add, c, i), w = t.bl.binary(op::add, i, c);
         // v goes into the register that holds i. A lea reads its operands before it writes, so no
         // scratch register is needed.
         t.place(v, loc::in_gpr(amd64::r11));
         t.place(w, loc::in_gpr(amd64::rsi));
         // 0x130 is 304, too far for a byte displacement, so both instructions carry the 32-bit
         // one.
         s.cells = {0x130};
         select_def(t, s, v);
         select_def(t, s, w);
       }, "4E 8D 9C 1D D0 FE FF FF 4A 8D B4 1D D0 FE FF FF",
       "lea -0x130(%rbp,%r11,1),%r11; lea -0x130(%rbp,%r11,1),%rsi"},
      {"an unread add, division by 7 and shift emit nothing", false, [](stand& t, native::selector& s) {
         // The divisor is a constant other than zero, so the divisions here cannot fault and may
         // vanish when unread. With a divisor in a register the division stays, as the unsigned
         // case in DivisionAndShiftForms shows.
         uint32_t x = word_in(t, amd64::rdi), seven = remade(t, t.bl.word(7));
         for (op k : {op::add, op::divs, op::remu, op::shl, op::mul, op::lts, op::ltsu})
           words(t, s, k, x, seven, loc{});
       }, "", ""},
      {"mul with b in the result's register", false, [](stand& t, native::selector& s) {
         // Multiplication commutes, so b in the result's register is multiplied by a in place.
         words(t, s, op::mul, word_in(t, amd64::rsi), word_in(t, amd64::rbx), loc::in_gpr(amd64::rbx));
       }, "48 0F AF DE", "imul %rsi,%rbx"},
      {"mul by a constant on the left", false, [](stand& t, native::selector& s) {
         // 10 is split as 5 * 2: the lea forms x + 4x and the shift doubles it, so x = 3 goes 15,
         // then 30. The constant on the left is treated like one on the right.
         words(t, s, op::mul, remade(t, t.bl.word(10)), word_in(t, amd64::rsi), loc::in_gpr(amd64::rbx));
       }, "48 8D 1C B6 48 C1 E3 01", "lea (%rsi,%rsi,4),%rbx; shl $0x1,%rbx"},
  };
  check_forms(cases);
}

// Calls multiply_by directly, with the source always in rsi. Factors 2, 3, 5 and 9 suit one lea,
// powers of two a shift, and a product such as 12 = 3 * 4 a lea and a shift; the other factors
// listed fall back to imul, zero and negatives included.
TEST(Arithmetic, MultiplicationByConstants) {
  struct {
    int64_t c;
    amd64::reg dst;
    const char* listing;
  } cases[] = {
      {1, amd64::rsi, ""},
      {1, amd64::rbx, "mov %rsi,%rbx"},
      {2, amd64::rbx, "lea (%rsi,%rsi,1),%rbx"},
      {8, amd64::rbx, "mov %rsi,%rbx; shl $0x3,%rbx"},
      {12, amd64::rbx, "lea (%rsi,%rsi,2),%rbx; shl $0x2,%rbx"},
      {9, amd64::rbx, "lea (%rsi,%rsi,8),%rbx"},
      {7, amd64::rbx, "imul $0x7,%rsi,%rbx"},
      {0, amd64::rbx, "imul $0x0,%rsi,%rbx"},
      {-4, amd64::rbx, "imul $0xfffffffffffffffc,%rsi,%rbx"},
      {1000, amd64::rbx, "imul $0x3e8,%rsi,%rbx"},
  };
  for (const auto& c : cases) {
    stand t;
    native::selector s = t.make();
    s.multiply_by(c.dst, amd64::rsi, c.c);
    EXPECT_EQ(listing_of(t.text.bytes), c.listing) << c.c;
    // Byte 0 is the REX prefix, so byte 1 is the opcode. 0x6B takes a byte immediate, and the
    // listing alone cannot tell it from the longer form.
    if (c.c == 7 || c.c == 0 || c.c == -4) {
      EXPECT_EQ(t.text.bytes[1], 0x6B) << c.c;
    }
    // 1000 does not fit a signed byte, so the opcode must be the one with a 32-bit immediate.
    if (c.c == 1000) {
      EXPECT_EQ(t.text.bytes[1], 0x69);
    }
  }
}

TEST(Arithmetic, DivisionAndShiftForms) {
  const form_case cases[] = {
      {"signed division by a variable guards -1, dividing by the divisor's own register", false,
       [](stand& t, native::selector& s) {
         // The smallest word divided by -1 overflows the quotient and makes idiv fault. A divisor
         // of -1 therefore takes the neg branch, where the smallest word wraps to itself, and
         // other divisors jump over it to the real division.
         words(t, s, op::divs, word_in(t, amd64::rdi), word_in(t, amd64::rsi), loc::in_gpr(amd64::rbx));
       }, "48 89 F8 48 83 FE FF 0F 85 08 00 00 00 48 F7 D8 E9 05 00 00 00 48 99 48 F7 FE 48 89 C3",
       "mov %rdi,%rax; cmp $0xffffffffffffffff,%rsi; jne 0x15; neg %rax; jmp 0x1a; cqto; idiv %rsi; mov %rax,%rbx"},
      {"signed remainder by a variable", false, [](stand& t, native::selector& s) {
         // Any word leaves remainder 0 when divided by -1, so the guarded branch puts zero in edx,
         // the register in which idiv leaves its remainder. Both paths then share the final move.
         words(t, s, op::rems, word_in(t, amd64::rdi), word_in(t, amd64::rsi), loc::in_gpr(amd64::rbx));
       }, "48 89 F8 48 83 FE FF 0F 85 0A 00 00 00 BA 00 00 00 00 E9 05 00 00 00 48 99 48 F7 FE 48 89 D3",
       "mov %rdi,%rax; cmp $0xffffffffffffffff,%rsi; jne 0x17; mov $0x0,%edx; jmp 0x1c; cqto; idiv %rsi; "
       "mov %rdx,%rbx"},
      {"unsigned division, also when unread", false, [](stand& t, native::selector& s) {
         // The divisor could be zero at run time, so the division is kept for its fault although
         // the result has no place. Only the final move disappears.
         words(t, s, op::divu, word_in(t, amd64::rdi), word_in(t, amd64::rsi), loc{});
       }, "48 89 F8 BA 00 00 00 00 48 F7 F6", "mov %rdi,%rax; mov $0x0,%edx; div %rsi"},
      {"a divisor in rdx, which the division overwrites, goes to rcx first", false,
       [](stand& t, native::selector& s) {
         // div takes its dividend from rdx:rax, so rdx must be zeroed first. A divisor left there
         // would be lost and the division would fault on zero.
         words(t, s, op::divu, word_in(t, amd64::rdi), word_in(t, amd64::rdx), loc::in_gpr(amd64::rbx));
       }, "48 89 D1 48 89 F8 BA 00 00 00 00 48 F7 F1 48 89 C3",
       "mov %rdx,%rcx; mov %rdi,%rax; mov $0x0,%edx; div %rcx; mov %rax,%rbx"},
      {"signed division by -1 never divides", false, [](stand& t, native::selector& s) {
         // A constant -1 needs no run-time guard: the quotient is a neg, the remainder a plain
         // zero, and the overflowing idiv never appears.
         uint32_t m1 = remade(t, t.bl.word(uint64_t(-1)));
         words(t, s, op::divs, word_in(t, amd64::rdi), m1, loc::in_gpr(amd64::rbx));
         words(t, s, op::rems, word_in(t, amd64::rdi), m1, loc::in_gpr(amd64::rbx));
       },
       "48 89 FB 48 F7 DB BB 00 00 00 00",
       "mov %rdi,%rbx; neg %rbx; mov $0x0,%ebx"},
      {"signed division by 7 multiplies", false, [](stand& t, native::selector& s) {
         // The multiplier times 7 is 2^65 + 3, so the high half of the product is about 2x/7. It
         // is halved, then its sign bit is added to round toward zero. For x = 7 the high half is
         // 2, giving 1; for x = -7 it is -3, shifted to -2, plus 1 gives -1.
         words(t, s, op::divs, word_in(t, amd64::rdi), remade(t, t.bl.word(7)), loc::in_gpr(amd64::rbx));
       },
       "48 B8 25 49 92 24 49 92 24 49 48 F7 EF 48 C1 FA 01 48 89 D3 48 C1 EB 3F 48 01 D3",
       "movabs $0x4924924924924925,%rax; imul %rdi; sar $0x1,%rdx; mov %rdx,%rbx; shr $0x3f,%rbx; "
       "add %rdx,%rbx"},
      {"signed division by 2, apart and in place", false, [](stand& t, native::selector& s) {
         // An arithmetic shift rounds down, so the sign bit is added first to round toward zero:
         // -3 becomes -2 and then -1. In place, the sign bit goes through rax because rbx still
         // holds the dividend.
         uint32_t two = remade(t, t.bl.word(2));
         words(t, s, op::divs, word_in(t, amd64::rdi), two, loc::in_gpr(amd64::rbx));
         words(t, s, op::divs, word_in(t, amd64::rbx), two, loc::in_gpr(amd64::rbx));
       },
       "48 89 FB 48 C1 EB 3F 48 01 FB 48 C1 FB 01 48 89 D8 48 C1 E8 3F 48 01 C3 48 C1 FB 01",
       "mov %rdi,%rbx; shr $0x3f,%rbx; add %rdi,%rbx; sar $0x1,%rbx; mov %rbx,%rax; shr $0x3f,%rax; "
       "add %rax,%rbx; sar $0x1,%rbx"},
      {"signed remainder by 8 and by -8", false, [](stand& t, native::selector& s) {
         // A negative x is biased by 7 (the sign spread over the word, then shifted right by 61),
         // rounded to a multiple of 8 and subtracted from x. For -13: -6, then -8, and -13 + 8 =
         // -5. The remainder takes the dividend's sign, so a divisor of -8 gives the same bytes.
         words(t, s, op::rems, word_in(t, amd64::rdi), remade(t, t.bl.word(8)), loc::in_gpr(amd64::rbx));
         words(t, s, op::rems, word_in(t, amd64::rdi), remade(t, t.bl.word(uint64_t(-8))), loc::in_gpr(amd64::rbx));
       },
       "48 89 FA 48 C1 FA 3F 48 C1 EA 3D 48 01 FA 48 83 E2 F8 48 89 FB 48 29 D3 48 89 FA 48 C1 FA "
       "3F 48 C1 EA 3D 48 01 FA 48 83 E2 F8 48 89 FB 48 29 D3",
       "mov %rdi,%rdx; sar $0x3f,%rdx; shr $0x3d,%rdx; add %rdi,%rdx; and $0xfffffffffffffff8,%rdx; "
       "mov %rdi,%rbx; sub %rdx,%rbx; mov %rdi,%rdx; sar $0x3f,%rdx; shr $0x3d,%rdx; add %rdi,%rdx; "
       "and $0xfffffffffffffff8,%rdx; mov %rdi,%rbx; sub %rdx,%rbx"},
      {"unsigned remainder by 10 and division by 14", false, [](stand& t, native::selector& s) {
         // The quotient comes from a multiply and a shift by 3; quotient * 10 is then subtracted
         // from x.
         words(t, s, op::remu, word_in(t, amd64::rdi), remade(t, t.bl.word(10)), loc::in_gpr(amd64::rbx));
         // 14 is even, so x is halved first and the rest is a division by 7 with a 64-bit
         // multiplier. For x = 28: 14, a high half of 4, then 2.
         words(t, s, op::divu, word_in(t, amd64::rdi), remade(t, t.bl.word(14)), loc::in_gpr(amd64::rbx));
       },
       "48 B8 CD CC CC CC CC CC CC CC 48 F7 E7 48 C1 EA 03 48 6B D2 0A 48 89 FB 48 29 D3 48 89 F8 "
       "48 C1 E8 01 48 BA 25 49 92 24 49 92 24 49 48 F7 E2 48 C1 EA 01 48 89 D3",
       "movabs $0xcccccccccccccccd,%rax; mul %rdi; shr $0x3,%rdx; imul $0xa,%rdx,%rdx; mov %rdi,%rbx; "
       "sub %rdx,%rbx; mov %rdi,%rax; shr $0x1,%rax; movabs $0x4924924924924925,%rdx; mul %rdx; "
       "shr $0x1,%rdx; mov %rdx,%rbx"},
      {"unsigned division by a divisor above 2^63 compares", false, [](stand& t, native::selector& s) {
         // As an unsigned word this is 2^64 - 3. It fits into any dividend at most once, so the
         // quotient is just x >= d, and the remainder is x - d, or x itself when the subtraction
         // borrows. The xor that clears rax comes before the cmp because it changes the flags.
         uint32_t big = remade(t, t.bl.word(uint64_t(-3)));
         words(t, s, op::divu, word_in(t, amd64::rdi), big, loc::in_gpr(amd64::rbx));
         words(t, s, op::remu, word_in(t, amd64::rdi), big, loc::in_gpr(amd64::rbx));
       },
       "48 C7 C2 FD FF FF FF 48 31 C0 48 39 D7 0F 93 C0 48 89 C3 48 C7 C2 FD FF FF FF 48 89 F8 48 "
       "29 D0 48 0F 42 C7 48 89 C3",
       "mov $0xfffffffffffffffd,%rdx; xor %rax,%rax; cmp %rdx,%rdi; setae %al; mov %rax,%rbx; "
       "mov $0xfffffffffffffffd,%rdx; mov %rdi,%rax; sub %rdx,%rax; cmovb %rdi,%rax; mov %rax,%rbx"},
      {"constant shifts: by 64, by 70 signed, by 0, by 5", false, [](stand& t, native::selector& s) {
         // The processor uses only the low six bits of a count, so 64 would act as 0 and 70 as 6.
         // The selector settles these itself: a left shift by 64 gives zero, a signed shift by 70
         // becomes one by 63, and a shift by 0 is only a move.
         uint32_t x = word_in(t, amd64::rdi);
         words(t, s, op::shl, x, remade(t, t.bl.word(64)), loc::in_gpr(amd64::rbx));
         words(t, s, op::shrs, x, remade(t, t.bl.word(70)), loc::in_gpr(amd64::rbx));
         words(t, s, op::shl, x, remade(t, t.bl.word(0)), loc::in_gpr(amd64::rbx));
         words(t, s, op::shru, x, remade(t, t.bl.word(5)), loc::in_gpr(amd64::rbx));
       }, "BB 00 00 00 00 48 89 FB 48 C1 FB 3F 48 89 FB 48 89 FB 48 C1 EB 05",
       "mov $0x0,%ebx; mov %rdi,%rbx; sar $0x3f,%rbx; mov %rdi,%rbx; mov %rdi,%rbx; shr $0x5,%rbx"},
      {"variable shift counts of 64 or more", false, [](stand& t, native::selector& s) {
         // A count of 64 or more must fill the word with the sign, while sar by cl would use the
         // count modulo 64. The test is unsigned, so a count with the top bit set is large as
         // well.
         words(t, s, op::shrs, word_in(t, amd64::rdi), word_in(t, amd64::rsi), loc::in_gpr(amd64::rbx));
       }, "48 89 F1 48 89 F8 48 83 F9 40 0F 82 09 00 00 00 48 C1 F8 3F E9 03 00 00 00 48 D3 F8 48 89 C3",
       "mov %rsi,%rcx; mov %rdi,%rax; cmp $0x40,%rcx; jb 0x19; sar $0x3f,%rax; jmp 0x1c; sar %cl,%rax; "
       "mov %rax,%rbx"},
      {"a count masked by 63 needs no guard", false, [](stand& t, native::selector& s) {
         // The count is at most 63 whatever the load returns, so the compare and branch can go.
         // The band itself is not selected; only its definition is consulted. The mask stands on
         // the left here and on the right in the next case.
         uint32_t count = t.bl.binary(op::band, remade(t, t.bl.word(63)), loaded_in(t, amd64::r8));
         t.place(count, loc::in_gpr(amd64::rsi));
         words(t, s, op::shl, word_in(t, amd64::rdi), count, loc::in_gpr(amd64::rbx));
       }, "48 89 F1 48 89 F8 48 D3 E0 48 89 C3", "mov %rsi,%rcx; mov %rdi,%rax; shl %cl,%rax; mov %rax,%rbx"},
      {"a count masked by 64 keeps its guard", false, [](stand& t, native::selector& s) {
         // Masking with 64 leaves 0 or 64, and 64 is precisely a count that the processor would
         // take as 0. A constant mask alone is not enough: it has to keep the count below 64.
         uint32_t count = t.bl.binary(op::band, loaded_in(t, amd64::r8), remade(t, t.bl.word(64)));
         t.place(count, loc::in_gpr(amd64::rsi));
         words(t, s, op::shru, word_in(t, amd64::rdi), count, loc::in_gpr(amd64::rbx));
       }, "48 89 F1 48 89 F8 48 83 F9 40 0F 82 0A 00 00 00 B8 00 00 00 00 E9 03 00 00 00 48 D3 E8 48 89 C3",
       "mov %rsi,%rcx; mov %rdi,%rax; cmp $0x40,%rcx; jb 0x1a; mov $0x0,%eax; jmp 0x1d; shr %cl,%rax; "
       "mov %rax,%rbx"},
  };
  check_forms(cases);
}

TEST(Arithmetic, AConstantZeroDivisorTrapsWithoutLoading) {
  for (op k : {op::divs, op::divu, op::rems, op::remu}) {
    // The outcome is the same whether or not the result is read, since the trap is an effect of
    // its own.
    for (bool read : {true, false}) {
      stand t;
      uint32_t x = word_in(t, amd64::rdi), zero = remade(t, t.bl.word(0));
      uint32_t v = t.bl.binary(k, x, zero);
      t.place(v, read ? loc::in_gpr(amd64::rbx) : loc{});
      native::selector s = t.make();
      select_def(t, s, v);
      // One jump with a 32-bit distance still zero. Neither x nor the divisor is loaded, because
      // the trap does not depend on them.
      EXPECT_EQ(hex_of(t.text.bytes), "E9 00 00 00 00");
      ASSERT_EQ(s.traps.size(), 1u);
      EXPECT_EQ(s.traps[0].code, 6u);
      // The distance begins after the one opcode byte, so the patch position is 1. It is the place
      // to fill in once the trap's target is known.
      EXPECT_EQ(s.traps[0].patch, 1u);
      EXPECT_EQ(s.traps[0].index, inst_of(t, v));
    }
  }
}

TEST(Comparisons, ConditionsAndForms) {
  struct compare_case {
    const char* name;
    std::function<amd64::cc(stand&, native::selector&)> run;
    amd64::cc expected;
    const char* listing;
  };
  // The inner lambda copies k, constant_left and c, since it runs after the outer call has
  // returned.
  auto cmp = [](op k, bool constant_left, uint64_t c) {
    return [=](stand& t, native::selector& s) {
      uint32_t x = word_in(t, amd64::rsi), k5 = remade(t, t.bl.word(c));
      uint32_t v = constant_left ? t.bl.binary(k, k5, x) : t.bl.binary(k, x, k5);
      t.size_columns();
      // The loop below makes the selector before the case builds its instructions, so each case
      // renews it once the body is complete.
      t.renew(s);
      const ir::inst& in = t.body().insts[inst_of(t, v)];
      return s.compare(inst_of(t, v), k, t.body().operands[in.args], t.body().operands[in.args + 1]);
    };
  };
  // compare returns the condition to test after the instruction it emits. A constant on the left
  // moves to the right and the condition is mirrored, so 5 < x becomes x > 5. Comparing with zero
  // uses test, which clears the carry: "below" then never holds, "below or equal" shrinks to
  // "equal", and 0 <u x to "not equal".
  const compare_case cases[] = {
      {"x < 5", cmp(op::lts, false, 5), amd64::cc::l, "cmp $0x5,%rsi"},
      {"5 < x swaps", cmp(op::lts, true, 5), amd64::cc::g, "cmp $0x5,%rsi"},
      {"5 <u x swaps", cmp(op::ltu, true, 5), amd64::cc::a, "cmp $0x5,%rsi"},
      {"x <=u 0 is x = 0", cmp(op::leu, false, 0), amd64::cc::e, "test %rsi,%rsi"},
      {"x <u 0 is never", cmp(op::ltu, false, 0), amd64::cc::b, "test %rsi,%rsi"},
      {"0 <u x is x != 0", cmp(op::ltu, true, 0), amd64::cc::ne, "test %rsi,%rsi"},
      {"x = 2^40 loads the constant", cmp(op::eq, false, uint64_t(1) << 40), amd64::cc::e,
       "movabs $0x10000000000,%rcx; cmp %rcx,%rsi"},
      {"constant against constant: no swap", [](stand& t, native::selector& s) {
         // With constants on both sides a swap gains nothing: one has to be loaded anyway, so the
         // left goes to eax and the right stays an immediate.
         uint32_t x = remade(t, t.bl.word(3)), y = remade(t, t.bl.word(4));
         uint32_t v = t.bl.binary(op::les, x, y);
         t.size_columns();
         t.renew(s);
         return s.compare(inst_of(t, v), op::les, x, y);
       }, amd64::cc::le, "mov $0x3,%eax; cmp $0x4,%rax"},
      {"x != x on a real", [](stand& t, native::selector& s) {
         // A real differs from itself only when it is NaN, and ucomisd reports that in the parity
         // flag, so one condition is enough.
         uint32_t x = real_in(t, 9);
         uint32_t v = t.bl.binary(op::fne, x, x);
         t.size_columns();
         t.renew(s);
         return s.compare(inst_of(t, v), op::fne, x, x);
       }, amd64::cc::p, "ucomisd %xmm9,%xmm9"},
      {"a < b on reals compares b with a", [](stand& t, native::selector& s) {
         // An unordered ucomisd sets the carry, so testing a against b for "below" would hold for
         // NaN. Comparing b with a and asking for "above" needs the carry clear, so NaN gives
         // false.
         uint32_t x = real_in(t, 5), y = real_in(t, 6);
         uint32_t v = t.bl.binary(op::flt, x, y);
         t.size_columns();
         t.renew(s);
         return s.compare(inst_of(t, v), op::flt, x, y);
       }, amd64::cc::a, "ucomisd %xmm5,%xmm6"},
  };
  for (const compare_case& c : cases) {
    stand t;
    native::selector s = t.make();
    EXPECT_EQ(c.run(t, s), c.expected) << c.name;
    EXPECT_EQ(listing_of(t.text.bytes), c.listing) << c.name;
  }
}

TEST(Comparisons, ResultForms) {
  const form_case cases[] = {
      {"lts into rsi takes sil", false, [](stand& t, native::selector& s) {
         // sil can be named only with a REX prefix, here the 40 byte. Without it the same encoding
         // would mean dh.
         words(t, s, op::lts, word_in(t, amd64::rdi), word_in(t, amd64::rbx), loc::in_gpr(amd64::rsi));
       }, "48 39 DF 40 0F 9C C6 40 0F B6 F6", "cmp %rbx,%rdi; setl %sil; movzbl %sil,%esi"},
      {"ltsu", false, [](stand& t, native::selector& s) {
         // A signed a is below an unsigned b when a is negative or when a is below b as unsigned
         // words. With a = -1 and b = 5 the sign test gives 1 although the unsigned compare gives
         // 0.
         words(t, s, op::ltsu, word_in(t, amd64::rdi), word_in(t, amd64::rsi), loc::in_gpr(amd64::rbx));
       }, "48 89 F1 48 89 F8 48 85 C0 0F 98 C2 0F B6 D2 48 39 C8 0F 92 C0 0F B6 C0 48 09 D0 48 89 C3",
       "mov %rsi,%rcx; mov %rdi,%rax; test %rax,%rax; sets %dl; movzbl %dl,%edx; cmp %rcx,%rax; setb %al; "
       "movzbl %al,%eax; or %rdx,%rax; mov %rax,%rbx"},
      {"feq", false, [](stand& t, native::selector& s) {
         // ucomisd sets the zero flag for NaN too, so sete alone would call NaN equal; setnp is
         // and-ed in to exclude the unordered case.
         words(t, s, op::feq, real_in(t, 5), real_in(t, 6), loc::in_gpr(amd64::rbx));
       }, "66 0F 2E EE 0F 94 C0 0F B6 C0 0F 9B C1 0F B6 C9 48 21 C8 48 89 C3",
       "ucomisd %xmm6,%xmm5; sete %al; movzbl %al,%eax; setnp %cl; movzbl %cl,%ecx; and %rcx,%rax; mov %rax,%rbx"},
      {"frem", false, [](stand& t, native::selector& s) {
         // fprem reduces the dividend only partly when the exponents are far apart, and flags that
         // in the status word, so the sequence loops until the flag clears. The divisor is loaded
         // first so that the dividend lies on top of the x87 stack; both are popped at the end.
         words(t, s, op::frem, real_in(t, 5), real_in(t, 6), loc::in_xmm(7));
       }, "48 83 EC 10 F2 0F 11 2C 24 F2 0F 11 74 24 08 DD 44 24 08 DD 04 24 D9 F8 DF E0 F6 C4 04 75 F7 DD 1C 24 "
          "DD D8 F2 0F 10 3C 24 48 83 C4 10",
       "sub $0x10,%rsp; movsd %xmm5,(%rsp); movsd %xmm6,0x8(%rsp); fldl 0x8(%rsp); fldl (%rsp); fprem; fnstsw %ax; "
       "test $0x4,%ah; jne 0x16; fstpl (%rsp); fstp %st(0); movsd (%rsp),%xmm7; add $0x10,%rsp"},
  };
  check_forms(cases);
}

// select(cond, a, b) with the comparison `k` of x and y folded into it when
// `fold` is set.
uint32_t folded_select(stand& t, op k, uint32_t x, uint32_t y, uint32_t a, uint32_t b, vt kind) {
  uint32_t c = t.bl.binary(k, x, y);
  uint32_t operands[3] = {c, a, b};
  uint32_t v = t.bl.value(op::select, operands, kind);
  t.size_columns();
  // A folded comparison gets no place and no code of its own. The select emits it and uses the
  // flags directly, so the mark must be set before select_def runs.
  t.folded[inst_of(t, c)] = 1;
  return v;
}

TEST(Select, Forms) {
  const form_case cases[] = {
      {"an unread select with a folded comparison emits nothing", false, [](stand& t, native::selector& s) {
         uint32_t x = word_in(t, amd64::rdi), y = word_in(t, amd64::rsi);
         // v is never given a place, so the folded comparison has to vanish along with the select.
         uint32_t v = folded_select(t, op::lts, x, y, x, y, vt::word);
         select_def(t, s, v);
       }, "", ""},
      {"words with a folded comparison", false, [](stand& t, native::selector& s) {
         uint32_t x = word_in(t, amd64::rdi), y = word_in(t, amd64::rsi);
         // The move of y into rbx sits between the cmp and the cmovb, which works because mov
         // leaves the flags alone.
         uint32_t v = folded_select(t, op::ltu, x, remade(t, t.bl.word(9)), x, y, vt::word);
         t.place(v, loc::in_gpr(amd64::rbx));
         select_def(t, s, v);
       }, "48 83 FF 09 48 89 F3 48 0F 42 DF", "cmp $0x9,%rdi; mov %rsi,%rbx; cmovb %rdi,%rbx"},
      {"words whose result register holds the condition", false, [](stand& t, native::selector& s) {
         // Writing y to rbx before the test would destroy the condition, so the select is built in
         // rax.
         uint32_t c = word_in(t, amd64::rbx), x = word_in(t, amd64::rdi), y = word_in(t, amd64::rsi);
         uint32_t operands[3] = {c, x, y};
         uint32_t v = t.bl.value(op::select, operands, vt::word);
         t.place(v, loc::in_gpr(amd64::rbx));
         select_def(t, s, v);
       }, "48 89 F0 48 85 DB 48 0F 45 C7 48 89 C3",
       "mov %rsi,%rax; test %rbx,%rbx; cmovne %rdi,%rax; mov %rax,%rbx"},
      {"reals with the condition in a register", false, [](stand& t, native::selector& s) {
         // SSE has no conditional move between xmm registers, so y is taken first and a short jump
         // skips the 3-byte move of x when the condition is zero.
         uint32_t c = word_in(t, amd64::rbx), x = real_in(t, 5), y = real_in(t, 6);
         uint32_t operands[3] = {c, x, y};
         uint32_t v = t.bl.value(op::select, operands, vt::real);
         t.place(v, loc::in_xmm(7));
         select_def(t, s, v);
       }, "0F 28 C6 48 85 DB 0F 84 03 00 00 00 0F 28 C5 0F 28 F8",
       "movaps %xmm6,%xmm0; test %rbx,%rbx; je 0xf; movaps %xmm5,%xmm0; movaps %xmm0,%xmm7"},
      {"x < y ? x : y is minsd", false, [](stand& t, native::selector& s) {
         // minsd returns its second operand when either input is NaN or both are zero, which is
         // what x < y ? x : y does when the comparison fails. The operand order therefore matters.
         uint32_t x = real_in(t, 5), y = real_in(t, 6);
         uint32_t v = folded_select(t, op::flt, x, y, x, y, vt::real);
         t.place(v, loc::in_xmm(7));
         select_def(t, s, v);
       }, "0F 28 FD F2 0F 5D FE", "movaps %xmm5,%xmm7; minsd %xmm6,%xmm7"},
      {"x < y ? y : x is maxsd, VEX", true, [](stand& t, native::selector& s) {
         // Read as x < y ? y : x, this is a maximum with y first and x as the fallback. The result
         // register xmm5 still holds x, so y is copied to xmm0 and the maximum taken there.
         uint32_t x = real_in(t, 5), y = real_in(t, 6);
         uint32_t v = folded_select(t, op::flt, x, y, y, x, vt::real);
         t.place(v, loc::in_xmm(5));
         select_def(t, s, v);
       }, "C5 F8 28 C6 C5 FB 5F C5 C5 F8 28 E8",
       "vmovaps %xmm6,%xmm0; vmaxsd %xmm5,%xmm0,%xmm0; vmovaps %xmm0,%xmm5"},
      {"x <= y ? x : y is a compare mask", false, [](stand& t, native::selector& s) {
         // minsd would be wrong for equal zeros: with x = -0.0 and y = 0.0 the comparison holds
         // and x is wanted, but minsd gives y. Swapping its operands would instead give x for NaN.
         // The compare yields a mask of all ones or all zeros that picks x or y.
         uint32_t x = real_in(t, 5), y = real_in(t, 6);
         uint32_t v = folded_select(t, op::fle, x, y, x, y, vt::real);
         t.place(v, loc::in_xmm(7));
         select_def(t, s, v);
       }, "0F 28 CD F2 0F C2 CE 02 0F 28 C5 0F 54 C1 0F 55 CE 0F 56 C1 0F 28 F8",
       "movaps %xmm5,%xmm1; cmplesd %xmm6,%xmm1; movaps %xmm5,%xmm0; andps %xmm1,%xmm0; andnps %xmm6,%xmm1; "
       "orps %xmm1,%xmm0; movaps %xmm0,%xmm7"},
  };
  check_forms(cases);
}

// ---- On the processor ----

// The block the harness reads and writes: the two words (or doubles) in,
// the word and the double out.
struct block {
  // The harness addresses these fields by fixed offsets (0 and 8 for the inputs, 16 and 24 for the
  // outputs), so the order and sizes must stay in step with it.
  uint64_t in[2];
  uint64_t word_out;
  uint64_t real_out;
};

// Loads rdi, rsi and xmm5, xmm6 from the block (pointer in rdi), runs the
// code and stores r8 and xmm7 back. r15 keeps the block. `offset` is set
// to where the code begins.
std::vector<uint8_t> harness(const std::vector<uint8_t>& code, size_t* offset = nullptr) {
  using namespace amd64;
  assembly a;
  // r15 belongs to the caller, so it is saved and restored. The code under test must leave r15 and
  // the stack pointer as it found them.
  a.push(r15);
  a.mov(r15, rdi);
  // This overwrites the block pointer in rdi, which is why it was copied to r15 first.
  a.load64(rdi, at(r15, 0));
  a.load64(rsi, at(r15, 8));
  // The same bits go into the integer and the xmm registers, so one harness serves both words and
  // reals.
  a.movsd_load(5, at(r15, 0));
  a.movsd_load(6, at(r15, 8));
  if (offset != nullptr) *offset = a.bytes.size();
  a.bytes.insert(a.bytes.end(), code.begin(), code.end());
  // Both result registers are stored each time; the caller reads the one its operation filled and
  // ignores the other.
  a.store64(at(r15, 16), r8);
  a.movsd_store(at(r15, 24), 7);
  a.pop(r15);
  a.byte(0xC3);
  return a.bytes;
}

enum class given { registers, left_constant, right_constant };

// a k b selected with the operands in rdi and rsi (or xmm5 and xmm6), or
// one of them a remade constant, and run.
uint64_t computed(op k, uint64_t x, uint64_t y, given how, bool real) {
  stand t;
  // r is the xmm number, 5 for the left operand and 6 for the right; for words those map to rdi
  // and rsi, matching what the harness loads.
  auto make = [&](uint64_t bits, bool constant, uint8_t r) {
    uint32_t v = real ? t.bl.real(bits) : t.bl.word(bits);
    t.place(v, constant ? loc::remade_of(v) : real ? loc::in_xmm(r) : loc::in_gpr(r == 5 ? amd64::rdi : amd64::rsi));
    return v;
  };
  uint32_t a = make(x, how == given::left_constant, 5), b = make(y, how == given::right_constant, 6);
  uint32_t v = t.bl.binary(k, a, b);
  // The result's kind is taken from the value, not from the operands: comparing two reals yields a
  // word in r8, while frem yields a real in xmm7.
  bool real_result = t.body().origins[v].kind == vt::real;
  t.place(v, real_result ? loc::in_xmm(7) : loc::in_gpr(amd64::r8));
  native::selector s = t.make();
  select_def(t, s, v);
  EXPECT_TRUE(t.problems.empty());
  block bl{{x, y}, 0, 0};
  size_t offset = 0;
  const std::vector<uint8_t> code = harness(t.text.bytes, &offset);
  // The harness puts its loads ahead of the selected code, so the start of that code is passed
  // along with the selector.
  EXPECT_TRUE(run_with_pool(code, offset, s, &bl));
  return real_result ? bl.real_out : bl.word_out;
}

TEST(Arithmetic, SequencesAgreeWithTheFolds) {
  const uint64_t min = uint64_t(1) << 63;
  // These sit on the boundaries the selector distinguishes: shift counts around 64, the ends of
  // the 32-bit immediates, -128 for byte immediates, and the smallest word, which overflows when
  // divided by -1.
  const uint64_t values[] = {0, 1, 2, 3, 5, 63, 64, 65, 70, 0x7FFFFFFF, 0x80000000, min - 1, min,
                             uint64_t(-1), uint64_t(-2), uint64_t(-8), uint64_t(-128), min + 1};
  const op kinds[] = {op::add,  op::sub,  op::mul,  op::divs, op::divu, op::rems, op::remu, op::band,
                      op::bor,  op::bxor, op::shl,  op::shrs, op::shru, op::eq,   op::ne,   op::lts,
                      op::ltu,  op::les,  op::leu,  op::eqsu, op::ltsu, op::lesu, op::ltus, op::leus};
  for (op k : kinds)
    for (uint64_t x : values)
      for (uint64_t y : values) {
        std::optional<uint64_t> expected = compiler::optimizer::fold_word(k, x, y);
        if (!expected) continue;  // a zero divisor faults
        for (given how : {given::registers, given::left_constant, given::right_constant}) {
          EXPECT_EQ(computed(k, x, y, how, false), *expected)
              << ir::op_rows::rows[uint32_t(k)].name << " " << int64_t(x) << " " << int64_t(y) << " as "
              << int(how);
        }
      }
}

// x k c for a constant divisor c, run: x in rdi and the result in r8, in
// rdi itself, or x a constant too (loaded into a scratch register).
enum class dividend { apart, in_place, constant };

uint64_t divided(op k, uint64_t x, uint64_t c, dividend how) {
  stand t;
  uint32_t a = t.bl.word(x), b = t.bl.word(c);
  t.place(a, how == dividend::constant ? loc::remade_of(a) : loc::in_gpr(amd64::rdi));
  t.place(b, loc::remade_of(b));
  uint32_t v = t.bl.binary(k, a, b);
  t.place(v, loc::in_gpr(how == dividend::in_place ? amd64::rdi : amd64::r8));
  native::selector s = t.make();
  select_def(t, s, v);
  EXPECT_TRUE(t.problems.empty());
  // The harness stores r8, so a result left in rdi is copied there after selection, leaving the
  // selected sequence itself unchanged.
  if (how == dividend::in_place) t.text.mov(amd64::r8, amd64::rdi);
  block bl{{x, 0}, 0, 0};
  EXPECT_TRUE(run_on_processor(harness(t.text.bytes), &bl));
  return bl.word_out;
}

// Every shape of division by a constant: 1, -1, powers of two up to the
// smallest word, 3, 7, 10, multipliers that need the add or the shift
// first, and large divisors of both signs, over the ends of the range and
// the neighbours of multiples.
TEST(Arithmetic, ConstantDivisorsAgreeWithTheFolds) {
  const uint64_t min = uint64_t(1) << 63;
  std::vector<uint64_t> divisors = {1, 2, 3, 4, 5, 6, 7, 10, 14, 25, 100, 641, 1000000007, 0x7FFFFFFF,
                                    0x80000000, 0x80000001, 0xFFFFFFFF, uint64_t(1) << 32, (uint64_t(1) << 32) + 1,
                                    1000000000000000000, min - 1, min, min + 1, uint64_t(-1), uint64_t(-2)};
  // The loop runs over a copy because appending to the vector being walked could invalidate its
  // iterators. It skips 1 and 2, whose negatives are already listed, and the smallest word, which
  // is its own negative.
  for (uint64_t d : std::vector<uint64_t>(divisors)) {
    if (d > 2 && d < min) divisors.push_back(0 - d);
  }
  for (uint64_t d : divisors) {
    std::vector<uint64_t> xs = {0, 1, uint64_t(-1), min, min - 1, min + 1, d, d - 1, d + 1, 0 - d, 1 - d, 0 - d - 1};
    // The last factor reaches the largest multiple of the divisor's magnitude that does not exceed
    // 2^63, where a slightly wrong multiplier would show. A divisor above 2^63 is negated first to
    // get its magnitude as a signed word.
    for (uint64_t k : {uint64_t(3), uint64_t(1000), min / (d > min ? 0 - d : d)}) {
      for (uint64_t near : {uint64_t(-1), uint64_t(0), uint64_t(1)}) {
        // For d = 7 and k = 3 this adds 20, 21 and 22, and the next line adds -22, -21 and -20.
        // Quotients change at multiples, so rounding errors appear there. Unsigned arithmetic lets
        // the products wrap without harm.
        xs.push_back(k * d + near);
        xs.push_back(0 - k * d + near);
      }
    }
    for (op k : {op::divs, op::divu, op::rems, op::remu})
      for (uint64_t x : xs) {
        std::optional<uint64_t> expected = compiler::optimizer::fold_word(k, x, d);
        // No divisor in the list is zero, so a fold must exist and a missing one is a failure, not
        // a case to skip.
        ASSERT_TRUE(expected);
        for (dividend how : {dividend::apart, dividend::in_place, dividend::constant}) {
          EXPECT_EQ(divided(k, x, d, how), *expected) << ir::op_rows::rows[uint32_t(k)].name << " " << int64_t(x)
                                                      << " " << int64_t(d) << " as " << int(how);
        }
      }
  }
}

TEST(Arithmetic, RealSequencesAgreeWithTheFolds) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Both zeros, both infinities and NaN test the unordered and sign rules, while 1e300 with
  // 5e-324, the smallest positive double, puts the exponents far enough apart to make fprem loop.
  const double values[] = {0.0, -0.0, 1.0, -1.5, 2.0, -7.5, 7.5, -2.0, 1e300, 5e-324, inf, -inf, nan};
  for (op k : {op::frem, op::feq, op::fne, op::flt, op::fle})
    for (double x : values)
      for (double y : values) {
        std::optional<uint64_t> expected = compiler::optimizer::fold_real(k, bits_of(x), bits_of(y));
        ASSERT_TRUE(expected);
        for (given how : {given::registers, given::right_constant}) {
          uint64_t got = computed(k, bits_of(x), bits_of(y), how, true);
          // The bits of a NaN may differ between the x87 unit and the fold, so for frem only being
          // NaN is required. Other results must match to the bit, including the sign of zero.
          if (k == op::frem && std::isnan(std::bit_cast<double>(*expected))) {
            EXPECT_TRUE(std::isnan(std::bit_cast<double>(got))) << x << " frem " << y;
          } else {
            EXPECT_EQ(got, *expected) << ir::op_rows::rows[uint32_t(k)].name << " " << x << " " << y;
          }
        }
      }
  EXPECT_EQ(computed(op::frem, bits_of(-7.5), bits_of(2.0), given::registers, true), bits_of(-1.5));
  EXPECT_EQ(computed(op::frem, bits_of(7.5), bits_of(-2.0), given::registers, true), bits_of(1.5));
}

// select(x k y, a, b) of reals with the comparison folded, run; a and b
// are x and y in the order given.
double chosen(op k, double x, double y, bool a_is_x, bool b_is_y) {
  stand t;
  uint32_t vx = real_in(t, 5), vy = real_in(t, 6);
  // The two flags give four selects: x or y, y or x, and the two where both arms are the same
  // value, which must also survive the folding.
  uint32_t v = folded_select(t, k, vx, vy, a_is_x ? vx : vy, b_is_y ? vy : vx, vt::real);
  t.place(v, loc::in_xmm(7));
  native::selector s = t.make();
  select_def(t, s, v);
  block bl{{bits_of(x), bits_of(y)}, 0, 0};
  EXPECT_TRUE(run_on_processor(harness(t.text.bytes), &bl));
  return std::bit_cast<double>(bl.real_out);
}

TEST(Select, FoldedRealComparisonsChooseAsTheSelectDoes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double values[] = {1.0, 2.0, 0.0, -0.0, nan};
  for (op k : {op::flt, op::fle})
    for (double x : values)
      for (double y : values)
        for (bool a_is_x : {true, false})
          for (bool b_is_y : {true, false}) {
            // C++ comparisons with NaN are false, so b is expected whenever either input is NaN.
            bool holds = k == op::flt ? x < y : x <= y;
            double a = a_is_x ? x : y, b = b_is_y ? y : x;
            double want = holds ? a : b;
            // Comparing bits catches the wrong zero being chosen and still accepts a NaN that was
            // passed through unchanged.
            EXPECT_EQ(std::bit_cast<uint64_t>(chosen(k, x, y, a_is_x, b_is_y)), std::bit_cast<uint64_t>(want))
                << (k == op::flt ? "<" : "<=") << " " << x << " " << y << " " << a_is_x << b_is_y;
          }
}

}  // namespace
