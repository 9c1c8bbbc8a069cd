// The facts inlining keeps of a function (fits, size and cost, tested and
// contained parameters, the short way and its head) and the worth of one
// call (the budget, constant arguments, the simulation of the callee),
// over small hand-built functions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../bytecode_fixture.h"

namespace {

namespace ci = compiler::intermediate;
namespace co = compiler::optimizer;
using ci::access;
using ci::op;
using ci::vt;

// Goes from a value to the instruction that made it, through the value's recorded origin. Costs
// and head marks are kept per instruction while the builder mostly hands out values, so the tests
// need this step.
uint32_t inst_of(const ci::builder& b, uint32_t value) { return b.code.origins[value].from; }
// The vector parameter lets a test write the returned values as a braced list, as in ret(b, {x}).
uint32_t ret(ci::builder& b, std::vector<uint32_t> values) { return b.ret(values); }

// A switch on `selector` with one edge per target, cases 0, 1, ...; the
// last target is the default.
void switch_on(ci::builder& b, uint32_t selector, std::vector<uint32_t> targets) {
  // The switch is appended before its edges because each edge needs the index of the instruction
  // it leaves from.
  uint32_t operand[1] = {selector};
  uint32_t t = b.code.append(b.at, op::switch_, operand, {}, 0, targets.size(), 0);
  for (uint32_t k = 0; k < targets.size(); ++k) {
    uint32_t e = b.code.add_edge(t, targets[k]);
    // The default is numbered like the others, by its place. With targets {one, two, other},
    // values 0 and 1 select the first two edges and 7 matches neither, so it goes to the edge
    // numbered 2.
    b.code.edges[e].case_ = k;
    // The instruction notes just its first edge, so the edges of one switch are added in a single
    // run with no other edge between them.
    if (k == 0) b.code.insts[t].aux = e;
  }
}

// The lowered program each test builds its functions in. Facts are kept in the function once
// worked out, so a test that wants them computed under other conditions takes a fresh program or
// changes the function before the first question.
struct program : test_program::lowered {
  const vt two_words[2] = {vt::word, vt::word};
  // Layout of a two-word parameter, registered by the constructor. One parameter of this layout
  // stands for two values at the entry, which the tests use to make a signature agree or disagree
  // with the entry block.
  uint32_t trait_ref = 0;

