// Whole-program walks of the bodies, split into runs of functions walked
// on the crew and joined in function order, so that what they find is the
// same at every thread count.
#include "compiler/lowerer.h"

namespace compiler {

namespace {

// Instructions below which the bodies are walked on the calling thread:
// a walk touches each instruction once, so a crew pays only for many.
constexpr uint64_t gathered_apart = 1 << 16;
// Runs per thread, so that a run that holds a large body does not leave
// the others waiting long.
constexpr uint64_t runs_per_thread = 8;

}  // namespace

body_lists lowerer::gather_bodies(function_ref<void(uint32_t, std::vector<uint32_t>&)> take) const {
  const uint32_t n = static_cast<uint32_t>(program.functions.size());
  body_lists out;
  out.starts.assign(size_t(n) + 1, 0);
  uint64_t size = 0;
  for (const function& f : program.functions) size += f.body.instruction_count();
  const uint64_t threads = threads_worth(options.threads, size, gathered_apart);
  if (threads <= 1 || n < 2) {
    for (uint32_t f = 0; f < n; ++f) {
      take(f, out.items);
      out.starts[f + 1] = static_cast<uint32_t>(out.items.size());
    }
    return out;
  }
  // Runs cut where the instructions walked so far pass the next share.
  const uint64_t runs = std::min<uint64_t>(threads * runs_per_thread, n);
  std::vector<uint32_t> bounds{0};
  uint64_t walked = 0;
  for (uint32_t f = 0; f < n && bounds.size() < runs; ++f) {
    walked += program.functions[f].body.instruction_count();
    if (walked * runs >= size * bounds.size()) bounds.push_back(f + 1);
  }
  if (bounds.back() != n) bounds.push_back(n);
  const uint64_t count = bounds.size() - 1;
  std::vector<std::vector<uint32_t>> parts(count);
  // Each run writes the counts of its own functions only.
  share_out(count, threads, [&](uint64_t r) {
    std::vector<uint32_t>& into = parts[r];
    for (uint32_t f = bounds[r]; f < bounds[r + 1]; ++f) {
      const size_t before = into.size();
      take(f, into);
      out.starts[f + 1] = static_cast<uint32_t>(into.size() - before);
    }
  });
  for (uint32_t f = 0; f < n; ++f) out.starts[f + 1] += out.starts[f];
  out.items.reserve(out.starts[n]);
  for (const std::vector<uint32_t>& part : parts) out.items.insert(out.items.end(), part.begin(), part.end());
  return out;
}

}  // namespace compiler
