#include "server/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "session.h"

namespace {

TEST(Uri, ConvertsFileUrisToPaths) {
  struct row {
    const char* uri;
    std::optional<std::string> path;
  } rows[] = {
      {"file:///C:/Dir/A%20B.quorel", "C:/Dir/A B.quorel"},
      {"file:///c%3A/dir/x", "C:/dir/x"},
      {"file:///C:/dir/x", "C:/dir/x"},
      {"file:///c:", "C:/"},
      {"file://localhost/C:/x", "C:/x"},
      {"file://LocalHost/c:/x/", "C:/x"},
      {"file://server/share/x", "//server/share/x"},
      {"file://SERVER/Share/x/../y", "//server/Share/y"},
      {"file://localhost/share/x", "//localhost/share/x"},
      {"file:///tmp/a%2", "/tmp/a%2"},
      {"file:///tmp/%zz+b", "/tmp/%zz+b"},
      {"file:///tmp/%", "/tmp/%"},
      {"file:///tmp/x/./y/../z/", "/tmp/x/z"},
      {"http:///tmp/x", std::nullopt},
      {"untitled:Untitled-1", std::nullopt},
      {"FILE:///tmp", std::nullopt},
  };
  for (const row& r : rows) EXPECT_EQ(lsp::uri_path(r.uri), r.path) << r.uri;
}

TEST(Uri, WritesPathsAsFileUris) {
  struct row {
    const char* path;
    const char* uri;
  } rows[] = {
      {"C:/Dir/A B.quorel", "file:///c%3A/Dir/A%20B.quorel"},
      {"//server/share/x", "file://server/share/x"},
      {"/home/a", "file:///home/a"},
      {"/h/\xC3\xA9-_.~!", "file:///h/%C3%A9-_.~%21"},
      {"/a%b:c", "file:///a%25b%3Ac"},
  };
  for (const row& r : rows) {
    std::string out = "x";
    lsp::append_uri(out, r.path);
    EXPECT_EQ(out, std::string("x") + r.uri) << r.path;
  }
  // The two directions meet again on a path of this host.
  std::string dir = servertest::temp_folder();
  std::string odd = dir + "/a b%c\xC3\xA9.quorel";
  std::string uri;
  lsp::append_uri(uri, odd);
  EXPECT_EQ(lsp::uri_path(uri), odd);
}

TEST(Paths, SpellsExistingPartsAsStored) {
  std::string dir = *platform::real_path(servertest::temp_folder());
  ASSERT_TRUE(platform::make_folder(dir + "/Real"));
  ASSERT_EQ(::symlink((dir + "/Real").c_str(), (dir + "/link").c_str()), 0);
  EXPECT_EQ(lsp::canonical_path(dir + "/link/missing/more"), dir + "/Real/missing/more");
  EXPECT_EQ(lsp::canonical_path(dir + "//Real///"), dir + "/Real");
  EXPECT_EQ(lsp::canonical_path(dir + "/Real/../Real/./x"), dir + "/Real/x");
  EXPECT_EQ(lsp::canonical_path("/"), "/");
  EXPECT_EQ(lsp::canonical_path("/.."), "/");
  EXPECT_EQ(lsp::canonical_path(""), std::nullopt);
  EXPECT_EQ(lsp::canonical_path(std::string(40000, 'a')), std::nullopt);
  EXPECT_EQ(lsp::canonical_path(std::string_view("/a\0b", 4)), std::nullopt);
  // A relative path is taken from the current folder.
  std::string here = platform::current_folder();
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  EXPECT_EQ(lsp::canonical_path("Real/y"), dir + "/Real/y");
  ASSERT_EQ(::chdir(here.c_str()), 0);
}

// "a", a 4-byte character, "b" on the first line; then a second line.
const std::string text = "a\xF0\x9F\x98\x80" "b\r\nc\xC3\xA9\xFF" "d\n";

TEST(Positions, CountsUtf16Units) {
  EXPECT_EQ(lsp::locate(text, 0, 0), 0u);
  EXPECT_EQ(lsp::locate(text, 0, 1), 1u);
  EXPECT_EQ(lsp::locate(text, 0, 2), 5u);  // inside the pair: after the character
  EXPECT_EQ(lsp::locate(text, 0, 3), 5u);  // "b"
  EXPECT_EQ(lsp::locate(text, 0, 4), 6u);  // the carriage return belongs to the line
  EXPECT_EQ(lsp::locate(text, 0, 100), 7u);  // the line feed
  EXPECT_EQ(lsp::locate(text, 1, 2), 11u);   // after "é"
  EXPECT_EQ(lsp::locate(text, 1, 3), 12u);   // a stray byte is one unit
  EXPECT_EQ(lsp::locate(text, 2, 0), static_cast<uint32_t>(text.size()));
  EXPECT_EQ(lsp::locate(text, 5, 3), static_cast<uint32_t>(text.size()));
  // A sequence that straddles the limit is passed whole.
  auto counted = lsp::count_units(text, 0, 2, 100);
  EXPECT_EQ(counted.offset, 5u);
  EXPECT_EQ(counted.units, 3u);
  // A sequence cut by the end of the text counts byte by byte.
  EXPECT_EQ(lsp::locate("\xF0\x9F\x98", 0, 2), 2u);

  std::vector<uint32_t> starts = {0, 8, static_cast<uint32_t>(text.size())};
  rapidjson::StringBuffer buffer;
  lsp::json_writer w(buffer);
  w.StartArray();
  lsp::write_position(w, text, starts, 5);
  lsp::write_position(w, text, starts, 12);
  lsp::write_range(w, text, starts, 1, 1000);
  w.EndArray();
  EXPECT_EQ(std::string(buffer.GetString()),
            "[{\"line\":0,\"character\":3},{\"line\":1,\"character\":3},"
            "{\"start\":{\"line\":0,\"character\":1},\"end\":{\"line\":2,\"character\":0}}]");
}

}  // namespace
