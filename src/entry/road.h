#pragma once
// The compile road of `check`, `run` and `build`: the toolchain folders and
// libraries, the reading of the program in waves with its notes, the check,
// the statistics of `check`, and what each command does after.

#include <cstdint>
#include <string>
#include <string_view>

#include "entry/job.h"

namespace entry {

// Runs the road for the running executable and answers the exit code. Once
// per process, which ends after it: the road's memory is not freed.
int64_t work(const job& j);

// The same with the toolchain folders looked for beside `exe` or above it.
int64_t work_from(const job& j, std::string_view exe);

// The output path of a build: for Windows, ".exe" is added to a path whose
// last component has no extension; other paths stay as they are.
std::string output_path(std::string_view output, bool builds, std::string_view system);

}  // namespace entry
