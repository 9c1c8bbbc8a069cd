// The resources of a Windows executable: `read_icons` reads and checks the
// `--icon` files before anything is compiled, `version_fits` that the
// version resource `--title` and `--semv` ask for can be written, and
// `resource_section` makes the ".rsrc" bytes from the build's options.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "native/native/driver.h"

namespace native {

// The largest icon file read: far more than any icon needs, and small
// enough that a few of them keep the resource section's 32-bit sizes.
inline constexpr uint64_t icon_file_most = uint64_t(64) << 20;
// The most images one icon group lists: its count is a u16.
inline constexpr uint64_t icon_images_most = 0xFFFF;

// Reads every icon file in order and appends the bytes of each usable one
// to `icons`; a PNG too large for an icon is told of and left out. False at
// the first file that cannot be used, after telling why. The messages go
// into `told`, one line each, or to the error output.
bool read_icons(std::span<const std::string_view> paths, std::vector<std::string>& icons, std::string& told);
bool read_icons(std::span<const std::string_view> paths, std::vector<std::string>& icons);

// Whether the version resource for the output, title and version fits its
// 16-bit length; when it does not, says so into `told` or the error output.
bool version_fits(std::string_view output, std::string_view title, std::string_view semv, std::string& told);
bool version_fits(std::string_view output, std::string_view title, std::string_view semv);

// The ".rsrc" section for a section at the RVA: the icon group of every
// icon file, then the version resource when there is a title or a version.
// Empty when the build has no resource, and then there is no section.
std::vector<uint8_t> resource_section(const build_options& options, uint32_t rva);

}  // namespace native
