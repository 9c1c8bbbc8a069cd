/*
 * Builds small functions in the intermediate form, assembles them and compares the printed
 * instructions word for word, which pins down operand folding, the choice of cells, moves on edges
 * and block order. A typical test fills a `ci::builder`, adds the result to a `lowered` program,
 * assembles it, checks that it is well formed and then compares the listing. Blocks are sealed
 * once the edges into them exist, and changes to a function's body or signature come before its
 * assembly. In the listings the number before the colon is a place in the code, and jump targets
 * are such places. The last tests run `assemble_all` over whole programs to check threads,
 * finished functions and watches.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "bytecode_fixture.h"
#include "compiler/workers.h"

namespace ci = compiler::intermediate;
using ci::op;
using ci::vt;
using test_program::expect_well_formed;
using test_program::instructions_of;
using test_program::lowered;

namespace {

std::string intermediate_name(op o) { return std::string(ci::op_name(o)); }

// Parameter kinds for the builder. The count given to `add_words` has to agree with the list used:
// 2 for this one, 1 for `one_word`.
constexpr vt two_words[2] = {vt::word, vt::word};
constexpr vt one_word[1] = {vt::word};

// The builder returns a list of values; this wraps the single value that nearly all tests return.
void ret(ci::builder& b, uint32_t v) { b.ret(std::array<uint32_t, 1>{v}); }

// Counts down from 200 while above 100, then returns the counter.
uint32_t count_down(lowered& l) {
  // The two parameters are never read but still take cells 0 and 1, which is why the counter
  // appears in cell 2.
  ci::builder b(two_words);
  uint32_t n = b.variable(vt::word);
  b.assign(n, b.word(200));
  uint32_t loop = b.new_block(), done = b.new_block();
  b.jump(loop);
  b.switch_to(loop);
  uint32_t y = b.binary(op::sub, b.read(n), b.word(1));
  b.assign(n, y);
  b.branch(b.binary(op::ltu, b.word(100), y), loop, done);
  // Only now are both edges into the loop in place, the jump from the entry and the branch back,
  // so it cannot be sealed any earlier.
  b.seal(loop);
  b.seal(done);
  b.switch_to(done);
  ret(b, b.read(n));
  return l.add_words(b, 2);
}

TEST(Assembler, CountingLoopFusesItsConstantsAndTest) {
  lowered l;
  machine::bytecode r = l.assemble(count_down(l));
  expect_well_formed(r);
  // Subtracting 1 becomes adding 4294967295, which is -1 in 32 bits, and `100 < y` is turned
  // around to `y > 100` so that the constant is the immediate. The jump goes back to place 4, past
  // the initial 200. At y = 100 the test fails and control falls through to the return.
  EXPECT_EQ(machine::print(r),
            "frame 32, cells from 32\n"
            "0: konst 2 200 0\n"
            "4: add_k 2 2 4294967295\n"
            "8: jump_gtu_k 2 100 4\n"
            "12: ret 1 2\n");
}

TEST(Assembler, SwappedParametersMoveThroughTheScratchCell) {
  lowered l;
  ci::builder b(two_words);
  // The cursor is shared by both calls and moves on with each, so the first gives the parameter in
  // cell 0 and the second the one in cell 1.
  uint32_t cursor = 0;
  uint32_t vx = b.variable(vt::word), vy = b.variable(vt::word);
  b.assign(vx, b.param(cursor));
  b.assign(vy, b.param(cursor));
  uint32_t loop = b.new_block(), swap = b.new_block(), done = b.new_block();
  b.jump(loop);
  b.switch_to(loop);
  // Both are read before either is assigned. x and y therefore keep the values from the loop head,
  // and the two assignments in `swap` form a true exchange without a temporary.
  uint32_t x = b.read(vx), y = b.read(vy);
  b.branch(b.binary(op::ltu, x, b.word(10)), swap, done);
  b.seal(swap);
  b.seal(done);
  b.switch_to(swap);
  b.assign(vx, y);
  b.assign(vy, x);
  b.jump(loop);
  b.seal(loop);
  b.switch_to(done);
  ret(b, x);
  machine::bytecode r = l.assemble(l.add_words(b, 2));
  expect_well_formed(r);
  // x and y live in cells 2 and 3; cell 4 is the scratch cell.
  EXPECT_EQ(instructions_of(r),
            "0: move 2 0\n"
            "3: move 3 1\n"
            "6: jump_ltu_k 2 10 13\n"
            "10: ret 1 2\n"
            "13: move 4 2\n"
            "16: move 2 3\n"
            "19: move_jump 3 4 6\n");
}

// One function per case: `make` builds the body of a function of two word
// parameters a and b, and the listing of its instructions is compared.
struct fusion_case {
  const char* name;
  // The second word parameter is called c here, since b is the builder. The value returned is what
  // the finished function returns.
  uint32_t (*make)(ci::builder& b, uint32_t a, uint32_t c);
  const char* listing;
};

// Becomes an addition of 4294967291, that is 2^32 - 5, the 32-bit form of -5.
uint32_t minus_five(ci::builder& b, uint32_t a, uint32_t) { return b.binary(op::sub, a, b.word(5)); }
// Subtraction does not commute, so the constant on the left has to be loaded into a cell first.
uint32_t five_minus(ci::builder& b, uint32_t a, uint32_t) { return b.binary(op::sub, b.word(5), a); }
// One past the largest immediate. Immediates are 32 bits wide and sign-extended, so the bits of
// 2^31 would be read back as -2^31.
uint32_t plus_2_31(ci::builder& b, uint32_t a, uint32_t) { return b.binary(op::add, a, b.word(uint64_t(1) << 31)); }
// The smallest value that still fits: it prints as 2147483648, the same 32 bits that stand for
// -2^31.
uint32_t plus_minus_2_31(ci::builder& b, uint32_t a, uint32_t) {
  return b.binary(op::add, a, b.word(uint64_t(0) - (uint64_t(1) << 31)));
}
// The constant itself would fit, but folding a subtraction adds its negation, and +2^31 does not
// fit. It is loaded instead, with an upper half of 4294967295 from the sign.
uint32_t minus_minus_2_31(ci::builder& b, uint32_t a, uint32_t) {
  return b.binary(op::sub, a, b.word(uint64_t(0) - (uint64_t(1) << 31)));
}
// Multiplication commutes, so the constant may change sides and become the immediate.
uint32_t constant_first(ci::builder& b, uint32_t a, uint32_t) { return b.binary(op::mul, b.word(3), a); }
uint32_t shift_by_k(ci::builder& b, uint32_t a, uint32_t) { return b.binary(op::shrs, a, b.word(7)); }
uint32_t shift_of_k(ci::builder& b, uint32_t a, uint32_t) { return b.binary(op::shl, b.word(7), a); }
// The addition disappears into the load, which takes both cells and the offset 3. The test of
// watches uses this body again, where the addition has to stay.
uint32_t byte_at(ci::builder& b, uint32_t a, uint32_t c) {
  return b.load(ci::access::u8, b.binary(op::add, a, c), 3);
}
// The store has no result, so a is returned to give the function a value; the bodies with checks
// do the same.
uint32_t byte_stored(ci::builder& b, uint32_t a, uint32_t c) {
  b.store(ci::access::u8, b.binary(op::add, a, c), a, 5);
  return a;
}
// A 64-bit constant is stored as two halves: 0x123456789 has the low half 0x23456789 = 591751049
// and the high half 1. The 16-bit store carries -2 as a sign-extended 32-bit immediate,
// 4294967294.
uint32_t word_stored(ci::builder& b, uint32_t a, uint32_t) {
  b.store(ci::access::i64, a, b.word(0x123456789), 8);
  b.store(ci::access::i16, a, b.word(uint64_t(-2)), 2);
  return a;
}
uint32_t single_sum(ci::builder& b, uint32_t a, uint32_t c) {
  return b.unary(op::fsingle, b.binary(op::fadd, a, c));
}
// The multiplication also needs the sum before it is rounded to single precision. Folding the two
// into `fadd_f32` would leave only the rounded one, so both instructions stay.
uint32_t single_sum_read_twice(ci::builder& b, uint32_t a, uint32_t c) {
  uint32_t sum = b.binary(op::fadd, a, c);
  return b.binary(op::fmul, b.unary(op::fsingle, sum), sum);
}
// A cell keeps one kind: the real made from a word dying at the conversion
// takes a cell of its own, and the word made from it takes the word's back.
uint32_t converted_and_back(ci::builder& b, uint32_t a, uint32_t c) {
  uint32_t real = b.unary(op::itof, b.binary(op::add, a, c));
  return b.unary(op::ftoi, b.binary(op::fmul, real, real));
}
uint32_t bounds_of_cells(ci::builder& b, uint32_t a, uint32_t c) {
  b.check(b.binary(op::ltu, a, c), 4);
  return a;
}
uint32_t bounds_of_constant(ci::builder& b, uint32_t a, uint32_t) {
  b.check(b.binary(op::ltu, a, b.word(100)), 4);
  return a;
}
// Comparing with zero adds nothing to a check that already passes on any nonzero cell, so the
// comparison vanishes and the cell is checked directly.
uint32_t not_null(ci::builder& b, uint32_t a, uint32_t) {
  b.check(b.binary(op::ne, a, b.word(0)), 5);
  return a;
}
// The signed comparison is not folded into the check as `ltu` is; it is computed into a cell, and
// that cell is checked.
uint32_t plain_check(ci::builder& b, uint32_t a, uint32_t c) {
  b.check(b.binary(op::lts, a, c), 29);
  return a;
}

// Cells 0 and 1 hold the parameters, so the first new result goes to cell 2. `ret 1 2` returns one
// value, from cell 2. A constant loaded by `konst` is printed as its low half and then its high
// half.
const fusion_case fusion_cases[] = {
    {"SubtractedConstantIsAddedNegated", minus_five, "0: add_k 2 0 4294967291\n4: ret 1 2\n"},
    {"ConstantMinusCellKeepsBoth", five_minus, "0: konst 2 5 0\n4: sub 2 2 0\n8: ret 1 2\n"},
    {"TwoToThe31IsNoImmediate", plus_2_31, "0: konst 2 2147483648 0\n4: add 2 0 2\n8: ret 1 2\n"},
    {"MinusTwoToThe31IsOne", plus_minus_2_31, "0: add_k 2 0 2147483648\n4: ret 1 2\n"},
    {"NegatingMinusTwoToThe31DoesNotFit",
     minus_minus_2_31, "0: konst 2 2147483648 4294967295\n4: sub 2 0 2\n8: ret 1 2\n"},
    {"FirstOperandTaken", constant_first, "0: mul_k 2 0 3\n4: ret 1 2\n"},
    {"ShiftCountTaken", shift_by_k, "0: shrs_k 2 0 7\n4: ret 1 2\n"},
    {"ShiftedConstantNotTaken", shift_of_k, "0: konst 2 7 0\n4: shl 2 2 0\n8: ret 1 2\n"},
    {"ByteLoadFoldsItsAddress", byte_at, "0: load_u8_x 2 0 1 3\n5: ret 1 2\n"},
    {"ByteStoreFoldsItsAddress", byte_stored, "0: store_8_x 0 1 5 0\n5: ret 1 0\n"},
    {"StoredConstantsAreImmediates", word_stored,
     "0: store_k64 0 8 591751049 1\n5: store_k16 0 2 4294967294\n9: ret 1 0\n"},
    {"SingleSumIsOneInstruction", single_sum, "0: fadd_f32 2 0 1\n4: ret 1 2\n"},
    {"SumReadTwiceIsNotFolded", single_sum_read_twice,
     "0: fadd 2 0 1\n4: fsingle 3 2\n7: fmul 2 3 2\n11: ret 1 2\n"},
    {"RealsAndWordsKeepTheirOwnCells", converted_and_back,
     "0: add 2 0 1\n4: itof 3 2\n7: fmul 3 3 3\n11: ftoi 2 3\n14: ret 1 2\n"},
    {"BoundsCheckOfCells", bounds_of_cells, "0: check_ltu 0 1 4\n4: ret 1 0\n"},
    {"BoundsCheckOfConstant", bounds_of_constant, "0: check_ltu_k 0 100 4\n4: ret 1 0\n"},
    {"NullCheck", not_null, "0: check 0 5\n3: ret 1 0\n"},
    {"OtherCheckKeepsItsComparison", plain_check, "0: lts 2 0 1\n4: check 2 29\n7: ret 1 0\n"},
};

TEST(Assembler, FusionCases) {
  for (const fusion_case& c : fusion_cases) {
    SCOPED_TRACE(c.name);
    lowered l;
    ci::builder b(two_words);
    uint32_t cursor = 0;
    // Both parameters are taken for each case, also where `make` ignores the second, so that the
    // cells are numbered alike in all listings.
    uint32_t a = b.param(cursor), second = b.param(cursor);
    ret(b, c.make(b, a, second));
    machine::bytecode r = l.assemble(l.add_words(b, 2));
    expect_well_formed(r);
    EXPECT_EQ(instructions_of(r), c.listing);
  }
}

TEST(Assembler, WatchesKeepTheAddressAddition) {
  lowered l;
  ci::builder b(two_words);
  uint32_t cursor = 0;
  uint32_t a = b.param(cursor), second = b.param(cursor);
  ret(b, byte_at(b, a, second));
  // With watches on, the address must be in a cell of its own for `watch_read`, which names that
  // cell, the offset 3 and the size of 1 byte. The load then uses the same cell and offset, so the
  // indexed form is not chosen.
  machine::bytecode r = l.assemble(l.add_words(b, 2), true);
  expect_well_formed(r);
  EXPECT_EQ(instructions_of(r), "0: add 2 0 1\n4: watch_read 2 3 1\n8: load_u8 2 2 3\n12: ret 1 2\n");
}

// Places the blocks in the order given by their ids, so that a test can
// choose which side of a branch comes next.
void keep_id_order(ci::code& c) {
  // `kept_order` lists the blocks by position and `kept_number` is its inverse, from block to
  // position. After sorting the first, the second has to be rebuilt or the two would disagree.
  // Call this on the body held by the program, after the function is added and before it is
  // assembled.
  c.keep_order();
  std::sort(c.kept_order.begin(), c.kept_order.end());
  for (uint32_t k = 0; k < c.kept_order.size(); ++k) c.kept_number[c.kept_order[k]] = k;
}

// A branch on a comparison of x with 10, whose sides return 1 and 2; with
// `true_next` the true side is placed right after the test.
std::string branch_listing(op compare, bool constant_first, bool true_next, bool value_too = false) {
  lowered l;
  ci::builder b(one_word);
  uint32_t cursor = 0;
  uint32_t x = b.param(cursor);
  uint32_t ten = b.word(10);
  uint32_t test = constant_first ? b.binary(compare, ten, x) : b.binary(compare, x, ten);
  uint32_t first = b.new_block(), second = b.new_block();
  // `first` has the smaller id and so is placed right after the test. Giving that block to one
  // side or the other decides which side is reached by falling through.
  uint32_t yes = true_next ? first : second, no = true_next ? second : first;
  b.branch(test, yes, no);
  b.seal(yes);
  b.seal(no);
  b.switch_to(yes);
  // Returning the test gives it a second use besides the branch, which is what keeps the
  // comparison from being folded away.
  ret(b, value_too ? test : b.word(1));
  b.switch_to(no);
  ret(b, b.word(2));
  uint32_t f = l.add_words(b, 1);
  keep_id_order(l.p.functions[f].body);
  machine::bytecode r = l.assemble(f);
  expect_well_formed(r);
  return instructions_of(r);
}

TEST(Assembler, ComparisonsFoldIntoBranches) {
  // The fused test takes four places, so the first side starts at 4 and the other at 11, the
  // target of each jump below. The names tell the order in which the returned constants are
  // placed.
  const std::string one_then_two = "4: konst 1 1 0\n8: ret 1 1\n11: konst 1 2 0\n15: ret 1 1\n";
  const std::string two_then_one = "4: konst 1 2 0\n8: ret 1 1\n11: konst 1 1 0\n15: ret 1 1\n";
  // Jumping on false: the negated comparison.
  EXPECT_EQ(branch_listing(op::lts, false, true), "0: jump_ges_k 0 10 11\n" + one_then_two);
  EXPECT_EQ(branch_listing(op::eq, false, true), "0: jump_ne_k 0 10 11\n" + one_then_two);
  EXPECT_EQ(branch_listing(op::leu, false, true), "0: jump_gtu_k 0 10 11\n" + one_then_two);
  // The constant first turns the comparison around.
  EXPECT_EQ(branch_listing(op::lts, true, false), "0: jump_gts_k 0 10 11\n" + two_then_one);
  // Both changes at once: `10 < x` is turned around to `x > 10`, then negated to `x <= 10`,
  // because the true side comes next.
  EXPECT_EQ(branch_listing(op::lts, true, true), "0: jump_les_k 0 10 11\n" + one_then_two);
  // With the true side placed second, the jump is taken on true and the comparison is used as it
  // stands.
  EXPECT_EQ(branch_listing(op::ltu, false, false), "0: jump_ltu_k 0 10 11\n" + two_then_one);
  // Used as a value too, the comparison stays and the branch tests its cell.
  EXPECT_EQ(branch_listing(op::ltu, false, false, true),
            "0: konst 1 10 0\n4: ltu 1 0 1\n8: jump_if 1 18\n11: konst 2 2 0\n15: ret 1 2\n18: ret 1 1\n");
}

TEST(Assembler, ComparisonsWithZeroTestTheCell) {
  // An unsigned number is at most zero only when it is zero, so `leu` behaves like `eq`. The
  // signed `les` also holds for negative numbers and keeps its comparison. Testing a cell takes
  // three places and not four, which moves the other side from 11 to 10.
  struct row {
    op compare;
    bool true_next;
    const char* test;
  } rows[] = {
      {op::eq, false, "0: jump_zero 0 10\n"}, {op::ne, false, "0: jump_if 0 10\n"},
      {op::leu, false, "0: jump_zero 0 10\n"}, {op::eq, true, "0: jump_if 0 10\n"},
      {op::leu, true, "0: jump_if 0 10\n"}, {op::les, false, "0: jump_les_k 0 0 11\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(intermediate_name(r.compare));
    lowered l;
    ci::builder b(one_word);
    uint32_t cursor = 0;
    uint32_t x = b.param(cursor);
    uint32_t first = b.new_block(), second = b.new_block();
    b.branch(b.binary(r.compare, x, b.word(0)), r.true_next ? first : second, r.true_next ? second : first);
    b.seal(first);
    b.seal(second);
    b.switch_to(first);
    ret(b, b.word(1));
    b.switch_to(second);
    ret(b, b.word(2));
    uint32_t f = l.add_words(b, 1);
    keep_id_order(l.p.functions[f].body);
    std::string listing = instructions_of(l.assemble(f));
    // Only the first line is compared, newline included; the blocks behind it are the same in kind
    // for each row.
    EXPECT_EQ(listing.substr(0, listing.find('\n') + 1), r.test);
  }
}

TEST(Assembler, StepAndJumpBecomeOne) {
  // Counting up to 10: the step and the jump back fuse when the edge needs
  // no move, else the last move carries the jump.
  for (bool moved : {false, true}) {
    SCOPED_TRACE(moved);
    lowered l;
    ci::builder b(one_word);
    uint32_t cursor = 0;
    uint32_t start = b.param(cursor);
    uint32_t n = b.variable(vt::word), other = b.variable(vt::word);
    b.assign(n, start);
    b.assign(other, start);
    uint32_t loop = b.new_block(), body = b.new_block(), done = b.new_block();
    b.jump(loop);
    b.switch_to(loop);
    uint32_t i = b.read(n);
    uint32_t o = b.read(other);
    b.branch(b.binary(op::lts, i, b.word(10)), body, done);
    b.seal(body);
    b.seal(done);
    b.switch_to(body);
    uint32_t next = b.binary(op::add, i, b.word(1));
    b.assign(n, next);
    // With a move: the other variable takes the old counter, whose cell the
    // new counter cannot then reuse.
    b.assign(other, moved ? i : o);
    b.jump(loop);
    // The loop has to wait for this point, after the jump back from the body, to have both of its
    // edges.
    b.seal(loop);
    b.switch_to(done);
    b.ret(std::array<uint32_t, 2>{i, o});
    machine::bytecode r = l.assemble(l.add_words(b, 1));
    expect_well_formed(r);
    if (!moved) {
      // `other` keeps its value through the loop and can stay in cell 0, shared with the
      // parameter. The edge back then needs no move, and the addition to cell 1 carries the jump
      // to 3 itself.
      EXPECT_EQ(instructions_of(r), "0: move 1 0\n3: jump_lts_k 1 10 11\n7: ret 2 1 0\n11: add_k_jump 1 1 1 3\n");
    } else {
      // The step's result reuses the cell of the other variable, dead in
      // the loop body: the edge swaps two cells.
      EXPECT_EQ(instructions_of(r),
                "0: move 1 0\n3: move 2 0\n6: jump_lts_k 1 10 14\n10: ret 2 1 2\n14: add_k 2 1 1\n"
                "18: move 3 1\n21: move 1 2\n24: move_jump 2 3 6\n");
    }
  }
}

TEST(Assembler, SwitchEdgesWithMovesGetTheirOwnBlock) {
  for (bool moved : {false, true}) {
    SCOPED_TRACE(moved);
    lowered l;
    ci::builder b(two_words);
    uint32_t cursor = 0;
    uint32_t x = b.param(cursor), y = b.param(cursor);
    uint32_t join = b.new_block(), other = b.new_block();
    uint32_t v = b.variable(vt::word);
    b.assign(v, moved ? y : x);
    uint32_t operand[1] = {x};
    uint32_t s = b.effect(op::switch_, operand, 0, 2);
    // `aux` holds the index of the first edge of the switch, so the edge with the case value is
    // added first and the default edge, which gets no case value, after it.
    b.code.insts[s].aux = b.code.add_edge(s, join);
    b.code.edges[b.code.insts[s].aux].case_ = uint64_t(-3);
    b.code.add_edge(s, other);
    b.seal(other);
    b.switch_to(other);
    b.assign(v, x);
    b.jump(join);
    // Two edges lead here, one from the switch and one from `other`, and the second exists only
    // since the jump above.
    b.seal(join);
    b.switch_to(join);
    ret(b, b.read(v));
    machine::bytecode r = l.assemble(l.add_words(b, 2));
    expect_well_formed(r);
    if (!moved) {
      // The numbers are the tested cell, one case, the two halves of -3, the target of the case
      // and the default target. v is x on both ways, so nothing is moved, and the empty block
      // `other` shares the place of the join.
      EXPECT_EQ(instructions_of(r), "0: switch 0 1 4294967293 4294967295 7 7\n7: ret 1 0\n");
    } else {
      // Now the case edge has to bring y to cell 2 while the default brings x. The move for y
      // cannot stand before the switch or in the join, where the default would run it too, so it
      // gets a block at 7 that jumps over the default's move to 14.
      EXPECT_EQ(instructions_of(r),
                "0: switch 0 1 4294967293 4294967295 7 11\n7: move_jump 2 1 14\n11: move 2 0\n14: ret 1 2\n");
    }
  }
}

TEST(Assembler, RecordParameterGetsItsAddressFirst) {
  lowered l;
  ci::builder b(one_word);
  uint32_t cursor = 0;
  uint32_t address = b.param(cursor);
  // A source position set before the load is built; it has to come back in the line table below.
  b.pos = uint64_t(1) << 32 | 17;
  ret(b, b.load(ci::access::i64, address, 8));
  uint32_t f = l.add(b, l.signature({l.word, l.record}, l.word));
  // The record parameter sits at offset 8; the entry block's one parameter
  // stands for it.
  l.p.signatures[l.p.functions[f].signature].params = {l.record};
  l.p.signatures[l.p.functions[f].signature].offsets = {0};
  l.p.signatures[l.p.functions[f].signature].size = 16;
  machine::bytecode r = l.assemble(f);
  expect_well_formed(r);
  // The record's 16 bytes fill cells 0 and 1, so the first free cell is 2. It receives the address
  // of the record and is then reused for the loaded value.
  EXPECT_EQ(instructions_of(r), "0: cell 2 0\n3: load_i64 2 2 8\n7: ret 1 2\n");
  // One entry suffices: it belongs to the load at 3, and neither the address instruction at 0 nor
  // the return adds another.
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0].pc, 3u);
  EXPECT_EQ(r.lines[0].at, uint64_t(1) << 32 | 17);
  ASSERT_EQ(r.params.size(), 1u);
  EXPECT_TRUE(r.params[0].memory);
  EXPECT_EQ(r.params[0].size, 16u);
}

TEST(Assembler, ZeroedCellsComeFirst) {
  lowered l;
  ci::builder b(one_word);
  // Size and alignment come first: 12 bytes aligned to 4. This cell is loaded without any store,
  // so it must be zero on entry.
  uint32_t read_first = b.code.add_cell(12, 4, ci::ck::temporary, 0);
  uint32_t written_first = b.code.add_cell(8, 8, ci::ck::temporary, 0);
  uint32_t wide = b.code.add_cell(24, 8, ci::ck::temporary, 0);
  uint32_t w = b.cell_address(written_first);
  // The store covers all 8 bytes of the cell before the load from it, so clearing the cell first
  // would be wasted work.
  b.store(ci::access::i64, w, b.word(9), 0);
  // Sequenced, so that the code does not depend on the order in which
  // the compiler evaluates arguments.
  uint32_t written = b.load(ci::access::i64, w, 0);
  uint32_t read = b.load(ci::access::i32, b.cell_address(read_first), 0);
  uint32_t sum = b.binary(op::add, read, written);
  // The result is not used, yet the load still makes the cell one that is read before it is
  // written.
  b.load(ci::access::i64, b.cell_address(wide), 16);
  ret(b, sum);
  machine::bytecode r = l.assemble(l.add_words(b, 1));
  expect_well_formed(r);
  // Cells from 32 (three value cells and the scratch cell): the 12 bytes
  // read before written at 32, the wide cell at 48, then the other at 72.
  EXPECT_EQ(r.cells, 32u);
  // The cleared part runs from 32 to 72: 12 bytes end at 44, the next place aligned to 8 is 48,
  // and 24 bytes more end at 72. The cell that is written first lies behind it, and its 8 bytes
  // bring the frame to 80.
  EXPECT_EQ(r.zeroed, 72u);
  EXPECT_EQ(r.frame, 80u);
  std::string listing = instructions_of(r);
  EXPECT_NE(listing.find("cell 1 72\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("cell 2 32\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("cell 2 48\n"), std::string::npos) << listing;
}

TEST(Assembler, ResultsDoNotDependOnTheThreadCount) {
  auto build = [](uint32_t threads) {
    lowered l;
    for (int k = 0; k < 40; ++k) {
      count_down(l);
      ci::builder b(two_words);
      uint32_t cursor = 0;
      uint32_t a = b.param(cursor), second = b.param(cursor);
      ret(b, fusion_cases[k % std::size(fusion_cases)].make(b, a, second));
      l.add_words(b, 2);
    }
    // Marks one function in the middle as unfinished; `assemble_all` has to pass over it and leave
    // it not done, whatever the number of threads.
    l.p.functions[3].finished = false;
    l.lw.options.threads = threads;
    l.lw.assemble_all();
    EXPECT_FALSE(l.p.functions[3].compiled().done);
    std::string all;
    // Printed in the order of the program and not in the order of completion, so any difference
    // comes from the code itself.
    for (const compiler::function& f : l.p.functions) all += machine::print(f.compiled());
    return all;
  };
  std::string one = build(1);
  EXPECT_EQ(one, build(8));
  // Guards against two equal but empty results, which would satisfy the comparison above.
  EXPECT_NE(one.find("add_k"), std::string::npos);
}

TEST(Assembler, DoneFunctionsAreKept) {
  lowered l;
  uint32_t f = count_down(l);
  l.p.functions[f].assembled_code().done = true;
  // A marker that no assembly of this small loop would give. If the function were assembled again,
  // the frame would be overwritten and the code would no longer be empty.
  l.p.functions[f].assembled_code().frame = 1234;
  l.lw.options.threads = 4;
  l.lw.assemble_all();
  EXPECT_EQ(l.p.functions[f].compiled().frame, 1234u);
  EXPECT_TRUE(l.p.functions[f].compiled().code.empty());
}

}  // namespace

namespace {

TEST(Assembler, ByteCopyRoutinesOfTheLibrariesReadUnwatched) {
  lowered l;
  // The count before the three pushes is the index of the new module. The three lists run in
  // parallel, so each needs its entry.
  uint32_t std_module = l.checker.modules.count();
  l.checker.modules.names.push_back(analyzer::word::std);
  l.checker.modules.parents.push_back(0);
  l.checker.modules.named.push_back(true);
  uint32_t in_std = l.checker.decls.add(0, l.names.intern("memcpy"), 0, 0, std_module);
  // The same name outside the library module, which shows that the name alone does not lift the
  // watch.
  uint32_t outside = l.checker.decls.add(0, l.names.intern("memcpy"), 0, 0, 0);
  // Loads and stores through a parameter's address, in three functions.
  uint32_t decls[3] = {in_std, outside, in_std};
  for (uint32_t decl : decls) {
    ci::builder b(two_words);
    uint32_t cursor = 0;
    uint32_t to = b.param(cursor), from = b.param(cursor);
    b.store(ci::access::i64, to, b.load(ci::access::i64, from, 0), 0);
    ret(b, to);
    uint32_t f = l.add_words(b, 2);
    l.p.functions[f].decl = decl;
  }
  l.lw.options.checks = true;
  l.lw.assemble_all();
  // In the library's copy routine only the load goes unwatched; the store is still preceded by its
  // watch of 8 bytes.
  EXPECT_EQ(instructions_of(l.p.functions[0].compiled()), "0: load_i64 2 1 0\n4: watch_write 0 0 8\n8: store_64 0 0 2\n12: ret 1 0\n");
  EXPECT_EQ(instructions_of(l.p.functions[1].compiled()),
            "0: watch_read 1 0 8\n4: load_i64 2 1 0\n8: watch_write 0 0 8\n12: store_64 0 0 2\n16: ret 1 0\n");
  // Without checks nothing is watched.
  l.p.functions[2].assembled_code().done = false;
  l.lw.options.checks = false;
  l.lw.assemble_all();
  EXPECT_EQ(instructions_of(l.p.functions[2].compiled()), "0: load_i64 2 1 0\n4: store_64 0 0 2\n8: ret 1 0\n");
}

}  // namespace
