// The machine's heap: blocks from the general allocator, each recorded with
// the size asked for it, so that a release of anything else is refused.
#include <cstdlib>
#include <cstring>

#include "machine/machine.h"
#include "platform/platform.h"

namespace machine {

uint64_t interpreter::allocate(uint64_t size, bool zeroed) {
  // Every block has a byte of its own, so that blocks of 0 bytes differ.
  size_t n = size == 0 ? 1 : static_cast<size_t>(size);
  void* p = zeroed ? std::calloc(n, 1) : std::malloc(n);
  if (p == nullptr) platform::out_of_memory();
  uint64_t at = reinterpret_cast<uint64_t>(p);
  blocks[at] = size;
  return at;
}

halt interpreter::release(uint64_t address) {
  if (address == 0) return halt::none;
  auto found = blocks.find(address);
  if (found == blocks.end()) return halt::invalid_release;
  blocks.erase(found);
  std::free(reinterpret_cast<void*>(address));
  return halt::none;
}

halt interpreter::resize(uint64_t address, uint64_t size, uint64_t& result) {
  if (address == 0) {
    result = allocate(size, false);
    return halt::none;
  }
  auto found = blocks.find(address);
  if (found == blocks.end()) return halt::invalid_release;
  uint64_t old = found->second;
  result = allocate(size, false);
  std::memcpy(reinterpret_cast<void*>(result), reinterpret_cast<const void*>(address), old < size ? old : size);
  return release(address);
}

// The machine's own memory that holds the address, one past its end
// included: the globals, the live part of the stack, a heap block or a
// constant datum. Answers the end, 0 for none.
uint64_t interpreter::region(uint64_t a, uint64_t& start) const {
  const uint64_t g = reinterpret_cast<uint64_t>(globals);
  if (g <= a && a <= g + program->globals) {
    start = g;
    return g + program->globals;
  }
  const uint64_t s = reinterpret_cast<uint64_t>(stack), t = reinterpret_cast<uint64_t>(top);
  if (s <= a && a <= t) {
    start = s;
    return t;
  }
  for (const auto& [b, size] : blocks)
    if (b <= a && a <= b + size) {
      start = b;
      return b + size;
    }
  for (size_t k = 0; k < data.size(); ++k) {
    const uint64_t d = reinterpret_cast<uint64_t>(data[k]), n = program->data[k].bytes.size();
    if (d <= a && a <= d + n) {
      start = d;
      return d + n;
    }
  }
  return 0;
}

bool interpreter::reaches(uint64_t a, uint64_t count, uint64_t size) const {
  if (a == 0) return false;
  if (count == 0) return true;
  uint64_t start = 0;
  uint64_t end = region(a, start);
  uint64_t bytes = 0;
  if (end == 0 || __builtin_mul_overflow(count, size, &bytes)) return false;
  return bytes <= end - a;
}

bool interpreter::same_memory(uint64_t a, uint64_t b) const {
  if (a == b) return true;
  if (a == 0 || b == 0) return false;
  uint64_t start = 0;
  uint64_t end = region(a, start);
  return end != 0 && start <= b && b <= end;
}

// What the machine knows of an address decides; of memory it knows
// nothing of, only C may have given the program.
bool interpreter::checked_reach(uint64_t a, uint64_t size, uint64_t count) const {
  if (a < 4096 || size == 0 || count == 0) return true;
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(size, count, &bytes)) return false;
  uint64_t start = 0;
  if (uint64_t end = region(a, start); end != 0) return bytes <= end - a;
  if (reinterpret_cast<uint64_t>(stack) <= a && a < reinterpret_cast<uint64_t>(stack_end)) return false;
  if (!calls_c) return false;
  return called_c || (calls.used != 0 && in_system_function(calls.data[calls.used - 1].function));
}

bool interpreter::in_system(uint32_t decl) const {
  uint32_t m = c->checker.decl_module(decl);
  if (m == 0) return false;
  for (uint32_t step = 0; step < 64 && c->checker.module_parent(m) != 0; ++step) m = c->checker.module_parent(m);
  return c->checker.name_text(c->checker.module_name(m)) == "system";
}

bool interpreter::in_system_function(uint32_t function) const {
  if (function >= program->functions.size()) return false;
  const compiler::function& f = program->functions[function];
  uint32_t decl = f.decl != 0 ? f.decl : f.outer;
  return decl != 0 && in_system(decl);
}

}  // namespace machine
