// How much of a mapping is resident, from the system's account of this
// process's mappings: for tests that memory given back was given back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace resident {

// The resident bytes of the mapping that holds `at`, or -1 when none does or
// the account cannot be read.
inline int64_t bytes_of_mapping(const void* at) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(at);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long long begin = 0, end = 0;
    char dash = 0;
    if (std::sscanf(line.c_str(), "%llx%c%llx", &begin, &dash, &end) == 3 && dash == '-') {
      inside = address >= begin && address < end;
      continue;
    }
    unsigned long long kib = 0;
    if (inside && std::sscanf(line.c_str(), "Rss: %llu kB", &kib) == 1) return static_cast<int64_t>(kib) * 1024;
  }
  return -1;
}

}  // namespace resident
