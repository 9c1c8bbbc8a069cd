#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

#include "analyzer/column.h"
#include "analyzer/column_storage.h"
#include "analyzer/idindex.h"
#include "analyzer/keyed.h"
#include "analyzer/keymap.h"
#include "analyzer/packed_column.h"
#include "platform/platform.h"

#include "../resident.h"

using namespace analyzer;

namespace {

// Every stored key must be reachable from its home slot without crossing an
// empty slot, and the load must stay within three quarters.
void expect_sound(const keymap& m) {
  u64 stored = 0;
  for (u64 s = 0; s < m.capacity(); ++s) {
    u64 k = m.key_at(s);
    if (k == keymap::empty_key) continue;
    ++stored;
    u64 mask = m.capacity() - 1;
    for (u64 at = mix(k) & mask; at != s; at = (at + 1) & mask)
      ASSERT_NE(m.key_at(at), keymap::empty_key) << "key " << k << " is cut off from its home slot";
  }
  EXPECT_EQ(stored, m.count);
  EXPECT_LE(4 * m.count, 3 * m.capacity());
}

}  // namespace

TEST(Keymap, EmptyMapAnswersRoomAndDefaults) {
  keymap m;
  EXPECT_EQ(m.find(7), 0u);
  EXPECT_EQ(m.get_or(7, 99), 99u);
  EXPECT_FALSE(m.get(7));
  m.remove(7);
  EXPECT_EQ(m.count, 0u);
}

TEST(Keymap, GrowsAtThreeQuartersEvenForPresentKey) {
  keymap m;
  m.set(1000, 1);
  EXPECT_EQ(m.capacity(), 16u);
  for (u64 k = 1; k < 12; ++k) m.set(1000 + k, static_cast<u32>(k + 1));
  EXPECT_EQ(m.count, 12u);
  EXPECT_EQ(m.capacity(), 16u);
  // Placing a key already stored still runs the growth test first.
  m.set(1000, 1);
  EXPECT_EQ(m.capacity(), 32u);
  EXPECT_EQ(m.count, 12u);
  for (u64 k = 0; k < 12; ++k) EXPECT_EQ(m.get_or(1000 + k, 0), k + 1);
  expect_sound(m);
}

TEST(Keymap, InsertKeepsAndSetReplaces) {
  keymap m;
  EXPECT_TRUE(m.insert(5, 10));
  EXPECT_FALSE(m.insert(5, 20));
  EXPECT_EQ(m.get_or(5, 0), 10u);
  m.set(5, 30);
  EXPECT_EQ(m.get_or(5, 0), 30u);
}

TEST(Keymap, RemovalInsideAChainKeepsLaterKeysReachable) {
  // Find keys that share one home slot in a 16-slot map, so they form a chain.
  std::vector<u64> chain;
  for (u64 k = 0; chain.size() < 5; ++k)
    if ((mix(k) & 15) == 3) chain.push_back(k);
  keymap m;
  for (size_t i = 0; i < chain.size(); ++i) m.set(chain[i], static_cast<u32>(i));
  ASSERT_EQ(m.capacity(), 16u);
  m.remove(chain[1]);
  EXPECT_EQ(m.find(chain[1]), m.capacity());
  for (size_t i = 0; i < chain.size(); ++i)
    if (i != 1) {
      EXPECT_EQ(m.get_or(chain[i], 99), i);
    }
  // The chain closed up: slots 3 to 6 are full, 7 is empty.
  for (u64 s = 3; s <= 6; ++s) EXPECT_NE(m.key_at(s), keymap::empty_key);
  EXPECT_EQ(m.key_at(7), keymap::empty_key);
  expect_sound(m);
  m.remove(123456789);  // absent
  EXPECT_EQ(m.count, 4u);
  for (u64 k : chain) m.remove(k);
  EXPECT_EQ(m.count, 0u);
  EXPECT_EQ(m.capacity(), 16u);
}

