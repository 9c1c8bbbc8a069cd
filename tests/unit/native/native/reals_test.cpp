// Floats in both widths and the one-operand operations: the exact code of
// the small cases, and every sequence that computes a value run on the
// processor over the edge inputs and compared with the optimizer's folds.
#include <gtest/gtest.h>
#include <cpuid.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "bench.h"
#include "compiler/optimizer/folds.h"
#include "native/native/select.h"
#include "platform/platform.h"

namespace {

namespace ir = compiler::intermediate;
using namespace bench_stand;
using ir::op;
using ir::vt;
using native::loc;

// Copying the bits keeps what a comparison of doubles would lose: -0.0 == 0.0 holds although their
// signs differ, and a NaN never equals itself. Results in these tests are therefore compared as
// words.
uint64_t bits_of(double d) {
  uint64_t b = 0;
  std::memcpy(&b, &d, 8);
  return b;
}
// The argument's type picks the overload, so the float and double casts at the calls decide the
// width. Where the result is stored in a 64-bit word, the upper half is zero.
uint32_t bits_of(float f) {
  uint32_t b = 0;
  std::memcpy(&b, &f, 4);
  return b;
}

// Gives a constant no register or slot of its own: its place says it is made again at each use, so
// the selector has to produce it in the register the caller offers.
uint32_t remade_real(stand& t, double d) {
  uint32_t v = t.bl.real(bits_of(d));
  t.place(v, loc::remade_of(v));
  return v;
}

// The marks are indexed by value, one for each entry of origins, so the values must exist before
// this runs. Resizing keeps marks set earlier and leaves new entries unmarked.
void mark_single(stand& t, native::selector& s, std::initializer_list<uint32_t> values) {
  s.single.resize(t.body().origins.size());
  for (uint32_t v : values) s.single[v] = 1;
}

TEST(Reals, SingleFormsAndConversions) {
  const form_case cases[] = {
      {"+0.0 as a single is a cleared register", false, [](stand& t, native::selector& s) {
         uint32_t v = remade_real(t, 0.0);
         t.renew(s);
         // A remade constant sits in no register, so the register returned is the scratch one
         // passed in, xmm1. The position one past the defining instruction is a point where the
         // value is already defined.
         EXPECT_EQ(s.single_reg(v, inst_of(t, v) + 1, 1), 1);
       }, "0F 57 C9", "xorps %xmm1,%xmm1"},
      {"-0.0 as a single keeps its sign bit", false, [](stand& t, native::selector& s) {
         uint32_t v = remade_real(t, -0.0);
         t.renew(s);
         // Clearing the register would turn -0.0 into +0.0, so the bits 0x80000000 travel through
         // edx. Writing edx zeroes the upper half of rdx, which makes the 64-bit movq carry just
         // the 32 bits of the single.
         s.single_reg(v, inst_of(t, v) + 1, 1);
       }, "BA 00 00 00 80 66 48 0F 6E CA", "mov $0x80000000,%edx; movq %rdx,%xmm1"},
      {"0.1 as a single is the nearest float", false, [](stand& t, native::selector& s) {
         uint32_t v = remade_real(t, 0.1);
         t.renew(s);
         s.single_reg(v, inst_of(t, v) + 1, 2);
       }, "BA CD CC CC 3D 66 48 0F 6E D2", "mov $0x3dcccccd,%edx; movq %rdx,%xmm2"},
      {"a double narrowed into the scratch register", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.real(0);
         t.place(v, loc::in_xmm(7));
         t.renew(s);
         // cvtsd2ss writes the low 32 bits and keeps the rest of its destination, so xmm1 is
         // cleared first to cut the dependency on its old contents.
         s.single_reg(v, inst_of(t, v) + 1, 1);
       }, "0F 57 C9 F2 0F 5A CF", "xorps %xmm1,%xmm1; cvtsd2ss %xmm7,%xmm1"},
      {"a single with no place reads as +0.0 in both widths", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.real(0);
         t.renew(s);
         mark_single(t, s, {v});
         s.single_reg(v, inst_of(t, v) + 1, 1);
         s.real_reg(v, inst_of(t, v) + 1, 2);
       }, "BA 00 00 00 00 66 48 0F 6E CA BA 00 00 00 00 66 48 0F 6E D2",
       "mov $0x0,%edx; movq %rdx,%xmm1; mov $0x0,%edx; movq %rdx,%xmm2"},
      {"a single in a slot loads 32 bits; widened it converts", false, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.real(0);
         t.in_slot(v, 1);
         t.renew(s);
         mark_single(t, s, {v});
         s.single_reg(v, inst_of(t, v) + 1, 1);
         // The slot holds 32 meaningful bits, so reading it as a double would take in the bytes
         // beside them. The value is loaded as a single and then converted within xmm2.
         s.real_reg(v, inst_of(t, v) + 1, 2);
       }, "F3 0F 10 4D E8 F3 0F 10 55 E8 F3 0F 5A D2",
       "movss -0x18(%rbp),%xmm1; movss -0x18(%rbp),%xmm2; cvtss2sd %xmm2,%xmm2"},
      {"widening under VEX reads the source twice", true, [](stand& t, native::selector& s) {
         uint32_t v = t.bl.real(0);
         t.place(v, loc::in_xmm(9));
         t.renew(s);
         mark_single(t, s, {v});
         // The VEX form takes its upper bits from the first source. Naming xmm9 there as well
         // avoids depending on the old value of xmm3. The square root below follows the same
         // pattern.
         s.real_reg(v, inst_of(t, v) + 1, 3);
         s.root_into(true, 2, 12);
       }, "C4 C1 32 5A D9 C4 C1 1A 51 D4", "vcvtss2sd %xmm9,%xmm9,%xmm3; vsqrtss %xmm12,%xmm12,%xmm2"},
      {"put_single stores a single and widens into a double", false, [](stand& t, native::selector& s) {
         uint32_t a = t.bl.real(0), b = t.bl.real(0);
         t.place(a, loc::in_xmm(6));
         t.place(b, loc::in_xmm(7));
         t.renew(s);
         mark_single(t, s, {a});
         // Only a is marked single, so it gets a plain register copy, while the same xmm0 stored
         // to b must be converted to a double.
         s.put_single(a, 0);
         s.put_single(b, 0);
       }, "0F 28 F0 0F 57 FF F3 0F 5A F8", "movaps %xmm0,%xmm6; xorps %xmm7,%xmm7; cvtss2sd %xmm0,%xmm7"},
  };
  check_forms(cases);
}

