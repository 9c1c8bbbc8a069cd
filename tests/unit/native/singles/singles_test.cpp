// Which floats stay 32-bit: small bodies and the values and instructions
// the analysis marks.
#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include "../native/bench.h"
#include "native/native/select.h"

namespace {

namespace ir = compiler::intermediate;
using namespace bench_stand;
using ir::access;
using ir::op;
using ir::vt;
using native::loc;

// Both lists hold value numbers. A block parameter can stand in the first but not the second,
// since no instruction makes it.
struct marks {
  std::vector<uint32_t> single;  // values expected single
  std::vector<uint32_t> works;   // results whose instruction works in single precision
};

struct singles_case {
  const char* name;
  // Builds the body on a stand whose entry takes a word (an address) and a
  // real; gives what must be marked. Every other value and instruction must
  // not be.
  std::function<marks(stand&, uint32_t address, uint32_t real)> build;
};

// The constant goes in as the raw bits of the double, so 0.0 and -0.0 stay two different values.
uint32_t constant(stand& t, double d) {
  uint32_t v = t.bl.real(std::bit_cast<uint64_t>(d));
  t.place(v, loc::remade_of(v));
  return v;
}

// Builds the body, runs the analysis once and compares its two tables entry by entry, so a mark
// too many fails just as a missing one does.
void check(const singles_case& c) {
  stand t;
  // The new builder has to be in place before the parameters are read, because their numbers come
  // from its entry block.
  t.bl = ir::builder(std::vector<vt>{vt::word, vt::real});
  uint32_t address = t.body().blocks[0].params[0], real = t.body().blocks[0].params[1];
  marks m = c.build(t, address, real);
  native::selector s = t.make();
  s.find_singles();
  // These stop the case on a size mismatch, as the loops below index the selector's tables and the
  // expected ones with the same number.
  ASSERT_EQ(s.single.size(), t.body().origins.size()) << c.name;
  ASSERT_EQ(s.works.size(), t.body().insts.size()) << c.name;
  std::vector<uint8_t> single(s.single.size()), works(s.works.size());
  for (uint32_t v : m.single) single[v] = 1;
  // Cases name an instruction by its result, while the selector's table is indexed by instruction.
  for (uint32_t v : m.works) works[inst_of(t, v)] = 1;
  for (uint32_t v = 0; v < single.size(); v++) EXPECT_EQ(s.single[v], single[v]) << c.name << ": value " << v;
  for (uint32_t i = 0; i < works.size(); i++) EXPECT_EQ(s.works[i], works[i]) << c.name << ": instruction " << i;
}

// A block whose one real parameter gets `left` on one edge and `right` on
// the other; the parameter is rounded and stored.
uint32_t join(stand& t, uint32_t address, uint32_t real, uint32_t left, uint32_t right) {
  ir::code& c = t.body();
  uint32_t yes = t.bl.new_block(), no = t.bl.new_block(), after = t.bl.new_block();
  uint32_t p = c.add_param(after, vt::real);
  // The comparison only gives the branch a condition: the body is analysed and not run, so both
  // edges count.
  uint32_t flag = t.bl.binary(op::flt, real, real);
  t.bl.branch(flag, yes, no);
  for (auto [block, value] : {std::pair{yes, left}, std::pair{no, right}}) {
    t.bl.switch_to(block);
    uint32_t j = t.bl.jump(after);
    // The jump's aux is the index of its edge, and the value appended there is what the parameter
    // receives from this side.
    c.edges[c.insts[j].aux].args.append(value);
  }
  t.bl.switch_to(after);
  t.bl.store(access::f32, address, p, 0);
  t.bl.ret({});
  return p;
}

TEST(Singles, WhatStaysThirtyTwoBits) {
  const singles_case cases[] = {
      {"a rounded sum of two f32 loads", [](stand& t, uint32_t address, uint32_t) {
         uint32_t x = t.bl.load(access::f32, address, 0), y = t.bl.load(access::f32, address, 4);
         uint32_t sum = t.bl.binary(op::fadd, x, y), r = t.bl.unary(op::fsingle, sum);
         t.bl.store(access::f64, address, r, 8);
         // r is not listed although it holds a rounded value: its only reader stores it as f64.
         return marks{{x, y, sum}, {sum}};
       }},
      {"with the function's own parameter as one side", [](stand& t, uint32_t address, uint32_t real) {
         uint32_t y = t.bl.load(access::f32, address, 4);
         uint32_t sum = t.bl.binary(op::fadd, real, y), r = t.bl.unary(op::fsingle, sum);
         t.bl.store(access::f64, address, r, 8);
         // The entry's real is a full double, so the addition cannot work in single precision, yet
         // y still keeps its mark.
         return marks{{y}, {}};
       }},
      {"0.1 is not exact in single precision", [](stand& t, uint32_t address, uint32_t) {
         uint32_t x = t.bl.load(access::f32, address, 0);
         // Rounding 0.1 to 32 bits changes it, so the product is made as a double and rounded only
         // by the store.
         uint32_t sum = t.bl.binary(op::fmul, x, constant(t, 0.1));
         t.bl.store(access::f32, address, sum, 8);
         return marks{{x}, {}};
       }},
      {"0.5 is", [](stand& t, uint32_t address, uint32_t) {
         uint32_t x = t.bl.load(access::f32, address, 0);
         uint32_t sum = t.bl.binary(op::fmul, x, constant(t, 0.5));
         t.bl.store(access::f32, address, sum, 8);
         return marks{{x, sum}, {sum}};
       }},
      {"nothing rounds to single: nothing is single", [](stand& t, uint32_t address, uint32_t) {
         uint32_t x = t.bl.load(access::f32, address, 0), y = t.bl.load(access::f32, address, 4);
         uint32_t sum = t.bl.binary(op::fadd, x, y);
         t.bl.store(access::f64, address, sum, 8);
         return marks{{}, {}};
       }},
      {"a sum stored as f64 is not single", [](stand& t, uint32_t address, uint32_t) {
         uint32_t x = t.bl.load(access::f32, address, 0), y = t.bl.load(access::f32, address, 4);
         uint32_t sum = t.bl.binary(op::fadd, x, y);
         t.bl.store(access::f64, address, sum, 8);
         // This store alone sets the case apart from the one before: it gives x a single-precision
         // use, and through it both loads are marked.
         t.bl.store(access::f32, address, x, 12);
         return marks{{x, y}, {}};
       }},
      {"a load read by a call stays a double", [](stand& t, uint32_t address, uint32_t) {
         uint32_t x = t.bl.load(access::f32, address, 0);
         uint32_t args[1] = {x};
         t.bl.effect(op::call, args, 0);
         // Even with this f32 store, the call's read of x is enough to keep it a double.
         t.bl.store(access::f32, address, x, 12);
         return marks{{}, {}};
       }},
      {"select and fneg pass singles on", [](stand& t, uint32_t address, uint32_t real) {
         uint32_t x = t.bl.load(access::f32, address, 0), y = t.bl.load(access::f32, address, 4);
         uint32_t n = t.bl.unary(op::fneg, x);
         uint32_t flag = t.bl.binary(op::flt, real, real);
         uint32_t args[3] = {flag, n, y};
         uint32_t chosen = t.bl.value(op::select, args, vt::real);
         uint32_t d = t.bl.binary(op::fdiv, chosen, y);
         t.bl.store(access::f32, address, d, 8);
         // The loads are single values but are not in the second list, which here names only the
         // operations on them.
         return marks{{x, y, n, chosen, d}, {n, chosen, d}};
       }},
      {"a parameter fed a single and a value that is not exact", [](stand& t, uint32_t address, uint32_t real) {
         uint32_t x = t.bl.load(access::f32, address, 0);
         join(t, address, real, x, real);
         // With p unmarked, x loses its mark too, as the edge into p is its only reader.
         return marks{{}, {}};
       }},
      {"a parameter fed a single and +0.0", [](stand& t, uint32_t address, uint32_t real) {
         uint32_t x = t.bl.load(access::f32, address, 0);
         uint32_t p = join(t, address, real, x, constant(t, 0.0));
         // The constant itself stays unmarked; only the load and the parameter are single.
         return marks{{x, p}, {}};
       }},
      {"-0.0 is not the zero bits", [](stand& t, uint32_t address, uint32_t real) {
         uint32_t x = t.bl.load(access::f32, address, 0);
         // -0.0 fits in 32 bits without loss, but its sign bit is set, and that alone keeps the
         // parameter and x doubles.
         join(t, address, real, x, constant(t, -0.0));
         return marks{{}, {}};
       }},
      {"a parameter fed two singles", [](stand& t, uint32_t address, uint32_t real) {
         uint32_t x = t.bl.load(access::f32, address, 0), y = t.bl.load(access::f32, address, 4);
         uint32_t p = join(t, address, real, x, y);
         return marks{{x, y, p}, {}};
       }},
  };
  // A failed ASSERT returns from check only, so the remaining cases still run.
  for (const singles_case& c : cases) check(c);
}

}  // namespace