TEST(Keymap, KeysDifferingInHighHalfAreDistinct) {
  keyed<table_node> k;
  k.set({1, 7}, 10);
  k.set({2, 7}, 20);
  EXPECT_EQ(k.get_or({1, 7}, 0), 10u);
  EXPECT_EQ(k.get_or({2, 7}, 0), 20u);
  k.remove({1, 7});
  EXPECT_FALSE(k.get({1, 7}));
  EXPECT_EQ(k.get_or({2, 7}, 0), 20u);
  EXPECT_EQ(pair_key(file_node{3, 4}), (u64(3) << 32) | 4);
}

TEST(Keymap, MatchesStandardMapUnderRandomOperations) {
  for (u32 seed = 1; seed <= 4; ++seed) {
    std::mt19937_64 rng(seed);
    keymap m;
    std::unordered_map<u64, u32> oracle;
    // A small key range forces long chains, collisions and many removals.
    u64 range = seed % 2 ? 64 : 5000;
    for (int step = 0; step < 20000; ++step) {
      u64 key = rng() % range;
      if (seed == 4) key = key << 40 | (key & 3);  // keys mostly in the high half
      u32 value = static_cast<u32>(rng());
      switch (rng() % 5) {
        case 0:
        case 1:
          m.set(key, value);
          oracle[key] = value;
          break;
        case 2: {
          bool fresh = m.insert(key, value);
          EXPECT_EQ(fresh, oracle.emplace(key, value).second);
          break;
        }
        case 3:
          m.remove(key);
          oracle.erase(key);
          break;
        case 4: {
          auto it = oracle.find(key);
          auto got = m.get(key);
          ASSERT_EQ(got.has_value(), it != oracle.end());
          if (got) {
            ASSERT_EQ(*got, it->second);
          }
          break;
        }
      }
      ASSERT_EQ(m.count, oracle.size());
    }
    expect_sound(m);
    for (auto& [k, v] : oracle) ASSERT_EQ(m.get_or(k, ~v), v);
    m.clear();
    EXPECT_EQ(m.count, 0u);
    for (auto& [k, v] : oracle) EXPECT_FALSE(m.get(k));
  }
}

TEST(Keymap, SlotOrderDependsOnlyOnOperations) {
  auto build = [](keymap& m) {
    for (u64 k = 0; k < 300; ++k) m.set(k * 7919, static_cast<u32>(k));
    for (u64 k = 0; k < 300; k += 3) m.remove(k * 7919);
  };
  keymap a, b;
  build(a);
  build(b);
  ASSERT_EQ(a.capacity(), b.capacity());
  for (u64 s = 0; s < a.capacity(); ++s) EXPECT_EQ(a.key_at(s), b.key_at(s));
}

namespace {

// The map as two plain arrays, keys and values apart, with the same probing,
// growth and removal: every slot of the real map must hold what it holds,
// since walks over the slots (completion, incremental forgetting) read them
// in slot order.
struct two_array_map {
  std::vector<u64> keys;
  std::vector<u32> values;
  u64 count = 0;

