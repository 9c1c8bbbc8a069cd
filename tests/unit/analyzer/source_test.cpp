#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "analyzer/source.h"

using namespace analyzer;

namespace {
std::vector<u32> starts_of(const source& s) { const column<u32>& starts = s.line_starts();
  return {starts.begin(), starts.end()}; }
}  // namespace

TEST(Source, MarksAndCarriageReturns) {
  struct row {
    std::string in, text;
    std::vector<u32> lines;
  } rows[] = {
      {"\xEF\xBB\xBF", "", {0}},
      {"a\xEF\xBB\xBF", "a\xEF\xBB\xBF", {0}},
      {"\xEF\xBB\xBFx\r\ny", "x\ny", {0, 2}},
      {"a\r\nb", "a\nb", {0, 2}},
      {"a\rb", "a\rb", {0}},
      {"a\r", "a\r", {0}},
      {"\r\n\r\n\r", "\n\n\r", {0, 1, 2}},
      {"", "", {0}},
      {"x\n", "x\n", {0, 2}},
  };
  for (auto& r : rows) {
    source s = source::from("t.quorel", r.in);
    EXPECT_EQ(s.text, r.text) << r.in;
    EXPECT_EQ(starts_of(s), r.lines) << r.in;
  }
}

TEST(Source, PlaceOf) {
  source s = source::from("t", "ab\ncd");
  struct row {
    u32 offset, line, col;
  } rows[] = {{0, 1, 1}, {1, 1, 2}, {2, 1, 3}, {3, 2, 1}, {5, 2, 3}, {9, 2, 7}};
  for (auto& r : rows) EXPECT_EQ(s.place_of(r.offset), (place{r.line, r.col})) << r.offset;
  source t = source::from("t", "x\n");
  EXPECT_EQ(t.place_of(2), (place{2, 1}));
  source u = source::from("t", "\xC3\xA9z");
  EXPECT_EQ(u.place_of(2), (place{1, 3}));
}

TEST(Source, Lexemes) {
  source s = source::from("t", "hello");
  EXPECT_EQ(s.make_lexeme(1, 3), "ell");
  EXPECT_EQ(s.make_lexeme(3, 10), "lo");
  EXPECT_EQ(s.make_lexeme(5, 1), "");
  EXPECT_EQ(s.make_lexeme(50, 1), "");
}

TEST(Source, LineScansAgree) {
  std::mt19937 rng(7);
  const char alphabet[] = {'a', '\n', '\r', ' ', 'x', '\n'};
  for (int round = 0; round < 400; ++round) {
    std::string text(rng() % 200, ' ');
    for (char& c : text) c = alphabet[rng() % sizeof alphabet];
    column<u32> a, b, c;
    bool ra = line_scan::bytes(text, a), rb = line_scan::words(text, b), rc = line_scan::wide(text, c);
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(ra, rc);
    ASSERT_EQ(std::vector<u32>(a.begin(), a.end()), std::vector<u32>(b.begin(), b.end()));
    ASSERT_EQ(std::vector<u32>(a.begin(), a.end()), std::vector<u32>(c.begin(), c.end()));
  }
}

TEST(Source, OpenCutsAndDropsTheMark) {
  auto path = std::filesystem::temp_directory_path() / ("quorel_source_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".quorel");
  std::string body = "\xEF\xBB\xBF" + std::string(97, 'q');
  {
    std::ofstream(path, std::ios::binary) << body;
  }
  std::string p = path.string();
  source whole = source::open(p);
  EXPECT_EQ(whole.text.size(), 97u);
  source cut = source::open(p, 10);
  EXPECT_EQ(cut.text, std::string(7, 'q'));
  std::filesystem::remove(path);
  source missing = source::open(p);
  EXPECT_EQ(missing.text, "");
  EXPECT_EQ(starts_of(missing), std::vector<u32>{0});
  EXPECT_FALSE(missing.too_large);
}

TEST(Source, TextsOf4GiBAreRefused) {
  // The text is never read: its size alone refuses it.
  std::string_view huge(reinterpret_cast<const char*>(16), text_limit);
  testing::internal::CaptureStderr();
  source s = source::from("big.quorel", huge);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(s.too_large);
  EXPECT_EQ(s.text, "");
  EXPECT_EQ(starts_of(s), std::vector<u32>{0});
  EXPECT_EQ(said, "quorel: `big.quorel` is not read, since a source file must be smaller than 4 GiB\n");

  // A sparse file of that size on disk is refused the same way.
  auto path = std::filesystem::temp_directory_path() / "quorel_huge_source.quorel";
  std::error_code ec;
  { std::ofstream(path, std::ios::binary) << 'x'; }
  std::filesystem::resize_file(path, text_limit, ec);
  if (ec) GTEST_SKIP() << "no sparse file here";
  testing::internal::CaptureStderr();
  source f = source::open(path.string());
  said = testing::internal::GetCapturedStderr();
  std::filesystem::remove(path, ec);
  EXPECT_TRUE(f.too_large);
  EXPECT_EQ(f.text, "");
  EXPECT_NE(said.find("must be smaller than 4 GiB"), std::string::npos);
}

TEST(Source, PrintablePathsEscapeControlBytesOnly) {
  const std::pair<std::string, std::string> rows[] = {
      {"lib/a b/main.quorel", "lib/a b/main.quorel"},
      {"a\\n\xC3\xA9~.quorel", "a\\n\xC3\xA9~.quorel"},  // a backslash and UTF-8 stay
      {"line\nfeed.quorel", "line\\nfeed.quorel"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"\t\r\x01\x1f\x7f", "\\t\\r\\x01\\x1f\\x7f"},
      {"", ""},
  };
  for (const auto& [path, printed] : rows) EXPECT_EQ(printable_path(path), printed) << printed;
}
