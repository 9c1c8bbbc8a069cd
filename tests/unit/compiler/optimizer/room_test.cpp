// The room optimized bodies hold: every table of a finished body is as
// large as what it holds, however inlining grew it or the passes shrank
// it on the way, since the whole program's code is held at once.
#include <gtest/gtest.h>

#include "../emitter/fixture.h"

namespace compiler::emitter_test {
namespace {

const char* grown_text =
    "def step(x: u64): u64 {\n"
    "  var s: u64 = x;\n"
    "  if x % 3 == 1 { s = s * 7 + 1; } else { s = s / 2 + 5; }\n"
    "  return s ^ (x >> 2);\n"
    "}\n"
    "def twice(x: u64): u64 { return step(step(x)) + step(x + 1); }\n"
    "def work(n: u64): u64 {\n"
    "  var x: u64 = n;\n"
    "  var i: u64 = 0;\n"
    "  while i < n { x = twice(x) + twice(x + i) + twice(x * i) + twice(i); i = i + 1; }\n"
    "  if x == 17 { x = twice(x) + twice(x + 2); }\n"
    "  return x;\n"
    "}\n"
    "def main(): void {\n"
    "  var x: u64 = 3;\n"
    "  if work(x) == work(x + 1) { x = 4; }\n"
    "}\n";

TEST(OptimizedRoom, FinishedBodiesHoldNoSpareRoom) {
  for (uint32_t level : {1u, 2u}) {
    SCOPED_TRACE(level);
    lowered p(grown_text, {.level = level});
    ASSERT_EQ(p.notes(), "");
    uint32_t checked = 0;
    for (const function& f : p.lw->program.functions) {
      if (!f.lowered || !f.optimized || f.unfinished) continue;
      SCOPED_TRACE(f.name);
      const intermediate::code& b = f.body;
      EXPECT_EQ(b.insts.capacity(), b.insts.size());
      EXPECT_EQ(b.operands.capacity(), b.operands.size());
      EXPECT_EQ(b.origins.capacity(), b.origins.size());
      EXPECT_EQ(b.blocks.capacity(), b.blocks.size());
      EXPECT_EQ(b.edges.capacity(), b.edges.size());
      ++checked;
    }
    EXPECT_GE(checked, 3u);
  }
}


// A callee that waits for its only caller and is copied into it is reached
// by nothing once copied: its code goes at once. Called twice, with every
// function kept, or in the runtime, which code lowered later may call, it
// keeps its code.
const char* sole_text =
    "def once(x: u64): u64 {\n"
    "  var s: u64 = x;\n"
    "  while s > 9 { s = s / 3 + 1; }\n"
    "  return s;\n"
    "}\n"
    "def twice(x: u64): u64 { return x * 3 + 1; }\n"
    "def main(): void {\n"
    "  var x: u64 = 40;\n"
    "  x = once(x) + twice(x) + twice(x + 1) + runtime::room(x);\n"
    "  if x == 7 { x = 1; }\n"
    "}\n"
    "module runtime;\n"
    "pub def room(x: u64): u64 {\n"
    "  var s: u64 = x;\n"
    "  while s > 7 { s = s / 2 + 1; }\n"
    "  return s;\n"
    "}\n";

TEST(OptimizedRoom, ACalleeCopiedIntoItsOnlyCallerGivesBackItsCode) {
  for (bool everything : {false, true}) {
    SCOPED_TRACE(everything);
    lowered p(sole_text, {.everything = everything, .level = 2});
    ASSERT_EQ(p.notes(), "");
    const function* once = p.find("once");
    const function* twice = p.find("twice");
    const function* main = p.find("main");
    ASSERT_NE(once, nullptr);
    ASSERT_NE(twice, nullptr);
    ASSERT_NE(main, nullptr);
    const uint32_t once_id = static_cast<uint32_t>(once - p.lw->program.functions.data());
    // The caller no longer calls it either way.
    for (const intermediate::inst& i : main->body.insts)
      EXPECT_FALSE(i.kind == intermediate::op::call && i.aux == once_id);
    EXPECT_EQ(once->body.insts.empty(), !everything);
    EXPECT_EQ(once->body.blocks.empty(), !everything);
    EXPECT_EQ(once->unfinished, !everything);
    EXPECT_FALSE(twice->body.insts.empty());
    EXPECT_FALSE(twice->unfinished);
    const function* room = p.find("room");
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->inlining.sole, static_cast<uint32_t>(main - p.lw->program.functions.data()) + 1);
    EXPECT_FALSE(room->body.insts.empty());
  }
}

}  // namespace
}  // namespace compiler::emitter_test
