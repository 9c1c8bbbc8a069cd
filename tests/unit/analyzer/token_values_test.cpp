#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <string>
#include <vector>

#include "analyzer/lexer.h"
#include "analyzer/names.h"
#include "analyzer/source.h"
#include "analyzer/syntax.h"
#include "analyzer/token_values.h"

using namespace analyzer;

namespace {

void expect_reads(const token_value_column& col, const std::vector<u32>& want) {
  ASSERT_EQ(col.length(), want.size());
  for (u64 i = 0; i < want.size(); ++i) ASSERT_EQ(col[i], want[i]) << i;
}

// A column filled in runs reads and is laid out as one filled entry by entry.
void expect_stored_alike(const token_value_column& runs, const token_value_column& one, const std::vector<u32>& want) {
  expect_reads(runs, want);
  EXPECT_EQ(runs.stored_count(), one.stored_count());
  EXPECT_EQ(runs.widened, one.widened);
  if (!runs.widened) {
    EXPECT_EQ(runs.narrow.length(), one.narrow.length());
  }
  EXPECT_EQ(runs.present.length(), one.present.length());
}

}  // namespace

// Values are found by the rank of their bit: both ways of counting bits,
// the instruction where the processor has it and the masks where it has
// not, agree with the standard count.
TEST(TokenValues, BothWaysOfCountingBitsAgree) {
  std::mt19937_64 rng(7);
  std::vector<u64> words = {0, 1, ~0ull, 0x8000000000000000ull, 0x5555555555555555ull, 0xF0F0F0F0F0F0F0F0ull};
  for (int k = 0; k < 2000; ++k) words.push_back(rng() & rng());
  for (u64 w : words) {
    ASSERT_EQ(bits_set(w), static_cast<u32>(std::popcount(w))) << w;
    ASSERT_EQ(bits_set_by_masks(w), static_cast<u32>(std::popcount(w))) << w;
  }
}

TEST(TokenValues, ReadBackWhateverTheyHold) {
  // Runs of zeros longer than a block, full blocks, values at the edge of
  // 3 bytes; then one value past it moves every value to 4 bytes.
  for (bool reserved : {false, true}) {
    token_value_column col;
    if (reserved) col.reserve_anew(3000, 3000);
    std::vector<u32> want;
    std::mt19937 rng(5);
    u64 stored = 0;
    for (u32 i = 0; i < 2000; ++i) {
      u32 block = (i / 64) % 4;
      u32 v = block == 1 ? 0 : block == 2 ? token_value_column::narrow_limit - 1 - i : rng() % 3 == 0 ? rng() % 900 + 1 : 0;
      col.append(v);
      want.push_back(v);
      stored += v != 0;
    }
    expect_reads(col, want);
    EXPECT_FALSE(col.widened);
    EXPECT_EQ(col.stored_count(), stored);
    EXPECT_EQ(col.narrow.length(), 3 * stored + 1);
    col.fit();
    expect_reads(col, want);
    for (u32 v : {token_value_column::narrow_limit, 0u, 0xFFFFFFFFu, 7u}) {
      col.append(v);
      want.push_back(v);
    }
    EXPECT_TRUE(col.widened);
    EXPECT_EQ(col.narrow.room, 0u);
    expect_reads(col, want);
    col.clear();
    col.append(9);
    expect_reads(col, {9});
    EXPECT_FALSE(col.widened);
  }
}

TEST(TokenValues, SetKeepsItsNeighboursAndWidensWhenItMust) {
  token_value_column col;
  std::vector<u32> want;
  for (u32 i = 0; i < 200; ++i) {
    u32 v = i % 3 == 0 ? 0 : 0xFFFFFF - i;
    col.append(v);
    want.push_back(v);
  }
  // Rewrite every stored value in turn: each write leaves the next intact.
  u64 k = 0;
  for (u32 i = 0; i < 200; ++i)
    if (want[i] != 0) {
      want[i] = i + 1;
      col.set(k++, i + 1);
      expect_reads(col, want);
    }
  col.set(0, 0xFFFFFFFEu);
  want[1] = 0xFFFFFFFEu;
  EXPECT_TRUE(col.widened);
  expect_reads(col, want);
}

