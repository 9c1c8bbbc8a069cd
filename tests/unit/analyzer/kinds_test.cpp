/*
 * Checks the tables behind token kinds, node kinds and note codes by calling their lookups
 * directly, with no source text lexed or parsed. Loops running up to `count` test rules that
 * entries must keep among themselves, while single expectations fix chosen entries. The tests
 * share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "analyzer/kinds.h"
#include "analyzer/note.h"

using namespace analyzer;

TEST(Kinds, PunctuationGrowsByteByByte) {
  for (u32 k = tk::kw_end + 1; k < tk::count; ++k) {
    tk kind = tk(tk::e(k));
    std::string_view text = tk::text(kind);
    // A kind with no fixed text has no first byte to start from, so reading `text[0]` below would
    // be out of bounds.
    if (text.empty()) continue;
    EXPECT_EQ(tk::width(kind), text.size());
    // Every kind is reached from its first byte one byte at a time.
    tk at = tk::single(static_cast<u8>(text[0]));
    // Each proper prefix must itself be a kind that can grow: `>>=` goes from more to rshift to
    // rshifteq, and a gap at any step would make the longer token unreachable.
    for (size_t i = 1; i < text.size(); ++i) {
      ASSERT_TRUE(tk::grows(at)) << tk::label(kind);
      at = tk::from(at, static_cast<u8>(text[i]));
    }
    EXPECT_EQ(at, kind) << tk::label(kind);
  }
  EXPECT_EQ(tk::from(tk::more, '>'), tk::rshift);
  EXPECT_EQ(tk::from(tk::rshift, '='), tk::rshifteq);
  // An unknown result means that the byte cannot extend the token.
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
  // Kinds spelled with a trailing underscore are labelled without it.
  EXPECT_EQ(tk::label(tk::signed_), "signed");
  EXPECT_EQ(tk::label(tk::bitand_), "bitand");
  EXPECT_EQ(tk::label(tk::bad_quote), "bad_quote");
  // Not every compound assignment maps to another operator: these two come back unchanged, while
  // rshifteq gives rshift.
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
    // A node has one record at most, so only one of its two sides may refer to it.
    EXPECT_FALSE(s.left == slot::extra && s.right == slot::extra);
    // The record and the side that refers to it must come together: function has both, binary has
    // neither.
    EXPECT_EQ(extra, !s.record.empty()) << nk::label(nk(nk::e(k)));
  }
}

TEST(Kinds, NamedRecordItems) {
  EXPECT_EQ(ri::function::body, 5u);
  EXPECT_EQ(nk::item(nk::function, "bounds"), ri::function::bounds);
  EXPECT_EQ(nk::item(nk::binary, "body"), nk::no_item);
  EXPECT_EQ(nk::item_name(nk::when_block, ri::when_block::else_), "else");
  // The kinds that keep attributes, a receiver path or type parameters in
  // their record: the checker reads those items through these sets.
  std::string attrs, receivers, params;
  for (u32 k = 0; k < nk::count; ++k) {
    nk kind{nk::e(k)};
    const shape& s = nk::shape(kind);
    for (u32 i = 0; i < s.record.size(); ++i) {
      // A name finds a single index, so if two items shared one, the round trip would fail for at
      // least one of them.
      EXPECT_EQ(nk::item(kind, nk::item_name(kind, i)), i) << nk::label(kind) << " has two items of one name";
      if (s.record[i] == slot::flags) {
        EXPECT_EQ(nk::item_name(kind, i), "flags") << nk::label(kind);
      }
    }
    if (nk::has_attrs(kind)) attrs += std::string(nk::label(kind)) + " ";
    if (nk::has_receiver(kind)) receivers += std::string(nk::label(kind)) + " ";
    if (nk::has_type_params(kind)) params += std::string(nk::label(kind)) + " ";
  }
  // Kinds are appended in enum order, each followed by a space, so reordering them changes this
  // text too.
  EXPECT_EQ(attrs, "function param variable field property struct_decl union_decl trait_decl assoc_type enumeration alias ");
  EXPECT_EQ(receivers, "function variable field property struct_decl union_decl trait_decl enumeration alias ");
  EXPECT_EQ(params, "function struct_decl union_decl trait_decl alias ");
  EXPECT_EQ(nk::shape(nk::param).record[ri::param::attrs], slot::run);
}

TEST(Kinds, NoteCodes) {
  EXPECT_EQ(ec::label(ec::syntax), "syntax");
  EXPECT_EQ(ec::label(ec::char_), "char");
  EXPECT_EQ(ec::label(ec::zero_value), "zero_value");
  EXPECT_EQ(ec::label(ec::lifetime), "lifetime");
  // The numeric values are fixed as well as the labels, so renumbering either code fails here.
  EXPECT_EQ(int(ec::block), 8);
  EXPECT_EQ(int(ec::constant), 29);
}
