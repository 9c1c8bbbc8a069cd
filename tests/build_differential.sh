#!/usr/bin/env bash
# Builds every program of the machine's end-to-end cases and the benchmark
# programs into a Linux executable at -O0, -O1 and -O2, runs it with the
# case's words after `--`, and compares standard output, error output and
# exit code with `run` of the same program: built with --checks against
# `run --checks`, and unchecked against plain `run` where that gives no
# error. A build that stops (a program with errors) is compared by what
# the build itself said.
# The cases below are left out, each for its reason, and said so.
#
# usage: build_differential.sh QUOREL E2E_DIR BENCH_DIR...
source "$(dirname "$0")/differential_each.sh" "$@"

# What executables do differently from the machine, by design or not yet.
declare -A left_out=(
  [run_intrinsics]="it asks whether the processor has lanes, which the machine always denies"
  [run_c_callback_wild_pointer]="the machine guards its heap; an executable's wild access is the system's fault"
  [run_c_libc]="its C functions are found in the process itself, and an executable finds them only in a library its file names (build_c_function_without_library)"
  [run_c_missing]="its C functions are found in the process itself, and an executable finds them only in a library its file names (build_c_function_without_library)"
  [run_c_missing_library]="the system's loader refuses an executable whose library is missing before the program starts"
  [run_checks_bad_release]="the checked heap is the machine's"
  [run_checks_c_memory]="the checked heap is the machine's"
  [run_checks_leaks]="the checked heap is the machine's"
  [run_checks_no_leaks]="the checked heap is the machine's"
  [run_checks_partial_unmap]="the checked heap is the machine's"
  [run_checks_race_lock]="plain \`run\` of it does not end: main takes and gives the lock in a tight loop, and the machine's turns let no worker find it free"
  [run_checks_released_access]="the checked heap is the machine's"
  [run_checks_slice_bounds]="the checked heap is the machine's"
  [run_checks_texts_released]="the checked heap is the machine's"
  [run_checks_unwritten]="the checked heap is the machine's"
  [run_double_release]="the checked heap stops at the read of released memory; plain runs are compared by build_same_bad_release"
  [run_large_block_overrun]="the machine guards its heap; an executable's wild access is the system's fault"
  [run_large_block_released]="the machine guards its heap; an executable's wild access is the system's fault"
  [run_wild_copy]="the machine guards its heap; an executable's wild access is the system's fault"
  [run_wild_pointer]="the machine guards its heap; an executable's wild access is the system's fault"
  [run_print_numbers]="it prints what the machine answers to system calls"
  [run_no_main]="a program without \`main\` is a problem of the build, not a runtime error"
  [run_thread_wild_pointer]="the machine guards its heap; an executable's wild access is the system's fault"
)

source "$(dirname "$0")/built_ways.sh"

# usage: build_way WAY DIR WORDS...
build_way() {
  local way=$1 dir=$2
  shift 2
  (cd "$dir" && exec "$exe" build "$@" --output "$tmp/program") </dev/null >"$tmp/$way.out" 2>"$tmp/$way.err"
  local built=$?
  echo $built >"$tmp/$way.rc"
  if [ $built = 0 ]; then
    (cd "$dir" && exec timeout 60 "$tmp/program" "${after[@]}") </dev/null >"$tmp/$way.out" 2>"$tmp/$way.err"
    echo $? >"$tmp/$way.rc"
  fi
  cut_report "$dir" "$way"
  rm -f "$tmp/program"
}

each_program built_ways

echo "$compared programs compared"
exit $fail
