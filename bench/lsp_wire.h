// The framing of messages to `quorel lsp` and the wait for one of its
// answers, for the benchmarks that talk to a server over its pipes.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/streams.h"
#include "server/serve.h"

namespace lsp_wire {

inline std::string frame(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Reads messages until one holds `wanted`; false when the server goes
// quiet for a minute or closes its end.
inline bool wait_for(int fd, lsp::frame_reader& reader, std::string_view wanted) {
  std::string body;
  char block[65536];
  for (;;) {
    while (reader.take(body))
      if (body.find(wanted) != std::string::npos) return true;
    if (platform::wait_readable(fd, 60000) != 1) return false;
    long n = platform::read_some(fd, block, sizeof block);
    if (n <= 0) return false;
    reader.append(std::string_view(block, static_cast<size_t>(n)));
  }
}

}  // namespace lsp_wire
