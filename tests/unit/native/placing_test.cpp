// Register and frame placement over small hand-built bodies: the exact
// placement of short bodies, what calls, pressure, vectors and loops do to
// it, which instructions fold, the block order, and what the verification
// reports when a placement is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "compiler/program.h"
#include "native/native/placing.h"
#include "placing_check.h"

namespace {

namespace ci = compiler::intermediate;
using ci::access;
using ci::op;
using ci::vt;
using native::loc;
using native::place;

// A body built instruction by instruction; the current block is `at`.
struct body {
  ci::code c;
  uint32_t at = 0;

  explicit body(std::vector<vt> params = {}) {
    for (vt kind : params) c.add_param(0, kind);
  }
  uint32_t param(uint32_t k, uint32_t block = 0) const { return c.blocks[block].params[k]; }
  uint32_t inst(op kind, std::vector<uint32_t> args, vt out = vt::word, uint32_t aux = 0, uint64_t imm = 0) {
    std::vector<vt> results;
    if (out != vt::none) results.push_back(out);
    return c.append(at, kind, args, results, aux, imm, 0);
  }
  uint32_t val(op kind, std::vector<uint32_t> args, vt out = vt::word, uint32_t aux = 0, uint64_t imm = 0) {
    return c.insts[inst(kind, std::move(args), out, aux, imm)].result;
  }
  uint32_t word(uint64_t v) { return val(op::iconst, {}, vt::word, 0, v); }
  uint32_t call(std::vector<uint32_t> args = {}, vt out = vt::word) { return val(op::call, std::move(args), out); }
  uint32_t load(access how, uint32_t address, uint64_t offset, vt out = vt::word) {
    return val(op::load, {address}, out, static_cast<uint32_t>(how), offset);
  }
  void store(access how, uint32_t address, uint32_t value, uint64_t offset) {
    inst(op::store, {address, value}, vt::none, static_cast<uint32_t>(how), offset);
  }
  uint32_t block() { return c.add_block(); }
  uint32_t edge(uint32_t terminator, uint32_t target, std::vector<uint32_t> args) {
    uint32_t e = c.add_edge(terminator, target);
    for (uint32_t a : args) c.edges[e].args.append(a);
    return e;
  }
  void jump(uint32_t target, std::vector<uint32_t> args = {}) {
    uint32_t j = inst(op::jump, {}, vt::none);
    c.insts[j].aux = edge(j, target, std::move(args));
  }
  void branch(uint32_t condition, uint32_t yes, std::vector<uint32_t> yes_args, uint32_t no,
              std::vector<uint32_t> no_args = {}) {
    uint32_t b = inst(op::branch, {condition}, vt::none);
    c.insts[b].aux = edge(b, yes, std::move(yes_args));
    edge(b, no, std::move(no_args));
  }
  void ret(std::vector<uint32_t> values) {
    c.results.clear();
    for (uint32_t v : values) c.results.push_back(c.type_of(v));
    inst(op::ret, std::move(values), vt::none);
  }
  void trap() { inst(op::trap, {}, vt::none, 9); }

  native::placing place(std::vector<uint8_t> memory = {}) {
    for (const std::string& text : c.verify()) ADD_FAILURE() << "the body is not sound: " << text;
    native::placing p = native::place_values(c, memory);
    placing_check::expect_sound(p, c);
    return p;
  }
};

// Where a value is at the read position of an instruction.
loc read_at(const native::placing& p, uint32_t value, uint32_t instruction) {
  return p.located(value, p.slots[instruction] * 4 + 1);
}

TEST(Placement, StraightLineListing) {
  ci::scratch_scope scope;
  body t({vt::word, vt::word});
  uint32_t a = t.val(op::add, {t.param(0), t.param(1)});
  t.ret({a});
  native::placing p = t.place();
  // The parameters keep their argument registers and the sum takes the
  // register of its first operand, which ends where it is read.
  EXPECT_EQ(p.print(), "order b0 [0, 3]\nv1 [3, 6) rdi\nv2 [3, 6) rsi\nv3 [7, 10) rdi\n");
}

TEST(Placement, ValueAcrossCallTakesKeptRegister) {
  ci::scratch_scope scope;
  body t({vt::word});
  uint32_t x = t.param(0);
  uint32_t call = t.inst(op::call, {});
  uint32_t r = t.c.insts[call].result;
  uint32_t s = t.val(op::add, {x, r});
  t.ret({s});
  native::placing p = t.place();
  EXPECT_EQ(p.clobbers.size(), 1u);
  EXPECT_EQ(p.located(x, p.clobbers[0]), loc::in_gpr(amd64::rbx));
  // The call's result is defined after its clobber point: any register.
  EXPECT_EQ(p.located(r, p.def_at[r]), loc::in_gpr(amd64::rdi));
  EXPECT_EQ(p.slot_count, 0u);
}

TEST(Placement, QuotientAndDifferenceOfRealsShunTheirSecondOperandsRegister) {
  // x - y or x / y in the register y leaves would make x in a scratch
  // register and move it: another free register serves, and a sum, which
  // commutes, still takes the register its operand leaves.
  for (op kind : {op::fdiv, op::fsub, op::fadd}) {
    SCOPED_TRACE(std::string(ci::op_name(kind)));
    ci::scratch_scope scope;
    body t({vt::real, vt::real});
    uint32_t y = t.val(op::fmul, {t.param(0), t.param(1)}, vt::real);
    uint32_t one = t.val(op::fconst, {}, vt::real, 0, 0x3FF0000000000000);
    uint32_t at = t.inst(kind, {one, y}, vt::real);
    uint32_t q = t.c.insts[at].result;
    t.ret({q});
    native::placing p = t.place();
    const loc from = read_at(p, y, at), into = p.located(q, p.def_at[q]);
    ASSERT_EQ(from.kind, place::xmm);
    ASSERT_EQ(into.kind, place::xmm);
    if (kind == op::fadd) {
      EXPECT_EQ(into.number, from.number);
    }
    else EXPECT_NE(into.number, from.number);
  }
}

TEST(Placement, PressurePastKeptRegistersSpillsAtTheCall) {
  ci::scratch_scope scope;
  body t(std::vector<vt>(7, vt::word));
  t.call();
  uint32_t sum = t.param(0);
  for (uint32_t k = 1; k < 7; ++k) sum = t.val(op::add, {sum, t.param(k)});
  t.ret({sum});
  native::placing p = t.place();
  uint32_t kept = 0, stacked = 0;
  for (uint32_t k = 0; k < 7; ++k) {
    loc l = p.located(t.param(k), p.clobbers[0]);
    kept += l.kind == place::gpr && native::kept_across_calls(l.number);
    stacked += l.kind == place::slot;
  }
  EXPECT_EQ(kept, 5u);
  EXPECT_EQ(stacked, 2u);
  EXPECT_EQ(p.slot_count, 2u);
}

TEST(Placement, PressureWithoutCallsSpills) {
  ci::scratch_scope scope;
  body t({vt::word});
  std::vector<uint32_t> loaded;
  for (uint32_t k = 0; k < 13; ++k) loaded.push_back(t.load(access::i64, t.param(0), 8 * k));
  uint32_t sum = loaded[0];
  for (uint32_t k = 1; k < loaded.size(); ++k) sum = t.val(op::add, {sum, loaded[k]});
  t.ret({sum});
  native::placing p = t.place();
  uint32_t spilled = 0;
  for (uint32_t v : loaded) spilled += p.slot_of[v] != native::none_id;
  EXPECT_GE(spilled, 2u);  // 13 loaded words and the address, 11 registers
}

TEST(Placement, RealAcrossCallIsInMemoryFromTheCall) {
  ci::scratch_scope scope;
  body t({vt::real});
  uint32_t f = t.param(0);
  t.call();
  uint32_t add = t.inst(op::fadd, {f, f}, vt::real);
  t.ret({t.c.insts[add].result});
  native::placing p = t.place();
  // No vector register survives the call, and none is free up to the call
  // with a use before it: the value waits in its slot from the start.
  EXPECT_EQ(p.located(f, p.def_at[f]), loc::slot_of(f));
  EXPECT_EQ(p.located(f, p.clobbers[0]), loc::slot_of(f));
  // Reloaded into a register for its read after the call.
  EXPECT_EQ(read_at(p, f, add).kind, place::xmm);
}

TEST(Placement, WideVectorStaysInMemory) {
  ci::scratch_scope scope;
  body t({vt::word});
  uint32_t v = t.load(access::v512, t.param(0), 0, vt::v512);
  uint32_t w = t.load(access::v256, t.param(0), 64, vt::v256);
  t.store(access::v512, t.param(0), v, 128);
  t.store(access::v256, t.param(0), w, 192);
  t.ret({});
  native::placing p = t.place();
  EXPECT_EQ(p.located(v, p.def_at[v]), loc::slot_of(v));
  EXPECT_EQ(p.bytes[v], 64);
  EXPECT_EQ(p.located(w, p.def_at[w]).kind, place::xmm);
  EXPECT_EQ(p.slot_count, 8u);
}

TEST(Placement, ValuesTakeTheClassAndSizeOfTheirKind) {
  // More values than a step of sixteen takes, with the one value of 256
  // bits (if any) inside a step or past the last.
  const vt kinds[] = {vt::word, vt::real, vt::v128, vt::v512, vt::word, vt::v128, vt::real};
  for (int wide : {5, 33, -1}) {
    SCOPED_TRACE("wide at " + std::to_string(wide));
    ci::scratch_scope scope;
    std::vector<vt> params;
    for (uint32_t k = 0; k < 36; ++k) params.push_back(kinds[k % 7]);
    if (wide >= 0) params[wide] = vt::v256;
    body t(params);
    t.ret({});
    native::placing p = t.place();
    ASSERT_EQ(p.value_count(), 37u);
    for (uint32_t v = 0; v < p.value_count(); ++v) {
      const vt kind = t.c.origins[v].kind;
      const uint8_t size = kind == vt::v128 ? 16 : kind == vt::v256 ? 32 : kind == vt::v512 ? 64 : 8;
      EXPECT_EQ(p.real[v], kind != vt::none && kind != vt::word) << v;
      EXPECT_EQ(p.bytes[v], size) << v;
    }
    EXPECT_EQ((p.facts & native::body_fact::halves) != 0, wide >= 0);
  }
}

TEST(Placement, SwapOnBackEdgeIsOneCycle) {
  ci::scratch_scope scope;
  body t({vt::word, vt::word});
  uint32_t loop = t.block(), done = t.block();
  uint32_t p0 = t.c.add_param(loop, vt::word), q0 = t.c.add_param(loop, vt::word);
  t.jump(loop, {t.param(0), t.param(1)});
  t.at = loop;
  uint32_t less = t.val(op::lts, {p0, q0});
  t.branch(less, loop, {q0, p0}, done);
  t.at = done;
  t.ret({p0});
  native::placing p = t.place();
  uint32_t back = t.c.insts[t.c.blocks[loop].last].aux;
  std::span<const native::transfer> moves{p.edge_moves.data() + p.edge_first[back],
                                          p.edge_first[back + 1] - p.edge_first[back]};
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].from, moves[1].to);
  EXPECT_EQ(moves[1].from, moves[0].to);
  // The entry edge passes the parameters where they already are.
  uint32_t into = t.c.insts[t.c.blocks[0].last].aux;
  EXPECT_EQ(p.edge_first[into], p.edge_first[into + 1]);
  EXPECT_EQ(p.loops.size(), 1u);
  EXPECT_TRUE(p.folded[t.c.origins[less].from]);
}

