/*
 * Appends DWARF's variable-length numbers, headers and abbreviations to a writer, and interns
 * strings. A header's length is unknown when it is begun, so the begin functions return its
 * position, which `end_length` needs once the contents are written.
 */
#include "binary/dwarf/encoding.h"

namespace dwarf {

// Tests after writing, so 0 still takes one byte; 300 gives 0xAC 0x02.
void uleb(binary::writer& w, uint64_t value) {
  do {
    uint8_t b = value & 0x7F;
    value >>= 7;
    if (value != 0) b |= 0x80;
    w.byte(b);
  } while (value != 0);
}

void sleb(binary::writer& w, int64_t value) {
  for (;;) {
    const uint8_t b = value & 0x7F;
    value >>= 7;  // arithmetic: the sign stays
    const bool sign = (b & 0x40) != 0;
    // Bit 6 must agree with the sign: 64 needs 0xC0 0x00, while -64 fits in 0x40.
    if ((value == 0 && !sign) || (value == -1 && sign)) {
      w.byte(b);
      return;
    }
    w.byte(b | 0x80);
  }
}

uint32_t uleb_size(uint64_t value) {
  uint32_t n = 1;
  while (value >>= 7) n++;
  return n;
}

uint64_t begin_length(binary::writer& w) {
  const uint64_t at = w.length();
  w.u32(0);
  return at;
}

// The 4 leaves out the length field itself.
void end_length(binary::writer& w, uint64_t at) { w.set_u32(at, uint32_t(w.length() - at - 4)); }

void abbreviation(binary::writer& w, uint64_t code, uint64_t tag, bool children, std::span<const uint64_t> pairs) {
  uleb(w, code);
  uleb(w, tag);
  w.byte(children ? 1 : 0);
  for (uint64_t v : pairs) uleb(w, v);
  w.byte(0);
  w.byte(0);
}

uint32_t string_table::offset_of(std::string_view text) {
  // The size before insertion is the new text's index in `at`, so both must grow together.
  const auto [it, added] = held.try_emplace(std::string(text), uint32_t(held.size()));
  if (!added) return at[it->second];
  const uint32_t offset = uint32_t(bytes.length());
  bytes.append(text);
  bytes.byte(0);
  at.push_back(offset);
  return offset;
}

uint64_t begin_unit(binary::writer& w) {
  const uint64_t at = begin_length(w);
  w.u16(version);
  w.byte(unit_compile);
  w.byte(address_size);
  w.u32(0);
  return at;
}

uint64_t begin_lists(binary::writer& w) {
  const uint64_t at = begin_length(w);
  w.u16(version);
  w.byte(address_size);
  w.byte(0);
  w.u32(0);
  return at;
}

}  // namespace dwarf
