// A scratch folder tree on disk for the tests of the module resolver.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace modules_test {

class tree {
 public:
  tree() {
    char pattern[] = "/tmp/quorel-modules-XXXXXX";
    char* made = mkdtemp(pattern);
    root_ = made ? std::string(made) : std::string();
  }
  ~tree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  tree(const tree&) = delete;
  tree& operator=(const tree&) = delete;

  const std::string& root() const { return root_; }
  std::string at(const std::string& relative) const { return root_ + "/" + relative; }

  // Writes a file, making the folders above it.
  void file(const std::string& relative, const std::string& text) const {
    std::string path = at(relative);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    ASSERT_TRUE(platform::write_file(path, text)) << path;
  }
  void folder(const std::string& relative) const {
    std::error_code ignored;
    std::filesystem::create_directories(at(relative), ignored);
  }
  // A symbolic link at `relative` whose target text is `target`.
  void link(const std::string& target, const std::string& relative) const {
    ASSERT_EQ(symlink(target.c_str(), at(relative).c_str()), 0) << relative;
  }

 private:
  std::string root_;
};

}  // namespace modules_test