TEST(Placement, ValueLiveThroughLoopKeepsOneRange) {
  ci::scratch_scope scope;
  body t({vt::word, vt::word});
  uint32_t x = t.param(0);
  uint32_t loop = t.block(), done = t.block();
  uint32_t i = t.c.add_param(loop, vt::word);
  t.jump(loop, {t.param(1)});
  t.at = loop;
  uint32_t next = t.val(op::add, {i, x});
  uint32_t more = t.val(op::ltu, {next, t.word(100)});
  t.branch(more, loop, {next}, done);
  t.at = done;
  t.ret({next});
  native::placing p = t.place();
  const native::interval& iv = p.intervals[p.heads[x]];
  EXPECT_EQ(iv.first, iv.last);
  EXPECT_EQ(iv.end, p.end_slots[loop] * 4 + 4);
  EXPECT_TRUE(p.in_loop(x));
  ASSERT_EQ(p.liveins.of(loop).size(), 1u);
  EXPECT_EQ(p.liveins.of(loop)[0], x);
}

// A value read in its own block alone lives in a loop exactly when that
// block is in one.
TEST(Placement, ValuesReadInTheirOwnBlockAreLoopedByTheirBlock) {
  ci::scratch_scope scope;
  body t({vt::word, vt::word});
  uint32_t x = t.param(0), address = t.param(1);
  uint32_t before = t.val(op::add, {x, t.word(3)});
  t.store(access::i64, address, before, 0);
  uint32_t loop = t.block(), done = t.block();
  uint32_t i = t.c.add_param(loop, vt::word);
  t.jump(loop, {x});
  t.at = loop;
  uint32_t inside = t.val(op::mul, {i, x});
  t.store(access::i64, address, inside, 8);
  uint32_t next = t.val(op::add, {i, t.word(1)});
  uint32_t more = t.val(op::ltu, {next, t.word(100)});
  t.branch(more, loop, {next}, done);
  t.at = done;
  uint32_t after = t.val(op::add, {x, t.word(5)});
  t.store(access::i64, address, after, 16);
  t.ret({});
  native::placing p = t.place();
  for (uint32_t v : {before, inside, after}) {
    const native::interval& iv = p.intervals[p.heads[v]];
    EXPECT_EQ(iv.first, iv.last) << v;
  }
  EXPECT_FALSE(p.in_loop(before));
  EXPECT_TRUE(p.in_loop(inside));
  EXPECT_FALSE(p.in_loop(after));
}

// Reads in the block after the definition's, and in blocks further on,
// each give the value the blocks between and no more.
TEST(Placement, ReadsInLaterBlocksEndTheValuesRangesThere) {
  ci::scratch_scope scope;
  body t({vt::word, vt::word});
  uint32_t x = t.param(0), address = t.param(1);
  uint32_t y = t.val(op::add, {x, t.word(3)});
  std::vector<uint32_t> blocks = {0};
  std::vector<uint32_t> stores;
  for (int k = 1; k <= 4; ++k) {
    uint32_t b = t.block();
    t.jump(b);
    t.at = b;
    blocks.push_back(b);
    // x is read in the next block and in the last; y three blocks on.
    if (k == 1 || k == 4) stores.push_back(t.inst(op::store, {address, x}, vt::none, uint32_t(access::i64), 0));
    if (k == 3) stores.push_back(t.inst(op::store, {address, y}, vt::none, uint32_t(access::i64), 8));
  }
  t.ret({});
  native::placing p = t.place();
  auto lives_into = [&](uint32_t block, uint32_t value) {
    std::span<const uint32_t> in = p.liveins.of(block);
    return std::find(in.begin(), in.end(), value) != in.end();
  };
  const native::interval& ix = p.intervals[p.heads[x]];
  EXPECT_EQ(ix.first, ix.last);
  EXPECT_EQ(ix.end, p.slots[stores[2]] * 4 + 2);
  const native::interval& iy = p.intervals[p.heads[y]];
  EXPECT_EQ(iy.first, iy.last);
  EXPECT_EQ(iy.end, p.slots[stores[1]] * 4 + 2);
  for (int k = 1; k <= 4; ++k) {
    EXPECT_TRUE(lives_into(blocks[k], x)) << k;
    EXPECT_EQ(lives_into(blocks[k], y), k <= 3) << k;
  }
}

