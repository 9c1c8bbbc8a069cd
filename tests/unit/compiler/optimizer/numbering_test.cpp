/*
 * Checks value numbering over hand-built bodies, then the hash tables its walk relies on. A small
 * builder appends blocks, instructions and edges to a code body; the table pairs such bodies with
 * the exact print expected after one run of number_values, and further tests ask may_number, the
 * look that lets the walk be skipped, about the same kind of body. A test that runs the pass first
 * sizes `writes` to the instruction count, and where it also asks may_number it does so before the
 * run, while the body is still as built. The last test builds no body: it drives expression_table
 * and path_map beside scoped_dict models that are rewound by hand.
 */
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "compiler/intermediate/code.h"
#include "compiler/optimizer/numbering.h"

namespace ci = compiler::intermediate;
using ci::access;
using ci::op;
using ci::vt;

namespace {

// Goes into the aux of a check; the listings print it by name.
constexpr uint32_t null_reference = 5;

// A body built block by block: the entry's parameters are x, y (words), p
// (an address the caller gave) and r, s (reals).
struct graph {
  // Has to be the first member: the initialisers below append parameters to it, and their order
  // makes x, y, p, r, s print as v0 to v4.
  ci::code c;
  uint32_t x = c.add_param(0, vt::word);
  uint32_t y = c.add_param(0, vt::word);
  uint32_t p = c.add_param(0, vt::word);
  uint32_t r = c.add_param(0, vt::real);
  uint32_t s = c.add_param(0, vt::real);
  // The result bytes each call writes, by instruction.
  std::vector<uint64_t> writes;

  uint32_t block() { return c.add_block(); }
  // Returns the id of the result value, to be used as an operand. effect() returns the
  // instruction's index instead, and the two must not be mixed up.
  uint32_t value(uint32_t b, op kind, std::initializer_list<uint32_t> operands, vt result = vt::word, uint32_t aux = 0,
                 uint64_t imm = 0) {
    vt kinds[1] = {result};
    uint32_t i = c.append(b, kind, std::span<const uint32_t>(operands.begin(), operands.size()), kinds, aux, imm, 0);
    return c.insts[i].result;
  }
  uint32_t effect(uint32_t b, op kind, std::initializer_list<uint32_t> operands, uint32_t aux = 0, uint64_t imm = 0) {
    return c.append(b, kind, std::span<const uint32_t>(operands.begin(), operands.size()), {}, aux, imm, 0);
  }
  // Appends a new constant on each call, so a body that asks for 3 twice really holds two equal
  // constants for the pass to merge.
  uint32_t word(uint32_t b, uint64_t v) { return value(b, op::iconst, {}, vt::word, 0, v); }
  // Here `r` is the right operand and hides the member of that name.
  uint32_t bin(uint32_t b, op kind, uint32_t l, uint32_t r) { return value(b, kind, {l, r}); }
  // The constant is appended before the operation that reads it, since it is evaluated as an
  // argument.
  uint32_t with(uint32_t b, op kind, uint32_t l, uint64_t k) { return bin(b, kind, l, word(b, k)); }
  uint32_t cell(uint32_t b, uint32_t size = 16) {
    return value(b, op::cell, {}, vt::word, c.add_cell(size, 8, ci::ck::local, 0));
  }
  // A second instruction for the address of the same cell: the cell's index is read back from the
  // aux of the instruction that defined `address`, which therefore has to be a cell instruction.
  uint32_t again(uint32_t b, uint32_t address) {
    return value(b, op::cell, {}, vt::word, c.insts[c.defining(address)].aux);
  }
  // The result type follows from the access, so an f64 load gives a real without the caller saying
  // so; the aux holds the access and the immediate the offset.
  uint32_t load(uint32_t b, uint32_t address, uint64_t offset = 0, ci::access how = ci::access::i64) {
    return value(b, op::load, {address}, ci::value_type_of(how), uint32_t(how), offset);
  }
  void store(uint32_t b, uint32_t address, uint32_t stored, uint64_t offset = 0, ci::access how = ci::access::i64) {
    effect(b, op::store, {address, stored}, uint32_t(how), offset);
  }
  void copy(uint32_t b, uint32_t to, uint32_t from, uint64_t bytes) { effect(b, op::copy, {to, from}, 0, bytes); }
  // A call that writes `result` bytes through its last operand.
  void call(uint32_t b, std::initializer_list<uint32_t> args, uint64_t result = 0) {
    // The aux is the callee, which the listings print as f7. `writes` grows only as far as this
    // call; the entries for instructions appended later are filled with 0 just before the pass
    // runs.
    uint32_t i = effect(b, op::call, args, 7);
    writes.resize(i + 1, 0);
    writes[i] = result;
  }

