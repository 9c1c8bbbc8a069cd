/*
 * Appends CodeView symbol records to one growing buffer: begin_record reserves a length, the
 * fields follow in a fixed order, and end_symbol_record pads the record and patches the length.
 * procedure and inline_site also push their record's start on a stack through open; end pops it,
 * writes the closing record and patches the scope's end field. Calls must therefore nest, with one
 * end for each procedure or inline_site, and the records written between belong to that scope. A
 * range record describes the local written before it.
 */
#include "binary/pdb/symbols.h"

#include <algorithm>

#include "binary/pdb/types.h"

namespace pdb {

namespace {

constexpr uint8_t page_alignment = 12;  // 4096 as a power of two

uint32_t read_u32(std::span<const uint8_t> b, uint64_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

// A size other than 1, 2 or 4 picks the 8-byte column. Registers 8 to 15 are numbered in a row for
// each width, so an addition replaces the table: register 9 with 4 bytes is 9 + 352 = 361.
uint16_t amd64_register(uint8_t hardware, uint64_t size) {
  // Per hardware number: the 1-, 2-, 4- and 8-byte registers.
  static constexpr uint16_t low[8][4] = {
      {1, 9, 17, 328},   {2, 10, 18, 330},  {3, 11, 19, 331},  {4, 12, 20, 329},
      {327, 13, 21, 335}, {326, 14, 22, 334}, {324, 15, 23, 332}, {325, 16, 24, 333},
  };
  const uint8_t n = hardware & 15;
  const int width = size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3;
  if (n < 8) return low[n][width];
  static constexpr uint16_t high[4] = {336, 344, 352, 328};
  return uint16_t(n + high[width]);
}

// The numbering has a gap after the eighth register: 7 gives 161, but 8 gives 252.
uint16_t amd64_xmm(uint32_t n) {
  n &= 15;
  return uint16_t(n < 8 ? 154 + n : 244 + n);
}

// Must come straight after begin_record, since end expects the end field 8 bytes into the record:
// 2 of length, 2 of kind, 4 of parent. A parent of 0 means an outermost scope.
void symbol_stream::open(uint64_t start, bool is_site) {
  bytes.u32(scopes.empty() ? 0 : uint32_t(scopes.back()));
  bytes.u32(0);
  scopes.push_back(start);
  sites.push_back(is_site);
}

// Needs an open scope. The site flag chooses the closing kind, as an inline site and a procedure
// end with different records.
void symbol_stream::end() {
  const uint64_t scope = scopes.back();
  const bool site = sites.back();
  scopes.pop_back();
  sites.pop_back();
  const uint64_t start = begin_record(bytes, site ? symbol::inlinesite_end : symbol::end);
  end_symbol_record(bytes, start);
  bytes.set_u32(scope + 8, uint32_t(start));
}

// The offset goes before the section, unlike the order of the struct's fields.
void symbol_stream::range(const code_range& r) {
  bytes.u32(r.offset);
  bytes.u16(r.section);
  bytes.u16(r.length);
}

void symbol_stream::object_name(std::string_view name) {
  const uint64_t start = begin_record(bytes, symbol::objname);
  bytes.u32(0);
  put_name(bytes, fitted_name(name, bytes.length() - start));
  end_symbol_record(bytes, start);
}

void symbol_stream::compiler(uint32_t flags, uint16_t machine, uint16_t major, uint16_t minor, uint16_t build,
                             std::string_view producer) {
  const uint64_t start = begin_record(bytes, symbol::compile3);
  bytes.u32(flags);
  bytes.u16(machine);
  // The version is written once for the front end and once for the back end, each time as four
  // numbers with the last one 0.
  for (int twice = 0; twice < 2; twice++) {
    bytes.u16(major);
    bytes.u16(minor);
    bytes.u16(build);
    bytes.u16(0);
  }
  put_name(bytes, fitted_name(producer, bytes.length() - start));
  end_symbol_record(bytes, start);
}

// The scope stays open on return, so locals and inline sites can follow until end is called.
uint64_t symbol_stream::procedure(const procedure_values& v, std::string_view name) {
  const uint64_t start = begin_record(bytes, symbol::gproc32);
  open(start, false);
  bytes.u32(v.next);
  bytes.u32(v.length);
  bytes.u32(v.debug_start);
  bytes.u32(v.debug_end);
  bytes.u32(v.type);
  bytes.u32(v.offset);
  bytes.u16(v.section);
  bytes.byte(v.flags);
  put_name(bytes, fitted_name(name, bytes.length() - start));
  end_symbol_record(bytes, start);
  return start;
}

void symbol_stream::frame(uint32_t frame_size, uint32_t saved_size) {
  const uint64_t start = begin_record(bytes, symbol::frameproc);
  bytes.u32(frame_size);
  bytes.u32(0);  // padding size
  bytes.u32(0);  // padding offset
  bytes.u32(saved_size);
  bytes.u32(0);  // exception handler offset
  bytes.u16(0);  // and section
  bytes.u32(frame_from_rbp);
  end_symbol_record(bytes, start);
}

void symbol_stream::local(uint32_t type, uint16_t flags, std::string_view name) {
  const uint64_t start = begin_record(bytes, symbol::local);
  bytes.u32(type);
  bytes.u16(flags);
  put_name(bytes, fitted_name(name, bytes.length() - start));
  end_symbol_record(bytes, start);
}

void symbol_stream::in_register(uint16_t reg, const code_range& r) {
  const uint64_t start = begin_record(bytes, symbol::defrange_register);
  bytes.u16(reg);
  bytes.u16(0);
  range(r);
  end_symbol_record(bytes, start);
}

// The offset of the part within the whole variable has a 12-bit field; higher bits are dropped, so
// 0x1004 would be written as 4.
void symbol_stream::part_in_register(uint16_t reg, uint32_t offset, const code_range& r) {
  const uint64_t start = begin_record(bytes, symbol::defrange_subfield_register);
  bytes.u16(reg);
  bytes.u16(0);
  bytes.u32(offset & 0xFFF);
  range(r);
  end_symbol_record(bytes, start);
}

void symbol_stream::in_frame(int32_t offset, const code_range& r) {
  const uint64_t start = begin_record(bytes, symbol::defrange_framepointer_rel);
  bytes.u32(uint32_t(offset));
  range(r);
  end_symbol_record(bytes, start);
}

// Carries no range: the place holds for the whole enclosing scope.
void symbol_stream::in_frame_throughout(int32_t offset) {
  const uint64_t start = begin_record(bytes, symbol::defrange_framepointer_rel_full_scope);
  bytes.u32(uint32_t(offset));
  end_symbol_record(bytes, start);
}

// The value lies in memory at the address the register holds, hence the offset of 0.
void symbol_stream::through_register(uint16_t base, const code_range& r) {
  const uint64_t start = begin_record(bytes, symbol::defrange_register_rel);
  bytes.u16(base);
  bytes.u16(0);
  bytes.u32(0);
  range(r);
  end_symbol_record(bytes, start);
}

uint64_t symbol_stream::inline_site(uint32_t inlinee, std::span<const uint8_t> annotations) {
  const uint64_t start = begin_record(bytes, symbol::inlinesite);
  open(start, true);
  bytes.u32(inlinee);
  // The fields before the annotations take 16 bytes, so the longest program fills the record to
  // exactly 0x10000 bytes and its length field to 0xFFFE.
  bytes.append(annotations.first(std::min<uint64_t>(annotations.size(), longest_annotations)));
  end_symbol_record(bytes, start);
  return start;
}

void symbol_stream::sections(std::span<const uint8_t> headers) {
  // A trailing piece shorter than 40 bytes is ignored.
  for (uint64_t i = 0; i + 40 <= headers.size(); i += 40) {
    const std::span<const uint8_t> h = headers.subspan(i, 40);
    const uint64_t start = begin_record(bytes, symbol::section);
    // Sections count from 1: the header at byte 80 is number 3.
    bytes.u16(uint16_t(i / 40 + 1));
    bytes.byte(page_alignment);
    bytes.byte(0);
    bytes.u32(read_u32(h, 12));  // virtual address
    bytes.u32(read_u32(h, 8));   // virtual size
    bytes.u32(read_u32(h, 36));  // characteristics
    const auto* name = reinterpret_cast<const char*>(h.data());
    // A name of the full 8 bytes has no 0 byte after it, so the search stops at 8.
    put_name(bytes, std::string_view(name, std::find(name, name + 8, '\0') - name));
    end_symbol_record(bytes, start);
  }
}

}  // namespace pdb
