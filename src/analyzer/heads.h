// File heads: which module a file declares and how much of it needs reading,
// found from its first bytes without lexing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace analyzer {

// The target words that `when` conditions of file heads are read against.
// An empty `os` means that no target is known.
struct when_target {
  std::string os;
  std::string arch;
  std::string backend;
};

// What a file's head says.
struct file_head {
  uint32_t of = 0;   // module id of the module the head declares; 0 for none
  uint64_t cut = 0;  // 0: read the whole file; else read only this many bytes
};

// Where the head's `module` declaration lies in the head text.
struct section_line {
  uint64_t name = 0;              // offset of the module path text
  uint64_t name_length = 0;       // 0 when no `module` declaration was found
  uint64_t condition = 0;         // offset just past the word `when`
  uint64_t condition_length = 0;  // up to the `;`; 0 without `when`
  uint64_t end = 0;               // just past the `;`; 0 when not found
  bool open = false;              // the text ended before the head was decided
};

// The reader of one head condition.
struct when_reading {
  std::string_view text;
  uint64_t at = 0;
  bool failed = false;
  uint32_t depth = 0;    // parentheses open around the condition being read
  uint32_t nesting = 0;  // `!` and parentheses open, each read within the last

  // A whole condition; at the outermost level, anything left over fails it.
  bool either(const when_target& target);
  // One operand.
  bool single(const when_target& target);
  // Whether the punctuation comes next (passed when it does).
  bool takes(std::string_view punctuation);
  // The next word; an empty word fails the reading.
  std::string_view word();

 private:
  void pass_blanks();
  bool all_of(const when_target& target);
};

// A condition nests `!` and parentheses at most this deep, as the parser
// reads it; one deeper fails the reading.
inline constexpr uint32_t deepest_condition = 100;

// Heads are read from a first piece of this many bytes.
inline constexpr size_t head_piece = 4096;

// The longest run of ASCII letters, digits and `_` at an offset.
std::string_view word_at(std::string_view text, uint64_t at);
// Where the first `module` or `extern module` declaration of a head lies.
section_line find_section(std::string_view text);
// The head text of a file: its first piece, or the whole file when the head
// runs past that piece; empty when the file cannot be read.
std::string head_text(std::string_view path);
// The whole text of a file; none when it cannot be read.
std::optional<std::string> whole_text(std::string_view path);
// The number of lines whose first word is `module`, or `extern` and `module`.
uint32_t module_lines(std::string_view text);
// Whether a module path text lies inside (strictly below) the module that
// the segments name.
bool holds(std::string_view text, std::span<const std::string> segments);

}  // namespace analyzer
