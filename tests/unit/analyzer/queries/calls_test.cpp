/*
 * Checks which call the cursor stands in and which signatures are answered for it. Each case is a
 * source text that ends at the cursor, or a text plus a tail that completes it. The helpers parse
 * and check it as a one-file program, ask the query at the offset just past the text and flatten
 * the answer into one string, so a single comparison covers names, order and argument indexes.
 */
#include "analyzer/queries/calls.h"

#include "fixture.h"

namespace analyzer::query_test {
namespace {

// The open calls at the end of the text as "name:argument" pairs.
std::string open_at_end(std::string_view text) {
  checked_file f(text);
  std::string out;
  for (const open_call& call : open_calls(f.c, 0, static_cast<u32>(text.size()))) {
    if (!out.empty()) out += ' ';
    // The call gives its name as a place in the tree; the interner turns what is read there into
    // text. The argument index counts from 0, so `f(a, b` gives `f:1`.
    out += std::string(f.c.nms->text(f.trees[0].name_at(call.name))) + ":" + std::to_string(call.argument);
  }
  return out;
}

// Commas count for the bracket they stand in: `f([a, b], (c, d), e` has two of its own before the
// cursor, hence 2. A parenthesis with no name before it, as in `(a, `, opens no call, and a call
// already closed, as `f(a)`, is no longer listed.
TEST(Calls, OpenCallsOutermostFirst) {
  struct row {
    std::string_view text;
    std::string_view calls;
  } rows[] = {
      {"val x := f(a, b", "f:1"},
      {"val x := f(a, g(x", "f:1 g:0"},
      {"val x := f([a, b], (c, d), e", "f:2"},
      {"val x := f(g(a, b), ", "f:1"},
      {"val x := v.push(", "push:0"},
      {"val x := f::<T>(", "T:0"},
      {"val x := f(a) + g", ""},
      {"val x := (a, ", ""},
  };
  for (const row& r : rows) EXPECT_EQ(open_at_end(r.text), r.calls) << r.text;
}

// The signatures at the end of the text: each label with its own active
// parameter, then the active parameter of the answer.
std::string calls_at_end(std::string_view text, std::string_view tail = "") {
  // The tail lets the source parse as a whole, while the cursor stays at the end of `text`, inside
  // the call.
  checked_file f(std::string(text) + std::string(tail));
  std::optional<calls> found = calls_at(f.c, 0, static_cast<u32>(text.size()));
  if (!found) return "none";
  std::string out;
  for (const overload& o : found->overloads) out += o.signature + " | ";
  return out + std::to_string(found->parameter);
}

// `nothing` names no declaration, so the answer falls back to the call around it, `f`, with the
// parameter active there.
TEST(Calls, TheInnermostResolvedCallIsAnswered) {
  std::string_view decls = "def f(a: i32, b: i32): i32 { return a; }\ndef g(x: i32): i32 { return x; }\n";
  EXPECT_EQ(calls_at_end(std::string(decls) + "val v := f(1, 2", ");"), "def f(a: i32, b: i32): i32 | 1");
  EXPECT_EQ(calls_at_end(std::string(decls) + "val v := f(1, g(2", "));"), "def g(x: i32): i32 | 0");
  // While the call is being written it does not parse: the name is looked up.
  EXPECT_EQ(calls_at_end(std::string(decls) + "val v := f(1, nothing(2"), "def f(a: i32, b: i32): i32 | 1");
  EXPECT_EQ(calls_at_end(std::string(decls) + "val v := f(1, g(2"), "def g(x: i32): i32 | 0");
  EXPECT_EQ(calls_at_end(std::string(decls) + "val v := 1 + 2", ";"), "none");
}

// With three arguments the one-parameter `h` moves behind the other although it is declared first.
// For the variadic `m` the fifth argument keeps index 4, beyond the two parameters listed, so the
// index need not be that of a parameter in the label.
TEST(Calls, OverloadsThatTakeTheArgumentComeFirst) {
  std::string decls =
      "def h(a: i32): i32 { return a; }\ndef h(a: i32, b: i32, c: i32): i32 { return a; }\n"
      "def m(a: i32, b: i32...): i32 { return a; }\n";
  EXPECT_EQ(calls_at_end(decls + "val v := h(1, 2, 3", ");"),
            "def h(a: i32, b: i32, c: i32): i32 | def h(a: i32): i32 | 2");
  EXPECT_EQ(calls_at_end(decls + "val v := m(1, 2, 3, 4, 5", ");"), "def m(a: i32, b: i32...): i32 | 4");
}

// The cursor is at argument 0 of `v.push(`, but the signature lists `this` first, so the active
// parameter is 0 + 1 = 1.
TEST(Calls, AMethodCountsItsReceiver) {
  std::string decls = "struct V { var n: i32; }\ndef V::push(this: &mut V, x: i32): void { }\n";
  EXPECT_EQ(calls_at_end(decls + "def t(): void { var v: V; v.push(", "1); }"),
            "def V::push(this: &mut V, x: i32): void | 1");
}

}  // namespace
}  // namespace analyzer::query_test
