#pragma once
// Folders of a test's own under /tmp, removed with what they hold when the
// test's process ends, so that a run of the suite leaves nothing behind.

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace testing_folders {

struct made_folders {
  std::mutex lock;
  std::vector<std::string> paths;
  pid_t owner = ::getpid();
  ~made_folders() {
    // A forked child that ends through exit() must not take its parent's folders.
    if (::getpid() != owner) return;
    for (const std::string& p : paths) std::system(("rm -rf '" + p + "'").c_str());
  }
};

inline made_folders& folders() {
  static made_folders all;
  return all;
}

// A new empty folder /tmp/PREFIX-XXXXXX, or "" where none could be made.
inline std::string temp_folder(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) return std::string();
  made_folders& all = folders();
  std::lock_guard<std::mutex> hold(all.lock);
  all.paths.push_back(pattern);
  return pattern;
}

}  // namespace testing_folders
