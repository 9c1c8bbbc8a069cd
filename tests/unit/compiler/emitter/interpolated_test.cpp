// Interpolated strings: the pieces cut out of their lexemes, and texts
// built at run time on the machine from pieces and formatted values.
#include "fixture.h"

namespace compiler::emitter_test {
namespace {

// One call both cuts the delimiters and decodes escapes. In the row `}\t\x41\q"` the `}` and the
// quote go, `\t` becomes a tab, `\x41` becomes `A`, and the unknown `\q` keeps its letter and
// loses only the backslash. A lone `}` has no closing delimiter and still gives an empty text.
TEST(Interpolated, PiecesLoseTheirDelimiters) {
  struct row {
    const char* lexeme;
    const char* text;
  } rows[] = {
      {"$\"no holes\"", "no holes"},
      {"$\"first {", "first "},
      {"} middle {", " middle "},
      {"}{", ""},
      {"} last\"", " last"},
      {"}\\t\\x41\\q\"", "\tAq"},
      {"}", ""},
  };
  for (const row& r : rows) {
    std::string out;
    emitter::piece_text(r.lexeme, out);
    EXPECT_EQ(out, r.text) << r.lexeme;
  }
}

// At most `indent` blanks are taken from the start of a line: with 4, a line indented by 2 loses
// both and one indented by 6 keeps 2. Text right after a `}` continues a line, so its leading
// blanks stay, as do blanks just before a `{`; only those before a line feed are dropped.
TEST(Interpolated, BlockPiecesLoseTheirIndentation) {
  struct row {
    const char* name;
    const char* lexeme;
    bool first;
    size_t indent;
    const char* text;
  } rows[] = {
      {"the opening line is dropped", "$\"\"\" ignored\n    one\n    two {", true, 4, "one\ntwo "},
      {"lines indented less keep their text", "$\"\"\"\n  short\n      deep\n    \"\"\"", true, 4, "short\n  deep\n"},
      {"trailing blanks before a line feed go", "}  tail  \n    next  {", false, 4, "  tail\nnext  "},
      {"only an opening line", "$\"\"\" {", true, 4, ""},
      {"tabs count as blanks", "}\n\t\tx\n  \"\"\"", false, 2, "\nx\n"},
  };
  for (const row& r : rows) {
    std::string out;
    emitter::block_piece(r.lexeme, out, r.first, r.indent);
    EXPECT_EQ(out, r.text) << r.name;
  }
}

// The last text the machine closed, after running `f` with the words.
std::string built_text(lowered& l, std::vector<uint64_t> words) {
  uint32_t id = no_id;
  for (uint32_t i = 0; i < l.lw->program.functions.size(); ++i)
    if (l.lw->program.functions[i].name == "f" && l.lw->program.functions[i].lowered) id = i;
  EXPECT_NE(id, no_id);
  // A failed EXPECT does not end the function, so this return keeps `no_id` from being invoked as
  // a function.
  if (id == no_id) return "";
  machine::interpreter m = machine::interpreter::new_(*l.lw, {});
  EXPECT_EQ(m.invoke(id, words), machine::halt::none);
  EXPECT_EQ(m.depth, 0u);
  // The placeholder tells a run that closed no text apart from one that closed an empty text. The
  // text is copied out before the machine is closed.
  std::string text = m.texts.empty() ? "<no text>" : m.texts[0];
  m.close();
  return text;
}

// `f` returns 0 in each row, so the built text is observed only through what the machine records
// when `s` is closed.
TEST(Interpolated, TextsBuiltOnTheMachine) {
  struct row {
    const char* name;
    const char* body;
    std::vector<uint64_t> words;
    const char* text;
  } rows[] = {
      {"numbers and truths", "  val s: string = $\"x = {x}, y = {x > 0}!\\n\";\n", {uint64_t(-5)}, "x = -5, y = false!\n"},
      {"adjacent holes", "  val s: string = $\"{x}{x + 1}\";\n", {41}, "4142"},
      {"a text in a hole", "  val t: strview = \"inner\";\n  val s: string = $\"<{t}>\";\n", {0}, "<inner>"},
      {"a string in a hole", "  val t: string = \"own\";\n  val s: string = $\"[{t}]\";\n", {0}, "[own]"},
      {"a block", "  val s: string = $\"\"\"\n    first {x}\n      second\n    \"\"\";\n", {7},
       "first 7\n  second\n"},
      {"no holes", "  val s: string = $\"plain\";\n", {0}, "plain"},
      // Literals written in holes are values, not pieces of the text.
      {"text literals in holes", "  val s: string = $\"[{\"x\"}][{\"\"}][{\"a\\\"b\"}]\";\n", {0}, "[x][][a\"b]"},
      {"a literal beside a value", "  val s: string = $\"{x}{\"-\"}{x}\";\n", {3}, "3-3"},
      {"interpolated texts in holes", "  val s: string = $\"<{$\"{x}\"}|{$\"({\"in\"})\"}>\";\n", {9}, "<9|(in)>"},
      {"a literal in a block", "  val s: string = $\"\"\"\n    [{\"lit\"}]\n    \"\"\";\n", {0}, "[lit]\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    lowered l(std::string("def f(x: i64): i64 {\n") + r.body + "  return 0;\n}\n", lowering{.everything = true});
    EXPECT_EQ(l.notes(), "");
    EXPECT_EQ(l.problems(), "");
    l.verify_all();
    EXPECT_EQ(built_text(l, r.words), r.text);
  }
}

TEST(Interpolated, PiecesAreSharedDataAndHolesFormatByLayout) {
  lowered l("def f(x: i64): i64 {\n  val s: string = $\"a{x}b{x}a\";\n  return 0;\n}\n", lowering{.everything = true});
  EXPECT_EQ(l.problems(), "");
  std::string code = l.code("f");
  // "a" is one datum, used twice; every value goes through its layout.
  size_t first = code.find("format_text d");
  // Fatal, because `substr` below would throw if `first` were npos.
  ASSERT_NE(first, std::string::npos) << code;
  std::string a = code.substr(first, code.find('\n', first) - first);
  // The search from the end must land on a later use of the same datum; if the closing "a" had a
  // datum of its own, it could find only the first line again.
  EXPECT_NE(code.rfind(a), first) << code;
  EXPECT_NE(code.find("format_value l"), std::string::npos) << code;
  EXPECT_NE(code.find("format_owned"), std::string::npos) << code;
}

}  // namespace
}  // namespace compiler::emitter_test
