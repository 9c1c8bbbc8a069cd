// The runtime tables that open `.rodata` of every executable: the header
// (the runtime's `image` record), the texts of runtime errors, one record
// per layout with its member rows, the constant data, the function rows and
// the vtable, retrait and callback words. `building::image` lays them out;
// the image writers fill what only they know (function addresses, line
// records, method words).
//
// The runtime's Quorel reads these records by the same names (`IMAGE_`,
// `LAYOUT_`, `MEMBER_`, `FUNCTION_` and the field's name in capitals); a
// test holds the two to the same words.
#pragma once

#include <cstdint>
#include <string_view>

namespace native {

// ---- The runtime texts ----

// The runtime texts, each a slice (address, length): first the reasons of
// runtime failures by their halt code, then the pieces of the report.
inline constexpr uint32_t reason_count = 32;
inline constexpr uint32_t slice_words = 2;

// X(name, text): the pieces of the runtime error report, in text order
// from `reason_count` on.
#define QUOREL_REPORT_PIECES(X)      \
  X(head, "quorel: runtime error: ") \
  X(at, "  at ")                     \
  X(open, " (")                      \
  X(colon, ":")                      \
  X(close, ")\n")                    \
  X(line_end, "\n")

enum class report_piece : uint8_t {
#define QUOREL_REPORT_PIECE_ENUM(name, text) name,
  QUOREL_REPORT_PIECES(QUOREL_REPORT_PIECE_ENUM)
#undef QUOREL_REPORT_PIECE_ENUM
      count
};
inline constexpr std::string_view report_piece_names[] = {
#define QUOREL_REPORT_PIECE_NAME(name, text) #name,
    QUOREL_REPORT_PIECES(QUOREL_REPORT_PIECE_NAME)
#undef QUOREL_REPORT_PIECE_NAME
};

// The text number of a piece of the report.
constexpr uint32_t text_of(report_piece p) { return reason_count + static_cast<uint32_t>(p); }
inline constexpr uint32_t text_count = text_of(report_piece::count);
static_assert(text_count == 38);

// The text of a number below `text_count`; empty past them.
std::string_view error_text(uint32_t index);

// ---- The header ----

// X(field): the words of the runtime header, in order.
#define QUOREL_HEADER_WORDS(X) \
  X(state)                     \
  X(layouts)                   \
  X(layout_count)              \
  X(functions)                 \
  X(function_count)            \
  X(texts)                     \
  X(text_count)                \
  X(globals)                   \
  X(globals_size)              \
  X(spare_image)               \
  X(vtables)                   \
  X(vtable_count)              \
  X(paths)                     \
  X(sites)

// ---- A layout record and its member rows ----

// X(field): the words of a layout record, in order.
#define QUOREL_LAYOUT_WORDS(X) \
  X(kind)                      \
  X(access)                    \
  X(bits)                      \
  X(size)                      \
  X(align)                     \
  X(frame)                     \
  X(element)                   \
  X(fields)                    \
  X(count)                     \
  X(flags)                     \
  X(name)                      \
  X(name_length)

// Bits of a layout record's `flags`; a text or view keeps its text field in
// the bits from `text_shift` up.
inline constexpr uint64_t has_niche = 2, is_text = 4, is_view = 8;
inline constexpr uint32_t text_shift = 8;

// X(field): the words of a member row, in order.
#define QUOREL_MEMBER_WORDS(X) \
  X(layout)                    \
  X(offset)                    \
  X(name)                      \
  X(name_length)

// ---- A function row ----

// X(field): the words of a function row, in order.
#define QUOREL_FUNCTION_WORDS(X) \
  X(start)                       \
  X(end)                         \
  X(lines)                       \
  X(line_count)                  \
  X(name)                        \
  X(name_length)                 \
  X(runtime)

#define QUOREL_TABLE_WORD_ENUM(name) name,
#define QUOREL_TABLE_WORD_NAME(name) #name,

enum class header : uint8_t { QUOREL_HEADER_WORDS(QUOREL_TABLE_WORD_ENUM) count };
enum class layout_word : uint8_t { QUOREL_LAYOUT_WORDS(QUOREL_TABLE_WORD_ENUM) words };
enum class member_word : uint8_t { QUOREL_MEMBER_WORDS(QUOREL_TABLE_WORD_ENUM) words };
enum class function_word : uint8_t { QUOREL_FUNCTION_WORDS(QUOREL_TABLE_WORD_ENUM) words };
#undef QUOREL_TABLE_WORD_ENUM

// The fields' names, by word.
inline constexpr std::string_view header_names[] = {QUOREL_HEADER_WORDS(QUOREL_TABLE_WORD_NAME)};
inline constexpr std::string_view layout_names[] = {QUOREL_LAYOUT_WORDS(QUOREL_TABLE_WORD_NAME)};
inline constexpr std::string_view member_names[] = {QUOREL_MEMBER_WORDS(QUOREL_TABLE_WORD_NAME)};
inline constexpr std::string_view function_names[] = {QUOREL_FUNCTION_WORDS(QUOREL_TABLE_WORD_NAME)};
#undef QUOREL_TABLE_WORD_NAME

inline constexpr uint32_t header_words = static_cast<uint32_t>(header::count);
inline constexpr uint32_t layout_words = static_cast<uint32_t>(layout_word::words);
inline constexpr uint32_t member_words = static_cast<uint32_t>(member_word::words);
inline constexpr uint32_t function_words = static_cast<uint32_t>(function_word::words);
inline constexpr uint64_t layout_bytes = 8 * uint64_t(layout_words);
static_assert(header_words == 14 && layout_words == 12 && member_words == 4 && function_words == 7);

}  // namespace native
