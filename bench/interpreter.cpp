// The interpreter on two programs of hand-built intermediate code: a
// counting loop and recursive fib(32), in nanoseconds per bytecode
// instruction run; the second argument 1 runs them as machine code.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <string>

#include "analyzer/checker/checker.h"
#include "compiler/bytecode.h"
#include "compiler/intermediate/builder.h"
#include "compiler/lowerer.h"
#include "machine/machine.h"

namespace ci = compiler::intermediate;
using ci::op;
using ci::vt;

namespace {

// A lowerer over an empty checked program; the functions are made here.
struct program_of {
  analyzer::names names = analyzer::names::new_();
  std::vector<analyzer::note> notes;
  analyzer::checker checker = analyzer::checker::new_(names, notes);
  compiler::lowerer lw{checker, compiler::lowering{}};
  compiler::program& p = lw.program;

  program_of() {
    compiler::layout w;
    w.kind = compiler::lk::signed_;
    w.how = compiler::access::i64;
    w.bits = 64;
    w.size = w.align = w.frame = 8;
    p.layouts.push_back(w);
    compiler::signature s;
    s.params = {0};
    s.offsets = {0};
    s.size = 8;
    p.signatures.push_back(s);
  }

  uint32_t add(ci::builder& b, const char* name) {
    b.finish();
    compiler::function f;
    f.name = name;
    f.body = std::move(b.code);
    f.lowered = true;
    f.finished = true;
    p.functions.push_back(std::move(f));
    return static_cast<uint32_t>(p.functions.size() - 1);
  }
};

void ret(ci::builder& b, uint32_t v) { b.ret(std::array<uint32_t, 1>{v}); }

// sum(n): the sum of 0 up to n - 1, three instructions per turn.
uint32_t add_sum(program_of& prog) {
  vt kinds[1] = {vt::word};
  ci::builder b(kinds);
  uint32_t cursor = 0;
  uint32_t n = b.param(cursor);
  uint32_t i = b.variable(vt::word), s = b.variable(vt::word);
  b.assign(i, b.word(0));
  b.assign(s, b.word(0));
  uint32_t head = b.new_block(), body = b.new_block(), done = b.new_block();
  b.jump(head);
  b.switch_to(head);
  b.branch(b.binary(op::lts, b.read(i), n), body, done);
  b.seal(body);
  b.seal(done);
  b.switch_to(body);
  b.assign(s, b.binary(op::add, b.read(s), b.read(i)));
  b.assign(i, b.binary(op::add, b.read(i), b.word(1)));
  b.jump(head);
  b.seal(head);
  b.switch_to(done);
  ret(b, b.read(s));
  return prog.add(b, "sum");
}

// fib(n), calling itself: seven instructions for n of 2 or more, two below.
uint32_t add_fib(program_of& prog) {
  uint32_t self = static_cast<uint32_t>(prog.p.functions.size());
  vt kinds[1] = {vt::word};
  ci::builder b(kinds);
  uint32_t cursor = 0;
  uint32_t n = b.param(cursor);
  uint32_t small = b.new_block(), large = b.new_block();
  b.branch(b.binary(op::lts, n, b.word(2)), small, large);
  b.seal(small);
  b.seal(large);
  b.switch_to(small);
  ret(b, n);
  b.switch_to(large);
  uint32_t a = b.value(op::call, std::array<uint32_t, 1>{b.binary(op::sub, n, b.word(1))}, vt::word, self);
  uint32_t c = b.value(op::call, std::array<uint32_t, 1>{b.binary(op::sub, n, b.word(2))}, vt::word, self);
  ret(b, b.binary(op::add, a, c));
  return prog.add(b, "fib");
}

uint64_t fib_of(uint64_t n) {
  uint64_t a = 0, b = 1;
  for (uint64_t k = 0; k < n; ++k) b = a + b, a = b - a;
  return a;
}

machine::interpreting way(const benchmark::State& state) {
  machine::interpreting o;
  o.interpret = state.range(1) == 0;
  return o;
}

void counting_loop(benchmark::State& state) {
  program_of prog;
  uint32_t sum = add_sum(prog);
  machine::interpreter m = machine::interpreter::new_(prog.lw, way(state));
  uint64_t n = static_cast<uint64_t>(state.range(0));
  std::array<uint64_t, 1> words = {n};
  for (auto _ : state) {
    if (m.invoke(sum, words) != machine::halt::none) state.SkipWithError("halted");
    benchmark::DoNotOptimize(m.results[0]);
  }
  if (m.results[0] != n * (n - 1) / 2) state.SkipWithError("wrong sum");
  double instructions = 3.0 * double(n) + 4;
  state.counters["per_instruction"] =
      benchmark::Counter(instructions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(counting_loop)->Args({100000000, 0})->Args({100000000, 1})->Unit(benchmark::kMillisecond);

void recursive_fib(benchmark::State& state) {
  program_of prog;
  uint32_t fib = add_fib(prog);
  machine::interpreter m = machine::interpreter::new_(prog.lw, way(state));
  uint64_t n = static_cast<uint64_t>(state.range(0));
  std::array<uint64_t, 1> words = {n};
  for (auto _ : state) {
    if (m.invoke(fib, words) != machine::halt::none) state.SkipWithError("halted");
    benchmark::DoNotOptimize(m.results[0]);
  }
  if (m.results[0] != fib_of(n)) state.SkipWithError("wrong fib");
  // fib(n) makes fib(n + 1) leaves and fib(n + 1) - 1 inner calls.
  double leaves = double(fib_of(n + 1));
  double instructions = 7.0 * (leaves - 1) + 2.0 * leaves;
  state.counters["per_instruction"] =
      benchmark::Counter(instructions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(recursive_fib)->Args({32, 0})->Args({32, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
