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

# What these executables do differently from the machine, besides what
# every build does (built_ways.sh).
declare -A left_out=(
  [run_c_callback_wild_pointer]="the machine guards its heap; an executable's wild access is the system's fault"
  [run_c_libc]="its C functions are found in the process itself, and an executable finds them only in a library its file names (build_c_function_without_library)"
  [run_c_missing]="its C functions are found in the process itself, and an executable finds them only in a library its file names (build_c_function_without_library)"
  [run_c_missing_library]="the system's loader refuses an executable whose library is missing before the program starts"
  [run_print_numbers]="it prints what the machine answers to system calls"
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
