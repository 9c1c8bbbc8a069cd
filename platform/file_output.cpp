#include "platform/file_output.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

namespace {

write_error error_of(int number) {
  switch (number) {
    case ENOENT:
    case ENOTDIR: return write_error::not_found;
    case EACCES:
    case EPERM: return write_error::permission_denied;
    case ENAMETOOLONG: return write_error::name_too_long;
    case ELOOP: return write_error::link_loop;
    case EISDIR:
    case ENXIO:
    case ENODEV: return write_error::not_a_file;
    case EROFS: return write_error::read_only;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return write_error::no_space;
    default: return write_error::write_failed;
  }
}

// While one lives, a write past the file-size limit fails with EFBIG rather
// than ending the process by SIGXFSZ. Only the tool's own writes see it: a
// program that `run` runs keeps the disposition an executable would have.
class size_limit_told {
 public:
  size_limit_told() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    kept_ = ::sigaction(SIGXFSZ, &ignore, &before_) == 0;
  }
  ~size_limit_told() {
    if (kept_) ::sigaction(SIGXFSZ, &before_, nullptr);
  }
  size_limit_told(const size_limit_told&) = delete;
  size_limit_told& operator=(const size_limit_told&) = delete;

 private:
  struct sigaction before_ {};
  bool kept_ = false;
};

// The path with the links at its end followed: where the file a write
// replaces is, or where a new one is made when nothing is there.
write_error follow_links(const std::string& path, std::string& out) {
  std::string at = path;
  for (int hops = 0; hops <= 40; hops++) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return error_of(errno);
      // A missing folder on the way is told when the file is made.
      out = std::move(at);
      return write_error::none;
    }
    if (!S_ISLNK(st.st_mode)) {
      out = std::move(at);
      return write_error::none;
    }
    char target[4096];
    const ssize_t n = ::readlink(at.c_str(), target, sizeof target);
    if (n < 0) return error_of(errno);
    if (n == 0) return write_error::not_found;
    if (static_cast<size_t>(n) >= sizeof target) return write_error::name_too_long;
    const std::string_view to(target, static_cast<size_t>(n));
    const size_t slash = at.rfind('/');
    if (to.front() == '/' || slash == std::string::npos) {
      at.assign(to);
    } else {
      at.resize(slash + 1);
      at += to;
    }
  }
  return write_error::link_loop;
}

uint64_t random_word() {
  uint64_t word = 0;
  if (::getrandom(&word, sizeof word, GRND_NONBLOCK) == sizeof word) return word;
  // No entropy yet: O_EXCL still keeps the name from being taken over.
  return now_ns() * 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(::getpid()) << 32 ^
         reinterpret_cast<uintptr_t>(&word);
}

// Makes a new file beside `path` under a name not yet there: the
// descriptor, or -1 with the file's name left empty.
int make_beside(const std::string& path, std::string& temp, int& failure) {
  const size_t slash = path.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  // The name stays within what a folder takes whatever the file's own.
  const std::string stem = path.substr(0, base) + "." + path.substr(base, std::min<size_t>(path.size() - base, 200)) + ".";
  for (int tries = 0; tries < 16; tries++) {
    static constexpr char hex[] = "0123456789abcdef";
    temp = stem;
    uint64_t word = random_word();
    for (int i = 0; i < 16; i++, word >>= 4) temp += hex[word & 15];
    int fd;
    do fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    failure = errno;
    if (failure != EEXIST) break;
  }
  temp.clear();
  return -1;
}

bool is_kept(const struct stat& st, std::span<const file_identity> kept) {
  const file_identity id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return std::find(kept.begin(), kept.end(), id) != kept.end();
}

}  // namespace

std::string_view name_of(write_error e) {
  switch (e) {
    case write_error::none: return "none";
    case write_error::not_found: return "not_found";
    case write_error::permission_denied: return "permission_denied";
    case write_error::name_too_long: return "name_too_long";
    case write_error::link_loop: return "link_loop";
    case write_error::not_a_file: return "not_a_file";
    case write_error::read_only: return "read_only";
    case write_error::no_space: return "no_space";
    case write_error::source_file: return "source_file";
    case write_error::write_failed: return "write_failed";
  }
  return "write_failed";
}