// A value read in its own block and passed on that block's edges, or only
// passed there, lives from its definition to past the block's end and into
// no other block; one passed on another block's edge too lives on into the
// blocks between.
TEST(Placement, ValuesPassedOnTheirOwnBlocksEdgesLiveToItsEnd) {
  ci::scratch_scope scope;
  body t({vt::word, vt::word});
  uint32_t x = t.param(0);
  uint32_t loop = t.block(), done = t.block();
  uint32_t i = t.c.add_param(loop, vt::word);
  uint32_t carried = t.c.add_param(loop, vt::word);
  uint32_t last = t.c.add_param(done, vt::word);
  uint32_t start = t.val(op::add, {t.param(1), t.word(2)});
  t.jump(loop, {start, x});
  t.at = loop;
  uint32_t next = t.val(op::add, {i, carried});
  uint32_t more = t.val(op::ltu, {next, t.word(100)});
  t.branch(more, loop, {next, x}, done, {next});
  t.at = done;
  t.ret({last});
  native::placing p = t.place();
  auto lives_into = [&](uint32_t block, uint32_t value) {
    std::span<const uint32_t> in = p.liveins.of(block);
    return std::find(in.begin(), in.end(), value) != in.end();
  };
  for (uint32_t v : {start, next}) {
    SCOPED_TRACE(v);
    const native::interval& iv = p.intervals[p.heads[v]];
    EXPECT_EQ(iv.first, iv.last);
    EXPECT_EQ(iv.start, p.def_at[v]);
    EXPECT_EQ(iv.end, p.end_slots[t.c.home_of(v)] * 4 + 4);
    for (uint32_t b : {loop, done}) EXPECT_FALSE(lives_into(b, v)) << b;
  }
  ASSERT_NE(p.heads[x], native::none_id);
  EXPECT_EQ(p.intervals[p.heads[x]].end, p.end_slots[loop] * 4 + 4);
  EXPECT_TRUE(lives_into(loop, x));
  EXPECT_FALSE(lives_into(done, x));
}

