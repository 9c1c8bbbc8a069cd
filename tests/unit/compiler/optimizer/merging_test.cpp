/*
 * Checks the pass that replaces stores into one 16-byte piece of a frame cell with a single vector
 * store. Each row of a table builds a small body through a shared helper, and one test runs the
 * pass on it and compares the printed code with the listing in the row. An empty listing means
 * that the pass must report no change and leave the print as it was. The body is verified before
 * and after the pass, so a malformed row is told apart from a pass that breaks good code.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compiler/intermediate/builder.h"

namespace ci = compiler::intermediate;
using ci::access;
using ci::op;
using ci::vt;

namespace {

// A body made for the native back end, of two word parameters x and y and
// a real r.
struct body {
  // The builder reads this array when it is constructed, so the array has to stay declared before
  // it.
  vt kinds[3] = {vt::word, vt::word, vt::real};
  ci::builder b{kinds};
  // The ids the builder uses for the three parameters are one above the numbers in the listings: x
  // is id 1 and prints as v0, r is id 3 and prints as v2.
  uint32_t x = 1, y = 2, r = 3;

  // The pass leaves a body without this flag alone, as the last row of the table shows by turning
  // it off again.
  body() { b.code.vectors = true; }
  uint32_t cell(uint32_t size = 16, ci::ck kind = ci::ck::local) {
    return b.cell_address(b.code.add_cell(size, 16, kind, 0));
  }
  void store(ci::access a, uint32_t address, uint32_t value, uint64_t offset) { b.store(a, address, value, offset); }
  uint32_t load(uint32_t address, uint64_t offset = 0) { return b.load(access::i64, address, offset); }
  // Declares one word result for each returned value before the return is built, so a row can
  // return words but not the real r.
  void ret(std::vector<uint32_t> values) {
    b.code.results.assign(values.size(), vt::word);
    b.ret(values);
  }
};

struct row {
  const char* name;
  std::function<void(body&)> build;
  // Never null: the test reads its first character to tell whether a change is expected.
  const char* listing;  // empty when the body does not change
};

const row rows[] = {
    {"two words fill a piece: one vector store takes the second's place",
     [](body& t) {
       uint32_t c = t.cell();
       t.store(access::i64, c, t.x, 0);
       t.store(access::i64, c, t.y, 8);
       t.ret({t.load(c)});
     },
     "c0: 16, 16\n"
     "b0(v0: i64, v1: i64, v2: f64):\n"
     "  v3 = cell c0\n"
     "  v4 = lanes.31.7.16 v0, v1\n"
     "  store.v128 v3, v4\n"
     "  v5 = load.i64 v3\n"
     "  ret v5\n"},
    {"a load between the stores keeps them",
     [](body& t) {
       uint32_t c = t.cell();
       t.store(access::i64, c, t.x, 0);
       // This load must see x. The merged store goes where the second store was, so merging would
       // move the write of x below the load.
       uint32_t seen = t.load(c);
       t.store(access::i64, c, t.y, 8);
       t.ret({seen});
     },
     ""},
    {"two 32-bit words fill two lanes, the other two are zero",
     [](body& t) {
       // The two stores cover bytes 0 to 7 only. The lanes for bytes 8 to 15 take a new constant
       // 0, which is put at the head of the block and so shifts the printed numbers: the cell
       // address becomes v4.
       uint32_t c = t.cell();
       t.store(access::u32, c, t.x, 0);
       t.store(access::u32, c, t.y, 4);
       t.ret({t.load(c)});
     },
     "c0: 16, 16\n"
     "b0(v0: i64, v1: i64, v2: f64):\n"
     "  v3 = iconst 0\n"
     "  v4 = cell c0\n"
     "  v5 = lanes.31.5.16 v0, v1, v3, v3\n"
     "  store.v128 v4, v5\n"
     "  v6 = load.i64 v4\n"
     "  ret v6\n"},
    {"reals make real lanes",
     [](body& t) {
       uint32_t c = t.cell();
       // The upper half is written first: the stores need not come in the order of their offsets.
       t.store(access::f64, c, t.r, 8);
       t.store(access::f64, c, t.r, 0);
       t.ret({t.load(c)});
     },
     "c0: 16, 16\n"
     "b0(v0: i64, v1: i64, v2: f64):\n"
     "  v3 = cell c0\n"
     "  v4 = lanes.31.9.16 v2, v2\n"
     "  store.v128 v3, v4\n"
     "  v5 = load.i64 v3\n"
     "  ret v5\n"},
    {"stores of 4 and 8 bytes",
     [](body& t) {
       // Bytes 0 to 3 and 8 to 15 do not overlap, but the lanes of one vector all have one width.
       uint32_t c = t.cell();
       t.store(access::u32, c, t.x, 0);
       t.store(access::i64, c, t.y, 8);
       t.ret({t.load(c)});
     },
     ""},
    {"a real and a word",
     [](body& t) {
       // Equal widths are not enough either: both stores are 8 bytes, but one value is a real and
       // the other a word.
       uint32_t c = t.cell();
       t.store(access::f64, c, t.r, 0);
       t.store(access::i64, c, t.y, 8);
       t.ret({t.load(c)});
     },
     ""},
    {"two stores to one offset",
     [](body& t) {
       uint32_t c = t.cell();
       t.store(access::i64, c, t.x, 0);
       t.store(access::i64, c, t.y, 0);
       t.ret({t.load(c)});
     },
     ""},
    {"a store between two lanes",
     [](body& t) {
       uint32_t c = t.cell();
       t.store(access::i32, c, t.x, 4);
       // Bytes 10 to 13 straddle the 4-byte lanes at 8 and 12, so no single lane can hold y.
       t.store(access::i32, c, t.y, 10);
       t.ret({t.load(c)});
     },
     ""},
    {"a clear of the piece",
     [](body& t) {
       uint32_t c = t.cell();
       // The clear writes bytes 0 to 15, the same piece the two stores fill, and that alone keeps
       // them apart.
       t.b.effect(op::clear, std::vector<uint32_t>{c}, 0, 16);
       t.store(access::i64, c, t.x, 0);
       t.store(access::i64, c, t.y, 8);
       t.ret({t.load(c)});
     },
     ""},
    {"a clear of all of one cell leaves another to merge",
     [](body& t) {
       uint32_t a = t.cell(32);
       uint32_t c = t.cell();
       t.b.effect(op::clear, std::vector<uint32_t>{a}, 0, 32);
       t.store(access::i64, c, t.x, 0);
       t.store(access::i64, c, t.y, 8);
       t.ret({t.load(a), t.load(c)});
     },
     "c0: 32, 16\n"
     "c1: 16, 16\n"
     "b0(v0: i64, v1: i64, v2: f64):\n"
     "  v3 = cell c0\n"
     "  v4 = cell c1\n"
     "  clear v3, 32\n"
     "  v5 = lanes.31.7.16 v0, v1\n"
     "  store.v128 v4, v5\n"
     "  v6 = load.i64 v3\n"
     "  v7 = load.i64 v4\n"
     "  ret v6, v7\n"},
    {"writes to another piece leave this one to merge",
     [](body& t) {
       // A 32-byte cell has two pieces. The clear and the byte store touch bytes 0 to 15, the two
       // word stores fill 16 to 31, and the vector store lands at offset 16.
       uint32_t c = t.cell(32);
       t.b.effect(op::clear, std::vector<uint32_t>{c}, 0, 16);
       t.store(access::u8, c, t.x, 4);
       t.store(access::i64, c, t.x, 16);
       t.store(access::i64, c, t.y, 24);
       t.ret({t.load(c)});
     },
     "c0: 32, 16\n"
     "b0(v0: i64, v1: i64, v2: f64):\n"
     "  v3 = cell c0\n"
     "  clear v3, 16\n"
     "  store.u8 v3+4, v0\n"
     "  v4 = lanes.31.7.16 v0, v1\n"
     "  store.v128 v3+16, v4\n"
     "  v5 = load.i64 v3\n"
     "  ret v5\n"},
    {"two addresses of one cell",
     [](body& t) {
       const uint32_t id = t.b.code.add_cell(16, 16, ci::ck::local, 0);
       // Each call makes a new address value, v3 and then v4, so the stores can be matched only by
       // the cell behind the address. The merged store uses v4, the address of the second one.
       t.store(access::i64, t.b.cell_address(id), t.x, 0);
       t.store(access::i64, t.b.cell_address(id), t.y, 8);
       t.ret({t.load(t.b.cell_address(id))});
     },
     "c0: 16, 16\n"
     "b0(v0: i64, v1: i64, v2: f64):\n"
     "  v3 = cell c0\n"
     "  v4 = cell c0\n"
     "  v5 = lanes.31.7.16 v0, v1\n"
     "  store.v128 v4, v5\n"
     "  v6 = cell c0\n"
     "  v7 = load.i64 v6\n"
     "  ret v7\n"},
    {"stores in two blocks",
     [](body& t) {
       uint32_t c = t.cell();
       t.store(access::i64, c, t.x, 0);
       // The jump is the new block's only way in, so it is sealed right after it. Even on such a
       // straight path stores are not joined across blocks.
       uint32_t next = t.b.new_block();
       t.b.jump(next);
       t.b.seal(next);
       t.b.switch_to(next);
       t.store(access::i64, c, t.y, 8);
       t.ret({t.load(c)});
     },
     ""},
    {"a cell whose address a call is given",
     [](body& t) {
       uint32_t c = t.cell();
       t.store(access::i64, c, t.x, 0);
       t.store(access::i64, c, t.y, 8);
       // The call comes after both stores and still rules the cell out.
       t.b.results(op::call, std::vector<uint32_t>{c}, {}, 7);
       t.ret({t.load(c)});
     },
     ""},
    {"a cell ruled out early leaves a later one to merge",
     [](body& t) {
       uint32_t given = t.cell(), c = t.cell();
       t.b.results(op::call, std::vector<uint32_t>{given}, {}, 7);
       t.store(access::i64, c, t.x, 0);
       t.store(access::i64, c, t.y, 8);
       t.ret({t.load(c)});
     },
     "c0: 16, 16\n"
     "c1: 16, 16\n"
     "b0(v0: i64, v1: i64, v2: f64):\n"
     "  v3 = cell c0\n"
     "  v4 = cell c1\n"
     "  call f7(v3)\n"
     "  v5 = lanes.31.7.16 v0, v1\n"
     "  store.v128 v4, v5\n"
     "  v6 = load.i64 v4\n"
     "  ret v6\n"},
    {"a cell whose address is stored",
     [](body& t) {
       uint32_t c = t.cell(), other = t.cell(8);
       t.store(access::i64, c, t.x, 0);
       t.store(access::i64, c, t.y, 8);
       // Here the address is the value being stored, not the place stored to; once it is in
       // memory, other code could reach the cell through it.
       t.store(access::i64, other, c, 0);
       t.ret({t.load(c)});
     },
     ""},
    {"a cell whose address goes along an edge",
     [](body& t) {
       uint32_t c = t.cell();
       t.store(access::i64, c, t.x, 0);
       t.store(access::i64, c, t.y, 8);
       // The variable holds the cell's address on the edge from the first block and x on the edge
       // from the other, so the load at the join goes through a merged value.
       uint32_t v = t.b.variable(vt::word);
       t.b.assign(v, c);
       uint32_t next = t.b.new_block(), other = t.b.new_block();
       t.b.branch(t.x, next, other);
       t.b.seal(other);
       t.b.switch_to(other);
       t.b.assign(v, t.x);
       t.b.jump(next);
       // Sealed only now, when both the branch and the jump into the block exist.
       t.b.seal(next);
       t.b.switch_to(next);
       t.ret({t.load(t.b.read(v))});
     },
     ""},
    {"a 24-byte cell has one piece",
     [](body& t) {
       uint32_t c = t.cell(24);
       t.store(access::i64, c, t.x, 0);
       t.store(access::i64, c, t.y, 8);
       // Bytes 16 to 23 are no full piece: a 16-byte store there would run past the end of the
       // cell, so this one stays a word store.
       t.store(access::i64, c, t.y, 16);
       t.ret({t.load(c)});
     },
     "c0: 24, 16\n"
     "b0(v0: i64, v1: i64, v2: f64):\n"
     "  v3 = cell c0\n"
     "  v4 = lanes.31.7.16 v0, v1\n"
     "  store.v128 v3, v4\n"
     "  store.i64 v3+16, v1\n"
     "  v5 = load.i64 v3\n"
     "  ret v5\n"},
    {"a parameter's cell",
     [](body& t) {
       // The stores are those of the first row; only the kind of the cell differs, and that is
       // enough to prevent the merge.
       uint32_t c = t.cell(16, ci::ck::param);
       t.store(access::i64, c, t.x, 0);
       t.store(access::i64, c, t.y, 8);
       t.ret({t.load(c)});
     },
     ""},
    {"an inlined callee's cell",
     [](body& t) {
       uint32_t c = t.cell(16, ci::ck::inlined);
       t.store(access::i64, c, t.x, 0);
       t.store(access::i64, c, t.y, 8);
       t.ret({t.load(c)});
     },
     ""},
    {"code that is not made for the native back end",
     [](body& t) {
       // Undoes what the constructor of the helper set, before anything is built.
       t.b.code.vectors = false;
       uint32_t c = t.cell();
       t.store(access::i64, c, t.x, 0);
       t.store(access::i64, c, t.y, 8);
       t.ret({t.load(c)});
     },
     ""},
};

TEST(StoreMerging, EveryCaseOfTheTable) {
  for (const row& r : rows) {
    body t;
    r.build(t);
    t.b.finish();
    ci::code& c = t.b.code;
    // Stops the whole test at the first row that builds invalid code, since a comparison after
    // that would say nothing about the pass.
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    // The pass rewrites the body in place, so the print has to be taken first.
    const std::string before = c.print();
    const bool changed = c.merge_stores();
    EXPECT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    // The returned flag is checked apart from the text: claiming a change without making one fails
    // here, and so does making one silently.
    EXPECT_EQ(changed, *r.listing != 0) << r.name;
    EXPECT_EQ(c.print(), *r.listing != 0 ? std::string(r.listing) : before) << r.name;
  }
}

}  // namespace
