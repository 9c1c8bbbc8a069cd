/*
 * Builds small bodies by hand, runs unite_widths over them and compares the printed code with what
 * is expected. The pass concerns stack cells accessed both as whole vectors and as 32-bit lanes:
 * lane writes under a vector read become real stores joined by a lanes instruction, and a lane
 * read of a vector write becomes a vector read followed by a take-out. Two tables drive most of
 * the checks, one of exact listings and one of cells the pass must refuse. Each body is finished
 * and verified before the pass runs, so a failure afterwards belongs to the pass.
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

// A body for the native back end with a word x, a real y and a 16-byte
// vector z as parameters.
struct body {
  // Declared before b, because members are initialized in this order and the builder reads the
  // kinds in its constructor.
  vt kinds[3] = {vt::word, vt::real, vt::v128};
  ci::builder b{kinds};
  // Value numbers of the parameters in the order of kinds. They count from 1 while listings print
  // from v0, so x is shown as v0 and z as v2.
  uint32_t x = 1, y = 2, z = 3;

  body(bool wide = false) {
    b.code.vectors = true;
    b.code.wide = wide;
  }
  // The default of 32 bytes leaves room for two 16-byte vectors, at offsets 0 and 16.
  uint32_t cell(uint32_t size = 32) { return b.cell_address(b.code.add_cell(size, 16, ck::local, 0)); }
  // Sets the body's result types from the values themselves, so that the return agrees with the
  // declared results whatever a case returns.
  void ret(std::vector<uint32_t> values) {
    b.code.results.clear();
    for (uint32_t v : values) b.code.results.push_back(b.code.type_of(v));
    b.ret(values);
  }
};

// One body and what the pass makes of it. A null listing means that the pass must report no change
// and leave the code as it was.
struct row {
  const char* name;
  std::function<void(body&)> build;
  const char* listing;  // from the first block on, when the body changes
  bool wide = false;
};

// Lane writes under a vector read: four 32-bit zero stores and one 16-byte load.
void zero_lanes_read_whole(body& t, uint32_t first_value) {
  // Only the store at offset 0 differs between the two rows that use this. With a constant zero
  // there, all four lanes can be rewritten as f32; with the parameter x, one lane cannot, and then
  // none is touched.
  uint32_t c = t.cell();
  t.b.store(acc::i32, c, first_value, 0);
  for (uint64_t at : {4, 8, 12}) t.b.store(acc::i32, c, t.b.word(0), at);
  t.ret({t.b.load(acc::v128, c, 0)});
}

// Listings show the code right after the pass, with nothing tidied up. In the first one the iconst
// zeros remain although no store uses them any more, and the new fconst zeros stand at the head of
// the block, the last store's first.
const row rows[] = {
    {"32-bit zero stores read as a vector become real stores read lane by lane",
     [](body& t) { zero_lanes_read_whole(t, t.b.word(0)); },
     "b0(v0: i64, v1: f64, v2: v128):\n"
     "  v3 = fconst 0\n"
     "  v4 = fconst 0\n"
     "  v5 = fconst 0\n"
     "  v6 = fconst 0\n"
     "  v7 = iconst 0\n"
     "  v8 = cell c0\n"
     "  store.f32 v8, v6\n"
     "  v9 = iconst 0\n"
     "  store.f32 v8+4, v5\n"
     "  v10 = iconst 0\n"
     "  store.f32 v8+8, v4\n"
     "  v11 = iconst 0\n"
     "  store.f32 v8+12, v3\n"
     "  v12 = load.f32 v8\n"
     "  v13 = load.f32 v8+4\n"
     "  v14 = load.f32 v8+8\n"
     "  v15 = load.f32 v8+12\n"
     "  v16 = lanes.31.8.16 v12, v13, v14, v15\n"
     "  ret v16\n"},
    {"one 32-bit store of something other than zero leaves the cell alone",
     [](body& t) { zero_lanes_read_whole(t, t.x); }, nullptr},
    {"a lane read of a vector write becomes a vector read and a take-out",
     [](body& t) {
       // The vector covers bytes 16 to 31, so offset 20 is lane (20 - 16) / 4 = 1 and offset 28 is
       // lane 3. The listing shows them as 1 * 256 + 46 = 302 and 3 * 256 + 46 = 814. Each lane
       // read gets a vector load of its own.
       uint32_t c = t.cell();
       t.b.store(acc::v128, c, t.z, 16);
       t.ret({t.b.load(acc::f32, c, 20), t.b.load(acc::i32, c, 28)});
     },
     "b0(v0: i64, v1: f64, v2: v128):\n"
     "  v3 = cell c0\n"
     "  store.v128 v3+16, v2\n"
     "  v4 = load.v128 v3+16\n"
     "  v5 = lanes.302.8.16 v4\n"
     "  v6 = load.v128 v3+16\n"
     "  v7 = lanes.814.4.16 v6\n"
     "  ret v5, v7\n"},
    {"lanes of 32-byte vectors are taken out of the whole 32 bytes in a wide body",
     [](body& t) {
       // Offset 56 in the vector at 32 is lane (56 - 32) / 4 = 6, beyond the four lanes of a
       // 16-byte half, hence 6 * 256 + 46 = 1582 with a width of 32.
       uint32_t c = t.cell(64);
       uint32_t v = t.b.load(acc::v256, t.x, 0);
       t.b.store(acc::v256, c, v, 32);
       t.ret({t.b.load(acc::f32, c, 56)});
     },
     "b0(v0: i64, v1: f64, v2: v128):\n"
     "  v3 = cell c0\n"
     "  v4 = load.v256 v0\n"
     "  store.v256 v3+32, v4\n"
     "  v5 = load.v256 v3+32\n"
     "  v6 = lanes.1582.8.32 v5\n"
     "  ret v6\n",
     true},
    {"copies of the cell do not stop it",
     [](body& t) {
       // The copy reads all 32 bytes of c without being a vector or lane access. It must come
       // through unchanged while the read at offset 4 is still rewritten.
       uint32_t c = t.cell(), d = t.cell();
       t.b.store(acc::v128, c, t.z, 0);
       t.b.copy(d, c, 32);
       t.ret({t.b.load(acc::f32, c, 4)});
     },
     "b0(v0: i64, v1: f64, v2: v128):\n"
     "  v3 = cell c0\n"
     "  v4 = cell c1\n"
     "  store.v128 v3, v2\n"
     "  copy v4, v3, 32\n"
     "  v5 = load.v128 v3\n"
     "  v6 = lanes.302.8.16 v5\n"
     "  ret v6\n"},
    {"lane accesses of a cell with a vector read only elsewhere stay as they are",
     [](body& t) {
       // The vector load goes through x and not through the cell, so the cell itself has lane
       // accesses alone and there is nothing to unite.
       uint32_t c = t.cell();
       t.b.store(acc::f32, c, t.y, 4);
       t.b.store(acc::u32, c, t.b.word(0), 8);
       uint32_t lane = t.b.load(acc::f32, c, 4);
       t.ret({lane, t.b.load(acc::v128, t.x, 0)});
     },
     nullptr},
};

// Cells that take no part: each with a vector write read back by lane,
// which would be rewritten if the cell were not refused.
struct refusal {
  const char* name;
  // Adds the one use that spoils the cell, after the vector write and the lane read are in place.
  // It is empty where the size or the flags are the reason.
  std::function<void(body&, uint32_t cell)> more;
  uint32_t size = 32;
  bool vectors = true;
  bool wide = false;
};

// Some offending uses do not touch the vector at bytes 0 to 15 at all: the i64 load at 16 and the
// v128 load at 18 lie beyond it, yet one such access rules out the whole cell. Offset 18 is no
// lane because it is not a multiple of 4.
const refusal refusals[] = {
    {"code not made for the native back end", [](body&, uint32_t) {}, 32, false},
    {"a cell over 256 bytes", [](body&, uint32_t) {}, 300},
    {"16 and 32 bytes at one offset", [](body& t, uint32_t c) { t.b.load(acc::v128, c, 0); }, 64, true, true},
    {"32 bytes at 0 and 16 at 16",
     [](body& t, uint32_t c) { t.b.load(acc::v128, c, 16); }, 64, true, true},
    {"32 bytes outside a wide body", [](body& t, uint32_t c) { t.b.load(acc::v256, c, 32); }, 64},
    {"a vector at an offset that is no lane", [](body& t, uint32_t c) { t.b.load(acc::v128, c, 18); }, 64},
    {"a scalar store into the vector", [](body& t, uint32_t c) { t.b.store(acc::f32, c, t.y, 8); }},
    {"an 8-byte access", [](body& t, uint32_t c) { t.b.load(acc::i64, c, 16); }},
    {"the address passed to a call", [](body& t, uint32_t c) { t.b.effect(op::call, std::vector<uint32_t>{c}, 7); }},
    {"the address stored", [](body& t, uint32_t c) { t.b.store(acc::i64, t.x, c, 0); }},
    {"the address passed along an edge",
     [](body& t, uint32_t c) {
       // The two arms give v different values, the cell's address and x, so the load in join goes
       // through an address that is only sometimes the cell's.
       uint32_t v = t.b.variable(vt::word);
       uint32_t left = t.b.new_block(), right = t.b.new_block(), join = t.b.new_block();
       t.b.branch(t.x, left, right);
       t.b.seal(left);
       t.b.seal(right);
       t.b.switch_to(left);
       t.b.assign(v, c);
       t.b.jump(join);
       t.b.switch_to(right);
       t.b.assign(v, t.x);
       t.b.jump(join);
       // Sealed only now, when both jumps into join exist; left and right could be sealed right
       // after the branch that is their only way in.
       t.b.seal(join);
       t.b.switch_to(join);
       t.b.load(acc::i64, t.b.read(v), 0);
     }},
};

TEST(WidthUnification, EveryCaseOfTheTable) {
  for (const row& r : rows) {
    // A new body for every row, since the pass edits the code in place.
    body t(r.wide);
    r.build(t);
    t.b.finish();
    ci::code& c = t.b.code;
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    std::string before = c.print();
    bool changed = c.unite_widths();
    EXPECT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    EXPECT_EQ(changed, r.listing != nullptr) << r.name;
    std::string listing = c.print();
    if (r.listing == nullptr) {
      EXPECT_EQ(listing, before) << r.name;
      continue;
    }
    // Drops what print puts before the first block, as the table's listings start at b0.
    listing.erase(0, listing.find("b0"));
    EXPECT_EQ(listing, r.listing) << r.name;
  }
}

// The take-outs and the join carry the lane operation and the vector's
// width and lane kind.
TEST(WidthUnification, LaneInstructionsNameTheirLanes) {
  body t;
  uint32_t c = t.cell();
  t.b.store(acc::v128, c, t.z, 16);
  uint32_t single = t.b.load(acc::f32, c, 20), word = t.b.load(acc::u32, c, 24);
  // A second cell for the opposite direction: lanes 1 and 2 are written, one as a real and one as
  // a zero word, and the whole is read as a vector.
  uint32_t d = t.cell();
  t.b.store(acc::f32, d, t.y, 4);
  t.b.store(acc::u32, d, t.b.word(0), 8);
  uint32_t joined = t.b.load(acc::v128, d, 0);
  t.ret({single, word, joined});
  t.b.finish();
  ci::code& code = t.b.code;
  ASSERT_TRUE(code.unite_widths());
  ASSERT_EQ(code.verify(), std::vector<std::string>{}) << code.print();
  uint32_t ret = code.blocks[0].last;
  // The instruction that defines the k-th returned value.
  auto lanes_of = [&](uint32_t k) { return code.insts[code.defining(code.arg(ret, k))]; };
  EXPECT_EQ(lanes_of(0).kind, op::lanes);
  // The lane index sits above the low eight bits of aux: (20 - 16) / 4 = 1 here, and (24 - 16) / 4
  // = 2 for the word below. In imm the vector's width in bytes sits above the lane kind, which is
  // 8 for f32 and 5 for u32.
  EXPECT_EQ(lanes_of(0).aux, (1u << 8) | 46);
  EXPECT_EQ(lanes_of(0).imm, (16u << 8) | 8);
  EXPECT_EQ(code.type_of(code.arg(ret, 0)), vt::real);
  EXPECT_EQ(lanes_of(1).aux, (2u << 8) | 46);
  EXPECT_EQ(lanes_of(1).imm, (16u << 8) | 5);
  EXPECT_EQ(code.type_of(code.arg(ret, 1)), vt::word);
  EXPECT_EQ(lanes_of(2).aux, 31u);
  // This is 16 * 256 + 8, the same width and lane kind as the f32 take-out, so the zero word was
  // joined as a real.
  EXPECT_EQ(lanes_of(2).imm, 4104u);
  EXPECT_EQ(code.type_of(code.arg(ret, 2)), vt::v128);
}

TEST(WidthUnification, RefusedCellsAreLeftAlone) {
  for (const refusal& r : refusals) {
    body t(r.wide);
    t.b.code.vectors = r.vectors;
    uint32_t c = t.cell(r.size);
    // The starting write is as wide as the body permits, so the cases with wide set meet a 32-byte
    // vector at offset 0 and the others a 16-byte one.
    if (r.wide) {
      t.b.store(acc::v256, c, t.b.load(acc::v256, t.x, 0), 0);
    } else {
      t.b.store(acc::v128, c, t.z, 0);
    }
    // Loaded before the case adds its own code, so the value is defined in the entry block and can
    // still be returned when the case ends in another block.
    uint32_t lane = t.b.load(acc::f32, c, 4);
    r.more(t, c);
    t.ret({lane});
    t.b.finish();
    ci::code& code = t.b.code;
    ASSERT_EQ(code.verify(), std::vector<std::string>{}) << r.name << "\n" << code.print();
    std::string before = code.print();
    EXPECT_FALSE(code.unite_widths()) << r.name;
    EXPECT_EQ(code.print(), before) << r.name;
  }
}

}  // namespace
