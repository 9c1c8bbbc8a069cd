/*
 * Pins the built-in module's text by size, line count, ending and hash, then reads its head as an
 * ordinary file's: it must name `core` without a condition.
 */
#include "analyzer/builtin.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "analyzer/heads.h"

namespace {

// Each byte is mixed in before the multiply, so order counts as well as content. Taking bytes as
// `unsigned char` keeps values above 127 from being sign-extended.
uint64_t fnv1a(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

TEST(BuiltinModule, TextIsByteExact) {
  std::string_view text = analyzer::builtin_text();
  EXPECT_EQ(text.size(), 3025u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 71);
  EXPECT_EQ(text.find('\r'), std::string_view::npos);
  EXPECT_TRUE(text.ends_with("}\n"));
  EXPECT_TRUE(text.starts_with("#! The types the syntax makes, which the compiler holds. Their methods are\n"));
  EXPECT_EQ(fnv1a(text), 0xb2d6c9ac0161a26dull);
}

TEST(BuiltinModule, DeclaresModuleCore) {
  std::string_view text = analyzer::builtin_text();
  analyzer::section_line line = analyzer::find_section(text);
  EXPECT_EQ(text.substr(line.name, line.name_length), "core");
  EXPECT_EQ(line.condition_length, 0u);
  EXPECT_TRUE(analyzer::is_builtin("<built-in>"));
  EXPECT_FALSE(analyzer::is_builtin("<built-in>x"));
}

}  // namespace
