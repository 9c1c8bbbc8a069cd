// Compile-time evaluation requests driven by a fake evaluator: what is
// asked, how often, what the answers give the program, and the state the
// checker keeps around a request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/checker/constants/evaluation.h"
#include "analyzer/checker/describe.h"
#include "analyzer/checker/resolve.h"
#include "fixture.h"

using namespace analyzer;
using checker_test::decl_named;
using fixture::placed;
using fixture::take_notes;

namespace {

constexpr std::string_view core_text =
    "module core;\n"
    "pub struct strview {}\n"
    "pub trait attribute {}\n"
    "pub struct intrinsic : attribute {}\n"
    "@intrinsic\npub def compile_error(message: strview = \"\"): void;\n";

// Answers every `value` and `local` with `number`, every `text` with
// "computed", and every `condition` with true; keeps what was asked.
struct fake {
  checker* c = nullptr;
  u64 number = 3;
  std::string asked;
  // Seen inside the hook.
  u32 quiet_inside = 99, undecided_inside = 99;
  // Makes one more request from inside the hook, for `inner`.
  u32 inner = 0;
  // Nonzero while a nested request runs. The nested request comes back into this same hook, so
  // without the guard it would ask again without end.
  u32 depth = 0;

  static void answer(void* env, const evaluation_ask& ask, evaluation_answer& out) {
    fake& f = *static_cast<fake*>(env);
    // Indexed by the kind of request, so the order of these words must match the order of the
    // `evaluation_kind` values.
    const char* kinds[] = {"value", "local", "condition", "text"};
    f.asked += kinds[ask.what];
    f.asked += ' ';
    // Recorded before any nested request. When one is made, its own call of the hook overwrites
    // both fields, so a test then sees the state the inner request started with.
    f.quiet_inside = f.c->outcome.quiet;
    f.undecided_inside = f.c->undecided;
    if (f.inner != 0 && f.depth == 0) {
      ++f.depth;
      // Nested work changes the checker's state; the outer request puts it
      // back.
      f.c->outcome.quiet = 0;
      f.c->undecided = 7;
      evaluation_answer nested;
      ask_evaluator(*f.c, evaluation_kind::value, f.inner, nested);
      // Leaves wrong values behind on purpose after the nested request has returned, so the test
      // can tell whether the outer request restores them.
      f.c->undecided = 5;
      f.c->at.decl = 0;
      --f.depth;
    }
    // Reports success without evaluating anything: the answer depends on the kind of request and
    // on `number`, never on the program's code. A test has to set `number` to suit the values it
    // expects.
    out.worked = true;
    out.noted = false;
    if (ask.what == evaluation_kind::text) {
      out.text = "computed";
      return;
    }
    out.scalar = true;
    out.value.word = ask.what == evaluation_kind::condition ? 1 : f.number;
  }
};

struct evaluated_program : fixture::program {
  checker c;
  fake hook;
  explicit evaluated_program(std::string_view text, bool install = true) {
    file("a.quorel", text);
    file("core/core.quorel", core_text);
    c = make();
    // The checker's hook points at `hook`, and `hook` points back at `c`, both members of this
    // object. Copying or moving the object would leave those pointers aimed at the old one.
    hook.c = &c;
    if (install) c.evaluator = {&fake::answer, &hook};
  }
  std::string check_notes() {
    check(c);
    return take_notes(notes, &sources.front(), placed::line);
  }
  std::string type_of(std::string_view name) {
    u32 d = decl_named(c, name);
    // Resolving first makes sure the declaration has its type, even in a test that has not run
    // `check`.
    resolve_decl(c, d);
    return describe_type(c, c.decls.types[d]);
  }
};

TEST(EvaluationRequests, AConstantIsEvaluatedOnceAndItsValueIsRead) {
  evaluated_program p(
      "def three(): i32 { return 3; }\n"
      "const n: i32 = three();\n"
      "var a: u8[n];\n"
      "var b: u8[n + 1];\n"
      "def main(): void { var c: u8[n]; }\n");
  EXPECT_EQ(p.check_notes(), "");
  // `n` is used as a length three times, yet a single request is made: its value is kept with the
  // declaration and read from there afterwards.
  EXPECT_EQ(p.hook.asked, "value ");
  EXPECT_EQ(p.type_of("a"), "u8[3]");
  // The evaluator supplies 3 for `n`, and the checker works out `n + 1` as 4 by itself, without a
  // second request.
  EXPECT_EQ(p.type_of("b"), "u8[4]");
  EXPECT_NE(p.c.decl_value(decl_named(p.c, "n")), 0u);
}

TEST(EvaluationRequests, EachKindOfRequestRecordsWhatItGives) {
  evaluated_program p(
      "def seven(): i32 { return 7; }\n"
      "def text(): strview { var s: strview; return s; }\n"
      "var a: u8[seven()];\n"
      "def main(): void {\n"
      "  const k: i32 = seven() * 2;\n"
      "  var c: u8[k];\n"
      "  compile_error(text());\n"
      "}\n");
  p.hook.number = 7;
  EXPECT_EQ(p.check_notes(), "7 invalid: computed\n");
  EXPECT_EQ(p.hook.asked, "value local text ");
  EXPECT_EQ(p.type_of("a"), "u8[7]");
}

TEST(EvaluationRequests, NestedRequestsSaveAndRestoreTheOutsideState) {
  evaluated_program p("def two(): i32 { return 2; }\ndef f(): i32 { return 1; }\ndef main(): void {}\n");
  check(p.c);
  p.c.use_table(p.c.units[0].table);
  u32 inner = p.c.record(p.c.decls.nodes[decl_named(p.c, "two")], ri::function::body);
  // A node of another declaration, with a type, for the inner request.
  p.c.set_type(inner, bt::int32);
  p.hook.inner = inner;
  frame before = p.c.at;
  before.decl = decl_named(p.c, "f");
  p.c.at = before;
  // These fields get recognisable values so that the checks after the call can tell restored state
  // from reset state. The current declaration is `f`, while the requested node belongs to `two`.
  p.c.undecided = 0;
  p.c.calling.waits_for = 11;
  p.c.free_result = true;
  evaluation_answer answer;
  EXPECT_TRUE(ask_evaluator(p.c, evaluation_kind::condition, inner, answer));
  EXPECT_EQ(p.hook.asked, "condition value ");
  EXPECT_EQ(p.hook.quiet_inside, 0u);
  EXPECT_EQ(p.hook.undecided_inside, 0u) << "the inner request starts clean too";
  EXPECT_EQ(p.c.at.decl, before.decl);
  EXPECT_EQ(p.c.undecided, 0u);
  EXPECT_EQ(p.c.calling.waits_for, 11u);
  EXPECT_TRUE(p.c.free_result);
  EXPECT_TRUE(answer.scalar);
  // The outer condition is answered with 1. The nested value request was answered with 3 into an
  // answer of its own, so 3 here would mean that the two had mixed.
  EXPECT_EQ(answer.value.word, 1u);
}

TEST(EvaluationRequests, RefusedRequestsAskNothing) {
  evaluated_program p("def two(): i32 { return 2; }\ndef main(): void {}\n");
  check(p.c);
  p.c.use_table(p.c.units[0].table);
  u32 node = p.c.record(p.c.decls.nodes[decl_named(p.c, "two")], ri::function::body);
  // The node gets a type so that quiet notes are the sole reason for the first refusal. Quiet is
  // then cleared, which leaves the missing type as the sole reason for the second.
  p.c.set_type(node, bt::int32);
  evaluation_answer answer;
  p.c.outcome.quiet = 1;
  EXPECT_FALSE(ask_evaluator(p.c, evaluation_kind::value, node, answer)) << "notes are quiet";
  p.c.outcome.quiet = 0;
  u32 untyped = p.c.decls.nodes[decl_named(p.c, "two")];
  EXPECT_FALSE(ask_evaluator(p.c, evaluation_kind::value, untyped, answer)) << "a value of no type";
  EXPECT_EQ(p.hook.asked, "");
  EXPECT_FALSE(answer.worked);
  EXPECT_FALSE(answer.noted);
}

TEST(EvaluationRequests, AGenericBodyAsksOnlyInItsInstances) {
  evaluated_program p(
      "def three(): i32 { return 3; }\n"
      "def g<T>(x: T): void { var a: u8[three()]; }\n"
      "def main(): void { g(1); g(true); }\n");
  // `g(1)` and `g(true)` make two instances of `g`, and the length of `a` is requested in both,
  // although it does not depend on `T`.
  EXPECT_EQ(p.check_notes(), "");
  EXPECT_EQ(p.hook.asked, "value value ") << "once per instance, never for the generic body";
}

TEST(EvaluationRequests, WithoutAHookNothingIsAskedNorNoted) {
  evaluated_program p(
      "def three(): i32 { return 3; }\n"
      "const n: i32 = three();\n"
      "var a: u8[n];\n"
      "def main(): void { const k: i32 = three(); compile_error(\"a\"); }\n",
      false);
  // The message is a literal, so it is reported without an evaluator. The constants `n` and `k`
  // cause no notes; `a`, whose length depends on `n`, ends up with the error type.
  EXPECT_EQ(p.check_notes(), "4 invalid: a\n");
  EXPECT_EQ(p.type_of("a"), "?");
  EXPECT_NE(p.c.outcome.skipped, 0u) << "what needs evaluation counts unchecked";
}

TEST(EvaluationRequests, RunTimeLocalsAreReportedAndNotAsked) {
  evaluated_program p(
      "def three(): i32 { return 3; }\n"
      "def f(n: i32, m: i32): void {\n"
      "  const k: i32 = n + three();\n"
      "  var a: u8[m + n];\n"
      "  const lambda: i32 = (def(x: i32): i32 => x + 1)(2);\n"
      "  const seen: i32 = k + 1;\n"
      "}\n"
      "def main(): void { f(1, 2); }\n");
  EXPECT_EQ(p.check_notes(),
            "3 constant: A constant's value is known while compiling.\n"
            "4 constant: `m` only exists once the program runs, so the value computed while compiling cannot use "
            "it.\n");
  EXPECT_EQ(p.hook.asked, "local local ") << "the lambda's own parameter and a `const` local are no run-time reads";
}

}  // namespace
