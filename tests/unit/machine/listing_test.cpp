/*
 * Builds short bytecode records by hand and compares their printed listing and instruction widths
 * with exact expected values. The printer steps from one instruction to the next by its width, so
 * a wrong width shows up as wrong offsets in the listing. Nothing here is executed, so operands
 * need not name real cells or functions.
 */
#include <gtest/gtest.h>

#include <vector>

#include "compiler/bytecode.h"
#include "machine/opcodes.h"

namespace {

using machine::bc;
using machine::word;

machine::bytecode record_of(std::vector<uint32_t> code, uint64_t frame = 64, uint64_t cells = 48) {
  machine::bytecode b;
  b.code = std::move(code);
  b.frame = frame;
  b.cells = cells;
  return b;
}

TEST(BytecodeListing, ExampleOfFiveValueCells) {
  // The jump's last operand is a word index: 4 is where add_k starts, after the four words of
  // konst.
  machine::bytecode b = record_of({word(bc::konst), 2, 200, 0, word(bc::add_k), 2, 2, 0xFFFFFFFFu,
                                   word(bc::jump_gtu_k), 2, 100, 4, word(bc::ret), 1, 2});
  EXPECT_EQ(machine::print(b),
            "frame 64, cells from 48\n"
            "0: konst 2 200 0\n"
            "4: add_k 2 2 4294967295\n"
            "8: jump_gtu_k 2 100 4\n"
            "12: ret 1 2\n");
}

// Truncated code lists the words that are there, and an unknown opcode takes one word so that
// listing resumes at the next.
TEST(BytecodeListing, EdgesOfTheCode) {
  struct row {
    const char* name;
    std::vector<uint32_t> code;
    const char* lines;
  } rows[] = {
      {"empty", {}, ""},
      {"cut short", {word(bc::konst), 2, 200}, "0: konst 2 200\n"},
      {"unknown opcodes", {machine::bc_count, 200, word(bc::abort)}, "0: ?\n1: ?\n2: abort\n"},
      {"call of two arguments and one result",
       {word(bc::call), 5, 2, 3, 4, 1, 6, word(bc::abort)}, "0: call 5 2 3 4 1 6\n7: abort\n"},
      {"switch of no cases", {word(bc::switch_), 1, 0, 9, word(bc::abort)}, "0: switch 1 0 9\n4: abort\n"},
      {"return of nothing", {word(bc::ret), 0, word(bc::unreachable)}, "0: ret 0\n2: unreachable\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(machine::print(record_of(r.code, 32, 16)), std::string("frame 32, cells from 16\n") + r.lines);
  }
}

// Counts inside the instruction set these widths: a switch takes 4 + 3 * cases, so two cases give
// 10, and a call takes 4 + arguments + results.
TEST(BytecodeFormat, WidthsOfTheVariableForms) {
  struct row {
    std::vector<uint32_t> code;
    uint64_t width;
  } rows[] = {
      {{word(bc::switch_), 1, 0, 9}, 4},
      {{word(bc::switch_), 1, 2, 0, 0, 9, 1, 0, 9, 9}, 10},
      {{word(bc::call), 5, 0, 0}, 4},
      {{word(bc::call_value), 5, 1, 3, 2, 4, 5}, 7},
      {{word(bc::call_c), 5, 0, 1, 3}, 5},
      {{word(bc::call_trait), 5, 1, 0, 0}, 5},
      {{word(bc::call_trait), 5, 1, 2, 3, 4, 1, 6}, 8},
      {{word(bc::ret), 0}, 2},
      {{word(bc::ret), 3, 1, 2, 3}, 5},
      {{word(bc::format_value), 7, 0}, 3},
      {{word(bc::format_value), 7, 2, 1, 2}, 5},
      {{word(bc::konst), 1, 2, 3}, 4},
      {{200}, 1},
  };
  for (const row& r : rows) {
    EXPECT_EQ(machine::op_width(r.code, 0), r.width) << machine::bc_name(r.code[0]);
    // The pointer form gets no length, so it is tried on known opcodes only.
    if (r.code[0] < machine::bc_count) {
      EXPECT_EQ(machine::op_width(r.code.data()), r.width);
    }
  }
  // Constants are sign-extended from 32 bits, so the operand listed as 4294967295 means -1.
  EXPECT_EQ(machine::bc_constant(0xFFFFFFFFu), ~uint64_t(0));
  EXPECT_EQ(machine::bc_constant(0x7FFFFFFFu), 0x7FFFFFFFu);
  EXPECT_EQ(machine::bc_name(word(bc::watch_write)), "watch_write");
  EXPECT_EQ(machine::bc_name(word(bc::catch_)), "catch");
  // Pins opcode numbers: inserting an opcode ahead of these fails here.
  EXPECT_EQ(word(bc::ret), 100u);
  EXPECT_EQ(word(bc::add_k), 110u);
  EXPECT_EQ(word(bc::jump_geu_k), 135u);
}

}  // namespace
