// The runtime operations that reach outside the program: system calls and
// the process environment.
#include <cstring>

#include "machine/machine.h"
#include "platform/platform.h"

namespace machine {

namespace {

inline constexpr uint64_t write_number = 1;
inline constexpr uint64_t no_such_call = uint64_t(-38);

}  // namespace

// Only writes to the standard output and error are served; every other
// call answers -38, as a system without it would.
halt interpreter::system_call(uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t& result) {
  result = no_such_call;
  if (number != write_number || (a1 != 1 && a1 != 2)) return halt::none;
  if (a3 != 0 && a2 < 4096) {
    result = uint64_t(-14);  // the address is bad, as the system would answer
    return halt::none;
  }
  if (options.capture) {
    output.append(reinterpret_cast<const char*>(a2), a3);
    result = a3;
    return halt::none;
  }
  result = static_cast<uint64_t>(platform::write_once(static_cast<int>(a1), reinterpret_cast<const void*>(a2), a3));
  return halt::none;
}

uint64_t interpreter::environment_block() {
  if (environ != 0) return environ;
  std::vector<const char*> texts = platform::environment_texts();
  environ_memory = owned_memory(std::calloc(texts.size() + 1, 8));
  if (environ_memory.at == nullptr) platform::out_of_memory();
  uint64_t* entries = static_cast<uint64_t*>(environ_memory.at);
  for (size_t i = 0; i < texts.size(); ++i) entries[i] = reinterpret_cast<uint64_t>(texts[i]);
  environ = reinterpret_cast<uint64_t>(entries);
  return environ;
}

}  // namespace machine
