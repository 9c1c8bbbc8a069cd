/*
 * Lays out a PE32+ executable and writes it front to back into a sink. `lay_out` gives each
 * non-empty section its header and its block in the file, then gathers the symbols and long names;
 * `write` sends out the header page, the blocks and the symbol tables in that same order. Debug
 * entries need file offsets that only the layout settles, so `write` works these out first and
 * lets `patching` change the words as they pass. Section and symbol addresses include the image's
 * base, which the header fields leave out.
 */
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
// These offsets hold only while the PE signature lies at 0x40: the optional header then starts at
// 0x58 and the section table at 0x58 + 240 = 0x148.
constexpr uint64_t lfanew = 0x3C, machine = 0x44, sections = 0x46, symbol_table = 0x4C, symbols = 0x50,
                   optional_size = 0x54, characteristics = 0x56, magic = 0x58, code_size = 0x5C,
                   data_size = 0x60, entry = 0x68, code_base = 0x6C, image_base = 0x70,
                   section_alignment = 0x78, file_alignment = 0x7C, system_version = 0x80,
                   subsystem_version = 0x88, image_size = 0x90, headers_size = 0x94, subsystem = 0x9C,
                   dll = 0x9E, stack_reserve = 0xA0, stack_commit = 0xA8, heap_reserve = 0xB0,
                   heap_commit = 0xB8, directory_count = 0xC4, directories = 0xC8, table = 0x148;
}  // namespace at

// Execution wins over the other flags: a section that both executes and writes gets the code
// value, readable and executable but not writable, and `discardable` is ignored for it.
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
  // Comparing the distance from the start, not an end address, avoids a sum that could overflow.
  // The address just past a section does not belong to it.
  for (const section* s : emitted)
    if (s->address <= address && address - s->address < s->size) return s;
  return nullptr;
}

}  // namespace

// Sections must be added in ascending address order, as `lay_out` takes the image's end from the
// last one. `size` may exceed the data, and the rest is then zeros. The data is only viewed, so it
// must live until the image is written.
void image::section(std::string_view name, uint64_t address, std::span<const uint8_t> data, uint64_t size,
                    uint32_t flags) {
  sections.push_back({.name = name, .address = address, .data = data, .size = size, .flags = flags});
}

// Gives the 8-byte name field as a little-endian word. Up to 8 bytes go in directly, padded with
// zeros, so a name of exactly 8 has no zero after it. A longer name goes into the string table: a
// symbol's field then holds four zero bytes and the offset, a section's field the offset as
// decimal text.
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
  // The digits come out lowest first and are turned round below: offset 37 is stored as '7', '3'
  // and becomes "/37".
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

// Reads only the headers, so `image::write` can call it with the header page alone. 0 means that
// no section holds the address or that the headers are cut short. With a section at 0x2000 whose
// block starts at 0x1000, the address 0x2010 gives 0x1010.
uint64_t file_offset_of(std::span<const uint8_t> bytes, uint64_t rva) {
  if (bytes.size() < at::lfanew + 4) return 0;
  const uint64_t signature = read_u32(bytes, at::lfanew);
  if (signature + 24 > bytes.size()) return 0;
  const uint16_t count = read_u16(bytes, signature + 6);
  // The 24 bytes are the signature and the file header; the optional header's own size then leads
  // to the section table.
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
  binary::vector_sink out;
  write(out);
  return std::move(out.bytes);
}