  // `from` is the index of the jump, branch or switch instruction, not of its block. Each argument
  // goes to the target's block parameter at the same position.
  uint32_t edge(uint32_t from, uint32_t to, std::initializer_list<uint32_t> args, uint64_t case_ = 0) {
    uint32_t e = c.add_edge(from, to);
    for (uint32_t a : args) c.edges[e].args.append(a);
    c.edges[e].case_ = case_;
    return e;
  }
  void jump(uint32_t b, uint32_t to, std::initializer_list<uint32_t> args = {}) {
    // The instruction comes first because the edge needs its index; only then can the aux be
    // pointed at the edge.
    uint32_t i = effect(b, op::jump, {});
    c.insts[i].aux = edge(i, to, args);
  }
  void branch(uint32_t b, uint32_t condition, uint32_t yes, uint32_t no, std::initializer_list<uint32_t> yes_args = {},
              std::initializer_list<uint32_t> no_args = {}) {
    // Only the first edge's index is kept in the aux, so the edge for `no` has to be added
    // directly after the one for `yes`.
    uint32_t i = effect(b, op::branch, {condition});
    c.insts[i].aux = edge(i, yes, yes_args);
    edge(i, no, no_args);
  }
  // Case edges (case, target), then the default.
  void switch_(uint32_t b, uint32_t subject, std::initializer_list<std::pair<uint64_t, uint32_t>> cases,
               uint32_t fallback) {
    // The immediate counts the edges, default included: one case gives 2. `first` is taken before
    // any edge is added, so it is right even with no cases, when it names the default's edge.
    uint32_t i = effect(b, op::switch_, {subject}, 0, cases.size() + 1);
    uint32_t first = static_cast<uint32_t>(c.edges.size());
    for (auto [k, to] : cases) edge(i, to, {}, k);
    edge(i, fallback, {});
    c.insts[i].aux = first;
  }
  // Replaces the body's result types with those of this ret, so the last ret built decides them. A
  // body with several rets has to give each the same types in the same order.
  void ret(uint32_t b, std::initializer_list<uint32_t> values) {
    c.results.clear();
    for (uint32_t v : values) c.results.push_back(c.type_of(v));
    effect(b, op::ret, values);
  }
};

// One body and what a single run must make of it. `listing` is compared with the whole of
// c.print(), so lines for cells lead it where the body has any. `changes` is the answer expected
// from number_values, and it also selects the rows that may_number must not miss.
struct row {
  const char* name;
  std::function<void(graph&)> build;
  const char* listing;  // from the entry block's head on
  bool changes = true;
};

// The printed numbers are not the builders' ids: blocks and values are numbered afresh in print
// order, and the last target of a branch or switch gets the lower number. With branch(0, x, one,
// two), `two` prints as b1 and `one` as b2.
const row rows[] = {
    {"y + x after x + y reads as x + y; subtractions and real additions keep their order",
     [](graph& g) {
       uint32_t later = g.block();
       uint32_t sum = g.bin(0, op::add, g.x, g.y);
       uint32_t diff = g.bin(0, op::sub, g.x, g.y);
       uint32_t real = g.value(0, op::fadd, {g.r, g.s}, vt::real);
       g.jump(0, later);
       // Block 0 dominates `later`, so its values can be read here: the fourth result prints as
       // v5, the sum from the entry. The mul has the same operands as that sum and still stays,
       // because the operation is part of what is compared.
       g.ret(later, {sum, diff, real, g.bin(later, op::add, g.y, g.x), g.bin(later, op::sub, g.y, g.x),
                     g.value(later, op::fadd, {g.s, g.r}, vt::real), g.bin(later, op::mul, g.x, g.y)});
     },
     "b0(v0: i64, v1: i64, v2: i64, v3: f64, v4: f64):\n"
     "  v5 = add v0, v1\n"
     "  v6 = sub v0, v1\n"
     "  v7 = fadd v3, v4\n"
     "  jump b1\n"
     "b1:\n"
     "  v8 = sub v1, v0\n"
     "  v9 = fadd v4, v3\n"
     "  v10 = mul v0, v1\n"
     "  ret v5, v6, v7, v5, v8, v9, v10\n"},
    {"equal work in sibling blocks stays in both; equal constants in one block merge",
     [](graph& g) {
       uint32_t one = g.block(), two = g.block(), join = g.block();
       uint32_t merged = g.c.add_param(join, vt::word);
       g.branch(0, g.x, one, two);
       // Neither arm dominates the other, so the product made in one does not exist on the way
       // through the other, even though x * y and y * x are the same value.
       g.jump(one, join, {g.bin(one, op::mul, g.x, g.y)});
       g.jump(two, join, {g.bin(two, op::mul, g.y, g.x)});
       // The two constant 3s may be appended in either order, as C++ does not fix the order of
       // function arguments. The listing is the same both ways, because the second one merges into
       // the first.
       g.ret(join, {g.bin(join, op::add, g.with(join, op::add, merged, 3), g.word(join, 3))});
     },
     "b0(v0: i64, v1: i64, v2: i64, v3: f64, v4: f64):\n"
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  v5 = mul v1, v0\n"
     "  jump b3(v5)\n"
     "b2:\n"
     "  v6 = mul v0, v1\n"
     "  jump b3(v6)\n"
     "b3(v7: i64):\n"
     "  v8 = iconst 3\n"
     "  v9 = add v7, v8\n"
     "  v10 = add v9, v8\n"
     "  ret v10\n"},
    {"a branch on x == 5 makes x the shared constant 5 where it is taken, and the test 0 where not",
     [](graph& g) {
       uint32_t yes = g.block(), no = g.block(), after = g.block();
       uint32_t passed = g.c.add_param(after, vt::word);
       // After the run the entry holds 5 twice: v5 is the constant added to stand for x, v6 the
       // one this test compares with. A single run leaves both.
       uint32_t test = g.with(0, op::eq, g.x, 5);
       g.branch(0, test, yes, no);
       uint32_t inner = g.block();
       // `yes` is entered only when the test held, so x reads as v5 here and in the blocks it
       // dominates, `inner` and `after`. `passed` stays a parameter although its one edge brings
       // v5.
       g.store(yes, g.p, g.bin(yes, op::mul, g.x, g.y));
       g.jump(yes, inner);
       g.jump(inner, after, {g.x});
       // The test is 0 here, so the select gives its second choice, y. x itself stays v0: not
       // being 5 says nothing about what it is.
       g.ret(no, {g.value(no, op::select, {test, g.x, g.y}), g.x});
       g.ret(after, {g.x, passed});
     },
     "b0(v0: i64, v1: i64, v2: i64, v3: f64, v4: f64):\n"
     "  v5 = iconst 5\n"
     "  v6 = iconst 5\n"
     "  v7 = eq v0, v6\n"
     "  branch v7, b2, b1\n"
     "b1:\n"
     "  ret v1, v0\n"
     "b2:\n"
     "  v8 = mul v5, v1\n"
     "  store.i64 v2, v8\n"
     "  jump b3\n"
     "b3:\n"
     "  jump b4(v5)\n"
     "b4(v9: i64):\n"
     "  ret v5, v9\n"},
    {"x != 7 known false makes x 7; a switch case makes the switched value known, its default nothing",
     [](graph& g) {
       uint32_t no = g.block(), yes = g.block(), one = g.block(), other = g.block();
       g.branch(0, g.with(0, op::ne, g.x, 7), yes, no);
       g.ret(yes, {g.x});
       g.switch_(no, g.y, {{1, one}}, other);
       // Both operands are known here, x as 7 and y as 1, yet the add stays an instruction over
       // two constants: the run replaces operands and does not compute the 8.
       g.ret(one, {g.bin(one, op::add, g.x, g.y)});
       g.ret(other, {g.bin(other, op::add, g.x, g.y)});
     },
     "b0(v0: i64, v1: i64, v2: i64, v3: f64, v4: f64):\n"
     "  v5 = iconst 1\n"
     "  v6 = iconst 7\n"
     "  v7 = iconst 7\n"
     "  v8 = ne v0, v7\n"
     "  branch v8, b4, b1\n"
     "b1:\n"
     "  switch v1, [1: b3], b2\n"
     "b2:\n"
     "  v9 = add v6, v1\n"
     "  ret v9\n"
     "b3:\n"
     "  v10 = add v6, v5\n"
     "  ret v10\n"
     "b4:\n"
     "  ret v0\n"},
    {"a second check of a condition goes, a select on it reads its first choice",
     [](graph& g) {
       uint32_t later = g.block();
       uint32_t test = g.bin(0, op::lts, g.x, g.y);
       g.effect(0, op::check, {test}, null_reference);
       g.jump(0, later);
       // Control gets past the first check only if the condition held, so from there on it counts
       // as true in every dominated block, both for this check and for the select below.
       g.effect(later, op::check, {test}, null_reference);
       g.ret(later, {g.value(later, op::select, {test, g.x, g.y})});
     },
     "b0(v0: i64, v1: i64, v2: i64, v3: f64, v4: f64):\n"
     "  v5 = lts v0, v1\n"
     "  check v5, null_reference\n"
     "  jump b1\n"
     "b1:\n"
     "  ret v0\n"},
    {"a branch on a condition a dominating branch decided reads a constant",
     [](graph& g) {
       uint32_t yes = g.block(), no = g.block(), deep = g.block(), one = g.block(), two = g.block();
       g.branch(0, g.x, yes, no);
       g.ret(no, {g.y});
       g.jump(yes, deep);
       g.branch(deep, g.x, one, two);
       // On this path x is only known to be nonzero. That makes it 1 as a branch condition, but
       // not as a value: x could be 6, so the ret must still return v0 and not the constant.
       g.ret(one, {g.x});
       g.ret(two, {g.y});
     },
     "b0(v0: i64, v1: i64, v2: i64, v3: f64, v4: f64):\n"
     "  v5 = iconst 1\n"
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  ret v1\n"
     "b2:\n"
     "  jump b3\n"
     "b3:\n"
     "  branch v5, b5, b4\n"
     "b4:\n"
     "  ret v1\n"
     "b5:\n"
     "  ret v0\n"},
    {"a full-word store forwards to the load after it; a narrow one does not",
     [](graph& g) {
       // The store goes through p + 8 with offset 0 and the load through p with offset 8. They
       // meet only because an address is followed back to its base and total offset.
       uint32_t wide = g.with(0, op::add, g.p, 8);
       g.store(0, wide, g.x);
       uint32_t got = g.load(0, g.p, 8);
       // Four bytes cannot bring back a whole word: with y = 2^32 + 1 the load gives 1, so handing
       // it y would change the program. The load therefore stays.
       g.store(0, g.p, g.y, 16, ci::access::u32);
       uint32_t narrow = g.load(0, g.p, 16, ci::access::u32);
       g.store(0, g.p, g.r, 24, ci::access::f64);
       uint32_t real = g.load(0, g.p, 24, ci::access::f64);
       g.ret(0, {got, narrow, real});
     },
     "b0(v0: i64, v1: i64, v2: i64, v3: f64, v4: f64):\n"
     "  v5 = iconst 8\n"
     "  v6 = add v2, v5\n"
     "  store.i64 v6, v0\n"
     "  store.u32 v2+16, v1\n"
     "  v7 = load.u32 v2+16\n"
     "  store.f64 v2+24, v3\n"
     "  ret v0, v7, v3\n"},
    {"a write that may touch the bytes, or a call, ends what is known of them",
     [](graph& g) {
       uint32_t first = g.load(0, g.p);
       // y and p both come from the caller and may be the same address, so the load before this
       // store cannot serve the one after it. The second load can serve the third, as nothing is
       // written between them.
       g.store(0, g.y, g.x);
       uint32_t second = g.load(0, g.p);
       uint32_t third = g.load(0, g.p);
       g.call(0, {});
       uint32_t fourth = g.load(0, g.p);
       g.ret(0, {first, second, third, fourth});
     },
     "b0(v0: i64, v1: i64, v2: i64, v3: f64, v4: f64):\n"
     "  v5 = load.i64 v2\n"
     "  store.i64 v1, v0\n"
     "  v6 = load.i64 v2\n"
     "  call f7()\n"
     "  v7 = load.i64 v2\n"
     "  ret v5, v6, v6, v7\n"},
    {"a call leaves a cell whose address never escaped, unless its result goes there",
     [](graph& g) {
       uint32_t kept = g.cell(0, 8), written = g.cell(0, 24);
       g.store(0, kept, g.x);
       g.store(0, written, g.y, 16);
       // `kept` is not among the arguments, so its stored x survives the call. The call writes 24
       // bytes through its last operand, `written`, which covers bytes 16 to 23, so the word
       // stored there is forgotten.
       g.call(0, {g.p, written}, 24);
       // again() names `kept` through a second cell instruction; the load still finds the store,
       // so both instructions have to count as one address.
       g.ret(0, {g.load(0, g.again(0, kept)), g.load(0, written, 16)});
     },
     "c0: 8, 8\n"
     "c1: 24, 8\n"
     "b0(v0: i64, v1: i64, v2: i64, v3: f64, v4: f64):\n"
     "  v5 = cell c0\n"
     "  v6 = cell c1\n"
     "  store.i64 v5, v0\n"
     "  store.i64 v6+16, v1\n"
     "  call f7(v2, v6)\n"
     "  v7 = load.i64 v6+16\n"
     "  ret v0, v7\n"},
    {"reads of a cell that a copy just filled come from the copy's source, within its bytes",
     [](graph& g) {
       uint32_t c = g.cell(0, 16), d = g.cell(0, 16);
       g.copy(0, c, g.p, 16);
       // Bytes 8 to 15 lie within the 16 copied, so the load can read p + 8 directly.
       uint32_t inside = g.load(0, c, 8);
       // Bytes 12 to 19 run past the 16 copied, and the source need not hold the same bytes there,
       // so this load stays on the cell.
       uint32_t past = g.load(0, c, 12);
       // Copying from a cell that is itself a fresh copy of p reads p as well, so the load of `d`
       // ends at p and not at the cell between.
       g.copy(0, d, c, 16);
       g.ret(0, {inside, past, g.load(0, d)});
     },
     "c0: 16, 8\n"
     "c1: 16, 8\n"
     "b0(v0: i64, v1: i64, v2: i64, v3: f64, v4: f64):\n"
     "  v5 = cell c0\n"
     "  v6 = cell c1\n"
     "  copy v5, v2, 16\n"
     "  v7 = load.i64 v2+8\n"
     "  v8 = load.i64 v5+12\n"
     "  copy v6, v2, 16\n"
     "  v9 = load.i64 v2\n"
     "  ret v7, v8, v9\n"},
    {"a write to either side of a copy ends the redirection",
     [](graph& g) {
       uint32_t c = g.cell(0, 16), d = g.cell(0, 16);
       g.copy(0, c, g.p, 16);
       // y may point into p's 16 bytes. After this store the cell may hold older bytes than p, so
       // the load and the copy that follow must go on reading the cell.
       g.store(0, g.y, g.x);
       uint32_t source_written = g.load(0, c);
       g.copy(0, d, c, 16);
       // Only bytes 8 to 15 change, yet the load of bytes 0 to 7 also goes back to `d`: a write
       // into the copy ends the redirection as a whole, not byte by byte.
       g.store(0, d, g.x, 8);
       g.ret(0, {source_written, g.load(0, d)});
     },
     "c0: 16, 8\n"
     "c1: 16, 8\n"
     "b0(v0: i64, v1: i64, v2: i64, v3: f64, v4: f64):\n"
     "  v5 = cell c0\n"
     "  v6 = cell c1\n"
     "  copy v5, v2, 16\n"
     "  store.i64 v1, v0\n"
     "  v7 = load.i64 v5\n"
     "  copy v6, v5, 16\n"
     "  store.i64 v6+8, v0\n"
     "  v8 = load.i64 v6\n"
     "  ret v7, v8\n",
     false},
    {"a loop that writes nothing and waits on a load reads it afresh: another thread ends the wait",
     [](graph& g) {
       uint32_t head = g.block(), again = g.block(), out = g.block();
       uint32_t seen = g.c.add_param(head, vt::word);
       g.jump(0, head, {g.load(0, g.p)});
       g.branch(head, seen, out, again);
       // The entry's load dominates this one and nothing in the body writes, so the usual rule
       // would reuse it. `seen` would then never change, and a loop entered with 0 would spin
       // forever.
       g.jump(again, head, {g.load(again, g.p)});
       g.ret(out, {seen});
     },
     "b0(v0: i64, v1: i64, v2: i64, v3: f64, v4: f64):\n"
     "  v5 = load.i64 v2\n"
     "  jump b1(v5)\n"
     "b1(v6: i64):\n"
     "  branch v6, b3, b2\n"
     "b2:\n"
     "  v7 = load.i64 v2\n"
     "  jump b1(v7)\n"
     "b3:\n"
     "  ret v6\n",
     false},
    // A write elsewhere in the body does not hide the loop's own load.
    {"a waiting loop's load is read afresh when the entry before it writes",
     [](graph& g) {
       uint32_t head = g.block(), again = g.block(), out = g.block();
       uint32_t seen = g.c.add_param(head, vt::word);
       g.store(0, g.y, g.x);
       // The entry's store comes before this load, so the load's value is still the known one when
       // the loop is reached; only the loop's own blocks show that it is waiting.
       g.jump(0, head, {g.load(0, g.p)});
       g.branch(head, seen, out, again);
       g.jump(again, head, {g.load(again, g.p)});
       g.ret(out, {seen});
     },
     "b0(v0: i64, v1: i64, v2: i64, v3: f64, v4: f64):\n"
     "  store.i64 v1, v0\n"
     "  v5 = load.i64 v2\n"
     "  jump b1(v5)\n"
     "b1(v6: i64):\n"
     "  branch v6, b3, b2\n"
     "b2:\n"
     "  v7 = load.i64 v2\n"
     "  jump b1(v7)\n"
     "b3:\n"
     "  ret v6\n",
     false},
    // The outer loop writes, in its latch; the inner one, whose blocks are
    // the outer loop's too, writes nothing and still waits.
    {"a waiting loop inside a loop that writes reads its load afresh",
     [](graph& g) {
       uint32_t outer = g.block(), inner = g.block(), again = g.block(), latch = g.block(), out = g.block();
       uint32_t seen = g.c.add_param(inner, vt::word);
       g.jump(0, outer);
       g.jump(outer, inner, {g.load(outer, g.p)});
       g.branch(inner, seen, latch, again);
       g.jump(again, inner, {g.load(again, g.p)});
       // This store belongs to the outer loop only. Judging the inner loop by it would take that
       // loop for one that writes, and its load would no longer count as a wait.
       g.store(latch, g.y, g.x);
       g.branch(latch, g.y, outer, out);
       g.ret(out, {seen});
     },
     "b0(v0: i64, v1: i64, v2: i64, v3: f64, v4: f64):\n"
     "  jump b1\n"
     "b1:\n"
     "  v5 = load.i64 v2\n"
     "  jump b2(v5)\n"
     "b2(v6: i64):\n"
     "  branch v6, b4, b3\n"
     "b3:\n"
     "  v7 = load.i64 v2\n"
     "  jump b2(v7)\n"
     "b4:\n"
     "  store.i64 v1, v0\n"
     "  branch v1, b1, b5\n"
     "b5:\n"
     "  ret v6\n",
     false},
    // The branch's second target is numbered first; the store's child
    // forgets the middle load of three, and the first target comes after it.
    {"a child that overwrites one of the loads it inherits keeps the others, and a later sibling inherits them all",
     [](graph& g) {
       uint32_t later = g.block(), writing = g.block();
       uint32_t k = g.cell(0, 8);
       g.load(0, g.p);
       g.load(0, k);
       g.load(0, g.p, 8);
       g.branch(0, g.x, later, writing);
       // The cell's address is given to nobody, so p cannot point into it: the store drops what
       // was known of k and leaves the loads at p and p + 8 alone.
       g.store(writing, k, g.y);
       g.ret(writing, {g.load(writing, g.p), g.load(writing, k), g.load(writing, g.p, 8)});
       g.ret(later, {g.load(later, g.p), g.load(later, k), g.load(later, g.p, 8)});
     },
     "c0: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: i64, v3: f64, v4: f64):\n"
     "  v5 = cell c0\n"
     "  v6 = load.i64 v2\n"
     "  v7 = load.i64 v5\n"
     "  v8 = load.i64 v2+8\n"
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  store.i64 v5, v1\n"
     "  ret v6, v1, v8\n"
     "b2:\n"
     "  ret v6, v7, v8\n"},
    // The middle block holds no load, yet must carry the entry's load to
    // the block it dominates; its other child holds none either.
    {"a load two levels down reuses the entry's load through a block without loads",
     [](graph& g) {
       uint32_t middle = g.block(), deep = g.block(), other = g.block();
       uint32_t k = g.cell(0, 8);
       uint32_t before = g.load(0, g.p);
       g.jump(0, middle);
       // This block does write, but only into its own cell, so the entry's load of p is still good
       // below it.
       g.store(middle, k, g.y);
       g.branch(middle, g.x, deep, other);
       g.ret(deep, {g.load(deep, g.p)});
       g.ret(other, {before});
     },
     "c0: 8, 8\n"
     "b0(v0: i64, v1: i64, v2: i64, v3: f64, v4: f64):\n"
     "  v5 = cell c0\n"
     "  v6 = load.i64 v2\n"
     "  jump b1\n"
     "b1:\n"
     "  store.i64 v5, v1\n"
     "  branch v0, b3, b2\n"
     "b2:\n"
     "  ret v6\n"
     "b3:\n"
     "  ret v6\n"},
    // The first child numbered adds a load to the entry's and passes both
    // on; its sibling, numbered after, still inherits the entry's one alone.
    {"loads a child adds reach its own subtree, not a later sibling",
     [](graph& g) {
       uint32_t later = g.block(), adding = g.block(), deep = g.block();
       g.load(0, g.p);
       g.branch(0, g.x, later, adding);
       g.load(adding, g.p, 8);
       g.jump(adding, deep);
       g.ret(deep, {g.load(deep, g.p), g.load(deep, g.p, 8)});
       g.ret(later, {g.load(later, g.p), g.load(later, g.p, 8)});
     },
     "b0(v0: i64, v1: i64, v2: i64, v3: f64, v4: f64):\n"
     "  v5 = load.i64 v2\n"
     "  branch v0, b3, b1\n"
     "b1:\n"
     "  v6 = load.i64 v2+8\n"
     "  jump b2\n"
     "b2:\n"
     "  ret v5, v6\n"
     "b3:\n"
     "  v7 = load.i64 v2+8\n"
     "  ret v5, v7\n"},
    // The child forgets the entry's load of p under its store and adds one
    // of p+8: the block it dominates reads the stored value, not the old.
    {"a child that overwrites the first inherited load and adds another passes on the stored value",
     [](graph& g) {
       uint32_t middle = g.block(), deep = g.block();
       g.load(0, g.p);
       g.jump(0, middle);
       g.load(middle, g.p, 8);
       // The same base makes the bytes comparable: the store covers 0 to 7 of p, so the load of 8
       // to 15 just before it stays known.
       g.store(middle, g.p, g.y);
       g.jump(middle, deep);
       g.ret(deep, {g.load(deep, g.p), g.load(deep, g.p, 8)});
     },
     "b0(v0: i64, v1: i64, v2: i64, v3: f64, v4: f64):\n"
     "  v5 = load.i64 v2\n"
     "  jump b1\n"
     "b1:\n"
     "  v6 = load.i64 v2+8\n"
     "  store.i64 v2, v1\n"
     "  jump b2\n"
     "b2:\n"
     "  ret v1, v6\n"},
    {"a loop that counts and writes nothing reuses the load before it",
     [](graph& g) {
       uint32_t head = g.block(), again = g.block(), out = g.block();
       uint32_t i = g.c.add_param(head, vt::word);
       uint32_t before = g.load(0, g.p);
       g.jump(0, head, {g.word(0, 0)});
       // The condition also depends on i, which grows on every round, so the loop can end without
       // anyone else writing p. Its load may therefore become v5, unlike that of a waiting loop.
       g.branch(head, g.bin(head, op::lts, i, g.load(head, g.p)), again, out);
       g.jump(again, head, {g.with(again, op::add, i, 1)});
       g.ret(out, {before, i});
     },
     "b0(v0: i64, v1: i64, v2: i64, v3: f64, v4: f64):\n"
     "  v5 = load.i64 v2\n"
     "  v6 = iconst 0\n"
     "  jump b1(v6)\n"
     "b1(v7: i64):\n"
     "  v8 = lts v7, v5\n"
     "  branch v8, b3, b2\n"
     "b2:\n"
     "  ret v5, v7\n"
     "b3:\n"
     "  v9 = iconst 1\n"
     "  v10 = add v7, v9\n"
     "  jump b1(v10)\n"},
};

TEST(ValueNumbering, EveryCaseOfTheTable) {
  // Each row is verified before the run, so that a badly built body is told apart from one the
  // pass broke. A failed ASSERT ends the whole test, while the EXPECTs let the remaining rows run.
  for (const row& r : rows) {
    graph g;
    r.build(g);
    ci::code& c = g.c;
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    // The pass takes one entry per instruction, and the builder stops at the last call, so the
    // rest are filled with 0, meaning that they write no result bytes.
    g.writes.resize(c.insts.size(), 0);
    bool changed = c.number_values(g.writes);
    EXPECT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    EXPECT_EQ(changed, r.changes) << r.name;
    EXPECT_EQ(c.print(), r.listing) << r.name;
  }
}

// The look for work answers for every body the walk changes, before the
// walk: a false answer lets the pass be skipped.
TEST(ValueNumbering, TheLookForWorkSeesEveryChangeOfTheTable) {
  for (const row& r : rows) {
    graph g;
    r.build(g);
    // Rows without changes are not asked: a needless yes costs a walk that finds nothing, while a
    // wrong no would lose a change.
    if (r.changes) {
      EXPECT_TRUE(g.c.may_number()) << r.name;
    }
  }
}

// Bodies the walk leaves as they are, nothing in them paired with anything
// it could replace it by: the look finds nothing either.
TEST(ValueNumbering, TheLookForWorkPassesOverBodiesWithNothingToDo) {
  const std::pair<const char*, std::function<void(graph&)>> quiet[] = {
      {"different work, loads of other bytes, a narrow store and the load of its bytes",
       [](graph& g) {
         // The later i32 load reads just these four bytes, and even so there is nothing to do,
         // because a narrow store is not forwarded. The other two loads cover bytes 0 to 7 and 8
         // to 15.
         g.store(0, g.p, g.y, 16, access::i32);
         g.ret(0, {g.bin(0, op::add, g.x, g.y), g.bin(0, op::sub, g.x, g.y), g.load(0, g.p),
                   g.load(0, g.p, 8), g.load(0, g.p, 16, access::i32)});
       }},
      {"x == 5 taken where nothing else reads x; a select on a condition nothing tests",
       [](graph& g) {
         uint32_t yes = g.block(), no = g.block();
         // The branch does make x known in `yes`, but that block reads only y, so the fact has no
         // use.
         g.branch(0, g.with(0, op::eq, g.x, 5), yes, no);
         g.ret(yes, {g.y});
         g.ret(no, {g.value(no, op::select, {g.bin(no, op::lts, g.y, g.p), g.y, g.p})});
       }},
      {"a copy into a cell that nothing reads after",
       [](graph& g) {
         uint32_t to = g.cell(0);
         // The last load reads the copy's source, not `to`, so there is no read to redirect.
         g.copy(0, to, g.p, 16);
         g.ret(0, {g.load(0, g.p, 8)});
       }},
  };
  for (const auto& [name, build] : quiet) {
    graph g;
    build(g);
    ci::code& c = g.c;
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << name << "\n" << c.print();
    EXPECT_FALSE(c.may_number()) << name;
    g.writes.resize(c.insts.size(), 0);
    EXPECT_FALSE(c.number_values(g.writes)) << name << "\n" << c.print();
  }
}

// A loop after a load of p, whose body is a chain of `length` blocks that
// store into a cell nothing else addresses (or call, when `calls`); the
// exit loads p again. Whether that load still stands after the pass.
bool exit_load_stays(uint32_t length, bool calls) {
  // Builds the loop, runs the pass once and looks at what the exit returns. `length` is at least
  // 1, as the first chain block is made in any case; the loop below adds length - 1 more.
  graph g;
  ci::code& c = g.c;
  uint32_t before = g.load(0, g.p);
  uint32_t counter_cell = g.cell(0, 8);
  uint32_t head = g.block(), out = g.block();
  uint32_t i = c.add_param(head, vt::word);
  g.jump(0, head, {g.word(0, 0)});
  uint32_t chain = g.block();
  g.branch(head, g.bin(head, op::lts, i, g.x), chain, out);
  for (uint32_t k = 1; k < length; ++k) {
    uint32_t next = g.block();
    // Each block gets its own cell instruction for the same cell. The address stays within the
    // body's stores, so none of them can touch p, and only the number of blocks or a call can hold
    // the entry's load back.
    g.store(chain, g.again(chain, counter_cell), i);
    g.jump(chain, next);
    chain = next;
  }
  g.store(chain, g.again(chain, counter_cell), i);
  if (calls) g.call(chain, {});
  g.jump(chain, head, {g.with(chain, op::add, i, 1)});
  // The entry reaches this block through the header alone, so the load can be replaced only if the
  // header inherits what was known in the entry.
  uint32_t after = g.load(out, g.p);
  g.ret(out, {before, after});
  EXPECT_EQ(c.verify(), std::vector<std::string>{});
  g.writes.resize(c.insts.size(), 0);
  c.number_values(g.writes);
  EXPECT_EQ(c.verify(), std::vector<std::string>{}) << c.print();
  const ci::inst& last = c.insts[c.blocks[out].last];
  // The ret was built with `after` as its second operand. If the pass reused the first load, that
  // operand is now `before` and the answer is false.
  return c.arg(c.blocks[out].last, 1) == after && last.kind == op::ret;
}

// Between the header and its dominator lie the chain and the header itself:
// up to 32 blocks still carry the load over, 33 do not, and a call anywhere
// in the loop may write p.
TEST(ValueNumbering, LoopHeadersInheritTheDominatorsLoads) {
  EXPECT_FALSE(exit_load_stays(1, false));
  // 31 chain blocks and the header make 32, the last size that is still looked through; one more
  // chain block makes 33.
  EXPECT_FALSE(exit_load_stays(31, false));
  EXPECT_TRUE(exit_load_stays(32, false));
  EXPECT_TRUE(exit_load_stays(1, true));
}

// A loop counting i up to x from the entry: the entry block, then the
// loop's body (a block the caller fills and ends with `close`), then the
// block after the loop, left open.
struct counted_loop {
  uint32_t head = 0, body = 0, out = 0, i = 0;
};
// Ends the entry block with its jump, so whatever a body needs in the entry has to be appended
// before this call.
counted_loop count_to_x(graph& g) {
  counted_loop l;
  l.head = g.block();
  l.body = g.block();
  l.out = g.block();
  l.i = g.c.add_param(l.head, vt::word);
  g.jump(0, l.head, {g.word(0, 0)});
  g.branch(l.head, g.bin(l.head, op::lts, l.i, g.x), l.body, l.out);
  return l;
}
// Ends the loop's body, so it has to come after everything the caller puts there.
void close(graph& g, const counted_loop& l) { g.jump(l.body, l.head, {g.with(l.body, op::add, l.i, 1)}); }

// Repeated loads of a frame cell's bytes leave the walk nothing to do when
// every way to the later one passes a write into those bytes: the look
// follows them up the dominator tree as the walk does, and answers as the
// walk changes the body or not.
TEST(ValueNumbering, TheLookFollowsFrameCellsAsTheWalkDoes) {
  // The flag is the answer expected of both may_number and number_values, so a look that is merely
  // cautious fails here too.
  const std::tuple<const char*, std::function<void(graph&)>, bool> bodies[] = {
      {"a loop reads and writes back a cell's word the entry stored, and its exit reads the word again",
       [](graph& g) {
         uint32_t k = g.cell(0, 16);
         g.store(0, k, g.y, 8);
         counted_loop l = count_to_x(g);
         // On the first round the word is the entry's y, on later ones what this store left, so
         // neither the load here nor the one at the exit can take the entry's value.
         g.store(l.body, k, g.bin(l.body, op::bxor, g.load(l.body, k, 8), l.i), 8);
         close(g, l);
         g.ret(l.out, {g.load(l.out, k, 8)});
       },
       false},
      {"a loop stores at an unknown place of the cell",
       [](graph& g) {
         uint32_t k = g.cell(0, 32);
         g.store(0, k, g.y, 8);
         counted_loop l = count_to_x(g);
         // The address is k + i * 8, and the offset is not known in advance: with i = 1 it is k +
         // 8, the very word the exit reads. The store has to count against the whole cell.
         g.store(l.body, g.bin(l.body, op::add, g.with(l.body, op::shl, l.i, 3), k), l.i);
         close(g, l);
         g.ret(l.out, {g.load(l.out, k, 8)});
       },
       false},
      {"one arm stores four of the word's bytes",
       [](graph& g) {
         uint32_t left = g.block(), right = g.block(), join = g.block();
         uint32_t k = g.cell(0, 16);
         g.load(0, k);
         g.branch(0, g.x, left, right);
         // Writes bytes 4 to 7, while the join reads 0 to 7. Sharing some of the bytes is enough
         // to end the entry's load, even though only one arm does it.
         g.store(left, k, g.y, 4, access::i32);
         g.jump(left, join);
         g.jump(right, join);
         g.ret(join, {g.load(join, k)});
       },
       false},
      {"one arm stores into another cell: the join reads the entry's load",
       [](graph& g) {
         uint32_t left = g.block(), right = g.block(), join = g.block();
         uint32_t k = g.cell(0, 16), other = g.cell(0, 16);
         g.load(0, k);
         g.branch(0, g.x, left, right);
         g.store(left, other, g.y);
         g.jump(left, join);
         g.jump(right, join);
         g.ret(join, {g.load(join, k)});
       },
       true},
      {"the loop stores other bytes of the cell: the exit reads the entry's store",
       [](graph& g) {
         uint32_t k = g.cell(0, 24);
         g.store(0, k, g.y, 8);
         counted_loop l = count_to_x(g);
         // Writes bytes 16 to 23, clear of bytes 8 to 15 that the entry stored and the exit reads,
         // so the exit can use y.
         g.store(l.body, k, l.i, 16);
         close(g, l);
         g.ret(l.out, {g.load(l.out, k, 8)});
       },
       true},
      {"a load after the loop body's own store reads the stored word",
       [](graph& g) {
         uint32_t k = g.cell(0, 16);
         counted_loop l = count_to_x(g);
         g.load(l.body, k);
         g.store(l.body, k, l.i);
         // The load takes the value stored just before it, i, and not the first load of this
         // block, which the store has made stale.
         g.store(l.body, g.p, g.load(l.body, k));
         close(g, l);
         g.ret(l.out, {g.x});
       },
       true},
      {"a block listed before its dominator reads the dominator's load",
       [](graph& g) {
         // `later` gets the lower block id although `first` dominates it, so a look that went
         // through blocks by id would meet the second load before the first.
         uint32_t later = g.block(), first = g.block();
         uint32_t k = g.cell(0, 16);
         g.jump(0, first);
         g.load(first, k);
         g.jump(first, later);
         g.ret(later, {g.load(later, k)});
       },
       true},
  };
  for (const auto& [name, build, changes] : bodies) {
    graph g;
    build(g);
    ci::code& c = g.c;
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << name << "\n" << c.print();
    // Asked before the run, since the run may already remove the work this looks for.
    EXPECT_EQ(c.may_number(), changes) << name << "\n" << c.print();
    g.writes.resize(c.insts.size(), 0);
    EXPECT_EQ(c.number_values(g.writes), changes) << name << "\n" << c.print();
    EXPECT_EQ(c.verify(), std::vector<std::string>{}) << name << "\n" << c.print();
  }
}

// Blocks the entry does not reach, and the debug bindings, read the values
// that replace the ones they named.
TEST(ValueNumbering, UnreachedBlocksAndBindingsFollowTheReplacements) {
  graph g;
  ci::code& c = g.c;
  uint32_t first = g.bin(0, op::add, g.x, g.y);
  uint32_t second = g.bin(0, op::add, g.y, g.x);
  // Only `lost` and the binding read the second sum. If they were not redirected when it is
  // replaced by the first, they would go on naming a value the pass has given up.
  g.ret(0, {first});
  // No edge leads here, so a walk down from the entry never visits this block; its operands have
  // to be replaced separately.
  uint32_t lost = g.block();
  g.ret(lost, {second});
  c.bindings.push_back(ci::binding{0, 0, second, c.blocks[0].first, 0, vt::none, 0});
  g.writes.resize(c.insts.size(), 0);
  EXPECT_TRUE(c.number_values(g.writes));
  EXPECT_EQ(c.arg(c.blocks[lost].last, 0), first);
  EXPECT_EQ(c.bindings[0].value, first);
}

// The walk's tables answer as maps rewound on leaving each block would:
// random dominator trees walked depth first, each block asking of a few
// keys (a pool small enough that most meet an earlier entry, some of them
// homed alike). The expression table also sees an instruction that meets a
// live entry of another expression take the hash from it; the facts are
// asked or put.
TEST(PathTables, AnswerAsMapsRewoundOnLeavingEachBlock) {
  // A fixed seed gives the same trees and questions on every run, so the round, block and hash in
  // a failure message can be found again.
  std::mt19937 random(11);
  const uint64_t pool[] = {1, 2, 3, 0x8000000000000000ull, 0x8000000000000001ull, 0xFFFFFFFFFFFFFFFFull};
  for (int round = 0; round < 200; ++round) {
    ci::scratch_scope scope;
    const uint32_t blocks = 1 + random() % 30;
    std::vector<std::vector<uint32_t>> children(blocks);
    // Each parent has a smaller number than its child, so all blocks hang from block 0 and the
    // walk reaches every one.
    for (uint32_t b = 1; b < blocks; ++b) children[random() % b].push_back(b);
    // Shared with both tables through reset(). Clearing a block's flag is all they are told when
    // it is left, whereas the models are rewound explicitly; the test shows that the two come to
    // the same.
    std::vector<uint8_t> on_path(blocks, 0);
    compiler::optimizer::expression_table table;
    compiler::optimizer::path_map<uint32_t, uint64_t> facts;
    // Half the rounds start with no room, so that the tables grow.
    table.reset(on_path, round % 2 == 0 ? 0 : 200);
    facts.reset(on_path, round % 2 == 0 ? 0 : 200);
    compiler::scoped_dict<uint64_t, uint32_t> model(compiler::own_arena());
    compiler::scoped_dict<uint32_t, uint64_t> known(compiler::own_arena());
    // Counted up before each use, so real instructions start at 1 and 0 is free to mean that the
    // table had no entry.
    uint32_t instruction = 0;
    // A block being visited: the marks to rewind the models to on leaving it, and the next child
    // to enter.
    struct entered {
      uint32_t block;
      uint64_t mark;
      uint64_t known_mark;
      size_t next = 0;
    };
    std::vector<entered> walk;
    auto enter = [&](uint32_t b) {
      // The marks are taken before the block asks anything, so rewinding to them drops exactly
      // what it and its subtree added.
      walk.push_back({b, model.mark(), known.mark()});
      on_path[b] = 1;
      // The expression table reads the current block from this field when it stores an entry, so
      // it is set before the first question; the facts get the block as an argument.
      table.block = b;
      for (uint32_t k = random() % 8; k-- > 0;) {
        const uint64_t hash = pool[random() % std::size(pool)];
        // One coin for both tables: whether an expression with an equal hash counts as the same
        // one, and whether the fact is only looked up or also put when absent.
        const bool same = random() % 2 == 0;
        ++instruction;
        const std::optional<uint32_t> expected = model.get_or_set(hash, instruction);
        const uint32_t earlier = table.find_or_put(hash, instruction);
        ASSERT_EQ(earlier, expected.value_or(0)) << "round " << round << " block " << b << " hash " << hash;
        if (earlier != 0 && !same) {
          // Two different expressions share the hash, and the newer takes it over. That lasts only
          // until this block is left: then the earlier entry has to answer again, as it does in
          // the rewound model.
          model.set(hash, instruction);
          table.take(hash, instruction);
        }

        // Just five keys, 1 to 5, so that a question often meets a fact put by a block higher up.
        const uint32_t value = 1 + random() % 5;
        const std::optional<uint64_t> word =
            same ? known.get(value) : known.get_or_set(value, instruction);
        const uint64_t* found = same ? facts.find(value) : facts.find_or_put(value, instruction, b);
        ASSERT_EQ(found != nullptr, word.has_value()) << "round " << round << " block " << b << " value " << value;
        if (found != nullptr) {
          EXPECT_EQ(*found, *word);
        }
      }
    };
    enter(0);
    while (!walk.empty()) {
      entered& top = walk.back();
      if (top.next == children[top.block].size()) {
        // Done before a sibling is entered, since the sibling must not see what this subtree
        // stored.
        on_path[top.block] = 0;
        model.rewind(top.mark);
        known.rewind(top.known_mark);
        walk.pop_back();
        continue;
      }
      // `next` moves on before the call. enter() pushes onto `walk`, which may move its elements,
      // so `top` must not be used after this line.
      enter(children[top.block][top.next++]);
    }
  }
}

}  // namespace
