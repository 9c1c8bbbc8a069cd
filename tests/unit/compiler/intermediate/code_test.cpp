/*
 * Builds small bodies by hand and reads their tables back field by field, to pin down how the
 * intermediate code stores instructions, values, blocks and edges. Instructions, values, blocks
 * and edges name each other by index, so the tests follow an index from one table into the next.
 * Index 0 is taken from the start: a sentinel instruction, the none value and the entry block. The
 * id lists behind block parameters, predecessors and edge arguments are tested apart, since they
 * move between inline slots and heap room. The operation, access and atomic tables are checked
 * against literal numbers, so renumbering an entry shows up here.
 */
#include "compiler/intermediate/code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

namespace ci = compiler::intermediate;
using ci::op;
using ci::vt;

namespace {

// Slot 0 of the instruction and value tables is filled from the start, so 0 can stand for "no
// instruction" in a `next`, `first` or `last`, and for "no value" in a `result`. Block 0 is a real
// block, the entry, and is empty while both its ends are 0.
TEST(Code, FreshCodeHasSentinelNoneValueAndEntry) {
  ci::code c;
  ASSERT_EQ(c.insts.size(), 1u);
  EXPECT_EQ(c.insts[0].kind, op::iconst);
  EXPECT_EQ(c.insts[0].next, 0u);
  EXPECT_EQ(c.insts[0].argc, 0u);
  EXPECT_GE(c.insts.capacity(), 4u);
  ASSERT_EQ(c.origins.size(), 1u);
  EXPECT_EQ(c.origins[0].kind, vt::none);
  EXPECT_FALSE(c.origins[0].param);
  ASSERT_EQ(c.blocks.size(), 1u);
  EXPECT_EQ(c.blocks[0].first, 0u);
  EXPECT_EQ(c.blocks[0].last, 0u);
  EXPECT_TRUE(c.blocks[0].params.empty());
  EXPECT_TRUE(c.blocks[0].preds.empty());
  EXPECT_TRUE(c.edges.empty());
  EXPECT_TRUE(c.cells.empty());
  EXPECT_TRUE(c.results.empty());
  EXPECT_EQ(c.returned, 0u);
  EXPECT_FALSE(c.order_kept);
  EXPECT_FALSE(c.idom_kept);
}

TEST(Code, AppendLinksResultsAndOperands) {
  ci::code c;
  // An instruction without results gets result 0, the none value, and uses up no value number,
  // which is why the call below starts its results at 1.
  uint32_t none = c.append(0, op::abort, {}, {}, 0, 0, 0);
  EXPECT_EQ(c.insts[none].result, 0u);
  EXPECT_EQ(c.insts[none].count, 0u);
  EXPECT_EQ(c.blocks[0].first, none);
  EXPECT_EQ(c.blocks[0].last, none);

  vt three[3] = {vt::word, vt::real, vt::word};
  uint32_t operands[2] = {5, 6};
  // Three results take the consecutive values 1, 2 and 3, and the instruction records just the
  // first and the count. Operands 5 and 6 name values that do not exist here: append stores them
  // as given. The position has bit 32 set, so keeping it in 32 bits would read back as 7.
  uint32_t multi = c.append(0, op::call, operands, three, 9, 0, 0x100000007u);
  const ci::inst& i = c.insts[multi];
  EXPECT_EQ(i.count, 3u);
  EXPECT_EQ(i.result, 1u);
  EXPECT_EQ(i.argc, 2u);
  EXPECT_EQ(c.arg(multi, 0), 5u);
  EXPECT_EQ(c.arg(multi, 1), 6u);
  EXPECT_EQ(i.at, 0x100000007u);
  // Each result leads back to its instruction and to its place among the results: value 2 is
  // result 1 of the call, a real.
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(c.origins[1 + k].from, multi);
    EXPECT_EQ(c.origins[1 + k].index, k);
    EXPECT_EQ(c.origins[1 + k].kind, three[k]);
  }
  EXPECT_EQ(c.blocks[0].first, none);
  EXPECT_EQ(c.blocks[0].last, multi);
  EXPECT_EQ(c.insts[none].next, multi);
}