namespace {

// Where everything goes: the header page, the sections emitted and the
// file offsets of their raw blocks, the symbol records and the string
// table of the long names (written only when `symbols` is set).
struct layout {
  std::vector<uint8_t> header;
  // Points into the image's own section list, which must not change while the layout is in use.
  std::vector<const pe::section*> emitted;
  std::vector<uint64_t> raw_at;
  uint64_t sections_end = 0;
  binary::writer records, strings;
  bool symbols = false;
};

layout lay_out(const image& m) {
  const uint64_t base = m.base;
  layout l;
  binary::writer w;
  w.bytes.assign(page, 0);
  binary::writer& strings = l.strings;
  // Room for the table's length, which counts itself; the first long name therefore lies at offset
  // 4.
  strings.u32(0);

  uint64_t offset = page, code_size = 0, data_size = 0, code_base = 0, image_end = base + page;
  for (const pe::section& s : m.sections) {
    // An empty section gets no header, no block and no number, so the count of emitted sections
    // gives the next header's place.
    if (s.size == 0) continue;
    const uint64_t raw = page_aligned(s.size);
    const uint64_t h = at::table + section_header_size * l.emitted.size();
    w.set_u64(h, name_word(strings, s.name, name_form::section));
    w.set_u32(h + 8, uint32_t(s.size));
    w.set_u32(h + 12, uint32_t(s.address - base));
    w.set_u32(h + 16, uint32_t(raw));
    w.set_u32(h + 20, uint32_t(offset));
    w.set_u32(h + 36, characteristics_of(s.flags));
    l.raw_at.push_back(offset);
    offset += raw;
    if (s.flags & executes) {
      code_size += raw;
      if (code_base == 0) code_base = s.address - base;
    } else {
      data_size += raw;
    }
    image_end = page_aligned(s.address + s.size);
    l.emitted.push_back(&s);
  }
  l.sections_end = offset;

  uint32_t records = 0;
  for (const symbol& y : m.symbols) {
    const pe::section* s = holding(l.emitted, y.address);
    if (s == nullptr) continue;
    // Section numbers start at 1 and count emitted sections only; a symbol outside all of them was
    // dropped above.
    const uint16_t number = uint16_t(std::find(l.emitted.begin(), l.emitted.end(), s) - l.emitted.begin() + 1);
    l.records.u64(name_word(strings, y.name, name_form::symbol));
    l.records.u32(uint32_t(y.address - s->address));
    l.records.u16(number);
    l.records.u16(function_type);
    l.records.byte(external_class);
    l.records.byte(0);
    records++;
  }
  strings.set_u32(0, uint32_t(strings.length()));
  // Long section names alone also call for the tables: a reader finds the strings straight after
  // the symbol records, so the pointer is needed even with a record count of 0.
  l.symbols = records != 0 || strings.length() > 4;
  if (l.symbols) w.set_u32(at::symbol_table, uint32_t(offset));

  w.bytes[0] = 'M';
  w.bytes[1] = 'Z';
  w.set_u32(at::lfanew, signature_at);
  w.bytes[signature_at] = 'P';
  w.bytes[signature_at + 1] = 'E';
  set_u16(w, at::machine, amd64_machine);
  set_u16(w, at::sections, uint16_t(l.emitted.size()));
  w.set_u32(at::symbols, records);
  set_u16(w, at::optional_size, optional_size);
  set_u16(w, at::characteristics, image_characteristics);
  set_u16(w, at::magic, pe32_plus);
  w.set_u32(at::code_size, uint32_t(code_size));
  w.set_u32(at::data_size, uint32_t(data_size));
  w.set_u32(at::entry, uint32_t(m.entry - base));
  w.set_u32(at::code_base, uint32_t(code_base));
  w.set_u64(at::image_base, base);
  w.set_u32(at::section_alignment, page);
  w.set_u32(at::file_alignment, page);
  set_u16(w, at::system_version, 6);
  set_u16(w, at::subsystem_version, 6);
  w.set_u32(at::image_size, uint32_t(image_end - base));
  w.set_u32(at::headers_size, page);
  set_u16(w, at::subsystem, m.subsystem);
  set_u16(w, at::dll, dll_characteristics);
  w.set_u64(at::stack_reserve, m.stack_reserve);
  w.set_u64(at::stack_commit, m.stack_commit);
  w.set_u64(at::heap_reserve, heap_reserve);
  w.set_u64(at::heap_commit, heap_commit);
  w.set_u32(at::directory_count, data_directories);
  const std::pair<directory_slot, const directory*> filled[] = {{directory_slot::imports, &m.imports},
                                                                {directory_slot::resources, &m.resources},
                                                                {directory_slot::exceptions, &m.exceptions},
                                                                {directory_slot::debug, &m.debug},
                                                                {directory_slot::iat, &m.iat}};
  for (const auto& [slot, d] : filled) {
    if (d->address == 0) continue;
    const uint64_t pair = at::directories + 8 * uint64_t(slot);
    w.set_u32(pair, uint32_t(d->address - base));
    w.set_u32(pair + 4, uint32_t(d->size));
  }
  l.header = std::move(w.bytes);
  return l;
}

// A sink that passes bytes on with some words changed on their way, at
// file offsets sorted in order.
class patching final : public binary::sink {
 public:
  patching(binary::sink& out, std::span<const std::pair<uint64_t, uint32_t>> words) : out_(out), words_(words) {}
  void patch(uint64_t to, std::span<const uint8_t> bytes) override { out_.patch(to, bytes); }

