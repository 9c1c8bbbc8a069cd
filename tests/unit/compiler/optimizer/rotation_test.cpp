// Loop rotation over small loops: the guard, the landing block and the
// header left as the bottom test; header values read in the loop and after
// it; the loops that are left as they are; and the whole loop pass with
// hoisting after it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compiler/intermediate/builder.h"

#include "word_body.h"

namespace ci = compiler::intermediate;
using ci::access;
using ci::op;
using ci::vt;

namespace {

// A body of three word parameters x, y and p, whose blocks are made as the
// rows need them.
struct body : word_body_test::word_body {
  void call(std::vector<uint32_t> args) { b.results(op::call, args, {}, 7); }
  void ret(uint32_t value) {
    b.code.results.assign(1, vt::word);
    uint32_t values[1] = {value};
    b.ret(values);
  }
  // A loop over a counter from `start`: the header runs `head` and leaves
  // when the counter is not below what it gives; the body runs `inside`,
  // which gives the block that steps the counter by y and jumps back (the
  // body's own block when it makes none); after the loop `after` runs with
  // the counter.
  void loop(uint32_t start, std::function<uint32_t(uint32_t counter)> head,
            std::function<void(uint32_t counter)> inside, std::function<void(uint32_t counter)> after) {
    uint32_t i = b.variable(vt::word);
    b.assign(i, start);
    uint32_t top = b.new_block(), in = b.new_block(), out = b.new_block();
    b.jump(top);
    b.switch_to(top);
    uint32_t bound = head(b.read(i));
    b.branch(bin(op::lts, b.read(i), bound), in, out);
    b.switch_to(in);
    inside(b.read(i));
    b.seal(in);
    b.assign(i, bin(op::add, b.read(i), y));
    b.jump(top);
    b.seal(top);
    b.seal(out);
    b.switch_to(out);
    after(b.read(i));
  }
};

struct row {
  const char* name;
  std::function<void(body&)> build;
  const char* listing;  // from the entry block's head on
  bool rotated = true;
};

const char* const head = "b0(v0: i64, v1: i64, v2: i64):\n";

const row rows[] = {
    {"a test at the top becomes a guard, a landing block and a test at the bottom",
     [](body& t) {
       t.loop(t.x, [&](uint32_t) { return t.y; }, [&](uint32_t) { t.call({}); }, [&](uint32_t) { t.ret(t.x); });
     },
     "  jump b1\n"
     "b1:\n"
     "  v3 = lts v0, v1\n"
     "  branch v3, b2, b5\n"
     "b2:\n"
     "  jump b3(v0)\n"
     "b3(v4: i64):\n"
     "  call f7()\n"
     "  v5 = add v4, v1\n"
     "  jump b4(v5)\n"
     "b4(v6: i64):\n"
     "  v7 = lts v6, v1\n"
     "  branch v7, b3(v6), b5\n"
     "b5:\n"
     "  ret v0\n"},
    {"constants of the header go to the entry block, where the guard and the header read them",
     [](body& t) {
       t.loop(t.x, [&](uint32_t) { return t.bin(op::add, t.y, t.w(5)); }, [&](uint32_t) { t.call({}); },
              [&](uint32_t) { t.ret(t.x); });
     },
     "  v3 = iconst 5\n"
     "  jump b1\n"
     "b1:\n"
     "  v4 = add v1, v3\n"
     "  v5 = lts v0, v4\n"
     "  branch v5, b2, b5\n"
     "b2:\n"
     "  jump b3(v0)\n"
     "b3(v6: i64):\n"
     "  call f7()\n"
     "  v7 = add v6, v1\n"
     "  jump b4(v7)\n"
     "b4(v8: i64):\n"
     "  v9 = add v1, v3\n"
     "  v10 = lts v8, v9\n"
     "  branch v10, b3(v8), b5\n"
     "b5:\n"
     "  ret v0\n"},
    {"a header with twelve instructions besides its constants and test is rotated",
     [](body& t) {
       t.loop(t.x,
              [&](uint32_t counter) {
                uint32_t sum = counter;
                for (int n = 0; n < 11; ++n) sum = t.bin(op::add, sum, t.w(n));
                return sum;
              },
              [&](uint32_t) { t.call({}); }, [&](uint32_t) { t.ret(t.x); });
     },
     "  v3 = iconst 10\n"
     "  v4 = iconst 9\n"
     "  v5 = iconst 8\n"
     "  v6 = iconst 7\n"
     "  v7 = iconst 6\n"
     "  v8 = iconst 5\n"
     "  v9 = iconst 4\n"
     "  v10 = iconst 3\n"
     "  v11 = iconst 2\n"
     "  v12 = iconst 1\n"
     "  v13 = iconst 0\n"
     "  jump b1\n"
     "b1:\n"
     "  v14 = add v0, v13\n"
     "  v15 = add v14, v12\n"
     "  v16 = add v15, v11\n"
     "  v17 = add v16, v10\n"
     "  v18 = add v17, v9\n"
     "  v19 = add v18, v8\n"
     "  v20 = add v19, v7\n"
     "  v21 = add v20, v6\n"
     "  v22 = add v21, v5\n"
     "  v23 = add v22, v4\n"
     "  v24 = add v23, v3\n"
     "  v25 = lts v0, v24\n"
     "  branch v25, b2, b5\n"
     "b2:\n"
     "  jump b3(v0)\n"
     "b3(v26: i64):\n"
     "  call f7()\n"
     "  v27 = add v26, v1\n"
     "  jump b4(v27)\n"
     "b4(v28: i64):\n"
     "  v29 = add v28, v13\n"
     "  v30 = add v29, v12\n"
     "  v31 = add v30, v11\n"
     "  v32 = add v31, v10\n"
     "  v33 = add v32, v9\n"
     "  v34 = add v33, v8\n"
     "  v35 = add v34, v7\n"
     "  v36 = add v35, v6\n"
     "  v37 = add v36, v5\n"
     "  v38 = add v37, v4\n"
     "  v39 = add v38, v3\n"
     "  v40 = lts v28, v39\n"
     "  branch v40, b3(v28), b5\n"
     "b5:\n"
     "  ret v0\n"},
    {"one more and the header is left as it is",
     [](body& t) {
       t.loop(t.x,
              [&](uint32_t counter) {
                uint32_t sum = counter;
                for (int n = 0; n < 12; ++n) sum = t.bin(op::add, sum, t.w(n));
                return sum;
              },
              [&](uint32_t) { t.call({}); }, [&](uint32_t) { t.ret(t.x); });
     },
     "  jump b1(v0)\n"
     "b1(v3: i64):\n"
     "  v4 = iconst 0\n"
     "  v5 = add v3, v4\n"
     "  v6 = iconst 1\n"
     "  v7 = add v5, v6\n"
     "  v8 = iconst 2\n"
     "  v9 = add v7, v8\n"
     "  v10 = iconst 3\n"
     "  v11 = add v9, v10\n"
     "  v12 = iconst 4\n"
     "  v13 = add v11, v12\n"
     "  v14 = iconst 5\n"
     "  v15 = add v13, v14\n"
     "  v16 = iconst 6\n"
     "  v17 = add v15, v16\n"
     "  v18 = iconst 7\n"
     "  v19 = add v17, v18\n"
     "  v20 = iconst 8\n"
     "  v21 = add v19, v20\n"
     "  v22 = iconst 9\n"
     "  v23 = add v21, v22\n"
     "  v24 = iconst 10\n"
     "  v25 = add v23, v24\n"
     "  v26 = iconst 11\n"
     "  v27 = add v25, v26\n"
     "  v28 = lts v3, v27\n"
     "  branch v28, b3, b2\n"
     "b2:\n"
     "  ret v0\n"
     "b3:\n"
     "  call f7()\n"
     "  v29 = add v3, v1\n"
     "  jump b1(v29)\n",
     false},
    {"a header value read after the loop: the exit block takes it from the header, the guard and a break",
     [](body& t) {
       t.loop(t.x, [&](uint32_t) { return t.y; },
              [&](uint32_t) {
                uint32_t out = t.b.code.blocks.size() - 1;  // the loop's exit block
                uint32_t on = t.b.new_block();
                t.b.branch(t.p, out, on);
                t.b.seal(on);
                t.b.switch_to(on);
              },
              [&](uint32_t counter) { t.ret(counter); });
     },
     "  jump b1\n"
     "b1:\n"
     "  v3 = lts v0, v1\n"
     "  branch v3, b2, b6(v0)\n"
     "b2:\n"
     "  jump b3(v0)\n"
     "b3(v4: i64):\n"
     "  branch v2, b6(v4), b4\n"
     "b4:\n"
     "  v5 = add v4, v1\n"
     "  jump b5(v5)\n"
     "b5(v6: i64):\n"
     "  v7 = lts v6, v1\n"
     "  branch v7, b3(v6), b6(v6)\n"
     "b6(v8: i64):\n"
     "  ret v8\n"},
    {"a header value read where a break and the way out join after the exit block keeps the loop",
     [](body& t) {
       uint32_t join = 0;
       t.loop(t.x, [&](uint32_t) { return t.y; },
              [&](uint32_t) {
                join = t.b.new_block();
                uint32_t on = t.b.new_block();
                t.b.branch(t.p, join, on);
                t.b.seal(on);
                t.b.switch_to(on);
              },
              [&](uint32_t counter) {
                t.b.jump(join);
                t.b.seal(join);
                t.b.switch_to(join);
                t.ret(counter);
              });
     },
     "  jump b1(v0)\n"
     "b1(v3: i64):\n"
     "  v4 = lts v3, v1\n"
     "  branch v4, b3, b2\n"
     "b2:\n"
     "  jump b5\n"
     "b3:\n"
     "  branch v2, b5, b4\n"
     "b4:\n"
     "  v5 = add v3, v1\n"
     "  jump b1(v5)\n"
     "b5:\n"
     "  ret v3\n",
     false},
    {"a header with two entries gets a guard with its parameters",
     [](body& t) {
       uint32_t i = t.b.variable(vt::word);
       uint32_t side = t.b.new_block(), top = t.b.new_block(), in = t.b.new_block(), out = t.b.new_block();
       t.b.assign(i, t.x);
       t.b.branch(t.p, top, side);
       t.b.seal(side);
       t.b.switch_to(side);
       t.b.assign(i, t.y);
       t.b.jump(top);
       t.b.switch_to(top);
       t.b.branch(t.bin(op::lts, t.b.read(i), t.y), in, out);
       t.b.seal(in);
       t.b.seal(out);
       t.b.switch_to(in);
       t.call({t.b.read(i)});
       t.b.assign(i, t.bin(op::add, t.b.read(i), t.x));
       t.b.jump(top);
       t.b.seal(top);
       t.b.switch_to(out);
       t.ret(t.b.read(i));
     },
     "  branch v2, b2(v0), b1\n"
     "b1:\n"
     "  jump b2(v1)\n"
     "b2(v3: i64):\n"
     "  v4 = lts v3, v1\n"
     "  branch v4, b3, b6(v3)\n"
     "b3:\n"
     "  jump b4(v3)\n"
     "b4(v5: i64):\n"
     "  call f7(v5)\n"
     "  v6 = add v5, v0\n"
     "  jump b5(v6)\n"
     "b5(v7: i64):\n"
     "  v8 = lts v7, v1\n"
     "  branch v8, b4(v7), b6(v7)\n"
     "b6(v9: i64):\n"
     "  ret v9\n"},
    {"a body entered otherwise too (an inner loop starts there) gets a block of its own before it",
     [](body& t) {
       t.loop(t.x, [&](uint32_t) { return t.y; },
              [&](uint32_t counter) {
                // An inner loop at the body, whose latch can leave it: never
                // rotated itself.
                uint32_t in = t.b.at;
                uint32_t latch = t.b.new_block(), on = t.b.new_block();
                t.b.branch(t.p, latch, on);
                t.b.seal(latch);
                t.b.switch_to(latch);
                t.call({counter});
                t.b.branch(t.y, in, on);
                t.b.seal(on);
                t.b.switch_to(on);
              },
              [&](uint32_t) { t.ret(t.x); });
     },
     "  jump b1\n"
     "b1:\n"
     "  v3 = lts v0, v1\n"
     "  branch v3, b2, b8\n"
     "b2:\n"
     "  jump b3(v0)\n"
     "b3(v4: i64):\n"
     "  jump b4\n"
     "b4:\n"
     "  branch v2, b5, b6\n"
     "b5:\n"
     "  call f7(v4)\n"
     "  branch v1, b4, b6\n"
     "b6:\n"
     "  v5 = add v4, v1\n"
     "  jump b7(v5)\n"
     "b7(v6: i64):\n"
     "  v7 = lts v6, v1\n"
     "  branch v7, b3(v6), b8\n"
     "b8:\n"
     "  ret v0\n"},
    {"a latch that can also leave the loop keeps it as it is",
     [](body& t) {
       uint32_t i = t.b.variable(vt::word);
       t.b.assign(i, t.x);
       uint32_t top = t.b.new_block(), in = t.b.new_block(), out = t.b.new_block();
       t.b.jump(top);
       t.b.switch_to(top);
       t.b.branch(t.bin(op::lts, t.b.read(i), t.y), in, out);
       t.b.seal(in);
       t.b.switch_to(in);
       t.b.assign(i, t.bin(op::add, t.b.read(i), t.x));
       t.b.branch(t.p, top, out);
       t.b.seal(top);
       t.b.seal(out);
       t.b.switch_to(out);
       t.ret(t.x);
     },
     "  jump b1(v0)\n"
     "b1(v3: i64):\n"
     "  v4 = lts v3, v1\n"
     "  branch v4, b2, b3\n"
     "b2:\n"
     "  v5 = add v3, v0\n"
     "  branch v2, b1(v5), b3\n"
     "b3:\n"
     "  ret v0\n",
     false},
};

TEST(Rotation, EveryCaseOfTheTable) {
  for (const row& r : rows) {
    body t;
    r.build(t);
    t.b.finish();
    ci::code& c = t.b.code;
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    std::vector<uint8_t> marks(c.blocks.size(), 0);
    ci::code::rotation_cycle cycle;
    {
      ci::scratch_scope scope;
      cycle = c.rotate_one(marks);
    }
    EXPECT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    EXPECT_EQ(cycle.rotated, r.rotated) << r.name;
    EXPECT_TRUE(cycle.any) << r.name;
    EXPECT_EQ(c.print(), std::string(head) + r.listing) << r.name;
  }
}

}  // namespace

