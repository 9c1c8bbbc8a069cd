/*
 * Polls one descriptor for reading or writing and folds the outcome into three answers, keeping
 * nothing between calls.
 */
#include "platform/streams.h"

#include <errno.h>
#include <poll.h>

#include <climits>

namespace platform {

namespace {

int wait_for(int fd, short events, int64_t timeout_ms) {
  if (timeout_ms < 0) return 1;
  struct pollfd p {};
  p.fd = fd;
  p.events = events;
  // `poll` counts in an int, so a longer wait is cut to `INT_MAX` milliseconds and may answer 0
  // early.
  int wait = timeout_ms > INT_MAX ? INT_MAX : static_cast<int>(timeout_ms);
  int n = ::poll(&p, 1, wait);
  if (n < 0) return errno == EINTR ? -4 : 1;
  return n == 0 ? 0 : 1;
}

}  // namespace

int wait_readable(int fd, int64_t timeout_ms) { return wait_for(fd, POLLIN, timeout_ms); }

int wait_writable(int fd, int64_t timeout_ms) { return wait_for(fd, POLLOUT, timeout_ms); }

}  // namespace platform
