#include "server/json.h"

#include <gtest/gtest.h>

namespace {

std::string nested(unsigned depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Json, NestsAtMost512Levels) {
  lsp::json_document d;
  EXPECT_TRUE(lsp::parse_json(nested(512), d));
  EXPECT_FALSE(lsp::parse_json(nested(513), d));
  // Far deeper input is refused without exhausting the native stack.
  EXPECT_FALSE(lsp::parse_json(nested(1000000), d));
  std::string objects;
  for (int i = 0; i < 513; ++i) objects += "{\"a\":";
  objects += "1" + std::string(513, '}');
  EXPECT_FALSE(lsp::parse_json(objects, d));
}

TEST(Json, RefusesWhatIsNotOneJsonValue) {
  const char* bad[] = {
      "",                          // nothing
      "{\"a\":1",                  // truncated object
      "[1,2",                      // truncated array
      "\"abc",                     // truncated string
      "\"\\x\"",                   // invalid escape
      "\"\\u12\"",                 // short unicode escape
      "\"\\ud800\"",               // lone high surrogate
      "[1,]",                      // trailing comma
      "{'a':1}",                   // single quotes
      "1 2",                       // two values
      "01",                        // leading zero
      "nul",                       // truncated literal
      "\"a\nb\"",                  // raw control byte in a string
  };
  lsp::json_document d;
  for (const char* text : bad) EXPECT_FALSE(lsp::parse_json(text, d)) << text;
  // A zero byte after a value is not a blank.
  EXPECT_FALSE(lsp::parse_json(std::string_view("{}\0{}", 5), d));
  // A lone low surrogate is left to the reader by the JSON grammar: it is
  // taken, and its bytes, which are no UTF-8, are written back as replacements.
  ASSERT_TRUE(lsp::parse_json("\"\\udc00\"", d));
  EXPECT_EQ(lsp::json_text(&d), "\"\\ufffd\\ufffd\\ufffd\"");
  EXPECT_TRUE(lsp::parse_json(" {\"a\":[1,\"\\u00e9\\ud83d\\ude00\"]} \r\n", d));
  EXPECT_EQ(lsp::json_text(&d), "{\"a\":[1,\"\xC3\xA9\xF0\x9F\x98\x80\"]}");
}

TEST(Json, KeepsTheIdAsWritten) {
  const std::pair<std::string, std::string> rows[] = {
      {"{\"id\":1180591620717411303424,\"method\":\"m\"}", "1180591620717411303424"},
      {"{\"id\":-0}", "-0"},
      {"{ \"method\":\"m\" ,\r\n \"id\" :\t1.50e+3 }", "1.50e+3"},
      {"{\"id\":\"a\\\"b\\u0041\"}", "\"a\\\"b\\u0041\""},
      {"{\"id\":null}", "null"},
      {"{\"id\":{\"a\":[1, {\"id\":2}]},\"b\":3}", "{\"a\":[1, {\"id\":2}]}"},
      {"{\"id\":[[],{}],\"b\":3}", "[[],{}]"},
      // Only the top-level object's own member counts, the first of two.
      {"{\"x\":{\"id\":5},\"id\":7,\"id\":8}", "7"},
      {"{\"\\u0069d\":3}", "3"},
      {"[{\"id\":1}]", ""},
      {"{\"method\":\"m\"}", ""},
  };
  for (const auto& [text, id] : rows) {
    lsp::json_document d;
    std::string_view written = "?";
    ASSERT_TRUE(lsp::parse_json(text, d, &written)) << text;
    EXPECT_EQ(written, id) << text;
  }
  lsp::json_document d;
  std::string_view written = "?";
  EXPECT_FALSE(lsp::parse_json("{\"id\":1,", d, &written));
  EXPECT_EQ(written, "");
}

// An id is echoed as written, only without blanks between its tokens.
TEST(Json, CompactTextKeepsNumbersAndStringsAsWritten) {
  const std::pair<std::string, std::string> rows[] = {
      {" 1180591620717411303424 ", "1180591620717411303424"},
      {"-0", "-0"},
      {"[ 1 ,\r\n\t-1.50E+3 ]", "[1,-1.50E+3]"},
      {"{ \"a b\" : [ ] , \"\\\" \\\\\" : { } }", "{\"a b\":[],\"\\\" \\\\\":{}}"},
      {"\" \\u0041 \\t \"", "\" \\u0041 \\t \""},
      {"\"\xC3\xA9 \xFF\xE2\x82\"", "\"\xC3\xA9 \\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& [text, compact] : rows) {
    lsp::json_document d;
    ASSERT_TRUE(lsp::parse_json(text, d)) << text;
    EXPECT_EQ(lsp::compact_json(text), compact) << text;
  }
}

TEST(Json, KeepsBytesAndWritesBadOnesAsReplacements) {
  lsp::json_document d;
  // Invalid UTF-8 inside a string is kept as sent when parsing.
  ASSERT_TRUE(lsp::parse_json("{\"t\":\"a\xFF" "b\\u0000c\"}", d));
  std::string t = lsp::text_of(&d, "t");
  EXPECT_EQ(t, std::string("a\xFF" "b\0c", 5));
  EXPECT_EQ(lsp::json_text(&d), "{\"t\":\"a\\ufffdb\\u0000c\"}");

  struct row {
    std::string in, out;
  } rows[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\n\r\t\b\f\x01\x1f\x7f", "\"\\n\\r\\t\\b\\f\\u0001\\u001F\x7f\""},
      {"\xC3\xA9", "\"\xC3\xA9\""},
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},              // overlong
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},   // surrogate
      {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
      {"\xE2\x82", "\"\\ufffd\\ufffd\""},              // cut off
      {"\xE2\x82x", "\"\\ufffd\\ufffdx\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const row& r : rows) {
    std::string out;
    lsp::append_json_string(out, r.in);
    EXPECT_EQ(out, r.out) << r.in;
  }
}

// The writer escapes names and values as append_json_string does, and raw
// JSON goes in unchanged, also in long runs between the escapes.
TEST(Json, TheWriterEscapesNamesAndValuesLikeTheAppendedText) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  const std::string texts[] = {"", "plain", std::string(5000, 'a') + "\"" + std::string(70000, 'b'),
                               every_byte + every_byte, "\xF0\x9F\x98\x80\xF0\x9F", std::string("a\0b", 3)};
  for (const std::string& t : texts) {
    rapidjson::StringBuffer buffer;
    lsp::json_writer w(buffer);
    w.StartObject();
    w.key(t);
    w.text(t);
    w.key("r");
    w.raw(t.empty() ? "[]" : "[" + std::string(t.size() % 7, ' ') + "1]");
    w.EndObject();
    std::string want = "{";
    lsp::append_json_string(want, t);
    want += ':';
    lsp::append_json_string(want, t);
    want += ",\"r\":";
    want += t.empty() ? "[]" : "[" + std::string(t.size() % 7, ' ') + "1]";
    want += '}';
    ASSERT_TRUE(w.IsComplete());
    EXPECT_EQ(std::string(buffer.GetString(), buffer.GetSize()), want) << t.size();
  }
}

