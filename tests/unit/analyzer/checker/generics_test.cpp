// Generic instances: the bounds of unification, the order in which soft and
// hard facts bind, the limits of the instance table, and substitution into
// lengths of fixed arrays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/checker/generics/generics.h"
#include "analyzer/checker/knowns/knowns.h"
#include "convert_fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

// Wraps a program that must check without notes, so that notes read later come from the calls the
// test makes itself. Its helpers start an inference by a function's name and print what each
// parameter was bound to.
struct generic_program : with_core {
  explicit generic_program(std::string_view text) : with_core(text) { EXPECT_EQ(messages(), ""); }
  // Gives a fresh state at each call, so bindings made for one case can't reach the next.
  inferred state_of(std::string_view name) { return begin_inference(c, decl(name), 0, {}); }
  u32 param(std::string_view name) { return c.decls.types[decl(name)]; }
  // Wraps `t` in `n` read-only pointers, to build types of a chosen depth; with `n` 0 the type
  // comes back as it is.
  u32 pointers(u32 t, u32 n) {
    for (u32 i = 0; i < n; ++i) t = c.types.pointer(t, false);
    return t;
  }
  // Lists the bindings in the order the parameters are declared, with "-" for one still unbound,
  // as in "-, s5, s4".
  std::string bound_text(const inferred& s) {
    std::string out;
    for (u32 b : s.binds) {
      if (!out.empty()) out += ", ";
      out += b == unbound_bind ? "-" : text(b);
    }
    return out;
  }
};

}  // namespace

// With 16 pointers on both sides `T` meets `i32` at depth 16 and is bound. With 17 it would be at
// depth 17, where unification gives up and leaves it unbound without a note.
TEST(Generics, UnificationStopsPastItsDepth) {
  generic_program p("def f<T>(x: T): void {}\n");
  // Each pointer level is one level deeper; depths 0 to 16 are matched.
  const struct {
    u32 levels;
    const char* bound;
  } cases[] = {{0, "i32"}, {16, "i32"}, {17, "-"}};
  for (const auto& k : cases) {
    inferred s = p.state_of("f");
    unify(p.c, p.pointers(p.param("T"), k.levels), p.pointers(bt::int32, k.levels), s, 0);
    EXPECT_EQ(p.bound_text(s), k.bound) << k.levels;
  }
}

// The starting depth is passed in directly instead of nesting traits that far. `s` doesn't name
// `holds`; its `get` returning `i32` is enough to bind `X`, and through it `T`.
TEST(Generics, TraitMatchingStopsPastItsDepth) {
  generic_program p(
      "trait holds<X> { def get(&this): X; }\n"
      "struct s {}\n"
      "def s::get(&this): i32 { return 1; }\n"
      "def f<T>(x: T): void {}\n");
  u32 bound = p.c.types.named(p.decl("holds"), std::vector<u32>{p.param("T")});
  for (u32 depth : {0u, 8u, 9u}) {
    inferred s = p.state_of("f");
    unify_trait(p.c, bound, p.type_of("s"), s, depth);
    EXPECT_EQ(p.bound_text(s), depth <= trait_depth ? "i32" : "-") << depth;
  }
}

// Binding `A` to `s0` lets `A: holds<B>` give `B`, that gives `C`, and so on, one step a pass.
// `five` needs five passes and is completed; `six` would need a sixth to reach `G`, which stays
// unbound.
TEST(Generics, BoundsBindOneParameterPerPassForFivePasses) {
  // Written last to first, so that each pass binds only the next one.
  generic_program p(
      "trait holds<X> { def get(&this): X; }\n"
      "struct s0 {} struct s1 {} struct s2 {} struct s3 {} struct s4 {} struct s5 {} struct s6 {}\n"
      "def s0::get(&this): s1 { return s1{}; }\n"
      "def s1::get(&this): s2 { return s2{}; }\n"
      "def s2::get(&this): s3 { return s3{}; }\n"
      "def s3::get(&this): s4 { return s4{}; }\n"
      "def s4::get(&this): s5 { return s5{}; }\n"
      "def s5::get(&this): s6 { return s6{}; }\n"
      "def five<F, E, D, C, B, A>(a: A): void where A: holds<B> where B: holds<C> where C: holds<D> "
      "where D: holds<E> where E: holds<F> {}\n"
      "def six<G, F, E, D, C, B, A>(a: A): void where A: holds<B> where B: holds<C> where C: holds<D> "
      "where D: holds<E> where E: holds<F> where F: holds<G> {}\n");
  inferred five = p.state_of("five");
  // The parameters are declared in reverse, so `back()` is `A`, the start of the chain and the one
  // type known at first.
  bind_param(p.c, five.params.back(), p.type_of("s0"), five);
  unify_bounds(p.c, five, 0);
  EXPECT_EQ(p.bound_text(five), "s5, s4, s3, s2, s1, s0");
  inferred six = p.state_of("six");
  bind_param(p.c, six.params.back(), p.type_of("s0"), six);
  unify_bounds(p.c, six, 0);
  EXPECT_EQ(p.bound_text(six), "-, s5, s4, s3, s2, s1, s0");
}