namespace {

// The whole pass: rotation, then hoisting into the landing block; a body
// without loops is left as it is.
TEST(Rotation, ThePassRotatesThenHoistsIntoTheLandingBlock) {
  body t;
  t.loop(t.x, [&](uint32_t) { return t.y; }, [&](uint32_t) { t.call({t.bin(op::mul, t.x, t.y)}); },
         [&](uint32_t) { t.ret(t.x); });
  t.b.finish();
  ci::code& c = t.b.code;
  std::vector<uint64_t> writes(c.insts.size(), 0);
  EXPECT_TRUE(c.optimize_loops(writes));
  EXPECT_EQ(c.verify(), std::vector<std::string>{});
  EXPECT_EQ(c.print(), std::string(head) +
     "  jump b1\n"
     "b1:\n"
     "  v3 = lts v0, v1\n"
     "  branch v3, b2, b5\n"
     "b2:\n"
     "  v4 = mul v0, v1\n"
     "  jump b3(v0)\n"
     "b3(v5: i64):\n"
     "  call f7(v4)\n"
     "  v6 = add v5, v1\n"
     "  jump b4(v6)\n"
     "b4(v7: i64):\n"
     "  v8 = lts v7, v1\n"
     "  branch v8, b3(v7), b5\n"
     "b5:\n"
     "  ret v0\n");

  body plain;
  plain.ret(plain.bin(op::add, plain.x, plain.y));
  plain.b.finish();
  std::string before = plain.b.code.print();
  std::vector<uint64_t> none(plain.b.code.insts.size(), 0);
  EXPECT_FALSE(plain.b.code.optimize_loops(none));
  EXPECT_EQ(plain.b.code.print(), before);
}

// Each rotation of a run sees the reads the earlier ones made: on a chain
// of loops, each inside the one before and reading the sum its header
// makes in its own header and after it, the whole pass gives what cycles of
// single rotations give before the same hoisting.
TEST(Rotation, ThePassRotatesNestedLoopsAsSingleCyclesDo) {
  auto build = [](body& t) {
    std::function<void(uint32_t, uint32_t, uint32_t)> nest = [&](uint32_t start, uint32_t outer, uint32_t left) {
      uint32_t sum = 0;
      t.loop(start,
             [&](uint32_t counter) {
               sum = t.bin(op::add, counter, outer);
               return t.bin(op::mul, sum, t.y);
             },
             [&](uint32_t counter) {
               if (left == 0) {
                 t.call({sum, counter});
               } else {
                 nest(counter, sum, left - 1);
               }
             },
             [&](uint32_t counter) {
               if (outer == t.y) {
                 t.ret(t.bin(op::add, sum, counter));
               } else {
                 t.call({outer, sum, counter});
               }
             });
    };
    nest(t.x, t.y, 2);
    t.b.finish();
  };

  body whole;
  build(whole);
  ci::code& c = whole.b.code;
  ASSERT_EQ(c.verify(), std::vector<std::string>{});
  std::vector<uint64_t> writes(c.insts.size(), 0);
  ASSERT_TRUE(c.optimize_loops(writes));
  EXPECT_EQ(c.verify(), std::vector<std::string>{});

  body single;
  build(single);
  ci::code& d = single.b.code;
  std::vector<uint8_t> marks;
  uint32_t rotations = 0;
  for (bool done = false; !done;) {
    marks.resize(d.blocks.size(), 0);
    ci::scratch_scope scope;
    ci::code::rotation_cycle cycle = d.rotate_one(marks);
    if (!cycle.rotated) break;
    ++rotations;
    done = cycle.settled;
  }
  EXPECT_EQ(rotations, 3u);
  d.hoist_invariants(writes);
  EXPECT_EQ(c.print(), d.print());
}

// A binding in the header gets a copy in the guard, after the copy of its
// instruction and with the guard's value; one in the body reading a header
// value reads what stands for it in the loop.
TEST(Rotation, BindingsFollowTheHeaderIntoTheGuardAndTheLoop) {
  body t;
  uint32_t test = 0, body_block = 0;
  t.loop(t.x,
         [&](uint32_t counter) {
           test = t.bin(op::add, counter, t.y);
           return test;
         },
         [&](uint32_t) {
           body_block = t.b.at;
           t.call({});
         },
         [&](uint32_t) { t.ret(t.x); });
  t.b.finish();
  ci::code& c = t.b.code;
  uint32_t h = c.home_of(test), sum = c.defining(test), counter = c.blocks[h].params[0];
  c.bindings.push_back(ci::binding{0, 0, test, sum, h, vt::none, 0});
  c.bindings.push_back(ci::binding{1, 0, counter, 0, c.edges[c.insts[c.blocks[h].last].aux].target, vt::none, 0});
  std::vector<uint8_t> marks(c.blocks.size(), 0);
  {
    ci::scratch_scope scope;
    ASSERT_TRUE(c.rotate_one(marks).rotated);
  }
  ASSERT_EQ(c.bindings.size(), 3u);
  const ci::binding& copy = c.bindings[2];
  EXPECT_NE(copy.block, h);
  EXPECT_EQ(c.insts[copy.after].block, copy.block);
  EXPECT_EQ(c.insts[copy.after].kind, op::add);
  EXPECT_EQ(c.defining(copy.value), copy.after);
  EXPECT_EQ(c.bindings[0].block, h);
  EXPECT_EQ(c.bindings[0].value, test);
  // The body's counter is its own parameter now, which the guard's landing
  // block and the header pass.
  const ci::binding& inside = c.bindings[1];
  EXPECT_NE(inside.value, counter);
  EXPECT_TRUE(c.origins[inside.value].param);
  EXPECT_EQ(c.origins[inside.value].from, inside.block);
  (void)body_block;
}

}  // namespace

