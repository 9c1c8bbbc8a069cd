/*
 * Finds which module a file's head declares by scanning bytes instead of tokens. head_text fetches
 * a first piece and asks find_section whether that decides the head; the offsets find_section
 * gives count from the start of the text it was handed. A `when` condition is read by recursive
 * descent: either joins operands with `||`, all_of with the tighter `&&`, and single reads one
 * operand. They share the position `at` and the mark `failed`, and the value they return means
 * something only while `failed` is unset.
 */
#include "analyzer/heads.h"

#include "platform/platform.h"

namespace analyzer {

namespace {

bool is_word(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

// Line ends count here but not in is_blank: a condition may run over several lines, while the
// blanks passed between the words of a `module` declaration stay on one line.
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

uint64_t pass_blanks(std::string_view text, uint64_t at) {
  while (at < text.size() && is_blank(static_cast<unsigned char>(text[at]))) at++;
  return at;
}

// A path text the host can open: no NUL byte inside it.
bool parses(std::string_view path) { return !path.empty() && path.find('\0') == std::string_view::npos; }

}  // namespace

std::string_view word_at(std::string_view text, uint64_t at) {
  uint64_t end = at;
  while (end < text.size() && is_word(static_cast<unsigned char>(text[end]))) end++;
  // substr throws for an offset past the end, so such an offset gets an empty word first.
  if (at >= text.size()) return {};
  return text.substr(at, end - at);
}

// For `module a::b when os == linux;` the result is name 7, name_length 4, condition 16,
// condition_length 12 and end 29.
section_line find_section(std::string_view text) {
  section_line line;
  // A leading byte-order mark is no part of the text, as for sources; the
  // offsets still count its bytes, as the file is read.
  uint64_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const uint64_t size = text.size();
  while (at < size) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (is_space(c)) {
      at++;
      continue;
    }
    if (c == '#') {
      while (at < size && text[at] != '\n') at++;
      continue;
    }
    std::string_view word = word_at(text, at);
    while (word == "extern") {
      at = pass_blanks(text, at + 6);
      word = word_at(text, at);
    }
    if (word == "import") {
      uint64_t semicolon = text.find(';', at);
      if (semicolon == std::string_view::npos) {
        // The head ended inside an import: it is not decided yet.
        line.open = true;
        return line;
      }
      at = semicolon + 1;
      continue;
    }
    if (word != "module") return line;  // any other word, or no word: no module
    at = pass_blanks(text, at + 6);
    uint64_t name = at;
    while (at < size) {
      unsigned char b = static_cast<unsigned char>(text[at]);
      if (!is_word(b) && b != ':') break;
      at++;
    }
    uint64_t name_length = at - name;
    at = pass_blanks(text, at);
    uint64_t condition = 0;
    bool has_condition = false;
    if (word_at(text, at) == "when") {
      condition = at + 4;
      has_condition = true;
    }
    uint64_t semicolon = text.find(';', at);
    line.name = name;
    line.name_length = name_length;
    if (semicolon == std::string_view::npos) {
      // The name is already set here, but `end` stays 0 because no `;` was found.
      line.open = true;
      return line;
    }
    if (has_condition) {
      line.condition = condition;
      line.condition_length = semicolon - condition;
    }
    line.end = semicolon + 1;
    return line;
  }
  // Nothing but space, comments and complete imports was seen, so a declaration may still follow.
  line.open = true;
  return line;
}

std::string head_text(std::string_view path) {
  if (!parses(path)) return {};
  std::string file(path);
  std::optional<std::string> piece = platform::read_file_prefix(file, head_piece);
  if (!piece) return {};
  // A shorter piece is already the whole file, so only a full piece with an undecided head is read
  // again; if that second read fails, the piece is returned.
  if (piece->size() == head_piece && find_section(*piece).open) {
    if (std::optional<std::string> whole = platform::read_file(file)) return std::move(*whole);
  }
  return std::move(*piece);
}

uint32_t module_lines(std::string_view text) {
  uint32_t count = 0;
  uint64_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (at < text.size()) {
    uint64_t start = pass_blanks(text, at);
    std::string_view word = word_at(text, start);
    if (word == "extern") {
      uint64_t after = start + 6;
      uint64_t next = pass_blanks(text, after);
      // pass_blanks stops at a line end, so `extern` and `module` on two lines count once, by the
      // second line.
      if (next > after && word_at(text, next) == "module") count++;
    } else if (word == "module") {
      count++;
    }
    uint64_t feed = text.find('\n', at);
    if (feed == std::string_view::npos) break;
    at = feed + 1;
  }
  return count;
}

bool holds(std::string_view text, std::span<const std::string> segments) {
  if (segments.empty()) return false;
  uint64_t at = 0;
  for (const std::string& segment : segments) {
    // `at` never passes the end, so the subtraction cannot wrap. With segments a and b, `a::b::c`
    // is held, while `a::b` leaves 1 byte where 3 are needed and is not.
    if (text.size() - at < segment.size() + 2) return false;
    if (text.compare(at, segment.size(), segment) != 0) return false;
    at += segment.size();
    if (text[at] != ':' || text[at + 1] != ':') return false;
    at += 2;
  }
  return true;
}

// ---- Head conditions ----

void when_reading::pass_blanks() {
  while (at < text.size() && is_space(static_cast<unsigned char>(text[at]))) at++;
}

bool when_reading::takes(std::string_view punctuation) {
  pass_blanks();
  if (text.substr(at).starts_with(punctuation)) {
    at += punctuation.size();
    return true;
  }
  return false;
}

std::string_view when_reading::word() {
  pass_blanks();
  std::string_view w = word_at(text, at);
  at += w.size();
  if (w.empty()) failed = true;
  return w;
}

bool when_reading::all_of(const when_target& target) {
  bool value = single(target);
  while (takes("&&")) {
    bool next = single(target);  // every operand is read
    value = value && next;
  }
  return value;
}

bool when_reading::either(const when_target& target) {
  bool value = all_of(target);
  while (takes("||")) {
    bool next = all_of(target);
    value = value || next;
  }
  // Within parentheses the rest belongs to the enclosing call, which expects `)`; only the
  // outermost call can demand the end of the text.
  if (depth == 0) {
    pass_blanks();
    if (at < text.size()) failed = true;
  }
  return value;
}

bool when_reading::single(const when_target& target) {
  bool negated = takes("!");
  if (negated || takes("(")) {
    if (nesting == deepest_condition) {
      failed = true;
      // With the position at the end, the enclosing calls find nothing more to take and unwind at
      // once.
      at = text.size();
      return false;
    }
    nesting++;
    bool value;
    if (negated) {
      value = !single(target);
    } else {
      depth++;
      value = either(target);
      depth--;
      if (!takes(")")) failed = true;
    }
    nesting--;
    return value;
  }
  std::string_view key = word();
  bool equal;
  if (takes("==")) {
    equal = true;
  } else if (takes("!=")) {
    equal = false;
  } else {
    failed = true;
    return false;
  }
  std::string_view value = word();
  const std::string* against = nullptr;
  if (key == "os") {
    against = &target.os;
  } else if (key == "arch") {
    against = &target.arch;
  } else if (key == "backend") {
    against = &target.backend;
  } else {
    failed = true;
    return false;
  }
  // With os `linux`, `os != linux` compares true with false and gives false.
  return (value == *against) == equal;
}

std::optional<std::string> whole_text(std::string_view path) {
  if (!parses(path)) return std::nullopt;
  return platform::read_file(std::string(path));
}

}  // namespace analyzer
