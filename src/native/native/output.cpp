#include "native/native/output.h"

#include "platform/platform.h"

namespace native {

namespace {

// A path the system can be given: not empty, no zero byte inside.
bool parses(std::string_view path) { return !path.empty() && path.find('\0') == std::string_view::npos; }

}  // namespace

int create_replacing(const std::string& path, uint32_t mode) {
  const int first = platform::create_file(path, mode);
  if (first >= 0) return first;
  const std::string old = path + ".old";
  // A folder, a device or a link is not an output to move aside, and a
  // folder in the way of the ".old" name stays: the rename then fails.
  if (!parses(old) || !platform::plain_file(path)) return -1;
  if (!platform::rename_file(path, old)) return -1;
  const int second = platform::create_file(path, mode);
  if (second >= 0) {
    if (platform::plain_file(old)) platform::remove_file(old);
    return second;
  }
  platform::rename_file(old, path);
  return -1;
}

bool write_bytes(std::string_view path, std::span<const uint8_t> bytes, uint32_t mode) {
  if (!parses(path)) return false;
  const std::string name(path);
  const int fd = create_replacing(name, mode);
  if (fd < 0) return false;
  bool ok = platform::write_all(fd, bytes.data(), bytes.size());
  // The bits are set on the open file, after its bytes: a read-only mode
  // does not stop the write, and no other file can take the name between.
  ok = ok && platform::set_file_mode(fd, mode);
  // A failed close can mean bytes that never reached the disk.
  return platform::close_file(fd) && ok;
}

}  // namespace native
