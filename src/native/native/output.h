// Every file a native build writes (executables, debug files, program
// databases) goes through `write_bytes`. An output that cannot be opened
// for writing, such as an executable that is running, is moved aside to its
// name + ".old" and written afresh; the old file is removed when it can be.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace native {

inline constexpr uint32_t executable_mode = 0755, data_file_mode = 0644;

// Writes the whole file and then sets its permission bits; false when any
// step fails. Reports nothing: callers say what was not written.
bool write_bytes(std::string_view path, std::span<const uint8_t> bytes, uint32_t mode);

// The open file for `write_bytes`, made by moving a regular file that will
// not open aside first; -1 when there is none. Only a regular file is ever
// moved, and only a file is ever removed.
int create_replacing(const std::string& path, uint32_t mode);

}  // namespace native