// A type from an untyped constant can still be replaced: by a wider constant, as an integer by a
// float in either order, or by a concrete type such as `f32`. A concrete binding stays, so `i32`
// followed by `i64` is still `i32`.
TEST(Generics, UntypedConstantsBindSoftly) {
  generic_program p("def f<T>(a: T, b: T): void {}\n");
  const struct {
    u32 first, second;
    const char* bound;
  } cases[] = {
      {bt::untyped_int, bt::untyped_float, "float"},
      {bt::untyped_float, bt::untyped_int, "float"},
      {bt::untyped_int, bt::float32, "f32"},
      {bt::float32, bt::untyped_float, "f32"},
      {bt::int32, bt::int64, "i32"},
  };
  for (const auto& k : cases) {
    inferred s = p.state_of("f");
    unify(p.c, p.param("T"), k.first, s, 0);
    unify(p.c, p.param("T"), k.second, s, 0);
    EXPECT_EQ(p.bound_text(s), k.bound) << p.text(k.first) << " then " << p.text(k.second);
  }
}

// Fills the table to `instance_limit` with arrays of different lengths, which are different types
// and so make different instances. Numbers start at 1, since 0 is the answer for a refused
// instance.
TEST(Generics, TheInstanceTableIsBounded) {
  generic_program p("def f<T>(x: T): void {}\n");
  u32 f = p.decl("f");
  p.c.use_table(p.c.units[0].table);
  u32 node = p.c.decls.nodes[f];
  u32 first = 0;
  for (u32 n = 0; n < instance_limit; ++n) {
    u32 arg = p.c.types.fixed(bt::int32, n);
    u32 id = instance_of(p.c, f, {&arg, 1}, node);
    // An assertion, so that a wrong number ends the test at once instead of failing again in each
    // later round.
    ASSERT_EQ(id, n + 1);
    if (n == 0) first = id;
  }
  u32 next = p.c.types.fixed(bt::int32, instance_limit);
  EXPECT_EQ(instance_of(p.c, f, {&next, 1}, node), 0u);
  EXPECT_EQ(p.messages(), "1 limit: The program makes more instances of generics than the checker allows.\n");
  u32 again = p.c.types.fixed(bt::int32, 0);
  // A full table still answers for instances it holds; only new ones are refused.
  EXPECT_EQ(instance_of(p.c, f, {&again, 1}, node), first);
  // Neither the refused request nor the repeated one was queued, so there is one want for each
  // instance made.
  EXPECT_EQ(p.c.generics.wants.size(), instance_limit);
}

TEST(Generics, ArgumentsNestAtMost32DeepAndListAtMost1024Types) {
  generic_program p("def f<T>(x: T): void {}\n");
  u32 f = p.decl("f");
  p.c.use_table(p.c.units[0].table);
  // The pack is depth 0, so its argument starts at 1.
  u32 deepest = p.pointers(bt::int32, 31);
  // The pack is 0, the outermost pointer 1, the 31st pointer 31, and the `i32` within it 32. One
  // more pointer gives 33 and is refused below.
  EXPECT_EQ(nesting(p.c, p.c.types.pack({&deepest, 1}), 0), 32u);
  EXPECT_NE(instance_of(p.c, f, {&deepest, 1}, p.c.decls.nodes[f]), 0u);
  u32 deeper = p.pointers(bt::int32, 32);
  EXPECT_EQ(instance_of(p.c, f, {&deeper, 1}, p.c.decls.nodes[f]), 0u);
  EXPECT_EQ(p.messages(),
            "1 limit: The type arguments nest too deeply, as a generic instantiating itself with ever larger types "
            "does.\n");
  // A pack growing by one with each instance stops at the longest list.
  std::vector<u32> list(width_limit, bt::int32);
  u32 longest = p.c.types.pack(list);
  EXPECT_NE(instance_of(p.c, f, {&longest, 1}, p.c.decls.nodes[f]), 0u);
  list.push_back(bt::int32);
  u32 longer = p.c.types.pack(list);
  // The list is one type longer than `width_limit`. Its nesting is shallow, so this refusal comes
  // from the width alone and has a note of its own.
  EXPECT_EQ(instance_of(p.c, f, {&longer, 1}, p.c.decls.nodes[f]), 0u);
  EXPECT_EQ(p.messages(),
            "1 limit: The type arguments hold too many types in one list, as a generic instantiating itself with "
            "ever longer packs does.\n");
  // An open argument makes nothing and says nothing.
  u32 open = p.param("T");
  EXPECT_EQ(instance_of(p.c, f, {&open, 1}, p.c.decls.nodes[f]), 0u);
  EXPECT_EQ(p.messages(), "");
}

