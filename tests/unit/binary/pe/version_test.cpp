// The version resource read back block by block: the numbers `--semv`
// gives, the strings and their order, the lengths of nested blocks, and
// UTF-16 made from any bytes.

#include "binary/pe/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The bytes are joined little-endian, lowest first, so n = 2 reads bytes 8 to 11. Nothing checks
// the range: the caller must hold at least 4 * n + 4 bytes.
uint32_t word(const std::vector<uint8_t>& v, size_t n) {
  return uint32_t(v[4 * n]) | uint32_t(v[4 * n + 1]) << 8 | uint32_t(v[4 * n + 2]) << 16 | uint32_t(v[4 * n + 3]) << 24;
}

// Each pair of written bytes becomes one unit, low byte first. The bound `i + 1 < size` keeps an
// empty buffer from being read, and an odd last byte would be dropped.
std::vector<uint16_t> units(std::string_view text) {
  binary::writer w;
  pe::put_utf16(w, text);
  std::vector<uint16_t> out;
  for (size_t i = 0; i + 1 < w.bytes.size(); i += 2) out.push_back(uint16_t(w.bytes[i] | w.bytes[i + 1] << 8));
  return out;
}

TEST(VersionResource, Utf16OfAnyBytes) {
  struct utf_case {
    const char* what;
    std::string text;
    std::vector<uint16_t> want;  // the zero unit included
  };
  // Two kinds of failure differ in how many units they give. A sequence cut short is replaced byte
  // by byte, so F0 9F 98 gives three FFFD. A complete sequence whose number is a surrogate or past
  // U+10FFFF is consumed whole and gives one FFFD. For a pair, U+1F600 less 0x10000 is 0xF600: its
  // top ten bits, 0x3D, give D83D and its low ten, 0x200, give DE00. C3 before "A" gives 3 << 6 |
  // 1 = 0xC1, which swallows the letter.
  const std::vector<utf_case> cases = {
      {"nothing", "", {0}},
      {"ASCII", "Ab", {'A', 'b', 0}},
      {"two bytes", "\xC3\xA9", {0xE9, 0}},
      {"three bytes", "\xE2\x82\xAC", {0x20AC, 0}},
      {"outside the basic plane", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00, 0}},
      {"the last code point", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF, 0}},
      {"a stray continuation byte", "a\x80z", {'a', 0xFFFD, 'z', 0}},
      {"a byte from F8 up", "\xF8\xFF", {0xFFFD, 0xFFFD, 0}},
      {"a lead byte cut short at the end", "a\xE2\x82", {'a', 0xFFFD, 0xFFFD, 0}},
      {"a four-byte lead with two bytes left", "\xF0\x9F\x98", {0xFFFD, 0xFFFD, 0xFFFD, 0}},
      // Continuation bytes are not checked: the sequence takes what follows.
      {"a lead byte before ASCII", "\xC3" "Az", {0x0C1, 'z', 0}},
      {"a high surrogate on its own", "\xED\xA0\x80", {0xFFFD, 0}},
      {"a low surrogate on its own", "\xED\xBF\xBF" "x", {0xFFFD, 'x', 0}},
      {"past U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0}},
      {"the largest four-byte number", "\xF7\xBF\xBF\xBF", {0xFFFD, 0}},
  };
  for (const utf_case& c : cases) EXPECT_EQ(units(c.text), c.want) << c.what;
}

// The numbers as version_of reads them and as the fixed file information
// of the resource carries them: file and product version, flags.
TEST(VersionResource, NumbersOfTheVersionText) {
  struct semv_case {
    const char* semv;
    uint16_t major, minor, patch;
    bool prerelease;
  };
  // A part too large for 16 bits is held at 65535 and not wrapped, even with twenty digits. An
  // empty part counts as 0, as in "1..3", and a fourth part is ignored. Text that does not start
  // with a digit gives all zeros, and a comma ends the numbers.
  const std::vector<semv_case> cases = {
      {"1.2.3-rc1", 1, 2, 3, true}, {"2", 2, 0, 0, false},      {"1.2.3.4", 1, 2, 3, false},
      {"v1.2", 0, 0, 0, false},     {"70000.1", 65535, 1, 0, false}, {"1..3", 1, 0, 3, false},
      {"1.2-beta.3", 1, 2, 0, true}, {"", 0, 0, 0, false},       {"99999999999999999999.7", 65535, 7, 0, false},
      {"3,4", 3, 0, 0, false},
  };
  // The fixed information follows the 6-byte header and the key
  // "VS_VERSION_INFO" with its zero unit, padded to 40.
  constexpr uint64_t fixed_at = 40;
  for (const semv_case& c : cases) {
    const pe::version_numbers v = pe::version_of(c.semv);
    EXPECT_EQ(v.major, c.major) << c.semv;
    EXPECT_EQ(v.minor, c.minor) << c.semv;
    EXPECT_EQ(v.patch, c.patch) << c.semv;
    EXPECT_EQ(v.prerelease, c.prerelease) << c.semv;
    const std::vector<uint8_t> bytes = pe::version_resource("a.exe", "A", c.semv);
    // 52 bytes are thirteen 32-bit words. The place 40 comes from 6 + 2 * 16 = 38, rounded up to a
    // multiple of 4.
    const std::vector<uint8_t> fixed(bytes.begin() + fixed_at, bytes.begin() + fixed_at + 52);
    const uint32_t high = uint32_t(c.major) << 16 | c.minor, low = uint32_t(c.patch) << 16;
    EXPECT_EQ(word(fixed, 0), 0xFEEF04BDu) << c.semv;
    EXPECT_EQ(word(fixed, 2), high) << c.semv;
    EXPECT_EQ(word(fixed, 3), low) << c.semv;
    EXPECT_EQ(word(fixed, 4), high) << c.semv;
    EXPECT_EQ(word(fixed, 5), low) << c.semv;
    EXPECT_EQ(word(fixed, 7), c.prerelease ? 2u : 0u) << c.semv;
  }
}

