/*
 * Runs a growable byte buffer beside std::vector<uint8_t> and expects equal contents after the
 * same steps. Bytes go in either through a reserved stretch that is written by pointer and then
 * committed, or one at a time, while inserts, erases and resizes follow vector semantics. A buffer
 * without storage must accept empty edits and keep a null data pointer.
 */
#include "binary/amd64/code_bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using amd64::code_bytes;

// Growth by room and by single bytes keeps every byte written before it.
TEST(CodeBytes, GrowingKeepsTheBytes) {
  code_bytes b;
  std::vector<uint8_t> expected;
  for (uint32_t i = 0; i < 5000; i++) {
    if (i % 3 == 0) {
      uint8_t* o = b.room(16);
      o[0] = uint8_t(i);
      o[1] = uint8_t(i >> 8);
      // room(16) sets aside more than is used here. advance takes the end of what was written, so
      // the size grows by 2.
      b.advance(o + 2);
      expected.push_back(uint8_t(i));
      expected.push_back(uint8_t(i >> 8));
    } else {
      b.push_back(uint8_t(i * 7));
      expected.push_back(uint8_t(i * 7));
    }
  }
  EXPECT_EQ(b, expected);
  EXPECT_GE(b.capacity(), b.size());
}

// The editing forms behave as a vector's do.
TEST(CodeBytes, EditsAsAVectorDoes) {
  code_bytes b = {1, 2, 3};
  b.insert(b.begin() + 1, size_t(2), uint8_t(9));
  EXPECT_EQ(b, (std::vector<uint8_t>{1, 9, 9, 2, 3}));
  const std::vector<uint8_t> more = {7, 8};
  b.insert(b.end() - 1, more.begin(), more.end());
  EXPECT_EQ(b, (std::vector<uint8_t>{1, 9, 9, 2, 7, 8, 3}));
  b.erase(b.begin(), b.begin() + 3);
  EXPECT_EQ(b, (std::vector<uint8_t>{2, 7, 8, 3}));
  b.resize(6, 0xCC);
  EXPECT_EQ(b, (std::vector<uint8_t>{2, 7, 8, 3, 0xCC, 0xCC}));
  // Shrinking to 2 and growing to 3 must give a zero byte, not the 8 that stood there before.
  b.resize(2);
  b.resize(3);
  EXPECT_EQ(b, (std::vector<uint8_t>{2, 7, 0}));
  b.assign(2, 5);
  EXPECT_EQ(b, (std::vector<uint8_t>{5, 5}));

  code_bytes copy = b;
  code_bytes moved = std::move(b);
  EXPECT_EQ(copy, moved);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(static_cast<std::vector<uint8_t>>(moved), (std::vector<uint8_t>{5, 5}));

  // Edits of nothing, on a buffer that has no storage yet.
  code_bytes none;
  none.insert(none.end(), size_t(0), uint8_t(9));
  none.erase(none.begin(), none.end());
  none.insert(none.end(), more.begin(), more.begin());
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.data(), nullptr);
}

}  // namespace
