// The module resolver: the libraries of one program, the module-path trie,
// and the decision which source files belong to the modules a program needs.
// It runs on one thread, between the waves of reading, and reports nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analyzer/heads.h"
#include "analyzer/keymap.h"
#include "analyzer/library.h"
#include "analyzer/listing.h"
#include "platform/platform.h"

namespace analyzer {

struct names;
struct syntax;

// One entry of the module-path trie.
struct module_path {
  uint32_t parent = 0;
  uint32_t name = 0;   // the segment's name id
  uint32_t depth = 0;  // segments from the root
  uint8_t named = 0;   // 0 not yet asked, 1 names no module, 2 names a module
  bool found = false;  // the files of this module were searched
};

// The listing of one known folder.
struct shelf_folder {
  std::vector<listed_entry> entries;
  std::optional<platform::file_identity> identity;  // where it lies on disk
};

// The answer of `library_for`.
struct shelf {
  uint64_t index = 0;  // the entry in `libraries`
  uint64_t depth = 0;  // leading segments the library's name covers
};

// How many leading segments a library name covers, 0 when it covers none.
uint64_t covered(std::string_view name, std::span<const std::string> segments);
// The segments joined with "::".
std::string module_key(std::span<const std::string> segments);
// The library whose name covers the most leading segments, if any.
std::optional<shelf> library_for(std::span<const library> libraries, std::span<const std::string> segments);

struct resolver {
  std::vector<library> libraries;
  std::unordered_map<std::string, bool> files;
  std::unordered_map<std::string, bool> modules;
  std::unordered_map<std::string, bool> exists;
  std::vector<module_path> paths;
  keymap path_ids;  // (parent << 32) | name -> trie entry
  std::vector<shelf_folder> folders;
  std::unordered_map<std::string, uint32_t> folder_ids;
  std::unordered_map<std::string, file_head> heads;
  std::unordered_map<std::string, uint32_t> module_ids;
  keymap held_modules;  // (folder << 32) | module -> 1 held, 2 not held
  when_target target;
  // The folders that the current search of a folder tree stands in, so that
  // a link back to one of them is not entered again.
  std::vector<platform::file_identity> on_walk;

  static resolver new_();

  void read_for(std::string_view os, std::string_view arch, std::string_view backend);
  void add_library(std::string_view name, std::string_view folder);
  void whole(std::string_view name, std::string_view folder);
  std::vector<library> held() const;
  std::optional<uint64_t> library_of(std::string_view name) const;
  std::optional<shelf> library_for(std::span<const std::string> segments) const;
  uint32_t module_id(std::string_view key);
  uint32_t child(uint32_t parent, uint32_t name);
  void mark(std::string_view path);
  uint64_t cut_of(std::string_view path) const;

  // File heads.
  file_head head(std::string_view path);

  // Module files.
  void want(std::string_view module, file_list& list);
  void find_module(std::span<const std::string> segments, file_list& list);
  std::string within(const shelf& chosen, std::span<const std::string> segments) const;
  uint32_t folder(std::string_view path);
  uint32_t listed_folder(std::string_view path);
  uint32_t list_folder(std::string_view path);
  bool is_shelf(std::string_view path) const;
  bool file_of(std::string_view path, uint32_t module);
  bool folder_holds(uint32_t folder, uint32_t module);
  void find_in_folder(uint32_t folder, uint32_t module, file_list& list);
  void add_file(std::string_view path, file_list& list);
  void find_node(uint32_t entry, const names& interner, file_list& list);

  // Import resolution.
  std::vector<std::string> segments_of(uint32_t entry, const names& interner) const;
  // Given `root`, only the nodes its tree reaches are looked at: a store
  // parsed again in place still holds the nodes of the declarations the
  // edit replaced, and their tokens are gone.
  void refer(const syntax& tree, const names& interner, file_list& list, uint32_t root = 0);
  uint32_t path_node(const syntax& tree, uint32_t node);
  static uint32_t first_name(const syntax& tree, uint32_t node);
  // The entry of the module a path's first segment `name` names, tried in
  // the file's own modules and their parents, then at the root; 0 when it
  // names none.
  uint32_t first_module(uint32_t name, std::span<const uint32_t> own, const names& interner);
  bool names_module(uint32_t entry, const names& interner);
  bool module_exists(std::span<const std::string> segments);
  bool holds_library(std::span<const std::string> segments) const;
  void find_prefixes(uint32_t entry, const names& interner, file_list& list);
  void find_path(uint32_t entry, std::span<const uint32_t> own, const names& interner,
                 file_list& list);
  void find_deeper(uint32_t entry, std::span<const uint32_t> rest, const names& interner,
                   file_list& list);

 private:
  void add(std::string_view name, std::string_view folder, bool whole);
  bool enter(uint32_t folder);
  void leave();
};

}  // namespace analyzer