TEST(Code, CellsBlocksParamsEdges) {
  ci::code c;
  // An alignment of 0 is stored as 1.
  EXPECT_EQ(c.add_cell(16, 0, ci::ck::local, 3), 0u);
  EXPECT_EQ(c.cells[0].align, 1u);
  uint32_t b = c.add_block();
  uint32_t p = c.add_param(b, vt::real);
  EXPECT_TRUE(c.origins[p].param);
  EXPECT_EQ(c.origins[p].from, b);
  EXPECT_EQ(c.origins[p].index, 0u);
  EXPECT_EQ(c.home_of(p), b);
  uint32_t second = c.add_param(b, vt::word);
  EXPECT_EQ(c.origins[second].index, 1u);

  // A switch with imm 3 owns three consecutive edges, the last the default.
  uint32_t selector = c.add_param(0, vt::word);
  uint32_t operand[1] = {selector};
  // The edge count of a switch comes from its imm, so the three edges have to be added in a row,
  // and aux has to name the first of them before edges_of can give the half-open range.
  uint32_t sw = c.append(0, op::switch_, operand, {}, 0, 3, 0);
  uint32_t e0 = c.add_edge(sw, b);
  c.add_edge(sw, b);
  c.add_edge(sw, b);
  c.insts[sw].aux = e0;
  auto [first, end] = c.edges_of(sw);
  EXPECT_EQ(first, e0);
  EXPECT_EQ(end, e0 + 3);
  // Predecessors are counted by edge, not by source block: block 0 enters b three times and stands
  // for three entries.
  EXPECT_EQ(c.blocks[b].preds.size(), 3u);
  EXPECT_EQ(c.edge_source(e0 + 2), 0u);

  // put_first on an empty block sets first and last.
  uint32_t k = c.append(0, op::iconst, {}, std::array<vt, 1>{vt::word}, 0, 1, 0);
  uint32_t fresh = c.add_block();
  // Take k out of block 0 by hand and put it into the fresh block.
  c.insts[sw].next = 0;
  c.blocks[0].last = sw;
  c.put_first(fresh, k);
  EXPECT_EQ(c.blocks[fresh].first, k);
  EXPECT_EQ(c.blocks[fresh].last, k);
  EXPECT_EQ(c.insts[k].block, fresh);
}

// Whether the list's entries stand inside the list itself.
bool held_inline(const ci::ids& list) {
  // The entries are inline exactly when their address falls within the bytes of the list object.
  // Comparing addresses needs no access to the list's internals.
  auto at = reinterpret_cast<const char*>(list.data());
  auto self = reinterpret_cast<const char*>(&list);
  return at >= self && at < self + sizeof list;
}

TEST(Ids, GrowsFromInlineSlots) {
  ci::ids list;
  for (uint32_t k = 0; k < 2; ++k) list.append(k);
  EXPECT_TRUE(held_inline(list));
  EXPECT_EQ(list.size(), 2u);
  // Two entries fit inline; the third moves all of them to the heap, and the first two have to
  // come along.
  list.append(2);
  EXPECT_FALSE(held_inline(list));
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(list[k], k);
  // Past the first heap room and its doubling.
  for (uint32_t k = 3; k < 30; ++k) list.append(k);
  ASSERT_EQ(list.size(), 30u);
  for (uint32_t k = 0; k < 30; ++k) EXPECT_EQ(list[k], k);
  // Emptied, a heap list is inline again and takes entries as one.
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(held_inline(list));
  for (uint32_t k = 0; k < 5; ++k) list.append(10 + k);
  ASSERT_EQ(list.size(), 5u);
  for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(list[k], 10 + k);
}

