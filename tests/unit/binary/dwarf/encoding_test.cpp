// The DWARF encoders byte by byte: LEB128 at the edges of each byte, the
// string sections, the unit and list headers, the padding of frame
// entries, frame advances, the line-number opcodes; and a line table read
// back by llvm-dwarfdump.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../elf/tools.h"
#include "binary/dwarf/encoding.h"
#include "binary/dwarf/frames.h"
#include "binary/dwarf/lines.h"
#include "binary/elf/image.h"

namespace {

using bytes = std::vector<uint8_t>;

// Each byte carries seven bits, lowest first, and its top bit says that more follow. 300 is 2 *
// 128 + 44, so it gives 0x2C with the top bit set, 0xAC, then 0x02. The 64-bit maximum fills nine
// bytes with 63 bits and leaves one bit for a tenth.
TEST(DwarfEncoding, UnsignedLeb) {
  const std::pair<uint64_t, bytes> cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {63, {0x3F}},
      {64, {0x40}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x80, 0x80, 0x01}},
      {std::numeric_limits<uint64_t>::max(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& [value, expected] : cases) {
    binary::writer w;
    dwarf::uleb(w, value);
    EXPECT_EQ(w.bytes, expected) << value;
    // The size is computed without writing, so it has to agree with the encoder at each byte
    // boundary.
    EXPECT_EQ(dwarf::uleb_size(value), expected.size()) << value;
  }
}

// Bit 6 of the last byte is the sign, so a value can need a byte more than its magnitude suggests.
// 64 as a lone 0x40 would read back as -64, hence 0xC0, 0x00. For -65 the low seven bits are 0x3F,
// giving 0xBF, and the remaining -1 gives 0x7F.
TEST(DwarfEncoding, SignedLeb) {
  const std::pair<int64_t, bytes> cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {-1, {0x7F}},
      {63, {0x3F}},
      {64, {0xC0, 0x00}},
      {-64, {0x40}},
      {-65, {0xBF, 0x7F}},
      {127, {0xFF, 0x00}},
      {128, {0x80, 0x01}},
      {-128, {0x80, 0x7F}},
      {-129, {0xFF, 0x7E}},
      {-16, {0x70}},
      {std::numeric_limits<int64_t>::max(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
      {std::numeric_limits<int64_t>::min(), {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}},
  };
  for (const auto& [value, expected] : cases) {
    binary::writer w;
    dwarf::sleb(w, value);
    EXPECT_EQ(w.bytes, expected) << value;
  }
}

// An offset counts the terminating zeros: "main" takes bytes 0 to 4, so the empty text gets a zero
// of its own at 5 instead of sharing the one at 4. Asking again returns the first offset and adds
// nothing.
TEST(DwarfEncoding, StringTableKeepsOneCopyOfEachText) {
  dwarf::string_table t;
  EXPECT_EQ(t.offset_of("main"), 0u);
  EXPECT_EQ(t.offset_of(""), 5u);
  EXPECT_EQ(t.offset_of("x"), 6u);
  EXPECT_EQ(t.offset_of("main"), 0u);
  EXPECT_EQ(t.offset_of(""), 5u);
  EXPECT_EQ(t.bytes.bytes, (bytes{'m', 'a', 'i', 'n', 0, 0, 'x', 0}));
  EXPECT_EQ(t.at, (std::vector<uint32_t>{0, 5, 6}));
}

TEST(DwarfEncoding, HeadersAndAbbreviations) {
  binary::writer w;
  w.byte(0xEE);
  // The value returned is the position of the length word, here 1 because of the byte before it,
  // and end_length needs it to fill that word in. The length leaves out its own four bytes:
  // version 2, unit type 1, address size 1, abbreviation offset 4 and the one content byte make 9.
  const uint64_t unit = dwarf::begin_unit(w);
  EXPECT_EQ(unit, 1u);
  w.byte(0x42);
  dwarf::end_length(w, unit);
  EXPECT_EQ(w.bytes, (bytes{0xEE, 9, 0, 0, 0, 5, 0, 1, 8, 0, 0, 0, 0, 0x42}));

  binary::writer l;
  // An empty list section still has a length of 8: version 2, address size 1, segment selector
  // size 1 and an entry count of 4.
  dwarf::end_length(l, dwarf::begin_lists(l));
  EXPECT_EQ(l.bytes, (bytes{8, 0, 0, 0, 5, 0, 8, 0, 0, 0, 0, 0}));

  binary::writer a;
  const uint64_t pairs[] = {0x03, 0x0E, 0x3F, 0x19, 0x88, 0x0B};  // an attribute above 127
  // The code and both halves of a pair are LEB128, so 200 becomes 0xC8, 0x01 and 0x88 becomes
  // 0x88, 0x01. The flag becomes the children byte 1, and a pair of zeros closes the list.
  dwarf::abbreviation(a, 200, 0x2E, true, pairs);
  EXPECT_EQ(a.bytes, (bytes{0xC8, 0x01, 0x2E, 1, 0x03, 0x0E, 0x3F, 0x19, 0x88, 0x01, 0x0B, 0, 0}));
}

TEST(DwarfFrames, EntriesArePaddedToEightBytes) {
  // Bytes already written after the length word, and the padding expected.
  const std::pair<uint32_t, uint32_t> cases[] = {{4, 0}, {5, 7}, {11, 1}, {12, 0}, {0, 4}};
  for (const auto& [written, padding] : cases) {
    binary::writer w;
    w.byte(0xAA);  // the entry need not start at 0
    const uint64_t at = dwarf::begin_length(w);
    for (uint32_t i = 0; i < written; i++) w.byte(0x11);
    dwarf::end_entry(w, at);
    EXPECT_EQ(w.length() - 1, 4 + written + padding) << written;
    // The multiple of eight is counted from the length word, not from the start of the buffer.
    // With 5 bytes written, 4 + 5 = 9 is padded by 7 to 16, and the stored length is 12.
    EXPECT_EQ((w.length() - at) % 8, 0u) << written;
    EXPECT_EQ(w.get_u32(at), written + padding) << written;
  }
}

// The data alignment factor is -8, the byte 0x78, so the saved offset 1 for register 16 means 8
// bytes below the CFA. The head and instructions take 20 bytes with the length word, and four
// zeros, which are no-ops, bring that to 24 and the length to 0x14.
TEST(DwarfFrames, CieAndFdeHeads) {
  binary::writer w;
  const uint64_t cie = dwarf::begin_cie(w);
  dwarf::cfa_def_cfa(w, 7, 8);
  dwarf::cfa_offset(w, 16, 1);
  dwarf::end_entry(w, cie);
  EXPECT_EQ(w.bytes, (bytes{0x14, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 8, 0, 1, 0x78, 16, 0x0C, 7, 8, 0x90, 1,
                            0, 0, 0, 0}));
  binary::writer f;
  const uint64_t fde = dwarf::begin_fde(f, 0, 0x401000, 0x30);
  dwarf::end_entry(f, fde);
  EXPECT_EQ(f.length(), 24u);
  // The length and the CIE pointer take four bytes each, which puts the start address at 8 and the
  // range at 16. These 24 bytes need no padding.
  EXPECT_EQ(f.get_u64(8), 0x401000u);
  EXPECT_EQ(f.get_u64(16), 0x30u);
}

TEST(DwarfFrames, AdvancesTakeTheShortestForm) {
  struct advance {
    uint64_t from, to;
    bytes expected;
  };
  const advance cases[] = {
      {5, 5, {}},
      {9, 5, {}},
      {0, 1, {0x41}},
      {0, 0x3F, {0x7F}},
      {0, 0x40, {0x02, 0x40}},
      {0x10, 0x10F, {0x02, 0xFF}},
      {0, 0x100, {0x03, 0x00, 0x01}},
      {0, 0xFFFF, {0x03, 0xFF, 0xFF}},
      {0, 0x10000, {0x04, 0x00, 0x00, 0x01, 0x00}},
  };
  for (const advance& c : cases) {
    binary::writer w;
    uint64_t at = c.from;
    // The position is passed by reference and moved to the target, so successive calls encode
    // differences. A target at or before it writes nothing and leaves it alone. Differences up to
    // 0x3F fit in the opcode itself; larger ones take an operand of one, two or four bytes.
    dwarf::cfa_advance(w, at, c.to);
    EXPECT_EQ(w.bytes, c.expected) << c.from << " to " << c.to;
    EXPECT_EQ(at, std::max(c.from, c.to));
  }
  binary::writer w;
  // A register up to 63 fits in the low six bits of the opcode, 0x80 + 3 = 0x83. Register 70 takes
  // the extended opcode 0x05 with the number as an operand.
  dwarf::cfa_offset(w, 3, 3);
  dwarf::cfa_offset(w, 70, 2);  // past what the one-byte form can name
  dwarf::cfa_same_value(w, 6);
  dwarf::cfa_def_cfa_register(w, 6);
  dwarf::cfa_def_cfa_offset(w, 16);
  dwarf::cfa_remember_state(w);
  dwarf::cfa_restore_state(w);
  EXPECT_EQ(w.bytes, (bytes{0x83, 3, 0x05, 70, 2, 0x08, 6, 0x0D, 6, 0x0E, 16, 0x0A, 0x0B}));
}

TEST(DwarfLines, RowsWriteWhatChanged) {
  dwarf::line_program p;
  p.begin(0x401000);
  const bytes set_address = {0x00, 0x09, 0x02, 0x00, 0x10, 0x40, 0, 0, 0, 0, 0};
  EXPECT_EQ(p.bytes.bytes, set_address);
  p.row(1, 1, 0, 0, false);  // nothing changed: a copy only
  p.row(1, 1, 0, 6, false);  // the address only
  p.row(1, 1, 0, 6, false);  // the same offset: a copy only
  p.row(2, 3, 5, 4, true);   // file, column, line; an offset below: no advance
  // The address stayed at 6 through the row given offset 4, so reaching 10 takes an advance of 4.
  // The line goes from 3 back to 1, and -2 is 0x7E as a signed LEB128.
  p.row(2, 1, 5, 10, false);
  p.end(10);
  bytes expected = set_address;
  const bytes rest = {0x01,                                                    // copy
                      0x02, 6, 0x01,                                           // advance 6, copy
                      0x01,                                                    // copy
                      0x04, 2, 0x05, 5, 0x03, 2, 0x0A, 0x01,                   // file 2, column 5, line +2, prologue end
                      0x03, 0x7E, 0x02, 4, 0x01,                               // line -2, advance 4
                      0x00, 0x01, 0x01};                                       // end of sequence, at the length
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(p.bytes.bytes, expected);

  dwarf::line_program none;
  none.begin(0x2000);
  none.end(0x21);
  // The 11 bytes skipped are the set-address opcode. The advance to the end must come before the
  // end of the sequence, which otherwise would close at the start address.
  EXPECT_EQ(bytes(none.bytes.bytes.begin() + 11, none.bytes.bytes.end()), (bytes{0x02, 0x21, 0x00, 0x01, 0x01}));
}

// The line table in a file of its own, as llvm-dwarfdump reads it.
TEST(DwarfLines, TableHeaderNamesFoldersAndFiles) {
  // Two files share the folder "/a", and "/x.quorel" lies in the root. The paths without a leading
  // slash keep their whole text as the name and refer to folder 0, the build folder.
  const std::vector<std::string> paths = {"/a/b.quorel", "/a/c.quorel", "/x.quorel", "C:\\work\\w.quorel",
                                          "rel/r.quorel"};
  dwarf::string_table line_strings;
  dwarf::line_program p;
  p.begin(0x401000);
  // File numbers count the paths from 1, so 3 is "/x.quorel"; entry 0 of the table repeats the
  // first path.
  p.row(3, 7, 2, 0, false);
  p.end(4);
  binary::writer line;
  // This call also fills line_strings, so it must run before the string section below takes its
  // bytes.
  dwarf::write_line_table(line, "/build", paths, line_strings, p.bytes.bytes);

  // Four bytes of code at 0x401000 match the range the line program covers, from begin to end(4).
  const uint8_t code[4] = {0x90, 0x90, 0x90, 0xC3};
  elf::image image;
  image.entry = 0x401000;
  image.segments.push_back({.name = ".text", .address = 0x401000, .offset = 0x1000, .data = code, .size = 4,
                            .flags = elf::reads | elf::executes});
  image.sections.push_back({.name = ".debug_line", .kind = elf::section_kind::progbits, .data = std::move(line)});
  image.sections.push_back({.name = ".debug_line_str",
                            .kind = elf::section_kind::progbits,
                            .data = line_strings.bytes,
                            .align = 1,
                            .flags = 0x30,
                            .entry = 1});
  elf_tools::scratch dir;
  const std::string path = dir.path("lines");
  ASSERT_TRUE(elf_tools::write(path, image.file()));

  const std::string dump = elf_tools::run("llvm-dwarfdump --debug-line " + path).out;
  const char* expected[] = {
      "include_directories[  0] = \"/build\"",
      "include_directories[  1] = \"/a\"",
      "include_directories[  2] = \"/\"",
      "file_names[  0]:\n           name: \"b.quorel\"\n      dir_index: 1",
      "file_names[  1]:\n           name: \"b.quorel\"\n      dir_index: 1",
      "file_names[  2]:\n           name: \"c.quorel\"\n      dir_index: 1",
      "file_names[  3]:\n           name: \"x.quorel\"\n      dir_index: 2",
      R"(file_names[  4]:
           name: "C:\\work\\w.quorel"
      dir_index: 0)",
      "file_names[  5]:\n           name: \"rel/r.quorel\"\n      dir_index: 0",
      "0x0000000000401000      7      2      3   0             0  is_stmt",
      "0x0000000000401004      7      2      3   0             0  is_stmt end_sequence",
  };
  for (const char* e : expected) EXPECT_NE(dump.find(e), std::string::npos) << e << "\n" << dump;
  // The fragments above can't reveal surplus entries, so the first index past each table must be
  // absent: three folders, and five paths plus entry 0.
  EXPECT_EQ(dump.find("include_directories[  3]"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("file_names[  6]"), std::string::npos) << dump;
  const elf_tools::ran verified = elf_tools::run("llvm-dwarfdump --verify --debug-line " + path);
  EXPECT_EQ(verified.status, 0) << verified.out;
}

}  // namespace
