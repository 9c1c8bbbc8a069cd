// Calls: the ranking of overloads, the texts of string literals and the
// methods builtin types answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/checker/access/access.h"
#include "analyzer/checker/calls/calls.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/patterns/patterns.h"
#include "analyzer/checker/steps.h"
#include "convert_fixture.h"
#include "fixture.h"

using namespace analyzer;
using namespace analyzer::checker_test;

namespace {

// Declares one function for each trait of a declaration that the ranking looks at: a read-only and
// a writable receiver, and a fixed and a variadic parameter list. The rows below refer to these by
// name, so renaming one means renaming it in the table too.
struct ranked : with_core {
  ranked()
      : with_core(
            "struct s {}\n"
            "def s::reads(&this): void {}\n"
            "def s::writes(&mut this): void {}\n"
            "def fixed(a: i32): void {}\n"
            "def spread(a: i32, rest: i32...): void {}\n") {
    // The ranking reads these declarations, so they have to check without a note before any row
    // means something.
    EXPECT_EQ(messages(), "");
  }
  u32 d(std::string_view name) { return decl_named(c, name); }
};

// A candidate as a row gives it: the declaration, the worst fit, the sum of
// fits, whether it was inferred and how many arguments it writes through.
struct side {
  // Looked up through `ranked::d`, so it has to be the name of a function in that fixture's
  // source.
  const char* decl;
  fit worst;
  u32 total;
  bool generic;
  u32 writes;
};

// What a row expects of `keep_better`: the tried candidate replaces the kept one, the kept one
// stays as the clear winner, or it stays but the pair is marked ambiguous.
enum class wins { tried, kept, tie };

// One call of `keep_better` with its expected outcome. `receiver` and `writable` describe the call
// rather than a candidate, so both sides share them.
struct pair_case {
  const char* why;
  side tried, kept;
  bool receiver, writable;
  wins winner;
};

}  // namespace

TEST(Calls, CandidatePairsAndTheirWinner) {
  ranked p;
  // A row that brings in a rule ties on the rules before it, so the table also fixes their order.
  // In the second row both worst fits are `convert`, so the totals decide, and 6 against 3 leaves
  // the kept one in place. Swapping two rules in the ranking shows up in rows such as the one
  // where a better fit beats `mut this`.
  const pair_case cases[] = {
      {"a lower worst fit wins", {"fixed", fit::exact, 3, false, 0}, {"fixed", fit::convert, 3, false, 0}, false,
       false, wins::tried},
      {"then a lower total", {"fixed", fit::convert, 6, false, 0}, {"fixed", fit::convert, 3, false, 0}, false, false,
       wins::kept},
      {"then the one not inferred", {"fixed", fit::exact, 0, true, 0}, {"fixed", fit::exact, 0, false, 0}, false,
       false, wins::kept},
      {"then the one that is not variadic", {"fixed", fit::exact, 0, false, 0}, {"spread", fit::exact, 0, false, 0},
       false, false, wins::tried},
      {"a writable receiver takes `mut this`", {"writes", fit::exact, 0, false, 0}, {"reads", fit::exact, 0, false, 0},
       true, true, wins::tried},
      {"a read-only receiver the other", {"writes", fit::exact, 0, false, 0}, {"reads", fit::exact, 0, false, 0}, true,
       false, wins::kept},
      {"`mut this` counts only with a receiver", {"writes", fit::exact, 0, false, 0},
       {"reads", fit::exact, 0, false, 0}, false, true, wins::tie},
      {"then more writes", {"fixed", fit::exact, 0, false, 1}, {"fixed", fit::exact, 0, false, 0}, false, false,
       wins::tried},
      {"the fit decides before `mut this`", {"writes", fit::convert, 3, false, 0}, {"reads", fit::exact, 0, false, 0},
       true, true, wins::kept},
      {"a full tie keeps the earlier", {"fixed", fit::read, 1, false, 0}, {"fixed", fit::read, 1, false, 0}, false,
       false, wins::tie},
  };
  for (const pair_case& x : cases) {
    // Names the row in a failure, since the expectations below are the same lines for each row.
    SCOPED_TRACE(x.why);
    auto make = [&](const side& s) {
      candidate k;
      k.decl = p.d(s.decl);
      k.worst = s.worst;
      k.total = s.total;
      k.generic = s.generic;
      k.writes = s.writes;
      // The kind serves as a tag here: 1 marks the tried candidate and 2, set below, the kept one.
      // Two sides may name the same declaration with equal numbers, so nothing else would tell
      // them apart afterwards.
      k.kind = 1;
      return k;
    };
    candidate tried = make(x.tried), kept = make(x.kept);
    kept.kind = 2;
    bool ambiguous = false;
    // `kept` is updated in place, so its tag after the call tells which candidate won.
    keep_better(p.c, tried, kept, ambiguous, x.receiver, x.writable);
    switch (x.winner) {
      case wins::tried: EXPECT_EQ(kept.kind, 1u); EXPECT_FALSE(ambiguous); break;
      case wins::kept: EXPECT_EQ(kept.kind, 2u); EXPECT_FALSE(ambiguous); break;
      // On a tie the earlier candidate stays, and only the flag tells this from a win of the kept
      // one.
      case wins::tie: EXPECT_EQ(kept.kind, 2u); EXPECT_TRUE(ambiguous); break;
    }
  }
  // A later, strictly better candidate clears an ambiguity between two
  // earlier ones; nothing kept yet takes whatever is tried.
  candidate kept, first, second, best;
  first.decl = second.decl = best.decl = p.d("fixed");
  first.worst = second.worst = fit::convert;
  best.worst = fit::exact;
  // One flag runs through all three calls, as over a list of overloads. The first candidate fills
  // the empty `kept`, the second equals it and sets the flag, and the third, `exact` against
  // `convert`, wins and clears it.
  bool ambiguous = false;
  keep_better(p.c, first, kept, ambiguous, false, false);
  keep_better(p.c, second, kept, ambiguous, false, false);
  EXPECT_TRUE(ambiguous);
  keep_better(p.c, best, kept, ambiguous, false, false);
  EXPECT_FALSE(ambiguous);
  EXPECT_EQ(kept.worst, fit::exact);
}

