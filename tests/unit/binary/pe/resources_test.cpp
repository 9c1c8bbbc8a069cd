// The resource section: its directories and data entries at the offsets
// the three-level form gives, the icon group made from icon images, and
// the section inside a PE image read back by llvm-readobj.

#include "binary/pe/resources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../elf/tools.h"
#include "binary/pe/version.h"
#include "icon_files.h"

namespace {

using icon_files::ico;
using icon_files::png;

// Reads four bytes, lowest first, each widened before its shift so that a high top byte, as in the
// 0x80000000 offset words below, stays unsigned. The caller must keep `at + 3` inside the bytes.
uint32_t u32_at(const std::vector<uint8_t>& b, uint64_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t u16_at(const std::vector<uint8_t>& b, uint64_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// A directory at `at` read back: its numbered entries (id, offset word).
std::vector<std::pair<uint32_t, uint32_t>> directory_at(const std::vector<uint8_t>& b, uint64_t at) {
  // The first twelve bytes of a directory are expected to be zero here, and the checks run
  // wherever a test reads a directory, so a wrong offset usually fails at this point too.
  EXPECT_EQ(u32_at(b, at), 0u);
  EXPECT_EQ(u32_at(b, at + 4), 0u);
  EXPECT_EQ(u32_at(b, at + 8), 0u);
  EXPECT_EQ(u16_at(b, at + 12), 0);  // no named entries
  std::vector<std::pair<uint32_t, uint32_t>> out;
  // The count of numbered entries is at 14, and the entries of 8 bytes start at 16. An offset word
  // with its top bit set leads to another directory, one without it to a data entry.
  for (uint32_t i = 0; i < u16_at(b, at + 14); i++)
    out.emplace_back(u32_at(b, at + 16 + 8 * i), u32_at(b, at + 20 + 8 * i));
  return out;
}

using entries = std::vector<std::pair<uint32_t, uint32_t>>;

// One PNG icon and a version block: three kinds, one id and one language each.
pe::resources png_and_version(const std::vector<uint8_t>& image) {
  pe::icon_group g;
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one.
  EXPECT_EQ(g.add(image), pe::icon_read::added);
  pe::resources set;
  set.add_icon(g);
  set.add(pe::version_resource_kind, 1, pe::us_english, pe::version_resource("demo.exe", "Demo", "1.2.3"));
  return set;
}

TEST(ResourceSection, DirectoriesAndEntriesOfThreeKinds) {
  const std::vector<uint8_t> image = png(32, 32);
  const pe::resources set = png_and_version(image);
  constexpr uint32_t rva = 0x7000;
  // The section needs its own RVA because data entries hold RVAs, while the directories count from
  // the section's start.
  const std::vector<uint8_t> b = set.bytes(rva);

  // A directory takes 16 bytes and 8 for each entry. The root has three, so the kind directories
  // start at 40 and follow each other by 24: 40, 64, 88. The language directories come after all
  // of them, at 112, 136 and 160, and the data entries at 184.
  EXPECT_EQ(directory_at(b, 0), (entries{{3, 0x80000000u + 40}, {14, 0x80000000u + 64}, {16, 0x80000000u + 88}}));
  EXPECT_EQ(directory_at(b, 40), (entries{{1, 0x80000000u + 112}}));
  EXPECT_EQ(directory_at(b, 64), (entries{{1, 0x80000000u + 136}}));
  EXPECT_EQ(directory_at(b, 88), (entries{{1, 0x80000000u + 160}}));
  EXPECT_EQ(directory_at(b, 112), (entries{{0, 184}}));
  EXPECT_EQ(directory_at(b, 136), (entries{{0, 200}}));
  EXPECT_EQ(directory_at(b, 160), (entries{{0x409, 216}}));

  // The data entries, in (kind, id, language) order; the bytes from 232.
  std::vector<uint64_t> sizes;
  // Three data entries of 16 bytes, at 184, 200 and 216, which puts the first resource bytes at
  // 232.
  for (uint64_t e = 184; e <= 216; e += 16) {
    const uint32_t at = u32_at(b, e) - rva;
    EXPECT_GE(at, 232u);
    EXPECT_EQ(at % 8, 0u);
    EXPECT_EQ(u32_at(b, e + 8), 0u);
    EXPECT_EQ(u32_at(b, e + 12), 0u);
    sizes.push_back(u32_at(b, e + 4));
  }
  EXPECT_EQ(u32_at(b, 184) - rva, 232u);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 232, b.begin() + 232 + image.size()), image);
  EXPECT_EQ(sizes[0], image.size());
  // The icon group is a header of 6 bytes and 14 for its one image.
  EXPECT_EQ(sizes[1], 6u + 14u);
  EXPECT_EQ(sizes[2], pe::version_resource("demo.exe", "Demo", "1.2.3").size());
  const uint32_t version_at = u32_at(b, 216) - rva;
  // The version block was added last, and no padding follows it.
  EXPECT_EQ(version_at + sizes[2], b.size());
  // The block opens with three 16-bit words, so its key, "VS_VERSION_INFO" in UTF-16, begins at 6.
  EXPECT_EQ(u16_at(b, version_at + 6), 'V');
}

TEST(ResourceSection, IconGroupOfEveryImage) {
  pe::icon_group g;
  ASSERT_EQ(g.add(png(48, 48)), pe::icon_read::added);
  ASSERT_EQ(g.add(ico({{0, 0, 0, 1, 32, std::vector<uint8_t>(9, 0x5A)}, {16, 16, 16, 1, 4, {1, 2, 3}}})),
            pe::icon_read::added);
  pe::resources set;
  set.add_icon(g);
  ASSERT_EQ(set.entries.size(), 4u);
  // The icons are numbered from 1 in the order of the group's images, whichever file each came
  // from.
  for (uint32_t i = 0; i < 3; i++) {
    EXPECT_EQ(set.entries[i].kind, pe::icon_resource);
    EXPECT_EQ(set.entries[i].id, i + 1);
    EXPECT_EQ(set.entries[i].language, 0u);
    EXPECT_EQ(set.entries[i].size, g.images[i].size);
  }
  // The group sorts behind its icons, kind 14 after kind 3. This index holds something else once
  // the second group is added below.
  const pe::resource_entry& group = set.entries[3];
  EXPECT_EQ(group.kind, pe::icon_group_resource);
  EXPECT_EQ(group.id, 1u);
  ASSERT_EQ(group.size, 6u + 3 * 14);
  const std::vector<uint8_t> dir(set.data.bytes.begin() + group.at, set.data.bytes.begin() + group.at + group.size);
  // Three words: 0, the type 1, and the count of images.
  EXPECT_EQ(std::vector<uint8_t>(dir.begin(), dir.begin() + 6), (std::vector<uint8_t>{0, 0, 1, 0, 3, 0}));
  struct group_entry {
    uint8_t width, height, colors;
    uint16_t planes, bits;
    uint32_t size;
    // An entry here ends with the id of the icon resource, where an icon file's entry has a
    // four-byte offset. That makes it 14 bytes instead of 16.
    uint16_t id;
  };
  // 256 is written as 0 again.
  const group_entry want[] = {
      {48, 48, 0, 1, 32, uint32_t(png(48, 48).size()), 1}, {0, 0, 0, 1, 32, 9, 2}, {16, 16, 16, 1, 4, 3, 3}};
  for (uint32_t i = 0; i < 3; i++) {
    const uint64_t at = 6 + 14 * i;
    EXPECT_EQ(dir[at], want[i].width) << i;
    EXPECT_EQ(dir[at + 1], want[i].height) << i;
    EXPECT_EQ(dir[at + 2], want[i].colors) << i;
    EXPECT_EQ(dir[at + 3], 0) << i;
    EXPECT_EQ(u16_at(dir, at + 4), want[i].planes) << i;
    EXPECT_EQ(u16_at(dir, at + 6), want[i].bits) << i;
    EXPECT_EQ(u32_at(dir, at + 8), want[i].size) << i;
    EXPECT_EQ(u16_at(dir, at + 12), want[i].id) << i;
  }
  // A second group numbers its icons on from the first's.
  pe::icon_group more;
  ASSERT_EQ(more.add(png(16, 16)), pe::icon_read::added);
  set.add_icon(more);
  // Entries are kept in order of kind, so the new icon takes index 3, ahead of both groups, and
  // the first group has moved on.
  EXPECT_EQ(set.entries[3].kind, pe::icon_resource);
  EXPECT_EQ(set.entries[3].id, 4u);
}

TEST(ResourceSection, ASecondResourceOfTheSameKeyReplacesTheFirst) {
  pe::resources set;
  set.add(16, 1, 0x409, std::vector<uint8_t>{1, 2, 3});
  set.add(3, 1, 0, std::vector<uint8_t>{4});
  set.add(16, 1, 0x409, std::vector<uint8_t>{7, 7});
  ASSERT_EQ(set.entries.size(), 2u);
  // The three byte strings begin at 0, 8 and 16, each at a multiple of 8. Kind 3 sorts first, so
  // index 1 is the replaced resource, and it now points at the newest bytes.
  EXPECT_EQ(set.entries[1].at, 16u);
  const std::vector<uint8_t> b = set.bytes(0x1000);
  // Two kinds of one entry each: directories to 16 + 16 + 2 * (24 + 24),
  // data entries at 128 and 144, the bytes from 160.
  EXPECT_EQ(directory_at(b, 0), (entries{{3, 0x80000000u + 32}, {16, 0x80000000u + 56}}));
  // The language directories are at 80 and 104. The second belongs to kind 16 and leads to the
  // second data entry.
  EXPECT_EQ(directory_at(b, 104), (entries{{0x409, 144}}));
  EXPECT_EQ(u32_at(b, 144), 0x1000u + 160 + 16);
  EXPECT_EQ(u32_at(b, 148), 2u);
  // The first one's bytes are still there, unreferenced.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 160, b.begin() + 163), (std::vector<uint8_t>{1, 2, 3}));
  // The data is 16 + 2 bytes long, the two bytes of the replacement being last.
  EXPECT_EQ(b.size(), 160u + 18);
}

TEST(ResourceSection, SeveralIdsAndLanguagesOfOneKind) {
  pe::resources set;
  // Added out of order on purpose: the directories must be sorted by id and then by language,
  // while the bytes keep the order of the calls.
  set.add(6, 9, 0x409, std::vector<uint8_t>{1});
  set.add(6, 2, 0x407, std::vector<uint8_t>{2});
  set.add(6, 9, 0x40C, std::vector<uint8_t>{3});
  set.add(6, 9, 0x407, std::vector<uint8_t>{4});
  const std::vector<uint8_t> b = set.bytes(0);
  // Root 24, one kind directory of two ids (32), language directories of
  // one and three entries (24 and 40): data entries from 120.
  EXPECT_EQ(directory_at(b, 0), (entries{{6, 0x80000000u + 24}}));
  EXPECT_EQ(directory_at(b, 24), (entries{{2, 0x80000000u + 56}, {9, 0x80000000u + 80}}));
  EXPECT_EQ(directory_at(b, 56), (entries{{0x407, 120}}));
  EXPECT_EQ(directory_at(b, 80), (entries{{0x407, 136}, {0x409, 152}, {0x40C, 168}}));
  const uint64_t bytes_at = 184;
  const uint8_t want[] = {2, 4, 1, 3};
  // With an RVA of 0 the word in a data entry is directly an index into the section. In sorted
  // order the entries lead to the bytes 2, 4, 1 and 3.
  for (uint32_t j = 0; j < 4; j++) EXPECT_EQ(b[u32_at(b, 120 + 16 * j)], want[j]) << j;
  // Id 2 comes first in the directories but was added second, so its byte is at 184 + 8.
  EXPECT_EQ(u32_at(b, 120), bytes_at + 8);
}

TEST(ResourceSection, IdRunsWithinKindRuns) {
  // Both lists hold the indexes at which a new run starts among 8 sorted entries. The kind run
  // from 4 has no successor, so the total ends it: ids start at 4 and 6 in it, which makes 2. The
  // run from 0 to 3 has the starts 0, 1 and 2.
  const std::vector<uint32_t> kinds = {0, 3, 4};
  const std::vector<uint32_t> ids = {0, 1, 2, 3, 4, 6};
  EXPECT_EQ(pe::names_within(kinds, ids, 0, 8), 3u);
  EXPECT_EQ(pe::names_within(kinds, ids, 1, 8), 1u);
  EXPECT_EQ(pe::names_within(kinds, ids, 2, 8), 2u);
}

// A PE32+ image of the header page and one ".rsrc" section at RVA 0x1000,
// enough for a reader of resources.
std::vector<uint8_t> image_around(const std::vector<uint8_t>& section) {
  constexpr uint32_t rva = 0x1000;
  // Rounded up to whole pages: 5000 bytes of section give a raw size of 8192.
  const uint32_t raw = uint32_t((section.size() + 4095) / 4096 * 4096);
  std::vector<uint8_t> f(4096, 0);
  // Writes into the header page only, so every offset plus its length has to stay within 4096. It
  // must run before the section is appended.
  auto put = [&](uint64_t at, uint64_t v, int n) {
    for (int i = 0; i < n; i++) f[at + i] = uint8_t(v >> (8 * i));
  };
  put(0, 'M' | 'Z' << 8, 2);
  put(0x3C, 0x40, 4);
  put(0x40, 'P' | 'E' << 8, 4);
  put(0x44, 0x8664, 2);
  put(0x46, 1, 2);
  put(0x54, 240, 2);
  put(0x56, 0x23, 2);
  put(0x58, 0x20B, 2);
  put(0x60, raw, 4);
  put(0x68, rva, 4);
  put(0x70, 0x400000, 8);
  put(0x78, 4096, 4);
  put(0x7C, 4096, 4);
  put(0x80, 6, 2);
  put(0x88, 6, 2);
  put(0x90, rva + raw, 4);
  put(0x94, 4096, 4);
  put(0x9C, 3, 2);
  put(0xC4, 16, 4);
  // Data directories take 8 bytes each from 0xC8, and number 2 is the one for resources. Its size
  // is the section's own, without the padding.
  put(0xC8 + 8 * 2, rva, 4);
  put(0xC8 + 8 * 2 + 4, section.size(), 4);
  const uint64_t h = 0x148;
  // The three bytes after ".rsrc" stay zero from the page's first fill and end the name.
  for (int i = 0; i < 5; i++) f[h + i] = uint8_t(".rsrc"[i]);
  put(h + 8, section.size(), 4);
  put(h + 12, rva, 4);
  put(h + 16, raw, 4);
  put(h + 20, 4096, 4);
  put(h + 36, 0x40000040, 4);
  f.insert(f.end(), section.begin(), section.end());
  // The padding up to the raw size comes after the section's bytes, so that the file is as long as
  // its header says.
  f.resize(4096 + raw, 0);
  return f;
}

// What llvm-readobj lists of one resource: the path of ids through the
// three levels and the data entry, with the bytes it found there.
struct listed {
  std::string kind;
  uint32_t id = 0, language = 0;
  uint64_t rva = 0, size = 0;
  std::vector<uint8_t> bytes;
  // Compares every field, the RVA included, so a caller that does not care about the RVA has to
  // set it to the same value on both sides.
  bool operator==(const listed&) const = default;
};

std::vector<listed> resources_listed(const std::string& text) {
  std::vector<listed> out;
  // One record is reused for all resources. A line that stands above several of them, such as the
  // type over two icons, therefore still applies to the later ones.
  listed now;
  bool in_data = false;
  size_t from = 0;
  auto number_after = [](const std::string& line, const std::string& label) {
    // Base 0 accepts both decimal and 0x numbers. The label must be in the line, which the callers
    // make sure of by testing the line's start first.
    return std::strtoull(line.c_str() + line.find(label) + label.size(), nullptr, 0);
  };
  while (from < text.size()) {
    size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    const std::string line = text.substr(from, to - from);
    from = to + 1;
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    const std::string l = line.substr(first);
    if (in_data) {
      // A parenthesis alone on its line closes the bytes and completes the record.
      if (l == ")") {
        in_data = false;
        out.push_back(now);
        continue;
      }
      // "0010: 89504E47 0D0A1A0A ...  |text|": the words are bytes in file order.
      const std::string hex = l.substr(l.find(':') + 1, l.find('|') - l.find(':') - 1);
      for (size_t i = 0; i + 1 < hex.size(); i++) {
        // Moves one place at a space and two after a pair of digits, so the gaps between words
        // never split a byte: "89504E47 0D0A" gives 89, 50, 4E, 47, 0D, 0A.
        if (hex[i] == ' ' || hex[i + 1] == ' ') continue;
        now.bytes.push_back(uint8_t(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        i++;
      }
    } else if (l.rfind("Type: ", 0) == 0) {
      // Takes the word after the label up to the next space, leaving out the id that follows it.
      now.kind = l.substr(6, l.find(' ', 6) - 6);
    } else if (l.rfind("Name: (ID ", 0) == 0) {
      now.id = uint32_t(number_after(l, "(ID "));
    } else if (l.rfind("Language: (ID ", 0) == 0) {
      now.language = uint32_t(number_after(l, "(ID "));
    } else if (l.rfind("DataRVA: ", 0) == 0) {
      now.rva = number_after(l, "DataRVA: ");
    } else if (l.rfind("DataSize: ", 0) == 0) {
      now.size = number_after(l, "DataSize: ");
    } else if (l == "Data (") {
      in_data = true;
      // The bytes of the resource before are still in the reused record and would otherwise run
      // into this one's.
      now.bytes.clear();
    }
  }
  return out;
}

TEST(ResourceSection, ReadBackByLlvmReadobj) {
  pe::icon_group g;
  const std::vector<uint8_t> first = png(32, 32);
  const std::vector<uint8_t> second = ico({{0, 0, 0, 1, 32, std::vector<uint8_t>(70, 0x3C)}});
  ASSERT_EQ(g.add(first), pe::icon_read::added);
  ASSERT_EQ(g.add(second), pe::icon_read::added);
  pe::resources set;
  set.add_icon(g);
  // The first version block is replaced; only the second is listed.
  set.add(pe::version_resource_kind, 1, pe::us_english, pe::version_resource("old.exe", "", "0.1"));
  const std::vector<uint8_t> version = pe::version_resource("out/demo.exe", "Demo", "1.2.3");
  set.add(pe::version_resource_kind, 1, pe::us_english, version);
  constexpr uint32_t rva = 0x1000;
  const std::vector<uint8_t> section = set.bytes(rva);

  // llvm-readobj comes with Debian's `llvm`, under its plain name or with
  // its version after it.
  std::string readobj = elf_tools::run("command -v llvm-readobj || command -v llvm-readobj-14").out;
  while (!readobj.empty() && readobj.back() == '\n') readobj.pop_back();
  if (readobj.find('\n') != std::string::npos) readobj.erase(readobj.find('\n'));
  if (readobj.empty()) GTEST_SKIP() << "llvm-readobj is not installed";
  elf_tools::scratch dir;
  ASSERT_FALSE(dir.dir.empty());
  const std::string path = dir.path("demo.exe");
  ASSERT_TRUE(elf_tools::write(path, image_around(section)));
  const elf_tools::ran r = elf_tools::run("'" + readobj + "' --coff-resources '" + path + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Total Number of Resources: 4"), std::string::npos) << r.out;
  const std::vector<listed> got = resources_listed(r.out);
  ASSERT_EQ(got.size(), 4u) << r.out;

  // Two icons sort before the group, so it is at index 2, and the version block follows at 3.
  const pe::resource_entry& group = set.entries[2];
  const std::vector<uint8_t> group_bytes(set.data.bytes.begin() + group.at,
                                         set.data.bytes.begin() + group.at + group.size);
  // The RVAs are left at 0 here and checked by range in the loop. Language 1033 is 0x409 in
  // decimal.
  const std::vector<listed> want = {
      {"ICON", 1, 0, 0, first.size(), first},
      {"ICON", 2, 0, 0, 70, std::vector<uint8_t>(70, 0x3C)},
      {"GROUP_ICON", 1, 0, 0, group_bytes.size(), group_bytes},
      {"VERSIONINFO", 1, 1033, 0, version.size(), version},
  };
  for (size_t i = 0; i < want.size(); i++) {
    listed seen = got[i];
    // Every resource's bytes lie in the section at a multiple of 8.
    EXPECT_GE(seen.rva, rva) << i;
    EXPECT_EQ((seen.rva - rva) % 8, 0u) << i;
    // The end is held against the section's own size, as the padded page behind it would hide
    // bytes that run over.
    EXPECT_LE(seen.rva - rva + seen.size, section.size()) << i;
    seen.rva = 0;
    EXPECT_EQ(seen, want[i]) << i;
  }
}

}  // namespace
