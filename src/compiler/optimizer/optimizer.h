// The optimizer's driver: the passes and their table, the plan of one run
// (which functions are optimized in which order and who waits for whom),
// and what one function's schedule keeps while it runs.
//
// `lowerer::optimize` (optimizer.cpp) plans the lowered functions in
// call-graph post order, runs each through the schedule of the
// optimization level over the worker crew, a function starting only when
// the functions it may inline are done, and finishes the functions left to
// their only caller that are still kept.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/intermediate/code.h"
#include "compiler/optimizer/facts.h"

namespace compiler {
struct lowerer;
}

namespace compiler::optimizer {

// The optimization levels of the `level` lowering option.
inline constexpr uint32_t level_none = 0;     // nothing but copying `inline` functions
inline constexpr uint32_t level_local = 1;    // within each function
inline constexpr uint32_t level_inlined = 2;  // inlining small functions too

// Bodies at most this long wait for their only caller to inline them.
inline constexpr uint32_t deferred_size = 3000;

// X(member, name in problem texts), in pass number order.
#define QUOREL_PASSES(X)                 \
  X(simplify, "simplification")          \
  X(dead, "dead code removal")           \
  X(control, "control flow cleanup")     \
  X(inline_, "inlining")                 \
  X(promote, "promotion")                \
  X(numbering, "value numbering")        \
  X(hoist, "constant hoisting")          \
  X(memory, "memory cleanup")            \
  X(loops, "loop optimization")          \
  X(sink, "code sinking")                \
  X(bits, "bit tracking")                \
  X(lift, "code lifting")                \
  X(accumulate, "accumulation")

enum class pass : uint8_t {
#define QUOREL_PASS_MEMBER(member, name) member,
  QUOREL_PASSES(QUOREL_PASS_MEMBER)
#undef QUOREL_PASS_MEMBER
      count
};

inline constexpr uint32_t pass_count = static_cast<uint32_t>(pass::count);

// The name of a pass in problem texts; "a pass" for any other number.
std::string_view pass_name(uint32_t number);

struct passes;

// One pass over one function's body: true when it changed the body. It
// never fails and reports nothing; its working lists live in the calling
// thread's scratch arena.
using pass_run = bool (*)(lowerer& lw, uint32_t function, const passes& state);

// The operation of each pass, by pass number.
struct pass_table {
  std::array<pass_run, pass_count> run;
};

// The passes as built: the table `lowerer::optimize` runs.
extern const pass_table built_passes;

// The result bytes each call of the function's body writes through its last
// operand, as `lowerer::result_writes` gives them, up to the last call; none
// at all for a body without calls, since the passes read an entry past the
// end as 0.
std::vector<uint64_t> call_writes(const lowerer& lw, uint32_t function);

// What one function's schedule keeps: where its problems go, how often a
// pass changed its body, and which passes have nothing new to do.
struct passes {
  const pass_table* table = nullptr;
  std::span<const uint32_t> ranks;  // the plan's, handed to the inline pass
  uint32_t rank = 0;                // this function's; 0 when a deferred function is finished
  std::vector<std::string>* found = nullptr;  // verification problems of this function
  uint32_t changes = 0;                       // pass runs that changed the body so far
  uint32_t compacted = 0xFFFFFFFFu;           // `changes` at the last compaction
  std::array<uint32_t, pass_count> clean;     // per pass, `changes` when a run would change nothing
  // Set once `call_writes` finds no call in the body: only the inline pass
  // puts calls into a body, so the passes after it need not look again.
  mutable bool callless = false;
  // Set by a pass that changed the body when it knows a run at once after
  // would change nothing: that run is not made.
  mutable bool settled = false;
  // Value numbering runs so far.
  mutable uint32_t numbered = 0;
  // The inline pass's last walk of each callee, from run to run.
  mutable walk_memo walked;

  passes(const pass_table& table_, std::span<const uint32_t> ranks_, uint32_t rank_,
         std::vector<std::string>& found_)
      : table(&table_), ranks(ranks_), rank(rank_), found(&found_) {
    clean.fill(0xFFFFFFFFu);
  }
};

// The plan of one run of `lowerer::optimize`, on the calling thread.
struct optimizing {
  // The planned functions, callees before callers; an index is a position.
  intermediate::scratch_vector<uint32_t> order;
  // Per function: 2 × position + 2 when planned, 0 when optimized by an
  // earlier run, all ones otherwise.
  intermediate::scratch_vector<uint32_t> ranks;
  // The callees (calls, then functions named) of the function at position
  // p: callees[callee_starts[p]] up to callees[callee_starts[p + 1]].
  intermediate::scratch_vector<uint32_t> callee_starts;
  intermediate::scratch_vector<uint32_t> callees;
  // Beside `callees`: the call instruction of each, 0 for a function named.
  intermediate::scratch_vector<uint32_t> sites;
  // Waiting groups: group q (waiters[starts[q]] up to waiters[starts[q + 1]])
  // lists, increasing, the later positions that call or name position q.
  intermediate::scratch_vector<uint32_t> starts;
  intermediate::scratch_vector<uint32_t> waiters;
  // Per position: 1 when the function may get a processor version, so that
  // its body before optimizing is kept; filled only where versions are made.
  intermediate::scratch_vector<uint8_t> versioned;

  optimizing();
  uint32_t count() const { return static_cast<uint32_t>(order.size()); }
};

// One frame of the planning walk: the function and its run of the shared
// callee buffer, `next` the entry to look at.
struct calling {
  uint32_t function = 0;
  uint64_t begin = 0;
  uint64_t end = 0;
  uint64_t next = 0;
};

}  // namespace compiler::optimizer
