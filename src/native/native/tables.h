// The runtime tables that open `.rodata` of every executable: the header
// (the runtime's `image` record), the texts of runtime errors, one record
// per layout with its member rows, the constant data, the function rows and
// the vtable, retrait and callback words. `building::image` lays them out;
// the image writers fill what only they know (function addresses, line
// records, method words).
#pragma once

#include <cstdint>
#include <string_view>

namespace native {

// The runtime texts: 0 to 31 the reasons of runtime failures by their halt
// code, 32 to 37 the pieces of the report.
inline constexpr uint32_t text_count = 38;
std::string_view error_text(uint32_t index);

// Words of the runtime header, in order.
enum class header : uint8_t {
  state, layouts, layout_count, functions, function_count, texts, text_count, globals, globals_size, spare_image,
  vtables, vtable_count, paths, sites, count
};
inline constexpr uint32_t header_words = static_cast<uint32_t>(header::count);

// Words of a layout record, in order.
enum class layout_word : uint8_t {
  kind, access, bits, size, align, frame, element, fields, count, flags, name, name_length, words
};
inline constexpr uint32_t layout_words = static_cast<uint32_t>(layout_word::words);
// Bits of a layout record's `flags`; a text or view keeps its text field in
// the bits from `text_shift` up.
inline constexpr uint64_t has_niche = 2, is_text = 4, is_view = 8;
inline constexpr uint32_t text_shift = 8;

// Words of a member row and of a function row, in order.
enum class member_word : uint8_t { layout, offset, name, name_length, words };
inline constexpr uint32_t member_words = static_cast<uint32_t>(member_word::words);
enum class function_word : uint8_t { start, end, lines, line_count, name, name_length, runtime, words };
inline constexpr uint32_t function_words = static_cast<uint32_t>(function_word::words);

}  // namespace native