TEST(Reals, SingleOperandsAndComparisons) {
  struct {
    double constant;
    bool single;
  } constants[] = {{0.1, false}, {0.5, true}, {1.0, true}, {3.0, true}, {-0.0, true},
                   {std::numeric_limits<double>::quiet_NaN(), false}, {1e300, false},
                   {std::numeric_limits<double>::infinity(), true}, {double(std::numeric_limits<float>::max()), true},
                   {double(std::numeric_limits<float>::denorm_min()), true}};
  for (const auto& c : constants) {
    // A constant counts as single when narrowing loses nothing. 0.5 and the smallest float
    // denormal come back unchanged, 0.1 becomes 0x3DCCCCCD and widens to a different double, and
    // 1e300 is beyond the range of a float. NaN is expected to be refused too.
    EXPECT_EQ(native::single_constant(bits_of(c.constant)), c.single) << c.constant;
    stand t;
    uint32_t k = remade_real(t, c.constant);
    uint32_t x = t.bl.real(0), y = t.bl.real(0);
    t.place(x, loc::in_xmm(8));
    t.place(y, loc::in_xmm(9));
    native::selector s = t.make();
    // Just x is marked; y stays a double and k is judged by its value alone, so the checks below
    // separate the effect of the mark from that of the constant.
    mark_single(t, s, {x});
    EXPECT_EQ(s.single_operand(k), c.single) << c.constant;
    // A single against the constant is compared in single precision only
    // when the constant is exact; two doubles never are.
    EXPECT_EQ(s.singles_compared(x, k), c.single) << c.constant;
    EXPECT_FALSE(s.singles_compared(y, k)) << c.constant;
  }
}

// ---- Running sequences on the processor ----

bool has_avx() { return __builtin_cpu_supports("avx"); }
// lzcnt and tzcnt run as bsr and bsf on processors without them.
bool has_bit_counts() {
  // Leaf 0x80000001 reports lzcnt in bit 5 of ecx, and leaf 7 reports tzcnt, as part of BMI1, in
  // bit 3 of ebx. Without the check the wrong answer would come silently: for the input 1, lzcnt
  // gives 63 but bsr gives 0.
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(0x80000001, &a, &b, &c, &d) || !(c & (1u << 5))) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & (1u << 3))) return false;
  return __builtin_cpu_supports("popcnt");
}

// The selected code between a load of each operand's place from word k of
// the block at rdi and a store of the result's place into the word after
// them. Places are caller-saved registers other than rdi.
struct run {
  // The order matters: inputs[k] is loaded from word k, so the words handed to on_processor must
  // follow the same order and have the same count.
  std::vector<loc> inputs;
  loc output;
  // Selects VEX encodings for the loads and the store around the code, matching the encoding the
  // code itself was selected with.
  bool avx = false;