TEST(Generics, SubstitutedLengthsStayWithinTheLongestArray) {
  generic_program p(
      "def twice<const N: u64>(x: &u8[N * 2]): void {}\n"
      "def less<const N: i64>(x: &u8[N - 5]): void {}\n");
  // Puts `value` in place of `N` in the function's first parameter and returns the resulting type
  // as text. The counter of refused lengths is compared before and after, which separates a length
  // out of range from another failure.
  auto length_of = [&](std::string_view fn, u32 nth, u32 type, i64 value) {
    u32 t = p.c.types.part_at(p.type_of(fn), 0);
    // A constant is stored as a magnitude and a sign, so -3 becomes 3 with `negative` set. It is
    // then wrapped as a type, because type and constant arguments are passed in the same list.
    u32 v = known_type(p.c, known_number(p.c, constant{static_cast<u64>(value < 0 ? -value : value), value < 0, false}, type));
    // Both functions name their parameter `N`, so `nth` 1 selects the one belonging to `less`.
    u32 n = decl_named(p.c, "N", nth);
    u64 refused = p.c.generics.lengths_refused;
    u32 r = substitute(p.c, t, {&n, 1}, {&v, 1});
    std::string out = r == 0 ? "error" : p.text(r);
    if (p.c.generics.lengths_refused != refused) out += " (refused)";
    return out;
  };
  // 3 * 2 is 6. Doubling 8388608 gives 16777216, which is accepted, and doubling 10000000 gives
  // 20000000, which is not. For `less`, 5 - 5 makes an empty array, which is allowed, while 2 - 5
  // is negative and refused.
  EXPECT_EQ(length_of("twice", 0, bt::uint64, 3), "&u8[6]");
  EXPECT_EQ(length_of("twice", 0, bt::uint64, 8388608), "&u8[16777216]");
  EXPECT_EQ(length_of("twice", 0, bt::uint64, 10000000), "error (refused)");
  EXPECT_EQ(length_of("less", 1, bt::int64, 5), "&u8[0]");
  EXPECT_EQ(length_of("less", 1, bt::int64, 2), "error (refused)");
  // What mentions no parameter is itself.
  u32 plain = p.c.types.reference(bt::int32, false);
  u32 n = p.decl("N");
  EXPECT_EQ(substitute(p.c, plain, {&n, 1}, {&plain, 1}), plain);
}

// `wide` takes an `i64` and `exact` an `i32`, yet `F` becomes `def(i32): bool` for both, taken
// from the bound. Were `F` the type of the function passed, the two calls would make two
// instances.
TEST(Generics, ANamedFunctionForAnInvokableBoundTakesTheBoundsType) {
  std::string core(small_core);
  core += "pub trait invokable<def(Args...): R> { def invoke(&this, args: Args...): R; }\n";
  with_core p(
      "def apply<F>(f: F, x: i32): void where F: invokable<def(i32): bool> {}\n"
      "def wide(x: i64): bool { return true; }\n"
      "def exact(x: i32): bool { return true; }\n"
      "def main(): void { apply(wide, 1); apply(exact, 2); }\n",
      core);
  EXPECT_EQ(p.messages(), "");
  std::vector<std::string> made;
  // Starts at 1 because instance numbers do; entry 0 stands for no instance.
  for (size_t i = 1; i < p.c.generics.instances.size(); ++i) {
    std::string text;
    describe_args(p.c, p.c.generics.instances[i].args, text, 0);
    made.push_back(text);
  }
  // Both calls make the one instance for the bound's function type.
  EXPECT_EQ(made, std::vector<std::string>{"def(i32): bool"});
}

TEST(Generics, KnownsOverAConstantParameterAreComputedOnceItIsGiven) {
  generic_program p("def f<const N: i64>(): void {}\n");
  u32 n = p.decl("N");
  u32 param = constant_known(p.c, p.param("N"));
  // Builds a known that applies `op` to the still open `N`, so there is nothing to compute until
  // `N` is given a value.
  auto over = [&](u8 kind, tk op) {
    known k;
    k.kind = kind;
    k.of = bt::int64;
    k.op = op;
    return p.c.intern_known(k, {&param, 1}, {});
  };
  // Substitutes a number for `N` and prints the outcome. A result such as "-3" shows that the
  // operation was carried out, not just rewritten with the number in it.
  auto given = [&](u32 id, i64 value) {
    u32 arg = known_type(p.c, known_number(p.c, constant{static_cast<u64>(value < 0 ? -value : value), value < 0, false}, bt::int64));
    std::string text;
    describe_known(p.c, known_subst(p.c, {&n, 1}, {&arg, 1}, id), text, 0);
    return text;
  };
  EXPECT_EQ(given(over(kk::unary, tk::minus), 3), "-3");
  EXPECT_EQ(given(over(kk::unary, tk::minus), -3), "3");
  EXPECT_EQ(given(over(kk::unary, tk::bitnot), 0), "-1");
  EXPECT_EQ(given(param, 7), "7");
  // An opaque value is worked out only by checking the instance itself.
  u32 opaque = over(kk::opaque, tk::minus);
  u32 three = known_type(p.c, known_number(p.c, constant{3, false, false}, bt::int64));
  // The same id comes back even though `N` was given, so a caller can't take the result of a
  // substitution to be a number.
  EXPECT_EQ(known_subst(p.c, {&n, 1}, {&three, 1}, opaque), opaque);
}
