// Operand access: values brought into registers and operands, remade
// values, results put into their places, the memory operands of slots,
// stack words and addresses, and the explicit null check.
#include <gtest/gtest.h>

#include <functional>

#include "bench.h"
#include "native/native/select.h"

namespace {

namespace ir = compiler::intermediate;
using amd64::mem;
using namespace bench_stand;
using ir::op;
using ir::vt;
using native::loc;

// The value is read by the instruction after its own.
uint32_t reader(stand& t, uint32_t v) { return inst_of(t, v) + 1; }

uint32_t remade_word(stand& t, uint64_t bits) {
  uint32_t v = t.bl.word(bits);
  t.place(v, loc::remade_of(v));
  return v;
}

TEST(Operands, FormsOfReadsRemakesAndPuts) {
  const form_case cases[] = {
      {"word in xmm0 through rcx", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.word(0);
         t.place(v, loc::in_xmm(0));
         t.renew(s);
         EXPECT_EQ(s.word_reg(v, reader(t, v), amd64::rcx), amd64::rcx);
       }, "66 48 0F 7E C1", "movq %xmm0,%rcx"},
      {"word in xmm0 through rcx, VEX", true, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.word(0);
         t.place(v, loc::in_xmm(0));
         t.renew(s);
         s.word_reg(v, reader(t, v), amd64::rcx);
       }, "C4 E1 F9 7E C1", "vmovq %xmm0,%rcx"},
      {"word in a register is answered as it is", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.word(0);
         t.place(v, loc::in_gpr(amd64::r13));
         t.renew(s);
         EXPECT_EQ(s.word_reg(v, reader(t, v), amd64::rcx), amd64::r13);
       }, "", ""},
      {"remade 5 into rdx", false, [](stand& t, native::selector& s) {
         uint32_t v = remade_word(t, 5);
         t.renew(s);
         s.word_reg(v, reader(t, v), amd64::rdx);
       }, "BA 05 00 00 00", "mov $0x5,%edx"},
      {"remade -1 into rdx", false, [](stand& t, native::selector& s) {
         uint32_t v = remade_word(t, uint64_t(-1));
         t.renew(s);
         s.word_reg(v, reader(t, v), amd64::rdx);
       }, "48 C7 C2 FF FF FF FF", "mov $0xffffffffffffffff,%rdx"},
      {"no place reads as 0", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.word(9);
         t.renew(s);
         s.word_reg(v, reader(t, v), amd64::rax);
       }, "B8 00 00 00 00", "mov $0x0,%eax"},
      {"slot, stack word out and incoming", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.word(0), w = t.bl.word(0), u = t.bl.word(0);
         t.in_slot(v, 3);
         t.place(w, loc::out_word(2));
         t.place(u, loc::incoming_word(7));
         t.renew(s);
         s.word_reg(v, reader(t, v), amd64::rcx);
         s.word_reg(w, reader(t, w), amd64::rax);
         s.word_reg(u, reader(t, u), amd64::rdx);
       }, "48 8B 4D D8 48 8B 44 24 10 48 8B 55 18", "mov -0x28(%rbp),%rcx; mov 0x10(%rsp),%rax; mov 0x18(%rbp),%rdx"},
      {"real: remade constants load from one pool slot, zero is cleared", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.real(0x3FF0000000000000), w = t.bl.real(0x3FF0000000000000), z = t.bl.real(0);
         for (uint32_t x : {v, w, z}) t.place(x, loc::remade_of(x));
         t.renew(s);
         EXPECT_EQ(s.real_reg(v, reader(t, v), 1), 1);
         EXPECT_EQ(s.real_reg(w, reader(t, w), 7), 7);
         EXPECT_EQ(s.real_reg(z, reader(t, z), 1), 1);
         EXPECT_EQ(s.constant_uses, (std::vector<uint64_t>{5ull << 32, 14ull << 32}));
         EXPECT_EQ(s.constants.size(), 32u);
         EXPECT_EQ(s.constants[6], 0xF0);
         EXPECT_EQ(s.constants[31], 0x3F);
       }, "F2 0F 10 0C 25 00 00 00 00 F2 0F 10 3C 25 00 00 00 00 0F 57 C9",
       "movsd 0x0,%xmm1; movsd 0x0,%xmm7; xorps %xmm1,%xmm1"},
      {"real: no place is +0.0, a slot is a movsd", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.real(0), w = t.bl.real(0);
         t.in_slot(w, 0x3D);
         t.renew(s);
         s.real_reg(v, reader(t, v), 2);
         s.real_reg(w, reader(t, w), 5);
       }, "0F 57 D2 F2 0F 10 AD 08 FE FF FF", "xorps %xmm2,%xmm2; movsd -0x1f8(%rbp),%xmm5"},
      {"a single is widened", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.real(0);
         t.place(v, loc::in_xmm(9));
         s.single.assign(t.body().origins.size(), 0);
         s.single[v] = 1;
         t.renew(s);
         EXPECT_EQ(s.real_reg(v, reader(t, v), 3), 3);
       }, "0F 57 DB F3 41 0F 5A D9", "xorps %xmm3,%xmm3; cvtss2sd %xmm9,%xmm3"},
      {"remade addresses", false, [](stand& t, native::selector& s) {
         t.body().cells.push_back({});
         uint32_t c = t.bl.cell_address(0), g = t.bl.value(op::global, {}, vt::word, 0, 0x18);
         uint32_t d = t.bl.value(op::datum, {}, vt::word, 1, 4), im = t.bl.value(op::image, {}, vt::word);
         s.cells = {0x48};
         t.renew(s);
         for (uint32_t v : {c, g, d, im}) s.remake(v, amd64::r9);
       }, "4C 8D 4D B8 41 B9 18 21 40 00 41 B9 CC 02 40 00 41 B9 00 03 40 00",
       "lea -0x48(%rbp),%r9; mov $0x402118,%r9d; mov $0x4002cc,%r9d; mov $0x400300,%r9d"},
      {"remade words: callback, C function, frame", false, [](stand& t, native::selector& s) {
         uint32_t cb = t.bl.value(op::callback, {}, vt::word, 1), cf = t.bl.value(op::c_address, {}, vt::word, 1);
         uint32_t fr = t.bl.value(op::frame, {}, vt::word);
         t.renew(s);
         s.remake(cb, amd64::rsi);
         s.remake(cf, amd64::r11);
         s.remake(fr, amd64::rbx);
       }, "48 8B 34 25 D8 03 40 00 4C 8B 1C 25 18 28 40 00 48 89 E3",
       "mov 0x4003d8,%rsi; mov 0x402818,%r11; mov %rsp,%rbx"},
      {"a parameter arriving in memory is its copy's address", false, [](stand& t, native::selector& s) {
         ir::builder b(std::vector<vt>{vt::word, vt::word});
         t.bl = std::move(b);
         uint32_t p = t.body().blocks[0].params[1];
         t.place(p, loc::remade_of(p));
         t.memory_params[p] = 1;
         s.copies = {0x30, 0x70};
         t.renew(s);
         s.remake(p, amd64::rdi);
       }, "48 8D 7D 90", "lea -0x70(%rbp),%rdi"},
      {"puts by the result's place", false, [](stand& t, native::selector& s) {
         uint32_t a = t.bl.word(0), b = t.bl.word(0), c = t.bl.word(0), d = t.bl.word(0), e = t.bl.word(0);
         t.place(a, loc::in_gpr(amd64::r8));
         t.place(b, loc::in_xmm(12));
         t.in_slot(c, 1);
         t.place(d, loc::remade_of(d));
         t.place(e, loc{});
         t.renew(s);
         for (uint32_t v : {a, b, c, d, e}) s.put(v, amd64::rax);
         t.place(a, loc::in_gpr(amd64::rax));
         t.renew(s);
         s.put(a, amd64::rax);
       }, "49 89 C0 66 4C 0F 6E E0 48 89 45 E8", "mov %rax,%r8; movq %rax,%xmm12; mov %rax,-0x18(%rbp)"},
      {"real puts", false, [](stand& t, native::selector& s) {
         uint32_t a = t.bl.real(0), b = t.bl.real(0), c = t.bl.real(0);
         t.place(a, loc::in_xmm(6));
         t.place(b, loc::in_gpr(amd64::r10));
         t.in_slot(c, 0);
         t.renew(s);
         for (uint32_t v : {a, b, c}) s.put_real(v, 1);
         s.put_real(a, 6);
       }, "0F 28 F1 66 49 0F 7E CA F2 0F 11 4D F0", "movaps %xmm1,%xmm6; movq %xmm1,%r10; movsd %xmm1,-0x10(%rbp)"},
      {"the definition's place differs from the uses'", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.word(0);
         t.place(v, loc::in_gpr(amd64::rsi));
         t.place_def(v, loc::in_gpr(amd64::r14));
         t.renew(s);
         EXPECT_EQ(s.target(v), amd64::r14);
         EXPECT_TRUE(s.is_in(v, reader(t, v), amd64::rsi));
         s.put(v, amd64::rdx);
       }, "49 89 D6", "mov %rdx,%r14"},
  };
  check_forms(cases);
}

