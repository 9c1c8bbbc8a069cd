#pragma once
// What `check`, `run` and `build` ask of the compile road. The job owns
// nothing: its texts and lists are views into the parsed command line,
// which lives until the process ends.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "entry/options.h"

namespace entry {

// The system the tool itself runs on.
inline constexpr std::string_view host_system = "linux";

struct job {
  bool runs = false;
  bool builds = false;
  bool lowers = false;
  bool prints = false;
  bool codes = false;
  bool all = false;
  bool verify = false;
  bool checks = false;
  bool overflows = false;
  bool interpret = false;
  bool checks_off = false;
  bool opposed = false;
  bool reports = false;
  bool contracts_off = false;
  bool debug = false;
  bool native = false;
  std::string_view system;
  uint32_t level = 0;
  uint32_t inline_limit = 0;
  uint32_t threads = 0;
  std::string_view only;
  std::span<const std::string_view> libraries;
  std::string_view deps;
  std::string_view output;
  std::span<const std::string_view> files;
  std::span<const std::string_view> given;
  std::span<const std::string_view> icons;
  std::string_view title;
  std::string_view semv;
  bool windowed = false;
};

// The target system word: "linux", "windows", or the host's when none is given.
std::string_view system_of(std::optional<platform> target);

// Whether contracts are left out: as `--contracts` says, else `otherwise`.
bool contracts_left_out(std::optional<contracting> contracts, bool otherwise);

// The thread count: a value other than 0 unchanged; for 0 the processors
// the process may use, at most 8 and at least 1.
uint32_t threads_of(uint32_t value);
uint32_t threads_of(uint32_t value, unsigned processors);

job job_of(const check_args& a);
job job_of(const run_args& a);
job job_of(const build_args& a);

}  // namespace entry
