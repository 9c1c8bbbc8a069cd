// The versions step of the optimizer's driver over a hand-built program
// for the native back end, with passes that record what they are given:
// versions come in plan order after every other function, each runs the
// whole schedule under the odd rank just above its base's, and their
// verification problems follow those of the plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "../bytecode_fixture.h"

namespace {

namespace ci = compiler::intermediate;
namespace co = compiler::optimizer;
using ci::op;

struct seen {
  uint32_t function;
  co::pass pass;
  uint32_t rank;
  uint32_t rank_given;  // the entry of `ranks` for the function
  size_t ranks;         // entries of `ranks`
};

std::vector<seen>* runs = nullptr;
// (function, callee) of every call of a version's body as its schedule
// starts.
std::vector<std::pair<uint32_t, uint32_t>>* version_calls = nullptr;

// Every pass records its run and changes nothing, but `simplify` takes the
// terminator out of a version's body and `dead` out of "plain"'s, so that
// each of them has something to verify.
template <uint32_t K>
bool recorded(compiler::lowerer& lw, uint32_t f, const co::passes& state) {
  runs->push_back({f, static_cast<co::pass>(K), state.rank, f < state.ranks.size() ? state.ranks[f] : 0xFFFFFFFFu,
                   state.ranks.size()});
  compiler::function& fn = lw.program.functions[f];
  if (fn.body.wide && std::none_of(runs->begin(), runs->end() - 1, [&](const seen& s) { return s.function == f; }))
    for (const ci::inst& i : fn.body.insts)
      if (i.kind == op::call) version_calls->emplace_back(f, i.aux);
  const bool breaks = (K == uint32_t(co::pass::simplify) && fn.body.wide) ||
                      (K == uint32_t(co::pass::dead) && fn.name == "plain");
  if (!breaks || fn.body.blocks[0].first == 0) return false;
  fn.body.blocks[0].first = 0;
  fn.body.blocks[0].last = 0;
  return true;
}

template <size_t... K>
constexpr co::pass_table table_of(std::index_sequence<K...>) {
  return co::pass_table{{recorded<K>...}};
}
constexpr co::pass_table recording = table_of(std::make_index_sequence<co::pass_count>());

TEST(VersionsStep, InPlanOrderAfterEveryFunctionWithTheirOwnRanksAndProblems) {
  test_program::lowered t;
  std::vector<seen> seen_runs;
  runs = &seen_runs;
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  version_calls = &calls;
  t.checker.target.backend = t.names.intern("native");
  const uint32_t none = t.signature({}, t.empty);

  ci::builder asks;
  asks.value(op::cpu, {}, ci::vt::word);
  asks.ret({});
  const uint32_t f_asks = t.add(asks, none, "asks");
  ci::builder caller;
  caller.effect(op::call, {}, f_asks);
  caller.effect(op::call, {}, 2);  // "plain", made next, called twice so that it is not
  caller.effect(op::call, {}, 2);  // left to its caller
  caller.ret({});
  const uint32_t f_caller = t.add(caller, none, "caller");
  ci::builder plain;
  plain.ret({});
  const uint32_t f_plain = t.add(plain, none, "plain");
  ASSERT_EQ(f_plain, 2u);
  t.p.main = f_caller;

  t.lw.options.level = co::level_inlined;
  t.lw.options.verify = true;
  t.lw.options.threads = 1;
  ASSERT_TRUE(t.lw.versions_made());
  t.lw.optimize(recording);
  runs = nullptr;
  version_calls = nullptr;

  // Planned asks (0), plain (1), caller (2): the versions of asks and of
  // caller, which calls the small version of asks, follow in that order.
  const auto& fs = t.p.functions;
  ASSERT_EQ(fs.size(), 5u);
  EXPECT_EQ(fs[f_asks].version, 4u);
  EXPECT_EQ(fs[f_caller].version, 5u);
  EXPECT_EQ(fs[f_plain].version, 0u);
  for (uint32_t v : {3u, 4u}) {
    EXPECT_TRUE(fs[v].body.wide);
    EXPECT_TRUE(fs[v].optimized);
  }
  EXPECT_EQ(fs[3].name, "asks");
  EXPECT_EQ(fs[4].name, "caller");
  for (const compiler::function& f : fs) EXPECT_FALSE(f.unoptimized) << f.name;
  // The version of caller calls the version of asks, and plain itself.
  EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 3}, {4, f_plain}, {4, f_plain}}));

  // Each version runs the whole schedule under rank 2p + 3, which the
  // ranks hold for it; the bases ran under 2p + 2.
  auto ranks_of = [&](uint32_t f) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const seen& s : seen_runs)
      if (s.function == f) out.emplace_back(s.rank, s.rank_given);
    return out;
  };
  auto ran_lift = [&](uint32_t f) {
    for (const seen& s : seen_runs)
      if (s.function == f && s.pass == co::pass::lift) return true;
    return false;
  };
  for (auto [f, rank] : {std::pair{f_asks, 2u}, {f_plain, 4u}, {f_caller, 6u}, {3u, 3u}, {4u, 7u}}) {
    SCOPED_TRACE(f);
    std::vector<std::pair<uint32_t, uint32_t>> got = ranks_of(f);
    ASSERT_FALSE(got.empty());
    for (auto [r, given] : got) {
      EXPECT_EQ(r, rank);
      EXPECT_EQ(given, rank);
    }
    EXPECT_TRUE(ran_lift(f));
  }
  // The versions ran after every function of the plan, asks's first.
  size_t first_version = 0;
  while (first_version < seen_runs.size() && seen_runs[first_version].function < 3) ++first_version;
  for (size_t k = first_version; k < seen_runs.size(); ++k) EXPECT_GE(seen_runs[k].function, 3u);
  ASSERT_LT(first_version, seen_runs.size());
  EXPECT_EQ(seen_runs[first_version].function, 3u);
  EXPECT_EQ(seen_runs.back().function, 4u);

  // Problems: the plan's (plain) first, then the versions', in their order.
  std::vector<std::string> heads;
  for (const std::string& text : t.lw.problems) heads.push_back(text.substr(0, text.find(": ", text.find(": ") + 2)));
  ASSERT_FALSE(heads.empty());
  EXPECT_EQ(heads.front(), "plain: after dead code removal");
  std::vector<std::string> order;
  for (const std::string& h : heads)
    if (order.empty() || order.back() != h) order.push_back(h);
  EXPECT_EQ(order, (std::vector<std::string>{"plain: after dead code removal", "plain: after compacting",
                                             "asks: after simplification", "asks: after compacting",
                                             "caller: after simplification", "caller: after compacting"}));
}

}  // namespace

