// Faulting in memory ahead of the thread that will fill it: the clearing
// of fresh pages done on processors that have nothing else to do.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/platform.h"

namespace platform {

// Faults in every page a block touches now, as a first write would, but
// leaves every byte as it is, so that it is sound while other threads read
// and write the block. False when the system cannot (the block is then as
// it was, its pages faulted in on first touch).
bool populate_memory(void* at, size_t size);
// Threads of its own that fault in blocks of memory ahead of the thread
// that will fill them, so that the clearing of fresh pages is done on
// processors that have nothing else to do.
class page_filler {
 public:
  page_filler() = default;
  page_filler(const page_filler&) = delete;
  page_filler& operator=(const page_filler&) = delete;
  ~page_filler() { stop(); }
  // Starts faulting in the blocks on up to `threads` threads, in steps of
  // whole large pages taken in the order of their place within their block
  // (so the starts of all blocks come first). Nothing starts for no
  // threads, no blocks, or while an earlier start runs.
  void start(std::span<const std::span<std::byte>> blocks, uint32_t threads);
  // Ends the filling: steps not begun are left, and the threads are joined.
  void stop();
  // Steps of the last start, and those of them done, for tests.
  size_t steps() const { return steps_.size(); }
  size_t filled() const { return filled_.load(std::memory_order_relaxed); }

 private:
  struct step {
    std::byte* at;
    size_t size;
  };
  static void run(void* self);
  std::vector<step> steps_;
  std::atomic<size_t> next_{0};
  std::atomic<size_t> filled_{0};
  std::atomic<bool> stopping_{false};
  std::vector<thread> threads_;
};

}  // namespace platform