  // The selected code runs straight on into the store, so it must not return by itself and must
  // leave rdi unchanged. With caller-saved places no registers need saving, and no frame is set
  // up.
  std::vector<uint8_t> harness(const std::vector<uint8_t>& code) const {
    amd64::assembly h;
    h.avx = avx;
    for (size_t k = 0; k < inputs.size(); k++) {
      // A real placed in a general register is loaded there as its raw bits. All 64 bits of the
      // word are moved even for a single, whose 32 bits lie in the low half.
      if (inputs[k].kind == native::place::gpr) h.load64(inputs[k].number, amd64::at(amd64::rdi, int32_t(8 * k)));
      else h.movsd_load(inputs[k].number, amd64::at(amd64::rdi, int32_t(8 * k)));
    }
    // The jumps inside a sequence are relative to the next instruction, so the code can follow the
    // loads without being adjusted.
    h.bytes.insert(h.bytes.end(), code.begin(), code.end());
    // The result goes just past the operands: with two inputs the offset is 16, which is the third
    // word.
    amd64::mem out = amd64::at(amd64::rdi, int32_t(8 * inputs.size()));
    if (output.kind == native::place::gpr) h.store64(out, output.number);
    else h.movsd_store(out, output.number);
    // Clears the upper halves of the vector registers before returning to code that may use SSE
    // encodings. The result is already in memory by then.
    if (avx) h.vzeroupper();
    h.byte(0xC3);
    return h.bytes;
  }

  // The words are taken by value because one more is appended for the result. Its pattern is
  // easily recognised, so code that never stores a result shows up in a failure message.
  uint64_t on_processor(const std::vector<uint8_t>& code, std::vector<uint64_t> words) const {
    std::vector<uint8_t> bytes = harness(code);
    words.push_back(0xDEADBEEFDEADBEEF);
    // The pages are writable while the bytes are copied and become executable only afterwards, so
    // the copy has to come before the change of protection.
    void* at = platform::map_memory(bytes.size(), platform::access::read_write);
    if (!at) return 0;
    std::memcpy(at, bytes.data(), bytes.size());
    if (!platform::protect_memory(at, bytes.size(), platform::access::read_execute)) return 0;
    // The pointer is the first integer argument, which the System V convention passes in rdi, the
    // base register the harness uses.
    reinterpret_cast<void (*)(uint64_t*)>(at)(words.data());
    platform::unmap_memory(at, bytes.size());
    return words.back();
  }
};

constexpr double inf = std::numeric_limits<double>::infinity();
// The large values bracket the conversion limits: 9223372036854775808 is 2^63 and
// 18446744073709551616 is 2^64, each paired with the largest double below it. 4.9e-324 is the
// smallest denormal, 3.0e38 still fits a float and 1e300 does not.
const double real_inputs[] = {0.0, -0.0, 1.0, -2.5, 2.5, 0.1, 1e300, -1e300, inf, -inf,
                              std::numeric_limits<double>::quiet_NaN(), 9223372036854775808.0,
                              9223372036854774784.0, -9223372036854775808.0, 18446744073709551616.0,
                              18446744073709549568.0, 4.9e-324, 1.5, -0.5, 3.0e38};
// Besides the sign and width boundaries there are words that a double can't hold exactly.
// 0x20000000000001 is 2^53 + 1, and from 2^63 up doubles lie 0x800 apart, so 0x8000000000000C01
// falls just above the middle between two of them.
const uint64_t word_inputs[] = {0, 1, 2, 3, 0x80, 0x180, 0x1FFF, 0xFFFF, 0x7FFFFFFF, 0x80000000,
                                0xFFFFFFFF, 0x100000000, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000,
                                0x8000000000000001, 0xFFFFFFFFFFFFFFFF, 0x0123456789ABCDEF, 0x20000000000001,
                                0x8000000000000C01, 0xFFFFFFFFFFFFF7FF};

// For wrap, aux is the width in bits and a nonzero imm asks for sign extension. The other
// operations in the table leave both at zero.
struct unary_case {
  op kind;
  uint32_t aux = 0;
  uint64_t imm = 0;
};

