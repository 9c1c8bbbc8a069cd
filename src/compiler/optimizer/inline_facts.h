// What the inliner knows of one function, worked out once its body is
// finished and kept with the function.
#pragma once

#include <cstdint>

namespace compiler::optimizer {

struct inline_facts {
  bool known = false;      // the facts below are worked out and current
  // The function was finished after every caller of its run had run: its
  // facts and block order are made when first asked, by a processor version
  // copying it in, rather than for every such function.
  bool later = false;
  bool fits = false;       // the function may be inlined at all
  uint32_t cost = 0;       // inline cost of the body
  uint32_t size = 0;       // instructions of the body
  uint64_t tested = 0;     // bit k: entry parameter k is tested against a constant at entry
  bool returns = false;    // the body holds a `ret`
  bool asks = false;       // the body holds a `cpu`
  uint32_t short_ = 0;     // 1 + the block of the short way for partial inlining
  uint32_t head = 0;       // cost of the head that partial inlining copies
  uint32_t sole = 0;       // 1 + the only caller
  uint64_t contained = 0;  // bit k: word parameter k is only used as an address
  uint32_t reaches = 0;    // memory accesses through the contained parameters
  bool all_costed = false;  // the body holds no overflow check: no step is left out of its cost
};

}  // namespace compiler::optimizer