TEST(TokenValues, NameIdsPastThreeBytesAndLiteralLengthsSurviveRenaming) {
  names n = names::new_();
  syntax s = syntax::new_();
  u32 a = n.intern(std::string_view("alpha"));
  u32 b = n.intern(std::string_view("beta"));
  for (u32 i = 0; i < 300; ++i) {
    s.add_token(tk::name, 10 * i, 5, i % 2 ? a : b);
    s.add_token(tk::string, 10 * i + 6, 3 + i, 0);
    s.add_token(tk::kw_while, 10 * i + 8, 5, 0);
  }
  s.add_token(tk::eof, 3000, 0, 0);
  std::vector<u32> map(n.count());
  for (u32 id = 0; id < map.size(); ++id) map[id] = id;
  map[a] = (u32(1) << 24) + 3;
  map[b] = 0xFFFFFFF0u;
  s.rename(map);
  EXPECT_TRUE(s.token_values.widened);
  for (u32 i = 0; i < 300; ++i) {
    ASSERT_EQ(s.name_at(3 * i), i % 2 ? map[a] : map[b]) << i;
    ASSERT_EQ(s.literal_length(3 * i), 0u);
    ASSERT_EQ(s.name_at(3 * i + 1), 0u);
    ASSERT_EQ(s.literal_length(3 * i + 1), 3 + i) << i;
    ASSERT_EQ(s.name_at(3 * i + 2), u32(tk::kw_while));
  }
}

// Names among literals, keywords and tokens that carry nothing, over whole
// blocks and a part block, renamed to ids that fit and, from one name on,
// to one that does not: every value before and after that name reads back.
TEST(TokenValues, RenamingOverBlocksKeepsEveryValue) {
  for (bool widens : {false, true}) {
    SCOPED_TRACE(widens ? "widened mid-way" : "narrow");
    names n = names::new_();
    syntax s = syntax::new_();
    std::vector<u32> ids;
    for (u32 i = 0; i < 150; ++i) ids.push_back(n.intern("n" + std::to_string(i)));
    struct token {
      tk kind;
      u32 value;
    };
    std::vector<token> made;
    for (u32 i = 0; i < 1000; ++i) {
      switch ((i * 7) % 5) {
        case 0: made.push_back({tk::string, 1 + i % 40}); break;
        case 1: made.push_back({tk::kw_while, 0}); break;
        case 2: made.push_back({tk::lparen, 0}); break;
        default: made.push_back({tk::name, ids[i % ids.size()]}); break;
      }
    }
    for (u32 i = 0; i < made.size(); ++i)
      s.add_token(made[i].kind, 10 * i, made[i].kind == tk::string ? made[i].value : 0,
                  made[i].kind == tk::name ? made[i].value : 0);
    s.add_token(tk::eof, 10000, 0, 0);
    std::vector<u32> map(n.count());
    for (u32 id = 0; id < map.size(); ++id) map[id] = id < names::fixed_count ? id : 3 * id + 1;
    // Token 142 is the first with that name, in the third block.
    if (widens) map[ids[142]] = (u32(1) << 24) + 9;
    s.rename(map);
    EXPECT_EQ(s.token_values.widened, widens);
    for (u32 i = 0; i < made.size(); ++i) {
      const u32 name = made[i].kind == tk::name ? map[made[i].value] : made[i].kind == tk::kw_while ? u32(tk::kw_while) : 0;
      ASSERT_EQ(s.name_at(i), name) << i;
      ASSERT_EQ(s.literal_length(i), made[i].kind == tk::string ? made[i].value : 0u) << i;
    }
  }
}

