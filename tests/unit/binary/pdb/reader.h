// What the PDB tests share: a reader of MSF files that finds each
// stream through the directory, and llvm-pdbutil, the outside reader.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "../pe/readers.h"

namespace pdb_tools {

inline uint16_t u16_at(std::span<const uint8_t> b, uint64_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
inline uint32_t u32_at(std::span<const uint8_t> b, uint64_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// What a reader finds: the directory through the block map, and each
// stream's blocks.
struct read_back {
  std::vector<uint32_t> sizes;
  std::vector<std::vector<uint32_t>> blocks;
  std::vector<uint32_t> directory_blocks;
  uint32_t count = 0, block_map = 0;

  explicit read_back(const std::vector<uint8_t>& file) {
    count = u32_at(file, 40);
    const uint32_t bytes = u32_at(file, 44);
    block_map = u32_at(file, 52);
    std::vector<uint8_t> dir;
    for (uint32_t k = 0; k * 4096 < bytes; k++) {
      directory_blocks.push_back(u32_at(file, uint64_t(block_map) * 4096 + 4 * k));
      const uint8_t* from = file.data() + uint64_t(directory_blocks.back()) * 4096;
      dir.insert(dir.end(), from, from + 4096);
    }
    const uint32_t n = u32_at(dir, 0);
    uint64_t at = 4;
    for (uint32_t s = 0; s < n; s++, at += 4) sizes.push_back(u32_at(dir, at));
    for (uint32_t s = 0; s < n; s++) {
      blocks.emplace_back();
      for (uint32_t k = 0; k * 4096 < sizes[s]; k++, at += 4) blocks.back().push_back(u32_at(dir, at));
    }
  }
  std::vector<uint8_t> stream(const std::vector<uint8_t>& file, uint32_t s) const {
    std::vector<uint8_t> out;
    for (uint32_t b : blocks[s]) out.insert(out.end(), file.begin() + long(b) * 4096, file.begin() + long(b + 1) * 4096);
    out.resize(sizes[s]);
    return out;
  }
};

inline std::string pdbutil() { return pe_tools::find_tool({"llvm-pdbutil", "llvm-pdbutil-14", "llvm-pdbutil-15"}); }

// llvm-pdbutil's output for these arguments, its errors included.
inline std::string pdbutil_report(const std::string& arguments, const std::string& path) {
  return elf_tools::run("{ " + pdbutil() + " " + arguments + " '" + path + "' 2>&1; }").out;
}

}  // namespace pdb_tools