TEST(VersionResource, NamesFromTheOutputPath) {
  struct name_case {
    const char* output;
    const char* file;
    const char* stem;
  };
  // Both kinds of slash end a directory. Only the last dot of the file name starts the extension,
  // so "c.tar.exe" keeps "c.tar", and dots in directory names do not count. A name whose only dot
  // comes first has an empty stem.
  const std::vector<name_case> cases = {
      {"out/demo.exe", "demo.exe", "demo"}, {"C:\\apps\\demo.exe", "demo.exe", "demo"},
      {"demo", "demo", "demo"},             {"a.b/c.tar.exe", "c.tar.exe", "c.tar"},
      {".hidden", ".hidden", ""},           {"x/demo.exe.d/run", "run", "run"},
  };
  for (const name_case& c : cases) {
    EXPECT_EQ(pe::file_name_of(c.output), c.file) << c.output;
    EXPECT_EQ(pe::stem_of(pe::file_name_of(c.output)), c.stem) << c.output;
  }
}

// One block of the resource as read back.
struct block {
  // Counted from the start of the resource, not from the parent block, so that alignment can be
  // checked on it directly.
  uint64_t offset = 0;
  std::string key;
  uint16_t type = 0;
  std::vector<uint8_t> value;  // bytes of a binary value
  std::u16string text;         // units of a text value, the zero unit left out
  // Counted in 16-bit units with the zero unit for text (type 1), but in bytes for a binary value.
  uint16_t value_length = 0;
  uint64_t length = 0;
  std::vector<block> children;
  // The first byte after the block. Padding before a following sibling lies outside it.
  uint64_t end() const { return offset + length; }
};

// Reads the block at `at`, every key, value and child at the 4-byte places
// the layout gives.
block read_block(const std::vector<uint8_t>& b, uint64_t at) {
  // Places past the end read as zero, so a wrong length in the resource ends the loops below and
  // fails an expectation instead of reading outside the vector.
  auto u16 = [&](uint64_t i) { return i + 1 < b.size() ? uint16_t(b[i] | b[i + 1] << 8) : uint16_t(0); };
  block out;
  out.offset = at;
  EXPECT_EQ(at % 4, 0u);
  out.length = u16(at);
  out.value_length = u16(at + 2);
  out.type = u16(at + 4);
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in a
  // function that returns a block.
  EXPECT_LE(out.end(), b.size());
  at += 6;
  while (at + 1 < out.end() && u16(at) != 0) {
    out.key += char(u16(at));
    at += 2;
  }
  // Steps over the zero unit, then rounds up to 4. For "Translation" in a block at 0 the key ends
  // at 6 + 22 = 28, the zero unit at 30, and the value starts at 32.
  at = (at + 2 + 3) / 4 * 4;
  if (out.type == 1) {
    for (uint64_t i = 0; i + 1 < out.value_length; i++) out.text += char16_t(u16(at + 2 * i));
    if (out.value_length != 0) {
      EXPECT_EQ(u16(at + 2 * (out.value_length - 1)), 0) << out.key;
    }
    // The length of a text is in units, so it is doubled to move on in bytes.
    at += 2 * uint64_t(out.value_length);
  } else {
    out.value.assign(b.begin() + at, b.begin() + std::min<uint64_t>(at + out.value_length, b.size()));
    at += out.value_length;
  }
  at = (at + 3) / 4 * 4;
  while (at < out.end() && out.length != 0) {
    out.children.push_back(read_block(b, at));
    // A child of length zero would leave `at` where it is, and the loop would read the same child
    // forever.
    if (out.children.back().length == 0) break;
    at = (out.children.back().end() + 3) / 4 * 4;
  }
  return out;
}

using strings = std::vector<std::pair<std::string, std::u16string>>;

// Walks from the root to its first child, to the first table in it, and collects that table's
// strings in stored order. `at` throws when a level is missing, which fails the test instead of
// reading a block that is not there.
strings strings_of(const block& root) {
  strings out;
  for (const block& s : root.children.at(0).children.at(0).children) out.emplace_back(s.key, s.text);
  return out;
}

