#include <gtest/gtest.h>

#include "analyzer/kinds.h"
#include "analyzer/note.h"

using namespace analyzer;

TEST(Kinds, PunctuationGrowsByteByByte) {
  for (u32 k = tk::kw_end + 1; k < tk::count; ++k) {
    tk kind = tk(tk::e(k));
    std::string_view text = tk::text(kind);
    if (text.empty()) continue;
    EXPECT_EQ(tk::width(kind), text.size());
    // Every kind is reached from its first byte one byte at a time.
    tk at = tk::single(static_cast<u8>(text[0]));
    for (size_t i = 1; i < text.size(); ++i) {
      ASSERT_TRUE(tk::grows(at)) << tk::label(kind);
      at = tk::from(at, static_cast<u8>(text[i]));
    }
    EXPECT_EQ(at, kind) << tk::label(kind);
  }
  EXPECT_EQ(tk::from(tk::more, '>'), tk::rshift);
  EXPECT_EQ(tk::from(tk::rshift, '='), tk::rshifteq);
  EXPECT_EQ(tk::from(tk::rshifteq, '='), tk::unknown);
  EXPECT_EQ(tk::from(tk::cascade, '='), tk::cascadeeq);
  EXPECT_EQ(tk::single('$'), tk::unknown);
  EXPECT_EQ(tk::single('`'), tk::unknown);
  EXPECT_FALSE(tk::grows(tk::lparen));
  EXPECT_FALSE(tk::grows(tk::spread));
}

TEST(Kinds, TokenTable) {
  EXPECT_EQ(tk::width(tk::kw_if), 2);
  EXPECT_EQ(tk::width(tk::kw_cont), 8);
  EXPECT_EQ(tk::width(tk::spread), 3);
  EXPECT_EQ(tk::width(tk::name), 0);
  EXPECT_EQ(tk::width(tk::eof), 0);
  EXPECT_EQ(tk::label(tk::signed_), "signed");
  EXPECT_EQ(tk::label(tk::bitand_), "bitand");
  EXPECT_EQ(tk::label(tk::bad_quote), "bad_quote");
  EXPECT_EQ(tk::applied(tk::logandeq), tk::logandeq);
  EXPECT_EQ(tk::applied(tk::bitnoteq), tk::bitnoteq);
  EXPECT_EQ(tk::applied(tk::rshifteq), tk::rshift);
  EXPECT_EQ(tk::applied(tk::bitandeq), tk::bitand_);
  EXPECT_TRUE(tk::compares(tk::moreeq));
  EXPECT_FALSE(tk::compares(tk::assign));
  u32 angles = 0;
  for (u32 k = 0; k < tk::count; ++k) angles += tk::has(tk(tk::e(k)), tt::angle);
  EXPECT_EQ(angles, 4u);
  EXPECT_TRUE(tk::has(tk::rshifteq, tt::angle));
  EXPECT_TRUE(tk::has(tk::attr, tt::declares | tt::fields));
  EXPECT_TRUE(tk::has(tk::istring_beg, tt::opens));
  EXPECT_TRUE(tk::has(tk::scope, tt::piece));
  EXPECT_FALSE(tk::has(tk::kw_else, ~0u));
}

TEST(Kinds, NodeShapes) {
  const shape& f = nk::shape(nk::function);
  EXPECT_EQ(f.left, slot::extra);
  EXPECT_EQ(f.right, slot::flags);
  ASSERT_EQ(f.record.size(), 7u);
  EXPECT_EQ(f.record[6], slot::bounds);
  const shape& p = nk::shape(nk::param);
  ASSERT_EQ(p.record.size(), 3u);
  EXPECT_EQ(p.record[1], slot::flags);
  EXPECT_TRUE(nk::shape(nk::binary).record.empty());
  EXPECT_EQ(nk::label(nk::undefined), "undefined");
  EXPECT_EQ(nk::label(nk::null_lit), "null_lit");
  for (u32 k = 0; k < nk::count; ++k) {
    const shape& s = nk::shape(nk(nk::e(k)));
    bool extra = s.left == slot::extra || s.right == slot::extra;
    EXPECT_FALSE(s.left == slot::extra && s.right == slot::extra);
    EXPECT_EQ(extra, !s.record.empty()) << nk::label(nk(nk::e(k)));
  }
}

TEST(Kinds, NoteCodes) {
  EXPECT_EQ(ec::label(ec::syntax), "syntax");
  EXPECT_EQ(ec::label(ec::char_), "char");
  EXPECT_EQ(ec::label(ec::zero_value), "zero_value");
  EXPECT_EQ(ec::label(ec::lifetime), "lifetime");
  EXPECT_EQ(int(ec::block), 8);
  EXPECT_EQ(int(ec::constant), 29);
}
