// Scratch allocation against a plain pointer bump, and the cost of a rewind.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "compiler/scratch.h"

namespace {

constexpr int batch = 1024;  // allocations between rewinds, well inside one block

void pointer_bump(benchmark::State& state) {
  // Each step takes 16 bytes from an aligned start, so a batch uses 1024 * 16 = 16384 of the 32768
  // bytes and needs no bounds check.
  alignas(16) static char room[batch * 32];
  for (auto _ : state) {
    char* cursor = room;
    for (int i = 0; i < batch; ++i) {
      // Rounds up to a multiple of 8: 17 becomes (17 + 7) & ~7 = 24, while 16 stays 16.
      char* at = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(cursor) + 7) & ~uintptr_t(7));
      cursor = at + 16;
      benchmark::DoNotOptimize(at);
    }
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(pointer_bump);

void scratch_small_allocation(benchmark::State& state) {
  // One mark serves the whole run, since each iteration ends by rewinding to it.
  compiler::scratch mark = compiler::mark_scratch();
  for (auto _ : state) {
    compiler::arena* own = compiler::own_arena();
    for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(own->alloc(16, 8));
    compiler::release_scratch(mark);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(scratch_small_allocation);

void scratch_own_arena_each_time(benchmark::State& state) {
  compiler::scratch mark = compiler::mark_scratch();
  for (auto _ : state) {
    // Asks for the arena on every allocation, so the gap to the benchmark above is the cost of
    // that lookup.
    for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(compiler::own_arena()->alloc(16, 8));
    compiler::release_scratch(mark);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(scratch_own_arena_each_time);

void scratch_mark_and_rewind(benchmark::State& state) {
  compiler::own_arena()->alloc(16, 8);
  for (auto _ : state) {
    compiler::scratch mark = compiler::mark_scratch();
    benchmark::DoNotOptimize(compiler::own_arena()->alloc(64, 8));
    compiler::release_scratch(mark);
  }
  // One item is a mark, an allocation and a rewind, so no batch factor here.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(scratch_mark_and_rewind);

}  // namespace

BENCHMARK_MAIN();
