/*
 * Pins the Markdown made from documentation comments and the JSON object that wraps such text.
 * Whole strings are compared, so one space or blank line more or less fails a test.
 */
#include "server/markdown.h"

#include <gtest/gtest.h>

namespace {

std::string markdown(std::string_view comment) {
  std::string out;
  lsp::append_markdown(out, comment);
  return out;
}

TEST(Markdown, JoinsParagraphsAndTags) {
  EXPECT_EQ(markdown("Adds two numbers.\nReturns their sum.\n\n@param a the first\n@param[in] b\n@return the sum\n"
                     "@brief Short."),
            "Adds two numbers. Returns their sum.\n\n*@param* `a` \u2014 the first\n\n*@param* `b`\n\n"
            "*@return* \u2014 the sum\n\nShort.");
  // Lines of one paragraph join with a space, while a blank line or a tag starts a new paragraph.
  // A tag may begin with a backslash as well, and a bare `@brief` leaves nothing.
  struct row {
    const char* comment;
    const char* markdown;
  } rows[] = {
      {"\\tparam T the type", "*@tparam* `T` \u2014 the type"},
      {"@param", "*@param* ``"},
      {"@param   \t", "*@param* ``"},
      {"@", "@"},
      {"a\n@ b\n@-c", "a @ b @-c"},
      {"\n \t\n\n", ""},
      {"", ""},
      {"\n\n  first  \n\tsecond\n\n\nthird\n\n", "first   second\n\nthird"},
      {"@return the sum\n  and more", "*@return* \u2014 the sum and more"},
      {"@Param x", "*@Param* \u2014 x"},
      {"@param[out x", "*@param* ``"},
      {"@brief", ""},
      {"x\n@brief B", "x\n\nB"},
  };
  for (const row& r : rows) EXPECT_EQ(markdown(r.comment), r.markdown) << r.comment;
}

TEST(Markdown, WritesTheMarkupObject) {
  rapidjson::StringBuffer buffer;
  lsp::json_writer w(buffer);
  // Quotes and the line feed have to come out escaped, or the value would break the JSON string
  // around it.
  lsp::write_markdown(w, "say \"hi\"\nnow");
  EXPECT_EQ(std::string(buffer.GetString()), "{\"kind\":\"markdown\",\"value\":\"say \\\"hi\\\"\\nnow\"}");
}

}  // namespace
