#include "entry/entry.h"

#include <string>
#include <vector>

#include "args/parse.h"
#include "entry/descriptions.h"
#include "entry/job.h"
#include "entry/lsp.h"
#include "entry/reporting.h"
#include "entry/road.h"
#include "platform/heap.h"
#include "server/child.h"

namespace entry {

bool child_process(std::span<const std::string_view> words, bool& base) {
  if (words.size() != 2 || words[0] != "lsp") return false;
  if (words[1] == "--base") {
    base = true;
    return true;
  }
  if (words[1] == "--worker") {
    base = false;
    return true;
  }
  return false;
}

namespace {
// Whether a job's own files are large enough that backing the memory it
// fills with large pages saves more than starting the tool again costs:
// about 16 bytes of tables are made per byte of source.
bool fills_much_memory(const job& j) {
  constexpr uint64_t large_sources = uint64_t(1) << 20;
  uint64_t total = 0;
  for (std::string_view f : j.files) {
    total += ::platform::file_size(std::string(f)).value_or(0);
    if (total >= large_sources) return true;
  }
  return false;
}
}  // namespace

int enter(std::span<const std::string_view> words) {
  bool base = false;
  if (child_process(words, base)) {
    ::platform::keep_freed_blocks();
    return lsp::serve_process(base);
  }
  // The command words read; the parsed record's views point into `words`.
  static std::vector<std::string_view> path;
  static commands parsed = args::parse_or_exit<commands>(program, words, path);
  if (auto* a = std::get_if<lsp_args>(&parsed)) {
    ::platform::keep_freed_blocks();
    return serve_lsp(*a);
  }
  job j;
  if (auto* a = std::get_if<check_args>(&parsed)) {
    j = job_of(*a);
  } else if (auto* r = std::get_if<run_args>(&parsed)) {
    j = job_of(*r);
  } else {
    j = job_of(std::get<build_args>(parsed));
  }
  // Before the job reads anything.
  if (fills_much_memory(j)) ::platform::restart_with_large_page_heaps(words);
  return static_cast<int>(work(j));
}

}  // namespace entry
