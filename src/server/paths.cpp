#include "server/paths.h"

#include <algorithm>
#include <vector>

#include "platform/platform.h"

namespace lsp {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr size_t longest_path = 32768;

// The components of a path after its root, with "." dropped and ".." taking
// away the component before it (never the root).
std::vector<std::string_view> components(std::string_view rest) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t slash = rest.find('/', i);
    if (slash == std::string_view::npos) slash = rest.size();
    std::string_view piece = rest.substr(i, slash - i);
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    i = slash + 1;
  }
  return parts;
}

std::string joined(std::string root, const std::vector<std::string_view>& parts, size_t from) {
  for (size_t i = from; i < parts.size(); ++i) {
    if (root.empty() || root.back() != '/') root += '/';
    root += parts[i];
  }
  return root;
}

// A path that this host does not look up: a drive path or a network path.
std::optional<std::string> lexical(std::string_view path) {
  std::string root;
  std::string_view rest;
  if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') {
    root = {upper(path[0]), ':', '/'};
    rest = path.substr(2);
  } else {
    // "//server/share": the server in lower case, the share as written.
    size_t server_end = path.find('/', 2);
    if (server_end == std::string_view::npos) server_end = path.size();
    root = "//";
    for (char c : path.substr(2, server_end - 2)) root += lower(c);
    rest = server_end < path.size() ? path.substr(server_end + 1) : std::string_view();
    size_t share_end = rest.find('/');
    if (share_end == std::string_view::npos) share_end = rest.size();
    if (share_end > 0) {
      root += '/';
      root += rest.substr(0, share_end);
    }
    rest = share_end < rest.size() ? rest.substr(share_end + 1) : std::string_view();
  }
  std::string out = joined(root, components(rest), 0);
  while (out.size() > 1 && out.back() == '/' && !(out.size() == 3 && out[1] == ':')) out.pop_back();
  return out;
}

}  // namespace

std::optional<std::string> canonical_path(std::string_view path) {
  if (path.empty() || path.size() >= longest_path || path.find('\0') != std::string_view::npos) return std::nullopt;
  if ((path.size() >= 2 && is_letter(path[0]) && path[1] == ':') ||
      (path.size() > 2 && path[0] == '/' && path[1] == '/' && path[2] != '/'))
    return lexical(path);
  std::string absolute;
  if (path[0] != '/') {
    absolute = platform::current_folder();
    if (absolute.empty()) return std::nullopt;
    absolute += '/';
  }
  absolute += path;
  std::vector<std::string_view> parts = components(absolute);
  // The longest leading part that exists gets the stored spelling; the
  // components after it stay as written.
  size_t found = parts.size();
  std::string real = "/";
  for (; found > 0; --found) {
    std::vector<std::string_view> leading(parts.begin(), parts.begin() + static_cast<long>(found));
    if (auto spelled = platform::real_path(joined("/", leading, 0))) {
      real = *spelled;
      break;
    }
  }
  std::string out = joined(real, parts, found);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.size() >= longest_path) return std::nullopt;
  return out;
}

std::optional<std::string> uri_path(std::string_view uri) {
  if (!uri.starts_with("file://")) return std::nullopt;
  std::string_view rest = uri.substr(7);
  std::string s = "//";
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 && hex_value(rest[i + 2]) >= 0) {
      s += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
      i += 2;
    } else {
      s += rest[i];
    }
  }
  size_t slash = s.find('/', 2);
  bool has_slash = slash != std::string::npos;
  if (!has_slash) slash = s.size();
  std::string authority = s.substr(2, slash - 2);
  bool drive = has_slash && s.size() - slash >= 3 && is_letter(s[slash + 1]) && s[slash + 2] == ':';
  std::string lowered;
  for (char c : authority) lowered += lower(c);
  bool local = authority.empty() || (drive && lowered == "localhost");
  std::string path;
  if (local && drive)
    path = s.substr(slash + 1);
  else if (local)
    path = s.substr(slash);
  else
    path = s;
  if (path.size() == 2 && is_letter(path[0]) && path[1] == ':') path += '/';
  return canonical_path(path);
}

void append_uri(std::string& out, std::string_view path) {
  static const char hex[] = "0123456789ABCDEF";
  out += "file://";
  if (path.starts_with("//")) {
    path.remove_prefix(2);
  } else if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') {
    out += '/';
    out += lower(path[0]);
    out += "%3A";
    path.remove_prefix(2);
  }
  for (char c : path) {
    if (is_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += c;
    } else {
      unsigned char b = static_cast<unsigned char>(c);
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
}

units_counted count_units(std::string_view text, uint32_t start, uint32_t limit, uint32_t most) {
  units_counted at{start, 0};
  while (at.offset < limit && at.offset < text.size()) {
    if (text[at.offset] == '\n' || at.units >= most) break;
    unsigned n = utf8_length(text, at.offset);
    at.units += n == 4 ? 2 : 1;
    at.offset += n == 0 ? 1 : n;
  }
  return at;
}

uint32_t locate(std::string_view text, uint32_t line, uint32_t character) {
  uint32_t size = static_cast<uint32_t>(std::min<size_t>(text.size(), UINT32_MAX));
  uint32_t start = 0;
  for (uint32_t seen = 0; seen < line; ++seen) {
    size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos || feed >= size) {
      start = size;
      break;
    }
    start = static_cast<uint32_t>(feed + 1);
  }
  return count_units(text, start, size, character).offset;
}

std::pair<uint32_t, uint32_t> position_of(std::string_view text, std::span<const uint32_t> line_starts,
                                          uint32_t offset) {
  offset = static_cast<uint32_t>(std::min<size_t>(offset, text.size()));
  // The last line start at or before the offset.
  auto after = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
  uint32_t line = after == line_starts.begin() ? 0 : static_cast<uint32_t>(after - line_starts.begin() - 1);
  uint32_t start = line_starts.empty() ? 0 : line_starts[line];
  return {line, count_units(text, start, offset, UINT32_MAX).units};
}

void write_position(json_writer& w, std::string_view text, std::span<const uint32_t> line_starts, uint32_t offset) {
  auto [line, character] = position_of(text, line_starts, offset);
  w.StartObject();
  w.key("line");
  w.Uint(line);
  w.key("character");
  w.Uint(character);
  w.EndObject();
}

void write_range(json_writer& w, std::string_view text, std::span<const uint32_t> line_starts, uint32_t from,
                 uint32_t to) {
  w.StartObject();
  w.key("start");
  write_position(w, text, line_starts, from);
  w.key("end");
  write_position(w, text, line_starts, to);
  w.EndObject();
}

}  // namespace lsp
