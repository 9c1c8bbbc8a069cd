// The processor probe of the start-up code: CPUID and XGETBV into the
// feature word of the main `state`. The word collects in r9 and ends in
// rax; the probe clobbers rax, rbx, rcx, rdx and r8 to r11 and touches no
// memory.
#include "native/native/driver.h"

namespace native {

namespace {

using namespace amd64;

constexpr uint8_t cc_below = 2, cc_equal = 4, cc_not_equal = 5;
constexpr uint8_t alu_or = 1, alu_and = 4, alu_cmp = 7;

void cmp(assembly& a, reg left, reg right) { a.reg_op(0, true, 0x39, 0, 1, right, left, false); }
void and_(assembly& a, reg left, reg right) { a.reg_op(0, true, 0x21, 0, 1, right, left, false); }

void leaf(assembly& a, uint32_t eax) {
  a.mov_imm(rax, eax);
  a.mov_imm(rcx, 0);
  a.cpuid();
}

// Leaf 1 ECX bits and the feature each shows by itself.
struct plain_feature {
  int32_t mask;
  uint64_t bit;
};
constexpr plain_feature leaf1_features[] = {
    {0x200, feature_bit::ssse3},
    {0x80000, feature_bit::sse41},
    {0x100000, feature_bit::sse42},
    {0x800000, feature_bit::popcnt},
};

// AVX needs the processor (leaf 1 ECX bit 28) and the system saving the
// extended state (bit 27, then XCR0 bits 1 and 2).
constexpr int32_t avx_and_saved = 0x18000000;
constexpr int32_t ymm_state = 6;
constexpr int32_t zmm_state = 0xE0;  // XCR0 bits 5, 6 and 7
constexpr uint32_t avx512_parts = 0xC0030000;  // leaf 7 EBX: F, DQ, BW and VL

}  // namespace

void building::feature(reg source, int32_t mask, int32_t bit) {
  text.mov(rax, source);
  text.alu_imm(alu_and, rax, mask);
  const uint64_t past = text.jcc(cc_equal);
  text.alu_imm(alu_or, r9, bit);
  text.land(past);
}

void building::probe() {
  leaf(text, 0);
  text.mov(r10, rax);  // highest basic leaf
  leaf(text, 1);
  text.mov(r8, rcx);  // leaf 1 ECX
  text.mov_imm(r9, int32_t(feature_bit::baseline));
  for (const plain_feature& f : leaf1_features) feature(r8, f.mask, int32_t(f.bit));

  text.mov_imm(r11, 0);
  text.alu_imm(alu_cmp, r10, 7);
  const uint64_t no_leaf7 = text.jcc(cc_below);
  leaf(text, 7);
  text.mov(r11, rbx);  // leaf 7 EBX
  feature(r11, 0x8, int32_t(feature_bit::bmi1));
  text.land(no_leaf7);

  leaf(text, 0x80000000);
  text.mov_imm(rcx, 0x80000001);
  cmp(text, rax, rcx);
  const uint64_t no_extended = text.jcc(cc_below);
  leaf(text, 0x80000001);
  feature(rcx, 0x20, int32_t(feature_bit::lzcnt));
  text.land(no_extended);

  std::vector<uint64_t> done;
  text.mov(rax, r8);
  text.alu_imm(alu_and, rax, avx_and_saved);
  text.alu_imm(alu_cmp, rax, avx_and_saved);
  done.push_back(text.jcc(cc_not_equal));
  text.mov_imm(rcx, 0);
  text.byte(0x0F);  // xgetbv
  text.byte(0x01);
  text.byte(0xD0);
  text.mov(r10, rax);  // XCR0
  text.alu_imm(alu_and, rax, ymm_state);
  text.alu_imm(alu_cmp, rax, ymm_state);
  done.push_back(text.jcc(cc_not_equal));
  text.alu_imm(alu_or, r9, int32_t(feature_bit::avx));
  feature(r8, 0x1000, int32_t(feature_bit::fma));
  feature(r11, 0x20, int32_t(feature_bit::avx2));

  text.mov(rax, r10);
  text.alu_imm(alu_and, rax, zmm_state);
  text.alu_imm(alu_cmp, rax, zmm_state);
  done.push_back(text.jcc(cc_not_equal));
  text.mov_imm(rcx, avx512_parts);
  text.mov(rax, r11);
  and_(text, rax, rcx);
  cmp(text, rax, rcx);
  done.push_back(text.jcc(cc_not_equal));
  text.alu_imm(alu_or, r9, int32_t(feature_bit::avx512));
  for (uint64_t d : done) text.land(d);
  text.mov(rax, r9);
}

}  // namespace native
