// The build id of an executable: three 64-bit lanes of a multiply-xor hash
// over its loadable segments (addresses, sizes, bytes), so that it changes
// with any byte of the loaded image and with nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "binary/elf/image.h"

namespace elf {

std::array<uint64_t, 3> build_id(std::span<const segment> segments);

// The ".note.gnu.build-id" section: the note of type 3 with the name "GNU"
// and 20 bytes of id (both full lanes, then the low half of the third).
section build_id_note(std::span<const segment> segments);

}  // namespace elf
