#pragma once
// Counting and printing the notes of a program: one line per note, grouped
// by file in file order although several threads make notes at once, and
// the list of the files read.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/listing.h"
#include "analyzer/note.h"
#include "analyzer/source.h"
#include "entry/news.h"
#include "platform/file_output.h"
#include "platform/platform.h"

namespace entry {

// Where note lines go: the standard output for `check`, the error output
// for `run` and `build`.
enum class destination : uint8_t { output, errors };

// Prints a line and a newline: to the standard output under the console
// lock, to the error output in one write.
void print_line(destination to, std::string_view line);
// Prints a text as it stands, the same way.
void print_text(destination to, std::string_view text);
// Writes a text to the error output as it stands, in one write.
void tell(std::string_view text);
// Says that a step this build does not have yet was asked for ("quorel: ",
// what, " is not built yet") and answers the exit code 1: a road never ends
// with a success it did not earn.
int not_built(std::string_view what);

// The line of a note: path, line and column, "warning: " for a warning, the
// code's name and the message. A note whose file number names no source
// has no place to show: its path is "<unknown file>" and its place 0:0.
std::string note_line(const analyzer::note& n, std::span<const analyzer::source> sources);

// Prints the line of a note.
void report_note(const analyzer::note& n, std::span<const analyzer::source> sources, destination to);

// The reporter: takes news from the channel until `ended` (or until the
// channel yields nothing) and prints every note, the notes of each file
// together and the files in file order. Notes of files not yet read are
// held until every earlier file is read; whatever is still held at `ended`
// is printed then, in file order. On return the channel is closed, so that
// a later send is refused, and any news still queued is printed too.
void report_notes(channel& heard, std::span<const analyzer::source> sources, destination to);

// How a thread is started; tests put in one that fails.
using thread_starter = std::optional<::platform::thread> (*)(void (*)(void*), void*, size_t);

// Starts a thread running `task`; on success keeps its handle and answers
// true, else answers false and the task is not run.
bool start(std::function<void()> task, std::vector<::platform::thread>& handles, thread_starter how = nullptr);

// Joins every kept thread and forgets the handles.
void join_all(std::vector<::platform::thread>& handles);

// What the listener's callbacks share with the reporter and the road.
struct reporting {
  std::atomic<uint64_t> errors{0};
  std::atomic<uint64_t> warnings{0};
  channel heard;
  destination to = destination::output;
  // Set when there is no reporter thread: every note prints at once.
  std::atomic<bool> one_thread{false};
  // The program's sources, indexed by file number.
  const std::vector<analyzer::source>* sources = nullptr;
  std::vector<::platform::thread> handles;

  // Counts a note, then prints it at once in one-thread mode or hands it on
  // to the reporter (printing it at once when the channel refuses it).
  void noted(analyzer::note& n);
  // Tells the reporter that a file is read, unless in one-thread mode.
  void read(uint32_t file);

  // Starts the reporter thread, or, when no note has been made yet, leaves
  // it to start with the first one. When no thread can be started, the notes
  // queued so far print on this thread in file order and every later note
  // prints at once.
  void start_reporter(thread_starter how = nullptr);
  void start_now(thread_starter how);
  // The reporter waits for the first note to start.
  std::atomic<bool> deferred{false};
  thread_starter deferred_how = nullptr;
  // Sends `ended` and joins the reporter.
  void finish();
};

// Writes the list of the files read: every path but the built-in module's,
// then each extra path, each followed by "\n". A regular file is replaced
// whole or left as it was; a device or a pipe is written in place. Answers
// why it was not written, or none.
::platform::write_error write_deps(std::string_view path, const analyzer::file_list& files,
                                  std::span<const std::string_view> extra);

}  // namespace entry
