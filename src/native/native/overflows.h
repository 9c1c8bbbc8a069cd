// Checked integer arithmetic whose overflow test native code answers with
// the processor's overflow flag: the emitter's test, as the optimizer left
// it, is recognised at its `check`, which then redoes the operation and
// jumps on overflow, and the test's own steps are left out.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "compiler/intermediate/code.h"

namespace native {

namespace ci = compiler::intermediate;

// The 64-bit operations whose overflow sets the flag.
enum class flagged_kind : uint8_t { none, signed_product, unsigned_product, signed_sum, signed_difference };

// A `check` that tests whether a op b overflowed, with a and b its values
// and `made` the instruction that does the operation.
struct flagged {
  flagged_kind kind = flagged_kind::none;
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t made = 0;
};

// Whether the operation may be a step of an overflow test: it computes a
// word from words and does nothing else.
bool is_test_step(ci::op kind);

// What the tests of a function's earlier checks were found to be, by their
// shape: a function's tests repeat, and probing one takes some thousands
// of steps.
struct test_shapes {
  std::unordered_map<std::string, flagged_kind> known;
};

// The operation whose overflow the `check` at `index` tests, when its
// condition is made only of pure word operations of that operation's two
// operands and gives the same answer as the overflow flag on every pair of
// a wide set of probe values (the edges of every width, and spread values
// between). Anything else, and a test whose condition reads another value,
// gives `none`: that check is selected as it stands.
flagged flagged_operation(const ci::code& c, uint32_t index, test_shapes* shapes = nullptr);

}  // namespace native