namespace {

// Whether each function held its body as it was before optimizing when
// its first pass ran.
std::vector<std::pair<uint32_t, bool>>* kept = nullptr;

template <uint32_t K>
bool note_kept(compiler::lowerer& lw, uint32_t f, const co::passes&) {
  const compiler::function& fn = lw.program.functions[f];
  if (fn.body.wide) return false;
  if (std::none_of(kept->begin(), kept->end(), [&](const auto& k) { return k.first == f; }))
    kept->emplace_back(f, fn.unoptimized != nullptr);
  return false;
}

template <size_t... K>
constexpr co::pass_table kept_table_of(std::index_sequence<K...>) {
  return co::pass_table{{note_kept<K>...}};
}
constexpr co::pass_table noting_kept = kept_table_of(std::make_index_sequence<co::pass_count>());

TEST(VersionsStep, KeepsTheBodyBeforeOptimizingOnlyWhereAVersionMayCome) {
  test_program::lowered t;
  std::vector<std::pair<uint32_t, bool>> seen_kept;
  kept = &seen_kept;
  t.checker.target.backend = t.names.intern("native");
  const uint32_t none = t.signature({}, t.empty);
  auto add = [&](std::string_view name, std::initializer_list<uint32_t> callees, bool asks = false) {
    ci::builder b;
    if (asks) b.value(op::cpu, {}, ci::vt::word);
    for (uint32_t c : callees) b.effect(op::call, {}, c);
    b.ret({});
    return t.add(b, none, std::string(name));
  };
  // main calls each twice, so that none is left to a sole caller.
  const uint32_t asks = add("asks", {}, true);
  const uint32_t plain = add("plain", {});
  const uint32_t caller = add("caller", {asks, plain});
  const uint32_t namer = add("namer", {});
  t.p.functions[namer].named.push_back(asks);
  const uint32_t outer = add("outer", {caller});
  const uint32_t other = add("other", {plain});
  const uint32_t main = add("main", {caller, caller, namer, namer, outer, outer, other, other, asks, plain});
  t.p.main = main;

  t.lw.options.level = co::level_inlined;
  t.lw.options.threads = 1;
  ASSERT_TRUE(t.lw.versions_made());
  t.lw.optimize(noting_kept);
  kept = nullptr;

  // Asking, calling or naming what asks, directly or through a callee,
  // keeps the body; the rest keep none.
  std::vector<std::pair<uint32_t, bool>> want = {{asks, true},  {plain, false}, {caller, true}, {namer, true},
                                                 {outer, true}, {other, false}, {main, true}};
  std::sort(seen_kept.begin(), seen_kept.end());
  EXPECT_EQ(seen_kept, want);
  // The versions still start from the kept bodies, and none is kept after.
  EXPECT_NE(t.p.functions[asks].version, 0u);
  EXPECT_NE(t.p.functions[caller].version, 0u);
  EXPECT_EQ(t.p.functions[plain].version, 0u);
  for (const compiler::function& f : t.p.functions) EXPECT_FALSE(f.unoptimized) << f.name;
}

}  // namespace
