// The debug directory of a PE32+ image: entries of 28 bytes, here one of
// type CodeView whose data is an RSDS record naming the program database by
// its GUID, age and path. The GUID is known only once the database is
// written: `stamp_codeview` then writes it into the serialised image, or
// `stamp_entry` into the entry before the image is written.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "binary/writer.h"

namespace pe {

inline constexpr uint32_t codeview = 2;
inline constexpr uint32_t debug_entry_size = 28;

// One entry: no characteristics, time stamp and version 0, the data's RVA
// and size; its file offset is set when the image is serialised.
void debug_entry(binary::writer& w, uint32_t type, uint32_t rva, uint32_t size);

// "RSDS", a zero GUID, the age and the path with one zero byte after it.
std::vector<uint8_t> codeview_record(uint32_t age, std::string_view path);

// Writes the GUID into every CodeView record of a serialised image and the
// signature into its entry's time stamp; true when it stamped one.
bool stamp_codeview(std::span<uint8_t> image, const std::array<uint8_t, 16>& guid, uint32_t signature);
// The same before the image is serialised, on the bytes of one CodeView
// entry with its record right after it, as a build puts them in a section
// of their own; what `stamp_codeview` then does to the image's bytes.
bool stamp_entry(std::span<uint8_t> named, const std::array<uint8_t, 16>& guid, uint32_t signature);

}  // namespace pe
