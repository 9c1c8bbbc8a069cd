/*
 * Keeps the bytes of all resources in one growing buffer and turns the entries that point into it
 * into a directory tree. add_icon() goes through add() for each image and again for the group
 * directory that names their ids. bytes() sorts the entries, finds the runs of equal type and id,
 * works out where each directory starts, then writes them. Both passes must use the same order and
 * sizes, since the offsets are written before the directories they lead to.
 */
#include "binary/pe/resources.h"

#include <algorithm>

namespace pe {

namespace {

// The first entry after position i of the ordered list whose key differs
// from entry i's in the fields `same` compares.
template <typename Same>
uint32_t run_end(const std::vector<resource_entry>& list, uint32_t i, Same same) {
  uint32_t j = i + 1;
  while (j < list.size() && same(list[i], list[j])) j++;
  return j;
}

}  // namespace

void resources::add(uint32_t kind, uint32_t id, uint32_t language, std::span<const uint8_t> bytes) {
  auto same = [&](const resource_entry& e) { return e.kind == kind && e.id == id && e.language == language; };
  auto old = std::find_if(entries.begin(), entries.end(), same);
  if (old != entries.end()) entries.erase(old);
  // Padded before the offset is taken, so the entry points at the aligned start: after a first
  // resource of 5 bytes the next one begins at 8.
  data.pad_to(8);
  const uint64_t at = data.length();
  data.append(bytes);
  entries.push_back({kind, id, language, at, bytes.size()});
}

void resources::add_icon(const icon_group& group) {
  if (group.images.empty()) return;
  binary::writer dir;
  dir.u16(0);
  dir.u16(1);
  dir.u16(uint16_t(group.images.size()));
  for (const icon_image& image : group.images) {
    // The search is repeated for each image because add() puts the id just taken into `entries`:
    // with icons 1 and 2 present, two new images get 3 and 4.
    uint32_t id = 1;
    for (const resource_entry& e : entries)
      if (e.kind == icon_resource && e.id >= id) id = e.id + 1;
    add(icon_resource, id, 0, group.bytes_of(image));
    // A dimension has one byte, so 256 is stored as 0, which icon directories take to mean 256.
    dir.byte(uint8_t(image.width));
    dir.byte(uint8_t(image.height));
    dir.byte(image.colors);
    dir.byte(0);
    dir.u16(image.planes);
    dir.u16(image.bits);
    dir.u32(uint32_t(image.size));
    dir.u16(uint16_t(id));
  }
  add(icon_group_resource, 1, 0, dir.bytes);
}

std::vector<resource_entry> resources::sorted() const {
  std::vector<resource_entry> list = entries;
  std::stable_sort(list.begin(), list.end(), [](const resource_entry& a, const resource_entry& b) {
    // run_end() needs equal types, and equal ids within a type, to be adjacent.
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.id != b.id) return a.id < b.id;
    return a.language < b.language;
  });
  return list;
}

void directory_header(binary::writer& w, uint32_t entries) {
  w.u32(0);  // Characteristics
  w.u32(0);  // TimeDateStamp
  w.u16(0);  // MajorVersion
  w.u16(0);  // MinorVersion
  w.u16(0);  // NumberOfNamedEntries
  w.u16(uint16_t(entries));
}

uint32_t names_within(std::span<const uint32_t> kind_starts, std::span<const uint32_t> id_starts, uint32_t kind_run,
                      uint32_t count) {
  const uint32_t from = kind_starts[kind_run];
  // The last kind has no successor, so `count` closes it. With kind starts 0 and 3, id starts 0, 1
  // and 3 and a count of 4, kind 0 has two ids and kind 1 has one.
  const uint32_t to = kind_run + 1 < kind_starts.size() ? kind_starts[kind_run + 1] : count;
  uint32_t n = 0;
  for (uint32_t s : id_starts)
    if (s >= from && s < to) n++;
  return n;
}

std::vector<uint8_t> resources::bytes(uint32_t rva) const {
  const std::vector<resource_entry> list = sorted();
  const uint32_t count = uint32_t(list.size());
  std::vector<uint32_t> kind_starts, id_starts;
  for (uint32_t i = 0; i < count;) {
    kind_starts.push_back(i);
    i = run_end(list, i, [](const resource_entry& a, const resource_entry& b) { return a.kind == b.kind; });
  }
  for (uint32_t i = 0; i < count;) {
    id_starts.push_back(i);
    i = run_end(list, i,
                [](const resource_entry& a, const resource_entry& b) { return a.kind == b.kind && a.id == b.id; });
  }
  const uint32_t kinds = uint32_t(kind_starts.size()), ids = uint32_t(id_starts.size());

  // Where each directory starts.
  uint32_t at = directory_size + directory_entry_size * kinds;
  std::vector<uint32_t> kind_dirs(kinds), id_dirs(ids);
  for (uint32_t k = 0; k < kinds; k++) {
    kind_dirs[k] = at;
    at += directory_size + directory_entry_size * names_within(kind_starts, id_starts, k, count);
  }
  for (uint32_t r = 0; r < ids; r++) {
    id_dirs[r] = at;
    const uint32_t end = r + 1 < ids ? id_starts[r + 1] : count;
    at += directory_size + directory_entry_size * (end - id_starts[r]);
  }
  // One icon and its group make two kinds and two ids: kind directories at 32 and 56, id
  // directories at 80 and 104, data entries at 128, resource bytes at 160.
  const uint32_t data_entries = at;
  const uint32_t start = (data_entries + data_entry_size * count + 7) / 8 * 8;

  binary::writer w;
  directory_header(w, kinds);
  for (uint32_t k = 0; k < kinds; k++) {
    w.u32(list[kind_starts[k]].kind);
    w.u32(subdirectory + kind_dirs[k]);
  }
  for (uint32_t k = 0, r = 0; k < kinds; k++) {
    const uint32_t n = names_within(kind_starts, id_starts, k, count);
    directory_header(w, n);
    for (uint32_t i = 0; i < n; i++, r++) {
      w.u32(list[id_starts[r]].id);
      w.u32(subdirectory + id_dirs[r]);
    }
  }
  for (uint32_t r = 0; r < ids; r++) {
    const uint32_t end = r + 1 < ids ? id_starts[r + 1] : count;
    directory_header(w, end - id_starts[r]);
    for (uint32_t j = id_starts[r]; j < end; j++) {
      w.u32(list[j].language);
      w.u32(data_entries + data_entry_size * j);
    }
  }
  for (const resource_entry& e : list) {
    // Directory offsets count from the section's start, but a data entry holds an RVA.
    w.u32(uint32_t(rva + start + e.at));
    w.u32(uint32_t(e.size));
    w.u32(0);  // CodePage
    w.u32(0);  // Reserved
  }
  w.pad_to(8);
  w.append(data.bytes);
  return std::move(w.bytes);
}

}  // namespace pe