// Selects one instruction over a parameter placed in `from` with its result
// in `to`, and runs it on every input.
void check_unary(const unary_case& u, bool wide, bool avx, loc from, loc to) {
  // The table row gives the operand kinds, and "r" means a single real operand. That settles both
  // the parameter's type and which list of inputs is used.
  const std::string_view kinds = ir::op_rows::rows[uint32_t(u.kind)].kinds;
  bool real_in = kinds == "r";
  // The result's type is listed by hand here and again in the test that chooses the registers. The
  // two lists must agree, or a real result would be expected in the wrong kind of place.
  bool real_out = u.kind == op::fneg || u.kind == op::itof || u.kind == op::utof || u.kind == op::fsingle ||
                  u.kind == op::fsqrt;
  std::vector<uint64_t> inputs;
  if (real_in) for (double d : real_inputs) inputs.push_back(bits_of(d));
  else inputs.assign(std::begin(word_inputs), std::end(word_inputs));
  stand t;
  t.bl = ir::builder(std::vector<vt>{real_in ? vt::real : vt::word});
  // Set after the builder is replaced, because the flag belongs to the body that the new builder
  // owns.
  t.body().wide = wide;
  uint32_t x = t.body().blocks[0].params[0];
  uint32_t operand[1] = {x};
  uint32_t r = t.bl.value(u.kind, operand, real_out ? vt::real : vt::word, u.aux, u.imm);
  t.place(x, from);
  t.place(r, to);
  native::selector s = t.make();
  t.text.avx = avx;
  t.select(s, inst_of(t, r));
  // Stops before any bytes are run if the selector reported a problem. The assertion leaves only
  // this function, so the caller goes on with its next case.
  ASSERT_TRUE(t.problems.empty()) << t.problems[0];
  run harness{{from}, to, avx};
  for (uint64_t v : inputs) {
    // wrap needs a width and a signedness, which fold_unary has no parameters for, so its expected
    // value comes from wrap_word. The other operations must fold for every input, since the result
    // is dereferenced unchecked.
    uint64_t expected = u.kind == op::wrap ? compiler::optimizer::wrap_word(v, u.aux, u.imm != 0)
                                           : *compiler::optimizer::fold_unary(u.kind, v);
    EXPECT_EQ(harness.on_processor(t.text.bytes, {v}), expected)
        << ir::op_rows::rows[uint32_t(u.kind)].name << " aux " << u.aux << " of " << std::hex << v
        << (wide ? " wide" : "") << (avx ? " avx" : "");
  }
}

TEST(Reals, UnaryOperationsAgreeWithTheFolds) {
  if (!has_avx()) GTEST_SKIP() << "the processor has no AVX";
  // Wrap is tried at 8, 16 and 32 bits, which are operand sizes of the processor, at 1, 12 and 63,
  // which are not, and at the two ends, 0 and 64.
  const unary_case cases[] = {
      {op::neg}, {op::bnot}, {op::lnot}, {op::bswap}, {op::ones}, {op::clz}, {op::ctz},
      {op::wrap, 8, 1}, {op::wrap, 8, 0}, {op::wrap, 16, 1}, {op::wrap, 16, 0}, {op::wrap, 32, 1},
      {op::wrap, 32, 0}, {op::wrap, 12, 0}, {op::wrap, 12, 1}, {op::wrap, 1, 1}, {op::wrap, 63, 0},
      {op::wrap, 64, 1}, {op::wrap, 0, 0},
      {op::itof}, {op::utof}, {op::ftoi}, {op::ftou}, {op::fneg}, {op::fsingle}, {op::fsqrt},
  };
  for (const unary_case& u : cases) {
    const std::string_view kinds = ir::op_rows::rows[uint32_t(u.kind)].kinds;
    bool real_out = u.kind == op::fneg || u.kind == op::itof || u.kind == op::utof || u.kind == op::fsingle ||
                    u.kind == op::fsqrt;
    // These registers are caller-saved and none is rdi, as the harness requires.
    loc from = kinds == "r" ? loc::in_xmm(5) : loc::in_gpr(amd64::rsi);
    loc to = real_out ? loc::in_xmm(6) : loc::in_gpr(amd64::r8);
    for (bool avx : {false, true}) check_unary(u, false, avx, from, to);
    // Operands across the register files, and results in the operand's
    // own register.
    check_unary(u, false, false, kinds == "r" ? loc::in_gpr(amd64::rsi) : loc::in_xmm(5), to);
    // For fneg the result returns to xmm5. For itof it goes to rsi, so a real result replaces the
    // word it came from. ftoi has operand and result in different files and simply gets rsi in
    // place of r8.
    check_unary(u, false, false, from, real_out == (kinds == "r") ? from : loc::in_gpr(amd64::rsi));
  }
  if (!has_bit_counts()) return;
  // The wide form uses the counting instructions directly, so it runs only after the processor
  // check above.
  for (op k : {op::ones, op::clz, op::ctz}) check_unary({k}, true, false, loc::in_gpr(amd64::rsi), loc::in_gpr(amd64::r8));
}

