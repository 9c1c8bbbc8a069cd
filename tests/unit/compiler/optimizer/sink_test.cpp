// Code sinking over small bodies: which work moves into the one successor
// that reads it, in what order, and which loads may leave their block.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "compiler/intermediate/builder.h"

#include "word_body.h"

namespace ci = compiler::intermediate;
using ci::access;
using ci::op;
using ci::vt;

namespace {

// The error number these tests give to a null check. The expected listings print it as
// "null_reference", so the number has to stay the one that prints under that name.
constexpr uint32_t null_reference = 5;

// A body of three word parameters: x, y and an address p that may be null.
struct body : word_body_test::word_body {
  // Adds a new cell on each call, so a row that calls it twice gets two distinct cells, listed as
  // c0 and c1, and never a second address of the same one.
  uint32_t cell() { return b.cell_address(b.code.add_cell(8, 8, ci::ck::local, 0)); }
  uint32_t load(uint32_t address, uint64_t offset = 0) { return b.load(access::i64, address, offset); }
  void null_check(uint32_t address) { b.check(address, null_reference); }
  uint32_t call(std::vector<uint32_t> args) {
    // The call yields one word, and its target 7 prints as f7. The bodies are built, transformed
    // and printed but never run, so no function 7 has to exist here.
    vt out[1] = {vt::word};
    return b.results(op::call, args, out, 7);
  }
  void ret(std::vector<uint32_t> values) {
    // Each return sets the body's result types anew from its own values, so the last one built
    // wins. Returns in one body must therefore pass equally many values; the rows here all pass
    // one.
    b.code.results.assign(values.size(), vt::word);
    b.ret(values);
  }
  // Ends the current block with a branch on `condition` to two new blocks.
  std::pair<uint32_t, uint32_t> fork(uint32_t condition) {
    // The yes block is made first, yet the listings usually show it with the higher number,
    // because they number blocks in reverse postorder. In the first row "branch v1, b2, b1" has
    // yes as b2 and no as b1.
    uint32_t yes = b.new_block(), no = b.new_block();
    b.branch(condition, yes, no);
    return {yes, no};
  }
  // Ends the current block with a switch on `subject`: cases 1 to n - 1,
  // then the default, each to a new block; the blocks in edge order.
  std::vector<uint32_t> switch_(uint32_t subject, uint32_t n) {
    std::vector<uint32_t> targets;
    for (uint32_t k = 0; k < n; ++k) targets.push_back(b.new_block());
    uint32_t operand[1] = {subject};
    // The edges do not exist yet, so the instruction gets only their count n here; the loop below
    // adds them and fills in where they start.
    uint32_t i = b.code.append(b.at, op::switch_, operand, {}, 0, n, 0);
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t e = b.code.add_edge(i, targets[k]);
      // The last edge gets the number n too, but its position makes it the default. With n = 3 the
      // listing reads "[1: b3, 2: b2], b1", where b1 is the third target and shows no case number.
      b.code.edges[e].case_ = k + 1;
      // The switch finds its edges from the first one's index and the count, so they must lie next
      // to each other; nothing else may add an edge while this loop runs.
      if (k == 0) b.code.insts[i].aux = e;
    }
    return targets;
  }
  void in(uint32_t block) { b.switch_to(block); }
};

struct row {
  // Printed with each failed expectation, since one test walks the whole table and a line number
  // alone would not tell the rows apart.
  const char* name;
  std::function<void(body&)> build;
  const char* listing;  // the whole body after sinking, as listed: blocks in reverse postorder
  // What the first run of the pass must return. Rows that expect a body left alone set it to
  // false, and their listing then shows the body as it was built.
  bool changes = true;
};

// Loads of p read only on the yes side of the entry's branch, with what
// comes before and after them in the entry block.
row load_row(const char* name, std::function<void(body&)> before, std::function<uint32_t(body&)> after,
             const char* listing, bool changes) {
  // The two callbacks are captured by value because the row outlives this call. The load is built
  // between them, so `before` can prove p non-null ahead of it, while `after` can dereference p
  // again or get in the way, and also supplies the branch condition.
  return {name,
          [before, after](body& t) {
            before(t);
            uint32_t v = t.load(t.p);
            uint32_t condition = after(t);
            auto [yes, no] = t.fork(condition);
            t.in(yes);
            t.ret({v});
            t.in(no);
            t.ret({t.y});
          },
          listing, changes};
}

