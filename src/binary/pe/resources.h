// The resource section of a Windows executable: a `resources` set of
// numbered resources (type, id, language, bytes) and its serialisation as
// ".rsrc" in the three-level directory form the loader and Explorer read:
// the root by type, a directory of ids per type, a directory of languages
// per id, a data entry per resource, then the resources' bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "binary/pe/icons.h"
#include "binary/writer.h"

namespace pe {

// Resource types.
inline constexpr uint32_t icon_resource = 3, icon_group_resource = 14, version_resource_kind = 16;
// The language of the version resource: U.S. English.
inline constexpr uint32_t us_english = 0x409;

inline constexpr uint32_t directory_size = 16, directory_entry_size = 8, data_entry_size = 16;
// Marks a directory entry that leads to a further directory.
inline constexpr uint32_t subdirectory = 0x80000000u;

struct resource_entry {
  uint32_t kind = 0;
  uint32_t id = 0;
  uint32_t language = 0;
  uint64_t at = 0;  // of its bytes in the set's `data`, a multiple of 8
  uint64_t size = 0;
};

struct resources {
  std::vector<resource_entry> entries;  // in the order added
  binary::writer data;

  // Adds a resource. One of the same type, id and language leaves the
  // directory (its bytes stay, unreferenced).
  void add(uint32_t kind, uint32_t id, uint32_t language, std::span<const uint8_t> bytes);
  // An icon resource per image of the group, numbered on from the largest
  // icon id so far, and the group directory that lists them as group 1.
  void add_icon(const icon_group& group);
  // The entries by type, id and language; equal keys keep their order.
  std::vector<resource_entry> sorted() const;
  // The section's bytes for a section at the RVA.
  std::vector<uint8_t> bytes(uint32_t rva) const;
};

// A directory header with its count of numbered entries.
void directory_header(binary::writer& w, uint32_t entries);

// How many id runs begin inside kind run `kind_run`: runs are given by
// their first entries, of `count` entries in all.
uint32_t names_within(std::span<const uint32_t> kind_starts, std::span<const uint32_t> id_starts, uint32_t kind_run,
                      uint32_t count);

}  // namespace pe