// Every end that leaves by edges, a switch's too, makes partners of each
// argument and the parameter it goes to, in the order the edges are met,
// and lists the blocks passing each value in block order.
TEST(Placement, EdgesOfEveryEndPairArgumentsWithParameters) {
  ci::scratch_scope scope;
  body t({vt::word, vt::word, vt::word});
  uint32_t x = t.param(0), y = t.param(1), selector = t.param(2);
  uint32_t left = t.block(), right = t.block(), join = t.block();
  uint32_t a = t.c.add_param(left, vt::word);
  uint32_t b = t.c.add_param(right, vt::word);
  uint32_t j = t.c.add_param(join, vt::word);
  uint32_t s = t.inst(op::switch_, {selector}, vt::none, 0, 3);
  t.c.insts[s].aux = t.edge(s, left, {x});
  t.c.edges[t.edge(s, right, {y})].case_ = 1;
  t.edge(s, left, {y});
  t.at = left;
  t.jump(join, {a});
  t.at = right;
  t.branch(b, join, {x}, join, {b});
  t.at = join;
  t.ret({j});
  native::placing p = t.place();
  auto partners = [&](uint32_t v) {
    std::vector<uint32_t> found;
    for (uint32_t k = p.first_partner(v); k != native::none_id; k = p.partner_next[k])
      found.push_back(p.partner_values[k]);
    return found;
  };
  auto passers = [&](uint32_t v) {
    std::vector<uint32_t> found;
    for (uint32_t k = p.first_pass(v); k != native::none_id; k = p.pass_next[k]) found.push_back(p.pass_blocks[k]);
    return found;
  };
  EXPECT_EQ(partners(a), (std::vector<uint32_t>{x, y, j}));
  EXPECT_EQ(partners(x), (std::vector<uint32_t>{a, j}));
  EXPECT_EQ(partners(y), (std::vector<uint32_t>{b, a}));
  EXPECT_EQ(partners(b), (std::vector<uint32_t>{y, j}));
  // The two blocks jumping to the join are met in the order they are placed.
  EXPECT_EQ(partners(j), p.number[left] < p.number[right] ? (std::vector<uint32_t>{a, x, b})
                                                          : (std::vector<uint32_t>{x, b, a}));
  EXPECT_TRUE(partners(selector).empty());
  auto in_order = [&](std::vector<uint32_t> blocks) {
    std::sort(blocks.begin(), blocks.end(), [&](uint32_t u, uint32_t w) { return p.number[u] < p.number[w]; });
    return blocks;
  };
  EXPECT_EQ(passers(x), in_order({0, right}));
  EXPECT_EQ(passers(y), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(passers(a), (std::vector<uint32_t>{left}));
  EXPECT_EQ(passers(b), (std::vector<uint32_t>{right}));
  EXPECT_TRUE(passers(j).empty());
}

// Ends whose edges pass nothing, placed before and between ends that pass
// values, leave the partners and passes of those ends as they are.
TEST(Placement, EdgesPassingNothingLeaveLaterEdgesPaired) {
  ci::scratch_scope scope;
  body t({vt::word, vt::word});
  uint32_t x = t.param(0), y = t.param(1);
  uint32_t first = t.block(), plain = t.block(), second = t.block(), join = t.block();
  uint32_t a = t.c.add_param(second, vt::word);
  uint32_t j = t.c.add_param(join, vt::word);
  t.jump(first, {});
  t.at = first;
  t.jump(plain, {});
  t.at = plain;
  t.jump(second, {x});
  t.at = second;
  uint32_t sum = t.val(op::add, {a, y});
  t.jump(join, {sum});
  t.at = join;
  t.ret({j});
  native::placing p = t.place();
  auto chain = [&](uint32_t v, auto first_of, const auto& next, const auto& values) {
    std::vector<uint32_t> found;
    for (uint32_t k = first_of(v); k != native::none_id; k = next[k]) found.push_back(values[k]);
    return found;
  };
  auto partners = [&](uint32_t v) {
    return chain(v, [&](uint32_t u) { return p.first_partner(u); }, p.partner_next, p.partner_values);
  };
  auto passers = [&](uint32_t v) {
    return chain(v, [&](uint32_t u) { return p.first_pass(u); }, p.pass_next, p.pass_blocks);
  };
  EXPECT_EQ(partners(a), (std::vector<uint32_t>{x}));
  EXPECT_EQ(partners(x), (std::vector<uint32_t>{a}));
  EXPECT_EQ(partners(j), (std::vector<uint32_t>{sum}));
  EXPECT_EQ(partners(sum), (std::vector<uint32_t>{a, y, j}));
  EXPECT_EQ(passers(x), (std::vector<uint32_t>{plain}));
  EXPECT_EQ(passers(sum), (std::vector<uint32_t>{second}));
  EXPECT_TRUE(passers(y).empty());
}

TEST(Placement, RealCarriedRoundLoopIsStoredOnceAfterIt) {
  ci::scratch_scope scope;
  body t({vt::real, vt::word});
  uint32_t f = t.param(0);
  uint32_t loop = t.block(), done = t.block();
  uint32_t i = t.c.add_param(loop, vt::word), s = t.c.add_param(loop, vt::real);
  t.jump(loop, {t.param(1), f});
  t.at = loop;
  uint32_t sum = t.val(op::fadd, {s, f}, vt::real);
  uint32_t next = t.val(op::add, {i, t.word(1)});
  uint32_t more = t.val(op::lts, {next, t.param(1)});
  t.branch(more, loop, {next, sum}, done);
  t.at = done;
  t.call();
  uint32_t twice = t.inst(op::fadd, {sum, sum}, vt::real);
  t.ret({t.c.insts[twice].result});
  native::placing p = t.place();
  // In a register round the loop, in its slot across the call after it.
  EXPECT_EQ(p.located(sum, p.def_at[sum]).kind, place::xmm);
  EXPECT_EQ(p.located(sum, p.end_read_position(loop)).kind, place::xmm);
  EXPECT_EQ(p.located(sum, p.clobbers[0]), loc::slot_of(sum));
  EXPECT_FALSE(p.stored_at_def[sum]);
  // So the one store into its slot lies after the loop.
  uint32_t stores = 0;
  for (uint32_t slot = 0; slot < p.places; ++slot) {
    for (const native::transfer& m : p.gap_moves.of(slot)) {
      if (!m.to.same(loc::slot_of(sum))) continue;
      ++stores;
      EXPECT_GT(slot, p.end_slots[loop]);
    }
  }
  for (const native::transfer& m : p.edge_moves) EXPECT_FALSE(m.from.same(loc::slot_of(sum)));
  EXPECT_EQ(stores, 1u);
  EXPECT_EQ(native::check_placing(p, t.c), std::vector<std::string>{});
}

// Two values carried round a loop through an if and its join, and read
// after a call past the loop: the join's parameters take the registers of
// their partners, so no edge inside the loop moves anything.
TEST(Placement, JoinInLoopKeepsCarriedValuesInOneRegister) {
  ci::scratch_scope scope;
  body t({vt::word, vt::word});
  uint32_t n = t.param(0), x = t.param(1);
  uint32_t head = t.block(), yes = t.block(), no = t.block(), join = t.block(), done = t.block();
  uint32_t i = t.c.add_param(head, vt::word), f = t.c.add_param(head, vt::word), m = t.c.add_param(head, vt::word);
  uint32_t f2 = t.c.add_param(join, vt::word), m2 = t.c.add_param(join, vt::word);
  uint32_t zero = t.word(0);
  t.jump(head, {zero, zero, zero});
  t.at = head;
  uint32_t k = t.load(access::i64, x, 0);
  t.branch(t.val(op::eq, {k, i}), yes, {}, no);
  t.at = yes;
  t.jump(join, {t.val(op::add, {f, k}), m});
  t.at = no;
  t.jump(join, {f, t.val(op::add, {m, t.word(1)})});
  t.at = join;
  uint32_t i1 = t.val(op::add, {i, t.word(1)});
  t.branch(t.val(op::ltu, {i1, n}), head, {i1, f2, m2}, done);
  t.at = done;
  t.call();
  t.ret({t.val(op::add, {f2, m2})});
  native::placing p = t.place();
  for (uint32_t b : {head, yes, no, join}) {
    auto [e0, e1] = t.c.edges_of(t.c.blocks[b].last);
    for (uint32_t e = e0; e < e1; ++e) {
      if (t.c.edges[e].target == done) continue;
      EXPECT_EQ(p.edge_first[e], p.edge_first[e + 1]) << "edge " << e << " from b" << b;
    }
    for (uint32_t slot = p.start_slots[b]; slot <= p.end_slots[b]; ++slot)
      EXPECT_TRUE(p.gap_moves.of(slot).empty()) << "slot " << slot << " of b" << b;
  }
  EXPECT_EQ(p.located(f2, p.def_at[f2]), p.located(f, p.def_at[f]));
  EXPECT_EQ(p.located(m2, p.def_at[m2]), p.located(m, p.def_at[m]));
}

// A loop whose next value cannot share the register of the one it replaces
// (both are read after it is made): the back edge's move runs before the
// branch, so the back edge is one conditional jump, unless the way out
// still reads the register the move writes. The way out may have moves of
// its own: they run after it.
TEST(Placement, BackEdgeMovesRunBeforeTheBranch) {
  for (bool exit_reads_old : {false, true}) {
    SCOPED_TRACE(exit_reads_old ? "the way out reads the old value" : "the way out reads the sum");
    ci::scratch_scope scope;
    body t({vt::word});
    uint32_t loop = t.block(), done = t.block();
    uint32_t u = t.c.add_param(loop, vt::word), d = t.c.add_param(loop, vt::word);
    t.jump(loop, {t.param(0), t.word(0)});
    t.at = loop;
    uint32_t q = t.val(op::shru, {u, t.word(1)});
    uint32_t d1 = t.val(op::add, {d, t.val(op::sub, {u, q})});
    uint32_t branch_at = t.inst(op::branch, {t.val(op::ne, {q, t.word(0)})}, vt::none);
    t.c.insts[branch_at].aux = t.edge(branch_at, loop, {q, d1});
    t.edge(branch_at, done, {});
    t.at = done;
    t.ret({exit_reads_old ? t.val(op::add, {d1, u}) : d1});
    native::placing p = t.place();
    uint32_t back = t.c.insts[branch_at].aux;
    std::span<const native::transfer> gap = p.gap_moves.of(p.slots[branch_at]);
    if (exit_reads_old) {
      EXPECT_GT(p.edge_first[back + 1], p.edge_first[back]);
      EXPECT_TRUE(gap.empty());
    } else {
      EXPECT_EQ(p.edge_first[back + 1], p.edge_first[back]);
      ASSERT_EQ(gap.size(), 1u);
      EXPECT_EQ(gap[0].from, p.located(q, p.end_read_position(loop)));
      EXPECT_EQ(gap[0].to, p.located(u, p.def_at[u]));
    }
  }
}

// The sum leaves the loop for the register the counter holds inside it
// (the call after the loop wants it there): the back edge's move of the
// counter still runs before the branch, and the way out moves the sum.
TEST(Placement, BackEdgeMovesRunBeforeTheBranchWhenTheWayOutMovesToo) {
  ci::scratch_scope scope;
  body t({vt::word});
  uint32_t loop = t.block(), done = t.block();
  uint32_t u = t.c.add_param(loop, vt::word), d = t.c.add_param(loop, vt::word);
  uint32_t r = t.c.add_param(done, vt::word);
  t.jump(loop, {t.param(0), t.word(0)});
  t.at = loop;
  uint32_t q = t.val(op::shru, {u, t.word(1)});
  uint32_t d1 = t.val(op::add, {d, t.val(op::sub, {u, q})});
  uint32_t branch_at = t.inst(op::branch, {t.val(op::ne, {q, t.word(0)})}, vt::none);
  t.c.insts[branch_at].aux = t.edge(branch_at, loop, {q, d1});
  t.edge(branch_at, done, {d1});
  t.at = done;
  t.ret({t.call({r})});
  native::placing p = t.place();
  const uint32_t back = t.c.insts[branch_at].aux, out = back + 1;
  ASSERT_EQ(p.located(r, p.def_at[r]), p.located(u, p.def_at[u]));
  EXPECT_GT(p.edge_first[out + 1], p.edge_first[out]);
  EXPECT_EQ(p.edge_first[back + 1], p.edge_first[back]);
  EXPECT_FALSE(p.gap_moves.of(p.slots[branch_at]).empty());
}

// ---- Folding ----

struct fold_case {
  const char* name;
  // Builds the body; answers the instruction whose fold is asked about.
  std::function<uint32_t(body&)> make;
  bool folded;
};

TEST(Placement, WhatFolds) {
  auto compare_then = [](op kind, vt operands, bool same, bool in_between) {
    return [=](body& t) {
      uint32_t x = t.param(0), y = same ? x : t.param(1);
      uint32_t cmp = t.inst(kind, {x, y});
      if (in_between) t.val(op::add, {t.param(2), t.param(2)});
      uint32_t yes = t.block(), no = t.block();
      t.branch(t.c.insts[cmp].result, yes, {}, no);
      for (uint32_t b : {yes, no}) {
        t.at = b;
        t.ret({});
      }
      (void)operands;
      return cmp;
    };
  };
  auto select_of_reals = [](op kind) {
    return [=](body& t) {
      uint32_t cmp = t.inst(kind, {t.param(3), t.param(4)});
      uint32_t s = t.val(op::select, {t.c.insts[cmp].result, t.param(3), t.param(4)}, vt::real);
      t.ret({s});
      return cmp;
    };
  };
  auto address_add = [](uint64_t offset, access how) {
    return [=](body& t) {
      uint32_t add = t.inst(op::add, {t.param(0), t.param(1)});
      uint32_t v = t.load(how, t.c.insts[add].result, offset);
      t.ret({v});
      return add;
    };
  };
  auto scaled = [](uint64_t by) {
    return [=](body& t) {
      uint32_t shl = t.inst(op::shl, {t.param(1), t.word(by)});
      uint32_t sum = t.val(op::add, {t.param(0), t.c.insts[shl].result});
      t.ret({t.load(access::i64, sum, 0)});
      return shl;
    };
  };
  // A product read once, by a sum in its block, alone or beside a shift
  // into an address.
  auto product = [](uint64_t by, bool shift_beside) {
    return [=](body& t) {
      uint32_t mul = t.inst(op::mul, {t.param(1), t.word(by)});
      uint32_t sum = t.val(op::add, {t.param(0), t.c.insts[mul].result});
      if (shift_beside) {
        uint32_t shl = t.val(op::shl, {t.param(2), t.word(3)});
        t.ret({sum, t.load(access::i64, t.val(op::add, {t.param(0), shl}), 0)});
      } else {
        t.ret({sum});
      }
      return mul;
    };
  };
  // A real load at `offset` read by `kind` right after it (or after an
  // addition between), as its first or second operand.
  auto real_load = [](op kind, bool second, uint64_t offset = 0, access how = access::f64, bool apart = false) {
    return [=](body& t) {
      uint32_t load = t.inst(op::load, {t.param(0)}, vt::real, static_cast<uint32_t>(how), offset);
      uint32_t v = t.c.insts[load].result;
      if (apart) t.val(op::add, {t.param(1), t.param(2)});
      t.ret({second ? t.val(kind, {t.param(3), v}, vt::real) : t.val(kind, {v, t.param(3)}, vt::real)});
      return load;
    };
  };
  const fold_case cases[] = {
      {"a real load into the product right after it, either side", real_load(op::fmul, false), true},
      {"a real load as the divisor right after it", real_load(op::fdiv, true), true},
      {"a real load as the dividend", real_load(op::fdiv, false), false},
      {"a real load as what is subtracted from", real_load(op::fsub, false), false},
      {"a real load at offset 4088", real_load(op::fadd, true, 4088), true},
      {"a real load at offset 4096", real_load(op::fadd, true, 4096), false},
      {"a single load", real_load(op::fadd, true, 0, access::f32), false},
      {"a real load with pure work before its reader", real_load(op::fadd, true, 0, access::f64, true), true},
      {"a real load with another load before its reader",
       [](body& t) {
         uint32_t load = t.inst(op::load, {t.param(0)}, vt::real, static_cast<uint32_t>(access::f64), 0);
         uint32_t other = t.load(access::f64, t.param(1), 0, vt::real);
         uint32_t product = t.val(op::fmul, {t.param(3), other}, vt::real);
         t.ret({t.val(op::fadd, {t.c.insts[load].result, product}, vt::real)});
         return load;
       },
       false},
      {"a real load with a division that may fail before its reader",
       [](body& t) {
         uint32_t load = t.inst(op::load, {t.param(0)}, vt::real, static_cast<uint32_t>(access::f64), 0);
         uint32_t q = t.val(op::divs, {t.param(1), t.param(2)});
         t.ret({t.val(op::fadd, {t.param(3), t.c.insts[load].result}, vt::real), q});
         return load;
       },
       false},
      {"a real load with a store before its reader",
       [](body& t) {
         uint32_t load = t.inst(op::load, {t.param(0)}, vt::real, static_cast<uint32_t>(access::f64), 0);
         t.store(access::f64, t.param(1), t.param(4), 0);
         t.ret({t.val(op::fadd, {t.param(3), t.c.insts[load].result}, vt::real)});
         return load;
       },
       false},
      {"a real load read twice",
       [](body& t) {
         uint32_t load = t.inst(op::load, {t.param(0)}, vt::real, static_cast<uint32_t>(access::f64), 0);
         uint32_t v = t.c.insts[load].result;
         t.ret({t.val(op::fmul, {v, v}, vt::real)});
         return load;
       },
       false},
      {"a compare right before its branch", compare_then(op::lts, vt::word, false, false), true},
      {"a compare with work before its branch", compare_then(op::lts, vt::word, false, true), false},
      {"a compare read twice",
       [](body& t) {
         uint32_t cmp = t.inst(op::eq, {t.param(0), t.param(1)});
         uint32_t r = t.c.insts[cmp].result;
         uint32_t yes = t.block(), no = t.block();
         t.branch(r, yes, {}, no);
         t.at = yes;
         t.ret({r});
         t.at = no;
         t.ret({r});
         return cmp;
       },
       false},
      {"a NaN test", [](body& t) {
         uint32_t cmp = t.inst(op::feq, {t.param(3), t.param(3)});
         t.inst(op::check, {t.c.insts[cmp].result}, vt::none, 5);
         t.ret({});
         return cmp;
       }, true},
      {"an equality of two reals", [](body& t) {
         uint32_t cmp = t.inst(op::feq, {t.param(3), t.param(4)});
         t.inst(op::check, {t.c.insts[cmp].result}, vt::none, 5);
         t.ret({});
         return cmp;
       }, false},
      {"flt into a select of reals", select_of_reals(op::flt), true},
      {"fle into a select of reals", select_of_reals(op::fle), true},
      {"the sum of an address at offset 4088", address_add(4088, access::i64), true},
      {"the sum of an address at offset 4090", address_add(4090, access::i64), false},
      {"the sum of an address at offset 4092, 4 bytes", address_add(4092, access::i32), true},
      {"the sum of an address at offset 4093, 4 bytes", address_add(4093, access::i32), false},
      {"an address plus a constant",
       [](body& t) {
         uint32_t add = t.inst(op::add, {t.param(0), t.word(16)});
         t.ret({t.load(access::i64, t.c.insts[add].result, 0)});
         return add;
       },
       false},
      {"the sum of an address loaded from and stored to in its block",
       [](body& t) {
         uint32_t add = t.inst(op::add, {t.param(0), t.param(1)});
         uint32_t a = t.c.insts[add].result;
         t.store(access::i64, a, t.val(op::add, {t.load(access::i64, a, 0), t.param(2)}), 0);
         t.ret({});
         return add;
       },
       true},
      {"the sum of an address loaded from and returned",
       [](body& t) {
         uint32_t add = t.inst(op::add, {t.param(0), t.param(1)});
         uint32_t a = t.c.insts[add].result;
         t.ret({t.load(access::i64, a, 0), a});
         return add;
       },
       false},
      {"the sum of an address loaded from here and stored to in the next block",
       [](body& t) {
         uint32_t add = t.inst(op::add, {t.param(0), t.param(1)});
         uint32_t a = t.c.insts[add].result;
         uint32_t v = t.load(access::i64, a, 0);
         uint32_t next = t.block();
         t.jump(next);
         t.at = next;
         t.store(access::i64, a, v, 8);
         t.ret({});
         return add;
       },
       false},
      {"a shift by 3 into an address", scaled(3), true},
      {"a shift by 4 into an address", scaled(4), false},
      {"a shift by 3 read by two sums, each rebuilding it",
       [](body& t) {
         uint32_t shl = t.inst(op::shl, {t.param(1), t.word(3)});
         uint32_t r = t.c.insts[shl].result;
         uint32_t a = t.val(op::add, {t.param(0), r}), b = t.val(op::add, {t.param(2), r});
         t.store(access::i64, a, t.load(access::i64, b, 0), 0);
         t.ret({a});
         return shl;
       },
       true},
      {"a shift by 3 read by a sum and returned",
       [](body& t) {
         uint32_t shl = t.inst(op::shl, {t.param(1), t.word(3)});
         uint32_t r = t.c.insts[shl].result;
         t.ret({t.load(access::i64, t.val(op::add, {t.param(0), r}), 0), r});
         return shl;
       },
       false},
      {"a product by 40 into a sum", product(40, false), true},
      {"a product by 7 into a sum", product(7, false), false},
      {"a product by 24 into a sum beside a shifted index", product(24, true), true},
  };
  for (const fold_case& k : cases) {
    SCOPED_TRACE(k.name);
    ci::scratch_scope scope;
    body t({vt::word, vt::word, vt::word, vt::real, vt::real});
    uint32_t asked = k.make(t);
    native::placing p = t.place();
    EXPECT_EQ(p.folded[asked] != 0, k.folded);
  }
}

TEST(Placement, FoldedSumIsReadWhereItsLoadIs) {
  ci::scratch_scope scope;
  body t({vt::word, vt::word});
  uint32_t shl = t.inst(op::shl, {t.param(1), t.word(3)});
  uint32_t sum = t.val(op::add, {t.param(0), t.c.insts[shl].result});
  uint32_t load = t.inst(op::load, {sum}, vt::word, static_cast<uint32_t>(access::i64), 8);
  t.ret({t.c.insts[load].result});
  native::placing p = t.place();
  auto read = ci::scratch_list<uint32_t>();
  p.read_by(t.c, load, read);
  EXPECT_EQ(std::vector<uint32_t>(read.begin(), read.end()), (std::vector<uint32_t>{t.param(0), t.param(1)}));
  EXPECT_EQ(p.located(sum, p.def_at[sum]).kind, place::none);
  EXPECT_EQ(p.located(t.param(1), p.slots[load] * 4 + 1), loc::in_gpr(amd64::rsi));
}

TEST(Placement, FoldedRealLoadIsReadWhereItsReaderIs) {
  ci::scratch_scope scope;
  body t({vt::word, vt::word, vt::real});
  uint32_t shl = t.inst(op::shl, {t.param(1), t.word(3)});
  uint32_t sum = t.val(op::add, {t.param(0), t.c.insts[shl].result});
  uint32_t load = t.inst(op::load, {sum}, vt::real, static_cast<uint32_t>(access::f64), 8);
  uint32_t product = t.inst(op::fmul, {t.param(2), t.c.insts[load].result}, vt::real);
  t.ret({t.c.insts[product].result});
  native::placing p = t.place();
  EXPECT_TRUE(p.folded[load]);
  auto read = ci::scratch_list<uint32_t>();
  p.read_by(t.c, product, read);
  EXPECT_EQ(std::vector<uint32_t>(read.begin(), read.end()),
            (std::vector<uint32_t>{t.param(2), t.param(0), t.param(1)}));
  EXPECT_EQ(p.located(t.c.insts[load].result, p.def_at[t.c.insts[load].result]).kind, place::none);
  EXPECT_EQ(p.located(t.param(1), p.slots[product] * 4 + 1), loc::in_gpr(amd64::rsi));
}

void expect_grouped_reads(const native::placing& p, const ci::code& c) {
  const std::vector<std::vector<uint32_t>> expected = placing_check::reads_by_instruction(p, c);
  for (uint32_t v = 0; v < p.value_count(); ++v) {
    const std::span<const uint32_t> got = p.reads.of(v);
    EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.end()), expected[v]) << "value " << v;
  }
}