const row rows[] = {
    {"an add read only in the first target moves to its start",
     [](body& t) {
       // The constant 1 becomes an instruction of its own and stays in the entry block; just the
       // add moves. It lands ahead of the mul that reads it, which is why the target's start is
       // the right place.
       uint32_t v = t.k(op::add, t.x, 1);
       auto [yes, no] = t.fork(t.y);
       t.in(yes);
       t.ret({t.bin(op::mul, v, t.x)});
       t.in(no);
       t.ret({t.y});
     },
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = iconst 1\n"
     "  branch v1, b2, b1\n"
     "b1:\n"
     "  ret v1\n"
     "b2:\n"
     "  v4 = add v0, v3\n"
     "  v5 = mul v4, v0\n"
     "  ret v5\n"},
    {"an add read in both targets stays",
     [](body& t) {
       // Sinking here would need a copy of the add in each target. Both paths compute it anyway,
       // so that would save nothing.
       uint32_t v = t.k(op::add, t.x, 1);
       auto [yes, no] = t.fork(t.y);
       t.in(yes);
       t.ret({v});
       t.in(no);
       t.ret({t.bin(op::mul, v, t.x)});
     },
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = iconst 1\n"
     "  v4 = add v0, v3\n"
     "  branch v1, b2, b1\n"
     "b1:\n"
     "  v5 = mul v4, v0\n"
     "  ret v5\n"
     "b2:\n"
     "  ret v4\n",
     false},
    {"an add the block's own branch reads stays",
     [](body& t) {
       // The branch itself needs the value, so the add has to run before control leaves the block,
       // even though one successor reads it as well.
       uint32_t v = t.k(op::add, t.x, 1);
       auto [yes, no] = t.fork(v);
       t.in(yes);
       t.ret({v});
       t.in(no);
       t.ret({t.y});
     },
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = iconst 1\n"
     "  v4 = add v0, v3\n"
     "  branch v4, b2, b1\n"
     "b1:\n"
     "  ret v1\n"
     "b2:\n"
     "  ret v4\n",
     false},
    {"an add passed along the block's own edge into a join stays",
     [](body& t) {
       // The two assignments reach the join as different values, so reading the variable there
       // makes the block parameter v5. The entry passes v4 as an argument on its own edge, which
       // is a read at the end of the entry block.
       uint32_t var = t.b.variable(vt::word);
       t.b.assign(var, t.k(op::add, t.x, 1));
       uint32_t join = t.b.new_block(), other = t.b.new_block();
       t.b.branch(t.y, other, join);
       t.in(other);
       t.b.assign(var, t.y);
       t.b.jump(join);
       // Both edges into the join exist by now, the entry's and the other block's, so it can be
       // sealed before the variable is read in it.
       t.b.seal(join);
       t.in(join);
       t.ret({t.b.read(var)});
     },
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = iconst 1\n"
     "  v4 = add v0, v3\n"
     "  branch v1, b1, b2(v4)\n"
     "b1:\n"
     "  jump b2(v1)\n"
     "b2(v5: i64):\n"
     "  ret v5\n",
     false},
    {"nothing moves into a join block",
     [](body& t) {
       // The join is the sole reader, but it has two predecessors and both paths from the entry
       // lead to it. Moving the add there would spare neither path any work.
       uint32_t v = t.k(op::add, t.x, 1);
       uint32_t join = t.b.new_block(), other = t.b.new_block();
       t.b.branch(t.y, other, join);
       t.in(other);
       t.b.jump(join);
       t.in(join);
       t.ret({v});
     },
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = iconst 1\n"
     "  v4 = add v0, v3\n"
     "  branch v1, b1, b2\n"
     "b1:\n"
     "  jump b2\n"
     "b2:\n"
     "  ret v4\n",
     false},
    {"a chain read only in one successor moves whole, in its order",
     [](body& t) {
       // The add is read by the mul alone, so it can leave only because the mul leaves too. They
       // arrive as v6 and v7, operand before reader.
       uint32_t a = t.k(op::add, t.x, 1);
       uint32_t b = t.k(op::mul, a, 2);
       // The branch reads this sub, so it stays behind while the two instructions built before it
       // move away.
       uint32_t kept = t.bin(op::sub, t.x, t.y);
       auto [yes, no] = t.fork(kept);
       t.in(yes);
       t.ret({t.y});
       t.in(no);
       t.ret({b});
     },
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = iconst 1\n"
     "  v4 = iconst 2\n"
     "  v5 = sub v0, v1\n"
     "  branch v5, b2, b1\n"
     "b1:\n"
     "  v6 = add v0, v3\n"
     "  v7 = mul v6, v4\n"
     "  ret v7\n"
     "b2:\n"
     "  ret v1\n"},
    {"work sinks level by level down the dominator tree in one run",
     [](body& t) {
       // The value is first wanted two branches down. It passes through the yes block, which does
       // not read it, and ends in b4; stopping in b2 would still compute it on the path to b3.
       uint32_t v = t.bin(op::bxor, t.x, t.y);
       auto [yes, no] = t.fork(t.x);
       t.in(no);
       t.ret({t.x});
       t.in(yes);
       auto [deeper, side] = t.fork(t.y);
       t.in(side);
       t.ret({t.y});
       t.in(deeper);
       t.ret({v});
     },
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  ret v0\n"
     "b2:\n"
     "  branch v1, b4, b3\n"
     "b3:\n"
     "  ret v1\n"
     "b4:\n"
     "  v3 = bxor v0, v1\n"
     "  ret v3\n"},
    {"a switch gives work to the one case that reads it",
     [](body& t) {
       // The reader is the target of case 2, listed as b2. The value is not computed for case 1 or
       // for the default.
       uint32_t v = t.bin(op::shl, t.x, t.y);
       std::vector<uint32_t> to = t.switch_(t.x, 3);
       t.in(to[0]);
       t.ret({t.y});
       t.in(to[1]);
       t.ret({v});
       t.in(to[2]);
       t.ret({t.x});
     },
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  switch v0, [1: b3, 2: b2], b1\n"
     "b1:\n"
     "  ret v0\n"
     "b2:\n"
     "  v3 = shl v0, v1\n"
     "  ret v3\n"
     "b3:\n"
     "  ret v1\n"},
    {"calls and divisions that may fail stay; constants stay; a division by a constant moves",
     [](body& t) {
       // Four kinds of work, all read only on the yes side. The call may have effects, and
       // dividing by y fails when y is 0, so skipping either on the other path could change what
       // the program does. Dividing by 3 cannot fail, so that one moves.
       uint32_t called = t.call({t.x});
       uint32_t unsure = t.bin(op::divs, t.x, t.y);
       uint32_t sure = t.k(op::divs, t.x, 3);
       uint32_t seven = t.w(7);
       auto [yes, no] = t.fork(t.y);
       t.in(yes);
       uint32_t right = t.bin(op::add, sure, seven);
       uint32_t left = t.bin(op::add, called, unsure);
       t.ret({t.bin(op::add, left, right)});
       t.in(no);
       t.ret({t.y});
     },
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = call f7(v0)\n"
     "  v4 = divs v0, v1\n"
     "  v5 = iconst 3\n"
     "  v6 = iconst 7\n"
     "  branch v1, b2, b1\n"
     "b1:\n"
     "  ret v1\n"
     "b2:\n"
     "  v7 = divs v0, v5\n"
     "  v8 = add v7, v6\n"
     "  v9 = add v3, v4\n"
     "  v10 = add v9, v8\n"
     "  ret v10\n"},
    {"a block that ends in a jump gives nothing away",
     [](body& t) {
       // The entry has a single way out, so moving the add into b1 would put it on exactly the
       // same paths. A reader further down, in b3, does not change that.
       uint32_t v = t.k(op::add, t.x, 1);
       uint32_t next = t.b.new_block();
       t.b.jump(next);
       t.in(next);
       auto [yes, no] = t.fork(t.y);
       t.in(yes);
       t.ret({v});
       t.in(no);
       t.ret({t.y});
     },
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = iconst 1\n"
     "  v4 = add v0, v3\n"
     "  jump b1\n"
     "b1:\n"
     "  branch v1, b3, b2\n"
     "b2:\n"
     "  ret v1\n"
     "b3:\n"
     "  ret v4\n",
     false},

    // Loads.
    {"a load followed by a store that may write its bytes stays",
     [](body& t) {
       // The store writes the same eight bytes the load reads. Moved past it, the load would
       // return x in place of the cell's old contents.
       uint32_t c = t.cell();
       uint32_t v = t.load(c);
       t.b.store(access::i64, c, t.x, 0);
       auto [yes, no] = t.fork(t.y);
       t.in(yes);
       t.ret({v});
       t.in(no);
       t.ret({t.y});
     },
     "c0: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = cell c0\n"
     "  v4 = load.i64 v3\n"
     "  store.i64 v3, v0\n"
     "  branch v1, b2, b1\n"
     "b1:\n"
     "  ret v1\n"
     "b2:\n"
     "  ret v4\n",
     false},
    {"a load of a cell moves past a store into another cell whose address stays inside",
     [](body& t) {
       // Both addresses are used for nothing but loads and stores, so the store to c1 cannot touch
       // c0. The load of c0 may then run after it, and appears as v6 in b2.
       uint32_t c = t.cell();
       uint32_t other = t.cell();
       uint32_t v = t.load(c);
       t.b.store(access::i64, other, t.x, 0);
       auto [yes, no] = t.fork(t.y);
       t.in(yes);
       t.ret({v});
       t.in(no);
       t.ret({t.load(other)});
     },
     "c0: 8, 8\n"
     "c1: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = cell c0\n"
     "  v4 = cell c1\n"
     "  store.i64 v4, v0\n"
     "  branch v1, b2, b1\n"
     "b1:\n"
     "  v5 = load.i64 v4\n"
     "  ret v5\n"
     "b2:\n"
     "  v6 = load.i64 v3\n"
     "  ret v6\n"},
    {"a load through a parameter stays past a store whose address may be the same",
     [](body& t) {
       // Nothing rules out that x and p hold the same address, in which case the moved load would
       // see the stored y.
       uint32_t v = t.load(t.p);
       t.b.store(access::i64, t.x, t.y, 0);
       auto [yes, no] = t.fork(t.y);
       t.in(yes);
       t.ret({v});
       t.in(no);
       t.ret({t.y});
     },
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = load.i64 v2\n"
     "  store.i64 v0, v1\n"
     "  branch v1, b2, b1\n"
     "b1:\n"
     "  ret v1\n"
     "b2:\n"
     "  ret v3\n",
     false},
    load_row(
        "a load through a parameter that nothing dereferences stays", [](body&) {}, [](body& t) { return t.y; },
        "b0(v0: i64, v1: i64, v2: i64):\n"
        "  v3 = load.i64 v2\n"
        "  branch v1, b2, b1\n"
        "b1:\n"
        "  ret v1\n"
        "b2:\n"
        "  ret v3\n",
        false),
    load_row(
        "a load through a parameter null-checked before it moves", [](body& t) { t.null_check(t.p); },
        [](body& t) { return t.y; },
        "b0(v0: i64, v1: i64, v2: i64):\n"
        "  check v2, null_reference\n"
        "  branch v1, b2, b1\n"
        "b1:\n"
        "  ret v1\n"
        "b2:\n"
        "  v3 = load.i64 v2\n"
        "  ret v3\n",
        true),
    load_row(
        "a load through a parameter loaded again later in the block moves", [](body&) {},
        [](body& t) { return t.load(t.p, 8); },
        "b0(v0: i64, v1: i64, v2: i64):\n"
        "  v3 = load.i64 v2+8\n"
        "  branch v3, b2, b1\n"
        "b1:\n"
        "  ret v1\n"
        "b2:\n"
        "  v4 = load.i64 v2\n"
        "  ret v4\n",
        true),
    load_row(
        "a later dereference counts only with nothing in between that may stop the program", [](body&) {},
        [](body& t) {
          // If p and y were both null, the program would stop at the first load. With that load
          // moved down, it would stop at the check of y instead, so the later load of p cannot
          // stand in for it.
          t.null_check(t.y);
          return t.load(t.p, 8);
        },
        "b0(v0: i64, v1: i64, v2: i64):\n"
        "  v3 = load.i64 v2\n"
        "  check v1, null_reference\n"
        "  v4 = load.i64 v2+8\n"
        "  branch v4, b2, b1\n"
        "b1:\n"
        "  ret v1\n"
        "b2:\n"
        "  ret v3\n",
        false),
    {"a load through a parameter moves when a dominator dereferences it",
     [](body& t) {
       // This load stops the program when p is null, so p is known to be good in every block the
       // entry dominates. The offset does not matter; it is the same base address that counts.
       uint32_t first = t.load(t.p, 8);
       auto [yes, no] = t.fork(first);
       t.in(no);
       t.ret({t.x});
       t.in(yes);
       // Nothing in this block itself proves p non-null. The right to move the load into b4 comes
       // from the entry block alone.
       uint32_t v = t.load(t.p);
       auto [deeper, side] = t.fork(t.y);
       t.in(side);
       t.ret({t.y});
       t.in(deeper);
       t.ret({v});
     },
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = load.i64 v2+8\n"
     "  branch v3, b2, b1\n"
     "b1:\n"
     "  ret v0\n"
     "b2:\n"
     "  branch v1, b4, b3\n"
     "b3:\n"
     "  ret v1\n"
     "b4:\n"
     "  v4 = load.i64 v2\n"
     "  ret v4\n"},
};

