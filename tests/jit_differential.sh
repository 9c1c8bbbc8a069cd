#!/usr/bin/env bash
# Runs every program of the machine's end-to-end cases four ways: with
# `--interpret`, compiling each function at its first entry (the default),
# with every function compiled before the run (QUOREL_JIT=all) and with the
# compiler switched off (QUOREL_JIT=0), and compares standard output, error
# output and exit code with the first.
# The benchmark programs run the same way with a smaller SIZE.
#
# usage: jit_differential.sh QUOREL E2E_DIR BENCH_DIR...
source "$(dirname "$0")/differential_each.sh" "$@"

# Runs the words in the folder one way; the outputs go to $tmp/NAME.*
# The redirections are the run's own, so that the shell's word on a program
# that a signal ended goes to this script's error output, not the run's.
one_way() {
  local way=$1 dir=$2
  shift 2
  local -a words=("$@") how=(-u QUOREL_JIT)
  case $way in
    interpret) words=("$1" --interpret "${@:2}") ;;
    all) how=(QUOREL_JIT=all) ;;
    off) how=(QUOREL_JIT=0) ;;
  esac
  (cd "$dir" && exec env "${how[@]}" "$exe" "${words[@]}") </dev/null >"$tmp/$way.out" 2>"$tmp/$way.err"
  echo $? >"$tmp/$way.rc"
}

four_ways() {
  local name=$1 dir=$2
  shift 2
  for way in interpret first all off; do one_way $way "$dir" "$@"; done
  compared=$((compared + 1))
  for way in first all off; do same_ways "$name" interpret $way interpreted; done
}

each_program four_ways

echo "$compared programs compared"
exit $fail