TEST(VersionResource, BlocksOfATitleAndVersion) {
  const std::vector<uint8_t> bytes = pe::version_resource("out/demo.exe", "Demo Tool", "1.2.3-rc1");
  const block root = read_block(bytes, 0);
  EXPECT_EQ(root.key, "VS_VERSION_INFO");
  EXPECT_EQ(root.length, bytes.size());
  EXPECT_EQ(root.type, 0);
  // Fatal, because `word` below would otherwise read past a shorter value.
  ASSERT_EQ(root.value.size(), 52u);
  const std::vector<uint32_t> fixed = {0xFEEF04BD, 0x00010000, 0x00010002, 0x00030000, 0x00010002, 0x00030000, 0x3F,
                                       2,          0x00040004, 1,          0,          0,          0};
  for (size_t i = 0; i < fixed.size(); i++) EXPECT_EQ(word(root.value, i), fixed[i]) << "word " << i;

  ASSERT_EQ(root.children.size(), 2u);
  const block& info = root.children[0];
  EXPECT_EQ(info.key, "StringFileInfo");
  EXPECT_EQ(info.type, 1);
  ASSERT_EQ(info.children.size(), 1u);
  const block& table = info.children[0];
  EXPECT_EQ(table.key, "040904B0");
  EXPECT_EQ(table.type, 1);
  const strings want = {
      {"FileDescription", u"Demo Tool"}, {"FileVersion", u"1.2.3-rc1"}, {"InternalName", u"demo"},
      {"OriginalFilename", u"demo.exe"}, {"ProductName", u"Demo Tool"}, {"ProductVersion", u"1.2.3-rc1"},
  };
  // The strings are compared as a sequence, so their order is checked along with their contents.
  EXPECT_EQ(strings_of(root), want);
  for (const block& s : table.children) {
    EXPECT_EQ(s.type, 1) << s.key;
    EXPECT_EQ(s.value_length, s.text.size() + 1) << s.key;
    // From its first byte to the end of its value, with no padding after.
    EXPECT_EQ(s.length, (6 + 2 * (s.key.size() + 1) + 3) / 4 * 4 + 2 * s.value_length) << s.key;
  }
  // The string table and StringFileInfo end where the last String ends.
  EXPECT_EQ(table.end(), table.children.back().end());
  EXPECT_EQ(info.end(), table.end());

  const block& vars = root.children[1];
  EXPECT_EQ(vars.key, "VarFileInfo");
  EXPECT_EQ(vars.offset % 4, 0u);
  ASSERT_EQ(vars.children.size(), 1u);
  const block& translation = vars.children[0];
  EXPECT_EQ(translation.key, "Translation");
  EXPECT_EQ(translation.type, 0);
  EXPECT_EQ(translation.value_length, 4);
  // The same pair of numbers as in the key "040904B0", 0x0409 and 0x04B0, here as two
  // little-endian 16-bit values.
  EXPECT_EQ(translation.value, (std::vector<uint8_t>{0x09, 0x04, 0xB0, 0x04}));
  EXPECT_EQ(translation.end(), bytes.size());
  EXPECT_EQ(vars.end(), bytes.size());
}

TEST(VersionResource, WhatATitleOrVersionAloneGives) {
  // With an empty version, FileVersion and ProductVersion are left out altogether and not stored
  // as empty strings.
  const block titled = read_block(pe::version_resource("demo", "Ünïcode \xF0\x9F\x98\x80", ""), 0);
  EXPECT_EQ(strings_of(titled), (strings{{"FileDescription", u"\u00DCn\u00EFcode \U0001F600"},
                                         {"InternalName", u"demo"},
                                         {"OriginalFilename", u"demo"},
                                         {"ProductName", u"\u00DCn\u00EFcode \U0001F600"}}));
  for (size_t i = 2; i <= 7; i++) EXPECT_EQ(word(titled.value, i), i == 6 ? 0x3Fu : 0u) << "word " << i;

  // With an empty title, the stem of the output name stands in for it, in both FileDescription and
  // ProductName.
  const block versioned = read_block(pe::version_resource("bin/tool.exe", "", "2"), 0);
  EXPECT_EQ(strings_of(versioned), (strings{{"FileDescription", u"tool"},
                                            {"FileVersion", u"2"},
                                            {"InternalName", u"tool"},
                                            {"OriginalFilename", u"tool.exe"},
                                            {"ProductName", u"tool"},
                                            {"ProductVersion", u"2"}}));
  EXPECT_EQ(word(versioned.value, 2), 0x00020000u);
  EXPECT_EQ(word(versioned.value, 7), 0u);

  // An output named from its "." on has an empty stem: a lone zero unit.
  const block hidden = read_block(pe::version_resource(".profile", "", "1.0"), 0);
  // Index 2, because a version is given: FileDescription and FileVersion come before it.
  const block& internal = hidden.children.at(0).children.at(0).children.at(2);
  EXPECT_EQ(internal.key, "InternalName");
  EXPECT_EQ(internal.value_length, 1);
  EXPECT_EQ(internal.text, u"");
  EXPECT_EQ(hidden.length, pe::version_resource(".profile", "", "1.0").size());
}

}  // namespace