TEST(Placement, ReadsAreGroupedWhetherOrNotAValueOutgrowsItsOperandCount) {
  {
    // Each value read at most as often as it is an operand.
    ci::scratch_scope scope;
    body t({vt::word, vt::word});
    uint32_t shl = t.inst(op::shl, {t.param(1), t.word(3)});
    uint32_t sum = t.val(op::add, {t.param(0), t.c.insts[shl].result});
    uint32_t load = t.inst(op::load, {sum}, vt::word, static_cast<uint32_t>(access::i64), 8);
    uint32_t twice = t.val(op::add, {t.c.insts[load].result, t.c.insts[load].result});
    t.ret({twice, t.param(0)});
    native::placing p = t.place();
    expect_grouped_reads(p, t.c);
    EXPECT_EQ(p.reads.of(t.c.insts[load].result).size(), 2u);
  }
  {
    // A sum folded into both the loads that read it: its operands are read
    // at each load, more often than they are operands.
    ci::scratch_scope scope;
    body t({vt::word, vt::word});
    uint32_t sum = t.val(op::add, {t.param(0), t.param(1)});
    uint32_t first = t.inst(op::load, {sum}, vt::word, static_cast<uint32_t>(access::i64), 0);
    uint32_t second = t.inst(op::load, {sum}, vt::word, static_cast<uint32_t>(access::i64), 8);
    uint32_t both = t.val(op::add, {t.c.insts[first].result, t.c.insts[second].result});
    t.ret({both});
    native::placing p = t.place();
    ASSERT_TRUE(p.folded[t.c.origins[sum].from]);
    EXPECT_EQ(p.counts[t.param(0)], 1u);
    EXPECT_EQ(p.reads.of(t.param(0)).size(), 2u);
    expect_grouped_reads(p, t.c);
  }
}

