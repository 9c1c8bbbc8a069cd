// Contracts: where each is checked, the sentence its failure builds, `old`
// values, post-conditions at every way out of their scope, and contracts
// turned off.
#include <sstream>

#include "fixture.h"

namespace compiler::emitter_test {
namespace {

// The sentences a listing builds: each `format` starts one, texts are
// written out, values as "<v>" and bytes as "<b>".
std::vector<std::string> sentences(const lowered& p, const std::string& code) {
  std::vector<std::string> out;
  std::istringstream lines(code);
  for (std::string line; std::getline(lines, line);) {
    if (line == "  format") out.emplace_back();
    if (out.empty()) continue;
    if (line.starts_with("  format_text d")) {
      const datum& d = p.lw->program.data[std::stoul(line.substr(15))];
      std::string text(d.bytes.begin(), d.bytes.end());
      if (!text.empty() && text.back() == '\0') text.pop_back();
      out.back() += text;
    } else if (line.starts_with("  format_value")) {
      out.back() += "<v>";
    } else if (line.starts_with("  format_bytes")) {
      out.back() += "<b>";
    }
  }
  return out;
}

size_t count_of(const std::string& code, std::string_view what) {
  size_t n = 0;
  for (size_t at = code.find(what); at != std::string::npos; at = code.find(what, at + 1)) ++n;
  return n;
}

TEST(Contracts, FailuresFaultWithTheirSentence) {
  lowered p(
      "def pos(x: i64, ok: bool): i64 {\n"
      "  expects(x > 0);\n"
      "  asserts(x != 3, \"three is out.\");\n"
      "  asserts(ok);\n"
      "  asserts(!ok || x < 9);\n"
      "  asserts(true);\n"
      "  return x;\n"
      "}\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  std::string code = p.code("pos");
  // A literal message loses its one full stop; without one the condition
  // is shown as written; literals show no value, and neither does a
  // condition that is a logical operator.
  EXPECT_EQ(sentences(p, code), (std::vector<std::string>{
                                    "A pre-condition failed: x > 0, with x = <v>.",
                                    "An assertion failed: three is out, with x = <v>.",
                                    "An assertion failed: ok, with ok = <v>.",
                                    "An assertion failed: !ok || x < 9.",
                                }));
  // The failure path is built first and ends in `fault` and `unreachable`;
  // the pass block carries on.
  EXPECT_EQ(lines_from(code, "b0(", 4),
            "b0(v0: i64, v1: i64):\n  v2 = iconst 0\n  v3 = lts v2, v0\n  branch v3, b2, b1\n") << code;
  // The message, a string, closes: a flag keeps it for its close.
  EXPECT_EQ(lines_from(code, "fault", 3), "  fault v8, v9\n  unreachable\nb2:\n") << code;
  EXPECT_EQ(count_of(code, "fault"), 4u);
  p.verify_all();
  // Run, each failure stops the program with its sentence.
  struct row {
    uint64_t x, ok;
    const char* fault;
  } rows[] = {
      {0, 1, "A pre-condition failed: x > 0, with x = 0."},
      {3, 1, "An assertion failed: three is out, with x = 3."},
      {4, 0, "An assertion failed: ok, with ok = false."},
      {12, 1, "An assertion failed: !ok || x < 9."},
  };
  for (const row& r : rows) {
    auto out = p.run("pos", {r.x, r.ok});
    EXPECT_EQ(out.stop, machine::halt::faulted) << r.fault;
    EXPECT_EQ(out.fault, r.fault);
  }
  EXPECT_EQ(p.run("pos", {5, 1}).value, 5u);
}

TEST(Contracts, AComputedMessageLosesOneFullStop) {
  lowered p(
      "def f(x: i64, why: strview): void { asserts(x == 1, why); }\n"
      "def stop(x: i64): void { f(x, \"it stops.\"); }\n"
      "def dots(x: i64): void { f(x, \"twice..\"); }\n"
      "def empty(x: i64): void { f(x, \"\"); }\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  std::string code = p.code("f");
  EXPECT_EQ(sentences(p, code), std::vector<std::string>{"An assertion failed: <b>, with x = <v>."});
  // Empty, or not ending in "." (46): the length as it is; else one less.
  EXPECT_NE(code.find("iconst 46"), std::string::npos) << code;
  EXPECT_NE(code.find("load.u8"), std::string::npos) << code;
  p.verify_all();
  EXPECT_EQ(p.run("stop", {2}).fault, "An assertion failed: it stops, with x = 2.");
  EXPECT_EQ(p.run("dots", {2}).fault, "An assertion failed: twice., with x = 2.");
  EXPECT_EQ(p.run("empty", {2}).fault, "An assertion failed: , with x = 2.");
  EXPECT_EQ(p.run("stop", {1}).stop, machine::halt::none);
}

TEST(Contracts, PostConditionsAtEveryWayOut) {
  lowered p(
      "def bump(x: &mut i64): void {\n"
      "  ensures(x == old(x) + 1);\n"
      "  x = x + 1;\n"
      "}\n"
      "def pick(a: i64): i64 {\n"
      "  ensures(a >= 0);\n"
      "  ensures(r: r > a);\n"
      "  if a > 5 { return a + 1; }\n"
      "  return a + 2;\n"
      "}\n"
      "def main(): void {}\n",
      lowering{.everything = true});
  ASSERT_EQ(p.notes(), "");
  EXPECT_EQ(p.problems(), "");
  // `old(x)` is read where the `ensures` stands, before `x` changes.
  EXPECT_EQ(lines_from(p.code("bump"), "b0(", 9),
            "b0(v0: i64):\n"
            "  v1 = load.i64 v0\n"
            "  v2 = load.i64 v0\n"
            "  v3 = iconst 1\n"
            "  v4 = add v2, v3\n"
            "  store.i64 v0, v4\n"
            "  v5 = load.i64 v0\n"
            "  v6 = iconst 1\n"
            "  v7 = add v1, v6\n");
  // Each post-condition at each of the two returns, the one naming the
  // result only there, newest first.
  std::string code = p.code("pick");
  EXPECT_EQ(sentences(p, code), (std::vector<std::string>{
                                    "A post-condition failed: r > a, with r = <v>, a = <v>.",
                                    "A post-condition failed: a >= 0, with a = <v>.",
                                    "A post-condition failed: r > a, with r = <v>, a = <v>.",
                                    "A post-condition failed: a >= 0, with a = <v>.",
                                }));
  p.verify_all();
  EXPECT_EQ(p.run("pick", {uint64_t(-3)}).fault, "A post-condition failed: a >= 0, with a = -3.");
  EXPECT_EQ(p.run("pick", {7}).value, 8u);
}

TEST(Contracts, TurnedOffTheyLowerNothing) {
  lowered p(
      "def f(x: i64): i64 { expects(x > 0); ensures(r: r > old(x)); asserts(x != 2); return x + 1; }\n"
      "def main(): void {}\n",
      lowering{.everything = true}, false);
  p.c->contracts_off = true;
  p.lw->compile();
  EXPECT_EQ(p.code("f"), "b0(v0: i64):\n  v1 = iconst 1\n  v2 = add v0, v1\n  ret v2\n");
}

TEST(Contracts, LongChainsOfAssertionsAndLoopsNeedNoDeepStack) {
  std::string text = "def deep(c: i64): i64 {\n  var x: i64 = 0;\n";
  for (int i = 0; i < 10000; ++i) text += "  asserts(c != 7);\n  while x < c { x = x + 1; }\n";
  text += "  return x;\n}\ndef main(): void {}\n";
  lowers_on_small_stack(text, "deep", 30000);
}

}  // namespace
}  // namespace compiler::emitter_test
