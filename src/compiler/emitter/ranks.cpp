// Ranks of enum members: the position of a member among the enum's values
// in ascending order, and back, as branch-free arithmetic over the runs of
// consecutive values.
#include "compiler/emitter/emitter.h"

namespace compiler {

// The result is a flat list of pairs, the first and last value of each run, both inclusive, so its
// size is even: the order 1, 2, 3, 7, 8 gives 1, 3, 7, 8. No members give an empty list.
std::vector<uint64_t> emitter::member_runs(uint32_t enum_type) {
  std::vector<uint64_t> order = q().member_order(enum_type);
  std::vector<uint64_t> runs;
  for (uint64_t v : order) {
    if (!runs.empty() && runs.back() + 1 == v) {
      runs.back() = v;
      continue;
    }
    runs.push_back(v);
    runs.push_back(v);
  }
  return runs;
}

// The first value is subtracted, then the gap before each later run that starts at or below x.
// With runs 1-3 and 7-8, value 7 gives 7 - 1 = 6, less the gap of 3, so rank 3.
uint32_t emitter::member_rank(uint32_t value, uint32_t enum_type) {
  std::vector<uint64_t> runs = member_runs(enum_type);
  if (runs.empty()) return build.word(0);
  // The runs hold flipped values, so the value must be flipped before the unsigned comparisons
  // below.
  uint64_t flip = q().member_flip(enum_type);
  uint32_t x = flip != 0 ? build.binary(op::bxor, value, build.word(flip)) : value;
  uint32_t r = build.binary(op::sub, x, build.word(runs[0]));
  for (size_t k = 2; k < runs.size(); k += 2) {
    uint64_t gap = runs[k] - runs[k - 1] - 1;
    uint32_t lo = build.word(runs[k]);
    uint32_t ge = build.binary(op::leu, lo, x);
    r = build.binary(op::sub, r, build.binary(op::mul, ge, build.word(gap)));
  }
  return r;
}

// Rank 3 over the runs 1-3 and 7-8 starts as 3 + 1 = 4; three members are seen, so the gap of 3 is
// added and 7 results.
uint32_t emitter::member_of_rank(uint32_t rank, uint32_t enum_type) {
  std::vector<uint64_t> runs = member_runs(enum_type);
  if (runs.empty()) return build.word(0);
  uint32_t v = build.binary(op::add, rank, build.word(runs[0]));
  uint64_t seen = runs[1] - runs[0] + 1;
  for (size_t k = 2; k < runs.size(); k += 2) {
    uint64_t gap = runs[k] - runs[k - 1] - 1;
    uint32_t ge = build.binary(op::leu, build.word(seen), rank);
    v = build.binary(op::add, v, build.binary(op::mul, ge, build.word(gap)));
    seen += runs[k + 1] - runs[k] + 1;
  }
  // Undone last, since the sums above are in the flipped form.
  uint64_t flip = q().member_flip(enum_type);
  if (flip != 0) v = build.binary(op::bxor, v, build.word(flip));
  return v;
}

}  // namespace compiler
