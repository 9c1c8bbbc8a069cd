// The allocator's keeping of freed memory, for processes that answer one
// request after another.
#pragma once

#include <cstdint>

namespace platform {

// Blocks up to the allocator's largest threshold come from its heaps, and
// memory freed there is kept for the next request: handing a large answer's
// pages back and faulting them in again costs more than building it.
void keep_freed_blocks();

// Hands the whole pages free inside the allocator's heaps back to the
// system: for a stage that freed much more than what follows it will take
// from the heaps again.
void give_back_free_pages();

// For a job of up to `threads` threads, after `map_large_blocks`: each
// thread allocates from a heap of its own, so that threads filling fresh
// memory at once do not wait on each other, and that heap is on large pages
// where the main heap is.
void heaps_per_thread(uint32_t threads);

}  // namespace platform
