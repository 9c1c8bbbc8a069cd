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
#include "fuzz/scratch.h"
#include "platform/platform.h"

namespace {

// The stand-in `core` with a constant and an alias that reads it.
const std::string small_core = fuzzing::small_core +
                               "pub struct buffer<const N: u64> { pub var data: u8[N]; }\n"
                               "pub const word_bits: u64 = 64;\n"
                               "pub type bytes = u8[word_bits];\n";

struct tree {
  std::string root;
  std::string exe;
  std::string main;
};

const tree& scratch() {
  static const tree t = [] {
    tree made;
    made.root = fuzzing::scratch_folder("check", {"bin", "core"}, {{"core/core.quorel", small_core}}, {"main.quorel"});
    made.exe = made.root + "/bin/quorel";
    made.main = made.root + "/main.quorel";
    // Note lines and counts go to the standard output; only the fuzzer's own
    // report is of interest.
    int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (sink < 0 || ::dup2(sink, 1) < 0) std::abort();
    return made;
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
