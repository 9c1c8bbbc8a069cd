/*
 * Builds small bodies through a block builder, runs dead-code removal on them and compares the
 * printed result with a listing written out by hand. The table rows and the closing tests share
 * one helper that adds shorthands for cells, loads, calls and a counting loop to three word
 * parameters. A body must be built, returned from where it ends, and finished before it is
 * verified and cleared. The table expects the result of a single removal call, so a listing may
 * still hold code that a further call could take. The closing tests edit the finished code by hand
 * to reach states the table does not.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compiler/intermediate/builder.h"

#include "word_body.h"
#include "compiler/tracking.h"

namespace ci = compiler::intermediate;
using ci::access;
using ci::op;
using ci::vt;

namespace {

// The halt code a check must carry to vouch for an address; it prints by name, while the 4 used
// elsewhere prints as out_of_bounds.
constexpr uint32_t null_reference = 5;

// A body of three word parameters: x, y and an address p that may be null.
struct body : word_body_test::word_body {
  uint32_t cell(uint32_t size = 8) { return b.cell_address(b.code.add_cell(size, 8, ci::ck::local, 0)); }
  // Emits a second `cell` instruction for the same cell, as in v3 and v4 both naming c0. The index
  // is taken from the aux of the instruction defining `address`, so pass only a value that came
  // from a `cell` instruction, not a sum or a parameter.
  uint32_t again(uint32_t address) { return b.cell_address(b.code.insts[b.code.defining(address)].aux); }
  uint32_t global(uint64_t offset) { return b.value(op::global, {}, vt::word, 0, offset); }
  uint32_t datum(uint32_t index) { return b.value(op::datum, {}, vt::word, index, 0); }
  uint32_t load(uint32_t address) { return b.load(access::i64, address, 0); }
  // The 7 is what prints as f7. With `results` left at 0 the call yields no value and prints
  // without one.
  uint32_t call(std::vector<uint32_t> args, uint32_t results = 0) {
    std::vector<vt> out(results, vt::word);
    return b.results(op::call, args, out, 7);
  }
  // The result types are set first, one word for each returned value, so that the body's signature
  // agrees with the return.
  void ret(std::vector<uint32_t> values) {
    b.code.results.assign(values.size(), vt::word);
    b.ret(values);
  }
  // A loop from 0 while `counter` is below x, with `more` steps of its own
  // in the body; after it, `after` with the counter's last value.
  void loop(std::function<void(uint32_t head)> more, std::function<void(uint32_t counter)> after) {
    // The counter becomes the head's parameter: 0 comes in from the entry, the incremented value
    // from the body. In the listings the head is b1, the exit b2 and the loop body b3, since
    // printed numbers need not follow the order of creation.
    uint32_t i = b.variable(vt::word);
    b.assign(i, w(0));
    uint32_t head = b.new_block(), inside = b.new_block(), out = b.new_block();
    b.jump(head);
    b.switch_to(head);
    b.branch(bin(op::lts, b.read(i), x), inside, out);
    // Both targets can be sealed at once because the head's branch is their sole way in. The head
    // itself stays open until the jump back exists.
    b.seal(inside);
    b.seal(out);
    b.switch_to(inside);
    b.assign(i, k(op::add, b.read(i), 1));
    more(head);
    b.jump(head);
    b.seal(head);
    b.switch_to(out);
    // The callback has to end this block, as the rows do with a return.
    after(b.read(i));
  }
};

struct row {
  const char* name;
  std::function<void(body&)> build;
  const char* listing;  // after the cells, from the entry block's head on
  // The expected answer of remove_dead; false goes with a listing of the body just as it was
  // built.
  bool changes = true;
};

// Put before a listing by the table test unless that listing opens with cells, which print ahead
// of the entry block and so force the row to spell this line itself.
const char* const head = "b0(v0: i64, v1: i64, v2: i64):\n";

// Values are numbered afresh in print, so removal shifts them: in the first row the constant, the
// add and the mul vanish, and the sub, built fourth, is v3.
const row rows[] = {
    {"pure work nothing reads goes, with what only it read",
     [](body& t) {
       // Nothing reads the mul, and the add and its 3 are read by nothing else, so the chain goes
       // in one call.
       t.bin(op::mul, t.k(op::add, t.x, 3), t.y);
       t.ret({t.bin(op::sub, t.x, t.y)});
     },
     "  v3 = sub v0, v1\n"
     "  ret v3\n"},
    {"unread loads of addresses that are never 0 go",
     [](body& t) {
       t.load(t.cell());
       t.load(t.global(16));
       t.load(t.datum(0));
       t.load(t.w(4096));
       uint32_t a = t.global(0);
       // Near the limit on both counts: seven adds, each of 4294967295, one below 2^32, and the
       // address still counts as never 0.
       for (int n = 0; n < 7; ++n) a = t.k(op::add, a, 0xFFFFFFFF);
       t.load(a);
       t.ret({t.x});
     },
     "  ret v0\n"},
    {"unread loads of addresses that may be 0 stay",
     [](body& t) {
       t.load(t.p);
       t.load(t.w(0));
       // One add is enough to lose the proof when its constant reaches 2^32.
       t.load(t.k(op::add, t.global(0), uint64_t(1) << 32));
       t.load(t.bin(op::add, t.global(0), t.y));
       uint32_t a = t.global(0);
       // Here the number of adds matters, not the distance: eight steps of 8 move just 64 bytes,
       // yet the load stays, where seven far larger steps let it go.
       for (int n = 0; n < 8; ++n) a = t.k(op::add, a, 8);
       t.load(a);
       t.ret({t.x});
     },
     "  v3 = load.i64 v2\n"
     "  v4 = iconst 0\n"
     "  v5 = load.i64 v4\n"
     "  v6 = global 0\n"
     "  v7 = iconst 4294967296\n"
     "  v8 = add v6, v7\n"
     "  v9 = load.i64 v8\n"
     "  v10 = global 0\n"
     "  v11 = add v10, v1\n"
     "  v12 = load.i64 v11\n"
     "  v13 = global 0\n"
     "  v14 = iconst 8\n"
     "  v15 = add v13, v14\n"
     "  v16 = iconst 8\n"
     "  v17 = add v15, v16\n"
     "  v18 = iconst 8\n"
     "  v19 = add v17, v18\n"
     "  v20 = iconst 8\n"
     "  v21 = add v19, v20\n"
     "  v22 = iconst 8\n"
     "  v23 = add v21, v22\n"
     "  v24 = iconst 8\n"
     "  v25 = add v23, v24\n"
     "  v26 = iconst 8\n"
     "  v27 = add v25, v26\n"
     "  v28 = iconst 8\n"
     "  v29 = add v27, v28\n"
     "  v30 = load.i64 v29\n"
     "  ret v0\n",
     false},
    {"an unread division goes only when its divisor is a constant other than 0",
     [](body& t) {
       t.k(op::divs, t.x, 3);
       // A divisor with all bits set is still a constant other than 0, so this goes along with the
       // division by 3.
       t.k(op::remu, t.x, ~uint64_t(0));
       t.k(op::divs, t.x, 0);
       t.bin(op::divu, t.x, t.y);
       t.ret({t.x});
     },
     "  v3 = iconst 0\n"
     "  v4 = divs v0, v3\n"
     "  v5 = divu v0, v1\n"
     "  ret v0\n"},
    {"what may fail or has effects stays though nothing reads it",
     [](body& t) {
       t.b.check(t.x, 4);
       t.b.value(op::frame, {}, vt::word);
       t.call({t.x}, 1);
       t.b.store(access::i64, t.p, t.y, 0);
       // The one instruction here that does go, which is why the row still expects a change; the
       // unread `frame` above stays.
       t.b.value(op::cpu, {}, vt::word);
       t.ret({t.x});
     },
     "  check v0, out_of_bounds\n"
     "  v3 = frame\n"
     "  v4 = call f7(v0)\n"
     "  store.i64 v2, v1\n"
     "  ret v0\n"},

    // Writes into cells.
    {"stores and clears into a cell nothing reads go, and so does the cell",
     [](body& t) {
       uint32_t c = t.cell(16);
       t.b.store(access::i64, c, t.k(op::add, t.x, 1), 8);
       // Clears through a second address of the cell, so the cell is dropped only if writes
       // through both addresses are recognised.
       t.b.clear(t.again(c), 16);
       t.ret({t.y});
     },
     "  ret v1\n"},
    {"a store into a cell that is loaded stays; the unread load goes",
     [](body& t) {
       uint32_t c = t.cell();
       t.b.store(access::i64, c, t.x, 0);
       // Goes for want of a reader, but still counts as a read of the cell within the same call,
       // so the store survives it.
       t.load(t.again(c));
       t.ret({t.y});
     },
     "c0: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = cell c0\n"
     "  store.i64 v3, v0\n"
     "  ret v1\n"},
    {"a store into a cell whose load is returned stays, and nothing goes",
     [](body& t) {
       uint32_t c = t.cell();
       t.b.store(access::i64, c, t.x, 0);
       t.ret({t.load(t.again(c))});
     },
     "c0: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = cell c0\n"
     "  store.i64 v3, v0\n"
     "  v4 = cell c0\n"
     "  v5 = load.i64 v4\n"
     "  ret v5\n",
     false},
    {"a cell whose address is stored, passed, added to or carried counts as read",
     [](body& t) {
       // Created in this order, the cells print as c0 to c3; each address escapes in a different
       // way below.
       uint32_t stored = t.cell(), passed = t.cell(), added = t.cell(), carried = t.cell();
       for (uint32_t c : {stored, passed, added, carried}) t.b.store(access::i64, c, t.x, 0);
       t.b.store(access::i64, t.p, stored, 0);
       t.call({passed});
       // The add itself is removed, yet c2 and the store into it stay.
       t.k(op::add, added, 8);
       // The parameter that takes `carried` is read by nothing that stays.
       uint32_t v = t.b.variable(vt::word);
       uint32_t left = t.b.new_block(), right = t.b.new_block(), join = t.b.new_block();
       t.b.branch(t.y, left, right);
       t.b.seal(left);
       t.b.seal(right);
       t.b.switch_to(left);
       // The join loses its parameter and both jumps their argument, but c3 was handed on here and
       // so keeps its store.
       t.b.assign(v, carried);
       t.b.jump(join);
       t.b.switch_to(right);
       t.b.assign(v, t.x);
       t.b.jump(join);
       t.b.seal(join);
       t.b.switch_to(join);
       t.k(op::add, t.b.read(v), 1);
       t.ret({t.x});
     },
     "c0: 8, 8\n"
     "c1: 8, 8\n"
     "c2: 8, 8\n"
     "c3: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = cell c0\n"
     "  v4 = cell c1\n"
     "  v5 = cell c2\n"
     "  v6 = cell c3\n"
     "  store.i64 v3, v0\n"
     "  store.i64 v4, v0\n"
     "  store.i64 v5, v0\n"
     "  store.i64 v6, v0\n"
     "  store.i64 v2, v3\n"
     "  call f7(v4)\n"
     "  branch v1, b2, b1\n"
     "b1:\n"
     "  jump b3\n"
     "b2:\n"
     "  jump b3\n"
     "b3:\n"
     "  ret v0\n"},
    {"a cell that is the source of a copy counts as read, though the copy goes",
     [](body& t) {
       uint32_t from = t.cell(), into = t.cell();
       t.b.store(access::i64, from, t.x, 0);
       // `into` is written and never read, so the copy and that cell go. `from` stays as c0 with
       // its store, because the copy counted as a reader.
       t.b.copy(into, t.again(from), 8);
       t.ret({t.x});
     },
     "c0: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = cell c0\n"
     "  store.i64 v3, v0\n"
     "  ret v0\n"},
    {"a copy into an unread cell goes when its source cannot be null",
     [](body& t) {
       uint32_t c = t.cell();
       t.b.copy(c, t.global(8), 8);
       t.b.copy(t.again(c), t.k(op::add, t.datum(0), 8), 8);
       t.b.check(t.p, null_reference);
       // The check names p while the source is p plus y; a check on the base covers the sum. The
       // check itself remains, since it may halt.
       t.b.copy(t.again(c), t.bin(op::add, t.p, t.y), 8);
       t.ret({t.x});
     },
     "  check v2, null_reference\n"
     "  ret v0\n"},
    {"a copy from an address that may be null stays",
     [](body& t) {
       uint32_t c = t.cell();
       t.b.copy(c, t.p, 8);
       // A check of another halt code, or after the copy, proves nothing.
       t.b.check(t.y, 4);
       t.b.copy(t.again(c), t.y, 8);
       t.b.copy(t.again(c), t.x, 8);
       t.b.check(t.x, null_reference);
       t.ret({t.x});
     },
     "c0: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = cell c0\n"
     "  copy v3, v2, 8\n"
     "  check v1, out_of_bounds\n"
     "  v4 = cell c0\n"
     "  copy v4, v1, 8\n"
     "  v5 = cell c0\n"
     "  copy v5, v0, 8\n"
     "  check v0, null_reference\n"
     "  ret v0\n",
     false},
    {"a null check in an earlier block proves nothing for a copy",
     [](body& t) {
       t.b.check(t.p, null_reference);
       uint32_t next = t.b.new_block();
       t.b.jump(next);
       t.b.seal(next);
       t.b.switch_to(next);
       // The check's block is the sole way into this one, and even so the copy stays: what a check
       // proves ends with its block.
       t.b.copy(t.cell(), t.p, 8);
       t.ret({t.x});
     },
     "c0: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  check v2, null_reference\n"
     "  jump b1\n"
     "b1:\n"
     "  v3 = cell c0\n"
     "  copy v3, v2, 8\n"
     "  ret v0\n",
     false},

    // Block parameters.
    {"a join's parameter that only dead work reads goes with its arguments",
     [](body& t) {
       uint32_t a = t.b.variable(vt::word), c = t.b.variable(vt::word);
       uint32_t left = t.b.new_block(), right = t.b.new_block(), join = t.b.new_block();
       t.b.branch(t.x, left, right);
       t.b.seal(left);
       t.b.seal(right);
       t.b.switch_to(left);
       t.b.assign(a, t.x);
       t.b.assign(c, t.k(op::mul, t.y, 3));
       t.b.jump(join);
       t.b.switch_to(right);
       t.b.assign(a, t.y);
       t.b.assign(c, t.x);
       t.b.jump(join);
       t.b.seal(join);
       t.b.switch_to(join);
       uint32_t kept = t.b.read(a);
       // The sole reader of `c` and itself unread, so the parameter goes, and with it the mul by 3
       // that fed it from the left.
       t.k(op::add, t.b.read(c), 1);
       t.ret({kept});
     },
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  jump b3(v1)\n"
     "b2:\n"
     "  jump b3(v0)\n"
     "b3(v3: i64):\n"
     "  ret v3\n"},
    {"a second counter that only feeds its own update goes; the tested one stays",
     [](body& t) {
       uint32_t j = t.b.variable(vt::word);
       t.b.assign(j, t.y);
       // The parameter feeds the mul and the mul feeds the parameter. Such a cycle keeps itself
       // alive only if reads are counted; here nothing that must stay reaches it, so it goes.
       t.loop([&](uint32_t) { t.b.assign(j, t.k(op::mul, t.b.read(j), 3)); },
              [&](uint32_t counter) { t.ret({counter}); });
     },
     "  v3 = iconst 0\n"
     "  jump b1(v3)\n"
     "b1(v4: i64):\n"
     "  v5 = lts v4, v0\n"
     "  branch v5, b3, b2\n"
     "b2:\n"
     "  ret v4\n"
     "b3:\n"
     "  v6 = iconst 1\n"
     "  v7 = add v4, v6\n"
     "  jump b1(v7)\n"},
    {"a counter nothing reads after the loop, not even its test, goes whole",
     [](body& t) {
       // This loop has no exit and the body no return; the call keeps the loop's block from being
       // empty.
       uint32_t j = t.b.variable(vt::word);
       t.b.assign(j, t.w(0));
       uint32_t head = t.b.new_block();
       t.b.jump(head);
       t.b.switch_to(head);
       t.b.assign(j, t.k(op::add, t.b.read(j), 1));
       t.call({});
       t.b.jump(head);
       t.b.seal(head);
     },
     "  jump b1\n"
     "b1:\n"
     "  call f7()\n"
     "  jump b1\n"},
    {"a counter whose value is stored stays",
     [](body& t) {
       t.loop([&](uint32_t) {}, [&](uint32_t counter) {
         t.b.store(access::i64, t.p, counter, 0);
         t.ret({t.x});
       });
     },
     "  v3 = iconst 0\n"
     "  jump b1(v3)\n"
     "b1(v4: i64):\n"
     "  v5 = lts v4, v0\n"
     "  branch v5, b3, b2\n"
     "b2:\n"
     "  store.i64 v2, v4\n"
     "  ret v0\n"
     "b3:\n"
     "  v6 = iconst 1\n"
     "  v7 = add v4, v6\n"
     "  jump b1(v7)\n",
     false},
    {"the entry block's parameters stay though nothing reads them",
     [](body& t) { t.ret({t.w(1)}); },
     "  v3 = iconst 1\n"
     "  ret v3\n",
     false},
};

TEST(DeadCode, EveryCaseOfTheTable) {
  for (const row& r : rows) {
    body t;
    r.build(t);
    t.b.finish();
    ci::code& c = t.b.code;
    // An assertion, so a badly built row ends the test before removal runs on it; the later
    // expectations let the remaining rows go on.
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    bool changed = c.remove_dead();
    EXPECT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    EXPECT_EQ(changed, r.changes) << r.name;
    std::string listing = r.listing;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // listing begins with c0. Surviving cells are renumbered from 0, so one that keeps any cell
    // begins that way.
    if (listing.rfind("c0:", 0) != 0) listing = head + listing;
    EXPECT_EQ(c.print(), listing) << r.name;
  }
}

}  // namespace

namespace {

// The cells that stay are renumbered, in their `cell` instructions and in
// the debug variables that live in them; a variable whose cell went has none.
TEST(DeadCode, DroppedCellsRenumberTheRestAndTheirVariables) {
  body t;
  uint32_t gone = t.cell(16);
  t.b.store(access::i64, gone, t.x, 0);
  uint32_t kept = t.cell(8);
  t.b.store(access::i64, kept, t.y, 0);
  t.ret({t.load(t.again(kept))});
  t.b.finish();
  ci::code& c = t.b.code;
  c.variables.resize(3);
  // The field holds the cell's index plus one, which leaves 0 free to mean no cell.
  c.variables[0].cell = 1 + 0;  // in the unread cell
  c.variables[1].cell = 1 + 1;  // in the loaded one
  c.variables[2].cell = 0;      // in no cell
  ASSERT_EQ(c.verify(), std::vector<std::string>{}) << c.print();

  EXPECT_TRUE(c.remove_dead());
  EXPECT_EQ(c.verify(), std::vector<std::string>{}) << c.print();
  EXPECT_EQ(c.print(),
            "c0: 8, 8\n"
            "b0(v0: i64, v1: i64, v2: i64):\n"
            "  v3 = cell c0\n"
            "  store.i64 v3, v1\n"
            "  v4 = cell c0\n"
            "  v5 = load.i64 v4\n"
            "  ret v5\n");
  EXPECT_EQ(c.variables[0].cell, 0u);
  // Was 2 for c1; with c0 dropped the cell becomes c0 and the field 1.
  EXPECT_EQ(c.variables[1].cell, 1u);
  EXPECT_EQ(c.variables[2].cell, 0u);
  // Nothing is left to remove.
  EXPECT_FALSE(c.remove_dead());
}

}  // namespace

namespace {

// Only the blocks' lists are walked for roots: a block marked gone holds a
// call and a store, neither of which keeps what it reads, while the empty
// block between them is passed over.
TEST(DeadCode, GoneBlocksHoldNoRoots) {
  body t;
  uint32_t sum = t.k(op::add, t.x, 1);
  uint32_t product = t.bin(op::mul, t.x, t.y);
  uint32_t empty = t.b.new_block(), gone = t.b.new_block();
  // Returns without jumping to either new block, which leaves both unreachable.
  t.ret({t.k(op::add, t.y, 2)});
  t.b.switch_to(empty);
  t.b.jump(gone);
  t.b.seal(gone);
  t.b.switch_to(gone);
  // Together with the store and return below, this is the sole reader of `sum` and `product`,
  // which sit in the entry block and must go.
  t.call({sum});
  t.b.store(access::i64, t.p, product, 0);
  t.ret({product});
  t.b.finish();
  ci::code& c = t.b.code;
  ASSERT_EQ(c.verify(), std::vector<std::string>{}) << c.print();
  ASSERT_TRUE(c.blocks[gone].gone && c.blocks[empty].gone) << c.print();
  // Leaves a block that is not marked gone but has no instructions, so the walk has to cope with
  // an empty list. The body is not verified again after this edit.
  c.blocks[empty].first = c.blocks[empty].last = 0;
  c.blocks[empty].gone = false;

  EXPECT_TRUE(c.remove_dead());
  EXPECT_EQ(c.print(), std::string(head) +
                           "  v3 = iconst 2\n"
                           "  v4 = add v1, v3\n"
                           "  ret v4\n");
}

// A load that no block holds is found live through the returned value: what
// it reads is not what the held instructions read, so the cell it loads
// counts as unread, and the store into it goes with its address.
TEST(DeadCode, LiveInstructionNoBlockHoldsReadsNoCell) {
  body t;
  uint32_t stored = t.cell();
  t.b.store(access::i64, stored, t.x, 0);
  uint32_t address = t.again(stored);
  uint32_t loaded = t.load(address);
  t.ret({loaded});
  t.b.finish();
  ci::code& c = t.b.code;
  ASSERT_EQ(c.verify(), std::vector<std::string>{}) << c.print();
  const uint32_t load_at = c.defining(loaded), before = c.defining(address);
  // The unlinking below relies on the load directly following its address in the block's list.
  ASSERT_EQ(c.insts[before].next, load_at) << c.print();
  // Takes the load out of the list while its instruction and the return's use of it remain. That
  // is why the listing returns v4 without a line defining it, and keeps a `cell` line for the
  // address the load reads.
  c.insts[before].next = c.insts[load_at].next;

  EXPECT_TRUE(c.remove_dead());
  EXPECT_EQ(c.print(),
            "c0: 8, 8\n"
            "b0(v0: i64, v1: i64, v2: i64):\n"
            "  v3 = cell c0\n"
            "  ret v4\n");
}

}  // namespace
