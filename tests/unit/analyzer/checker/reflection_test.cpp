#include <gtest/gtest.h>

#include <string>

#include "analyzer/checker/describe.h"
#include "analyzer/checker/reflection/reflection.h"
#include "statements_fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

constexpr const char* reflecting_core =
    "module core;\n"
    "pub struct declaration { pub var id: u64; }\n"
    "pub struct span<T> { var at: u64; }\n"
    "@intrinsic pub def declarations(): span<declaration>;\n"
    "@intrinsic pub def decl_of<T>(): declaration;\n"
    "@intrinsic pub def members_of(d: declaration): span<declaration>;\n"
    "@intrinsic pub def owner_of(d: declaration): declaration;\n"
    "@intrinsic pub def attributes_of(d: declaration): span<declaration>;\n"
    "@intrinsic pub def attached<T>(d: declaration): span<T>;\n"
    "@intrinsic pub def value_of(d: declaration): void;\n"
    "@intrinsic pub def params_of(d: declaration): span<declaration>;\n";

// One descriptor as "name", "name#2" for a parameter, "name in box<int>"
// seen through an owner.
std::string desc_text(checker& c, u32 id) {
  const desc& d = c.reflection.descs[id];
  std::string out(c.decl_text(d.decl));
  if (d.param != 0) out += "#" + std::to_string(d.param);
  if (d.owner != 0) out += " in " + describe_type(c, d.owner);
  return out;
}

// Every reflected value recorded in the function's own table, in node
// order, one per line as "one: point" or "list: x, y".
std::string reflected_in(body_program& p, const char* function) {
  checker& c = p.c;
  frame saved = c.at;
  enter_decl(c, p.function(function));
  u32 node = c.decls.nodes[p.function(function)];
  std::string out;
  for (u32 n = 1; n <= node; ++n) {
    u32 run = reflected_at(c, n);
    if (run == no_run || c.kind_of(n) != nk::call) continue;
    out += reflected_kind(c, run) == rk::one ? "one:" : "list:";
    const char* sep = " ";
    for (u32 id : reflected_items(c, run)) {
      out += sep + desc_text(c, id);
      sep = ", ";
    }
    out += '\n';
  }
  c.at = saved;
  return out;
}

}  // namespace

TEST(Reflection, CallsRecordTheirDescriptors) {
  body_program p(
      "pub struct point { pub var x: i32; var y: i64; }\n"
      "pub def point::moved(&this): point { return this; }\n"
      "pub struct box<T> { pub var v: T; }\n"
      "pub def add(a: i32, b: bool): i64 { return 0; }\n"
      "def f(): void {\n"
      "  val a := members_of(decl_of::<point>());\n"
      "  val b := members_of(decl_of::<box<i32>>());\n"
      "  val c := params_of(decl_of::<point>());\n"
      "  val d := owner_of(decl_of::<point>());\n"
      "}\n",
      reflecting_core);
  EXPECT_EQ(p.notes_of("f"), "");
  EXPECT_EQ(reflected_in(p, "f"),
            "one: point\nlist: x, y, moved\n"
            "one: box in box<i32>\nlist: v in box<i32>\n"
            "one: point\nlist:\n"
            "one: point\n");
}

TEST(Reflection, DescriptorsAreMadeOncePerOwner) {
  body_program p(
      "pub struct box<T> { pub var v: T; }\n"
      "def f(): void {\n"
      "  val a := decl_of::<box<i32>>();\n"
      "  val b := decl_of::<box<i32>>();\n"
      "  val c := decl_of::<box<i64>>();\n"
      "}\n",
      reflecting_core);
  EXPECT_EQ(p.notes_of("f"), "");
  u32 box = decl_named(p.c, "box");
  u32 first = describe_owned(p.c, box, 0, p.c.types.named(box, std::vector<u32>{bt::int32}));
  u32 second = describe_owned(p.c, box, 0, p.c.types.named(box, std::vector<u32>{bt::int64}));
  EXPECT_NE(first, second);
  // The newer one chains to the older through `next`.
  EXPECT_EQ(p.c.reflection.descs[second].next, first);
  EXPECT_EQ(reflected_in(p, "f"), "one: box in box<i32>\none: box in box<i32>\none: box in box<int>\n");
}

TEST(Reflection, DeclarationsListWhatOtherModulesSee) {
  body_program p(
      "pub struct mine {}\n"
      "pub def shown(): void {}\n"
      "def hidden(): void {}\n"
      "@mine def tagged(): void {}\n"
      "pub struct point { pub var x: i32; }\n"
      "pub def point::moved(&this): void {}\n"
      "def f(): void { val all := declarations(); }\n",
      "module core;\npub struct declaration { pub var id: u64; }\npub struct span<T> { var at: u64; }\n"
      "@intrinsic def declarations(): span<declaration>;\n");
  EXPECT_EQ(p.notes_of("f"), "");
  EXPECT_EQ(reflected_in(p, "f"), "list: mine, shown, tagged, point, moved, declaration, span\n");
}