 protected:
  // `at()` already counts these bytes, so they began at `at()` less their size. Each word is
  // handled byte by byte because it may straddle two calls: with a word at 10 and a first piece of
  // 12 bytes, that call changes bytes 10 and 11 and the next one 12 and 13. The words must ascend,
  // since whatever lies before `from` has already gone out.
  void take(std::span<const uint8_t> bytes) override {
    uint64_t from = at() - bytes.size();
    for (const auto& [word_at, value] : words_) {
      if (word_at + 4 <= from || word_at >= from + bytes.size()) continue;
      for (uint64_t b = 0; b < 4; b++) {
        const uint64_t to = word_at + b;
        if (to < from || to >= from + bytes.size()) continue;
        out_.put(bytes.first(to - from));
        const uint8_t changed = uint8_t(value >> (8 * b));
        out_.put(std::span<const uint8_t>(&changed, 1));
        bytes = bytes.subspan(to - from + 1);
        from = to + 1;
      }
    }
    out_.put(bytes);
  }

 private:
  binary::sink& out_;
  std::span<const std::pair<uint64_t, uint32_t>> words_;
};

}  // namespace

std::vector<uint8_t> image::header_page() const { return lay_out(*this).header; }

void image::write(binary::sink& out) const {
  const layout l = lay_out(*this);
  const std::span<const uint8_t> headers(l.header);
  const uint64_t end = l.sections_end + (l.symbols ? l.records.length() + l.strings.length() : 0);
  // The file's byte at an offset past the header page: a section's data,
  // the zeros after it, the symbols or their names.
  auto byte_at = [&](uint64_t at) -> uint8_t {
    for (size_t i = 0; i < l.emitted.size(); i++) {
      const pe::section& s = *l.emitted[i];
      const uint64_t shown = std::min<uint64_t>(s.data.size(), s.size);
      if (at < l.raw_at[i] || at - l.raw_at[i] >= page_aligned(s.size)) continue;
      return at - l.raw_at[i] < shown ? s.data[at - l.raw_at[i]] : 0;
    }
    if (!l.symbols || at < l.sections_end) return 0;
    at -= l.sections_end;
    if (at < l.records.length()) return l.records.bytes[at];
    at -= l.records.length();
    return at < l.strings.length() ? l.strings.bytes[at] : 0;
  };
  auto word_at = [&](uint64_t at) {
    uint32_t v = 0;
    for (uint64_t i = 0; i < 4; i++) v |= uint32_t(byte_at(at + i)) << (8 * i);
    return v;
  };

  // Each debug entry learns where its data lies in the file.
  std::vector<std::pair<uint64_t, uint32_t>> words;
  // The entries are read through `byte_at` before anything is written, and their words are
  // collected in ascending order, as `patching` needs. Data that no section holds gets the file
  // offset 0.
  if (debug.address != 0) {
    const uint64_t d = file_offset_of(headers, debug.address - base);
    for (uint64_t k = 0; d != 0 && k < debug.size / debug_entry_size; k++) {
      const uint64_t entry_at = d + debug_entry_size * k;
      if (entry_at + debug_entry_size > end) break;
      const uint64_t data_at = file_offset_of(headers, word_at(entry_at + raw_address_field));
      words.push_back({entry_at + raw_pointer_field, uint32_t(data_at)});
    }
  }

  patching to(out, words);
  to.put(headers);
  for (size_t i = 0; i < l.emitted.size(); i++) {
    const pe::section& s = *l.emitted[i];
    // Bytes past the section's size are no part of it.
    to.put(s.data.first(std::min<uint64_t>(s.data.size(), s.size)));
    // Zeros fill the block to whole pages, so that the next section starts at the offset its
    // header gives.
    to.zeros_to(l.raw_at[i] + page_aligned(s.size));
  }
  if (l.symbols) {
    to.put(l.records);
    to.put(l.strings);
  }
}

}  // namespace pe
