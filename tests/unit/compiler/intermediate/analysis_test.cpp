#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "compiler/intermediate/builder.h"
#include "compiler/intermediate/liveness.h"
#include "compiler/intermediate/zeroed.h"

namespace ci = compiler::intermediate;

using ci::op;
using ci::vt;

namespace {

TEST(Liveness, ValuesOfALoop) {
  ci::code c;
  uint32_t head = c.add_block(), body = c.add_block(), out = c.add_block();
  ci::scratch_scope scope;
  ci::live_walk w(compiler::own_arena(), static_cast<uint32_t>(c.blocks.size()));
  vt word[1] = {vt::word};
  uint32_t v = c.insts[c.append(0, op::iconst, {}, word, 0, 1, 0)].result;
  auto jump = [&](uint32_t from, uint32_t to) {
    uint32_t i = c.append(from, op::jump, {}, {}, 0, 0, 0);
    c.insts[i].aux = c.add_edge(i, to);
  };
  jump(0, head);
  uint32_t operand[1] = {v};
  uint32_t br = c.append(head, op::branch, operand, {}, 0, 0, 0);
  c.insts[br].aux = c.add_edge(br, body);
  c.add_edge(br, out);
  jump(body, head);
  c.append(out, op::ret, {}, {}, 0, 0, 0);

  // Read only in its home block.
  w.begin(v, 0);
  w.read(0, 3);
  w.walk(c, {}, false);
  EXPECT_EQ(std::vector<uint32_t>(w.touched.begin(), w.touched.end()), std::vector<uint32_t>{0});
  EXPECT_EQ(w.reaches[0].ends, 4u);
  EXPECT_FALSE(w.reaches[0].into);
  EXPECT_FALSE(w.reaches[0].out);

  // Read in the loop body: the loop keeps it live all around.
  w.begin(v + 100, 0);  // a new stamp: earlier records read as untouched
  EXPECT_NE(w.reaches[0].stamp, w.value);
  w.read(body, 1);
  w.walk(c, {}, false);
  EXPECT_TRUE(w.reaches[0].out);
  EXPECT_FALSE(w.reaches[0].into);
  EXPECT_TRUE(w.reaches[head].into);
  EXPECT_TRUE(w.reaches[head].out);
  EXPECT_TRUE(w.reaches[body].into);
  EXPECT_TRUE(w.reaches[body].out);
  EXPECT_EQ(w.reaches[body].ends, 2u);
  EXPECT_NE(w.reaches[out].stamp, w.value);  // never touched
  std::vector<uint32_t> listed(w.touched.begin(), w.touched.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<uint32_t>{0, head, body}));  // each block once

  // An edge argument read at the home block's end.
  w.begin(v + 200, 0);
  w.read_out(0);
  w.walk(c, {}, false);
  EXPECT_TRUE(w.reaches[0].out);
  EXPECT_FALSE(w.reaches[0].into);
  EXPECT_EQ(w.reaches[0].ends, 0u);
  EXPECT_EQ(w.touched.size(), 1u);

  // A filter leaves a predecessor out.
  std::vector<uint32_t> filter = {0, 1, ci::none_id, 3};
  w.begin(v + 300, 0);
  w.read(head, 0);
  w.walk(c, filter, true);
  EXPECT_TRUE(w.reaches[0].out);
  EXPECT_NE(w.reaches[body].stamp, w.value);
}

