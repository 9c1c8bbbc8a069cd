#!/usr/bin/env bash
# Runs the cases of a folder with the address space cut (`ulimit -v`, in
# KiB, from the case's file `limit`), each through run_e2e.sh: compiling
# functions at their first entry, compiling every function before the run
# and with the compiler off (once only with `--checks`, which keeps it off),
# all expected to give the case's outputs. A program that runs out of
# memory meets its "Out of memory." halt in every way.
#
# usage: memory_limit.sh QUOREL CASES_DIR
set -u
exe=$1
cases=$2
here=$(cd "$(dirname "$0")" && pwd)
fail=0
for case_dir in "$cases"/*/; do
  name=$(basename "$case_dir")
  limit=$(tr -d '[:space:]' <"$case_dir/limit")
  ways=(first all 0)
  grep -qx -- --checks "$case_dir/args" && ways=(first)
  for jit in "${ways[@]}"; do
    if [ "$jit" = first ]; then how=(-u QUOREL_JIT); else how=("QUOREL_JIT=$jit"); fi
    if ! out=$(ulimit -v "$limit" && env "${how[@]}" bash "$here/run_e2e.sh" "$exe" "$case_dir" 2>&1); then
      echo "$name, QUOREL_JIT=$jit:"
      echo "$out"
      fail=1
    fi
  done
done
exit $fail