TEST(Operands, ImmediatesAreRemadeConstantsOf32Bits) {
  struct {
    uint64_t bits;
    bool remade;
    bool fits;
  } cases[] = {
      {0x7FFFFFFF, true, true}, {uint64_t(INT32_MIN), true, true}, {0x80000000, true, false},
      {uint64_t(-1), true, true}, {5, false, false},
  };
  for (const auto& c : cases) {
    stand t;
    uint32_t v = t.bl.word(c.bits);
    if (c.remade) t.place(v, loc::remade_of(v));
    native::selector s = t.make();
    int64_t x = 0;
    EXPECT_EQ(s.immediate(v, x), c.fits) << c.bits;
    if (c.fits) {
      EXPECT_EQ(x, int64_t(c.bits));
    }
    native::operand_of o = s.word_operand(v, reader(t, v), amd64::rcx);
    EXPECT_EQ(o.kind, c.fits ? native::operand_of::immediate : native::operand_of::in_register) << c.bits;
  }
  // A known address is an immediate; a frame address is not.
  stand t;
  t.body().cells.push_back({});
  uint32_t g = t.bl.value(op::global, {}, vt::word, 0, 8), c = t.bl.cell_address(0), w = t.bl.word(0);
  t.place(g, loc::remade_of(g));
  t.place(c, loc::remade_of(c));
  t.in_slot(w, 0);
  native::selector s = t.make();
  s.cells = {0x20};
  int64_t x = 0;
  EXPECT_TRUE(s.immediate(g, x));
  EXPECT_EQ(x, 0x402108);
  EXPECT_FALSE(s.immediate(c, x));
  // A value in its slot is a memory operand, not a load.
  native::operand_of o = s.word_operand(w, reader(t, w), amd64::rcx);
  EXPECT_EQ(o.kind, native::operand_of::in_memory);
  EXPECT_EQ(o.m.base, amd64::rbp);
  EXPECT_EQ(o.m.disp, -16);
  EXPECT_TRUE(t.text.bytes.empty());
}