struct frame {
  ci::code c;
  vt word[1] = {vt::word};
  uint32_t cell(uint32_t size, uint32_t b = 0) {
    uint32_t id = c.add_cell(size, 8, ci::ck::temporary, 0);
    return c.insts[c.append(b, op::cell, {}, word, id, 0, 0)].result;
  }
  uint32_t constant(uint32_t b = 0) { return c.insts[c.append(b, op::iconst, {}, word, 0, 0, 0)].result; }
  uint32_t store(uint32_t b, ci::access a, uint32_t address, uint64_t offset) {
    uint32_t operands[2] = {address, constant(b)};
    return c.append(b, op::store, operands, {}, uint32_t(a), offset, 0);
  }
  uint32_t load(uint32_t b, ci::access a, uint32_t address, uint64_t offset) {
    uint32_t operands[1] = {address};
    return c.append(b, op::load, operands, word, uint32_t(a), offset, 0);
  }
  void jump(uint32_t from, uint32_t to) {
    uint32_t i = c.append(from, op::jump, {}, {}, 0, 0, 0);
    c.insts[i].aux = c.add_edge(i, to);
  }
  void branch(uint32_t from, uint32_t cond, uint32_t taken, uint32_t other) {
    uint32_t operand[1] = {cond};
    uint32_t br = c.append(from, op::branch, operand, {}, 0, 0, 0);
    c.insts[br].aux = c.add_edge(br, taken);
    c.add_edge(br, other);
  }
  uint32_t call(uint32_t b, std::initializer_list<uint32_t> args) {
    std::vector<uint32_t> operands(args);
    return c.append(b, op::call, operands, {}, 0, 0, 0);
  }
  std::vector<bool> zeroed(std::vector<uint32_t> written = {}) {
    std::vector<uint32_t> order, number;
    c.reverse_postorder(order, number);
    return ci::zeroed_cells(c, order, number, written);
  }
};

TEST(ZeroedCells, StraightLineCases) {
  {
    frame f;
    uint32_t a = f.cell(8);
    f.store(0, ci::access::i64, a, 0);
    f.load(0, ci::access::i64, a, 0);
    f.c.append(0, op::ret, {}, {}, 0, 0, 0);
    EXPECT_EQ(f.zeroed(), std::vector<bool>{false});
  }
  {
    frame f;
    uint32_t a = f.cell(8);
    f.load(0, ci::access::i64, a, 0);
    f.store(0, ci::access::i64, a, 0);
    EXPECT_EQ(f.zeroed(), std::vector<bool>{true});
  }
  {
    // Only the first of two words is written before the address goes out.
    frame f;
    uint32_t a = f.cell(16);
    f.store(0, ci::access::i64, a, 0);
    f.call(0, {a});
    EXPECT_EQ(f.zeroed(), std::vector<bool>{true});
  }
  {
    // Four bytes write no whole word.
    frame f;
    uint32_t a = f.cell(8);
    f.store(0, ci::access::i32, a, 0);
    f.load(0, ci::access::i64, a, 0);
    EXPECT_EQ(f.zeroed(), std::vector<bool>{true});
  }
  {
    // A call that fills the cell through its last operand.
    frame f;
    uint32_t a = f.cell(24);
    uint32_t filler = f.call(0, {f.constant(), a});
    f.load(0, ci::access::i64, a, 16);
    std::vector<uint32_t> written(f.c.insts.size(), 0);
    written[filler] = 24;
    EXPECT_EQ(f.zeroed(written), std::vector<bool>{false});
    EXPECT_EQ(f.zeroed(), std::vector<bool>{true});
  }
  {
    // Large cells are always zeroed; 512 bytes are still tracked.
    frame f;
    uint32_t big = f.cell(513), tracked = f.cell(512);
    uint32_t operands[1] = {big};
    f.c.append(0, op::clear, operands, {}, 0, 513, 0);
    operands[0] = tracked;
    f.c.append(0, op::clear, operands, {}, 0, 512, 0);
    f.load(0, ci::access::i64, tracked, 504);
    EXPECT_EQ(f.zeroed(), (std::vector<bool>{true, false}));
  }
  {
    // The address of a cell half written is stored into another: the value
    // stored exposes it, the address stored into does not.
    frame f;
    uint32_t half = f.cell(16), into = f.cell(8);
    f.store(0, ci::access::i64, half, 0);
    uint32_t operands[2] = {into, half};
    f.c.append(0, op::store, operands, {}, uint32_t(ci::access::i64), 0, 0);
    f.load(0, ci::access::i64, into, 0);
    EXPECT_EQ(f.zeroed(), (std::vector<bool>{true, false}));
  }
  {
    // A copy reads its source and writes its destination.
    frame f;
    uint32_t from = f.cell(16), to = f.cell(16);
    f.store(0, ci::access::i64, from, 0);
    uint32_t operands[2] = {to, from};
    f.c.append(0, op::copy, operands, {}, 0, 16, 0);
    f.load(0, ci::access::i64, to, 8);
    EXPECT_EQ(f.zeroed(), (std::vector<bool>{true, false}));
  }
  {
    // A cell read twice before it is written, and again in the next block,
    // is one cell found: the other is still worked out.
    frame f;
    uint32_t twice = f.cell(8), later = f.cell(8);
    f.load(0, ci::access::i64, twice, 0);
    f.load(0, ci::access::i64, twice, 0);
    f.store(0, ci::access::i64, later, 0);
    uint32_t next = f.c.add_block();
    f.jump(0, next);
    f.load(next, ci::access::i64, twice, 0);
    f.load(next, ci::access::i64, later, 0);
    f.c.append(next, op::ret, {}, {}, 0, 0, 0);
    EXPECT_EQ(f.zeroed(), (std::vector<bool>{true, false}));
  }
}

