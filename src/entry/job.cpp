/*
 * Turns the parsed options of `check`, `run` and `build` into one job, so that the code carrying
 * it out need not know which command asked. The three job_of overloads settle defaults and
 * conflicts between options through the small helpers above them. What a command does not set
 * keeps the default in `job`.
 */
#include "entry/job.h"

#include <algorithm>

#include "platform/platform.h"

namespace entry {

std::string_view system_of(std::optional<platform> target) {
  if (!target) return host_system;
  switch (*target) {
    case platform::linux:
      return "linux";
    case platform::windows:
      return "windows";
  }
  // Reached only by a value that is none of the enumerators.
  return host_system;
}

bool contracts_left_out(std::optional<contracting> contracts, bool otherwise) {
  if (!contracts) return otherwise;
  return *contracts == contracting::off;
}

// An explicit count is not capped, so 32 stays 32. For 0, 16 processors give 8, 6 give 6, and an
// unknown count of 0 gives 1.
uint32_t threads_of(uint32_t value, unsigned processors) {
  if (value != 0) return value;
  return std::clamp(processors, 1u, 8u);
}

uint32_t threads_of(uint32_t value) {
  if (value != 0) return value;
  return threads_of(0, ::platform::processor_count());
}

namespace {
// The spans point into the record's vectors, so the record must outlive the job; a temporary
// record would leave them dangling.
void read_common(job& j, const reading_args& reading) {
  j.libraries = reading.libraries;
  j.deps = reading.deps;
}
}  // namespace

job job_of(const check_args& a) {
  job j;
  j.lowers = a.lower || a.ir || a.bytecode || a.checks_report;
  j.prints = a.ir;
  j.codes = a.bytecode;
  j.all = a.all;
  j.verify = a.verify;
  j.overflows = a.checks;
  // The first match decides. With none of the three options checks_off keeps its default, false,
  // and the code is lowered checked.
  if (a.checks_report) {
    j.checks_off = false;
  } else if (a.fast) {
    j.checks_off = true;
  } else if (a.target) {
    j.checks_off = !a.checks;
  }
  j.opposed = a.checks && a.fast;
  j.reports = a.checks_report;
  // Must follow the choice above, since contracts go with the checks when `--contracts` is not
  // given.
  j.contracts_off = contracts_left_out(a.contracts, j.checks_off);
  j.native = a.target.has_value();
  j.system = system_of(a.target);
  j.level = static_cast<uint32_t>(a.optimize);
  j.inline_limit = a.inline_limit;
  j.threads = threads_of(a.threads);
  j.only = a.only;
  read_common(j, a.reading);
  j.files = a.files;
  return j;
}

job job_of(const run_args& a) {
  job j;
  j.runs = true;
  j.verify = a.verify;
  j.checks = a.checks;
  j.overflows = a.checks;
  j.interpret = a.interpret;
  j.checks_off = a.fast;
  j.opposed = a.checks && a.fast;
  j.contracts_off = contracts_left_out(a.contracts, j.checks_off);
  j.system = host_system;
  j.level = static_cast<uint32_t>(a.optimizing.optimize);
  j.inline_limit = a.optimizing.inline_limit;
  j.threads = threads_of(a.threads);
  read_common(j, a.reading);
  j.files = a.files;
  j.given = a.arguments;
  return j;
}

job job_of(const build_args& a) {
  job j;
  j.builds = true;
  j.verify = a.verify;
  j.overflows = a.checks;
  // Without `--checks` this also leaves the contracts out, unless `--contracts on` keeps them.
  j.checks_off = !a.checks;
  j.contracts_off = contracts_left_out(a.contracts, j.checks_off);
  j.debug = a.debug;
  j.native = true;
  j.system = system_of(a.target);
  j.level = static_cast<uint32_t>(a.optimizing.optimize);
  j.inline_limit = a.optimizing.inline_limit;
  j.threads = threads_of(a.threads);
  read_common(j, a.reading);
  j.output = a.output;
  j.files = a.files;
  j.icons = a.icon;
  j.title = a.title;
  j.semv = a.semv;
  j.windowed = a.windowed;
  return j;
}

}  // namespace entry