TEST(Reals, UnaryEdgeValues) {
  using compiler::optimizer::fold_unary;
  // The folds the sequences were compared with give the language's answers.
  EXPECT_EQ(*fold_unary(op::ftoi, bits_of(std::nan(""))), 0u);
  // Values out of range saturate rather than wrap: too large gives the greatest signed word, too
  // small the least, and a negative real converted to unsigned gives 0.
  EXPECT_EQ(*fold_unary(op::ftoi, bits_of(1e300)), 0x7FFFFFFFFFFFFFFFu);
  EXPECT_EQ(*fold_unary(op::ftoi, bits_of(-1e300)), 0x8000000000000000u);
  EXPECT_EQ(*fold_unary(op::ftoi, bits_of(-2.5)), uint64_t(-2));
  EXPECT_EQ(*fold_unary(op::ftou, bits_of(-1.0)), 0u);
  EXPECT_EQ(*fold_unary(op::ftou, bits_of(9223372036854775808.0)), 0x8000000000000000u);
  EXPECT_EQ(*fold_unary(op::ftou, bits_of(18446744073709551616.0)), ~0ull);
  // 2^64 - 1 has no exact double, and the nearest one is 2^64.
  EXPECT_EQ(*fold_unary(op::utof, ~0ull), bits_of(18446744073709551616.0));
  EXPECT_EQ(*fold_unary(op::clz, 0), 64u);
  EXPECT_EQ(*fold_unary(op::clz, 1), 63u);
  // The low 8 bits of 0x180 are 0x80, whose top bit is the sign, so the signed result is -128.
  EXPECT_EQ(compiler::optimizer::wrap_word(0x180, 8, true), uint64_t(-128));
}

TEST(Reals, UnaryForms) {
  const form_case cases[] = {
      {"lnot into rsi takes the byte register sil", false, [](stand& t, native::selector& s) {
         t.bl = ir::builder(std::vector<vt>{vt::word});
         uint32_t x = t.body().blocks[0].params[0], r = t.bl.unary(op::lnot, x);
         t.place(x, loc::in_gpr(amd64::r9));
         t.place(r, loc::in_gpr(amd64::rsi));
         t.renew(s);
         // The 0x40 prefix is what makes register number 6 mean sil; without it the same encoding
         // means dh. sete writes one byte only, so movzbl has to clear the rest of the register.
         s.unary_op(inst_of(t, r), t.body().insts[inst_of(t, r)]);
       }, "4D 85 C9 40 0F 94 C6 40 0F B6 F6", "test %r9,%r9; sete %sil; movzbl %sil,%esi"},
      {"wrap to 64 is a plain move", false, [](stand& t, native::selector& s) {
         t.bl = ir::builder(std::vector<vt>{vt::word});
         uint32_t x = t.body().blocks[0].params[0], r = t.bl.wrap(x, 64, true);
         t.place(x, loc::in_gpr(amd64::r9));
         t.place(r, loc::in_gpr(amd64::rbx));
         t.renew(s);
         s.unary_op(inst_of(t, r), t.body().insts[inst_of(t, r)]);
       }, "4C 89 CB", "mov %r9,%rbx"},
      {"a result nobody reads emits nothing", false, [](stand& t, native::selector& s) {
         t.bl = ir::builder(std::vector<vt>{vt::real});
         uint32_t x = t.body().blocks[0].params[0], r = t.bl.unary(op::ftou, x);
         t.place(x, loc::in_xmm(5));
         // r is given no place, which is how the selector learns that its result is unread.
         t.renew(s);
         s.unary_op(inst_of(t, r), t.body().insts[inst_of(t, r)]);
       }, "", ""},
      {"a real to a word converts once and looks again only at the converter's out-of-range answer", false,
       [](stand& t, native::selector& s) {
         t.bl = ir::builder(std::vector<vt>{vt::real});
         uint32_t x = t.body().blocks[0].params[0], r = t.bl.unary(op::ftoi, x);
         t.place(x, loc::in_xmm(9));
         t.place(r, loc::in_gpr(amd64::rbx));
         t.renew(s);
         // cvttsd2si answers 0x8000000000000000 for NaN and anything out of range, and subtracting
         // 1 overflows for that word alone, so other answers leave at jno. NaN sets parity and
         // yields 0. Otherwise adc adds -1 plus the carry, which is set when the operand is below
         // zero: a negative input keeps 0x8000000000000000, a positive one becomes
         // 0x7FFFFFFFFFFFFFFF.
         s.unary_op(inst_of(t, r), t.body().insts[inst_of(t, r)]);
       }, "F2 49 0F 2C D9 48 83 FB 01 0F 81 1A 00 00 00 0F 57 C9 66 44 0F 2E C9 0F 8A 09 00 00 00 48 83 D3 FF E9 03 00 "
          "00 00 48 31 DB",
       "cvttsd2si %xmm9,%rbx; cmp $0x1,%rbx; jno 0x29; xorps %xmm1,%xmm1; ucomisd %xmm1,%xmm9; jp 0x26; "
       "adc $0xffffffffffffffff,%rbx; jmp 0x29; xor %rbx,%rbx"},
      {"wide counts are one instruction", false, [](stand& t, native::selector& s) {
         t.bl = ir::builder(std::vector<vt>{vt::word});
         t.body().wide = true;
         uint32_t x = t.body().blocks[0].params[0], r = t.bl.unary(op::clz, x);
         t.place(x, loc::in_gpr(amd64::r12));
         t.place(r, loc::in_gpr(amd64::rdi));
         t.renew(s);
         // lzcnt already gives 64 for a zero operand, so no branch is needed. rdi can be the
         // result here because the bytes are compared and not run.
         s.unary_op(inst_of(t, r), t.body().insts[inst_of(t, r)]);
       }, "F3 49 0F BD FC", "lzcnt %r12,%rdi"},
  };
  check_forms(cases);
}