TEST(CodeSinking, EveryCaseOfTheTable) {
  for (const row& r : rows) {
    ci::scratch_scope scope;
    body t;
    r.build(t);
    t.b.finish();
    ci::code& c = t.b.code;
    // A badly built body would make the later results meaningless, so this one ends the test at
    // once, while the expectations after the pass let the remaining rows run.
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    std::vector<uint64_t> writes(c.insts.size(), 0);
    bool changed = c.sink_code(writes);
    EXPECT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    EXPECT_EQ(changed, r.changes) << r.name;
    EXPECT_EQ(c.print(), r.listing) << r.name;
    // What could move has moved.
    EXPECT_FALSE(c.sink_code(writes)) << r.name;
  }
}

// A debug binding that held after moved work holds after what came before
// it in the block, at the block's start when nothing did, and keeps its
// block, so it stays where the source put it.
TEST(CodeSinking, BindingsKeepTheirPlaceInTheBlock) {
  ci::scratch_scope scope;
  body t;
  // The sub is the sole reader of this value and is itself read only on the yes side, so both
  // leave the entry block and nothing is left in it ahead of the branch.
  uint32_t first = t.bin(op::bxor, t.x, t.y);
  uint32_t second = t.bin(op::sub, first, t.y);
  auto [yes, no] = t.fork(t.x);
  t.in(yes);
  t.ret({second});
  t.in(no);
  t.ret({t.y});
  t.b.finish();
  ci::code& c = t.b.code;
  for (uint32_t v : {first, second}) {
    ci::binding held;
    held.value = v;
    held.after = c.defining(v);
    held.block = 0;
    c.bindings.push_back(held);
  }
  ASSERT_TRUE(c.sink_code(std::vector<uint64_t>(c.insts.size(), 0)));
  EXPECT_EQ(c.verify(), std::vector<std::string>{}) << c.print();
  // The ids handed out by the builder still name the same blocks and values after the pass;
  // renumbering happens in the listing alone.
  EXPECT_EQ(c.insts[c.defining(first)].block, yes);
  EXPECT_EQ(c.insts[c.defining(second)].block, yes);
  for (const ci::binding& held : c.bindings) {
    // The sub's binding cannot fall back to the bxor before it, because that moved as well, so
    // both bindings end at 0.
    EXPECT_EQ(held.after, 0u);
    EXPECT_EQ(held.block, 0u);
  }
}

