/*
 * Builds tiny functions whose entry branches to two targets, runs lift_code() on them and checks
 * what moves up above the branch. A table row fills a diamond's targets through its append helpers
 * and then ends the entry; the table test verifies the code, lifts, verifies again, and compares
 * the returned flag and the printed listing. Anything a row puts into the entry has to be appended
 * before the branch that ends it. Two further tests cover branch shapes in which nothing may move,
 * and where debug bindings end up after a lift.
 */
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "compiler/intermediate/code.h"

namespace ci = compiler::intermediate;
using ci::access;
using ci::op;
using ci::vt;

namespace {

// The halt number a row hands to check(). The expected listing prints it by name, so it has to
// agree with the number the printer knows under that name.
constexpr uint32_t null_reference = 5;

// The entry takes x, y and an address p and branches on x to `yes` (b1) and
// `no` (b2); each target is filled by the row and returns what it gives.
struct diamond {
  // Declared first because the initialisers below append to it, in order: x, y and p become v0, v1
  // and v2 of block 0, which exists from the start, and the two added blocks get numbers 1 and 2.
  ci::code c;
  uint32_t x = c.add_param(0, vt::word);
  uint32_t y = c.add_param(0, vt::word);
  uint32_t p = c.add_param(0, vt::word);
  uint32_t yes = c.add_block();
  uint32_t no = c.add_block();
  // Stays 0 unless a row sets it, so twins normally share one position; a row that needs them
  // apart changes it between filling the two targets.
  uint64_t at = 0;  // the source position of what is appended next

