// The words of the per-thread state record that the runtime and the back
// end take for their own uses: no two share a word and each lies in a
// field left to them.
#include <gtest/gtest.h>

#include <map>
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

}  // namespace