  program() {
    compiler::layout t;
    t.kind = compiler::lk::trait_reference;
    t.size = t.frame = 16;
    t.align = 8;
    trait_ref = add_layout(t);
  }
  // A signature of n word parameters that returns a word.
  uint32_t words(uint32_t n) { return signature(std::vector<uint32_t>(n, word), word); }
  co::inline_facts facts(uint32_t f) { return lw.inline_facts(f); }
  // A function of two word parameters x and y built by `make`.
  uint32_t two(const std::function<void(ci::builder&, uint32_t x, uint32_t y)>& make, std::string name = "g") {
    // The entry block's parameters come from the builder's kinds and the signature is given
    // separately. Here the two agree, two words each; tests that need a mismatch replace the
    // signature afterwards.
    ci::builder b{two_words};
    make(b, b.code.blocks[0].params[0], b.code.blocks[0].params[1]);
    return add(b, words(2), std::move(name));
  }
};

// `count` additions chained from x, each also reading y: cost `count` while
// y is not known.
uint32_t chain(ci::builder& b, uint32_t x, uint32_t y, uint32_t count) {
  // Each addition reads the one before it, so none can be dropped or folded on its own while y is
  // unknown. A count of 3 gives ((x + y) + y) + y, which costs 3; a count of 0 hands back x itself
  // and adds nothing.
  for (uint32_t k = 0; k < count; ++k) x = b.binary(op::add, x, y);
  return x;
}

// ---- Instruction cost ----

TEST(InlineCost, ConstantsVectorsAndControlCostNothing) {
  ci::builder b{std::span<const vt>()};
  uint32_t a = b.word(8);
  uint32_t r = b.real(0);
  // A braced list is evaluated from left to right, so the rows append their instructions to the
  // one block in the order written. The ret has to stay last because it ends the block.
  struct {
    const char* name;
    uint32_t instruction;
    uint32_t cost;
  } rows[] = {
      {"iconst", inst_of(b, a), 0},
      {"fconst", inst_of(b, r), 0},
      {"fsingle", inst_of(b, b.unary(op::fsingle, r)), 0},
      {"cell", inst_of(b, b.cell_address(b.code.add_cell(8, 8, ci::ck::local, 0))), 0},
      {"cpu", inst_of(b, b.value(op::cpu, {}, vt::word)), 0},
      {"vzero", inst_of(b, b.value(op::vzero, {}, vt::v128)), 0},
      {"load v128", inst_of(b, b.load(access::v128, a, 0)), 0},
      {"load v512", inst_of(b, b.load(access::v512, a, 0)), 0},
      {"store v256", b.store(access::v256, a, b.value(op::vzero, {}, vt::v256), 0), 0},
      {"load i64", inst_of(b, b.load(access::i64, a, 0)), 1},
      {"store u8", b.store(access::u8, a, a, 0), 1},
      {"add", inst_of(b, b.binary(op::add, a, a)), 1},
      {"fsqrt", inst_of(b, b.unary(op::fsqrt, r)), 1},
      {"check", b.check(a, 5), 1},
      {"call", b.effect(op::call, {}, 0), 1},
      {"ret", b.ret({}), 0},
  };
  for (auto& row : rows) EXPECT_EQ(b.code.inline_cost(row.instruction), row.cost) << row.name;
  // Jump and branch need targets and each ends its block, so they can't join the table above and
  // get blocks of their own. The two blocks form a loop, which does no harm because the graph is
  // not walked, just priced one instruction at a time.
  uint32_t next = b.new_block(), last = b.new_block();
  b.switch_to(next);
  EXPECT_EQ(b.code.inline_cost(b.jump(last)), 0u) << "jump";
  b.switch_to(last);
  EXPECT_EQ(b.code.inline_cost(b.branch(a, next, last)), 1u) << "branch";
}

// ---- Working out the facts ----

TEST(Facts, WhatKeepsAFunctionFromBeingCopied) {
  // Two ways to spoil a function: `body` puts an instruction before the final ret, and `mark`
  // changes the finished function itself. The first row does neither and shows that the bare shape
  // fits.
  struct row {
    const char* name;
    std::function<void(ci::builder&, uint32_t, uint32_t)> body;
    std::function<void(compiler::function&)> mark;
    bool fits;
  } rows[] = {
      {"a plain function", [](ci::builder&, uint32_t, uint32_t) {}, nullptr, true},
      {"frame", [](ci::builder& b, uint32_t, uint32_t) { b.value(op::frame, {}, vt::word); }, nullptr, false},
      {"ready", [](ci::builder& b, uint32_t, uint32_t) { b.effect(op::ready, {}, 1); }, nullptr, false},
      {"reach",
       [](ci::builder& b, uint32_t x, uint32_t y) {
         uint32_t operands[2] = {x, y};
         b.effect(op::reach, operands, 0, 8);
       },
       nullptr, false},
      {"same",
       [](ci::builder& b, uint32_t x, uint32_t y) {
         uint32_t operands[2] = {x, y};
         b.effect(op::same, operands);
       },
       nullptr, false},
      {"a closure", [](ci::builder&, uint32_t, uint32_t) {}, [](compiler::function& f) { f.closure = true; }, false},
      {"a compile-time evaluation", [](ci::builder&, uint32_t, uint32_t) {},
       [](compiler::function& f) { f.evaluation = 1; }, false},
      {"not lowered", [](ci::builder&, uint32_t, uint32_t) {}, [](compiler::function& f) { f.lowered = false; },
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    program t;
    uint32_t g = t.two([&](ci::builder& b, uint32_t x, uint32_t y) {
      r.body(b, x, y);
      b.ret({});
    });
    // Has to come before the facts are asked for, since the first answer is kept and a later
    // change would not show in it.
    if (r.mark) r.mark(t.p.functions[g]);
    co::inline_facts f = t.facts(g);
    // `known` says that the facts were worked out, not that the function may be copied, so it
    // holds for the refused rows as well.
    EXPECT_TRUE(f.known);
    EXPECT_EQ(f.fits, r.fits);
    // The answer is also stored in the function, where later questions find it.
    EXPECT_EQ(t.p.functions[g].inlining.fits, r.fits);
  }
}

TEST(Facts, SizeAndCostCountTheBlocksThatStay) {
  program t;
  uint32_t g = t.two([](ci::builder& b, uint32_t x, uint32_t y) {
    uint32_t sum = b.binary(op::add, x, y);            // 1
    b.load(access::v128, x, 0);                        // 0
    b.value(op::cpu, {}, vt::word);                    // 0
    // The unreached block would add two instructions and a cost of 1, giving size 8 and cost 3 if
    // it were counted.
    uint32_t on = b.new_block(), never = b.new_block();
    b.jump(on);                                        // 0
    b.switch_to(never);                                // reached by nothing: gone
    b.binary(op::mul, x, y);
    b.ret({});
    b.switch_to(on);
    b.store(access::i32, x, sum, 4);                   // 1
    b.ret({});                                         // 0
  });
  // Set before the facts are worked out, to show that filling in the rest leaves this field alone.
  t.p.functions[g].inlining.sole = 7;
  co::inline_facts f = t.facts(g);
  // Size counts free instructions too: add, load, cpu, jump, store and ret make 6. Cost leaves out
  // the four that are free and keeps the add and the store.
  EXPECT_EQ(f.size, 6u);
  EXPECT_EQ(f.cost, 2u);
  EXPECT_TRUE(f.returns);
  EXPECT_TRUE(f.asks);
  EXPECT_EQ(f.sole, 7u);  // the plan's, kept
  // Known facts are answered as they are kept, not worked out again.
  t.p.functions[g].inlining.cost = 99;
  EXPECT_EQ(t.facts(g).cost, 99u);
}

// A function finished after every caller of its run has its facts and its
// block order made when first asked, as they would have been at once; the
// inlining level keeps no order for a function that may not be copied.
TEST(Facts, AFunctionFinishedLateIsMadeReadyWhenFirstAsked) {
  // Both cases matter because the block order is made for one and left empty for the other, while
  // the facts are worked out for both.
  for (bool fits : {true, false}) {
    SCOPED_TRACE(fits ? "fits" : "may not be copied");
    // Builds the same function in whichever program it is given. Any difference found below can
    // then come just from when the facts were made.
    auto make = [&](program& t) {
      t.lw.options.level = co::level_inlined;
      uint32_t g = t.two([](ci::builder& b, uint32_t x, uint32_t y) {
        uint32_t below = b.binary(op::lts, x, b.word(0));
        uint32_t yes = b.new_block(), no = b.new_block();
        b.branch(below, yes, no);
        b.switch_to(no);
        b.store(access::i64, y, b.binary(op::mul, x, y), 0);
        ret(b, {y});
        b.switch_to(yes);
        ret(b, {x});
      });
      // Being a closure is what bars the copy here; the body is the same in both cases.
      t.p.functions[g].closure = !fits;
      t.p.functions[g].inlining.sole = 3;
      return g;
    };
    program at_once, late;
    const uint32_t g = make(at_once);
    // Equal indices let one g name the function in both programs.
    ASSERT_EQ(make(late), g);
    at_once.lw.ready_to_inline(g);
    // Marks the function as put off. Unlike the other program, this one does not call
    // ready_to_inline itself, so the facts are still unknown until the question below.
    late.p.functions[g].inlining.later = true;
    EXPECT_FALSE(late.p.functions[g].inlining.known);

    // Asking for the late facts is the step under test: it has to do the work, clear the `later`
    // mark and leave the block order behind. The checks on `late` below depend on this call having
    // run.
    const co::inline_facts want = at_once.p.functions[g].inlining, got = late.facts(g);
    EXPECT_TRUE(got.known);
    EXPECT_FALSE(late.p.functions[g].inlining.later);
    EXPECT_EQ(got.fits, fits);
    EXPECT_EQ(got.fits, want.fits);
    EXPECT_EQ(got.cost, want.cost);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.tested, want.tested);
    EXPECT_EQ(got.returns, want.returns);
    EXPECT_EQ(got.short_, want.short_);
    EXPECT_EQ(got.head, want.head);
    EXPECT_EQ(got.sole, 3u);
    EXPECT_EQ(got.contained, want.contained);
    EXPECT_EQ(got.reaches, want.reaches);
    EXPECT_EQ(late.p.functions[g].order, at_once.p.functions[g].order);
    // For the function that may not be copied both orders are empty, so the comparison above would
    // pass even if no order were ever made. This check makes sure that the fitting one has an
    // order.
    EXPECT_EQ(late.p.functions[g].order.empty(), !fits);
  }
}

TEST(Facts, ParametersTheEntryTests) {
  struct row {
    const char* name;
    // Makes the entry's condition from the parameters x, y (words) and r.
    std::function<uint32_t(ci::builder&, uint32_t, uint32_t, uint32_t)> condition;
    // One bit per parameter, bit 0 for x: 1 is x, 2 is y and 4 is r. A bit is set when the entry's
    // test depends on that parameter alone or on it and a constant, so that a constant argument
    // would settle the test.
    uint64_t tested;
  } rows[] = {
      {"x itself", [](ci::builder&, uint32_t x, uint32_t, uint32_t) { return x; }, 1},
      {"y below a constant",
       [](ci::builder& b, uint32_t, uint32_t y, uint32_t) { return b.binary(op::lts, y, b.word(5)); }, 2},
      {"a float constant equal to r",
       [](ci::builder& b, uint32_t, uint32_t, uint32_t r) {
         // The constant stands on the left here and on the right in the other rows, so both
         // operand orders are covered.
         uint32_t k = b.real(0x3FF8000000000000);
         return b.binary(op::feq, k, r);
       },
       4},
      {"an unsigned-signed comparison",
       [](ci::builder& b, uint32_t x, uint32_t, uint32_t) { return b.binary(op::leus, x, b.word(3)); }, 1},
      {"two parameters compared", [](ci::builder& b, uint32_t x, uint32_t y, uint32_t) { return b.binary(op::eq, x, y); },
       0},
      {"no comparison", [](ci::builder& b, uint32_t x, uint32_t, uint32_t) { return b.binary(op::band, x, b.word(1)); },
       0},
  };
  // The condition is read in the same way whether a branch or a switch ends the entry, so each row
  // runs through both with the same expected mask.
  for (bool switched : {false, true})
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (switched ? ", switch" : ", branch"));
      program t;
      // The third kind is real so that the float comparison has a parameter to read.
      const vt kinds[3] = {vt::word, vt::word, vt::real};
      ci::builder b{kinds};
      const ci::ids& params = b.code.blocks[0].params;
      uint32_t c = r.condition(b, params[0], params[1], params[2]);
      uint32_t yes = b.new_block(), no = b.new_block();
      if (switched)
        switch_on(b, c, {yes, no});
      else
        b.branch(c, yes, no);
      for (uint32_t k : {yes, no}) {
        b.switch_to(k);
        b.ret({});
      }
      uint32_t g = t.add(b, t.signature({t.word, t.word, t.word}, t.word));
      EXPECT_EQ(t.facts(g).tested, r.tested);
    }
}

