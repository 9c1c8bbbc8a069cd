// A module's C13 line information: debug subsections of line blocks, file
// checksums and inlinee lines; and the binary annotations with which an
// inline site maps its code to the lines of the inlined function.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "binary/writer.h"

namespace pdb {

namespace subsection_kind {
inline constexpr uint32_t lines = 0xF2, file_checksums = 0xF4, inlinee_lines = 0xF6;
}

// Annotation opcodes.
namespace annotation {
inline constexpr uint32_t code_offset = 3, code_length = 4, file = 5, line_offset = 6, code_and_line_offset = 11;
}

// The line blocks carry columns.
inline constexpr uint16_t lines_have_columns = 0x0001;

// Appends the subsection, padded; the writer's new length.
uint64_t subsection(binary::writer& w, uint32_t kind, std::span<const uint8_t> body);

// An absolute path: it starts with "/" or "\", or its second byte is ":".
bool is_absolute(std::string_view path);

struct line_entry {
  uint32_t offset = 0;
  uint32_t line = 0;
  uint16_t column = 0;
};

// One file block of a line subsection while it is built.
struct function_lines {
  binary::writer& bytes;
  uint32_t file = 0;
  std::vector<line_entry> pending;

  explicit function_lines(binary::writer& w) : bytes(w) {}
  void line(uint32_t offset, uint32_t line, uint16_t column) { pending.push_back({offset, line, column}); }
  void flush();
};

struct file_checksums {
  binary::writer bytes;
  // An entry without a digest for the path at `name` in "/names"; its id.
  uint32_t file(uint32_t name);
};

struct inlinee_lines {
  binary::writer bytes;
  uint64_t count = 0;

  inlinee_lines() { bytes.u32(0); }
  void add(uint32_t inlinee, uint32_t file, uint32_t line);
};

// The compressed integers of annotations carry 29 bits; larger operands
// are written as the largest.
inline constexpr uint32_t widest_operand = 0x1FFFFFFF;
// A line delta with its sign in bit 0.
uint32_t signed_operand(int64_t delta);

// The annotation program of one inline site being built.
struct annotations {
  binary::writer bytes;
  uint32_t file = 0;
  uint32_t line = 0;
  uint32_t at = 0;
  bool open = false;
  bool begun = false;

  void put(uint32_t value);
};

}  // namespace pdb
