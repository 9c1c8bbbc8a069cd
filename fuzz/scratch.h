// What the fuzz targets that check programs share: a small `core`, and a
// folder of files laid out once per process and removed when it exits.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/unit/entry/stand_in_core.h"

namespace fuzzing {

// The tests' stand-in `core`, with a few generic declarations and a
// function, so that the checker's lookups into `core` have something to find.
inline const std::string small_core = std::string(entry_test::stand_in_core) +
                                      "pub struct pair<A, B> { pub var first: A; pub var second: B; }\n"
                                      "pub enum order: i8 { less = -1, same = 0, more = 1 }\n"
                                      "pub def twice(n: i32): i32 { return n * 2; }\n";

// What the exit hook removes, last made first: a path and whether it is a
// folder. Never destroyed, since the hook runs after the statics are gone.
inline std::vector<std::pair<std::string, bool>>& scratch_made() {
  static auto* made = new std::vector<std::pair<std::string, bool>>;
  return *made;
}

// A fresh folder under /tmp named from `name`, holding `folders` and
// `files` (paths below it, each file with its text, its folder among
// `folders`); `later` names files the target writes there itself, which
// are removed with the rest. Gives the folder's path; aborts on a failure.
inline std::string scratch_folder(std::string_view name, const std::vector<std::string>& folders,
                                  const std::vector<std::pair<std::string, std::string>>& files,
                                  const std::vector<std::string>& later = {}) {
  std::string root = "/tmp/quorel-fuzz-" + std::string(name) + "-XXXXXX";
  if (::mkdtemp(root.data()) == nullptr) std::abort();
  auto& made = scratch_made();
  made.emplace_back(root, true);
  for (const std::string& folder : folders) {
    if (!platform::make_folder(root + "/" + folder)) std::abort();
    made.emplace_back(root + "/" + folder, true);
  }
  for (const auto& [path, text] : files) {
    if (!platform::write_file(root + "/" + path, text)) std::abort();
    made.emplace_back(root + "/" + path, false);
  }
  for (const std::string& path : later) made.emplace_back(root + "/" + path, false);
  std::atexit([] {
    const auto& done = scratch_made();
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      if (it->second)
        ::rmdir(it->first.c_str());
      else
        platform::remove_file(it->first);
    }
  });
  return root;
}

}  // namespace fuzzing
