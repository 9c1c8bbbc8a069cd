/*
 * Checks how the text before the cursor decides what kind of name may be completed there, and two
 * helpers of that decision: whether an offset lies in a comment or text, and whether a node holds
 * an offset. The sources are mostly unfinished, as they are while someone types, so the expected
 * kinds have to come out without a complete tree. Results are flattened to a kind and, where the
 * kind carries them, the names already written.
 */
#include "analyzer/queries/completion.h"

#include "fixture.h"

namespace analyzer::query_test {
namespace {

// The array is indexed by the number of the kind, so its order must follow the values of
// `place_kind`; a number past the last name gives "?".
std::string_view kind_name(u8 k) {
  constexpr std::string_view names[] = {"anywhere", "type_only", "imported", "field", "arm", "test"};
  return k < std::size(names) ? names[k] : "?";
}

// The place at the end of the text, as "kind" or "kind [names]".
std::string place_at_end(std::string_view text) {
  checked_file f(text);
  // The place is asked for the start of the word being written, so `val v: i3` is judged like `val
  // v: `.
  u32 offset = word_start(text, static_cast<u32>(text.size()));
  completing p = place_of_completion(f.c, 0, offset);
  std::string out(kind_name(p.kind));
  // For a test the opening token is the `is`, also when `not` follows it.
  if (p.kind == place_kind::test) out += " " + std::string(f.c.nms->text(f.trees[0].name_at(p.opening)));
  if (p.kind == place_kind::field || p.kind == place_kind::arm) {
    out += " [";
    for (size_t i = 0; i < p.written.size(); ++i) out += (i ? " " : "") + std::string(f.c.nms->text(p.written[i]));
    out += "]";
  }
  return out;
}

// The same token can open different places. A `:` leads to a type after a declared name or a named
// argument, but not in `c ? a : ` or in the slice `s[1: `. A `<` opens type arguments after `val
// m: Map` or `f::`, while in an expression, as in `if a < ` or `val m := Map<K, `, it does not.
TEST(CompletionPlace, KindsFromTheTokensBeforeTheCursor) {
  struct row {
    std::string_view text;
    std::string_view place;
  } rows[] = {
      {"import ", "imported"},
      {"extern import ", "anywhere"},
      {"def f(): void { x is ", "test is"},
      {"def f(): void { x is not ", "test is"},
      {"val v: ", "type_only"},
      {"def g(): void { f(a: ", "type_only"},
      {"def g(): void { x as ", "type_only"},
      {"val p: &mut ", "type_only"},
      {"val m: Map<K, ", "type_only"},
      {"def g(): void { f::<", "type_only"},
      {"def g(): void { c ? a : ", "anywhere"},
      {"def g(): void { s[1: ", "anywhere"},
      {"def g(): void { if a < ", "anywhere"},
      {"val m := Map<K, ", "anywhere"},
      {"def g(): void { val p := Point { ", "field []"},
      {"def g(): void { val p := Point { x = 1, ", "field [x]"},
      {"def g(): void { match v { A => 1, ", "arm [A]"},
      {"def g(): void { match f(x) { ", "arm []"},
      {"def g(): void { f(", "anywhere"},
      {"def g(): void { a[", "anywhere"},
      {"def g(): void { val x := 1; pre", "anywhere"},
      {"val v: i3", "type_only"},  // inside a word: at its start
      {"{ ", "anywhere"},           // a `{` that is the first token is no literal
  };
  for (const row& r : rows) EXPECT_EQ(place_at_end(r.text), r.place) << r.text;
}

// The walk out through open `<` is bounded: three levels still reach the `:` that makes this a
// type place, twenty do not, and the answer falls back to `anywhere`. The exact bound is left open
// here.
TEST(CompletionPlace, DeepTypeArgumentsAreNoTypePlace) {
  std::string deep = "val m: ";
  for (int i = 0; i < 20; ++i) deep += "A<";
  EXPECT_EQ(place_at_end(deep), "anywhere");
  std::string shallow = "val m: ";
  for (int i = 0; i < 3; ++i) shallow += "A<";
  EXPECT_EQ(place_at_end(shallow), "type_only");
}

// The offset is the end of each text. A `#` within quotes starts no comment, an escaped quote does
// not close the text, and a comment ends with its line.
TEST(CompletionPlace, CommentsAndTexts) {
  struct row {
    std::string_view text;
    bool inside;
  } rows[] = {
      {"val s := \"abc", true},  {"val s := 1; # note", true}, {"val s := \"#\"; x", false},
      {"val s := \"a\\\"b", true}, {"val c := 'a'; x", false},  {"x\n# a\ny", false},
  };
  for (const row& r : rows) EXPECT_EQ(in_text(r.text, static_cast<u32>(r.text.size())), r.inside) << r.text;
}

TEST(CompletionPlace, BlocksWithoutTheirBraceHoldWhatFollows) {
  checked_file f("def g(): void {\n  val x := 1;\n");
  u32 block = 0;
  // Node numbers are walked from 1, so 0 can stand for "no block found"; the source has one block,
  // the body of `g`.
  for (u32 n = 1; n < f.trees[0].node_count(); ++n)
    if (f.trees[0].node_kinds[n] == nk::block) block = n;
  ASSERT_NE(block, 0u);
  // The brace itself is outside the block and the byte after it is inside. The last offset is 3
  // bytes past the `1`, behind `1;` and the newline, which is the end of the text: a block without
  // its `}` reaches that far.
  EXPECT_FALSE(node_holds(f.c, 0, block, f.at("{")));
  EXPECT_TRUE(node_holds(f.c, 0, block, f.at("{", 1)));
  EXPECT_TRUE(node_holds(f.c, 0, block, f.at("1;", 3)));
}

}  // namespace
}  // namespace analyzer::query_test