TEST(ZeroedCells, WrittenOnOnePathOnly) {
  frame f;
  uint32_t a = f.cell(8);
  uint32_t cond = f.constant();
  uint32_t left = f.c.add_block(), right = f.c.add_block(), join = f.c.add_block();
  f.branch(0, cond, left, right);
  f.store(left, ci::access::i64, a, 0);
  f.jump(left, join);
  f.jump(right, join);
  f.load(join, ci::access::i64, a, 0);
  f.c.append(join, op::ret, {}, {}, 0, 0, 0);
  EXPECT_EQ(f.zeroed(), std::vector<bool>{true});
  // Written on both paths: no zeroing.
  f.store(right, ci::access::i64, a, 0);
  // The store landed after the jump; move the jump last again.
  uint32_t j = f.c.blocks[right].first;
  uint32_t k = f.c.insts[j].next;
  f.c.blocks[right].first = k;
  f.c.insts[f.c.blocks[right].last].next = j;
  f.c.insts[j].next = 0;
  f.c.blocks[right].last = j;
  EXPECT_EQ(f.zeroed(), std::vector<bool>{false});
}

// Two ways into a loop: through a block that writes the cell and straight
// from the entry, by the block the back edge leaves. Only a second look at
// the loop's head, once the back edge's state is known, sees the way that
// never writes.
TEST(ZeroedCells, ALoopEnteredPastTheWriteAndAround) {
  for (bool written_first : {true, false})
    for (bool around_writes : {false, true}) {
      frame f;
      // Cells nobody reads ahead of the one that matters, so that its flag
      // must land on its own number.
      uint32_t unread = f.cell(16);
      f.cell(600);
      uint32_t a = f.cell(8);
      uint32_t cond = f.constant();
      uint32_t writes = f.c.add_block(), head = f.c.add_block(), around = f.c.add_block();
      f.branch(0, cond, written_first ? writes : around, written_first ? around : writes);
      f.store(writes, ci::access::i64, a, 0);
      f.jump(writes, head);
      f.load(head, ci::access::i64, a, 0);
      f.store(head, ci::access::i64, unread, 8);
      f.jump(head, around);
      if (around_writes) f.store(around, ci::access::i64, a, 0);
      f.jump(around, head);
      EXPECT_EQ(f.zeroed(), (std::vector<bool>{false, true, !around_writes})) << written_first << around_writes;
    }
}

// The same loop with the read two blocks past its head: what the second
// look at the head finds must be carried on through every block after it,
// each worked out again because the one before it changed.
TEST(ZeroedCells, ALoopCarriesTheSecondLookOnToAReadFurtherIn) {
  for (bool written_first : {true, false})
    for (bool around_writes : {false, true}) {
      frame f;
      uint32_t a = f.cell(8);
      uint32_t cond = f.constant();
      uint32_t writes = f.c.add_block(), head = f.c.add_block(), middle = f.c.add_block();
      uint32_t reader = f.c.add_block(), around = f.c.add_block();
      f.branch(0, cond, written_first ? writes : around, written_first ? around : writes);
      f.store(writes, ci::access::i64, a, 0);
      f.jump(writes, head);
      f.jump(head, middle);
      f.jump(middle, reader);
      f.load(reader, ci::access::i64, a, 0);
      f.jump(reader, around);
      if (around_writes) f.store(around, ci::access::i64, a, 0);
      f.jump(around, head);
      EXPECT_EQ(f.zeroed(), (std::vector<bool>{!around_writes})) << written_first << around_writes;
    }
}

