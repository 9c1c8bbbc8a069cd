// The version resource of a Windows executable: the nested blocks Explorer
// reads a file's description, product name and version from, each a u16
// total length, a u16 value length, a u16 type and a UTF-16 key, with the
// fixed file information, one string table (U.S. English, Unicode) and
// one translation.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "binary/writer.h"

namespace pe {

// The numbers of a `--semv` text: up to three dotted decimals, each at
// most 65535; the rest of the text is not read. A "-" anywhere marks a
// pre-release.
struct version_numbers {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t patch = 0;
  bool prerelease = false;
};
version_numbers version_of(std::string_view semv);

// Names from an output path: after the last slash or backslash, and that
// up to its last ".".
std::string_view file_name_of(std::string_view path);
std::string_view stem_of(std::string_view file_name);

// Appends a UTF-8 text as UTF-16 little-endian and a zero unit. A byte
// that starts no sequence, and a sequence that gives a surrogate or a code
// point past U+10FFFF, become U+FFFD.
void put_utf16(binary::writer& w, std::string_view text);

// A block header with wLength 0 for now, padded to 4 bytes; its start.
uint64_t begin_block(binary::writer& w, std::string_view key, uint16_t value_length, bool text);
// Sets the block's wLength to reach the writer's end.
void end_block(binary::writer& w, uint64_t start);
// A whole String block of a string table.
void string_value(binary::writer& w, std::string_view key, std::string_view value);

// The resource's bytes for an executable written to `output`.
std::vector<uint8_t> version_resource(std::string_view output, std::string_view title, std::string_view semv);

// The most bytes a version resource holds: its length is a u16.
inline constexpr uint64_t version_most = 0xFFFF;

}  // namespace pe