  u64 home(u64 key) const { return mix(key) & (keys.size() - 1); }
  void grow() {
    std::vector<u64> old_keys = std::move(keys);
    std::vector<u32> old_values = std::move(values);
    u64 room = old_keys.empty() ? 16 : 2 * old_keys.size();
    keys.assign(room, keymap::empty_key);
    values.assign(room, 0);
    for (u64 i = 0; i < old_keys.size(); ++i) {
      if (old_keys[i] == keymap::empty_key) continue;
      u64 s = home(old_keys[i]);
      while (keys[s] != keymap::empty_key) s = (s + 1) & (room - 1);
      keys[s] = old_keys[i];
      values[s] = old_values[i];
    }
  }
  void set(u64 key, u32 value) {
    if (3 * keys.size() < 4 * count + 4) grow();
    u64 s = home(key);
    while (keys[s] != key && keys[s] != keymap::empty_key) s = (s + 1) & (keys.size() - 1);
    if (keys[s] == keymap::empty_key) ++count;
    keys[s] = key;
    values[s] = value;
  }
  void remove(u64 key) {
    if (count == 0) return;
    u64 mask = keys.size() - 1, hole = home(key);
    while (keys[hole] != key) {
      if (keys[hole] == keymap::empty_key) return;
      hole = (hole + 1) & mask;
    }
    for (u64 j = (hole + 1) & mask; keys[j] != keymap::empty_key; j = (j + 1) & mask)
      if (((j - hole) & mask) <= ((j - home(keys[j])) & mask)) {
        keys[hole] = keys[j];
        values[hole] = values[j];
        hole = j;
      }
    keys[hole] = keymap::empty_key;
    --count;
  }
};

}  // namespace

TEST(Keymap, SlotsHoldWhatTheTwoArrayFormHolds) {
  for (u32 seed = 1; seed <= 3; ++seed) {
    std::mt19937_64 rng(seed);
    keymap m;
    two_array_map model;
    u64 range = seed == 1 ? 100 : 20000;
    for (int step = 0; step < 30000; ++step) {
      u64 key = rng() % range;
      if (seed == 3) key = key << 32 | (rng() % 4);  // owner and name, as the checker's keys
      u32 value = static_cast<u32>(rng());
      if (rng() % 4 == 0) {
        m.remove(key);
        model.remove(key);
      } else {
        m.set(key, value);
        model.set(key, value);
      }
    }
    ASSERT_EQ(m.capacity(), model.keys.size());
    ASSERT_EQ(m.count, model.count);
    for (u64 s = 0; s < m.capacity(); ++s) {
      ASSERT_EQ(m.key_at(s), model.keys[s]) << "slot " << s;
      if (model.keys[s] != keymap::empty_key) {
        ASSERT_EQ(m.value_at(s), model.values[s]) << "slot " << s;
      }
    }
  }
}

TEST(Keymap, ReservedRoomTakesEveryKeyWithoutGrowing) {
  keymap m;
  m.reserve(1000);
  u64 room = m.capacity();
  EXPECT_GE(3 * room, 4u * 1000 + 4);
  EXPECT_LT(3 * (room / 2), 4u * 1000 + 4);  // the least power of two that holds them
  for (u64 k = 0; k < 1000; ++k) m.set(k * 0x100000001ull, static_cast<u32>(k));
  EXPECT_EQ(m.capacity(), room);
  // Reserving less, or as much again, keeps the room; more rehashes and keeps every key.
  m.reserve(10);
  m.reserve(1000);
  EXPECT_EQ(m.capacity(), room);
  m.reserve(5000);
  EXPECT_GT(m.capacity(), room);
  expect_sound(m);
  for (u64 k = 0; k < 1000; ++k) ASSERT_EQ(m.get_or(k * 0x100000001ull, ~0u), k);
  EXPECT_FALSE(m.get(7));
  // A value changed through its slot reads back.
  u64 s = m.find(5 * 0x100000001ull);
  m.put_at(s, 77);
  EXPECT_EQ(m.get_or(5 * 0x100000001ull, 0), 77u);
  keymap empty;
  empty.reserve(0);
  EXPECT_EQ(empty.capacity(), 16u);
  EXPECT_EQ(empty.get_or(3, 9), 9u);
}

TEST(KeymapDeathTest, AllOnesKeyIsNeverStored) {
  EXPECT_DEATH(
      {
        keymap m;
        m.set(keymap::empty_key, 1);
      },
      "all-ones key");
}

