/*
 * Builds small control-flow graphs by hand, runs constant hoisting on each and compares the
 * printed result with an expected listing. Each table row pairs a function that fills a fresh
 * graph with the text it must print afterwards. Rows with a loop must create its blocks first,
 * fill them next and end them last, because instructions land in a block in the order they are
 * appended. The graph is verified before and after the pass, so a badly built input is told apart
 * from a bad rewrite.
 */
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "compiler/intermediate/code.h"

namespace ci = compiler::intermediate;
using ci::op;
using ci::vt;

namespace {

// The entry takes x. `loop` adds a loop after it: the head (b1) counts i
// from x down and leaves for `out` (b3) at 0, the body (b2) runs in
// between; the row fills the blocks, then `close` ends them.
struct looping {
  // Must stay declared before x, whose initializer already adds a parameter to it.
  ci::code c;
  uint32_t x = c.add_param(0, vt::word);
  uint32_t head = 0, body = 0, out = 0, i = 0;

  // Call it before adding other blocks, or the numbers b1 to b3 in the listings shift.
  void loop() {
    head = c.add_block();
    body = c.add_block();
    out = c.add_block();
    i = c.add_param(head, vt::word);
  }
  // Returns the value number of the result, or the instruction's index when the result is
  // vt::none; jump and close need that index to set aux.
  uint32_t put(uint32_t b, op kind, std::initializer_list<uint32_t> operands, vt result, uint32_t aux = 0,
               uint64_t imm = 0) {
    vt kinds[1] = {result};
    uint32_t at = c.append(b, kind, std::span<const uint32_t>(operands.begin(), operands.size()),
                           std::span<const vt>(kinds, result == vt::none ? 0 : 1), aux, imm, 0);
    return result == vt::none ? at : c.insts[at].result;
  }
  uint32_t word(uint32_t b, uint64_t v) { return put(b, op::iconst, {}, vt::word, 0, v); }
  // Takes the raw bit pattern, not a number, so that 0 and -0 can be told apart.
  uint32_t real(uint32_t b, uint64_t bits) { return put(b, op::fconst, {}, vt::real, 0, bits); }
  uint32_t address(uint32_t b, op kind, uint32_t aux, uint64_t imm) { return put(b, kind, {}, vt::word, aux, imm); }
  // Stores the value at x, so that it is read.
  void use(uint32_t b, uint32_t v) {
    ci::access a = c.type_of(v) == vt::real ? ci::access::f64 : ci::access::i64;
    put(b, op::store, {x, v}, vt::none, static_cast<uint32_t>(a));
  }
  uint32_t edge(uint32_t from, uint32_t to, std::initializer_list<uint32_t> args = {}) {
    uint32_t e = c.add_edge(from, to);
    for (uint32_t a : args) c.edges[e].args.append(a);
    return e;
  }
  void jump(uint32_t b, uint32_t to, std::initializer_list<uint32_t> args = {}) {
    // The jump is appended before its edge because the edge starts from the instruction's index,
    // and aux then records the edge.
    uint32_t j = put(b, op::jump, {}, vt::none);
    c.insts[j].aux = edge(j, to, args);
  }
  void ret(uint32_t b) {
    c.results = {};
    put(b, op::ret, {}, vt::none);
  }
  // Its own constants, 0 in the head and 1 in the body, lie inside the loop, so they are hoisted
  // too and show up in the listings of the loop rows.
  void close() {
    jump(0, head, {x});
    uint32_t zero = word(head, 0);
    uint32_t test = put(head, op::eq, {i, zero}, vt::word);
    uint32_t j = put(head, op::branch, {test}, vt::none);
    // Only the first edge is recorded in aux; the one to the body is added right after it. The
    // order matters: a true test, i equal to 0, takes the first edge.
    c.insts[j].aux = edge(j, out);
    edge(j, body);
    uint32_t one = word(body, 1);
    // The subtraction is an argument, so it is appended before the jump that ends the block.
    jump(body, head, {put(body, op::sub, {i, one}, vt::word)});
    ret(out);
  }
};

struct row {
  const char* name;
  std::function<void(looping&)> build;
  const char* listing;
  bool changes = true;
};

const row rows[] = {
    {"a body without loops merges the equal constants of its entry into the first of each, moving none",
     [](looping& t) {
       // Made without loop(), so this block is b1; its 7 stays separate as v5, since merging
       // covers the entry alone.
       uint32_t other = t.c.add_block();
       t.use(0, t.word(0, 7));
       t.use(0, t.real(0, 0));
       t.use(0, t.word(0, 0));
       t.use(0, t.real(0, 0x8000000000000000));
       t.use(0, t.word(0, 7));
       t.use(0, t.real(0, 0));
       t.jump(0, other);
       t.use(other, t.word(other, 7));
       t.ret(other);
     },
     "b0(v0: i64):\n"
     "  v1 = iconst 7\n"
     "  store.i64 v0, v1\n"
     "  v2 = fconst 0\n"
     "  store.f64 v0, v2\n"
     "  v3 = iconst 0\n"
     "  store.i64 v0, v3\n"
     "  v4 = fconst -0\n"
     "  store.f64 v0, v4\n"
     "  store.i64 v0, v1\n"
     "  store.f64 v0, v2\n"
     "  jump b1\n"
     "b1:\n"
     "  v5 = iconst 7\n"
     "  store.i64 v0, v5\n"
     "  ret\n"},
    {"the constants of a loop move to the entry's start in the order found, one after the loop stays",
     [](looping& t) {
       // The expected order is 0 from the head, 7 from the body, then the 1 that close appends
       // after it.
       t.loop();
       t.use(t.body, t.word(t.body, 7));
       t.use(t.out, t.word(t.out, 7));
       t.close();
     },
     "b0(v0: i64):\n"
     "  v1 = iconst 0\n"
     "  v2 = iconst 7\n"
     "  v3 = iconst 1\n"
     "  jump b1(v0)\n"
     "b1(v4: i64):\n"
     "  v5 = eq v4, v1\n"
     "  branch v5, b3, b2\n"
     "b2:\n"
     "  store.i64 v0, v2\n"
     "  v6 = sub v4, v3\n"
     "  jump b1(v6)\n"
     "b3:\n"
     "  v7 = iconst 7\n"
     "  store.i64 v0, v7\n"
     "  ret\n"},
    {"a loop's addresses move, none merged; its constant equal to one of the entry merges into it",
     [](looping& t) {
       t.loop();
       uint32_t cell = t.c.add_cell(8, 8, ci::ck::local, 0);
       // Hoisted instructions go ahead of this 7, which therefore prints as v8, after v1 to v7.
       // The body's 7 adds no new constant and its store reads v8.
       t.use(0, t.word(0, 7));
       for (int twice = 0; twice < 2; ++twice) t.use(t.body, t.address(t.body, op::cell, cell, 0));
       for (int twice = 0; twice < 2; ++twice) t.use(t.body, t.address(t.body, op::global, 0, 16));
       t.use(t.body, t.address(t.body, op::datum, 0, 8));
       t.use(t.body, t.word(t.body, 7));
       t.close();
     },
     "c0: 8, 8\n"
     "b0(v0: i64):\n"
     "  v1 = iconst 0\n"
     "  v2 = cell c0\n"
     "  v3 = cell c0\n"
     "  v4 = global 16\n"
     "  v5 = global 16\n"
     "  v6 = datum d0+8\n"
     "  v7 = iconst 1\n"
     "  v8 = iconst 7\n"
     "  store.i64 v0, v8\n"
     "  jump b1(v0)\n"
     "b1(v9: i64):\n"
     "  v10 = eq v9, v1\n"
     "  branch v10, b3, b2\n"
     "b2:\n"
     "  store.i64 v0, v2\n"
     "  store.i64 v0, v3\n"
     "  store.i64 v0, v4\n"
     "  store.i64 v0, v5\n"
     "  store.i64 v0, v6\n"
     "  store.i64 v0, v8\n"
     "  v11 = sub v9, v7\n"
     "  jump b1(v11)\n"
     "b3:\n"
     "  ret\n"},
};

TEST(ConstantHoisting, EveryCaseOfTheTable) {
  for (const row& r : rows) {
    looping t;
    r.build(t);
    ci::code& c = t.c;
    // Stops the whole test, since a malformed input would make the later checks meaningless; the
    // checks after the pass let the remaining rows run.
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    bool changed = c.hoist_constants();
    EXPECT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    EXPECT_EQ(changed, r.changes) << r.name;
    // Values are numbered in printed order, not creation order: i is created right after x, yet
    // reads v4 in the second row.
    EXPECT_EQ(c.print(), r.listing) << r.name;
  }
}

}  // namespace
