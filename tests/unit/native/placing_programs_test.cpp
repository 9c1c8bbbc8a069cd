// Placement of every function of real programs, as lowered and as the
// optimizer leaves them: every placement keeps its rules, verification
// finds nothing, and placing the functions over a crew of threads gives the
// same placements as placing them one after another.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "../compiler/emitter/fixture.h"
#include "compiler/optimizer/optimizer.h"
#include "compiler/workers.h"
#include "native/native/placing.h"
#include "placing_check.h"

namespace {

namespace ci = compiler::intermediate;
namespace co = compiler::optimizer;
using compiler::emitter_test::lowered;

// Every program the end-to-end cases run, and the benchmark programs.
std::vector<std::string> program_paths() {
  std::vector<std::string> out;
  std::string cases = std::string(QUOREL_SOURCE_DIR) + "/tests/e2e";
  // If the folder cannot be listed, no cases are added and nothing fails here. Only the five
  // benchmark programs remain, and the floor on the program count in EveryFunctionKeepsTheRules
  // then fails.
  if (auto entries = platform::list_folder(cases)) {
    for (const auto& e : *entries)
      if (e.name.starts_with("run_")) out.push_back(cases + "/" + e.name + "/main.quorel");
  }
  // Sorting makes the order independent of how the folder is listed.
  std::sort(out.begin(), out.end());
  for (const char* name : {"binarytrees", "fannkuch", "mandelbrot", "nbody", "spectral"})
    out.push_back(std::string(QUOREL_SOURCE_DIR) + "/bench/classic/" + name + ".quorel");
  return out;
}

// Totals over both levels and the programs placed. The test compares them with floors, so that a
// run in which nothing was spilled, split or moved cannot pass as a success.
struct tally {
  uint32_t functions = 0, kept = 0, spilled = 0, split = 0, moves = 0;
};

// Checks a function in two ways: the texts the placement reports in `found` become failures, and
// expect_sound compares the placement with the body. What it placed is then added to `seen`.
// Functions without a lowered body are skipped.
void place_all(const compiler::program& program, tally& seen) {
  for (uint32_t id = 0; id < program.functions.size(); ++id) {
    const compiler::function& fn = program.functions[id];
    if (!fn.lowered) continue;
    SCOPED_TRACE(fn.name);
    ci::scratch_scope scope;
    native::placed_function made = native::place_function(program, id, true);
    for (const std::string& text : made.found) ADD_FAILURE() << text;
    const native::placing& p = made.placed;
    placing_check::expect_sound(p, fn.body);
    seen.functions += 1;
    // The pieces of value v are the entries from child_first[v] up to, but not including,
    // child_first[v + 1]. With 4 and 6 there, v has pieces 4 and 5 and counts once as split.
    // `kept` counts pieces, not values, so one value can add several.
    for (uint32_t v = 0; v < p.value_count(); ++v) {
      seen.spilled += p.slot_of[v] != native::none_id;
      seen.split += p.child_first[v + 1] - p.child_first[v] > 1;
      for (uint32_t k = p.child_first[v]; k < p.child_first[v + 1]; ++k)
        seen.kept += p.child_locs[k].kind == native::place::gpr && native::kept_across_calls(p.child_locs[k].number);
    }
    seen.moves += static_cast<uint32_t>(p.gap_moves.size() + p.edge_moves.size());
  }
}

// The standard modules the programs may import.
void read_library(std::vector<std::string>& library) {
  // The order matters: callers pass these texts on as library[0] to library[3]. A fatal assertion
  // leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE, without which
  // they would index a list that is too short.
  for (const char* module : {"io", "memory", "process", "sync"}) {
    std::optional<std::string> module_text =
        platform::read_file(std::string(QUOREL_SOURCE_DIR) + "/lib/std/" + module + ".quorel");
    ASSERT_TRUE(module_text) << module;
    library.push_back(std::move(*module_text));
  }
}

TEST(PlacedPrograms, EveryFunctionKeepsTheRules) {
  std::vector<std::string> library;
  ASSERT_NO_FATAL_FAILURE(read_library(library));
  tally seen;
  uint32_t programs = 0;
  // A program is counted once per level, so the floor of 140 below needs about 70 programs that
  // lower without notes at both levels.
  for (uint32_t level : {co::level_none, co::level_inlined}) {
    for (const std::string& path : program_paths()) {
      std::optional<std::string> text = platform::read_file(path);
      if (!text) continue;
      SCOPED_TRACE(path + " at level " + std::to_string(level));
      lowered p({*text, library[0], library[1], library[2], library[3]}, compiler::lowering{.level = level});
      // A program with notes is passed over, like one that cannot be read. Too many of either show
      // up in the program count.
      if (!p.notes().empty()) continue;
      place_all(p.lw->program, seen);
      ++programs;
    }
  }
  EXPECT_GE(programs, 140u);
  EXPECT_GT(seen.functions, 1000u);
  EXPECT_GT(seen.kept, 500u);
  EXPECT_GT(seen.spilled, 100u);
  EXPECT_GT(seen.split, 100u);
  EXPECT_GT(seen.moves, 1000u);
}

TEST(PlacedPrograms, SameOnEveryThreadCount) {
  std::optional<std::string> text =
      platform::read_file(std::string(QUOREL_SOURCE_DIR) + "/tests/e2e/run_closures/main.quorel");
  ASSERT_TRUE(text);
  lowered p(*text, compiler::lowering{.level = co::level_inlined});
  const compiler::program& program = p.lw->program;
  auto listings = [&](uint64_t threads) {
    // The list has its full size before the threads start, and each call writes only the string at
    // its own id, so the threads need no lock and the order they finish in does not show.
    std::vector<std::string> out(program.functions.size());
    compiler::share_out(program.functions.size(), threads, [&](uint64_t id) {
      if (!program.functions[id].lowered) return;
      ci::scratch_scope scope;
      native::placed_function made = native::place_function(program, static_cast<uint32_t>(id), false);
      // The listing is a string of its own, taken while the scratch scope is still open.
      out[id] = made.placed.print();
    });
    return out;
  };
  std::vector<std::string> one = listings(1);
  EXPECT_EQ(listings(8), one);
  uint32_t placed = 0;
  // Functions that are not lowered leave empty strings. Counting the others shows that the
  // equality above compared real listings.
  for (const std::string& listing : one) placed += !listing.empty();
  EXPECT_GT(placed, 5u);
}

// One placer's working lists carried through every function of the
// programs, forwards and then backwards so that small functions follow large
// ones, give each the placement it has with lists of its own.
TEST(PlacedPrograms, KeptListsLeaveNothingBehind) {
  std::vector<std::string> library;
  ASSERT_NO_FATAL_FAILURE(read_library(library));
  // Declared outside compare_all, so the same lists pass from function to function, program to
  // program and level to level.
  native::placing_lists kept;
  uint32_t compared = 0;
  auto compare_all = [&](const compiler::program& program) {
    const auto n = static_cast<uint32_t>(program.functions.size());
    for (uint32_t step = 0; step < 2 * n; ++step) {
      // With three functions the steps 0 to 5 visit 0, 1, 2, 2, 1, 0, so a lowered function is
      // compared twice per program and level.
      const uint32_t id = step < n ? step : 2 * n - 1 - step;
      if (!program.functions[id].lowered) continue;
      SCOPED_TRACE(program.functions[id].name);
      ci::scratch_scope scope;
      // The placement without shared lists is the reference. It is made anew at every step and
      // does not touch `kept`.
      const std::string own = native::place_function(program, id, false).placed.print();
      EXPECT_EQ(native::place_function(program, id, false, &kept).placed.print(), own);
      ++compared;
    }
  };
  std::vector<std::string> paths = program_paths();
  // Flagged overflow checks are made only for the machine's checked mode.
  paths.push_back(std::string(QUOREL_SOURCE_DIR) + "/tests/e2e/run_checked_flags/main.quorel");
  for (uint32_t level : {co::level_none, co::level_inlined}) {
    for (size_t k = 0; k < paths.size(); ++k) {
      std::optional<std::string> text = platform::read_file(paths[k]);
      if (!text) continue;
      SCOPED_TRACE(paths[k] + " at level " + std::to_string(level));
      compiler::lowering how{.level = level};
      // True only for the last path, the one appended above after the sorted programs. A path
      // added after it would take the checked mode away from it.
      how.checks = k + 1 == paths.size();
      lowered p({*text, library[0], library[1], library[2], library[3]}, how);
      if (p.notes().empty()) compare_all(p.lw->program);
    }
  }
  EXPECT_GT(compared, 2000u);
}

}  // namespace