TEST(Calls, LiteralTexts) {
  // Escapes are not decoded: `\n` in a plain literal stays a backslash and an `n`. In a block
  // literal the line breaks next to the quotes go, and so does the indentation of the closing
  // quotes. With four spaces there, a line indented by six keeps two, and one indented by two just
  // loses those two.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("plain")", "plain"},
      {R"("a\nb")", R"(a\nb)"},
      {R"("")", ""},
      {"\"\"\"\n    first\n      second\n    \"\"\"", "first\n  second"},
      {"\"\"\"\n\tone\n\t\"\"\"", "one"},
      {"\"\"\"inline\"\"\"", "inline"},
      {"\"\"\"\n  short\n    \"\"\"", "short"},
  };
  for (const auto& [literal, text] : cases) EXPECT_EQ(literal_text(literal), text) << literal;
}

TEST(Calls, BuiltinMethodsOfTypes) {
  // The two arrays differ in their elements alone, `i64` against a struct, which is what decides
  // below whether an array answers `hash`.
  with_core p("type alias32 = i32;\nenum color { red }\nstruct plain {}\nvar arr: i64[4];\nvar odd: plain[4];\n"
              "type fn_type = def(i64, i64): bool;\n");
  checker& c = p.c;
  // Gives the signature of the builtin method as text, or `-` where `builtin_method` returns 0
  // because the type has none. In these texts `i64` is written `int` and `f64` is written `float`.
  auto text = [&](u32 t, u32 name) {
    u32 f = builtin_method(c, t, name);
    return f == 0 ? std::string("-") : describe_type(c, f);
  };
  auto type_of = [&](std::string_view name) { return c.decls.types[decl_named(c, name)]; };
  u32 alias = type_of("alias32"), color = type_of("color");
  EXPECT_EQ(text(bt::int32, word::compare), "def(&i32, &i32): int");
  // The shift amount is `u32` whatever the type shifted, unlike the other binary operators here,
  // which take two operands of the same type.
  EXPECT_EQ(text(bt::uint8, word::shift_left), "def(&u8, &u32): u8");
  // The signature keeps the alias's own name instead of the `i32` behind it.
  EXPECT_EQ(text(alias, word::add), "def(&alias32, &alias32): alias32");
  EXPECT_EQ(text(bt::untyped_int, word::add), "-");
  EXPECT_EQ(text(bt::boolean, word::equals), "def(&bool, &bool): bool");
  EXPECT_EQ(text(bt::boolean, word::compare), "-");
  EXPECT_EQ(text(c.types.pointer(bt::int8, false), word::hash), "def(&*i8): uint");
  EXPECT_EQ(text(c.types.pointer(bt::int8, false), word::add), "-");
  EXPECT_EQ(text(color, word::compare), "def(&color, &color): int");
  EXPECT_EQ(text(color, word::add), "-");
  EXPECT_EQ(text(bt::float64, word::bit_and), "-");
  EXPECT_EQ(text(bt::float64, word::negate), "def(&float): float");
  EXPECT_EQ(text(type_of("arr"), word::hash), "def(&int[4]): uint");
  EXPECT_EQ(text(type_of("odd"), word::hash), "-");
  // The function value itself comes first, by reference, followed by the parameters of its type.
  EXPECT_EQ(text(type_of("fn_type"), word::invoke), "def(&fn_type, int, int): bool");
  EXPECT_EQ(text(bt::int32, word::invoke), "-");
  // Each answer is one hash-consed type.
  EXPECT_EQ(builtin_method(c, bt::int32, word::compare), builtin_method(c, bt::int32, word::compare));
  EXPECT_EQ(p.messages(), "");
}

