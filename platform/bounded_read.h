// Reading a whole regular file of bounded size, with the reason when it
// cannot be read: what reads files named on the command line that are not
// sources (icons), where a folder, a pipe or a device must be refused
// rather than waited on, and a huge file refused rather than read whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class read_error : uint8_t {
  none,
  not_found,          // nothing at the path, or a part of it is no folder
  permission_denied,  // the system refuses to open it for reading
  name_too_long,      // the path or one of its names is longer than the system takes
  link_loop,          // too many symbolic links on the way
  not_a_file,         // a folder, a pipe, a socket or a device
  too_large,          // more bytes than the caller takes
  read_failed,        // opened, but a read failed
};

// Why the file could not be read, in words, as a message ends with it
// ("there is no such file", "permission to read it is denied", ...).
std::string_view reason_of(read_error e);

// Reads the regular file a path names (links followed) into `into`, at most
// `most` bytes. Anything else is refused as not_a_file without waiting: a
// pipe or a device is never read. A file larger than `most`, or one that
// grows past it while it is read, is too_large; `into` is then empty.
read_error read_regular_file(const std::string& path, uint64_t most, std::string& into);

}  // namespace platform
