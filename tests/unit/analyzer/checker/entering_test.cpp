#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/lookup.h"
#include "analyzer/checker/resolve.h"
#include "fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

struct program : one_file {
  using one_file::one_file;
  checker make() {
    checker c = checked();
    EXPECT_EQ(take_notes(notes), "");
    return c;
  }
};

// What a name is bound to in the current declaration, as a description.
std::string bound_text(checker& c, std::string_view name) {
  u32 b = bound(c, c.nms->intern(name));
  if ((b & binds_type) == 0) return "-";
  return describe_type(c, b & (binds_type - 1));
}

// Enters the declaration with the arguments, reads the bindings of the
// names, and leaves it as a caller does.
std::string entered(checker& c, u32 decl, std::vector<u32> args, std::vector<std::string_view> names) {
  frame saved = c.at;
  enter_decl(c, decl, args.empty() ? 0 : c.types.pack(args));
  std::string out;
  for (std::string_view n : names) out += std::string(n) + "=" + bound_text(c, n) + " ";
  out += "scope=" + (c.at.scope == 0 ? std::string("-") : describe_type(c, c.at.scope));
  unbind_to(c, c.at.marks);
  c.at = saved;
  return out;
}

}  // namespace

TEST(Entering, InstanceArgumentsBindTheParameters) {
  program p(
      "struct box<K, V> { var key: K; var value: V; }\n"
      "def pick<T>(t: T): T { return t; }\n"
      "def box<K, V>::get<U>(&this, u: U): V { return this.value; }\n");
  checker c = p.make();
  u32 box = decl_named(c, "box"), pick = decl_named(c, "pick"), get = decl_named(c, "get");
  ASSERT_TRUE(box && pick && get);
  EXPECT_EQ(entered(c, box, {}, {"K", "V"}), "K=K V=V scope=box<K, V>");
  EXPECT_EQ(entered(c, box, {bt::int32, bt::uint8}, {"K", "V"}), "K=i32 V=u8 scope=box<i32, u8>");
  // Too few arguments leave the rest standing for themselves.
  EXPECT_EQ(entered(c, box, {bt::int32}, {"K", "V"}), "K=i32 V=V scope=box<i32, V>");
  EXPECT_EQ(entered(c, pick, {bt::boolean}, {"T"}), "T=bool scope=-");
  // A member declared through its type's path: the path's parameters first.
  EXPECT_EQ(entered(c, get, {bt::int8, bt::int16, bt::float32}, {"K", "V", "U"}),
            "K=i8 V=i16 U=f32 scope=box<i8, i16>");
  EXPECT_EQ(c.at.decl, 0u);
}

TEST(Entering, TraitMembersBindSelfFromTheArguments) {
  program p(
      "trait plain<A> { def read(&this): A; }\n"
      "trait shaped<A> { def make(&this, other: self): A { return this.pure(); } def pure(&this): A; }\n"
      "trait bare { def one(&this): i32; }\n");
  checker c = p.make();
  u32 read = decl_named(c, "read"), make = decl_named(c, "make"), pure = decl_named(c, "pure"),
      one = decl_named(c, "one");
  ASSERT_TRUE(read && make && pure && one);
  // Without arguments `self` is the trait's own parameter.
  EXPECT_EQ(entered(c, read, {}, {"self", "A"}), "self=self A=A scope=-");
  // With them, `self` is the trait over its arguments.
  EXPECT_EQ(entered(c, read, {bt::int32}, {"self", "A"}), "self=plain<i32> A=i32 scope=-");
  // A default body of a trait that is only a bound is checked for one
  // implementing type: the trait's arguments, then that type.
  EXPECT_EQ(entered(c, make, {bt::int32, bt::float64}, {"self", "A"}), "self=float A=i32 scope=-");
  // Arguments that stop short bind `self` to the error type.
  EXPECT_EQ(entered(c, make, {bt::int32}, {"self", "A"}), "self=? A=i32 scope=-");
  // A member without a body is no default.
  EXPECT_EQ(entered(c, pure, {bt::int32, bt::float64}, {"self", "A"}), "self=shaped<i32> A=i32 scope=-");
  // A trait without parameters binds `self` to itself even with arguments.
  EXPECT_EQ(entered(c, one, {bt::int32}, {"self"}), "self=self scope=-");
}

