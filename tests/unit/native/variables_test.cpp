// With debug information, selection records where each function's body
// starts, which registers its prologue saves, its frame and its returns, and
// where each source variable lives over which code.
#include <gtest/gtest.h>

#include <algorithm>

#include "../compiler/emitter/fixture.h"
#include "compiler/optimizer/optimizer.h"
#include "native/native/driver.h"

namespace {

namespace co = compiler::optimizer;
using compiler::emitter_test::lowered;

// `sum` is called twice: copied into an only caller, it would give back its
// code, and these tests select it on its own.
constexpr const char* program_text = R"(
def twice(x: i64): i64 { return x * 2; }

def sum(a: i64, b: i64): i64 {
  var s: i64 = a;
  var i: i64 = 0;
  while i < b {
    s = s + twice(i);
    i = i + 1;
  }
  return s;
}

def main(): void {
  _ = sum(3, 4);
  _ = sum(4, 3);
}
)";

native::build_options debug_options() {
  native::build_options o;
  o.debug = true;
  return o;
}

// Selects every function of the program with debug records, as a build
// would after its tables are laid out.
struct selected {
  lowered p;
  native::building b;

  explicit selected(uint32_t level)
      : p(program_text, compiler::lowering{.keep_locals = level == 0, .describe = true, .level = level}),
        b(*p.lw, debug_options()) {
    p.lw->optimize();
    b.rodata_base = 0x400120;
    b.data_base = 0x402000;
    b.text_base = 0x403000;
    b.lay_out_variables();
    const uint32_t n = uint32_t(p.lw->program.functions.size());
    b.starts.assign(n, 0);
    b.ends.assign(n, 0);
    b.row_first.assign(n + 1, 0);
    for (std::vector<uint32_t>* v : {&b.debug.bodies, &b.debug.opened, &b.debug.saves, &b.debug.saved_at, &b.debug.frames})
      v->assign(n, 0);
    b.debug.return_first.assign(n + 1, 0);
    b.debug.variable_first.assign(n + 1, 0);
    b.make_view();
    b.select_all(n);
    b.debug.return_first[n] = uint32_t(b.debug.returns.size());
    b.debug.variable_first[n] = uint32_t(b.debug.variables.size());
  }

  uint32_t id(std::string_view name) const {
    for (uint32_t f = 0; f < p.lw->program.functions.size(); f++)
      if (p.lw->program.functions[f].name == name && p.lw->program.functions[f].lowered) return f;
    ADD_FAILURE() << "no function " << name;
    return 0;
  }
  std::vector<native::placed_variable> variables_of(uint32_t f) const {
    return {b.debug.variables.begin() + b.debug.variable_first[f], b.debug.variables.begin() + b.debug.variable_first[f + 1]};
  }
  std::string_view name_of(const native::placed_variable& v) const { return p.lw->checker.name_text(v.name); }
};

TEST(DebugRecords, FramesReturnsAndBodies) {
  selected s(2);
  ASSERT_EQ(s.p.notes(), "");
  const uint32_t f = s.id("sum");
  const uint64_t length = s.b.ends[f] - s.b.starts[f];
  // The body starts after the pushes, inside the function.
  EXPECT_GT(s.b.debug.bodies[f], 0u);
  EXPECT_LE(s.b.debug.saved_at[f], s.b.debug.bodies[f]);
  EXPECT_LT(s.b.debug.bodies[f], length);
  EXPECT_EQ(s.b.debug.frames[f] % 16, 0u);
  // Every return of every function is a `leave` followed by its ret.
  for (uint32_t g = 0; g < s.p.lw->program.functions.size(); g++) {
    if (!s.p.lw->program.functions[g].lowered) continue;
    for (uint32_t r = s.b.debug.return_first[g]; r < s.b.debug.return_first[g + 1]; r++) {
      const uint64_t at = s.b.starts[g] + s.b.debug.returns[r];
      ASSERT_LT(at, s.b.text.length());
      EXPECT_EQ(s.b.text.bytes[at - 1], 0xC9) << "leave before return " << r;
      if (s.b.debug.return_bytes[r] == 1) {
        EXPECT_EQ(s.b.text.bytes[at], 0xC3);
      }
    }
  }
  EXPECT_GE(s.b.debug.return_first[f + 1] - s.b.debug.return_first[f], 1u);
  // The saved registers are the pushes between the frame pointer and the body.
  const uint32_t saves = s.b.debug.saves[f];
  for (uint32_t r = 0; r < 16; r++)
    if (saves & (1u << r)) {
      EXPECT_TRUE(native::kept_across_calls(amd64::reg(r))) << r;
    }
}

TEST(DebugRecords, HeldVariablesAreLocatedOverTheirCode) {
  selected s(2);
  const uint32_t f = s.id("sum");
  const uint64_t length = s.b.ends[f] - s.b.starts[f];
  std::vector<std::string> held;
  for (const native::placed_variable& v : s.variables_of(f)) {
    if (!v.held) continue;
    held.emplace_back(s.name_of(v));
    ASSERT_GT(v.count, 0u);
    uint32_t end = 0;
    for (uint32_t k = v.ranges; k < v.ranges + v.count; k++) {
      const native::located_range& r = s.b.debug.ranges[k];
      EXPECT_LT(r.from, r.to);
      EXPECT_LE(r.to, length);
      EXPECT_TRUE(std::any_of(r.kinds.begin(), r.kinds.end(), [](uint8_t k) { return k != 0; }));
      for (uint8_t kind : r.kinds) EXPECT_LE(kind, native::spot_kind::real);
      if (r.kinds[0] == native::spot_kind::gpr) {
        EXPECT_TRUE(native::holds_values(false, uint8_t(r.spots[0])));
      }
      end = std::max(end, r.to);
    }
    EXPECT_GT(end, 0u);
  }
  std::sort(held.begin(), held.end());
  // The parameter of the copied `twice` is there too, under its inline site.
  EXPECT_EQ(held, (std::vector<std::string>{"a", "b", "i", "s", "x"}));
  for (const native::placed_variable& v : s.variables_of(f)) {
    if (s.name_of(v) == "x") {
      EXPECT_NE(v.site, 0u);
    }
  }
  // A parameter is where it came in at the start of the body.
  for (const native::placed_variable& v : s.variables_of(f)) {
    if (s.name_of(v) != "b") continue;
    const native::located_range& first = s.b.debug.ranges[v.ranges];
    EXPECT_EQ(first.kinds[0], native::spot_kind::gpr);
  }
}

TEST(DebugRecords, FrameVariablesAtTheirCells) {
  selected s(0);
  const uint32_t f = s.id("sum");
  const uint64_t length = s.b.ends[f] - s.b.starts[f];
  uint32_t framed = 0;
  for (const native::placed_variable& v : s.variables_of(f)) {
    if (v.held) continue;
    framed++;
    EXPECT_LT(v.offset, -16) << s.name_of(v);
    EXPECT_EQ(v.offset % 8, 0) << s.name_of(v);
    EXPECT_LE(v.to, length);
    if (v.param) {
      EXPECT_EQ(v.from, 0u);
      EXPECT_EQ(v.to, length);
    }
  }
  EXPECT_GE(framed, 2u);
}

}  // namespace
