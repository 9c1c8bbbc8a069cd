/*
 * Runs the server's input side: bytes read from the client collect in a frame reader, which cuts
 * them into message bodies that are parsed and handed to the server one by one. Messages already
 * buffered are handled before the loop waits again, so none sits unseen while the client is quiet.
 * Changes only mark the server dirty, and the check they call for runs once the input pauses. The
 * loop ends on "exit", at the end of the input or on a read error.
 */
#include "server/serve.h"

#include "platform/platform.h"
#include "platform/streams.h"
#include "server/paths.h"

namespace lsp {
namespace {

bool is_blank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length a header line gives, when it is a length line.
std::optional<uint64_t> length_of(std::string_view line) {
  static constexpr std::string_view name = "content-length:";
  if (line.size() < name.size()) return std::nullopt;
  // Header names ignore case, so the line is lowered byte by byte against a name that must itself
  // be written in lower case.
  for (size_t i = 0; i < name.size(); ++i)
    if (lower(line[i]) != name[i]) return std::nullopt;
  std::string_view value = line.substr(name.size());
  while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
  uint64_t length = 0;
  // Reading stops at the first character that is no digit, so "42 " gives 42.
  for (char c : value) {
    if (c < '0' || c > '9') break;
    // Saturates: anything past the longest body is refused alike.
    if (length <= frame_reader::longest_body) length = length * 10 + static_cast<uint64_t>(c - '0');
  }
  return length;
}

}  // namespace

void frame_reader::append(std::string_view bytes) {
  // Taken bytes are given back once they are most of the buffer.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    // `scanned_` is never below `start_`, so this cannot wrap.
    scanned_ -= start_;
    start_ = 0;
  }
  buffer_.append(bytes);
}

bool frame_reader::take(std::string& body) {
  for (;;) {
    std::string_view rest = std::string_view(buffer_).substr(start_);
    // The terminator may arrive in pieces, so the search goes back three bytes. If "\r\n\r" ended
    // the last read, a lone "\n" now completes it.
    size_t from = scanned_ > start_ + 3 ? scanned_ - start_ - 3 : 0;
    size_t f = rest.size() < 4 ? std::string_view::npos : rest.find("\r\n\r\n", from);
    if (f == std::string_view::npos) {
      scanned_ = buffer_.size();
      return false;
    }
    // Remembered so that, while the body is still arriving, later calls find the terminator again
    // without searching the whole header.
    scanned_ = start_ + f;
    if (f == 0) {
      start_ += 4;
      scanned_ = start_;
      continue;
    }
    std::optional<uint64_t> length;
    // Keeps the last line's own line break, so all header lines end alike. If several give a
    // length, the last one counts.
    std::string_view header = rest.substr(0, f + 2);
    size_t at = 0;
    while (at < header.size()) {
      size_t end = header.find("\r\n", at);
      if (end == std::string_view::npos) end = header.size();
      if (auto given = length_of(header.substr(at, end - at))) length = given;
      at = end + 2;
    }
    if (!length || *length > longest_body) {
      start_ += f + 4;
      scanned_ = start_;
      continue;
    }
    // `start_` has not moved, so the next call reads the same header again with more bytes behind
    // it.
    if (rest.size() - (f + 4) < *length) return false;
    body.assign(rest.substr(f + 4, static_cast<size_t>(*length)));
    start_ += f + 4 + static_cast<size_t>(*length);
    scanned_ = start_;
    if (start_ == buffer_.size()) {
      buffer_.clear();
      start_ = scanned_ = 0;
    }
    return true;
  }
}

bool handle_buffered(server& s, frame_reader& reader) {
  std::string body;
  while (reader.take(body)) {
    json_document parsed;
    std::string_view id;
    if (!parse_json(body, parsed, &id)) {
      s.log(2, "A message from the client was not valid JSON.");
      continue;
    }
    if (!s.handle(parsed, id)) return false;
  }
  return true;
}

int serve(server& s, int input) {
  frame_reader reader;
  std::vector<char> block(65536);
  for (;;) {
    if (!handle_buffered(s, reader)) break;
    // The wait starts anew after each input, so a burst of edits leads to one check after a pause
    // of 200 and not to one check per edit.
    int ready = platform::wait_readable(input, s.dirty ? 200 : -1);
    if (ready == -4) continue;
    if (ready == 0) {
      // Cleared before the check, so a mark set while it runs is not lost.
      s.dirty = false;
      s.check();
      continue;
    }
    long n = platform::read_some(input, block.data(), block.size());
    if (n <= 0) break;
    reader.append(std::string_view(block.data(), static_cast<size_t>(n)));
  }
  s.stop_base();
  // The protocol asks for 0 only when "shutdown" came before the end.
  return s.shutdown ? 0 : 1;
}

std::vector<std::string> spelled_folders(const std::vector<std::string>& libraries) {
  std::vector<std::string> spelled;
  for (const std::string& library : libraries) {
    // Splits at the first "=", so a folder may contain one itself: "std=/a=b" names the folder
    // "/a=b".
    size_t equals = library.find('=');
    if (equals == std::string::npos) continue;
    std::optional<std::string> folder = canonical_path(std::string_view(library).substr(equals + 1));
    if (!folder) continue;
    spelled.push_back(library.substr(0, equals + 1) + *folder);
  }
  return spelled;
}

}  // namespace lsp
