// Overhead of share_out per item for tiny items.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "compiler/workers.h"

namespace {

void share_out_tiny_items(benchmark::State& state) {
  const uint64_t threads = static_cast<uint64_t>(state.range(0));
  const uint64_t count = static_cast<uint64_t>(state.range(1));
  std::vector<uint64_t> out(count);
  for (auto _ : state) {
    compiler::share_out(count, threads, [&](uint64_t i) { out[i] = i * 3; });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(share_out_tiny_items)->Args({1, 1 << 16})->Args({8, 1 << 16})->Args({1, 1 << 20})->Args({8, 1 << 20})->UseRealTime();

// The same with a task that writes nothing: the cost of handing out alone.
void share_out_empty_items(benchmark::State& state) {
  const uint64_t threads = static_cast<uint64_t>(state.range(0));
  const uint64_t count = static_cast<uint64_t>(state.range(1));
  for (auto _ : state) compiler::share_out(count, threads, [](uint64_t i) { benchmark::DoNotOptimize(i); });
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(share_out_empty_items)->Args({1, 1 << 20})->Args({8, 1 << 20})->UseRealTime();

void share_out_ordered_tiny_items(benchmark::State& state) {
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  // 64 chains side by side, each item waiting for two items 64 and 65 back.
  std::vector<std::vector<uint32_t>> groups(count);
  for (uint64_t i = 0; i + 65 < count; ++i) groups[i] = {static_cast<uint32_t>(i + 64), static_cast<uint32_t>(i + 65)};
  std::vector<uint64_t> out(count);
  for (auto _ : state) {
    compiler::share_out_ordered(count, 8, groups, [&](uint64_t i) { out[i] = i * 3; });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(share_out_ordered_tiny_items)->Arg(1 << 14)->UseRealTime();

// Gathering, starting, joining and dismissing a crew of 7 threads.
void crew_of_eight(benchmark::State& state) {
  for (auto _ : state) compiler::share_out(8, 8, [](uint64_t i) { benchmark::DoNotOptimize(i); });
}
BENCHMARK(crew_of_eight)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
