// Placement of many generated bodies under register pressure: straight runs,
// diamonds and loops with block parameters, calls, reals and vectors of
// every width. Each body is sound intermediate code, and each placement must
// keep every rule that the check of real programs asks for.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "native/native/placing.h"
#include "placing_check.h"

namespace {

namespace ci = compiler::intermediate;
using ci::access;
using ci::op;
using ci::vt;

// Builds one body from a seed. Instructions go to the end of block `at`, and operands are drawn
// from the three pools, so whoever moves `at` must also leave in the pools only values that are
// defined on every way to the new block.
struct generator {
  std::mt19937 random;
  ci::code c;
  uint32_t at = 0;
  std::vector<uint32_t> words, reals, vectors;  // values that dominate `at`
  uint32_t budget = 0;                          // regions still to make

  explicit generator(uint32_t seed) : random(seed) {}

  // Gives 0 to n - 1, and n must not be 0, since n - 1 would wrap to the largest number. The
  // standard leaves the distribution's algorithm open, so a seed gives the same body only with the
  // same standard library.
  uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random); }
  // The pool must not be empty. `words` holds at least one parameter from the start of make(),
  // while the other pools are tested before they are drawn from.
  uint32_t pick(const std::vector<uint32_t>& from) { return from[below(static_cast<uint32_t>(from.size()))]; }
  uint32_t val(op kind, std::vector<uint32_t> args, vt out, uint32_t aux = 0, uint64_t imm = 0) {
    vt results[1] = {out};
    uint32_t i = c.append(at, kind, args, results, aux, imm, 0);
    return c.insts[i].result;
  }
  uint32_t edge(uint32_t terminator, uint32_t target, const std::vector<uint32_t>& args) {
    uint32_t e = c.add_edge(terminator, target);
    for (uint32_t a : args) c.edges[e].args.append(a);
    return e;
  }
  void jump(uint32_t target, const std::vector<uint32_t>& args) {
    // The jump is appended first because its edge needs the index of the instruction it leaves
    // from. `aux` then names that edge.
    uint32_t j = c.append(at, op::jump, {}, {}, 0, 0, 0);
    c.insts[j].aux = edge(j, target, args);
  }
  void branch(uint32_t condition, uint32_t yes, const std::vector<uint32_t>& yes_args, uint32_t no,
              const std::vector<uint32_t>& no_args) {
    uint32_t operand[1] = {condition};
    uint32_t b = c.append(at, op::branch, operand, {}, 0, 0, 0);
    // `aux` names only the first edge. The other is added directly after it and so has the next
    // index, which means no edge may be added between these two lines.
    c.insts[b].aux = edge(b, yes, yes_args);
    edge(b, no, no_args);
  }
  uint32_t condition() {
    static constexpr op compares[] = {op::eq, op::lts, op::ltu, op::les};
    uint32_t cmp = val(compares[below(4)], {pick(words), pick(words)}, vt::word);
    // Now and then the comparison is read again, so that it does not fold.
    if (below(4) == 0) words.push_back(cmp);
    return cmp;
  }

  void one_instruction() {
    // Twelve equal chances: three go to word arithmetic, two to reals, and one to each other kind,
    // with 11 falling to the plain store. Cases 9 and 10 add nothing while their pool is empty.
    switch (below(12)) {
      case 0:
      case 1:
      case 2: {
        static constexpr op binaries[] = {op::add, op::sub, op::mul, op::band, op::bxor, op::shl};
        words.push_back(val(binaries[below(6)], {pick(words), pick(words)}, vt::word));
        break;
      }
      case 3: words.push_back(val(op::iconst, {}, vt::word, 0, below(8))); break;
      case 4: {
        uint32_t address = pick(words);
        // Half of the loads read through a sum with an index shifted by 1 to 3. Neither the shift
        // nor the sum enters `words`, so each has a single reader and may fold. Offsets run from 0
        // to 4792, on both sides of 4088, the last multiple of 8 at which the folding cases expect
        // an address sum to fold.
        if (below(2) == 0) {
          uint32_t shl = val(op::shl, {pick(words), val(op::iconst, {}, vt::word, 0, 1 + below(3))}, vt::word);
          address = val(op::add, {address, shl}, vt::word);
        }
        words.push_back(val(op::load, {address}, vt::word, static_cast<uint32_t>(access::i64), 8 * below(600)));
        break;
      }
      case 5: {
        std::vector<uint32_t> args;
        // Zero to seven arguments, so some calls have more than the six argument registers hold.
        for (uint32_t k = below(8); k > 0; --k) args.push_back(pick(words));
        words.push_back(val(op::call, args, vt::word));
        break;
      }
      case 6:
      case 7:
        // An empty pool has to start with a conversion from a word. Later one in three still
        // converts, which brings in fresh reals.
        if (reals.empty() || below(3) == 0)
          reals.push_back(val(op::itof, {pick(words)}, vt::real));
        else
          reals.push_back(val(below(2) ? op::fadd : op::fmul, {pick(reals), pick(reals)}, vt::real));
        break;
      case 8: {
        static constexpr struct {
          access how;
          vt kind;
        } widths[] = {{access::v128, vt::v128}, {access::v256, vt::v256}, {access::v512, vt::v512}};
        auto w = widths[below(3)];
        uint32_t v = val(op::load, {pick(words)}, w.kind, static_cast<uint32_t>(w.how), 0);
        vectors.push_back(v);
        break;
      }
      case 9:
        if (!vectors.empty()) {
          uint32_t v = pick(vectors);
          // The width of the store is derived from the value's kind, since the pool mixes three
          // widths.
          access how = c.type_of(v) == vt::v128 ? access::v128 : c.type_of(v) == vt::v256 ? access::v256 : access::v512;
          uint32_t operands[2] = {pick(words), v};
          c.append(at, op::store, operands, {}, static_cast<uint32_t>(how), 64, 0);
        }
        break;
      case 10:
        if (!reals.empty()) words.push_back(val(op::ftoi, {pick(reals)}, vt::word));
        break;
      default: {
        uint32_t operands[2] = {pick(words), pick(words)};
        c.append(at, op::store, operands, {}, static_cast<uint32_t>(access::i64), 0, 0);
        break;
      }
    }
  }

  void straight() {
    for (uint32_t k = 2 + below(30); k > 0; --k) one_instruction();
  }

  // Values passed to a join: of each kind, a few of those that dominate.
  std::vector<uint32_t> some(const std::vector<uint32_t>& from, uint32_t n) {
    // Values may repeat, so one value can be passed to several parameters. The result has exactly
    // n entries unless the pool is empty, and the callers count on that to match the parameters of
    // the target.
    std::vector<uint32_t> out;
    for (uint32_t k = 0; k < n && !from.empty(); ++k) out.push_back(pick(from));
    return out;
  }

  void region() {
    // The budget is shared with nested regions and is spent before going deeper, which bounds the
    // recursion. Once it is gone an arm still gets straight code.
    if (budget == 0) return straight();
    --budget;
    switch (below(3)) {
      case 0: straight(); return;
      case 1: {
        // A diamond joining in parameters.
        auto outer_words = words, outer_reals = reals, outer_vectors = vectors;
        uint32_t yes = c.add_block(), no = c.add_block(), join = c.add_block();
        // Chosen once before the arms, so both edges pass the same number of values. With 3 and 1,
        // each arm passes three words and then one real, the order in which the join's parameters
        // are added below.
        uint32_t word_params = 1 + below(3), real_params = reals.empty() ? 0 : below(2);
        branch(condition(), yes, {}, no, {});
        std::vector<uint32_t> args[2];
        uint32_t arms[2] = {yes, no};
        for (int arm = 0; arm < 2; ++arm) {
          at = arms[arm];
          // What the other arm made is not defined here, so the pools go back to what was known
          // before the branch.
          words = outer_words;
          reals = outer_reals;
          vectors = outer_vectors;
          region();
          args[arm] = some(words, word_params);
          for (uint32_t r : some(reals, real_params)) args[arm].push_back(r);
          // The jump leaves from `at`, not from arms[arm], because a nested region may have moved
          // on to a join or loop exit of its own.
          jump(join, args[arm]);
        }
        at = join;
        // Values made inside the arms reach the join only as its parameters.
        words = outer_words;
        reals = outer_reals;
        vectors = outer_vectors;
        for (uint32_t k = 0; k < word_params; ++k) words.push_back(c.add_param(join, vt::word));
        for (uint32_t k = 0; k < real_params; ++k) reals.push_back(c.add_param(join, vt::real));
        return;
      }
      default: {
        // A loop carrying parameters round its back edge.
        uint32_t head = c.add_block(), out = c.add_block();
        uint32_t carried = 1 + below(4);
        // The loop is entered with values from outside. The parameters join the pool only after
        // this, since they are not defined yet on the way in.
        jump(head, some(words, carried));
        at = head;
        std::vector<uint32_t> params;
        for (uint32_t k = 0; k < carried; ++k) params.push_back(c.add_param(head, vt::word));
        for (uint32_t p : params) words.push_back(p);
        straight();
        // The back edge passes the parameters round in another order too.
        std::vector<uint32_t> back = some(words, carried);
        // When the first two values passed are the loop's own first two parameters, the exchange
        // makes the placement trade two places on the back edge. It needs at least two carried
        // values.
        if (below(2) == 0 && carried >= 2) std::swap(back[0], back[1]);
        branch(condition(), head, back, out, {});
        // The pools are kept, unlike after a diamond: the loop is a single block and the only way
        // into `out`, so what it made is defined here too.
        at = out;
        return;
      }
    }
  }

  void make() {
    // One to eight words. The first keeps `words` from being empty, and more than six go past the
    // argument registers.
    uint32_t params = 1 + below(8);
    for (uint32_t k = 0; k < params; ++k) words.push_back(c.add_param(0, vt::word));
    if (below(2) == 0) reals.push_back(c.add_param(0, vt::real));
    budget = 3 + below(6);
    while (budget > 0) region();
    std::vector<uint32_t> results = some(words, 1 + below(3));
    // The result kinds have to match what `ret` returns, and `some(words, ...)` yields only words.
    c.results.assign(results.size(), vt::word);
    c.append(at, op::ret, results, {}, 0, 0, 0);
  }
};

