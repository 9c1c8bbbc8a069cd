/*
 * Builds small bodies with the intermediate code builder, runs `promote_cells` on them and checks
 * what comes out. Most cases are rows of a table: a row's function fills a fresh body, the body is
 * finished, and the printed code after the pass must equal the row's listing. Two larger tests
 * look at the instructions and the variable bindings directly, where a listing would be too long
 * or would not show the result. The verifier must accept the code after promotion in each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "compiler/intermediate/builder.h"

#include "word_body.h"

namespace ci = compiler::intermediate;
using ci::access;
using ci::ck;
using ci::op;
using ci::vt;

namespace {

// The number that `check` takes for a null check. The row on null checks sets it against 4, which
// prints as `out_of_bounds`.
constexpr uint32_t null_reference = 5;

// A body of three word parameters: x, y and an address p that may be null.
struct body : word_body_test::word_body {
  // Adds a cell aligned to 8 bytes and returns the value holding its address, not the cell's
  // number; loads, stores and copies take that value.
  uint32_t cell(uint32_t size = 8, ck kind = ck::local) { return b.cell_address(b.code.add_cell(size, 8, kind, 0)); }
  uint32_t load(uint32_t address, uint64_t offset = 0) { return b.load(access::i64, address, offset); }
  void store(uint32_t address, uint32_t value, uint64_t offset = 0) { b.store(access::i64, address, value, offset); }
  // The result type has to agree with the returned value, so it is set here to one word.
  void ret(uint32_t value) {
    b.code.results.assign(1, vt::word);
    uint32_t values[1] = {value};
    b.ret(values);
  }
};

// `build` leaves the body unfinished; the test calls `finish()` before the pass. Listings number
// values and blocks in printed order, so they can differ from the numbers the builder gave out.
struct row {
  const char* name;
  std::function<void(body&)> build;
  const char* listing;  // empty when the body stays as it was
};

const row rows[] = {
    {"a narrow store read back signed is a wrap of the stored word; an unwritten slot reads zero",
     [](body& t) {
       // The slot at 8 holds x, and reading it as i32 keeps the low 32 bits with their sign:
       // 0xFFFFFFFF comes back as -1. Nothing writes offset 0, so its load becomes the constant 0.
       uint32_t c = t.cell(16);
       t.b.store(access::u32, c, t.x, 8);
       uint32_t low = t.b.load(access::i32, c, 8);
       t.ret(t.bin(op::add, low, t.load(c, 0)));
     },
     "c0: 16, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = iconst 0\n"
     "  v4 = wrap v0, 32, signed\n"
     "  v5 = add v4, v3\n"
     "  ret v5\n"},
    {"accesses that disagree at an offset or overlap refuse their cell",
     [](body& t) {
       // `widths` is accessed at offset 0 with 4 and 8 bytes, and `overlapping` has a byte store
       // inside its two-byte one. In `apart`, byte 0 and bytes 1 to 2 only touch, so it is
       // promoted although offset 1 is odd.
       uint32_t widths = t.cell(), overlapping = t.cell(), apart = t.cell();
       t.b.store(access::i32, widths, t.x, 0);
       t.store(widths, t.y);
       t.b.store(access::u16, overlapping, t.x, 0);
       t.b.store(access::u8, overlapping, t.y, 1);
       t.b.store(access::u8, apart, t.x, 0);
       t.b.store(access::u16, apart, t.y, 1);
       uint32_t first = t.load(widths);
       uint32_t sum = t.bin(op::add, first, t.load(overlapping));
       t.ret(t.bin(op::add, sum, t.b.load(access::u16, apart, 1)));
     },
     "c0: 8, 8\n"
     "c1: 8, 8\n"
     "c2: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = cell c0\n"
     "  v4 = cell c1\n"
     "  store.i32 v3, v0\n"
     "  store.i64 v3, v1\n"
     "  store.u16 v4, v0\n"
     "  store.u8 v4+1, v1\n"
     "  v5 = load.i64 v3\n"
     "  v6 = load.i64 v4\n"
     "  v7 = add v5, v6\n"
     "  v8 = wrap v1, 16, unsigned\n"
     "  v9 = add v7, v8\n"
     "  ret v9\n"},
    {"a copy between promotable cells moves their slot values",
     [](body& t) {
       // The copy gives slot 0 of `into` the value in slot 0 of `from`, which is x. Once the load
       // uses x directly, both cells lose all their instructions, though the header still lists
       // them.
       uint32_t from = t.cell(16), into = t.cell(16);
       t.store(from, t.x, 0);
       t.store(from, t.y, 8);
       // A slot of the destination that nothing reads.
       t.store(into, t.p, 8);
       t.b.copy(into, from, 16);
       t.ret(t.load(into, 0));
     },
     "c0: 16, 8\n"
     "c1: 16, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  ret v0\n"},
    {"a copy that ends inside a slot refuses the cell",
     [](body& t) {
       // The slots cover bytes 0 to 7 and 8 to 15. A copy of 12 bytes takes half of the second,
       // which no whole slot value can stand for, so the cell stays in memory.
       uint32_t c = t.cell(16);
       t.store(c, t.x, 0);
       t.store(c, t.y, 8);
       t.b.copy(t.p, c, 12);
       t.ret(t.x);
     },
     ""},
    {"null checks of a cell go with it; another check refuses it",
     [](body& t) {
       // `checked` loses its check and becomes x, and `only`, used by nothing but a null check,
       // vanishes. The bounds check needs the address of `other`, so that cell keeps its load too.
       uint32_t checked = t.cell(), other = t.cell(), only = t.cell();
       t.store(checked, t.x);
       t.b.check(checked, null_reference);
       t.b.check(other, 4);
       t.b.check(only, null_reference);
       t.ret(t.bin(op::add, t.load(checked), t.load(other)));
     },
     "c0: 8, 8\n"
     "c1: 8, 8\n"
     "c2: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = cell c1\n"
     "  check v3, out_of_bounds\n"
     "  v4 = load.i64 v3\n"
     "  v5 = add v0, v4\n"
     "  ret v5\n"},
    {"values stored on two ways into a join meet in a block parameter",
     [](body& t) {
       // `left` and `right` can be sealed at once, since the branch is their only way in; `join`
       // must wait until both jumps to it exist.
       uint32_t c = t.cell();
       uint32_t left = t.b.new_block(), right = t.b.new_block(), join = t.b.new_block();
       t.b.branch(t.x, left, right);
       t.b.seal(left);
       t.b.seal(right);
       t.b.switch_to(left);
       t.store(c, t.y);
       t.b.jump(join);
       t.b.switch_to(right);
       t.store(c, t.p);
       t.b.jump(join);
       t.b.seal(join);
       t.b.switch_to(join);
       t.ret(t.load(c));
     },
     "c0: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  jump b3(v2)\n"
     "b2:\n"
     "  jump b3(v1)\n"
     "b3(v3: i64):\n"
     "  ret v3\n"},
    {"a counter kept in a cell around a loop becomes one parameter of the head",
     [](body& t) {
       // The head is sealed only after the jump back, when both its predecessors are known. With x
       // = 3 the parameter v4 takes 0, 1, 2 and 3, and the exit returns that same v4.
       uint32_t c = t.cell();
       t.store(c, t.w(0));
       uint32_t loop = t.b.new_block(), inside = t.b.new_block(), out = t.b.new_block();
       t.b.jump(loop);
       t.b.switch_to(loop);
       t.b.branch(t.bin(op::lts, t.load(c), t.x), inside, out);
       t.b.seal(inside);
       t.b.seal(out);
       t.b.switch_to(inside);
       t.store(c, t.bin(op::add, t.load(c), t.w(1)));
       t.b.jump(loop);
       t.b.seal(loop);
       t.b.switch_to(out);
       t.ret(t.load(c));
     },
     "c0: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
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
    {"a copy into a cell still loads from a source that may be null",
     [](body& t) {
       // Nothing reads either cell, yet one load of the first word of p remains, so that a null p
       // still stops the program there. The address of a global needs no such load.
       uint32_t maybe = t.cell(16), surely = t.cell(16);
       t.b.copy(maybe, t.p, 16);
       t.b.copy(surely, t.b.value(op::global, {}, vt::word, 0, 8), 16);
       t.ret(t.x);
     },
     "c0: 16, 8\n"
     "c1: 16, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = load.i64 v2\n"
     "  v4 = global 8\n"
     "  ret v0\n"},
    {"a copy out of a cell stores each slot's value; a bytes load reads its word",
     [](body& t) {
       // The 16 byte copy becomes one store for each slot. Nothing reads p between them, so the
       // listing may have offset 8 before offset 0.
       uint32_t c = t.cell(16);
       t.store(c, t.x, 0);
       t.b.store(access::bytes, c, t.y, 8);
       t.b.copy(t.p, c, 16);
       t.ret(t.b.load(access::bytes, c, 8));
     },
     "c0: 16, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  store.i64 v2+8, v1\n"
     "  store.i64 v2, v0\n"
     "  ret v1\n"},
    {"a cell whose address is stored, returned or copied past its end is refused whatever its slots",
     [](body& t) {
       // Each cell has a plain 8 byte slot that could be promoted on its own; the escaping
       // address, or the copy of 16 bytes from an 8 byte cell, is what keeps it.
       uint32_t stored = t.cell(), copied = t.cell(), returned = t.cell();
       t.store(stored, t.x);
       t.store(t.p, stored);
       t.store(copied, t.y);
       t.b.copy(t.p, copied, 16);
       t.store(returned, t.x);
       t.ret(returned);
     },
     ""},
    {"a cell whose address another cell holds is refused; the holding cell is promoted",
     [](body& t) {
       // The load of `holding` turns into the address of `held`, so the outer load reads `held`
       // directly. `held` still keeps its store and load in this run, because its address was
       // stored as a value.
       uint32_t held = t.cell(), holding = t.cell();
       t.store(held, t.x);
       t.store(holding, held);
       t.ret(t.load(t.load(holding)));
     },
     "c0: 8, 8\n"
     "c1: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = cell c0\n"
     "  store.i64 v3, v0\n"
     "  v4 = load.i64 v3\n"
     "  ret v4\n"},
    {"a param cell is not promoted from zero",
     [](body& t) {
       // A local's unwritten slot reads zero, as in the first row. This load comes before the
       // store and must not turn into that zero, so the body has to stay as it was.
       uint32_t c = t.cell(8, ck::param);
       uint32_t before = t.load(c);
       t.store(c, t.x);
       t.ret(t.bin(op::add, before, t.load(c)));
     },
     ""},
};

// An empty listing expects the pass to return false and leave the printed code alone. A failed
// ASSERT leaves only this helper, so the rows after it are still tried.
void expect_promoted(const row& r, ci::code& c) {
  ASSERT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
  const std::string before = c.print();
  const bool changed = c.promote_cells();
  EXPECT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
  EXPECT_EQ(changed, r.listing[0] != 0) << r.name;
  EXPECT_EQ(c.print(), r.listing[0] == 0 ? before : std::string(r.listing)) << r.name;
}

TEST(CellPromotion, EveryCaseOfTheTable) {
  for (const row& r : rows) {
    body t;
    ci::scratch_scope scope;
    r.build(t);
    t.b.finish();
    expect_promoted(r, t.b.code);
  }
}

// With more slots times blocks than the flat tables take, the start and end
// values live in maps, and the code comes out the same.
TEST(CellPromotion, ManySlotsAndBlocksUseTheMaps) {
  body t;
  ci::scratch_scope scope;
  // With the entry block this makes 300 slots times 301 blocks, 90,300 pairs. The stores are in
  // the first block and the loads in the last, so each value has to come through the whole chain.
  constexpr uint32_t words = 300, chain = 300;
  uint32_t c = t.cell(words * 8);
  for (uint32_t k = 0; k < words; ++k) t.store(c, k % 2 == 0 ? t.x : t.y, uint64_t(k) * 8);
  for (uint32_t k = 0; k < chain; ++k) {
    uint32_t next = t.b.new_block();
    t.b.jump(next);
    t.b.seal(next);
    t.b.switch_to(next);
  }
  uint32_t sum = t.load(c, 0);
  for (uint32_t k = 1; k < words; ++k) sum = t.bin(op::add, sum, t.load(c, uint64_t(k) * 8));
  t.ret(sum);
  t.b.finish();
  ci::code& code = t.b.code;
  ASSERT_TRUE(code.promote_cells());
  EXPECT_EQ(code.verify(), std::vector<std::string>{});
  // Every load became the stored parameter, and no access is left.
  uint32_t adds = 0, accesses = 0;
  for (ci::code_walk w = ci::code_walk::over(code); w.more(); w.next()) {
    const ci::inst& i = code.insts[w.at];
    if (i.kind == op::load || i.kind == op::store || i.kind == op::cell) ++accesses;
    if (i.kind != op::add) continue;
    ++adds;
    // Argument 1 is the word that was loaded, argument 0 the running sum.
    EXPECT_TRUE(code.arg(w.at, 1) == t.x || code.arg(w.at, 1) == t.y);
  }
  EXPECT_EQ(accesses, 0u);
  // Summing 300 words takes 299 additions.
  EXPECT_EQ(adds, words - 1);
}

}  // namespace

namespace {

// A source variable whose cell is promoted is held in values from then on:
// each write of a slot binds its word from just after the last instruction
// that stays before it (here the refused cell's own). A variable whose cell
// is refused keeps its cell and gets no binding.
TEST(CellPromotion, AVariablesWritesBecomeItsBindings) {
  body t;
  ci::scratch_scope scope;
  ci::code& code = t.b.code;
  const uint32_t one = t.cell(), two = t.cell(16), refused = t.cell();
  for (uint32_t id = 0; id < 3; ++id) {
    ci::variable_info v;
    v.name = id + 1;
    // A variable names its cell by number plus one, which leaves 0 to mean that it has none;
    // promotion sets it to 0 below.
    v.cell = id + 1;
    code.variables.push_back(v);
  }
  t.store(one, t.x);
  const uint32_t sum = t.bin(op::add, t.x, t.y);
  t.store(one, sum);
  // Nothing reads the first word of `two`: it has no slot, and no binding.
  t.store(two, t.y, 8);
  t.b.clear(two, 16);
  t.b.store(access::i32, refused, t.x, 0);
  t.store(refused, t.y);
  t.ret(t.bin(op::add, t.load(one), t.bin(op::add, t.load(two, 8), t.load(refused))));
  t.b.finish();
  ASSERT_TRUE(code.promote_cells());
  ASSERT_EQ(code.verify(), std::vector<std::string>{}) << code.print();

  EXPECT_TRUE(code.variables[0].held && code.variables[1].held);
  EXPECT_EQ(code.variables[0].cell + code.variables[1].cell, 0u);
  EXPECT_FALSE(code.variables[2].held);
  EXPECT_EQ(code.variables[2].cell, 3u);
  struct bound {
    uint32_t variable, word, value, after;
    bool operator==(const bound&) const = default;
  };
  std::vector<bound> got;
  for (const ci::binding& k : code.bindings) {
    EXPECT_EQ(k.block, 0u);
    EXPECT_EQ(k.known, vt::none);
    const uint32_t constant = code.defining(k.value);
    // A clear binds the shared zero, whatever instruction makes it.
    const bool zero = constant != 0 && code.insts[constant].kind == op::iconst && code.insts[constant].imm == 0;
    // Writing the zero constant as 0 spares the expected table its value number.
    const uint32_t value = zero ? 0 : k.value;
    got.push_back({k.variable, k.word, value, k.after});
  }
  const uint32_t adding = code.defining(sum), staying = code.defining(refused);
  // Fields are variable, word, value and the instruction it follows; offset 8 is word 1. The store
  // and the clear of `two` both disappear, so both bindings follow the addition, the last
  // instruction that stays before them.
  const std::vector<bound> expected = {
      {0, 0, t.x, staying}, {0, 0, sum, adding}, {1, 1, t.y, adding}, {1, 1, 0, adding}};
  std::string told;
  for (const bound& g : got)
    told += std::to_string(g.variable) + ":" + std::to_string(g.word) + "=" + std::to_string(g.value) + "@" +
            std::to_string(g.after) + " ";
  // The order of bindings is left open: the sizes must match and each expected entry must be
  // found.
  EXPECT_EQ(got.size(), expected.size()) << told << "\n" << code.print();
  for (const bound& e : expected)
    EXPECT_NE(std::find(got.begin(), got.end(), e), got.end()) << e.variable << " " << e.word << " " << e.after;
}

}  // namespace
