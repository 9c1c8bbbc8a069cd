/*
 * Builds small bodies that reuse one stack cell for unrelated values and checks that splitting
 * gives such a stretch of uses a cell of its own. Each row builds its body through the helpers of
 * `body` and names the listing expected afterwards, or an empty one when nothing may change. The
 * test finishes and verifies the body, splits it, verifies it again and compares the printed text,
 * then splits once more to see that nothing is left to do. A range begins where the bytes needed
 * later are all written anew, so that no older contents show through.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compiler/intermediate/builder.h"

namespace ci = compiler::intermediate;
using ci::access;
using ci::ck;
using ci::op;
using ci::vt;

namespace {

// A body of three word parameters: x, y and an address p.
struct body {
  vt kinds[3] = {vt::word, vt::word, vt::word};
  // Built from `kinds`, so it must be declared after that array: members are initialized in the
  // order of their declaration.
  ci::builder b{kinds};
  // Value ids of the parameters start at 1, while the listings print the same three as v0, v1 and
  // v2.
  uint32_t x = 1, y = 2, p = 3;

  uint32_t cell(uint32_t size, ck kind = ck::temporary, uint32_t name = 0) {
    return b.cell_address(b.code.add_cell(size, 8, kind, name));
  }
  // Makes a second address instruction for the cell behind `address`, whose index sits in the aux
  // field of the defining instruction. The argument must therefore come straight from a cell
  // address.
  uint32_t again(uint32_t address) { return b.cell_address(b.code.insts[b.code.defining(address)].aux); }
  uint32_t load(uint32_t address, uint64_t offset = 0) { return b.load(access::i64, address, offset); }
  void store(uint32_t address, uint32_t value, uint64_t offset = 0) { b.store(access::i64, address, value, offset); }
  uint32_t add(uint32_t a, uint32_t c) { return b.binary(op::add, a, c); }
  void call(uint32_t argument) {
    uint32_t args[1] = {argument};
    b.effect(op::call, args, 7);
  }
  void ret(uint32_t value) {
    b.code.results.assign(1, vt::word);
    uint32_t values[1] = {value};
    b.ret(values);
  }
  // Goes on in a new block that the current one jumps to.
  uint32_t next_block() {
    uint32_t next = b.new_block();
    b.jump(next);
    // The jump just built is the sole way into the new block, so it can be sealed at once.
    b.seal(next);
    b.switch_to(next);
    return next;
  }
};

struct row {
  const char* name;
  std::function<void(body&)> build;
  const char* listing;  // empty when the body stays as it was
};

const row rows[] = {
    {"a range of a reused temporary gets a cell of its own; the last keeps the cell",
     [](body& t) {
       // Two ranges: store x and load, then store y and load. The second store overwrites all
       // eight bytes, so the ranges share nothing; the first moves to the new c1.
       uint32_t c = t.cell(8);
       t.store(c, t.x);
       uint32_t first = t.load(c);
       t.store(c, t.y);
       t.ret(t.add(first, t.load(c)));
     },
     "c0: 8, 8\n"
     "c1: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = cell c1\n"
     "  v4 = cell c0\n"
     "  store.i64 v3, v0\n"
     "  v5 = load.i64 v3\n"
     "  store.i64 v4, v1\n"
     "  v6 = load.i64 v4\n"
     "  v7 = add v5, v6\n"
     "  ret v7\n"},
    {"the last range stays in the cell while the cell is live out of the block",
     [](body& t) {
       uint32_t c = t.cell(8);
       t.store(c, t.x);
       uint32_t first = t.load(c);
       t.store(c, t.y);
       t.next_block();
       // The other block takes the address afresh, as "cell c0", so the value that crosses the
       // jump has to remain in c0.
       t.ret(t.add(first, t.load(t.again(c))));
     },
     "c0: 8, 8\n"
     "c1: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = cell c1\n"
     "  v4 = cell c0\n"
     "  store.i64 v3, v0\n"
     "  v5 = load.i64 v3\n"
     "  store.i64 v4, v1\n"
     "  jump b1\n"
     "b1:\n"
     "  v6 = cell c0\n"
     "  v7 = load.i64 v6\n"
     "  v8 = add v5, v7\n"
     "  ret v8\n"},
    {"named, local and inlined cells passed to calls are not split",
     [](body& t) {
       uint32_t named = t.cell(8, ck::temporary, 5), local = t.cell(8, ck::local), inlined = t.cell(8, ck::inlined);
       for (uint32_t c : {named, local, inlined}) {
         t.store(c, t.x);
         t.load(c);
       }
       t.call(inlined);
       t.ret(t.x);
     },
     ""},
    {"a call reads a whole temporary, so only a write of every byte begins a range",
     [](body& t) {
       // The first store fills 8 of the 16 bytes and the call reads all 16, so older contents
       // still matter and c0 is kept. The clear writes all 16, so here it is the later range that
       // gets c1.
       uint32_t c = t.cell(16);
       t.store(c, t.x);
       t.call(c);
       t.b.clear(c, 16);
       t.call(c);
       t.ret(t.x);
     },
     "c0: 16, 8\n"
     "c1: 16, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = cell c1\n"
     "  v4 = cell c0\n"
     "  store.i64 v4, v0\n"
     "  call f7(v4)\n"
     "  clear v3, 16\n"
     "  call f7(v3)\n"
     "  ret v0\n"},
    {"partial writes with no read between them begin a range at the first",
     [](body& t) {
       uint32_t c = t.cell(8);
       // Reads what the cell held before any write, so this use stays with c0. The two four-byte
       // stores then cover bytes 0 to 7 between them.
       uint32_t old = t.load(c);
       t.b.store(access::i32, c, t.x, 0);
       t.b.store(access::i32, c, t.y, 4);
       t.ret(t.add(old, t.load(c)));
     },
     "c0: 8, 8\n"
     "c1: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = cell c1\n"
     "  v4 = cell c0\n"
     "  v5 = load.i64 v4\n"
     "  store.i32 v3, v0\n"
     "  store.i32 v3+4, v1\n"
     "  v6 = load.i64 v3\n"
     "  v7 = add v5, v6\n"
     "  ret v7\n"},
    {"a read between partial writes ends their run",
     [](body& t) {
       uint32_t c = t.cell(8);
       t.b.store(access::i32, c, t.x, 0);
       // This read needs the first store. The second store covers bytes 4 to 7 only, and the last
       // load still wants bytes 0 to 3 from before it, so no new range can start there.
       uint32_t low = t.b.load(access::i32, c, 0);
       t.b.store(access::i32, c, t.y, 4);
       t.ret(t.add(low, t.load(c)));
     },
     ""},
    {"a cell of more than 64 needed bytes begins only at one write of all of them",
     [](body& t) {
       uint32_t c = t.cell(128);
       // Sixteen stores of eight bytes cover the whole cell, but no single one does. The copy of
       // 128 bytes below does it in one write and begins the range that moves to c1.
       for (uint64_t at = 0; at < 128; at += 8) t.store(c, t.x, at);
       t.load(c, 120);
       t.b.copy(c, t.p, 128);
       t.ret(t.load(c, 120));
     },
     "c0: 128, 8\n"
     "c1: 128, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = cell c1\n"
     "  v4 = cell c0\n"
     "  store.i64 v4, v0\n"
     "  store.i64 v4+8, v0\n"
     "  store.i64 v4+16, v0\n"
     "  store.i64 v4+24, v0\n"
     "  store.i64 v4+32, v0\n"
     "  store.i64 v4+40, v0\n"
     "  store.i64 v4+48, v0\n"
     "  store.i64 v4+56, v0\n"
     "  store.i64 v4+64, v0\n"
     "  store.i64 v4+72, v0\n"
     "  store.i64 v4+80, v0\n"
     "  store.i64 v4+88, v0\n"
     "  store.i64 v4+96, v0\n"
     "  store.i64 v4+104, v0\n"
     "  store.i64 v4+112, v0\n"
     "  store.i64 v4+120, v0\n"
     "  v5 = load.i64 v4+120\n"
     "  copy v3, v2, 128\n"
     "  v6 = load.i64 v3+120\n"
     "  ret v6\n"},
    {"a copy of a cell onto itself, through one address or two, leaves it whole",
     [](body& t) {
       uint32_t one = t.cell(8), two = t.cell(8);
       t.store(one, t.x);
       t.b.copy(one, one, 8);
       t.load(one);
       t.store(two, t.x);
       // The source is a second address value for the same cell, so telling the two sides apart by
       // value id would miss that the copy reads what it overwrites.
       t.b.copy(two, t.again(two), 8);
       t.ret(t.load(two));
     },
     ""},
};

TEST(CellSplitting, EveryCaseOfTheTable) {
  for (const row& r : rows) {
    body t;
    ci::scratch_scope scope;
    r.build(t);
    t.b.finish();
    ci::code& c = t.b.code;
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    // Taken before the split, since a row with an empty listing is compared with this text.
    const std::string before = c.print();
    const bool changed = c.split_cells();
    EXPECT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    const std::string expected = r.listing[0] == 0 ? before : r.listing;
    EXPECT_EQ(changed, r.listing[0] != 0) << r.name;
    EXPECT_EQ(c.print(), expected) << r.name;
    // A second run finds every range where the first left it.
    EXPECT_FALSE(c.split_cells()) << r.name;
  }
}

}  // namespace
