/*
 * Checks which comments count as the documentation of a node, how the entry of one parameter is
 * cut out of its function's comment, and how contracts are printed. The helpers find the node
 * either by declaration name or by kind and token offset, then ask for its text. An empty result
 * means a node without documentation, while the "no ..." strings mean that the node itself was not
 * found.
 */
#include "analyzer/queries/docs.h"

#include "fixture.h"

namespace analyzer::query_test {
namespace {

// The documentation of the first declaration named `name` (or of the node
// of kind `kind` whose own token is at `needle`).
std::string doc_of_decl(std::string_view text, std::string_view name) {
  checked_file f(text);
  // Builtin declarations are skipped, so that a builtin sharing the name is not taken for the one
  // in the text.
  for (u32 d = 1; d < f.c.decls.count(); ++d)
    if (f.c.decls.kinds[d] != dk::builtin && f.c.nms->text(f.c.decls.names[d]) == name)
      return documentation_of(f.c, f.c.decls.files[d], f.c.decls.nodes[d]);
  return "no declaration";
}

std::string doc_at(std::string_view text, std::string_view needle, nk kind) {
  checked_file f(text);
  u32 offset = f.at(needle);
  const syntax& s = f.trees[0];
  // The kind is compared as well as the offset, because nodes of different kinds can have the same
  // token as their own.
  for (u32 n = 1; n < s.node_count(); ++n)
    if (s.node_kinds[n] == kind && s.token_offsets[s.node_tokens[n]] == offset) return documentation_of(f.c, 0, n);
  return "no node";
}

// The `#!` lines must reach down to the declaration: a blank line or a plain `#` line cuts them
// off, an attribute line does not. `#!<` belongs to what stands before it, so it never documents
// the line below. On the declaration's own line both marks work, and for the enum value `A` the
// comma may come between.
TEST(Docs, CommentsAboveAndAfterADeclaration) {
  struct row {
    std::string_view text;
    std::string_view name;
    std::string_view doc;
  } rows[] = {
      {"#! One.\n#! Two.\ndef f(): void { }\n", "f", "One.\nTwo."},
      {"#! One.\n\ndef f(): void { }\n", "f", ""},
      {"#! One.\n# plain\ndef f(): void { }\n", "f", ""},
      {"#! Above.\n@inline\ndef f(): void { }\n", "f", "Above."},
      {"#!< not for below\ndef f(): void { }\n", "f", ""},
      {"val x: i32 = 42; #! The answer.\n", "x", "The answer."},
      {"val x: i32 = 42; #!< The answer.\n", "x", "The answer."},
      {"val s: i32 = 1; # \"#!\" is no mark here\n", "s", ""},
      {"enum E: u8 { A, #! first\n  B }\n", "A", "first"},
  };
  for (const row& r : rows) EXPECT_EQ(doc_of_decl(r.text, r.name), r.doc) << r.text;
}

TEST(Docs, AtMost64LinesAreTaken) {
  std::string text;
  for (int i = 0; i < 70; ++i) text += "#! line " + std::to_string(i) + "\n";
  text += "def f(): void { }\n";
  std::string doc = doc_of_decl(text, "f");
  EXPECT_TRUE(doc.starts_with("line 6\n")) << doc;
  EXPECT_TRUE(doc.ends_with("line 69")) << doc;
}

// A continued entry is joined with one blank, and `@param[in]` and `\param` are read like
// `@param`. `T` has an entry of both sorts, and the type parameter takes the `@tparam` one.
TEST(Docs, ParameterEntries) {
  std::string fn =
      "#! Takes.\n#! @param count how many\n#!   items to take\n#! @return the rest\n"
      "#! @param[in] other another\n#! \\param third a third\n#! @tparam T the kind\n#! @param T not this\n"
      "def take<T>(count: i32, other: i32, third: T): i32 { return count; }\n";
  // The needle includes the type because a bare `count` would first be found in the comment.
  EXPECT_EQ(doc_at(fn, "count: i32", nk::param), "how many items to take");
  EXPECT_EQ(doc_at(fn, "other: i32", nk::param), "another");
  EXPECT_EQ(doc_at(fn, "third: T", nk::param), "a third");
  EXPECT_EQ(doc_at(fn, "T>(", nk::type_param), "the kind");
}

// `asserts` speaks about a point inside the body and is left out of the contract. Runs of blanks
// shrink to one, so `z:  z  >=  0` prints as `z: z >= 0`.
TEST(Docs, ContractsOfFunctions) {
  checked_file f(
      "def f(x: i32): i32 {\n  expects(x > 0);\n  asserts(x < 9);\n  ensures(z:  z  >=  0);\n  return x;\n}\n"
      "struct P { var a: i32; }\nval P::b: i32 { get => this.a; }\n");
  u32 fd = 0, accessor = 0;
  for (u32 d = 1; d < f.c.decls.count(); ++d) {
    if (f.c.nms->text(f.c.decls.names[d]) == "f") fd = d;
    // The `get` of the property `b` is a function declaration of its own, marked as an accessor.
    if (f.c.decls.kinds[d] == dk::function && f.c.decls.has(d, df::accessor)) accessor = d;
  }
  EXPECT_EQ(contract_of(f.c, fd), "expects(x > 0)\nensures(z: z >= 0)");
  ASSERT_NE(accessor, 0u);
  EXPECT_EQ(contract_of(f.c, accessor), "");
}

}  // namespace
}  // namespace analyzer::query_test
