#pragma once
// The command-line entry: read the words, or stop the process with the help
// page or the error.

#include <string>
#include <vector>

#include "args/error.h"
#include "args/help.h"
#include "args/read.h"

namespace args {

// What stopping on an error prints, and the exit code: the help page on the
// standard output and 0 for a help request, else the two lines on the
// error output and 2.
template <class U>
stopping stop_with(const program& p, const error& e, const reach& r) {
  stopping s;
  if (e.kind == error_kind::help_asked) {
    s.code = 0;
    s.out = help_at<U>(p, r.words, 0, program_name(p));
  } else {
    s.code = 2;
    s.err = error_lines(p, e, r);
  }
  return s;
}

// Writes what stopping prints and ends the process.
[[noreturn]] void finish(const stopping& s);

template <class U>
[[noreturn]] void stop(const program& p, const error& e, const reach& r) {
  finish(stop_with<U>(p, e, r));
}

// The parsed command line, or the process ends. The command words read are
// appended to `path`.
template <class U>
U parse_or_exit(const program& p, words w, std::vector<std::string_view>& path) {
  parsed<U> got = read_command<U>(p, w, path);
  if (!got.value) {
    reach r;
    r.words = path;
    stop<U>(p, got.failure, r);
  }
  return std::move(*got.value);
}

}  // namespace args