// An address going out other than by a load or a store of it: along an
// edge, as a branch's condition, as a call's argument, or as the value a
// store writes. It is a read of the whole cell, exposed unless every word
// was written before.
TEST(ZeroedCells, AddressesGoingOutOtherwise) {
  enum class out { edge, condition, argument, stored };
  for (out how : {out::edge, out::condition, out::argument, out::stored})
    for (bool written : {false, true}) {
      frame f;
      uint32_t a = f.cell(8);
      uint32_t next = f.c.add_block();
      if (written) f.store(0, ci::access::i64, a, 0);
      switch (how) {
        case out::edge: {
          f.jump(0, next);
          uint32_t handed[1] = {a};
          f.c.edges[f.c.insts[f.c.blocks[0].last].aux].args = ci::ids(handed);
          break;
        }
        case out::condition: f.branch(0, a, next, next); break;
        case out::argument:
          f.call(0, {a, f.constant()});
          f.jump(0, next);
          break;
        case out::stored: {
          uint32_t operands[2] = {f.constant(), a};
          f.c.append(0, op::store, operands, {}, uint32_t(ci::access::i64), 0, 0);
          f.jump(0, next);
          break;
        }
      }
      f.c.append(next, op::ret, {}, {}, 0, 0, 0);
      EXPECT_EQ(f.zeroed(), std::vector<bool>{!written}) << int(how) << written;
    }
}

// A cell written whole in its own block, right after it is made, is whole
// wherever its address reaches; what that cannot show (a read past its end,
// a read before the writes, the cell made again on another path) is worked
// out over the paths all the same.
TEST(ZeroedCells, WholeWhereItIsMade) {
  enum class later { read_in_bounds, read_past_end, read_first, made_again };
  for (later how : {later::read_in_bounds, later::read_past_end, later::read_first, later::made_again})
    for (bool looped : {false, true}) {
      frame f;
      uint32_t made = f.c.add_block(), next = f.c.add_block(), after = f.c.add_block(), other = f.c.add_block();
      // The cell is made whole on the path walked first.
      f.branch(0, f.constant(), other, made);
      uint32_t a = f.cell(16, made);
      if (how == later::read_first) f.load(made, ci::access::i64, a, 8);
      f.store(made, ci::access::i64, a, 0);
      f.store(made, ci::access::i64, a, 8);
      f.jump(made, next);
      f.load(next, ci::access::i64, a, how == later::read_past_end ? 16 : 8);
      if (looped)
        f.branch(next, f.constant(next), next, after);
      else
        f.jump(next, after);
      if (how == later::made_again) {
        // The same cell made on the other path, with only its first word
        // written before the second is read.
        uint32_t again = f.c.insts[f.c.append(other, op::cell, {}, f.word, 0, 0, 0)].result;
        f.store(other, ci::access::i64, again, 0);
        f.load(other, ci::access::i64, again, 8);
      }
      f.jump(other, after);
      f.c.append(after, op::ret, {}, {}, 0, 0, 0);
      EXPECT_EQ(f.zeroed(), std::vector<bool>{how != later::read_in_bounds}) << int(how) << looped;
    }
}

// A cell made in the entry and written by the first instruction there that
// takes an operand: whole from then on, unless that write leaves a word out,
// the address goes anywhere first, or a later read reaches past its end.
TEST(ZeroedCells, WrittenRightAfterItIsMadeInTheEntry) {
  enum class first { store, narrow_store, clear, short_clear, call_first, stored_into_itself };
  enum class later { load, load_past_end, copy_past_end };
  struct case_ {
    first how;
    later then;
    bool zeroed;
  };
  const case_ cases[] = {
      {first::store, later::load, false},
      {first::clear, later::load, false},
      {first::narrow_store, later::load, true},
      {first::short_clear, later::load, true},
      {first::call_first, later::load, true},
      {first::stored_into_itself, later::load, true},
      {first::store, later::load_past_end, true},
      {first::clear, later::copy_past_end, true},
  };
  for (const case_& k : cases) {
    frame f;
    const uint32_t size = k.how == first::clear || k.how == first::short_clear ? 16 : 8;
    uint32_t a = f.cell(size);
    uint32_t one[1] = {a}, pair[2] = {a, a};
    switch (k.how) {
      case first::store: f.store(0, ci::access::i64, a, 0); break;
      case first::narrow_store: f.store(0, ci::access::i32, a, 0); break;
      case first::clear:
      case first::short_clear: f.c.append(0, op::clear, one, {}, 0, k.how == first::clear ? 16 : 8, 0); break;
      case first::call_first:
        f.call(0, {a, f.constant()});
        f.store(0, ci::access::i64, a, 0);
        break;
      case first::stored_into_itself: f.c.append(0, op::store, pair, {}, uint32_t(ci::access::i64), 0, 0); break;
    }
    // A second cell, cleared right after it is made, to copy into.
    uint32_t to = f.cell(16);
    one[0] = to;
    f.c.append(0, op::clear, one, {}, 0, 16, 0);
    uint32_t next = f.c.add_block();
    f.jump(0, next);
    switch (k.then) {
      case later::load: f.load(next, ci::access::i64, a, size - 8); break;
      case later::load_past_end: f.load(next, ci::access::i64, a, size); break;
      case later::copy_past_end: {
        uint32_t operands[2] = {to, a};
        f.c.append(next, op::copy, operands, {}, 0, size + 8, 0);
        break;
      }
    }
    f.c.append(next, op::ret, {}, {}, 0, 0, 0);
    EXPECT_EQ(f.zeroed(), (std::vector<bool>{k.zeroed, false})) << int(k.how) << int(k.then);
  }
}

