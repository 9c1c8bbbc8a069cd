#pragma once
// The toolchain folders beside the executable or above it, the standard
// libraries, and the check of the libraries named on the command line.
// The driver and the language server both use these.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace toolchain {

// The nearest folder `name` (which may hold "/", as "share/quorel") beside the
// executable `exe` or above it: `exe` cut before one of its separators, "/"
// and the name. Empty when there is none or `exe` is empty.
std::string folder_from(std::string_view exe, std::string_view name);

// `folder_from` for the running executable.
std::string toolchain_folder(std::string_view name);

// The library specifications "NAME=DIR" of the standard libraries to add for
// the executable `exe`, given the command line's own specifications.
std::vector<std::string> found_std_from(std::string_view exe, std::span<const std::string_view> given);

// `found_std_from` for the running executable.
std::vector<std::string> found_std(std::span<const std::string_view> given);

// What is wrong with one `--lib` value ("NAME=DIR"), as the whole line to print, or the
// empty text when it is good.
std::string library_problem(std::string_view spec);

// True when every `--lib` value is good; otherwise prints the line of the
// first bad one to the error output and answers false.
bool libraries_named(std::span<const std::string_view> given);

// Whether a text is a module path: segments of ASCII letters, digits and "_"
// that do not begin with a digit, joined by "::".
bool is_module_path(std::string_view name);

// Whether a path names an existing folder.
bool is_folder(std::string_view path);

// Whether the last component of a path has an extension.
bool has_extension(std::string_view path);

}  // namespace toolchain
