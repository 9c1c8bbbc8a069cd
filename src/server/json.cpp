#include "server/json.h"

#include <cstring>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace lsp {
namespace {

// Forwards the parser's events to the document and refuses nesting deeper
// than the limit. When asked, it also keeps where the value of the first
// member "id" of the top-level object stands in the text.
template <typename handler_type>
struct depth_guard {
  handler_type& to;
  const rapidjson::MemoryStream& stream;
  std::string_view text;
  std::string_view* id = nullptr;
  unsigned depth = 0;
  size_t id_from = 0;
  bool id_seen = false;
  bool id_next = false;  // the next value at depth 1 is the id's
  bool in_id = false;    // the id is an object or array not yet closed

  // After the key: blanks, the colon, blanks.
  size_t value_start() const {
    size_t at = stream.Tell();
    auto blanks = [&] {
      while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    };
    blanks();
    if (at < text.size() && text[at] == ':') ++at;
    blanks();
    return at;
  }
  bool scalar(bool ok) {
    if (ok && id_next && depth == 1) {
      *id = text.substr(id_from, stream.Tell() - id_from);
      id_next = false;
    }
    return ok;
  }
  bool opened(bool ok) {
    if (ok && id_next && depth == 2) in_id = true, id_next = false;
    return ok;
  }
  bool closed(bool ok) {
    if (ok && in_id && depth == 1) {
      // The parser tells of the end before it takes the closing bracket.
      size_t end = stream.Tell();
      if (end < text.size() && (text[end] == '}' || text[end] == ']')) ++end;
      *id = text.substr(id_from, end - id_from);
      in_id = false;
    }
    return ok;
  }

  bool Null() { return scalar(to.Null()); }
  bool Bool(bool b) { return scalar(to.Bool(b)); }
  bool Int(int i) { return scalar(to.Int(i)); }
  bool Uint(unsigned u) { return scalar(to.Uint(u)); }
  bool Int64(int64_t i) { return scalar(to.Int64(i)); }
  bool Uint64(uint64_t u) { return scalar(to.Uint64(u)); }
  bool Double(double d) { return scalar(to.Double(d)); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return scalar(to.RawNumber(s, n, copy)); }
  bool String(const char* s, rapidjson::SizeType n, bool copy) { return scalar(to.String(s, n, copy)); }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) {
    if (id != nullptr && !id_seen && depth == 1 && std::string_view(s, n) == "id") {
      id_from = value_start();
      id_seen = id_next = true;
    }
    return to.Key(s, n, copy);
  }
  bool StartObject() { return ++depth <= json_depth_limit && opened(to.StartObject()); }
  bool EndObject(rapidjson::SizeType members) { --depth; return closed(to.EndObject(members)); }
  bool StartArray() { return ++depth <= json_depth_limit && opened(to.StartArray()); }
  bool EndArray(rapidjson::SizeType elements) { --depth; return closed(to.EndArray(elements)); }
};

// The well-formed sequences: the lead byte fixes the length and the range
// of the second byte; later bytes are plain continuation bytes.
unsigned sequence_length(const unsigned char* p, size_t left) {
  unsigned char b = p[0];
  if (b < 0x80) return 1;
  unsigned length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < length) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (unsigned i = 2; i < length; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return length;
}

// Whether none of the 8 bytes of a word is below 0x20, at or above 0x80, a
// quote or a backslash: such words are copied without a look at each byte.
bool plain_word(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const uint64_t quotes = w ^ (ones * '"'), backslashes = w ^ (ones * '\\');
  // (x - n) & ~x has a high bit set when, and only when, some byte of x is
  // below n (n up to 0x80).
  const uint64_t below = (w - ones * 0x20) & ~w;
  const uint64_t zero_quote = (quotes - ones) & ~quotes;
  const uint64_t zero_backslash = (backslashes - ones) & ~backslashes;
  return ((below | zero_quote | zero_backslash | w) & highs) == 0;
}

