#pragma once
// File URIs and canonical paths, and LSP positions (lines from 0, characters
// in UTF-16 code units) against byte offsets into UTF-8 texts.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "server/json.h"

namespace lsp {

// The canonical local path of a file URI; none for another scheme, a remote
// authority that is not a network path, or a path that cannot be made
// canonical.
std::optional<std::string> uri_path(std::string_view uri);

// An absolute path with "/" separators, the stored spelling of the longest
// existing leading part (links resolved), the rest as written after "." and
// ".." are taken out, no trailing "/" but in a root. Drive paths ("C:/...")
// keep an upper-case letter and network paths ("//server/share/...") a
// lower-case server name; neither is looked up on this host.
std::optional<std::string> canonical_path(std::string_view path);

// Appends the file URI of a path, percent-encoded.
void append_uri(std::string& out, std::string_view path);

struct units_counted {
  uint32_t offset = 0;
  uint32_t units = 0;
};

// Walks from `start` towards `limit`, stopping at a line feed or once `most`
// units are passed; a 4-byte sequence counts 2 units, every other sequence
// and every stray byte 1.
units_counted count_units(std::string_view text, uint32_t start, uint32_t limit, uint32_t most);

// The byte offset of a line and UTF-16 character in a text.
uint32_t locate(std::string_view text, uint32_t line, uint32_t character);

// The line and UTF-16 character of a byte offset (limited to the text).
std::pair<uint32_t, uint32_t> position_of(std::string_view text, std::span<const uint32_t> line_starts,
                                          uint32_t offset);

// Writes {"line":L,"character":C} for a byte offset; `line_starts` holds the
// offset at which each line of the text begins, the first being 0.
void write_position(json_writer& w, std::string_view text, std::span<const uint32_t> line_starts, uint32_t offset);

// Writes {"start":...,"end":...} for two byte offsets.
void write_range(json_writer& w, std::string_view text, std::span<const uint32_t> line_starts, uint32_t from,
                 uint32_t to);

}  // namespace lsp
