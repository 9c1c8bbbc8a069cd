/*
 * Loads source texts from memory and from files and checks what comes out: the bytes kept, the
 * line starts, and places and slices taken by offset. Offsets refer to the normalised text, after
 * a leading mark is dropped and CRLF pairs are folded, not to the file's bytes. File tests write a
 * temporary file, open it and usually delete its name before checking, so the text has to stay
 * readable without it. The later tests follow where the bytes live, whether in the string, a
 * caller's scratch string or a mapping, and check that moves and page release change nothing a
 * reader sees. Input that can't be used must still give an empty text with one line start at 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "analyzer/source.h"
#include "../resident.h"

using namespace analyzer;

namespace {
// Copies the column into a vector so that it can be compared with a literal list. The first entry
// is 0 even for an empty text.
std::vector<u32> starts_of(const source& s) { const column<u32>& starts = s.line_starts();
  return {starts.begin(), starts.end()}; }
}  // namespace

// Only a mark at the very start is dropped, and only a `\r` directly before `\n`; a lone `\r`
// stays and starts no line. The mark, `x`, `\r\n`, `y` become `x\ny`, so the second line starts at
// 2, though `y` was byte 6 of the input. A final newline opens an empty line at the text's length.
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

// Lines and columns count from 1, and columns count bytes, so `z` after a two-byte letter is at
// column 3. A newline belongs to the line it ends. An offset past the end isn't clamped: 9 is
// measured from the last line's start at 3, giving column 9 - 3 + 1 = 7.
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
  // The arguments are an offset and a length. A length that runs over is cut at the text's end,
  // and a start at or past the end gives an empty lexeme.
  EXPECT_EQ(s.make_lexeme(1, 3), "ell");
  EXPECT_EQ(s.make_lexeme(3, 10), "lo");
  EXPECT_EQ(s.make_lexeme(5, 1), "");
  EXPECT_EQ(s.make_lexeme(50, 1), "");
}

// The three scans must be interchangeable, in their returned flag as well as in the starts they
// fill in. Lengths from 0 to 199 vary the tail left after whole chunks, and the fixed seed makes a
// failure repeatable.
TEST(Source, LineScansAgree) {
  std::mt19937 rng(7);
  // `\n` stands twice, so a third of the bytes end lines, and `\r\n` pairs and runs of empty lines
  // turn up often.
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
  // The limit counts bytes of the file, mark included: 10 bytes less the 3 of the mark leave 7
  // letters.
  source cut = source::open(p, 10);
  EXPECT_EQ(cut.text, std::string(7, 'q'));
  std::filesystem::remove(path);
  source missing = source::open(p);
  EXPECT_EQ(missing.text, "");
  EXPECT_EQ(starts_of(missing), std::vector<u32>{0});
  EXPECT_FALSE(missing.too_large);
}

namespace {
// The process id in the name keeps test processes running side by side from overwriting each
// other's files. The caller removes the file.
std::string temp_file(const std::string& name, const std::string& bytes) {
  auto path = std::filesystem::temp_directory_path() /
              ("quorel_source_" + std::to_string(::getpid()) + "_" + name + ".quorel");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes it, so
  // the file is complete before anyone opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

// A text of `lines` lines, each a name and a number.
std::string numbered(size_t lines, const char* end) {
  std::string text;
  // Two lines ended by `\n` give `val v0 = 0;\nval v1 = 7;\n`. The text ends in a line end, so it
  // has one more line start than `lines`.
  for (size_t i = 0; i < lines; i++) text += "val v" + std::to_string(i) + " = " + std::to_string(i * 7) + ";" + end;
  return text;
}
}  // namespace

// Large files are mapped rather than read; the text is the same either way.
TEST(Source, OpenedFilesLargeOrSmall) {
  const std::string lf = numbered(40000, "\n");
  const std::string probe_path = temp_file("probe", "x");
  // A one-byte file tells whether this platform maps files at all; the `mapped` column below is
  // only expected to hold where it does.
  std::optional<platform::mapped_file> probe = platform::map_file(probe_path);
  const bool maps = probe.has_value();
  if (probe) platform::unmap_file(*probe);
  std::filesystem::remove(probe_path);
  // A mark can be skipped by starting the view later, so such a file stays mapped. Folding CRLF
  // changes the bytes, so that text can't be a view of its file.
  struct row {
    std::string name, bytes, text;
    size_t lines;
    bool mapped;  // where files are mapped at all
  } rows[] = {
      {"large", lf, lf, 40001, true},
      {"large_mark", "\xEF\xBB\xBF" + lf, lf, 40001, true},
      {"large_crlf", "\xEF\xBB\xBF" + numbered(40000, "\r\n"), lf, 40001, false},
      {"page", std::string(4096, 'p'), std::string(4096, 'p'), 1, false},
      {"pages", std::string(size_t(1) << 19, 'p'), std::string(size_t(1) << 19, 'p'), 1, true},
      {"small_crlf", "a\r\nb", "a\nb", 2, false},
      {"empty", "", "", 1, false},
  };
  for (const row& r : rows) {
    std::string path = temp_file(r.name, r.bytes);
    source s = source::open(path);
    std::filesystem::remove(path);
    EXPECT_EQ(s.mapped(), maps && r.mapped) << r.name;
    EXPECT_EQ(s.text, r.text) << r.name;
    // Readers may look one byte past the text and must find a zero there. The `pages` row is
    // 524288 bytes, a whole number of 4096-byte pages, so no zero-filled rest of a last page
    // supplies it.
    EXPECT_EQ(s.text.data()[s.text.size()], '\0') << r.name;
    EXPECT_EQ(s.line_starts().length(), r.lines) << r.name;
    EXPECT_FALSE(s.too_large) << r.name;
  }
  // A folder reads as nothing.
  source folder = source::open(std::filesystem::temp_directory_path().string());
  EXPECT_EQ(folder.text, "");
  EXPECT_EQ(starts_of(folder), std::vector<u32>{0});
}

// A reading thread's files are read into its scratch string, their pages
// left on disk until lexed; the text then views the file's mapping.
TEST(Source, FilesReadIntoAScratchStringViewTheirFilesOnceLexed) {
  const std::string lf = numbered(40000, "\n");
  const std::string huge = numbered(400000, "\n");  // past what is copied
  ASSERT_GT(huge.size(), size_t(4) << 20);
  struct row {
    std::string name, bytes, text;
    bool in_scratch, mapped;
  } rows[] = {
      {"large", lf, lf, true, true},
      {"large_mark", "\xEF\xBB\xBF" + lf, lf, true, true},
      {"large_crlf", numbered(40000, "\r\n"), lf, false, false},
      {"huge", huge, huge, false, true},
      {"small", "def f() {}\n", "def f() {}\n", false, false},
      {"large_again", lf + "x", lf + "x", true, true},
  };
  // All rows share this one string, so each source has to stop viewing it before the next open
  // reuses it. `large_again` is one byte longer than the first row, which would expose leftovers.
  std::string scratch;
  for (const row& r : rows) {
    std::string path = temp_file(r.name, r.bytes);
    source opened = source::open(path, 0, &scratch);
    std::filesystem::remove(path);
    if (r.mapped && !opened.mapped()) GTEST_SKIP() << "files are read here, not mapped";
    source s = std::move(opened);  // a moved source views the same bytes
    const char* at = s.text.data();
    const bool viewing_scratch = at >= scratch.data() && at <= scratch.data() + scratch.size();
    EXPECT_EQ(viewing_scratch, r.in_scratch) << r.name;
    EXPECT_EQ(s.text, r.text) << r.name;
    EXPECT_EQ(s.text.data()[s.text.size()], '\0') << r.name;
    // This call moves the view from the scratch string to the mapping and returns true only if it
    // did so. The text's address changes, hence `at` is taken again below.
    EXPECT_EQ(s.lexed(), r.in_scratch) << r.name;
    EXPECT_FALSE(s.lexed()) << r.name << ": once only";
    EXPECT_EQ(s.mapped(), r.mapped) << r.name;
    at = s.text.data();
    EXPECT_FALSE(at >= scratch.data() && at <= scratch.data() + scratch.size()) << r.name;
    if (r.in_scratch) {
      // This has to come before the comparison that follows, since comparing reads the text and
      // brings its pages in.
      EXPECT_EQ(resident::bytes_of_mapping(at), 0) << r.name << ": not brought in";
    }
    EXPECT_EQ(s.text, r.text) << r.name;
    // `substr` throws when its start lies past the end, so the 11-byte row must not get here.
    if (r.text.size() > 2000) {
      EXPECT_EQ(s.read(1000, 20), std::string_view(r.text).substr(1000, 20)) << r.name;
    }
    EXPECT_EQ(s.line_starts().length(), static_cast<size_t>(std::count(r.text.begin(), r.text.end(), '\n') + 1)) << r.name;
  }
}

TEST(Source, TextsMoveWithTheirSources) {
  const std::string large = numbered(30000, "\n");
  std::string path = temp_file("moved", large);
  std::vector<source> all;
  all.push_back(source::from("a", "ab"));  // held in the string itself
  all.push_back(source::open(path));
  all.push_back(source::from("c", std::string(100, 'c')));
  // These additions make the vector grow and relocate its elements several times. A short text
  // kept inside its string object changes address then, so its view must follow.
  for (int i = 0; i < 40; i++) all.push_back(source::from("d", "d"));
  std::filesystem::remove(path);
  EXPECT_EQ(all[0].text, "ab");
  EXPECT_EQ(all[1].text, large);
  EXPECT_EQ(all[2].text, std::string(100, 'c'));
  source taken = std::move(all[1]);
  EXPECT_EQ(taken.text, large);
  // Assigns over a source that already holds a text of another kind; both the text and its line
  // starts must be replaced.
  all[0] = std::move(taken);
  EXPECT_EQ(all[0].text, large);
  EXPECT_EQ(all[0].place_of(static_cast<u32>(large.size())).line, 30001u);
}

// Reads that let go of the pages behind them still give every byte.
TEST(Source, ReadsThroughALargeTextAgain) {
  const std::string text = numbered(60000, "\n");
  std::string path = temp_file("reads", text);
  source s = source::open(path);
  std::filesystem::remove(path);
  ASSERT_EQ(s.text, text);
  // Each line has one `=`, and two passes over 60000 lines make 120000 reads, each starting at the
  // first digit after `= `. The second pass returns to the beginning after the first has gone
  // through to the end. Mismatches are counted rather than reported one by one.
  size_t wrong = 0, reads = 0;
  for (int pass = 0; pass < 2; pass++)
    for (size_t at = text.find('='); at != std::string::npos; at = text.find('=', at + 1), reads++)
      wrong += s.read(static_cast<u32>(at + 2), 3) != std::string_view(text).substr(at + 2, 3);
  // Far apart, and back again.
  for (u32 at : {u32(text.size() - 4), 0u, u32(text.size() / 2), 7u}) wrong += s.read(at, 4) != std::string_view(text).substr(at, 4);
  EXPECT_GT(reads, 100000u);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(s.read(static_cast<u32>(text.size()), 5), "");
}

// The limit itself is already too large. The view's address has no text behind it, so touching a
// byte would most likely crash the test.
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
  // Growing the file by its size alone writes no data. Where the file system can't do it, the
  // error code leads to a skip instead of an exception.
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

// Newline, tab and carriage return get their short escapes, other control bytes and 0x7f become
// `\x` and two hex digits. Backslashes aren't doubled, so the result is for display and can't be
// turned back into the path: a real newline and a written `\n` print alike.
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
