#pragma once
// JSON for the language server: parsing with a nesting limit, reading members,
// and the compact, lossy message writer. Every file of the server reaches the
// JSON library through this header, so its settings are the same everywhere.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

// Nothing in the server may stop the process on a library assertion: every
// value is tested for its type before it is read.
#ifndef RAPIDJSON_ASSERT
#define RAPIDJSON_ASSERT(x) ((void)0)
#endif
#define RAPIDJSON_HAS_STDSTRING 1
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace lsp {

using json_value = rapidjson::Value;
using json_document = rapidjson::Document;

// Client messages and job answers nest at most this deep.
inline constexpr unsigned json_depth_limit = 512;

// Parses one JSON text that must be all of `text` (blanks around it aside),
// nesting at most `json_depth_limit` levels. Strings keep their bytes as
// sent, valid UTF-8 or not. None when the text is not such JSON. When
// `written_id` is given, it views the text of the value of the top-level
// object's first member "id" exactly as written (a number such as
// 1180591620717411303424 or -0 that no double holds as written too), and is
// empty when there is none.
bool parse_json(std::string_view text, json_document& into, std::string_view* written_id = nullptr);

// The member `name` of `value` when `value` is an object that has it.
const json_value* member_of(const json_value* value, std::string_view name);

// The text of a string member, or the empty text in every other case.
std::string text_of(const json_value* value, std::string_view name);

// The length in bytes of the well-formed UTF-8 sequence at `at` (1 to 4),
// or 0 when the byte there begins none (overlong, surrogate, above U+10FFFF,
// cut off by the end of the text, or a stray continuation byte).
unsigned utf8_length(std::string_view text, size_t at);

// Appends `text` as a JSON string: quotes, escapes for quotes, backslashes
// and control bytes, and the escape \ufffd for each byte that begins no
// well-formed UTF-8 sequence.
void append_json_string(std::string& out, std::string_view text);

// The streaming writer of every message: compact, and lossy for texts that
// are not valid UTF-8. Texts handed to String and Key go through
// `append_json_string`; raw JSON goes in with `raw`.
class json_writer : public rapidjson::Writer<rapidjson::StringBuffer> {
 public:
  using base = rapidjson::Writer<rapidjson::StringBuffer>;
  explicit json_writer(rapidjson::StringBuffer& buffer) : base(buffer) {}

  bool String(const char* text, rapidjson::SizeType length, bool copy = false);
  bool Key(const char* text, rapidjson::SizeType length, bool copy = false);
  bool text(std::string_view value) { return String(value.data(), static_cast<rapidjson::SizeType>(value.size())); }
  bool key(std::string_view name) { return Key(name.data(), static_cast<rapidjson::SizeType>(name.size())); }
  // Inserts a text that already holds one JSON value, unchanged.
  bool raw(std::string_view json);
  // Writes a parsed value again, compactly and lossily.
  bool value(const json_value& v) { return v.Accept(*this); }

 private:
  // Appends bytes to the output as one block.
  void put(const char* bytes, size_t count) {
    if (count != 0) std::memcpy(os_->Push(count), bytes, count);
  }
};

// A JSON value written as compact JSON; "null" when it cannot be written.
std::string json_text(const json_value* value);

// The text of one JSON value, as `parse_json` took it, made compact: the
// blanks between tokens are dropped and every other byte stays as written
// (numbers keep their digits, strings their escapes), but for the bytes of
// a string that begin no well-formed UTF-8 sequence, written as \ufffd.
std::string compact_json(std::string_view json);

// A message being written: the writer has begun the top-level object and
// written "jsonrpc":"2.0"; the object is left open for the caller.
class message {
 public:
  message();
  message(const message&) = delete;
  message& operator=(const message&) = delete;

  json_writer& writer() { return writer_; }
  // Room for this many more bytes, so a long message grows no more.
  void reserve(size_t bytes) { buffer_.Reserve(bytes); }
  // Closes the top-level object; none when the writer failed at any point.
  // The text is the message's own, kept while it lives.
  std::optional<std::string_view> finish();
  // Records a failure of a step of the caller's own.
  void fail() { failed_ = true; }

 private:
  rapidjson::StringBuffer buffer_;
  json_writer writer_;
  bool failed_ = false;
};

}  // namespace lsp