TEST(Reflection, AttributesAndValues) {
  body_program p(
      "pub struct tag { pub var n: i32; }\n"
      "@tag @tag pub def twice(x: i32): void {}\n"
      "const hidden_value: i32 = 7;\n"
      "def f(n: i32): void {\n"
      "  for const d in declarations() {\n"
      "    val s := attached::<tag>(d);\n"
      "    val a := attributes_of(d);\n"
      "    val b := attributes_of(d);\n"
      "  }\n"
      "  for const p in params_of(decl_of::<tag>()) { val v := value_of(p); }\n"
      "  val none := attached::<tag>(n);\n"
      "}\n",
      reflecting_core);
  EXPECT_EQ(p.notes_of("f"),
            "11 constant: `attached` takes a declaration known while compiling, as the variable of `for const d in "
            "declarations()` is.\n");
  u32 twice = decl_named(p.c, "twice");
  std::vector<u32> types = attribute_types(p.c, twice, 0);
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(describe_type(p.c, types[0]), "tag");
  // Each attribute node has one declaration, however often it is asked.
  u32 count = 0;
  for (u32 d = 1; d < p.c.decls.count(); ++d) count += p.c.decls.kind(d) == dk::attribute ? 1 : 0;
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(p.c.decl_text(decl_named(p.c, "@tag")), "@tag");
  // `attached` counted the two on `twice` for the copy describing it.
  bool two = false;
  for (u32 t = 0; t < p.c.results.tables.size(); ++t) {
    frame saved = p.c.at;
    p.c.use_table(t);
    for (u32 n = 1; n < 200 && !two; ++n)
      if (p.c.reflection.lengths.get_or({t, n}, 0) == 2) two = true;
    p.c.at = saved;
  }
  EXPECT_TRUE(two);
}

TEST(Reflection, MembersNamedByDescriptors) {
  body_program p(
      "pub struct point { pub var x: i32; pub val y: i64; }\n"
      "pub def point::moved(&this, by: i32): i32 { return by; }\n"
      "pub struct box<T> { pub var v: T; }\n"
      "def f(p: point, b: box<u8>, n: i32): void {\n"
      "  for const m in members_of(decl_of::<point>()) { val v: bool = p.(m); }\n"
      "  for const m in members_of(decl_of::<box<u8>>()) { val v: bool = b.(m); }\n"
      "  val w: bool = p.(decl_of::<point>());\n"
      "  val k := p.(n);\n"
      "  for const m in params_of(decl_of::<point>()) { val q := p.(m); }\n"
      "}\n"
      "def g(p: point): void {\n"
      "  var c: point = p;\n"
      "  for const m in members_of(decl_of::<point>()) { c.(m) = c.(m); }\n"
      "}\n"
      "def h<T>(p: point, d: T): void { val v := p.(d); }\n",
      reflecting_core);
  // Each unrolled copy gives the field's type, for the box in its instance
  // (each copy makes its own notes); the method is called, not read.
  EXPECT_EQ(p.notes_of("f"),
            "5 mismatch: Expected `bool`, but the value is `i32`.\n"
            "5 mismatch: Expected `bool`, but the value is `int`.\n"
            "5 not_value: A method is called, as `x.(d)()`; take it through its type for its value.\n"
            "6 mismatch: Expected `bool`, but the value is `u8`.\n"
            "7 member: `x.(d)` names a member of `x`, and `d` describes none of it.\n"
            "8 constant: A member written `x.(d)` takes a declaration known while compiling, as the variable of "
            "`for const d in declarations()` is.\n");
  // Only the `var` field is written; the method is no value.
  EXPECT_EQ(p.notes_of("g"),
            "13 assignable: This cannot be written: it is a `val` or a constant, or reached through `&` rather than "
            "`&mut`.\n"
            "13 not_value: A method is called, as `x.(d)()`; take it through its type for its value.\n"
            "13 not_value: A method is called, as `x.(d)()`; take it through its type for its value.\n");
  // A generic body waits for its instance to know `d`.
  EXPECT_EQ(p.notes_of("h"), "");
  EXPECT_EQ(p.c.outcome.skipped, 0u);
}

TEST(Reflection, MethodsCalledByDescriptors) {
  body_program p(
      "pub struct greeter {}\n"
      "pub def greeter::twice(&this, by: i32): i32 { return by; }\n"
      "def f(g: greeter): void {\n"
      "  for const m in members_of(decl_of::<greeter>()) {\n"
      "    val r: i32 = g.(m)(2);\n"
      "    val s: bool = g.(m)(2);\n"
      "    val t: i32 = g.(m)(true);\n"
      "  }\n"
      "}\n",
      reflecting_core);
  std::string notes = p.notes_of("f");
  EXPECT_NE(notes.find("6 mismatch: Expected `bool`, but the value is `i32`."), std::string::npos) << notes;
  EXPECT_NE(notes.find("7 "), std::string::npos) << notes;
  EXPECT_EQ(notes.find("5 "), std::string::npos) << notes;
  EXPECT_EQ(p.c.outcome.skipped, 0u);
}

TEST(Reflection, UnionFieldsTestedByDescriptors) {
  body_program p(
      "pub union shape { pub var circle: i64; pub var square: bool; }\n"
      "pub def shape::area(&this): i64 { return 0; }\n"
      "pub struct point { pub var x: i32; }\n"
      "def f(s: shape, p: point, n: i32): void {\n"
      "  for const m in members_of(decl_of::<shape>()) { val t: bool = s is (m); }\n"
      "  val a: bool = p is (decl_of::<point>());\n"
      "  for const m in members_of(decl_of::<point>()) { val b: bool = s is (m); }\n"
      "  val c: bool = s is (n);\n"
      "}\n"
      "def g<T>(s: shape, d: T): void { val t: bool = s is (d); }\n",
      reflecting_core);
  const std::string no_field =
      "invalid: `x is (d)` asks which field a union holds, and `d` describes no field of this one.\n";
  // The method of the union is no field, nor is anything of another type.
  EXPECT_EQ(p.notes_of("f"), "5 " + no_field + "6 " + no_field + "7 " + no_field +
                                 "8 constant: `x is (d)` takes a declaration known while compiling, as the variable "
                                 "of `for const d in declarations()` is.\n");
  EXPECT_EQ(p.notes_of("g"), "");
  EXPECT_EQ(p.c.outcome.skipped, 0u);
}
