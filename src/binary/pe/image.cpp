#include "binary/pe/image.h"

#include <algorithm>

#include "binary/pe/debug.h"

namespace pe {

namespace {

constexpr uint16_t pe32_plus = 0x20B;
// Relocations stripped, an executable image, large addresses.
constexpr uint16_t image_characteristics = 0x23;
// NX compatible, terminal-server aware; the image is not moved.
constexpr uint16_t dll_characteristics = 0x8100;
constexpr uint32_t code_section = 0x60000020, data_section = 0xC0000040, read_section = 0x40000040,
                   discarded = 0x02000000;
constexpr uint16_t function_type = 0x20;
constexpr uint8_t external_class = 2;
constexpr uint64_t heap_reserve = 0x100000, heap_commit = 0x1000;
constexpr uint32_t raw_pointer_field = 24, raw_address_field = 20;

// Where the fields of the header page lie.
namespace at {
constexpr uint64_t lfanew = 0x3C, machine = 0x44, sections = 0x46, symbol_table = 0x4C, symbols = 0x50,
                   optional_size = 0x54, characteristics = 0x56, magic = 0x58, code_size = 0x5C,
                   data_size = 0x60, entry = 0x68, code_base = 0x6C, image_base = 0x70,
                   section_alignment = 0x78, file_alignment = 0x7C, system_version = 0x80,
                   subsystem_version = 0x88, image_size = 0x90, headers_size = 0x94, subsystem = 0x9C,
                   dll = 0x9E, stack_reserve = 0xA0, stack_commit = 0xA8, heap_reserve = 0xB0,
                   heap_commit = 0xB8, directory_count = 0xC4, directories = 0xC8, table = 0x148;
}  // namespace at

uint32_t characteristics_of(uint32_t flags) {
  if (flags & executes) return code_section;
  return (flags & writes ? data_section : read_section) | (flags & discardable ? discarded : 0);
}

void set_u16(binary::writer& w, uint64_t at, uint16_t v) {
  w.bytes[at] = uint8_t(v);
  w.bytes[at + 1] = uint8_t(v >> 8);
}

uint32_t read_u32(std::span<const uint8_t> bytes, uint64_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= uint32_t(bytes[at + i]) << (8 * i);
  return v;
}

uint16_t read_u16(std::span<const uint8_t> bytes, uint64_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); }

// The first emitted section whose virtual range holds the address.
const section* holding(std::span<const section* const> emitted, uint64_t address) {
  for (const section* s : emitted)
    if (s->address <= address && address - s->address < s->size) return s;
  return nullptr;
}

}  // namespace

void image::section(std::string_view name, uint64_t address, std::span<const uint8_t> data, uint64_t size,
                    uint32_t flags) {
  sections.push_back({.name = name, .address = address, .data = data, .size = size, .flags = flags});
}

uint64_t name_word(binary::writer& strings, std::string_view name, name_form form) {
  uint64_t word = 0;
  if (name.size() <= 8) {
    for (size_t i = 0; i < name.size(); i++) word |= uint64_t(uint8_t(name[i])) << (8 * i);
    return word;
  }
  const uint64_t offset = strings.length();
  strings.append(name);
  strings.byte(0);
  if (form == name_form::symbol) return offset << 32;
  // "/" and the decimal digits, most significant first; seven at most.
  char digits[8];
  int count = 0;
  uint64_t rest = offset;
  do {
    digits[count++] = char('0' + rest % 10);
    rest /= 10;
  } while (rest != 0 && count < 7);
  word = '/';
  for (int i = 0; i < count; i++) word |= uint64_t(uint8_t(digits[count - 1 - i])) << (8 * (i + 1));
  return word;
}

uint64_t file_offset_of(std::span<const uint8_t> bytes, uint64_t rva) {
  if (bytes.size() < at::lfanew + 4) return 0;
  const uint64_t signature = read_u32(bytes, at::lfanew);
  if (signature + 24 > bytes.size()) return 0;
  const uint16_t count = read_u16(bytes, signature + 6);
  const uint64_t table = signature + 24 + read_u16(bytes, signature + 20);
  for (uint64_t i = 0; i < count; i++) {
    const uint64_t h = table + section_header_size * i;
    if (h + section_header_size > bytes.size()) return 0;
    const uint64_t virtual_size = read_u32(bytes, h + 8), address = read_u32(bytes, h + 12);
    if (address <= rva && rva - address < virtual_size) return read_u32(bytes, h + 20) + (rva - address);
  }
  return 0;
}