namespace {

// How many `lts` tests a body holds: one per loop, and one more per guard.
size_t tests_in(const ci::code& c) {
  size_t n = 0;
  for (ci::code_walk w = ci::code_walk::over(c); w.more(); w.next()) n += c.insts[w.at].kind == op::lts;
  return n;
}

// One run rotates 256 loops at the most; the next run takes the rest, and
// one after that finds nothing left to do.
TEST(Rotation, OneRunRotatesAtMostTwoHundredFiftySixLoops) {
  constexpr size_t loops = 258;
  body t;
  for (size_t n = 0; n + 1 < loops; ++n) t.loop(t.x, [&](uint32_t) { return t.y; }, [&](uint32_t) { t.call({}); }, [](uint32_t) {});
  t.loop(t.x, [&](uint32_t) { return t.y; }, [&](uint32_t) { t.call({}); }, [&](uint32_t) { t.ret(t.x); });
  t.b.finish();
  ci::code& c = t.b.code;
  ASSERT_EQ(tests_in(c), loops);
  std::vector<uint64_t> writes(c.insts.size(), 0);
  EXPECT_TRUE(c.optimize_loops(writes));
  EXPECT_EQ(c.verify(), std::vector<std::string>{});
  EXPECT_EQ(tests_in(c), loops + 256);
  writes.assign(c.insts.size(), 0);
  EXPECT_TRUE(c.optimize_loops(writes));
  EXPECT_EQ(tests_in(c), 2 * loops);
  writes.assign(c.insts.size(), 0);
  std::string settled = c.print();
  EXPECT_FALSE(c.optimize_loops(writes));
  EXPECT_EQ(c.print(), settled);
}

}  // namespace