write_error open_output(const std::string& path, std::optional<uint32_t> mode, std::span<const file_identity> kept,
                        file_output& out) {
  out = {};
  if (path.empty() || path.find('\0') != std::string::npos) return write_error::not_found;
  // What the path names, links followed by the system: a link such as
  // /dev/stdout reaches a pipe that no name of its own would.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (is_kept(st, kept)) return write_error::source_file;
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
      out.path = path;
      out.open = true;
      return write_error::none;
    }
    if (!S_ISREG(st.st_mode)) return write_error::not_a_file;
  } else if (errno != ENOENT) {
    return error_of(errno);
  }
  if (write_error e = follow_links(path, out.path); e != write_error::none) return e;

  int failure = 0;
  out.fd = make_beside(out.path, out.temp, failure);
  if (out.fd < 0) return error_of(failure);
  out.mode = mode;
  out.open = true;
  return write_error::none;
}

write_error append_output(file_output& out, std::string_view bytes) {
  if (!out.open) return write_error::write_failed;
  if (out.fd < 0) {
    out.held.append(bytes);
    return write_error::none;
  }
  bool ok;
  {
    const size_limit_told told;
    ok = write_all(out.fd, bytes.data(), bytes.size());
  }
  if (ok) return write_error::none;
  const write_error e = error_of(errno);
  abandon_output(out);
  return e;
}

write_error patch_output(file_output& out, uint64_t at, std::string_view bytes) {
  if (!out.open) return write_error::write_failed;
  if (out.fd < 0) {
    if (at > out.held.size() || bytes.size() > out.held.size() - at) return write_error::write_failed;
    out.held.replace(at, bytes.size(), bytes);
    return write_error::none;
  }
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::pwrite(out.fd, bytes.data() + done, bytes.size() - done, off_t(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const write_error e = n < 0 ? error_of(errno) : write_error::write_failed;
      abandon_output(out);
      return e;
    }
    done += size_t(n);
  }
  return write_error::none;
}

write_error close_output(file_output& out) {
  if (!out.open) return write_error::write_failed;
  out.open = false;
  if (out.fd < 0) return write_error::none;
  // The bits are set after the bytes, so a read-only mode does not stop
  // the write; and on this file alone, never on what the path names now.
  bool ok = true;
  int failure = 0;
  if (out.mode && ::fchmod(out.fd, static_cast<mode_t>(*out.mode & 07777)) != 0) {
    ok = false;
    failure = errno;
  }
  // A failed close can mean bytes that never reached the disk.
  if (::close(out.fd) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  out.fd = -1;
  if (ok) return write_error::none;
  abandon_output(out);
  return error_of(failure);
}

write_error begin_output(const std::string& path, std::string_view bytes, std::optional<uint32_t> mode,
                         std::span<const file_identity> kept, file_output& out) {
  if (write_error e = open_output(path, mode, kept, out); e != write_error::none) return e;
  if (write_error e = append_output(out, bytes); e != write_error::none) return e;
  return close_output(out);
}

write_error put_in_place(file_output& out) {
  if (!out.temp.empty()) {
    if (::rename(out.temp.c_str(), out.path.c_str()) == 0) {
      out.temp.clear();
      return write_error::none;
    }
    const write_error e = error_of(errno);
    abandon_output(out);
    return e;
  }
  int fd;
  do fd = ::open(out.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return error_of(errno);
  // Something else may have taken the name since: only a device or a pipe
  // is written in place, where no old bytes can stay past the new ones.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    ::close(fd);
    return write_error::not_a_file;
  }
  bool ok;
  int failure = 0;
  {
    const size_limit_told told;
    ok = write_all(fd, out.held.data(), out.held.size());
  }
  if (!ok) failure = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  out.held.clear();
  return ok ? write_error::none : error_of(failure);
}

void abandon_output(file_output& out) {
  out.open = false;
  if (out.fd >= 0) ::close(out.fd);
  out.fd = -1;
  if (!out.temp.empty()) ::unlink(out.temp.c_str());
  out.temp.clear();
  out.held.clear();
}

write_error replace_file(const std::string& path, std::string_view bytes, std::optional<uint32_t> mode,
                         std::span<const file_identity> kept) {
  file_output out;
  if (write_error e = begin_output(path, bytes, mode, kept, out); e != write_error::none) return e;
  return put_in_place(out);
}

}  // namespace platform
