#include "analyzer/listing.h"

#include <algorithm>
#include <optional>

#include "analyzer/heads.h"
#include "analyzer/resolver.h"
#include "platform/platform.h"

namespace analyzer {

namespace {

bool is_source_name(std::string_view name) { return name.ends_with(source_extension); }

// The device and inode of a folder, when they can be read.
std::optional<platform::file_identity> identity(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return platform::identity_of(path);
}

// The folders on the current walk, from its start down to where it stands.
struct walk_stack {
  std::vector<platform::file_identity> on_walk;

  // Enters a folder unless it is already on the walk; answers whether it did.
  bool enter(const std::string& path) {
    std::optional<platform::file_identity> id = identity(path);
    if (!id) return false;
    if (std::find(on_walk.begin(), on_walk.end(), *id) != on_walk.end()) return false;
    on_walk.push_back(*id);
    return true;
  }
  void leave() { on_walk.pop_back(); }
};

}  // namespace

std::vector<listed_entry> listing(std::string_view folder) {
  std::vector<listed_entry> kept;
  if (folder.empty() || folder.find('\0') != std::string_view::npos) return kept;
  std::string text(folder);
  std::optional<std::vector<platform::folder_entry>> entries = platform::list_folder(text);
  if (!entries) return kept;
  for (platform::folder_entry& entry : *entries) {
    if (entry.name.empty() || entry.name[0] == '.') continue;
    // Links are followed by the host layer: a link to a folder is a folder,
    // and a link to a file, or to nothing, stays only with the extension.
    // A pipe, socket or device is no source file: opening a pipe would wait
    // for a writer that never comes.
    if (entry.kind == platform::file_kind::other) continue;
    bool is_folder = entry.kind == platform::file_kind::folder;
    if (!is_folder && !is_source_name(entry.name)) continue;
    listed_entry kept_entry;
    kept_entry.path.reserve(text.size() + 1 + entry.name.size());
    kept_entry.path.append(text).append("/").append(entry.name);
    kept_entry.folder = is_folder;
    kept.push_back(std::move(kept_entry));
  }
  // std::string compares bytes as unsigned values, a prefix first.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const listed_entry& a, const listed_entry& b) { return a.path < b.path; });
  return kept;
}

void every_file(std::string_view folder, file_list& out) {
  struct frame {
    std::vector<listed_entry> entries;
    size_t next = 0;
  };
  walk_stack walk;
  std::string root(folder);
  if (!walk.enter(root)) {
    // Without an identity the folder cannot be listed either.
    return;
  }
  std::vector<frame> frames;
  frames.push_back({listing(folder), 0});
  while (!frames.empty()) {
    frame& top = frames.back();
    if (top.next == top.entries.size()) {
      frames.pop_back();
      walk.leave();
      continue;
    }
    listed_entry& entry = top.entries[top.next++];
    if (!entry.folder) {
      out.push_back(std::move(entry.path));
      continue;
    }
    if (!walk.enter(entry.path)) continue;
    std::vector<listed_entry> inner = listing(entry.path);
    frames.push_back({std::move(inner), 0});
  }
}

std::string first_module(std::string_view path) {
  std::string text = head_text(path);
  section_line line = find_section(text);
  return text.substr(line.name, line.name_length);
}

bool folder_of(std::string_view folder, std::string_view module) {
  struct frame {
    std::vector<listed_entry> entries;
    size_t next = 0;  // the next sub-folder entry to look into
  };
  walk_stack walk;
  std::vector<frame> frames;
  // Opens a folder: answers true when one of its own files declares the module.
  auto open = [&](const std::string& path) {
    if (!walk.enter(path)) return false;
    frames.push_back({listing(path), 0});
    for (const listed_entry& entry : frames.back().entries) {
      if (!entry.folder && first_module(entry.path) == module) return true;
    }
    return false;
  };
  if (open(std::string(folder))) return true;
  while (!frames.empty()) {
    frame& top = frames.back();
    while (top.next < top.entries.size() && !top.entries[top.next].folder) top.next++;
    if (top.next == top.entries.size()) {
      frames.pop_back();
      walk.leave();
      continue;
    }
    std::string path = top.entries[top.next++].path;
    if (open(path)) return true;
  }
  return false;
}

std::vector<std::string> modules_within(std::span<const library> libraries, std::span<const std::string> segments) {
  std::vector<std::string> names;
  auto add = [&](std::string_view name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  };
  const std::string path = module_key(segments);
  const std::string prefix = path.empty() ? path : path + "::";
  for (const library& lib : libraries) {
    if (lib.name.size() <= prefix.size() || !lib.name.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(lib.name).substr(prefix.size());
    add(rest.substr(0, rest.find("::")));
  }
  std::optional<shelf> found = library_for(libraries, segments);
  if (!found) return names;
  std::string folder = libraries[found->index].folder;
  for (size_t i = found->depth; i < segments.size(); ++i) folder += "/" + segments[i];
  for (const listed_entry& entry : listing(folder)) {
    std::string_view name = std::string_view(entry.path).substr(entry.path.rfind('/') + 1);
    if (!entry.folder) {
      if (!name.ends_with(source_extension)) continue;
      name.remove_suffix(source_extension.size());
    }
    std::string extended = prefix + std::string(name);
    if (entry.folder ? folder_of(entry.path, extended) : first_module(entry.path) == extended) add(name);
  }
  return names;
}

}  // namespace analyzer