TEST(TokenValues, LiteralsLongerThanThreeBytesCanCount) {
  // A string of 16 MiB and more between two names.
  std::string text = "before \"" + std::string((u32(1) << 24) + 5, 'x') + "\" after";
  source src = source::from("t.quorel", text);
  names n = names::new_();
  syntax store = syntax::new_();
  std::vector<note> notes;
  lexer l = lexer::new_(src, n, 0, notes);
  l.tokenize_all(store);
  EXPECT_TRUE(notes.empty());
  ASSERT_EQ(store.token_count(), 4u);
  EXPECT_EQ(store.token_kinds[1], tk::string);
  EXPECT_EQ(store.literal_length(1), (u32(1) << 24) + 7);
  EXPECT_EQ(store.token_length(1, n), (u32(1) << 24) + 7);
  EXPECT_EQ(n.text(store.name_at(0)), "before");
  EXPECT_EQ(n.text(store.name_at(2)), "after");
  EXPECT_EQ(store.token_offsets[2], (u32(1) << 24) + 15);
}

TEST(TokenValues, RunsStoreWhatOneByOneStores) {
  // Runs of every length across block edges, on a column with room and one
  // growing, with a value past 3 bytes in the middle of a block.
  std::mt19937 rng(9);
  std::vector<u32> values;
  for (u32 i = 0; i < 3000; ++i) values.push_back(rng() % 4 == 0 ? 0 : rng() % 5000 + 1);
  // Whole blocks of zeros and of values, as runs of a block take them.
  for (u32 i = 640; i < 704; ++i) values[i] = 0;
  for (u32 i = 704; i < 768; ++i) values[i] = i;
  std::vector<u32> wide_at_end = values;
  wide_at_end[2500] = token_value_column::narrow_limit + 1;
  // Runs of 1 to 150 from any place in a block, and runs of whole blocks.
  auto next_length = [](u64 len, bool whole) { return whole ? 64 : len % 150 + 7; };
  for (const std::vector<u32>* want : {&values, &wide_at_end})
    for (bool reserved : {false, true})
      for (bool whole : {false, true}) {
        token_value_column one, runs;
        if (reserved) runs.reserve_anew(4000, 4000);
        for (u32 v : *want) one.append(v);
        for (u64 k = 0, len = whole ? 64 : 1; k < want->size(); k += len, len = next_length(len, whole))
          runs.append_run(want->data() + k, std::min<u64>(len, want->size() - k));
        expect_stored_alike(runs, one, *want);
      }
}

TEST(TokenValues, CarriedRunsStoreWhatOneByOneStores) {
  // Runs within a block, empty ones among them, given as a bit per entry and
  // the values in a row, with a value past 3 bytes in one of them.
  std::mt19937 rng(11);
  std::vector<u32> values;
  for (u32 i = 0; i < 2000; ++i) values.push_back(rng() % 3 == 0 ? 0 : rng() % 7000 + 1);
  std::vector<u32> wide_late = values;
  wide_late[1500] = token_value_column::narrow_limit + 5;
  for (const std::vector<u32>* want : {&values, &wide_late})
    for (bool reserved : {false, true}) {
      token_value_column one, runs;
      if (reserved) runs.reserve_anew(2000, 2000);
      for (u32 v : *want) one.append(v);
      for (u64 k = 0, step = 0; k < want->size(); ++step) {
        u64 to_end = 64 - (k & 63);
        u64 len = std::min<u64>({step % 5 == 0 ? 0 : step % 3 == 0 ? to_end : rng() % to_end + 1, to_end,
                                 want->size() - k});
        u64 carrying = 0;
        std::vector<u32> dense;
        for (u64 j = 0; j < len; ++j)
          if ((*want)[k + j] != 0) {
            carrying |= u64(1) << j;
            dense.push_back((*want)[k + j]);
          }
        runs.append_carried(carrying, dense.data(), len);
        k += len;
      }
      expect_stored_alike(runs, one, *want);
    }
}