// A body reads plain operands past their folded makers only when it folds
// one, which is looked for among the folded flags a word at a time: a sum
// folded into its load is read past wherever it stands among the flags, in
// a whole word or among those past the last.
TEST(Placement, AFoldedSumIsReadPastWhereverItStands) {
  for (uint32_t before = 0; before < 20; ++before) {
    SCOPED_TRACE(before);
    ci::scratch_scope scope;
    body t({vt::word, vt::word});
    uint32_t mixed = t.param(1);
    for (uint32_t k = 0; k < before; ++k) mixed = t.val(op::bxor, {mixed, t.param(1)});
    uint32_t sum = t.val(op::add, {t.param(0), t.param(1)});
    uint32_t load = t.inst(op::load, {sum}, vt::word, static_cast<uint32_t>(access::i64), 8);
    t.ret({t.c.insts[load].result, mixed});
    native::placing p = t.place();
    ASSERT_TRUE(p.folded[t.c.origins[sum].from]);
    EXPECT_TRUE(p.reads.of(sum).empty());
    ASSERT_FALSE(p.reads.of(t.param(0)).empty());
    EXPECT_EQ(p.reads.of(t.param(0)).back(), p.slots[load] * 4 + 1);
    expect_grouped_reads(p, t.c);
  }
}

// ---- Block order and hints ----

// Nested loops, a block that loops to itself and blocks outside both: every
// run of slots meets a loop exactly when some loop's slots overlap it, and
// the blocks flagged as loop heads and self loops are the ones the back
// edges name.
TEST(Placement, LoopSlotsAndFlagsFollowTheBackEdges) {
  ci::scratch_scope scope;
  body t({vt::word});
  uint32_t outer = t.block(), spin = t.block(), latch = t.block(), done = t.block();
  uint32_t i = t.c.add_param(outer, vt::word), j = t.c.add_param(spin, vt::word);
  t.jump(outer, {t.param(0)});
  t.at = outer;
  uint32_t start = t.val(op::add, {i, t.word(1)});
  t.jump(spin, {start});
  t.at = spin;
  uint32_t step = t.val(op::add, {j, t.word(2)});
  t.branch(t.val(op::ltu, {step, t.word(50)}), spin, {step}, latch);
  t.at = latch;
  t.branch(t.val(op::ltu, {start, t.word(9)}), outer, {start}, done);
  t.at = done;
  t.ret({start});
  native::placing p = t.place();
  ASSERT_EQ(p.loops.size(), 2u);
  for (uint32_t from = 0; from <= p.places + 1; ++from)
    for (uint32_t to = from; to <= p.places + 1; ++to) {
      bool overlaps = false;
      for (uint64_t l : p.loops) overlaps = overlaps || (from <= uint32_t(l) && uint32_t(l >> 32) <= to);
      EXPECT_EQ(p.meets_loop(from, to), overlaps) << from << ".." << to;
    }
  EXPECT_FALSE(p.meets_loop(p.start_slots[0], p.end_slots[0]));
  EXPECT_TRUE(p.meets_loop(p.start_slots[latch], p.start_slots[latch]));
  EXPECT_EQ(p.loop_flags[0], 0);
  EXPECT_EQ(p.loop_flags[outer], 1);
  EXPECT_EQ(p.loop_flags[spin], 3);
  EXPECT_EQ(p.loop_flags[latch], 0);
  EXPECT_EQ(p.loop_flags[done], 0);
}

