/*
 * Reads a regular file whole under a byte limit and turns system error numbers into a small set of
 * reasons with wording for messages. The path is checked by name first, then the opened descriptor
 * is checked again before its bytes are read in chunks. Once the file is open, success and failure
 * alike leave through the one close at the end.
 */
#include "platform/bounded_read.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {

namespace {

read_error error_of(int number) {
  switch (number) {
    case ENOENT:
    case ENOTDIR: return read_error::not_found;
    case EACCES:
    case EPERM: return read_error::permission_denied;
    case ENAMETOOLONG: return read_error::name_too_long;
    case ELOOP: return read_error::link_loop;
    case ENXIO:
    case ENODEV:
    case EISDIR: return read_error::not_a_file;
    default: return read_error::read_failed;
  }
}

}  // namespace

std::string_view reason_of(read_error e) {
  switch (e) {
    case read_error::none: return "nothing went wrong";
    case read_error::not_found: return "there is no such file";
    case read_error::permission_denied: return "permission to read it is denied";
    case read_error::name_too_long: return "its path is longer than the system takes";
    case read_error::link_loop: return "too many symbolic links lie on its way";
    case read_error::not_a_file: return "it is not a regular file";
    case read_error::too_large: return "it is too large";
    case read_error::read_failed: return "reading it failed";
  }
  return "reading it failed";
}

read_error read_regular_file(const std::string& path, uint64_t most, std::string& into) {
  into.clear();
  // A zero byte would end the C string early, and the system would then look up a shorter path
  // than the one given.
  if (path.empty() || path.find('\0') != std::string::npos) return read_error::not_found;
  // Looked at before it is opened, since opening some devices does
  // something; opened without blocking, since what the path names may have
  // changed in between, and opening a pipe would wait for a writer.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return error_of(errno);
  if (!S_ISREG(st.st_mode)) return read_error::not_a_file;
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return error_of(errno);
  read_error result = read_error::none;
  // Asks the descriptor, not the path, so the type and size belong to the very file being read.
  if (::fstat(fd, &st) != 0) {
    result = error_of(errno);
  } else if (!S_ISREG(st.st_mode)) {
    result = read_error::not_a_file;
  } else if (static_cast<uint64_t>(st.st_size) > most) {
    result = read_error::too_large;
  } else {
    into.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
      const long n = read_some(fd, buffer, sizeof buffer);
      if (n < 0) {
        result = read_error::read_failed;
        break;
      }
      if (n == 0) break;
      // The size seen above may be outdated, so the limit is held per chunk. `into` never exceeds
      // `most`, so the subtraction cannot wrap: with `most` 100 and 70 bytes held, 30 more fit and
      // 31 are refused.
      if (static_cast<uint64_t>(n) > most - into.size()) {
        result = read_error::too_large;
        break;
      }
      into.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // Drops the chunks gathered before a failure.
  if (result != read_error::none) into.clear();
  return result;
}

}  // namespace platform
