// Intrinsics lowered by name: enum ranks, sizes, call sites and source
// texts, atomics with their accesses and reach checks, vector lanes with
// their processor needs, and the names no rule takes.
#include "compiler/lanes.h"
#include "fixture.h"

namespace compiler::emitter_test {
namespace {

const char* declared =
    "@intrinsic def rank_of<T>(v: T): u64;\n"
    "@intrinsic def member_at<T>(n: u64): T;\n"
    "@intrinsic def atomic_load<T>(p: *T, order: u32): T;\n"
    "@intrinsic def atomic_store<T>(p: *mut T, v: T, order: u32): void;\n"
    "@intrinsic def atomic_compare_exchange<T>(p: *mut T, expected: T, desired: T, found: *mut T, good: u32, "
    "bad: u32): bool;\n"
    "@intrinsic def atomic_fetch<T, const OP: u32>(p: *mut T, v: T, order: u32): T;\n"
    "@intrinsic def atomic_fence(order: u32): void;\n"
    "@intrinsic def lanes_have<T, const OP: u32, const N: u64>(): bool;\n"
    "@intrinsic def lanes_apply<T, const OP: u32, const N: u64>(to: *mut u8, a: *u8, b: *u8): void;\n"
    "@intrinsic def ones_in(x: u64): u64;\n"
    "@intrinsic def no_such_thing(x: i64): i64;\n"
    "enum E: u32 { a = 1, b = 2, c = 3, d = 10 }\n"
    "enum S { lo = -2, mid = -1, hi = 5 }\n";

struct lowered_with {
  std::unique_ptr<lowered> p;
  std::string body;
};

// The body of `f`, lowered for the backend given.
std::string body_of(std::string_view text, lowering options = {}, std::string_view backend = "vm",
                    std::string_view problems = "") {
  options.everything = true;
  lowered p(std::string(declared) + std::string(text) + "def main(): void {}\n", options, false);
  EXPECT_EQ(p.notes(), "") << text;
  p.c->target.backend = p.c->nms->intern(backend);
  p.lw->compile();
  EXPECT_EQ(p.problems(), problems) << text;
  p.verify_all();
  std::string code = p.code("f");
  size_t at = code.find("b0");
  at = code.find('\n', at);
  return at == std::string::npos ? code : code.substr(at + 1);
}

TEST(Intrinsics, RanksAndMembersOfEnums) {
  lowered p(std::string(declared) +
                "def rank(v: E): u64 { return rank_of::<E>(v); }\n"
                "def member(n: u64): E { return member_at::<E>(n); }\n"
                "def signed_rank(v: S): u64 { return rank_of::<S>(v); }\n"
                "def signed_member(n: u64): S { return member_at::<S>(n); }\n"
                "def main(): void {}\n",
            lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  // Members 1, 2, 3 and 10: two runs, one gap of 6.
  EXPECT_EQ(p.run("rank", {10}).value, 3u);
  EXPECT_EQ(p.run("rank", {2}).value, 1u);
  EXPECT_EQ(p.run("member", {3}).value, 10u);
  EXPECT_EQ(p.run("member", {0}).value, 1u);
  EXPECT_EQ(p.code("rank"),
            "b0(v0: i64):\n  v1 = iconst 1\n  v2 = sub v0, v1\n  v3 = iconst 10\n  v4 = leu v3, v0\n  v5 = iconst 6\n"
            "  v6 = mul v4, v5\n  v7 = sub v2, v6\n  ret v7\n");
  // A signed enum is flipped into unsigned order: -2, -1 and 5 rank 0, 1
  // and 2.
  EXPECT_EQ(p.run("signed_rank", {uint64_t(-2)}).value, 0u);
  EXPECT_EQ(p.run("signed_rank", {5}).value, 2u);
  EXPECT_EQ(p.run("signed_member", {1}).value, uint64_t(-1));
  EXPECT_EQ(p.run("signed_member", {2}).value, 5u);
  // Of a type that is no enum there are no ranks.
  EXPECT_EQ(body_of("def f(x: i32): u64 { return rank_of::<i32>(x); }", {}, "vm",
                    "a.quorel:14:43: `rank_of` and `member_at` count the members of an enum.\n"),
            "  v1 = iconst 0\n  ret v1\n");
}

TEST(Intrinsics, SizesTextsAndTheRest) {
  struct row {
    const char* text;
    const char* code;
  } rows[] = {
      {"struct three { var a: u8; var b: u64; }\ndef f(): u64 { return size_of::<three>() + align_of::<three>(); }",
       "  v0 = iconst 16\n  v1 = iconst 8\n  v2 = add v0, v1\n  ret v2\n"},
      {"def f(x: u64): u64 { return ones_in(x); }", "  v1 = ones v0\n  ret v1\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(body_of(r.text), r.code);
  }
  // A name no rule takes still lowers its arguments first.
  EXPECT_EQ(body_of("def g(): i64 { return 4; }\ndef f(): i64 { return no_such_thing(g()); }", {}, "vm",
                    "a.quorel:15:36: The intrinsic is not lowered.\n"),
            "  v0 = call f2()\n  v1 = iconst 0\n  ret v1\n");
  // Reached as a function, through its value, it has no body to give a
  // zero from: the problem is reported at its declaration.
  lowered p(std::string(declared) + "def f(): i64 { val h := no_such_thing; return h(2); }\ndef main(): void {}\n",
            lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "a.quorel:11:16: The intrinsic is not lowered.\n");
}

TEST(Intrinsics, TargetWordsConditionTextsAndMemory) {
  lowered p(
      "@intrinsic def os(): strview;\n"
      "@intrinsic def backend(): strview;\n"
      "@intrinsic def values_of<T>(x: T): string;\n"
      "@intrinsic def raw_allocate_zeroed(bytes: u64, align: u64): *mut u8;\n"
      "@intrinsic def lanes_held(): bool;\n"
      "def words(): u64 { return os().length * 100 + backend().length * 10 + (lanes_held() ? 1 : 0) as u64; }\n"
      "def texts(a: i64, b: i64): u64 { val t: string = values_of(a + 1 < b); val v: strview = t; return v.length; }\n"
      "def memory(): u64 { val p: *mut u8 = raw_allocate_zeroed(8, 8); val q: *mut u8 = raw_allocate(8, 8); "
      "return p[0] as u64; }\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  // "linux" and "vm"; no vectors are held in the machine.
  EXPECT_EQ(p.run("words", {}).value, 520u);
  // "a + 1 = 4, b = 9".
  EXPECT_EQ(p.run("texts", {3, 9}).value, 16u);

  // The two allocations differ only in whether the memory must be zeroed.
  std::string code = p.code("memory");
  EXPECT_EQ(lines_from(code, "allocate", 1), "  v2 = allocate v0\n") << code;
  EXPECT_EQ(lines_from(code, "v5 = ", 1), "  v5 = allocate v3\n") << code;
  std::vector<uint32_t> zeroed;
  for (const intermediate::inst& i : p.find("memory")->body.insts)
    if (i.kind == op::allocate) zeroed.push_back(i.aux);
  EXPECT_EQ(zeroed, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(p.run("memory", {}).value, 0u);
}

TEST(Intrinsics, CallSitesAndSourceTexts) {
  lowered p(
      "struct site { var path: strview; var line: u64; var column: u64; var signature: strview; var other: u64; }\n"
      "@intrinsic def call_site(): site;\n"
      "@intrinsic def source_of<T>(x: T): strview;\n"
      "def here(at: site = call_site()): u64 { return at.line * 1000 + at.column; }\n"
      "def text(x: i64, said: strview = source_of(x)): u64 { return said.length; }\n"
      "def f(y: i64): u64 {\n"
      "  val own: site = call_site();\n"
      "  return here() * 100000 + own.line * 1000 + own.signature.length * 10 + text(y + 1) + own.other;\n"
      "}\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  // `here()` is at 8:14, its `(`; the direct call on line 7; the signature
  // of `f` is "def f(y: i64): u64", 18 bytes; `y + 1` is 5 bytes written.
  EXPECT_EQ(p.run("f", {0}).value, 8014u * 100000 + 7000 + 180 + 5);
}

TEST(Intrinsics, AtomicsTheirAccessesAndReachChecks) {
  // An unsigned 32-bit load: aux 0, immediate `u32` + 0x100.
  std::string load = body_of("def f(p: *u32): u32 { return atomic_load::<u32>(p, 5); }", lowering{.checks = true});
  EXPECT_EQ(load, "  v1 = iconst 5\n  v2 = iconst 1\n  reach v0, v2, 4\n  v3 = atomic.load.u32.unsigned v0, v1\n  ret v3\n")
      << load;
  EXPECT_NE(body_of("def f(p: *u32): u32 { return atomic_load::<u32>(p, 5); }").find("atomic"), std::string::npos);
  // Without checks or evaluation no reach is made; a fence makes none ever.
  std::string bare = body_of("def f(p: *mut i64): void { atomic_store::<i64>(p, 3, 5); atomic_fence(5); }");
  EXPECT_EQ(bare.find("reach"), std::string::npos) << bare;
  std::string fenced = body_of("def f(): void { atomic_fence(5); }", lowering{.checks = true});
  EXPECT_EQ(fenced, "  v0 = iconst 5\n  atomic.fence.i8 v0\n  ret\n") << fenced;
  // A compare and exchange stores what it found and answers whether that
  // was the value expected.
  lowered p(std::string(declared) +
                "def swap(to: i64): i64 {\n"
                "  var x: i64 = 10; var seen: i64 = 0;\n"
                "  val done: bool = atomic_compare_exchange::<i64>(&mut x as *mut i64, to, 20, &mut seen as *mut i64, "
                "5, 5);\n"
                "  val old: i64 = atomic_fetch::<i64, 4>(&mut x as *mut i64, 1, 5);\n"
                "  return (done ? 1000 : 0) + seen * 100 + old;\n"
                "}\n"
                "def main(): void {}\n",
            lowering{.everything = true, .checks = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  EXPECT_EQ(p.run("swap", {10}).value, 1000u + 1000 + 20);
  EXPECT_EQ(p.run("swap", {7}).value, 1000u + 10);
}

TEST(Intrinsics, LanesAndWhatTheProcessorNeeds) {
  const char* four = "def f(): bool { return lanes_have::<f32, 1, 4>(); }";
  const char* eight = "def f(): bool { return lanes_have::<f32, 1, 8>(); }";
  const char* bytes = "def f(): bool { return lanes_have::<u8, 1, 64>(); }";
  // Four lanes of `f32` need only the baseline; eight need AVX too.
  EXPECT_EQ(body_of(four, {}, "native"), "  v0 = iconst 1\n  ret v0\n");
  EXPECT_EQ(body_of(eight, {}, "native"),
            "  v0 = cpu\n  v1 = iconst 17\n  v2 = band v0, v1\n  v3 = eq v2, v1\n  ret v3\n");
  EXPECT_EQ(body_of(bytes, {}, "native"), "  v0 = iconst 0\n  ret v0\n");
  // The machine and evaluation can do none.
  EXPECT_EQ(body_of(four), "  v0 = iconst 0\n  ret v0\n");
  EXPECT_EQ(body_of(four, lowering{.evaluating = true}, "native"), "  v0 = iconst 0\n  ret v0\n");
  // Doing one: the operands loaded, op `lanes`, the result stored; in the
  // machine it is unreachable and its arguments are not lowered.
  const char* apply = "def f(to: *mut u8, a: *u8, b: *u8): void { lanes_apply::<i32, 1, 4>(to, a, b); }";
  EXPECT_EQ(body_of(apply, {}, "native"),
            "  v3 = load.v128 v1\n  v4 = load.v128 v2\n  v5 = lanes.1.4.16 v3, v4\n  store.v128 v0, v5\n  ret\n");
  EXPECT_EQ(body_of(apply), "  unreachable\n");
}

// Needs that the lane selection's instructions set: a shuffle across 32
// bytes is AVX2 for real lanes too, as is the clamp of f32 lanes to u32 at
// 32 bytes; a lane read out (46, its number in the second byte) is there
// for 32-bit lanes that exist.
TEST(Intrinsics, LaneNeedsMatchTheSelectedInstructions) {
  constexpr uint64_t base = 1, sse41 = 4, avx = 0x10, avx2 = 0x20;
  const struct {
    uint32_t op, kind;
    uint64_t count, need;
  } cases[] = {
      {37, 8, 8, base | sse41 | avx2},          {37, 9, 4, base | sse41 | avx2},
      {37, 4, 8, base | sse41 | avx2},          {38 | 5 << 8, 8, 8, base | avx | avx2},
      {38 | 4 << 8, 8, 8, base | avx},          {38 | 5 << 8, 8, 4, base},
      {46 | 3 << 8, 4, 4, base},                {46 | 7 << 8, 5, 8, base | avx},
      {46 | 4 << 8, 4, 4, lanes_impossible},    {46 | 1 << 8, 2, 8, lanes_impossible},
      {46, 8, 16, lanes_impossible},            {46 | 2 << 8, 8, 4, base},
  };
  for (const auto& c : cases) EXPECT_EQ(lanes_need(c.op, c.kind, c.count), c.need) << c.op << " " << c.kind << " " << c.count;
}

}  // namespace
}  // namespace compiler::emitter_test