// Addresses: a cell with an offset, a folded scaled sum, known addresses,
// and the null check around 4096 bytes.
TEST(Operands, AddressesAndNullChecks) {
  struct address_case {
    const char* name;
    std::function<mem(stand&, native::selector&, bool&)> run;
    const char* bytes;
    const char* operand;  // the memory operand as lea shows it
    bool known;
  };
  const address_case cases[] = {
      {"cell + 8", [](stand& t, native::selector& s, bool& known) {
         t.body().cells.push_back({});
         uint32_t c = t.bl.cell_address(0);
         t.place(c, loc::remade_of(c));
         s.cells = {0x40};
         t.renew(s);
         return s.address(c, reader(t, c), 8, amd64::rax, amd64::rcx, known);
       }, "", "-0x38(%rbp)", true},
      {"folded cell + (i shl 3), offset 16", [](stand& t, native::selector& s, bool& known) {
         t.body().cells.push_back({});
         uint32_t c = t.bl.cell_address(0);
         uint32_t i = t.bl.word(0), three = t.bl.word(3);
         uint32_t sh = t.bl.binary(op::shl, i, three);
         uint32_t sum = t.bl.binary(op::add, c, sh);
         t.place(c, loc::remade_of(c));
         t.place(three, loc::remade_of(three));
         t.place(i, loc::in_gpr(amd64::r9));
         t.folded[inst_of(t, sh)] = 1;
         t.folded[inst_of(t, sum)] = 1;
         s.cells = {0x40};
         t.renew(s);
         return s.address(sum, inst_of(t, sum) + 1, 16, amd64::rax, amd64::rcx, known);
       }, "", "-0x30(%rbp,%r9,8)", true},
      {"folded global + (i shl 2)", [](stand& t, native::selector& s, bool& known) {
         uint32_t i = t.bl.word(0), two = t.bl.word(2);
         uint32_t sh = t.bl.binary(op::shl, i, two);
         uint32_t g = t.bl.value(op::global, {}, vt::word, 0, 0);
         uint32_t sum = t.bl.binary(op::add, sh, g);
         t.place(g, loc::remade_of(g));
         t.place(two, loc::remade_of(two));
         t.place(i, loc::in_gpr(amd64::rbx));
         t.folded[inst_of(t, sh)] = 1;
         t.folded[inst_of(t, sum)] = 1;
         t.renew(s);
         return s.address(sum, inst_of(t, sum) + 1, 4, amd64::rax, amd64::rcx, known);
       }, "", "0x402104(,%rbx,4)", true},
      {"folded sum of two registers, one in a slot", [](stand& t, native::selector& s, bool& known) {
         uint32_t x = t.bl.word(0), y = t.bl.word(0);
         uint32_t sum = t.bl.binary(op::add, x, y);
         t.place(x, loc::in_gpr(amd64::rsi));
         t.in_slot(y, 0);
         t.folded[inst_of(t, sum)] = 1;
         t.renew(s);
         return s.address(sum, inst_of(t, sum) + 1, -8, amd64::rax, amd64::rcx, known);
       }, "48 8B 4D F0", "-0x8(%rsi,%rcx,1)", false},
      {"a datum", [](stand& t, native::selector& s, bool& known) {
         uint32_t d = t.bl.value(op::datum, {}, vt::word, 0, 0);
         t.place(d, loc::remade_of(d));
         t.renew(s);
         return s.address(d, reader(t, d), 2, amd64::rax, amd64::rcx, known);
       }, "", "0x40020a", true},
      {"a register base", [](stand& t, native::selector& s, bool& known) {
         uint32_t v = t.bl.word(0);
         t.place(v, loc::in_gpr(amd64::r12));
         t.renew(s);
         return s.address(v, reader(t, v), 0x100, amd64::rax, amd64::rcx, known);
       }, "", "0x100(%r12)", false},
  };
  for (const address_case& c : cases) {
    stand t;
    native::selector s = t.make();
    bool known = !c.known;
    t.renew(s);
    mem m = c.run(t, s, known);
    EXPECT_EQ(hex_of(t.text.bytes), c.bytes) << c.name;
    EXPECT_EQ(known, c.known) << c.name;
    amd64::assembly shown;
    shown.lea(amd64::rdx, m);
    EXPECT_EQ(listing_of(shown.bytes), std::string("lea ") + c.operand + ",%rdx") << c.name;
  }

  // An 8-byte access ending at 4096 needs no test; ending at 4097 it does,
  // unless checks are off.
  for (int variant = 0; variant < 3; variant++) {
    stand t;
    uint32_t i = inst_of(t, t.bl.word(0));
    t.body().insts[i].at = 99;
    native::selector s = t.make();
    t.build.checks_off = variant == 2;
    uint64_t offset = variant == 0 ? 4096 - 8 : 4096 - 7;
    t.renew(s);
    s.null_check(amd64::rdi, offset + 8, i);
    if (variant == 1) {
      EXPECT_EQ(hex_of(t.text.bytes), "48 85 FF 0F 84 00 00 00 00");
      ASSERT_EQ(s.traps.size(), 1u);
      EXPECT_EQ(s.traps[0].patch, 5u);
      EXPECT_EQ(s.traps[0].code, 5u);
      EXPECT_EQ(s.traps[0].at, 99u);
      EXPECT_EQ(s.traps[0].index, i);
    } else {
      EXPECT_TRUE(t.text.bytes.empty()) << variant;
      EXPECT_TRUE(s.traps.empty()) << variant;
    }
  }
}

}  // namespace
