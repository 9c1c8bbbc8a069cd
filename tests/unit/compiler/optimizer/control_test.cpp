/*
 * Builds small bodies of intermediate code by hand, runs the control-flow clean-up or one of its
 * passes on them, and compares the printed result with an expected text. `graph` is the builder;
 * the shape helpers such as `chain` and `diamond` use it to make bodies that several cases share.
 * A table row travels through `expect_row`, which verifies the body, has its block order and
 * dominators computed, runs the step, and then checks the links, the kept order, the returned flag
 * and the listing. The tests after the table call the passes directly, to look at state that a
 * listing doesn't show: the settled flag, the kept order and the debug bindings. Passes edit a
 * body in place, so each case builds its own graph, inside a scratch scope that is opened first.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "compiler/intermediate/code.h"

namespace ci = compiler::intermediate;
using ci::access;
using ci::op;
using ci::vt;

namespace {

// A body built block by block: the entry's parameters are x and y, words.
struct graph {
  // Members are initialised in the order they are declared, so `c` has to stay above `x` and `y`,
  // whose initialisers add parameters to its block 0. Block 0 exists without a call to `block()`.
  // Adding x first makes it v0 in the listings and y v1.
  ci::code c;
  uint32_t x = c.add_param(0, vt::word);
  uint32_t y = c.add_param(0, vt::word);

  uint32_t block() { return c.add_block(); }
  uint32_t param(uint32_t b, vt kind = vt::word) { return c.add_param(b, kind); }
  // Appends one instruction with exactly one result and returns the id of that result, not of the
  // instruction. The append hands back an instruction index, so the value has to be looked up in
  // `insts`. Terminators have no result and go through `ends`, which returns the instruction index
  // itself, because edges refer to the instruction they leave.
  uint32_t value(uint32_t b, op kind, std::initializer_list<uint32_t> operands, vt result = vt::word, uint32_t aux = 0,
                 uint64_t imm = 0) {
    vt kinds[1] = {result};
    uint32_t i = c.append(b, kind, std::span<const uint32_t>(operands.begin(), operands.size()), kinds, aux, imm, 0);
    return c.insts[i].result;
  }
  uint32_t word(uint32_t b, uint64_t v) { return value(b, op::iconst, {}, vt::word, 0, v); }
  // Both operands must exist before this runs. When calls are nested, the inner ones are arguments
  // and so finish first: `with(b, eq, with(b, add, p, 1), 3)` appends 1, the add, 3 and then the
  // eq, which is the order the listings expect.
  uint32_t bin(uint32_t b, op kind, uint32_t l, uint32_t r) { return value(b, kind, {l, r}); }
  // l `kind` the constant k, the constant made first in the block.
  uint32_t with(uint32_t b, op kind, uint32_t l, uint64_t k) { return bin(b, kind, l, word(b, k)); }

  uint32_t ends(uint32_t b, op kind, std::initializer_list<uint32_t> operands, uint64_t imm = 0) {
    return c.append(b, kind, std::span<const uint32_t>(operands.begin(), operands.size()), {}, 0, imm, 0);
  }
  // `from` is the index of a terminator instruction, not of a block, so the terminator has to be
  // appended before its edges. The arguments are matched by position with the parameters of `to`.
  // For edges that aren't switch cases `case_` stays 0.
  uint32_t edge(uint32_t from, uint32_t to, std::initializer_list<uint32_t> args, uint64_t case_ = 0) {
    uint32_t e = c.add_edge(from, to);
    for (uint32_t a : args) c.edges[e].args.append(a);
    c.edges[e].case_ = case_;
    return e;
  }
  void jump(uint32_t b, uint32_t to, std::initializer_list<uint32_t> args = {}) {
    uint32_t i = ends(b, op::jump, {});
    c.insts[i].aux = edge(i, to, args);
  }
  // The instruction's `aux` holds the index of its first edge alone, and the index of the second
  // is dropped here. The two edges therefore have to be added back to back, with nothing adding an
  // edge between them. The first edge is taken when the condition is not 0, the second when it is
  // 0.
  void branch(uint32_t b, uint32_t condition, uint32_t yes, uint32_t no, std::initializer_list<uint32_t> yes_args = {},
              std::initializer_list<uint32_t> no_args = {}) {
    uint32_t i = ends(b, op::branch, {condition});
    c.insts[i].aux = edge(i, yes, yes_args);
    edge(i, no, no_args);
  }
  // Case edges (case, target), then the default.
  void switch_(uint32_t b, uint32_t subject, std::initializer_list<std::pair<uint64_t, uint32_t>> cases,
               uint32_t fallback) {
    // The immediate is the number of edges, the default included: two cases give 3. That count and
    // the first edge's index together describe the whole run of edges, so the default, added last,
    // is told apart by its place and not by its `case_`, which is 0 like that of a real case 0.
    uint32_t i = ends(b, op::switch_, {subject}, cases.size() + 1);
    // Read before the loop adds anything, so that it names the first case edge; with an empty case
    // list it would name the default.
    uint32_t first = static_cast<uint32_t>(c.edges.size());
    for (auto [k, to] : cases) edge(i, to, {}, k);
    edge(i, fallback, {});
    c.insts[i].aux = first;
  }
  void ret(uint32_t b, std::initializer_list<uint32_t> values) {
    // The result types belong to the body as a whole, not to a block, and each call replaces them
    // with those of its own values. A body with several returns must therefore return the same
    // types from all of them, or the last call made would leave a list that doesn't fit the
    // others.
    c.results.clear();
    for (uint32_t v : values) c.results.push_back(c.type_of(v));
    ends(b, op::ret, values);
  }
  // A block that returns the constant k.
  uint32_t returns(uint64_t k) {
    // The block is made but not entered: the caller has to add an edge to it. The constants differ
    // between the targets of a test, so that a listing shows which one a decided edge reached even
    // though the printed block numbers change.
    uint32_t b = block();
    ret(b, {word(b, k)});
    return b;
  }
};

// Where the edges and the predecessor lists disagree: every edge of a live
// block's last instruction is listed once by its target, which is live, and
// every listed edge leaves a live block for that target.
std::vector<std::string> link_problems(const ci::code& c) {
  std::vector<std::string> out;
  for (uint32_t b = 0; b < c.blocks.size(); ++b) {
    const ci::block& here = c.blocks[b];
    // A last instruction of 0 is read as having none, so such a block has no edges to look up.
    // Blocks that are gone are skipped as sources here, but an edge that still enters one is
    // reported below.
    if (here.gone || here.last == 0) continue;
    auto [first, end] = c.edges_of(here.last);
    for (uint32_t e = first; e < end; ++e) {
      const ci::edge& out_edge = c.edges[e];
      std::string at = "edge " + std::to_string(e) + " of b" + std::to_string(b);
      if (out_edge.from != here.last) out.push_back(at + " names another instruction");
      if (c.blocks[out_edge.target].gone) out.push_back(at + " enters a gone block");
      // The count is per edge index, not per source block. A branch with both edges into one block
      // is right when that block lists two different edges, once each. A count of 0 means an entry
      // was lost, and 2 means that one edge would be taken for two ways in.
      uint32_t listed = 0;
      for (uint32_t p : c.blocks[out_edge.target].preds) listed += p == e;
      if (listed != 1) out.push_back(at + " is listed " + std::to_string(listed) + " times");
    }
  }
  // The second pass goes the other way and finds what the first can't: entries left over in a
  // predecessor list. When a branch becomes a jump, say, its dropped edge lies outside the range
  // of the block's last instruction, so the walk over live edges doesn't meet it, while the old
  // target may still list it.
  for (uint32_t t = 0; t < c.blocks.size(); ++t) {
    if (c.blocks[t].gone) continue;
    for (uint32_t p : c.blocks[t].preds) {
      const ci::edge& in = c.edges[p];
      uint32_t source = c.insts[in.from].block;
      auto [first, end] = c.edges_of(in.from);
      // The range test comes last but matters as much as the rest: an edge can name a live block's
      // last instruction in `from` and still not be one of the edges that instruction now has.
      bool owned = !c.blocks[source].gone && c.blocks[source].last == in.from && p >= first && p < end;
      if (!owned || in.target != t) out.push_back("b" + std::to_string(t) + " lists edge " + std::to_string(p));
    }
  }
  return out;
}

// Where the kept block order or dominators no longer match the graph: an
// edit changed edges without forgetting them.
std::vector<std::string> kept_order_problems(const ci::code& c) {
  std::vector<std::string> out;
  // Order and numbering are computed afresh from the edges as they stand and serve as the truth
  // for both comparisons. The flags decide whether anything is compared, so a pass may either
  // bring the kept data up to date or forget it; what is reported is data still marked as kept
  // that no longer fits the graph.
  std::vector<uint32_t> order, number;
  c.reverse_postorder(order, number);
  if (c.order_kept && (c.kept_order != order || c.kept_number != number)) out.push_back("the kept order is stale");
  if (c.idom_kept && c.kept_idom != c.dominators(order, number)) out.push_back("the kept dominators are stale");
  return out;
}

using step = std::function<bool(ci::code&)>;

// The full clean-up, for rows about what the passes reach together. Such a row may show the work
// of several of them: a folded branch, for example, is followed by the merge of the block it now
// jumps to.
bool whole(ci::code& c) { return c.clean_control(); }

// One step alone, then the blocks it left unreached are dropped.
step alone(bool (*run)(ci::code&, ci::scratch_vector<uint32_t>&)) {
  // The function pointer is captured by value, so the returned step stays usable after `alone` has
  // returned. That is needed because the steps are stored in the table and run later.
  return [run](ci::code& c) {
    // The list is made when the step runs, not when the table is built, so that it falls inside
    // the scratch scope `expect_row` has open by then.
    auto counts = ci::scratch_list<uint32_t>();
    bool changed = run(c, counts);
    // Threading can take the last edge away from a block and leave it standing, and the verifier
    // that runs next wants every block reached. Dropping comes after `changed` is taken, so it has
    // no say in the flag a row expects.
    c.drop_unreached();
    return changed;
  };
}
bool known(ci::code& c, ci::scratch_vector<uint32_t>& counts) { return c.thread_known(counts); }
bool jumps(ci::code& c, ci::scratch_vector<uint32_t>& counts) { return c.thread_jumps(counts); }
// Takes the counts it doesn't use so that it has the signature `alone` accepts.
bool switches(ci::code& c, ci::scratch_vector<uint32_t>&) { return c.form_switches(); }

// One case of the table. `build` fills a fresh graph and `run` edits it and tells whether it
// changed anything. The flag is checked apart from the text, since a pass that edits but reports
// no change, or the reverse, would mislead a caller that repeats it until nothing changes. A row
// with `changes` false gives the listing of its input.
struct row {
  const char* name;
  std::function<void(graph&)> build;
  step run;
  // The whole printed body, compared character by character. Blocks and values are numbered in
  // printed order and not by the ids the builder returned. The target of a branch's second edge is
  // printed before that of the first, which is why a branch from b0 to the builder's b1 and b2
  // reads `branch v0, b2, b1`.
  const char* listing;
  bool changes;
};

// Runs one row from start to end. The checks after the run are expectations that don't stop it, so
// one failure reports the broken structure together with the listing that shows it.
void expect_row(const row& r) {
  SCOPED_TRACE(r.name);
  ci::scratch_scope scope;
  graph g;
  r.build(g);
  // An assertion that fails returns from this function alone, so a row whose input is malformed is
  // given up before its step runs, and the loop over the table goes on with the next row.
  ASSERT_EQ(g.c.verify(), std::vector<std::string>{});
  ASSERT_EQ(link_problems(g.c), std::vector<std::string>{});
  // Kept before the run, so that an edit that leaves them stale shows.
  (void)g.c.block_dominators();
  bool changed = r.run(g.c);
  EXPECT_EQ(g.c.verify(), std::vector<std::string>{});
  EXPECT_EQ(link_problems(g.c), std::vector<std::string>{});
  EXPECT_EQ(kept_order_problems(g.c), std::vector<std::string>{});
  EXPECT_EQ(changed, r.changes);
  EXPECT_EQ(g.c.print(), r.listing);
}

// b0 branches on x to b1 and b2, which each jump on to b3 with one value.
void into_join(graph& g, uint32_t& b1, uint32_t& b2, uint32_t& b3) {
  // The caller gets the three ids and has to add the two jumps itself, each with the value it
  // wants to hand over, as well as the parameter of b3 that receives it. With a constant on one
  // side and y on the other, exactly one way into b3 is known.
  b1 = g.block();
  b2 = g.block();
  b3 = g.block();
  g.branch(0, g.x, b1, b2);
}


// Larger than any place in a chain, so that neither the busy nor the shared test matches. As
// places count from 0, `busy` 4 means the fifth test: the four before it still make a switch.
// `shared` 2 means the third, which leaves two usable tests ahead of it and one behind, too few on
// either side.
constexpr uint32_t none = ~0u;

// A chain of tests of x, one block each: `eq` leaves by its first edge when
// x is the case, `ne` by its second; each case returns 10 times its place.
// The block at `busy` also adds x to itself; the comparison of the block at
// `shared` is passed to its case's block too.
void chain(graph& g, std::initializer_list<std::pair<op, uint64_t>> tests, uint32_t busy = none, uint32_t shared = none) {
  // `at` is the block that gets the next test, first the entry and then the target each test
  // leaves for when x is not its case. `k` is the place of the test and is compared with `busy`
  // and `shared`.
  uint32_t at = 0, k = 0;
  for (auto [kind, value] : tests) {
    uint32_t next = g.block();
    if (k == busy) g.bin(at, op::add, g.x, g.x);
    uint32_t test = g.with(at, kind, g.x, value);
    uint32_t hit = g.block();
    // The result tells the tests apart even when they share a case. For the tests 1, 2, 3, 2, 4
    // the results are 10 to 50 in steps of 10; the second test of 2 would return 40, and the
    // expected switch has no block that returns 40, because the first test of 2 decides.
    uint32_t place = g.word(hit, 10 * (k + 1));
    if (k == shared) {
      uint32_t p = g.param(hit);
      g.ret(hit, {g.bin(hit, op::add, place, p)});
    } else {
      g.ret(hit, {place});
    }
    // A conditional expression can't choose between two braced lists, so both get a name. The
    // names also keep the underlying arrays alive until the branch has been built.
    std::initializer_list<uint32_t> passed = {test}, nothing = {};
    // A `ne` is 0 exactly when x is the case, so the case's block is on its second edge; for `eq`
    // it is on the first. The comparison handed to a shared block has to travel on that same edge,
    // as the other target has no parameter for it.
    if (kind == op::eq) {
      g.branch(at, test, hit, next, k == shared ? passed : nothing);
    } else {
      g.branch(at, test, next, hit, {}, k == shared ? passed : nothing);
    }
    at = next;
    ++k;
  }
  g.ret(at, {g.word(at, 0)});
}

// b0 branches on x < y to two arms that each compute `n` values with `kind`
// from the one before, starting at x and y, and pass the last to a join.
// With `read`, the comparison is read before the branch too.
void diamond(graph& g, uint32_t n1, uint32_t n2, op kind, bool read = false) {
  uint32_t condition = g.bin(0, op::lts, g.x, g.y);
  // This gives the comparison a reader ahead of the branch. It then can't be moved down next to
  // the select, below the code of the arms, as happens in the row without `read`: its value would
  // be missing where the check reads it.
  if (read) g.c.append(0, op::check, std::array<uint32_t, 1>{condition}, {}, 5, 0, 0);
  uint32_t a1 = g.block(), a2 = g.block(), join = g.block();
  g.branch(0, condition, a1, a2);
  // With `n` 0 an arm would pass on its starting value unchanged. Each value reads the one before
  // it, so nothing in an arm is idle, and the constants 3, 4, 5 differ from step to step so that
  // the order can be seen in the listing.
  auto arm = [&](uint32_t a, uint32_t from, uint32_t n) {
    uint32_t v = from;
    for (uint32_t k = 0; k < n; ++k) {
      if (kind == op::load) {
        v = g.value(a, op::load, {v}, vt::word, static_cast<uint32_t>(access::i64));
      } else if (kind == op::call) {
        v = g.value(a, op::call, {v}, vt::word, 0);
      } else {
        // The constant made here doesn't count towards the cost of an arm. `diamond(g, 2, 2,
        // op::add)` has four adds and four constants and is hoisted as cost 4; with 3 and 2 there
        // are five adds, and the body stays as it is.
        v = g.with(a, kind, v, k + 3);
      }
    }
    g.jump(a, join, {v});
  };
  arm(a1, g.x, n1);
  arm(a2, g.y, n2);
  g.ret(join, {g.param(join)});
}

// b0 branches on x < y to a join, passing y, and to an arm that adds 3 to x
// and jumps to the join with the sum; the arm is on the first edge when
// `first`.
void triangle(graph& g, bool first) {
  uint32_t condition = g.bin(0, op::lts, g.x, g.y);
  uint32_t arm = g.block(), join = g.block();
  // The side the arm is on decides the operand order of the select, whose second operand is the
  // value the first edge brings. With the arm first the result is `select v4, v3, v1`, the sum and
  // then y; with the arm second it is `select v4, v1, v3`.
  if (first) {
    g.branch(0, condition, arm, join, {}, {g.y});
  } else {
    g.branch(0, condition, join, arm, {g.y}, {});
  }
  g.jump(arm, join, {g.with(arm, op::add, g.x, 3)});
  g.ret(join, {g.param(join)});
}

// A diamond as above with one arm loading from x and the other adding 3 to
// y; the load is in the first arm when `load_first`.
void uneven_diamond(graph& g, bool load_first) {
  uint32_t condition = g.bin(0, op::lts, g.x, g.y);
  uint32_t a1 = g.block(), a2 = g.block(), join = g.block();
  g.branch(0, condition, a1, a2);
  // The two arms are unlike on purpose, and the load is tried on either side. A pass that looked
  // for loads in one arm alone would still get one of the two rows right, but not both. A load
  // must not run on the path that didn't ask for it, while the add could.
  auto load = [&](uint32_t a) { return g.value(a, op::load, {g.x}, vt::word, static_cast<uint32_t>(access::i64)); };
  auto add = [&](uint32_t a) { return g.with(a, op::add, g.y, 3); };
  g.jump(a1, join, {load_first ? load(a1) : add(a1)});
  g.jump(a2, join, {load_first ? add(a2) : load(a2)});
  g.ret(join, {g.param(join)});
}

// b1 and b2 enter b3 with p = 3 and p = y; b3 tests (p + 1) * (p + 1) == 16,
// or with `unknown` (p + y) * (p + y), the sum made after a product the test
// does not read.
void squared_test(graph& g, bool unknown) {
  uint32_t b1, b2, test;
  into_join(g, b1, b2, test);
  g.jump(b1, test, {g.word(b1, 3)});
  g.jump(b2, test, {g.y});
  uint32_t p = g.param(test);
  // This product is read by nothing. It stands ahead of the values the test depends on, so that a
  // walk back from the test has to skip it, or one forward through the block has to cope with it.
  g.bin(test, op::mul, p, p);
  // Along the edge with p = 3 the sum is 4, its square 16, and the test holds, so that edge goes
  // to the block returning 10. With `unknown` the sum is 3 + y. The square reads it twice, and
  // both reads have to come out as unknown, which leaves the edge where it is.
  uint32_t sum = unknown ? g.bin(test, op::add, p, g.y) : g.with(test, op::add, p, 1);
  uint32_t square = g.bin(test, op::mul, sum, sum);
  uint32_t yes = g.returns(10), no = g.returns(20);
  g.branch(test, g.with(test, op::eq, square, 16), yes, no);
}

// b1 and b2 enter b3 with p = 5 and p = y; b3 computes `n` values before it
// tests p + 1 == 6, one of them a load of x with `load`.
void long_test(graph& g, uint32_t n, bool load = false) {
  uint32_t b1, b2, test;
  into_join(g, b1, b2, test);
  g.jump(b1, test, {g.word(b1, 5)});
  g.jump(b2, test, {g.y});
  uint32_t p = g.param(test);
  uint32_t one = g.word(test, 1);
  uint32_t six = g.word(test, 6);
  uint32_t sum = g.bin(test, op::add, p, one);
  // Filler that makes the length exact: the two constants and the sum are 3 values, the loop adds
  // n - 4 and the comparison is the last one. For n = 16 that is 3 + 12 + 1, which is still
  // decided; 17 has one add more and is not.
  for (uint32_t k = 3; k + 1 < n; ++k) g.bin(test, op::add, p, p);
  // The load comes on top of `n`. The row that uses it passes 4, so the block holds five values,
  // far below the length limit; the load by itself is what keeps the edge from being threaded.
  if (load) g.value(test, op::load, {g.x}, vt::word, static_cast<uint32_t>(access::i64));
  uint32_t yes = g.returns(10), no = g.returns(20);
  g.branch(test, g.bin(test, op::eq, sum, six), yes, no);
}

// The rows are grouped by pass: folding and merging, bypassing blocks that only jump, threading
// over known values, switches, selects, and last the limits on what threading looks through. Rows
// run through `whole` may still show constants that nothing reads any more, as the clean-up leaves
// those in place.
const row rows[] = {
    {"a body of one live block is not touched",
     [](graph& g) { g.ret(0, {g.x}); }, whole,
     "b0(v0: i64, v1: i64):\n"
     "  ret v0\n",
     false},
    {"a branch on 0 takes its second edge",
     [](graph& g) {
       uint32_t yes = g.returns(1), no = g.returns(2);
       g.branch(0, g.word(0, 0), yes, no);
     },
     whole,
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 0\n"
     "  v3 = iconst 2\n"
     "  ret v3\n",
     true},
    {"a branch on any other constant takes its first",
     [](graph& g) {
       uint32_t yes = g.returns(1), no = g.returns(2);
       // Not 0 and not 1 either: the first edge belongs to any value that isn't 0, so a comparison
       // with 1 would go the wrong way here.
       g.branch(0, g.word(0, uint64_t(-4)), yes, no);
     },
     whole,
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst -4\n"
     "  v3 = iconst 1\n"
     "  ret v3\n",
     true},
    {"a branch that a merge leaves passing the same along both edges into one block goes",
     [](graph& g) {
       uint32_t test = g.block(), out = g.block();
       g.jump(0, test, {g.x, g.x});
       // Before the merge the two edges pass p and q, which are different values. Once `test` has
       // merged into the entry both read as x, the edges become equal, and the branch can go. The
       // row therefore needs the passes to build on one another.
       uint32_t p = g.param(test), q = g.param(test);
       uint32_t r = g.param(out);
       g.branch(test, g.y, out, out, {p}, {q});
       g.ret(out, {r});
     },
     whole,
     "b0(v0: i64, v1: i64):\n"
     "  ret v0\n",
     true},
    {"a switch on a constant no case matches takes its default",
     [](graph& g) {
       uint32_t one = g.returns(1), two = g.returns(2), other = g.returns(3);
       // The subject 7 lies between the cases 1 and 8, so neither an off-by-one match nor a
       // nearest case would give the default's 3.
       g.switch_(0, g.word(0, 7), {{1, one}, {7 + 1, two}}, other);
     },
     whole,
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 7\n"
     "  v3 = iconst 3\n"
     "  ret v3\n",
     true},
    {"a branch whose edges pass the same values to one block becomes a jump",
     [](graph& g) {
       uint32_t join = g.block();
       uint32_t p = g.param(join);
       g.branch(0, g.x, join, join, {g.y}, {g.y});
       g.ret(join, {g.bin(join, op::mul, p, p)});
     },
     whole,
     "b0(v0: i64, v1: i64):\n"
     "  v2 = mul v1, v1\n"
     "  ret v2\n",
     true},
    {"blocks entered by one jump merge into it, their parameters read as its arguments",
     [](graph& g) {
       uint32_t b1 = g.block(), b2 = g.block();
       g.jump(0, b1);
       uint32_t sum = g.with(b1, op::add, g.x, 1);
       g.jump(b1, b2, {sum});
       uint32_t p = g.param(b2);
       g.ret(b2, {g.bin(b2, op::mul, p, g.y)});
     },
     whole,
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 1\n"
     "  v3 = add v0, v2\n"
     "  v4 = mul v3, v1\n"
     "  ret v4\n",
     true},
    {"a chain merges into its head in one run, each block's code after what came before it",
     [](graph& g) {
       // b0 -> b3 -> b1 -> b2 -> b4: b1 holds only its jump, b3 and b2 code
       // before theirs.
       uint32_t b1 = g.block(), b2 = g.block(), b3 = g.block(), b4 = g.block();
       // The ids run against the order of the jumps, so that merging in order of id would meet
       // blocks in the middle of the chain before its head. The step calls the merge directly,
       // without dropping unreached blocks afterwards, so the merged blocks have to be gone when
       // it returns.
       g.jump(0, b3);
       uint32_t one = g.with(b3, op::add, g.x, 1);
       g.jump(b3, b1);
       g.jump(b1, b2, {one});
       uint32_t p = g.param(b2);
       uint32_t two = g.with(b2, op::mul, p, 2);
       g.jump(b2, b4, {g.bin(b2, op::sub, two, g.y)});
       g.ret(b4, {g.param(b4)});
     },
     [](ci::code& c) { return c.merge_blocks(); },
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 1\n"
     "  v3 = add v0, v2\n"
     "  v4 = iconst 2\n"
     "  v5 = mul v3, v4\n"
     "  v6 = sub v5, v1\n"
     "  ret v6\n",
     true},
    {"a loop stays: its header has two entries and its body leaves by a branch",
     [](graph& g) {
       uint32_t head = g.block(), body = g.block(), out = g.block();
       g.jump(0, head, {g.x});
       uint32_t i = g.param(head);
       // `body` and `out` have one entry each, but it comes from a branch, and a block can merge
       // only into one that jumps to it. `head` is entered by a jump, but by two of them. So no
       // pass has anything to do, and the flag must be false.
       g.branch(head, g.bin(head, op::lts, i, g.y), body, out);
       g.jump(body, head, {g.with(body, op::add, i, 1)});
       g.ret(out, {i});
     },
     whole,
     "b0(v0: i64, v1: i64):\n"
     "  jump b1(v0)\n"
     "b1(v2: i64):\n"
     "  v3 = lts v2, v1\n"
     "  branch v3, b3, b2\n"
     "b2:\n"
     "  ret v2\n"
     "b3:\n"
     "  v4 = iconst 1\n"
     "  v5 = add v2, v4\n"
     "  jump b1(v5)\n",
     false},

    // Blocks that only jump on.
    {"a block that only passes its parameter on is bypassed by every entering edge",
     [](graph& g) {
       uint32_t b1, b2, on;
       into_join(g, b1, b2, on);
       uint32_t last = g.block();
       g.jump(b1, on, {g.with(b1, op::add, g.x, 1)});
       g.jump(b2, on, {g.with(b2, op::add, g.y, 2)});
       g.jump(on, last, {g.param(on)});
       uint32_t q = g.param(last);
       g.ret(last, {g.bin(last, op::mul, q, q)});
     },
     alone(jumps),
     "b0(v0: i64, v1: i64):\n"
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  v2 = iconst 2\n"
     "  v3 = add v1, v2\n"
     "  jump b3(v3)\n"
     "b2:\n"
     "  v4 = iconst 1\n"
     "  v5 = add v0, v4\n"
     "  jump b3(v5)\n"
     "b3(v6: i64):\n"
     "  v7 = mul v6, v6\n"
     "  ret v7\n",
     true},
    {"a block whose parameter is read below it stays; those that only jump to it go",
     [](graph& g) {
       uint32_t b1, b2, on;
       into_join(g, b1, b2, on);
       uint32_t last = g.block();
       g.jump(b1, on, {g.x});
       g.jump(b2, on, {g.y});
       // `last` reads p without being handed it. Were `on` bypassed, p would have no definition on
       // the way to that read. `b1` and `b2` hold nothing but a jump, so the entry's edges take
       // over their arguments and enter `on` directly with x and y.
       uint32_t p = g.param(on);
       g.jump(on, last);
       g.ret(last, {p});
     },
     alone(jumps),
     "b0(v0: i64, v1: i64):\n"
     "  branch v0, b1(v0), b1(v1)\n"
     "b1(v2: i64):\n"
     "  jump b2\n"
     "b2:\n"
     "  ret v2\n",
     true},
    {"a parameter passed twice after an earlier bypass, and read below, keeps its block",
     // b2(p) jumps to b1(q), which passes q twice to b3, which reads p too.
     // Once b1 is bypassed b2's jump reads p twice, as often as p was read
     // before: counts taken before the bypass would let b2 go.
     [](graph& g) {
       uint32_t b1 = g.block(), b2 = g.block(), b3 = g.block();
       g.branch(0, g.x, b2, b2, {g.x}, {g.y});
       uint32_t q = g.param(b1);
       g.jump(b1, b3, {q, q});
       uint32_t p = g.param(b2);
       g.jump(b2, b1, {p});
       uint32_t s = g.param(b3), t = g.param(b3);
       g.ret(b3, {g.bin(b3, op::add, g.bin(b3, op::add, s, t), p)});
     },
     alone(jumps),
     "b0(v0: i64, v1: i64):\n"
     "  branch v0, b1(v0), b1(v1)\n"
     "b1(v2: i64):\n"
     "  jump b2(v2, v2)\n"
     "b2(v3: i64, v4: i64):\n"
     "  v5 = add v3, v4\n"
     "  v6 = add v5, v2\n"
     "  ret v6\n",
     true},

    // Threading over known values.
    {"a test of a parameter sends the edge that passes a constant to its target",
     [](graph& g) {
       uint32_t b1, b2, test;
       into_join(g, b1, b2, test);
       g.jump(b1, test, {g.word(b1, 1)});
       g.jump(b2, test, {g.y});
       uint32_t yes = g.returns(10), no = g.returns(20);
       g.branch(test, g.param(test), yes, no);
     },
     alone(known),
     "b0(v0: i64, v1: i64):\n"
     "  branch v0, b4, b1\n"
     "b1:\n"
     "  jump b2(v1)\n"
     "b2(v2: i64):\n"
     "  branch v2, b5, b3\n"
     "b3:\n"
     "  v3 = iconst 20\n"
     "  ret v3\n"
     "b4:\n"
     "  v4 = iconst 1\n"
     "  jump b5\n"
     "b5:\n"
     "  v5 = iconst 10\n"
     "  ret v5\n",
     true},
    {"p + 1 == 3 is decided by p along each edge",
     [](graph& g) {
       uint32_t b1, b2, test;
       into_join(g, b1, b2, test);
       g.jump(b1, test, {g.word(b1, 2)});
       g.jump(b2, test, {g.word(b2, 5)});
       uint32_t p = g.param(test);
       uint32_t yes = g.returns(10), no = g.returns(20);
       // Each edge is worked out on its own: 2 + 1 is 3 and goes to the block returning 10, 5 + 1
       // is 6 and goes to the one returning 20. With both ways moved nothing enters the tested
       // block, and it is missing from the listing.
       g.branch(test, g.with(test, op::eq, g.with(test, op::add, p, 1), 3), yes, no);
     },
     alone(known),
     "b0(v0: i64, v1: i64):\n"
     "  branch v0, b3, b1\n"
     "b1:\n"
     "  v2 = iconst 5\n"
     "  jump b2\n"
     "b2:\n"
     "  v3 = iconst 20\n"
     "  ret v3\n"
     "b3:\n"
     "  v4 = iconst 2\n"
     "  jump b4\n"
     "b4:\n"
     "  v5 = iconst 10\n"
     "  ret v5\n",
     true},
    {"a switch on a known subject goes to the matching case, or to its default",
     [](graph& g) {
       uint32_t b1, b2, test;
       into_join(g, b1, b2, test);
       g.jump(b1, test, {g.word(b1, 2)});
       g.jump(b2, test, {g.word(b2, 9)});
       uint32_t one = g.returns(10), two = g.returns(20), other = g.returns(30);
       // The subject 2 picks the second case and returns 20. The subject 9 has no case and goes to
       // the default, which returns 30. A known subject without a match is thus still a decision
       // and not an unknown.
       g.switch_(test, g.param(test), {{1, one}, {2, two}}, other);
     },
     alone(known),
     "b0(v0: i64, v1: i64):\n"
     "  branch v0, b3, b1\n"
     "b1:\n"
     "  v2 = iconst 9\n"
     "  jump b2\n"
     "b2:\n"
     "  v3 = iconst 30\n"
     "  ret v3\n"
     "b3:\n"
     "  v4 = iconst 2\n"
     "  jump b4\n"
     "b4:\n"
     "  v5 = iconst 20\n"
     "  ret v5\n",
     true},
    {"a way back into the tested block itself is not taken",
     [](graph& g) {
       uint32_t test = g.block(), out = g.block();
       uint32_t zero = g.word(0, 0);
       g.jump(0, test, {g.word(0, 1)});
       // Both ways in carry a constant, and still neither is moved. With 1 the test would send the
       // entry's edge to the tested block itself, and the edge that passes 0 leaves that same
       // block.
       g.branch(test, g.param(test), test, out, {zero});
       g.ret(out, {g.x});
     },
     alone(known),
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 0\n"
     "  v3 = iconst 1\n"
     "  jump b1(v3)\n"
     "b1(v4: i64):\n"
     "  branch v4, b1(v2), b2\n"
     "b2:\n"
     "  ret v0\n",
     false},
    {"a value of the tested block read in a join it dominates stops the threading",
     [](graph& g) {
       uint32_t b1, b2, test;
       into_join(g, b1, b2, test);
       g.jump(b1, test, {g.word(b1, 2)});
       g.jump(b2, test, {g.y});
       uint32_t p = g.param(test);
       uint32_t sum = g.with(test, op::add, p, 1);
       uint32_t yes = g.block(), no = g.block(), join = g.block();
       g.branch(test, g.with(test, op::eq, sum, 3), yes, no);
       g.jump(yes, join);
       g.jump(no, join);
       // The sum is read here, two steps below the block that makes it. If the edge carrying 2
       // went straight to `yes`, this join could be reached without passing the sum, and the read
       // would have no definition on that path. The value would need a new parameter in the join,
       // which isn't a direct target of the test, so the edge stays.
       g.ret(join, {sum});
     },
     alone(known),
     "b0(v0: i64, v1: i64):\n"
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  jump b3(v1)\n"
     "b2:\n"
     "  v2 = iconst 2\n"
     "  jump b3(v2)\n"
     "b3(v3: i64):\n"
     "  v4 = iconst 1\n"
     "  v5 = add v3, v4\n"
     "  v6 = iconst 3\n"
     "  v7 = eq v5, v6\n"
     "  branch v7, b5, b4\n"
     "b4:\n"
     "  jump b6\n"
     "b5:\n"
     "  jump b6\n"
     "b6:\n"
     "  ret v5\n",
     false},
    {"a value read in the only successor is passed to it, a constant made again there",
     [](graph& g) {
       uint32_t b1, b2, test;
       into_join(g, b1, b2, test);
       g.jump(b1, test, {g.word(b1, 2)});
       g.jump(b2, test, {g.y});
       uint32_t p = g.param(test);
       uint32_t three = g.word(test, 3);
       uint32_t sum = g.with(test, op::add, p, 1);
       uint32_t yes = g.block(), no = g.returns(20);
       g.branch(test, g.bin(test, op::eq, sum, three), yes, no);
       // Here the reader is a direct target with one entry, so it can take a parameter. The tested
       // block passes its sum, and the moved edge passes 2 + 1 = 3 as a constant made in the
       // entry, v2 in the listing. `three` is a constant too, and is simply made again in the
       // target as v11 and not passed.
       g.ret(yes, {g.bin(yes, op::mul, sum, three)});
     },
     alone(known),
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 3\n"
     "  branch v0, b4, b1\n"
     "b1:\n"
     "  jump b2(v1)\n"
     "b2(v3: i64):\n"
     "  v4 = iconst 3\n"
     "  v5 = iconst 1\n"
     "  v6 = add v3, v5\n"
     "  v7 = eq v6, v4\n"
     "  branch v7, b5(v6), b3\n"
     "b3:\n"
     "  v8 = iconst 20\n"
     "  ret v8\n"
     "b4:\n"
     "  v9 = iconst 2\n"
     "  jump b5(v2)\n"
     "b5(v10: i64):\n"
     "  v11 = iconst 3\n"
     "  v12 = mul v10, v11\n"
     "  ret v12\n",
     true},
    {"in a loop the back edge may leave it, an edge from outside does not enter its body",
     [](graph& g) {
       uint32_t head = g.block(), body = g.block(), out = g.block();
       g.jump(0, head, {g.word(0, 0)});
       uint32_t i = g.param(head);
       // The entry brings 0, and 0 < 10 would lead into the body past the header, giving the loop
       // a second entry; that edge stays. The back edge brings 20, the test fails, and the edge
       // may go to `out`. As `out` reads i, it gets a parameter: i from the header, 20 from the
       // body.
       g.branch(head, g.with(head, op::lts, i, 10), body, out);
       g.jump(body, head, {g.word(body, 20)});
       g.ret(out, {i});
     },
     alone(known),
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 0\n"
     "  jump b1(v2)\n"
     "b1(v3: i64):\n"
     "  v4 = iconst 10\n"
     "  v5 = lts v3, v4\n"
     "  branch v5, b2, b3(v3)\n"
     "b2:\n"
     "  v6 = iconst 20\n"
     "  jump b3(v6)\n"
     "b3(v7: i64):\n"
     "  ret v7\n",
     true},

    {"a value the test reads twice through the block is known both times",
     [](graph& g) { squared_test(g, false); }, alone(known),
     "b0(v0: i64, v1: i64):\n"
     "  branch v0, b4, b1\n"
     "b1:\n"
     "  jump b2(v1)\n"
     "b2(v2: i64):\n"
     "  v3 = mul v2, v2\n"
     "  v4 = iconst 1\n"
     "  v5 = add v2, v4\n"
     "  v6 = mul v5, v5\n"
     "  v7 = iconst 16\n"
     "  v8 = eq v6, v7\n"
     "  branch v8, b5, b3\n"
     "b3:\n"
     "  v9 = iconst 20\n"
     "  ret v9\n"
     "b4:\n"
     "  v10 = iconst 3\n"
     "  jump b5\n"
     "b5:\n"
     "  v11 = iconst 10\n"
     "  ret v11\n",
     true},
    {"one read twice that no edge makes known decides along none",
     [](graph& g) { squared_test(g, true); }, alone(known),
     "b0(v0: i64, v1: i64):\n"
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  jump b3(v1)\n"
     "b2:\n"
     "  v2 = iconst 3\n"
     "  jump b3(v2)\n"
     "b3(v3: i64):\n"
     "  v4 = mul v3, v3\n"
     "  v5 = add v3, v1\n"
     "  v6 = mul v5, v5\n"
     "  v7 = iconst 16\n"
     "  v8 = eq v6, v7\n"
     "  branch v8, b5, b4\n"
     "b4:\n"
     "  v9 = iconst 20\n"
     "  ret v9\n"
     "b5:\n"
     "  v10 = iconst 10\n"
     "  ret v10\n",
     false},
    {"a select on a parameter decides the test along the edge that picks a constant arm",
     [](graph& g) {
       uint32_t b1, b2, test;
       into_join(g, b1, b2, test);
       g.jump(b1, test, {g.word(b1, 1)});
       g.jump(b2, test, {g.y});
       uint32_t p = g.param(test);
       // With p = 1 the select takes its second operand, the constant 1, and the test is known
       // although the other arm, y, is not. An evaluation that asked for all operands to be known
       // would miss this edge.
       uint32_t picked = g.value(test, op::select, {p, g.word(test, 1), g.y});
       uint32_t yes = g.returns(10), no = g.returns(20);
       g.branch(test, picked, yes, no);
     },
     alone(known),
     "b0(v0: i64, v1: i64):\n"
     "  branch v0, b4, b1\n"
     "b1:\n"
     "  jump b2(v1)\n"
     "b2(v2: i64):\n"
     "  v3 = iconst 1\n"
     "  v4 = select v2, v3, v1\n"
     "  branch v4, b5, b3\n"
     "b3:\n"
     "  v5 = iconst 20\n"
     "  ret v5\n"
     "b4:\n"
     "  v6 = iconst 1\n"
     "  jump b5\n"
     "b5:\n"
     "  v7 = iconst 10\n"
     "  ret v7\n",
     true},
    {"a constant made in another block decides a test of a parameter against it",
     [](graph& g) {
       uint32_t b1, b2, test;
       uint32_t three = g.word(0, 3);
       into_join(g, b1, b2, test);
       g.jump(b1, test, {g.word(b1, 3)});
       g.jump(b2, test, {g.y});
       uint32_t p = g.param(test);
       uint32_t yes = g.returns(10), no = g.returns(20);
       g.branch(test, g.bin(test, op::eq, p, three), yes, no);
     },
     alone(known),
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 3\n"
     "  branch v0, b4, b1\n"
     "b1:\n"
     "  jump b2(v1)\n"
     "b2(v3: i64):\n"
     "  v4 = eq v3, v2\n"
     "  branch v4, b5, b3\n"
     "b3:\n"
     "  v5 = iconst 20\n"
     "  ret v5\n"
     "b4:\n"
     "  v6 = iconst 3\n"
     "  jump b5\n"
     "b5:\n"
     "  v7 = iconst 10\n"
     "  ret v7\n",
     true},
    {"a test whose first operand is a constant is decided by the parameter after it",
     [](graph& g) {
       uint32_t b1, b2, test;
       into_join(g, b1, b2, test);
       g.jump(b1, test, {g.word(b1, 5)});
       g.jump(b2, test, {g.y});
       uint32_t p = g.param(test);
       uint32_t yes = g.returns(10), no = g.returns(20);
       g.branch(test, g.bin(test, op::lts, g.word(test, 3), p), yes, no);
     },
     alone(known),
     "b0(v0: i64, v1: i64):\n"
     "  branch v0, b4, b1\n"
     "b1:\n"
     "  jump b2(v1)\n"
     "b2(v2: i64):\n"
     "  v3 = iconst 3\n"
     "  v4 = lts v3, v2\n"
     "  branch v4, b5, b3\n"
     "b3:\n"
     "  v5 = iconst 20\n"
     "  ret v5\n"
     "b4:\n"
     "  v6 = iconst 5\n"
     "  jump b5\n"
     "b5:\n"
     "  v7 = iconst 10\n"
     "  ret v7\n",
     true},
    {"a test of the block's second parameter is decided along the edge that hands that one a constant",
     [](graph& g) {
       uint32_t b1, b2, test;
       into_join(g, b1, b2, test);
       g.jump(b1, test, {g.y, g.word(b1, 3)});
       g.jump(b2, test, {g.word(b2, 3), g.y});
       // The first parameter is made and left unread, so that the tested one is at position 1.
       // Each edge brings a 3, but at different positions: b1 passes (y, 3) and b2 passes (3, y).
       // Mixing up the positions would thread the edge from b2, where only b1's is decided.
       g.param(test);
       uint32_t q = g.param(test);
       uint32_t yes = g.returns(10), no = g.returns(20);
       g.branch(test, g.with(test, op::eq, q, 3), yes, no);
     },
     alone(known),
     "b0(v0: i64, v1: i64):\n"
     "  branch v0, b4, b1\n"
     "b1:\n"
     "  v2 = iconst 3\n"
     "  jump b2(v2, v1)\n"
     "b2(v3: i64, v4: i64):\n"
     "  v5 = iconst 3\n"
     "  v6 = eq v4, v5\n"
     "  branch v6, b5, b3\n"
     "b3:\n"
     "  v7 = iconst 20\n"
     "  ret v7\n"
     "b4:\n"
     "  v8 = iconst 3\n"
     "  jump b5\n"
     "b5:\n"
     "  v9 = iconst 10\n"
     "  ret v9\n",
     true},
    {"a value of another block that is no constant decides the test along no edge",
     [](graph& g) {
       uint32_t b1, b2, test;
       // Made in the entry, like the constant of an earlier row, but it depends on the parameters.
       // Both edges bring a known p, 3 and 4, and still the comparison can't be decided, so
       // knowing one operand is not enough.
       uint32_t sum = g.bin(0, op::add, g.x, g.y);
       into_join(g, b1, b2, test);
       g.jump(b1, test, {g.word(b1, 3)});
       g.jump(b2, test, {g.word(b2, 4)});
       uint32_t p = g.param(test);
       uint32_t yes = g.returns(10), no = g.returns(20);
       g.branch(test, g.bin(test, op::eq, p, sum), yes, no);
     },
     alone(known),
     "b0(v0: i64, v1: i64):\n"
     "  v2 = add v0, v1\n"
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  v3 = iconst 4\n"
     "  jump b3(v3)\n"
     "b2:\n"
     "  v4 = iconst 3\n"
     "  jump b3(v4)\n"
     "b3(v5: i64):\n"
     "  v6 = eq v5, v2\n"
     "  branch v6, b5, b4\n"
     "b4:\n"
     "  v7 = iconst 20\n"
     "  ret v7\n"
     "b5:\n"
     "  v8 = iconst 10\n"
     "  ret v8\n",
     false},

    // Switches.
    {"three equality tests of one value stay branches",
     [](graph& g) { chain(g, {{op::eq, 1}, {op::eq, 2}, {op::eq, 3}}); }, alone(switches),
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 1\n"
     "  v3 = eq v0, v2\n"
     "  branch v3, b6, b1\n"
     "b1:\n"
     "  v4 = iconst 2\n"
     "  v5 = eq v0, v4\n"
     "  branch v5, b5, b2\n"
     "b2:\n"
     "  v6 = iconst 3\n"
     "  v7 = eq v0, v6\n"
     "  branch v7, b4, b3\n"
     "b3:\n"
     "  v8 = iconst 0\n"
     "  ret v8\n"
     "b4:\n"
     "  v9 = iconst 30\n"
     "  ret v9\n"
     "b5:\n"
     "  v10 = iconst 20\n"
     "  ret v10\n"
     "b6:\n"
     "  v11 = iconst 10\n"
     "  ret v11\n",
     false},
    {"tests with the constant on the left make a switch too",
     [](graph& g) {
       uint32_t at = 0;
       for (uint64_t k = 1; k <= 4; ++k) {
         uint32_t next = g.block(), hit = g.returns(10 * k);
         // Four tests are enough for a switch where three are not. The listing keeps the first
         // comparison in the entry, although nothing reads it now, and the constants 2, 3 and 4 of
         // the absorbed blocks turn up there as well; the other comparisons go away with their
         // blocks.
         g.branch(at, g.bin(at, op::eq, g.word(at, k), g.x), hit, next);
         at = next;
       }
       g.ret(at, {g.word(at, 0)});
     },
     alone(switches),
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 1\n"
     "  v3 = eq v2, v0\n"
     "  v4 = iconst 2\n"
     "  v5 = iconst 3\n"
     "  v6 = iconst 4\n"
     "  switch v0, [1: b5, 2: b4, 3: b3, 4: b2], b1\n"
     "b1:\n"
     "  v7 = iconst 0\n"
     "  ret v7\n"
     "b2:\n"
     "  v8 = iconst 40\n"
     "  ret v8\n"
     "b3:\n"
     "  v9 = iconst 30\n"
     "  ret v9\n"
     "b4:\n"
     "  v10 = iconst 20\n"
     "  ret v10\n"
     "b5:\n"
     "  v11 = iconst 10\n"
     "  ret v11\n",
     true},
    {"a branch on the value itself takes case 0 and makes a switch with three equality tests",
     [](graph& g) {
       uint32_t next = g.block(), zero = g.returns(5);
       // A branch on x leaves by its second edge when x is 0, so that edge becomes case 0, and the
       // chain goes on through the first. The three comparisons alone would stay branches; this
       // test makes the fourth case.
       g.branch(0, g.x, next, zero);
       uint32_t at = next;
       for (uint64_t k = 1; k <= 3; ++k) {
         uint32_t after = g.block(), hit = g.returns(10 * k);
         g.branch(at, g.with(at, op::eq, g.x, k), hit, after);
         at = after;
       }
       g.ret(at, {g.word(at, 0)});
     },
     alone(switches),
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 1\n"
     "  v3 = iconst 2\n"
     "  v4 = iconst 3\n"
     "  switch v0, [0: b5, 1: b4, 2: b3, 3: b2], b1\n"
     "b1:\n"
     "  v5 = iconst 0\n"
     "  ret v5\n"
     "b2:\n"
     "  v6 = iconst 30\n"
     "  ret v6\n"
     "b3:\n"
     "  v7 = iconst 20\n"
     "  ret v7\n"
     "b4:\n"
     "  v8 = iconst 10\n"
     "  ret v8\n"
     "b5:\n"
     "  v9 = iconst 5\n"
     "  ret v9\n",
     true},
    {"four become one switch of four cases and a default",
     [](graph& g) { chain(g, {{op::eq, 1}, {op::ne, 2}, {op::eq, 3}, {op::eq, 4}}); }, alone(switches),
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 1\n"
     "  v3 = eq v0, v2\n"
     "  v4 = iconst 2\n"
     "  v5 = iconst 3\n"
     "  v6 = iconst 4\n"
     "  switch v0, [1: b5, 2: b4, 3: b3, 4: b2], b1\n"
     "b1:\n"
     "  v7 = iconst 0\n"
     "  ret v7\n"
     "b2:\n"
     "  v8 = iconst 40\n"
     "  ret v8\n"
     "b3:\n"
     "  v9 = iconst 30\n"
     "  ret v9\n"
     "b4:\n"
     "  v10 = iconst 20\n"
     "  ret v10\n"
     "b5:\n"
     "  v11 = iconst 10\n"
     "  ret v11\n",
     true},
    {"a case tested again further down keeps its first edge",
     [](graph& g) { chain(g, {{op::eq, 1}, {op::eq, 2}, {op::eq, 3}, {op::eq, 2}, {op::eq, 4}}); }, alone(switches),
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 1\n"
     "  v3 = eq v0, v2\n"
     "  v4 = iconst 2\n"
     "  v5 = iconst 3\n"
     "  v6 = iconst 2\n"
     "  v7 = iconst 4\n"
     "  switch v0, [1: b5, 2: b4, 3: b3, 4: b2], b1\n"
     "b1:\n"
     "  v8 = iconst 0\n"
     "  ret v8\n"
     "b2:\n"
     "  v9 = iconst 50\n"
     "  ret v9\n"
     "b3:\n"
     "  v10 = iconst 30\n"
     "  ret v10\n"
     "b4:\n"
     "  v11 = iconst 20\n"
     "  ret v11\n"
     "b5:\n"
     "  v12 = iconst 10\n"
     "  ret v12\n",
     true},
    {"a block that computes more ends the chain there",
     [](graph& g) { chain(g, {{op::eq, 1}, {op::eq, 2}, {op::eq, 3}, {op::eq, 4}, {op::eq, 5}}, 4); }, alone(switches),
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 1\n"
     "  v3 = eq v0, v2\n"
     "  v4 = iconst 2\n"
     "  v5 = iconst 3\n"
     "  v6 = iconst 4\n"
     "  switch v0, [1: b7, 2: b6, 3: b5, 4: b4], b1\n"
     "b1:\n"
     "  v7 = add v0, v0\n"
     "  v8 = iconst 5\n"
     "  v9 = eq v0, v8\n"
     "  branch v9, b3, b2\n"
     "b2:\n"
     "  v10 = iconst 0\n"
     "  ret v10\n"
     "b3:\n"
     "  v11 = iconst 50\n"
     "  ret v11\n"
     "b4:\n"
     "  v12 = iconst 40\n"
     "  ret v12\n"
     "b5:\n"
     "  v13 = iconst 30\n"
     "  ret v13\n"
     "b6:\n"
     "  v14 = iconst 20\n"
     "  ret v14\n"
     "b7:\n"
     "  v15 = iconst 10\n"
     "  ret v15\n",
     true},
    {"a comparison read twice ends the chain there",
     [](graph& g) { chain(g, {{op::eq, 1}, {op::eq, 2}, {op::eq, 3}, {op::eq, 4}}, none, 2); }, alone(switches),
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 1\n"
     "  v3 = eq v0, v2\n"
     "  branch v3, b8, b1\n"
     "b1:\n"
     "  v4 = iconst 2\n"
     "  v5 = eq v0, v4\n"
     "  branch v5, b7, b2\n"
     "b2:\n"
     "  v6 = iconst 3\n"
     "  v7 = eq v0, v6\n"
     "  branch v7, b6(v7), b3\n"
     "b3:\n"
     "  v8 = iconst 4\n"
     "  v9 = eq v0, v8\n"
     "  branch v9, b5, b4\n"
     "b4:\n"
     "  v10 = iconst 0\n"
     "  ret v10\n"
     "b5:\n"
     "  v11 = iconst 40\n"
     "  ret v11\n"
     "b6(v12: i64):\n"
     "  v13 = iconst 30\n"
     "  v14 = add v13, v12\n"
     "  ret v14\n"
     "b7:\n"
     "  v15 = iconst 20\n"
     "  ret v15\n"
     "b8:\n"
     "  v16 = iconst 10\n"
     "  ret v16\n",
     false},

    // Selects.
    {"a diamond of one add an arm becomes two adds and a select, the comparison beside it",
     [](graph& g) { diamond(g, 1, 1, op::add); }, whole,
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 3\n"
     "  v3 = add v0, v2\n"
     "  v4 = iconst 3\n"
     "  v5 = add v1, v4\n"
     "  v6 = lts v0, v1\n"
     "  v7 = select v6, v3, v5\n"
     "  ret v7\n",
     true},
    {"a comparison read before the select stays where it is",
     [](graph& g) { diamond(g, 1, 1, op::add, true); }, whole,
     "b0(v0: i64, v1: i64):\n"
     "  v2 = lts v0, v1\n"
     "  check v2, null_reference\n"
     "  v3 = iconst 3\n"
     "  v4 = add v0, v3\n"
     "  v5 = iconst 3\n"
     "  v6 = add v1, v5\n"
     "  v7 = select v2, v4, v6\n"
     "  ret v7\n",
     true},
    {"an arm with a division stays a branch", [](graph& g) { diamond(g, 1, 1, op::divs); }, whole,
     "b0(v0: i64, v1: i64):\n"
     "  v2 = lts v0, v1\n"
     "  branch v2, b2, b1\n"
     "b1:\n"
     "  v3 = iconst 3\n"
     "  v4 = divs v1, v3\n"
     "  jump b3(v4)\n"
     "b2:\n"
     "  v5 = iconst 3\n"
     "  v6 = divs v0, v5\n"
     "  jump b3(v6)\n"
     "b3(v7: i64):\n"
     "  ret v7\n",
     false},
    {"an arm with a load stays a branch", [](graph& g) { diamond(g, 1, 1, op::load); }, whole,
     "b0(v0: i64, v1: i64):\n"
     "  v2 = lts v0, v1\n"
     "  branch v2, b2, b1\n"
     "b1:\n"
     "  v3 = load.i64 v1\n"
     "  jump b3(v3)\n"
     "b2:\n"
     "  v4 = load.i64 v0\n"
     "  jump b3(v4)\n"
     "b3(v5: i64):\n"
     "  ret v5\n",
     false},
    {"an arm with a call stays a branch", [](graph& g) { diamond(g, 1, 1, op::call); }, whole,
     "b0(v0: i64, v1: i64):\n"
     "  v2 = lts v0, v1\n"
     "  branch v2, b2, b1\n"
     "b1:\n"
     "  v3 = call f0(v1)\n"
     "  jump b3(v3)\n"
     "b2:\n"
     "  v4 = call f0(v0)\n"
     "  jump b3(v4)\n"
     "b3(v5: i64):\n"
     "  ret v5\n",
     false},
    {"arms that cost 5 stay", [](graph& g) { diamond(g, 3, 2, op::add); }, whole,
     "b0(v0: i64, v1: i64):\n"
     "  v2 = lts v0, v1\n"
     "  branch v2, b2, b1\n"
     "b1:\n"
     "  v3 = iconst 3\n"
     "  v4 = add v1, v3\n"
     "  v5 = iconst 4\n"
     "  v6 = add v4, v5\n"
     "  jump b3(v6)\n"
     "b2:\n"
     "  v7 = iconst 3\n"
     "  v8 = add v0, v7\n"
     "  v9 = iconst 4\n"
     "  v10 = add v8, v9\n"
     "  v11 = iconst 5\n"
     "  v12 = add v10, v11\n"
     "  jump b3(v12)\n"
     "b3(v13: i64):\n"
     "  ret v13\n",
     false},
    {"an arm on the first edge that jumps where the second goes is hoisted",
     [](graph& g) { triangle(g, true); }, whole,
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 3\n"
     "  v3 = add v0, v2\n"
     "  v4 = lts v0, v1\n"
     "  v5 = select v4, v3, v1\n"
     "  ret v5\n",
     true},
    {"an arm on the second edge that jumps where the first goes is hoisted",
     [](graph& g) { triangle(g, false); }, whole,
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 3\n"
     "  v3 = add v0, v2\n"
     "  v4 = lts v0, v1\n"
     "  v5 = select v4, v1, v3\n"
     "  ret v5\n",
     true},
    {"a diamond whose first arm loads stays a branch", [](graph& g) { uneven_diamond(g, true); }, whole,
     "b0(v0: i64, v1: i64):\n"
     "  v2 = lts v0, v1\n"
     "  branch v2, b2, b1\n"
     "b1:\n"
     "  v3 = iconst 3\n"
     "  v4 = add v1, v3\n"
     "  jump b3(v4)\n"
     "b2:\n"
     "  v5 = load.i64 v0\n"
     "  jump b3(v5)\n"
     "b3(v6: i64):\n"
     "  ret v6\n",
     false},
    {"a diamond whose second arm loads stays a branch", [](graph& g) { uneven_diamond(g, false); }, whole,
     "b0(v0: i64, v1: i64):\n"
     "  v2 = lts v0, v1\n"
     "  branch v2, b2, b1\n"
     "b1:\n"
     "  v3 = load.i64 v0\n"
     "  jump b3(v3)\n"
     "b2:\n"
     "  v4 = iconst 3\n"
     "  v5 = add v1, v4\n"
     "  jump b3(v5)\n"
     "b3(v6: i64):\n"
     "  ret v6\n",
     false},
    {"arms that cost 4 are hoisted", [](graph& g) { diamond(g, 2, 2, op::add); }, whole,
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 3\n"
     "  v3 = add v0, v2\n"
     "  v4 = iconst 4\n"
     "  v5 = add v3, v4\n"
     "  v6 = iconst 3\n"
     "  v7 = add v1, v6\n"
     "  v8 = iconst 4\n"
     "  v9 = add v7, v8\n"
     "  v10 = lts v0, v1\n"
     "  v11 = select v10, v5, v9\n"
     "  ret v11\n",
     true},
    {"different vectors passed to one block stay a branch",
     [](graph& g) {
       uint32_t join = g.block();
       // Two separate instructions give two separate values, though both are zero, so the edges
       // don't count as passing the same argument. What would be needed to join them is a select
       // of two vectors, and the expected body keeps the branch.
       uint32_t a = g.value(0, op::vzero, {}, vt::v128), b = g.value(0, op::vzero, {}, vt::v128);
       g.branch(0, g.x, join, join, {a}, {b});
       g.ret(join, {g.param(join, vt::v128)});
     },
     whole,
     "b0(v0: i64, v1: i64):\n"
     "  v2 = vzero\n"
     "  v3 = vzero\n"
     "  branch v0, b1(v2), b1(v3)\n"
     "b1(v4: v128):\n"
     "  ret v4\n",
     false},
    {"the condition on the first edge and 0 on the second pass the condition",
     [](graph& g) {
       uint32_t join = g.block();
       // When x is not 0 the join gets x. When it is 0 the join gets 0, which again is x. So the
       // join's value is x on both ways, and the expected body returns v0 without a select.
       g.branch(0, g.x, join, join, {g.x}, {g.word(0, 0)});
       g.ret(join, {g.param(join)});
     },
     whole,
     "b0(v0: i64, v1: i64):\n"
     "  v2 = iconst 0\n"
     "  ret v0\n",
     true},

    // What a decided block may hold before its test.
    {"16 pure instructions before the test are decided", [](graph& g) { long_test(g, 16); }, alone(known),
     "b0(v0: i64, v1: i64):\n"
     "  branch v0, b4, b1\n"
     "b1:\n"
     "  jump b2(v1)\n"
     "b2(v2: i64):\n"
     "  v3 = iconst 1\n"
     "  v4 = iconst 6\n"
     "  v5 = add v2, v3\n"
     "  v6 = add v2, v2\n"
     "  v7 = add v2, v2\n"
     "  v8 = add v2, v2\n"
     "  v9 = add v2, v2\n"
     "  v10 = add v2, v2\n"
     "  v11 = add v2, v2\n"
     "  v12 = add v2, v2\n"
     "  v13 = add v2, v2\n"
     "  v14 = add v2, v2\n"
     "  v15 = add v2, v2\n"
     "  v16 = add v2, v2\n"
     "  v17 = add v2, v2\n"
     "  v18 = eq v5, v4\n"
     "  branch v18, b5, b3\n"
     "b3:\n"
     "  v19 = iconst 20\n"
     "  ret v19\n"
     "b4:\n"
     "  v20 = iconst 5\n"
     "  jump b5\n"
     "b5:\n"
     "  v21 = iconst 10\n"
     "  ret v21\n",
     true},
    {"17 are not", [](graph& g) { long_test(g, 17); }, alone(known),
     "b0(v0: i64, v1: i64):\n"
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  jump b3(v1)\n"
     "b2:\n"
     "  v2 = iconst 5\n"
     "  jump b3(v2)\n"
     "b3(v3: i64):\n"
     "  v4 = iconst 1\n"
     "  v5 = iconst 6\n"
     "  v6 = add v3, v4\n"
     "  v7 = add v3, v3\n"
     "  v8 = add v3, v3\n"
     "  v9 = add v3, v3\n"
     "  v10 = add v3, v3\n"
     "  v11 = add v3, v3\n"
     "  v12 = add v3, v3\n"
     "  v13 = add v3, v3\n"
     "  v14 = add v3, v3\n"
     "  v15 = add v3, v3\n"
     "  v16 = add v3, v3\n"
     "  v17 = add v3, v3\n"
     "  v18 = add v3, v3\n"
     "  v19 = add v3, v3\n"
     "  v20 = eq v6, v5\n"
     "  branch v20, b5, b4\n"
     "b4:\n"
     "  v21 = iconst 20\n"
     "  ret v21\n"
     "b5:\n"
     "  v22 = iconst 10\n"
     "  ret v22\n",
     false},
    {"a load among them is not", [](graph& g) { long_test(g, 4, true); }, alone(known),
     "b0(v0: i64, v1: i64):\n"
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  jump b3(v1)\n"
     "b2:\n"
     "  v2 = iconst 5\n"
     "  jump b3(v2)\n"
     "b3(v3: i64):\n"
     "  v4 = iconst 1\n"
     "  v5 = iconst 6\n"
     "  v6 = add v3, v4\n"
     "  v7 = load.i64 v0\n"
     "  v8 = eq v6, v5\n"
     "  branch v8, b5, b4\n"
     "b4:\n"
     "  v9 = iconst 20\n"
     "  ret v9\n"
     "b5:\n"
     "  v10 = iconst 10\n"
     "  ret v10\n",
     false},
    {"two tests of one body are both decided, past a test of a value of another block",
     [](graph& g) {
       uint32_t b1, b2, first;
       into_join(g, b1, b2, first);
       g.jump(b1, first, {g.word(b1, 1)});
       g.jump(b2, first, {g.y});
       uint32_t p = g.param(first);
       uint32_t left = g.block(), right = g.block(), second = g.block();
       g.branch(first, g.with(first, op::eq, p, 1), left, right);
       g.jump(left, second, {g.word(left, 5)});
       uint32_t elsewhere = g.block(), ten = g.returns(10), twenty = g.returns(20);
       // This test of x hangs on nothing that its block is handed, so no edge into `right` decides
       // it, and the pass has to go on to the tests after it. Of the three ways into `second`, the
       // one from `left` alone brings a constant: 5 == 5, which leads to the block returning 10.
       g.branch(right, g.x, elsewhere, second, {}, {g.y});
       g.jump(elsewhere, second, {g.x});
       uint32_t q = g.param(second);
       g.branch(second, g.with(second, op::eq, q, 5), ten, twenty);
     },
     alone(known),
     "b0(v0: i64, v1: i64):\n"
     "  branch v0, b7, b1\n"
     "b1:\n"
     "  jump b2(v1)\n"
     "b2(v2: i64):\n"
     "  v3 = iconst 1\n"
     "  v4 = eq v2, v3\n"
     "  branch v4, b8, b3\n"
     "b3:\n"
     "  branch v0, b4, b5(v1)\n"
     "b4:\n"
     "  jump b5(v0)\n"
     "b5(v5: i64):\n"
     "  v6 = iconst 5\n"
     "  v7 = eq v5, v6\n"
     "  branch v7, b9, b6\n"
     "b6:\n"
     "  v8 = iconst 20\n"
     "  ret v8\n"
     "b7:\n"
     "  v9 = iconst 1\n"
     "  jump b8\n"
     "b8:\n"
     "  v10 = iconst 5\n"
     "  jump b9\n"
     "b9:\n"
     "  v11 = iconst 10\n"
     "  ret v11\n",
     true},
};

TEST(ControlFlow, EdgeCasesOfTheTable) {
  for (const row& r : rows) expect_row(r);
}

}  // namespace

namespace {

// Twenty tests of a parameter in a row, each passing it on to the next; the
// entry passes 1 to the last. Each round merges one test into the entry,
// where the next round folds it, and threads the entry past the next, so
// the eighth round still changes the body and leaves a block unreached.
TEST(ControlFlow, EightRoundsEndWithUnreachedBlocksDropped) {
  ci::scratch_scope scope;
  graph g;
  uint32_t done = g.block(), other = g.block();
  g.ret(done, {g.x});
  g.ret(other, {g.y});
  uint32_t next = done;
  // The row of tests is built from its far end: the first one made leaves for `done`, and each
  // later one points to the test made before it. After the loop `next` is the test the entry has
  // to enter.
  for (int level = 0; level < 20; ++level) {
    uint32_t test = g.block();
    uint32_t p = g.param(test);
    if (next == done) {
      g.branch(test, p, done, other);
    } else {
      // p goes along the first edge alone, since `other` takes no parameter. The entry passes 1,
      // so the way through the tests always follows the first edges to `done`, which returns x,
      // however many of them have been folded.
      g.branch(test, p, next, other, {p});
    }
    next = test;
  }
  g.jump(0, next, {g.word(0, 1)});
  ASSERT_EQ(g.c.verify(), std::vector<std::string>{});

  // The eighth round still changed the body: a run after it has more to do.
  bool settled = true;
  EXPECT_TRUE(g.c.clean_control(settled));
  // `settled` is set to true ahead of the call, so this holds only if the clean-up itself wrote
  // false.
  EXPECT_FALSE(settled);
  // The verifier wants every block reached, so this also shows that the last round's leftovers
  // were dropped even though the rounds ended on their limit and not because nothing was left to
  // do.
  EXPECT_EQ(g.c.verify(), std::vector<std::string>{});
  EXPECT_EQ(link_problems(g.c), std::vector<std::string>{});
  // Four tests are left, each of the constant its parameter only ever got.
  EXPECT_EQ(g.c.print(),
            "b0(v0: i64, v1: i64):\n"
            "  v2 = iconst 1\n"
            "  branch v2, b1, b5\n"
            "b1:\n"
            "  branch v2, b2, b5\n"
            "b2:\n"
            "  branch v2, b3, b5\n"
            "b3:\n"
            "  branch v2, b4, b5\n"
            "b4:\n"
            "  branch v2, b6, b5\n"
            "b5:\n"
            "  ret v1\n"
            "b6:\n"
            "  ret v0\n");
}

// A loop header whose parameter only ever gets 1 besides itself, and which
// tests it after more work than threading looks through: the rounds leave
// it, the lone parameter goes after them, and the test becomes one of a
// constant that only another run folds. So that run does not settle; the
// run after the fold, which leaves nothing, does.
TEST(ControlFlow, SettlesOnlyWhenAnotherRunWouldFindNothing) {
  ci::scratch_scope scope;
  graph g;
  uint32_t header = g.block(), again = g.block(), done = g.block();
  uint32_t p = g.param(header);
  // Twenty adds that nothing reads, more than the 16 instructions the table shows threading to
  // accept. Without them the entry's edge could be decided at once.
  for (int k = 0; k < 20; ++k) g.bin(header, op::add, g.x, g.y);
  g.branch(header, p, again, done);
  // The back edge hands p its own value, so 1 from the entry is the one other value it can have.
  // That makes p a constant in effect, although two edges enter the header.
  g.jump(again, header, {p});
  g.ret(done, {g.x});
  g.jump(0, header, {g.word(0, 1)});
  ASSERT_EQ(g.c.verify(), std::vector<std::string>{});

  bool settled = true;
  EXPECT_TRUE(g.c.clean_control(settled));
  EXPECT_FALSE(settled);
  // The test must still be there after the first run. If that run had folded it too, the false in
  // `settled` would tell nothing about work left over.
  EXPECT_NE(g.c.print().find("branch"), std::string::npos) << g.c.print();

  EXPECT_TRUE(g.c.clean_control(settled));
  EXPECT_EQ(g.c.print().find("branch"), std::string::npos) << g.c.print();
  EXPECT_TRUE(settled);
  const std::string second = g.c.print();
  // A third run has to report no change and print the same text, which backs up what the second
  // run claimed by setting `settled`.
  EXPECT_FALSE(g.c.clean_control(settled));
  EXPECT_EQ(g.c.print(), second);
  EXPECT_EQ(g.c.verify(), std::vector<std::string>{});
  EXPECT_EQ(link_problems(g.c), std::vector<std::string>{});
}

}  // namespace

namespace {

// Makes a debug binding that ties `value` to a place: `after` is the index of the instruction it
// follows within `block`, and 0 stands for the block's start. A block of `none_id` ties it to no
// block. The fields not set here keep their defaults.
ci::binding bound(uint32_t block, uint32_t after, uint32_t value) {
  ci::binding b;
  b.block = block;
  b.after = after;
  b.value = value;
  return b;
}

// Debug bindings move with their code: into the block a block merged into,
// at the place its start now has there, the value of a parameter read as
// its argument; and to the parameter that takes a bypassed block's value.
// Merging and threading take blocks out of the graph without moving the
// rest, so the order kept before them is still kept after, and right.
TEST(ControlFlow, MergingAndThreadingKeepTheBlockOrder) {
  ci::scratch_scope scope;
  graph g;
  // b0 -> b1 -> b2, which branches to b3 (a lone jump to b5) and b4; b4
  // jumps to b5 too, and b5 loops back to b2 or returns from b6.
  uint32_t b1 = g.block(), b2 = g.block(), b3 = g.block(), b4 = g.block(), b5 = g.block(), b6 = g.block();
  g.jump(0, b1);
  uint32_t sum = g.with(b1, op::add, g.x, 1);
  g.jump(b1, b2);
  g.branch(b2, g.y, b3, b4);
  g.jump(b3, b5);
  // Nothing reads this product. It is there so that b4 holds more than a jump and isn't bypassed
  // the way b3 is.
  g.with(b4, op::mul, sum, 3);
  g.jump(b4, b5);
  g.branch(b5, g.x, b2, b6);
  g.ret(b6, {sum});
  ASSERT_EQ(g.c.verify(), std::vector<std::string>{});
  (void)g.c.block_dominators();
  EXPECT_TRUE(g.c.merge_blocks());
  EXPECT_TRUE(g.c.order_kept);
  // The order survives a merge by leaving out the merged block, but the dominators don't: b2 was
  // dominated directly by b1, which is now part of the entry. They must be forgotten, not kept
  // with a block that is gone.
  EXPECT_FALSE(g.c.idom_kept);
  EXPECT_EQ(kept_order_problems(g.c), std::vector<std::string>{});
  auto counts = ci::scratch_list<uint32_t>();
  EXPECT_TRUE(g.c.thread_jumps(counts));
  EXPECT_TRUE(g.c.order_kept);
  EXPECT_EQ(kept_order_problems(g.c), std::vector<std::string>{});
  // The kept numbers are looked up by block id, and ids don't shift when blocks leave the graph.
  // So b1, merged into the entry, and b3, bypassed as a lone jump, are still valid to look up and
  // must read as having no number.
  EXPECT_EQ(g.c.kept_number[b1], ci::none_id);
  EXPECT_EQ(g.c.kept_number[b3], ci::none_id);
  // Seven blocks to begin with, the entry included, less the merged b1 and the bypassed b3.
  EXPECT_EQ(g.c.kept_order.size(), 5u);
  g.c.drop_unreached();
  EXPECT_EQ(g.c.verify(), std::vector<std::string>{});
}

TEST(ControlFlow, SelectsKeepTheBlockOrderWhereTheWalkStaysTheSame) {
  {
    SCOPED_TRACE("a branch whose edges both enter one block");
    ci::scratch_scope scope;
    graph g;
    // b0 -> b2, a loop head entered from b0 twice and from b3; b2 branches
    // to b3 and b4.
    uint32_t b1 = g.block(), b2 = g.block(), b3 = g.block(), b4 = g.block();
    g.jump(0, b1);
    g.branch(b1, g.x, b2, b2, {g.x}, {g.y});
    uint32_t p = g.param(b2);
    g.branch(b2, p, b3, b4);
    g.jump(b3, b2, {g.y});
    g.ret(b4, {p});
    ASSERT_EQ(g.c.verify(), std::vector<std::string>{});
    (void)g.c.block_dominators();
    EXPECT_TRUE(g.c.form_selects());
    EXPECT_TRUE(g.c.order_kept);
    EXPECT_EQ(kept_order_problems(g.c), std::vector<std::string>{});
    // The branch in b1 turns into a select of x and y and a jump. An edge goes but no block does,
    // so all five blocks keep their places in the walk.
    EXPECT_EQ(g.c.kept_order.size(), 5u);
    EXPECT_EQ(g.c.verify(), std::vector<std::string>{});
  }
  // Arms hoisted and dropped, which the walk no longer takes: the order is
  // kept less them.
  const std::function<void(graph&)> hoisted[] = {
      [](graph& g) { diamond(g, 1, 1, op::add); },
      [](graph& g) { triangle(g, true); },
      [](graph& g) { triangle(g, false); },
  };
  for (const auto& build : hoisted) {
    ci::scratch_scope scope;
    graph g;
    build(g);
    ASSERT_EQ(g.c.verify(), std::vector<std::string>{});
    (void)g.c.block_dominators();
    // Four blocks for the diamond and three for a triangle. The arms are hoisted into the entry
    // and must leave the kept order straight away, before `drop_unreached` is called, hence the
    // check for a smaller size ahead of it.
    const size_t before = g.c.kept_order.size();
    EXPECT_TRUE(g.c.form_selects());
    EXPECT_TRUE(g.c.order_kept);
    EXPECT_EQ(kept_order_problems(g.c), std::vector<std::string>{});
    EXPECT_LT(g.c.kept_order.size(), before);
    EXPECT_EQ(g.c.print().find("branch"), std::string::npos) << g.c.print();
    g.c.drop_unreached();
    EXPECT_EQ(g.c.verify(), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("an arm copied, which the walk now takes later");
    ci::scratch_scope scope;
    graph g;
    // b0 branches on x to b1 and b2; b1 holds a constant and jumps to b2,
    // which loops through b3 back to b1 or returns from b4.
    uint32_t b1 = g.block(), b2 = g.block(), b3 = g.block(), b4 = g.block();
    g.branch(0, g.x, b1, b2, {}, {g.y});
    // b1 is entered from b0 and again from b3. Its constant can be copied into the entry for a
    // select of 5 and y, but the block has to stay for the loop, unlike an arm with a single
    // entry.
    g.jump(b1, b2, {g.word(b1, 5)});
    uint32_t p = g.param(b2);
    g.branch(b2, p, b3, b4);
    g.jump(b3, b1);
    g.ret(b4, {p});
    ASSERT_EQ(g.c.verify(), std::vector<std::string>{});
    (void)g.c.block_dominators();
    EXPECT_TRUE(g.c.form_selects());
    EXPECT_FALSE(g.c.blocks[b1].gone);
    // This holds whether the pass updated the kept order or forgot it; a stale one is what it
    // rules out. The next line then makes sure an order is there to compare.
    EXPECT_EQ(kept_order_problems(g.c), std::vector<std::string>{});
    g.c.keep_order();
    // Once the entry goes straight to b2, b1 is reached through b3 alone. The walk goes down the
    // first edge first and finishes b1, b3, b4, b2 and the entry; turned round, that is 0, b2, b4,
    // b3, b1. Before the change b1 came ahead of b2.
    EXPECT_EQ(g.c.kept_order, (std::vector<uint32_t>{0, b2, b4, b3, b1}));
    EXPECT_EQ(g.c.verify(), std::vector<std::string>{});
  }
}

TEST(ControlFlow, BindingsFollowTheirCode) {
  {
    SCOPED_TRACE("merged blocks");
    ci::scratch_scope scope;
    graph g;
    uint32_t b1 = g.block(), b2 = g.block();
    g.jump(0, b1);
    uint32_t sum = g.with(b1, op::add, g.x, 1);
    uint32_t product = g.bin(b1, op::mul, sum, g.y);
    g.jump(b1, b2, {product});
    uint32_t p = g.param(b2);
    g.ret(b2, {p});
    // The instruction that makes the product, noted before the merge. It is the last one left
    // ahead of b2's code once the jump between them is gone, so a binding at b2's start should
    // come to follow it.
    uint32_t made = g.c.origins[product].from;
    // One binding for each treatment: a block start that moves to the start of the entry, a
    // parameter that is replaced by its argument, and one tied to no block, which the merge must
    // pass by without looking its block up.
    g.c.bindings = {bound(b1, 0, sum), bound(b2, 0, p), bound(ci::none_id, 0, g.x)};
    ASSERT_EQ(g.c.verify(), std::vector<std::string>{});
    EXPECT_TRUE(g.c.merge_blocks());
    EXPECT_EQ(g.c.verify(), std::vector<std::string>{});
    ASSERT_EQ(g.c.bindings.size(), 3u);
    // b1 started where the entry's jump was, which was the entry's only
    // instruction; b2 after the product.
    EXPECT_EQ(g.c.bindings[0].block, 0u);
    EXPECT_EQ(g.c.bindings[0].after, 0u);
    EXPECT_EQ(g.c.bindings[0].value, sum);
    EXPECT_EQ(g.c.bindings[1].block, 0u);
    EXPECT_EQ(g.c.bindings[1].after, made);
    EXPECT_EQ(g.c.bindings[1].value, product);
    // A binding without a block has no place to move, and x is not a parameter that a merge
    // replaces, so both fields stay.
    EXPECT_EQ(g.c.bindings[2].block, ci::none_id);
    EXPECT_EQ(g.c.bindings[2].value, g.x);
  }
  {
    SCOPED_TRACE("a bypassed block's value");
    ci::scratch_scope scope;
    graph g;
    uint32_t b1, b2, test;
    into_join(g, b1, b2, test);
    g.jump(b1, test, {g.word(b1, 2)});
    g.jump(b2, test, {g.y});
    uint32_t p = g.param(test);
    uint32_t sum = g.with(test, op::add, p, 1);
    uint32_t yes = g.block(), no = g.returns(20);
    g.branch(test, g.bin(test, op::eq, sum, g.word(test, 3)), yes, no);
    // Reading the sum twice must still give the block one parameter, which the count below checks.
    // The edge with 2 is threaded here, as 2 + 1 is 3, while y still comes through `test`.
    g.ret(yes, {g.bin(yes, op::mul, sum, sum)});
    g.c.bindings = {bound(yes, 0, sum), bound(test, 0, sum)};
    ASSERT_EQ(g.c.verify(), std::vector<std::string>{});
    auto counts = ci::scratch_list<uint32_t>();
    EXPECT_TRUE(g.c.thread_known(counts));
    EXPECT_EQ(g.c.verify(), std::vector<std::string>{});
    ASSERT_EQ(g.c.blocks[yes].params.size(), 1u);
    // With a second way into `yes`, the sum no longer reaches it on every path, so the binding
    // there has to name the new parameter. The binding in `test` sits beside the code that makes
    // the sum and keeps naming it.
    EXPECT_EQ(g.c.bindings[0].value, g.c.blocks[yes].params[0]);
    EXPECT_EQ(g.c.bindings[1].value, sum);
  }
}

// Threading refuses a way into a loop from outside either through the kept
// block order or, without one, through the dominator tree: both must give
// the same verdict and the same body.
TEST(ControlFlow, LoopEntriesAreRefusedAlikeWithOrWithoutAKeptOrder) {
  // One loop to thread, with the expected verdict of `thread_known`. The same builder runs twice
  // per shape, so it must give the same ids each time; otherwise the two printed bodies couldn't
  // be compared.
  struct shape {
    const char* name;
    std::function<void(graph&)> build;
    bool changes;
    // Whether every block is reached, which the verifier asks for.
    bool reached = true;
  };
  // A loop counting up to 10 from `start`, which the entry hands it.
  auto counting_from = [](uint64_t start) {
    // `start` is captured by value because the builder runs long after the outer call has
    // returned. It settles the verdict: 0 < 10 leads into the body and is refused, while 20 < 10
    // fails and leads out. The back edge brings i + 1, which isn't known, so it is never the edge
    // that changes.
    return [start](graph& g) {
      uint32_t head = g.block(), body = g.block(), out = g.block();
      g.jump(0, head, {g.word(0, start)});
      uint32_t i = g.param(head);
      g.branch(head, g.with(head, op::lts, i, 10), body, out);
      g.jump(body, head, {g.with(body, op::add, i, 1)});
      g.ret(out, {i});
    };
  };
  // The same loop with a body of 21 blocks in a row.
  auto chain_from = [](uint64_t start) {
    return [start](graph& g) {
      uint32_t head = g.block(), out = g.block(), at = g.block();
      g.jump(0, head, {g.word(0, start)});
      uint32_t i = g.param(head);
      g.branch(head, g.with(head, op::lts, i, 10), at, out);
      // The first block plus 20 more make 21, each entered by the one before. Following the body
      // back from the header thus takes many steps, and the answer has to be the same as for a
      // body of one block.
      for (int k = 0; k < 20; ++k) {
        uint32_t next = g.block();
        g.jump(at, next);
        at = next;
      }
      g.jump(at, head, {g.with(at, op::add, i, 1)});
      g.ret(out, {i});
    };
  };
  const shape shapes[] = {
      {"the entry's way enters the loop body", counting_from(0), false},
      {"the body branches and joins before the back edge",
       [](graph& g) {
         uint32_t head = g.block(), body = g.block(), left = g.block(), right = g.block(), latch = g.block(),
                  out = g.block();
         g.jump(0, head, {g.word(0, 0)});
         uint32_t i = g.param(head);
         g.branch(head, g.with(head, op::lts, i, 10), body, out);
         // The body splits and meets again at `latch`, so the way back from the header to `body`
         // forks, with i + 1 on one side and i + 2 on the other. Neither is known, and the entry's
         // 0 is again the one value that decides the test.
         g.branch(body, g.x, left, right);
         g.jump(left, latch, {g.with(left, op::add, i, 1)});
         g.jump(right, latch, {g.with(right, op::add, i, 2)});
         uint32_t next = g.param(latch);
         g.jump(latch, head, {next});
         g.ret(out, {i});
       },
       false},
      {"the body is a chain of more blocks than a short walk lists", chain_from(0), false},
      {"the entry's way leaves a long chain of a loop at once", chain_from(20), true},
      {"the entry's way leaves the loop at once", counting_from(20), true},
      {"the body is entered from outside too",
       [](graph& g) {
         uint32_t start = g.block(), head = g.block(), body = g.block(), out = g.block();
         // The entry can reach `body` without passing `head`, so the loop has a way in from
         // outside before threading starts. Sending the edge with 0 to `body` as well gives it no
         // new kind of entry, and it is taken.
         g.branch(0, g.x, start, body);
         g.jump(start, head, {g.word(start, 0)});
         uint32_t i = g.param(head);
         g.branch(head, g.with(head, op::lts, i, 10), body, out);
         g.jump(body, head, {g.y});
         g.ret(out, {i});
       },
       true},
      {"a loop the entry does not reach",
       [](graph& g) {
         // No edge leads here from the entry, so neither a walk from it nor a dominator tree
         // rooted there covers these blocks. The loop hangs together by itself, with `lost` as
         // both its way in and its exit, and the edge with 0 has to be refused all the same.
         uint32_t lost = g.block(), head = g.block(), body = g.block();
         g.ret(0, {g.x});
         g.jump(lost, head, {g.word(lost, 0)});
         uint32_t i = g.param(head);
         g.branch(head, g.with(head, op::lts, i, 10), body, lost);
         g.jump(body, head, {g.with(body, op::add, i, 1)});
       },
       false, false},
  };
  for (const shape& s : shapes) {
    SCOPED_TRACE(s.name);
    ci::scratch_scope scope;
    graph kept, unkept;
    s.build(kept);
    s.build(unkept);
    // An assertion here ends the whole test, not just one shape. The loop the entry doesn't reach
    // would fail it by design, so it is left out and is verified only at the end, after its blocks
    // have been dropped.
    if (s.reached) {
      ASSERT_EQ(kept.c.verify(), std::vector<std::string>{});
    }
    // The two bodies are alike up to here. One gets its block order computed and kept, the other
    // has it forgotten, and that decides which of the two checks for loop entries threading uses.
    kept.c.keep_order();
    unkept.c.forget_order();
    auto kept_counts = ci::scratch_list<uint32_t>();
    auto unkept_counts = ci::scratch_list<uint32_t>();
    EXPECT_EQ(kept.c.thread_known(kept_counts), s.changes);
    EXPECT_EQ(unkept.c.thread_known(unkept_counts), s.changes);
    // Equal flags alone could hide that different edges were moved. The texts are compared before
    // any unreached block is dropped, so they show what threading did by itself, and one of the
    // two bodies is enough for the verifier afterwards.
    EXPECT_EQ(kept.c.print(), unkept.c.print());
    // A way threaded past the loop leaves it unreached, as the next round
    // finds.
    kept.c.drop_unreached();
    EXPECT_EQ(kept.c.verify(), std::vector<std::string>{});
  }
}

}  // namespace
