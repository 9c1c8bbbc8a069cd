/*
 * Builds small function bodies by hand, runs memory cleanup on them and checks what is left: by
 * the printed listing, by the returned flag that says whether the body changed, or by the operand
 * of the closing `ret`. The helper struct wraps the builder and gathers, beside the code, how many
 * result bytes a call writes; the passes are handed both. A body is finished before it is verified
 * or cleaned. The passes edit the code in place, so a body is built anew for each case and is not
 * used for a second one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compiler/intermediate/builder.h"

namespace ci = compiler::intermediate;
using acc = ci::access;
using ci::ck;
using ci::op;
using ci::vt;

namespace {

// The reason the checks here carry; the listings print it by name, as in `check v0,
// null_reference`.
constexpr uint32_t null_reference = 5;

// A body of two word parameters: x, and an address p that may be null.
struct body {
  // Must stay ahead of `b`: members are initialized in the order they are declared, and the
  // builder reads these kinds when it is made.
  vt kinds[2] = {vt::word, vt::word};
  ci::builder b{kinds};
  // The builder's ids of the two parameters. The listings count from zero instead, so x prints as
  // v0 and p as v1.
  uint32_t x = 1, p = 2;
  // Per instruction, the result bytes a call writes through its last operand.
  std::vector<uint64_t> writes;

  uint32_t w(uint64_t v) { return b.word(v); }
  // Cells are numbered as they are made, so the first call in a case gives the address of c0, the
  // next that of c1.
  uint32_t cell(uint32_t size, ck kind = ck::local) { return b.cell_address(b.code.add_cell(size, 8, kind, 0)); }
  uint32_t load(uint32_t address, uint64_t offset = 0, acc a = acc::i64) { return b.load(a, address, offset); }
  // The value comes before the offset, so `store(c, x, 8)` writes x at c+8.
  void store(uint32_t address, uint32_t value, uint64_t offset = 0, acc a = acc::i64) {
    b.store(a, address, value, offset);
  }
  // A call of function 7 that writes `bytes` of its result into `into`.
  void result_call(std::vector<uint32_t> args, uint32_t into, uint64_t bytes) {
    // The destination has to be the last operand, since that is the one the byte count in `writes`
    // speaks of.
    args.push_back(into);
    uint32_t at = b.effect(op::call, args, 7);
    // Indexed by instruction and grown only as far as the latest such call; instructions before it
    // get zero, and later ones may have no entry at all.
    if (writes.size() <= at) writes.resize(at + 1, 0);
    writes[at] = bytes;
  }
  // Leaves no byte count, so the pass learns of no result written through the last operand.
  void call(std::vector<uint32_t> args) { b.effect(op::call, args, 7); }
  void ret(std::vector<uint32_t> values) {
    // Declares one word per returned value, so that the body's results agree with the `ret` that
    // follows.
    b.code.results.assign(values.size(), vt::word);
    b.ret(values);
  }
};

struct row {
  const char* name;
  std::function<void(body&)> build;
  const char* listing;  // from the first block on; the cells are left out
  // What the pass must return. A row with false lists the code just as it was built.
  bool changes = true;
};

// Values are numbered in the order they print, not the order they were made: in the first row the
// zero that the pass adds is v2, ahead of the cell addresses the row made before it.
const row rows[] = {
    {"a local cell nothing wrote reads as zero in the entry block, a parameter cell does not",
     [](body& t) {
       uint32_t local = t.cell(16), given = t.cell(16, ck::param);
       // A braced list is evaluated left to right, so the two loads are made in a fixed order and
       // the listing can rely on it.
       t.ret({t.load(local, 8), t.load(given, 8)});
     },
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 0\n"
     "  v3 = cell c0\n"
     "  v4 = cell c1\n"
     "  v5 = load.i64 v4+8\n"
     "  ret v2, v5\n"},
    {"a clear overwritten whole before any read goes",
     [](body& t) {
       uint32_t c = t.cell(24);
       // Makes the cell nonzero first; without this store the clear would go as a clear of words
       // already zero, and the row would not test overwriting. The stores at 0, 8 and 16 then
       // cover all 24 bytes before the load at 8.
       t.store(c, t.x);
       t.b.clear(c, 24);
       for (uint64_t at : {0, 8, 16}) t.store(c, t.x, at);
       t.ret({t.load(c, 8)});
     },
     "b0(v0: i64, v1: i64):\n"
     "  v2 = cell c0\n"
     "  store.i64 v2, v0\n"
     "  store.i64 v2, v0\n"
     "  store.i64 v2+8, v0\n"
     "  store.i64 v2+16, v0\n"
     "  v3 = load.i64 v2+8\n"
     "  ret v3\n"},
    {"a clear read before it is overwritten, or overwritten in part, stays",
     [](body& t) {
       uint32_t c = t.cell(24), d = t.cell(24);
       t.store(c, t.x);
       t.store(d, t.x);
       t.b.clear(c, 24);
       t.b.clear(d, 24);
       t.store(c, t.x, 0);
       // Reads c while its clear can still be dropped, which keeps the clear even though the load
       // itself becomes the constant zero. For d it is the word at 8 that no store covers; its
       // load gives the same constant, hence `ret v2, v2`.
       uint32_t seen = t.load(c, 16);
       t.store(c, t.x, 8);
       t.store(c, t.x, 16);
       t.store(d, t.x, 0);
       t.store(d, t.x, 16);
       t.ret({seen, t.load(d, 8)});
     },
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 0\n"
     "  v3 = cell c0\n"
     "  v4 = cell c1\n"
     "  store.i64 v3, v0\n"
     "  store.i64 v4, v0\n"
     "  clear v3, 24\n"
     "  clear v4, 24\n"
     "  store.i64 v3, v0\n"
     "  store.i64 v3+8, v0\n"
     "  store.i64 v3+16, v0\n"
     "  store.i64 v4, v0\n"
     "  store.i64 v4+16, v0\n"
     "  ret v2, v2\n"},
    {"a pending clear does not reach into the next block",
     [](body& t) {
       uint32_t c = t.cell(16);
       t.store(c, t.x);
       t.b.clear(c, 16);
       uint32_t next = t.b.new_block();
       t.b.jump(next);
       // The jump above is the only edge into this block, so it can be sealed before it is filled.
       t.b.seal(next);
       t.b.switch_to(next);
       t.store(c, t.x, 0);
       t.store(c, t.x, 8);
       t.ret({t.load(c)});
     },
     "b0(v0: i64, v1: i64):\n"
     "  v2 = cell c0\n"
     "  store.i64 v2, v0\n"
     "  clear v2, 16\n"
     "  jump b1\n"
     "b1:\n"
     "  store.i64 v2, v0\n"
     "  store.i64 v2+8, v0\n"
     "  v3 = load.i64 v2\n"
     "  ret v3\n",
     false},
    {"stores narrower than a word make it unknown but cover nothing",
     [](body& t) {
       uint32_t c = t.cell(16);
       t.store(c, t.x);
       t.b.clear(c, 16);
       // Touches the upper half of the word at 0, so the load of bytes 0 to 7 can no longer be
       // taken for zero. The next two stores fill the word at 8 between them, but neither covers
       // it alone, so the clear stays.
       t.store(c, t.x, 4, acc::i32);
       t.store(c, t.x, 8, acc::i32);
       t.store(c, t.x, 12, acc::i32);
       t.ret({t.load(c)});
     },
     "b0(v0: i64, v1: i64):\n"
     "  v2 = cell c0\n"
     "  store.i64 v2, v0\n"
     "  clear v2, 16\n"
     "  store.i32 v2+4, v0\n"
     "  store.i32 v2+8, v0\n"
     "  store.i32 v2+12, v0\n"
     "  v3 = load.i64 v2\n"
     "  ret v3\n",
     false},
    {"zero stores into zero words and clears of zero words go; -0.0 is not zero",
     [](body& t) {
       uint32_t c = t.cell(16);
       t.store(c, t.w(0), 8);
       // All bits of 0.0 are zero, so this store changes nothing in a fresh cell and goes, as do
       // the store before it and the clear after it. The value stored last has its sign bit set,
       // so that store and the load stay. The constants left without a use still print.
       t.store(c, t.b.real(0), 0, acc::f64);
       t.b.clear(c, 16);
       t.store(c, t.b.real(uint64_t(1) << 63), 0, acc::f64);
       t.ret({t.load(c)});
     },
     "b0(v0: i64, v1: i64):\n"
     "  v2 = cell c0\n"
     "  v3 = iconst 0\n"
     "  v4 = fconst 0\n"
     "  v5 = fconst -0\n"
     "  store.f64 v2, v5\n"
     "  v6 = load.i64 v2\n"
     "  ret v6\n"},
    {"a copy from zero words becomes a clear, or goes when its destination is zero too",
     [](body& t) {
       uint32_t zero = t.cell(16), full = t.cell(16), empty = t.cell(16);
       t.store(full, t.x);
       // The source was never written, so this copy only zeroes `full` and becomes a clear.
       // `empty` is zero already and its copy goes. What p points at is unknown, so there the
       // zeroing must remain, as `clear v1, 16`.
       t.b.copy(full, zero, 16);
       t.b.copy(empty, zero, 16);
       t.b.copy(t.p, zero, 16);
       t.ret({t.load(full), t.load(empty, 8)});
     },
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 0\n"
     "  v3 = cell c0\n"
     "  v4 = cell c1\n"
     "  v5 = cell c2\n"
     "  store.i64 v4, v0\n"
     "  clear v4, 16\n"
     "  clear v1, 16\n"
     "  ret v2, v2\n"},
    {"a call's result written through its last operand covers the cell and reads nothing of it",
     [](body& t) {
       uint32_t c = t.cell(16);
       t.store(c, t.x);
       t.b.clear(c, 16);
       // The 16 bytes are the whole cell, so nothing of the clear survives the call. The load
       // after it stays, because what the call wrote is not known.
       t.result_call({t.x}, c, 16);
       t.ret({t.load(c)});
     },
     "b0(v0: i64, v1: i64):\n"
     "  v2 = cell c0\n"
     "  store.i64 v2, v0\n"
     "  call f7(v0, v2)\n"
     "  v3 = load.i64 v2\n"
     "  ret v3\n"},
    {"a cell passed as any other operand is read and may be written",
     [](body& t) {
       uint32_t c = t.cell(16), other = t.cell(16);
       t.store(c, t.x);
       t.b.clear(c, 16);
       // Here c is a plain argument and only `other` takes the result. The callee may read the
       // zeros in c, so the later stores over both words come too late to make the clear needless.
       t.result_call({c}, other, 16);
       t.store(c, t.x, 0);
       t.store(c, t.x, 8);
       t.ret({t.load(c)});
     },
     "b0(v0: i64, v1: i64):\n"
     "  v2 = cell c0\n"
     "  v3 = cell c1\n"
     "  store.i64 v2, v0\n"
     "  clear v2, 16\n"
     "  call f7(v2, v3)\n"
     "  store.i64 v2, v0\n"
     "  store.i64 v2+8, v0\n"
     "  v4 = load.i64 v2\n"
     "  ret v4\n",
     false},
    {"a cell's address that a pure instruction reads reads the cell and forgets what it held",
     [](body& t) {
       uint32_t c = t.cell(16);
       t.store(c, t.x);
       t.b.clear(c, 16);
       uint32_t moved = t.b.binary(op::add, c, t.w(8));
       // Stays a load although the clear zeroed this word: once the address has gone into the add,
       // the pass no longer relies on what the cell held.
       uint32_t seen = t.load(c, 8);
       t.store(c, t.x, 0);
       t.store(c, t.x, 8);
       t.ret({seen, moved});
     },
     "b0(v0: i64, v1: i64):\n"
     "  v2 = cell c0\n"
     "  store.i64 v2, v0\n"
     "  clear v2, 16\n"
     "  v3 = iconst 8\n"
     "  v4 = add v2, v3\n"
     "  v5 = load.i64 v2+8\n"
     "  store.i64 v2, v0\n"
     "  store.i64 v2+8, v0\n"
     "  ret v5, v4\n",
     false},
    {"writes that may reach an escaped cell forget it; writes outside the frame do not",
     [](body& t) {
       uint32_t kept = t.cell(8), gone = t.cell(8);
       t.store(t.p, gone);  // the address of c1 escapes
       uint32_t g = t.b.value(op::global, {}, vt::word, 0, 16);
       t.store(t.b.binary(op::add, g, t.w(8)), t.x);
       t.store(t.x, t.x);  // an entry parameter points outside the frame
       uint32_t a = t.load(kept), b = t.load(gone);
       // An address loaded from memory may be one that escaped, here that of c1, so this store
       // ends what is known about c1. The address of c0 never left, so it still reads as zero: the
       // `ret` has v2 for both loads of `kept`, but v9 for the second load of `gone`.
       t.store(t.load(t.p), t.x);
       t.ret({a, b, t.load(kept), t.load(gone)});
     },
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 0\n"
     "  v3 = cell c0\n"
     "  v4 = cell c1\n"
     "  store.i64 v1, v4\n"
     "  v5 = global 16\n"
     "  v6 = iconst 8\n"
     "  v7 = add v5, v6\n"
     "  store.i64 v7, v0\n"
     "  store.i64 v0, v0\n"
     "  v8 = load.i64 v1\n"
     "  store.i64 v8, v0\n"
     "  v9 = load.i64 v4\n"
     "  ret v2, v2, v2, v9\n"},
    {"a block whose predecessors are all walked starts with what they all know; a loop header with nothing",
     [](body& t) {
       uint32_t c = t.cell(16);
       uint32_t left = t.b.new_block(), right = t.b.new_block(), join = t.b.new_block();
       // Blocks too are numbered as they print: `left`, which holds the store, is b2 and `right`
       // is b1.
       t.b.branch(t.x, left, right);
       t.b.seal(left);
       t.b.seal(right);
       t.b.switch_to(left);
       t.store(c, t.x, 0);
       t.b.jump(join);
       t.b.switch_to(right);
       t.b.jump(join);
       t.b.seal(join);
       t.b.switch_to(join);
       // Only the right side still knows the word at 0 to be zero, so that load stays; both sides
       // know it of the word at 8, so that one becomes the constant.
       uint32_t first = t.load(c, 0), second = t.load(c, 8);
       uint32_t head = t.b.new_block(), out = t.b.new_block();
       t.b.jump(head);
       t.b.switch_to(head);
       // Nothing in the loop writes the cell, yet this load stays: the edge from the loop's own
       // end has not been walked when the header is reached.
       uint32_t looped = t.load(c, 8);
       t.b.branch(looped, head, out);
       // Sealed only now, because the branch just made is the last edge into the header.
       t.b.seal(head);
       t.b.seal(out);
       t.b.switch_to(out);
       t.ret({first, second});
     },
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 0\n"
     "  v3 = cell c0\n"
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  jump b3\n"
     "b2:\n"
     "  store.i64 v3, v0\n"
     "  jump b3\n"
     "b3:\n"
     "  v4 = load.i64 v3\n"
     "  jump b4\n"
     "b4:\n"
     "  v5 = load.i64 v3+8\n"
     "  branch v5, b4, b5\n"
     "b5:\n"
     "  ret v4, v2\n"},
    {"loads reaching past the tracked bytes, also by a wrapping offset, are not known zero",
     [](body& t) {
       uint32_t c = t.cell(512);
       t.store(c, t.x, 0);
       // The first offset is 2^64 - 4; adding the 8 bytes of the load wraps round to 4, which a
       // test of the sum alone would accept. The second load ends at 516, past the cell's 512
       // bytes. Only the one at 256 lies wholly inside, and it becomes zero.
       t.ret({t.load(c, ~uint64_t(0) - 3), t.load(c, 508), t.load(c, 256)});
     },
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 0\n"
     "  v3 = cell c0\n"
     "  store.i64 v3, v0\n"
     "  v4 = load.i64 v3+18446744073709551612\n"
     "  v5 = load.i64 v3+508\n"
     "  ret v4, v5, v2\n"},
};

TEST(MemoryCleanup, EveryCaseOfTheTable) {
  for (const row& r : rows) {
    body t;
    r.build(t);
    t.b.finish();
    ci::code& c = t.b.code;
    // Stops the test at a badly built body, so that a failure after the pass can be blamed on the
    // pass.
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    bool changed = c.clean_memory(t.writes);
    EXPECT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    EXPECT_EQ(changed, r.changes) << r.name;
    std::string listing = c.print();
    // Cuts what prints ahead of the first block. Were there no `b0`, the whole text would go and
    // the comparison would fail.
    listing.erase(0, listing.find("b0"));
    EXPECT_EQ(listing, r.listing) << r.name;
  }
}

// Facts cross blocks only while the table of block-end facts stays within
// 1,048,576 masks: 1,000 blocks with 1,048 cells still carry them down a
// chain of jumps, with 1,049 only the entry block knows anything.
TEST(MemoryCleanup, FactsCrossBlocksOnlyWithinTheTableLimit) {
  // With 1,000 blocks this makes 1,048,000 masks, just within the limit, and then 1,049,000, just
  // past it.
  for (uint32_t cells : {1048u, 1049u}) {
    body t;
    uint32_t c = t.cell(8);
    // These cells are never used; they only enlarge the table.
    for (uint32_t k = 1; k < cells; ++k) t.b.code.add_cell(8, 8, ck::local, 0);
    // Counts from 1 because the entry block is there already.
    for (uint32_t k = 1; k < 1000; ++k) {
      uint32_t next = t.b.new_block();
      t.b.jump(next);
      t.b.seal(next);
      t.b.switch_to(next);
    }
    // The load sits 999 jumps away from the entry, and replacing it by zero is the one change the
    // pass can make here. Its return value therefore tells whether the fact arrived.
    t.ret({t.load(c)});
    t.b.finish();
    // Hides the type `body` for the rest of this round of the loop.
    ci::code& body = t.b.code;
    ASSERT_EQ(body.blocks.size(), 1000u);
    EXPECT_EQ(body.clean_memory(t.writes), cells == 1048) << cells;
    EXPECT_EQ(body.verify(), std::vector<std::string>{});
  }
}

struct returning {
  const char* name;
  std::function<void(body&, uint32_t result)> build;  // ends before the copy into the result
  uint64_t copied;
  // Expected when the copy stands directly before the `ret`; with a store between the two, no case
  // is forwarded.
  bool forwarded;
};

// A result copied whole into the returned cell just before `ret` is
// returned from its source, when that source cannot be null (the return
// copies nothing from a null address, where the copy would halt).
TEST(MemoryCleanup, ResultsAreReturnedFromWhereTheyWereCopied) {
  const returning cases[] = {
      {"from a cell", [](body& t, uint32_t) { t.store(t.cell(24), t.x); }, 24, true},
      {"from a pointer checked for null",
       [](body& t, uint32_t) { t.b.check(t.p, null_reference); }, 24, true},
      {"from a pointer that may be null", [](body&, uint32_t) {}, 24, false},
      {"a copy shorter than the result", [](body& t, uint32_t) { t.b.check(t.p, null_reference); }, 16, false},
  };
  for (const returning& r : cases) {
    for (bool between : {false, true}) {
      body t;
      // The size of the result in bytes, equal to the cell made next. A copy of 16 therefore
      // leaves part of the result unwritten by it and cannot stand for the whole.
      t.b.code.returned = 24;
      uint32_t result = t.cell(24);
      r.build(t, result);
      // Only the first case makes a second cell, and that cell is its source; the other cases copy
      // from p.
      uint32_t source = t.b.code.cells.size() > 1 ? t.b.cell_address(1) : t.p;
      // Into the returned cell, or into another address of it.
      uint32_t into = t.b.code.cells.size() > 1 ? t.b.cell_address(0) : result;
      t.b.copy(into, source, r.copied);
      if (between) t.store(t.p, t.x);
      t.b.ret(std::vector<uint32_t>{result});
      t.b.finish();
      ci::code& c = t.b.code;
      ASSERT_EQ(c.verify(), std::vector<std::string>{}) << r.name;
      c.clean_memory(t.writes);
      EXPECT_EQ(c.verify(), std::vector<std::string>{}) << r.name;
      uint32_t last = c.blocks[0].last;
      // Both signs are needed: the `ret` names the source, and the copy no longer stands just
      // before it. With a store between, the second holds in any case and the operand decides.
      bool forwarded = c.arg(last, 0) == source && c.insts[c.before(last)].kind != op::copy;
      EXPECT_EQ(forwarded, r.forwarded && !between) << r.name << (between ? ", a store between" : "") << "\n"
                                                    << c.print();
    }
  }
}

}  // namespace

namespace {

// The globals area at a fixed offset, each time through a `global` of its own.
uint32_t global_at(body& t, uint64_t offset) { return t.b.value(op::global, {}, vt::word, 0, offset); }

struct overwritten {
  const char* name;
  // Stores into the global at 8, with whatever stands between them.
  std::function<void(body&)> build;
  const char* listing;  // from the first block on
};

// A store into the globals area that a later store of its block covers
// goes, unless something between may read those bytes or let another
// thread or a callee see them.
TEST(MemoryCleanup, StoresToGlobalsOverwrittenBeforeAnyRead) {
  const overwritten cases[] = {
      {"three stores in a row keep the last; a store elsewhere and a failing check change nothing",
       [](body& t) {
         t.store(global_at(t, 8), t.x);
         t.store(global_at(t, 16), t.x);
         t.b.check(t.x, null_reference);
         t.store(t.p, t.x);
         // Takes the place of the first store to 8 and is itself replaced by the next. Each goes
         // through a `global` value of its own, so stores are matched by offset and not by address
         // value. The store through p in between only writes, so it does not need the older value.
         t.store(global_at(t, 8), t.p);
         t.store(global_at(t, 8), t.x);
         t.ret({});
       },
       "b0(v0: i64, v1: i64):\n"
       "  v2 = global 8\n"
       "  v3 = global 16\n"
       "  store.i64 v3, v0\n"
       "  check v0, null_reference\n"
       "  store.i64 v1, v0\n"
       "  v4 = global 8\n"
       "  v5 = global 8\n"
       "  store.i64 v5, v0\n"
       "  ret\n"},
      {"a load of the global, or through a pointer that may reach it, needs the store; one of a cell does not",
       [](body& t) {
         uint32_t c = t.cell(8);
         t.store(global_at(t, 8), t.x);
         uint32_t seen = t.load(global_at(t, 8));
         t.store(global_at(t, 8), seen);
         // May read the global through p, so the store of `seen` stays. The load of the cell
         // further down cannot, so the store of `pointed` is the one that goes, leaving v8 without
         // a use.
         uint32_t pointed = t.load(t.p);
         t.store(global_at(t, 8), pointed);
         uint32_t own = t.load(c);
         t.store(global_at(t, 8), own);
         t.ret({});
       },
       "b0(v0: i64, v1: i64):\n"
       "  v2 = cell c0\n"
       "  v3 = global 8\n"
       "  store.i64 v3, v0\n"
       "  v4 = global 8\n"
       "  v5 = load.i64 v4\n"
       "  v6 = global 8\n"
       "  store.i64 v6, v5\n"
       "  v7 = load.i64 v1\n"
       "  v8 = global 8\n"
       "  v9 = load.i64 v2\n"
       "  v10 = global 8\n"
       "  store.i64 v10, v9\n"
       "  ret\n"},
      {"a call, an atomic fence and a copy out of a pointer each need the store before them",
       [](body& t) {
         uint32_t c = t.cell(8);
         t.store(global_at(t, 8), t.x);
         t.call({t.x});
         t.store(global_at(t, 8), t.x);
         t.b.effect(op::atomic, std::vector<uint32_t>{t.w(3)}, 11);
         t.store(global_at(t, 8), t.x);
         // Reads through p, which may point at the global, and so needs the store just as a load
         // through p would.
         t.b.copy(c, t.p, 8);
         t.store(global_at(t, 8), t.x);
         t.ret({});
       },
       "b0(v0: i64, v1: i64):\n"
       "  v2 = cell c0\n"
       "  v3 = global 8\n"
       "  store.i64 v3, v0\n"
       "  call f7(v0)\n"
       "  v4 = global 8\n"
       "  store.i64 v4, v0\n"
       "  v5 = iconst 3\n"
       "  atomic.fence.i8 v5\n"
       "  v6 = global 8\n"
       "  store.i64 v6, v0\n"
       "  copy v2, v1, 8\n"
       "  v7 = global 8\n"
       "  store.i64 v7, v0\n"
       "  ret\n"},
      {"a narrower later store covers nothing; a wider one covers the narrow store",
       [](body& t) {
         t.store(global_at(t, 8), t.x);
         // Covers only bytes 12 to 15 of the 8 to 15 written before it, so both stay. The last
         // store writes bytes 0 to 7 and so covers the narrow store at 0 to 3, but reaches nothing
         // from 8 on.
         t.store(global_at(t, 8), t.x, 4, acc::u32);
         t.store(global_at(t, 0), t.x, 0, acc::u32);
         t.store(global_at(t, 0), t.x, 0, acc::i64);
         t.ret({});
       },
       "b0(v0: i64, v1: i64):\n"
       "  v2 = global 8\n"
       "  store.i64 v2, v0\n"
       "  v3 = global 8\n"
       "  store.u32 v3+4, v0\n"
       "  v4 = global 0\n"
       "  v5 = global 0\n"
       "  store.i64 v5, v0\n"
       "  ret\n"},
      {"a store in one block and its overwrite in the next both stay",
       [](body& t) {
         t.store(global_at(t, 8), t.x);
         uint32_t next = t.b.new_block();
         t.b.jump(next);
         t.b.seal(next);
         t.b.switch_to(next);
         t.store(global_at(t, 8), t.x);
         t.ret({});
       },
       "b0(v0: i64, v1: i64):\n"
       "  v2 = global 8\n"
       "  store.i64 v2, v0\n"
       "  jump b1\n"
       "b1:\n"
       "  v3 = global 8\n"
       "  store.i64 v3, v0\n"
       "  ret\n"},
  };
  for (const overwritten& r : cases) {
    body t;
    r.build(t);
    t.b.finish();
    ci::code& c = t.b.code;
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    std::string before = c.print();
    bool changed = c.drop_overwritten_globals(t.writes);
    EXPECT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    std::string listing = c.print();
    // The returned flag must be true exactly when the printed code differs, also in cases where
    // nothing goes.
    EXPECT_EQ(changed, listing != before) << r.name;
    listing.erase(0, listing.find("b0"));
    EXPECT_EQ(listing, r.listing) << r.name;

    // The cleanup that drops them itself, and may skip the search, leaves
    // what the cleanup and then the search leave.
    body apart, joined;
    // Built twice more, since `t` has already been through the search.
    r.build(apart);
    apart.b.finish();
    r.build(joined);
    joined.b.finish();
    bool split = apart.b.code.clean_memory(apart.writes);
    // The search is called on the left of `||`, so it runs even when the cleanup has already
    // changed something.
    split = apart.b.code.drop_overwritten_globals(apart.writes) || split;
    // With `true` the cleanup also drops the overwritten stores. This has to run before the two
    // listings are compared.
    EXPECT_EQ(joined.b.code.clean_memory(joined.writes, true), split) << r.name;
    EXPECT_EQ(joined.b.code.print(), apart.b.code.print()) << r.name;
  }
}

}  // namespace
