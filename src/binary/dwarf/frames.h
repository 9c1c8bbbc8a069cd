// Call-frame information in `.debug_frame`: the heads of CIEs and FDEs,
// the padding that closes each entry to a multiple of 8 bytes, and the
// frame instructions the writers use.
#pragma once

#include <cstdint>

#include "binary/writer.h"

namespace dwarf {

namespace cfa {
inline constexpr uint8_t advance_loc = 0x40, offset = 0x80, nop = 0x00, advance_loc1 = 0x02, advance_loc2 = 0x03,
                         advance_loc4 = 0x04, offset_extended = 0x05, undefined = 0x07, same_value = 0x08,
                         remember_state = 0x0A, restore_state = 0x0B,
                         def_cfa = 0x0C, def_cfa_register = 0x0D, def_cfa_offset = 0x0E;
}

// The CIE of `.debug_frame`: version 4, no augmentation, addresses of 8
// bytes, code alignment 1, data alignment -8, the return address in
// column 16. Its initial instructions follow; gives the position of its
// length.
inline constexpr uint8_t frame_version = 4;
inline constexpr int64_t data_alignment = -8;
inline constexpr uint64_t return_column = 16;
uint64_t begin_cie(binary::writer& w);
// The head of an FDE of the CIE at `cie`, covering [address, address +
// length); gives the position of its length.
uint64_t begin_fde(binary::writer& w, uint32_t cie, uint64_t address, uint64_t length);
// Pads the entry with DW_CFA_nop to a multiple of 8 bytes, its length
// field counted, and stores its length.
void end_entry(binary::writer& w, uint64_t at);

// Moves the location from `at` to `to` in the shortest form; nothing when
// `to` is not above `at`.
void cfa_advance(binary::writer& w, uint64_t& at, uint64_t to);
void cfa_def_cfa(binary::writer& w, uint64_t reg, uint64_t offset);
void cfa_def_cfa_offset(binary::writer& w, uint64_t offset);
void cfa_def_cfa_register(binary::writer& w, uint64_t reg);
// The register is saved at CFA + factored · data alignment: one byte for
// registers below 64, DW_CFA_offset_extended for the others.
void cfa_offset(binary::writer& w, uint64_t reg, uint64_t factored);
void cfa_same_value(binary::writer& w, uint64_t reg);
// The register has no value in the caller: for the return address, there
// is no caller.
void cfa_undefined(binary::writer& w, uint64_t reg);
void cfa_remember_state(binary::writer& w);
void cfa_restore_state(binary::writer& w);

}  // namespace dwarf
