// 64-byte lane operations with AVX-512: operands in zmm16 to zmm18 and masks
// in k1, registers placement never hands out; a 64-byte value lives in
// memory, or nowhere when it is the zero vector.
#include "native/native/lane_types.h"
#include "native/native/select.h"

namespace native {

using amd64::reg;
using amd64::vector_word;

namespace {

// The mask is k1 and not k0 because a mask field of 0 in an EVEX instruction means no masking,
// which is what the final 0 of most `evex` calls here asks for.
constexpr uint8_t zmm16 = 16, zmm17 = 17, zmm18 = 18, k1 = 1;

// EVEX opcode words of this path; `w` for the 64-bit forms.
constexpr uint32_t e66(uint8_t map, uint8_t opcode, bool w = false) { return vector_word(w, 1, map, opcode); }
constexpr uint32_t ef3(uint8_t map, uint8_t opcode, bool w = false) { return vector_word(w, 2, map, opcode); }

constexpr uint32_t vpxord = e66(1, 0xEF), vbroadcasti32x4 = e66(2, 0x5A), vinserti32x4 = e66(3, 0x38);
constexpr uint32_t vpbroadcastq = e66(2, 0x7C, true), vmovdqu64_store = ef3(1, 0x7F, true);
constexpr uint32_t vpternlogd = e66(3, 0x25);

// Lane width 16, 32 or 64 bits: which of three forms, and W for 64 bits.
uint32_t by_lane(uint8_t t, uint32_t w16, uint32_t w32, uint32_t w64) {
  const uint32_t bits = lane_bits(t);
  // W is set here, so callers pass the 64-bit word without it: one opcode can then serve both
  // 32-bit and 64-bit lanes. A width other than 16 or 32 takes the 64-bit form.
  return bits == 16 ? w16 : bits == 32 ? w32 : w64 | 1u << 24;
}

// The mask of the lanes' top bits: vpmovw2m, vpmovd2m, vpmovq2m.
uint32_t to_mask(uint8_t t) { return by_lane(t, ef3(2, 0x29, true), ef3(2, 0x39), ef3(2, 0x39)); }
// The lanes all ones where k is set: vpmovm2w, vpmovm2d, vpmovm2q.
uint32_t from_mask(uint8_t t) { return by_lane(t, ef3(2, 0x28, true), ef3(2, 0x38), ef3(2, 0x38)); }

// The real form: packed single, or packed double with 66 and W.
uint32_t real_form(uint8_t t, uint8_t opcode) {
  return t == lane::f64 ? vector_word(true, 1, 1, opcode) : vector_word(false, 0, 1, opcode);
}

}  // namespace

void selector::fetch_wide(uint32_t index, uint32_t k, uint8_t x) {
  const loc l = read(operand(body.insts[index], k), index);
  // An operand without memory is the zero vector, made by xoring the register with itself.
  if (!l.in_memory()) {
    evex(vpxord, x, x, x, 0);
    return;
  }
  const amd64::mem m = memory_of(l);
  // The broadcast puts the first 16 bytes in all four quarters, so quarter 0 is already right; the
  // loop replaces quarters 1 to 3 from offsets 16, 32 and 48, with the quarter's number as the
  // immediate byte.
  evex_mem(vbroadcasti32x4, x, m);
  for (int32_t part = 1; part < 4; part++) {
    a().evex_mem(vinserti32x4, x, x, {m.base, m.index, m.scale, m.disp + 16 * part, m.own});
    a().byte(uint8_t(part));
  }
}

void selector::lanes_wide(uint32_t index, const ir::inst& in, uint32_t code, uint8_t t) {
  using namespace lane_code;
  const bool is_real = lane_real(t);
  const bool w64 = lane_bits(t) == 64;
  // Overwrites rax, so no scalar operand may still be waiting there.
  auto splat_wide = [&](uint8_t x, uint64_t pattern) {
    a().mov_imm(amd64::rax, int64_t(pattern));
    evex(vpbroadcastq, x, 0, amd64::rax, 0);
  };
  switch (code) {
    case select:
      fetch_wide(index, 0, zmm16);
      fetch_wide(index, 1, zmm17);
      fetch_wide(index, 2, zmm18);
      // Only the top bit of each mask lane is read, which is enough for lanes that are all ones or
      // all zeros. The blend then takes zmm17 where the bit is set and zmm18 elsewhere.
      evex(to_mask(t), k1, 0, zmm16, 0);
      // zmm16 = k1 ? a : b
      evex(is_real ? by_lane(t, 0, e66(2, 0x65), e66(2, 0x65)) : by_lane(t, e66(2, 0x66, true), e66(2, 0x64), e66(2, 0x64)),
           zmm16, zmm18, zmm17, k1);
      break;
    case fused:
      fetch_wide(index, 2, zmm16);
      fetch_wide(index, 0, zmm17);
      fetch_wide(index, 1, zmm18);
      evex(e66(2, 0xB8, t == lane::f64), zmm16, zmm17, zmm18, 0);
      break;
    case shift_left:
    case shift_right: {
      // The shifts read their count from the low 64 bits of zmm17. A count past the lane clears
      // it, or fills it with the sign in an arithmetic shift: 32-bit lanes shifted by 40 become 0,
      // or -1 if negative and signed.
      evex(vpbroadcastq, zmm17, 0, word_reg(operand(in, 1), index, amd64::rax), 0);
      fetch_wide(index, 0, zmm16);
      uint32_t word = 0;
      if (code == shift_left) word = by_lane(t, e66(1, 0xF1), e66(1, 0xF2), e66(1, 0xF3));
      else if (lane_signed(t)) word = by_lane(t, e66(1, 0xE1), e66(1, 0xE2), e66(1, 0xE2));
      else word = by_lane(t, e66(1, 0xD1), e66(1, 0xD2), e66(1, 0xD3));
      evex(word, zmm16, zmm16, zmm17, 0);
      break;
    }
    case mask_bits_: {
      fetch_wide(index, 0, zmm16);
      evex(to_mask(t), k1, 0, zmm16, 0);
      const reg r = target(in.result);
      // Sixteen-bit lanes give 32 mask bits and need the 32-bit move; wider lanes give 16 or 8,
      // which the 16-bit move carries, zeroing the rest of the register. The result is a scalar,
      // so this case returns before the vector store at the end.
      a().vex(lane_bits(t) == 16 ? vector_word(false, 3, 1, 0x93) : vector_word(false, 0, 1, 0x93), false, r, 0, k1);
      put(in.result, r);
      return;
    }
    case splat: {
      const uint32_t v = operand(in, 0);
      if (t == lane::f64) {
        const uint8_t x = real_reg(v, index, 0);
        if (x != 0) a().movaps(0, x);
        evex(e66(2, 0x19, true), zmm16, 0, 0, 0);
      } else if (t == lane::f32) {
        evex(e66(2, 0x18), zmm16, 0, single_reg(v, index, 0), 0);
      } else {
        evex(by_lane(t, e66(2, 0x7B), e66(2, 0x7C), e66(2, 0x7C)), zmm16, 0, word_reg(v, index, amd64::rax), 0);
      }
      break;
    }
    case equal:
    case not_equal:
    case less:
    case less_equal:
    case greater:
    case greater_equal: {
      fetch_wide(index, 0, zmm16);
      fetch_wide(index, 1, zmm17);
      if (is_real) {
        // Indexed by distance from `equal`. Greater reuses less with the operands swapped, a > b
        // as b < a, so a NaN makes every ordering false; predicate 4 makes not-equal true for it.
        static constexpr uint8_t predicates[6] = {0, 4, 1, 2, 1, 2};
        const bool swapped = code == greater || code == greater_equal;
        evex(real_form(t, 0xC2), k1, swapped ? zmm17 : zmm16, swapped ? zmm16 : zmm17, 0);
        a().byte(predicates[code - equal]);
      } else {
        // Integer comparisons have no unordered case, so greater and greater-or-equal use the
        // negated predicates 6, not less-or-equal, and 5, not less, without a swap.
        static constexpr uint8_t predicates[6] = {0, 4, 1, 2, 6, 5};
        const uint8_t opcode = lane_signed(t) ? 0x1F : 0x1E;
        // The 16-bit opcodes lie 0x20 above the others: signed 0x1F becomes 0x3F, unsigned 0x1E
        // becomes 0x3E.
        evex(by_lane(t, e66(3, uint8_t(opcode + 0x20), true), e66(3, opcode), e66(3, opcode)), k1, zmm16, zmm17, 0);
        a().byte(predicates[code - equal]);
      }
      // The comparison leaves one bit per lane in k1; this widens each to a lane of all ones or
      // all zeros.
      evex(from_mask(t), zmm16, 0, k1, 0);
      break;
    }
    default: {
      fetch_wide(index, 0, zmm16);
      switch (code) {
        case negate:
          if (is_real) {
            // Flipping the sign bit turns 0.0 into -0.0, which subtracting from zero would not.
            splat_wide(zmm17, sign_bits(t));
            evex(e66(1, 0xEF, true), zmm16, zmm16, zmm17, 0);
          } else {
            // Integers are subtracted from zero and wrap, so the lowest value of a signed lane
            // stays as it is.
            evex(vpxord, zmm17, zmm17, zmm17, 0);
            evex(by_lane(t, e66(1, 0xF9), e66(1, 0xFA), e66(1, 0xFB)), zmm16, zmm17, zmm16, 0);
          }
          break;
        case not_:
          evex(vpternlogd, zmm16, zmm16, zmm16, 0);
          // The immediate is a truth table whose upper index bit is the first source; 0x0F is set
          // only where that bit is 0, which gives the complement.
          a().byte(0x0F);
          break;
        case absolute:
          if (is_real) {
            splat_wide(zmm17, ~sign_bits(t));
            evex(e66(1, 0xDB, true), zmm16, zmm16, zmm17, 0);
          } else if (lane_signed(t)) {
            // Unsigned lanes are their own absolute value and emit nothing; the lowest signed
            // value, such as -32768, keeps its bits.
            evex(by_lane(t, e66(2, 0x1D), e66(2, 0x1E), e66(2, 0x1F)), zmm16, 0, zmm16, 0);
          }
          break;
        case root: evex(real_form(t, 0x51), zmm16, 0, zmm16, 0); break;
        case floor:
        case ceiling:
        case truncate:
        case nearest: {
          static constexpr uint8_t modes[4] = {9, 10, 11, 8};
          evex(t == lane::f64 ? e66(3, 0x09, true) : e66(3, 0x08), zmm16, 0, zmm16, 0);
          a().byte(modes[code - floor]);
          break;
        }
        default: {
          fetch_wide(index, 1, zmm17);
          uint32_t word = 0;
          if (is_real && code >= add && code <= divide_) {
            static constexpr uint8_t ops[4] = {0x58, 0x5C, 0x59, 0x5E};
            word = real_form(t, ops[code - add]);
          } else {
            switch (code) {
              case add: word = by_lane(t, e66(1, 0xFD), e66(1, 0xFE), e66(1, 0xD4)); break;
              case subtract: word = by_lane(t, e66(1, 0xF9), e66(1, 0xFA), e66(1, 0xFB)); break;
              case multiply_: word = by_lane(t, e66(1, 0xD5), e66(2, 0x40), e66(2, 0x40)); break;
              // Bitwise operations ignore lane boundaries, so one word serves every lane type,
              // reals included.
              case and_: word = e66(1, 0xDB, true); break;
              case or_: word = e66(1, 0xEB, true); break;
              case xor_: word = e66(1, 0xEF, true); break;
              default: {
                const bool least = code == minimum;
                if (lane_bits(t) == 16) {
                  word = lane_signed(t) ? e66(1, least ? 0xEA : 0xEE) : e66(2, least ? 0x3A : 0x3E);
                } else {
                  // The 32-bit and 64-bit forms share an opcode and differ in W: an unsigned
                  // minimum is 0x3B for both.
                  const uint8_t op = lane_signed(t) ? (least ? 0x39 : 0x3D) : (least ? 0x3B : 0x3F);
                  word = e66(2, op, w64);
                }
                break;
              }
            }
          }
          evex(word, zmm16, zmm16, zmm17, 0);
          break;
        }
      }
      break;
    }
  }
  // The store is skipped when the result has no memory place.
  const loc l = defined(in.result);
  if (l.in_memory()) evex_mem(vmovdqu64_store, zmm16, memory_of(l));
}

}  // namespace native
