// Vector and sized forms of the encoder: scalar SSE register forms, the VEX
// prefix, packed SSE and VEX forms, scalar float loads and stores, sized and
// locked integer forms with memory operands, immediate stores, rep movsb and
// vzeroupper.
#include "binary/amd64/assembly.h"

namespace amd64 {

namespace {

constexpr uint8_t legacy_prefix[4] = {0x00, 0x66, 0xF3, 0xF2};

uint8_t pp_of(uint32_t word) { return uint8_t(word >> 16 & 3); }
uint8_t map_of(uint32_t word) { return uint8_t(word >> 8 & 31); }
bool w_of(uint32_t word) { return (word >> 24 & 1) != 0; }

uint8_t pp_from_prefix(uint8_t prefix) {
  switch (prefix) {
    case 0x66: return 1;
    case 0xF3: return 2;
    case 0xF2: return 3;
    default: return 0;
  }
}

// Instructions whose VEX form reads a single source: VEX.vvvv must stay empty
// (1111), or the processor refuses them. Scalar forms whose legacy encoding
// keeps the destination's upper lanes (movss/movsd between registers, the
// scalar sqrt, rcp, rsqrt and conversions) read the destination too and are
// not in this set, so that their VEX forms carry the destination over as the
// legacy forms do.
bool one_source(uint32_t word) {
  uint8_t op = uint8_t(word);
  bool packed_pp = pp_of(word) < 2;  // no prefix or 66
  switch (map_of(word)) {
    case 1:
      switch (op) {
        case 0x10: case 0x11: return packed_pp;       // movups, movupd
        case 0x12: return !packed_pp;                 // movsldup, movddup
        case 0x16: return pp_of(word) == 2;           // movshdup
        case 0x51: return packed_pp;                  // sqrtps, sqrtpd
        case 0x52: case 0x53: return pp_of(word) == 0;  // rsqrtps, rcpps
        case 0x5A: return packed_pp;                  // cvtps2pd, cvtpd2ps
        case 0x28: case 0x29:                         // movaps, movapd
        case 0x2C: case 0x2D:                         // float to integer conversions
        case 0x2E: case 0x2F:                         // ucomis, comis
        case 0x50:                                    // movmsk
        case 0x5B:                                    // cvtdq2ps, cvtps2dq, cvttps2dq
        case 0x6E: case 0x6F:                         // movd/movq to xmm, movdqa/movdqu loads
        case 0x70:                                    // pshufd, pshufhw, pshuflw
        case 0x7E: case 0x7F:                         // movd/movq from xmm, movq, stores
        case 0xD6: case 0xD7:                         // movq store, pmovmskb
        case 0xE6:                                    // cvtdq2pd, cvtpd2dq, cvttpd2dq
          return true;
        default: return false;
      }
    case 2:
      switch (op) {
        case 0x17:                                                         // ptest
        case 0x18: case 0x19: case 0x1A:                                   // broadcasts
        case 0x1C: case 0x1D: case 0x1E:                                   // pabs
        case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25:  // pmovsx
        case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35:  // pmovzx
        case 0x58: case 0x59: case 0x5A: case 0x78: case 0x79:             // integer broadcasts
          return true;
        default: return false;
      }
    case 3:
      switch (op) {
        case 0x00: case 0x01: case 0x04: case 0x05:  // vpermq, vpermpd, vpermilps, vpermilpd
        case 0x08: case 0x09:                        // roundps, roundpd
        case 0x14: case 0x15: case 0x16: case 0x17:  // pextrb, pextrw, pextrd/q, extractps
        case 0x19: case 0x1D: case 0x39:             // vextractf128, vcvtps2ph, vextracti128
          return true;
        default: return false;
      }
    default: return false;
  }
}

}  // namespace

void assembly::rep_movsb() {
  byte(0xF3);
  byte(0xA4);
}

void assembly::vzeroupper() {
  byte(0xC5);
  byte(0xF8);
  byte(0x77);
}

void assembly::sse_reg(uint8_t prefix, bool w, uint8_t opcode, reg r, reg rm, bool merge) {
  if (!avx) {
    reg_op(prefix, w, 0x0F, opcode, 2, r, rm, false);
    return;
  }
  // An instruction whose legacy form reads its destination (d op= s) reads it
  // as the first source in the VEX form too; otherwise VEX.vvvv would name
  // xmm0 and the result would come from the wrong operand.
  uint32_t word = vector_word(w, pp_from_prefix(prefix), 1, opcode);
  vex_opcode(word, false, r, (merge || !one_source(word)) ? r : 0, 0, rm);
  byte(modrm_reg(r, rm));
}

void assembly::vex_opcode(uint32_t word, bool l, reg r, reg vvvv, reg x, reg b) {
  if (vvvv == none) vvvv = 0;
  if (x == none) x = 0;
  if (b == none) b = 0;
  uint8_t map = map_of(word);
  bool w = w_of(word);
  uint8_t low = uint8_t((~vvvv & 15) << 3 | (l ? 4 : 0) | pp_of(word));
  uint8_t r_bar = (r & 8) ? 0 : 0x80;
  if (map == 1 && !w && x < 8 && b < 8) {
    byte(0xC5);
    byte(uint8_t(r_bar | low));
  } else {
    uint8_t x_bar = (x & 8) ? 0 : 0x40;
    uint8_t b_bar = (b & 8) ? 0 : 0x20;
    byte(0xC4);
    byte(uint8_t(r_bar | x_bar | b_bar | map));
    byte(uint8_t((w ? 0x80 : 0) | low));
  }
  byte(uint8_t(word));
}

void assembly::vex(uint32_t word, bool l, reg r, reg vvvv, reg rm) {
  vex_opcode(word, l, r, vvvv, 0, rm);
  byte(modrm_reg(r, rm));
}

void assembly::packed(uint32_t word, reg dst, reg src) {
  if (avx) {
    vex(word, false, dst, one_source(word) ? 0 : dst, src);
    return;
  }
  uint8_t* o = put_packed_opcode(bytes.room(longest), word, dst, none, src);
  *o++ = modrm_reg(dst, src);
  bytes.advance(o);
}

void assembly::packed_imm(uint32_t word, reg dst, reg src, uint8_t imm) {
  packed(word, dst, src);
  byte(imm);
}

uint8_t* assembly::put_packed_opcode(uint8_t* o, uint32_t word, reg r, reg index, reg base) {
  const uint8_t prefix = legacy_prefix[pp_of(word)];
  if (prefix) *o++ = prefix;
  uint8_t b = 0x40;
  if (w_of(word)) b |= 8;
  if (r != none && (r & 8)) b |= 4;
  if (index != none && (index & 8)) b |= 2;
  if (base != none && (base & 8)) b |= 1;
  if (b != 0x40) *o++ = b;
  *o++ = 0x0F;
  const uint8_t map = map_of(word);
  if (map == 2) *o++ = 0x38;
  else if (map == 3) *o++ = 0x3A;
  *o++ = uint8_t(word);
  return o;
}

void assembly::packed_opcode(uint32_t word, reg r, reg index, reg base) {
  bytes.advance(put_packed_opcode(bytes.room(longest), word, r, index, base));
}

// Every vector memory form honours a thread word: the GS override comes
// first, before the legacy or VEX prefix.
void assembly::packed_mem(uint32_t word, reg r, const mem& operand) {
  const mem m = operand;
  if (avx) {
    if (m.own) byte(0x65);
    vex_opcode(word, false, r, 0, m.index, m.base);
    modrm_mem(r, m);
    return;
  }
  uint8_t* o = bytes.room(longest);
  if (m.own) *o++ = 0x65;
  o = put_packed_opcode(o, word, r, m.index, m.base);
  bytes.advance(put_modrm_mem(o, r, m));
}

void assembly::scalar_mem(uint32_t word, reg x, const mem& m) {
  if (!avx) {
    mem_op(legacy_prefix[pp_of(word)], false, 0x0F, uint8_t(word), 2, x, m, false);
    return;
  }
  if (m.own) byte(0x65);
  vex_opcode(word, false, x, 0, m.index, m.base);
  modrm_mem(x, m);
}

void assembly::movsd_load(reg x, const mem& m) { scalar_mem(0x30110, x, m); }
void assembly::movsd_store(const mem& m, reg x) { scalar_mem(0x30111, x, m); }
void assembly::movss_load(reg x, const mem& m) { scalar_mem(0x20110, x, m); }
void assembly::movss_store(const mem& m, reg x) { scalar_mem(0x20111, x, m); }

void assembly::sized(int size, bool lock, bool escape, uint8_t byte_opcode, uint8_t opcode, reg r, const mem& m) {
  uint8_t* o = bytes.room(longest);
  if (size == 2) *o++ = 0x66;
  if (lock) *o++ = 0xF0;
  const uint8_t op = size == 1 ? byte_opcode : opcode;
  const bool force = size == 1 && byte_needs_rex(r);
  if (escape) o = put_mem_op(o, 0, size == 8, 0x0F, op, 2, r, m, force);
  else o = put_mem_op(o, 0, size == 8, op, 0, 1, r, m, force);
  bytes.advance(o);
}

void assembly::store_imm_width(int width, const mem& m, uint32_t imm) {
  uint8_t* o = bytes.room(longest);
  switch (width) {
    case 1:
      o = put_mem_op(o, 0, false, 0xC6, 0, 1, 0, m, false);
      *o++ = uint8_t(imm);
      break;
    case 2: {
      o = put_mem_op(o, 0x66, false, 0xC7, 0, 1, 0, m, false);
      const uint16_t half = uint16_t(imm);
      std::memcpy(o, &half, 2);
      o += 2;
      break;
    }
    case 4:
      o = put_mem_op(o, 0, false, 0xC7, 0, 1, 0, m, false);
      o = put_u32(o, imm);
      break;
    default:
      o = put_mem_op(o, 0, true, 0xC7, 0, 1, 0, m, false);
      o = put_u32(o, imm);
      break;
  }
  bytes.advance(o);
}

}  // namespace amd64
