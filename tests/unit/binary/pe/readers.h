// The outside readers of PE32+ images: llvm-readobj (Debian `llvm`), under
// its plain name or with its version suffix, and objdump from binutils.
#pragma once

#include <unistd.h>

#include <string>

#include "../elf/tools.h"
#include "platform/platform.h"

namespace pe_tools {

// The first of the names found on PATH; empty when none is.
inline std::string find_tool(std::initializer_list<const char*> names) {
  auto path = platform::environment("PATH");
  const std::string dirs = path ? *path : "/usr/bin:/bin";
  for (const char* name : names) {
    size_t from = 0;
    while (from <= dirs.size()) {
      size_t to = dirs.find(':', from);
      if (to == std::string::npos) to = dirs.size();
      const std::string candidate = dirs.substr(from, to - from) + "/" + name;
      if (to > from && access(candidate.c_str(), X_OK) == 0) return candidate;
      from = to + 1;
    }
  }
  return "";
}

inline std::string readobj() { return find_tool({"llvm-readobj", "llvm-readobj-14", "llvm-readobj-15"}); }

// llvm-readobj's report of a file, warnings included, for these options.
inline std::string read_back(const std::string& options, const std::string& path) {
  return elf_tools::run("{ " + readobj() + " " + options + " " + path + " 2>&1; }").out;
}

}  // namespace pe_tools
