/*
 * Builds the entry and the record of a debug directory and later fills in the GUID and signature,
 * which the builders leave as zeros. `stamp_entry` works on an entry and its record laid side by
 * side; `stamp_codeview` finds its way through a finished image, from the PE header to the
 * directory and from each entry's file offset to its record.
 */
#include "binary/pe/debug.h"

#include <algorithm>

#include "binary/pe/image.h"

namespace pe {

namespace {

// The debug directory's pair among the optional header's directories,
// from the PE signature.
constexpr uint64_t debug_pair = 0xB8;
constexpr uint64_t stamp_field = 4, type_field = 12, raw_pointer_field = 24;

uint32_t read_u32(std::span<const uint8_t> bytes, uint64_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= uint32_t(bytes[at + i]) << (8 * i);
  return v;
}

void write_u32(std::span<uint8_t> bytes, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) bytes[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace

void debug_entry(binary::writer& w, uint32_t type, uint32_t rva, uint32_t size) {
  w.u32(0);  // characteristics
  w.u32(0);  // time stamp
  w.u16(0);
  w.u16(0);
  w.u32(type);
  w.u32(size);
  w.u32(rva);
  w.u32(0);  // file offset
}

std::vector<uint8_t> codeview_record(uint32_t age, std::string_view path) {
  binary::writer w;
  w.append(std::string_view("RSDS"));
  w.bytes.resize(w.length() + 16, 0);
  w.u32(age);
  w.append(path);
  w.byte(0);
  return std::move(w.bytes);
}

// The smallest input is 28 bytes of entry, 4 of "RSDS" and 16 of GUID, 48 in all. The size is
// tested first, so the type is not read from too short a span.
bool stamp_entry(std::span<uint8_t> named, const std::array<uint8_t, 16>& guid, uint32_t signature) {
  if (named.size() < debug_entry_size + 4 + guid.size() || read_u32(named, type_field) != codeview) return false;
  write_u32(named, stamp_field, signature);
  std::copy(guid.begin(), guid.end(), named.begin() + debug_entry_size + 4);
  return true;
}

bool stamp_codeview(std::span<uint8_t> image, const std::array<uint8_t, 16>& guid, uint32_t signature) {
  if (image.size() < 0x40) return false;
  const uint64_t pe_at = read_u32(image, 0x3C);
  // The sum is taken in 64 bits, so a large header offset cannot wrap around and pass.
  if (pe_at + debug_pair + 8 > image.size()) return false;
  const uint32_t rva = read_u32(image, pe_at + debug_pair), size = read_u32(image, pe_at + debug_pair + 4);
  if (rva == 0) return false;
  const uint64_t d = file_offset_of(image, rva);
  if (d == 0) return false;
  bool stamped = false;
  for (uint64_t k = 0; k < size / debug_entry_size; k++) {
    const uint64_t entry = d + debug_entry_size * k;
    // Later entries lie further on still, so the first one that passes the end stops the loop.
    if (entry + debug_entry_size > image.size()) break;
    if (read_u32(image, entry + type_field) != codeview) continue;
    // The GUID follows "RSDS"; a record that does not lie in the file is not written.
    const uint64_t record = read_u32(image, entry + raw_pointer_field);
    if (record == 0 || record + 4 + guid.size() > image.size()) continue;
    write_u32(image, entry + stamp_field, signature);
    std::copy(guid.begin(), guid.end(), image.begin() + long(record + 4));
    stamped = true;
  }
  return stamped;
}

}  // namespace pe
