// PE32+ executables for x86-64 Windows: an `image` record of sections,
// data directories and code symbols, and `image::file`, which serialises it
// in one fixed layout: a header page (DOS header, PE signature, COFF and
// optional headers, the section table), the sections' raw blocks from file
// offset 4096 on, each a whole number of pages, then the COFF symbol records
// and the string table that holds the names longer than 8 bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "binary/sink.h"
#include "binary/writer.h"

namespace pe {

// Section flags, as the image record takes them.
inline constexpr uint32_t executes = 1, writes = 2, reads = 4, discardable = 8;

// Subsystems.
inline constexpr uint16_t windowed = 2, console = 3;

inline constexpr uint64_t page = 4096;
inline constexpr uint16_t amd64_machine = 0x8664;
inline constexpr uint32_t signature_at = 0x40;  // the PE signature, right after the DOS header
inline constexpr uint32_t optional_size = 240;
inline constexpr uint32_t section_header_size = 40, symbol_record_size = 18;
inline constexpr uint32_t data_directories = 16;
// The section table ends inside the header page, so an image holds at most
// 94 emitted sections; the builds add at most 16.

// An address raised to the next page (unchanged when it starts one).
constexpr uint64_t page_aligned(uint64_t address) { return (address + page - 1) / page * page; }

struct section {
  std::string_view name;
  uint64_t address = 0;  // virtual, with the image base; a page's start
  std::span<const uint8_t> data;  // borrowed; at most `size` bytes
  uint64_t size = 0;     // in memory; past the data it reads as zero
  uint32_t flags = 0;
};

// A data directory; address 0 means it is absent.
struct directory {
  uint64_t address = 0;
  uint64_t size = 0;
};

struct symbol {
  std::string_view name;
  uint64_t address = 0;
};

// The data directories the image fills, by their number in the optional header.
enum class directory_slot : uint32_t { imports = 1, resources = 2, exceptions = 3, debug = 6, iat = 12 };

struct image {
  uint64_t base = 0x400000;
  uint64_t entry = 0;  // address
  uint16_t subsystem = console;
  uint64_t stack_reserve = 0;
  uint64_t stack_commit = 0;
  std::vector<pe::section> sections;  // in file order
  directory imports, resources, exceptions, debug, iat;
  std::vector<symbol> symbols;

  // Appends a section; sections keep the order they were added in.
  void section(std::string_view name, uint64_t address, std::span<const uint8_t> data, uint64_t size,
               uint32_t flags);
  // The file's bytes, put into `out` in file order. Sections of size 0
  // have no header, number or bytes; symbols outside every emitted section
  // are left out.
  void write(binary::sink& out) const;
  // The same bytes as one vector.
  std::vector<uint8_t> file() const;
  // The file's first page alone: the headers and the section table.
  std::vector<uint8_t> header_page() const;

};

// The two forms of the 8-byte name field.
enum class name_form { section, symbol };

// The name field of a section header or a symbol record: a name of up to 8
// bytes inline, a longer one appended to the string table and referred to
// ("/offset" in decimal for a section, four zero bytes and the offset for a
// symbol).
uint64_t name_word(binary::writer& strings, std::string_view name, name_form form);

// The file offset of an RVA in a serialised image: the section whose
// virtual range holds it, 0 when none does (or the bytes are no image).
uint64_t file_offset_of(std::span<const uint8_t> bytes, uint64_t rva);

}  // namespace pe
