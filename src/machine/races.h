// The race checker's record: vector clocks of the machine threads and of
// the addresses they synchronize through, and what is remembered of the
// accesses to each 8-byte word.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace machine {

struct race_access {
  uint32_t thread = 0;  // race number + 1; 0 for no access
  uint32_t clock = 0;   // that thread's own clock entry at the access
  uint8_t bytes = 0;    // bit i for byte i of the word
  uint32_t function = 0;
  uint32_t pc = 0;
};

// The last write and two reads since it that may still race.
struct race_word {
  race_access wrote, first, second;
};

struct race_checker {
  bool on = false;
  uint32_t threads = 0;
  uint32_t thread = 0;  // the running thread's race number
  std::vector<uint32_t> clock;
  std::unordered_map<uint64_t, race_word> words;
  std::unordered_map<uint64_t, uint32_t> syncs;  // address (0 for fences) → its clock in `held`
  std::vector<std::vector<uint32_t>> held;
  std::string text;  // of the last race found

  uint32_t knows(uint32_t t) const { return t < clock.size() ? clock[t] : 0; }
  // The access is ordered before everything the running thread does now.
  bool before(const race_access& a) const {
    return a.thread == 0 || a.thread == thread + 1 || a.clock <= knows(a.thread - 1);
  }
  void join(const std::vector<uint32_t>& other);
  void close();
};

// Memory orders of the atomic operations.
enum class memory_order : uint64_t { relaxed, acquire, release, acq_rel, seq_cst };

}  // namespace machine
