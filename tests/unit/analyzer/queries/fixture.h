// One checked file and the place of a text in it, for the query tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "../program.h"

namespace analyzer::query_test {

struct checked_file : fixture::program {
  checker c;
  explicit checked_file(std::string_view text) : c(make_checked(text)) {}

  // The offset of the first `needle` in the text, moved by `plus` bytes.
  u32 at(std::string_view needle, u32 plus = 0) const {
    size_t found = sources.front().text.find(needle);
    EXPECT_NE(found, std::string::npos) << needle;
    return static_cast<u32>(found == std::string::npos ? 0 : found + plus);
  }

 private:
  checker make_checked(std::string_view text) {
    file("a.quorel", text);
    return checked();
  }
};

}  // namespace analyzer::query_test
