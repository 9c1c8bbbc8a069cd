#include "binary/pdb/msf.h"

#include <algorithm>
#include <cstring>

#include "binary/pdb/types.h"
#include "binary/sink.h"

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
  std::vector<stream_parts> parts(streams.size());
  for (size_t s = 0; s < streams.size(); s++) parts[s].push_back(streams[s]);
  binary::vector_sink out;
  msf_write(parts, firsts, out);
  return std::move(out.bytes);
}

void msf_write(std::span<const stream_parts> streams, std::vector<uint64_t>& firsts, binary::sink& out) {
  // Each stream's size, and where each of its parts begins in it.
  std::vector<std::vector<uint64_t>> begins(streams.size());
  std::vector<uint64_t> sizes(streams.size(), 0);
  for (size_t s = 0; s < streams.size(); s++)
    for (const std::span<const uint8_t> part : streams[s]) {
      begins[s].push_back(sizes[s]);
      sizes[s] += part.size();
    }

  allocator blocks;
  std::vector<std::vector<uint64_t>> owned(streams.size());
  for (size_t s = 0; s < streams.size(); s++)
    for (uint64_t k = blocks_for(sizes[s]); k > 0; k--) owned[s].push_back(blocks.take());

  binary::writer directory;
  directory.u32(uint32_t(streams.size()));
  for (const uint64_t size : sizes) directory.u32(uint32_t(size));
  for (const std::vector<uint64_t>& list : owned)
    for (uint64_t b : list) directory.u32(uint32_t(b));
  std::vector<uint64_t> directory_blocks;
  for (uint64_t k = blocks_for(directory.length()); k > 0; k--) directory_blocks.push_back(blocks.take());
  const uint64_t block_map = blocks.take();
  const uint64_t count = block_map + 1;

  firsts.resize(std::max(firsts.size(), streams.size()), 0);
  for (size_t s = 0; s < streams.size(); s++)
    if (!owned[s].empty()) firsts[s] = owned[s][0] * block_size;

  // What each block holds, so that the file goes out block after block:
  // piece k of a stream, or of the directory (the stream number `count`).
  constexpr uint64_t none = ~uint64_t(0);
  std::vector<uint64_t> stream_of(count, none), piece_of(count, 0);
  for (size_t s = 0; s < streams.size(); s++)
    for (uint64_t k = 0; k < owned[s].size(); k++) {
      stream_of[owned[s][k]] = s;
      piece_of[owned[s][k]] = k;
    }
  for (uint64_t k = 0; k < directory_blocks.size(); k++) {
    stream_of[directory_blocks[k]] = streams.size();
    piece_of[directory_blocks[k]] = k;
  }

  binary::writer block;
  auto put = [&](uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) block.bytes[at + i] = uint8_t(v >> (8 * i));
  };
  for (uint64_t b = 0; b < count; b++) {
    block.bytes.assign(block_size, 0);
    if (b == 0) {
      std::memcpy(block.bytes.data(), msf_signature, sizeof msf_signature);
      put(32, block_size);
      put(36, free_map_block);
      put(40, uint32_t(count));
      put(44, uint32_t(directory.length()));
      put(48, 0);
      put(52, uint32_t(block_map));
    } else if (holds_free_map(b)) {
      // Every block of the file is in use; the maps' bits past the end say
      // free. Only the first map of each interval is kept up.
      std::fill(block.bytes.begin(), block.bytes.end(), 0xFF);
      if (b % block_size == free_map_block) {
        const uint64_t first = bits_per_map * (b / block_size);
        for (uint64_t in = first; in < count && in < first + bits_per_map; in++)
          block.bytes[(in - first) / 8] = uint8_t(block.bytes[(in - first) / 8] & ~(1u << (in % 8)));
      }
    } else if (b == block_map) {
      for (uint64_t k = 0; k < directory_blocks.size(); k++) put(4 * k, uint32_t(directory_blocks[k]));
    } else if (stream_of[b] == streams.size()) {
      const uint64_t from = piece_of[b] * block_size;
      const uint64_t take = std::min<uint64_t>(block_size, directory.length() - from);
      std::memcpy(block.bytes.data(), directory.bytes.data() + from, take);
    } else if (stream_of[b] != none) {
      const uint64_t s = stream_of[b];
      const uint64_t from = piece_of[b] * block_size, take = std::min<uint64_t>(block_size, sizes[s] - from);
      // The part that holds the block's first byte, and those after it.
      size_t p = size_t(std::upper_bound(begins[s].begin(), begins[s].end(), from) - begins[s].begin()) - 1;
      // A whole block inside one part goes out from where it lies; only the
      // last of a stream is padded.
      if (take == block_size && from + take <= begins[s][p] + streams[s][p].size()) {
        out.put(streams[s][p].subspan(from - begins[s][p], take));
        continue;
      }
      for (uint64_t done = 0; done < take; p++) {
        const uint64_t in = from + done - begins[s][p];
        if (in >= streams[s][p].size()) continue;
        const uint64_t step = std::min<uint64_t>(take - done, streams[s][p].size() - in);
        std::memcpy(block.bytes.data() + done, streams[s][p].data() + in, step);
        done += step;
      }
    }
    out.put(block);
  }
}

}  // namespace pdb
