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

}  // namespace machine
