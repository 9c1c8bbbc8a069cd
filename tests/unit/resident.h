// What the system's account of this process's mappings says of one mapping:
// for tests that memory given back was given back, and that memory asked
// for large pages was asked.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace resident {

// The line of the mapping that holds `at` starting with `field` (as
// "Rss:"), or nothing when no mapping holds it, it has no such line, or the
// account cannot be read.
inline std::optional<std::string> field_of_mapping(const void* at, std::string_view field) {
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
    if (inside && line.starts_with(field)) return line;
  }
  return std::nullopt;
}

// The resident bytes of the mapping that holds `at`, or -1 when none does or
// the account cannot be read.
inline int64_t bytes_of_mapping(const void* at) {
  std::optional<std::string> line = field_of_mapping(at, "Rss:");
  unsigned long long kib = 0;
  if (!line || std::sscanf(line->c_str(), "Rss: %llu kB", &kib) != 1) return -1;
  return static_cast<int64_t>(kib) * 1024;
}

// Whether the mapping that holds `at` is asked for large pages.
inline bool asks_for_large_pages(const void* at) {
  std::optional<std::string> line = field_of_mapping(at, "VmFlags:");
  return line && line->find(" hg") != std::string::npos;
}

}  // namespace resident