TEST(Ids, CopiesDeeplyAndMovesOwnership) {
  ci::ids heap;
  for (uint32_t k = 0; k < 10; ++k) heap.append(k);
  ci::ids copy = heap;
  EXPECT_NE(copy.data(), heap.data());
  copy[0] = 99;
  EXPECT_EQ(heap[0], 0u);
  // The moved-from list is read on purpose further down: it must be empty and inline, so that just
  // one list owns the heap room.
  ci::ids moved = std::move(copy);
  EXPECT_EQ(moved[0], 99u);
  EXPECT_EQ(moved.size(), 10u);
  EXPECT_EQ(copy.size(), 0u);
  EXPECT_TRUE(held_inline(copy));  // owns no heap entries
  // Assigning over a heap list and then back to an inline one.
  ci::ids small;
  small.append(7);
  // Here a heap list takes the contents of an inline one, and two lines on it takes over a heap
  // list again, so assignment has to deal with the target's old room in both states.
  moved = small;
  EXPECT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0], 7u);
  moved = std::move(heap);
  EXPECT_EQ(moved.size(), 10u);
  moved.close();
  EXPECT_EQ(moved.size(), 0u);
  EXPECT_TRUE(held_inline(moved));
}

TEST(Code, CopyIsDeep) {
  ci::code c;
  uint32_t b = c.add_block();
  // Six parameters are more than the inline slots hold, so a copy that took over the heap pointer
  // would share its entries with the original and fail below.
  for (int k = 0; k < 6; ++k) c.add_param(b, vt::word);
  ci::code copy = c;
  EXPECT_NE(copy.blocks[b].params.data(), c.blocks[b].params.data());
  copy.blocks[b].params[0] = 0;
  EXPECT_NE(c.blocks[b].params[0], 0u);
}

TEST(Ops, TableHoldsEveryOperationOnce) {
  EXPECT_EQ(ci::op_count, 102u);
  EXPECT_EQ(ci::op_name(op::iconst), "iconst");
  EXPECT_EQ(ci::op_name(op::catch_), "catch");
  EXPECT_EQ(ci::op_name(op::switch_), "switch");
  EXPECT_EQ(ci::op_name(op::unreachable), "unreachable");
  // These two positions anchor the numbering: 102 operations with jump at 96 leave 96 to 101 for
  // those that end a block.
  EXPECT_EQ(static_cast<int>(op::select), 50);
  EXPECT_EQ(static_cast<int>(op::jump), 96);
  // Exactly the operations with bit 32 end blocks, and they are the last six.
  for (uint32_t k = 0; k < ci::op_count; ++k) {
    EXPECT_EQ(ci::op_ends(op(k)), k >= 96) << ci::op_name(op(k));
  }
  // Traits are a sum of bits. trap is 34, which is 32 + 2, and ret is 36, which is 32 + 4, so both
  // carry the block-ending bit; forget is 30, which is 2 + 4 + 8 + 16, and does not.
  struct row {
    op o;
    uint8_t traits;
  } rows[] = {{op::add, 1},     {op::divs, 2},  {op::remu, 2},  {op::select, 1}, {op::frame, 4},
              {op::load, 6},    {op::store, 10}, {op::clear, 10}, {op::copy, 14},  {op::forget, 30},
              {op::equal, 30},  {op::retrait, 1}, {op::check, 2}, {op::current, 1}, {op::clone, 30},
              {op::trap, 34},   {op::ret, 36},  {op::lanes, 1}, {op::same, 2},    {op::signals, 30}};
  for (const row& r : rows) EXPECT_EQ(ci::op_traits(r.o), r.traits) << ci::op_name(r.o);
  EXPECT_EQ(ci::value_type_of(ci::access::f32), vt::real);
  EXPECT_EQ(ci::value_type_of(ci::access::bytes), vt::word);
  EXPECT_EQ(ci::value_type_of(ci::access::v256), vt::v256);
}

