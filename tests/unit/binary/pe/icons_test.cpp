// What an icon group makes of PNG and icon files: which files it takes,
// which it refuses and why, and the images and bytes it keeps.

#include "binary/pe/icons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "icon_files.h"

namespace {

using icon_files::ico;
using icon_files::ico_entry;
using icon_files::png;

// One row of the table below: `read` is what add() must return for `file`, `images` is how many
// images the group must hold after that one call, and `what` is printed when either check fails.
struct file_case {
  const char* what;
  std::vector<uint8_t> file;
  pe::icon_read read;
  size_t images;
};

TEST(IconGroup, TakesOrRefusesEachKindOfFile) {
  std::vector<uint8_t> short_png = png(16, 16);
  // A PNG's height ends at byte 24: 8 of signature, 4 of length, 4 of chunk type, 4 of width and 4
  // of height. At 23 bytes the last byte of the height is gone.
  short_png.resize(23);
  std::vector<uint8_t> cut_ico = ico({{16, 16, 0, 1, 32, std::vector<uint8_t>(40, 1)}});
  // The file was 6 + 16 + 40 = 62 bytes. Its entry still claims 40 bytes from offset 22, so the
  // image now ends one byte outside.
  cut_ico.pop_back();
  std::vector<uint8_t> too_many = ico({{16, 16, 0, 1, 32, {1, 2, 3}}});
  // Byte 4 is the low byte of the count. Two entries need 6 + 2 * 16 = 38 bytes, while the file
  // has 25.
  too_many[4] = 2;  // two entries claimed, one present (and its bytes)
  std::vector<uint8_t> no_entries = ico({});
  // Several rows sit on either side of a limit: 256 is taken and 257 refused. The PNG of 300 by 0
  // is wrong in two ways and fixes the order of the checks, since a zero size is reported before a
  // size that is too large.
  const std::vector<file_case> cases = {
      {"a 256 by 256 PNG", png(256, 256), pe::icon_read::added, 1},
      {"a 1 by 1 PNG", png(1, 1), pe::icon_read::added, 1},
      {"a PNG 257 wide", png(257, 16), pe::icon_read::too_large, 0},
      {"a PNG 257 high", png(16, 257), pe::icon_read::too_large, 0},
      {"a PNG of 23 bytes", short_png, pe::icon_read::broken, 0},
      {"a PNG whose first chunk is no header", png(16, 16, "IDAT"), pe::icon_read::broken, 0},
      {"a PNG 0 wide", png(0, 16), pe::icon_read::broken, 0},
      {"a PNG 0 high and too wide", png(300, 0), pe::icon_read::broken, 0},
      {"a 5-byte file", {0, 0, 1, 0, 1}, pe::icon_read::unknown, 0},
      {"an empty file", {}, pe::icon_read::unknown, 0},
      {"a cursor file (type 2)", {0, 0, 2, 0, 1, 0}, pe::icon_read::unknown, 0},
      {"a reserved word not 0", {1, 0, 1, 0, 1, 0}, pe::icon_read::unknown, 0},
      {"the PNG signature cut to 7 bytes", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}, pe::icon_read::unknown, 0},
      {"an icon file of no images", no_entries, pe::icon_read::broken, 0},
      {"more entries than the directory holds", too_many, pe::icon_read::broken, 0},
      {"an image running one byte past the end", cut_ico, pe::icon_read::broken, 0},
      {"an image of 0 bytes", ico_entry(22, 0, 4), pe::icon_read::broken, 0},
      {"an image ending exactly at the end", ico_entry(22, 4, 4), pe::icon_read::added, 1},
      // Offset and size that wrap to 0x10 in 32 bits, inside the file.
      {"an offset and size past 4 GiB together", ico_entry(0xFFFFFFF0u, 0x20, 40), pe::icon_read::broken, 0},
  };
  for (const file_case& c : cases) {
    pe::icon_group g;
    EXPECT_EQ(g.add(c.file), c.read) << c.what;
    EXPECT_EQ(g.images.size(), c.images) << c.what;
    // A refused file must leave no bytes behind either, or a later file's images would follow data
    // that no image refers to.
    if (c.images == 0) {
      EXPECT_EQ(g.data.length(), 0u) << c.what;
    }
  }
}

TEST(IconGroup, KeepsEveryImageOfItsFilesInOrder) {
  const std::vector<uint8_t> first = png(48, 32);
  const std::vector<uint8_t> second = ico({
      {0, 0, 0, 1, 32, {1, 2, 3, 4, 5}},  // 0 stands for 256
      {16, 24, 16, 1, 4, {9, 8, 7}},
  });
  // Both files go into one group, so the PNG is image 0 and the two images of the icon file follow
  // as 1 and 2.
  pe::icon_group g;
  ASSERT_EQ(g.add(first), pe::icon_read::added);
  ASSERT_EQ(g.add(second), pe::icon_read::added);
  ASSERT_EQ(g.images.size(), 3u);

  const pe::icon_image& p = g.images[0];
  EXPECT_EQ(p.width, 48u);
  EXPECT_EQ(p.height, 32u);
  // The PNG brings no directory entry of its own, so the group must supply these three values.
  EXPECT_EQ(p.colors, 0);
  EXPECT_EQ(p.planes, 1);
  EXPECT_EQ(p.bits, 32);
  // A PNG is kept as the whole file, signature included, not as its pixel data alone.
  EXPECT_EQ(std::vector<uint8_t>(g.bytes_of(p).begin(), g.bytes_of(p).end()), first);

  const pe::icon_image& big = g.images[1];
  EXPECT_EQ(big.width, 256u);
  EXPECT_EQ(big.height, 256u);
  EXPECT_EQ(std::vector<uint8_t>(g.bytes_of(big).begin(), g.bytes_of(big).end()),
            (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  const pe::icon_image& small = g.images[2];
  EXPECT_EQ(small.width, 16u);
  EXPECT_EQ(small.height, 24u);
  EXPECT_EQ(small.colors, 16);
  EXPECT_EQ(small.bits, 4);
  EXPECT_EQ(std::vector<uint8_t>(g.bytes_of(small).begin(), g.bytes_of(small).end()), (std::vector<uint8_t>{9, 8, 7}));
  // The images are 45, 5 and 3 bytes long, so these offsets hold only if the group pads between
  // them.
  for (const pe::icon_image& i : g.images) EXPECT_EQ(i.at % 8, 0u);
}

TEST(IconGroup, ReadsAPngSizeFromItsHeader) {
  // 70000 needs more than 16 bits and is far over the 256 that add() allows: reading a size
  // applies no limit of its own.
  const pe::png_size s = pe::png_size_of(png(70000, 3));
  EXPECT_EQ(s.width, 70000u);
  EXPECT_EQ(s.height, 3u);
  EXPECT_TRUE(pe::is_png(png(1, 1)));
  EXPECT_FALSE(pe::is_png(ico_entry(22, 1, 1)));
}

}  // namespace
