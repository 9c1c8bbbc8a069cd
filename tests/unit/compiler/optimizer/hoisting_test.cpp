// Loop-invariant hoisting over small loops: what moves to the preheader or
// to the entry block, what may stop the program and stays, loads and the
// writes of their loop, preheaders made only when something moves, nested
// loops, regrouping, and the bindings of moved instructions.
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

// The reason number given to a check; the listings print it by name, so it has to stay the number
// the printer knows as null_reference.
constexpr uint32_t null_reference = 5;

// A body of three word parameters: x, y and an address p that may be null.
struct body : word_body_test::word_body {
  // Each call adds another cell, so a row that uses a cell twice keeps the address it got rather
  // than asking again.
  uint32_t cell(uint32_t size = 8) { return b.cell_address(b.code.add_cell(size, 8, ci::ck::local, 0)); }
  // Each call makes a new value even for an offset already used, so two values can name the same
  // memory.
  uint32_t global(uint64_t offset) { return b.value(op::global, {}, vt::word, 0, offset); }
  uint32_t load(uint32_t address) { return b.load(access::i64, address, 0); }
  // Calls function 7, printed as f7, with no results. Rows use it to have their values read, and
  // as an instruction that may write memory.
  void call(std::vector<uint32_t> args) { b.results(op::call, args, {}, 7); }
  void ret(uint32_t value) {
    // The result type is set together with the return, so rows that end through loop need no setup
    // and must not return again.
    b.code.results.assign(1, vt::word);
    uint32_t values[1] = {value};
    b.ret(values);
  }
  // A loop while a counter from 0 is below what `test` gives in the header
  // (x when it gives 0 or there is no test); `inside` runs in the body and
  // gives the counter's step (1 when it gives 0); the loop returns the
  // counter.
  void loop(std::function<uint32_t(uint32_t counter)> test, std::function<uint32_t(uint32_t counter)> inside) {
    uint32_t i = b.variable(vt::word);
    b.assign(i, w(0));
    // In the listings of a single loop the header is b1, the exit b2 and the body b3.
    uint32_t head = b.new_block(), in = b.new_block(), out = b.new_block();
    b.jump(head);
    b.switch_to(head);
    // Runs with the header as the current block, so what test emits comes before the comparison
    // and is executed on every entry, even when the body never runs. Work emitted by inside has no
    // such guarantee.
    uint32_t bound = test ? test(b.read(i)) : 0;
    b.branch(bin(op::lts, b.read(i), bound != 0 ? bound : x), in, out);
    // The branch is the only way into these two blocks, so they can be sealed at once. The header
    // has to wait for the jump back from the body: until then its predecessors are not all known,
    // and the counter needs a block parameter to merge both values.
    b.seal(in);
    b.seal(out);
    b.switch_to(in);
    uint32_t step = inside(b.read(i));
    // The default step makes a constant 1 inside the body, which the pass then moves to the entry.
    // Rows that must show no change therefore give a step of their own, such as y.
    b.assign(i, step != 0 ? bin(op::add, b.read(i), step) : k(op::add, b.read(i), 1));
    b.jump(head);
    b.seal(head);
    b.switch_to(out);
    ret(b.read(i));
  }
  // An inner loop in an outer loop's body, while a counter from `start`
  // is below y, stepping by x; with `two_ways` it is entered from either
  // side of a branch on y, so that it has no preheader. `inside` runs in its
  // body.
  void inner(uint32_t start, bool two_ways, std::function<void()> inside) {
    uint32_t j = b.variable(vt::word);
    b.assign(j, start);
    uint32_t head = b.new_block(), in = b.new_block(), out = b.new_block();
    // The header is then reached both from the branch and from the side block, and the block with
    // the branch also leads elsewhere, so neither could hold work for the loop alone.
    if (two_ways) {
      uint32_t side = b.new_block();
      b.branch(y, head, side);
      b.seal(side);
      b.switch_to(side);
    }
    b.jump(head);
    b.switch_to(head);
    b.branch(bin(op::lts, b.read(j), y), in, out);
    b.seal(in);
    b.seal(out);
    b.switch_to(in);
    inside();
    b.assign(j, bin(op::add, b.read(j), x));
    b.jump(head);
    b.seal(head);
    // Leaves the builder in the inner exit, so the outer loop's step and jump back are emitted
    // there, as in b5 or b7 of the nested listings.
    b.switch_to(out);
  }
};

