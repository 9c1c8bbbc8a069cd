// Encoding throughput of the x86-64 encoder on a mix of the forms that
// selection emits for ordinary functions: frame loads and stores, register
// arithmetic, constants, compares and branches, calls with fix-ups, scalar
// float moves and a few vector forms. Counted in instructions per second.
#include "binary/amd64/assembly.h"

#include <benchmark/benchmark.h>

namespace {

using namespace amd64;

// One "function" of 40 instructions; returns the number written.
int encode_function(assembly& a, fixup_list& calls, uint32_t i) {
  int n = 0;
  a.align_to(16, 0xCC);
  a.push(rbp), n++;
  a.mov(rbp, rsp), n++;
  a.alu_imm(5, rsp, 0x48), n++;
  fixup_list jumps;
  std::vector<uint64_t> labels;
  for (int k = 0; k < 3; k++) {
    reg r = reg(6 + (i + k) % 10);
    labels.push_back(a.length());
    a.load(8, false, r, at(rbp, -8 * (k + 1))), n++;
    a.load(4, true, rdi, mem{r, rsi, 8, 16, false}), n++;
    a.reg_op(0, true, 0x01, 0, 1, rdi, r, false), n++;  // add r, rdi
    a.mov_imm(rax, int64_t(i) * 1000 + k), n++;
    a.reg_op(0, true, 0x39, 0, 1, rax, r, false), n++;  // cmp r, rax
    jumps.add(a.jcc(0xC), uint32_t(labels.size() - 1)), n++;
    a.mem_op(0, true, 0x89, 0, 1, r, at(rbp, -0x20 - 8 * k), false), n++;
    a.movsd_load(5 + k, at(rbp, -0x100)), n++;
    a.sse_reg(0xF2, false, 0x58, 5 + k, 6 + k, false), n++;  // addsd
    a.movsd_store(at(rbp, -0x108), 5 + k), n++;
  }
  a.load(1, false, rcx, own(0x18)), n++;
  a.store_imm_width(4, at(rdi, 4), 7), n++;
  a.packed_mem(0x2016F, 0, at(rsi, 0)), n++;
  a.packed(0x101EF, 1, 0), n++;
  a.packed_mem(0x2017F, 1, at(rdi, 16)), n++;
  a.sized(8, true, true, 0xC0, 0xC1, rax, at(rbx, 8)), n++;
  calls.add(a.call(), i), n++;
  a.extend(4, true, rax, rax), n++;
  a.alu_imm(0, rsp, 0x48), n++;
  a.pop(rbp), n++;
  a.byte(0xC3), n++;
  jumps.resolve(a, std::span<const uint64_t>(labels));
  return n;
}

void encode_mix(benchmark::State& state) {
  int64_t instructions = 0;
  for (auto _ : state) {
    assembly a;
    fixup_list calls;
    std::vector<uint64_t> starts;
    for (uint32_t f = 0; f < 256; f++) {
      starts.push_back(a.length());
      instructions += encode_function(a, calls, f);
    }
    calls.resolve(a, std::span<const uint64_t>(starts));
    benchmark::DoNotOptimize(a.bytes.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(instructions);
}
BENCHMARK(encode_mix);

void encode_mix_avx(benchmark::State& state) {
  int64_t instructions = 0;
  for (auto _ : state) {
    assembly a;
    a.avx = true;
    fixup_list calls;
    std::vector<uint64_t> starts;
    for (uint32_t f = 0; f < 256; f++) {
      starts.push_back(a.length());
      instructions += encode_function(a, calls, f);
    }
    calls.resolve(a, std::span<const uint64_t>(starts));
    benchmark::DoNotOptimize(a.bytes.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(instructions);
}
BENCHMARK(encode_mix_avx);

}  // namespace

BENCHMARK_MAIN();