TEST(IdIndex, GrowsOnThe49thEntryAndKeepsIds) {
  id_index index;
  auto hash_of = [](u32 i) { return mix(i + 1) | 1; };
  for (u32 i = 0; i < 48; ++i) index.add(hash_of(i), i);
  EXPECT_EQ(index.room, 64u);
  index.add(hash_of(48), 48);
  EXPECT_EQ(index.room, 128u);
  for (u32 i = 0; i <= 48; ++i) {
    auto at = index.walk(hash_of(i));
    bool seen = false;
    for (u32 c; (c = index.next(at)) != 0;) seen |= c == i + 1;
    EXPECT_TRUE(seen) << i;
  }
}

TEST(IdIndex, CandidatesAreTagMatchesInChainOrder) {
  id_index empty;
  auto at0 = empty.walk(12345);
  EXPECT_EQ(empty.next(at0), 0u);

  id_index index;
  u64 h = 0xABCD000100000000ull;
  index.add(h, 4);
  index.add(h | 77, 9);  // same high half: a second candidate
  index.add(0x1234000100000000ull, 5);  // same home slot, other tag
  auto at = index.walk(h);
  EXPECT_EQ(index.next(at), 5u);
  EXPECT_EQ(index.next(at), 10u);
  EXPECT_EQ(index.next(at), 0u);
  auto miss = index.walk(0x7777000100000000ull);
  EXPECT_EQ(index.next(miss), 0u);
}

// A run of a column appended to itself survives the growth that frees it
// (a type's argument list interned again as a pack did not).
TEST(Column, ExtendsWithARunOfItself) {
  column<u32> c;
  for (u32 i = 0; i < 4; ++i) c.append(i + 1);
  ASSERT_EQ(c.room, 4u);
  c.extend(std::span<const u32>(&c[1], 3));
  ASSERT_EQ(c.length(), 7u);
  const u32 want[] = {1, 2, 3, 4, 2, 3, 4};
  for (u32 i = 0; i < 7; ++i) EXPECT_EQ(c[i], want[i]) << i;
}

TEST(Column, GrowthPutAndResize) {
  column<u32> c;
  c.put(10, 5);
  EXPECT_EQ(c.length(), 11u);
  for (u32 i = 0; i < 10; ++i) EXPECT_EQ(c[i], 0u);
  EXPECT_EQ(c[10], 5u);
  EXPECT_EQ(c.at_or_zero(11), 0u);
  for (u32 i = 0; i < 11; ++i) c[i] = 9;
  u64 room = c.room;
  c.resize(3);
  EXPECT_EQ(c.room, room);
  c.resize(8);
  for (u32 i = 3; i < 8; ++i) EXPECT_EQ(c[i], 0u);
  EXPECT_EQ(c[2], 9u);

  column<u16> d;
  d.append(1);
  EXPECT_EQ(d.room, 4u);
  for (u16 i = 0; i < 4; ++i) d.append(i);
  EXPECT_EQ(d.room, 8u);
  u16 more[] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  d.extend(more);
  EXPECT_EQ(d.length(), 15u);
  EXPECT_EQ(d.room, 16u);
}

// A block of 2 MiB or more starts on a large-page boundary, so that every
// page of it can be a large one; growing and shrinking keep its values.
TEST(Column, LargeBlocksStartOnLargePageBoundaries) {
  constexpr uintptr_t large = uintptr_t(1) << 21;
  column<u32> c;
  c.reserve(3 << 19);  // 6 MiB
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c.p) % large, 0u);
  for (u32 i = 0; i < 1000; ++i) c.append(i * 7);
  c.p = static_cast<u32*>(reallocate_bytes(c.p, 1000, sizeof(u32)));
  c.room = 1000;
  for (u32 i = 0; i < 1000; ++i) ASSERT_EQ(c[i], i * 7) << i;
  void* exact = allocate_bytes(large, 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(exact) % large, 0u);
  std::free(exact);
}

