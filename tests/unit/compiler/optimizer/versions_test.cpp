// Processor versions over real programs lowered for the native back end:
// which functions get one, what the version's code becomes once its
// questions about the processor are answered, how calls reach versions,
// and the roads that make none. Then the copy of a body a version starts
// from.
#include <gtest/gtest.h>

#include "../emitter/fixture.h"
#include "compiler/intermediate/builder.h"
#include "compiler/optimizer/versions.h"

namespace compiler::emitter_test {
namespace {

namespace ci = intermediate;
using ci::op;

// `eight` asks whether eight lanes of f32 can be added (AVX); `count`
// counts bits; `pick` takes its short way only when the processor can,
// `user` calls it; `down` recurses and counts bits at its end; `folded`
// asks but the answer cannot matter; `plain` asks nothing.
const char* program_text =
    "@intrinsic def lanes_have<T, const OP: u32, const N: u64>(): bool;\n"
    "def eight(): bool { return lanes_have::<f32, 1, 8>(); }\n"
    "def count(x: u64): u64 { return ones_in(x); }\n"
    "def pick(x: u64): u64 {\n"
    "  if lanes_have::<f32, 1, 8>() { return x; }\n"
    "  var s: u64 = 0;\n"
    "  var i: u64 = 0;\n"
    "  while i < x { s = s * 3 + i / 7 + (i % 5) * x; i = i + 1; }\n"
    "  while i > 0 { s = s ^ (i * 11) + (s >> 3); i = i - 1; }\n"
    "  return s;\n"
    "}\n"
    "def user(x: u64): u64 { return pick(x) + 1; }\n"
    "def down(n: u64): u64 {\n"
    "  if n == 0 { return count(n); }\n"
    "  return down(n - 1) - 1;\n"
    "}\n"
    "def folded(): bool { return lanes_have::<f32, 1, 8>() && false; }\n"
    "def plain(x: u64): u64 { return x + 1; }\n"
    "def main(): void {\n"
    "  var x: u64 = 3;\n"
    "  if eight() { x = user(x) + down(x) + plain(x); }\n"
    "  if folded() { x = 0; }\n"
    "}\n";

// The program lowered and optimized for the back end given.
std::unique_ptr<lowered> lower_for(std::string_view backend, lowering options = {.everything = true, .level = 2}) {
  auto p = std::make_unique<lowered>(program_text, options, false);
  EXPECT_EQ(p->notes(), "");
  p->c->target.backend = p->c->nms->intern(backend);
  p->lw->compile();
  EXPECT_EQ(p->problems(), "");
  p->verify_all();
  return p;
}

uint32_t id_of(const lowered& p, std::string_view name) {
  const auto& fs = p.lw->program.functions;
  for (uint32_t i = 0; i < fs.size(); ++i)
    if (fs[i].name == name && fs[i].lowered && !fs[i].body.wide) return i;
  ADD_FAILURE() << "no function " << name;
  return 0;
}

TEST(Versions, WhichFunctionsGetOne) {
  std::unique_ptr<lowered> p = lower_for("native");
  const auto& fs = p->lw->program.functions;
  uint32_t before = 0;
  while (before < fs.size() && !fs[before].body.wide) ++before;
  ASSERT_LT(before, fs.size());

  struct row {
    const char* name;
    bool versioned;
  } rows[] = {
      {"eight", true},    // asks about the processor
      {"count", true},    // counts bits
      {"pick", true},     // asks
      {"user", true},     // calls pick, whose version is small
      {"down", true},     // counts bits through `count`, inlined
      {"main", true},     // calls eight, whose version is small
      {"folded", false},  // the question went with the dead code
      {"plain", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const function& f = fs[id_of(*p, r.name)];
    EXPECT_FALSE(f.body.wide);
    EXPECT_FALSE(f.unoptimized) << "the unoptimized copy is kept";
    if (!r.versioned) {
      EXPECT_EQ(f.version, 0u);
      continue;
    }
    ASSERT_NE(f.version, 0u);
    const uint32_t v = f.version - 1;
    ASSERT_LT(v, fs.size());
    // Versions come after every function that was there before them.
    EXPECT_GE(v, before);
    const function& version = fs[v];
    EXPECT_EQ(version.name, f.name);
    EXPECT_EQ(version.signature, f.signature);
    EXPECT_EQ(version.decl, f.decl);
    EXPECT_TRUE(version.body.wide);
    EXPECT_TRUE(version.optimized);
    EXPECT_TRUE(version.lowered);
    EXPECT_EQ(version.version, 0u) << "a version has no version";
    for (size_t i = 1; i < version.body.insts.size(); ++i)
      if (version.body.insts[i].kind == op::cpu) {
        EXPECT_EQ(version.body.insts[i].imm, optimizer::all_features);
      }
  }
  // Every function from the first version on is a version.
  for (uint32_t i = before; i < fs.size(); ++i) EXPECT_TRUE(fs[i].body.wide) << fs[i].name;
}

TEST(Versions, AnswersFoldAndCallsReachTheVersions) {
  std::unique_ptr<lowered> p = lower_for("native");
  const auto& fs = p->lw->program.functions;
  auto version_code = [&](std::string_view name) {
    const function& f = fs[id_of(*p, name)];
    EXPECT_NE(f.version, 0u) << name;
    return f.version == 0 ? std::string() : fs[f.version - 1].body.print();
  };
  // With every feature present the question is answered, and so is pick's
  // branch: the long way is gone and the version is small enough for
  // user's version to copy it in.
  EXPECT_EQ(version_code("eight"), "b0:\n  v0 = iconst 1\n  ret v0\n");
  EXPECT_EQ(version_code("pick"), "b0(v0: i64):\n  ret v0\n");
  EXPECT_EQ(version_code("user"), "b0(v0: i64):\n  v1 = iconst 1\n  v2 = add v0, v1\n  ret v2\n");
  // The base functions keep asking.
  EXPECT_NE(fs[id_of(*p, "pick")].body.print().find("cpu"), std::string::npos);
  EXPECT_NE(fs[id_of(*p, "user")].body.print().find("call f"), std::string::npos);

  // down's version calls itself, not its base.
  const function& down = fs[id_of(*p, "down")];
  const uint32_t v = down.version - 1;
  bool self = false;
  const ci::code& body = fs[v].body;
  for (ci::code_walk w = ci::code_walk::over(body); w.more(); w.next()) {
    const ci::inst& i = body.insts[w.at];
    if (i.kind != op::call) continue;
    EXPECT_NE(i.aux, id_of(*p, "down"));
    self = self || i.aux == v;
  }
  EXPECT_TRUE(self) << body.print();
}

TEST(Versions, NoneOutsideTheNativeBackEnd) {
  struct row {
    const char* name;
    const char* backend;
    lowering options;
  } rows[] = {
      {"run", "vm", {.everything = true, .level = 2}},
      {"evaluating", "native", {.everything = true, .evaluating = true, .level = 2}},
      {"level none", "native", {.everything = true, .level = 0}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<lowered> p = lower_for(r.backend, r.options);
    EXPECT_FALSE(p->lw->versions_made());
    for (const function& f : p->lw->program.functions) {
      EXPECT_EQ(f.version, 0u) << f.name;
      EXPECT_FALSE(f.body.wide) << f.name;
      EXPECT_FALSE(f.unoptimized) << f.name;
    }
  }
  // At level 1 the native back end gets them too.
  std::unique_ptr<lowered> local = lower_for("native", {.everything = true, .level = 1});
  EXPECT_NE(local->lw->program.functions[id_of(*local, "eight")].version, 0u);
}

TEST(Versions, AVersionIsNotVersionedAgain) {
  std::unique_ptr<lowered> p = lower_for("native");
  auto& fs = p->lw->program.functions;
  const size_t count = fs.size();
  const uint32_t v = fs[id_of(*p, "eight")].version - 1;
  intermediate::scratch_scope scope;
  auto ranks = intermediate::scratch_list<uint32_t>(count, 0);
  p->lw->make_version(v, ranks, 1);
  EXPECT_EQ(fs.size(), count);
  EXPECT_EQ(fs[v].version, 0u);
  // Nor does a later run of the optimizer over the same program make more.
  p->lw->optimize();
  EXPECT_EQ(fs.size(), count);
  EXPECT_EQ(p->problems(), "");
}

// Over real programs and the one above: only what asks or calls a small
// version is versioned, every version follows the older functions and
// verifies, and a program that never asks about the processor gets none.
TEST(Versions, OverPrograms) {
  struct row {
    std::string path;  // empty: the program above
    bool versioned;    // some function gets a version
  };
  std::vector<row> rows = {{"", true},
                           {std::string(QUOREL_SOURCE_DIR) + "/tests/e2e/run_intrinsics/main.quorel", false}};
  for (const char* name : {"binarytrees", "fannkuch", "mandelbrot", "nbody", "spectral"})
    rows.push_back({std::string(QUOREL_SOURCE_DIR) + "/bench/classic/" + name + ".quorel", false});
  for (const row& r : rows) {
    SCOPED_TRACE(r.path);
    std::optional<std::string> text = r.path.empty() ? std::optional<std::string>(program_text)
                                                     : platform::read_file(r.path);
    ASSERT_TRUE(text.has_value());
    std::vector<std::string> files = {*text};
    for (const char* module : {"io", "memory", "process", "sync"}) {
      std::optional<std::string> module_text =
          platform::read_file(std::string(QUOREL_SOURCE_DIR) + "/lib/std/" + module + ".quorel");
      ASSERT_TRUE(module_text.has_value());
      files.push_back(std::move(*module_text));
    }
    lowered p({files[0], files[1], files[2], files[3], files[4]}, lowering{.level = 2}, false);
    ASSERT_EQ(p.notes(), "");
    p.c->target.backend = p.c->nms->intern("native");
    const size_t emitted = p.lw->program.functions.size();
    p.lw->compile();
    EXPECT_EQ(p.problems(), "");
    p.verify_all();
    const auto& fs = p.lw->program.functions;
    uint32_t first = 0;
    while (first < fs.size() && !fs[first].body.wide) ++first;
    EXPECT_GE(first, emitted);
    EXPECT_EQ(first < fs.size(), r.versioned);
    for (uint32_t i = 0; i < fs.size(); ++i) {
      const function& f = fs[i];
      SCOPED_TRACE(f.name);
      EXPECT_EQ(f.body.wide, i >= first);
      if (i >= first || !f.optimized || f.unfinished) continue;
      bool calls_versioned = false;
      for (const ci::inst& in : f.body.insts)
        calls_versioned = calls_versioned || (in.kind == op::call && in.aux < fs.size() && fs[in.aux].version != 0);
      if (f.version == 0) {
        EXPECT_FALSE(f.body.asks_processor());
      } else {
        EXPECT_GE(f.version - 1, first);
        EXPECT_TRUE(f.body.asks_processor() || calls_versioned);
      }
    }
  }
}

TEST(Duplicate, CopiesEverythingButTheKeptOrder) {
  ci::vt kinds[] = {ci::vt::word};
  ci::builder b{kinds};
  const uint32_t yes = b.new_block();
  const uint32_t no = b.new_block();
  const uint32_t c = b.cell_address(b.code.add_cell(8, 8, ci::ck::local, 0));
  b.store(ci::access::i64, c, 1, 0);
  b.branch(1, yes, no);
  b.switch_to(yes);
  b.code.results.assign(1, ci::vt::word);
  b.ret(std::vector<uint32_t>{b.load(ci::access::i64, c, 0)});
  b.switch_to(no);
  b.ret(std::vector<uint32_t>{b.value(op::cpu, {}, ci::vt::word)});
  b.finish();
  ci::code& original = b.code;
  original.vectors = true;
  original.wide = true;
  original.returned = 0;
  original.keep_order();
  ASSERT_TRUE(original.order_kept);

  ci::code copy;
  original.duplicate(copy);
  EXPECT_EQ(copy.print(), original.print());
  EXPECT_TRUE(copy.wide);
  EXPECT_TRUE(copy.vectors);
  EXPECT_TRUE(copy.asks_processor());
  EXPECT_FALSE(copy.order_kept);
  EXPECT_FALSE(copy.idom_kept);
  EXPECT_TRUE(copy.kept_order.empty());
  EXPECT_EQ(copy.verify(), std::vector<std::string>{});

  // The copy is its own: editing it leaves the original as it was.
  const std::string before = original.print();
  copy.blocks[yes].preds.clear();
  copy.insts[copy.blocks[no].first].kind = op::iconst;
  copy.cells[0].size = 16;
  EXPECT_EQ(original.print(), before);
  EXPECT_TRUE(original.asks_processor());
  EXPECT_FALSE(copy.asks_processor());
}

}  // namespace
}  // namespace compiler::emitter_test
