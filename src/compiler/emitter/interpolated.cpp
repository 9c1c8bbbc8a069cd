// Interpolated strings: the text is built at run time, each literal piece
// appended from constant data and each embedded value formatted, and the
// finished text becomes an owned text.
#include "compiler/emitter/emitter.h"

namespace compiler {

namespace {

constexpr std::string_view line_opening = "$\"";
constexpr std::string_view block_opening = "$\"\"\"";
constexpr std::string_view block_closing = "\"\"\"";

bool blank(char ch) { return ch == ' ' || ch == '\t'; }

// Skips at most `indent` blanks.
size_t past_indent(std::string_view t, size_t p, size_t end, size_t indent) {
  for (size_t k = 0; k < indent && p < end && blank(t[p]); ++k) ++p;
  return p;
}

}  // namespace

void emitter::piece_text(std::string_view t, std::string& buffer) {
  size_t m = t.size();
  size_t start = 0;
  if (m >= 4 && t.starts_with(block_opening)) {
    start = 4;
  } else if (m >= 2 && t.starts_with(line_opening)) {
    start = 2;
  } else if (m >= 1 && t[0] == '}') {
    start = 1;
  }
  size_t end = m;
  if (start + 3 <= m && t.ends_with(block_closing)) {
    end = m - 3;
  } else if (start < m && (t[m - 1] == '{' || t[m - 1] == '"')) {
    end = m - 1;
  }
  checked::decode_text(t.substr(start, end - start), buffer);
}

void emitter::block_piece(std::string_view t, std::string& buffer, bool first, size_t indent) {
  size_t m = t.size();
  size_t start = 0;
  if (m >= 4 && t.starts_with(block_opening)) {
    start = 4;
  } else if (m >= 1 && t[0] == '}') {
    start = 1;
  }
  size_t end = m;
  if (start + 3 <= m && t.ends_with(block_closing)) {
    end = m - 3;
  } else if (start < m && t[m - 1] == '{') {
    end = m - 1;
  }
  if (first) {
    // The rest of the opening line is no part of the text.
    while (start < end && t[start] != '\n') ++start;
    if (start >= end) return;
    start = past_indent(t, start + 1, end, indent);
  }
  size_t line = start;
  size_t p = start;
  while (p < end) {
    if (t[p] != '\n') {
      ++p;
      continue;
    }
    size_t q = p;
    while (q > line && blank(t[q - 1])) --q;
    checked::decode_text(t.substr(line, q - line), buffer);
    buffer += '\n';
    p = past_indent(t, p + 1, end, indent);
    line = p;
  }
  checked::decode_text(t.substr(line, end - line), buffer);
}

operand emitter::interpolated(uint32_t node) {
  uint32_t t = q().type_at(node);
  open_text(t);
  uint32_t parts = q().left_of(node);
  uint32_t n = parts == 0 ? 0 : q().run_length(parts);
  // A piece's token is one of the interpolated text's own; a text literal
  // written in a hole is a `string` node too, and is formatted as a value.
  auto is_piece = [&](uint32_t part) {
    return part != 0 && q().node_kind(part) == nk::string && tk::has(q().token_kind(part), analyzer::tt::interpolated);
  };
  bool block = false;
  if (n > 0) {
    uint32_t head = q().run_at(parts, 0);
    block = is_piece(head) && q().text_of(head).size() >= 4 && q().text_of(head).starts_with(block_opening);
  }
  size_t indent = 0;
  if (block) {
    uint32_t last = q().run_at(parts, n - 1);
    if (is_piece(last)) {
      std::string_view t = q().text_of(last);
      size_t feed = t.rfind('\n');
      size_t k = feed == std::string_view::npos ? 0 : feed + 1;
      if (t.size() >= 3 && k != 0) indent = t.size() - 3 - k;
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t part = q().run_at(parts, i);
    if (part == 0) continue;
    if (is_piece(part)) {
      std::string buffer;
      if (block) {
        block_piece(q().text_of(part), buffer, i == 0, indent);
      } else {
        piece_text(q().text_of(part), buffer);
      }
      if (!buffer.empty()) build.effect(op::format_text, {}, c.text_datum(buffer), 0);
      continue;
    }
    uint64_t before = taken.size();
    format_value(value(part));
    if (taken.size() > before) release(before);
  }
  operand text = owned_text(t);
  uint32_t target = q().converted(node);
  if (target != 0 && target != t) return convert(text, target);
  return text;
}

}  // namespace compiler
