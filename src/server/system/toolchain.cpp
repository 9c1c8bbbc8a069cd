#include "server/system/toolchain.h"

#include <algorithm>

#include "analyzer/source.h"
#include "platform/platform.h"

namespace toolchain {

bool is_folder(std::string_view path) {
  // A path holding a zero byte cannot be handed to the system.
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  return platform::kind_of(std::string(path)) == platform::file_kind::folder;
}

bool has_extension(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.size() > 1 && last.find('.', 1) != std::string_view::npos;
}

std::string folder_from(std::string_view exe, std::string_view name) {
  for (size_t i = exe.size(); i-- > 0;) {
    if (exe[i] != '/') continue;
    std::string candidate(exe.substr(0, i));
    candidate += '/';
    candidate += name;
    if (is_folder(candidate)) return candidate;
  }
  return {};
}

std::string toolchain_folder(std::string_view name) {
  return folder_from(platform::executable_path(), name);
}

std::vector<std::string> found_std_from(std::string_view exe, std::span<const std::string_view> given) {
  for (std::string_view spec : given)
    if (spec.starts_with("std=")) return {};
  std::string std_folder = folder_from(exe, "std");
  if (!std_folder.empty()) return {"std=" + std_folder};
  std::string share = folder_from(exe, "share/quorel");
  if (share.empty()) return {};
  auto entries = platform::list_folder(share);
  if (!entries) return {};
  std::vector<std::string> names;
  for (const auto& entry : *entries) {
    if (entry.name != "std" && !entry.name.starts_with("std.")) continue;
    if (is_folder(share + "/" + entry.name)) names.push_back(entry.name);
  }
  // std::string compares bytes as unsigned, a prefix first.
  std::sort(names.begin(), names.end());
  std::vector<std::string> found;
  for (const std::string& name : names) {
    std::string spec;
    for (char c : name) {
      if (c == '.')
        spec += "::";
      else
        spec += c;
    }
    found.push_back(spec + "=" + share + "/" + name);
  }
  return found;
}

std::vector<std::string> found_std(std::span<const std::string_view> given) {
  return found_std_from(platform::executable_path(), given);
}

bool is_module_path(std::string_view name) {
  auto word_byte = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  size_t i = 0;
  for (;;) {
    if (i >= name.size() || !word_byte(name[i]) || (name[i] >= '0' && name[i] <= '9')) return false;
    while (i < name.size() && word_byte(name[i])) ++i;
    if (i == name.size()) return true;
    if (name.substr(i, 2) != "::" || i + 2 >= name.size()) return false;
    i += 2;
  }
}

std::string library_problem(std::string_view spec) {
  std::string line = "quorel: `--lib ";
  line += analyzer::printable_path(spec);
  size_t equals = spec.find('=');
  if (equals == std::string_view::npos) return line + "` names no library: write `NAME=DIR`\n";
  if (!is_module_path(spec.substr(0, equals)))
    return line + "` names no module: write its path, as `json` or `std::yaml`\n";
  if (!is_folder(spec.substr(equals + 1))) return line + "` names no library: write `NAME=DIR`, of a directory\n";
  return {};
}

bool libraries_named(std::span<const std::string_view> given) {
  for (std::string_view spec : given) {
    std::string problem = library_problem(spec);
    if (!problem.empty()) {
      platform::write_all(2, problem);
      return false;
    }
  }
  return true;
}

}  // namespace toolchain
