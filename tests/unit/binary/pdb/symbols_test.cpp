// Symbol records and line data: framing, nested scopes, the register
// numbers, location records, line blocks and the compressed integers of
// inline-site annotations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "binary/pdb/lines.h"
#include "binary/pdb/symbols.h"
#include "../../objdump_oracle.h"

namespace {

// Reads a little-endian value with no bounds check, so the caller has to know that both bytes are
// there.
uint16_t u16_at(std::span<const uint8_t> b, uint64_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
// Each byte is widened to uint32_t before its shift; a byte of 0x80 or more moved up 24 bits as an
// int would land on the sign bit.
uint32_t u32_at(std::span<const uint8_t> b, uint64_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::string hex(std::span<const uint8_t> bytes) { return objdump_oracle::spaced_hex(bytes); }

TEST(CodeViewSymbols, RegisterNumbers) {
  // The numbers do not follow the hardware order: 1, 2 and 3 give 330, 331 and 329. The last two
  // rows are the odd inputs: 0x13 gets the number of 3, and a size of 3, which is no register
  // width, gets the 8-byte number.
  const struct {
    uint8_t hardware;
    uint64_t size;
    uint16_t number;
  } cases[] = {
      {0, 1, 1},    {0, 2, 9},    {0, 4, 17},   {0, 8, 328},  {1, 8, 330},  {2, 8, 331},  {3, 8, 329},
      {4, 1, 327},  {4, 8, 335},  {5, 1, 326},  {5, 8, 334},  {6, 1, 324},  {7, 2, 16},   {7, 4, 24},
      {7, 8, 333},  {8, 1, 344},  {8, 2, 352},  {8, 4, 360},  {8, 8, 336},  {15, 8, 343}, {15, 1, 351},
      {0x13, 8, 329}, {3, 3, 329},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pdb::amd64_register(c.hardware, c.size), c.number) << int(c.hardware) << " " << c.size;
  // The numbers run in two stretches, 154 to 161 for registers 0 to 7 and 252 to 259 for 8 to 15,
  // so both ends of each are checked.
  EXPECT_EQ(pdb::amd64_xmm(0), 154);
  EXPECT_EQ(pdb::amd64_xmm(7), 161);
  EXPECT_EQ(pdb::amd64_xmm(8), 252);
  EXPECT_EQ(pdb::amd64_xmm(15), 259);
}

// The records of a stream, as (offset, kind) pairs, each checked to be
// padded to 4 bytes with its length field saying so.
std::vector<std::pair<uint32_t, uint16_t>> records_of(const std::vector<uint8_t>& s, uint64_t from) {
  std::vector<std::pair<uint32_t, uint16_t>> out;
  // The caller passes the offset of the first record, past any signature. EXPECT is used here
  // since ASSERT would need a function that returns void.
  for (uint64_t at = from; at < s.size();) {
    const uint16_t length = u16_at(s, at);
    EXPECT_EQ((length + 2) % 4, 0) << at;
    out.push_back({uint32_t(at), u16_at(s, at + 2)});
    // The length field does not count its own two bytes: an end record says 2 and takes 4.
    at += length + 2u;
  }
  return out;
}

TEST(CodeViewSymbols, NestedScopesPointAtTheirEndsAndParents) {
  pdb::symbol_stream s;
  // With this signature in front no record starts at offset 0, so a parent field of 0 can only
  // mean that there is no parent.
  s.bytes.u32(4);
  const uint64_t proc = s.procedure({.length = 0x40, .type = 0x1001, .offset = 0x100, .section = 3, .flags = 1}, "f");
  s.frame(32, 16);
  const uint64_t outer = s.inline_site(0x1000, std::vector<uint8_t>{0x0B, 0x03});
  s.local(0x74, pdb::local_param, "x");
  const uint64_t inner = s.inline_site(0x1001, {});
  // The ends close the innermost scope first: record 5 closes inner, 6 outer and 7 the procedure.
  // The same call writes 0x114E for a site and 0x0006 for the procedure.
  s.end();
  s.end();
  s.end();
  const auto recs = records_of(s.bytes.bytes, 4);
  const std::vector<uint16_t> kinds = {0x1110, 0x1012, 0x114D, 0x113E, 0x114D, 0x114E, 0x114E, 0x0006};
  ASSERT_EQ(recs.size(), kinds.size());
  for (size_t i = 0; i < kinds.size(); i++) EXPECT_EQ(recs[i].second, kinds[i]) << i;
  const std::span<const uint8_t> b(s.bytes.bytes);
  EXPECT_EQ(u32_at(b, proc + 4), 0u);
  // Where a scope ends is not known when it is opened, so this field is right only once the
  // matching end() has run.
  EXPECT_EQ(u32_at(b, proc + 8), recs[7].first);
  EXPECT_EQ(u32_at(b, outer + 4), proc);
  EXPECT_EQ(u32_at(b, outer + 8), recs[6].first);
  EXPECT_EQ(u32_at(b, inner + 4), outer);
  EXPECT_EQ(u32_at(b, inner + 8), recs[5].first);
  // The procedure's values after parent, end and next.
  EXPECT_EQ(u32_at(b, proc + 16), 0x40u);
  EXPECT_EQ(u32_at(b, proc + 28), 0x1001u);
  EXPECT_EQ(u32_at(b, proc + 32), 0x100u);
  EXPECT_EQ(u16_at(b, proc + 36), 3u);
  EXPECT_EQ(b[proc + 38], 1u);
  EXPECT_EQ(b[proc + 39], 'f');
  // Ends are four bytes, length 2; a site without annotations too has room.
  EXPECT_EQ(u16_at(b, recs[5].first), 2u);
  EXPECT_EQ(u16_at(b, recs[7].first), 2u);
  // Kind 2, parent 4, end 4 and inlinee 4 make 14; with the length field that is 16 bytes, which
  // needs no padding.
  EXPECT_EQ(u16_at(b, inner), 14u);
  EXPECT_TRUE(s.scopes.empty());
}

TEST(CodeViewSymbols, LocationRecords) {
  pdb::symbol_stream s;
  // Given as section, offset, length, but stored as offset, section, length: 34 12 00 00, 03 00,
  // 20 00.
  const pdb::code_range c{3, 0x1234, 0x20};
  s.in_register(328, c);
  // The part's offset comes out as 8: the 0x1000 bit does not fit its field and is dropped.
  s.part_in_register(330, 0x1008, c);
  s.in_frame(-24, c);
  // Takes no range, so its record is just the kind and the offset, 6 bytes after the length field.
  s.in_frame_throughout(-8);
  s.through_register(334, c);
  EXPECT_EQ(hex(s.bytes.bytes),
            "0E 00 41 11 48 01 00 00 34 12 00 00 03 00 20 00 "
            "12 00 43 11 4A 01 00 00 08 00 00 00 34 12 00 00 03 00 20 00 "
            "0E 00 42 11 E8 FF FF FF 34 12 00 00 03 00 20 00 "
            "06 00 44 11 F8 FF FF FF "
            "12 00 45 11 4E 01 00 00 00 00 00 00 34 12 00 00 03 00 20 00");
}

TEST(CodeViewSymbols, NamedRecordsAndSections) {
  pdb::symbol_stream s;
  s.object_name("m");  // 4 + 4 + 2: padded to 12
  s.compiler(1, 0xD0, 1, 0, 0, "quorel");
  // Symbol records are padded with zeros, unlike type records, whose padding counts down F3 F2 F1.
  EXPECT_EQ(hex(std::span<const uint8_t>(s.bytes.bytes).first(12)), "0A 00 01 11 00 00 00 00 6D 00 00 00");
  const std::span<const uint8_t> c = std::span<const uint8_t>(s.bytes.bytes).subspan(12);
  EXPECT_EQ(u16_at(c, 2), 0x113Cu);
  EXPECT_EQ(u32_at(c, 4), 1u);
  EXPECT_EQ(u16_at(c, 8), 0xD0u);
  EXPECT_EQ(hex(c.subspan(10, 16)), "01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00");
  EXPECT_EQ(std::string(c.begin() + 26, c.begin() + 33), std::string("quorel\0", 7));

  // One S_SECTION per header: the name up to its first 0 byte, all eight.
  std::vector<uint8_t> headers(80, 0);
  std::memcpy(headers.data(), ".text", 5);
  // Eight characters fill the name field and leave no 0 byte, so a reader that looked only for a
  // terminator would run on into the virtual size.
  std::memcpy(headers.data() + 40, "/4567890", 8);
  headers[8] = 0x10;           // virtual size
  headers[12 + 1] = 0x30;      // virtual address 0x3000
  headers[36 + 3] = 0x60;      // characteristics
  pdb::symbol_stream t;
  t.sections(headers);
  const auto recs = records_of(t.bytes.bytes, 0);
  ASSERT_EQ(recs.size(), 2u);
  const std::span<const uint8_t> b(t.bytes.bytes);
  // 20 fixed bytes, ".text" with its terminator and 2 bytes of padding make 28; the length field
  // says 0x1A, which is 26.
  EXPECT_EQ(hex(b.first(28)), "1A 00 36 11 01 00 0C 00 00 30 00 00 10 00 00 00 00 00 00 60 2E 74 65 78 74 00 00 00");
  EXPECT_EQ(u16_at(b, recs[1].first + 4), 2u);
  EXPECT_EQ(std::string(b.begin() + recs[1].first + 20, b.begin() + recs[1].first + 29), std::string("/4567890\0", 9));
}

TEST(CodeViewLines, AnnotationOperands) {
  // Values up to 0x7F take one byte, up to 0x3FFF two bytes marked by the top bits 10, and larger
  // ones four bytes marked by 110. The rows sit on both sides of each limit.
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "00"},          {0x7F, "7F"},          {0x80, "80 80"},      {0x3FFF, "BF FF"},
      {0x4000, "C0 00 40 00"}, {0x1FFFFFFF, "DF FF FF FF"},
      // Past the 29 bits the format holds: the largest.
      {0x20000000, "DF FF FF FF"}, {0xFFFFFFFF, "DF FF FF FF"},
  };
  for (auto [value, bytes] : cases) {
    pdb::annotations a;
    a.put(value);
    EXPECT_EQ(hex(a.bytes.bytes), bytes) << value;
  }
  // The magnitude is doubled and the low bit holds the sign: -1 gives 1 * 2 + 1 = 3.
  EXPECT_EQ(pdb::signed_operand(-1), 3u);
  EXPECT_EQ(pdb::signed_operand(1), 2u);
  EXPECT_EQ(pdb::signed_operand(0), 0u);
  // A line step can share an operand with a code step in the low four bits: 2 * 16 + 5 = 0x25.
  EXPECT_EQ(pdb::signed_operand(1) * 16 + 5, 0x25u);
  // Doubled, this would be 0x1FFFFFFFF, past 32 bits; the result is all ones, which put() writes
  // as its largest operand.
  EXPECT_EQ(pdb::signed_operand(-int64_t(0xFFFFFFFF)), 0xFFFFFFFFu);
}

TEST(CodeViewLines, BlocksChecksumsAndSubsections) {
  binary::writer body;
  pdb::function_lines block(body);
  block.file = 8;
  block.line(0, 3, 5);
  block.line(0x10, 0xFFFFFF, 0xFFFF);
  // The header needs the count and size of the lines, so the block is written here: 12 bytes of
  // header, 2 * 8 of lines and 2 * 4 of columns make 0x24. The columns follow all the lines, and
  // bit 31 is set above each 24-bit line number.
  block.flush();
  EXPECT_TRUE(block.pending.empty());
  EXPECT_EQ(hex(body.bytes),
            "08 00 00 00 02 00 00 00 24 00 00 00 "
            "00 00 00 00 03 00 00 80 10 00 00 00 FF FF FF 80 "
            "05 00 00 00 FF FF 00 00");

  pdb::file_checksums sums;
  EXPECT_EQ(sums.file(1), 0u);
  // What comes back is the byte offset of the 8-byte entry, not its index; line blocks name their
  // file by this value.
  EXPECT_EQ(sums.file(9), 8u);
  EXPECT_EQ(hex(sums.bytes.bytes), "01 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00");
  pdb::inlinee_lines in;
  in.add(0x1000, 8, 12);
  EXPECT_EQ(in.count, 1u);
  EXPECT_EQ(hex(in.bytes.bytes), "00 00 00 00 00 10 00 00 08 00 00 00 0C 00 00 00");

  binary::writer w;
  const std::vector<uint8_t> odd = {1, 2, 3, 4, 5};
  // 8 bytes of header and 5 of payload are padded to 16, while the length field keeps the unpadded
  // 5.
  EXPECT_EQ(pdb::subsection(w, 0xF4, odd), 16u);
  EXPECT_EQ(hex(w.bytes), "F4 00 00 00 05 00 00 00 01 02 03 04 05 00 00 00");

  // A drive letter and colon are enough without a slash, and the empty and one-character paths are
  // too short to hold them.
  for (auto [path, absolute] : {std::pair{"/a/b", true}, std::pair{"\\\\srv\\x", true}, std::pair{"C:x.quorel", true},
                                std::pair{"src/a.quorel", false}, std::pair{"", false}, std::pair{"a", false}})
    EXPECT_EQ(pdb::is_absolute(path), absolute) << path;
}

}  // namespace
