// Keep summaries: what a function does with the references it is given, as
// bit masks over its parameters (bit j for parameter j).
#pragma once

#include <cstdint>

namespace compiler {

struct keeping {
  uint64_t kept = 0;     // the object a reference parameter refers to may outlive the call
  uint64_t given = 0;    // that object may come back through the results
  uint64_t reached = 0;  // what the parameter's value refers to may outlive the call
  uint64_t passed = 0;   // that may come back through the results

  // Nothing known: every reference given is taken as kept.
  static constexpr keeping all() { return {~0ull, ~0ull, ~0ull, ~0ull}; }
  // Whether this has every bit the other has, mask by mask.
  constexpr bool covers(const keeping& o) const {
    return (o.kept & ~kept) == 0 && (o.given & ~given) == 0 && (o.reached & ~reached) == 0 &&
           (o.passed & ~passed) == 0;
  }
  bool operator==(const keeping&) const = default;
};

// Parameters from this index on are not tracked.
inline constexpr uint32_t tracked_params = 62;

// A summary being worked out.
struct pending_scan {
  uint64_t key = 0;  // declaration << 32 | instance
  uint32_t decl = 0;
  uint32_t instance = 0;
  keeping found;
  uint32_t low = 0;      // lowest pending index its scans reached
  bool stale = false;    // an entry it read has grown since its last scan
  uint32_t readers = 0;  // head of its readers list, counted from 1; 0 ends it
};

}  // namespace compiler