// The last row of the access and atomic tables is one past the last entry: the lookup answers with
// a "?" name instead of reading beyond the table. An unknown access has no kind and width 0, while
// an unknown atomic still reports three operands.
TEST(Ops, AccessesAtomicsAndHaltNames) {
  struct access_row {
    uint32_t a;
    std::string_view name;
    vt kind;
    uint32_t width;
  } accesses[] = {{0, "i8", vt::word, 1},    {5, "u32", vt::word, 4},    {7, "f32", vt::real, 4},
                  {9, "bytes", vt::word, 8}, {12, "v512", vt::v512, 64}, {13, "?", vt::none, 0}};
  for (const access_row& r : accesses) {
    EXPECT_EQ(ci::access_name(r.a), r.name) << r.a;
    EXPECT_EQ(ci::value_type_of(r.a), r.kind) << r.a;
    EXPECT_EQ(ci::access_width(r.a), r.width) << r.a;
  }
  struct atomic_row {
    uint32_t a;
    std::string_view name;
    uint32_t operands;
  } atomics[] = {{0, "load", 2}, {1, "store", 3}, {3, "compare_exchange", 5},
                 {6, "and", 3},  {11, "fence", 1}, {12, "?", 3}};
  for (const atomic_row& r : atomics) {
    EXPECT_EQ(ci::atomic_name(r.a), r.name) << r.a;
    EXPECT_EQ(ci::atomic_of(r.a).operands, r.operands) << r.a;
  }
  // The listing names seven halt codes; every other number prints "error".
  for (uint32_t code = 0; code < 40; ++code) {
    std::string_view want = code == 4    ? "out_of_bounds"
                            : code == 5  ? "null_reference"
                            : code == 6  ? "division"
                            : code == 7  ? "not_held"
                            : code == 9  ? "unreachable"
                            : code == 13 ? "not_member"
                            : code == 15 ? "not_constant"
                                         : "error";
    EXPECT_EQ(ci::error_name(code), want) << code;
  }
}

TEST(Code, ConstantsAndCellTable) {
  ci::code c;
  uint32_t p = c.add_param(0, vt::word);
  vt word[1] = {vt::word};
  vt real[1] = {vt::real};
  // append returns the instruction's index, not its value; the value is read from the
  // instruction's result.
  uint32_t k = c.insts[c.append(0, op::iconst, {}, word, 0, 42, 0)].result;
  uint32_t f = c.insts[c.append(0, op::fconst, {}, real, 0, 0x4000000000000000u, 0)].result;
  EXPECT_EQ(c.word_constant(k), 42u);
  EXPECT_FALSE(c.word_constant(f));
  EXPECT_EQ(c.real_constant(f), 0x4000000000000000u);
  // word_constant also has to refuse what is no constant instruction at all: a parameter, the none
  // value, although instruction 0 is itself an iconst, and 999, which lies past the value table.
  EXPECT_FALSE(c.word_constant(p));
  EXPECT_FALSE(c.word_constant(0));
  EXPECT_FALSE(c.word_constant(999));

  ci::scratch_scope scope;
  // Without cells the table holds no entries, yet asking it about a value is still allowed and
  // finds nothing.
  ci::cell_table empty = c.make_cell_table();
  EXPECT_FALSE(empty.any);
  EXPECT_TRUE(empty.of.empty());
  EXPECT_FALSE(empty.cell(k));
  c.add_cell(8, 8, ci::ck::temporary, 0);
  c.add_cell(8, 8, ci::ck::temporary, 0);
  // The address is of cell 1, not 0, so the answer cannot be mistaken for a zero-filled entry. The
  // table has one entry for each value, the none value included.
  uint32_t a = c.insts[c.append(0, op::cell, {}, word, 1, 0, 0)].result;
  ci::cell_table table = c.make_cell_table();
  EXPECT_TRUE(table.any);
  EXPECT_EQ(table.of.size(), c.origins.size());
  EXPECT_EQ(table.cell(a), 1u);
  EXPECT_FALSE(table.cell(k));
}

