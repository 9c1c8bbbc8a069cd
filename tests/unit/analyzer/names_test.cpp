#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "analyzer/kinds.h"
#include "analyzer/names.h"

using namespace analyzer;

TEST(Names, FixedIds) {
  names n = names::new_();
  EXPECT_EQ(n.count(), 150u);
  struct row {
    const char* text;
    u32 id;
  } rows[] = {{"import", 0}, {"while", 14},  {"null", 30},  {"this", 31}, {"_", 48},     {"get", 49},
              {"value", 57}, {"std", 58},    {"inline", 99}, {"mutable", 147}, {"args", 149}};
  for (auto& r : rows) {
    EXPECT_EQ(n.intern(std::string_view(r.text)), r.id) << r.text;
    EXPECT_EQ(n.text(r.id), r.text);
  }
  EXPECT_EQ(n.count(), 150u);
  EXPECT_EQ(u32(word::inline_), 99u);
  EXPECT_EQ(u32(word::main), 136u);
  EXPECT_EQ(u32(fixed::self), 47u);
  EXPECT_EQ(u32(fixed::value), 57u);
  EXPECT_EQ(n.intern(std::string_view("While")), 150u);
  EXPECT_EQ(n.intern(std::string_view("")), 151u);
  EXPECT_EQ(n.intern(std::string_view("")), 151u);
  EXPECT_EQ(n.intern(std::string_view("While")), 150u);
  EXPECT_EQ(n.count(), 152u);
  // Keyword ids are their token kinds.
  for (u32 k = tk::kw_beg; k <= tk::kw_end; ++k) EXPECT_EQ(n.text(k), tk::text(tk(tk::e(k))));
}

TEST(Names, Classes) {
  EXPECT_TRUE(names::is_keyword(0));
  EXPECT_TRUE(names::is_keyword(30));
  EXPECT_FALSE(names::is_keyword(31));
  EXPECT_TRUE(names::is_reserved(31));
  EXPECT_TRUE(names::is_reserved(48));
  EXPECT_FALSE(names::is_reserved(30));
  EXPECT_FALSE(names::is_reserved(49));
}

TEST(Names, Blocks) {
  names n = names::new_();
  ASSERT_EQ(n.blocks.length(), 1u);
  std::string a(1024, 'a'), b(1025, 'b');
  u32 ia = n.intern(a);
  EXPECT_EQ(n.blocks.length(), 1u);  // shares the ordinary block
  u32 ib = n.intern(b);
  EXPECT_EQ(n.blocks.length(), 2u);
  EXPECT_EQ(n.blocks[1].room, 1025u);
  u32 ic = n.intern(std::string_view("short"));
  EXPECT_EQ(n.blocks.length(), 3u);  // a fresh shared block after the big one
  EXPECT_EQ(n.text(ia), a);
  EXPECT_EQ(n.text(ib), b);
  EXPECT_EQ(n.text(ic), "short");

  // Filling a block starts a new one; views into the old one stay valid.
  const char* before = n.text(ia).data();
  std::string fill(1000, 'f');
  std::vector<u32> ids;
  for (int i = 0; i < 40; ++i) {
    fill[0] = static_cast<char>('A' + i);
    ids.push_back(n.intern(fill));
  }
  EXPECT_GT(n.blocks.length(), 4u);
  EXPECT_EQ(n.text(ia).data(), before);
  for (int i = 0; i < 40; ++i) {
    fill[0] = static_cast<char>('A' + i);
    EXPECT_EQ(n.intern(fill), ids[i]);
    EXPECT_EQ(n.text(ids[i]), fill);
  }
}

TEST(Names, ManyNamesSurviveIndexGrowth) {
  names n = names::new_();
  for (u32 i = 0; i < 20000; ++i) EXPECT_EQ(n.intern("n" + std::to_string(i)), 150 + i);
  for (u32 i = 0; i < 20000; i += 7) EXPECT_EQ(n.intern("n" + std::to_string(i)), 150 + i);
  EXPECT_EQ(n.intern(std::string_view("args")), 149u);
}

TEST(Names, HashesFromScannedWordsAgreeWithTheTextsHash) {
  // The hash as a plain byte loop: whole words, then the tail read byte by
  // byte with its length in the top bits.
  auto reference = [](std::string_view t) {
    u64 h = mix(t.size() ^ names::hash_seed);
    u64 i = 0;
    auto word = [&](u64 from, u64 n) {
      u64 v = 0;
      for (u64 k = 0; k < n; ++k) v |= u64(static_cast<u8>(t[from + k])) << (8 * k);
      return v;
    };
    for (; i + 8 <= t.size(); i += 8) h = mix(h ^ word(i, 8));
    if (i < t.size()) h = mix(h ^ word(i, t.size() - i) ^ (u64(t.size() - i) << 59));
    return mix(h);
  };
  std::string bytes;
  for (int i = 0; i < 64; ++i) bytes += static_cast<char>(i * 37 + 11);
  for (u64 n = 0; n <= 40; ++n)
    for (u64 from : {0, 3, 8}) {
      std::string_view t(bytes.data() + from, n);
      ASSERT_EQ(names::hash(t), reference(t)) << n;
      if (n > 16) continue;
      // Whatever follows the name in the scanned words is left out.
      u64 lo, hi;
      std::memcpy(&lo, t.data(), 8);
      std::memcpy(&hi, t.data() + 8, 8);
      ASSERT_EQ(names::hash_short(n, lo, hi), reference(t)) << n;
      u64 lo_past = n < 8 ? lo | ~0ull << (8 * n) : lo;
      u64 hi_past = n <= 8 ? ~0ull : n < 16 ? hi | ~0ull << (8 * (n - 8)) : hi;
      ASSERT_EQ(names::hash_short(n, lo_past, hi_past), reference(t)) << n;
    }
}

TEST(Names, ShortNamesFromWordsFindWhatTheTextFinds) {
  // Names of 1 to 16 bytes sharing prefixes, entered by either road in
  // turn, enough of them to fill several blocks and grow the index; each
  // road gives the id a plain map of first-met order gives.
  names n = names::new_();
  std::map<std::string, u32> model;
  for (u32 id = 0; id < names::fixed_count; ++id) model[std::string(n.text(id))] = id;
  std::mt19937 rng(11);
  const std::string bytes = "abcxyz_0189QZ";
  auto by_words = [&](const std::string& t) {
    u64 lo = 0, hi = 0;
    std::memcpy(&lo, t.data(), std::min<size_t>(t.size(), 8));
    if (t.size() > 8) std::memcpy(&hi, t.data() + 8, t.size() - 8);
    return n.intern_short(t.size(), lo, hi);
  };
  for (u32 i = 0; i < 30000; ++i) {
    std::string t(1 + rng() % 16, 'a');
    for (char& c : t) c = bytes[rng() % (i < 1000 ? 3 : bytes.size())];
    auto [at, fresh] = model.try_emplace(t, static_cast<u32>(model.size()));
    u32 id = i % 2 ? by_words(t) : n.intern(t);
    ASSERT_EQ(id, at->second) << t;
    ASSERT_EQ(n.text(id), t);
    if (!fresh) {
      ASSERT_EQ(i % 2 ? n.intern(t) : by_words(t), id) << t;
    }
  }
  EXPECT_EQ(n.count(), model.size());
  EXPECT_GT(n.blocks.length(), 2u);
  for (std::string t : {"while", "continue", "null", "i64", "args"}) EXPECT_EQ(by_words(t), model[t]) << t;
}
