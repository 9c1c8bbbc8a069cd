// The host layer for the standard streams of the tool's own process.
#pragma once

#include <cstdint>

namespace platform {

// Waits until a descriptor can be read: 1 ready (also at its end or on an
// error, so the read that follows tells), 0 when the time-out in
// milliseconds passed, -4 when a signal interrupted the wait. A negative
// time-out answers 1 at once: the read that follows then blocks.
int wait_readable(int fd, int64_t timeout_ms);

// Waits until a descriptor can be written, answering as `wait_readable`
// does. A pipe that can be written takes `pipe_atomic` bytes at once.
int wait_writable(int fd, int64_t timeout_ms);
inline constexpr uint64_t pipe_atomic = 4096;

}  // namespace platform
