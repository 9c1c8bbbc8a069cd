/*
 * Serialises an image as an ELF64 file by settling the whole layout first and then streaming the
 * bytes in file order. The ELF header comes first yet holds the offset of the section headers,
 * which come last, so `write` computes each position before it puts anything into the sink.
 * Section numbers are not stored anywhere: they follow from the order null, segments, linking
 * sections, further sections, three tables, and `put_symbols`, the name list and the header loops
 * all rely on it. `file` runs `write` over a vector reserved in advance.
 */
#include "binary/elf/image.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

namespace elf {

namespace {

constexpr uint16_t executable_type = 2;
constexpr uint64_t page = 4096;
constexpr uint64_t alloc = 2, writable = 1, runs = 4;  // sh_flags
constexpr uint8_t global_function = 0x12, global_object = 0x11;

// The four dynamic-linking sections of a linked executable, in order.
struct linking_section {
  std::string_view name;
  section_kind kind;
  bool linked_to_strings;
  uint64_t info;
  uint64_t entry;
  // Pointers to members let one constant table serve every image: `write` applies them to its own
  // `dynamic`.
  uint64_t linking::*address;
  uint64_t linking::*size;
};
// The order fixes section numbers: `.dynstr` has to stay second, because `write` links to it as n
// + 2.
constexpr std::array<linking_section, 4> linking_sections{{
    {".interp", section_kind::progbits, false, 0, 0, &linking::interpreter, &linking::interpreter_size},
    {".dynstr", section_kind::strings, false, 0, 0, &linking::strings, &linking::strings_size},
    {".dynsym", section_kind::dynamic_symbols, true, 1, symbol_size, &linking::symbols, &linking::symbols_size},
    {".dynamic", section_kind::dynamic, true, 0, 16, &linking::section, &linking::section_size},
}};

// The step need not be a power of two but must not be 0: (4097, 8) gives 4104, and (4096, 8) stays
// 4096.
constexpr uint64_t round_up(uint64_t v, uint64_t n) { return (v + n - 1) / n * n; }

// Appends a name and its zero byte; gives its offset in the table.
uint64_t name_in(binary::writer& table, std::string_view name) {
  const uint64_t at = table.length();
  table.append(name);
  table.byte(0);
  return at;
}

}  // namespace

void put_program(binary::writer& w, program_kind type, uint32_t flags, uint64_t offset, uint64_t address,
                 uint64_t file_size, uint64_t memory_size, uint64_t align) {
  w.u32(uint32_t(type));
  w.u32(flags);
  w.u64(offset);
  w.u64(address);
  // The physical address repeats the virtual one.
  w.u64(address);
  w.u64(file_size);
  w.u64(memory_size);
  w.u64(align);
}

void put_section(binary::writer& w, const header& h) {
  w.u32(uint32_t(h.name));
  w.u32(uint32_t(h.kind));
  w.u64(h.flags);
  w.u64(h.address);
  w.u64(h.offset);
  w.u64(h.size);
  w.u32(uint32_t(h.link));
  w.u32(uint32_t(h.info));
  w.u64(h.align);
  w.u64(h.entry);
}

// Turns the address into a file offset through the first segment that holds it, counting the
// header area where the segment has one. With a first segment at 0x400000 and offset 0, address
// 0x400040 gives offset 0x40. An address in no segment leaves the offset 0.
void image::part(binary::writer& w, program_kind type, uint64_t address, uint64_t size, uint64_t area) const {
  uint64_t offset = 0;
  for (const segment& s : segments) {
    const uint64_t span = s.size + (s.headers ? area : 0);
    if (s.address <= address && address - s.address < span) {
      offset = s.offset + (address - s.address);
      break;
    }
  }
  put_program(w, type, reads, offset, address, size, size, 8);
}

// The first entry empty, then one per symbol, in the segment that holds it.
void image::put_symbols(binary::writer& w, binary::writer& names) const {
  const uint64_t n = segments.size();
  // Segment i is section i + 1, since section 0 is the null header. The last executable segment
  // wins, and without one functions get section 0.
  uint16_t code_section = 0;
  for (uint64_t i = 0; i < n; i++)
    if (segments[i].flags & executes) code_section = uint16_t(i + 1);
  // Offset 0 in the string table must be the empty name, which the null symbol uses.
  names.byte(0);
  // Every entry takes its room at once and is written whole, rather than
  // grown field by field.
  static_assert(std::endian::native == std::endian::little && symbol_size == 24);
  w.bytes.reserve(w.length() + symbol_size * (symbols.size() + 1));
  w.bytes.resize(w.length() + symbol_size, 0);
  for (const symbol& y : symbols) {
    // A variable belongs to the segment that holds its address.
    uint16_t section = code_section;
    if (y.object) {
      section = 0;
      for (uint64_t i = 0; i < n; i++)
        if (y.address >= segments[i].address && y.address < segments[i].address + segments[i].size)
          section = uint16_t(i + 1);
    }
    // Packs the first 8 bytes of the entry: name offset in the low 32 bits, the type and binding
    // byte above it, a zero byte, then the section in the top 16. A function named at offset 1 in
    // section 1 gives 0x0001001200000001.
    const uint64_t head = uint32_t(name_in(names, y.name)) | uint64_t(y.object ? global_object : global_function) << 32 |
                          uint64_t(section) << 48;
    const uint64_t words[3] = {head, y.address, y.size};
    uint8_t entry[symbol_size];
    std::memcpy(entry, words, symbol_size);
    w.append(std::span<const uint8_t>(entry, symbol_size));
  }
}

std::vector<uint8_t> image::file() const {
  binary::vector_sink out;
  // The loaded parts and the symbols make up nearly all of the file: held
  // at once, the bytes are never copied as they grow.
  uint64_t expected = header_area();
  if (!described)
    for (const segment& g : segments) expected = std::max(expected, g.offset + (g.headers ? header_area() : 0) + g.size);
  for (const section& x : sections) expected += x.data.length();
  out.bytes.reserve(expected + (symbols.size() + 1) * (symbol_size + 32) + page);
  write(out);
  // `bytes` is a member of the sink, so without the move it would be copied.
  return std::move(out.bytes);
}

void image::write(binary::sink& out) const {
  const uint64_t n = segments.size(), s = sections.size();
  // `area` counts the linking headers even in a debug file, which does not write them. With two
  // segments, a linked image has an area of 64 + 5 * 56 = 344 bytes, while its debug file's
  // headers end at 64 + 2 * 56 = 176.
  const uint64_t area = header_area();
  const bool dyn = linked && !described;
  const uint64_t phnum = n + (dyn ? linking_headers : 0);
  const uint64_t d = dyn ? linking_sections.size() : 0;
  // The 4 are the null header and the three tables that close the list, so `.shstrtab` is always
  // number shnum - 1.
  const uint64_t shnum = n + d + s + 4;

  // The whole layout first, so that every header is right when written.
  // Each segment's bytes go at its offset; bytes an earlier part holds
  // beyond where a later one starts are no part of it and give way.
  const uint64_t headers_end = header_size + program_size * phnum;
  struct piece {
    uint64_t at;
    std::span<const uint8_t> data;
  };
  std::vector<piece> pieces;
  uint64_t loaded_end = headers_end, end = headers_end;
  if (!described) {
    for (const segment& g : segments) {
      const uint64_t at = g.offset + (g.headers ? area : 0);
      // A piece of 100 bytes at 4096 keeps 64 of them when the next starts at 4160; one that
      // starts at or after the new piece becomes empty.
      for (piece& p : pieces)
        if (p.at + p.data.size() > at) p.data = p.data.first(at > p.at ? at - p.at : 0);
      pieces.push_back({at, g.data});
      // Earlier pieces now stop at or before `at`, so the end of the latest piece is the end of
      // all stored bytes.
      end = at + g.data.size();
      loaded_end = std::max(loaded_end, at + g.size);
    }
  }
  uint64_t headers_kept = headers_end;
  for (const piece& p : pieces) headers_kept = std::min(headers_kept, p.at);

  binary::writer symbols_table, names;
  put_symbols(symbols_table, names);
  // The tables start beyond the zero tails of the segments as well, because the load headers give
  // the full memory size as the file size.
  const uint64_t symbols_at = round_up(std::max(end, loaded_end), 8);
  const uint64_t strings_at = symbols_at + symbols_table.length();
  std::vector<uint64_t> section_at(s);
  uint64_t next = strings_at + names.length();
  for (uint64_t i = 0; i < s; i++) {
    // An alignment of 0 would divide by zero in `round_up`.
    next = round_up(next, std::max<uint64_t>(sections[i].align, 1));
    section_at[i] = next;
    next += sections[i].data.length();
  }
  binary::writer table;
  table.byte(0);
  // Name offsets are gathered in the order of the section headers, which take them one by one
  // through `at_name`.
  std::vector<uint64_t> named;
  for (const segment& g : segments) named.push_back(name_in(table, g.name));
  if (dyn)
    for (const linking_section& l : linking_sections) named.push_back(name_in(table, l.name));
  for (const section& c : sections) named.push_back(name_in(table, c.name));
  for (std::string_view own : {".symtab", ".strtab", ".shstrtab"}) named.push_back(name_in(table, own));
  const uint64_t table_at = next;
  const uint64_t headers_at = round_up(table_at + table.length(), 8);

  binary::writer w;
  static constexpr uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
  w.append(std::span<const uint8_t>(ident));
  w.u16(executable_type);
  w.u16(machine);
  w.u32(1);
  w.u64(entry);
  w.u64(header_size);
  w.u64(headers_at);
  w.u32(0);
  w.u16(uint16_t(header_size));
  w.u16(uint16_t(program_size));
  w.u16(uint16_t(phnum));
  w.u16(uint16_t(section_size));
  w.u16(uint16_t(shnum));
  w.u16(uint16_t(shnum - 1));

  if (dyn) {
    const uint64_t first = segments.empty() ? 0 : segments[0].address;
    // ELF wants the entries for the headers and the interpreter ahead of any load entry.
    part(w, program_kind::headers, first + header_size, phnum * program_size, area);
    part(w, program_kind::interpreter, dynamic.interpreter, dynamic.interpreter_size, area);
  }
  for (const segment& g : segments) {
    const uint64_t memory = g.size + (g.headers ? area : 0);
    put_program(w, program_kind::load, g.flags, g.offset, g.address, described ? 0 : memory, memory, page);
  }
  if (dyn) part(w, program_kind::dynamic, dynamic.section, dynamic.section_size, area);
  // Headers that reach into the first piece are cut where it begins.
  out.put(std::span<const uint8_t>(w.bytes).first(headers_kept));

  for (const piece& p : pieces) {
    // An emptied piece may start after the piece that displaced it, so padding up to it would
    // overshoot.
    if (p.data.empty()) continue;
    out.zeros_to(p.at);
    out.put(p.data);
  }
  out.zeros_to(symbols_at);
  out.put(symbols_table);
  out.put(names);
  for (uint64_t i = 0; i < s; i++) {
    out.zeros_to(section_at[i]);
    out.put(sections[i].data);
  }
  out.put(table);
  out.zeros_to(headers_at);

  // The writer is reused for the section headers, its earlier bytes having gone out already.
  w.bytes.clear();
  uint64_t at_name = 0;
  put_section(w, header{});
  for (const segment& g : segments) {
    // The section stands for the data alone, so its address and offset skip the header area.
    const uint64_t shift = g.headers ? area : 0;
    header h;
    h.name = named[at_name++];
    h.kind = uint64_t(described ? section_kind::nobits : section_kind::progbits);
    h.flags = alloc | (g.flags & writes ? writable : 0) | (g.flags & executes ? runs : 0);
    h.address = g.address + shift;
    h.offset = described ? header_size : g.offset + shift;
    h.size = g.size;
    h.align = 16;
    put_section(w, h);
  }
  if (dyn) {
    const uint64_t first = segments.empty() ? 0 : segments[0].address;
    for (const linking_section& l : linking_sections) {
      header h;
      h.name = named[at_name++];
      h.kind = uint64_t(l.kind);
      h.flags = alloc;
      h.address = dynamic.*l.address;
      // This takes the first segment to begin at file offset 0.
      h.offset = h.address - first;
      h.size = dynamic.*l.size;
      // With three segments `.interp` is section 4 and `.dynstr` is 5, or n + 2.
      h.link = l.linked_to_strings ? n + 2 : 0;
      h.info = l.info;
      h.align = 8;
      h.entry = l.entry;
      put_section(w, h);
    }
  }
  for (uint64_t i = 0; i < s; i++) {
    header h;
    h.name = named[at_name++];
    h.kind = uint64_t(sections[i].kind);
    h.flags = sections[i].flags;
    h.offset = section_at[i];
    h.size = sections[i].data.length();
    h.align = sections[i].align;
    h.entry = sections[i].entry;
    put_section(w, h);
  }
  // The link is the number of `.strtab`, the next header. The info of 1 is the first symbol that
  // is not local, as only the null entry is.
  header symtab{.name = named[at_name++], .kind = uint64_t(section_kind::symbols), .offset = symbols_at,
                .size = symbol_size * (symbols.size() + 1), .link = n + d + s + 2, .info = 1, .align = 8,
                .entry = symbol_size};
  put_section(w, symtab);
  header strtab{.name = named[at_name++], .kind = uint64_t(section_kind::strings), .offset = strings_at,
                .size = names.length(), .align = 1};
  put_section(w, strtab);
  header shstrtab{.name = named[at_name++], .kind = uint64_t(section_kind::strings), .offset = table_at,
                  .size = table.length(), .align = 1};
  put_section(w, shstrtab);
  out.put(w);
}

}  // namespace elf
