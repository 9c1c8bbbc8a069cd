// The shipped `core` declares every word the checker and the lowering look
// up in it: a word missing there would switch its rule off without a note.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "analyzer/builtin.h"
#include "analyzer/checker/declcheck/declcheck.h"
#include "fixture.h"

namespace analyzer::checker_test {

namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The words passed to the lookups of `core` declarations in the source
// text: each `word::x` inside a statement that calls one of them.
void words_looked_up(const std::string& text, std::set<std::string>& out) {
  static const char* const lookups[] = {"std_decl(", "is_std(", "std_type(", "bounded_by_word(", "is_word("};
  for (size_t at = text.find("word::"); at != std::string::npos; at = text.find("word::", at + 6)) {
    size_t start = text.find_last_of(";{}", at);
    start = start == std::string::npos ? 0 : start;
    std::string_view statement(text.data() + start, at - start);
    bool looked_up = false;
    for (const char* l : lookups) looked_up = looked_up || statement.find(l) != std::string_view::npos;
    if (!looked_up) continue;
    size_t end = at + 6;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    std::string w = text.substr(at + 6, end - at - 6);
    // A keyword's member name carries a trailing underscore.
    if (!w.empty() && w.back() == '_') w.pop_back();
    if (w != "e") out.insert(w);
  }
}

}  // namespace

TEST(CoreWords, EveryWordLookedUpIsDeclaredInTheShippedCore) {
  namespace fs = std::filesystem;
  std::set<std::string> words;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(fs::path(QUOREL_SOURCE_DIR) / "src", ec), end; !ec && it != end;
       it.increment(ec)) {
    fs::path p = it->path();
    if (p.extension() == ".cpp" || p.extension() == ".h") words_looked_up(read_all(p), words);
  }
  // The word traits decided by shape, read through the trait's own name, and
  // what the Parts name by word besides.
  for (const char* w : {"integer", "real", "ordinal", "pointer", "signature", "reference", "array", "generic",
                        "closeable", "zeroable", "lockfree", "owning", "attribute", "equatable", "ordered",
                        "numeric", "hashable", "copyable", "moveable", "indexable", "iterable", "invokable",
                        "usage", "optional", "intrinsic", "nodiscard", "allow", "inline", "target", "nothing",
                        "maybe", "result", "range", "iter"})
    words.insert(w);
  EXPECT_GT(words.size(), 30u);

  fixture::program p;
  p.file("<built-in>", builtin_text());
  fs::path core = fs::path(QUOREL_EXE).parent_path() / "core";
  for (fs::directory_iterator it(core, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".quorel") p.file(it->path().string(), read_all(it->path()));
  ASSERT_GT(p.sources.size(), 5u);
  checker c = p.checked();
  EXPECT_EQ(take_notes(p.notes), "");
  std::string missing;
  for (const std::string& w : words) {
    u32 id = p.n.intern(w);
    if (id >= names::fixed_count || std_decl(c, id) == 0) {
      missing += w;
      missing += '\n';
    }
  }
  EXPECT_EQ(missing, "");

  // The usage targets are one bit each, `parameters` the 8192 that
  // reflection gives a parameter, and `all` holds every one of them.
  u64 seen = 0;
  std::string overlapping;
  for (const char* m : {"functions", "methods", "constants", "variables", "fields", "structs", "unions", "enums",
                        "members", "traits", "requirements", "aliases", "properties", "parameters"}) {
    u64 bit = target_named(c, m);
    if (bit == 0 || (bit & (bit - 1)) != 0 || (seen & bit) != 0) {
      overlapping += m;
      overlapping += '\n';
    }
    seen |= bit;
  }
  EXPECT_EQ(overlapping, "");
  EXPECT_EQ(target_named(c, "parameters"), 8192u);
  EXPECT_EQ(target_named(c, "all") & seen, seen);
}

}  // namespace analyzer::checker_test