TEST(Facts, OnlyTheFirst64ParametersAreTested) {
  // The mask has 64 bits. Parameter 63 takes the top one, 1 << 63; parameter 64 has no bit, and
  // the mask must then be 0 rather than wrap round and blame parameter 0.
  for (uint32_t k : {63u, 64u}) {
    program t;
    std::vector<vt> kinds(65, vt::word);
    ci::builder b{kinds};
    uint32_t yes = b.new_block(), no = b.new_block();
    // The constant is the left operand, so the parameter has to be found on the right.
    b.branch(b.binary(op::ne, b.word(0), b.code.blocks[0].params[k]), yes, no);
    for (uint32_t target : {yes, no}) {
      b.switch_to(target);
      b.ret({});
    }
    uint32_t g = t.add(b, t.words(65));
    EXPECT_EQ(t.facts(g).tested, k == 63 ? uint64_t(1) << 63 : 0) << k;
  }
}

TEST(Facts, ParametersUsedOnlyAsAddresses) {
  struct row {
    const char* name;
    std::function<void(ci::builder&, uint32_t x, uint32_t y)> body;  // then ret
    // One bit per parameter, bit 0 for x. A bit stays set while every use of the parameter is as
    // an address, directly or after adding constants; one use as a plain value clears it.
    uint64_t contained;
    // Counts the accesses made through the contained parameters. One that goes through a parameter
    // that is not contained adds nothing, as in the row where x is stored: its load is left out
    // and just the store through y counts.
    uint32_t reaches;
  } rows[] = {
      {"loads and stores through x at constant offsets, y stored",
       [](ci::builder& b, uint32_t x, uint32_t y) {
         b.load(access::i64, x, 0);
         uint32_t at8 = b.binary(op::add, x, b.word(8));
         b.load(access::u8, at8, 0);
         // The offset is built on top of another one, with the constant on the left, so the
         // address is x + 24. It still counts as reached through x, and with the two loads gives
         // 3. Storing y as the value takes y out of the mask.
         b.store(access::i64, b.binary(op::add, b.word(16), at8), y, 0);
       },
       1, 3},
      {"x and y copied and cleared",
       [](ci::builder& b, uint32_t x, uint32_t y) {
         // One copy counts twice, once for each address, and the clear through y + 8 makes the
         // third.
         b.copy(x, y, 16);
         b.clear(b.binary(op::add, y, b.word(8)), 8);
       },
       3, 3},
      {"x stored as a value",
       [](ci::builder& b, uint32_t x, uint32_t y) {
         b.load(access::i64, x, 0);
         // The address is y and the value is x. The value escapes into memory, so x is no longer
         // contained even though the load above uses it properly.
         b.store(access::i64, y, x, 0);
       },
       2, 1},
      {"x passed to a call",
       [](ci::builder& b, uint32_t x, uint32_t y) {
         // Here y is both the address and the value stored, and the second use is enough to clear
         // it. With x passed to the call, nothing is left.
         b.store(access::i64, y, y, 0);
         uint32_t operand[1] = {x};
         b.effect(op::call, operand, 0);
       },
       0, 0},
      {"x passed to a call, y loaded only in a later block",
       [](ci::builder& b, uint32_t x, uint32_t y) {
         uint32_t operand[1] = {x};
         b.effect(op::call, operand, 0);
         uint32_t next = b.new_block();
         b.jump(next);
         b.switch_to(next);
         b.seal(next);
         // The use of y lies outside the entry block, so the whole function has to be searched and
         // not just its first block.
         b.load(access::i64, y, 0);
       },
       2, 1},
      {"x plus an unknown",
       [](ci::builder& b, uint32_t x, uint32_t y) { b.load(access::i64, b.binary(op::add, x, y), 0); }, 0, 0},
      {"x plus an offset returned",
       [](ci::builder& b, uint32_t x, uint32_t y) {
         b.load(access::i64, y, 0);
         // Adding a constant keeps x contained just as long as the sum ends up as an address. Here
         // the sum is returned, which lets x out.
         ret(b, {b.binary(op::add, x, b.word(8))});
       },
       2, 1},
      {"x passed to a block",
       [](ci::builder& b, uint32_t x, uint32_t y) {
         b.load(access::i64, y, 0);
         // Assigning x on one way and 0 on the other makes the join take the value as a block
         // parameter, so x is passed along an edge. The branch on y uses y as a plain value, which
         // clears y too despite its load.
         uint32_t held = b.variable(vt::word);
         uint32_t one = b.new_block(), other = b.new_block(), join = b.new_block();
         b.branch(y, one, other);
         b.switch_to(one);
         b.seal(one);
         b.assign(held, x);
         b.jump(join);
         b.switch_to(other);
         b.seal(other);
         b.assign(held, b.word(0));
         b.jump(join);
         b.switch_to(join);
         b.seal(join);
         ret(b, {b.read(held)});
       },
       0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    program t;
    const vt kinds[3] = {vt::word, vt::word, vt::real};
    ci::builder b{kinds};
    r.body(b, b.code.blocks[0].params[0], b.code.blocks[0].params[1]);
    b.ret({});
    uint32_t g = t.add(b, t.signature({t.word, t.word, t.word}, t.word));
    co::inline_facts f = t.facts(g);
    // The real parameter r is never among them.
    EXPECT_EQ(f.contained, r.contained);
    EXPECT_EQ(f.reaches, r.reaches);
  }
}

// ---- The short way ----

// The entry tests x < 0 and loads through y for the long way only; the
// short way returns x, the long way calls function 0 and returns the load.
struct split {
  // May be null, which adds nothing before the test.
  std::function<void(ci::builder&, uint32_t x, uint32_t y)> entry;        // before the test
  // The fourth argument is the value loaded in the entry, so that a way can choose whether to read
  // it.
  std::function<void(ci::builder&, uint32_t x, uint32_t y, uint32_t)> yes;  // ends with ret
  std::function<void(ci::builder&, uint32_t x, uint32_t y, uint32_t)> no;
};

// Reads neither the load nor y, so the head for this way can do without the load.
void short_yes(ci::builder& b, uint32_t x, uint32_t, uint32_t) { ret(b, {x}); }
void long_no(ci::builder& b, uint32_t, uint32_t, uint32_t loaded) {
  // The call is what keeps this way from counting as one that returns at once.
  b.effect(op::call, {}, 0);
  ret(b, {loaded});
}

TEST(Facts, TheShortWayAndItsHead) {
  struct row {
    const char* name;
    split shape;
    uint32_t way;  // 1 for the first target, 2 for the second, 0 for none
    // The cost of the part of the entry that the short way needs. Comparison and branch give 2,
    // with the constant 0 free; a load that the short way reads, or a check, brings it to 3.
    uint32_t head;
    // Alters the finished function before its facts are asked for. Rows without it leave the
    // function as built.
    std::function<void(program&, uint32_t)> change = nullptr;
  } rows[] = {
      {"the way that returns at once; the load only the long way reads is left out",
       {nullptr, short_yes, long_no}, 1, 2},
      {"a short way reading the load takes it into the head",
       {nullptr, [](ci::builder& b, uint32_t, uint32_t, uint32_t loaded) { ret(b, {loaded}); }, long_no}, 1, 3},
      {"equal ways: the first",
       {nullptr, short_yes, [](ci::builder& b, uint32_t, uint32_t y, uint32_t) { ret(b, {y}); }}, 1, 2},
      {"the cheaper way: the second",
       {nullptr, [](ci::builder& b, uint32_t x, uint32_t y, uint32_t) { ret(b, {b.binary(op::sub, x, y)}); },
        [](ci::builder& b, uint32_t, uint32_t y, uint32_t) { ret(b, {y}); }},
       2, 2},
      {"a check in the entry stays in the head",
       {[](ci::builder& b, uint32_t x, uint32_t) { b.check(x, 5); }, short_yes, long_no}, 1, 3},
      {"a short way with a cell is none",
       {nullptr,
        [](ci::builder& b, uint32_t x, uint32_t, uint32_t) {
          // A cell belongs to the function's own frame, so this way does not qualify, although it
          // makes no call and ends in a ret.
          b.store(access::i64, b.cell_address(b.code.add_cell(8, 8, ci::ck::temporary, 0)), x, 0);
          ret(b, {x});
        },
        long_no},
       0, 0},
      {"neither way returns at once",
       {nullptr, long_no, long_no}, 0, 0},
      {"a call in the entry",
       {[](ci::builder& b, uint32_t, uint32_t) { b.effect(op::call, {}, 0); }, short_yes, long_no}, 0, 0},
      {"a store in the entry",
       {[](ci::builder& b, uint32_t x, uint32_t y) { b.store(access::i64, y, x, 0); }, short_yes, long_no}, 0, 0},
      {"a cell in the entry",
       {[](ci::builder& b, uint32_t, uint32_t) { b.cell_address(b.code.add_cell(8, 8, ci::ck::temporary, 0)); },
        short_yes, long_no},
       0, 0},
      {"a result returned in memory",
       {nullptr, short_yes, long_no}, 0, 0, [](program& t, uint32_t g) { t.p.functions[g].body.returned = 16; }},
      {"a record taken by value",
       {nullptr, short_yes, long_no}, 0, 0,
       [](program& t, uint32_t g) { t.p.functions[g].signature = t.signature({t.word, t.record}, t.word); }},
      {"a parameter list the entry does not match",
       {nullptr, short_yes, long_no}, 0, 0,
       [](program& t, uint32_t g) { t.p.functions[g].signature = t.signature({t.trait_ref, t.word}, t.word); }},
      {"a function that may not be copied",
       {nullptr, short_yes, long_no}, 0, 0, [](program& t, uint32_t g) { t.p.functions[g].closure = true; }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    program t;
    uint32_t yes = 0, no = 0;
    uint32_t g = t.two([&](ci::builder& b, uint32_t x, uint32_t y) {
      if (r.shape.entry) r.shape.entry(b, x, y);
      uint32_t below = b.binary(op::lts, x, b.word(0));
      // Sits in the entry before the branch, yet the test does not read it. Whether it belongs to
      // the head depends on the way taken, which is what the first two rows tell apart.
      uint32_t loaded = b.load(access::i64, y, 0);
      // The indices are known just after the blocks are made, so they are carried out of the
      // lambda for the comparison below.
      yes = b.new_block();
      no = b.new_block();
      b.branch(below, yes, no);
      b.switch_to(yes);
      r.shape.yes(b, x, y, loaded);
      b.switch_to(no);
      r.shape.no(b, x, y, loaded);
    });
    if (r.change) r.change(t, g);
    co::inline_facts f = t.facts(g);
    // The block is stored as its index plus one, which leaves 0 free to mean that there is no
    // short way.
    EXPECT_EQ(f.short_, r.way == 0 ? 0 : (r.way == 1 ? yes : no) + 1);
    EXPECT_EQ(f.head, r.head);
  }
}

TEST(Facts, APairOfValuesPerTraitReferenceMatchesTheEntry) {
  program t;
  // Three entry values for two parameters: one for the word and two for the trait reference. The
  // counts agree, so a short way is allowed, whereas the table above has a signature that asks for
  // three values where the entry has two.
  const vt kinds[3] = {vt::word, vt::word, vt::word};
  ci::builder b{kinds};
  uint32_t x = b.code.blocks[0].params[0];
  uint32_t yes = b.new_block(), no = b.new_block();
  b.branch(x, yes, no);
  b.switch_to(yes);
  ret(b, {x});
  b.switch_to(no);
  // Makes the second way long, so the first must be chosen for its own sake and not because of a
  // tie.
  b.effect(op::call, {}, 0);
  ret(b, {x});
  uint32_t g = t.add(b, t.signature({t.word, t.trait_ref}, t.word));
  EXPECT_EQ(t.facts(g).short_, yes + 1);
  // The test is x itself, with no comparison to pay for.
  EXPECT_EQ(t.facts(g).head, 1u);  // the branch
}

TEST(HeadNeeds, TheTestItsOperandsAndWhatActs) {
  const vt kinds[2] = {vt::word, vt::word};
  ci::builder b{kinds};
  uint32_t x = b.code.blocks[0].params[0], y = b.code.blocks[0].params[1];
  // One shared constant, made once, so that the expected list holds a single instruction for it.
  uint32_t zero = b.word(0);
  uint32_t unused = b.binary(op::mul, x, y);    // read by nothing: left out
  uint32_t far = b.load(access::i64, y, 0);     // read by the long way only
  uint32_t kept = b.binary(op::add, x, zero);   // read by the short way
  // No value depends on the check, but it acts, so it must stay in the head along with the
  // comparison it reads.
  uint32_t guard = b.check(b.binary(op::ne, y, zero), 5);
  uint32_t below = b.binary(op::lts, x, zero);
  uint32_t yes = b.new_block(), no = b.new_block();
  uint32_t test = b.branch(below, yes, no);
  b.switch_to(yes);
  ret(b, {kept});
  b.switch_to(no);
  ret(b, {far});
  b.finish();
  // The lists live in scratch memory that is released in one go at the end. The inner block closes
  // first, so that no list is still alive when its memory is given back.
  compiler::scratch mark = compiler::mark_scratch();
  {
    auto needed = ci::scratch_list<uint8_t>();
    b.code.head_needs(yes, needed);
    ASSERT_EQ(needed.size(), b.code.insts.size());
    std::vector<uint32_t> marked;
    for (uint32_t i = 1; i < needed.size(); ++i)
      if (needed[i]) marked.push_back(i);
    // In instruction order, as the loop above gathers them. The comparison inside the check has no
    // name here; it is made right after `kept`, hence the index plus one.
    std::vector<uint32_t> expected = {inst_of(b, zero), inst_of(b, kept), inst_of(b, kept) + 1, guard,
                                      inst_of(b, below), test};
    EXPECT_EQ(marked, expected);
    EXPECT_FALSE(needed[inst_of(b, unused)]);
    EXPECT_FALSE(needed[inst_of(b, far)]);
    // For the other way the load is needed and the addition is not.
    b.code.head_needs(no, needed);
    EXPECT_TRUE(needed[inst_of(b, far)]);
    EXPECT_FALSE(needed[inst_of(b, kept)]);
  }
  compiler::release_scratch(mark);
}

TEST(EntryValues, OnePerParameterTwoPerPairNoneWhenEmpty) {
  program t;
  compiler::layout fn;
  fn.kind = compiler::lk::function;
  uint32_t function = t.add_layout(fn);
  // One parameter of each sort: the word and the record give one value each, the trait reference
  // and the function two each, the empty one none, which makes 6 entries.
  uint32_t sig = t.signature({t.word, t.record, t.trait_ref, t.empty, function}, t.word);
  compiler::scratch mark = compiler::mark_scratch();
  {
    auto memory = ci::scratch_list<uint8_t>();
    auto layouts = ci::scratch_list<uint32_t>();
    t.lw.entry_values(sig, memory, layouts);
    // The two lists run side by side, one entry per value. Just the record is marked as passed in
    // memory, and a pair repeats its layout for both halves.
    EXPECT_EQ(std::vector<uint8_t>(memory.begin(), memory.end()), (std::vector<uint8_t>{0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint32_t>(layouts.begin(), layouts.end()),
              (std::vector<uint32_t>{t.word, t.record, t.trait_ref, t.trait_ref, function, function}));
  }
  compiler::release_scratch(mark);
}

// ---- The worth of a call ----

// A caller of two word parameters calling the callee with the arguments
// `make` gives; the call instruction.
struct call_site {
  uint32_t caller = 0;
  uint32_t call = 0;
};
// Builds the caller after the callee, so the callee's index is already known. `make` may add
// constants or cells to the caller and may return fewer arguments than the callee takes, which one
// of the tests relies on.
call_site call_with(program& t, uint32_t callee,
                    const std::function<std::vector<uint32_t>(ci::builder&, uint32_t x, uint32_t y)>& make) {
  call_site site;
  site.caller = t.two(
      [&](ci::builder& b, uint32_t x, uint32_t y) {
        std::vector<uint32_t> args = make(b, x, y);
        site.call = b.effect(op::call, args, callee);
        b.ret({});
      },
      "caller");
  return site;
}
// Passes the caller's own parameters on, so nothing about the arguments is known.
std::vector<uint32_t> pass_through(ci::builder&, uint32_t x, uint32_t y) { return {x, y}; }

// The callee's facts with its order kept, as the driver leaves a finished
// function.
co::inline_facts ready(program& t, uint32_t g) {
  // Both steps are needed for a call to be walked: the facts give the cost without knowledge of
  // the arguments, and the order is what the simulation follows through the callee. Without the
  // order, the call is judged by the plain cost.
  co::inline_facts f = t.facts(g);
  t.lw.order_blocks(g);
  return f;
}

TEST(Worth, TheBudgetGrowsInLoopsAndPressureEndsIt) {
  struct row {
    uint32_t cost;
    // With a limit of 16, the budget is 20 at pressure 0 and 28 at pressure 1. At 8 and 9 the
    // answer is no even for costs of 1 and 0.
    uint32_t pressure;
    bool constant;  // x given as a constant, which leaves the chain on y unknown
    bool worth;
  } rows[] = {
      {20, 0, false, true},  {21, 0, false, false}, {21, 0, true, false}, {28, 1, false, true},
      {29, 1, false, false}, {28, 7, true, true},   {1, 8, false, false}, {0, 9, true, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "cost " << r.cost << ", pressure " << r.pressure << ", constant "
                                    << r.constant);
    program t;
    uint32_t g = t.two([&](ci::builder& b, uint32_t x, uint32_t y) { ret(b, {chain(b, x, y, r.cost)}); });
    co::inline_facts f = ready(t, g);
    // The rows are chosen right at the edge of the budget, so the chain must cost exactly what the
    // row says.
    ASSERT_EQ(f.cost, r.cost);
    call_site c = call_with(t, g, [&](ci::builder& b, uint32_t x, uint32_t y) {
      // A constant x makes the call worth simulating, but 3 + y is still unknown and so is each
      // sum after it. The simulated cost equals the plain one, which is why 21 stays refused.
      return std::vector<uint32_t>{r.constant ? b.word(3) : x, y};
    });
    EXPECT_EQ(t.lw.worth_inlining(c.caller, c.call, g, f, 16, r.pressure), r.worth);
  }
}

TEST(Worth, OneReachableBlockMayFillTheBudgetTwoOnlyTheLimit) {
  // With a limit of 16 the full budget is 20. A callee of two blocks gets just the limit, so 17
  // and 20 are refused here, although the single block of the test above passes at 20.
  for (uint32_t cost : {16u, 17u, 20u}) {
    SCOPED_TRACE(cost);
    program t;
    uint32_t g = t.two([&](ci::builder& b, uint32_t x, uint32_t y) {
      uint32_t next = b.new_block();
      // The jump is free, so the second block changes the number of blocks and leaves the cost as
      // it was.
      b.jump(next);
      b.switch_to(next);
      ret(b, {chain(b, x, y, cost)});
    });
    co::inline_facts f = ready(t, g);
    call_site c = call_with(t, g, pass_through);
    EXPECT_EQ(t.lw.worth_inlining(c.caller, c.call, g, f, 16, 0), cost <= 16);
  }
}

// Tests x == 0 at entry: when it holds, returns y at once; otherwise runs a
// chain of 30 additions.
uint32_t tested_callee(program& t) {
  // The plain cost is 32: comparison 1, branch 1 and the chain 30. That is past the budget of 20,
  // so a call is worth copying just when its constants remove the chain.
  return t.two([](ci::builder& b, uint32_t x, uint32_t y) {
    uint32_t zero = b.binary(op::eq, x, b.word(0));
    uint32_t yes = b.new_block(), no = b.new_block();
    b.branch(zero, yes, no);
    b.switch_to(yes);
    ret(b, {y});
    b.switch_to(no);
    ret(b, {chain(b, x, y, 30)});
  });
}

TEST(Worth, ACostlyCalleeNeedsAConstantThatCutsItDown) {
  struct row {
    const char* name;
    std::function<std::vector<uint32_t>(ci::builder&, uint32_t, uint32_t)> args;
    bool worth;
    // What the walk should find. With x = 0 the comparison and branch fold and the entry and the
    // short way remain, cost 0 in 2 blocks. With x = 1 they fold as well, but the chain stays at
    // 30.
    uint32_t cost, blocks;
  } rows[] = {
      {"x = 0 takes the short way", [](ci::builder& b, uint32_t, uint32_t y) { return std::vector{b.word(0), y}; },
       true, 0, 2},
      {"x = 1 runs the chain", [](ci::builder& b, uint32_t, uint32_t y) { return std::vector{b.word(1), y}; }, false,
       30, 2},
      {"y constant settles nothing", [](ci::builder& b, uint32_t x, uint32_t) { return std::vector{x, b.word(0)}; },
       false, 32, 3},
      {"nothing constant is not simulated", pass_through, false, 32, 3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    program t;
    uint32_t g = tested_callee(t);
    co::inline_facts f = ready(t, g);
    ASSERT_EQ(f.cost, 32u);
    call_site c = call_with(t, g, r.args);
    // The decision is checked together with the cost and block count it rests on, so that a right
    // answer reached from a wrong count still fails.
    EXPECT_EQ(t.lw.worth_inlining(c.caller, c.call, g, f, 16, 0), r.worth);
    co::call_worth w = t.lw.call_cost(c.caller, c.call, g, f);
    EXPECT_EQ(w.cost, r.cost);
    EXPECT_EQ(w.blocks, r.blocks);
  }
}

TEST(Worth, SimulatedCostsUnderKnownValues) {
  struct row {
    const char* name;
    std::function<void(ci::builder&, uint32_t x, uint32_t y)> callee;
    std::function<std::vector<uint32_t>(ci::builder&, uint32_t, uint32_t)> args;
    uint32_t cost, blocks;
  } rows[] = {
      {"a switch on a known value matching no case takes the default",
       [](ci::builder& b, uint32_t x, uint32_t y) {
         uint32_t one = b.new_block(), two = b.new_block(), other = b.new_block();
         // Cases 0 and 1 go to `one` and `two`. The three ways cost 5, 6 and 1, so the cost alone
         // tells which one the walk took.
         switch_on(b, x, {one, two, other});
         b.switch_to(one);
         ret(b, {chain(b, x, y, 5)});
         b.switch_to(two);
         ret(b, {chain(b, x, y, 6)});
         b.switch_to(other);
         ret(b, {b.binary(op::mul, y, y)});
       },
       [](ci::builder& b, uint32_t, uint32_t y) { return std::vector{b.word(7), y}; }, 1, 2},
      {"a switch on a known case takes that case",
       [](ci::builder& b, uint32_t x, uint32_t y) {
         uint32_t one = b.new_block(), two = b.new_block(), other = b.new_block();
         switch_on(b, x, {one, two, other});
         b.switch_to(one);
         ret(b, {chain(b, x, y, 5)});
         b.switch_to(two);
         ret(b, {chain(b, x, y, 6)});
         b.switch_to(other);
         ret(b, {b.binary(op::mul, y, y)});
       },
       [](ci::builder& b, uint32_t, uint32_t y) { return std::vector{b.word(1), y}; }, 6, 2},
      {"an unknown switch costs one and every case",
       [](ci::builder& b, uint32_t x, uint32_t y) {
         uint32_t one = b.new_block(), other = b.new_block();
         // With x unknown, both ways are walked: 1 for the switch, 2 for the chain and 0 for the
         // plain return, over 3 blocks.
         switch_on(b, x, {one, other});
         b.switch_to(one);
         ret(b, {chain(b, x, y, 2)});
         b.switch_to(other);
         ret(b, {y});
       },
       pass_through, 3, 3},
      {"folds, wraps and selects of constants cost nothing",
       [](ci::builder& b, uint32_t x, uint32_t y) {
         uint32_t low = b.wrap(b.binary(op::shl, x, b.word(60)), 8, true);
         uint32_t picked = b.value(op::select, std::vector<uint32_t>{low, y, x}, vt::word);
         uint32_t yes = b.new_block(), no = b.new_block();
         b.branch(b.binary(op::eq, picked, b.word(3)), yes, no);
         b.switch_to(yes);
         ret(b, {y});
         b.switch_to(no);
         ret(b, {chain(b, x, y, 9)});
       },
       // 1 << 60 wraps to 0 in 8 bits: the select picks x = 1, not the
       // unknown y, and 1 is not 3.
       [](ci::builder& b, uint32_t, uint32_t y) { return std::vector{b.word(1), y}; }, 9, 2},
      {"a select of a known condition costs nothing though its choice is unknown",
       [](ci::builder& b, uint32_t x, uint32_t y) {
         // The condition x = 1 picks y, so the select itself goes away and its result is unknown.
         // The addition that reads it then has to be paid for, which is the cost of 1.
         ret(b, {b.binary(op::add, b.value(op::select, std::vector<uint32_t>{x, y, x}, vt::word), y)});
       },
       [](ci::builder& b, uint32_t, uint32_t y) { return std::vector{b.word(1), y}; }, 1, 1},
      {"a division by a known 0 does not fold",
       [](ci::builder& b, uint32_t x, uint32_t y) { ret(b, {b.binary(op::divs, y, x)}); },
       [](ci::builder& b, uint32_t, uint32_t) { return std::vector{b.word(0), b.word(4)}; }, 1, 1},
      {"accesses through a caller's cell cost nothing",
       [](ci::builder& b, uint32_t x, uint32_t y) {
         uint32_t v = b.load(access::i64, x, 0);
         // With x a cell's address, x + 8 is still an address in that cell, so the offset and the
         // store are free. The sum v + y is ordinary arithmetic on an unknown value and makes up
         // the whole cost of 1.
         b.store(access::i64, b.binary(op::add, x, b.word(8)), b.binary(op::add, v, y), 0);
         b.copy(x, b.binary(op::add, x, b.word(8)), 8);
         b.ret({});
       },
       [](ci::builder& b, uint32_t, uint32_t y) {
         return std::vector{b.cell_address(b.code.add_cell(16, 8, ci::ck::local, 0)), y};
       },
       1, 1},
      {"the same accesses through an unknown address cost each",
       [](ci::builder& b, uint32_t x, uint32_t y) {
         uint32_t v = b.load(access::i64, x, 0);
         // Nothing is known of x here, so the load, both additions and the store cost 1 each, 4 in
         // all.
         b.store(access::i64, b.binary(op::add, x, b.word(8)), b.binary(op::add, v, y), 0);
         b.ret({});
       },
       pass_through, 4, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    program t;
    uint32_t g = t.two([&](ci::builder& b, uint32_t x, uint32_t y) { r.callee(b, x, y); });
    co::inline_facts f = ready(t, g);
    call_site c = call_with(t, g, r.args);
    co::call_worth w = t.lw.call_cost(c.caller, c.call, g, f);
    EXPECT_EQ(w.cost, r.cost);
    EXPECT_EQ(w.blocks, r.blocks);
  }
}

// x is passed to a join along two ways; the join compares it with 5 and
// runs a chain of 20 additions when it differs.
uint32_t join_callee(program& t, bool loops) {
  // Six blocks: the entry, `one`, `other`, the join, `far` with the chain, and `done`. One way
  // into the join passes x and the other passes 5, so the join's value is known just when x is 5
  // too and no other edge brings something else.
  return t.two([&](ci::builder& b, uint32_t x, uint32_t y) {
    uint32_t held = b.variable(vt::word);
    uint32_t one = b.new_block(), other = b.new_block(), join = b.new_block(), far = b.new_block(),
             done = b.new_block();
    b.branch(y, one, other);
    b.switch_to(one);
    b.seal(one);
    b.assign(held, x);
    b.jump(join);
    b.switch_to(other);
    b.seal(other);
    b.assign(held, b.word(5));
    b.jump(join);
    b.switch_to(join);
    // Read while the join is still open to more edges, so the value becomes a parameter of the
    // block that a later back edge can also feed.
    uint32_t v = b.read(held);
    b.branch(b.binary(op::eq, v, b.word(5)), done, far);
    b.switch_to(far);
    b.seal(far);
    uint32_t sum = chain(b, v, y, 20);
    if (loops) {
      // Back to the join, passing another value along the back edge.
      b.assign(held, sum);
      b.jump(join);
    } else {
      ret(b, {sum});
    }
    // Sealing declares that no more edges will arrive, so it has to wait until the jump back from
    // `far` has been made in the looping form.
    b.seal(join);
    b.switch_to(done);
    b.seal(done);
    ret(b, {v});
  });
}

// x enters a loop of one block that adds y to it each round and leaves
// when it is 5.
uint32_t self_loop_callee(program& t) {
  // The block `round` is its own predecessor, so its parameter gets x from the entry and v + y
  // from itself.
  return t.two([&](ci::builder& b, uint32_t x, uint32_t y) {
    uint32_t held = b.variable(vt::word);
    uint32_t round = b.new_block(), done = b.new_block();
    b.assign(held, x);
    b.jump(round);
    b.switch_to(round);
    uint32_t v = b.read(held);
    uint32_t five = b.binary(op::eq, v, b.word(5));
    b.assign(held, b.binary(op::add, v, y));
    b.branch(five, done, round);
    // Comes after the branch, because that branch is the second edge into the block.
    b.seal(round);
    b.switch_to(done);
    b.seal(done);
    ret(b, {v});
  });
}

TEST(Worth, ParametersJoinKnownValuesFromEarlierBlocksOnly) {
  struct row {
    const char* name;
    bool loops;
    uint64_t x;
    // With 6 on one way and 5 on the other, the join's value is unknown: the branch on y, the
    // comparison, the second branch and the chain add up to 23 over all 6 blocks. The back edge
    // gives the same sum, although both forward ways pass 5.
    uint32_t cost, blocks;
  } rows[] = {
      // Both ways pass 5: the join's test is known and the chain is never
      // reached. The branch on y is unknown: 1.
      {"both ways pass 5", false, 5, 1, 5},
      {"one way passes 6", false, 6, 1 + 1 + 1 + 20, 6},
      // A back edge into the join leaves its parameter unknown.
      {"a back edge into the join", true, 5, 1 + 1 + 1 + 20, 6},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    program t;
    uint32_t g = join_callee(t, r.loops);
    co::inline_facts f = ready(t, g);
    call_site c = call_with(t, g, [&](ci::builder& b, uint32_t, uint32_t y) { return std::vector{b.word(r.x), y}; });
    co::call_worth w = t.lw.call_cost(c.caller, c.call, g, f);
    EXPECT_EQ(w.cost, r.cost);
    EXPECT_EQ(w.blocks, r.blocks);
  }
  // Nor does an edge from the block to itself: the test, the addition and
  // the branch all stay.
  program t;
  uint32_t g = self_loop_callee(t);
  co::inline_facts f = ready(t, g);
  call_site c = call_with(t, g, [&](ci::builder& b, uint32_t, uint32_t y) { return std::vector{b.word(5), y}; });
  co::call_worth w = t.lw.call_cost(c.caller, c.call, g, f);
  // If the first round's 5 were taken for every round, the comparison and the branch would fold
  // and the cost would be 1. The parameter has to be unknown because the edge back brings v + y.
  EXPECT_EQ(w.cost, 3u);
  EXPECT_EQ(w.blocks, 3u);
}

TEST(Worth, WithoutAnOrderOrEnoughArgumentsOnlyTheLimitApplies) {
  // Way 0 leaves out the block order, way 1 is the ordinary call, and way 2 has a signature of one
  // word for an entry of two. Ways 0 and 2 cannot be walked.
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    program t;
    uint32_t g = t.two([&](ci::builder& b, uint32_t x, uint32_t y) { ret(b, {chain(b, x, y, 18)}); });
    co::inline_facts f = way == 0 ? t.facts(g) : ready(t, g);
    // Changed after the facts and the order are made, so both still describe the callee and just
    // the parameter count disagrees.
    if (way == 2) t.p.functions[g].signature = t.words(1);
    call_site c = call_with(t, g, pass_through);
    co::call_worth w = t.lw.call_cost(c.caller, c.call, g, f);
    EXPECT_EQ(w.cost, 18u);
    // The callee has a single block. A call that can't be walked is reported with 2, which denies
    // it the larger budget kept for one block.
    EXPECT_EQ(w.blocks, way == 1 ? 1u : 2u);
    // 18 is within the budget of 20 but past the limit of 16.
    EXPECT_EQ(t.lw.worth_inlining(c.caller, c.call, g, f, 16, 0), way == 1);
  }
  // A call with fewer arguments than the entry's parameters.
  program t;
  uint32_t g = t.two([&](ci::builder& b, uint32_t x, uint32_t y) { ret(b, {chain(b, x, y, 3)}); });
  co::inline_facts f = ready(t, g);
  // One argument for two parameters. Here the signature and the entry agree, and it is the call
  // that falls short; the answer is again the plain cost with 2 blocks.
  call_site c = call_with(t, g, [](ci::builder&, uint32_t x, uint32_t) { return std::vector{x}; });
  co::call_worth w = t.lw.call_cost(c.caller, c.call, g, f);
  EXPECT_EQ(w.blocks, 2u);
  EXPECT_EQ(w.cost, 3u);
}

TEST(Worth, TheLastWalkOfACalleeAnswersOnlyACallFromTheSameStart) {
  program t;
  uint32_t g = tested_callee(t);
  uint32_t h = t.two([&](ci::builder& b, uint32_t x, uint32_t y) { ret(b, {chain(b, x, y, 20)}); }, "h");
  // Both callees are prepared, so that the last row differs from a kept walk by its callee and not
  // by a lack of facts or order.
  co::inline_facts fg = ready(t, g), fh = ready(t, h);
  // Makes an argument list with a constant for x and the caller's own y.
  auto word = [](uint64_t bits) {
    return [bits](ci::builder& b, uint32_t, uint32_t y) { return std::vector<uint32_t>{b.word(bits), y}; };
  };
  // Holds the last walk's result along with what it started from. It is passed by address, so a
  // call can both read it and replace it.
  co::walk_start last;
  call_site zero = call_with(t, g, word(0));
  // Worked out without the kept walk, as the reference for the one that fills it.
  co::call_worth fresh = t.lw.call_cost(zero.caller, zero.call, g, fg);
  co::call_worth first = t.lw.call_cost(zero.caller, zero.call, g, fg, &last);
  EXPECT_EQ(first.cost, fresh.cost);
  EXPECT_EQ(first.blocks, fresh.blocks);
  EXPECT_EQ(last.worth.cost, fresh.cost);
  // A walk kept is answered again, without walking, for another call with
  // the same constants; shown by a mark put in its place.
  last.worth = co::call_worth{999, 9};
  call_site again = call_with(t, g, word(0));
  EXPECT_EQ(t.lw.call_cost(again.caller, again.call, g, fg, &last).cost, 999u);
  // Other bits, another constant parameter, or another callee walk again.
  struct row {
    const char* name;
    uint32_t callee;
    std::function<std::vector<uint32_t>(ci::builder&, uint32_t, uint32_t)> args;
  } rows[] = {
      {"x = 1", g, word(1)},
      {"y constant instead", g, [](ci::builder& b, uint32_t x, uint32_t) { return std::vector{x, b.word(0)}; }},
      {"nothing constant", g, pass_through},
      {"another callee", h, word(0)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const co::inline_facts& f = r.callee == g ? fg : fh;
    // Set again in each row, because the row before may have replaced the mark with its own
    // result. No callee here costs 999, so seeing it would mean that the kept walk was wrongly
    // reused.
    last.worth = co::call_worth{999, 9};
    call_site c = call_with(t, r.callee, r.args);
    // The expected values come from a call that is not given the kept walk, so they can't be
    // touched by the mark.
    co::call_worth expected = t.lw.call_cost(c.caller, c.call, r.callee, f);
    co::call_worth kept = t.lw.call_cost(c.caller, c.call, r.callee, f, &last);
    EXPECT_EQ(kept.cost, expected.cost);
    EXPECT_EQ(kept.blocks, expected.blocks);
    EXPECT_NE(kept.cost, 999u);
    // And the worth of inlining follows the walk it reads.
    EXPECT_EQ(t.lw.worth_inlining(c.caller, c.call, r.callee, f, 16, 0, &last),
              t.lw.worth_inlining(c.caller, c.call, r.callee, f, 16, 0));
  }
}

TEST(Worth, AHugeLimitKeepsTheLargestBudget) {
  program t;
  // A cost of 40 in one block would be refused under a budget of 0, so the wrapped sum can't pass
  // unnoticed.
  uint32_t g = t.two([&](ci::builder& b, uint32_t x, uint32_t y) { ret(b, {chain(b, x, y, 40)}); });
  co::inline_facts f = ready(t, g);
  call_site c = call_with(t, g, pass_through);
  // L + L/4 is exactly 2^32 here: wrapped round, the budget would be 0.
  EXPECT_TRUE(t.lw.worth_inlining(c.caller, c.call, g, f, 0xCCCCCCCDu, 0));
}

TEST(Worth, TheLimitOption) {
  program t;
  // The default is the same 16 that the tests above pass by hand, from which their budgets of 20
  // and 28 follow.
  EXPECT_EQ(t.lw.inline_limit(), 16u);
  t.lw.options.inline_limit = 40;
  EXPECT_EQ(t.lw.inline_limit(), 40u);
}

}  // namespace