// A branch and its join, with no back edge: no run of slots meets a loop,
// no value lives in one, and no block is flagged.
TEST(Placement, BodyWithoutBackEdgesMeetsNoLoop) {
  ci::scratch_scope scope;
  body t({vt::word});
  uint32_t then = t.block(), join = t.block();
  uint32_t x = t.c.add_param(join, vt::word);
  uint32_t sum = t.val(op::add, {t.param(0), t.word(3)});
  t.branch(t.val(op::ltu, {sum, t.word(9)}), then, {}, join, {sum});
  t.at = then;
  uint32_t twice = t.val(op::add, {sum, sum});
  t.jump(join, {twice});
  t.at = join;
  t.ret({t.val(op::add, {x, sum})});
  native::placing p = t.place();
  EXPECT_TRUE(p.loops.empty());
  for (uint32_t from = 0; from <= p.places + 1; ++from)
    for (uint32_t to = from; to <= p.places + 1; ++to) EXPECT_FALSE(p.meets_loop(from, to)) << from << ".." << to;
  for (uint32_t v = 0; v < p.value_count() + 2; ++v) EXPECT_FALSE(p.in_loop(v)) << v;
  for (uint32_t b : {0u, then, join}) EXPECT_TRUE(b >= p.loop_flags.size() || p.loop_flags[b] == 0);
  // The sum is read past the branch, on both ways: live into both blocks.
  for (uint32_t b : {then, join}) {
    ASSERT_EQ(p.liveins.of(b).size(), 1u) << b;
    EXPECT_EQ(p.liveins.of(b)[0], sum) << b;
  }
  EXPECT_TRUE(p.liveins.of(0).empty());
}

TEST(Placement, ColdBlocksGoLast) {
  struct order_case {
    const char* name;
    std::function<void(body&)> make;
    std::vector<uint32_t> order;
  };
  const order_case cases[] = {
      {"a trapping block",
       [](body& t) {
         uint32_t fine = t.block(), bad = t.block();
         t.branch(t.param(0), fine, {}, bad);
         t.at = fine;
         t.ret({});
         t.at = bad;
         t.trap();
       },
       {0, 1, 2}},
      {"a block that only jumps to a trap",
       [](body& t) {
         uint32_t fine = t.block(), toward = t.block(), bad = t.block();
         t.branch(t.param(0), fine, {}, toward);
         t.at = fine;
         t.ret({});
         t.at = toward;
         t.jump(bad);
         t.at = bad;
         t.trap();
       },
       {0, 1, 2, 3}},
      {"a function that always traps",
       [](body& t) {
         uint32_t bad = t.block();
         t.jump(bad);
         t.at = bad;
         t.trap();
       },
       {0, 1}},
      {"a loop whose head is met after its body",
       [](body& t) {
         uint32_t head = t.block(), bad = t.block(), out = t.block();
         t.jump(head);
         t.at = head;
         t.branch(t.param(0), out, {}, bad);
         t.at = out;
         t.branch(t.param(0), head, {}, bad);
         t.at = bad;
         t.trap();
       },
       {0, 1, 3, 2}},
  };
  for (const order_case& k : cases) {
    SCOPED_TRACE(k.name);
    ci::scratch_scope scope;
    body t({vt::word});
    k.make(t);
    native::placing p = t.place();
    EXPECT_EQ(std::vector<uint32_t>(p.order.begin(), p.order.end()), k.order);
    for (uint32_t r = 0; r < p.order.size(); ++r) EXPECT_EQ(p.number[p.order[r]], r);
  }
}

// Moving the cold blocks lays the body out again: what the first layout
// counted of a sum's address uses is not counted twice, and the sum read as
// one load's address still folds into it.
TEST(Placement, MovingColdBlocksCountsAddressUsesOnce) {
  ci::scratch_scope scope;
  body t({vt::word, vt::word});
  uint32_t head = t.block(), bad = t.block(), out = t.block();
  t.jump(head);
  t.at = head;
  uint32_t sum = t.inst(op::add, {t.param(0), t.param(1)});
  uint32_t load = t.inst(op::load, {t.c.insts[sum].result}, vt::word, static_cast<uint32_t>(access::i64), 8);
  t.branch(t.c.insts[load].result, out, {}, bad);
  t.at = out;
  t.branch(t.param(0), head, {}, bad);
  t.at = bad;
  t.trap();
  native::placing p = t.place();
  EXPECT_EQ(std::vector<uint32_t>(p.order.begin(), p.order.end()), (std::vector<uint32_t>{0, 1, 3, 2}));
  EXPECT_TRUE(p.folded[sum]);
  EXPECT_EQ(p.slots[load], p.slots[sum] + 1);
}

// What a body holds is noted as its slots are numbered, and the operations
// of blocks left unplaced count too: whoever walks the whole body meets them.
TEST(Placement, BodyFactsCoverEveryBlock) {
  {
    ci::scratch_scope scope;
    body t({vt::word});
    t.ret({t.val(op::add, {t.param(0), t.param(0)})});
    EXPECT_EQ(t.place().facts, 0);
  }
  {
    ci::scratch_scope scope;
    body t({vt::word, vt::v256});
    const uint32_t away = t.block();
    t.ret({t.param(0)});
    t.at = away;
    const uint32_t q = t.val(op::divu, {t.word(7), t.word(3)});
    t.call({q});
    t.inst(op::check, {q}, vt::none);
    t.ret({q});
    // The block no edge enters is not placed: the verification would refuse it.
    const native::placing p = native::place_values(t.c, {});
    EXPECT_EQ(p.number[away], native::none_id);
    namespace fact = native::body_fact;
    EXPECT_EQ(p.facts, fact::divides | fact::frames | fact::checks | fact::halves);
  }
}

TEST(Placement, SixArgumentRegistersAsHints) {
  ci::scratch_scope scope;
  body t(std::vector<vt>(7, vt::word));
  uint32_t x = t.val(op::add, {t.param(0), t.param(6)});
  t.call({x, t.param(1)});
  t.call({t.param(2), x});
  t.ret({});
  native::placing p = t.place();
  for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(p.hint[t.param(k)], native::argument_registers[k]);
  EXPECT_EQ(p.hint[t.param(6)], native::no_register);
  // The first call met gives the hint.
  EXPECT_EQ(p.hint[x], amd64::rdi);
}

// ---- Verification ----

