// The host layer: every call into the operating system goes through here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---- Files ----

// Reads a whole file. Fails for a missing or unreadable file, a folder, and a
// file of 4 GiB or more (byte offsets of sources are 32-bit).
std::optional<std::string> read_file(const std::string& path);

// Reads at most `limit` bytes from the start of a file (fewer only at its end).
// Fails for a missing or unreadable file and for a folder.
std::optional<std::string> read_file_prefix(const std::string& path, size_t limit);

// Writes a whole file through a new file beside it and a rename, so a
// failed write never leaves a half-written file in place of a good one
// (file_output.h, which also says why it failed).
bool write_file(const std::string& path, std::string_view bytes);

// Writes a whole file in place: creates it or empties the one there (through
// a link, or into a device such as /dev/stdout) and writes every byte.
bool overwrite_file(const std::string& path, std::string_view bytes);

// A regular file's bytes seen in place, read-only: nothing is copied and no
// fresh memory is cleared, the pages being those the system caches the file
// in, which it can take back and read again at will. A zero byte follows the
// last one. Should the file shrink while mapped, the bytes past its new end
// read as zero instead of faulting; should it change, the bytes may change.
struct mapped_file {
  const char* data = nullptr;
  size_t size = 0;
  size_t span = 0;  // the bytes mapped, whole pages
};
// Maps a whole regular file of at least `least` bytes (and at least one).
// Fails for a missing or unreadable file, a folder or other kind of file, a
// smaller file, a file of 4 GiB or more, and where the system cannot map it:
// callers then read the file instead.
//
// The pages are brought in at once, unless a copy is asked for: a file of at
// most `most` bytes is then read into `into` through the same descriptor,
// and its pages come in only as they are read. `into` is left empty where
// the file is larger, or the read fails or falls short (the file shrank).
// A regular file under `least` bytes is read whole into `smaller` where it is
// given, through the one descriptor (left empty when the read fails).
struct file_copy {
  std::string* into = nullptr;
  size_t most = 0;
  std::optional<std::string>* smaller = nullptr;
};
std::optional<mapped_file> map_file(const std::string& path, size_t least = 1, const file_copy* copy = nullptr);
void unmap_file(const mapped_file& file);
// Advice that the bytes from `from` to `to` are not needed for a while: the
// system may take back the whole pages they span, and reads them from the
// file again when they are next touched.
void let_go_of_pages(const mapped_file& file, size_t from, size_t to);
// The bytes `from` to `to` of a mapped file, for letting go of many at once.
struct file_stretch {
  const mapped_file* file = nullptr;
  size_t from = 0, to = 0;
};
// `let_go_of_pages` for every stretch, in one call to the system where it
// takes one: each call interrupts every processor that runs a thread of this
// process, which costs more than the pages themselves.
void let_go_of_pages(std::span<const file_stretch> stretches);
// Advice that the bytes from `from` to `to` are read next: their pages are
// brought in at once rather than by a fault each. Advice only.
void bring_in_pages(const mapped_file& file, size_t from, size_t to);

// The size in bytes of the file a path names, following links.
std::optional<uint64_t> file_size(const std::string& path);

// Writes every byte to a descriptor, looping on short writes and EINTR.
bool write_all(int fd, const void* data, size_t size);
inline bool write_all(int fd, std::string_view text) { return write_all(fd, text.data(), text.size()); }
// One write to a descriptor, retried on EINTR: the bytes written, or the
// negated error number.
int64_t write_once(int fd, const void* data, size_t size);

// Reads up to `size` bytes, retrying on EINTR; 0 at the end, -1 on failure.
long read_some(int fd, void* data, size_t size);

enum class file_kind : uint8_t { none, file, folder, other };

// What a path names, following links.
file_kind kind_of(const std::string& path);

struct file_identity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const file_identity&) const = default;
};
// Device and inode of what a path names, following links.
std::optional<file_identity> identity_of(const std::string& path);

struct folder_entry {
  std::string name;
  file_kind kind = file_kind::none;  // links are followed
  bool link = false;                 // the entry itself is a symbolic link
};
// The entries of a folder, without "." and "..", in the order the system
// gives them (callers sort). Fails when the folder cannot be opened.
std::optional<std::vector<folder_entry>> list_folder(const std::string& path);

// Whether the path itself, not what a link points at, is a regular file.
bool plain_file(const std::string& path);

bool make_folder(const std::string& path);
bool remove_file(const std::string& path);
bool rename_file(const std::string& from, const std::string& to);

// The absolute path of the running executable, links resolved.
std::string executable_path();
std::string current_folder();
// The real absolute path of an existing file, links resolved.
std::optional<std::string> real_path(const std::string& path);

