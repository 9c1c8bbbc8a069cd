#include "server/gather.h"

#include <algorithm>

#include "analyzer/builtin.h"
#include "platform/platform.h"
#include "server/pipes.h"

namespace lsp {

namespace {

// Folders more than this many levels below where a walk began are not read.
constexpr uint32_t deepest = 64;

bool within_folder(std::string_view path, std::string_view folder) {
  return !folder.empty() && folder.size() < path.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

bool within_libraries(std::string_view path, const std::vector<std::string>& specs) {
  for (const std::string& spec : specs)
    if (within_folder(path, library_folder(spec))) return true;
  return false;
}

bool is_library_folder(const gathering& g, std::string_view path) {
  for (const std::string& spec : *g.libraries)
    if (library_folder(spec) == path) return true;
  return false;
}

}  // namespace

gathering gathering_of(const server& s) {
  return gathering{s.core, s.platform, s.runtime, &s.libraries, &s.roots, &s.documents};
}

std::string_view library_folder(std::string_view spec) {
  size_t equals = spec.find('=');
  if (equals == std::string_view::npos) return {};
  return spec.substr(equals + 1);
}

bool is_quorel(std::string_view path) { return path.size() > 7 && path.ends_with(".quorel"); }

void gather_file(const gathering& g, std::string_view path, std::vector<gathered>& list) {
  for (const gathered& item : list)
    if (item.path == path) return;
  for (const document& d : *g.documents) {
    if (d.path == path) {
      list.push_back(gathered{std::string(path), d.text});
      return;
    }
  }
  std::string text;
  if (!read_text(path, text)) return;
  list.push_back(gathered{std::string(path), std::move(text)});
}

void gather_directory(const gathering& g, const std::string& folder, std::vector<gathered>& list, uint32_t depth,
                      bool toolchain) {
  if (depth > deepest) return;
  if (folder.empty() || folder.find('\0') != std::string::npos) return;
  std::optional<std::vector<platform::folder_entry>> entries = platform::list_folder(folder);
  if (!entries) return;
  std::erase_if(*entries, [](const platform::folder_entry& e) {
    return e.name.empty() || e.name[0] == '.' || e.name == "node_modules";
  });
  std::sort(entries->begin(), entries->end(),
            [](const platform::folder_entry& a, const platform::folder_entry& b) { return a.name < b.name; });
  std::vector<std::string> subfolders;
  for (const platform::folder_entry& e : *entries) {
    std::string child = folder + "/" + e.name;
    // Links to folders are never followed; a link to a file is gathered
    // under the link's own path.
    if (e.link && e.kind != platform::file_kind::file) continue;
    if (e.kind == platform::file_kind::folder) {
      if (!toolchain && (is_library_folder(g, child) || (!g.core.empty() && child == g.core) ||
                         (!g.system.empty() && child == g.system) || (!g.runtime.empty() && child == g.runtime)))
        continue;
      subfolders.push_back(std::move(child));
    } else if (e.kind == platform::file_kind::file && is_quorel(e.name)) {
      gather_file(g, child, list);
    }
  }
  for (const std::string& sub : subfolders) gather_directory(g, sub, list, depth + 1, toolchain);
}

std::vector<gathered> gather_all(const gathering& g) {
  std::vector<gathered> list;
  if (!g.core.empty()) {
    list.push_back(gathered{std::string(analyzer::builtin_path), std::string(analyzer::builtin_text())});
    gather_directory(g, std::string(g.core), list, 0, true);
  }
  for (const document& d : *g.documents) {
    if (!is_quorel(d.path)) continue;
    if (within_folder(d.path, g.system) || within_folder(d.path, g.runtime) || within_libraries(d.path, *g.libraries))
      gather_file(g, d.path, list);
  }
  for (const std::string& root : *g.roots) gather_directory(g, root, list, 0, false);
  if (g.roots->empty())
    for (const document& d : *g.documents)
      if (!d.path.empty() && is_quorel(d.path)) gather_file(g, d.path, list);
  return list;
}

}  // namespace lsp
