#pragma once
// The pipes between the server and its child processes: starting and ending
// a child, and the reads and writes of fixed-width integers and
// length-prefixed texts, the reads bounded by deadlines.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lsp {

// The four ends of the two pipes to one child; -1 when not open.
struct pipes {
  int32_t jobs_read = -1;      // the child's standard input
  int32_t jobs_write = -1;     // the server writes the state and the jobs here
  int32_t answers_read = -1;   // the server reads the answers here
  int32_t answers_write = -1;  // the child's standard output

  void close_process_ends();
  void close_server_ends();
};

// Both pipes, or none (and nothing left open).
std::optional<pipes> make_pipes();

// Starts `program` with the words "lsp" and `word` ("--base" or "--worker")
// on the given ends; 0 when nothing was started.
int64_t start_process(const std::string& program, std::string_view word, int input, int output);

// Waits for the process until the deadline (ms of `now_ms`), then ends it
// if it still runs; always reaps it. True when it ended by itself; `code` is
// its exit code, 1 when it had to be ended.
bool end_process(int64_t process, int64_t deadline, uint32_t& code);

// Milliseconds of the monotonic clock.
int64_t now_ms();

// Reads exactly `count` bytes onto `out` before the deadline (0: none).
bool get_all(int fd, std::string& out, uint64_t count, int64_t deadline);
// Reads 8 bytes, little-endian.
bool get_size(int fd, uint64_t& value, int64_t deadline);
// Reads a length, then that many bytes, in place of what `out` held.
bool get_text(int fd, std::string& out, int64_t deadline);
// Reads to the end of the pipe; false when the deadline came first (what
// was read stays in `out`).
bool get_until(int fd, std::string& out, int64_t deadline);

// Writes every byte before the deadline (0: none), so that a child that
// stops reading cannot hold the server.
bool put_all(int fd, std::string_view bytes, int64_t deadline = 0);
bool put_size(int fd, uint64_t value, int64_t deadline = 0);
bool put_text(int fd, std::string_view text, int64_t deadline = 0);

// Reads a whole file into `out`; `out` is unchanged when it cannot be read.
bool read_text(std::string_view path, std::string& out);

}  // namespace lsp
