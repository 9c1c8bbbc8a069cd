// Dispatch lists, vtables and retraits: the slot order of a trait's
// methods, the function each slot of a vtable holds by the rule that
// fills it, and the retrait tables.
#include "fixture.h"

namespace compiler::emitter_test {
namespace {

uint32_t type_of(lowered& p, std::string_view name) {
  uint32_t d = p.decl(name);
  p.lw->checker.resolve(d);
  return p.lw->checker.decl_type(d);
}

std::string names_of(lowered& p, std::span<const uint32_t> functions) {
  std::string out;
  for (uint32_t f : functions) {
    if (!out.empty()) out += ", ";
    out += f == no_id ? "-" : p.lw->program.functions[f].name;
  }
  return out;
}

TEST(Dispatch, EachSlotByTheRuleThatFillsIt) {
  lowered p(
      "trait base { def hello(&this): i64 { return 1; } }\n"
      "trait named: base { def name(&this): i64; def twice(&this): i64 { return 2; } def bare(&this): i64; }\n"
      "trait other { def hello(&this): i64; def name(&this): i64; }\n"
      "trait adds { def add(&this, o: &i64): i64; }\n"
      "struct a: named, other { var n: i64; }\n"
      "def a::name(&this): i64 { return this.n; }\n"
      "def a::bare(&this): i64;\n"
      "def main(): void {}\n",
      {}, false);
  lowerer& lw = *p.lw;
  uint32_t t = type_of(p, "a");
  uint32_t named = lw.vtable_of(t, type_of(p, "named"));
  const vtable& v = lw.program.vtables[named];
  // The composed trait's method first, by (b): a default the type leaves
  // alone; then (a) the type's own methods, with or without a body, and (b)
  // again.
  EXPECT_EQ(names_of(p, v.functions), "base::hello, a::name, named::twice, a::bare");
  // The default of the composed trait belongs to the type's vtable for
  // that trait; every other slot to this one.
  uint32_t base = lw.vtable_of(t, type_of(p, "base"));
  EXPECT_EQ(v.owners, (std::vector<uint32_t>{base, named, named, named}));
  EXPECT_EQ(lw.vtable_of(t, type_of(p, "named")), named);
  // (c): the member found for `other::hello` is the default of `base`.
  uint32_t other = lw.vtable_of(t, type_of(p, "other"));
  EXPECT_EQ(names_of(p, lw.program.vtables[other].functions), "base::hello, a::name");
  EXPECT_EQ(lw.program.vtables[other].owners, (std::vector<uint32_t>{other, other}));
  // (e): a builtin type fills a slot with its builtin method, one function
  // per type and name however many vtables ask.
  uint32_t adds = type_of(p, "adds");
  uint32_t numbers = lw.vtable_of(bt::int64, adds);
  ASSERT_EQ(lw.program.vtables[numbers].functions.size(), 1u);
  uint32_t add = lw.program.vtables[numbers].functions[0];
  ASSERT_NE(add, no_id);
  EXPECT_EQ(lw.program.functions[add].builtin, uint32_t(word::add));
  EXPECT_EQ(lw.builtin_function(bt::int64, word::add, lw.checker.builtin_method(bt::int64, word::add)), add);
  lw.drain();
  p.verify_all();
}

TEST(Dispatch, ASlotNoFunctionFillsIsEmpty) {
  // (d): the member found is the trait's own, without a body.
  lowered p(
      "trait named { def name(&this): i64; def bare(&this): i64; }\n"
      "struct a: named { var n: i64; }\n"
      "def a::name(&this): i64 { return this.n; }\n"
      "def main(): void {}\n",
      {}, false);
  EXPECT_NE(p.notes().find("no `bare`"), std::string::npos);
  uint32_t v = p.lw->vtable_of(type_of(p, "a"), type_of(p, "named"));
  EXPECT_EQ(names_of(p, p.lw->program.vtables[v].functions), "a::name, -");
}

TEST(Dispatch, RetraitsListEveryVtable) {
  lowered p(
      "trait base { def hello(&this): i64; }\n"
      "trait named: base { def name(&this): i64; }\n"
      "trait lone { def alone(&this): i64; }\n"
      "struct a: named { var n: i64; }\n"
      "def a::name(&this): i64 { return this.n; }\n"
      "def a::hello(&this): i64 { return 1; }\n"
      "struct b: named { var n: i64; }\n"
      "def b::name(&this): i64 { return 2; }\n"
      "def b::hello(&this): i64 { return 3; }\n"
      "def main(): void {}\n",
      {}, false);
  ASSERT_EQ(p.notes(), "");
  lowerer& lw = *p.lw;
  uint32_t named = type_of(p, "named"), base = type_of(p, "base");
  uint32_t va = lw.vtable_of(type_of(p, "a"), named);
  uint32_t vb = lw.vtable_of(type_of(p, "b"), named);
  uint32_t up = lw.retrait_of(named, base);
  uint32_t none = lw.retrait_of(type_of(p, "lone"), base);
  EXPECT_EQ(lw.retrait_of(named, base), up);
  size_t before = lw.program.vtables.size();
  lw.fill_retraits();
  // The vtables of `base` that a conversion can need are made; every list
  // is as long as the vtable list, 0 for vtables of other traits.
  EXPECT_EQ(lw.program.vtables.size(), before + 2);
  for (const retrait& r : lw.program.retraits) EXPECT_EQ(r.vtables.size(), lw.program.vtables.size());
  const std::vector<uint32_t>& list = lw.program.retraits[up].vtables;
  EXPECT_EQ(list[va], lw.vtable_of(type_of(p, "a"), base));
  EXPECT_EQ(list[vb], lw.vtable_of(type_of(p, "b"), base));
  EXPECT_EQ(list[list.size() - 1], 0u);
  EXPECT_EQ(lw.program.retraits[none].vtables, std::vector<uint32_t>(lw.program.vtables.size(), 0));
}

TEST(Dispatch, OverloadsAndAliases) {
  lowered p(
      "trait sized { def size(&mut this, k: i64): i64; }\n"
      "struct a: sized { var n: i64; }\n"
      "def a::size(&this): i64 { return 1; }\n"
      "def a::size(&this, k: i64): i64 { return 2; }\n"
      "def a::size(&mut this, k: i64): i64 { return 3; }\n"
      "type also = a;\n"
      "def main(): void {}\n",
      {}, false);
  ASSERT_EQ(p.notes(), "");
  lowerer& lw = *p.lw;
  uint32_t t = type_of(p, "a"), sized = type_of(p, "sized");
  // The overload with the trait method's parameter count and `mut this`.
  uint32_t v = lw.vtable_of(t, sized);
  ASSERT_EQ(lw.program.vtables[v].functions.size(), 1u);
  uint32_t chosen = lw.program.vtables[v].functions[0];
  ASSERT_NE(chosen, no_id);
  EXPECT_TRUE(lw.checker.decl_has(lw.program.functions[chosen].decl, df::mut_this));
  EXPECT_EQ(lw.checker.part_count(lw.checker.unalias(lw.checker.decl_type(lw.program.functions[chosen].decl))), 2u);
  // Through an alias: a vtable of its own, with the same slots.
  uint32_t also = lw.checker.decl_type(p.decl("also"));
  uint32_t w = lw.vtable_of(also, sized);
  EXPECT_NE(w, v);
  EXPECT_EQ(lw.program.vtables[w].functions, lw.program.vtables[v].functions);
  EXPECT_EQ(lw.program.vtables[w].layout, lw.program.vtables[v].layout);
}

TEST(Dispatch, GenericTypesFillSlotsWithInstances) {
  lowered p(
      "trait shape { def area(&this): i64; }\n"
      "trait sized<T> { def n(&this): T; def both(&this): T { return this.n(); } }\n"
      "struct sq<T>: shape, sized<T> { var side: T; }\n"
      "def sq<T>::area(&this): i64 { return size_of::<T>() as i64; }\n"
      "def sq<T>::n(&this): T { return this.side; }\n"
      "type small = sq<u8>;\n"
      "def main(): void {}\n",
      {}, false);
  ASSERT_EQ(p.notes(), "");
  lowerer& lw = *p.lw;
  uint32_t t = lw.checker.unalias(type_of(p, "small"));
  uint32_t shape = type_of(p, "shape");
  // Nothing checked asked for these instances: the slots make them, and
  // lowering checks their bodies.
  const vtable v = lw.program.vtables[lw.vtable_of(t, shape)];
  EXPECT_EQ(names_of(p, v.functions), "sq<u8>::area");
  uint32_t sized = lw.program.vtables[lw.vtable_of(t, lw.checker.implemented(t, p.decl("sized")))].functions[1];
  EXPECT_EQ(names_of(p, std::vector<uint32_t>{sized}), "sized<u8>::both");
  uint32_t area = v.functions[0];
  EXPECT_NE(lw.program.functions[area].instance, 0u);
  lw.drain();
  EXPECT_NE(lw.checker.instance_table(lw.program.functions[area].instance), 0u);
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  EXPECT_EQ(p.run("sq<u8>::area", {0}).value, 1u);
  // A receiver whose arguments are still open has no instance to call, and
  // the generic body is not lowered in its place unsaid.
  lw.method_target(p.decl("area", 1), type_of(p, "sq"));
  EXPECT_EQ(p.problems(), "sq::area: The method is generic, and no instance of it is made for `sq<T>`.\n");
}

}  // namespace
}  // namespace compiler::emitter_test