// The table tells whether any load or store moves a whole vector, so that
// width unification can pass over the bodies without one.
TEST(Code, CellTableNotesVectorAccesses) {
  using ci::access;
  struct row {
    op kind;
    access how;
    bool through_cell;
    bool vector;
  };
  // The last two rows mark the limits: a vector load counts even when its address is no cell, and
  // a copy does not count even with a vector access.
  for (row r : {row{op::load, access::i64, true, false}, row{op::store, access::f32, true, false},
                row{op::load, access::v128, true, true}, row{op::store, access::v256, true, true},
                row{op::load, access::v128, false, true}, row{op::copy, access::v128, true, false}}) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(r.kind) << " " << ci::access_name(static_cast<uint32_t>(r.how)));
    ci::code c;
    uint32_t p = c.add_param(0, vt::word);
    vt word[1] = {vt::word};
    c.add_cell(32, 16, ci::ck::temporary, 0);
    uint32_t a = c.insts[c.append(0, op::cell, {}, word, 0, 0, 0)].result;
    const uint32_t address = r.through_cell ? a : p;
    const vt moved[1] = {ci::access_of(static_cast<uint32_t>(r.how)).kind};
    if (r.kind == op::load) {
      const uint32_t from[1] = {address};
      c.append(0, op::load, from, moved, static_cast<uint32_t>(r.how), 0, 0);
    } else {
      const uint32_t operands[2] = {address, p};
      // The stored value is the word p in all these rows, so a v256 store is noticed by its access
      // and not by the kind of its operand.
      c.append(0, r.kind, operands, {}, static_cast<uint32_t>(r.how), 16, 0);
    }
    ci::scratch_scope scope;
    ci::cell_table table = c.make_cell_table();
    EXPECT_TRUE(table.any);
    // Cell 0 is a found cell here, distinct from the empty answer for a value that is no cell
    // address.
    EXPECT_EQ(table.cell(a), 0u);
    EXPECT_EQ(table.vector_access, r.vector);
  }
}

// A list cut short keeps its room, or goes back inline when it fits there;
// either way it must go on taking entries past the cut.
TEST(Ids, TruncateKeepsThePrefixAndTakesMoreEntries) {
  struct cut {
    uint32_t count, keep;
  };
  // {2, 5} asks to keep more than there is, which must change nothing. {3, 2} comes back inline,
  // while {4, 3} is still too long for that and stays on the heap.
  for (cut c : {cut{0, 0}, cut{2, 1}, cut{2, 5}, cut{3, 2}, cut{3, 0}, cut{4, 3}, cut{9, 4}, cut{9, 5},
                cut{17, 9}, cut{40, 1}}) {
    SCOPED_TRACE(testing::Message() << c.count << " cut to " << c.keep);
    ci::ids list;
    std::vector<uint32_t> want;
    for (uint32_t k = 0; k < c.count; ++k) {
      list.append(100 + k);
      want.push_back(100 + k);
    }
    list.truncate(c.keep);
    if (c.keep < want.size()) want.resize(c.keep);
    EXPECT_EQ(held_inline(list), want.size() <= ci::ids::inline_room);
    // Past the next two doublings of the room the list had before the cut.
    for (uint32_t k = 0; k < 70; ++k) {
      list.append(500 + k);
      want.push_back(500 + k);
    }
    ASSERT_EQ(list.size(), want.size());
    EXPECT_TRUE(std::equal(list.begin(), list.end(), want.begin()));
    // Five entries put the target on the heap before the assignment, so its old room and old
    // entries must give way to the longer list.
    ci::ids copy;
    for (uint32_t k = 0; k < 5; ++k) copy.append(k);
    copy = list;
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), want.begin()));
  }
}