// A cell its block of making leaves part written: the words written there
// are written wherever its address reaches, the others only where the paths
// to the read write them; a read there ahead of the write sees nothing.
TEST(ZeroedCells, PartWrittenWhereItIsMade) {
  enum class arms { none, left, both };
  struct case_ {
    uint64_t offset;  // of the read at the join
    arms write_second;
    bool read_first;
    bool zeroed;
  };
  const case_ cases[] = {
      {0, arms::none, false, false}, {8, arms::none, false, true},  {8, arms::left, false, true},
      {8, arms::both, false, false}, {0, arms::none, true, true},
  };
  for (const case_& k : cases)
    for (bool later : {false, true})
      for (bool looped : {false, true}) {
        frame f;
        const uint32_t made = later ? f.c.add_block() : 0;
        const uint32_t split = f.c.add_block(), left = f.c.add_block(), right = f.c.add_block();
        const uint32_t join = f.c.add_block(), end = f.c.add_block();
        const uint32_t a = f.cell(16, made);
        if (later) f.branch(0, f.constant(), made, end);
        if (k.read_first) f.load(made, ci::access::i64, a, 0);
        f.store(made, ci::access::i64, a, 0);
        f.jump(made, split);
        f.branch(split, f.constant(split), left, right);
        if (k.write_second != arms::none) f.store(left, ci::access::i64, a, 8);
        if (k.write_second == arms::both) f.store(right, ci::access::i64, a, 8);
        f.jump(left, join);
        f.jump(right, join);
        f.load(join, ci::access::i64, a, k.offset);
        if (looped)
          f.branch(join, f.constant(join), split, end);
        else
          f.jump(join, end);
        f.c.append(end, op::ret, {}, {}, 0, 0, 0);
        EXPECT_EQ(f.zeroed(), std::vector<bool>{k.zeroed}) << k.offset << int(k.write_second) << k.read_first
                                                           << later << looped;
      }
}

