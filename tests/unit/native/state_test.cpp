// The words of the per-thread state record that the runtime and the back
// end take for their own uses: no two share a word, each lies in a field
// left to them, and the runtime's Quorel reads the words the table gives.
#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "native/native/state.h"

namespace {

// The fields whose words only the runtime and the back end's own routines
// give a meaning to.
bool left_to_own_uses(std::string_view field) { return field == "c_top" || field == "spare_map" || field == "spare"; }

TEST(StateRecord, OwnWordsShareNoWordAndLieInFieldsLeftToThem) {
  std::string owner[native::state_words];
  for (const native::state_field& f : native::state_fields)
    for (uint32_t w = f.word; w < f.word + f.words; w++) owner[w] = f.name;
  std::map<uint32_t, std::string_view> taken;
  for (const native::state_field& own : native::own_words) {
    ASSERT_LE(own.word + own.words, native::state_words) << own.name;
    for (uint32_t w = own.word; w < own.word + own.words; w++) {
      EXPECT_TRUE(left_to_own_uses(owner[w])) << own.name << " takes word " << w << " of " << owner[w];
      auto [at, fresh] = taken.emplace(w, own.name);
      EXPECT_TRUE(fresh) << own.name << " and " << at->second << " share word " << w;
    }
  }
  // Where the Windows routines keep the signal model, and where the thread
  // start puts a handle.
  EXPECT_EQ(native::state_word::signal_event, native::state_word::spare + 2);
  EXPECT_EQ(native::state_word::dispositions, native::state_word::spare + 3);
  EXPECT_EQ(native::state_word::handle, native::state_word::spare_map);
}

// Every `const STATE_NAME: u64 = N;` of the runtime names a field or an own
// use of the table, at its word.
TEST(StateRecord, TheRuntimeReadsTheWordsOfTheTable) {
  std::map<std::string, uint32_t> words;
  for (const native::state_field& f : native::state_fields) words[std::string(f.name)] = f.word;
  for (const native::state_field& f : native::own_words) words[std::string(f.name)] = f.word;
  const std::regex constant(R"(const STATE_([A-Z_]+): u64 = ([0-9]+);)");
  size_t seen = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(QUOREL_SOURCE_DIR "/lib/runtime", ec)) {
    if (entry.path().extension() != ".quorel") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (std::sregex_iterator it(source.begin(), source.end(), constant), end; it != end; ++it) {
      std::string name = (*it)[1];
      for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
      const std::string where = entry.path().filename().string() + ": STATE_" + std::string((*it)[1]);
      auto found = words.find(name);
      seen++;
      if (found == words.end()) {
        ADD_FAILURE() << where << " is no word of the table";
        continue;
      }
      const std::string digits = (*it)[2];
      uint32_t word = 0;
      std::from_chars(digits.data(), digits.data() + digits.size(), word);
      EXPECT_EQ(word, found->second) << where;
    }
  }
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_GE(seen, 20u);
}

}  // namespace
