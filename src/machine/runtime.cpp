// The runtime operations that reach outside the program: system calls and
// the process environment.
#include <cstring>

#include "machine/machine.h"
#include "platform/platform.h"

namespace machine {

namespace {

inline constexpr uint64_t write_number = 1;
inline constexpr uint64_t no_such_call = uint64_t(-38);
inline constexpr uint64_t invalid = uint64_t(-22);

enum class disposition : uint64_t { watch, ignore, restore, raise, event };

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
  const auto written = [&] {
    return static_cast<uint64_t>(platform::write_once(static_cast<int>(a1), reinterpret_cast<const void*>(a2), a3));
  };
  if (!threads) {
    result = written();
    return halt::none;
  }
  // Other strands run while the write may block.
  machine::strand* own = strand;
  pause(*own);
  result = written();
  return resume(*own);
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

uint64_t interpreter::signals_came() {
  platform::signal_event_reset();
  uint64_t raised = platform::signals_taken() | pending;
  came |= raised & watched;
  pending = raised & ~watched;
  return came;
}

// The request's low byte is the signal, the next its disposition.
uint64_t interpreter::catch_signal(uint64_t request) {
  const int number = static_cast<int>(request & 0xFF);
  const auto how = disposition((request >> 8) & 0xFF);
  if (how == disposition::event) return static_cast<uint64_t>(platform::signal_event());
  if (!platform::signal_known(number)) return invalid;
  const uint64_t bit = uint64_t(1) << number;
  int64_t result = 0;
  switch (how) {
    case disposition::watch: result = platform::signal_watch(number); break;
    case disposition::ignore: result = platform::signal_ignore(number); break;
    case disposition::restore: result = platform::signal_restore(number); break;
    case disposition::raise: return static_cast<uint64_t>(platform::signal_raise(number));
    default: return invalid;
  }
  if (result == 0) {
    changed |= bit;
    watched = how == disposition::watch ? watched | bit : watched & ~bit;
  }
  return static_cast<uint64_t>(result);
}

}  // namespace machine
