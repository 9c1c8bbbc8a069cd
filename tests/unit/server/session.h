#pragma once
// Helpers of the server tests: temporary folders, frames, and whole sessions
// run through the server loop on files.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "entry/lsp.h"
#include "platform/platform.h"
#include "server/serve.h"
#include "../temp_folder.h"

namespace servertest {

inline std::string temp_folder() { return testing_folders::temp_folder("quorel-lsp"); }

inline std::string frame(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// The bodies of the frames the server wrote, checking each frame's header.
inline std::vector<std::string> bodies(std::string_view out, bool* well_framed = nullptr) {
  std::vector<std::string> found;
  bool ok = true;
  while (!out.empty()) {
    if (!out.starts_with("Content-Length: ")) { ok = false; break; }
    size_t end = out.find("\r\n\r\n");
    if (end == std::string_view::npos) { ok = false; break; }
    size_t length = std::stoul(std::string(out.substr(16, end - 16)));
    if (out.size() < end + 4 + length) { ok = false; break; }
    found.emplace_back(out.substr(end + 4, length));
    out.remove_prefix(end + 4 + length);
  }
  if (well_framed) *well_framed = ok;
  return found;
}

struct session {
  int code = -1;
  std::string output;
  std::vector<std::string> messages;
};

// Writes `input` to a file, runs `run(in, out)` with descriptors of it and
// of an output file, and gives back the code and what was written.
template <typename runner>
session run_on_files(std::string_view input, runner run) {
  session s;
  std::string dir = temp_folder();
  std::string in_path = dir + "/in", out_path = dir + "/out";
  platform::write_file(in_path, input);
  int in = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
  int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  s.code = run(in, out);
  ::close(in);
  ::close(out);
  s.output = platform::read_file(out_path).value_or("");
  s.messages = bodies(s.output);
  return s;
}

// A whole `lsp` session with no options over the given input bytes.
inline session run_lsp(std::string_view input) {
  entry::lsp_args args;
  return run_on_files(input, [&](int in, int out) { return entry::serve_lsp(args, in, out, QUOREL_EXE); });
}

// A session of a server the test prepared.
inline session run_server(lsp::server& s, std::string_view input) {
  return run_on_files(input, [&](int in, int out) {
    s.output = out;
    return lsp::serve(s, in);
  });
}

inline std::string request(int id, std::string_view method, std::string_view params = "{}") {
  return frame("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + std::string(method) +
               "\",\"params\":" + std::string(params) + "}");
}

inline std::string notification(std::string_view method, std::string_view params = "{}") {
  return frame("{\"jsonrpc\":\"2.0\",\"method\":\"" + std::string(method) + "\",\"params\":" + std::string(params) +
               "}");
}

}  // namespace servertest