// A cell whose address the block of its making does not name is read
// wherever its address goes, and zeroed unless each read follows a write of
// it in the reading block; a cell made later than the entry and written
// whole by its first use is whole in every block its own dominates. Beside
// each, a cell written whole right after it is made must stay unzeroed.
TEST(ZeroedCells, LeftUnnamedWhereItIsMade) {
  enum class use {
    write_then_read,
    read_then_write,
    read_past_the_writer,
    handed_after_write,
    handed_unwritten,
    looped_write_then_read,
    looped_read_then_write,
    made_later_whole,
    made_later_read_past_end,
  };
  struct case_ {
    use how;
    bool zeroed;
  };
  const case_ cases[] = {
      {use::write_then_read, false},      {use::read_then_write, true},         {use::read_past_the_writer, true},
      {use::handed_after_write, false},   {use::handed_unwritten, true},        {use::looped_write_then_read, false},
      {use::looped_read_then_write, true}, {use::made_later_whole, false}, {use::made_later_read_past_end, true},
  };
  for (const case_& k : cases) {
    frame f;
    const uint32_t whole = f.cell(8);
    f.store(0, ci::access::i64, whole, 0);
    const bool later = k.how == use::made_later_whole || k.how == use::made_later_read_past_end;
    const uint32_t first = f.c.add_block(), inner = f.c.add_block(), other = f.c.add_block(), end = f.c.add_block();
    const uint32_t a = later ? f.cell(8, first) : f.cell(8);
    f.branch(0, f.constant(), first, other);
    f.load(first, ci::access::i64, whole, 0);
    switch (k.how) {
      case use::write_then_read:
      case use::looped_write_then_read:
        f.store(first, ci::access::i64, a, 0);
        f.load(first, ci::access::i64, a, 0);
        break;
      case use::read_then_write:
      case use::looped_read_then_write:
        f.load(first, ci::access::i64, a, 0);
        f.store(first, ci::access::i64, a, 0);
        break;
      case use::read_past_the_writer:
        f.store(first, ci::access::i64, a, 0);
        f.load(end, ci::access::i64, a, 0);
        break;
      case use::handed_after_write: f.store(first, ci::access::i64, a, 0); break;
      case use::handed_unwritten: break;
      case use::made_later_whole:
      case use::made_later_read_past_end:
        f.store(first, ci::access::i64, a, 0);
        f.load(inner, ci::access::i64, a, k.how == use::made_later_whole ? 0 : 8);
        break;
    }
    if (k.how == use::looped_write_then_read || k.how == use::looped_read_then_write)
      f.branch(first, f.constant(first), first, inner);
    else
      f.jump(first, inner);
    if (k.how == use::handed_after_write || k.how == use::handed_unwritten) {
      uint32_t handed[1] = {a};
      f.c.edges[f.c.insts[f.c.blocks[first].last].aux].args = ci::ids(handed);
    }
    f.jump(inner, end);
    f.jump(other, end);
    f.c.append(end, op::ret, {}, {}, 0, 0, 0);
    EXPECT_EQ(f.zeroed(), (std::vector<bool>{false, k.zeroed})) << int(k.how);
  }
}

// A cell of two words the entry leaves unnamed, first named further on by a
// write and then read at its second word: only a first write of all of it
// spares the zeroing; a write of part, or a store of its address into it,
// leaves it zeroed. The cell is made in the entry, or in the reading block.
TEST(ZeroedCells, FirstNamedFurtherOnByAWrite) {
  enum class first { store_both, store_one, clear_all, clear_one, store_own_address, store_one_read_first };
  struct case_ {
    first how;
    bool zeroed;
  };
  const case_ cases[] = {
      {first::store_both, false},       {first::store_one, true},
      {first::clear_all, false},        {first::clear_one, true},
      {first::store_own_address, true}, {first::store_one_read_first, true},
  };
  for (const case_& k : cases)
    for (bool made_there : {false, true}) {
      frame f;
      const uint32_t one = f.c.add_block(), other = f.c.add_block(), end = f.c.add_block();
      const uint32_t a = f.cell(16, made_there ? one : 0);
      f.branch(0, f.constant(), other, one);
      f.jump(other, one);
      const uint32_t address[1] = {a};
      if (k.how == first::store_one_read_first) f.load(one, ci::access::i64, a, 8);
      switch (k.how) {
        case first::store_both:
          f.store(one, ci::access::i64, a, 0);
          f.store(one, ci::access::i64, a, 8);
          break;
        case first::store_one:
        case first::store_one_read_first: f.store(one, ci::access::i64, a, 0); break;
        case first::clear_all:
        case first::clear_one:
          f.c.append(one, op::clear, address, {}, 0, k.how == first::clear_all ? 16 : 8, 0);
          break;
        case first::store_own_address: {
          const uint32_t operands[2] = {a, a};
          f.c.append(one, op::store, operands, {}, uint32_t(ci::access::i64), 0, 0);
          break;
        }
      }
      f.load(one, ci::access::i64, a, 8);
      f.jump(one, end);
      f.c.append(end, op::ret, {}, {}, 0, 0, 0);
      EXPECT_EQ(f.zeroed(), std::vector<bool>{k.zeroed}) << int(k.how) << made_there;
    }
}

