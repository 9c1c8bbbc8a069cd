// Properties read and written through their accessors, as plain places, by
// compound assignments and steps, and the accessor a property lacks.
#include "fixture.h"

namespace compiler::emitter_test {
namespace {

const char* rect =
    "struct rect { var w: i32; var h: i32; }\n"
    "val rect::area: i32 { get => this.w * this.h; }\n"
    "var rect::width: i32 { get => this.w; set { this.w = value; } }\n"
    "var rect::cell: &i32 { get => &this.w; get mut => &mut this.h; }\n";

TEST(Properties, AccessorsAreCalledOnAReferenceToTheObject) {
  lowered p(std::string(rect) +
                "def f(n: i32): i32 {\n"
                "  var r: rect; r.w = 2; r.h = 3;\n"
                "  r.width = n; r.width += 10; r.width++;\n"
                "  val old: i32 = r.width--;\n"
                "  r.cell = 9;\n"
                "  return r.area * 100 + old;\n"
                "}\n"
                "def main(): void {}\n",
            lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  // width 4, 14, 15 and back to 14; the `get mut` of `cell` writes h.
  EXPECT_EQ(p.run("f", {4}).value, 14u * 9 * 100 + 15);
  // Each write of `width` calls its setter, each read its getter: seven
  // calls of the two, and no field of `r` written beside them.
  std::string code = p.code("f");
  size_t calls = 0;
  for (uint32_t id = 0; id < p.lw->program.functions.size(); ++id) {
    if (p.lw->program.functions[id].name != "rect::width") continue;
    std::string call = "call f" + std::to_string(id) + "(";
    for (size_t at = code.find(call); at != std::string::npos; at = code.find(call, at + 1)) ++calls;
  }
  EXPECT_EQ(calls, 7u) << code;
}

TEST(Properties, AMissingAccessorIsAProblemAndReadsAsZero) {
  // The checker refuses a write of a property without `set`; lowering still
  // meets it, names it and calls nothing.
  lowered p(
      "struct rect { var w: i32; var h: i32; }\n"
      "var rect::only: i32 { set { this.h = value; } }\n"
      "val rect::fixed: i32 { get => 7; }\n"
      "def f(): i32 { var r: rect; r.fixed = 3; return r.h; }\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  EXPECT_NE(p.notes(), "");
  EXPECT_EQ(p.problems(), "a.quorel:4:31: The property has no `set`.\n");
  p.verify_all();
  EXPECT_EQ(p.run("f", {}).value, 0u);
  // A read of a property that has only `set`, which no checked program
  // makes: named at the member, which reads as its zero value.
  uint32_t f = p.decl("f");
  uint32_t id = p.lw->function_of(f, 0);
  emitter e = emitter::new_(*p.lw, id);
  e.q().use_table(p.lw->body_table(f, 0));
  uint32_t member = 0;
  analyzer::syntax& tree = p.f.trees[0];
  for (uint32_t n = 1; n < tree.node_count() && member == 0; ++n)
    if (tree.node_kinds[n] == nk::member && e.property_of(n) == p.decl("fixed")) member = n;
  ASSERT_NE(member, 0u);
  size_t before = p.lw->problems.size();
  operand v = e.property_get(p.decl("only"), e.zero_value(e.q().type_at(e.q().left_of(member))), member);
  ASSERT_EQ(p.lw->problems.size(), before + 1);
  EXPECT_EQ(p.lw->problems.back(), "a.quorel:4:31: The property has no `get`.");
  EXPECT_EQ(v.count, 1u);
}

}  // namespace
}  // namespace compiler::emitter_test