// A mapped column starts on a page of its own and stays on small pages
// however it grows; growing keeps its values and leaves the rest zero, and
// moving it hands the mapping over whole.
TEST(Column, MappedRoomGrowsZeroAndStaysOnSmallPages) {
  mapped_column<u32> c;
  c.map(1000);
  ASSERT_TRUE(c.mapped);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c.p) % platform::page_size(), 0u);
  EXPECT_EQ(c.length(), 0u);
  c.resize(600);
  for (u32 i = 0; i < 600; ++i) c[i] = i * 3 + 1;
  c.remap(u64(3) << 19);  // 6 MiB: taken large, it could be on large pages
  c.resize(700000);
  c.resize(c.room + 1);  // past the room: grown by doubling
  EXPECT_EQ(c.room, u64(3) << 20);
  std::optional<std::string> flags = resident::field_of_mapping(c.p, "VmFlags:");
  ASSERT_TRUE(flags.has_value());
  EXPECT_EQ(flags->find(" hg"), std::string::npos) << *flags;
  if (std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) {
    EXPECT_NE(flags->find(" nh"), std::string::npos) << *flags;
  }
  u64 wrong = 0;
  for (u64 i = 0; i < c.length(); ++i) wrong += c[i] != (i < 600 ? u32(i) * 3 + 1 : 0u);
  EXPECT_EQ(wrong, 0u);

  mapped_column<u32> d = std::move(c);
  EXPECT_EQ(c.p, nullptr);
  EXPECT_FALSE(c.mapped);
  EXPECT_TRUE(d.mapped);
  EXPECT_EQ(d[599], 599u * 3 + 1);
  // Assigned over, the mapping taken is freed; closed, the column can be
  // an allocator's again.
  mapped_column<u32> e;
  e.map(10);
  e = std::move(d);
  EXPECT_EQ(e[1], 4u);
  e.close();
  EXPECT_FALSE(e.mapped);
  e.append(5);
  EXPECT_EQ(e[0], 5u);
}

#ifndef QUOREL_SANITIZED  // a sanitizer reports such a request itself
TEST(ColumnDeathTest, ALargeBlockNoSystemLendsIsOutOfMemory) {
  for (u64 bytes : {~u64(0) - 100, u64(1) << 62})
    EXPECT_EXIT(allocate_bytes(bytes, 1), testing::ExitedWithCode(1), "out of memory") << bytes;
}
#endif

// Packed columns read back every value as a plain column would: values in
// reach of their block's base, steps past the step's width, values a little
// and far below a block's first, values with the top bit, rewrites that stay
// in reach and that leave it, and pops across block boundaries.
template <typename Col>
void near_values_read_back(u32 seed) {
  Col col;
  std::vector<u32> want;
  std::mt19937 rng(seed);
  u32 at = 0;
  auto add = [&](u32 v) {
    col.append(v);
    want.push_back(v);
  };
  for (u32 i = 0; i < 3000; ++i) {
    u32 r = rng() % 100;
    if (r < 80) at += rng() % 9;                  // neighbouring offsets
    else if (r < 85) at += 200 + rng() % 200;     // a comment between two tokens
    else if (r < 90) at -= std::min<u32>(at, rng() % 16000u);  // a parent's token, a little before
    else if (r < 95) at += 70000;                 // a long literal: out of 16-bit reach
    else if (r < 98) at = 5;                      // far below the block's first value
    else at = 0x80000000u + rng() % 1000;          // the top bit set
    add(at);
  }
  ASSERT_EQ(col.length(), want.size());
  for (u64 i = 0; i < want.size(); ++i) ASSERT_EQ(col[i], want[i]) << i;
  EXPECT_GT(col.wide.length(), 0u);
  for (u64 i = 0; i < want.size(); i += 7) {
    u32 v = i % 2 ? want[i] + 3 : want[i] ^ 0x40000000u;
    col.put(i, v);
    want[i] = v;
  }
  for (u32 k = 0; k < 200; ++k) {
    col.pop();
    want.pop_back();
  }
  add(0xFFFFFFFFu);
  add(1);
  ASSERT_EQ(col.length(), want.size());
  for (u64 i = 0; i < want.size(); ++i) ASSERT_EQ(col[i], want[i]) << i;
  col.fit();
  EXPECT_EQ(col.back(), 1u);
  col.clear();
  EXPECT_TRUE(col.empty());
  col.append(42);
  EXPECT_EQ(col[0], 42u);
}

