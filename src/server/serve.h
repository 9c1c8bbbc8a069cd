#pragma once
// The `lsp` command: the server loop over framed JSON-RPC messages.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "server/server.h"

namespace lsp {

// Cuts framed messages out of the bytes read so far: a block of header
// lines ended by an empty line, then as many body bytes as "Content-Length"
// says.
class frame_reader {
 public:
  // Longer bodies are refused as a framing error: their header block is
  // dropped like one without a length line.
  static constexpr uint64_t longest_body = uint64_t{1} << 28;

  void append(std::string_view bytes);
  // Takes the next whole message's body; false when more input is needed.
  bool take(std::string& body);
  size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;    // bytes before this were taken
  size_t scanned_ = 0;  // no header terminator begins between start_ and here
};

// The libraries "NAME=DIR" with each DIR made canonical; texts without "="
// and folders that cannot be made canonical are left out.
std::vector<std::string> spelled_folders(const std::vector<std::string>& libraries);

// Handles every whole message buffered; false once "exit" was handled.
bool handle_buffered(server& s, frame_reader& reader);

// The loop of a made server: reads, frames and handles messages until
// "exit" or the end of the input; gives the exit code.
int serve(server& s, int input);

}  // namespace lsp