// ---- Environment and time ----

std::optional<std::string> environment(const char* name);
// The process's environment texts ("NAME=value", each ending in a zero
// byte), in the order the process holds them.
std::vector<const char*> environment_texts();
// Monotonic clock in nanoseconds.
uint64_t now_ns();
// The processor time the calling thread has used, in nanoseconds.
uint64_t thread_cpu_ns();
void sleep_ms(uint32_t ms);
// Processors this process may run on.
unsigned processor_count();
// The processor runs 256-bit integer vector instructions and the system keeps
// their registers: read from what the loader found at start, with no probe.
bool has_avx2();

// ---- Processes and pipes ----

// Makes a pipe whose two ends are closed on exec; false when none was made.
bool make_pipe(int& read_end, int& write_end);
// Asks for room for at least `bytes` in a pipe (either end); false when the
// system refuses, and the pipe keeps the room it had.
bool widen_pipe(int fd, size_t bytes);
// Closes a descriptor; negative ones are left alone.
void close_descriptor(int fd);
// A copy of a descriptor at the lowest free number of 3 or more, closed on exec; -1 on failure.
int duplicate_descriptor(int fd);
// Opens the null device for writing onto `fd`; false when it cannot be opened.
bool write_to_null(int fd);
// Starts `program` (no shell) with `words` after its name, `input` as its standard input, `output` as its
// standard output, this process's standard error, and no other descriptor; the child is killed when the
// calling thread ends. Gives its process id, or 0 when it could not be started (exec failures included).
int64_t start_child(const std::string& program, std::span<const std::string> words, int input, int output);
// Waits for a child to end, at most `timeout_ms` (negative: without limit); true when it ended, with its
// exit status, or 128 + the signal that ended it, in `code`. A child that ended is reaped.
bool wait_child(int64_t process, int64_t timeout_ms, uint32_t& code);
// Kills a child at once and reaps it.
void kill_child(int64_t process);

// ---- Threads ----

struct thread {
  uintptr_t handle = 0;
};
// Starts a thread; nothing when the system refuses one.
std::optional<thread> start_thread(void (*body)(void*), void* arg, size_t stack_size = 0);
void join_thread(thread t);
uint64_t thread_id();

// ---- Waits on addresses ----

// Sleeps while `word` holds `expected` (or until woken, or the timeout in
// nanoseconds passes when it is not negative). Spurious wake-ups are allowed.
void wait_on(const std::atomic<uint32_t>& word, uint32_t expected, int64_t timeout_ns = -1);
// Spins while `word` holds `expected`, for about `ns` nanoseconds at most;
// true once it holds something else. For a wait that is usually short:
// putting a thread to sleep and waking it can cost more than the wait,
// tens of microseconds on a virtual machine.
bool spin_while(const std::atomic<uint32_t>& word, uint32_t expected, uint64_t ns);
void wake_one(const std::atomic<uint32_t>& word);
void wake_all(const std::atomic<uint32_t>& word);

// A lock that is a word waited on by address: 0 free, 1 held, 2 held with waiters.
class word_lock {
 public:
  void lock();
  bool try_lock();
  void unlock();

 private:
  std::atomic<uint32_t> state_{0};
};

// ---- Virtual memory ----

enum class access : uint8_t { none, read, read_write, read_execute };
// Reserves and commits `size` bytes of zeroed memory with the given access.
void* map_memory(size_t size, access a);
// The same within the first 2 GiB of the address space, where code reaches
// it through sign-extended 32-bit absolute addresses; null when none is free.
void* map_memory_low(size_t size, access a);
bool protect_memory(void* at, size_t size, access a);
// Grows or shrinks a block `map_memory` made, in place or moved, keeping its
// pages, its access and the advice it was given; pages it gains read as
// zero. Null when the system refuses, the block then left as it was.
void* remap_memory(void* at, size_t old_size, size_t new_size);
void unmap_memory(void* at, size_t size);
size_t page_size();
// Advice that a large block will be filled soon: back the pages it touches
// with large pages where the system can, so that filling it takes a fault
// per large page rather than per small one. Advice only; the block and its
// neighbours work the same without it.
void advise_large_pages(void* at, size_t size);
// Advice that a large block is written only in parts: keep it on small
// pages, so that each part takes only the pages it writes. Advice only.
void advise_small_pages(void* at, size_t size);
// Gives the memory of the whole pages inside the block back to the system;
// they stay mapped and read as zero when next touched. Advice only.
void release_pages(void* at, size_t size);
// Makes code just written at the address visible to the processor's instruction fetch.
void code_written(void* at, size_t size);
// Code memory seen at two addresses: written through `writable` and run
// through `executable`, so that no address is writable and executable at
// once and placing code needs no change of protection. Both are null when
// the system refuses.
struct code_views {
  void* writable = nullptr;
  void* executable = nullptr;
};
code_views map_code_views(size_t size);
void unmap_code_views(code_views views, size_t size);
// The lowest address of the calling thread's stack; 0 when the system does not tell.
uint64_t stack_floor();