TEST(PackedColumn, NearValuesReadBackWhateverTheirSpread) {
  near_values_read_back<near_column>(7);
  near_values_read_back<rising_column>(8);
}

// Offsets rising by less than a step's reach per block stay a byte each.
TEST(PackedColumn, RisingValuesInReachTakeAByteEach) {
  rising_column col;
  u32 at = 1000;
  for (u32 i = 0; i < 4096; ++i) col.append(at += i % 16);
  EXPECT_EQ(col.wide.length(), 0u);
  EXPECT_EQ(col.steps.length(), 4096u);
  at = 1000;
  for (u32 i = 0; i < 4096; ++i) ASSERT_EQ(col[i], at += i % 16) << i;
}

// Runs store exactly what appending one value at a time stores: runs of
// every length from any place in a block, with blocks whose values all lie
// in reach and blocks with one value below the base, past the reach or with
// the top bit, on a column with room and on one that grows.
template <typename Col>
void near_values_runs_match_appends(u32 seed) {
  std::mt19937 rng(seed);
  std::vector<u32> values;
  u32 at = 100;
  for (u32 i = 0; i < 5000; ++i) {
    u32 r = rng() % 200;
    if (r < 190) at += rng() % 12;
    else if (r < 194) at += 70000;
    else if (r < 197) at -= std::min<u32>(at, 3);
    else if (r < 199) at = 0x80000000u + rng() % 100;
    else at = 7;
    values.push_back(at);
  }
  for (bool reserved : {false, true})
    for (u64 step : {1u, 16u, 64u, 100u}) {
      Col one, runs;
      if (reserved) runs.reserve_anew(6000);
      for (u32 v : values) one.append(v);
      for (u64 k = 0, len = step; k < values.size(); k += len, len = len % 150 + step)
        runs.append_run(values.data() + k, std::min<u64>(len, values.size() - k));
      ASSERT_EQ(runs.length(), values.size());
      for (u64 i = 0; i < values.size(); ++i) ASSERT_EQ(runs[i], values[i]) << i;
      ASSERT_EQ(runs.bases.length(), one.bases.length());
      for (u64 b = 0; b < one.bases.length(); ++b) ASSERT_EQ(runs.bases[b], one.bases[b]) << b;
      EXPECT_EQ(runs.wide.length(), one.wide.length());
      EXPECT_GT(one.wide.length(), 0u);
    }
}

TEST(PackedColumn, NearValueRunsMatchAppends) {
  near_values_runs_match_appends<near_column>(3);
  near_values_runs_match_appends<rising_column>(4);
}

