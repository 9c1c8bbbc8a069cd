// CodeView symbol records: a 16-bit length, a kind, the fields, zeros to a
// multiple of 4. A module's symbol stream holds procedures and inline sites
// as nested scopes whose parent and end fields point at other records of
// the stream, the locals inside them with the places of their values, and
// the object name, compiler and section records.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "binary/writer.h"

namespace pdb {

namespace symbol {
inline constexpr uint16_t end = 0x0006, frameproc = 0x1012, objname = 0x1101, udt = 0x1108, gdata32 = 0x110D,
                          pub32 = 0x110E, gproc32 = 0x1110,
                          procref = 0x1125, section = 0x1136, compile3 = 0x113C, local = 0x113E,
                          defrange_register = 0x1141, defrange_framepointer_rel = 0x1142,
                          defrange_subfield_register = 0x1143, defrange_framepointer_rel_full_scope = 0x1144,
                          defrange_register_rel = 0x1145, inlinesite = 0x114D, inlinesite_end = 0x114E;
}  // namespace symbol

// S_LOCAL flags.
inline constexpr uint16_t local_param = 0x0001, local_optimized_out = 0x0100;
// S_GPROC32 flags: a frame pointer is set up.
inline constexpr uint8_t proc_frame_pointer = 0x01;
// S_FRAMEPROC flags: locals and parameters both addressed from the frame pointer.
inline constexpr uint32_t frame_from_rbp = 0x28000;

// A piece of code: the section, the offset in it, the length.
struct code_range {
  uint16_t section = 0;
  uint32_t offset = 0;
  uint16_t length = 0;
};

// The values of an S_GPROC32 after its scope fields.
struct procedure_values {
  uint32_t next = 0;
  uint32_t length = 0;
  uint32_t debug_start = 0, debug_end = 0;
  uint32_t type = 0;
  uint32_t offset = 0;
  uint16_t section = 0;
  uint8_t flags = 0;
};

// CodeView's number of a general register holding `size` bytes.
uint16_t amd64_register(uint8_t hardware, uint64_t size);
uint16_t amd64_xmm(uint32_t n);

struct symbol_stream {
  binary::writer bytes;
  std::vector<uint64_t> scopes;  // record starts of the open scopes, innermost last
  std::vector<bool> sites;

  // After a scope record's kind: its parent and end fields; the scope opens.
  void open(uint64_t start, bool is_site);
  // S_END or S_INLINESITE_END for the innermost scope, whose end field it sets.
  void end();
  void range(const code_range& r);

  void object_name(std::string_view name);
  void compiler(uint32_t flags, uint16_t machine, uint16_t major, uint16_t minor, uint16_t build,
                std::string_view producer);
  // Opens the procedure's scope; its record's start.
  uint64_t procedure(const procedure_values& v, std::string_view name);
  void frame(uint32_t frame_size, uint32_t saved_size);
  void local(uint32_t type, uint16_t flags, std::string_view name);
  void in_register(uint16_t reg, const code_range& r);
  void part_in_register(uint16_t reg, uint32_t offset, const code_range& r);
  void in_frame(int32_t offset, const code_range& r);
  void in_frame_throughout(int32_t offset);
  void through_register(uint16_t base, const code_range& r);
  // Opens the site's scope; annotations longer than a record holds are
  // the caller's to keep short.
  uint64_t inline_site(uint32_t inlinee, std::span<const uint8_t> annotations);
  // One S_SECTION per 40-byte section header.
  void sections(std::span<const uint8_t> headers);
};

// The room an S_INLINESITE leaves for its annotations.
inline constexpr uint64_t longest_annotations = 0x10000 - 16;

}  // namespace pdb
