// Checks one fuzzed source file through the whole compile road of `check`,
// with a small `core` laid out once in a scratch toolchain tree: no crash,
// no hang, no sanitizer report, and an exit code of 0 or 2 only.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "entry/job.h"
#include "entry/road.h"
#include "platform/platform.h"
#include "tests/unit/entry/stand_in_core.h"

namespace {

// The tests' stand-in `core`, with a few generic declarations and a method,
// so that the checker's lookups into `core` have something to find.
const std::string small_core = std::string(entry_test::stand_in_core) +
                               "pub struct pair<A, B> { pub var first: A; pub var second: B; }\n"
                               "pub struct buffer<const N: u64> { pub var data: u8[N]; }\n"
                               "pub enum order: i8 { less = -1, same = 0, more = 1 }\n"
                               "pub const word_bits: u64 = 64;\n"
                               "pub type bytes = u8[word_bits];\n"
                               "pub def twice(n: i32): i32 { return n * 2; }\n";

struct tree {
  std::string root;
  std::string exe;
  std::string main;
};

// Never destroyed: the exit hook that removes the tree still reads it.
const tree& scratch() {
  static const tree& t = *[] {
    tree* made_at = new tree;
    tree& made = *made_at;
    char pattern[] = "/tmp/quorel-fuzz-check-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    made.root = pattern;
    made.exe = made.root + "/bin/quorel";
    made.main = made.root + "/main.quorel";
    if (!platform::make_folder(made.root + "/bin") || !platform::make_folder(made.root + "/core") ||
        !platform::write_file(made.root + "/core/core.quorel", small_core))
      std::abort();
    std::atexit([] {
      const tree& done = scratch();
      platform::remove_file(done.main);
      platform::remove_file(done.root + "/core/core.quorel");
      ::rmdir((done.root + "/core").c_str());
      ::rmdir((done.root + "/bin").c_str());
      ::rmdir(done.root.c_str());
    });
    // Note lines and counts go to the standard output; only the fuzzer's own
    // report is of interest.
    int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (sink < 0 || ::dup2(sink, 1) < 0) std::abort();
    return made_at;
  }();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tree& t = scratch();
  if (!platform::overwrite_file(t.main, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  const std::string_view files[] = {t.main};
  entry::job j;
  j.system = entry::host_system;
  j.threads = 1;
  j.files = files;
  int64_t code = entry::work_from(j, t.exe);
  if (code != 0 && code != 2) std::abort();
  return 0;
}