TEST(Calls, DeepArgumentsEndInANote) {
  // Calls within calls, far deeper than anything is written.
  std::string nested = "def f(x: i32): i32 { return x; }\ndef main(): void { val y := ";
  // The nesting is meant to be stopped by the parser's depth limit, with a note instead of an
  // exhausted stack.
  for (int i = 0; i < 100000; ++i) nested += "f(";
  nested += "1";
  for (int i = 0; i < 100000; ++i) nested += ")";
  nested += "; }\n";
  one_file deep(nested);
  deep.checked();
  EXPECT_NE(take_notes(deep.notes).find("syntax: Nesting exceeds the maximum depth."), std::string::npos);
  // Each constant's call needs the one below it, declared later.
  std::string chain = "def f(x: i32): i32 { return x; }\n";
  // Counts down, so that `c3000` comes first and each constant rests on one declared after it.
  // Evaluating the first one therefore goes down the whole chain, well past the limit of 1024.
  for (int i = 3000; i > 0; --i)
    chain += "const c" + std::to_string(i) + ": i32 = f(c" + std::to_string(i - 1) + ");\n";
  chain += "const c0: i32 = 1;\n";
  one_file long_chain(chain);
  long_chain.checked();
  std::string notes = take_notes(long_chain.notes);
  EXPECT_NE(notes.find("limit: The value rests on more than 1024 values within one another"), std::string::npos);
  // Reaching the limit must not bring follow-up notes about the types of the constants left
  // without a value.
  EXPECT_EQ(notes.find("mismatch"), std::string::npos) << notes;
}

TEST(Calls, ArgumentTextsAndDecidedConstants) {
  with_core p("type arr = u8[4];\ntype r = &i32;\ntype w = &mut i32;\ntype q = *mut i32;\n",
              "module core;\npub struct span<T> {}\n"
              "pub trait array { const length: u64; }\n"
              "pub trait reference { const mutable: bool; }\n"
              "pub trait pointer { const mutable: bool; }\n");
  checker& c = p.c;
  u32 inner[] = {bt::uint8, bt::boolean};
  // A pack inside a pack is written flat: the inner `u8, bool` appears between its neighbours with
  // no brackets of its own.
  u32 args[] = {bt::int64, c.types.pack(inner), bt::float64};
  std::string text;
  describe_args(c, c.types.pack(args), text, 0);
  EXPECT_EQ(text, "int, u8, bool, float");
  // The constants a core trait leaves to the type itself.
  auto member = [&](std::string_view trait, std::string_view name) {
    return c.decls.member(decl_named(c, trait), c.nms->intern(name));
  };
  // Gives the constant's value as a number, or `-` where the type does not decide it, as when a
  // reference is asked for the constant of `pointer`. A `bool` constant reads as 0 or 1.
  auto decided = [&](std::string_view var, std::string_view trait, std::string_view name) -> std::string {
    constant v;
    if (!decided_value(c, p.type_of(var), member(trait, name), v)) return "-";
    return std::to_string(v.word);
  };
  EXPECT_EQ(decided("arr", "array", "length"), "4");
  EXPECT_EQ(decided("r", "reference", "mutable"), "0");
  EXPECT_EQ(decided("w", "reference", "mutable"), "1");
  EXPECT_EQ(decided("q", "pointer", "mutable"), "1");
  EXPECT_EQ(decided("r", "pointer", "mutable"), "-");
  EXPECT_EQ(decided("arr", "reference", "mutable"), "-");
  // The spread tail of an open pack holds the rest as a span.
  u32 two[] = {bt::int32, bt::int64};
  // The last type of an open pack is the one that repeats. Index 0 is thus a plain `i32`, while
  // index 1 stands for any number of `i64` values and becomes a `span` of them, which is why the
  // small core above declares `span`.
  u32 open = c.types.variadic_pack(two);
  EXPECT_EQ(pack_value_type(c, open, 0), u32(bt::int32));
  EXPECT_EQ(describe_type(c, pack_value_type(c, open, 1)), "span<int>");
  EXPECT_EQ(p.messages(), "");
}

TEST(Calls, PlainCallsOfScalarsFitAsTriedOnes) {
  // Calls of one plain declaration with scalars of its parameters' types, or
  // untyped ones that settle to them, are applied directly; every other call
  // is tried, and both give the notes trying gives.
  with_core p(
      "def f(a: i64, b: bool): i64 { return a; }\n"
      "def g(a: i32): i32 { return a; }\n"
      "def h(a: i64, b: i64 = 2): i64 { return a + b; }\n"
      "def main(): void {\n"
      "  val x: i32 = 1;\n"
      "  val p := f(10, true);\n"
      "  val q := f(9223372036854775808, true);\n"
      "  val r: i32 = g(10);\n"
      "  val s := f(x, true);\n"
      "  val t := f(1);\n"
      "  val u: i64 = h(1) + h(1, 3) + f(p, 1 < 2);\n"
      "  val v: bool = f(p, false);\n"
      "  val w: f64 = f(2.5, true);\n"
      "}\n");
  EXPECT_EQ(p.messages(),
            "7 overflow: The constant is outside the range of `int`.\n"
            "10 arguments: `f` takes 2 arguments, but is given 1.\n"
            "12 mismatch: Expected `bool`, but the value is `int`.\n"
            "13 mismatch: Expected `int`, but the value is `float constant`.\n"
            "13 mismatch: Expected `float`, but the value is `int`.\n");
}
