#include "platform/platform.h"
#include "platform/file_output.h"
#include "platform/heap.h"
#include "platform/pages.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <limits.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
// The C library's header of what the loader found is C: clang's C++ has no
// _Bool, which it uses.
#if defined(__clang__)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr uint64_t max_file_size = 0xFFFFFFFFull;  // offsets must fit 32 bits
constexpr uintptr_t large_page = uintptr_t(1) << 21;

// Reads up to `size` bytes of an open file into `data`, stopping at its
// end: the bytes read, or -1 when a read fails.
long read_up_to(int fd, char* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    const long n = read_some(fd, data + got, size - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<long>(got);
}

file_kind kind_from_mode(mode_t mode) {
  if (S_ISREG(mode)) return file_kind::file;
  if (S_ISDIR(mode)) return file_kind::folder;
  return file_kind::other;
}

int open_retrying(const char* path, int flags) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens a path for reading with its status; -1 for a folder or a failure.
int open_readable(const std::string& path, struct stat& st) {
  int fd = open_retrying(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes the bytes as the whole content of the path; true when all was written and closed.
bool write_whole(const std::string& path, std::string_view bytes) {
  int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes.data(), bytes.size());
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

namespace {
// Reads what is left of an open file, then closes it.
std::optional<std::string> read_open(int fd, const struct stat& st) {
  std::string text;
  if (S_ISREG(st.st_mode)) {
    if (static_cast<uint64_t>(st.st_size) >= max_file_size) {
      ::close(fd);
      return std::nullopt;
    }
    // The buffer is taken once at its final size, backed by large pages:
    // faulting a big source in 4 KiB pages costs many times the read. The
    // loop below fills it without clearing it first.
    size_t size = static_cast<size_t>(st.st_size);
    text.reserve(size + 1);
    if (size >= large_page) advise_large_pages(text.data(), text.capacity());
  }
  char buffer[65536];
  for (;;) {
    long n = read_some(fd, buffer, sizeof buffer);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) >= max_file_size) {
      ::close(fd);
      return std::nullopt;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}
}  // namespace

std::optional<std::string> read_file(const std::string& path) {
  struct stat st;
  int fd = open_readable(path, st);
  if (fd < 0) return std::nullopt;
  return read_open(fd, st);
}

std::optional<std::string> read_file_prefix(const std::string& path, size_t limit) {
  struct stat st;
  int fd = open_readable(path, st);
  if (fd < 0) return std::nullopt;
  std::string text(limit, '\0');
  const long got = read_up_to(fd, text.data(), limit);
  ::close(fd);
  if (got < 0) return std::nullopt;
  text.resize(static_cast<size_t>(got));
  return text;
}

namespace {
// Mapped files whose pages past a new end are made zero when a read of
// them faults: the fault handler looks them up here, so the table takes no
// lock. A slot is taken with its end written first and its beginning last,
// and is given back beginning first. Past the last slot, files are read.
constexpr size_t guarded_most = 512;
std::atomic<uintptr_t> guarded_begin[guarded_most];
std::atomic<uintptr_t> guarded_end[guarded_most];

bool guard(uintptr_t begin, uintptr_t end) {
  for (size_t i = 0; i < guarded_most; i++) {
    uintptr_t free = 0;
    // A slot being taken holds 1 until its end is written.
    if (!guarded_begin[i].compare_exchange_strong(free, 1, std::memory_order_acquire)) continue;
    guarded_end[i].store(end, std::memory_order_relaxed);
    guarded_begin[i].store(begin, std::memory_order_release);
    return true;
  }
  return false;
}

void unguard(uintptr_t begin) {
  for (size_t i = 0; i < guarded_most; i++)
    if (guarded_begin[i].load(std::memory_order_relaxed) == begin) {
      guarded_end[i].store(0, std::memory_order_relaxed);
      guarded_begin[i].store(0, std::memory_order_release);
      return;
    }
}

bool fault_handlers_ready();

// Called from the fault handler: a read past the end of a mapped file that
// shrank gets zero pages from there to the mapping's end, and is made again.
[[maybe_unused]] bool zero_past_file_end(uintptr_t address) {
  const uintptr_t page = page_size();
  for (size_t i = 0; i < guarded_most; i++) {
    uintptr_t begin = guarded_begin[i].load(std::memory_order_acquire);
    if (begin <= 1 || address < begin) continue;
    uintptr_t end = guarded_end[i].load(std::memory_order_relaxed);
    if (address >= end) continue;
    uintptr_t from = address & ~(page - 1);
    void* at = ::mmap(reinterpret_cast<void*>(from), end - from, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                      -1, 0);
    return at != MAP_FAILED;
  }
  return false;
}
}  // namespace

namespace {
// Reads the `size` bytes of an open file into `into`, left empty when the
// file has fewer.
void read_whole(int fd, size_t size, std::string& into) {
  into.resize(size);
  if (read_up_to(fd, into.data(), size) != static_cast<long>(size)) into.clear();
}
}  // namespace

std::optional<mapped_file> map_file(const std::string& path, size_t least, const file_copy* copy) {
  if (!fault_handlers_ready()) return std::nullopt;
  struct stat st;
  int fd = open_readable(path, st);
  if (fd < 0) return std::nullopt;
  const uint64_t bytes = static_cast<uint64_t>(st.st_size);
  if (copy != nullptr && copy->smaller != nullptr && S_ISREG(st.st_mode) && bytes < least) {
    *copy->smaller = read_open(fd, st);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode) || st.st_size <= 0 || bytes < least || bytes >= max_file_size) {
    ::close(fd);
    return std::nullopt;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  const size_t page = page_size();
  const size_t file_span = (size + page - 1) & ~(page - 1);
  // One page more than the file's own: it reads as zero after the last byte
  // even when the file fills its last page.
  const size_t span = file_span + page;
  void* base = ::mmap(nullptr, span, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) {
    ::close(fd);
    return std::nullopt;
  }
  // Its pages are brought in at once, the reader going through every one,
  // unless it reads a copy.
  std::string* into = copy != nullptr ? copy->into : nullptr;
  if (into != nullptr) into->clear();
  const bool copying = into != nullptr && size <= copy->most;
  void* at = ::mmap(base, file_span, PROT_READ, MAP_PRIVATE | MAP_FIXED | (copying ? 0 : MAP_POPULATE), fd, 0);
  if (copying && at != MAP_FAILED) read_whole(fd, size, *into);
  ::close(fd);
  const uintptr_t begin = reinterpret_cast<uintptr_t>(base);
  if (at == MAP_FAILED || !guard(begin, begin + span)) {
    ::munmap(base, span);
    return std::nullopt;
  }
  return mapped_file{static_cast<const char*>(base), size, span};
}

void unmap_file(const mapped_file& file) {
  if (file.data == nullptr) return;
  unguard(reinterpret_cast<uintptr_t>(file.data));
  ::munmap(const_cast<char*>(file.data), file.span);
}

namespace {
// The whole pages a block touches, or, `inside`, the whole pages within it;
// false when there are none.
bool pages_of(void* at, size_t size, bool inside, uintptr_t& begin, uintptr_t& end) {
  const uintptr_t page = page_size();
  const uintptr_t from = reinterpret_cast<uintptr_t>(at);
  begin = (inside ? from + page - 1 : from) & ~(page - 1);
  end = (inside ? from + size : from + size + page - 1) & ~(page - 1);
  return size != 0 && end > begin;
}

bool advise(void* at, size_t size, bool inside, int advice) {
  uintptr_t begin, end;
  if (!pages_of(at, size, inside, begin, end)) return true;
  for (int tries = 0; tries < 8; tries++) {
    if (::madvise(reinterpret_cast<void*>(begin), end - begin, advice) == 0) return true;
    if (errno != EINTR) return false;
  }
  return false;
}
}  // namespace

namespace {
// Set once the system refuses to take advice for many ranges at once.
std::atomic<bool> no_advice_together{false};
constexpr size_t ranges_per_call = 1024;  // the system's limit

// Advises the ranges together; answers how many of them it advised, the
// rest being left to one call each.
size_t advise_together(std::span<iovec> ranges, int advice) {
  if (ranges.size() < 2 || no_advice_together.load(std::memory_order_relaxed)) return 0;
  // Opened for each batch: a descriptor kept would name the parent in a
  // forked child.
  const int self = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  if (self < 0) {
    no_advice_together.store(true, std::memory_order_relaxed);
    return 0;
  }
  size_t done = 0;
  while (done < ranges.size()) {
    const size_t n = std::min(ranges.size() - done, ranges_per_call);
    size_t wanted = 0;
    for (size_t i = done; i < done + n; i++) wanted += ranges[i].iov_len;
    const long got = ::syscall(SYS_process_madvise, self, ranges.data() + done, n, advice, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      if (errno == EINVAL || errno == ENOSYS || errno == EPERM) no_advice_together.store(true, std::memory_order_relaxed);
      break;
    }
    if (static_cast<size_t>(got) == wanted) {
      done += n;
      continue;
    }
    // Stopped part way: the ranges wholly advised count, the rest go one
    // by one.
    size_t left = static_cast<size_t>(got);
    while (done < ranges.size() && left >= ranges[done].iov_len) left -= ranges[done++].iov_len;
    break;
  }
  ::close(self);
  return done;
}
}  // namespace

void let_go_of_pages(std::span<const file_stretch> stretches) {
  std::vector<iovec> ranges;
  ranges.reserve(stretches.size());
  for (const file_stretch& s : stretches) {
    if (s.file == nullptr || s.file->data == nullptr) continue;
    const size_t from = std::min(s.from, s.file->size), to = std::min(s.to, s.file->size);
    uintptr_t begin, end;
    if (from >= to || !pages_of(const_cast<char*>(s.file->data) + from, to - from, true, begin, end)) continue;
    ranges.push_back({reinterpret_cast<void*>(begin), end - begin});
  }
  for (size_t i = advise_together(ranges, MADV_DONTNEED); i < ranges.size(); i++)
    advise(ranges[i].iov_base, ranges[i].iov_len, false, MADV_DONTNEED);
}

void let_go_of_pages(const mapped_file& file, size_t from, size_t to) {
  const file_stretch one{&file, from, to};
  let_go_of_pages(std::span<const file_stretch>(&one, 1));
}

void bring_in_pages(const mapped_file& file, size_t from, size_t to) {
#ifndef MADV_POPULATE_READ
  constexpr int MADV_POPULATE_READ = 22;
#endif
  if (file.data == nullptr) return;
  to = std::min(to, file.size);
  if (from < to) advise(const_cast<char*>(file.data) + from, to - from, false, MADV_POPULATE_READ);
}

std::optional<uint64_t> file_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

int64_t write_once(int fd, const void* data, size_t size) {
  for (;;) {
    ssize_t n = ::write(fd, data, size);
    if (n >= 0) return n;
    if (errno != EINTR) return -int64_t(errno);
  }
}

bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

long read_some(int fd, void* data, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

bool write_file(const std::string& path, std::string_view bytes) {
  return replace_file(path, bytes) == write_error::none;
}

bool overwrite_file(const std::string& path, std::string_view bytes) { return write_whole(path, bytes); }

file_kind kind_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return file_kind::none;
  return kind_from_mode(st.st_mode);
}

std::optional<file_identity> identity_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return file_identity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::optional<std::vector<folder_entry>> list_folder(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::nullopt;
  std::vector<folder_entry> entries;
  while (dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    folder_entry entry;
    entry.name = name;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      std::string full = path;
      if (!full.empty() && full.back() != '/') full += '/';
      full += name;
      struct stat st;
      if (::lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) type = DT_LNK;
    }
    entry.link = type == DT_LNK;
    switch (type) {
      case DT_REG: entry.kind = file_kind::file; break;
      case DT_DIR: entry.kind = file_kind::folder; break;
      default: {
        // Links and unknown types: ask the file system, following links.
        std::string full = path;
        if (!full.empty() && full.back() != '/') full += '/';
        full += name;
        entry.kind = kind_of(full);
        break;
      }
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  return entries;
}

bool make_folder(const std::string& path) {
  return ::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && kind_of(path) == file_kind::folder);
}

bool plain_file(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool rename_file(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

std::string executable_path() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

std::string current_folder() {
  char buffer[PATH_MAX];
  if (!::getcwd(buffer, sizeof buffer)) return {};
  return buffer;
}

std::optional<std::string> real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

std::vector<const char*> environment_texts() {
  std::vector<const char*> texts;
  for (char** e = ::environ; e != nullptr && *e != nullptr; ++e) texts.push_back(*e);
  return texts;
}

std::optional<std::string> environment(const char* name) {
  const char* value = ::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

uint64_t now_ns() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t thread_cpu_ns() {
  timespec ts;
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void sleep_ms(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

bool has_avx2() { return CPU_FEATURE_ACTIVE(AVX2); }

unsigned processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

namespace {
struct thread_start {
  void (*body)(void*);
  void* arg;
};
void* run_thread(void* p) {
  thread_start start = *static_cast<thread_start*>(p);
  delete static_cast<thread_start*>(p);
  start.body(start.arg);
  return nullptr;
}
}  // namespace

std::optional<thread> start_thread(void (*body)(void*), void* arg, size_t stack_size) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return std::nullopt;
  if (stack_size) ::pthread_attr_setstacksize(&attr, stack_size);
  auto* start = new thread_start{body, arg};
  pthread_t handle;
  int rc = ::pthread_create(&handle, &attr, run_thread, start);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return std::nullopt;
  }
  return thread{static_cast<uintptr_t>(handle)};
}

void join_thread(thread t) { ::pthread_join(static_cast<pthread_t>(t.handle), nullptr); }

uint64_t thread_id() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

namespace {
long futex(const std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
  return ::syscall(SYS_futex, reinterpret_cast<const uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value,
                   timeout, nullptr, 0);
}
}  // namespace

void wait_on(const std::atomic<uint32_t>& word, uint32_t expected, int64_t timeout_ns) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  if (timeout_ns < 0) {
    futex(&word, FUTEX_WAIT, expected, nullptr);
  } else {
    timespec ts{static_cast<time_t>(timeout_ns / 1000000000), static_cast<long>(timeout_ns % 1000000000)};
    futex(&word, FUTEX_WAIT, expected, &ts);
  }
}

bool spin_while(const std::atomic<uint32_t>& word, uint32_t expected, uint64_t ns) {
  const uint64_t until = now_ns() + ns;
  for (;;) {
    // The clock is read now and then: a read costs more than a look.
    for (int k = 0; k < 64; k++) {
      if (word.load(std::memory_order_acquire) != expected) return true;
      __builtin_ia32_pause();
    }
    if (now_ns() >= until) return word.load(std::memory_order_acquire) != expected;
  }
}

void wake_one(const std::atomic<uint32_t>& word) { futex(&word, FUTEX_WAKE, 1, nullptr); }
void wake_all(const std::atomic<uint32_t>& word) { futex(&word, FUTEX_WAKE, INT_MAX, nullptr); }

bool word_lock::try_lock() {
  uint32_t free = 0;
  return state_.compare_exchange_strong(free, 1, std::memory_order_acquire);
}

void word_lock::lock() {
  uint32_t c = 0;
  if (state_.compare_exchange_strong(c, 1, std::memory_order_acquire)) return;
  if (c != 2) c = state_.exchange(2, std::memory_order_acquire);
  while (c != 0) {
    wait_on(state_, 2);
    c = state_.exchange(2, std::memory_order_acquire);
  }
}

void word_lock::unlock() {
  if (state_.exchange(0, std::memory_order_release) == 2) wake_one(state_);
}

namespace {
int protection(access a) {
  switch (a) {
    case access::none: return PROT_NONE;
    case access::read: return PROT_READ;
    case access::read_write: return PROT_READ | PROT_WRITE;
    case access::read_execute: return PROT_READ | PROT_EXEC;
  }
  return PROT_NONE;
}
}  // namespace

void* map_memory(size_t size, access a) {
  void* p = ::mmap(nullptr, size, protection(a), MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void* map_memory_low(size_t size, access a) {
  void* p = ::mmap(nullptr, size, protection(a), MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool protect_memory(void* at, size_t size, access a) { return ::mprotect(at, size, protection(a)) == 0; }

void* remap_memory(void* at, size_t old_size, size_t new_size) {
  void* p = ::mremap(at, old_size, new_size, MREMAP_MAYMOVE);
  return p == MAP_FAILED ? nullptr : p;
}

void unmap_memory(void* at, size_t size) {
  if (at) ::munmap(at, size);
}

code_views map_code_views(size_t size) {
  code_views v;
  const int fd = static_cast<int>(::syscall(SYS_memfd_create, "quorel-code", MFD_CLOEXEC));
  if (fd < 0) return v;
  if (::ftruncate(fd, static_cast<off_t>(size)) == 0) {
    void* w = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    void* x = w == MAP_FAILED ? MAP_FAILED : ::mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
    if (x != MAP_FAILED) {
      v.writable = w;
      v.executable = x;
    } else if (w != MAP_FAILED) {
      ::munmap(w, size);
    }
  }
  ::close(fd);
  return v;
}

void unmap_code_views(code_views views, size_t size) {
  if (views.writable) ::munmap(views.writable, size);
  if (views.executable) ::munmap(views.executable, size);
}

size_t page_size() {
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

void advise_large_pages(void* at, size_t size) {
  // Every page the block touches: advising only the pages inside it would
  // split the block's own mapping in three, which can then no longer be
  // grown in place.
  advise(at, size, false, MADV_HUGEPAGE);
}

void advise_small_pages(void* at, size_t size) { advise(at, size, false, MADV_NOHUGEPAGE); }

void release_pages(void* at, size_t size) { advise(at, size, true, MADV_DONTNEED); }

bool populate_memory(void* at, size_t size) {
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;
#endif
  return advise(at, size, false, MADV_POPULATE_WRITE);
}

void page_filler::start(std::span<const std::span<std::byte>> blocks, uint32_t threads) {
  if (!threads_.empty() || threads == 0) return;
  // Steps end at large-page boundaries, so no two steps fault in one page.
  struct placed {
    double place;  // where the step starts within its block, 0 to 1
    step s;
  };
  std::vector<placed> all;
  for (std::span<std::byte> block : blocks) {
    if (block.empty()) continue;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(block.data());
    const uintptr_t end = begin + block.size();
    for (uintptr_t at = begin; at < end;) {
      uintptr_t next = std::min(end, (at & ~(large_page - 1)) + large_page);
      all.push_back({static_cast<double>(at - begin) / static_cast<double>(block.size()),
                     {reinterpret_cast<std::byte*>(at), next - at}});
      at = next;
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const placed& a, const placed& b) { return a.place < b.place; });
  steps_.clear();
  for (const placed& p : all) steps_.push_back(p.s);
  next_.store(0, std::memory_order_relaxed);
  filled_.store(0, std::memory_order_relaxed);
  stopping_.store(false, std::memory_order_relaxed);
  const size_t count = std::min<size_t>(threads, steps_.size());
  for (size_t i = 0; i < count; i++) {
    std::optional<thread> t = start_thread(run, this);
    if (!t) break;
    threads_.push_back(*t);
  }
}

void page_filler::run(void* self) {
  page_filler& f = *static_cast<page_filler*>(self);
  while (!f.stopping_.load(std::memory_order_relaxed)) {
    const size_t i = f.next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= f.steps_.size()) return;
    // A system without the call refuses the first step; the rest would
    // fail the same way.
    if (!populate_memory(f.steps_[i].at, f.steps_[i].size)) {
      f.stopping_.store(true, std::memory_order_relaxed);
      return;
    }
    f.filled_.fetch_add(1, std::memory_order_relaxed);
  }
}

void page_filler::stop() {
  stopping_.store(true, std::memory_order_relaxed);
  for (thread t : threads_) join_thread(t);
  threads_.clear();
}

void code_written(void* at, size_t size) {
  char* begin = static_cast<char*>(at);
  __builtin___clear_cache(begin, begin + size);
}

uint64_t stack_floor() {
  // The main thread's stack is found without reading the whole address map,
  // which is what the system library does and which cost a twentieth of an
  // empty program's start: the system places the program's name last, eight
  // bytes below the stack's top, and the stack may grow to its limit below it.
  if (::getpid() == ::gettid()) {
    const auto* name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    rlimit limit{};
    if (name && ::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
      const uint64_t end = reinterpret_cast<uint64_t>(name) + ::strlen(name) + 1 + 8;
      const uint64_t top = (end + page - 1) & ~(page - 1);
      const uint64_t size = limit.rlim_cur & ~(page - 1);
      if (size < top) return top - size;
    }
  }
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  size_t size = 0;
  int rc = ::pthread_attr_getstack(&attr, &low, &size);
  ::pthread_attr_destroy(&attr);
  return rc == 0 ? reinterpret_cast<uint64_t>(low) : 0;
}

void* open_library(const char* path) { return ::dlopen(path, RTLD_NOW | RTLD_LOCAL); }

void* find_function(void* library, const char* name) {
  return ::dlsym(library ? library : RTLD_DEFAULT, name);
}

void close_library(void* library) {
  if (library) ::dlclose(library);
}

int error_number() { return errno; }
void set_error_number(int value) { errno = value; }
void flush_c_streams(bool locking) {
  if (locking) {
    std::fflush(nullptr);
    return;
  }
  ::fflush_unlocked(stdout);
  ::fflush_unlocked(stderr);
}

namespace {

// One catch of `run_catching_faults`, in that call's own frame.
struct fault_catch {
  sigjmp_buf jump;
  memory_fault* fault = nullptr;
  fault_catch* outer = nullptr;
  volatile sig_atomic_t on = 1;
};
// The calling thread's innermost catch. A fault handler has nothing but
// the thread to find it by; the variable lives in the executable's own
// thread storage, which a handler may read.
thread_local fault_catch* innermost_catch = nullptr;

// A fault signal that a process sent rather than the processor raised
// (a signal code of 0 or below): no access of anybody's faulted.
bool sent(const siginfo_t* info) { return info == nullptr || info->si_code <= 0; }

// What the program asked for a fault signal that was sent; defined with
// the program's signals below.
void take_sent(int sig);

// Called first by the fault handlers: a fault the innermost catch takes
// goes back to its run and does not return here.
void catch_fault(int sig, siginfo_t* info, void* context) {
  if ((sig != SIGSEGV && sig != SIGBUS) || sent(info)) return;
  fault_catch* c = innermost_catch;
  if (c == nullptr || !c->on) return;
  c->fault->address = reinterpret_cast<uint64_t>(info->si_addr);
  c->fault->instruction = static_cast<uint64_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
  c->on = 0;
  ::siglongjmp(c->jump, 1);
}

}  // namespace

#ifdef QUOREL_SANITIZED
// Present when the leak checker is linked in (address), absent otherwise.
extern "C" __attribute__((weak)) void __lsan_do_leak_check();

// A report of a sanitizer ends the process, so that no test passes with one;
// the one known report of a library is suppressed by the named file.
extern "C" __attribute__((visibility("default"))) const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1:suppressions=" QUOREL_UBSAN_SUPPRESSIONS;
}
// The machine asks the allocator for blocks of the sizes programs give, and
// a refusal is a halt the program meets: the allocator answers null, as it
// does in the release build, instead of ending the process.
// The machine's catch of the program's memory faults comes first and
// hands on every other fault.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "allocator_may_return_null=1:allow_user_segv_handler=1";
}
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1";
}

namespace {
bool fault_handlers_ready() { return false; }
}  // namespace
#else
namespace {
std::atomic<bool> handlers_installed{false};

void on_fault(int sig, siginfo_t* info, void* context) {
  if (sig == SIGBUS && info != nullptr && info->si_code == BUS_ADRERR &&
      zero_past_file_end(reinterpret_cast<uintptr_t>(info->si_addr)))
    return;
  if (sent(info)) {
    take_sent(sig);
    return;
  }
  catch_fault(sig, info, context);
  const char* what = sig == SIGSEGV ? "quorel: the tool faulted (invalid memory access)\n"
                     : sig == SIGBUS ? "quorel: the tool faulted (bus error)\n"
                     : sig == SIGFPE ? "quorel: the tool faulted (arithmetic fault)\n"
                                     : "quorel: the tool faulted (invalid instruction)\n";
  ssize_t ignored = ::write(2, what, ::strlen(what));
  (void)ignored;
  ::_exit(1);
}

void install_handlers(std::span<const int> signals) {
  static char alternate_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alternate_stack;
  ss.ss_size = sizeof alternate_stack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_ONSTACK | SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  for (int sig : signals) ::sigaction(sig, &sa, nullptr);
}

// Files are mapped only where a read past a shrunk file's end is caught: a
// process that did not install the tool's handlers (a test) gets the one
// for bus errors.
bool fault_handlers_ready() {
  static const bool ready = [] {
    if (!handlers_installed.load()) install_handlers(std::array{SIGBUS});
    return true;
  }();
  return ready;
}
}  // namespace
#endif

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

namespace {

constexpr int known_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGBUS,  SIGFPE,  SIGUSR1,
                                 SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGCHLD, SIGWINCH};
constexpr uint64_t fault_signals =
    uint64_t(1) << SIGILL | uint64_t(1) << SIGBUS | uint64_t(1) << SIGFPE | uint64_t(1) << SIGSEGV;
std::atomic<uint64_t> raised_signals{0};
std::atomic<int> event_fd{-1};
// The dispositions before the program's first change, by signal number.
struct sigaction before_program[64];
std::atomic<uint64_t> changed_signals{0};
// The machine's own faults come by the fault signals, so the tool's handler
// keeps them: the program's dispositions of them are kept here, and applied
// where one is sent.
std::atomic<uint64_t> watched_faults{0};
std::atomic<uint64_t> ignored_faults{0};

bool fault_signal(int number) { return number > 0 && number < 64 && ((fault_signals >> number) & 1) != 0; }

void on_watched(int number) {
  raised_signals.fetch_or(uint64_t(1) << number);
  int fd = event_fd.load();
  if (fd >= 0) {
    uint64_t one = 1;
    ssize_t ignored = ::write(fd, &one, sizeof one);
    (void)ignored;
  }
}

int64_t changed_to(int number, void (*handler)(int)) {
  if (fault_signal(number)) {
    const uint64_t bit = uint64_t(1) << number;
    if (handler == on_watched)
      watched_faults.fetch_or(bit);
    else
      watched_faults.fetch_and(~bit);
    if (handler == SIG_IGN)
      ignored_faults.fetch_or(bit);
    else
      ignored_faults.fetch_and(~bit);
    return 0;
  }
  struct sigaction sa{};
  sa.sa_handler = handler;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  uint64_t bit = uint64_t(1) << number;
  struct sigaction old{};
  if (::sigaction(number, &sa, &old) != 0) return -int64_t(errno);
  if ((changed_signals.fetch_or(bit) & bit) == 0) before_program[number] = old;
  return 0;
}

// Noted when watched, nothing when ignored, and otherwise the default
// action, as the system gives it: the signal is raised again with the
// default in place (in a handler it waits until the handler returns).
void take_sent(int sig) {
  const uint64_t bit = uint64_t(1) << sig;
  if ((watched_faults.load() & bit) != 0) {
    on_watched(sig);
    return;
  }
  if ((ignored_faults.load() & bit) != 0) return;
  struct sigaction fall{};
  fall.sa_handler = SIG_DFL;
  sigemptyset(&fall.sa_mask);
  ::sigaction(sig, &fall, nullptr);
  ::raise(sig);
}

}  // namespace

bool signal_known(int number) {
  for (int known : known_signals)
    if (known == number) return true;
  return false;
}

int64_t signal_watch(int number) { return changed_to(number, on_watched); }
int64_t signal_ignore(int number) { return changed_to(number, SIG_IGN); }
int64_t signal_restore(int number) { return changed_to(number, SIG_DFL); }
// A fault signal the program raises is taken here, so that whichever
// handler holds it (a sanitizer's) the program's disposition decides.
int64_t signal_raise(int number) {
  if (fault_signal(number)) {
    take_sent(number);
    return 0;
  }
  return ::raise(number) == 0 ? 0 : -int64_t(errno);
}

void signal_put_back(int number) {
  uint64_t bit = uint64_t(1) << number;
  if (fault_signal(number)) {
    watched_faults.fetch_and(~bit);
    ignored_faults.fetch_and(~bit);
    return;
  }
  if ((changed_signals.fetch_and(~bit) & bit) == 0) return;
  ::sigaction(number, &before_program[number], nullptr);
}

uint64_t signals_taken() { return raised_signals.exchange(0); }
bool signals_waiting() { return raised_signals.load(std::memory_order_relaxed) != 0; }

int64_t signal_event() {
  int fd = event_fd.load();
  if (fd >= 0) return fd;
  int made = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (made < 0) return -int64_t(errno);
  int expected = -1;
  if (!event_fd.compare_exchange_strong(expected, made)) {
    ::close(made);
    return expected;
  }
  return made;
}

void signal_event_reset() {
  int fd = event_fd.load();
  if (fd < 0) return;
  uint64_t count;
  while (::read(fd, &count, sizeof count) > 0) {
  }
}

void install_fault_handlers() {
  ignore_broken_pipe();
#ifndef QUOREL_SANITIZED
  // A sanitizer's own handlers report a fault with its stack, so they stay
  // (and files are read rather than mapped).
  install_handlers(std::array{SIGSEGV, SIGBUS, SIGFPE, SIGILL});
  handlers_installed.store(true);
#endif
}

namespace {

constexpr int caught_signals[] = {SIGSEGV, SIGBUS};
struct sigaction before_catching[std::size(caught_signals)];

// Where the tool's own handlers are not in place (a sanitizer's are, or a
// test's process has none), faults the catch does not take go on to the
// handler there was before, or end the process as they would have.
void on_fault_uncaught(int sig, siginfo_t* info, void* context) {
  catch_fault(sig, info, context);
  const struct sigaction& before = before_catching[sig == SIGSEGV ? 0 : 1];
  if ((before.sa_flags & SA_SIGINFO) != 0) {
    before.sa_sigaction(sig, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(sig);
  } else {
    // The faulting instruction runs again and the default ends the process.
    struct sigaction fall{};
    fall.sa_handler = SIG_DFL;
    sigemptyset(&fall.sa_mask);
    ::sigaction(sig, &fall, nullptr);
  }
}

void ready_to_catch() {
  static const bool ready = [] {
#ifndef QUOREL_SANITIZED
    if (handlers_installed.load()) return true;
#endif
    for (size_t k = 0; k < std::size(caught_signals); ++k) {
      struct sigaction sa{};
      sa.sa_sigaction = on_fault_uncaught;
      sa.sa_flags = SA_ONSTACK | SA_SIGINFO;
      sigemptyset(&sa.sa_mask);
      ::sigaction(caught_signals[k], &sa, &before_catching[k]);
    }
    return true;
  }();
  static_cast<void>(ready);
}

}  // namespace

bool run_catching_faults(void (*body)(void*), void* context, memory_fault& fault) {
  ready_to_catch();
  fault_catch c;
  c.fault = &fault;
  c.outer = innermost_catch;
  if (::sigsetjmp(c.jump, 0) != 0) {
    innermost_catch = c.outer;
    // The handler ran with the fault signals blocked and never returned.
    sigset_t faults;
    sigemptyset(&faults);
    for (int sig : caught_signals) sigaddset(&faults, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    return false;
  }
  innermost_catch = &c;
  body(context);
  innermost_catch = c.outer;
  return true;
}

bool catch_faults(bool on) {
  fault_catch* c = innermost_catch;
  if (c == nullptr) return false;
  const bool was = c->on != 0;
  c->on = on ? 1 : 0;
  return was;
}

namespace {
// Set only in a process this executable started again: the value the
// allocator's settings had before ("-" when they were not set), put back
// at once.
constexpr const char* restarted_name = "QUOREL_RESTARTED";
constexpr const char* tunables_name = "GLIBC_TUNABLES";
constexpr std::string_view large_pages_setting = "glibc.malloc.hugetlb=";
constexpr const char* large_pages_tunable = "glibc.malloc.hugetlb=1";

bool large_pages_available() {
  std::optional<std::string> mode = read_file_prefix("/sys/kernel/mm/transparent_hugepage/enabled", 256);
  return mode && mode->find('[') != std::string::npos && mode->find("[never]") == std::string::npos;
}

// Whether the allocator was started asking for large pages for its heaps:
// by the restart, or by the user's own setting.
bool heaps_ask_for_large_pages = false;

bool sets_large_page_heaps(std::string_view tunables) {
  const size_t at = tunables.find(large_pages_setting);
  if (at == std::string_view::npos) return false;
  const std::string_view value = tunables.substr(at + large_pages_setting.size());
  return value.starts_with('1') && (value.size() == 1 || value[1] == ':');
}

// The main heap starts off a large-page boundary and ends close to where it
// has been used, and the pages of a stretch that is not a whole large page
// of the heap come in small, a fault each: a job's first blocks would lie
// there. One block, kept and never touched past its header, takes the
// heap's free top up to a large-page boundary past the heap's end, so that
// the heap grows by the allocator's pad and the blocks after it start on
// large pages. A top larger than a large page is left as it is, and so is
// a heap whose pages the allocator does not ask to be large.
void skip_small_page_head() {
#ifndef QUOREL_SANITIZED
  static void* head = nullptr;
  if (head != nullptr || !heaps_ask_for_large_pages) return;
  constexpr uintptr_t header = 2 * sizeof(size_t);
  const uintptr_t end = reinterpret_cast<uintptr_t>(::sbrk(0));
  const uintptr_t free_top = ::mallinfo2().keepcost;
  if (end == uintptr_t(-1) || free_top >= large_page || free_top > end) return;
  const uintptr_t top = end - free_top;  // where the heap's free top begins
  const uintptr_t boundary = (end + header + large_page - 1) & ~(large_page - 1);
  const uintptr_t size = boundary - top - header;
  // Blocks this large are otherwise mapped of their own; this one has to be
  // the heap's. The caller sets the threshold again.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(size + large_page));
  head = ::malloc(size);
#endif
}
}  // namespace

void map_large_blocks() {
  // Heaps grow 16 MiB at a time, the first growth here already.
  ::mallopt(M_TOP_PAD, 1 << 24);
  skip_small_page_head();
  // A fixed threshold also keeps the allocator from raising it as blocks
  // are freed, which would move later large blocks onto the heap.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(large_page));
  // Memory freed inside the heaps stays there for the next blocks: handing
  // it back and taking it again costs a system call each way, and each such
  // call stalls every thread touching fresh memory meanwhile.
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // Every thread takes its blocks from the one main heap, which grows in
  // large steps backed by large pages; `heaps_per_thread` gives a job on
  // several threads more.
  ::mallopt(M_ARENA_MAX, 1);
}

void heaps_per_thread(uint32_t threads) {
  // One heap shared by the reading threads had them all waiting on its
  // lock, which is held while fresh large pages are cleared under it (a
  // heap's first touch of a page happens inside the allocator).
  ::mallopt(M_ARENA_MAX, static_cast<int>(std::clamp<uint32_t>(threads, 1, 64)));
  // A thread's heap is asked for large pages only over the size it is made
  // with, the pad included, and grows past it a small page at a time: with
  // this pad it is made as large as such a heap can be (64 MiB), all of it
  // on large pages.
  if (threads > 1) ::mallopt(M_TOP_PAD, 1 << 26);
}

void restart_with_large_page_heaps(std::span<const std::string_view> words) {
  if (const char* before = ::getenv(restarted_name)) {
    std::string was = before;
    // Any other value is the user's own: it stays, and so does everything
    // else, since a restart would lose it.
    if (was != "-" && !was.starts_with('=')) return;
    heaps_ask_for_large_pages = true;
    ::unsetenv(restarted_name);
    if (was.starts_with('=')) {
      ::setenv(tunables_name, was.c_str() + 1, 1);
    } else {
      ::unsetenv(tunables_name);
    }
    return;
  }
#ifndef QUOREL_SANITIZED
  const char* preload = ::getenv("LD_PRELOAD");
  if (preload != nullptr && *preload != 0) return;
  const char* tunables = ::getenv(tunables_name);
  std::string now = tunables ? tunables : "";
  if (now.find(large_pages_setting) != std::string::npos) {  // the user's own choice stands
    heaps_ask_for_large_pages = sets_large_page_heaps(now) && large_pages_available();
    return;
  }
  if (!large_pages_available()) return;

  std::string added = std::string(tunables_name) + "=" + now + (now.empty() ? "" : ":") + large_pages_tunable;
  std::string marker = std::string(restarted_name) + "=" + (tunables ? "=" + now : std::string("-"));
  std::vector<char*> env;
  for (char** e = ::environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with(std::string(tunables_name) + "=")) continue;
    env.push_back(*e);
  }
  env.push_back(added.data());
  env.push_back(marker.data());
  env.push_back(nullptr);
  std::string self = executable_path();
  std::vector<std::string> texts;
  texts.reserve(words.size() + 1);
  texts.emplace_back(self.empty() ? "quorel" : self);
  for (std::string_view w : words) texts.emplace_back(w);
  std::vector<char*> argv;
  for (std::string& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  ::execve("/proc/self/exe", argv.data(), env.data());
  // Not started again: this process goes on as it is.
#else
  (void)words;
#endif
}

void give_back_free_pages() { ::malloc_trim(0); }

void keep_freed_blocks() {
  // 32 MiB is the largest threshold the allocator takes.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

void exit_process(int code) {
#ifdef QUOREL_SANITIZED
  // _exit skips the leak checker's exit hook, so it runs here (and ends the
  // process itself when it finds a leak).
  if (__lsan_do_leak_check) __lsan_do_leak_check();
#endif
  ::_exit(code);
}

void out_of_memory() {
  static const char text[] = "quorel: the tool ran out of memory\n";
  write_all(2, text, sizeof text - 1);
  ::_exit(1);
}

}  // namespace platform