// Writes `text` as a JSON string through `append(bytes, count)`: the bytes
// that need no escape go in runs, as they stand.
template <typename append_fn>
void escape_json(std::string_view text, append_fn&& append) {
  static const char hex[] = "0123456789ABCDEF";
  append("\"", 1);
  const char* p = text.data();
  size_t i = 0, run = 0;
  while (i < text.size()) {
    if (text.size() - i >= 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (plain_word(w)) {
        i += 8;
        continue;
      }
    }
    unsigned char b = static_cast<unsigned char>(p[i]);
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
      ++i;
      continue;
    }
    unsigned n = b >= 0x80 ? sequence_length(reinterpret_cast<const unsigned char*>(p) + i, text.size() - i) : 0;
    if (n != 0) {
      i += n;
      continue;
    }
    if (i > run) append(p + run, i - run);
    char escape[6] = {'\\', 'u', '0', '0', 0, 0};
    size_t length = 2;
    switch (b) {
      case '"': escape[1] = '"'; break;
      case '\\': escape[1] = '\\'; break;
      case '\b': escape[1] = 'b'; break;
      case '\f': escape[1] = 'f'; break;
      case '\n': escape[1] = 'n'; break;
      case '\r': escape[1] = 'r'; break;
      case '\t': escape[1] = 't'; break;
      default:
        if (b >= 0x80) {
          std::memcpy(escape, "\\ufffd", 6);
        } else {
          escape[4] = hex[b >> 4];
          escape[5] = hex[b & 15];
        }
        length = 6;
    }
    append(escape, length);
    run = ++i;
  }
  if (i > run) append(p + run, i - run);
  append("\"", 1);
}

}  // namespace

bool parse_json(std::string_view text, json_document& into, std::string_view* written_id) {
  into.SetNull();
  if (written_id) *written_id = {};
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  bool ok = false;
  auto generate = [&](json_document& handler) {
    depth_guard<json_document> guard{handler, stream, text, written_id};
    ok = !reader.Parse<rapidjson::kParseIterativeFlag>(stream, guard).IsError();
    // A zero byte ends the library's view of the text: bytes after it are
    // not part of any JSON value.
    return ok && stream.Tell() == text.size();
  };
  into.Populate(generate);
  if (!ok || stream.Tell() != text.size()) {
    into.SetNull();
    if (written_id) *written_id = {};
    return false;
  }
  return true;
}

const json_value* member_of(const json_value* value, std::string_view name) {
  if (!value || !value->IsObject()) return nullptr;
  for (auto it = value->MemberBegin(); it != value->MemberEnd(); ++it) {
    const json_value& key = it->name;
    if (key.IsString() && std::string_view(key.GetString(), key.GetStringLength()) == name) return &it->value;
  }
  return nullptr;
}

std::string text_of(const json_value* value, std::string_view name) {
  const json_value* m = member_of(value, name);
  if (!m || !m->IsString()) return {};
  return std::string(m->GetString(), m->GetStringLength());
}

unsigned utf8_length(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  return sequence_length(reinterpret_cast<const unsigned char*>(text.data()) + at, text.size() - at);
}

void append_json_string(std::string& out, std::string_view text) {
  escape_json(text, [&](const char* bytes, size_t n) { out.append(bytes, n); });
}

bool json_writer::String(const char* text, rapidjson::SizeType length, bool) {
  Prefix(rapidjson::kStringType);
  escape_json(std::string_view(text, length), [&](const char* bytes, size_t n) { put(bytes, n); });
  return EndValue(true);
}

bool json_writer::Key(const char* text, rapidjson::SizeType length, bool copy) {
  // In an object the writer tells names from values by their count, so a
  // name goes in the same way as a string value.
  return String(text, length, copy);
}

bool json_writer::raw(std::string_view json) {
  Prefix(rapidjson::kObjectType);
  put(json.data(), json.size());
  return EndValue(true);
}

std::string json_text(const json_value* value) {
  if (!value) return "null";
  rapidjson::StringBuffer buffer;
  json_writer writer(buffer);
  if (!writer.value(*value) || !writer.IsComplete()) return "null";
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string compact_json(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  for (size_t i = 0; i < json.size();) {
    const char b = json[i];
    if (!in_string) {
      if (b != ' ' && b != '\t' && b != '\n' && b != '\r') out.push_back(b);
      in_string = b == '"';
      ++i;
      continue;
    }
    if (b == '\\' && i + 1 < json.size()) {
      out.append(json.substr(i, 2));
      i += 2;
      continue;
    }
    if (b == '"') in_string = false;
    const unsigned n = static_cast<unsigned char>(b) < 0x80 ? 1 : utf8_length(json, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    out.append(json.substr(i, n));
    i += n;
  }
  return out;
}

message::message() : writer_(buffer_) {
  writer_.StartObject();
  writer_.key("jsonrpc");
  writer_.text("2.0");
}

std::optional<std::string_view> message::finish() {
  if (!writer_.EndObject() || !writer_.IsComplete() || failed_) return std::nullopt;
  return std::string_view(buffer_.GetString(), buffer_.GetSize());
}

}  // namespace lsp
