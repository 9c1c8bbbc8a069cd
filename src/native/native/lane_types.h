// The vocabulary of the lane selectors: the lane kinds and operation codes
// of `lanes` instructions and what a lane kind is, as compiler/lanes.h
// defines them, and the vector opcode words the lane files share.
#pragma once

#include <cstdint>

#include "binary/amd64/assembly.h"
#include "compiler/lanes.h"

namespace native {

// Lane kinds (the low byte of a `lanes` instruction's `imm`) and operation
// codes (the low byte of its `aux`). The codes are declared in `native`'s
// own namespace too, so that a selector that uses them finds them before
// the C library's `select` and `truncate`.
namespace lane = compiler::lane;
namespace lane_code {
#define QUOREL_LANE_CODE_USING(name, operands) using compiler::lane_code::name;
QUOREL_LANE_OPERATIONS(QUOREL_LANE_CODE_USING)
#undef QUOREL_LANE_CODE_USING
}  // namespace lane_code
using compiler::lane_bits;
using compiler::lane_bytes;
using compiler::lane_real;
using compiler::lane_signed;

// One of four opcodes by lane width: 8, 16, 32 and every other width.
constexpr uint32_t by_width(uint8_t t, uint32_t w8, uint32_t w16, uint32_t w32, uint32_t w64) {
  switch (lane_bits(t)) {
    case 8: return w8;
    case 16: return w16;
    case 32: return w32;
    default: return w64;
  }
}

// The sign bit of every lane, as a 64-bit pattern.
constexpr uint64_t sign_bits(uint8_t t) {
  switch (lane_bits(t)) {
    case 8: return 0x8080808080808080ull;
    case 16: return 0x8000800080008000ull;
    case 32: return 0x8000000080000000ull;
    default: return 0x8000000000000000ull;
  }
}

// ---- Vector opcode words (W << 24 | pp << 16 | map << 8 | opcode) ----
namespace lane_op {
using amd64::vector_word;
// The packed-single forms; the packed-double form adds the 66 prefix.
constexpr uint32_t ps(uint8_t opcode) { return vector_word(false, 0, 1, opcode); }
constexpr uint32_t pd(uint8_t opcode) { return vector_word(false, 1, 1, opcode); }
// The form for real lanes of type t.
constexpr uint32_t real(uint8_t t, uint8_t opcode) { return t == lane::f64 ? pd(opcode) : ps(opcode); }
// 66 0F, 66 0F 38 and 66 0F 3A integer forms.
constexpr uint32_t p(uint8_t opcode) { return vector_word(false, 1, 1, opcode); }
constexpr uint32_t p38(uint8_t opcode) { return vector_word(false, 1, 2, opcode); }
constexpr uint32_t p3a(uint8_t opcode) { return vector_word(false, 1, 3, opcode); }

inline constexpr uint32_t addps = ps(0x58), mulps = ps(0x59), subps = ps(0x5C), divps = ps(0x5E);
inline constexpr uint32_t minps = ps(0x5D), maxps = ps(0x5F), sqrtps = ps(0x51), cmpps = ps(0xC2);
inline constexpr uint32_t andps = ps(0x54), andnps = ps(0x55), orps = ps(0x56), xorps = ps(0x57);
inline constexpr uint32_t movaps = ps(0x28), shufps = ps(0xC6), unpcklps = ps(0x14), movhlps = ps(0x12);
inline constexpr uint32_t movlhps = ps(0x16), movmskps = ps(0x50), cvtdq2ps = ps(0x5B), cvtps2pd = ps(0x5A);
inline constexpr uint32_t cvtpd2ps = pd(0x5A), unpcklpd = pd(0x14), movmskpd = pd(0x50);
inline constexpr uint32_t cvttps2dq = vector_word(false, 2, 1, 0x5B), cvtdq2pd = vector_word(false, 2, 1, 0xE6);
inline constexpr uint32_t cvttpd2dq = pd(0xE6);

inline constexpr uint32_t movdqa = p(0x6F), pxor = p(0xEF), pand = p(0xDB), pandn = p(0xDF), por = p(0xEB);
inline constexpr uint32_t paddb = p(0xFC), paddw = p(0xFD), paddd = p(0xFE), paddq = p(0xD4);
inline constexpr uint32_t psubb = p(0xF8), psubw = p(0xF9), psubd = p(0xFA), psubq = p(0xFB);
inline constexpr uint32_t pmullw = p(0xD5), pmuludq = p(0xF4), pmulld = p38(0x40), psadbw = p(0xF6);
inline constexpr uint32_t pcmpeqb = p(0x74), pcmpeqw = p(0x75), pcmpeqd = p(0x76), pcmpeqq = p38(0x29);
inline constexpr uint32_t pcmpgtb = p(0x64), pcmpgtw = p(0x65), pcmpgtd = p(0x66), pcmpgtq = p38(0x37);
inline constexpr uint32_t psllw = p(0xF1), pslld = p(0xF2), psllq = p(0xF3);
inline constexpr uint32_t psraw = p(0xE1), psrad = p(0xE2);
inline constexpr uint32_t psrlw = p(0xD1), psrld = p(0xD2), psrlq = p(0xD3);
inline constexpr uint32_t pshufd = p(0x70), pshuflw = vector_word(false, 3, 1, 0x70), pshufb = p38(0x00);
inline constexpr uint32_t punpcklbw = p(0x60), punpckldq = p(0x62), punpcklqdq = p(0x6C);
inline constexpr uint32_t packsswb = p(0x63), packuswb = p(0x67), packssdw = p(0x6B), packusdw = p38(0x2B);
inline constexpr uint32_t pmovmskb = p(0xD7), movd_to_xmm = p(0x6E);
inline constexpr uint32_t pabsb = p38(0x1C), pabsw = p38(0x1D), pabsd = p38(0x1E);
inline constexpr uint32_t pminsb = p38(0x38), pmaxsb = p38(0x3C), pminub = p(0xDA), pmaxub = p(0xDE);
inline constexpr uint32_t pminsw = p(0xEA), pmaxsw = p(0xEE), pminuw = p38(0x3A), pmaxuw = p38(0x3E);
inline constexpr uint32_t pminsd = p38(0x39), pmaxsd = p38(0x3D), pminud = p38(0x3B), pmaxud = p38(0x3F);
inline constexpr uint32_t roundps = p3a(0x08), roundpd = p3a(0x09), roundss = p3a(0x0A), roundsd = p3a(0x0B);
inline constexpr uint32_t vinsertf128 = p3a(0x18), vextractf128 = p3a(0x19), vextracti128 = p3a(0x39);
inline constexpr uint32_t vpermq = vector_word(true, 1, 3, 0x00), vpermd = p38(0x36);
inline constexpr uint32_t vpbroadcastb = p38(0x78), vpbroadcastw = p38(0x79);
inline constexpr uint32_t pmovzxbd = p38(0x31), pmovzxbq = p38(0x32);
inline constexpr uint32_t vfmadd231ps = p38(0xB8), vfmadd231pd = vector_word(true, 1, 2, 0xB8);
inline constexpr uint32_t vfmadd231ss = p38(0xB9), vfmadd231sd = vector_word(true, 1, 2, 0xB9);
inline constexpr uint32_t sqrtss = vector_word(false, 2, 1, 0x51), sqrtsd = vector_word(false, 3, 1, 0x51);
}  // namespace lane_op

// The opcode of a two-operand lane operation on lanes of type t: the
// arithmetic and logical codes, and below them the minimum (code 10) or
// the maximum of integer lanes.
uint32_t binary_of(uint32_t code, uint8_t t);

}  // namespace native
