#include "binary/pdb/msf.h"

#include <algorithm>
#include <cstring>

#include "binary/pdb/types.h"

namespace pdb {

namespace {

constexpr uint32_t names_signature = 0xEFFEEFFE, names_version = 1;
// The published MSF 7.00 signature: its 26-byte text ending in CR LF,
// then 0x1A, "DS" and three zeros.
constexpr uint8_t msf_signature[32] = {
    0x4D, 0x69, 0x63, 0x72, 0x6F, 0x73, 0x6F, 0x66, 0x74, 0x20, 0x43, 0x2F, 0x43, 0x2B, 0x2B, 0x20,
    0x4D, 0x53, 0x46, 0x20, 0x37, 0x2E, 0x30, 0x30, 0x0D, 0x0A, 0x1A, 0x44, 0x53, 0x00, 0x00, 0x00};
constexpr uint32_t free_map_block = 1;
constexpr uint64_t bits_per_map = 8 * uint64_t(block_size);

uint64_t blocks_for(uint64_t size) { return (size + block_size - 1) / block_size; }

// Hands out blocks in increasing order, stepping over the free maps.
struct allocator {
  uint64_t next = 3;
  uint64_t take() {
    while (holds_free_map(next)) next++;
    return next++;
  }
};

}  // namespace

uint32_t name_table::offset_of(std::string_view text) {
  if (text.empty()) return 0;
  const auto [it, added] = held.try_emplace(std::string(text), uint32_t(at.size()));
  if (added) {
    at.push_back(uint32_t(bytes.length()));
    bytes.append(text);
    bytes.byte(0);
  }
  return at[it->second];
}

std::vector<uint8_t> name_table::stream() const {
  const uint64_t n = at.size();
  uint64_t buckets = 1;
  for (uint64_t i = 1; i <= n; i++)
    if (buckets * 3 / 4 < i) buckets = buckets * 3 / 2 + 1;
  std::vector<uint32_t> table(buckets, 0);
  for (uint64_t k = 0; k < n; k++) {
    const uint32_t offset = at[k];
    const char* text = reinterpret_cast<const char*>(bytes.bytes.data()) + offset;
    uint64_t h = hash_v1(std::string_view(text, std::strlen(text))) % buckets;
    while (table[h] != 0) h = (h + 1) % buckets;
    table[h] = offset;
  }
  binary::writer w;
  w.u32(names_signature);
  w.u32(names_version);
  w.u32(uint32_t(bytes.length()));
  w.append(bytes.bytes);
  w.u32(uint32_t(buckets));
  for (uint32_t b : table) w.u32(b);
  w.u32(uint32_t(n));
  return std::move(w.bytes);
}

std::vector<uint8_t> msf_file(std::span<const std::vector<uint8_t>> streams, std::vector<uint64_t>& firsts) {
  allocator blocks;
  std::vector<std::vector<uint64_t>> owned(streams.size());
  for (size_t s = 0; s < streams.size(); s++)
    for (uint64_t k = blocks_for(streams[s].size()); k > 0; k--) owned[s].push_back(blocks.take());

  binary::writer directory;
  directory.u32(uint32_t(streams.size()));
  for (const std::vector<uint8_t>& s : streams) directory.u32(uint32_t(s.size()));
  for (const std::vector<uint64_t>& list : owned)
    for (uint64_t b : list) directory.u32(uint32_t(b));
  std::vector<uint64_t> directory_blocks;
  for (uint64_t k = blocks_for(directory.length()); k > 0; k--) directory_blocks.push_back(blocks.take());
  const uint64_t block_map = blocks.take();
  const uint64_t count = block_map + 1;

  std::vector<uint8_t> file(count * block_size, 0);
  std::memcpy(file.data(), msf_signature, sizeof msf_signature);
  auto put = [&](uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) file[at + i] = uint8_t(v >> (8 * i));
  };
  put(32, block_size);
  put(36, free_map_block);
  put(40, uint32_t(count));
  put(44, uint32_t(directory.length()));
  put(48, 0);
  put(52, uint32_t(block_map));

  // Every block of the file is in use; the maps' bits past the end say free.
  for (uint64_t b = 0; b < count; b++)
    if (holds_free_map(b)) std::fill_n(file.begin() + long(b * block_size), block_size, 0xFF);
  for (uint64_t b = 0; b < count; b++) {
    const uint64_t map = free_map_block + block_size * (b / bits_per_map);
    const uint64_t byte = map * block_size + (b % bits_per_map) / 8;
    file[byte] = uint8_t(file[byte] & ~(1u << (b % 8)));
  }

  firsts.resize(std::max(firsts.size(), streams.size()), 0);
  for (size_t s = 0; s < streams.size(); s++) {
    const std::vector<uint8_t>& bytes = streams[s];
    for (uint64_t k = 0; k < owned[s].size(); k++) {
      const uint64_t from = k * block_size, take = std::min<uint64_t>(block_size, bytes.size() - from);
      std::memcpy(file.data() + owned[s][k] * block_size, bytes.data() + from, take);
    }
    if (!owned[s].empty()) firsts[s] = owned[s][0] * block_size;
  }
  for (uint64_t k = 0; k < directory_blocks.size(); k++) {
    const uint64_t from = k * block_size, take = std::min<uint64_t>(block_size, directory.length() - from);
    std::memcpy(file.data() + directory_blocks[k] * block_size, directory.bytes.data() + from, take);
    put(block_map * block_size + 4 * k, uint32_t(directory_blocks[k]));
  }
  return file;
}

}  // namespace pdb
