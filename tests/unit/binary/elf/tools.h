// What the ELF tests share: a scratch folder removed afterwards, and the
// outside tools that read executables back (readelf, objdump) or run them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace elf_tools {

struct scratch {
  std::string dir;
  scratch() {
    char pattern[] = "/tmp/quorel-elf-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made) dir = made;
  }
  ~scratch() {
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
};

struct ran {
  std::string out;
  int status = -1;  // exit status, or 128 + the signal
};

// Runs a command through the shell with its standard error kept apart.
inline ran run(const std::string& command) {
  ran r;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  const int st = pclose(pipe);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
  return r;
}

inline bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
  return platform::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The value after "label:" on the line of readelf's output that holds it.
inline std::string field(const std::string& text, const std::string& label) {
  const size_t at = text.find(label + ":");
  if (at == std::string::npos) return "";
  size_t from = text.find_first_not_of(' ', at + label.size() + 1);
  const size_t to = text.find('\n', from);
  return text.substr(from, to - from);
}

// The lines of a text that hold a word.
inline std::vector<std::string> lines_with(const std::string& text, const std::string& word) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from < text.size()) {
    size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    std::string line = text.substr(from, to - from);
    if (line.find(word) != std::string::npos) out.push_back(line);
    from = to + 1;
  }
  return out;
}

}  // namespace elf_tools
