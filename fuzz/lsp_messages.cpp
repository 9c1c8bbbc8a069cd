// Random bytes on the server's input never crash it: framing, JSON parsing,
// dispatch and the document edits all see them.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/serve.h"

namespace {

std::string frame(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

bool pretend_child(lsp::server&, lsp::job&, std::string& output) {
  // An answer of the shape children give, so the answer roads run too.
  output += std::string("/w/a.quorel") + '\0' + "{\"name\":\"x\",\"locations\":[{\"uri\":\"file:///w/a.quorel\"}]}" + '\0' +
            "doc";
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  lsp::server s;
  s.output = sink;
  if (data[0] & 1) s.children = pretend_child;
  lsp::frame_reader reader;
  if (data[0] & 2) {
    // Past the framing: an initialized server with an open document, then
    // each line of the input as one message body.
    reader.append(frame("{\"id\":1,\"method\":\"initialize\",\"params\":{\"rootUri\":\"file:///w\"}}"));
    reader.append(frame("{\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":{\"uri\":\"file:///w/a.quorel\","
                        "\"text\":\"a\\ud83d\\ude00b\\nc\\u00e9\\n\"}}}"));
    size_t from = 0;
    while (from <= rest.size()) {
      size_t feed = rest.find('\n', from);
      if (feed == std::string_view::npos) feed = rest.size();
      reader.append(frame(rest.substr(from, feed - from)));
      from = feed + 1;
    }
  } else {
    // Raw bytes, delivered in two reads.
    reader.append(rest.substr(0, rest.size() / 2));
    if (!lsp::handle_buffered(s, reader)) return 0;
    reader.append(rest.substr(rest.size() / 2));
  }
  lsp::handle_buffered(s, reader);
  return 0;
}