std::vector<uint8_t> image::file() const {
  binary::writer w;
  w.bytes.assign(page, 0);
  binary::writer strings;
  strings.u32(0);

  std::vector<const pe::section*> emitted;
  uint64_t offset = page, code_size = 0, data_size = 0, code_base = 0, image_end = base + page;
  for (const pe::section& s : sections) {
    if (s.size == 0) continue;
    const uint64_t raw = page_aligned(s.size);
    const uint64_t h = at::table + section_header_size * emitted.size();
    w.set_u64(h, name_word(strings, s.name, name_form::section));
    w.set_u32(h + 8, uint32_t(s.size));
    w.set_u32(h + 12, uint32_t(s.address - base));
    w.set_u32(h + 16, uint32_t(raw));
    w.set_u32(h + 20, uint32_t(offset));
    w.set_u32(h + 36, characteristics_of(s.flags));
    w.bytes.resize(offset, 0);
    // Bytes past the section's size are no part of it.
    w.append(s.data.first(std::min<uint64_t>(s.data.size(), s.size)));
    offset += raw;
    if (s.flags & executes) {
      code_size += raw;
      if (code_base == 0) code_base = s.address - base;
    } else {
      data_size += raw;
    }
    image_end = page_aligned(s.address + s.size);
    emitted.push_back(&s);
  }
  w.bytes.resize(offset, 0);

  uint32_t records = 0;
  for (const symbol& y : symbols) {
    const pe::section* s = holding(emitted, y.address);
    if (s == nullptr) continue;
    const uint16_t number = uint16_t(std::find(emitted.begin(), emitted.end(), s) - emitted.begin() + 1);
    w.u64(name_word(strings, y.name, name_form::symbol));
    w.u32(uint32_t(y.address - s->address));
    w.u16(number);
    w.u16(function_type);
    w.byte(external_class);
    w.byte(0);
    records++;
  }
  strings.set_u32(0, uint32_t(strings.length()));
  if (records != 0 || strings.length() > 4) {
    w.set_u32(at::symbol_table, uint32_t(offset));
    w.append(strings.bytes);
  }

  w.bytes[0] = 'M';
  w.bytes[1] = 'Z';
  w.set_u32(at::lfanew, signature_at);
  w.bytes[signature_at] = 'P';
  w.bytes[signature_at + 1] = 'E';
  set_u16(w, at::machine, amd64_machine);
  set_u16(w, at::sections, uint16_t(emitted.size()));
  w.set_u32(at::symbols, records);
  set_u16(w, at::optional_size, optional_size);
  set_u16(w, at::characteristics, image_characteristics);
  set_u16(w, at::magic, pe32_plus);
  w.set_u32(at::code_size, uint32_t(code_size));
  w.set_u32(at::data_size, uint32_t(data_size));
  w.set_u32(at::entry, uint32_t(entry - base));
  w.set_u32(at::code_base, uint32_t(code_base));
  w.set_u64(at::image_base, base);
  w.set_u32(at::section_alignment, page);
  w.set_u32(at::file_alignment, page);
  set_u16(w, at::system_version, 6);
  set_u16(w, at::subsystem_version, 6);
  w.set_u32(at::image_size, uint32_t(image_end - base));
  w.set_u32(at::headers_size, page);
  set_u16(w, at::subsystem, subsystem);
  set_u16(w, at::dll, dll_characteristics);
  w.set_u64(at::stack_reserve, stack_reserve);
  w.set_u64(at::stack_commit, stack_commit);
  w.set_u64(at::heap_reserve, heap_reserve);
  w.set_u64(at::heap_commit, heap_commit);
  w.set_u32(at::directory_count, data_directories);
  const std::pair<directory_slot, const directory*> filled[] = {{directory_slot::imports, &imports},
                                                                {directory_slot::resources, &resources},
                                                                {directory_slot::exceptions, &exceptions},
                                                                {directory_slot::debug, &debug},
                                                                {directory_slot::iat, &iat}};
  for (const auto& [slot, d] : filled) {
    if (d->address == 0) continue;
    const uint64_t pair = at::directories + 8 * uint64_t(slot);
    w.set_u32(pair, uint32_t(d->address - base));
    w.set_u32(pair + 4, uint32_t(d->size));
  }

  // Each debug entry learns where its data lies in the file.
  if (debug.address != 0) {
    const uint64_t d = file_offset_of(w.bytes, debug.address - base);
    for (uint64_t k = 0; d != 0 && k < debug.size / debug_entry_size; k++) {
      const uint64_t entry_at = d + debug_entry_size * k;
      if (entry_at + debug_entry_size > w.length()) break;
      w.set_u32(entry_at + raw_pointer_field,
                uint32_t(file_offset_of(w.bytes, w.get_u32(entry_at + raw_address_field))));
    }
  }
  return std::move(w.bytes);
}

}  // namespace pe
