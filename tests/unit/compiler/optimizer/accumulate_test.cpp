// Calls of a function to itself joined into its result, made a loop: the
// listings of the bodies that change, the bodies that must not, and the
// verifier's word on each.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include "compiler/intermediate/builder.h"
#include "compiler/intermediate/code.h"

namespace ci = compiler::intermediate;
using ci::access;
using ci::op;
using ci::vt;

namespace {

constexpr uint32_t self = 4;

// A function of one word n that returns n when n < 2 and what the row
// builds otherwise, in b1.
struct recursive {
  ci::builder b{std::array<vt, 1>{vt::word}};
  uint32_t n = b.code.blocks[0].params[0];

  recursive() { b.code.results.assign(1, vt::word); }
  uint32_t call(uint32_t argument) {
    const uint32_t operands[1] = {argument};
    return b.value(op::call, operands, vt::word, self);
  }
  uint32_t minus(uint64_t k) { return b.binary(op::sub, n, b.word(k)); }
  void build(const std::function<void(recursive&)>& rest) {
    const uint32_t small = b.new_block(), large = b.new_block();
    b.branch(b.binary(op::lts, n, b.word(2)), small, large);
    b.switch_to(small);
    const uint32_t returned[1] = {n};
    b.ret(returned);
    b.switch_to(large);
    rest(*this);
    b.finish();
  }
  void ret(uint32_t v) {
    const uint32_t returned[1] = {v};
    b.ret(returned);
  }
};

struct row {
  const char* name;
  std::function<void(recursive&)> rest;
  const char* listing;  // empty when the body stays as it is
};

const row rows[] = {
    {"fib: the later call becomes the jump, the earlier one is gathered",
     [](recursive& t) {
       const uint32_t a = t.call(t.minus(1));
       const uint32_t c = t.call(t.minus(2));
       t.ret(t.b.binary(op::add, a, c));
     },
     "b0(v0: i64):\n"
     "  v1 = iconst 0\n"
     "  jump b1(v0, v1)\n"
     "b1(v2: i64, v3: i64):\n"
     "  v4 = iconst 2\n"
     "  v5 = lts v2, v4\n"
     "  branch v5, b3, b2\n"
     "b2:\n"
     "  v6 = iconst 1\n"
     "  v7 = sub v2, v6\n"
     "  v8 = call f4(v7)\n"
     "  v9 = iconst 2\n"
     "  v10 = sub v2, v9\n"
     "  v11 = add v3, v8\n"
     "  jump b1(v10, v11)\n"
     "b3:\n"
     "  v12 = add v3, v2\n"
     "  ret v12\n"},
    {"a product with the call on the right",
     [](recursive& t) { t.ret(t.b.binary(op::mul, t.n, t.call(t.minus(1)))); },
     "b0(v0: i64):\n"
     "  v1 = iconst 1\n"
     "  jump b1(v0, v1)\n"
     "b1(v2: i64, v3: i64):\n"
     "  v4 = iconst 2\n"
     "  v5 = lts v2, v4\n"
     "  branch v5, b3, b2\n"
     "b2:\n"
     "  v6 = iconst 1\n"
     "  v7 = sub v2, v6\n"
     "  v8 = mul v3, v2\n"
     "  jump b1(v7, v8)\n"
     "b3:\n"
     "  v9 = mul v3, v2\n"
     "  ret v9\n"},
    {"a value loaded after the call may be what the call wrote",
     [](recursive& t) {
       const uint32_t c = t.call(t.minus(1));
       const uint32_t g = t.b.load(access::i64, t.b.value(op::global, {}, vt::word, 0, 8), 0);
       t.ret(t.b.binary(op::add, c, g));
     },
     ""},
    {"a difference is no join",
     [](recursive& t) { t.ret(t.b.binary(op::sub, t.call(t.minus(1)), t.n)); }, ""},
    {"a sum of the call with itself gathers nothing",
     [](recursive& t) {
       const uint32_t c = t.call(t.minus(1));
       t.ret(t.b.binary(op::add, c, c));
     },
     ""},
    {"a call whose result is read again stays",
     [](recursive& t) {
       const uint32_t c = t.call(t.minus(1));
       const uint32_t s = t.b.binary(op::add, c, t.n);
       t.ret(t.b.binary(op::bxor, s, c));
     },
     ""},
    {"a frame cell is each call's own",
     [](recursive& t) {
       const uint32_t cell = t.b.code.add_cell(8, 8, ci::ck::local, 0);
       t.b.store(access::i64, t.b.cell_address(cell), t.n, 0);
       t.ret(t.b.binary(op::add, t.call(t.minus(1)), t.n));
     },
     ""},
};

TEST(AccumulateCalls, JoinedCallsOfItselfBecomeALoop) {
  for (const row& r : rows) {
    recursive t;
    t.build(r.rest);
    const std::string before = t.b.code.print();
    const bool changed = t.b.code.accumulate_calls(self);
    EXPECT_EQ(changed, *r.listing != '\0') << r.name;
    EXPECT_EQ(t.b.code.print(), changed ? r.listing : before) << r.name;
    EXPECT_EQ(t.b.code.verify(), std::vector<std::string>{}) << r.name;
  }
}

// Returns by another join than the first one found, and plain calls of
// itself, take part as values and as jumps that gather nothing.
TEST(AccumulateCalls, OtherJoinsStayValuesAndPlainCallsJump) {
  recursive t;
  t.build([](recursive& t) {
    const uint32_t odd = t.b.new_block(), even = t.b.new_block(), rest = t.b.new_block();
    const uint32_t low = t.b.binary(op::band, t.n, t.b.word(1));
    t.b.branch(low, odd, rest);
    t.b.switch_to(odd);
    t.ret(t.b.binary(op::bxor, t.call(t.minus(1)), t.n));
    t.b.switch_to(rest);
    t.b.branch(t.b.binary(op::lts, t.n, t.b.word(10)), even, t.b.new_block());
    t.b.switch_to(even);
    t.ret(t.b.binary(op::bor, t.n, t.call(t.minus(2))));
    t.b.switch_to(t.b.code.blocks.size() - 1);
    t.ret(t.call(t.minus(3)));
  });
  ASSERT_TRUE(t.b.code.accumulate_calls(self));
  EXPECT_EQ(t.b.code.verify(), std::vector<std::string>{});
  // The xor gathers (b6); the or is a value joined by xor (b5); the plain
  // call jumps with what is gathered (b4).
  EXPECT_EQ(t.b.code.print(),
            "b0(v0: i64):\n"
            "  v1 = iconst 0\n"
            "  jump b1(v0, v1)\n"
            "b1(v2: i64, v3: i64):\n"
            "  v4 = iconst 2\n"
            "  v5 = lts v2, v4\n"
            "  branch v5, b7, b2\n"
            "b2:\n"
            "  v6 = iconst 1\n"
            "  v7 = band v2, v6\n"
            "  branch v7, b6, b3\n"
            "b3:\n"
            "  v8 = iconst 10\n"
            "  v9 = lts v2, v8\n"
            "  branch v9, b5, b4\n"
            "b4:\n"
            "  v10 = iconst 3\n"
            "  v11 = sub v2, v10\n"
            "  jump b1(v11, v3)\n"
            "b5:\n"
            "  v12 = iconst 2\n"
            "  v13 = sub v2, v12\n"
            "  v14 = call f4(v13)\n"
            "  v15 = bor v2, v14\n"
            "  v16 = bxor v3, v15\n"
            "  ret v16\n"
            "b6:\n"
            "  v17 = iconst 1\n"
            "  v18 = sub v2, v17\n"
            "  v19 = bxor v3, v2\n"
            "  jump b1(v18, v19)\n"
            "b7:\n"
            "  v20 = bxor v3, v2\n"
            "  ret v20\n");
}

}  // namespace

