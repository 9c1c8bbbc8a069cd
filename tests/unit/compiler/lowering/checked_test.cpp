// The checked program as the lowering reads it: a node's children, listed
// from the current frame's columns, are the syntax store's own list.
#include "fixture.h"

namespace compiler::lowering_test {
namespace {

TEST(Checked, ChildrenAreTheSyntaxStoresOwnInItsOrder) {
  // Records of every size: masked ones with items left out (a function
  // without attributes, a `for` over a range, a `var` with no type), runs
  // empty and full, lambdas, matches and compound places.
  checked_program p(
      "struct pair { var a: i64; var b: i64; }\n"
      "union opt { var none: bool; var some: i64; }\n"
      "def apply(f: def(i64): i64, x: i64): i64 { return f(x); }\n"
      "def pick(u: opt): i64 {\n"
      "  match u { some(&v) => { return v; } else => { return 0; } }\n"
      "}\n"
      "def run(): i32 {\n"
      "  var total: i64 = 0;\n"
      "  var ps: pair[4];\n"
      "  for i in 0..4 { ps[i].a = i; ps[i].b = i * 2; }\n"
      "  val g := def(x: i64): i64 => x + total;\n"
      "  var u: opt;\n"
      "  u.some = 3;\n"
      "  if total > 3 && !(total == 5) { total = apply(g, pick(u)); } else { total -= 1; }\n"
      "  if u is some(w) { total += w; }\n"
      "  while total > 100 { total /= 2; }\n"
      "  val r: &i64 = &total;\n"
      "  return (r + ps[1].b) as i32;\n"
      "}\n");
  ASSERT_EQ(p.notes(), "");
  const analyzer::checker& c = *p.c;
  uint32_t files = 0, masked = 0;
  for (const analyzer::unit& u : c.units) {
    if (u.syn == nullptr) continue;
    ++files;
    p.c->use_table(u.table);
    const analyzer::syntax& s = *u.syn;
    for (uint32_t node = 1; node < s.node_kinds.length(); ++node) {
      analyzer::column<uint32_t> expected;
      s.children(node, expected);
      std::vector<uint32_t> listed{7};  // what was there before stays
      p.lw->checker.children(node, listed);
      ASSERT_EQ(std::vector<uint32_t>(listed.begin() + 1, listed.end()),
                std::vector<uint32_t>(expected.begin(), expected.end()))
          << "node " << node << " of kind " << nk::label(s.node_kinds[node]);
      const analyzer::shape& sh = nk::shape(s.node_kinds[node]);
      if ((sh.left == analyzer::slot::extra || sh.right == analyzer::slot::extra) &&
          analyzer::record_masked(sh.record.size()))
        ++masked;
    }
  }
  EXPECT_GE(files, 2u);
  EXPECT_GT(masked, 10u);
}

TEST(Checked, QuickTypeAndFlagsAreTheRowsOwn) {
  // Every node read in its own file's table and in every other file's: the
  // quick read answers the nodes of the table in use, and answers them as
  // the full read does.
  checked_program p({"module m;\npub def twice(x: i64): i64 { return x * 2; }\n",
                     "struct named { var text: string; var n: i64; }\n"
                     "def run(): i32 {\n"
                     "  var total: i64 = 0;\n"
                     "  var s: named;\n"
                     "  s.text = \"text\";\n"
                     "  for i in 0..4 { total += m::twice(i); }\n"
                     "  return (total + s.n) as i32;\n"
                     "}\n"});
  ASSERT_EQ(p.notes(), "");
  const analyzer::checker& c = *p.c;
  checked& q = p.lw->checker;
  uint32_t quick = 0, flagged = 0;
  for (const analyzer::unit& table_of : c.units) {
    if (table_of.syn == nullptr) continue;
    p.c->use_table(table_of.table);
    for (const analyzer::unit& u : c.units) {
      if (u.syn == nullptr) continue;
      for (uint32_t node = 1; node < u.syn->node_kinds.length(); ++node) {
        checked::result_row row;
        if (!q.quick_type_flags(node, row)) continue;
        checked::result_row full = q.results_of(node);
        ASSERT_EQ(row.type, full.type) << "node " << node;
        ASSERT_EQ(row.flags, full.flags) << "node " << node;
        if (&u == &table_of) ++quick;
        if (row.flags != 0) ++flagged;
      }
    }
  }
  EXPECT_GT(quick, 40u);
  EXPECT_GT(flagged, 10u);
}

}  // namespace
}  // namespace compiler::lowering_test
