// The pieces every DWARF 5 section is written with: LEB128 numbers,
// 32-bit length fields patched once their contents are known,
// abbreviation declarations, interned string sections and the headers of a
// compilation unit and of a range or location list contribution. The codes
// of the standard that the writers use are named here, once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "binary/writer.h"

namespace dwarf {

namespace tag {
inline constexpr uint64_t array_type = 0x01, enumeration_type = 0x04, formal_parameter = 0x05,
                          lexical_block = 0x0B, member = 0x0D, pointer_type = 0x0F, reference_type = 0x10,
                          compile_unit = 0x11, structure_type = 0x13, union_type = 0x17, inlined_subroutine = 0x1D,
                          subrange_type = 0x21, base_type = 0x24, enumerator = 0x28, subprogram = 0x2E,
                          variable = 0x34, unspecified_type = 0x3B;
}

namespace at {
inline constexpr uint64_t location = 0x02, name = 0x03, byte_size = 0x0B, stmt_list = 0x10, low_pc = 0x11,
                          high_pc = 0x12, language = 0x13, comp_dir = 0x1B, const_value = 0x1C, inline_ = 0x20,
                          producer = 0x25, count = 0x37, abstract_origin = 0x31, data_member_location = 0x38,
                          decl_file = 0x3A, decl_line = 0x3B, encoding = 0x3E, external = 0x3F, frame_base = 0x40,
                          type = 0x49, ranges = 0x55, call_column = 0x57, call_file = 0x58, call_line = 0x59,
                          calling_convention = 0x36;
}

namespace form {
inline constexpr uint64_t addr = 0x01, data2 = 0x05, data8 = 0x07, data1 = 0x0B, sdata = 0x0D, strp = 0x0E,
                          udata = 0x0F, ref4 = 0x13, sec_offset = 0x17, exprloc = 0x18, flag_present = 0x19,
                          line_strp = 0x1F;
}

namespace op {
inline constexpr uint8_t addr = 0x03, deref = 0x06, constu = 0x10, reg0 = 0x50, breg0 = 0x70, regx = 0x90, fbreg = 0x91,
                         piece = 0x93, call_frame_cfa = 0x9C, implicit_value = 0x9E, stack_value = 0x9F;
// DW_OP_reg0 + n and DW_OP_breg0 + n name registers 0 to 31 only.
inline constexpr uint64_t short_registers = 32;
}

// Entries of `.debug_rnglists` and `.debug_loclists`.
namespace rle {
inline constexpr uint8_t end_of_list = 0x00, start_length = 0x07;
}
namespace lle {
inline constexpr uint8_t end_of_list = 0x00, start_length = 0x08;
}

// Calling conventions.
namespace cc {
inline constexpr uint8_t normal = 0x01, nocall = 0x03;
}

namespace ate {
inline constexpr uint8_t boolean = 0x02, float_ = 0x04, signed_ = 0x05, unsigned_ = 0x07;
}

inline constexpr uint8_t unit_compile = 0x01;  // DW_UT_compile
inline constexpr uint8_t address_size = 8;
inline constexpr uint16_t version = 5;

// Unsigned LEB128: seven bits a byte, low bits first, bit 7 on every byte
// but the last.
void uleb(binary::writer& w, uint64_t value);
// Signed LEB128: as few bytes as keep the sign in bit 6 of the last one.
void sleb(binary::writer& w, int64_t value);
// The number of bytes `uleb` writes for the value.
uint32_t uleb_size(uint64_t value);

// A 32-bit length field: `begin_length` writes 0 and gives its position;
// `end_length` stores there the count of bytes written after it.
uint64_t begin_length(binary::writer& w);
void end_length(binary::writer& w, uint64_t at);

// One abbreviation declaration: code, tag, children flag, the attribute and
// form pairs, and the two zeros that end it.
void abbreviation(binary::writer& w, uint64_t code, uint64_t tag, bool children, std::span<const uint64_t> pairs);

// `.debug_str` or `.debug_line_str`: each distinct text once, with its 0
// byte, in order of first use; a text's offset never changes once given.
struct string_table {
  binary::writer bytes;
  std::unordered_map<std::string, uint32_t> held;  // text → index
  std::vector<uint32_t> at;                        // index → offset

  uint32_t offset_of(std::string_view text);
};

// The compilation-unit header of DWARF 5 (version 5, DW_UT_compile,
// address size 8, abbreviations at 0); gives the position of its length.
uint64_t begin_unit(binary::writer& w);
// The header of a `.debug_rnglists` or `.debug_loclists` contribution
// without an offset table; gives the position of its length.
uint64_t begin_lists(binary::writer& w);
inline constexpr uint64_t lists_header_size = 12;

}  // namespace dwarf
