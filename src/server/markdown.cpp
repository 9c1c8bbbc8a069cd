#include "server/markdown.h"

namespace lsp {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

size_t skip_blanks(std::string_view line, size_t i) {
  while (i < line.size() && is_blank(line[i])) ++i;
  return i;
}

// Appends " — " and the rest of the line when anything follows the blanks.
void append_description(std::string& out, std::string_view line, size_t i) {
  i = skip_blanks(line, i);
  if (i < line.size()) {
    out += " \u2014 ";
    out += line.substr(i);
  }
}

void append_tag_line(std::string& out, std::string_view line) {
  size_t i = 1;
  while (i < line.size() && is_word_byte(line[i])) ++i;
  std::string_view tag = line.substr(1, i - 1);
  if (tag == "param" || tag == "tparam") {
    if (i < line.size() && line[i] == '[') {
      size_t close = line.find(']', i);
      i = close == std::string_view::npos ? line.size() : close + 1;
    }
    i = skip_blanks(line, i);
    size_t name_start = i;
    while (i < line.size() && is_word_byte(line[i])) ++i;
    out += "*@";
    out += tag;
    out += "* `";
    out += line.substr(name_start, i - name_start);
    out += '`';
    append_description(out, line, i);
  } else if (tag == "brief") {
    out += line.substr(skip_blanks(line, i));
  } else {
    out += "*@";
    out += tag;
    out += '*';
    append_description(out, line, i);
  }
}

}  // namespace

void append_markdown(std::string& out, std::string_view comment) {
  bool start = true;
  bool gap = false;
  size_t from = 0;
  while (from <= comment.size()) {
    size_t feed = comment.find('\n', from);
    if (feed == std::string_view::npos) feed = comment.size();
    std::string_view line = comment.substr(from, feed - from);
    from = feed + 1;
    line.remove_prefix(skip_blanks(line, 0));
    if (line.empty()) {
      gap = true;
      continue;
    }
    bool tag = (line[0] == '@' || line[0] == '\\') && line.size() > 1 && is_word_byte(line[1]);
    if (tag) {
      if (!start) out += "\n\n";
      append_tag_line(out, line);
    } else {
      if (!start) out += gap ? "\n\n" : " ";
      out += line;
    }
    start = false;
    gap = false;
  }
}

void write_markdown(json_writer& w, std::string_view text) {
  w.StartObject();
  w.key("kind");
  w.text("markdown");
  w.key("value");
  w.text(text);
  w.EndObject();
}

}  // namespace lsp
