// The lexer: one pass over a source's text that fills the token side of its
// syntax store, interns every word, records comments and doc comments, and
// reports lexical problems as notes (at most 100 per file).
#pragma once

#include <string_view>
#include <vector>

#include "analyzer/column.h"
#include "analyzer/kinds.h"
#include "analyzer/note.h"

namespace analyzer {

struct source;
struct names;
struct syntax;

// An interpolation hole open at the current position.
struct hole {
  u32 braces = 0;  // `{` opened inside the hole and not yet closed
  bool block = false;  // the interpolated string is a text block
  u32 text = 0;  // offset of the string's first text byte
};

struct lexer {
  static constexpr u32 note_limit = 100;
  static constexpr u32 hole_limit = 16;

  const analyzer::source* source = nullptr;
  analyzer::names* names = nullptr;
  column<hole> holes;
  const char* text = nullptr;
  u32 size = 0;
  u32 file = 0;
  u32 index = 0;
  u32 name = 0;
  note_sink sink;

  static lexer new_(const analyzer::source& src, analyzer::names& n, u32 file, std::vector<note>& notes);

  void tokenize_all(syntax& out);
  void skip_fluff(syntax& out);
  tk scan();
  tk scan_punct();
  tk scan_word();
  tk scan_number();
  tk scan_foreign();
  void report(u32 offset, u32 length, ec code, std::string_view message);

  // Quoted literals and interpolation.
  tk scan_quoted(u8 quote, bool block);
  tk scan_istring();
  tk scan_brace();
  tk scan_text(bool block);
  bool at_block_quote() const { return peek(0) == '"' && peek(1) == '"' && peek(2) == '"'; }
  void check_escape();
  void check_block(u32 body, u32 close);
  void unclosed(u32 at);

  u8 peek(u32 k) const {
    u64 at = u64(index) + k;
    return at < size ? static_cast<u8>(text[at]) : 0;
  }
  u8 curr() const { return peek(0); }
  u8 next() const { return peek(1); }
  u8 ahead() const { return peek(2); }
  bool eof() const { return index >= size; }
  bool eol() const { return eof() || text[index] == '\n'; }
  u8 byte_at(u32 i) const { return i < size ? static_cast<u8>(text[i]) : 0; }
  void advance() {
    if (index < size) ++index;
  }
  void advance_for(u32 n) {
    for (u32 i = 0; i < n; ++i) advance();
  }
};

// The lexer's note texts.
namespace lexer_text {
inline constexpr std::string_view foreign = "The character is no part of the language.";
inline constexpr std::string_view malformed = "The number is malformed, as a digit outside its base or letters after it.";
inline constexpr std::string_view unclosed = "The text is not closed before the end of its line, or of the file.";
inline constexpr std::string_view nested = "Interpolated strings are nested within each other's holes too deeply.";
inline constexpr std::string_view character = "Character literals must contain exactly one character or escape.";
inline constexpr std::string_view escape = R"(Valid escapes are \n, \t, \r, \0, \\, \', \", \{, \}, and \xHH.)";
inline constexpr std::string_view block_open =
    "The text of a block begins on the line below the `\"\"\"` that opens it, so nothing else is written there.";
inline constexpr std::string_view block_close =
    "The `\"\"\"` that closes a block is written on a line of its own, and how far it is indented is how far its "
    "text is.";
inline constexpr std::string_view block_indent =
    "This line is indented less than the `\"\"\"` that closes the block, so the block cannot take that much off "
    "it.";
}  // namespace lexer_text

// Skips ordinary quoted bytes 8 at a time: the offset of the first double
// quote, backslash or line feed (or `{` when `braces`) among the whole 8-byte
// groups from `from`, else the offset where fewer than 8 bytes remain.
u32 quoted_run(const char* text, u32 from, u32 size, bool braces);
// The same answer, computed one 8-byte word at a time without vector registers.
u32 quoted_run_words(const char* text, u32 from, u32 size, bool braces);

}  // namespace analyzer
