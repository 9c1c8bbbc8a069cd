// ELF64 executables for x86-64 Linux: an `image` record of loadable
// segments, code and data symbols and further sections, and `image::file`, which
// serialises it in one fixed layout: the ELF header and program headers at
// the start of the first segment, the segments' bytes at their file
// offsets, then the symbol and string tables, the sections, the
// section-name table and the section headers. A `described` image is the
// separate debug file of an executable: the same headers and symbols, its
// segments told but not stored.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "binary/sink.h"
#include "binary/writer.h"

namespace elf {

// Section types of what the serialiser writes, with their ELF numbers.
enum class section_kind : uint32_t {
  progbits = 1,
  symbols = 2,
  strings = 3,
  dynamic = 6,
  note = 7,
  nobits = 8,
  dynamic_symbols = 11,
};

// Program-header types.
enum class program_kind : uint32_t { load = 1, dynamic = 2, interpreter = 3, headers = 6 };

// Segment flags.
inline constexpr uint32_t executes = 1, writes = 2, reads = 4;

inline constexpr uint16_t x86_64 = 62;
inline constexpr uint64_t header_size = 64, program_size = 56, section_size = 64, symbol_size = 24;
// Program headers an image that links C libraries has beyond its segments:
// the headers themselves, the interpreter and the dynamic section.
inline constexpr uint64_t linking_headers = 3;

// Where the dynamic-linking records lie in the first segment: addresses
// and sizes in bytes.
struct linking {
  uint64_t interpreter = 0;
  uint64_t interpreter_size = 0;
  uint64_t section = 0;
  uint64_t section_size = 0;
  uint64_t strings = 0;
  uint64_t strings_size = 0;
  uint64_t symbols = 0;
  uint64_t symbols_size = 0;
};

struct segment {
  std::string_view name;  // of the section that stands for it
  uint64_t address = 0;
  uint64_t offset = 0;  // in the file
  std::span<const uint8_t> data;
  uint64_t size = 0;  // in memory, the header area not counted
  uint32_t flags = 0;
  bool headers = false;  // begins with the ELF header and program headers; `data` follows them
};

// A function's code, or with `object` a variable in a segment's data.
struct symbol {
  std::string_view name;
  uint64_t address = 0;
  uint64_t size = 0;
  bool object = false;
};

struct section {
  std::string_view name;
  section_kind kind = section_kind::progbits;
  binary::writer data;
  uint64_t align = 1;  // 0 counts as 1
  uint64_t flags = 0;
  uint64_t entry = 0;
};

// One section header as gathered before it is written.
struct header {
  uint64_t name = 0;  // offset in the section-name table
  uint64_t kind = 0;
  uint64_t flags = 0;
  uint64_t address = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t link = 0;
  uint64_t info = 0;
  uint64_t align = 0;
  uint64_t entry = 0;
};

struct image {
  uint64_t entry = 0;
  uint16_t machine = x86_64;
  std::vector<segment> segments;
  std::vector<symbol> symbols;
  std::vector<section> sections;
  bool linked = false;  // links C libraries: three more program headers
  linking dynamic;
  bool described = false;  // a debug file: segments are told, not stored

  // The header area that opens the first segment: the same in an
  // executable and in its debug file, so that the segments agree.
  uint64_t header_area() const {
    return header_size + program_size * (segments.size() + (linked ? linking_headers : 0));
  }
  // The file's bytes, put into `out` in file order.
  void write(binary::sink& out) const;
  // The same bytes as one vector.
  std::vector<uint8_t> file() const;
  // The symbol table, and its names into `names`.
  void put_symbols(binary::writer& w, binary::writer& names) const;
  // A read-only program header over an address range inside the segments.
  void part(binary::writer& w, program_kind type, uint64_t address, uint64_t size, uint64_t area) const;
};

void put_program(binary::writer& w, program_kind type, uint32_t flags, uint64_t offset, uint64_t address,
                 uint64_t file_size, uint64_t memory_size, uint64_t align);
void put_section(binary::writer& w, const header& h);

}  // namespace elf