  // Returns the value made when `results` is 1, but the instruction's own index when it is 0;
  // branch() and jump() rely on the index to attach edges. `results` must not exceed 1, since
  // `kinds` holds a single entry, and with 0 the `result` kind is ignored.
  uint32_t put(uint32_t b, op kind, std::initializer_list<uint32_t> operands, uint32_t results, vt result = vt::word,
               uint32_t aux = 0, uint64_t imm = 0) {
    vt kinds[1] = {result};
    uint32_t i = c.append(b, kind, std::span<const uint32_t>(operands.begin(), operands.size()),
                          std::span<const vt>(kinds, results), aux, imm, at);
    return results == 0 ? i : c.insts[i].result;
  }
  uint32_t value(uint32_t b, op kind, std::initializer_list<uint32_t> operands, uint32_t aux = 0, uint64_t imm = 0) {
    return put(b, kind, operands, 1, vt::word, aux, imm);
  }
  uint32_t word(uint32_t b, uint64_t v) { return value(b, op::iconst, {}, 0, v); }
  uint32_t bin(uint32_t b, op kind, uint32_t l, uint32_t r) { return value(b, kind, {l, r}); }
  // The access kind travels in aux and the offset in imm: load(b, p, 8) is listed as load.i64
  // v2+8.
  uint32_t load(uint32_t b, uint32_t address, uint64_t offset = 0) {
    return value(b, op::load, {address}, static_cast<uint32_t>(access::i64), offset);
  }
  void store(uint32_t b, uint32_t address, uint32_t stored) {
    put(b, op::store, {address, stored}, 0, vt::none, static_cast<uint32_t>(access::i64));
  }
  void check(uint32_t b, uint32_t condition, uint32_t halt) { put(b, op::check, {condition}, 0, vt::none, halt); }
  void call(uint32_t b) { put(b, op::call, {}, 0, vt::none, 7); }
  // Sets the function's result kinds anew on each call, all words, so the last call decides and
  // both targets should return equally many values. A row returning a real has to set c.results
  // itself and append the ret through put().
  void ret(uint32_t b, std::initializer_list<uint32_t> values) {
    c.results.assign(values.size(), vt::word);
    put(b, op::ret, values, 0, vt::none);
  }
  uint32_t edge(uint32_t from, uint32_t to) { return c.add_edge(from, to); }
  // The instruction's aux names its first edge, and the second is added straight after it. `first`
  // is the way taken when the condition holds.
  void branch(uint32_t b, uint32_t condition, uint32_t first, uint32_t second) {
    uint32_t i = put(b, op::branch, {condition}, 0, vt::none);
    c.insts[i].aux = edge(i, first);
    edge(i, second);
  }
  void jump(uint32_t b, uint32_t to) {
    uint32_t i = put(b, op::jump, {}, 0, vt::none);
    c.insts[i].aux = edge(i, to);
  }
  // The entry's branch on x; the row builds both targets first.
  void close() { branch(0, x, yes, no); }
};

struct row {
  const char* name;
  std::function<void(diamond&)> build;  // fills both targets and ends the entry
  const char* listing;                  // from the targets' lines on, after the entry's head
  // The value lift_code() must return. Where it is false, the listing is that of the body as
  // built.
  bool changes = true;
};

const char* const head = "b0(v0: i64, v1: i64, v2: i64):\n";

// The listings number blocks and values in printing order, not by the indexes used while building.
// The branch's second target is printed first, so after close() b1 in a listing is `no` and b2 is
// `yes`: "branch v0, b2, b1" is still branch(0, x, yes, no).
const row rows[] = {
    {"both targets begin with x + 1: it is done once, and the second target reads the lifted sum",
     [](diamond& t) {
       // The 1 is made in the entry so that both sums read the same value. Made in each target it
       // would stay there, as the row on constants shows.
       uint32_t one = t.word(0, 1);
       t.ret(t.yes, {t.bin(t.yes, op::add, t.x, one)});
       t.ret(t.no, {t.bin(t.no, op::mul, t.bin(t.no, op::add, t.x, one), t.y)});
       t.close();
     },
     "  v3 = iconst 1\n"
     "  v4 = add v0, v3\n"
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  v5 = mul v4, v1\n"
     "  ret v5\n"
     "b2:\n"
     "  ret v4\n"},
    {"a * b and b * a are twins; a - b and b - a are not",
     [](diamond& t) {
       // With x = 5 and y = 3 both products are 15, while the differences are 2 and -2. The final
       // sums read those differences, so they stay in their targets too.
       uint32_t product = t.bin(t.yes, op::mul, t.x, t.y);
       uint32_t difference = t.bin(t.yes, op::sub, t.x, t.y);
       t.ret(t.yes, {t.bin(t.yes, op::add, product, difference)});
       uint32_t other_product = t.bin(t.no, op::mul, t.y, t.x);
       uint32_t other_difference = t.bin(t.no, op::sub, t.y, t.x);
       t.ret(t.no, {t.bin(t.no, op::add, other_product, other_difference)});
       t.close();
     },
     "  v3 = mul v0, v1\n"
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  v4 = sub v1, v0\n"
     "  v5 = add v3, v4\n"
     "  ret v5\n"
     "b2:\n"
     "  v6 = sub v0, v1\n"
     "  v7 = add v3, v6\n"
     "  ret v7\n"},
    {"two lifted instructions keep their order, and one reading the other follows it up",
     [](diamond& t) {
       // The two bxor become twins only once `other` has been replaced by the lifted `sum`; they
       // then read the same two values in swapped order. The sum must come first in the entry,
       // because the bxor reads it.
       uint32_t sum = t.bin(t.yes, op::add, t.x, t.y);
       t.ret(t.yes, {t.bin(t.yes, op::bxor, sum, t.x)});
       uint32_t other = t.bin(t.no, op::add, t.y, t.x);
       t.ret(t.no, {t.bin(t.no, op::bxor, t.x, other)});
       t.close();
     },
     "  v3 = add v0, v1\n"
     "  v4 = bxor v3, v0\n"
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  ret v4\n"
     "b2:\n"
     "  ret v4\n"},
    {"what reads a value made earlier in its target and not lifted stays",
     [](diamond& t) {
       // x - y and y - x are no twins, so each add reads a value that exists only in its own
       // target and cannot stand above the branch.
       uint32_t left = t.bin(t.yes, op::sub, t.x, t.y);
       t.ret(t.yes, {t.bin(t.yes, op::add, left, t.x)});
       uint32_t right = t.bin(t.no, op::sub, t.y, t.x);
       t.ret(t.no, {t.bin(t.no, op::add, right, t.x)});
       t.close();
     },
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  v3 = sub v1, v0\n"
     "  v4 = add v3, v0\n"
     "  ret v4\n"
     "b2:\n"
     "  v5 = sub v0, v1\n"
     "  v6 = add v5, v0\n"
     "  ret v6\n",
     false},
    {"constants and fixed addresses are never lifted",
     [](diamond& t) {
       for (uint32_t b : {t.yes, t.no}) {
         uint32_t seven = t.word(b, 7);
         uint32_t real = t.put(b, op::fconst, {}, 1, vt::real, 0, 0x3FF0000000000000);
         uint32_t global = t.value(b, op::global, {}, 0, 16);
         uint32_t datum = t.value(b, op::datum, {}, 0, 0);
         // Set by hand because the second value returned is a real, and ret() would declare all
         // four as words.
         t.c.results = {vt::word, vt::real, vt::word, vt::word};
         t.put(b, op::ret, {seven, real, global, datum}, 0, vt::none);
       }
       t.close();
     },
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  v3 = iconst 7\n"
     "  v4 = fconst 1\n"
     "  v5 = global 16\n"
     "  v6 = datum d0+0\n"
     "  ret v3, v4, v5, v6\n"
     "b2:\n"
     "  v7 = iconst 7\n"
     "  v8 = fconst 1\n"
     "  v9 = global 16\n"
     "  v10 = datum d0+0\n"
     "  ret v7, v8, v9, v10\n",
     false},
    {"a load at the head of both targets, and one after work that touches no memory, are lifted",
     [](diamond& t) {
       // This sum has no twin in `no` and stays behind, yet both loads may pass it. They stand in
       // the same order on both sides, p+8 before y, and keep it in the entry.
       uint32_t sum = t.bin(t.yes, op::add, t.x, t.y);
       uint32_t first = t.load(t.yes, t.p, 8);
       uint32_t second = t.load(t.yes, t.y, 0);
       t.ret(t.yes, {t.bin(t.yes, op::add, first, t.bin(t.yes, op::add, second, sum))});
       uint32_t other = t.load(t.no, t.p, 8);
       uint32_t again = t.load(t.no, t.y, 0);
       t.ret(t.no, {t.bin(t.no, op::sub, other, again)});
       t.close();
     },
     "  v3 = load.i64 v2+8\n"
     "  v4 = load.i64 v1\n"
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  v5 = sub v3, v4\n"
     "  ret v5\n"
     "b2:\n"
     "  v6 = add v0, v1\n"
     "  v7 = add v4, v6\n"
     "  v8 = add v3, v7\n"
     "  ret v8\n"},
    {"a load after a store in the first target stays",
     [](diamond& t) {
       // p and y may hold the same address. The load must then give the x just stored, whereas
       // above the branch it would read the old contents.
       t.store(t.yes, t.p, t.x);
       t.ret(t.yes, {t.load(t.yes, t.y)});
       t.ret(t.no, {t.load(t.no, t.y)});
       t.close();
     },
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  v3 = load.i64 v1\n"
     "  ret v3\n"
     "b2:\n"
     "  store.i64 v2, v0\n"
     "  v4 = load.i64 v1\n"
     "  ret v4\n",
     false},
    {"a load after a call in the second target is no twin of a leading load",
     [](diamond& t) {
       // The call may write memory, so the load behind it need not see what the leading load in
       // `yes` sees.
       t.ret(t.yes, {t.load(t.yes, t.y)});
       t.call(t.no);
       t.ret(t.no, {t.load(t.no, t.y)});
       t.close();
     },
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  call f7()\n"
     "  v3 = load.i64 v1\n"
     "  ret v3\n"
     "b2:\n"
     "  v4 = load.i64 v1\n"
     "  ret v4\n",
     false},
    {"loads at both fronts are lifted only in the order both sides run them",
     [](diamond& t) {
       // `yes` loads p then y, `no` loads y then p. Lifting either load would put it ahead of one
       // that runs before it on one side, and the listing expects both pairs to stay.
       uint32_t a = t.load(t.yes, t.p);
       uint32_t b = t.load(t.yes, t.y);
       t.ret(t.yes, {t.bin(t.yes, op::sub, a, b)});
       uint32_t d = t.load(t.no, t.y);
       uint32_t e = t.load(t.no, t.p);
       t.ret(t.no, {t.bin(t.no, op::sub, e, d)});
       t.close();
     },
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  v3 = load.i64 v1\n"
     "  v4 = load.i64 v2\n"
     "  v5 = sub v4, v3\n"
     "  ret v5\n"
     "b2:\n"
     "  v6 = load.i64 v2\n"
     "  v7 = load.i64 v1\n"
     "  v8 = sub v6, v7\n"
     "  ret v8\n",
     false},
    {"a null check and a division by a value at both fronts are lifted",
     [](diamond& t) {
       // Both instructions may halt, but they come in the same order on both sides and share
       // source position 0, so a lifted halt is the same halt at the same place. The check stays
       // ahead of the division.
       for (uint32_t b : {t.yes, t.no}) {
         t.check(b, t.p, null_reference);
         t.ret(b, {t.bin(b, op::divs, t.x, t.y)});
       }
       t.close();
     },
     "  check v2, null_reference\n"
     "  v3 = divs v0, v1\n"
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  ret v3\n"
     "b2:\n"
     "  ret v3\n"},
    {"twins that may fail at different places in the source stay, so that a halt reports its own place",
     [](diamond& t) {
       // The upper half is the file's number plus one and the lower half the offset, so these are
       // offsets 10 and 20 of file 0. A single lifted division could carry only one of the two
       // positions.
       t.at = (uint64_t(1) << 32) | 10;
       t.ret(t.yes, {t.bin(t.yes, op::divs, t.x, t.y)});
       t.at = (uint64_t(1) << 32) | 20;
       t.ret(t.no, {t.bin(t.no, op::divs, t.x, t.y)});
       t.close();
     },
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  v3 = divs v0, v1\n"
     "  ret v3\n"
     "b2:\n"
     "  v4 = divs v0, v1\n"
     "  ret v4\n",
     false},
    {"a division that may fail after a store stays; one by a constant other than 0 is lifted past it",
     [](diamond& t) {
       // y may be 0, and a halt moved above the store would come before memory is written.
       // Dividing by 3 cannot fail, so divu passes both the store and the divs. The stores stay in
       // the targets even though they are alike.
       uint32_t three = t.word(0, 3);
       for (uint32_t b : {t.yes, t.no}) {
         t.store(b, t.p, t.x);
         uint32_t q = t.bin(b, op::divs, t.x, t.y);
         t.ret(b, {t.bin(b, op::add, q, t.bin(b, op::divu, t.x, three))});
       }
       t.close();
     },
     "  v3 = iconst 3\n"
     "  v4 = divu v0, v3\n"
     "  branch v0, b2, b1\n"
     "b1:\n"
     "  store.i64 v2, v0\n"
     "  v5 = divs v0, v1\n"
     "  v6 = add v5, v4\n"
     "  ret v6\n"
     "b2:\n"
     "  store.i64 v2, v0\n"
     "  v7 = divs v0, v1\n"
     "  v8 = add v7, v4\n"
     "  ret v8\n"},
};

TEST(CodeLifting, EveryCaseOfTheTable) {
  for (const row& r : rows) {
    diamond t;
    r.build(t);
    ci::code& c = t.c;
    // A row that builds malformed code ends the whole test here, as lifting it would prove
    // nothing; the checks after the lift only record a failure and let the next row run.
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    bool changed = c.lift_code();
    EXPECT_EQ(c.verify(), std::vector<std::string>{}) << r.name << "\n" << c.print();
    EXPECT_EQ(changed, r.changes) << r.name;
    EXPECT_EQ(c.print(), std::string(head) + r.listing) << r.name;
  }
}

// Shapes in which a target may be entered other than by the branch: nothing
// is lifted, though both targets begin alike. The block `choose` (b3) ends
// with the branch looked at.
TEST(CodeLifting, OnlyTargetsEnteredByTheBranchAloneTakePart) {
  struct shape {
    const char* name;
    std::function<void(diamond&, uint32_t choose)> edges;
  };
  const shape shapes[] = {
      {"a join block entered from elsewhere too",
       [](diamond& t, uint32_t choose) {
         // `no` is also reached from b0 through `side`, a path that never runs `choose`. Code
         // lifted from `no` into `choose` would be missing on that path.
         uint32_t side = t.c.add_block();
         t.branch(0, t.x, choose, side);
         t.jump(side, t.no);
         t.branch(choose, t.y, t.yes, t.no);
       }},
      {"a branch whose edges enter one block",
       [](diamond& t, uint32_t choose) {
         // Both edges of `choose` enter `yes`, so there is no second target to compare it with.
         // `no` hangs off the entry only to stay reachable.
         t.branch(0, t.x, choose, t.no);
         t.branch(choose, t.y, t.yes, t.yes);
       }},
      {"a branch one of whose edges leads back to its own block",
       [](diamond& t, uint32_t choose) {
         // `choose` is its own second target and is entered from the entry as well, so its start
         // is reached without its branch having run.
         t.branch(0, t.x, choose, t.no);
         t.branch(choose, t.y, t.yes, choose);
       }},
  };
  for (const shape& s : shapes) {
    diamond t;
    // The entry gets the same pair as the targets, and gets it now, because the shape's edges()
    // ends the entry with a branch.
    for (uint32_t b : {0u, t.yes, t.no}) {
      uint32_t features = t.value(b, op::cpu, {});
      t.store(b, t.p, features);
    }
    t.ret(t.yes, {t.x});
    t.ret(t.no, {t.y});
    // The argument is made before edges() runs, so `choose` is b3 and a block added inside edges()
    // comes after it.
    s.edges(t, t.c.add_block());
    ci::code& c = t.c;
    ASSERT_EQ(c.verify(), std::vector<std::string>{}) << s.name << "\n" << c.print();
    std::string before = c.print();
    EXPECT_FALSE(c.lift_code()) << s.name;
    EXPECT_EQ(c.print(), before) << s.name;
  }
}

// A debug binding that held after a lifted instruction holds after what
// stood before it in the target; one after the removed twin keeps naming
// the lifted value.
TEST(CodeLifting, BindingsStayInTheTargetsTheyHeldIn) {
  diamond t;
  // x - y has no twin in `no`, so it stays in `yes` and is the instruction the binding can fall
  // back on once the sum behind it has moved.
  uint32_t kept = t.bin(t.yes, op::sub, t.x, t.y);
  uint32_t sum = t.bin(t.yes, op::add, t.x, t.y);
  t.ret(t.yes, {t.bin(t.yes, op::add, kept, sum)});
  uint32_t other = t.bin(t.no, op::add, t.y, t.x);
  t.ret(t.no, {other});
  t.close();
  ci::code& c = t.c;
  c.variables.resize(2);
  c.bindings.push_back({.variable = 0, .value = sum, .after = c.defining(sum), .block = t.yes});
  c.bindings.push_back({.variable = 1, .value = other, .after = c.defining(other), .block = t.no});
  ASSERT_TRUE(c.lift_code());
  EXPECT_EQ(c.verify(), std::vector<std::string>{});
  // Had the binding followed the sum into the entry, variable 0 would appear to hold it on the way
  // to `no` as well.
  EXPECT_EQ(c.bindings[0].after, c.defining(kept));
  EXPECT_EQ(c.bindings[0].block, t.yes);
  // The instruction that made `other` is gone; the binding has to name the surviving value, which
  // both targets now read from the entry.
  EXPECT_EQ(c.bindings[1].value, sum);
  EXPECT_EQ(c.insts[c.defining(sum)].block, 0u);
}

}  // namespace
