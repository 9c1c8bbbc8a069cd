/*
 * Writes call frame entries: a begin function opens a CIE or FDE and returns its position, the
 * `cfa_` functions append its instructions, and `end_entry` closes it with that position.
 */
#include "binary/dwarf/frames.h"

#include "binary/dwarf/encoding.h"

namespace dwarf {

uint64_t begin_cie(binary::writer& w) {
  const uint64_t at = begin_length(w);
  w.u32(0xFFFFFFFFu);  // the id of a CIE
  w.byte(frame_version);
  w.byte(0);  // no augmentation
  w.byte(address_size);
  w.byte(0);  // segment selector size
  // A code alignment factor of 1 lets `cfa_advance` write plain byte distances.
  uleb(w, 1);
  sleb(w, data_alignment);
  uleb(w, return_column);
  return at;
}

uint64_t begin_fde(binary::writer& w, uint32_t cie, uint64_t address, uint64_t length) {
  const uint64_t at = begin_length(w);
  w.u32(cie);
  w.u64(address);
  w.u64(length);
  return at;
}

// Padding comes before the length is patched, so the length covers it. The length field counts
// toward the alignment: a 29-byte entry gets 3 nops and length 28.
void end_entry(binary::writer& w, uint64_t at) {
  while ((w.length() - at) % 8 != 0) w.byte(cfa::nop);
  end_length(w, at);
}

// Moves `at` up to `to`, so the next call measures from there. When `to` is not ahead, nothing is
// written and the following rules apply at the same address.
void cfa_advance(binary::writer& w, uint64_t& at, uint64_t to) {
  if (to <= at) return;
  const uint64_t d = to - at;
  // The opcode's low six bits hold distances up to 63; 64 takes a second byte.
  if (d < 0x40) {
    w.byte(uint8_t(cfa::advance_loc | d));
  } else if (d <= 0xFF) {
    w.byte(cfa::advance_loc1);
    w.byte(uint8_t(d));
  } else if (d <= 0xFFFF) {
    w.byte(cfa::advance_loc2);
    w.u16(uint16_t(d));
  } else {
    w.byte(cfa::advance_loc4);
    w.u32(uint32_t(d));
  }
  at = to;
}

void cfa_def_cfa(binary::writer& w, uint64_t reg, uint64_t offset) {
  w.byte(cfa::def_cfa);
  uleb(w, reg);
  uleb(w, offset);
}

void cfa_def_cfa_offset(binary::writer& w, uint64_t offset) {
  w.byte(cfa::def_cfa_offset);
  uleb(w, offset);
}

void cfa_def_cfa_register(binary::writer& w, uint64_t reg) {
  w.byte(cfa::def_cfa_register);
  uleb(w, reg);
}

// `factored` is the offset already divided by `data_alignment`, as a reader multiplies it back.
void cfa_offset(binary::writer& w, uint64_t reg, uint64_t factored) {
  if (reg < 0x40) {
    w.byte(uint8_t(cfa::offset | reg));
  } else {
    w.byte(cfa::offset_extended);
    uleb(w, reg);
  }
  uleb(w, factored);
}

void cfa_same_value(binary::writer& w, uint64_t reg) {
  w.byte(cfa::same_value);
  uleb(w, reg);
}

void cfa_undefined(binary::writer& w, uint64_t reg) {
  w.byte(cfa::undefined);
  uleb(w, reg);
}

void cfa_remember_state(binary::writer& w) { w.byte(cfa::remember_state); }
void cfa_restore_state(binary::writer& w) { w.byte(cfa::restore_state); }

}  // namespace dwarf