TEST(PackedColumn, SlotValuesReadBackWhateverTheyHold) {
  slot_column col;
  std::vector<u32> want;
  std::mt19937 rng(5);
  auto check_all = [&] {
    ASSERT_EQ(col.length(), want.size());
    for (u64 i = 0; i < want.size(); ++i) ASSERT_EQ(col[i], want[i]) << i;
  };
  // What a node's slot holds: 0, a child made just before, a small flags
  // word, words of the extras near the last ones, and now and then a value
  // out of every reach (a child far below, a run made long before).
  u32 extra = 1000;
  auto slot_value = [&](u64 i, u32 r) -> u32 {
    if (r < 40) return 0;
    if (r < 65) return i > 0 ? static_cast<u32>(i - 1 - rng() % std::min<u64>(i, 120)) : 0;
    if (r < 72) return rng() % 20;
    if (r < 92) return extra += rng() % 6;
    if (r < 97) return rng() % 200000;
    if (r < 99) return 0xFFFFFFFFu - rng() % 3;
    return i + rng() % 5;  // at or above the entry's own index
  };
  for (u32 i = 0; i < 5000; ++i) {
    // Stretches of blocks with many values out of reach, so that some keep
    // their 64 values whole.
    u32 r = (i / 640) % 4 == 3 ? 93 + rng() % 7 : rng() % 100;
    u32 v = slot_value(i, r);
    col.append(v);
    want.push_back(v);
  }
  check_all();
  EXPECT_GT(col.escapes.length(), 0u);
  // Rewriting old entries, among them ones whose blocks' escapes are no
  // longer the last, and the same entry over and over.
  for (u64 i = 0; i < want.size(); i += 5) {
    u32 v = slot_value(i, rng() % 100);
    col.put(i, v);
    want[i] = v;
  }
  check_all();
  u64 before = col.escapes.length();
  for (u32 k = 0; k < 1000; ++k) {
    u32 v = k % 2 ? 0x7000000u + k : 0;
    col.put(want.size() - 1, v);
    want.back() = v;
  }
  check_all();
  EXPECT_LE(col.escapes.length(), before + slot_column::max_escapes + 1);
  for (u32 k = 0; k < 130; ++k) {
    col.pop();
    want.pop_back();
  }
  check_all();
  for (u32 i = 0; i < 300; ++i) {
    u32 v = slot_value(want.size(), rng() % 100);
    col.append(v);
    want.push_back(v);
  }
  col.fit();
  check_all();
  col.clear();
  EXPECT_TRUE(col.empty());
  col.append(0xFFFFFFFFu);
  col.append(0);
  EXPECT_EQ(col[0], 0xFFFFFFFFu);
  EXPECT_EQ(col.back(), 0u);
  // The word that marks a block without a window, then one that sets it.
  col.append(5000);
  col.append(0xFFFFFFFFu);
  EXPECT_EQ(col[0], 0xFFFFFFFFu);
  EXPECT_EQ(col[2], 5000u);
  EXPECT_EQ(col[3], 0xFFFFFFFFu);
}

TEST(PackedColumn, SpansReadBackWhateverTheyHold) {
  span_column col;
  std::vector<u32> want;
  std::mt19937 rng(9);
  auto check_all = [&] {
    ASSERT_EQ(col.length(), want.size());
    for (u64 i = 0; i < want.size(); ++i) ASSERT_EQ(col[i], want[i]) << i;
  };
  // Mostly a few tokens, now and then a byte's worth, rarely more; stretches
  // where every span is long.
  auto span = [&](u32 i) -> u32 {
    u32 r = (i / 300) % 5 == 4 ? 90 : rng() % 100;
    if (r < 80) return rng() % 14;
    if (r < 96) return 14 + rng() % 241;
    if (r < 98) return 255 + rng() % 3;
    return rng() % 2000000;
  };
  for (u32 i = 0; i < 5000; ++i) {
    u32 v = span(i);
    col.append(v);
    want.push_back(v);
  }
  check_all();
  // Rewriting old entries between every form, the first over and over.
  for (u64 i = 0; i < want.size(); i += 3) {
    u32 v = span(static_cast<u32>(i));
    col.put(i, v);
    want[i] = v;
  }
  check_all();
  for (u32 k = 0; k < 1000; ++k) {
    u32 v = k % 3 == 0 ? 3 : k % 3 == 1 ? 70000 + k : 20;
    col.put(0, v);
    want[0] = v;
  }
  check_all();
  u64 bytes = col.bytes.length();
  for (u32 k = 0; k < 130; ++k) {
    col.pop();
    want.pop_back();
  }
  check_all();
  EXPECT_LT(col.bytes.length(), bytes);
  for (u32 i = 0; i < 300; ++i) {
    u32 v = span(i);
    col.append(v);
    want.push_back(v);
  }
  col.fit();
  check_all();
  // Half a byte an entry when spans are short.
  col.clear();
  for (u32 i = 0; i < 1000; ++i) col.append(i % 14);
  EXPECT_EQ(col.nibbles.length(), 500u);
  EXPECT_EQ(col.bytes.length(), 0u);
  EXPECT_EQ(col[999], 999u % 14);
}