// Every byte, at every place of the words the writer copies whole, is
// escaped as a byte-by-byte reading escapes it.
TEST(Json, EveryByteAtEveryPlaceOfAWordIsEscaped) {
  auto one = [](unsigned char b) -> std::string {
    static const char hex[] = "0123456789ABCDEF";
    switch (b) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\b': return "\\b";
      case '\f': return "\\f";
      case '\n': return "\\n";
      case '\r': return "\\r";
      case '\t': return "\\t";
      default: break;
    }
    if (b >= 0x80) return "\\ufffd";  // alone, no byte above 0x7F begins a whole sequence
    if (b < 0x20) return std::string("\\u00") + hex[b >> 4] + hex[b & 15];
    return std::string(1, static_cast<char>(b));
  };
  for (int b = 0; b < 256; ++b) {
    for (size_t at = 0; at < 17; ++at) {
      std::string text(17, 'a');
      text[at] = static_cast<char>(b);
      std::string want = "\"" + std::string(at, 'a') + one(static_cast<unsigned char>(b)) + std::string(16 - at, 'a') + "\"";
      std::string out;
      lsp::append_json_string(out, text);
      ASSERT_EQ(out, want) << b << " at " << at;
    }
  }
}

TEST(Json, ReadsTextMembersOnlyFromObjects) {
  lsp::json_document d;
  ASSERT_TRUE(lsp::parse_json("{\"s\":\"x\",\"n\":1,\"o\":{}}", d));
  EXPECT_EQ(lsp::text_of(&d, "s"), "x");
  EXPECT_EQ(lsp::text_of(&d, "n"), "");
  EXPECT_EQ(lsp::text_of(&d, "o"), "");
  EXPECT_EQ(lsp::text_of(&d, "missing"), "");
  EXPECT_EQ(lsp::text_of(nullptr, "s"), "");
  lsp::json_document array;
  ASSERT_TRUE(lsp::parse_json("[\"s\"]", array));
  EXPECT_EQ(lsp::text_of(&array, "s"), "");
  EXPECT_EQ(lsp::json_text(nullptr), "null");
}

TEST(Json, MessagesBeginWithTheVersion) {
  lsp::message m;
  m.writer().key("id");
  m.writer().raw("7");
  m.writer().key("result");
  m.writer().raw("null");
  EXPECT_EQ(m.finish().value_or("failed"), "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":null}");
  lsp::message broken;
  broken.writer().key("result");
  broken.writer().StartArray();
  EXPECT_FALSE(broken.finish().has_value());
}

}  // namespace
