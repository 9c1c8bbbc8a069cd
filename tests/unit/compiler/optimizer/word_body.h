// A hand-made body of three word parameters x, y and p, with the builders
// of words and operations that the passes' tests make their values with.
#pragma once

#include <cstdint>

#include "compiler/intermediate/builder.h"

namespace word_body_test {

namespace ci = compiler::intermediate;

struct word_body {
  ci::vt kinds[3] = {ci::vt::word, ci::vt::word, ci::vt::word};
  ci::builder b{kinds};
  uint32_t x = 1, y = 2, p = 3;

  uint32_t w(uint64_t v) { return b.word(v); }
  uint32_t bin(ci::op kind, uint32_t a, uint32_t c) { return b.binary(kind, a, c); }
  uint32_t k(ci::op kind, uint32_t a, uint64_t c) { return bin(kind, a, w(c)); }
};

}  // namespace word_body_test