namespace {

// Every id a body holds, block by block in id order, so that two bodies
// list alike only when the same steps made them in the same order.
std::string raw(const ci::code& c) {
  std::string out;
  auto put = [&](uint64_t v) { out += std::to_string(v) + " "; };
  for (uint32_t b = 0; b < c.blocks.size(); ++b) {
    const ci::block& k = c.blocks[b];
    out += "b" + std::to_string(b) + (k.gone ? " gone" : "") + " (";
    for (uint32_t v : k.params) put(v);
    out += ")\n";
    for (uint32_t at = k.first; at != 0; at = c.insts[at].next) {
      const ci::inst& i = c.insts[at];
      out += "  ";
      put(at);
      put(static_cast<uint32_t>(i.kind));
      put(i.result);
      put(i.aux);
      put(i.imm);
      for (uint32_t a : c.args_of(at)) put(a);
      auto [e, end] = c.edges_of(at);
      for (; e < end; ++e) {
        out += "-> ";
        put(c.edges[e].target);
        for (uint32_t a : c.edges[e].args) put(a);
      }
      out += "\n";
    }
  }
  for (const ci::binding& bound : c.bindings) {
    out += "bind ";
    put(bound.variable);
    put(bound.value);
    put(bound.after);
    put(bound.block);
    out += "\n";
  }
  return out;
}

struct run_row {
  const char* name;
  std::function<void(body&)> build;
  size_t tests;  // `lts` tests after the pass: one per loop and one per guard
};

// Loops one after another, each from the counter the one before ends with.
void chain(body& t, uint32_t start, uint32_t left, const std::function<void(uint32_t counter)>& inside) {
  t.loop(start, [&](uint32_t) { return t.y; }, inside, [&](uint32_t counter) {
    if (left == 0)
      t.ret(counter);
    else
      chain(t, counter, left - 1, inside);
  });
}

const run_row runs[] = {
    {"one loop, its counter read inside it and after it",
     [](body& t) {
       t.loop(t.x, [&](uint32_t) { return t.y; }, [&](uint32_t counter) { t.call({counter}); },
              [&](uint32_t counter) { t.ret(counter); });
     },
     2},
    {"loops of one size one after another, each reading the counter of the one before",
     [](body& t) { chain(t, t.x, 3, [&](uint32_t counter) { t.call({counter}); }); }, 8},
    {"loops one after another, each also left by a return from inside",
     [](body& t) {
       chain(t, t.x, 2, [&](uint32_t counter) {
         uint32_t out = t.b.new_block(), on = t.b.new_block();
         t.b.branch(t.bin(op::eq, counter, t.p), out, on);
         t.b.seal(out);
         t.b.seal(on);
         t.b.switch_to(out);
         t.ret(counter);
         t.b.switch_to(on);
         t.call({counter});
       });
     },
     6},
    // The loop found unfit leaves the list of loops to try with the one
    // rotated after it in the same cycle.
    {"loops one after another, the middle one's header too long to copy",
     [](body& t) {
       auto bound = [&](uint32_t) { return t.y; };
       auto long_bound = [&](uint32_t counter) {
         uint32_t v = counter;
         for (int k = 0; k < 13; ++k) v = t.bin(op::add, v, t.y);
         return v;
       };
       auto inside = [&](uint32_t counter) { t.call({counter}); };
       t.loop(t.x, bound, inside, [&](uint32_t first) {
         t.loop(first, long_bound, inside, [&](uint32_t second) {
           t.loop(second, bound, inside, [&](uint32_t third) { t.ret(third); });
         });
       });
     },
     5},
    {"two loops side by side in a loop, then one after it",
     [](body& t) {
       t.loop(
           t.x, [&](uint32_t) { return t.y; },
           [&](uint32_t outer) {
             t.loop(outer, [&](uint32_t) { return t.p; }, [&](uint32_t counter) { t.call({counter}); },
                    [&](uint32_t counter) {
                      t.loop(counter, [&](uint32_t) { return t.p; }, [&](uint32_t again) { t.call({again, outer}); },
                             [](uint32_t) {});
                    });
           },
           [&](uint32_t counter) { chain(t, counter, 0, [&](uint32_t last) { t.call({last}); }); });
     },
     8},
    // Rotating the inner loop makes the outer one larger than the one after
    // it, which is then rotated first.
    {"a loop growing past the size of the loop after it",
     [](body& t) {
       t.loop(
           t.x, [&](uint32_t) { return t.y; },
           [&](uint32_t outer) {
             t.loop(outer, [&](uint32_t) { return t.p; }, [&](uint32_t counter) { t.call({counter}); },
                    [](uint32_t) {});
           },
           [&](uint32_t counter) {
             t.loop(counter, [&](uint32_t) { return t.p; },
                    [&](uint32_t again) {
                      uint32_t one = t.b.new_block(), other = t.b.new_block(), more = t.b.new_block(),
                               join = t.b.new_block();
                      t.b.branch(t.bin(op::eq, again, t.x), one, other);
                      t.b.seal(one);
                      t.b.seal(other);
                      t.b.switch_to(one);
                      t.call({again});
                      t.b.jump(join);
                      t.b.switch_to(other);
                      t.b.jump(more);
                      t.b.seal(more);
                      t.b.switch_to(more);
                      t.call({t.x});
                      t.b.jump(join);
                      t.b.seal(join);
                      t.b.switch_to(join);
                    },
                    [&](uint32_t last) { t.ret(last); });
           });
     },
     6},
};

// The pass keeps one loop view through its rotations; it must rotate what
// cycles of single rotations, each with a view of its own, rotate, in the
// same order, and hoist alike after them.
TEST(Rotation, ThePassRotatesInTheOrderOfCyclesWithFreshViews) {
  uint32_t kept = 0;
  for (const run_row& r : runs) {
    body whole;
    r.build(whole);
    whole.b.finish();
    ci::code& c = whole.b.code;
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    std::vector<uint64_t> writes(c.insts.size(), 0);
    EXPECT_TRUE(c.optimize_loops(writes)) << r.name;
    EXPECT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    // The dominators the pass keeps, those of the view it followed through
    // its rotations, are the ones the body now has.
    if (c.idom_kept) {
      ++kept;
      std::vector<uint32_t> order, number;
      c.reverse_postorder(order, number);
      EXPECT_EQ(c.kept_idom, c.dominators(order, number)) << r.name << "\n" << c.print();
    }
    EXPECT_EQ(tests_in(c), r.tests) << r.name << "\n" << c.print();

    body single;
    r.build(single);
    single.b.finish();
    ci::code& d = single.b.code;
    std::vector<uint8_t> marks;
    for (bool done = false; !done;) {
      marks.resize(d.blocks.size(), 0);
      ci::scratch_scope scope;
      ci::code::rotation_cycle cycle = d.rotate_one(marks);
      if (!cycle.rotated) break;
      done = cycle.settled;
    }
    d.hoist_invariants(writes);
    EXPECT_EQ(raw(c), raw(d)) << r.name;
  }
  EXPECT_GT(kept, 0u);
}

}  // namespace