TEST(PackedColumn, EscapedValuesReadBackWhateverTheirSpread) {
  escape_column col;
  std::vector<u32> want;
  std::mt19937 rng(13);
  auto check_all = [&] {
    ASSERT_EQ(col.length(), want.size());
    for (u64 i = 0; i < want.size(); ++i) ASSERT_EQ(col[i], want[i]) << i;
  };
  // What a node's first token is: a little after the last node's, a parent's
  // a little or long before, and now and then 0 or a value with the top bit.
  u32 at = 100;
  auto token_value = [&](u32 r) -> u32 {
    if (r < 70) return at += rng() % 4;
    if (r < 80) return at - std::min<u32>(at, rng() % 16);
    if (r < 83) return at - std::min<u32>(at, 300 + rng() % 5000);
    if (r < 85) return 0;
    if (r < 86) return 0x80000000u + rng() % 1000;
    return at += rng() % 4;
  };
  for (u32 i = 0; i < 5000; ++i) {
    // Stretches of blocks with more values out of reach than escapes, so
    // that some keep their 64 values whole.
    u32 r = (i / 640) % 4 == 3 ? 80 + rng() % 6 : rng() % 100;
    if (i % 499 == 0) at += 400 + rng() % 1000;  // a long stretch of tokens no node starts at
    u32 v = token_value(r);
    col.append(v);
    want.push_back(v);
  }
  check_all();
  u64 whole = 0, escaped = 0;
  for (u64 i = 0; i < col.length(); ++i) {
    whole += col.codes[i] == escape_column::whole;
    escaped += col.codes[i] >= escape_column::first_escape && col.codes[i] != escape_column::whole;
  }
  EXPECT_GT(whole, 0u);
  EXPECT_GT(escaped, 0u);
  EXPECT_LT(whole, col.length() / 2);
  // Rewrites in and out of reach, in blocks whose escapes are no longer the
  // last, and the same entry over and over.
  for (u64 i = 0; i < want.size(); i += 5) {
    u32 v = rng() % 2 ? want[i] + 1 : rng() % 100000;
    col.put(i, v);
    want[i] = v;
  }
  check_all();
  u64 before = col.escapes.length();
  for (u32 k = 0; k < 1000; ++k) {
    u32 v = k % 2 ? 0x7000000u + k : want[want.size() - 2];
    col.put(want.size() - 1, v);
    want.back() = v;
  }
  check_all();
  EXPECT_LE(col.escapes.length(), before + escape_column::block);
  for (u32 k = 0; k < 130; ++k) {
    col.pop();
    want.pop_back();
  }
  check_all();
  for (u32 i = 0; i < 300; ++i) {
    u32 v = token_value(rng() % 100);
    col.append(v);
    want.push_back(v);
  }
  col.fit();
  check_all();
  col.clear();
  EXPECT_TRUE(col.empty());
  col.append(0xFFFFFFFFu);
  col.append(0);
  EXPECT_EQ(col[0], 0xFFFFFFFFu);
  EXPECT_EQ(col.back(), 0u);
}

// Token numbers as a parser makes them, rising by a few a node with parents
// a little before, stay a byte each.
TEST(PackedColumn, EscapedValuesInReachTakeAByteEach) {
  escape_column col;
  for (u32 i = 0; i < 4096; ++i) col.append(2 * i - (i % 3 == 2 ? 3 : 0) + 5);
  EXPECT_EQ(col.escapes.length(), 0u);
  for (u32 i = 0; i < 4096; ++i) ASSERT_EQ(col[i], 2 * i - (i % 3 == 2 ? 3 : 0) + 5) << i;
}

