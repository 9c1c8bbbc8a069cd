/*
 * Encodes the line records of a program database into byte buffers: line blocks by file, checksum
 * entries, inlinee records and compressed annotation operands, with `subsection` framing a
 * finished body.
 */
#include "binary/pdb/lines.h"

namespace pdb {

namespace {

constexpr uint32_t statement = 0x80000000u, line_bits = 0xFFFFFF;

}  // namespace

// The stored size leaves out the padding, while the returned length includes it.
uint64_t subsection(binary::writer& w, uint32_t kind, std::span<const uint8_t> body) {
  w.u32(kind);
  w.u32(uint32_t(body.size()));
  w.append(body);
  w.pad_to(4);
  return w.length();
}

bool is_absolute(std::string_view path) {
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
}

void function_lines::flush() {
  const uint32_t n = uint32_t(pending.size());
  bytes.u32(file);
  bytes.u32(n);
  // The block size counts its 12-byte head and 12 bytes a line, 8 for offset and line and 4 for
  // columns: two lines give 36. All offsets precede all columns, hence the two passes.
  bytes.u32(12 + 12 * n);
  for (const line_entry& e : pending) {
    bytes.u32(e.offset);
    bytes.u32((e.line & line_bits) | statement);
  }
  for (const line_entry& e : pending) {
    bytes.u16(e.column);
    bytes.u16(0);
  }
  pending.clear();
}

uint32_t file_checksums::file(uint32_t name) {
  // The id is the entry's byte offset, so ids go up in steps of 8.
  const uint32_t id = uint32_t(bytes.length());
  bytes.u32(name);
  bytes.byte(0);  // checksum size
  bytes.byte(0);  // no checksum
  bytes.u16(0);
  return id;
}

void inlinee_lines::add(uint32_t inlinee, uint32_t file, uint32_t line) {
  bytes.u32(inlinee);
  bytes.u32(file);
  bytes.u32(line);
  count++;
}

// The sign goes into the lowest bit: 3 gives 6 and -3 gives 7.
uint32_t signed_operand(int64_t delta) {
  // Deltas of 32-bit lines take 33 bits here; `put` narrows them further.
  const uint64_t e = delta >= 0 ? 2 * uint64_t(delta) : 2 * (uint64_t(0) - uint64_t(delta)) + 1;
  return e > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(e);
}

void annotations::put(uint32_t value) {
  if (value > widest_operand) value = widest_operand;
  // The top bits of the first byte tell the length, 1, 2 or 4 bytes: 0x1234 becomes 0x92 0x34.
  if (value < 0x80) {
    bytes.byte(uint8_t(value));
  } else if (value < 0x4000) {
    bytes.byte(uint8_t(0x80 | (value >> 8)));
    bytes.byte(uint8_t(value));
  } else {
    bytes.byte(uint8_t(0xC0 | (value >> 24)));
    bytes.byte(uint8_t(value >> 16));
    bytes.byte(uint8_t(value >> 8));
    bytes.byte(uint8_t(value));
  }
}

}  // namespace pdb
