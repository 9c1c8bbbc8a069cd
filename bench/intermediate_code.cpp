// Builds, verifies, compacts and prints the intermediate code of a function
// with many loops and joins, the shapes lowering produces most.
#include <benchmark/benchmark.h>

#include <array>

#include "compiler/intermediate/builder.h"
#include "platform/platform.h"

namespace ci = compiler::intermediate;
using ci::op;
using ci::vt;

namespace {

// The allocator set as the tool sets it for a job: memory freed is kept for
// the next blocks, so each round does not fault its memory in anew.
const bool heap_as_for_a_job = (platform::map_large_blocks(), true);

ci::code make(int loops) {
  ci::vt kinds[1] = {vt::word};
  ci::builder b(kinds);
  uint32_t cursor = 0;
  uint32_t n = b.param(cursor);
  uint32_t sum = b.variable(vt::word), i = b.variable(vt::word);
  b.assign(sum, b.word(0));
  for (int k = 0; k < loops; ++k) {
    b.assign(i, b.word(0));
    uint32_t head = b.new_block(), body = b.new_block(), odd = b.new_block(), join = b.new_block();
    uint32_t out = b.new_block();
    b.jump(head);
    b.switch_to(head);
    b.branch(b.binary(op::lts, b.read(i), n), body, out);
    b.seal(body);
    b.seal(out);
    b.switch_to(body);
    b.branch(b.binary(op::band, b.read(i), b.word(1)), odd, join);
    b.seal(odd);
    b.switch_to(odd);
    b.assign(sum, b.binary(op::add, b.read(sum), b.read(i)));
    b.jump(join);
    b.seal(join);
    b.switch_to(join);
    b.assign(i, b.binary(op::add, b.read(i), b.word(1)));
    b.jump(head);
    b.seal(head);
    b.switch_to(out);
  }
  b.code.results = {vt::word};
  b.ret(std::array<uint32_t, 1>{b.read(sum)});
  b.finish();
  return std::move(b.code);
}

void build(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(make(static_cast<int>(state.range(0))));
}
BENCHMARK(build)->Arg(100)->Arg(1000)->Arg(10000);

void verify(benchmark::State& state) {
  ci::code c = make(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(c.verify());
}
BENCHMARK(verify)->Arg(100)->Arg(10000);

void compact(benchmark::State& state) {
  ci::code base = make(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    ci::code c = base;
    state.ResumeTiming();
    c.compact();
    benchmark::DoNotOptimize(c.insts.data());
  }
  state.counters["instructions"] = static_cast<double>(base.insts.size());
  state.counters["ns/instruction"] = benchmark::Counter(
      static_cast<double>(base.insts.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(compact)->Arg(100)->Arg(1000)->Arg(10000);

// The same by instruction count (about 12 a loop): compaction must stay
// linear, 10,000 instructions costing about ten times 1,000.
void compact_instructions(benchmark::State& state) {
  ci::code base = make(static_cast<int>(state.range(0) / 12));
  for (auto _ : state) {
    state.PauseTiming();
    ci::code c = base;
    state.ResumeTiming();
    c.compact();
    benchmark::DoNotOptimize(c.insts.data());
    state.PauseTiming();
    c = ci::code{};  // freed outside the timing
    state.ResumeTiming();
  }
  state.counters["instructions"] = static_cast<double>(base.insts.size());
}
BENCHMARK(compact_instructions)->Arg(1000)->Arg(10000)->Arg(100000);

void print(benchmark::State& state) {
  ci::code c = make(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(c.print());
}
BENCHMARK(print)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
