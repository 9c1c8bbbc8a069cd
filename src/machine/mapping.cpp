// What the machine learns of memory outside its own regions: mappings made
// through system calls, and memory a call may have written through an
// address it was given.
#include "machine/machine.h"

namespace machine {

namespace {

enum class mapping_call : uint64_t { mmap = 9, munmap = 11, mremap = 25 };

// Sizes are raised to whole pages; one that would wrap keeps its last page.
inline uint64_t whole_pages(uint64_t n) {
  const uint64_t raised = n + (page_bytes - 1);
  return (raised < n ? n : raised) & ~(page_bytes - 1);
}

}  // namespace

void interpreter::add_run(uint64_t start, uint64_t size) { insert_run(mapped, start, size); }

void interpreter::add_data_run(uint64_t start, uint64_t size) { insert_run(data_runs, start, size); }

void interpreter::note_mapping(uint64_t number, uint64_t a0, uint64_t a1, uint64_t a2, uint64_t result) {
  switch (mapping_call(number)) {
    case mapping_call::mmap: add_run(result, whole_pages(a1)); return;
    case mapping_call::munmap: {
      // Only the pages unmapped end: the rest of a mapping stays usable.
      const uint64_t z = whole_pages(a1);
      cut_runs(mapped, a0, z);
      if (calls_c) {
        drop_runs(unmapped, a0, z);
        insert_run(unmapped, a0, z);
      }
      return;
    }
    case mapping_call::mremap:
      for (uint64_t k = 0; k + 1 < mapped.size(); k += 2)
        if (mapped[k] == a0) {
          mapped.erase(mapped.begin() + static_cast<std::ptrdiff_t>(k), mapped.begin() + static_cast<std::ptrdiff_t>(k + 2));
          break;
        }
      add_run(result, whole_pages(a2));
      return;
  }
}

// The call may have written anything from the address on: the rest of the
// live stack, or the whole block that holds it.
void interpreter::wrote_through(uint64_t a) {
  if (!unwritten.tracked() || a < 4096) return;
  const uint64_t t = reinterpret_cast<uint64_t>(top);
  if (reinterpret_cast<uint64_t>(stack) <= a && a < t) {
    wrote(a, t - a);
    return;
  }
  uint64_t size = 0;
  if (uint64_t b = indexed_block(a, size); b != 0) wrote(b, size);
}

}  // namespace machine