// A reader may lie at most 258 levels below the block in the dominator
// tree: from there the work sinks level by level all the way down to it,
// from one level further it stays.
TEST(CodeSinking, ReadersDeepBelowTheBlock) {
  for (uint32_t depth : {258u, 259u}) {
    ci::scratch_scope scope;
    body t;
    uint32_t v = t.bin(op::bxor, t.x, t.y);
    // Shared by the no side of each branch in the chain. The entry branches to it directly, so it
    // lies one level below the entry and adds nothing to the reader's depth.
    uint32_t out = t.b.new_block();
    uint32_t reader = 0;
    for (uint32_t level = 0; level < depth; ++level) {
      reader = t.b.new_block();
      t.b.branch(t.x, reader, out);
      t.in(reader);
    }
    // The loop leaves the builder in the last block of the chain, so the one read of v lies
    // exactly `depth` levels below the entry.
    t.ret({v});
    t.in(out);
    t.ret({t.y});
    t.b.finish();
    ci::code& c = t.b.code;
    ASSERT_EQ(c.verify(), std::vector<std::string>{});
    EXPECT_EQ(c.sink_code(std::vector<uint64_t>(c.insts.size(), 0)), depth == 258) << depth;
    EXPECT_EQ(c.verify(), std::vector<std::string>{});
    // Past the limit the work does not move part of the way: at 259 levels it is still in block 0
    // and the pass reports no change.
    EXPECT_EQ(c.insts[c.defining(v)].block, depth == 258 ? reader : 0u) << depth;
  }
}

}  // namespace