TEST(Code, DropParamsKeepsFlaggedPositions) {
  ci::code c;
  uint32_t b = c.add_block();
  uint32_t p0 = c.add_param(b, vt::word), p1 = c.add_param(b, vt::word), p2 = c.add_param(b, vt::word);
  uint32_t j = c.append(0, op::jump, {}, {}, 0, 0, 0);
  uint32_t e = c.add_edge(j, b);
  c.insts[j].aux = e;
  for (uint32_t v : {7u, 8u, 9u}) c.edges[e].args.append(v);
  bool all[3] = {true, true, true};
  c.drop_params(b, all);
  EXPECT_EQ(c.blocks[b].params.size(), 3u);
  EXPECT_EQ(c.edges[e].args.size(), 3u);
  // Dropping position 0 moves the rest down: p1 goes from index 1 to 0, p2 from 2 to 1, and the
  // edge's arguments 7, 8, 9 become 8, 9. Parameters and arguments are matched by position, so
  // both have to shrink together.
  bool keep[3] = {false, true, true};
  c.drop_params(b, keep);
  ASSERT_EQ(c.blocks[b].params.size(), 2u);
  EXPECT_EQ(c.blocks[b].params[0], p1);
  EXPECT_EQ(c.blocks[b].params[1], p2);
  EXPECT_EQ(c.origins[p1].index, 0u);
  EXPECT_EQ(c.origins[p2].index, 1u);
  // The dropped parameter's own origin is left as it was, so p0 and p1 now both say index 0; the
  // block's list tells which one is still a parameter.
  EXPECT_EQ(c.origins[p0].index, 0u);
  ASSERT_EQ(c.edges[e].args.size(), 2u);
  EXPECT_EQ(c.edges[e].args[0], 8u);
  EXPECT_EQ(c.edges[e].args[1], 9u);
}

// An instruction holds its operand count in 16 bits: the largest count
// reads back whole, and one past it stops the build rather than wrap.
TEST(CodeDeathTest, OperandCountsPastTheRecordStopTheBuild) {
  ci::code c;
  std::vector<uint32_t> operands(65535, 0);
  uint32_t call = c.append(0, op::call, operands, {}, 0, 0, 0);
  EXPECT_EQ(c.insts[call].argc, 65535u);
  EXPECT_EQ(c.operands.size(), 65535u);
  operands.push_back(0);
  // The exit happens in a child process, so the test itself goes on. The text is matched against
  // what the child wrote to stderr.
  EXPECT_EXIT(c.append(0, op::call, operands, {}, 0, 0, 0), ::testing::ExitedWithCode(1),
              "a function is too large to compile: one instruction reads more than 65535 values");
}

}  // namespace

namespace {

// The inline entries share their room with the heap pointer, so every way a
// list crosses from inline to heap and back must keep its entries.
TEST(Ids, EveryCountKeepsItsEntriesThroughCopiesAndMoves) {
  // The counts lie on both sides of the inline room, 2 and 3, and of later powers of two, where a
  // growing list is likely to change rooms.
  for (uint32_t count : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 9u, 16u, 17u, 40u}) {
    SCOPED_TRACE(count);
    ci::ids list;
    std::vector<uint32_t> want;
    for (uint32_t k = 0; k < count; ++k) {
      list.append(0xA0000000u + k);
      want.push_back(0xA0000000u + k);
    }
    // A failed ASSERT in here leaves just the lambda, so the remaining copies and moves are still
    // checked.
    auto same = [&](const ci::ids& l) {
      ASSERT_EQ(l.size(), want.size());
      EXPECT_TRUE(std::equal(l.begin(), l.end(), want.begin()));
    };
    same(list);
    ci::ids copied(list);
    same(copied);
    ci::ids small;
    small.append(7);
    small = list;  // inline target
    same(small);
    ci::ids large;
    for (uint32_t k = 0; k < 20; ++k) large.append(k);
    large = list;  // heap target
    same(large);
    ci::ids moved(std::move(copied));
    same(moved);
    EXPECT_TRUE(copied.empty());
    ci::ids taken;
    taken.append(1);
    taken = std::move(moved);
    same(taken);
    EXPECT_TRUE(moved.empty());
    taken.close();
    EXPECT_TRUE(taken.empty());
    taken.append(5);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0], 5u);
  }
}

