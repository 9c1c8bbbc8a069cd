// The multi-stream file that holds a program database: the file is cut
// into blocks of 4096 bytes, every stream takes a list of blocks, and a
// directory, itself in blocks, lists each stream's size and blocks. Also
// the "/names" stream: the strings that line data refers to by offset,
// with a hash index over them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "binary/sink.h"
#include "binary/writer.h"

namespace pdb {

inline constexpr uint32_t block_size = 4096;

// Blocks 1 and 2 of every 4096 hold the two free block maps.
constexpr bool holds_free_map(uint64_t block) { return block % block_size == 1 || block % block_size == 2; }

struct name_table {
  binary::writer bytes;  // a 0 byte, then each string and a 0 byte, in order of first use
  std::unordered_map<std::string, uint32_t> held;  // string → its index in `at`
  std::vector<uint32_t> at;

  name_table() { bytes.byte(0); }
  // The string's offset in the buffer, added when new; 0 for the empty text.
  uint32_t offset_of(std::string_view text);
  std::vector<uint8_t> stream() const;
};

// The file of the streams, stream 0 first; `firsts` receives the file
// offset of the first block of every stream that has bytes.
std::vector<uint8_t> msf_file(std::span<const std::vector<uint8_t>> streams, std::vector<uint64_t>& firsts);
// A stream's bytes as the parts that hold them, in order.
using stream_parts = std::vector<std::span<const uint8_t>>;
// The same file put into `out`, block after block, from the parts of each
// stream where they lie.
void msf_write(std::span<const stream_parts> streams, std::vector<uint64_t>& firsts, binary::sink& out);

}  // namespace pdb