// Single-precision unary operations: the operand and result held as singles.
TEST(Reals, SingleUnaryOperations) {
  if (!has_avx()) GTEST_SKIP() << "the processor has no AVX";
  const float inputs[] = {0.0f, -0.0f, 2.0f, 0.1f, -3.5f, 1e30f, std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::denorm_min()};
  for (op kind : {op::fneg, op::fsqrt, op::fsingle})
    for (bool result_single : {true, false})
      for (bool avx : {false, true}) {
        stand t;
        t.bl = ir::builder(std::vector<vt>{vt::real});
        uint32_t x = t.body().blocks[0].params[0], r = t.bl.unary(kind, x);
        t.place(x, loc::in_xmm(5));
        t.place(r, loc::in_xmm(6));
        native::selector s = t.make();
        t.text.avx = avx;
        mark_single(t, s, {x});
        if (result_single) s.single[r] = 1;
        s.works.assign(t.body().insts.size(), 0);
        // works has one entry per instruction and marks those computed in single precision.
        // fsingle stays unmarked, so it is selected as a plain rounding whose operand already is a
        // single.
        if (kind != op::fsingle) s.works[inst_of(t, r)] = 1;
        t.select(s, inst_of(t, r));
        run harness{{loc::in_xmm(5)}, loc::in_xmm(6), avx};
        for (float f : inputs) {
          float expected = kind == op::fneg ? -f : kind == op::fsqrt ? std::sqrt(f) : f;
          uint64_t got = harness.on_processor(t.text.bytes, {bits_of(f)});
          // A single occupies the low 32 bits of the stored word, so only those are compared. An
          // unmarked result must be the full double that the float widens to.
          if (result_single) {
            EXPECT_EQ(uint32_t(got), bits_of(expected)) << int(kind) << " " << f;
          }
          else EXPECT_EQ(got, bits_of(double(expected))) << int(kind) << " " << f;
        }
      }
}

