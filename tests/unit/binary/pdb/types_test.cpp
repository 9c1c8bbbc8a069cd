// The type and id tables: record framing and padding, numeric leaves,
// sharing of equal records, field lists cut into linked records, the hashes
// and the serialised stream with its index offsets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binary/pdb/types.h"
#include "../../objdump_oracle.h"

namespace {

uint16_t u16_at(std::span<const uint8_t> b, uint64_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t u32_at(std::span<const uint8_t> b, uint64_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::string hex(std::span<const uint8_t> bytes) { return objdump_oracle::spaced_hex(bytes); }

// The CRC as the format states it, a bit at a time: the oracle for the
// table-driven one.
uint32_t bitwise_crc(std::span<const uint8_t> bytes) {
  uint32_t crc = 0;
  for (uint8_t byte : bytes) {
    uint32_t x = (crc ^ byte) & 0xFF;
    for (int k = 0; k < 8; k++) x = (x & 1) ? (x >> 1) ^ 0xEDB88320u : x >> 1;
    crc = x ^ (crc >> 8);
  }
  return crc;
}

TEST(PdbTypes, NumericLeaves) {
  const struct {
    int64_t value;
    bool signed_;
    const char* bytes;
  } cases[] = {
      {0, false, "00 00"},
      {0x7FFF, false, "FF 7F"},
      {0x8000, false, "02 80 00 80"},
      {0xFFFF, false, "02 80 FF FF"},
      {0x10000, false, "04 80 00 00 01 00"},
      {int64_t(0x100000000), false, "0A 80 00 00 00 00 01 00 00 00"},
      {5, true, "05 00"},
      {-1, true, "00 80 FF"},
      {-0x80, true, "00 80 80"},
      {-0x81, true, "01 80 7F FF"},
      {-0x8000, true, "01 80 00 80"},
      {-0x8001, true, "03 80 FF 7F FF FF"},
      {-0x80000001LL, true, "09 80 FF FF FF 7F FF FF FF FF"},
  };
  for (const auto& c : cases) {
    binary::writer w;
    if (c.signed_) pdb::put_signed(w, c.value);
    else pdb::put_unsigned(w, uint64_t(c.value));
    EXPECT_EQ(hex(w.bytes), c.bytes) << c.value;
  }
  binary::writer w;
  pdb::put_unsigned(w, ~uint64_t(0));
  EXPECT_EQ(hex(w.bytes), "0A 80 FF FF FF FF FF FF FF FF");
}

TEST(PdbTypes, RecordsArePaddedWithPadLeaves) {
  // 10 bytes before padding (length field included) take two pad bytes,
  // 9 take three; both then say 10 bytes follow their length field.
  for (auto [payload, pads] : {std::pair{6, "F2 F1"}, std::pair{5, "F3 F2 F1"}, std::pair{8, ""}}) {
    binary::writer w;
    pdb::begin_record(w, 0x1234);
    for (int k = 0; k < payload; k++) w.byte(0xAA);
    const uint64_t before = w.length();
    pdb::end_type_record(w, 0);
    EXPECT_EQ(w.length() % 4, 0u);
    EXPECT_EQ(u16_at(w.bytes, 0), w.length() - 2);
    EXPECT_EQ(hex(std::span<const uint8_t>(w.bytes).subspan(before)), pads) << payload;
  }
}

TEST(PdbTypes, EqualRecordsShareAnIndexUnlessDistinct) {
  pdb::type_table t;
  const uint32_t p = t.pointer(0x1234, false);
  EXPECT_EQ(p, 0x1000u);
  EXPECT_EQ(t.pointer(0x1234, false), p);
  const uint32_t r = t.pointer(0x1234, true);
  EXPECT_EQ(r, 0x1001u);
  EXPECT_EQ(u32_at(t.records.bytes, t.offsets[1] + 8), 0x1002Cu);  // 64-bit, reference mode
  EXPECT_EQ(u32_at(t.records.bytes, t.offsets[0] + 8), 0x1000Cu);
  const uint32_t f1 = t.function_id(p, "same");
  const uint32_t f2 = t.function_id(p, "same");
  EXPECT_NE(f1, f2);
  EXPECT_EQ(t.count(), 4u);
  // No later record is found equal to a distinct one.
  binary::writer w;
  w.append(std::span<const uint8_t>(t.records.bytes).subspan(t.offsets[2], t.offsets[3] - t.offsets[2]));
  EXPECT_EQ(t.add(w.bytes), 0x1004u);
  EXPECT_EQ(t.add(w.bytes), 0x1004u);
  EXPECT_EQ(t.held.size(), t.count());
  for (uint32_t i = 0; i < t.count(); i++) {
    const uint64_t end = i + 1 < t.count() ? t.offsets[i + 1] : t.records.length();
    EXPECT_LT(t.hashes[i], pdb::hash_buckets);
    EXPECT_EQ(t.hashes[i], bitwise_crc(std::span<const uint8_t>(t.records.bytes).subspan(t.offsets[i], end - t.offsets[i])) %
                               pdb::hash_buckets);
  }
}

TEST(PdbTypes, HashesOfTheFormat) {
  const std::string texts[] = {"", "a", "ab", "abc", "abcd", "abcde", "/names", "some longer text of bytes"};
  for (const std::string& text : texts) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(pdb::hash_record(bytes), bitwise_crc(bytes)) << text;
  }
  std::vector<uint8_t> large(3 << 20);
  for (size_t i = 0; i < large.size(); i++) large[i] = uint8_t(i * 7 + (i >> 9));
  EXPECT_EQ(pdb::hash_record(large), bitwise_crc(large));
  // The string hash folds ASCII case and reads words little-endian.
  EXPECT_EQ(pdb::hash_v1("main"), pdb::hash_v1("MAIN"));
  EXPECT_NE(pdb::hash_v1("main"), pdb::hash_v1("mian"));
  uint32_t h = 0x6E69616D | 0x20202020;  // "main" as one word
  h ^= h >> 11;
  h ^= h >> 16;
  EXPECT_EQ(pdb::hash_v1("main"), h);
  h = (0x6E69616D ^ (0x6F66 ^ 0x6F)) | 0x20202020;  // "main", then "fo" as u16, then "o"
  h ^= h >> 11;
  h ^= h >> 16;
  EXPECT_EQ(pdb::hash_v1("mainfoo"), h);
}

TEST(PdbTypes, FieldListsLinkTheirChunks) {
  // Members of 12 bytes (name "a", offset 0x10): 0xFEF4 bytes are 5439 of them.
  auto fill = [](pdb::field_list& list, uint64_t total) {
    while (list.bytes.length() < total) list.member(0x74, 0x10, "a");
  };
  pdb::type_table one;
  pdb::field_list exact;
  fill(exact, 0xFEF4);
  ASSERT_EQ(exact.bytes.length(), 0xFEF4u);
  const uint32_t only = one.fields(exact);
  EXPECT_EQ(only, 0x1000u);
  EXPECT_EQ(one.count(), 1u);

  pdb::type_table two;
  pdb::field_list more;
  fill(more, 0xFEF4);
  more.member(0x74, 0x10, "a");
  const uint32_t first = two.fields(more);
  ASSERT_EQ(two.count(), 2u);
  // The last chunk is written first; the first ends with LF_INDEX to it.
  EXPECT_EQ(first, 0x1001u);
  const uint64_t at = two.offsets[1], end = two.records.length();
  EXPECT_EQ(u16_at(two.records.bytes, at + 2), 0x1203u);
  EXPECT_EQ(u16_at(two.records.bytes, end - 8), 0x1404u);
  EXPECT_EQ(u32_at(two.records.bytes, end - 4), 0x1000u);
  EXPECT_EQ(u16_at(two.records.bytes, 0) + 2u, two.offsets[1]);
  EXPECT_EQ(two.offsets[1], 4u + 12u);

  pdb::type_table none;
  EXPECT_EQ(none.fields(pdb::field_list{}), 0x1000u);
  EXPECT_EQ(hex(none.records.bytes), "02 00 03 12");
}

TEST(PdbTypes, MembersEnumeratorsAndTags) {
  pdb::field_list list;
  list.member(0x77, 0x7FFF, "a");
  list.member(0x77, 0x8000, "b");
  list.enumerate(-1, "c");
  EXPECT_EQ(list.count, 3);
  EXPECT_EQ(list.starts, (std::vector<uint64_t>{0, 12, 28}));
  EXPECT_EQ(hex(list.bytes.bytes),
            "0D 15 03 00 77 00 00 00 FF 7F 61 00 "
            "0D 15 03 00 77 00 00 00 02 80 00 80 62 00 F2 F1 "
            "02 15 03 00 00 80 FF 63 00 F3 F2 F1");

  pdb::type_table t;
  const uint32_t full = t.structure("S", "quorel@3", 0x1000, 2, 16, false);
  const uint32_t ahead = t.structure("S", "quorel@3", 0, 0, 0, true);
  const uint32_t plain = t.enumeration("E", "", 0x74, 0x1000, 3, false);
  EXPECT_EQ(u16_at(t.records.bytes, t.offsets[full - 0x1000] + 6), 0x200u);
  EXPECT_EQ(u16_at(t.records.bytes, t.offsets[ahead - 0x1000] + 6), 0x280u);
  EXPECT_EQ(u16_at(t.records.bytes, t.offsets[plain - 0x1000] + 6), 0u);
  // A full tag hashes by name; a forward one by its bytes.
  EXPECT_EQ(t.hashes[0], pdb::hash_v1("S") % pdb::hash_buckets);
  EXPECT_EQ(t.hashes[2], pdb::hash_v1("E") % pdb::hash_buckets);
  EXPECT_NE(t.hashes[1], t.hashes[0]);
  const std::string record(t.records.bytes.begin() + t.offsets[0], t.records.bytes.begin() + t.offsets[1]);
  EXPECT_NE(record.find(std::string("S\0quorel@3\0", 11)), std::string::npos);
}

// Names that would take a record past its 16-bit length are cut, on a
// character boundary, so that every record still frames the next.
TEST(PdbTypes, LongNamesAreCutToFit) {
  std::string name;
  while (name.size() < 70000) name += "Map[Text, Vec[\xC3\xA9t\xC3\xA9]], ";
  pdb::type_table t;
  t.structure(name, "quorel@12345", 0x1000, 1, 0x100000000, false);
  t.enumeration(name, "quorel@1.tag", 0x77, 0x1000, 1, false);
  t.function_id(0x1001, name);
  pdb::field_list list;
  list.member(0x77, 0, name);
  list.enumerate(-5, name);
  t.fields(list);
  uint64_t at = 0;
  for (uint32_t i = 0; i < t.count(); i++) {
    ASSERT_EQ(t.offsets[i], at) << i;
    const uint64_t length = u16_at(t.records.bytes, at);
    EXPECT_EQ((length + 2) % 4, 0u) << i;
    at += length + 2;
  }
  EXPECT_EQ(at, t.records.length());
  // The unique name survives whole; the kept name is valid UTF-8.
  const std::string all(t.records.bytes.begin(), t.records.bytes.end());
  EXPECT_NE(all.find(std::string("quorel@12345\0", 13)), std::string::npos);
  EXPECT_EQ(pdb::fitted("\xC3\xA9\xC3\xA9", 3), "\xC3\xA9");
  EXPECT_EQ(pdb::fitted("abc", 3), "abc");
  EXPECT_EQ(pdb::fitted_name("abc", 0x10000 - 3), "ab");
  EXPECT_EQ(pdb::fitted_name("abc", 0x10000), "");
}

TEST(PdbTypes, StreamHeaderHashesAndIndexOffsets) {
  pdb::type_table t;
  t.arguments();
  // Records of 0x1004 bytes each: 0x1000 + 1 crosses into the next 8 KiB.
  for (int k = 0; k < 5; k++) {
    pdb::field_list list;
    list.member(0x74, uint64_t(k), std::string(0x1004 - 16, char('a' + k)));
    t.fields(list);
  }
  const std::vector<pdb::index_offset> pairs = t.index_offsets();
  ASSERT_GE(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].index, 0x1000u);
  EXPECT_EQ(pairs[0].offset, 0u);
  for (const pdb::index_offset& p : pairs) {
    const uint32_t i = p.index - 0x1000;
    const uint64_t end = i + 1 < t.count() ? t.offsets[i + 1] : t.records.length();
    EXPECT_EQ(p.offset, t.offsets[i]);
    if (i != 0) {
      EXPECT_LT(p.offset / 8192, end / 8192);
    }
  }
  const std::vector<uint8_t> s = t.stream(6);
  EXPECT_EQ(u32_at(s, 0), 20040203u);
  EXPECT_EQ(u32_at(s, 4), 56u);
  EXPECT_EQ(u32_at(s, 8), 0x1000u);
  EXPECT_EQ(u32_at(s, 12), 0x1000u + t.count());
  EXPECT_EQ(u32_at(s, 16), t.records.length());
  EXPECT_EQ(u16_at(s, 20), 6u);
  EXPECT_EQ(u16_at(s, 22), 0xFFFFu);
  EXPECT_EQ(u32_at(s, 28), 0x3FFFFu);
  EXPECT_EQ(u32_at(s, 36), 4u * t.count());
  EXPECT_EQ(u32_at(s, 40), 4u * t.count());
  EXPECT_EQ(u32_at(s, 44), 8u * pairs.size());
  EXPECT_EQ(u32_at(s, 48), 4u * t.count() + 8u * pairs.size());
  EXPECT_EQ(s.size(), 56 + t.records.length());
  const std::vector<uint8_t> h = t.hash_stream();
  ASSERT_EQ(h.size(), 4u * t.count() + 8u * pairs.size());
  for (uint32_t i = 0; i < t.count(); i++) EXPECT_EQ(u32_at(h, 4 * i), t.hashes[i]);
  EXPECT_EQ(u32_at(h, 4 * t.count() + 8 * (pairs.size() - 1)), pairs.back().index);
}

}  // namespace