// ---- Libraries ----

void* open_library(const char* path);
// A function of a library, or of the process's own modules when `library` is null.
void* find_function(void* library, const char* name);
void close_library(void* library);

// ---- The calling thread's error number (errno) ----

int error_number();
void set_error_number(int value);
// Writes out what C's buffered streams hold, since the process ends
// without C's own exit. Without `locking` only the standard output and
// error are written, without taking their locks: after a fault inside C,
// a thread that is gone may hold them.
void flush_c_streams(bool locking);

// ---- Signals of the program the machine runs ----

// Whether the runtime knows the signal: hang-up, interrupt, quit, the four
// fault signals (invalid instruction, bus error, arithmetic fault, invalid
// memory access), the two user signals, broken pipe, alarm, termination,
// child and window change, by their Linux numbers.
bool signal_known(int number);
// Dispositions of a known signal; each answers 0 or the negated error
// number. Watching makes the signal's arrival set its bit in the raised
// set and set the signal event. The first change of a signal keeps its
// disposition before, which `signal_put_back` gives back. The tool's fault
// handler keeps the fault signals: a processor fault stays the tool's (or
// the machine's), and the program's disposition applies to one a process
// sends or the program raises, the default action ending the process.
int64_t signal_watch(int number);
int64_t signal_ignore(int number);
int64_t signal_restore(int number);
int64_t signal_raise(int number);
void signal_put_back(int number);
// The raised bits (bit n for signal n) since the last call, taken at once.
uint64_t signals_taken();
// Whether any signal was raised since the bits were last taken.
bool signals_waiting();
// The signal event: a descriptor that reads as ready while a watched
// signal has arrived since its last reset; made on first use. Answers the
// descriptor or the negated error number.
int64_t signal_event();
// Resets the signal event when it was made.
void signal_event_reset();

// ---- Faults of the program the machine runs ----

// Where a memory fault that a catch took happened.
struct memory_fault {
  uint64_t address = 0;      // the address the access reached
  uint64_t instruction = 0;  // the address of the instruction that faulted
};
// Runs `body(context)` on the calling thread under a catch of memory faults
// (an access the system refuses: unmapped or protected memory). A fault
// while the thread's innermost catch is on ends the body at once, leaving
// its frames without running anything of theirs (so a body keeps nothing
// that needs undoing), and the answer is false with `fault` telling where.
// Catches nest; each starts on, and the one before is the innermost again
// once it ends.
bool run_catching_faults(void (*body)(void*), void* context, memory_fault& fault);
// Turns the calling thread's innermost catch on or off, around code whose
// faults are not the body's own (a call into C); gives what it was. Without
// a catch nothing happens and the answer is false.
bool catch_faults(bool on);

// ---- The tool's own process ----

// Writes to a pipe whose reader has gone fail as values instead of ending
// the process.
void ignore_broken_pipe();
// Ignores SIGPIPE and turns faults of the tool into a "quorel:" message and exit 1.
// A fault signal a process sent is no fault: it gets the program's disposition
// of it, else the default action.
void install_fault_handlers();
// For one job and the end: large blocks get mappings of their own (grown or fitted by
// remapping, not copying), and memory freed in the heaps is kept, not handed back.
// Where the heaps ask for large pages (see `restart_with_large_page_heaps`), the
// main heap's blocks from here on start past a large-page boundary (a block
// taken once fills the heap up to it).
void map_large_blocks();
// For one job, before anything else: the allocator backs its heap with large
// pages only when the process starts with that setting, which fresh memory
// filled by several threads at once needs (small-page faults of one process
// do not scale across threads). When the setting is missing, this executable
// is started again in this process, with the same words and the setting
// added, and the call does not return; when that cannot be done, or the
// system has large pages off, it returns and the job runs as it is. In the
// process started again, the environment is put back as it was first, so
// programs run and processes started see no change. Not done under an
// interposed library (LD_PRELOAD: memory checkers, sanitizers).
void restart_with_large_page_heaps(std::span<const std::string_view> words);
// Ends the process at once with the given status.
[[noreturn]] void exit_process(int code);
// Out of memory in the tool itself: a tool fault.
[[noreturn]] void out_of_memory();

}  // namespace platform
