#include "analyzer/queries/queries.h"

#include "fixture.h"

namespace analyzer::query_test {
namespace {

// The nth declaration of the name that is not a builtin, or 0.
u32 decl_named(const checker& c, std::string_view name) {
  for (u32 d = 1; d < c.decls.count(); ++d)
    if (c.decls.kinds[d] != dk::builtin && c.nms->text(c.decls.names[d]) == name) return d;
  return 0;
}

// What the nodes whose own token covers the offset mean, first in pre-order.
meant meaning_at(query& q, checked_file& f, u32 offset) {
  u32 t = token_at(f.c, 0, offset);
  for (u32 n : q.walked.order) {
    if (f.trees[0].node_tokens[n] != t) continue;
    meant m = q.meaning_of(n);
    if (!m.none()) return m;
  }
  return {};
}

TEST(Queries, TheTokenAtAnOffset) {
  checked_file f("def  f(): i32 { return 0; }\n");
  const syntax& s = f.trees[0];
  u32 count = s.token_count();
  EXPECT_EQ(token_at(f.c, 0, 0), 0u);     // the first byte of `def`
  EXPECT_EQ(token_at(f.c, 0, 2), 0u);
  EXPECT_EQ(token_at(f.c, 0, 3), count);  // the first byte after it, in whitespace
  EXPECT_EQ(token_at(f.c, 0, 4), count);
  EXPECT_EQ(token_at(f.c, 0, 5), 1u);
  EXPECT_EQ(token_at(f.c, 0, 1000), count);
  checked_file empty("  # only a comment\n");
  for (u32 offset : {0u, 3u, 19u}) EXPECT_EQ(token_at(empty.c, 0, offset), empty.trees[0].token_count());
}

TEST(Queries, TheWalkIsPreOrderWithParents) {
  checked_file f("def f(a: i32): i32 { return a; }\n");
  tree_walk w = tree_of(f.c, 0);
  ASSERT_FALSE(w.order.empty());
  EXPECT_EQ(w.order[0], f.roots[0]);
  EXPECT_EQ(w.parents[f.roots[0]], 0u);
  std::vector<bool> seen(w.parents.size(), false);
  for (u32 n : w.order) {
    if (n != f.roots[0]) {
      EXPECT_TRUE(seen[w.parents[n]]) << "a node comes after its parent";
    }
    EXPECT_FALSE(seen[n]) << "each node once";
    seen[n] = true;
  }
}

TEST(Queries, WrittenTextCollapsesWhitespace) {
  checked_file f("val x := f(a ,\n   b);\ndef f(p: i32, q: i32): i32 { return p; }\nval a: i32 = 1;\nval b: i32 = 2;\n");
  // The call's text runs from its own token, the `(`... so take the whole
  // initializer through the variable's record.
  u32 var = f.decl(0, 0);
  u32 init = f.trees[0].record(var, ri::variable::init);
  u32 args = f.trees[0].node_rights[init];
  EXPECT_EQ(written(f.c, 0, f.trees[0].run_at(args, 0)), "a");
  EXPECT_EQ(written(f.c, 0, var), "x := f(a , b);");  // from the node's own token
  EXPECT_EQ(written(f.c, 0, 0), "");
}

TEST(Queries, MeaningsOfDeclarationsLocalsAndMembers) {
  checked_file f(
      "struct P { var x: i32; }\n"
      "val P::area: i32 { get => this.x; }\n"
      "def P::f(this: &P, n: i32): i32 { val k := n; return k + this.x + this.area; }\n");
  query q = begin_query(f.c, 0);
  meant decl = meaning_at(q, f, f.at("P {"));
  EXPECT_EQ(decl.decl, decl_named(f.c, "P"));
  // A local: its declaring node and its use mean the same.
  meant declared = meaning_at(q, f, f.at("k :="));
  meant used = meaning_at(q, f, f.at("k +"));
  EXPECT_TRUE(declared.is_local());
  EXPECT_EQ(declared.local, used.local);
  EXPECT_EQ(declared.file, 0u);
  // An explicit `this` is a local; the parser's own in an accessor is not.
  EXPECT_TRUE(meaning_at(q, f, f.at("this: &P")).is_local());
  EXPECT_EQ(meaning_at(q, f, f.at("x + this")).decl, decl_named(f.c, "x"));
  EXPECT_EQ(meaning_at(q, f, f.at("area;")).decl, decl_named(f.c, "area"));
  EXPECT_EQ(meaning_at(q, f, f.at("get")).decl, 0u);
  q.close();
}

TEST(Queries, ClosingPutsTheCheckerBack) {
  checked_file f("def f(): i32 { return 0; }\n");
  u32 quiet = f.c.outcome.quiet;
  query outer = begin_query(f.c, 0);
  {
    query inner = begin_query(f.c, 0);
    EXPECT_EQ(f.c.outcome.quiet, quiet + 2);
    inner.close();
    inner.close();
    EXPECT_EQ(f.c.outcome.quiet, quiet + 1);
  }
  outer.close();
  outer.close();
  EXPECT_EQ(f.c.outcome.quiet, quiet);
}

TEST(Queries, SymbolsOfDeclarations) {
  checked_file f(
      "struct S { var a: i32; }\ndef S::m(this: &S): i32 { return 0; }\ndef S::g(): i32 { return 0; }\n"
      "enum E: u8 { A }\ntrait T {}\ntype Al = i32;\nvar v: i32 = 0;\nval w: i32 = 0;\n");
  struct row {
    std::string_view name;
    u8 kind;
  } rows[] = {{"S", symbol::struct_type}, {"a", symbol::field},     {"m", symbol::method},
              {"g", symbol::function},    {"E", symbol::enum_type}, {"A", symbol::enum_member},
              {"T", symbol::trait_type},  {"Al", symbol::type_name}, {"v", symbol::variable},
              {"w", symbol::constant}};
  for (const row& r : rows) EXPECT_EQ(symbol_of(f.c, decl_named(f.c, r.name)), r.kind) << r.name;
}

}  // namespace
}  // namespace analyzer::query_test
