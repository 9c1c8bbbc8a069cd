// The built-in module: one source file held inside the tool, read by every
// program in place of a file on disk.
#pragma once

#include <string_view>

namespace analyzer {

// The path that stands for the built-in module in a program's list of files.
inline constexpr std::string_view builtin_path = "<built-in>";

// The text of the built-in module, byte for byte.
std::string_view builtin_text();

// Whether a path of the list of files is the built-in module (byte for byte).
inline bool is_builtin(std::string_view path) { return path == builtin_path; }

}  // namespace analyzer
