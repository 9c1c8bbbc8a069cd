// Which source files make up one module, found through its library's folder.
#include <algorithm>

#include "analyzer/resolver.h"

namespace analyzer {

// Splits the path at each colon and skips empty pieces: `std::net` gives `std`, an empty piece and
// `net`, so `std` is searched first and `std::net` second.
void resolver::want(std::string_view module, file_list& list) {
  std::vector<std::string> segments;
  size_t at = 0;
  while (at <= module.size()) {
    size_t colon = module.find(':', at);
    if (colon == std::string_view::npos) colon = module.size();
    if (colon > at) {
      segments.emplace_back(module.substr(at, colon - at));
      find_module(segments, list);  // parents before the module itself
    }
    at = colon + 1;
  }
}

// Looks in two places: with library `std` in folder F, `std::net` may be the file F/net.quorel and
// files anywhere in the tree F/net. A module that no library covers is passed over, as is one in a
// `whole` library.
void resolver::find_module(std::span<const std::string> segments, file_list& list) {
  std::optional<shelf> chosen = library_for(segments);
  if (!chosen) return;
  if (libraries[chosen->index].whole) return;
  std::string key = module_key(segments);
  if (!modules.emplace(key, true).second) return;  // searched before
  uint32_t id = module_id(key);
  std::string path = within(*chosen, segments);
  // For the library's own module the path is the library folder itself, and a file beside that
  // would lie outside the library.
  if (chosen->depth < segments.size()) {
    std::string beside = path + std::string(source_extension);
    if (file_of(beside, id)) add_file(beside, list);
  }
  find_in_folder(folder(path), id, list);
}

std::string resolver::within(const shelf& chosen, std::span<const std::string> segments) const {
  std::string path = libraries[chosen.index].folder;
  for (size_t i = chosen.depth; i < segments.size(); i++) path.append("/").append(segments[i]);
  return path;
}

bool resolver::is_shelf(std::string_view path) const {
  for (const library& lib : libraries) {
    if (lib.folder == path) return true;
  }
  return false;
}

// Lists the folder anew and records its number. Number 0 stands for a folder that is empty or
// cannot be opened, so `folders[0]` must already exist, without entries, before the first call.
uint32_t resolver::list_folder(std::string_view path) {
  std::vector<listed_entry> entries = listing(path);
  uint32_t number = 0;
  if (!entries.empty()) {
    number = static_cast<uint32_t>(folders.size());
    shelf_folder listed;
    listed.entries = std::move(entries);
    std::string text(path);
    if (text.find('\0') == std::string::npos) listed.identity = platform::identity_of(text);
    folders.push_back(std::move(listed));
  }
  folder_ids[std::string(path)] = number;
  return number;
}

uint32_t resolver::listed_folder(std::string_view path) {
  if (auto found = folder_ids.find(std::string(path)); found != folder_ids.end()) return found->second;
  return list_folder(path);
}

uint32_t resolver::folder(std::string_view path) {
  // Walk up to the nearest folder that is known, a shelf, or no folder at
  // all, then down again through the listings.
  std::vector<std::string_view> below;
  std::string_view at = path;
  uint32_t number;
  for (;;) {
    if (auto found = folder_ids.find(std::string(at)); found != folder_ids.end()) {
      number = found->second;
      break;
    }
    if (is_shelf(at)) {
      number = list_folder(at);
      break;
    }
    size_t slash = at.rfind('/');
    if (slash == std::string_view::npos) {
      number = 0;  // not a folder, and not remembered
      break;
    }
    below.push_back(at);
    at = at.substr(0, slash);
  }
  // Shortest path first: for F/a/b under shelf F, F/a is sought in F's listing, then F/a/b in that
  // of F/a. After a miss `number` is 0, whose empty listing makes each deeper path a miss too.
  for (size_t i = below.size(); i-- > 0;) {
    std::string_view inner = below[i];
    const std::vector<listed_entry>& entries = folders[number].entries;
    bool listed = std::any_of(entries.begin(), entries.end(),
                              [&](const listed_entry& e) { return e.folder && e.path == inner; });
    if (!listed) {
      folder_ids[std::string(inner)] = 0;
      number = 0;
    } else {
      // May grow `folders`, which ends the use of `entries`; the next turn binds it again.
      number = list_folder(inner);
    }
  }
  return number;
}

// The parent's listing is consulted first, so a head is asked for only when a file was listed
// under exactly this path.
bool resolver::file_of(std::string_view path, uint32_t module) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return false;
  uint32_t number = folder(path.substr(0, slash));
  const std::vector<listed_entry>& entries = folders[number].entries;
  bool listed = std::any_of(entries.begin(), entries.end(),
                            [&](const listed_entry& e) { return !e.folder && e.path == path; });
  if (!listed) return false;
  return head(path).of == module;
}

// Compares identities and not paths, because a link gives the same folder a second path. A call
// that answers true needs a matching `leave`.
bool resolver::enter(uint32_t number) {
  const std::optional<platform::file_identity>& id = folders[number].identity;
  if (!id) return false;
  if (std::find(on_walk.begin(), on_walk.end(), *id) != on_walk.end()) return false;
  on_walk.push_back(*id);
  return true;
}

void resolver::leave() { on_walk.pop_back(); }

bool resolver::folder_holds(uint32_t number, uint32_t module) {
  if (number == 0 || module == 0) return false;
  // Folder in the high half, module in the low: folder 3 and module 5 make 0x300000005. Stored
  // answers are 1 for yes and 2 for no, which leaves 0 for a question not asked yet.
  uint64_t key = (static_cast<uint64_t>(number) << 32) | module;
  if (uint32_t found = held_modules.get_or(key, 0); found != 0) return found == 1;
  // A folder met again through a link while the walk stands inside it holds
  // nothing new; the answer depends on the walk and is not remembered.
  if (!enter(number)) return false;
  held_modules.set(key, 2);  // while the question is open, the tree answers no
  bool held = false;
  for (size_t i = 0; i < folders[number].entries.size() && !held; i++) {
    const listed_entry& entry = folders[number].entries[i];
    if (!entry.folder && head(entry.path).of == module) held = true;
  }
  for (size_t i = 0; i < folders[number].entries.size() && !held; i++) {
    if (!folders[number].entries[i].folder) continue;
    std::string path = folders[number].entries[i].path;  // `folders` may grow
    if (folder_holds(listed_folder(path), module)) held = true;
  }
  leave();
  held_modules.set(key, held ? 1 : 2);
  return held;
}

// Takes files and sub-folders in listing order, which fixes their order in `list`. `folder_holds`
// prunes trees without the module and leaves `on_walk` as it found it, so the recursive call can
// enter the same folder again.
void resolver::find_in_folder(uint32_t number, uint32_t module, file_list& list) {
  if (number == 0 || !enter(number)) return;
  for (size_t i = 0; i < folders[number].entries.size(); i++) {
    std::string path = folders[number].entries[i].path;  // `folders` may grow
    if (folders[number].entries[i].folder) {
      uint32_t inner = listed_folder(path);
      if (folder_holds(inner, module)) find_in_folder(inner, module, list);
    } else if (head(path).of == module) {
      add_file(path, list);
    }
  }
  leave();
}

// `files` is shared by the searches for different modules, so a path already added is not appended
// again.
void resolver::add_file(std::string_view path, file_list& list) {
  if (files.emplace(std::string(path), true).second) list.emplace_back(path);
}

}  // namespace analyzer
