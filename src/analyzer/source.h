// One source file in memory: its path, its text (byte-order mark dropped,
// CRLF read as LF) and the offsets at which its lines start, found on first
// use (a run whose files raise no note never asks).
#pragma once

#include <string>
#include <string_view>

#include "analyzer/column.h"
#include "analyzer/lines.h"
#include "platform/platform.h"

namespace analyzer {

// Byte classes, one bit per class.
namespace byte_class {
inline constexpr u8 white = 1;  // 9 to 13 and space
inline constexpr u8 name_start = 2;  // letters and _
inline constexpr u8 word = 4;  // letters, digits and _
inline constexpr u8 digit = 8;  // 0 to 9
}  // namespace byte_class

struct byte_classes {
  u8 of[256];
};
inline constexpr byte_classes classes = [] {
  byte_classes t{};
  for (int c = 9; c <= 13; ++c) t.of[c] |= byte_class::white;
  t.of[u8(' ')] |= byte_class::white;
  for (int c = 'a'; c <= 'z'; ++c) t.of[c] |= byte_class::name_start | byte_class::word;
  for (int c = 'A'; c <= 'Z'; ++c) t.of[c] |= byte_class::name_start | byte_class::word;
  t.of[u8('_')] |= byte_class::name_start | byte_class::word;
  for (int c = '0'; c <= '9'; ++c) t.of[c] |= byte_class::word | byte_class::digit;
  return t;
}();

constexpr bool is_white(u8 c) { return classes.of[c] & byte_class::white; }
constexpr bool is_name_start(u8 c) { return classes.of[c] & byte_class::name_start; }
constexpr bool is_word_byte(u8 c) { return classes.of[c] & byte_class::word; }
constexpr bool is_digit(u8 c) { return classes.of[c] & byte_class::digit; }
constexpr bool is_blank(u8 c) { return c == ' ' || c == '\t'; }
constexpr bool is_continuation(u8 c) { return (c & 0xC0) == 0x80; }

// A text of 4 GiB or more cannot be addressed by 32-bit offsets.
inline constexpr u64 text_limit = 0x100000000ull;

struct source {
  std::string_view path;
  // Held by the source: a string of its own, or the file's pages mapped in
  // place. A zero byte follows the last byte.
  std::string_view text;
  // Set when the text was refused for being 4 GiB or more (it is then empty).
  bool too_large = false;

  source() { text = own; }
  source(source&& other) noexcept;
  source& operator=(source&& other) noexcept;
  ~source();

  // Reads the file at `path`; when `cut` is not 0 and below the text's
  // length, only the first `cut` bytes are kept. Given `scratch`, a file
  // large enough to be mapped, up to `copied_most` bytes, is read into it
  // rather than brought in page by page, and its text views `scratch` until
  // `lexed`: for a thread that lexes each file it opens before the next.
  static source open(std::string_view path, u64 cut = 0, std::string* scratch = nullptr);
  // The whole content of a file, or an empty string when it cannot be read.
  static std::string read(std::string_view path);
  static source from(std::string_view path, std::string_view text);

  void finish();
  // The offsets at which the text's lines start; empty for a source never
  // finished. Made once on first use, from any thread.
  const column<u32>& line_starts() const;
  std::string_view make_lexeme(u32 offset, u32 length) const;
  place place_of(u32 offset) const { return lines::place_of(line_starts(), offset); }
  // Advice that the bytes from `from` to `to` are not read for a while: a
  // text mapped from its file gives their pages back to the system, which
  // reads them from the file again should they be.
  void let_go(u64 from, u64 to) const;
  // Called once the text is lexed: a text read into a scratch string views
  // its mapped file from then on, whose pages have not been brought in, and
  // answers true; any other text stays and answers false.
  bool lexed();
  // The stretch of the mapped file that holds the bytes `from` to `to`, for
  // letting go of many texts at once; one of no file for a text of its own.
  platform::file_stretch stretch(u64 from, u64 to) const;
  // The bytes `make_lexeme` gives, for a reader that goes through the text
  // again once it is lexed (the checker, reading literals): a mapped text
  // keeps only the pages near the last reads resident, and brings in those
  // ahead of them at once, so that a pass through it keeps a few megabytes
  // resident and takes few faults.
  std::string_view read(u32 offset, u32 length) const;
  bool mapped() const { return map.data != nullptr; }

 private:
  static constexpr u8 no_table = 0, table_due = 1, table_made = 2;
  std::string own;
  platform::mapped_file map;
  mutable column<u32> line_table;
  mutable u8 table_state = no_table;
  bool in_scratch = false;  // the text views the scratch string `open` was given
  // Reads since the last letting go and the bytes they spanned; what is lost
  // between threads reading at once only keeps a few more pages resident.
  mutable u32 reads = 0;
  mutable u32 read_from = 0, read_to = 0;

  void hold(std::string text);
  void take(source& other) noexcept;
};

std::string without_mark(std::string text);

// The line scans, exposed so that tests can hold every form to the same
// answers; `find_lines` picks the widest the processor has.
namespace line_scan {
bool bytes(std::string_view text, column<u32>& starts);
bool words(std::string_view text, column<u32>& starts);
bool wide(std::string_view text, column<u32>& starts);
bool has_wide();
}  // namespace line_scan

// A path as a line of output shows it: bytes below 0x20 and 0x7F are written
// as `\t`, `\n`, `\r` or `\xHH`, so that a file name can neither split a line
// nor send the terminal a control sequence; every other byte stays.
std::string printable_path(std::string_view path);

}  // namespace analyzer
