// The bounds a function's code shows its word values keep to: constants,
// what operations of bounded operands give, narrow loads, and the counters
// of loops that step up while below a bound. A check that the bounds show
// cannot fail, as an index below its array's length or a sum of two loop
// counters that cannot overflow, is left out of the executable.
#pragma once

#include <cstdint>
#include <span>

#include "compiler/intermediate/code.h"
#include "native/native/overflows.h"

namespace native {

namespace ci = compiler::intermediate;

// A signed interval [lo, hi]; every word lies in `anything`.
struct bounds {
  int64_t lo = INT64_MIN;
  int64_t hi = INT64_MAX;
  static bounds anything() { return {}; }
  static bounds just(int64_t v) { return {v, v}; }
  bool nonnegative() const { return lo >= 0; }
  bool never_zero() const { return lo > 0 || hi < 0; }
};

struct value_bounds {
  ci::scratch_vector<bounds> of = ci::scratch_list<bounds>();  // per value

  bounds at(uint32_t v) const { return v < of.size() ? of[v] : bounds::anything(); }
  // Whether the check's condition is never 0.
  bool holds(uint32_t condition) const { return at(condition).never_zero(); }
  // Whether the flagged operation cannot overflow on values in bounds.
  bool cannot_overflow(const flagged& f) const;
};

// The bounds of every value of the body. Each value's bounds hold wherever
// it is defined, whatever path led there: nothing is learnt from the
// conditions of branches but a loop counter's bound.
value_bounds bound_values(const ci::code& c);

}  // namespace native