// A read listed ahead of the making of its cell, though after it on every
// path, is a read of that cell all the same: past the cell's end it leaves
// the cell zeroed, inside it not.
TEST(ZeroedCells, ReadListedBeforeItsCellIsMade) {
  for (bool past_end : {false, true}) {
    frame f;
    const uint32_t next = f.c.add_block();
    const uint32_t read = f.load(next, ci::access::i64, f.constant(next), past_end ? 8 : 0);
    const uint32_t a = f.cell(8);
    f.store(0, ci::access::i64, a, 0);
    f.jump(0, next);
    f.c.operands[f.c.insts[read].args] = a;
    f.c.append(next, op::ret, {}, {}, 0, 0, 0);
    EXPECT_EQ(f.zeroed(), std::vector<bool>{past_end}) << past_end;
  }
}

// Two cells whose addresses the entry leaves unnamed, each read further on:
// each is zeroed only if its own reading block reads it before writing it.
TEST(ZeroedCells, TwoLeftUnnamedWhereTheyAreMade) {
  for (bool first_read_first : {false, true})
    for (bool second_read_first : {false, true}) {
      frame f;
      const uint32_t a = f.cell(8), b = f.cell(8);
      const uint32_t one = f.c.add_block(), two = f.c.add_block(), end = f.c.add_block();
      f.branch(0, f.constant(), one, two);
      const std::pair<uint32_t, bool> uses[2] = {{a, first_read_first}, {b, second_read_first}};
      for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t at = k == 0 ? one : two;
        if (uses[k].second) f.load(at, ci::access::i64, uses[k].first, 0);
        f.store(at, ci::access::i64, uses[k].first, 0);
        f.load(at, ci::access::i64, uses[k].first, 0);
        f.jump(at, end);
      }
      f.c.append(end, op::ret, {}, {}, 0, 0, 0);
      EXPECT_EQ(f.zeroed(), (std::vector<bool>{first_read_first, second_read_first}))
          << first_read_first << second_read_first;
    }
}

// The quick proof fails only at the last block, after blocks whose many
// reads of a written cell outgrow the room first made for them: the passes
// take up what the proof decoded, and decide each cell as from scratch.
TEST(ZeroedCells, PassesAfterAProofThatFailsLate) {
  for (bool both : {false, true}) {
    frame f;
    const uint32_t a = f.cell(8), b = f.cell(16);
    f.store(0, ci::access::i64, a, 0);
    uint32_t from = 0;
    for (int k = 0; k < 3; ++k) {
      const uint32_t next = f.c.add_block();
      f.jump(from, next);
      std::vector<uint32_t> reads(40, a);
      f.c.append(next, op::call, reads, {}, 0, 0, 0);
      from = next;
    }
    const uint32_t cond = f.constant(from);
    const uint32_t left = f.c.add_block(), right = f.c.add_block(), join = f.c.add_block();
    f.branch(from, cond, left, right);
    for (uint32_t side : {left, right}) {
      if (side == left || both) {
        f.store(side, ci::access::i64, b, 0);
        f.store(side, ci::access::i64, b, 8);
      }
      f.jump(side, join);
    }
    f.load(join, ci::access::i64, b, 8);
    f.c.append(join, op::ret, {}, {}, 0, 0, 0);
    EXPECT_EQ(f.zeroed(), (std::vector<bool>{false, !both})) << both;
  }
}

TEST(ZeroedCells, WordMasks) {
  EXPECT_EQ(ci::cell_words_touched(4, 8), 0b11u);
  EXPECT_EQ(ci::cell_words_whole(4, 8), 0u);
  EXPECT_EQ(ci::cell_words_whole(8, 16), 0b110u);
  EXPECT_EQ(ci::cell_words_touched(0, 0), 0u);
  EXPECT_EQ(ci::cell_words_touched(512, 8), 0u);
  EXPECT_EQ(ci::cell_words_touched(504, 100), uint64_t(1) << 63);
  EXPECT_EQ(ci::cell_words_whole(0, 1024), ~uint64_t(0));
  // One word on a word's boundary, up to the last word tracked and past it.
  for (uint64_t offset : {uint64_t(0), uint64_t(8), uint64_t(504), uint64_t(512), ~uint64_t(7)}) {
    const uint64_t bit = offset < 512 ? uint64_t(1) << (offset / 8) : 0;
    EXPECT_EQ(ci::cell_words_touched(offset, 8), bit) << offset;
    EXPECT_EQ(ci::cell_words_whole(offset, 8), bit) << offset;
  }
}

}  // namespace
