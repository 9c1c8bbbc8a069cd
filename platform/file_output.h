// Writing whole files that replace what is at their paths: what a build and
// a dependency list write. A file's new bytes go to a new file beside it,
// renamed over the path only once they are all written, so a failure (a
// full disk, the file-size limit) leaves the old file as it was and no cut
// file behind. A device or a pipe, such as /dev/null or standard output, is
// written in place; a folder, a socket or a block device is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {

enum class write_error : uint8_t {
  none,
  not_found,          // a folder on the way is missing, or is no folder
  permission_denied,  // the system refuses to make a file there
  name_too_long,      // the path or one of its names is longer than the system takes
  link_loop,          // too many symbolic links on the way
  not_a_file,         // a folder, a socket or a block device
  read_only,          // the file system is mounted read-only
  no_space,           // the disk is full, or the file is over its size limit
  source_file,        // the path names a file that is read, which is kept
  write_failed,       // any other failure
};

// The error's name as messages print it ("not_found", "no_space", ...).
std::string_view name_of(write_error e);

// A whole file on its way to its path.
struct file_output {
  std::string path;  // where it goes, links followed
  std::string temp;  // the new file beside it; empty for a file written in place
  std::string held;  // the bytes of a file written in place, until then
  int fd = -1;       // the new file while its bytes are being written
  bool open = false;  // bytes may be appended
  std::optional<uint32_t> mode;
};

// Writes `bytes` toward `path`. A regular file there, or none, gets a new
// file beside it (beside the file a link names, when the path is a link),
// made under a name no other process can guess or take first; with `mode`
// those permission bits are set exactly on that file, else it has 0666
// less the process's mask. Nothing at the path changes yet. A character
// device or a pipe keeps its bytes for `put_in_place`. A path naming one
// of `kept` (links followed) is refused as source_file. Writes past the
// file-size limit fail as no_space instead of ending the process.
write_error begin_output(const std::string& path, std::string_view bytes, std::optional<uint32_t> mode,
                         std::span<const file_identity> kept, file_output& out);
// The same in steps, for a file whose bytes come a part at a time: opens
// the output as `begin_output` does, appends parts to it, writes bytes
// again over some already appended (what is not known until the rest is),
// and closes it with its mode set. After a failure of any step the new file
// is gone and the output is abandoned.
write_error open_output(const std::string& path, std::optional<uint32_t> mode, std::span<const file_identity> kept,
                        file_output& out);
write_error append_output(file_output& out, std::string_view bytes);
write_error patch_output(file_output& out, uint64_t at, std::string_view bytes);
write_error close_output(file_output& out);
// Renames the new file over its path, or writes the bytes kept for a device
// or a pipe, its mode untouched. On failure the new file is removed.
write_error put_in_place(file_output& out);
// Removes the new file of an output that is not put in place.
void abandon_output(file_output& out);

// Both steps at once, for one file.
write_error replace_file(const std::string& path, std::string_view bytes, std::optional<uint32_t> mode = {},
                         std::span<const file_identity> kept = {});

}  // namespace platform