// The rooms of lists cut back inline or closed serve the next lists that
// move out of line, whichever thread gave them back: a room taken again
// holds its new list's entries alone, and no two lists share one.
TEST(Ids, RoomsGivenBackServeLaterListsOnAnyThread) {
  constexpr uint32_t count = 10000;  // more than one thread keeps
  std::vector<ci::ids> lists(count);
  // Packs round, list and position into one number so that no two entries are alike: k stays below
  // 8 and fits 3 bits, and 9999 << 3 stays well below bit 24. entry(2, 5, 1) is 0x2000029. A room
  // shared by two lists or left with old entries would thus show.
  auto entry = [](uint32_t round, uint32_t list, uint32_t k) { return round << 24 | list << 3 | k; };
  auto grow = [&](uint32_t round) {
    for (uint32_t n = 0; n < count; ++n)
      for (uint32_t k = lists[n].size(); k < 3 + n % 3; ++k) lists[n].append(entry(round, n, k));
  };
  auto holds = [&](uint32_t first_round, uint32_t kept, uint32_t round) {
    for (uint32_t n = 0; n < count; ++n) {
      ASSERT_EQ(lists[n].size(), 3 + n % 3) << n;
      for (uint32_t k = 0; k < lists[n].size(); ++k)
        ASSERT_EQ(lists[n][k], entry(k < kept ? first_round : round, n, k)) << n << " " << k;
    }
  };
  grow(1);
  holds(1, 0, 1);
  // One entry fits inline, so all 10000 rooms are given back at once, and the next growth has to
  // take rooms again while entry 0 stays from round 1.
  for (ci::ids& list : lists) list.truncate(1);
  grow(2);
  holds(1, 1, 2);
  std::thread([&] {
    // Half of the rooms taken on the main thread are given back on this one, which then takes
    // rooms for 5000 lists of its own and gives them back as it ends. The join comes before the
    // main thread touches the lists again.
    for (uint32_t n = 0; n < count; n += 2) lists[n].close();
    std::vector<ci::ids> others(count / 2);
    for (uint32_t n = 0; n < others.size(); ++n)
      for (uint32_t k = 0; k < 4; ++k) others[n].append(k);
  }).join();
  for (uint32_t n = 1; n < count; n += 2) lists[n].close();
  grow(3);
  holds(3, 0, 3);
}

TEST(Code, MoveFittedSizesTheTablesAndLeavesAFreshCode) {
  ci::code c;
  // Forty instructions make the tables grow step by step, so spare room is likely and the fitted
  // capacities below mean something.
  for (uint32_t k = 0; k < 40; ++k) c.append(0, op::iconst, {}, std::array<vt, 1>{vt::word}, 0, k, 0);
  uint32_t other = c.add_block();
  c.add_param(other, vt::real);
  c.add_cell(16, 8, ci::ck::local, 0);
  uint32_t jump = c.append(0, op::jump, {}, {}, 0, 0, 0);
  c.insts[jump].aux = c.add_edge(jump, other);
  c.results = {vt::word};
  c.returned = 24;
  c.wide = true;
  c.sites.resize(8);
  c.set_site(3, 7);
  // Listing and capacity are taken before the move, since afterwards the source holds neither the
  // body nor a record of its old size.
  std::string listing = c.print();
  size_t inst_room = c.insts.capacity();
  ci::code kept;
  c.move_fitted(kept);
  EXPECT_EQ(kept.print(), listing);
  // The inline sites go along, and none is left behind for the next body.
  EXPECT_EQ(kept.site_of(3), 7u);
  EXPECT_EQ(c.site_of(3), 0u);
  EXPECT_EQ(kept.returned, 24u);
  EXPECT_TRUE(kept.wide);
  EXPECT_EQ(kept.insts.capacity(), kept.insts.size());
  EXPECT_EQ(kept.origins.capacity(), kept.origins.size());
  EXPECT_EQ(kept.blocks.capacity(), kept.blocks.size());
  EXPECT_EQ(kept.edges.capacity(), kept.edges.size());
  // The source is a fresh code again and keeps the room it grew.
  EXPECT_EQ(c.print(), ci::code().print());
  EXPECT_EQ(c.returned, 0u);
  EXPECT_FALSE(c.wide);
  EXPECT_EQ(c.insts.capacity(), inst_room);
}

}  // namespace
