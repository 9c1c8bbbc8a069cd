#pragma once
// Helpers of the tests of child processes: child programs written as shell
// scripts, a server that writes its messages to a file, and the descriptors
// a process holds.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/streams.h"
#include "server/server.h"
#include "session.h"

namespace servertest {

// A child program made of a shell script in `dir`; its mode word is "$2".
inline std::string script(const std::string& dir, std::string_view body) {
  std::string path = dir + "/child";
  platform::write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// Sets or clears an environment variable for the life of the value.
struct environment_set {
  std::string name;
  environment_set(const char* n, const char* value) : name(n) {
    if (value)
      ::setenv(n, value, 1);
    else
      ::unsetenv(n);
  }
  ~environment_set() { ::unsetenv(name.c_str()); }
};

// A server whose messages go to a file, read back message by message.
struct logged_server {
  lsp::server s;
  std::string dir = temp_folder();
  std::string out_path = dir + "/out";
  size_t seen = 0;

  logged_server() {
    platform::ignore_broken_pipe();
    s.initialized = true;
    s.output = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  ~logged_server() {
    s.stop_base();
    ::close(s.output);
  }
  // The messages sent since the last call.
  std::vector<std::string> next() {
    auto all = bodies(platform::read_file(out_path).value_or(""));
    std::vector<std::string> fresh(all.begin() + static_cast<long>(seen), all.end());
    seen = all.size();
    return fresh;
  }
  void handle(std::string_view text) {
    lsp::json_document d;
    lsp::parse_json(text, d);
    s.handle(d);
  }
};

inline std::string log_message(unsigned type, std::string_view text) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"method\":\"window/logMessage\",\"params\":{\"type\":" +
                    std::to_string(type) + ",\"message\":";
  lsp::append_json_string(out, text);
  return out + "}}";
}

// The descriptors a process holds, by number, with what each names.
inline std::vector<std::pair<int, std::string>> descriptors_of(long pid) {
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  std::vector<std::pair<int, std::string>> held;
  for (const platform::folder_entry& e : platform::list_folder(folder).value_or(std::vector<platform::folder_entry>{})) {
    char target[256];
    ssize_t n = ::readlink((folder + "/" + e.name).c_str(), target, sizeof target - 1);
    held.emplace_back(std::stoi(e.name), std::string(target, n > 0 ? static_cast<size_t>(n) : 0));
  }
  std::sort(held.begin(), held.end());
  return held;
}

}  // namespace servertest
