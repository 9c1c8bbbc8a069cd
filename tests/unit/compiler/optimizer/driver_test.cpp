// The optimizer's driver over hand-built programs: the plan (order, ranks,
// waiting groups, the marks of calls and sole callers), the schedule of
// each level with its clean marks, deferral to a sole caller, verification
// texts and the two phases over several threads. The passes are a scripted
// table that records every run and answers as the test says.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "../bytecode_fixture.h"

namespace {

namespace ci = compiler::intermediate;
namespace co = compiler::optimizer;
using ci::op;
using co::pass;

// ---- A scripted pass table ----

struct script {
  std::mutex lock;
  std::vector<std::pair<uint32_t, pass>> runs;  // (function, pass) in the order run
  // Whether the pass changed the body; it may change the body too.
  std::function<bool(compiler::lowerer&, uint32_t, pass, const co::passes&)> answer;

  std::vector<pass> runs_of(uint32_t f) {
    std::vector<pass> out;
    for (auto [g, k] : runs)
      if (g == f) out.push_back(k);
    return out;
  }
};

script* current = nullptr;

template <uint32_t K>
bool scripted(compiler::lowerer& lw, uint32_t f, const co::passes& state) {
  {
    std::lock_guard<std::mutex> hold(current->lock);
    current->runs.emplace_back(f, static_cast<pass>(K));
  }
  return current->answer ? current->answer(lw, f, static_cast<pass>(K), state) : false;
}

template <size_t... K>
constexpr co::pass_table table_of(std::index_sequence<K...>) {
  return co::pass_table{{scripted<K>...}};
}
constexpr co::pass_table scripted_passes = table_of(std::make_index_sequence<co::pass_count>());

// A lowered program whose functions call others, all bodies made here.
struct program : test_program::lowered {
  script passes;
  uint32_t none = signature({}, empty);

  program() { current = &passes; }
  ~program() { current = nullptr; }