// The build function fills a fresh body, and the listing is the whole printed code after the pass.
// Values are numbered in printed order, so one moved instruction renumbers those after it.
struct row {
  const char* name;
  std::function<void(body&)> build;
  const char* listing;  // after the cells, from the entry block's head on
  // What hoist_invariants has to return; moving a constant alone already counts as a change.
  bool changes = true;
};

// Put before listings without cells. Cells print above the entry block, so rows with cells spell
// this line out themselves.
const char* const head = "b0(v0: i64, v1: i64, v2: i64):\n";

const row rows[] = {
    {"pure work of values from before the loop moves to the preheader in order; a constant to the entry",
     [](body& t) {
       // The product reads the sum, so it is invariant only once the sum is, and has to land after
       // it: v5, then v6.
       t.loop(nullptr, [&](uint32_t) {
         t.call({t.bin(op::mul, t.bin(op::add, t.x, t.y), t.y)});
         return 0u;
       });
     },
     "  v3 = iconst 1\n"
     "  v4 = iconst 0\n"
     "  v5 = add v0, v1\n"
     "  v6 = mul v5, v1\n"
     "  jump b1(v4)\n"
     "b1(v7: i64):\n"
     "  v8 = lts v7, v0\n"
     "  branch v8, b3, b2\n"
     "b2:\n"
     "  ret v7\n"
     "b3:\n"
     "  call f7(v6)\n"
     "  v9 = add v7, v3\n"
     "  jump b1(v9)\n"},
    {"a division moves when its divisor is a constant other than 0, not by a variable or by 0",
     [](body& t) {
       // The body may never run, for instance when x is 0, so work moved ahead of the loop must
       // not be able to stop the program. Dividing by 3 cannot, but y may be 0. The constant
       // divisors go to the entry either way, even the 0 whose remainder stays.
       t.loop(nullptr, [&](uint32_t) {
         t.call({t.k(op::divs, t.x, 3), t.bin(op::divu, t.x, t.y), t.k(op::rems, t.x, 0)});
         return 0u;
       });
     },
     "  v3 = iconst 1\n"
     "  v4 = iconst 0\n"
     "  v5 = iconst 3\n"
     "  v6 = iconst 0\n"
     "  v7 = divs v0, v5\n"
     "  jump b1(v6)\n"
     "b1(v8: i64):\n"
     "  v9 = lts v8, v0\n"
     "  branch v9, b3, b2\n"
     "b2:\n"
     "  ret v8\n"
     "b3:\n"
     "  v10 = divu v0, v1\n"
     "  v11 = rems v0, v4\n"
     "  call f7(v7, v10, v11)\n"
     "  v12 = add v8, v3\n"
     "  jump b1(v12)\n"},
    {"a load the loop may write stays; one of a cell the loop does not write moves",
     [](body& t) {
       // The two globals are different values, v4 and v5, but the same offset, so the store
       // through one pins the load through the other. The store to the other cell cannot reach the
       // kept one, and reading a cell needs no null check, so that load may run even if the body
       // does not.
       uint32_t kept = t.cell(), other = t.cell();
       t.loop(nullptr, [&](uint32_t counter) {
         uint32_t read = t.load(t.global(8));
         t.b.store(access::i64, t.global(8), read, 0);
         t.b.store(access::i64, other, counter, 0);
         t.call({t.load(kept)});
         return 0u;
       });
     },
     "c0: 8, 8\n"
     "c1: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = iconst 1\n"
     "  v4 = global 8\n"
     "  v5 = global 8\n"
     "  v6 = cell c0\n"
     "  v7 = cell c1\n"
     "  v8 = iconst 0\n"
     "  v9 = load.i64 v6\n"
     "  jump b1(v8)\n"
     "b1(v10: i64):\n"
     "  v11 = lts v10, v0\n"
     "  branch v11, b3, b2\n"
     "b2:\n"
     "  ret v10\n"
     "b3:\n"
     "  v12 = load.i64 v5\n"
     "  store.i64 v4, v12\n"
     "  store.i64 v7, v10\n"
     "  call f7(v9)\n"
     "  v13 = add v10, v3\n"
     "  jump b1(v13)\n"},
    {"past a call of the loop, a load of a cell whose address a call is given stays; one no call sees moves",
     [](body& t) {
       // A callee given the address may write the cell, so its load has to be repeated after each
       // call. The kept cell's address goes to nothing but a load, so no callee can reach it.
       uint32_t kept = t.cell(), given = t.cell();
       t.loop(nullptr, [&](uint32_t) {
         t.call({given});
         t.call({t.load(kept), t.load(given)});
         return 0u;
       });
     },
     "c0: 8, 8\n"
     "c1: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: i64):\n"
     "  v3 = iconst 1\n"
     "  v4 = cell c0\n"
     "  v5 = cell c1\n"
     "  v6 = iconst 0\n"
     "  v7 = load.i64 v4\n"
     "  jump b1(v6)\n"
     "b1(v8: i64):\n"
     "  v9 = lts v8, v0\n"
     "  branch v9, b3, b2\n"
     "b2:\n"
     "  ret v8\n"
     "b3:\n"
     "  call f7(v5)\n"
     "  v10 = load.i64 v5\n"
     "  call f7(v7, v10)\n"
     "  v11 = add v8, v3\n"
     "  jump b1(v11)\n"},
    {"a load through a parameter at the top of the header moves; off the path it stays",
     [](body& t) {
       // The header runs whenever the loop is entered, so loading through p just before it faults
       // only where the loop would have. The load through y sits in the body; if the first
       // comparison fails it never happens, and moving it could add a fault.
       t.loop([&](uint32_t) { return t.load(t.p); },
              [&](uint32_t) { return t.load(t.y); });
     },
     "  v3 = iconst 0\n"
     "  v4 = load.i64 v2\n"
     "  jump b1(v3)\n"
     "b1(v5: i64):\n"
     "  v6 = lts v5, v4\n"
     "  branch v6, b3, b2\n"
     "b2:\n"
     "  ret v5\n"
     "b3:\n"
     "  v7 = load.i64 v1\n"
     "  v8 = add v5, v7\n"
     "  jump b1(v8)\n"},
    {"off the path, a load moves when its address was dereferenced on the way into the loop",
     [](body& t) {
       // The store through p has already succeeded by the time the loop is reached, so loading p
       // early cannot bring a new fault, even when the body never runs. Nothing in the loop writes
       // memory, so the value stays the same.
       t.b.store(access::i64, t.p, t.x, 0);
       t.loop(nullptr, [&](uint32_t) { return t.load(t.p); });
     },
     "  store.i64 v2, v0\n"
     "  v3 = iconst 0\n"
     "  v4 = load.i64 v2\n"
     "  jump b1(v3)\n"
     "b1(v5: i64):\n"
     "  v6 = lts v5, v0\n"
     "  branch v6, b3, b2\n"
     "b2:\n"
     "  ret v5\n"
     "b3:\n"
     "  v7 = add v5, v4\n"
     "  jump b1(v7)\n"},
    {"a check at the top of the header moves; after a call on the way it stays",
     [](body& t) {
       // Moving the check of y would let the program stop before the call has had its effects. The
       // check of p has nothing ahead of it in the header, so stopping a little earlier looks the
       // same.
       t.loop([&](uint32_t) {
                t.b.check(t.p, null_reference);
                t.call({});
                t.b.check(t.y, null_reference);
                return 0u;
              },
              [&](uint32_t) { return 0u; });
     },
     "  v3 = iconst 1\n"
     "  v4 = iconst 0\n"
     "  check v2, null_reference\n"
     "  jump b1(v4)\n"
     "b1(v5: i64):\n"
     "  call f7()\n"
     "  check v1, null_reference\n"
     "  v6 = lts v5, v0\n"
     "  branch v6, b3, b2\n"
     "b2:\n"
     "  ret v5\n"
     "b3:\n"
     "  v7 = add v5, v3\n"
     "  jump b1(v7)\n"},
    {"without a preheader and with nothing to move, the loop is left as it is",
     [](body& t) {
       // Built by hand for a header with two entries. The step is x itself, so not even a constant
       // can move, and no empty preheader may appear.
       uint32_t i = t.b.variable(vt::word);
       t.b.assign(i, t.x);
       uint32_t side = t.b.new_block(), head = t.b.new_block(), in = t.b.new_block(), out = t.b.new_block();
       t.b.branch(t.y, head, side);
       t.b.seal(side);
       t.b.switch_to(side);
       t.b.jump(head);
       t.b.switch_to(head);
       t.b.branch(t.bin(op::lts, t.b.read(i), t.y), in, out);
       t.b.seal(in);
       t.b.seal(out);
       t.b.switch_to(in);
       t.b.assign(i, t.bin(op::add, t.b.read(i), t.x));
       t.b.jump(head);
       t.b.seal(head);
       t.b.switch_to(out);
       t.ret(t.b.read(i));
     },
     "  branch v1, b2(v0), b1\n"
     "b1:\n"
     "  jump b2(v0)\n"
     "b2(v3: i64):\n"
     "  v4 = lts v3, v1\n"
     "  branch v4, b4, b3\n"
     "b3:\n"
     "  ret v3\n"
     "b4:\n"
     "  v5 = add v3, v0\n"
     "  jump b2(v5)\n",
     false},
    {"without a preheader, a loop with something to move gets one taking every entry",
     [](body& t) {
       uint32_t i = t.b.variable(vt::word);
       t.b.assign(i, t.x);
       uint32_t side = t.b.new_block(), head = t.b.new_block(), in = t.b.new_block(), out = t.b.new_block();
       t.b.branch(t.y, head, side);
       t.b.seal(side);
       t.b.switch_to(side);
       // The entries bring different counters, x directly and y through this block, so the new
       // preheader b2 needs a parameter v3 to merge them and hands it on to the header b3.
       t.b.assign(i, t.y);
       t.b.jump(head);
       t.b.switch_to(head);
       t.b.branch(t.bin(op::lts, t.b.read(i), t.y), in, out);
       t.b.seal(in);
       t.b.seal(out);
       t.b.switch_to(in);
       // The one invariant instruction, and the reason a preheader is made here but not in the row
       // before.
       uint32_t step = t.bin(op::bxor, t.x, t.y);
       t.b.assign(i, t.bin(op::add, t.b.read(i), step));
       t.b.jump(head);
       t.b.seal(head);
       t.b.switch_to(out);
       t.ret(t.b.read(i));
     },
     "  branch v1, b2(v0), b1\n"
     "b1:\n"
     "  jump b2(v1)\n"
     "b2(v3: i64):\n"
     "  v4 = bxor v0, v1\n"
     "  jump b3(v3)\n"
     "b3(v5: i64):\n"
     "  v6 = lts v5, v1\n"
     "  branch v6, b5, b4\n"
     "b4:\n"
     "  ret v5\n"
     "b5:\n"
     "  v7 = add v5, v4\n"
     "  jump b3(v7)\n"},
    {"what the inner loop need not repeat leaves the outer loop too",
     [](body& t) {
       // The product reads only x and y and climbs to the entry. The sum depends on the outer
       // counter, so it stops at b3, in front of the inner loop. The outer step computes that same
       // sum again in b5 and is kept: the pass does not merge equal instructions.
       t.loop(nullptr, [&](uint32_t outer) {
         t.inner(outer, false, [&] { t.call({t.bin(op::mul, t.x, t.y), t.bin(op::add, outer, t.y)}); });
         return t.y;
       });
     },
     "  v3 = iconst 0\n"
     "  v4 = mul v0, v1\n"
     "  jump b1(v3)\n"
     "b1(v5: i64):\n"
     "  v6 = lts v5, v0\n"
     "  branch v6, b3, b2\n"
     "b2:\n"
     "  ret v5\n"
     "b3:\n"
     "  v7 = add v5, v1\n"
     "  jump b4(v5)\n"
     "b4(v8: i64):\n"
     "  v9 = lts v8, v1\n"
     "  branch v9, b6, b5\n"
     "b5:\n"
     "  v10 = add v5, v1\n"
     "  jump b1(v10)\n"
     "b6:\n"
     "  call f7(v4, v7)\n"
     "  v11 = add v8, v0\n"
     "  jump b4(v11)\n"},
    {"an inner loop given a preheader keeps it empty when its work leaves the outer loop too",
     [](body& t) {
       // The inner loop gets b5 as its preheader for the product, which then leaves the outer loop
       // too; b5 stays behind with just its jump.
       t.loop(nullptr, [&](uint32_t outer) {
         t.inner(outer, true, [&] { t.call({t.bin(op::mul, t.x, t.y)}); });
         return t.y;
       });
     },
     "  v3 = iconst 0\n"
     "  v4 = mul v0, v1\n"
     "  jump b1(v3)\n"
     "b1(v5: i64):\n"
     "  v6 = lts v5, v0\n"
     "  branch v6, b3, b2\n"
     "b2:\n"
     "  ret v5\n"
     "b3:\n"
     "  branch v1, b5(v5), b4\n"
     "b4:\n"
     "  jump b5(v5)\n"
     "b5(v7: i64):\n"
     "  jump b6(v7)\n"
     "b6(v8: i64):\n"
     "  v9 = lts v8, v1\n"
     "  branch v9, b8, b7\n"
     "b7:\n"
     "  v10 = add v5, v1\n"
     "  jump b1(v10)\n"
     "b8:\n"
     "  call f7(v4)\n"
     "  v11 = add v8, v0\n"
     "  jump b6(v11)\n"},
    {"inv1 + (x + inv2) becomes x + (inv2 + inv1), and the new sum moves",
     [](body& t) {
       // With x = 10, y = 4 and a counter of 1, 10 + (1 + 4) becomes 1 + (4 + 10), still 15, and 4
       // + 10 no longer depends on the counter. The old inner sum v7 is left in place though
       // nothing reads it.
       t.loop(nullptr, [&](uint32_t counter) { return t.bin(op::add, t.x, t.bin(op::add, counter, t.y)); });
     },
     "  v3 = iconst 0\n"
     "  v4 = add v1, v0\n"
     "  jump b1(v3)\n"
     "b1(v5: i64):\n"
     "  v6 = lts v5, v0\n"
     "  branch v6, b3, b2\n"
     "b2:\n"
     "  ret v5\n"
     "b3:\n"
     "  v7 = add v5, v1\n"
     "  v8 = add v5, v4\n"
     "  v9 = add v5, v8\n"
     "  jump b1(v9)\n"},
    {"p + ((y + i) << 3) spreads the shift over the sum, then p joins y << 3 before the loop",
     [](body& t) {
       // Two steps build on each other: with p = 100, y = 2 and a counter of 1, 100 + (3 << 3)
       // becomes 100 + (8 + 16), then 8 + (16 + 100), which is 124 each time. Only 1 << 3 and one
       // addition are still needed in the loop; v10 and v12 remain unread.
       t.loop(nullptr, [&](uint32_t counter) {
         t.call({t.bin(op::add, t.p, t.k(op::shl, t.bin(op::add, t.y, counter), 3))});
         return 0;
       });
     },
     "  v3 = iconst 1\n"
     "  v4 = iconst 3\n"
     "  v5 = iconst 0\n"
     "  v6 = shl v1, v4\n"
     "  v7 = add v6, v2\n"
     "  jump b1(v5)\n"
     "b1(v8: i64):\n"
     "  v9 = lts v8, v0\n"
     "  branch v9, b3, b2\n"
     "b2:\n"
     "  ret v8\n"
     "b3:\n"
     "  v10 = add v1, v8\n"
     "  v11 = shl v8, v4\n"
     "  v12 = add v11, v6\n"
     "  v13 = add v11, v7\n"
     "  call f7(v13)\n"
     "  v14 = add v8, v3\n"
     "  jump b1(v14)\n"},
    {"(i + y) * x spreads the product, and y * x moves",
     [](body& t) {
       // With a counter of 2, y = 3 and x = 4, (2 + 3) * 4 becomes 2 * 4 + 3 * 4, or 20 both ways.
       // The loop still multiplies once, by the counter.
       t.loop(nullptr, [&](uint32_t counter) {
         t.call({t.bin(op::mul, t.bin(op::add, counter, t.y), t.x)});
         return 0;
       });
     },
     "  v3 = iconst 1\n"
     "  v4 = iconst 0\n"
     "  v5 = mul v1, v0\n"
     "  jump b1(v4)\n"
     "b1(v6: i64):\n"
     "  v7 = lts v6, v0\n"
     "  branch v7, b3, b2\n"
     "b2:\n"
     "  ret v6\n"
     "b3:\n"
     "  v8 = add v6, v1\n"
     "  v9 = mul v6, v0\n"
     "  v10 = add v9, v5\n"
     "  call f7(v10)\n"
     "  v11 = add v6, v3\n"
     "  jump b1(v11)\n"},
    {"a sum read twice is spread under a shift by 3 and stays for its other read",
     [](body& t) {
       // The sum v9 has to stay for the call, so spreading leaves one more addition in the loop
       // than before; at a shift of 3 that is accepted.
       t.loop(nullptr, [&](uint32_t counter) {
         uint32_t sum = t.bin(op::add, counter, t.y);
         t.call({t.k(op::shl, sum, 3), sum});
         return 0;
       });
     },
     "  v3 = iconst 1\n"
     "  v4 = iconst 3\n"
     "  v5 = iconst 0\n"
     "  v6 = shl v1, v4\n"
     "  jump b1(v5)\n"
     "b1(v7: i64):\n"
     "  v8 = lts v7, v0\n"
     "  branch v8, b3, b2\n"
     "b2:\n"
     "  ret v7\n"
     "b3:\n"
     "  v9 = add v7, v1\n"
     "  v10 = shl v7, v4\n"
     "  v11 = add v10, v6\n"
     "  call f7(v11, v9)\n"
     "  v12 = add v7, v3\n"
     "  jump b1(v12)\n"},
    {"a sum read twice under a wider shift, or shifted by a varying amount, is not spread: only the constants "
     "move",
     [](body& t) {
       // The shift by 4 shows the limit for a sum that stays anyway. In the other shift the amount
       // is the counter, so x shifted by it would vary as well and spreading would free nothing to
       // move.
       t.loop(nullptr, [&](uint32_t counter) {
         uint32_t sum = t.bin(op::add, counter, t.y);
         t.call({t.k(op::shl, sum, 4), sum, t.bin(op::shl, t.bin(op::add, counter, t.x), counter)});
         return 0;
       });
     },
     "  v3 = iconst 1\n"
     "  v4 = iconst 4\n"
     "  v5 = iconst 0\n"
     "  jump b1(v5)\n"
     "b1(v6: i64):\n"
     "  v7 = lts v6, v0\n"
     "  branch v7, b3, b2\n"
     "b2:\n"
     "  ret v6\n"
     "b3:\n"
     "  v8 = add v6, v1\n"
     "  v9 = shl v8, v4\n"
     "  v10 = add v6, v0\n"
     "  v11 = shl v10, v6\n"
     "  call f7(v9, v8, v11)\n"
     "  v12 = add v6, v3\n"
     "  jump b1(v12)\n"},
    {"inv1 + (x + inv2) stays when the inner sum is read again",
     [](body& t) {
       // Regrouping would need v6 kept for the call and still one addition per turn, so the loop
       // would save nothing. The step y keeps constants out of the body, so the row can expect no
       // change at all.
       t.loop(nullptr, [&](uint32_t counter) {
         uint32_t sum = t.bin(op::add, counter, t.y);
         t.call({t.bin(op::add, t.x, sum), sum});
         return t.y;
       });
     },
     "  v3 = iconst 0\n"
     "  jump b1(v3)\n"
     "b1(v4: i64):\n"
     "  v5 = lts v4, v0\n"
     "  branch v5, b3, b2\n"
     "b2:\n"
     "  ret v4\n"
     "b3:\n"
     "  v6 = add v4, v1\n"
     "  v7 = add v0, v6\n"
     "  call f7(v7, v6)\n"
     "  v8 = add v4, v1\n"
     "  jump b1(v8)\n",
     false},
    {"a difference or a shift is never regrouped",
     [](body& t) {
       // Neither operation is associative: 10 - (5 - 2) is 7 but (10 - 5) - 2 is 3, so moving the
       // brackets as for a sum would change the result.
       t.loop(nullptr, [&](uint32_t counter) {
         t.call({t.bin(op::sub, t.x, t.bin(op::sub, counter, t.y)), t.bin(op::shl, t.x, t.bin(op::shl, counter, t.y))});
         return t.y;
       });
     },
     "  v3 = iconst 0\n"
     "  jump b1(v3)\n"
     "b1(v4: i64):\n"
     "  v5 = lts v4, v0\n"
     "  branch v5, b3, b2\n"
     "b2:\n"
     "  ret v4\n"
     "b3:\n"
     "  v6 = sub v4, v1\n"
     "  v7 = sub v0, v6\n"
     "  v8 = shl v4, v1\n"
     "  v9 = shl v0, v8\n"
     "  call f7(v7, v9)\n"
     "  v10 = add v4, v1\n"
     "  jump b1(v10)\n",
     false},
    {"a loop that writes nothing and waits on a load alone keeps the load: another thread ends the wait",
     [](body& t) {
       // The wait block is header and body in one. By the other rules its load could move, being
       // at the top of the header with no write in the loop, but then the branch would test one
       // old value forever. Only the address moves, which is the change reported.
       uint32_t wait = t.b.new_block(), out = t.b.new_block();
       t.b.jump(wait);
       t.b.switch_to(wait);
       t.b.branch(t.load(t.global(8)), out, wait);
       t.b.seal(wait);
       t.b.seal(out);
       t.b.switch_to(out);
       t.ret(t.x);
     },
     "  v3 = global 8\n"
     "  jump b1\n"
     "b1:\n"
     "  v4 = load.i64 v3\n"
     "  branch v4, b2, b1\n"
     "b2:\n"
     "  ret v0\n"},
};

