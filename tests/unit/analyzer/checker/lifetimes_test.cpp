// The lifetime warnings of whole programs: each row is one function's body
// and the warnings it gives, placed, with their related places.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "analyzer/checker/checker.h"
#include "analyzer/checker/lifetimes/lifetimes.h"
#include "analyzer/checker/resolve.h"
#include "fixture.h"
#include "platform/platform.h"

namespace analyzer::checker_test {

namespace {

constexpr std::string_view core =
    "module core;\n"
    "pub trait attribute {}\n"
    "pub struct kept : attribute {}\n"
    "pub struct allow : attribute {}\n";

// The declarations every row may use, on the first two lines.
constexpr std::string_view shared =
    "struct point { var x: i32; } struct holder { var r: &i32; } def make(): point { return point { x = 1 }; }\n"
    "def keep(@kept p: &point): &point { return p; } def pass<T>(v: T): T { return v; } var anchor: i32 = 0; "
    "var global_ref: &i32 = &anchor;\n";

// The notes of the program made of the shared lines and the row's body.
std::string notes_of(std::string_view body) {
  fixture::program p;
  p.file("a.quorel", std::string(shared) + std::string(body) + "\n");
  p.file("core.quorel", core);
  checker c = p.checked();
  return p.placed_notes();
}

// Runs the work on a thread of a small stack, so that a walk that recursed
// once per statement would fault instead of passing.
template <typename Work>
void on_small_stack(Work work) {
  auto body = [](void* arg) { (*static_cast<Work*>(arg))(); };
  std::optional<platform::thread> t = platform::start_thread(body, &work, 256 * 1024);
  ASSERT_TRUE(t.has_value());
  platform::join_thread(*t);
}

struct row {
  std::string_view body;
  std::string notes;  // owned: some rows build their text
};

constexpr std::string_view returned_local = "The value returned refers to `x`, which ends as the function returns.";
constexpr std::string_view bound_temporary =
    "The value referred to is made in the statement, and ends with it, so the value holding a reference to it "
    "outlives it. Bound to a name, as `val p := &point { x = 1 };`, a value lives as long as the name.";

}  // namespace

TEST(Lifetimes, WhatBodiesReturn) {
  const row rows[] = {
      {"def f(): &i32 { val x: i32 = 5; return &x; }",
       "0:3:40 warning lifetime: The value returned refers to `x`, which ends as the function returns. | 0:3:21 It "
       "is declared here."},
      // A field of a local, and a parameter taken by value, end with the
      // function; what a reference parameter refers to does not.
      {"def f(): &i32 { val x := point { x = 1 }; return &x.x; }", "0:3:50 warning lifetime: The value returned refers to `x`, which ends as the function returns. | 0:3:21 It is declared here."},
      {"def f(x: i32): &i32 { return &x; }",
       "0:3:30 warning lifetime: The value returned refers to `x`, which ends as the function returns. | 0:3:7 It is "
       "declared here."},
      {"def f(p: &point): &i32 { return &p.x; } def g(r: &i32): &i32 { return r; }", ""},
      {"def f(): &point { return &make(); }",
       "0:3:26 warning lifetime: The value returned refers to a value made in the statement, which ends with it."},
      // A reference bound to a name keeps its value alive as long as the
      // name, which ends with the function.
      {"def f(): &point { val d: &point = &make(); return d; }",
       "0:3:51 warning lifetime: The value returned refers to `d`, which ends as the function returns. | 0:3:23 It "
       "is declared here."},
      // Locals are followed through names bound once; one reassigned is not.
      {"def f(): &i32 { val x: i32 = 1; val p := &x; return p; }",
       "0:3:53 warning lifetime: The value returned refers to `x`, which ends as the function returns. | 0:3:21 It "
       "is declared here."},
      {"def f(): &i32 { val x: i32 = 1; var p := &x; p = &x; return p; }", ""},
      // Values the walk does not look into, a choice among them: neither
      // returned, nor bound, nor written, nor does writing one leave its
      // local followed.
      {"def f(): &i32 { val x: i32 = 1; var p := &x; p = true ? &x : &x; return p; }", ""},
      {"def f(b: bool): &i32 { val x: i32 = 1; val q: &i32 = b ? &x : &x; return b ? &x : q; }", ""},
      // A reference read into a copy where it is returned outlives nothing.
      {"def f(): i32 { val x: i32 = 1; return keep(&point { x = x }).x; }", ""},
      // A returned lambda that captures a local of the function; a lambda's
      // own value that refers to the function's local does not end with it.
      {"def f(): def(): i32 { val x: i32 = 1; val g := def () => &x; return def () => x; }",
       "0:3:69 warning lifetime: The value returned refers to `x`, which ends as the function returns. | 0:3:27 It "
       "is declared here."},
      // A slice or a lambda alone is enough for a body to refer to its
      // local.
      {"def f(): void { var b: i32[4]; var o := b[0:1]; { var a: i32[4]; o = a[1:3]; } }",
       "0:3:71 warning lifetime: `a` ends where its scope does, so the reference written to `o` outlives it. | "
       "0:3:55 It is declared here."},
      {"def f(): def(): i32 { val x: i32 = 1; return def () => x; }",
       "0:3:46 warning lifetime: The value returned refers to `x`, which ends as the function returns. | 0:3:27 It "
       "is declared here."},
      // Generic functions, their instances and functions that allow it are
      // not watched.
      {"def f<T>(t: T): &i32 { val x: i32 = 1; return &x; } def g(): void { f(1); }", ""},
      {"@allow def f(): &i32 { val x: i32 = 1; return &x; }", ""},
  };
  for (const row& r : rows) EXPECT_EQ(notes_of(r.body), r.notes) << r.body;
}

TEST(Lifetimes, WhatBodiesBindAndWrite) {
  const row rows[] = {
      // Bound directly a reference keeps its value; passed through a call
      // that keeps its argument, it does not.
      {"def f(): void { val a := &make(); val d: i32 = keep(&make()).x; }", ""},
      {"def f(): void { val b: &point = keep(&make()); val c: &point = pass(&make()); }",
       std::string("0:3:38 warning lifetime: ").append(bound_temporary) + "\n0:3:69 warning lifetime: " +
           std::string(bound_temporary)},
      {"def f(): void { var h := holder { r = &anchor }; h = holder { r = &make().x }; }",
       "0:3:67 warning lifetime: The value referred to is made in the statement, and ends with it, so the reference "
       "written here outlives it. Bound to a name, as `val p := &point { x = 1 };`, a value lives as long as the "
       "name."},
      // An outer local outlives a local of an inner block; one of the same
      // block does not.
      {"def f(): void { var o: &i32 = &anchor; { val y: i32 = 3; o = &y; var s: &i32 = &anchor; s = &y; } }",
       "0:3:62 warning lifetime: `y` ends where its scope does, so the reference written to `o` outlives it. | "
       "0:3:46 It is declared here."},
      // What comes before the body's first reference refers to nothing, yet
      // the scopes and locals of then are still those the later ones are in.
      {"def f(): void { var n: i32 = 0; n = 1; { val y: i32 = 3; n = y; var o: &i32 = &anchor; { val z: i32 = 1; o = &z; "
       "} } }",
       "0:3:110 warning lifetime: `z` ends where its scope does, so the reference written to `o` outlives it. | "
       "0:3:94 It is declared here."},
      // Through a reference parameter, into a global, never into `_`, and
      // never as a reference read into a copy.
      {"def f(p: &mut holder, n: &mut &i32, m: &mut i32): void { val y: i32 = 1; p.r = &y; n = &y; global_ref = &y; "
       "_ = &y; m = &y; }",
       "0:3:80 warning lifetime: `y` ends where its scope does, so the reference written to what `p` refers to "
       "outlives it. | 0:3:62 It is declared here.\n"
       "0:3:88 warning lifetime: `y` ends where its scope does, so the reference written to what `n` refers to "
       "outlives it. | 0:3:62 It is declared here.\n"
       "0:3:105 warning lifetime: `y` ends where its scope does, so the reference written to a global outlives it. "
       "| 0:3:62 It is declared here."},
      // Written through a local reference variable, it is not followed.
      {"def f(): void { var h := holder { r = &anchor }; val q: &mut holder = &mut h; { val y: i32 = 1; q.r = &y; } "
       "}",
       ""},
  };
  for (const row& r : rows) EXPECT_EQ(notes_of(r.body), r.notes) << r.body;
}

TEST(Lifetimes, ABodyWithAnErrorGetsNoWarnings) {
  EXPECT_EQ(notes_of("def f(): &i32 { val x: i32 = 5; val b: bool = 1; return &x; }\n"
                     "def g(): &i32 { val x: i32 = 5; return &x; }"),
            "0:3:47 mismatch: Expected `bool`, but the value is `integer constant`.\n"
            "0:4:40 warning lifetime: The value returned refers to `x`, which ends as the function returns. | 0:4:21 "
            "It is declared here.");
}

TEST(Lifetimes, LongBodiesCheckOnASmallStack) {
  // 100,000 statements, each binding the last: a chain followed 8 locals
  // deep and no deeper; a lambda whose only capture lies past 4,096 syntax
  // steps of its body captures nothing that is seen.
  constexpr int statements = 100000;
  std::string body = "def f(): &i32 { val x: i32 = 1; val p0 := &x;";
  for (int i = 1; i < statements; ++i) body += " val p" + std::to_string(i) + ": &i32 = p" + std::to_string(i - 1) + ";";
  body += " if true { return p7; } return p8; }\ndef g(): def(): i32 { val x: i32 = 1; return def (): i32 { val y0 := x;";
  for (int i = 1; i < 5000; ++i) body += " val y" + std::to_string(i) + ": i32 = 1;";
  body += " return 1; }; }";
  std::string notes;
  on_small_stack([&] { notes = notes_of(body); });
  u64 at = body.find("return p7;") + 7;
  EXPECT_EQ(notes, "0:3:" + std::to_string(at + 1) +
                       " warning lifetime: The value returned refers to `x`, which ends as the function returns. | "
                       "0:3:21 It is declared here.");
}

TEST(Lifetimes, SessionsNestAndPutTheWalkBack) {
  fixture::program p;
  p.file("a.quorel", "def f(): void {}\ndef g(): void {}\ndef h<T>(t: T): void {}\n");
  checker c = p.checked();
  lifetime_walk& w = c.lifetimes;
  // Every body's session closed, leaving the empty scope alone.
  EXPECT_EQ(w.sessions.length(), 0u);
  EXPECT_EQ(w.opened.length(), 1u);
  EXPECT_EQ(w.events.length(), 0u);
  u32 f = decl_named(c, "f"), g = decl_named(c, "g");
  const lifetime_event_kind written = lifetime_event_kind::written;
  enter_decl(c, f);
  frame in_f = c.at;
  EXPECT_FALSE(begin_lifetimes(c, decl_named(c, "h")));
  ASSERT_TRUE(begin_lifetimes(c, f));
  u32 outer = w.current;
  EXPECT_EQ(w.opened[outer].node, c.decls.nodes[f]);
  EXPECT_EQ(w.opened[outer].function, 1u);
  // Before the session checks a reference, slice or lambda, no event can
  // warn, and none is kept.
  lifetime_event(c, c.decls.nodes[f], written);
  EXPECT_EQ(w.events.length(), 0u);
  ++w.referring;
  lifetime_event(c, c.decls.nodes[f], written);
  EXPECT_EQ(w.events.length(), 1u);
  enter_decl(c, g);
  ASSERT_TRUE(begin_lifetimes(c, g));
  EXPECT_EQ(w.opened[w.current].parent, 0u);
  lifetime_event(c, c.decls.nodes[g], written);
  EXPECT_EQ(w.events.length(), 1u);
  ++w.referring;
  lifetime_event(c, c.decls.nodes[g], written);
  // What f's frame does while g's body is watched is neither's event.
  c.at = in_f;
  lifetime_event(c, c.decls.nodes[f], written);
  EXPECT_EQ(w.events.length(), 2u);
  end_lifetimes(c, g, c.outcome.errors);
  EXPECT_EQ(w.current, outer);
  EXPECT_EQ(w.opened.length(), 2u);
  EXPECT_EQ(w.events.length(), 1u);
  end_lifetimes(c, f, c.outcome.errors);
  EXPECT_EQ(w.sessions.length(), 0u);
  EXPECT_EQ(w.current, 0u);
  EXPECT_EQ(w.opened.length(), 1u);
  // With no session open nothing is recorded.
  lifetime_event(c, c.decls.nodes[f], written);
  EXPECT_EQ(w.events.length(), 0u);
}

}  // namespace analyzer::checker_test
