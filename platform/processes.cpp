// Child processes and pipes of the host layer.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/platform.h"

namespace platform {

namespace {

// Closes every descriptor from `from` to `to`, both included, in the child
// between fork and exec (system calls only).
void close_between(unsigned from, unsigned to) {
  if (from > to) return;
  if (::syscall(SYS_close_range, from, to, 0) == 0) return;
  long most = ::sysconf(_SC_OPEN_MAX);
  if (most < 0 || most > 65536) most = 65536;
  for (unsigned fd = from; fd <= to && fd < static_cast<unsigned>(most); fd++) ::close(static_cast<int>(fd));
}

// Moves a descriptor the child must keep above the standard three, so that
// putting one end in place cannot overwrite the other.
int above_standard(int fd) { return fd < 3 ? ::fcntl(fd, F_DUPFD, 3) : fd; }

[[noreturn]] void fail_child(int report) {
  int error = errno;
  ssize_t ignored = ::write(report, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

bool make_pipe(int& read_end, int& write_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  read_end = ends[0];
  write_end = ends[1];
  return true;
}

bool widen_pipe(int fd, size_t bytes) {
  if (bytes > static_cast<size_t>(INT32_MAX)) return false;
  return ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes)) >= static_cast<int>(bytes);
}

void close_descriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

int duplicate_descriptor(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

bool write_to_null(int fd) {
  int null_fd;
  do null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  while (null_fd < 0 && errno == EINTR);
  if (null_fd < 0) return false;
  bool done = ::dup2(null_fd, fd) == fd;
  if (null_fd != fd) ::close(null_fd);
  return done;
}

int64_t start_child(const std::string& program, std::span<const std::string> words, int input, int output) {
  // Everything the child needs is made before the fork: after it, only
  // system calls run until exec.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  // Tells the parent why exec failed; closed by a successful exec.
  int report_read, report_write;
  if (!make_pipe(report_read, report_write)) return 0;
  const pid_t parent = ::getpid();
  pid_t child = ::fork();
  if (child < 0) {
    ::close(report_read);
    ::close(report_write);
    return 0;
  }
  if (child == 0) {
    // No child outlives the server, even one killed without warning.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_child(report_write);
    if (::getppid() != parent) ::_exit(1);
    int in = above_standard(input), out = above_standard(output);
    if (in < 0 || out < 0 || ::dup2(in, 0) != 0 || ::dup2(out, 1) != 1) fail_child(report_write);
    int report = above_standard(report_write);
    if (report < 3) fail_child(report_write);
    // Only the standard three and the report pipe reach exec; the report
    // pipe is closed on exec.
    unsigned kept = static_cast<unsigned>(report);
    close_between(3, kept - 1);
    close_between(kept + 1, ~0u);
    ::fcntl(report, F_SETFD, FD_CLOEXEC);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(program.c_str(), argv.data());
    fail_child(report);
  }
  ::close(report_write);
  int error = 0;
  ssize_t n;
  do n = ::read(report_read, &error, sizeof error);
  while (n < 0 && errno == EINTR);
  ::close(report_read);
  if (n != 0) {
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
  }
  return child;
}

bool wait_child(int64_t process, int64_t timeout_ms, uint32_t& code) {
  const pid_t pid = static_cast<pid_t>(process);
  const uint64_t until = timeout_ms < 0 ? 0 : now_ns() + static_cast<uint64_t>(timeout_ms) * 1000000ull;
  uint32_t step = 0;
  for (;;) {
    int status = 0;
    pid_t got = ::waitpid(pid, &status, timeout_ms < 0 ? 0 : WNOHANG);
    if (got == pid) {
      if (WIFEXITED(status)) code = static_cast<uint32_t>(WEXITSTATUS(status));
      else if (WIFSIGNALED(status)) code = 128u + static_cast<uint32_t>(WTERMSIG(status));
      return true;
    }
    if (got < 0 && errno != EINTR) return false;
    if (got == 0) {
      uint64_t now = now_ns();
      if (now >= until) return false;
      // Short steps first, so that a child that is ending is noticed soon.
      uint64_t left_ms = (until - now + 999999) / 1000000;
      sleep_ms(static_cast<uint32_t>(left_ms < step ? left_ms : step));
      if (step < 10) step++;
    }
  }
}

void kill_child(int64_t process) {
  const pid_t pid = static_cast<pid_t>(process);
  ::kill(pid, SIGKILL);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace platform