// fadd, fsub, fmul and fdiv with the operands and the result in every
// arrangement of registers that the selection tells apart.
TEST(Reals, ArithmeticInEveryArrangement) {
  if (!has_avx()) GTEST_SKIP() << "the processor has no AVX";
  struct arrangement {
    const char* name;
    loc a, b, result;
  };
  // The sharing cases matter because a two-operand instruction overwrites its first source:
  // copying a into the result's register would destroy b when b lives there.
  const arrangement arrangements[] = {
      {"apart", loc::in_xmm(5), loc::in_xmm(7), loc::in_xmm(6)},
      {"a in the result's register", loc::in_xmm(6), loc::in_xmm(7), loc::in_xmm(6)},
      {"b in the result's register", loc::in_xmm(5), loc::in_xmm(6), loc::in_xmm(6)},
      {"result in a general register", loc::in_xmm(5), loc::in_xmm(7), loc::in_gpr(amd64::r8)},
      {"a in a general register", loc::in_gpr(amd64::rsi), loc::in_xmm(7), loc::in_xmm(6)},
  };
  // The pairs reach overflow (1e308 + 1e308), inexact quotients (0.1 / 3.0), division by zero and
  // signed zeros. -0.0 + 0.0 is +0.0, while -0.0 / 0.0 is a NaN.
  const double pairs[][2] = {{7.5, 2.0}, {-1.5, 0.25}, {1e308, 1e308}, {0.1, 3.0}, {1.0, 0.0}, {-0.0, 0.0}};
  const struct {
    op kind;
    uint8_t opcode;
    bool commutative;
  } ops[] = {{op::fadd, native::sse::addsd, true}, {op::fsub, native::sse::subsd, false},
             {op::fmul, native::sse::mulsd, true}, {op::fdiv, native::sse::divsd, false}};
  for (const auto& o : ops)
    for (const arrangement& g : arrangements)
      for (int precision = 0; precision < 3; precision++)  // double; single; doubles with a single b
        for (bool avx : {false, true}) {
          bool works = precision == 1;
          stand t;
          t.bl = ir::builder(std::vector<vt>{vt::real, vt::real});
          uint32_t a = t.body().blocks[0].params[0], b = t.body().blocks[0].params[1];
          uint32_t r = t.bl.binary(o.kind, a, b);
          t.place(a, g.a);
          t.place(b, g.b);
          t.place(r, g.result);
          native::selector s = t.make();
          t.text.avx = avx;
          if (works) mark_single(t, s, {a, b, r});
          // Only b is a single here, and the operation still works in double precision, so the
          // selected code must widen b before using it.
          if (precision == 2) mark_single(t, s, {b});
          s.works.assign(t.body().insts.size(), 0);
          s.works[inst_of(t, r)] = works;
          // Called directly instead of through select, so the opcode and whether the operands may
          // be swapped are supplied here. The opcode is the double form for both precisions; the
          // works mark decides which one is emitted.
          s.real_arithmetic(inst_of(t, r), o.opcode, a, b, r, o.commutative);
          run harness{{g.a, g.b}, g.result, avx};
          for (const auto& pair : pairs) {
            // The expected value must start from what the code really receives, so an operand
            // passed as a single is first rounded to a float: 0.1 changes slightly and 1e308
            // becomes infinite.
            double x = pair[0], y = precision == 0 ? pair[1] : double(float(pair[1]));
            if (works) x = double(float(x));
            uint64_t bx = works ? bits_of(float(x)) : bits_of(x);
            uint64_t by = precision == 0 ? bits_of(y) : bits_of(float(y));
            uint64_t got = harness.on_processor(t.text.bytes, {bx, by});
            // The fold computes in double precision. For these four operations a double's 53 bits
            // are enough that rounding its result again to a float's 24 gives the same float as
            // computing in single precision.
            uint64_t expected = *compiler::optimizer::fold_real(o.kind, bits_of(x), bits_of(y));
            if (works) {
              // In single precision: the double result rounded once to a float.
              EXPECT_EQ(uint32_t(got), bits_of(float(std::bit_cast<double>(expected))))
                  << int(o.opcode) << " " << g.name << (avx ? " avx" : "") << " " << x << ", " << y;
            } else {
              EXPECT_EQ(got, expected) << int(o.opcode) << " " << g.name << " precision " << precision
                                       << (avx ? " avx" : "") << " " << x << ", " << y;
            }
          }
        }
}