TEST(Hoisting, EveryCaseOfTheTable) {
  for (const row& r : rows) {
    body t;
    r.build(t);
    t.b.finish();
    ci::code& c = t.b.code;
    // Checked before the pass as well, so a badly built row is not blamed on the hoisting.
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    // One zeroed entry per instruction, so it is sized only after finish, when the row has no more
    // to add.
    std::vector<uint64_t> writes(c.insts.size(), 0);
    bool changed = c.hoist_invariants(writes);
    EXPECT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    EXPECT_EQ(changed, r.changes) << r.name;
    std::string listing = r.listing;
    // True when the listing does not start with a cell.
    if (listing.rfind("c0:", 0) != 0) listing = head + listing;
    EXPECT_EQ(c.print(), listing) << r.name;
  }
}

}  // namespace

namespace {

// A binding that started after a moved instruction starts after the one
// that stayed before it, or at its block's start.
TEST(Hoisting, BindingsAfterMovedInstructionsStartAfterWhatStayed) {
  body t;
  uint32_t kept = 0, moved = 0, first = 0;
  t.loop(nullptr, [&](uint32_t counter) {
    // The order matters: the two invariant instructions stand on either side of the one that reads
    // the counter and stays. The first therefore leaves nothing before it in the block, while the
    // product leaves the sum before it.
    first = t.bin(op::sub, t.x, t.y);
    kept = t.bin(op::add, counter, t.x);
    moved = t.bin(op::mul, t.x, t.y);
    t.call({first, kept, moved});
    return 0u;
  });
  t.b.finish();
  ci::code& c = t.b.code;
  // Read before the pass; the sum stays in this block, which is where both bindings start.
  uint32_t block = c.home_of(kept);
  c.bindings.push_back(ci::binding{0, 0, moved, c.defining(moved), block, vt::none, 0});
  c.bindings.push_back(ci::binding{1, 0, first, c.defining(first), block, vt::none, 0});
  std::vector<uint64_t> writes(c.insts.size(), 0);
  EXPECT_TRUE(c.hoist_invariants(writes));
  // Makes sure the product really left, as otherwise the expectations on its binding would show
  // nothing.
  EXPECT_NE(c.home_of(moved), block);
  EXPECT_EQ(c.bindings[0].after, c.defining(kept));
  // An after of 0 is the start of the block, since nothing that stayed comes before the
  // difference.
  EXPECT_EQ(c.bindings[1].after, 0u);
}

}  // namespace
