#include "server/pipes.h"

#include <array>
#include <vector>

#include "platform/platform.h"
#include "platform/streams.h"

namespace lsp {

namespace {

constexpr size_t piece = 16384;
// Reads of long answers take up to this much at a time.
constexpr size_t long_piece = 1 << 20;
constexpr uint64_t longest_reserve = 64 << 20;
// An answer pipe holds this much, so a long answer crosses in few turns.
constexpr size_t answer_room = 1 << 20;

// Waits for data until the deadline: 1 ready, 0 the deadline passed, -4
// interrupted.
int ready_before(int fd, int64_t deadline) {
  if (deadline == 0) return 1;
  int64_t left = deadline - now_ms();
  if (left <= 0) return 0;
  return platform::wait_readable(fd, left);
}

}  // namespace

void pipes::close_process_ends() {
  platform::close_descriptor(jobs_read);
  platform::close_descriptor(answers_write);
  jobs_read = answers_write = -1;
}

void pipes::close_server_ends() {
  platform::close_descriptor(jobs_write);
  platform::close_descriptor(answers_read);
  jobs_write = answers_read = -1;
}

std::optional<pipes> make_pipes() {
  pipes p;
  int read_end, write_end;
  if (!platform::make_pipe(read_end, write_end)) return std::nullopt;
  p.jobs_read = read_end;
  p.jobs_write = write_end;
  if (!platform::make_pipe(read_end, write_end)) {
    p.close_process_ends();
    p.close_server_ends();
    return std::nullopt;
  }
  p.answers_read = read_end;
  p.answers_write = write_end;
  // Without the room a pipe still works, only in more turns.
  platform::widen_pipe(p.answers_read, answer_room);
  return p;
}

int64_t start_process(const std::string& program, std::string_view word, int input, int output) {
  if (program.empty() || input < 0 || output < 0) return 0;
  const std::array<std::string, 2> words = {"lsp", std::string(word)};
  return platform::start_child(program, words, input, output);
}

bool end_process(int64_t process, int64_t deadline, uint32_t& code) {
  int64_t left = deadline - now_ms();
  uint32_t status = 1;
  bool ended = platform::wait_child(process, left > 0 ? left : 0, status);
  if (!ended) {
    platform::kill_child(process);
    status = 1;
  }
  code = status;
  return ended;
}

int64_t now_ms() { return static_cast<int64_t>(platform::now_ns() / 1000000u); }

bool get_all(int fd, std::string& out, uint64_t count, int64_t deadline) {
  char small[piece];
  // A long text is read in long pieces into room made for it at once (up to
  // a bound, so a wrong length costs no more than that).
  std::vector<char> large;
  if (count > piece) {
    large.resize(count < long_piece ? static_cast<size_t>(count) : long_piece);
    out.reserve(out.size() + static_cast<size_t>(count < longest_reserve ? count : longest_reserve));
  }
  char* buffer = large.empty() ? small : large.data();
  const size_t most = large.empty() ? piece : large.size();
  while (count > 0) {
    int ready = ready_before(fd, deadline);
    if (ready == -4) continue;
    if (ready <= 0) return false;
    long n = platform::read_some(fd, buffer, count < most ? static_cast<size_t>(count) : most);
    if (n <= 0) return false;
    out.append(buffer, static_cast<size_t>(n));
    count -= static_cast<uint64_t>(n);
  }
  return true;
}

bool get_size(int fd, uint64_t& value, int64_t deadline) {
  std::string bytes;
  if (!get_all(fd, bytes, 8, deadline)) return false;
  value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[static_cast<size_t>(i)]);
  return true;
}

bool get_text(int fd, std::string& out, int64_t deadline) {
  uint64_t length = 0;
  if (!get_size(fd, length, deadline)) return false;
  out.clear();
  return get_all(fd, out, length, deadline);
}

bool get_until(int fd, std::string& out, int64_t deadline) {
  char buffer[piece];
  for (;;) {
    int ready = ready_before(fd, deadline);
    if (ready == -4) continue;
    if (ready == 0) return false;
    long n = platform::read_some(fd, buffer, piece);
    if (n <= 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

bool put_all(int fd, std::string_view bytes, int64_t deadline) {
  if (deadline == 0) return platform::write_all(fd, bytes);
  // Pieces a writable pipe takes whole, so no write blocks past the deadline.
  while (!bytes.empty()) {
    int64_t left = deadline - now_ms();
    if (left <= 0) return false;
    int ready = platform::wait_writable(fd, left);
    if (ready == -4) continue;
    if (ready <= 0) return false;
    size_t n = bytes.size() < platform::pipe_atomic ? bytes.size() : static_cast<size_t>(platform::pipe_atomic);
    if (!platform::write_all(fd, bytes.data(), n)) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

bool put_size(int fd, uint64_t value, int64_t deadline) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return put_all(fd, std::string_view(bytes, 8), deadline);
}

bool put_text(int fd, std::string_view text, int64_t deadline) {
  return put_size(fd, text.size(), deadline) && put_all(fd, text, deadline);
}

bool read_text(std::string_view path, std::string& out) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  std::optional<std::string> bytes = platform::read_file(std::string(path));
  if (!bytes) return false;
  out = std::move(*bytes);
  return true;
}

}  // namespace lsp