// A narrow result: the join's `wrap` to the result's width goes with the
// call, and every value returned is joined and then narrowed; a `wrap` of
// another width keeps the call a call.
TEST(AccumulateCalls, NarrowResultsAreNarrowedWhereTheyReturn) {
  const ci::narrowing widths[] = {{32, 1}, {16, 1}};
  for (const ci::narrowing& width : widths) {
    recursive t;
    t.build([](recursive& t) {
      const uint32_t joined = t.b.binary(op::add, t.call(t.minus(1)), t.n);
      t.ret(t.b.wrap(joined, 32, true));
    });
    const std::string before = t.b.code.print();
    const bool changed = t.b.code.accumulate_calls(self, width);
    EXPECT_EQ(changed, width.bits == 32);
    EXPECT_EQ(t.b.code.verify(), std::vector<std::string>{});
    if (!changed) {
      EXPECT_EQ(t.b.code.print(), before);
      continue;
    }
    EXPECT_EQ(t.b.code.print(),
              "b0(v0: i64):\n"
              "  v1 = iconst 0\n"
              "  jump b1(v0, v1)\n"
              "b1(v2: i64, v3: i64):\n"
              "  v4 = iconst 2\n"
              "  v5 = lts v2, v4\n"
              "  branch v5, b3, b2\n"
              "b2:\n"
              "  v6 = iconst 1\n"
              "  v7 = sub v2, v6\n"
              "  v8 = add v3, v2\n"
              "  jump b1(v7, v8)\n"
              "b3:\n"
              "  v9 = add v3, v2\n"
              "  v10 = wrap v9, 32, signed\n"
              "  ret v10\n");
  }
}