TEST(PlacedBodies, GeneratedBodiesKeepTheRules) {
  uint32_t spilled = 0, split = 0, edge_moves = 0;
  for (uint32_t seed = 1; seed <= 2000; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    generator g(seed);
    g.make();
    // The body is verified before it is placed, so that a mistake in the generator is not reported
    // as one of the placement.
    std::vector<std::string> unsound = g.c.verify();
    ASSERT_TRUE(unsound.empty()) << unsound[0];
    ci::scratch_scope scope;
    native::placing p = native::place_values(g.c, {});
    placing_check::expect_sound(p, g.c);
    // Stops at the first failing seed and prints the body beside its placement, rather than
    // repeating failures over the remaining seeds.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << g.c.print() << p.print();
      break;
    }
    for (uint32_t v = 0; v < p.value_count(); ++v) {
      spilled += p.slot_of[v] != native::none_id;
      split += p.child_first[v + 1] - p.child_first[v] > 1;
    }
    edge_moves += static_cast<uint32_t>(p.edge_moves.size());
  }
  // Floors over the 2000 bodies: they show that the generator makes enough pressure for spills,
  // splits and edge moves to be tested at all.
  EXPECT_GT(spilled, 1000u);
  EXPECT_GT(split, 1000u);
  EXPECT_GT(edge_moves, 500u);
}

}  // namespace