TEST(Placement, VerificationFindsValuesOutOfPlace) {
  ci::scratch_scope scope;
  body t({vt::word});
  uint32_t x = t.param(0);
  t.call();
  uint32_t add = t.inst(op::add, {x, x});
  t.ret({t.c.insts[add].result});
  native::placing p = t.place();
  // Left in a register that the call destroys.
  for (uint32_t k = p.child_first[x]; k < p.child_first[x + 1]; ++k) p.child_locs[k] = loc::in_gpr(amd64::rdi);
  std::vector<std::string> found = native::check_placing(p, t.c);
  EXPECT_EQ(found, (std::vector<std::string>{"b0: v1, read by i2, is not spot it was placed",
                                             "b0: v1, read by i2, is not spot it was placed"}));

  // An edge that forgets a parameter's move.
  body u({vt::word, vt::word});
  uint32_t next = u.block();
  uint32_t q = u.c.add_param(next, vt::word);
  u.jump(next, {u.param(1)});
  u.at = next;
  u.call();
  u.ret({q, u.param(0)});
  native::placing r = u.place();
  ASSERT_EQ(r.edge_moves.size(), 1u);
  r.edge_first[1] = 0;
  found = native::check_placing(r, u.c);
  EXPECT_EQ(found, (std::vector<std::string>{"b0: edge 0 leaves v2, for parameter v3 of b1, out of place"}));

  // A value read where placement gave it no place at all is out of place too.
  body w({vt::word});
  uint32_t y = w.param(0);
  uint32_t sum = w.inst(op::add, {y, y});
  w.ret({w.c.insts[sum].result});
  native::placing none = w.place();
  for (uint32_t k = none.child_first[y]; k < none.child_first[y + 1]; ++k) none.child_locs[k] = loc::nowhere();
  found = native::check_placing(none, w.c);
  EXPECT_EQ(found, (std::vector<std::string>{"b0: v1, read by i1, is not spot it was placed",
                                             "b0: v1, read by i1, is not spot it was placed"}));
}

// Two values that trade registers on a back edge make one cycle of moves,
// which checks clean.
TEST(Placement, VerificationAcceptsASwapCycle) {
  ci::scratch_scope scope;
  body t({vt::word, vt::word});
  uint32_t loop = t.block();
  uint32_t a = t.c.add_param(loop, vt::word), b = t.c.add_param(loop, vt::word);
  t.jump(loop, {t.param(0), t.param(1)});
  t.at = loop;
  uint32_t more = t.inst(op::lts, {a, b});
  uint32_t done = t.block();
  t.branch(t.c.insts[more].result, loop, {b, a}, done);
  t.at = done;
  t.ret({a});
  native::placing p = t.place();
  uint32_t back = 0;
  for (uint32_t e = 0; e < t.c.edges.size(); ++e)
    if (t.c.edges[e].target == loop && t.c.insts[t.c.edges[e].from].block == loop) back = e;
  EXPECT_EQ(p.edge_first[back + 1] - p.edge_first[back], 2u) << "the back edge swaps the two values";
  EXPECT_TRUE(native::check_placing(p, t.c).empty());
}

TEST(Placement, ParametersPassedInMemory) {
  compiler::program program;
  program.layouts.resize(4);
  program.layouts[1].kind = compiler::lk::signed_;
  program.layouts[2].kind = compiler::lk::record;
  program.layouts[2].size = 24;
  program.layouts[3].kind = compiler::lk::trait_reference;
  program.signatures.resize(1);
  program.signatures[0].params = {1, 2, 0, 3};
  program.functions.resize(1);
  compiler::function& fn = program.functions[0];
  fn.closure = true;
  fn.body = ci::code();
  for (int k = 0; k < 5; ++k) fn.body.add_param(0, vt::word);
  fn.body.append(0, op::ret, {}, {}, 0, 0, 0);

  ci::scratch_scope scope;
  native::placed_function made = native::place_function(program, 0, true);
  EXPECT_EQ(std::vector<uint8_t>(made.memory.begin(), made.memory.end()), (std::vector<uint8_t>{0, 1, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint64_t>(made.sizes.begin(), made.sizes.end()), (std::vector<uint64_t>{0, 24, 0, 0, 0}));
  uint32_t record = fn.body.blocks[0].params[1];
  EXPECT_TRUE(made.placed.remade[record] && made.placed.memory_params[record]);
  EXPECT_EQ(made.placed.located(record, 0), loc::remade_of(record));
  EXPECT_TRUE(made.found.empty());
}

// Each value's located pieces are its chain of pieces from its head, in
// order, whether or not the scan split any piece; values are given frame
// slots in their order.
TEST(Placement, LocatedPiecesFollowEachValuesChain) {
  ci::scratch_scope scope;
  // A short body splits nothing; a call with seven words live across it
  // splits some at the call.
  body straight({vt::word, vt::word, vt::real});
  uint32_t unread = straight.val(op::add, {straight.param(0), straight.param(1)});
  (void)unread;
  uint32_t half = straight.val(op::fmul, {straight.param(2), straight.param(2)}, vt::real);
  straight.ret({straight.val(op::ftoi, {half})});
  body pressed(std::vector<vt>(7, vt::word));
  pressed.call();
  uint32_t sum = pressed.param(0);
  for (uint32_t k = 1; k < 7; ++k) sum = pressed.val(op::add, {sum, pressed.param(k)});
  pressed.ret({sum});
  for (body* t : {&straight, &pressed}) {
    native::placing p = t->place();
    const bool split = p.intervals.size() > p.first_pieces;
    EXPECT_EQ(split, t == &pressed);
    const uint32_t values = p.value_count();
    ASSERT_EQ(p.child_first.size(), size_t(values) + 1);
    uint32_t next_slot = 0;
    for (uint32_t v = 0; v < values; ++v) {
      std::vector<std::pair<uint32_t, uint32_t>> chain, located;
      for (uint32_t piece = p.heads[v]; piece != native::none_id; piece = p.intervals[piece].next)
        chain.push_back({p.intervals[piece].start, p.intervals[piece].end});
      for (uint32_t k = p.child_first[v]; k < p.child_first[v + 1]; ++k)
        located.push_back({p.child_starts[k], p.child_ends[k]});
      EXPECT_EQ(located, chain) << "v" << v;
      if (p.slot_of[v] == native::none_id) continue;
      EXPECT_EQ(p.slot_of[v], next_slot) << "v" << v;
      next_slot += p.bytes[v] / 8;
    }
    EXPECT_EQ(p.child_first[values], p.child_starts.size());
    EXPECT_EQ(next_slot, p.slot_count);
  }
}

// The first pieces' keys come in ascending runs, which are merged; past
// sixteen runs, and for keys in falling order, the whole list is sorted.
// Either way the keys end in the one sorted order, whatever the spare list
// held before, and the room past the keys, which holds no keys, is taken in
// by neither.
TEST(Placement, FirstPiecesSortInOrderForAnyNumberOfRuns) {
  std::mt19937 random(7);
  for (const uint32_t runs : {0u, 1u, 2u, 3u, 5u, 15u, 16u, 17u, 40u}) {
    for (const uint32_t length : {1u, 3u}) {
      for (const uint32_t room : {0u, 4u}) {
        const uint32_t n = runs * length;
        std::vector<uint64_t> keys(n);
        for (uint32_t k = 0; k < n; ++k) keys[k] = uint64_t(k * 7 + 1) << 32 | k;
        std::shuffle(keys.begin(), keys.end(), random);
        for (uint32_t r = 0; r < runs; ++r) std::sort(keys.begin() + r * length, keys.begin() + (r + 1) * length);
        std::vector<uint64_t> expected = keys;
        std::sort(expected.begin(), expected.end());
        // Room left over from a longer list: below every key, so that a
        // sort taking it in would show.
        keys.resize(n + room, 0);
        std::vector<uint64_t> spare(5, 99);
        native::sort_runs(keys, n, spare);
        ASSERT_GE(keys.size(), n);
        EXPECT_EQ(std::vector<uint64_t>(keys.begin(), keys.begin() + n), expected)
            << runs << " runs of " << length << ", room " << room;
      }
    }
  }
  std::vector<uint64_t> falling = {9, 7, 5, 3, 1, 0}, spare;
  for (int k = 0; k < 20; ++k) falling.insert(falling.begin(), 10 + k);
  std::vector<uint64_t> expected = falling;
  std::sort(expected.begin(), expected.end());
  native::sort_runs(falling, falling.size(), spare);
  EXPECT_EQ(falling, expected);
}

}  // namespace
