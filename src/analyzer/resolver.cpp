/*
 * Keeps the registered libraries, numbers modules and module paths, and decides from the head of a
 * source file which module it belongs to and how much of it needs reading. Libraries are matched
 * to a path by whole leading segments, the longest match winning. Index 0 is reserved in the trie
 * and among the module ids, so 0 can mean "none" in lookups. The target has to be set before heads
 * are asked for, since remembered heads are not worked out again when it changes.
 */
#include "analyzer/resolver.h"

namespace analyzer {

// Matches whole segments only: "a::b" against a, b, c answers 2, while "ab" against a answers 0
// because no "::" follows the first match.
uint64_t covered(std::string_view name, std::span<const std::string> segments) {
  uint64_t at = 0;
  uint64_t consumed = 0;
  for (const std::string& segment : segments) {
    if (name.size() - at < segment.size() || name.compare(at, segment.size(), segment) != 0) return 0;
    at += segment.size();
    consumed++;
    if (at == name.size()) return consumed;
    if (name.size() - at < 2 || name[at] != ':' || name[at + 1] != ':') return 0;
    at += 2;
  }
  return 0;  // the segments ran out before the name did
}

std::string module_key(std::span<const std::string> segments) {
  std::string key;
  for (size_t i = 0; i < segments.size(); i++) {
    if (i != 0) key += "::";
    key += segments[i];
  }
  return key;
}

resolver resolver::new_() {
  resolver r;
  r.paths.push_back(module_path{});
  r.folders.push_back(shelf_folder{});
  return r;
}

void resolver::read_for(std::string_view os, std::string_view arch, std::string_view backend) {
  target.os = std::string(os);
  target.arch = std::string(arch);
  target.backend = std::string(backend);
}

void resolver::add(std::string_view name, std::string_view folder, bool whole_library) {
  if (library_of(name)) return;  // the first registration of a name wins
  libraries.push_back(library{std::string(name), std::string(folder), whole_library});
}

void resolver::add_library(std::string_view name, std::string_view folder) { add(name, folder, false); }

void resolver::whole(std::string_view name, std::string_view folder) { add(name, folder, true); }

std::vector<library> resolver::held() const { return libraries; }

std::optional<uint64_t> resolver::library_of(std::string_view name) const {
  for (uint64_t i = 0; i < libraries.size(); i++) {
    if (libraries[i].name == name) return i;
  }
  return std::nullopt;
}

std::optional<shelf> library_for(std::span<const library> libraries, std::span<const std::string> segments) {
  std::optional<shelf> kept;
  for (uint64_t i = 0; i < libraries.size(); i++) {
    uint64_t depth = covered(libraries[i].name, segments);
    // Strictly deeper, so among equal depths the earliest entry stays.
    if (depth != 0 && (!kept || depth > kept->depth)) kept = shelf{i, depth};
  }
  return kept;
}

std::optional<shelf> resolver::library_for(std::span<const std::string> segments) const {
  return analyzer::library_for(libraries, segments);
}


uint32_t resolver::module_id(std::string_view key) {
  if (key.empty()) return 0;
  std::string text(key);
  if (auto found = module_ids.find(text); found != module_ids.end()) return found->second;
  // Counted before the insertion and from 1, as 0 stands for the empty key.
  uint32_t id = static_cast<uint32_t>(module_ids.size() + 1);
  module_ids.emplace(std::move(text), id);
  return id;
}

uint32_t resolver::child(uint32_t parent, uint32_t name) {
  // Parent 2 and name 5 give 0x200000005, so no two pairs share a key.
  uint64_t key = (static_cast<uint64_t>(parent) << 32) | name;
  if (uint32_t found = path_ids.get_or(key, 0); found != 0) return found;
  uint32_t entry = static_cast<uint32_t>(paths.size());
  paths.push_back(module_path{parent, name, paths[parent].depth + 1, 0, false});
  path_ids.set(key, entry);
  return entry;
}

void resolver::mark(std::string_view path) { files[std::string(path)] = true; }

// Answers 0 both for a path whose head was not asked for and for a file to be read whole.
uint64_t resolver::cut_of(std::string_view path) const {
  auto found = heads.find(std::string(path));
  return found == heads.end() ? 0 : found->second.cut;
}

file_head resolver::head(std::string_view path) {
  std::string key(path);
  if (auto found = heads.find(key); found != heads.end()) return found->second;
  std::string text = head_text(path);
  section_line line = find_section(text);
  file_head result;
  result.of = module_id(std::string_view(text).substr(line.name, line.name_length));
  bool cuts = false;
  if (line.condition_length != 0 && !target.os.empty()) {
    when_reading reading{std::string_view(text).substr(line.condition, line.condition_length)};
    bool holds_now = reading.either(target);
    // A condition that could not be read never cuts the file.
    cuts = !reading.failed && !holds_now;
  }
  if (cuts) {
    std::optional<std::string> whole = whole_text(path);
    if (!whole) return result;  // not remembered: asked again next time
    // With a second module line, the text after the first section may still be needed, so the cut
    // stays 0.
    if (module_lines(*whole) == 1) result.cut = line.end;
  }
  heads.emplace(std::move(key), result);
  return result;
}

}  // namespace analyzer