  // A function that calls each callee in turn, has `extra` constants more
  // and returns; `unused_block` adds a block nothing enters.
  uint32_t fn(std::string name, std::vector<uint32_t> callees = {}, uint32_t extra = 0, bool unused_block = false) {
    ci::builder b;
    for (uint32_t c : callees) b.effect(op::call, {}, c);
    for (uint32_t k = 0; k < extra; ++k) b.word(k + 1);
    if (unused_block) {
      uint32_t spare = b.new_block();
      b.ret({});
      b.switch_to(spare);
      b.unreachable();
    } else {
      b.ret({});
    }
    return add(b, none, std::move(name));
  }
  // Ids are known before bodies are: a call appended to a made function,
  // just before its `ret`.
  void calls(uint32_t caller, uint32_t callee) {
    ci::code& body = p.functions[caller].body;
    uint32_t end = body.blocks[0].last;
    uint32_t call = body.append(0, op::call, {}, {}, callee, 0, 0);
    uint32_t before = 0;
    for (uint32_t i = body.blocks[0].first; i != end; i = body.insts[i].next) before = i;
    if (before == 0)
      body.blocks[0].first = call;
    else
      body.insts[before].next = call;
    body.insts[call].next = end;
    body.insts[end].next = 0;
    body.blocks[0].last = end;
  }
  std::vector<uint64_t> marks(uint32_t f) const {
    std::vector<uint64_t> out;
    const ci::code& body = p.functions[f].body;
    for (ci::code_walk w = ci::code_walk::over(body); w.more(); w.next())
      if (body.insts[w.at].kind == op::call) out.push_back(body.insts[w.at].imm);
    return out;
  }
  void optimize(uint32_t level, uint32_t threads = 1) {
    lw.options.level = level;
    lw.options.threads = threads;
    lw.optimize(scripted_passes);
  }
};

std::vector<uint32_t> group(const co::optimizing& plan, uint32_t q) {
  return {plan.waiters.begin() + plan.starts[q], plan.waiters.begin() + plan.starts[q + 1]};
}

// ---- The plan ----

TEST(Plan, CalleesComeFirstAndCallsToThemAreMarked) {
  program t;
  // main calls a, b, an unlowered d and an earlier-optimized e, and names
  // g; a calls itself and c; b and c call each other.
  uint32_t main = t.fn("main"), a = t.fn("a"), b = t.fn("b"), c = t.fn("c"), d = t.fn("d"), e = t.fn("e"),
           g = t.fn("g");
  for (uint32_t callee : {a, b, d, e}) t.calls(main, callee);
  t.calls(a, a);
  t.calls(a, c);
  t.calls(b, c);
  t.calls(c, b);
  t.p.functions[main].named = {g};
  t.p.functions[d].lowered = false;
  t.p.functions[e].optimized = true;
  t.lw.options.level = co::level_local;

  compiler::scratch mark = compiler::mark_scratch();
  {
    co::optimizing plan = t.lw.plan_optimizing();
    // b is placed first: its call to c finds c on the walk's stack.
    EXPECT_EQ(std::vector<uint32_t>(plan.order.begin(), plan.order.end()), (std::vector<uint32_t>{b, c, a, g, main}));
    EXPECT_EQ(std::vector<uint32_t>(plan.ranks.begin(), plan.ranks.end()),
              (std::vector<uint32_t>{10, 6, 2, 4, 0xFFFFFFFFu, 0, 8}));
    EXPECT_EQ(group(plan, 0), (std::vector<uint32_t>{1, 4}));  // b: c and main wait
    EXPECT_EQ(group(plan, 1), (std::vector<uint32_t>{2}));     // c: a
    EXPECT_EQ(group(plan, 2), (std::vector<uint32_t>{4}));     // a: main, not a itself
    EXPECT_EQ(group(plan, 3), (std::vector<uint32_t>{4}));     // g, named by main
    EXPECT_EQ(group(plan, 4), (std::vector<uint32_t>{}));
  }
  compiler::release_scratch(mark);
  // Only calls to functions planned before the caller may be inlined.
  EXPECT_EQ(t.marks(main), (std::vector<uint64_t>{1, 1, 0, 0}));
  EXPECT_EQ(t.marks(a), (std::vector<uint64_t>{0, 1}));  // itself, c
  EXPECT_EQ(t.marks(b), (std::vector<uint64_t>{0}));     // c comes after b
  EXPECT_EQ(t.marks(c), (std::vector<uint64_t>{1}));     // b
}

TEST(Plan, SoleCallers) {
  program t;
  uint32_t f = t.fn("f"), once = t.fn("once"), twice = t.fn("twice"), self = t.fn("self"), slot = t.fn("slot"),
           called_back = t.fn("called back"), taken = t.fn("taken"), from_c = t.fn("from C"), main = t.fn("main"),
           init = t.fn("init"), dispatch = t.fn("dispatch"), guarded = t.fn("guarded"), copied = t.fn("copied"),
           under_copied = t.fn("under copied");
  for (uint32_t g : {once, twice, twice, slot, called_back, taken, from_c, main, init, dispatch, guarded})
    t.calls(f, g);
  t.calls(self, self);
  // A caller marked inline goes wherever it is called, and its callee too.
  t.calls(copied, under_copied);
  t.p.functions[copied].inline_ = true;
  compiler::vtable v;
  v.functions = {compiler::no_id, slot};
  t.p.vtables.push_back(v);
  ci::code& body = t.p.functions[f].body;
  body.append(0, op::callback, {}, std::array<ci::vt, 1>{ci::vt::word}, called_back, 0, 0);
  body.append(0, op::safepoint, {}, {}, guarded, 0, 0);
  t.p.functions[taken].taken = true;
  t.p.functions[from_c].callback = true;
  t.p.main = main;
  t.p.init = init;
  t.lw.dispatch = dispatch;

  auto soles = [&](uint32_t level) {
    for (compiler::function& fn : t.p.functions) fn.inlining.sole = 99;
    t.lw.options.level = level;
    compiler::scratch mark = compiler::mark_scratch();
    { co::optimizing plan = t.lw.plan_optimizing(); }
    compiler::release_scratch(mark);
    std::vector<uint32_t> out;
    for (const compiler::function& fn : t.p.functions) out.push_back(fn.inlining.sole);
    return out;
  };
  std::vector<uint32_t> expected(t.p.functions.size(), 0);
  expected[once] = f + 1;
  EXPECT_EQ(soles(co::level_inlined), expected);
  // Below level inlined the plan leaves them as they are.
  EXPECT_EQ(soles(co::level_local), std::vector<uint32_t>(t.p.functions.size(), 99));
}

// ---- The schedule ----

TEST(Schedule, APassThatChangedNothingRunsAgainOnlyAfterAChange) {
  struct row {
    const char* name;
    uint32_t level;
    pass changes_once;  // the pass that changes the body on its first run; count for none
    std::vector<pass> runs;
  };
  using enum pass;
  const row rows[] = {
      {"nothing changes at level local", co::level_local, count,
       {simplify, control, inline_, lift, numbering, memory, dead, loops, bits, sink, hoist}},
      {"nothing changes at level inlined", co::level_inlined, count,
       {simplify, control, dead, inline_, promote, lift, numbering, memory, loops, bits, sink, hoist}},
      {"the first simplification changes the body", co::level_local, simplify,
       {simplify, control, inline_, lift, numbering, memory, dead, loops, simplify, bits, sink, hoist}},
      {"bit tracking changes it late", co::level_inlined, bits,
       {simplify, control, dead, inline_, promote, lift, numbering, memory, loops, bits, simplify, control, sink,
        numbering, dead, hoist}},
      {"level none runs the inline pass alone", co::level_none, count, {inline_}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    program t;
    uint32_t f = t.fn("f");
    t.p.functions[f].inline_ = true;  // so that level none has work
    bool changed = false;
    t.passes.answer = [&](compiler::lowerer&, uint32_t, pass k, const co::passes&) {
      if (k != r.changes_once || changed) return false;
      return changed = true;
    };
    t.optimize(r.level);
    EXPECT_EQ(t.passes.runs_of(f), r.runs);
    EXPECT_TRUE(t.p.functions[f].optimized);
    EXPECT_FALSE(t.p.functions[f].unfinished);
  }
}

TEST(Schedule, LevelLocalLeavesInliningOutWhileCheckedOrEvaluating) {
  for (bool checks : {false, true}) {
    program t;
    uint32_t f = t.fn("f");
    t.lw.options.checks = checks;
    t.optimize(co::level_local);
    std::vector<pass> runs = t.passes.runs_of(f);
    EXPECT_EQ(std::count(runs.begin(), runs.end(), pass::inline_), checks ? 0 : 1);
  }
}

TEST(Schedule, LevelNoneRunsOnlyForInlineFunctionsAndCompactsOnlyAChange) {
  // No `inline` function, or a checked run: nothing at all.
  for (bool checks : {false, true}) {
    program t;
    uint32_t f = t.fn("f");
    t.p.functions[f].inline_ = checks;
    t.lw.options.checks = checks;
    t.optimize(co::level_none);
    EXPECT_TRUE(t.passes.runs.empty());
    EXPECT_FALSE(t.p.functions[f].optimized);
  }
  // A block nothing enters shows whether the body was compacted.
  for (bool changes : {false, true}) {
    program t;
    uint32_t f = t.fn("f", {}, 0, true);
    t.p.functions[f].inline_ = true;
    t.passes.answer = [&](compiler::lowerer&, uint32_t, pass, const co::passes&) { return changes; };
    t.optimize(co::level_none);
    EXPECT_EQ(t.p.functions[f].body.blocks.size(), changes ? 1u : 2u);
    EXPECT_TRUE(t.p.functions[f].optimized);
  }
  // At the other levels every finished body is compacted.
  program t;
  uint32_t f = t.fn("f", {}, 0, true);
  t.optimize(co::level_local);
  EXPECT_EQ(t.p.functions[f].body.blocks.size(), 1u);
}

TEST(Schedule, AFunctionOptimizedBeforeIsNotPlannedAgain) {
  program t;
  uint32_t callee = t.fn("callee");
  uint32_t caller = t.fn("caller", {callee});
  t.optimize(co::level_inlined);
  EXPECT_FALSE(t.passes.runs.empty());
  t.passes.runs.clear();
  uint32_t late = t.fn("late", {callee});
  t.optimize(co::level_inlined);
  EXPECT_TRUE(t.passes.runs_of(callee).empty());
  EXPECT_TRUE(t.passes.runs_of(caller).empty());
  EXPECT_FALSE(t.passes.runs_of(late).empty());
  EXPECT_EQ(t.marks(late), (std::vector<uint64_t>{0}));  // rank 0: never inlined
}

// ---- Deferral ----

// The scripted inline pass inlines every marked call to a function that
// waits for its caller: the call goes, so nothing reaches the callee.
bool inline_waiting(compiler::lowerer& lw, uint32_t f, pass k, const co::passes&) {
  if (k != pass::inline_) return false;
  ci::code& body = lw.program.functions[f].body;
  bool changed = false;
  for (ci::code_walk w = ci::code_walk::over(body); w.more(); w.next()) {
    ci::inst& i = body.insts[w.at];
    if (i.kind != op::call || i.imm != 1 || !lw.program.functions[i.aux].unfinished) continue;
    i.kind = op::iconst;
    i.count = 0;
    changed = true;
  }
  return changed;
}

TEST(Deferral, ASmallCalleeOfOneCallerWaitsForIt) {
  struct row {
    const char* name;
    uint32_t level;
    uint32_t size;  // instructions of the callee's body
    bool asks;      // the callee asks which processor it runs on
    bool deferred;
  };
  const row rows[] = {
      {"3000 instructions", co::level_inlined, 3000, false, true},
      {"3001 instructions", co::level_inlined, 3001, false, false},
      {"a cpu instruction", co::level_inlined, 10, true, false},
      {"level local", co::level_local, 10, false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    program t;
    ci::builder b;
    if (r.asks) b.value(op::cpu, {}, ci::vt::word);
    while (b.code.insts.size() < r.size) b.word(b.code.insts.size());  // with its `ret`, `size` in all
    b.ret({});
    uint32_t callee = t.add(b, t.none, "callee");
    uint32_t main = t.fn("main", {callee});
    t.p.main = main;
    t.passes.answer = inline_waiting;
    t.optimize(r.level);
    const compiler::function& g = t.p.functions[callee];
    std::vector<pass> runs = t.passes.runs_of(callee);
    bool second_half = std::find(runs.begin(), runs.end(), pass::lift) != runs.end();
    EXPECT_EQ(g.unfinished, r.deferred);
    EXPECT_EQ(second_half, !r.deferred);
    EXPECT_EQ(g.inlining.sole, r.level == co::level_inlined ? main + 1 : 0);
    // Inlined into its caller, a deferred function is reached by nothing
    // and dropped; the others stay.
    t.lw.drop_unreached_functions();
    EXPECT_EQ(g.lowered, !r.deferred);
  }
}

TEST(Deferral, ADeferredFunctionStillKeptIsFinished) {
  // Not inlined, so still reached; or inlined, but every function is kept.
  for (bool everything : {false, true}) {
    SCOPED_TRACE(everything);
    program t;
    uint32_t callee = t.fn("callee", {}, 5);
    uint32_t main = t.fn("main", {callee});
    t.p.main = main;
    t.lw.options.everything = everything;
    if (everything) t.passes.answer = inline_waiting;
    t.p.functions[callee].inlining.known = true;  // worked out from the first half
    t.optimize(co::level_inlined);
    const compiler::function& g = t.p.functions[callee];
    EXPECT_FALSE(g.unfinished);
    // Its facts and order are worked out again from the finished body,
    // once they are asked for: no caller of the run is left to ask.
    EXPECT_FALSE(g.inlining.known);
    EXPECT_TRUE(t.lw.inline_facts(callee).known);
    EXPECT_EQ(g.inlining.size, g.body.size());
    EXPECT_EQ(g.order.empty(), !g.inlining.fits);
    EXPECT_EQ(g.inlining.sole, main + 1);
    std::vector<pass> runs = t.passes.runs_of(callee);
    EXPECT_EQ(std::count(runs.begin(), runs.end(), pass::lift), 1);
    // Its second half ran after its caller's first half.
    EXPECT_EQ(t.passes.runs.back().first, callee);
    t.lw.drop_unreached_functions();
    EXPECT_TRUE(g.lowered);
  }
}

// ---- Verification ----

// Breaks the body in a way compaction keeps: the first constant becomes an
// addition of nothing.
void break_body(ci::code& body) {
  for (ci::code_walk w = ci::code_walk::over(body); w.more(); w.next())
    if (body.insts[w.at].kind == op::iconst) {
      body.insts[w.at].kind = op::add;
      return;
    }
}

TEST(Verification, NamesThePassAndCompactingAfterEachChange) {
  program t;
  uint32_t f = t.fn("broken", {}, 1);
  uint32_t g = t.fn("sound", {}, 1);
  t.lw.options.verify = true;
  bool broken = false;
  t.passes.answer = [&](compiler::lowerer& lw, uint32_t id, pass k, const co::passes&) {
    if (id == f && k == pass::dead && !broken) {
      break_body(lw.program.functions[id].body);
      return broken = true;
    }
    // Breaking the body without saying so goes unseen until compaction.
    if (id == g && k == pass::hoist) break_body(lw.program.functions[id].body);
    return false;
  };
  t.optimize(co::level_local);
  const std::string text = "b0: `add` takes 2 operands, but is given 0.";
  EXPECT_EQ(t.lw.problems, (std::vector<std::string>{"broken: after dead code removal: " + text,
                                                     "broken: after compacting: " + text,
                                                     "sound: after compacting: " + text}));
  EXPECT_EQ(co::pass_name(co::pass_count), "a pass");
}

TEST(Verification, NothingIsVerifiedWithoutTheOption) {
  program t;
  uint32_t f = t.fn("broken", {}, 1);
  t.passes.answer = [&](compiler::lowerer& lw, uint32_t id, pass k, const co::passes&) {
    if (k != pass::simplify) return false;
    break_body(lw.program.functions[id].body);
    return true;
  };
  t.optimize(co::level_local);
  EXPECT_TRUE(t.lw.problems.empty());
  EXPECT_TRUE(t.p.functions[f].optimized);
}

// ---- Phases over threads ----

TEST(Phases, CalleesAreDoneFirstAndProblemsComeInPlanOrderAtAnyThreadCount) {
  // A wide call graph: layer k calls two functions of layer k - 1; every
  // body is broken by its first pass, so every function has a problem.
  auto run = [](uint32_t threads, uint32_t& early) {
    program t;
    std::vector<uint32_t> below;
    for (uint32_t layer = 0; layer < 6; ++layer) {
      std::vector<uint32_t> here;
      for (uint32_t k = 0; k < 8; ++k) {
        std::vector<uint32_t> callees;
        if (!below.empty()) callees = {below[k], below[(k + 3) % below.size()]};
        here.push_back(t.fn("f" + std::to_string(layer) + "_" + std::to_string(k), callees, 2));
      }
      below = here;
    }
    t.lw.options.verify = true;
    std::atomic<uint32_t> before{0};
    // Each function's flag is written only by the task of that function.
    std::vector<char> broken(t.p.functions.size(), 0);
    t.passes.answer = [&](compiler::lowerer& lw, uint32_t id, pass k, const co::passes&) {
      if (k != pass::simplify || broken[id]) return false;
      broken[id] = 1;
      // Every callee the caller may inline has finished its schedule.
      const ci::code& body = lw.program.functions[id].body;
      for (ci::code_walk w = ci::code_walk::over(body); w.more(); w.next()) {
        const ci::inst& i = body.insts[w.at];
        if (i.kind == op::call && i.imm == 1 && !lw.program.functions[i.aux].optimized) before.fetch_add(1);
      }
      break_body(lw.program.functions[id].body);
      return true;
    };
    t.optimize(co::level_inlined, threads);
    early = before.load();
    std::vector<std::string> listing = t.lw.problems;
    for (const compiler::function& f : t.p.functions) listing.push_back(f.body.print());
    return listing;
  };
  uint32_t early_one = 0, early_many = 0;
  std::vector<std::string> one = run(1, early_one);
  std::vector<std::string> many = run(8, early_many);
  EXPECT_EQ(early_one, 0u);
  EXPECT_EQ(early_many, 0u);
  EXPECT_EQ(one, many);
  EXPECT_EQ(one.size(), 48u * 3);  // two problems and a listing per function
}

}  // namespace
