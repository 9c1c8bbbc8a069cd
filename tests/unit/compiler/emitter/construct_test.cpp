// Construction of structs and unions: which bytes are cleared and how, the
// tag of a union, and the defaults of the fields left out.
#include "fixture.h"

namespace compiler::emitter_test {
namespace {

// The code of `f`, which constructs one value into `v`, from its first
// block up to the copy into `v`.
std::string construction(const std::string& decls, const std::string& value) {
  std::string code = clean_body_of_f(decls + "def f(): void { val v := " + value + "; }\ndef main(): void {}\n", {});
  size_t start = code.find("b0:\n");
  size_t end = code.find("  copy ");
  if (start == std::string::npos || end == std::string::npos) return code;
  return code.substr(start + 4, end - start - 4);
}

TEST(Construct, ClearsOnlyTheBytesNoInitialiserWrites) {
  struct row {
    const char* decls;
    const char* value;
    const char* code;
  };
  const row rows[] = {
      // Every byte written: no clear, no zero store.
      {"struct s { var x: i32; var y: i32; }\n", "s{ 1, 2 }",
       "  v0 = cell c0\n  v1 = cell c1\n  v2 = iconst 1\n  store.i32 v1, v2\n  v3 = iconst 2\n"
       "  store.i32 v1+4, v3\n"},
      // Three bytes at 5: one byte, then two.
      {"struct s { var a: u32; var b: u8; var c: u8[3]; var d: i64; }\n", "s{ a = 1, b = 2, d = 3 }",
       "  v0 = cell c0\n  v1 = cell c1\n  v2 = iconst 0\n  store.u8 v1+5, v2\n  store.u16 v1+6, v2\n"
       "  v3 = iconst 1\n  store.u32 v1, v3\n  v4 = iconst 2\n  store.u8 v1+4, v4\n  v5 = iconst 3\n"
       "  store.i64 v1+8, v5\n"},
      // 33 bytes at 8 by `clear`, then 6 at 42 by stores.
      {"struct s { var a: i64; var pad: u8[33]; var c: u8; }\n", "s{ a = 1, c = 2 }",
       "  v0 = cell c0\n  v1 = cell c1\n  v2 = iconst 8\n  v3 = add v1, v2\n  clear v3, 33\n  v4 = iconst 0\n"
       "  store.u16 v1+42, v4\n  store.u32 v1+44, v4\n  v5 = iconst 1\n  store.i64 v1, v5\n  v6 = iconst 2\n"
       "  store.u8 v1+41, v6\n"},
      // A union is cleared whole and its tag is the index of its field.
      {"union u { var a: i32; var b: u8; var c: i64; }\n", "u{ c = 5 }",
       "  v0 = cell c0\n  v1 = cell c1\n  clear v1, 16\n  v2 = iconst 2\n  store.i64 v1, v2\n  v3 = iconst 5\n"
       "  store.i64 v1+8, v3\n"},
  };
  for (const row& r : rows) EXPECT_EQ(construction(r.decls, r.value), r.code) << r.value;
  // The void type builds nothing.
  EXPECT_EQ(clean_body_of_f("def f(): void { void{}; }\ndef main(): void {}\n", {}), "  ret\n");
}

TEST(Construct, FieldsLeftOutTakeTheirDefaults) {
  lowered p({"struct point { var x: i32; var y: i32 = base + 2; }\n"
             "struct line { var a: point; var b: point = point{ x = 3, y = 4 }; var n: i32 = 9; }\n"
             "struct inner { var k: i32 = 11; var m: i32 = 12; }\n"
             "struct outer { var in_: ...inner; var z: i32 = 3; }\n"
             "union either { var p: point; var n: i64; }\n"
             "def point_y(): i32 { return point{ x = 1 }.y; }\n"
             "def nested(): i32 { val l := line{ n = 1 }; return l.a.x * 1000 + l.a.y * 100 + l.b.x * 10 + l.b.y + l.n; }\n"
             "def spread(): i32 { val o := outer{ k = 1 }; return o.k * 100 + o.m * 10 + o.z; }\n"
             "def empty_union(): i32 { val e := either{}; return e.p.y; }\n"
             "def written_union(): i64 { val e := either{ n = -4 }; return e.n; }\n"
             "def declared(): i32 { var l: line; return l.a.x * 1000 + l.a.y * 100 + l.b.x * 10 + l.b.y + l.n; }\n"
             "def declared_spread(): i32 { var o: outer; return o.k * 100 + o.m * 10 + o.z; }\n"
             "def main(): void {}\n",
             // The default is lowered in the file that declares the field.
             "const base: i32 = 40;\n"},
            lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  EXPECT_EQ(p.run("point_y", {}).value, 42u);
  EXPECT_EQ(p.run("nested", {}).value, uint64_t(0 + 4200 + 30 + 4 + 1));
  // A written field of a spread record keeps its value; only the rest of
  // the record takes defaults.
  EXPECT_EQ(p.run("spread", {}).value, 100u + 120 + 3);
  // All zero, plus the first field's defaults.
  EXPECT_EQ(p.run("empty_union", {}).value, 42u);
  EXPECT_EQ(p.run("written_union", {}).value, uint64_t(-4));
  // A local declared without a value: a field with no default of its own
  // still takes those of the record it holds.
  EXPECT_EQ(p.run("declared", {}).value, uint64_t(0 + 4200 + 30 + 4 + 9));
  EXPECT_EQ(p.run("declared_spread", {}).value, 1100u + 120 + 3);
}

TEST(Construct, EveryDeclaredRecordTakesItsDefaults) {
  // Each type is declared again in later functions, after one that fills
  // it was lowered: a record with no default of its own, one with a
  // default, and one whose defaults come only from the records it holds.
  lowered p({"struct plain { var x: i32; var y: i32; }\n"
             "struct given { var x: i32; var y: i32 = 7; }\n"
             "struct holder { var p: plain; var n: i32; var g: given; }\n"
             "def plain_first(): i32 { var v: plain; return v.x + v.y; }\n"
             "def given_first(): i32 { var v: given; return v.y; }\n"
             "def holder_first(): i32 { var v: holder; return v.g.y * 10 + v.p.x + v.n; }\n"
             "def plain_again(): i32 { var v: plain; var w: given; return v.y * 10 + w.y; }\n"
             "def given_again(): i32 { var v: given; var w: given; return v.y * 10 + w.y; }\n"
             "def holder_again(): i32 { var v: holder; var w: holder; return v.g.y * 10 + w.g.y + w.p.y; }\n"
             "def main(): void {}\n"},
            lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  p.verify_all();
  const std::pair<const char*, uint64_t> runs[] = {
      {"plain_first", 0},  {"given_first", 7},  {"holder_first", 70},
      {"plain_again", 7},  {"given_again", 77}, {"holder_again", 77},
  };
  for (const auto& [name, value] : runs) EXPECT_EQ(p.run(name, {}).value, value) << name;
}

}  // namespace
}  // namespace compiler::emitter_test
