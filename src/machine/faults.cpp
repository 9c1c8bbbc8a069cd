// Faults of the program's own accesses to memory: a wild or stale address
// the system refuses stops the program with `invalid_access` at the
// instruction that made the access, interpreted or in generated code, with
// its frames, as the checked heap's refusal would.
#include <algorithm>

#include "machine/machine.h"
#include "platform/platform.h"

namespace machine {

namespace {

struct caught_run {
  interpreter* machine;
  uint64_t base;
  halt result;
};

void run_body(void* context) {
  auto& run = *static_cast<caught_run*>(context);
  run.result = run.machine->execute(run.base);
}

}  // namespace

halt interpreter::run_caught(uint64_t base) {
  caught_run run{this, base, halt::none};
  platform::memory_fault fault;
  if (platform::run_catching_faults(run_body, &run, fault)) return run.result;
  return faulted(fault);
}

// The frames the fault left are gone; the run's step batch with them.
halt interpreter::faulted(const platform::memory_fault& fault) {
  jit_batch = jit_left = 0;
  return stopped(halt::invalid_access, fault_position(fault.instruction));
}

// In generated code the instruction's marks tell; elsewhere the word the
// interpreter or a helper noted, when it lies in the running function.
uint64_t interpreter::fault_position(uint64_t instruction) const {
  for (const jit_extent& e : jit_extents) {
    if (instruction < e.start || instruction >= e.end) continue;
    const uint64_t offset = instruction - e.start;
    const auto first = jit_marks.begin() + static_cast<std::ptrdiff_t>(e.first);
    const auto last = first + static_cast<std::ptrdiff_t>(e.count);
    const auto after = std::upper_bound(first, last, offset, [](uint64_t o, uint64_t mark) { return o < (mark >> 32); });
    return after == first ? 0 : (*(after - 1) & 0xFFFFFFFFu);
  }
  if (calls.used == 0) return 0;
  const uint32_t function = calls.data[calls.used - 1].function;
  const std::vector<uint32_t>& words = program->functions[function].compiled().code;
  const auto at = reinterpret_cast<uintptr_t>(fault_at), start = reinterpret_cast<uintptr_t>(words.data());
  if (at >= start && at < start + 4 * words.size()) return (at - start) / 4;
  return 0;
}

}  // namespace machine
