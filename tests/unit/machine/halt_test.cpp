/*
 * Checks the table of halt codes: which numbers belong to it, and which name and text a number's
 * row holds. The loop runs past the last code, 30, up to 39, so `row_of` must also answer for
 * numbers that are no codes, with an empty text.
 */
#include "machine/halt.h"

#include <gtest/gtest.h>

namespace {

using machine::halt;

TEST(Halt, NumbersNamesAndTexts) {
  // 1, 10, 12, 14 and everything above 30 are no halt codes.
  for (uint32_t code = 0; code < 40; ++code) {
    bool member = code != 1 && code != 10 && code != 12 && code != 14 && code <= 30;
    EXPECT_EQ(machine::is_halt(code), member) << code;
    // Code 0 is a member without a text, so an empty text alone does not show that a number is
    // unknown.
    EXPECT_EQ(machine::row_of(code).text.empty(), !member || code == 0) << code;
  }
  struct row {
    halt h;
    std::string_view name;
    std::string_view text;
  } rows[] = {
      {halt::no_main, "no_main", "Program has no `main` function."},
      {halt::stack_overflow, "stack_overflow", "Stack overflowed."},
      {halt::invalid_release, "invalid_release", "Released memory that was not allocated, or was already released."},
      {halt::out_of_memory, "out_of_memory", "Out of memory."},
      {halt::overflow, "overflow", "Integer arithmetic overflowed."},
      {halt::race, "race", "Threads raced: memory one wrote, another read or wrote, with nothing ordering the two."},
  };
  for (const row& r : rows) {
    machine::halt_row got = machine::row_of(static_cast<uint32_t>(r.h));
    EXPECT_EQ(got.name, r.name);
    EXPECT_EQ(got.text, r.text);
  }
  // Pins two numbers, so that reordering the enumeration is noticed.
  EXPECT_EQ(static_cast<uint32_t>(halt::out_of_memory), 24u);
  EXPECT_EQ(static_cast<uint32_t>(halt::not_constant), 15u);
}

}  // namespace