TEST(Entering, GenericAliasesStandForTheirTargetOverTheArguments) {
  program p(
      "struct pair<A, B> {}\n"
      "type twin<T> = pair<T, T>;\n"
      "type flipped<X, Y> = twin<pair<Y, X>>;\n"
      "trait tr<T> {}\n"
      "type tr_of<T> = tr<T>;\n"
      "var a: twin<i32>;\n"
      "var b: flipped<u8, bool>;\n");
  checker c = p.make();
  u32 a = decl_named(c, "a"), b = decl_named(c, "b");
  ASSERT_TRUE(a && b);
  // The alias type itself is what is written; its chain ends at the target.
  EXPECT_EQ(describe_type(c, c.decls.types[a]), "twin<i32>");
  EXPECT_EQ(describe_type(c, unalias(c, c.decls.types[a])), "pair<i32, i32>");
  EXPECT_EQ(describe_type(c, unalias(c, c.decls.types[b])), "pair<pair<bool, u8>, pair<bool, u8>>");
  // A trait behind a generic alias is still no value's type.
  one_file q("trait tr<T> {}\ntype tr_of<T> = tr<T>;\nvar v: tr_of<i32>;\n");
  q.checked();
  EXPECT_EQ(take_notes(q.notes, &q.src(), placed::line),
            "3 not_type: A trait is no value's type: refer to a value implementing it with `&`, or bound a type "
            "parameter by it.\n");
}

// With every function body in a table of its own, a frame stands in the
// table holding its declaration's signature, and the tables the search from
// the last one found gives are those of the search over all of them, met in
// any order.
TEST(Entering, FramesStandInTheTableOfTheirSignature) {
  std::string text = "struct pair { var a: i64; var b: i64; }\n";
  for (int k = 0; k < 40; ++k) {
    std::string n = std::to_string(k);
    text += "def f" + n + "(a: i64, b: pair): i64 { var s: i64 = a; return s + b.a; }\nvar g" + n + ": i64 = " + n +
            ";\n";
  }
  one_file p(text);
  checker c = p.make();
  c.results.releasing = true;
  check(c);
  EXPECT_EQ(take_notes(p.notes), "");
  ASSERT_GT(c.units[0].segments.size(), 80u);
  const u32 nodes = p.trees[0].node_count();
  std::vector<u32> order;
  for (u32 n = 0; n < nodes; ++n) order.push_back(n);
  for (u32 n = nodes; n-- > 0;) order.push_back(n);
  for (u32 n = 0; n < nodes; ++n) order.push_back(u32((u64(n) * 7919) % nodes));
  order.push_back(nodes);
  for (u32 n : order) ASSERT_EQ(segment_of(c, 0, n), c.file_table_of(0, n)) << n;
  for (int k = 0; k < 40; ++k) {
    u32 f = decl_named(c, "f" + std::to_string(k)), g = decl_named(c, "g" + std::to_string(k));
    ASSERT_TRUE(f && g);
    frame saved = c.at;
    enter_decl(c, f);
    u32 params = c.record(c.decls.nodes[f], ri::function::params);
    for (u32 param : c.run_view(params)) EXPECT_EQ(c.holding(param), c.at.table) << k;
    EXPECT_EQ(c.holding(c.record(c.decls.nodes[f], ri::function::result)), c.at.table) << k;
    unbind_to(c, c.at.marks);
    enter_decl(c, g);
    EXPECT_EQ(c.holding(c.decls.nodes[g]), c.at.table) << k;
    unbind_to(c, c.at.marks);
    c.at = saved;
  }
}
