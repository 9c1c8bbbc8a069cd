// The multi-stream file: where streams and the directory land, the free
// block maps, also past the first 4096 blocks; and the "/names" stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "binary/pdb/msf.h"
#include "binary/pdb/types.h"
#include "reader.h"

namespace {

using pdb_tools::read_back;
using pdb_tools::u32_at;

bool free_bit(const std::vector<uint8_t>& file, uint64_t b) {
  const uint64_t map = 1 + 4096 * (b >> 15);
  return (file[map * 4096 + ((b & 0x7FFF) >> 3)] >> (b & 7)) & 1;
}

std::vector<uint8_t> filled(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = uint8_t(seed + i * 13 + (i >> 12));
  return v;
}

TEST(MsfFile, StreamsDirectoryAndSuperblock) {
  const std::vector<std::vector<uint8_t>> streams = {{}, filled(4096, 1), filled(4097, 2)};
  std::vector<uint64_t> firsts;
  const std::vector<uint8_t> file = pdb::msf_file(streams, firsts);
  const read_back r(file);
  EXPECT_EQ(r.blocks[1], (std::vector<uint32_t>{3}));
  EXPECT_EQ(r.blocks[2], (std::vector<uint32_t>{4, 5}));
  EXPECT_TRUE(r.blocks[0].empty());
  EXPECT_EQ(r.directory_blocks, (std::vector<uint32_t>{6}));
  EXPECT_EQ(r.block_map, 7u);
  EXPECT_EQ(r.count, 8u);
  EXPECT_EQ(file.size(), 8u * 4096);
  EXPECT_EQ(u32_at(file, 44), 4u + 3 * 4 + 3 * 4);
  EXPECT_EQ(std::string(file.begin() + 24, file.begin() + 32), std::string("\r\n\x1A" "DS\0\0\0", 8));
  EXPECT_EQ(u32_at(file, 32), 4096u);
  EXPECT_EQ(u32_at(file, 36), 1u);
  EXPECT_EQ(firsts[1], 3u * 4096);
  EXPECT_EQ(firsts[2], 4u * 4096);
  for (uint32_t s : {1u, 2u}) EXPECT_EQ(r.stream(file, s), streams[s]) << s;
  // Every block is in use; the bits past the end say free, as does the
  // second map, all of it.
  for (uint64_t b = 0; b < 8; b++) EXPECT_FALSE(free_bit(file, b)) << b;
  for (uint64_t b = 8; b < 4096 * 8; b++) ASSERT_TRUE(free_bit(file, b)) << b;
  for (uint64_t k = 0; k < 4096; k++) ASSERT_EQ(file[2 * 4096 + k], 0xFF) << k;
}

// A stream given as parts, empty ones among them and blocks that span two
// or three, is the same file as that stream given whole.
TEST(MsfFile, StreamsInParts) {
  const std::vector<uint8_t> a = filled(5000, 3), b = filled(100, 4), c = filled(9000, 5), d = filled(10, 6);
  std::vector<uint8_t> whole = a;
  for (const std::vector<uint8_t>* more : {&b, &c, &d}) whole.insert(whole.end(), more->begin(), more->end());
  const std::vector<std::vector<uint8_t>> streams = {{}, filled(4096, 1), whole};
  std::vector<uint64_t> firsts, in_parts_firsts;
  const std::vector<uint8_t> file = pdb::msf_file(streams, firsts);
  const std::vector<pdb::stream_parts> parts = {{}, {streams[1]}, {{}, a, b, {}, c, d, {}}};
  binary::vector_sink out;
  pdb::msf_write(parts, in_parts_firsts, out);
  EXPECT_TRUE(out.bytes == file);
  EXPECT_EQ(in_parts_firsts, firsts);
  EXPECT_EQ(read_back(out.bytes).stream(out.bytes, 2), whole);
}

TEST(MsfFile, FreeMapsPastTheFirstInterval) {
  // 33,000 blocks of data: the maps at 4097 and 4098, 8193 and 8194, ...
  // hold none of it, and the first map's bits for blocks from 32768 on lie
  // in its second block, 4097.
  std::vector<std::vector<uint8_t>> streams = {{}, filled(uint64_t(33000) * 4096 - 100, 7), filled(10, 9)};
  std::vector<uint64_t> firsts;
  const std::vector<uint8_t> file = pdb::msf_file(streams, firsts);
  const read_back r(file);
  ASSERT_GT(r.count, 33000u);
  for (const auto& list : r.blocks)
    for (uint32_t b : list) ASSERT_FALSE(pdb::holds_free_map(b)) << b;
  for (uint32_t b : r.directory_blocks) EXPECT_FALSE(pdb::holds_free_map(b));
  EXPECT_FALSE(pdb::holds_free_map(r.block_map));
  EXPECT_EQ(r.blocks[1][4093], 4096u);
  EXPECT_EQ(r.blocks[1][4094], 4099u);
  for (uint64_t k = 0; k < r.blocks[1].size(); k++) {
    const uint64_t from = k * 4096, take = std::min<uint64_t>(4096, streams[1].size() - from);
    ASSERT_TRUE(std::equal(streams[1].begin() + long(from), streams[1].begin() + long(from + take),
                           file.begin() + long(r.blocks[1][k]) * 4096))
        << k;
  }
  EXPECT_EQ(r.stream(file, 2), streams[2]);
  for (uint64_t b = 0; b < r.count; b++) ASSERT_FALSE(free_bit(file, b)) << b;
  for (uint64_t b = r.count; b < 65536; b++) ASSERT_TRUE(free_bit(file, b)) << b;
  for (uint64_t map = 2; map < r.count; map += 4096)
    for (uint64_t k = 0; k < 4096; k += 512) ASSERT_EQ(file[map * 4096 + k], 0xFF) << map;
}

TEST(NamesStream, BucketsAndProbing) {
  // The bucket counts of the growth rule.
  const std::pair<int, uint32_t> sizes[] = {{0, 1}, {1, 2}, {2, 4}, {3, 4}, {4, 7}, {5, 7}, {6, 11}};
  for (auto [n, buckets] : sizes) {
    pdb::name_table t;
    for (int k = 0; k < n; k++) t.offset_of("s" + std::to_string(k));
    const std::vector<uint8_t> s = t.stream();
    const uint32_t buffer = u32_at(s, 8);
    EXPECT_EQ(u32_at(s, 12 + buffer), buckets) << n;
    EXPECT_EQ(u32_at(s, 16 + buffer + 4 * buckets), uint32_t(n));
    EXPECT_EQ(s.size(), 20 + buffer + 4 * buckets);
  }
  pdb::name_table empty;
  EXPECT_EQ(empty.offset_of(""), 0u);
  const std::vector<uint8_t> e = empty.stream();
  EXPECT_EQ(e, (std::vector<uint8_t>{0xFE, 0xEF, 0xFE, 0xEF, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // Names that differ only in case hash alike and take the next bucket,
  // wrapping past the last.
  pdb::name_table t;
  EXPECT_EQ(t.offset_of("a.quorel"), 1u);
  EXPECT_EQ(t.offset_of("b/c.quorel"), 10u);
  EXPECT_EQ(t.offset_of("a.quorel"), 1u);
  EXPECT_EQ(t.offset_of("A.QUOREL"), 21u);
  EXPECT_EQ(t.offset_of("A.quorel"), 30u);
  const std::vector<uint8_t> s = t.stream();
  const uint32_t buffer = u32_at(s, 8);
  EXPECT_EQ(buffer, 39u);
  const uint32_t b = u32_at(s, 12 + buffer);
  EXPECT_EQ(b, 7u);
  std::vector<uint32_t> buckets;
  for (uint32_t k = 0; k < b; k++) buckets.push_back(u32_at(s, 16 + buffer + 4 * k));
  const uint32_t h = pdb::hash_v1("a.quorel") % b;
  EXPECT_EQ(buckets[h], 1u);
  // The two later spellings follow it, in order, wherever there is room.
  uint32_t at = (h + 1) % b;
  std::vector<uint32_t> after;
  for (uint32_t k = 0; k < b - 1; k++, at = (at + 1) % b)
    if (buckets[at] == 21 || buckets[at] == 30) after.push_back(buckets[at]);
  EXPECT_EQ(after, (std::vector<uint32_t>{21, 30}));
}

}  // namespace
