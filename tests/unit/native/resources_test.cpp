// The resources of a Windows build: which `--icon` files are read and
// kept, what is said of the others, the version resource that does not fit,
// and the section made from the build's options.

#include "native/native/resources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../binary/elf/tools.h"
#include "../binary/pe/icon_files.h"
#include "binary/pe/resources.h"
#include "binary/pe/version.h"

namespace {

using icon_files::ico;
using icon_files::png;
using icon_files::text_of;

// Checks how the `--icon` files and the version options of a Windows build end up in its resource
// section. The first test writes files into a scratch folder, runs lists of paths over them and
// compares the result, the messages and the kept bytes. The next two try the 16-bit limits on icon
// images and on the version resource from both sides. The last one reads the section's directories
// back by byte offset.
struct icon_case {
  const char* what;
  std::vector<std::string> paths;  // "@" stands for the scratch folder
  bool read;
  std::string told;  // likewise
  std::vector<std::string> kept;  // names of the files whose bytes are kept
};

TEST(ReadIcons, KeepsUsableFilesAndSaysWhyOthersAreNot) {
  elf_tools::scratch dir;
  ASSERT_FALSE(dir.dir.empty());
  const std::string at = dir.dir + "/";
  // An ASSERT in here only leaves the lambda: a file that can't be written marks the test as
  // failed, but the lines after the call still run.
  auto file = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(elf_tools::write(at + name, bytes));
  };
  file("ok.png", png(256, 256));
  file("big.png", png(257, 16));
  file("two.ico", ico({{16, 16, 0, 1, 32, {1, 2}}, {32, 32, 0, 1, 32, {3}}}));
  file("junk.bin", {'h', 'e', 'l', 'l', 'o'});
  // The entry promises three image bytes; with the last one dropped, the image ends one byte past
  // the end of the file.
  std::vector<uint8_t> cut = ico({{16, 16, 0, 1, 32, {1, 2, 3}}});
  cut.pop_back();
  file("cut.ico", cut);
  ASSERT_EQ(mkdir((at + "folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((at + "pipe").c_str(), 0644), 0);
  // One byte past the most an icon file may be, with no blocks behind it.
  {
    FILE* f = std::fopen((at + "huge.ico").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(truncate((at + "huge.ico").c_str(), off_t(native::icon_file_most + 1)), 0);
  }
  // 22 is the 6-byte header plus one 16-byte entry, so the image starts right behind its
  // directory. Zeros pad the file to exactly the limit, which must still be read.
  file("largest.ico", [] {
    std::vector<uint8_t> b = icon_files::ico_entry(22, 1, 1);
    b.resize(native::icon_file_most, 0);
    return b;
  }());

  const std::string left_out =
      "quorel: the icon @big.png is 257x16, larger than a Windows icon's images, at most 256x256, so it's left out\n";
  // An image left out for its size doesn't make the call fail, but a failure stops the walk: in
  // the third case `nothing.png` gets no message and `ok.png` isn't kept.
  const std::vector<icon_case> cases = {
      {"no icons", {}, true, "", {}},
      {"a PNG too large among good files", {"@ok.png", "@big.png", "@two.ico"}, true, left_out,
       {"ok.png", "two.ico"}},
      {"a failure stops at its file", {"@big.png", "@junk.bin", "@nothing.png", "@ok.png"}, false,
       left_out + "quorel: the icon @junk.bin is neither a PNG nor an icon file\n", {}},
      {"the files before a failure are kept", {"@two.ico", "@cut.ico"}, false,
       "quorel: the icon @cut.ico is cut short, or its images aren't where it says\n", {"two.ico"}},
      {"an empty path", {"@ok.png", ""}, false, "quorel: `` is no path to an icon\n", {"ok.png"}},
      {"a missing file", {"@nothing.png"}, false, "quorel: the icon @nothing.png could not be read: there is no such file\n", {}},
      {"a path through a file", {"@ok.png/x"}, false,
       "quorel: the icon @ok.png/x could not be read: there is no such file\n", {}},
      {"a folder", {"@folder"}, false, "quorel: the icon @folder could not be read: it is not a regular file\n", {}},
      // Opening a pipe for reading would wait for a writer.
      {"a pipe", {"@pipe"}, false, "quorel: the icon @pipe could not be read: it is not a regular file\n", {}},
      {"a file past the most", {"@huge.ico"}, false,
       "quorel: the icon @huge.ico is larger than 64 MiB, far more than an icon file needs, so it isn't read\n", {}},
      {"a file of the most", {"@largest.ico"}, true, "", {"largest.ico"}},
      {"a control character in the path", {"@no\nsuch\x1b.png"}, false,
       "quorel: the icon @no\\nsuch\\x1b.png could not be read: there is no such file\n", {}},
  };
  // The search goes on behind the inserted folder, so an `@` in the scratch folder's own name
  // isn't replaced again.
  auto rooted = [&](std::string s) {
    for (size_t p = s.find('@'); p != std::string::npos; p = s.find('@', p + at.size())) s.replace(p, 1, at);
    return s;
  };
  for (const icon_case& c : cases) {
    std::vector<std::string> paths;
    for (const std::string& p : c.paths) paths.push_back(rooted(p));
    // The views point into the strings of `paths`, so it must be filled before they are made and
    // stay unchanged until the call is over.
    std::vector<std::string_view> views(paths.begin(), paths.end());
    std::vector<std::string> icons;
    std::string told;
    EXPECT_EQ(native::read_icons(views, icons, told), c.read) << c.what;
    EXPECT_EQ(told, rooted(c.told)) << c.what;
    ASSERT_EQ(icons.size(), c.kept.size()) << c.what;
    for (size_t i = 0; i < icons.size(); i++)
      EXPECT_TRUE(icons[i] == platform::read_file(at + c.kept[i]).value_or("-")) << c.what << ": " << c.kept[i];
  }
}

TEST(ReadIcons, NoMoreImagesThanOneGroupLists) {
  elf_tools::scratch dir;
  ASSERT_FALSE(dir.dir.empty());
  // 65535 entries that all name the same byte, and one more image after.
  std::vector<uint8_t> many;
  icon_files::little(many, 0, 2);
  icon_files::little(many, 1, 2);
  icon_files::little(many, 0xFFFF, 2);
  // The first byte behind the directory: 6 + 16 * 65535 = 1048566.
  const uint64_t byte_at = 6 + 16 * uint64_t(0xFFFF);
  // Each entry takes 16 bytes: 16x16 pixels, one plane and 32 bits in the first eight, then a
  // length of 1 and the shared offset. The file stays at about 1 MiB that way.
  for (uint32_t i = 0; i < 0xFFFF; i++) {
    many.insert(many.end(), {16, 16, 0, 0, 1, 0, 32, 0});
    icon_files::little(many, 1, 4);
    icon_files::little(many, byte_at, 4);
  }
  many.push_back(0x77);
  ASSERT_TRUE(elf_tools::write(dir.path("many.ico"), many));
  ASSERT_TRUE(elf_tools::write(dir.path("one.png"), png(8, 8)));
  const std::string many_path = dir.path("many.ico"), one_path = dir.path("one.png");
  const std::vector<std::string_view> paths = {many_path, one_path};
  std::vector<std::string> icons;
  std::string told;
  // 65535 + 1 = 65536 images: the second file is refused, and the first one stays in `icons`.
  EXPECT_FALSE(native::read_icons(paths, icons, told));
  EXPECT_EQ(told, "quorel: the icon " + one_path +
                      " brings the icons to 65536 images, more than the 65535 a Windows executable's icon group "
                      "lists\n");
  EXPECT_EQ(icons.size(), 1u);
  icons.clear();
  told.clear();
  EXPECT_TRUE(native::read_icons(std::vector<std::string_view>{many_path}, icons, told));
  EXPECT_EQ(told, "");
}

TEST(VersionFits, OnlyWhatItsSixteenBitLengthHolds) {
  std::string told;
  EXPECT_TRUE(native::version_fits("app.exe", "", "", told));
  EXPECT_TRUE(native::version_fits("app.exe", "App", "1.0.0", told));
  EXPECT_TRUE(native::version_fits("app.exe", std::string(16000, 'x'), "", told));
  EXPECT_EQ(told, "");
  const std::string title(17000, 'x');
  // The number in the message is taken from the real resource, and the check below makes sure that
  // this title is in fact too long.
  const uint64_t size = pe::version_resource("app.exe", title, "").size();
  ASSERT_GT(size, 0xFFFFu);
  EXPECT_FALSE(native::version_fits("app.exe", title, "", told));
  EXPECT_EQ(told, "quorel: the version resource of `--title`, `--semv` and the executable's name would take " +
                      std::to_string(size) +
                      " bytes, more than the 65535 a Windows executable's version resource holds\n");
}

// Reads four bytes little-endian, so 00 90 00 00 gives 0x9000. It checks no bounds: `at + 3` must
// lie within the vector.
uint32_t u32_at(const std::vector<uint8_t>& b, uint64_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(BuildResources, SectionFromTheBuildOptions) {
  native::build_options o;
  o.output = "out/app.exe";
  o.windows = true;
  o.windowed = true;
  EXPECT_TRUE(native::resource_section(o, 0x9000).empty()) << "windowed alone has no resources";

  // Icons alone: two kinds (icon, group), three icon ids in one group.
  o.icons = {text_of(png(32, 32)), text_of(ico({{16, 16, 0, 1, 32, {1}}, {0, 0, 0, 1, 32, {2, 3}}}))};
  std::vector<uint8_t> b = native::resource_section(o, 0x9000);
  ASSERT_GE(b.size(), 40u);
  // A directory has a 16-byte header with the count of its id entries at 14, then entries of 8
  // bytes, an id and an offset. The two kinds are thus at 16 and 24.
  EXPECT_EQ(b[14], 2);
  EXPECT_EQ(u32_at(b, 16), pe::icon_resource);
  EXPECT_EQ(u32_at(b, 24), pe::icon_group_resource);
  // The top bit of the offset says that it leads to another directory; the position is in the
  // other 31.
  const uint32_t icons_dir = u32_at(b, 20) & 0x7FFFFFFF;
  EXPECT_EQ(b[icons_dir + 14], 3);
  for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(u32_at(b, icons_dir + 16 + 8 * i), i + 1);

  // A version alone: one kind, the version resource in U.S. English.
  o.icons.clear();
  o.semv = "1.0";
  b = native::resource_section(o, 0x9000);
  ASSERT_GE(b.size(), 24u);
  EXPECT_EQ(b[14], 1);
  EXPECT_EQ(u32_at(b, 16), pe::version_resource_kind);
  const std::vector<uint8_t> version = pe::version_resource("out/app.exe", "", "1.0");
  // Root, kind and language directories of one entry each, one data entry.
  EXPECT_EQ(u32_at(b, 24 + 24 + 16 + 4), 72u);
  // Three directories of 24 bytes put the data entry at 72; it takes 16 bytes, so the data starts
  // at 88. The entry holds an address, 0x9000 + 88 = 0x9058, not a position in the section.
  EXPECT_EQ(u32_at(b, 72), 0x9000u + 88);
  EXPECT_EQ(u32_at(b, 76), version.size());
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 88, b.end()), version);
}

}  // namespace
