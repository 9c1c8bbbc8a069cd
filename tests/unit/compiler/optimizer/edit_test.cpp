/*
 * Builds small bodies block by block and checks that edits leave operands, edge arguments, block
 * chains, predecessor lists and the kept block order consistent. Values and instructions are
 * numbered apart: an instruction leads to its value through `result`, a value back through
 * `origins[v].from`, and 0 ends a chain. A rewrite collects replacements and removals beside the
 * body, which stays as it was until `apply`; the other edits act at once. Tests that use a rewrite
 * or use counts hold a scratch scope open meanwhile.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "compiler/intermediate/code.h"

namespace ci = compiler::intermediate;
using ci::op;
using ci::vt;

namespace {

vt word[1] = {vt::word};

// `append` gives the instruction's number; the helper goes on to its `result`, since operands name
// values.
uint32_t constant(ci::code& c, uint32_t b, uint64_t v) { return c.insts[c.append(b, op::iconst, {}, word, 0, v, 0)].result; }
uint32_t binary(ci::code& c, uint32_t b, op kind, uint32_t x, uint32_t y) {
  uint32_t operands[2] = {x, y};
  return c.insts[c.append(b, kind, operands, word, 0, 0, 0)].result;
}
// An edge is made for an instruction that already exists, so the jump is appended first and its
// `aux` set afterwards. Returns the edge, not the instruction.
uint32_t jump(ci::code& c, uint32_t from, uint32_t to, std::initializer_list<uint32_t> args = {}) {
  uint32_t i = c.append(from, op::jump, {}, {}, 0, 0, 0);
  uint32_t e = c.add_edge(i, to);
  c.insts[i].aux = e;
  for (uint32_t a : args) c.edges[e].args.append(a);
  return e;
}
// Lists what is still linked into a block; a removed instruction is missing here although its
// record stays in `insts`.
std::vector<uint32_t> chain(const ci::code& c, uint32_t b) {
  std::vector<uint32_t> out;
  for (uint32_t i = c.blocks[b].first; i != 0; i = c.insts[i].next) out.push_back(i);
  return out;
}
std::vector<uint32_t> list(const ci::ids& v) { return {v.begin(), v.end()}; }

TEST(Rewrite, ReplacementsChainAndNeverCloseACycle) {
  ci::code c;
  ci::scratch_scope scope;
  uint32_t x = c.add_param(0, vt::word), y = c.add_param(0, vt::word);
  uint32_t a = binary(c, 0, op::add, x, y), b = binary(c, 0, op::sub, a, x);
  uint32_t join = c.add_block();
  c.add_param(join, vt::word);
  uint32_t e = jump(c, 0, join, {b});
  uint32_t user = c.append(join, op::release, std::array<uint32_t, 1>{a}, {}, 0, 0, 0);
  // A binding is a third place that names a value, beside operands and edge arguments; `apply` has
  // to reach all three.
  c.bindings.push_back({0, 0, b, 0, 0, vt::none, 0});

  ci::rewrite edit;
  edit.replace(a, a);
  EXPECT_FALSE(edit.changed);
  edit.replace(a, b);
  edit.replace(b, x);
  EXPECT_TRUE(edit.changed);
  // b would read as a, whose chain already ends at b.
  ci::rewrite closed;
  closed.replace(a, b);
  // Cleared by hand, so that a refused second replacement shows as `changed` staying false.
  closed.changed = false;
  closed.replace(b, a);
  EXPECT_FALSE(closed.changed);
  EXPECT_EQ(closed.resolve(b), b);

  EXPECT_EQ(edit.resolve(a), x);
  c.apply(edit);
  EXPECT_EQ(c.arg(user, 0), x);
  EXPECT_EQ(list(c.edges[e].args), std::vector<uint32_t>{x});
  EXPECT_EQ(c.bindings[0].value, x);
}

TEST(Rewrite, AnInstructionStaysWhenItsResultCannotBeForwarded) {
  ci::code c;
  ci::scratch_scope scope;
  uint32_t x = c.add_param(0, vt::word);
  uint32_t a = binary(c, 0, op::add, x, x), b = binary(c, 0, op::sub, x, x);
  uint32_t ia = c.origins[a].from, ib = c.origins[b].from;
  ci::rewrite edit;
  edit.replace(x, a);
  // a reading as x would close the cycle x, a: a is still read, so it stays.
  c.forward_to(ia, x, edit);
  EXPECT_EQ(edit.resolve(a), a);
  EXPECT_FALSE(edit.is_removed(ia));
  // Forwarding a to itself records nothing either, and removing the instruction would leave the
  // readers of a without the one that computes it.
  c.forward_to(ia, a, edit);
  EXPECT_FALSE(edit.is_removed(ia));
  c.forward_to(ib, a, edit);
  EXPECT_EQ(edit.resolve(b), a);
  EXPECT_TRUE(edit.is_removed(ib));
}

TEST(Rewrite, AChainEndsAfterAMillionSteps) {
  ci::scratch_scope scope;
  ci::rewrite edit;
  // The chain from 1 to n is four steps longer than the bound, so resolving 1 stops four values
  // short of n instead of reaching its end.
  const uint32_t n = ci::step_bound + 5;
  for (uint32_t v = 1; v < n; ++v) edit.replace(v, v + 1);
  EXPECT_EQ(edit.resolve(1), 1 + ci::step_bound);
  EXPECT_EQ(edit.resolve(n - 1), n);
}

TEST(Rewrite, GrownTablesHoldOnlyWhatWasRecorded) {
  ci::scratch_scope scope;
  // Values and instructions come in no set order, some within the room
  // reserved ahead and some past it, on scratch memory left dirty.
  const uint32_t order[] = {5, 3, 70, 71, 140, 139, 1000, 2, 4096, 4097, 60};
  // With room for 100, the entries 5, 3, 70 and 71 fit and 140 is the first past it. The later 2
  // and 60 land in tables that larger numbers have already grown.
  for (const size_t room : {size_t(0), size_t(100)}) {
    {
      ci::scratch_scope dirty;
      // Fills scratch memory with ones and gives it back when the scope ends, so the tables made
      // next may lie on it. An entry left uncleared by growth would then read as replaced or
      // removed.
      auto junk = ci::scratch_list<uint32_t>(1 << 15, 0xFFFFFFFFu);
    }
    ci::rewrite edit;
    edit.forward.reserve(room);
    edit.removed.reserve(room);
    // 0 marks a value with no replacement. The targets start at 10002, past every number in
    // `order`, so no entry leads on to another.
    std::vector<uint32_t> expected(5000, 0);
    for (uint32_t v : order) {
      edit.replace(v, v + 10000);
      edit.remove(v);
      expected[v] = v + 10000;
    }
    ASSERT_GT(edit.forward.size(), 4097u);
    ASSERT_GT(edit.removed.size(), 4097u);
    for (uint32_t v = 0; v < expected.size(); ++v) {
      EXPECT_EQ(edit.resolve(v), expected[v] != 0 ? expected[v] : v) << "room " << room << ", value " << v;
      EXPECT_EQ(edit.is_removed(v), expected[v] != 0) << "room " << room << ", instruction " << v;
    }
  }
}

TEST(Rewrite, TakingOutWithoutReplacements) {
  ci::code c;
  ci::scratch_scope scope;
  uint32_t k = constant(c, 0, 1);
  uint32_t other = c.add_block();
  uint32_t first = c.insts[c.append(other, op::iconst, {}, word, 0, 2, 0)].result;
  uint32_t second = c.insts[c.append(other, op::iconst, {}, word, 0, 3, 0)].result;
  ci::rewrite edit;
  edit.remove(c.origins[first].from);
  edit.remove(c.origins[second].from);
  EXPECT_TRUE(edit.forward.empty());
  c.apply(edit);
  EXPECT_EQ(c.blocks[other].first, 0u);
  EXPECT_EQ(c.blocks[other].last, 0u);
  EXPECT_EQ(chain(c, 0), std::vector<uint32_t>{c.origins[k].from});
  // A taken-out instruction keeps its record.
  EXPECT_EQ(c.insts[c.origins[second].from].imm, 3u);
}

TEST(Rewrite, TakingOutKeepsWhatFollowsTheLastToGo) {
  struct taking {
    std::vector<uint32_t> gone;  // places in the block of six
    bool stale;                  // also flag one already out of the chain
  };
  const taking cases[] = {
      {{0}, false},    {{5}, false}, {{2}, false},   {{1, 3}, false}, {{0, 1, 2, 3, 4, 5}, false},
      {{4, 5}, false}, {{2}, true},  {{0, 5}, true}, {{}, true},      {{3, 0}, false},
  };
  for (const taking& t : cases) {
    ci::code c;
    ci::scratch_scope scope;
    constant(c, 0, 9);
    uint32_t b = c.add_block();
    std::vector<uint32_t> placed;
    for (uint64_t k = 0; k < 6; ++k) placed.push_back(c.origins[constant(c, b, k)].from);
    // One taken out before, its record still naming the block.
    uint32_t out = c.origins[constant(c, b, 7)].from;
    ci::rewrite earlier;
    earlier.remove(out);
    c.apply(earlier);
    ASSERT_EQ(c.insts[out].block, b);

    ci::rewrite edit;
    std::vector<uint32_t> kept = placed;
    for (uint32_t k : t.gone) {
      edit.remove(placed[k]);
      std::erase(kept, placed[k]);
    }
    // This flag's record names b, but the instruction is not in b's chain. Counting flags by block
    // gives one too many here, so taking out must also stop at the end of the chain.
    if (t.stale) edit.remove(out);
    c.apply(edit);
    EXPECT_EQ(chain(c, b), kept);
    EXPECT_EQ(c.blocks[b].first, kept.empty() ? 0u : kept.front());
    EXPECT_EQ(c.blocks[b].last, kept.empty() ? 0u : kept.back());
    EXPECT_EQ(chain(c, 0).size(), 1u);
  }
}

TEST(Rewrite, TakingOutOfManyBlocks) {
  // More blocks than are counted on the stack, some losing every instruction.
  ci::code c;
  ci::scratch_scope scope;
  std::vector<std::vector<uint32_t>> kept(300);
  ci::rewrite edit;
  for (uint32_t b = 0; b < kept.size(); ++b) {
    if (b != 0) c.add_block();
    for (uint64_t k = 0; k < 3; ++k) {
      uint32_t i = c.origins[constant(c, b, k)].from;
      // (b + k) % 3 is 0 for one k in each block, so every block loses at least one instruction:
      // b1 loses k = 2 and keeps 0 and 1. Blocks divisible by 7, b0 among them, lose all three.
      if ((b + k) % 3 == 0 || b % 7 == 0) {
        edit.remove(i);
      } else {
        kept[b].push_back(i);
      }
    }
  }
  c.apply(edit);
  for (uint32_t b = 0; b < kept.size(); ++b) {
    EXPECT_EQ(chain(c, b), kept[b]) << "b" << b;
    EXPECT_EQ(c.blocks[b].last, kept[b].empty() ? 0u : kept[b].back()) << "b" << b;
  }
}

TEST(Edit, BecomeReusesOrGrowsTheOperandRun) {
  ci::code c;
  ci::scratch_scope scope;
  uint32_t x = c.add_param(0, vt::word), y = c.add_param(0, vt::word);
  binary(c, 0, op::add, x, y);
  uint32_t result = binary(c, 0, op::sub, y, x);
  uint32_t s = c.origins[result].from;
  uint32_t run = c.insts[s].args;
  // One operand fits in the run of two and is written in place: the body's list goes from x, y, y,
  // x to x, y, x, x.
  c.become(s, op::neg, std::array<uint32_t, 1>{x}, 0, 0);
  EXPECT_EQ(c.insts[s].args, run);
  EXPECT_EQ(c.insts[s].argc, 1u);
  // Three operands read from the body's own list, which grows under them.
  c.operands.shrink_to_fit();
  size_t end = c.operands.size();
  // The first three of that list, x, y, x, do not fit in the old run and go to the end. Growing a
  // full list moves it, so the operands must be saved first or the span would dangle.
  c.become(s, op::select, std::span<const uint32_t>(c.operands.data(), 3), 0, 0);
  EXPECT_EQ(c.insts[s].args, end);
  EXPECT_EQ(c.operands.size(), end + 3);
  EXPECT_EQ(std::vector<uint32_t>(c.args_of(s).begin(), c.args_of(s).end()), (std::vector<uint32_t>{x, y, x}));
  EXPECT_EQ(c.insts[s].kind, op::select);
  EXPECT_EQ(c.insts[s].result, result);
}

TEST(Edit, NeverZero) {
  ci::code c;
  ci::scratch_scope scope;
  uint32_t x = c.add_param(0, vt::word);
  uint32_t cell = c.insts[c.append(0, op::cell, {}, word, c.add_cell(8, 8, ci::ck::local, 0), 0, 0)].result;
  uint32_t plus = cell;
  std::vector<uint32_t> steps;
  for (int k = 0; k < 8; ++k) {
    plus = binary(c, 0, op::add, plus, constant(c, 0, 16));
    steps.push_back(plus);
  }
  // True means proven not zero; false means that no proof was found, as for the parameter x.
  EXPECT_TRUE(c.never_zero(cell));
  EXPECT_TRUE(c.never_zero(steps[0]));
  // `steps[k]` lies k + 1 additions from the cell. The proof follows such a chain only so far: the
  // eighth addition is refused although it adds the same 16.
  EXPECT_TRUE(c.never_zero(steps[6]));   // seven additions
  EXPECT_FALSE(c.never_zero(steps[7]));  // eight
  // An unknown addend could carry the sum round to zero. A constant as large as 2^32 is not
  // accepted either.
  EXPECT_FALSE(c.never_zero(binary(c, 0, op::add, cell, x)));
  EXPECT_FALSE(c.never_zero(binary(c, 0, op::add, cell, constant(c, 0, uint64_t(1) << 32))));
  EXPECT_TRUE(c.never_zero(constant(c, 0, 7)));
  EXPECT_FALSE(c.never_zero(constant(c, 0, 0)));
  EXPECT_FALSE(c.never_zero(x));
  EXPECT_FALSE(c.never_zero(0));
}

TEST(Edit, ConstantsAndLinks) {
  ci::code c;
  ci::scratch_scope scope;
  uint32_t x = c.add_param(0, vt::word);
  uint32_t a = c.origins[binary(c, 0, op::add, x, x)].from;
  uint32_t last = c.append(0, op::ret, {}, {}, 0, 0, 0);

  ci::zero_values zeros;
  uint32_t zero = zeros.of(c, vt::real);
  size_t made = c.insts.size();
  // The second request must return the value made by the first; an unchanged `insts` shows that
  // nothing was added.
  EXPECT_EQ(zeros.of(c, vt::real), zero);
  EXPECT_EQ(c.insts.size(), made);
  EXPECT_EQ(c.blocks[0].first, c.origins[zero].from);
  EXPECT_EQ(c.insts[c.origins[zero].from].kind, op::fconst);
  EXPECT_EQ(c.insts[c.origins[zeros.of(c, vt::v128)].from].kind, op::vzero);
  EXPECT_EQ(c.type_of(zeros.of(c, vt::v128)), vt::v128);

  uint32_t before = c.detached(op::neg, std::array<uint32_t, 1>{x}, word, 0, 0, 77, 2);
  EXPECT_EQ(c.insts[before].next, 0u);
  EXPECT_EQ(c.site_of(before), 2u);
  c.link_before(before, a);
  uint32_t after = c.detached(op::unreachable, {}, {}, 0, 0, 0, 0);
  c.link_after(after, last);
  EXPECT_EQ(c.blocks[0].last, after);
  EXPECT_EQ(c.before(a), before);
  EXPECT_EQ(c.before(c.blocks[0].first), 0u);
  // The `add`, the `ret`, two zeros, the `neg` and the `unreachable`: the v128 zero was asked for
  // twice above but made once.
  EXPECT_EQ(c.size(), 6u);

  c.become_word(a, 9);
  EXPECT_EQ(c.word_constant(c.insts[a].result), 9u);
  EXPECT_EQ(c.constant_kind(zero).kind, vt::real);
  EXPECT_EQ(c.constant_kind(x).kind, vt::none);
  EXPECT_EQ(c.cell_of(x), ci::none_id);
}

TEST(Edit, BeforeFindsThePredecessorInBlocksOfEveryLength) {
  for (uint32_t length = 1; length <= 5; ++length) {
    ci::code c;
    ci::scratch_scope scope;
    constant(c, 0, 9);
    uint32_t b = c.add_block();
    std::vector<uint32_t> placed;
    for (uint64_t k = 0; k < length; ++k) placed.push_back(c.origins[constant(c, b, k)].from);
    // Taken out, its record still naming the block: the walk runs to the end.
    uint32_t out = c.origins[constant(c, b, 7)].from;
    ci::rewrite edit;
    edit.remove(out);
    c.apply(edit);
    SCOPED_TRACE(length);
    for (uint32_t k = 0; k < length; ++k) EXPECT_EQ(c.before(placed[k]), k == 0 ? 0u : placed[k - 1]);
    // The walk does not meet `out`, so the answer is the last instruction passed. A nonzero answer
    // is no sign that the instruction is still linked.
    EXPECT_EQ(c.before(out), placed.back());
  }
}

TEST(Edit, UseCountsReadOperandsAndEdgeArguments) {
  ci::code c;
  ci::scratch_scope scope;
  uint32_t x = c.add_param(0, vt::word);
  uint32_t s = binary(c, 0, op::add, x, x);
  uint32_t join = c.add_block();
  c.add_param(join, vt::word);
  jump(c, 0, join, {s});
  uint32_t gone = c.add_block();
  binary(c, gone, op::add, s, s);
  // Marking the block gone is enough to leave out its reads: with them s would count 3, not 1.
  c.blocks[gone].gone = true;
  auto counts = c.use_counts();
  EXPECT_EQ(counts[x], 2u);
  EXPECT_EQ(counts[s], 1u);
}

TEST(Edit, UseCountsReadEveryOperandWhateverTheirNumber) {
  // Reads of one value and a second one, with one past the table among
  // them, for every number of operands up to a long call's.
  for (uint32_t width = 1; width <= 6; ++width) {
    ci::code c;
    ci::scratch_scope scope;
    uint32_t x = c.add_param(0, vt::word), y = c.add_param(0, vt::word);
    // For width 4 the reads are x, 1000, x, y, so x counts 2; for width 1, y takes the only place
    // and x counts 0. From width 3 on, place 1 is not the last, so 1000 does not overwrite y.
    std::vector<uint32_t> reads(width, x);
    reads.back() = y;
    if (width >= 3) reads[1] = 1000;
    c.append(0, op::call, reads, {}, 0, 0, 0);
    auto counts = c.use_counts();
    SCOPED_TRACE(width);
    ASSERT_EQ(counts.size(), c.origins.size());
    EXPECT_EQ(counts[y], 1u);
    EXPECT_EQ(counts[x], width == 1 ? 0u : width >= 3 ? width - 2 : width - 1);
  }
}

TEST(Edit, UseCountsReadEveryEdgeOfABranchOrSwitch) {
  ci::code c;
  ci::scratch_scope scope;
  uint32_t x = c.add_param(0, vt::word), y = c.add_param(0, vt::word);
  uint32_t mid = c.add_block(), join = c.add_block();
  c.add_param(join, vt::word);
  uint32_t br = c.append(0, op::branch, std::array<uint32_t, 1>{x}, {}, 0, 0, 0);
  // `aux` holds the first edge and the others follow it by number, so the edges of one instruction
  // are added back to back.
  uint32_t one = c.add_edge(br, mid), two = c.add_edge(br, join);
  c.insts[br].aux = one;
  c.edges[two].args.append(y);
  // Three ways out of `mid`, the first without arguments; a value past the
  // table is not counted.
  uint32_t sw = c.append(mid, op::switch_, std::array<uint32_t, 1>{y}, {}, 0, 3, 0);
  // The 3 given with the switch is its number of ways and matches the edges added here, `first` to
  // `first + 2`.
  uint32_t first = c.add_edge(sw, join);
  c.add_edge(sw, join);
  c.add_edge(sw, join);
  c.insts[sw].aux = first;
  c.edges[first + 1].args.append(y);
  c.edges[first + 2].args.append(x);
  c.edges[first + 2].args.append(1000);
  auto counts = c.use_counts();
  EXPECT_EQ(counts.size(), c.origins.size());
  EXPECT_EQ(counts[x], 2u);  // the branch's test and the last way's argument
  EXPECT_EQ(counts[y], 3u);  // the switch's subject and an argument on each kind of edge
}

TEST(Edit, SwapsAndDropsOfEdges) {
  // Two edges into one block: the arguments change places, the preds stay.
  {
    ci::code c;
    uint32_t x = c.add_param(0, vt::word), y = c.add_param(0, vt::word);
    uint32_t join = c.add_block();
    c.add_param(join, vt::word);
    uint32_t br = c.append(0, op::branch, std::array<uint32_t, 1>{x}, {}, 0, 0, 0);
    uint32_t one = c.add_edge(br, join), two = c.add_edge(br, join);
    c.insts[br].aux = one;
    c.edges[one].args.append(x);
    c.edges[two].args.append(y);
    c.order_kept = true;
    c.swap_branch(br);
    EXPECT_FALSE(c.order_kept);
    EXPECT_EQ(list(c.edges[one].args), std::vector<uint32_t>{y});
    EXPECT_EQ(list(c.edges[two].args), std::vector<uint32_t>{x});
    EXPECT_EQ(list(c.blocks[join].preds), (std::vector<uint32_t>{one, two}));
  }
  // Two blocks: each keeps naming the edge that now enters it.
  {
    ci::code c;
    uint32_t x = c.add_param(0, vt::word);
    uint32_t yes = c.add_block(), no = c.add_block();
    uint32_t br = c.append(0, op::branch, std::array<uint32_t, 1>{x}, {}, 0, 0, 0);
    uint32_t one = c.add_edge(br, yes), two = c.add_edge(br, no);
    c.insts[br].aux = one;
    // The edges keep their numbers and trade targets, so `one` now enters `no`. Predecessor lists
    // left alone would name edges that go elsewhere.
    c.swap_branch(br);
    EXPECT_EQ(c.edges[one].target, no);
    EXPECT_EQ(list(c.blocks[yes].preds), std::vector<uint32_t>{two});
    EXPECT_EQ(list(c.blocks[no].preds), std::vector<uint32_t>{one});
    // A jump along the second edge leaves the first's target without it.
    c.jump_only(br, two);
    EXPECT_EQ(c.insts[br].kind, op::jump);
    EXPECT_EQ(c.insts[br].aux, two);
    EXPECT_EQ(c.insts[br].argc, 0u);
    EXPECT_TRUE(c.blocks[no].preds.empty());
    EXPECT_EQ(list(c.blocks[yes].preds), std::vector<uint32_t>{two});
  }
}

// A swap keeps the kept order only where the walk from the entry would
// come out the same: on random graphs with loops, shared targets and
// unreached parts, every kept order after a swap is the one a fresh walk
// gives, and the shapes a swap meets most keep theirs.
TEST(Edit, SwapsKeepTheOrderOnlyWhereTheWalkStaysTheSame) {
  std::mt19937 random(3);
  uint32_t kept = 0;
  for (int round = 0; round < 400; ++round) {
    ci::code c;
    ci::scratch_scope scope;
    uint32_t x = c.add_param(0, vt::word);
    uint32_t n = 2 + random() % 12;
    for (uint32_t k = 1; k < n; ++k) c.add_block();
    std::vector<uint32_t> branches;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t kind = random() % 5;
      if (kind == 0) {
        c.append(k, op::ret, {}, {}, 0, 0, 0);
        continue;
      }
      if (kind == 1) {
        jump(c, k, random() % n);
        continue;
      }
      uint32_t br = c.append(k, op::branch, std::array<uint32_t, 1>{x}, {}, 0, 0, 0);
      c.insts[br].aux = c.add_edge(br, random() % n);
      c.add_edge(br, random() % n);
      branches.push_back(br);
    }
    if (branches.empty()) continue;
    for (int swap = 0; swap < 3; ++swap) {
      // The last swap may have dropped the order, so it is worked out again before the next one.
      c.keep_order();
      c.swap_branch(branches[random() % branches.size()]);
      // A dropped order costs a new walk but is not wrong; a kept one has to match.
      if (!c.order_kept) continue;
      ++kept;
      std::vector<uint32_t> order, number;
      c.reverse_postorder(order, number);
      ASSERT_EQ(c.kept_order, order) << round;
      ASSERT_EQ(c.kept_number, number) << round;
    }
  }
  // Out of at most 1200 swaps. Without this check a swap that dropped the order each time would
  // pass.
  EXPECT_GT(kept, 100u);
  // b0 tests into b2 or b1, and b1 into b3 or b2, both returning: b2 is
  // taken before b1 is entered, so swapping b1's edges keeps the order;
  // swapping the entry's puts b2 after b3.
  ci::code c;
  uint32_t x = c.add_param(0, vt::word);
  uint32_t b1 = c.add_block(), b2 = c.add_block(), b3 = c.add_block();
  auto branch = [&](uint32_t from, uint32_t yes, uint32_t no) {
    uint32_t br = c.append(from, op::branch, std::array<uint32_t, 1>{x}, {}, 0, 0, 0);
    c.insts[br].aux = c.add_edge(br, yes);
    c.add_edge(br, no);
    return br;
  };
  // The walk takes a branch's first edge first, and the order is the reverse of the one in which
  // blocks are finished: b2, b3, b1, b0 gives b0, b1, b3, b2.
  uint32_t first = branch(0, b2, b1), second = branch(b1, b3, b2);
  c.append(b2, op::ret, {}, {}, 0, 0, 0);
  c.append(b3, op::ret, {}, {}, 0, 0, 0);
  c.keep_order();
  for (int twice = 0; twice < 2; ++twice) {
    c.swap_branch(second);
    EXPECT_TRUE(c.order_kept);
    EXPECT_EQ(c.kept_order, (std::vector<uint32_t>{0, b1, b3, b2}));
  }
  // Now b1 is entered before b2 and finishes b3, then b2, then itself, which gives b0, b1, b2, b3.
  c.swap_branch(first);
  EXPECT_FALSE(c.order_kept);
  c.keep_order();
  EXPECT_EQ(c.kept_order, (std::vector<uint32_t>{0, b1, b2, b3}));
  // With b1 testing into two blocks of its own, taken after b2, its swap
  // changes their places.
  uint32_t b4 = c.add_block();
  c.append(b4, op::ret, {}, {}, 0, 0, 0);
  // Moves b1's second edge from b2 to b4 by hand. The target and both predecessor lists must
  // change together; b2 keeps its first entry, the edge from b0.
  c.edges[c.insts[second].aux + 1].target = b4;
  c.blocks[b2].preds.truncate(1);
  c.blocks[b4].preds.append(c.insts[second].aux + 1);
  c.swap_branch(first);
  c.keep_order();
  EXPECT_EQ(c.kept_order, (std::vector<uint32_t>{0, b1, b4, b3, b2}));
  // Neither target of b1 has been visited when b1 is entered, so their turn matters: b4 is now
  // finished before b3 and therefore comes after it.
  c.swap_branch(second);
  EXPECT_FALSE(c.order_kept);
  c.keep_order();
  EXPECT_EQ(c.kept_order, (std::vector<uint32_t>{0, b1, b3, b4, b2}));
}

TEST(Edit, ASwitchCutToOneJump) {
  // Then its target's parameter replaced and dropped.
  ci::code c;
  ci::scratch_scope scope;
  uint32_t x = c.add_param(0, vt::word);
  uint32_t a = c.add_block(), b = c.add_block();
  uint32_t pa = c.add_param(a, vt::word);
  uint32_t sw = c.append(0, op::switch_, std::array<uint32_t, 1>{x}, {}, 0, 2, 0);
  uint32_t e0 = c.add_edge(sw, a);
  c.add_edge(sw, b);
  c.insts[sw].aux = e0;
  c.edges[e0].args.append(x);
  c.edges[e0 + 1].args.clear();
  c.append(a, op::ret, std::array<uint32_t, 1>{pa}, {}, 0, 0, 0);
  c.append(b, op::ret, std::array<uint32_t, 1>{x}, {}, 0, 0, 0);
  c.results = {vt::word};
  // Cuts the edge to b, which leaves b without a way in, for `drop_unreached` to take.
  c.jump_only(sw, e0);
  c.drop_unreached();
  bool keep[1] = {false};
  ci::rewrite edit;
  edit.replace(pa, x);
  // The replacement has to be applied before the parameter is dropped, since the `ret` in a reads
  // pa until then.
  c.apply(edit);
  c.drop_params(a, keep);
  EXPECT_EQ(c.verify(), std::vector<std::string>{});
  // The jump has lost its argument along with the parameter, the `ret` reads v0, and b2 is gone.
  EXPECT_EQ(c.print(),
            "b0(v0: i64):\n"
            "  jump b1\n"
            "b1:\n"
            "  ret v0\n");
}

}  // namespace
