#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "compiler/intermediate/code.h"

namespace ci = compiler::intermediate;
using ci::op;
using ci::vt;

namespace {

// Every table and field a packed body holds, the same in both.
void expect_same_tables(const ci::code& a, const ci::code& b) {
  ASSERT_EQ(a.insts.size(), b.insts.size());
  for (size_t i = 0; i < a.insts.size(); i++) {
    const ci::inst& x = a.insts[i];
    const ci::inst& y = b.insts[i];
    EXPECT_EQ(x.kind, y.kind) << i;
    EXPECT_EQ(x.count, y.count) << i;
    EXPECT_EQ(x.aux, y.aux) << i;
    EXPECT_EQ(uint64_t(x.imm), uint64_t(y.imm)) << i;
    EXPECT_EQ(x.args, y.args) << i;
    EXPECT_EQ(x.argc, y.argc) << i;
    EXPECT_EQ(x.result, y.result) << i;
    EXPECT_EQ(x.block, y.block) << i;
    EXPECT_EQ(x.next, y.next) << i;
    EXPECT_EQ(uint64_t(x.at), uint64_t(y.at)) << i;
  }
  EXPECT_EQ(a.operands, b.operands);
  ASSERT_EQ(a.origins.size(), b.origins.size());
  for (size_t v = 0; v < a.origins.size(); v++) {
    EXPECT_EQ(a.origins[v].kind, b.origins[v].kind) << v;
    EXPECT_EQ(a.origins[v].param, b.origins[v].param) << v;
    EXPECT_EQ(a.origins[v].from, b.origins[v].from) << v;
    EXPECT_EQ(a.origins[v].index, b.origins[v].index) << v;
  }
  ASSERT_EQ(a.blocks.size(), b.blocks.size());
  for (size_t k = 0; k < a.blocks.size(); k++) {
    EXPECT_EQ(a.blocks[k].first, b.blocks[k].first) << k;
    EXPECT_EQ(a.blocks[k].last, b.blocks[k].last) << k;
    EXPECT_EQ(a.blocks[k].gone, b.blocks[k].gone) << k;
    EXPECT_TRUE(std::equal(a.blocks[k].params.begin(), a.blocks[k].params.end(), b.blocks[k].params.begin(),
                           b.blocks[k].params.end()))
        << k;
    EXPECT_TRUE(std::equal(a.blocks[k].preds.begin(), a.blocks[k].preds.end(), b.blocks[k].preds.begin(),
                           b.blocks[k].preds.end()))
        << k;
  }
  ASSERT_EQ(a.edges.size(), b.edges.size());
  for (size_t e = 0; e < a.edges.size(); e++) {
    EXPECT_EQ(a.edges[e].from, b.edges[e].from) << e;
    EXPECT_EQ(a.edges[e].target, b.edges[e].target) << e;
    EXPECT_EQ(a.edges[e].case_, b.edges[e].case_) << e;
    EXPECT_TRUE(std::equal(a.edges[e].args.begin(), a.edges[e].args.end(), b.edges[e].args.begin(),
                           b.edges[e].args.end()))
        << e;
  }
  ASSERT_EQ(a.cells.size(), b.cells.size());
  for (size_t c = 0; c < a.cells.size(); c++) {
    EXPECT_EQ(a.cells[c].size, b.cells[c].size);
    EXPECT_EQ(a.cells[c].align, b.cells[c].align);
    EXPECT_EQ(a.cells[c].kind, b.cells[c].kind);
    EXPECT_EQ(a.cells[c].name, b.cells[c].name);
  }
  EXPECT_EQ(a.results, b.results);
  EXPECT_EQ(a.inst_sites, b.inst_sites);
  EXPECT_EQ(a.kept_order, b.kept_order);
  EXPECT_EQ(a.kept_number, b.kept_number);
  EXPECT_EQ(a.kept_idom, b.kept_idom);
  EXPECT_EQ(a.order_kept, b.order_kept);
  EXPECT_EQ(a.returned, b.returned);
  EXPECT_EQ(a.wide, b.wide);
  EXPECT_EQ(a.vectors, b.vectors);
}

// A body with what the packing foretells and what it must write out: a
// change of file, large and negative immediates (one the only field of its
// instruction not foretold, beside an operand), operands shared with an
// earlier instruction and past the ones written so far, values of every
// kind, block parameters before later results, edges with arguments and
// switch cases, an emptied block, cells, inline sites and a kept order.
ci::code varied_body() {
  ci::code c;
  const std::array<vt, 1> word{vt::word};
  const std::array<vt, 1> real{vt::real};
  const std::array<vt, 2> pair{vt::word, vt::v256};
  const uint64_t file_a = uint64_t(1) << 32, file_b = uint64_t(7) << 32;
  uint32_t x = c.insts[c.append(0, op::iconst, {}, word, 0, 41, file_a | 10)].result;
  uint32_t y = c.insts[c.append(0, op::iconst, {}, word, 0, uint64_t(-5), file_a | 10)].result;
  uint32_t r = c.insts[c.append(0, op::fconst, {}, real, 0, 0x400921FB54442D18ull, file_a | 12)].result;
  const std::array<uint32_t, 1> only_x{x};
  c.append(0, op::neg, only_x, word, 0, uint64_t(1) << 20, file_a | 12);
  const std::array<uint32_t, 2> xy{x, y};
  uint32_t sum = c.append(0, op::add, xy, word, 0, 0, file_b | 3);
  uint32_t call = c.append(0, op::call, xy, pair, 17, 0, file_b | 900000);
  c.append(0, op::callback, {}, word, 23, 0, file_b | 900000);
  c.append(0, op::c_address, {}, word, 5, 0, file_a | 2);
  c.append(0, op::safepoint, {}, {}, 0, 0, file_a | 2);
  // Reads the operands of `sum` again, out of the order they were written.
  c.insts[call].args = c.insts[sum].args;
  const uint32_t other = c.add_block();
  const uint32_t third = c.add_block();
  const uint32_t gone = c.add_block();
  const uint32_t p = c.add_param(other, vt::word);
  c.add_param(other, vt::real);
  const std::array<uint32_t, 1> cond{x};
  const uint32_t sw = c.append(0, op::switch_, cond, {}, 0, 3, file_a | 11);
  c.insts[sw].aux = c.add_edge(sw, other);
  c.add_edge(sw, other);
  c.add_edge(sw, third);
  c.edges[c.insts[sw].aux].args.append(y);
  c.edges[c.insts[sw].aux].args.append(r);
  c.edges[c.insts[sw].aux].case_ = uint64_t(-1);
  c.edges[c.insts[sw].aux + 1].args.append(x);
  c.edges[c.insts[sw].aux + 1].args.append(r);
  c.edges[c.insts[sw].aux + 1].case_ = 1ull << 40;
  const std::array<uint32_t, 1> back{p};
  c.append(other, op::ret, back, {}, 0, 0, file_a | 30);
  c.append(third, op::ret, {}, {}, 0, 0, 0);
  c.blocks[gone].gone = true;
  c.add_cell(24, 8, ci::ck::local, 9);
  c.add_cell(1, 1, ci::ck::environment, 0);
  c.results = {vt::word, vt::real};
  c.returned = 24;
  c.wide = true;
  c.vectors = true;
  c.sites.resize(4);
  c.set_site(call, 3);
  c.keep_order();
  return c;
}

// The varied body and more that does not fit an instruction's few bytes or
// is not foretold: a wide `aux`, an operand far below the value count, a
// block far from the one before, an instruction put first in its block,
// so that its next is not the one after it.
ci::code wide_body() {
  ci::code c = varied_body();
  const std::array<vt, 1> word{vt::word};
  uint32_t first = c.insts[c.append(0, op::iconst, {}, word, 0, 7, 0)].result;
  for (int k = 0; k < 300; k++) c.append(0, op::iconst, {}, word, 0, 1, 0);
  const std::array<uint32_t, 1> far{first};
  c.append(0, op::wrap, far, word, 1000, 1, 0);
  uint32_t last = 0;
  for (int k = 0; k < 200; k++) last = c.add_block();
  c.append(last, op::neg, far, word, 0, 0, 0);
  c.put_first(0, c.put_record(op::iconst, {}, word, 0, 3, 0));
  c.append(1, op::iconst, {}, word, 0, 4, 0);
  return c;
}

// A copy of a body with its kept order, which a plain copy leaves behind
// and the packing keeps.
ci::code copy_of(const ci::code& built) {
  ci::code copy;
  built.duplicate(copy);
  copy.kept_order = built.kept_order;
  copy.kept_number = built.kept_number;
  copy.kept_idom = built.kept_idom;
  copy.order_kept = built.order_kept;
  copy.idom_kept = built.idom_kept;
  return copy;
}

// Packs a body and reads it back, expecting every table as it was.
void expect_packs_back(ci::code& built) {
  const ci::code copy = copy_of(built);
  ci::code kept;
  built.move_packed(kept);
  ci::code view;
  kept.unpack_into(view);
  expect_same_tables(view, copy);
}

void expect_round_trip(ci::code built) {
  const ci::code copy = copy_of(built);
  ASSERT_TRUE(copy.order_kept);
  ci::code kept;
  built.move_packed(kept);
  EXPECT_TRUE(kept.is_packed());
  EXPECT_TRUE(kept.insts.empty());
  EXPECT_EQ(kept.instruction_count(), copy.insts.size());
  // The inline sites stay readable while it is packed; the builder is a
  // fresh code again.
  EXPECT_EQ(kept.sites.size(), 4u);
  EXPECT_EQ(built.print(), ci::code().print());

  ci::code view;
  kept.unpack_into(view);
  EXPECT_TRUE(kept.is_packed());
  expect_same_tables(view, copy);

  kept.unpack();
  EXPECT_FALSE(kept.is_packed());
  expect_same_tables(kept, copy);
  EXPECT_EQ(kept.print(), copy.print());
  EXPECT_EQ(kept.site_of(copy.insts.size() - 10), copy.site_of(copy.insts.size() - 10));
  // Unpacking a body that is not packed leaves it as it is.
  kept.unpack();
  expect_same_tables(kept, copy);
}

TEST(Packing, ABodyReadsBackExactlyAsItWas) {
  {
    SCOPED_TRACE("varied");
    expect_round_trip(varied_body());
  }
  {
    SCOPED_TRACE("wide");
    expect_round_trip(wide_body());
  }
}

// The header foretells a sentinel of zeros and where the walk after it
// starts; a body whose sentinel is not all zeros, one whose first
// instructions make no value, and one with no instructions at all read back
// as they were.
TEST(Packing, ABodyReadsBackWhateverItsStart) {
  const std::array<vt, 1> word{vt::word};
  ci::code odd = varied_body();
  odd.insts[0].aux = 300;
  odd.insts[0].imm = uint64_t(-9);
  odd.insts[0].at = uint64_t(3) << 32 | 5;
  odd.insts[0].block = 2;
  ci::code stores;
  const uint32_t p = stores.add_param(0, vt::word);
  stores.add_param(0, vt::word);
  const std::array<uint32_t, 2> both{p, p};
  stores.append(0, op::store, both, {}, 3, 0, 77);
  stores.append(0, op::iconst, {}, word, 0, 1, 78);
  ci::code empty;
  empty.insts.clear();
  empty.blocks.clear();
  empty.origins.clear();
  for (ci::code* c : {&odd, &stores, &empty}) {
    SCOPED_TRACE(c == &odd ? "odd sentinel" : c == &stores ? "stores first" : "empty");
    expect_packs_back(*c);
  }
}

// Reading back makes an origin's word whole from its packed byte and index,
// which holds only while the fields lie where this says.
TEST(Packing, AnOriginIsItsKindFlagAndIndexInOneWord) {
  const ci::origin o{ci::vt(5), true, 6, 9};
  uint64_t word = 0;
  std::memcpy(&word, &o, sizeof o);
  EXPECT_EQ(word, uint64_t(9) << 32 | 6u << 4 | 8u | 5u);
}

// Values whose instruction stands each distance past the one of the value
// before, from none (two results of one call) to past the few a value's
// byte holds, then parameters of blocks far below the instructions.
TEST(Packing, OriginsReadBackWhateverTheStepBetween) {
  ci::code c;
  const std::array<vt, 1> word{vt::word};
  const std::array<vt, 2> pair{vt::word, vt::real};
  const uint32_t x = c.insts[c.append(0, op::iconst, {}, word, 0, 1, 0)].result;
  const std::array<uint32_t, 2> both{x, x};
  c.append(0, op::call, {}, pair, 3, 0, 0);
  for (int gap = 1; gap <= 17; gap++) {
    for (int k = 1; k < gap; k++) c.append(0, op::store, both, {}, 0, 0, 0);
    c.append(0, op::iconst, {}, word, 0, gap, 0);
  }
  c.add_param(0, vt::real);
  c.add_param(c.add_block(), vt::word);
  expect_packs_back(c);
}

// Runs of values long enough to be packed and read sixteen at a time, with
// one that takes more than its byte (a step past the byte, a step back, a
// far step, an index) at each place of a run, and a last run shorter than
// sixteen.
TEST(Packing, OriginsReadBackWhereverTheOneThatTakesMoreStands) {
  ci::code c;
  const std::array<vt, 1> word{vt::word};
  c.append(0, op::iconst, {}, word, 0, 1, 0);
  std::vector<ci::origin> values;
  uint32_t from = 0;
  const auto add = [&](uint32_t k, int64_t step, uint32_t index) {
    from = static_cast<uint32_t>(from + step);
    values.push_back(ci::origin{vt(k % uint32_t(vt::count)), k % 3 == 0, index, from});
  };
  const struct {
    int64_t step;
    uint32_t index;
  } far[] = {{15, 0}, {-3, 0}, {1000, 0}, {2, 1}};
  for (const auto& f : far) {
    for (uint32_t place = 0; place < 16; place++) {
      for (uint32_t k = 0; k < 16; k++) {
        if (k == place) add(k, f.step, f.index);
        else add(k, (k * 7 + place) % 15, 0);
      }
    }
  }
  for (uint32_t k = 0; k < 7; k++) add(k, 14, 0);
  c.origins = values;
  expect_packs_back(c);
}

// Bodies read back one after another into the same room, a larger one
// before a smaller and the smaller before a larger, so that the room's
// tables hold what the body before left in them. The room starts with
// records whose every byte is junk, and blocks and edges of junk whose
// lists run past inline or stand inline, more of each than either body
// has, so that a field the reading leaves as it found it shows.
TEST(Packing, BodiesReadBackThroughOneRoomAreEachAsTheyWere) {
  ci::code room;
  ci::inst junk;
  std::memset(static_cast<void*>(&junk), 0x5A, sizeof junk);
  room.insts.assign(1000, junk);
  for (uint32_t k = 0; k < 300; k++) {
    ci::block& b = room.blocks.emplace_back();
    b.first = b.last = 0x5A5A5A5A;
    b.gone = true;
    ci::edge& e = room.edges.emplace_back();
    e.from = e.target = 0x5A5A5A5A;
    e.case_ = 0x5A;
    for (uint32_t n = 0; n < k % 6; n++) {
      b.params.append(0x5A00 + n);
      b.preds.append(0x5A00 + n);
      e.args.append(0x5A00 + n);
    }
  }
  for (bool wide : {true, false, true}) {
    SCOPED_TRACE(wide ? "wide" : "varied");
    ci::code built = wide ? wide_body() : varied_body();
    const ci::code copy = copy_of(built);
    ci::code kept;
    built.move_packed(kept);
    kept.unpack_reusing(room);
    EXPECT_FALSE(kept.is_packed());
    expect_same_tables(kept, copy);
    EXPECT_EQ(kept.print(), copy.print());
    kept.release_into(room);
    EXPECT_TRUE(kept.insts.empty());
    EXPECT_TRUE(kept.blocks.empty());
    EXPECT_EQ(kept.sites.size(), copy.sites.size());
  }
}

// What the packing foretells as it starts a body is the same whatever
// bodies the thread packed before, though they changed it as they went.
TEST(Packing, ABodyPacksAloneWhateverWasPackedBefore) {
  ci::code first;
  varied_body().move_packed(first);
  ci::code between;
  wide_body().move_packed(between);
  ci::code again;
  varied_body().move_packed(again);
  EXPECT_EQ(again.packed, first.packed);
  EXPECT_EQ(again.packed_refs, first.packed_refs);
  ci::code view;
  again.unpack_into(view);
  expect_same_tables(view, copy_of(varied_body()));
}

// References spread over blocks made out of their order: one in a later
// block made first, one put first in its block, one in a gone block, so
// that neither instruction ids nor block ids alone give the walk's order.
ci::code spread_references() {
  ci::code c;
  const std::array<vt, 1> word{vt::word};
  const uint32_t one = c.add_block(), two = c.add_block(), gone = c.add_block();
  c.append(two, op::call, {}, word, 31, 0, 0);
  c.append(one, op::iconst, {}, word, 0, 1, 0);
  c.append(one, op::callback, {}, word, 32, 0, 0);
  c.put_first(one, c.put_record(op::safepoint, {}, {}, 0, 0, 0));
  c.append(gone, op::c_address, {}, word, 33, 0, 0);
  c.append(0, op::c_address, {}, word, 34, 0, 0);
  c.blocks[gone].gone = true;
  return c;
}

// References whose records are foretold whole, in a block that ends in a
// return and holds no reference that is not.
ci::code foretold_references() {
  ci::code c;
  const std::array<vt, 1> word{vt::word};
  const uint32_t one = c.add_block(), two = c.add_block();
  c.append(one, op::iconst, {}, word, 0, 1, 0);
  c.append(one, op::c_address, {}, word, 41, 0, 0);
  c.append(one, op::ret, {}, {}, 0, 0, 0);
  c.append(two, op::c_address, {}, word, 42, 0, 0);
  c.append(two, op::iconst, {}, word, 0, 2, 0);
  c.append(two, op::c_address, {}, word, 43, 0, 0);
  c.append(two, op::ret, {}, {}, 0, 0, 0);
  return c;
}

TEST(Packing, TheReferencesAreTheSamePackedOrNot) {
  using ref = std::array<uint32_t, 3>;
  struct body {
    const char* name;
    ci::code (*make)();
    size_t count;
    op first;
    uint32_t first_aux;
  };
  for (const body& b : {body{"varied", varied_body, 4, op::call, 17}, body{"spread", spread_references, 4, op::c_address, 34},
                        body{"foretold", foretold_references, 3, op::c_address, 41}}) {
    SCOPED_TRACE(b.name);
    ci::code built = b.make();
    std::vector<ref> open;
    built.each_reference([&](uint32_t at, op kind, uint32_t aux) { open.push_back({at, uint32_t(kind), aux}); });
    ASSERT_EQ(open.size(), b.count);
    EXPECT_EQ(open[0][1], uint32_t(b.first));
    EXPECT_EQ(open[0][2], b.first_aux);
    ci::code kept;
    built.move_packed(kept);
    std::vector<ref> packed;
    kept.each_reference([&](uint32_t at, op kind, uint32_t aux) { packed.push_back({at, uint32_t(kind), aux}); });
    EXPECT_EQ(packed, open);
  }
}

// An instruction that claims operands past the table, after operands that
// were all written beside: its record says they go with the rest.
TEST(Packing, OperandsPastTheTableReadBackAsTheyWere) {
  ci::code c;
  const std::array<vt, 1> word{vt::word};
  const uint32_t x = c.insts[c.append(0, op::iconst, {}, word, 0, 2, 0)].result;
  const std::array<uint32_t, 1> one{x};
  c.append(0, op::neg, one, word, 0, 0, 0);
  const uint32_t over = c.append(0, op::neg, one, word, 0, 0, 0);
  c.insts[over].argc = 3;
  c.append(0, op::neg, {}, word, 0, 0, 0);
  ci::code copy;
  copy.insts = c.insts;
  copy.operands = c.operands;
  ci::code kept;
  c.move_packed(kept);
  ci::code view;
  kept.unpack_into(view);
  ASSERT_EQ(view.insts.size(), copy.insts.size());
  for (size_t i = 0; i < copy.insts.size(); i++) {
    EXPECT_EQ(view.insts[i].args, copy.insts[i].args) << i;
    EXPECT_EQ(view.insts[i].argc, copy.insts[i].argc) << i;
    EXPECT_EQ(view.insts[i].result, copy.insts[i].result) << i;
  }
  EXPECT_EQ(view.operands, copy.operands);
}

// Instructions foretold whole but for operands that do not fit a byte:
// alone, after a near one and before one, among near ones.
TEST(Packing, FarOperandsReadBackWhereverTheyStand) {
  ci::code c;
  const std::array<vt, 1> word{vt::word};
  const uint32_t far = c.insts[c.append(0, op::iconst, {}, word, 0, 7, 0)].result;
  for (int k = 0; k < 300; k++) c.append(0, op::iconst, {}, word, 0, 1, 0);
  const uint32_t near = c.insts[c.append(0, op::iconst, {}, word, 0, 1, 0)].result;
  const std::array<uint32_t, 1> alone{far};
  const std::array<uint32_t, 2> after{near, far}, before{far, near};
  const std::array<uint32_t, 3> among{near, far, near};
  c.append(0, op::neg, alone, word, 0, 0, 0);
  c.append(0, op::add, after, word, 0, 0, 0);
  c.append(0, op::add, before, word, 0, 0, 0);
  c.append(0, op::call, among, word, 0, 0, 0);
  c.append(0, op::ret, {}, {}, 0, 0, 0);
  expect_packs_back(c);
}

// One and two operands at each distance about the edges of a byte: the
// value count itself and the value made after it, the farthest a byte
// holds and the nearest it does not, alone and beside a near one.
TEST(Packing, OperandsAboutTheByteReadBackAsTheyWere) {
  ci::code c;
  const std::array<vt, 1> word{vt::word};
  for (int k = 0; k < 300; k++) c.append(0, op::iconst, {}, word, 0, 1, 0);
  const uint32_t count = static_cast<uint32_t>(c.origins.size());
  for (const uint32_t operand : {count, count + 1, count - 255, count - 256, count - 1}) {
    SCOPED_TRACE(operand);
    ci::code built = c;
    const std::array<uint32_t, 1> alone{operand};
    const std::array<uint32_t, 2> first{operand, count - 1}, second{count - 1, operand}, both{operand, operand};
    built.append(0, op::neg, alone, word, 0, 0, 0);
    for (const std::array<uint32_t, 2>& pair : {first, second, both}) built.append(0, op::add, pair, word, 0, 0, 0);
    expect_packs_back(built);
  }
}

// Lists of words read eight at a time while each fits a byte: kept orders,
// inline sites and operands past those written beside, of lengths about a
// multiple of eight, with a word of two bytes or more at each place.
TEST(Packing, ListsOfWordsReadBackWhereverAWideOneStands) {
  const std::array<vt, 1> word{vt::word};
  for (uint32_t place = 0; place <= 17; place++) {
    SCOPED_TRACE(place);
    ci::code c;
    const uint32_t x = c.insts[c.append(0, op::iconst, {}, word, 0, 1, 0)].result;
    const std::array<uint32_t, 1> one{x};
    c.append(0, op::neg, one, word, 0, 0, 0);
    const auto list = [place](uint32_t n, uint32_t wide) {
      std::vector<uint32_t> v(n);
      for (uint32_t k = 0; k < n; k++) v[k] = k == place ? wide : (k * 37 + 5) % 128;
      return v;
    };
    c.kept_order = list(17, 128);
    c.kept_number = list(8, 0xFFFFFFFFu);
    c.kept_idom = list(16, 1u << 21);
    c.inst_sites = list(9, 300);
    const std::vector<uint32_t> apart = list(24, 70000);
    c.operands.insert(c.operands.end(), apart.begin(), apart.end());
    ci::code kept;
    const ci::code copy = copy_of(c);
    c.move_packed(kept);
    ci::code view;
    kept.unpack_into(view);
    expect_same_tables(view, copy);
  }
}

// Blocks and edges whose leading numbers each stand just within a byte or
// just past it: the first instruction, the step to the last either way, the
// parameter and predecessor counts, an edge's step back, its target and
// argument count with and without a case.
TEST(Packing, BlocksAndEdgesReadBackWhateverTheirLeadingNumbers) {
  const std::array<vt, 1> word{vt::word};
  ci::code c;
  const uint32_t x = c.insts[c.append(0, op::iconst, {}, word, 0, 1, 0)].result;
  for (int k = 0; k < 200; k++) c.append(0, op::iconst, {}, word, 0, 1, 0);
  for (uint32_t k = 0; k < 200; k++) c.add_block();
  const struct {
    uint32_t first, last, params, preds;
  } shapes[] = {{127, 127 + 63, 63, 127}, {128, 128, 0, 0}, {127, 127 - 64, 0, 1},
                {5, 5 + 64, 0, 2},        {5, 4, 64, 128}, {0, 0, 63, 0}};
  uint32_t b = 1;
  for (const auto& s : shapes) {
    ci::block& at = c.blocks[b];
    at.first = s.first;
    at.last = s.last;
    for (uint32_t k = 0; k < s.params; k++) at.params.append(x + k);
    for (uint32_t k = 0; k < s.preds; k++) at.preds.append(k * 3);
    at.gone = b % 2 == 0;
    b += 7;
  }
  const struct {
    uint32_t from, target, args;
    uint64_t case_;
  } links[] = {{63, 127, 63, 0},  {0, 128, 0, 0},           {63, 5, 64, 0},
               {200, 199, 62, 1}, {137, 0, 63, uint64_t(-2)}, {201, 3, 0, 0}};
  for (const auto& l : links) {
    const uint32_t e = static_cast<uint32_t>(c.edges.size());
    c.edges.emplace_back();
    c.edges[e].from = l.from;
    c.edges[e].target = l.target;
    for (uint32_t k = 0; k < l.args; k++) c.edges[e].args.append(x + k % 5);
    c.edges[e].case_ = l.case_;
  }
  expect_packs_back(c);
}

}  // namespace
