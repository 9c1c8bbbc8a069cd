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
  if (auto* a = std::get_if<check_args>(&parsed)) return static_cast<int>(work(job_of(*a)));
  if (auto* a = std::get_if<run_args>(&parsed)) return static_cast<int>(work(job_of(*a)));
  return static_cast<int>(work(job_of(std::get<build_args>(parsed))));
}

}  // namespace entry