TEST(Reals, ArithmeticForms) {
  const form_case cases[] = {
      {"fsub with b in the result's register goes through xmm0", false, [](stand& t, native::selector& s) {
         t.bl = ir::builder(std::vector<vt>{vt::real, vt::real});
         uint32_t a = t.body().blocks[0].params[0], b = t.body().blocks[0].params[1];
         uint32_t r = t.bl.binary(op::fsub, a, b);
         t.place(a, loc::in_xmm(5));
         t.place(b, loc::in_xmm(6));
         t.place(r, loc::in_xmm(6));
         t.renew(s);
         // Subtraction can't swap its operands, and moving a into xmm6 would overwrite b, so the
         // difference is formed in xmm0 and copied over.
         s.real_arithmetic(inst_of(t, r), native::sse::subsd, a, b, r, false);
       }, "0F 28 C5 F2 0F 5C C6 0F 28 F0", "movaps %xmm5,%xmm0; subsd %xmm6,%xmm0; movaps %xmm0,%xmm6"},
      {"fadd with b in the result's register adds in place", false, [](stand& t, native::selector& s) {
         t.bl = ir::builder(std::vector<vt>{vt::real, vt::real});
         uint32_t a = t.body().blocks[0].params[0], b = t.body().blocks[0].params[1];
         uint32_t r = t.bl.binary(op::fadd, a, b);
         t.place(a, loc::in_xmm(5));
         t.place(b, loc::in_xmm(6));
         t.place(r, loc::in_xmm(6));
         t.renew(s);
         // The final argument allows the operands to be swapped, so a is added to the b already in
         // xmm6 and no copy is needed.
         s.real_arithmetic(inst_of(t, r), native::sse::addsd, a, b, r, true);
       }, "F2 0F 58 F5", "addsd %xmm5,%xmm6"},
      {"a constant operand is read from the pool where it stands", false, [](stand& t, native::selector& s) {
         t.bl = ir::builder(std::vector<vt>{vt::real});
         uint32_t a = t.body().blocks[0].params[0];
         uint32_t two = t.bl.real(0x4000000000000000);
         uint32_t r = t.bl.binary(op::fmul, a, two), q = t.bl.binary(op::fdiv, two, a);
         t.place(two, loc::remade_of(two));
         t.place(a, loc::in_xmm(5));
         t.place(r, loc::in_xmm(5));
         t.place(q, loc::in_xmm(7));
         t.renew(s);
         s.real_arithmetic(inst_of(t, r), native::sse::mulsd, a, two, r, true);
         // Here the constant is the dividend, so it must be loaded into the destination first. As
         // the multiplier above it could serve directly as the memory operand.
         s.real_arithmetic(inst_of(t, q), native::sse::divsd, two, a, q, false);
         // The upper half of each entry is the byte offset of a displacement still left as zero.
         // The first follows 5 opcode bytes; the second follows the 9-byte mulsd and 5 more,
         // giving 14. The lower halves are equal because both uses name the same constant.
         EXPECT_EQ(s.constant_uses, (std::vector<uint64_t>{5ull << 32, 14ull << 32}));
       }, "F2 0F 59 2C 25 00 00 00 00 F2 0F 10 3C 25 00 00 00 00 F2 0F 5E FD",
       "mulsd 0x0,%xmm5; movsd 0x0,%xmm7; divsd %xmm5,%xmm7"},
      {"under VEX a pooled operand names the destination as its first source", true,
       [](stand& t, native::selector& s) {
         t.bl = ir::builder(std::vector<vt>{vt::real});
         uint32_t a = t.body().blocks[0].params[0];
         uint32_t half = t.bl.real(0x3FE0000000000000);
         uint32_t r = t.bl.binary(op::fsub, a, half);
         t.place(half, loc::remade_of(half));
         t.place(a, loc::in_xmm(10));
         t.place(r, loc::in_xmm(10));
         t.renew(s);
         // In the prefix byte 2B the inverted field 0101 stands for xmm10 as first source, and the
         // clear top bit extends the destination field to xmm10 as well.
         s.real_arithmetic(inst_of(t, r), native::sse::subsd, a, half, r, false);
       }, "C5 2B 5C 14 25 00 00 00 00", "vsubsd 0x0,%xmm10,%xmm10"},
      {"a folded load is read from memory, its address before the destination is written", false,
       [](stand& t, native::selector& s) {
         t.bl = ir::builder(std::vector<vt>{vt::word, vt::real});
         uint32_t base = t.body().blocks[0].params[0], a = t.body().blocks[0].params[1];
         uint32_t v = t.bl.load(ir::access::f64, base, 16);
         uint32_t r = t.bl.binary(op::fmul, v, a);
         t.place(base, loc::in_xmm(6));
         t.place(a, loc::in_xmm(5));
         t.place(r, loc::in_xmm(6));
         // The columns must be sized before folded is indexed. The mark means the load is not
         // emitted by itself and its memory is read by the instruction that uses the value.
         t.size_columns();
         t.folded[inst_of(t, v)] = 1;
         t.renew(s);
         // The base address lies in xmm6, which is also the destination, so it is saved to rcx
         // before a is copied in. Multiplication commutes, which lets the loaded value be the
         // second operand.
         s.real_arithmetic(inst_of(t, r), native::sse::mulsd, v, a, r, true);
       }, "66 48 0F 7E F1 0F 28 F5 F2 0F 59 71 10",
       "movq %xmm6,%rcx; movaps %xmm5,%xmm6; mulsd 0x10(%rcx),%xmm6"},
      {"an unread result emits nothing", false, [](stand& t, native::selector& s) {
         t.bl = ir::builder(std::vector<vt>{vt::real, vt::real});
         uint32_t a = t.body().blocks[0].params[0], b = t.body().blocks[0].params[1];
         uint32_t r = t.bl.binary(op::fmul, a, b);
         t.place(a, loc::in_xmm(5));
         t.place(b, loc::in_xmm(6));
         t.renew(s);
         s.real_arithmetic(inst_of(t, r), native::sse::mulsd, a, b, r, true);
       }, "", ""},
      {"singles add in single precision", true, [](stand& t, native::selector& s) {
         t.bl = ir::builder(std::vector<vt>{vt::real, vt::real});
         uint32_t a = t.body().blocks[0].params[0], b = t.body().blocks[0].params[1];
         uint32_t r = t.bl.binary(op::fadd, a, b);
         t.place(a, loc::in_xmm(9));
         t.place(b, loc::in_xmm(6));
         t.place(r, loc::in_xmm(9));
         t.renew(s);
         mark_single(t, s, {a, b, r});
         s.works.assign(t.body().insts.size(), 0);
         // Marking the values as singles describes how they are held; this mark makes the
         // instruction itself compute in single precision, giving vaddss although addsd is passed.
         s.works[inst_of(t, r)] = 1;
         t.renew(s);
         s.real_arithmetic(inst_of(t, r), native::sse::addsd, a, b, r, true);
       }, "C5 32 58 CE", "vaddss %xmm6,%xmm9,%xmm9"},
  };
  check_forms(cases);
}

}  // namespace
