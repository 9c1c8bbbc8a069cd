// Loops: `while` with `break` and `continue`, counting loops over ranges,
// `for` over ranges on results the checker gives elsewhere, safepoints at
// every pass, and enum member ranks.
#include <limits>

#include "stand_in.h"

namespace compiler::emitter_test {
namespace {

using machine::halt;

// In the expected code b1 is the head and takes `k` and `s` as block parameters, since both change
// between passes. The next block b8 takes just `s`: it differs between `continue` (b7 passes the
// old v4) and the normal end (b4 passes v12), while `k` is v7 on both paths.
TEST(Loops, WhileWithBreakAndContinue) {
  lowered p(
      "def count(n: i64): i64 {\n"
      "  var k: i64 = 0;\n"
      "  var s: i64 = 0;\n"
      "  while k < n {\n"
      "    k = k + 1;\n"
      "    if k == 3 { continue; }\n"
      "    if k > 10 { break; }\n"
      "    s = s + k;\n"
      "  }\n"
      "  return s;\n"
      "}\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  // The head tests anew on every pass; `continue` goes to the next block,
  // which jumps back to the head, `break` to the exit.
  EXPECT_EQ(p.code("count"),
            "b0(v0: i64):\n"
            "  v1 = iconst 0\n"
            "  v2 = iconst 0\n"
            "  jump b1(v1, v2)\n"
            "b1(v3: i64, v4: i64):\n"
            "  v5 = lts v3, v0\n"
            "  branch v5, b2, b6\n"
            "b2:\n"
            "  v6 = iconst 1\n"
            "  v7 = add v3, v6\n"
            "  v8 = iconst 3\n"
            "  v9 = eq v7, v8\n"
            "  branch v9, b7, b3\n"
            "b3:\n"
            "  v10 = iconst 10\n"
            "  v11 = lts v10, v7\n"
            "  branch v11, b5, b4\n"
            "b4:\n"
            "  v12 = add v4, v7\n"
            "  jump b8(v12)\n"
            "b5:\n"
            "  jump b6\n"
            "b6:\n"
            "  ret v4\n"
            "b7:\n"
            "  jump b8(v4)\n"
            "b8(v13: i64):\n"
            "  jump b1(v7, v13)\n");
  // The sum leaves out 3, so n = 4 gives 1 + 2 + 4 = 7 and n = 10 gives 55 - 3 = 52. With n = 100
  // the `break` comes at k = 11, before the add, so the sum stays 52.
  struct row {
    uint64_t n, sum;
  } rows[] = {{0, 0}, {2, 3}, {3, 3}, {4, 7}, {10, 52}, {100, 52}};
  for (row r : rows) {
    auto out = p.run("count", {r.n});
    EXPECT_EQ(out.stop, halt::none);
    EXPECT_EQ(out.value, r.sum) << r.n;
  }
  p.verify_all();
}

// `open(n)` in the condition makes a new owning temporary each time the head runs, so it has to be
// closed whether the test then holds or fails, and also when the pass is left by `break`.
TEST(Loops, WhileClosesWhatItsConditionAndPassMake) {
  lowered p(
      "struct file: owning { var fd: i64; }\n"
      "def file::close(&mut this): void { this.fd = 0; }\n"
      "def open(n: i64): file { var f: file; f.fd = n; return f; }\n"
      "def looks(f: &file): bool { return f.fd > 0; }\n"
      "def spin(n: i64): void {\n"
      "  while looks(&open(n)) {\n"
      "    val g: file = open(1);\n"
      "    if n > 2 { break; }\n"
      "  }\n"
      "}\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  std::string code = p.code("spin");
  // The condition's file is closed in the next block before the head and
  // at the exit; the pass's `g` when the pass ends and before `break`.
  size_t closes = 0;
  // This counts call sites in the printed code, not calls made at run time. It relies on the
  // callee having function index 2, so a change in the order functions are numbered can break the
  // count while the closing stays the same.
  for (size_t at = code.find("call f2("); at != std::string::npos; at = code.find("call f2(", at + 1)) ++closes;
  EXPECT_EQ(closes, 4u) << code;
  p.verify_all();
}

// A function of (lo, hi) that counts the passes of one counting loop.
struct range_probe {
  lowered p{"def main(): void {}\n", {}, false};
  uint32_t id = 0;
  // Builds the function straight through the emitter, with no source for it. The calls must keep
  // this order: `open_range` starts the pass, the code emitted next becomes its work, `loop_body`
  // and `forget_locals` end it, and `close_range` leads to the exit, where the result is read.
  range_probe(bool signed_, bool inclusive) {
    lowerer& lw = *p.lw;
    uint32_t params[2] = {bt::int64, bt::int64};
    uint32_t type = lw.checker.function_type(bt::int64, params, false);
    id = lw.add_function("passes", lw.signature_of(type));
    lw.checker.use_table(lw.checker.file_table(0));
    emitter e = emitter::new_(lw, id);
    uint32_t cursor = 0;
    // Each `param` call moves the cursor on, so `lo` has to be taken before `hi`; the two
    // declarators are evaluated from left to right.
    uint32_t lo = e.build.param(cursor), hi = e.build.param(cursor);
    // A variable rather than a plain value, because the count differs from pass to pass and is
    // read again after the loop.
    uint32_t passes = e.build.variable(vt::word);
    e.build.assign(passes, e.build.word(0));
    range_loop r = e.open_range(lo, hi, signed_, inclusive);
    e.build.assign(passes, e.build.binary(op::add, e.build.read(passes), e.build.word(1)));
    e.loop_body(r.blocks, 0, r.mark);
    e.forget_locals(r.mark);
    e.close_range(r);
    uint32_t result[1] = {e.build.read(passes)};
    e.build.ret(result);
    e.finish();
    // The function does not go through `compile()`, so its state is set by hand before the test
    // verifies and runs it.
    lw.program.functions[id].lowered = true;
    lw.program.functions[id].finished = true;
  }
};

TEST(Loops, RangesMakeTheirPassesAndEnd) {
  constexpr uint64_t max = std::numeric_limits<int64_t>::max();
  constexpr uint64_t umax = std::numeric_limits<uint64_t>::max();
  // The bounds are kept as raw 64-bit words, and `signed_` decides how they compare. The row -2..1
  // passes 2^64 - 2 as `lo`: signed it makes the passes -2, -1 and 0, whereas an unsigned
  // comparison would find `lo` above `hi` and make none.
  struct row {
    bool signed_, inclusive;
    uint64_t lo, hi, passes;
  } rows[] = {
      {true, false, 0, 0, 0},
      {true, false, 0, 3, 3},
      {true, false, 5, 2, 0},
      {true, false, uint64_t(-2), 1, 3},
      {true, true, 5, 5, 1},
      {true, true, 5, 4, 0},
      {false, true, 5, 4, 0},
      {true, true, uint64_t(-1), 1, 3},
      // Up to the largest value: the pass for it is the last, and the
      // counter never needs to pass it.
      {true, true, max - 2, max, 3},
      {false, true, umax - 1, umax, 2},
      {false, true, 0, 0, 1},
      {false, false, 0, 3, 3},
      {false, false, 1, 0, 0},
  };
  for (const row& r : rows) {
    // Signedness and inclusiveness are fixed when the code is emitted, so each row needs a probe
    // of its own; the bounds are only arguments of the call.
    range_probe probe(r.signed_, r.inclusive);
    probe.p.verify_all();
    machine::interpreter m = machine::interpreter::new_(*probe.p.lw, {});
    uint64_t words[2] = {r.lo, r.hi};
    ASSERT_EQ(m.invoke(probe.id, words), halt::none);
    EXPECT_EQ(m.results[0], r.passes) << r.lo << (r.inclusive ? "..=" : "..") << r.hi;
  }
}

TEST(Loops, CountingUpToAFixedLimit) {
  // The loop shape element-wise equality and hashing use: count_up at the
  // head, count_on at the end of the pass.
  lowered p{"def main(): void {}\n", {}, false};
  lowerer& lw = *p.lw;
  uint32_t type = lw.checker.function_type(bt::int64, {}, false);
  uint32_t id = lw.add_function("count", lw.signature_of(type));
  lw.checker.use_table(lw.checker.file_table(0));
  emitter e = emitter::new_(lw, id);
  uint32_t i = e.build.variable(vt::word), sum = e.build.variable(vt::word);
  // The counter starts at 0, so with the limit 4 the body sees 0, 1, 2 and 3.
  e.build.assign(i, e.build.word(0));
  e.build.assign(sum, e.build.word(0));
  uint32_t head = e.build.new_block(), body = e.build.new_block(), exit = e.build.new_block();
  // `count_up` gives the counter's value for this pass, and the code after it lands in the body.
  // `count_on` then ends the pass, so the final read of `sum` belongs to the exit.
  uint32_t at = e.count_up(i, 4, head, body, exit);
  e.build.assign(sum, e.build.binary(op::add, e.build.read(sum), at));
  e.count_on(i, head, exit);
  uint32_t result[1] = {e.build.read(sum)};
  e.build.ret(result);
  e.finish();
  lw.program.functions[id].lowered = lw.program.functions[id].finished = true;
  p.verify_all();
  // 0 + 1 + 2 + 3 = 6; a pass too many would give 10.
  EXPECT_EQ(p.run("count", {}).value, 6u);
}

TEST(Loops, ForOverARangeOnTheCheckersResults) {
  lowered p(
      "def f(n: i64): i64 {\n"
      "  var t: i64 = 0;\n"
      "  if n < 0 { t = t + n; }\n"
      "  for i in 0..n { t = t + i; }\n"
      "  return t;\n"
      "}\n"
      "def main(): void {}\n",
      lowering{.everything = true}, false);
  // The results for the loop have to be in place before `compile()` below. The assignment under
  // `if n < 0` is already checked, and the helper uses it as the pattern for the one in the loop's
  // body.
  stand_in s(p);
  std::vector<uint32_t> sums = s.assigns_to("t");
  uint32_t loop = p.nodes(nk::for_stmt).at(0);
  checked& q = p.lw->checker;
  s.summing_loop(loop, 0, sums.at(0), sums.at(1));
  // The low bound is entered as the constant 0, and the high bound takes over the results of a
  // checked use of `n`.
  s.known(q.record(loop, ri::for_stmt::low), bt::int64, 0);
  s.same(s.checked_name("n"), q.record(loop, ri::for_stmt::high));
  p.lw->compile();
  EXPECT_EQ(p.problems(), "");
  struct row {
    uint64_t n, sum;
  } rows[] = {{0, 0}, {1, 0}, {5, 10}, {uint64_t(-4), uint64_t(-4)}};
  // n = 5 adds 0 to 4, which is 10. For n = -4 the `if` adds -4 and the range 0..-4 is empty, so
  // -4 comes back unchanged.
  for (row r : rows) EXPECT_EQ(p.run("f", {r.n}).value, r.sum) << r.n;
  p.verify_all();
}

TEST(Loops, EveryPassAsksForASafepointOnceTheDispatcherIsReached) {
  // Both programs import this same module and differ only in whether `main` calls
  // `system::handle`. The import alone must not bring safepoints into `spin`.
  const char* system = "module system;\npub def handle(): void {}\npub def dispatch(): void {}\n";
  lowered p({"import system;\n"
             "def spin(n: i64): void { var k: i64 = 0; while k < n { k = k + 1; } }\n"
             "def main(): void { system::handle(); spin(3); }\n",
             system});
  ASSERT_EQ(p.notes(), "");
  std::string code = p.code("spin");
  // At entry, and at the start of the pass.
  EXPECT_EQ(lines_from(code, "branch", 5), "  branch v3, b3, b2\nb2:\n  ret\nb3:\n  safepoint f1\n") << code;
  lowered q({"import system;\n"
             "def spin(n: i64): void { var k: i64 = 0; while k < n { k = k + 1; } }\n"
             "def main(): void { spin(3); }\n",
             system});
  std::string plain = q.code("spin");
  EXPECT_EQ(plain.find("safepoint"), std::string::npos) << plain;
  p.verify_all();
}

TEST(Loops, EnumMemberRanks) {
  // A rank is the place of a value among the distinct values in ascending order. The rows cover
  // values that equal their ranks, a run with a gap (10 has rank 3), negative values, and a
  // duplicate: 4 appears twice but takes one rank, so 6 has rank 1.
  struct row {
    const char* values;
    std::vector<std::pair<uint64_t, uint64_t>> member_rank;  // (member, rank)
  } rows[] = {
      {"a = 0, b = 1, c = 2", {{0, 0}, {2, 2}}},
      {"a = 1, b = 2, c = 3, d = 10", {{1, 0}, {3, 2}, {10, 3}}},
      {"a = -2, b = -1, c = 5", {{uint64_t(-2), 0}, {uint64_t(-1), 1}, {5, 2}}},
      {"a = 4, b = 4, c = 6", {{4, 0}, {6, 1}}},
  };
  for (const row& r : rows) {
    lowered p(std::string("enum e: i32 { ") + r.values + " }\ndef main(): void {}\n", {}, false);
    ASSERT_EQ(p.notes(), "") << r.values;
    lowerer& lw = *p.lw;
    uint32_t d = p.decl("e");
    lw.checker.resolve(d);
    uint32_t e_type = lw.checker.decl_type(d);
    // Members travel as 64-bit words although the enum is `i32`, so a negative member is passed
    // sign-extended: -2 goes in as 2^64 - 2 and must come back the same.
    uint32_t params[1] = {bt::int64};
    uint32_t type = lw.checker.function_type(bt::int64, params, false);
    uint32_t rank = lw.add_function("rank", lw.signature_of(type));
    uint32_t member = lw.add_function("member", lw.signature_of(type));
    // Both functions have the same shape, one parameter and one result; only the conversion
    // between them differs.
    for (uint32_t id : {rank, member}) {
      emitter e = emitter::new_(lw, id);
      uint32_t cursor = 0;
      uint32_t v = e.build.param(cursor);
      uint32_t out[1] = {id == rank ? e.member_rank(v, e_type) : e.member_of_rank(v, e_type)};
      e.build.ret(out);
      e.finish();
      lw.program.functions[id].lowered = lw.program.functions[id].finished = true;
    }
    machine::interpreter m = machine::interpreter::new_(lw, {});
    // Each pair is tried in both directions, so the two conversions must be inverses of each
    // other.
    for (auto [value, place] : r.member_rank) {
      uint64_t a[1] = {value}, b[1] = {place};
      ASSERT_EQ(m.invoke(rank, a), halt::none);
      EXPECT_EQ(m.results[0], place) << r.values << ": rank of " << int64_t(value);
      ASSERT_EQ(m.invoke(member, b), halt::none);
      EXPECT_EQ(m.results[0], value) << r.values << ": member of rank " << place;
    }
  }
}

}  // namespace
}  // namespace compiler::emitter_test

namespace compiler::emitter_test {
namespace {

TEST(Loops, ForOverElementsChecksNoBounds) {
  lowered p(
      "def f(a: i64[3], s: i64): i64 {\n"
      "  var t: i64 = a[0] - a[0];\n"
      "  if s < 0 { t = t + s; }\n"
      "  for x in a { t = t + x; }\n"
      "  return t;\n"
      "}\n"
      "def g(): i64 { var b: i64[3]; b[0] = 1; b[1] = 2; b[2] = 3; return f(b, 0); }\n"
      "def main(): void {}\n",
      lowering{.everything = true}, false);
  // This call also compiles the program, which is why `g` can be run right after it.
  stand_in(p).lower_summing("a");
  EXPECT_EQ(p.run("g", {}).value, 6u);
  // The counter stays below the count inside the pass: no check.
  std::string code = p.code("f");
  // The search covers all of `f`, so the constant index in `a[0]` must not emit a check either.
  EXPECT_EQ(code.find("check"), std::string::npos) << code;
  EXPECT_NE(code.find("ltu"), std::string::npos) << code;
}

TEST(Loops, ForOverAViewReadsItsLengthOnce) {
  lowered p(
      "def f(a: span<i64>, s: i64): i64 {\n"
      "  var t: i64 = 0;\n"
      "  val b: span<i64> = a;\n"
      "  if s < 0 { t = t + s; }\n"
      "  for x in a { t = t + x; }\n"
      "  return t;\n"
      "}\n"
      "def main(): void {}\n",
      lowering{.everything = true}, false);
  // A span is reached through its address, with the data pointer at offset 0 and the length at 8.
  // In the expected lines v11 is the counter's start and v8 the sum so far; the head b3 compares
  // against v10, which was loaded before the jump.
  stand_in(p).lower_summing("a");
  // The data and the length are loaded before the loop, once, and the
  // counter is compared with that length.
  std::string code = p.code("f");
  EXPECT_EQ(lines_from(code, "load.i64 v0\n", 6),
            "  v9 = load.i64 v0\n  v10 = load.i64 v0+8\n  v11 = iconst 0\n  jump b3(v11, v8)\n"
            "b3(v12: i64, v13: i64):\n  v14 = ltu v12, v10\n")
      << code;
  EXPECT_EQ(code.find("check"), std::string::npos) << code;
}

TEST(Loops, ForOverAnIteratorCallsNextUntilItGivesNone) {
  lowered p(
      "union opt { var none: bool; var some: i64; }\n"
      "struct counter { var at: i64; var end: i64; }\n"
      "def counter::next(&mut this): opt {\n"
      "  var r: opt;\n"
      "  if this.at < this.end { r.some = this.at; this.at = this.at + 1; } else { r.none = true; }\n"
      "  return r;\n"
      "}\n"
      "def f(c: counter): i64 {\n"
      "  var t: i64 = 0;\n"
      "  var k: counter = c;\n"
      "  if k.at < 0 { t = t + t; }\n"
      "  for x in k { t = t + x; }\n"
      "  return t;\n"
      "}\n"
      "def g(): i64 { var c: counter; c.at = 2; c.end = 5; return f(c); }\n"
      "def main(): void {}\n",
      lowering{.everything = true}, false);
  stand_in(p).lower_summing("k");
  // The elements are 2, 3 and 4, which add up to 9; the fourth call of `next` finds `at` equal to
  // `end` and gives `none`.
  EXPECT_EQ(p.run("g", {}).value, 9u);
}

TEST(Loops, ForConstLowersItsBodyOncePerCase) {
  lowered p(
      "def f(n: i64): i64 {\n"
      "  var t: i64 = 0;\n"
      "  if n < 0 { t = t + n; }\n"
      "  for const x in 10..13 { t = t + x; }\n"
      "  return t;\n"
      "}\n"
      "def main(): void {}\n",
      lowering{.everything = true}, false);
  // The checker makes one table per value, within the file's, each covering
  // the variable through the body.
  ASSERT_EQ(p.notes(), "");
  p.lw->compile();
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  // n = 1 skips the `if`, leaving 10 + 11 + 12 = 33; the upper bound 13 is excluded.
  EXPECT_EQ(p.run("f", {1}).value, 33u);
  // No loop: the cases follow one another.
  std::string code = p.code("f");
  // A loop head would carry `t` as a block parameter and so be entered by a jump with arguments.
  EXPECT_EQ(code.find("jump b1("), std::string::npos) << code;
  EXPECT_NE(code.find("iconst 12"), std::string::npos) << code;
}

TEST(Loops, BreakClosesThePassAndTheIteratorClosesOnceAtTheExit) {
  lowered p(
      "struct file: owning { var fd: i64; }\n"
      "def file::close(&mut this): void { this.fd = 0; }\n"
      "def open(n: i64): file { var f: file; f.fd = n; return f; }\n"
      "union opt { var none: bool; var some: file; }\n"
      "struct source: owning { var left: i64; }\n"
      "def source::close(&mut this): void { this.left = 0; }\n"
      "def source::next(&mut this): opt {\n"
      "  var r: opt;\n"
      "  if this.left > 0 { r.some = open(this.left); this.left = this.left - 1; }\n"
      "  else { r.none = true; }\n"
      "  return r;\n"
      "}\n"
      "def make(n: i64): source { var s: source; s.left = n; return s; }\n"
      "def f(n: i64): i64 {\n"
      "  var t: i64 = 0;\n"
      "  val k: source = make(n);\n"
      "  if t > 1 { t = t + 1; }\n"
      "  for x in make(n) { if t > 1 { break; } t = t + 1; }\n"
      "  return t;\n"
      "}\n"
      "def main(): void {}\n",
      lowering{.everything = true}, false);
  ASSERT_EQ(p.notes(), "");
  stand_in s(p);
  checked& q = p.lw->checker;
  uint32_t loop = p.nodes(nk::for_stmt).at(0);
  std::vector<uint32_t> calls = p.nodes(nk::call), ifs = p.nodes(nk::if_stmt);
  std::vector<uint32_t> sums = s.assigns_to("t");
  // The nodes are picked from the end of each list: the last two calls are both `make(n)`, the
  // first for `k` and the second in the loop. The checked one outside the loop lends its results
  // to the loop's, and the last two `if`s and assignments pair up the same way below. Another
  // call, `if` or assignment to `t` added after these would shift the picks.
  s.same(calls.at(calls.size() - 2), q.record(loop, ri::for_stmt::low));
  s.typed(q.record(loop, ri::for_stmt::item), q.decl_type(p.decl("file")));
  s.same(q.left_of(ifs.at(ifs.size() - 2)), q.left_of(ifs.back()));
  s.same(sums.at(sums.size() - 2), sums.back());
  p.lw->compile();
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  // With 5 elements the third pass finds t = 2 and breaks; with 1 the iterator runs out after a
  // single pass.
  EXPECT_EQ(p.run("f", {5}).value, 2u);
  EXPECT_EQ(p.run("f", {1}).value, 1u);
  auto calls_of = [&](std::string_view name) {
    const function* found = p.find(name);
    if (found == nullptr) return size_t(0);
    // The index is the function's distance from the start of the program's list. The opening
    // parenthesis keeps f1 from also matching f10.
    std::string call = "call f" + std::to_string(found - p.lw->program.functions.data()) + "(";
    std::string code = p.code("f");
    size_t n = 0;
    for (size_t at = code.find(call); at != std::string::npos; at = code.find(call, at + 1)) ++n;
    return n;
  };
  // The element at the end of the pass and before `break`; the iterator
  // once after the loop, and `k` at the end.
  EXPECT_EQ(calls_of("file::close"), 2u) << p.code("f");
  // As call sites are counted, the loop's own iterator accounts for one and `k` for the other; a
  // close placed inside the pass would raise the number.
  EXPECT_EQ(calls_of("source::close"), 2u) << p.code("f");
}

}  // namespace
}  // namespace compiler::emitter_test
