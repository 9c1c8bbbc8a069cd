#!/usr/bin/env bash
# Whether two builds of the tool give the same bytes: for the program of
# every end-to-end case run by `run` and every benchmark program, the
# executables and debug files `build` writes for Linux and for Windows at
# -O0, -O1 and -O2, with and without --checks and -g, and the listings of
# `check --ir --bytecode` for each target and level, for the machine and of
# `--checks-report`, each with what the command printed and its exit code.
# Meant for a change that should alter no output, run by hand with the tool
# built before it and the tool built after; not a CTest test.
#
# Each tool runs from one and the same folder, beside links to its own
# toolchain folders, since the paths of the files it reads end up in what
# it writes. The outputs that differ are named, the first 40 of them.
#
# usage: same_outputs.sh OLD_QUOREL NEW_QUOREL E2E_DIR BENCH_DIR...
set -u
old=$(readlink -f "$1")
new=$(readlink -f "$2")
shift 2
# differential_each.sh takes the tool first; the tools are placed below.
source "$(dirname "$0")/differential_each.sh" "$old" "$@"
jobs_at_once=4

# Every output of one program with the tool at $tmp/tool, under $tree/NAME.
outputs() {
  local name=$1 dir=$2 target level checks debug
  shift 3
  local -a files
  source_files "$@"
  local work="$tmp/work/$name"
  one() {
    local label=$1
    shift
    rm -rf "$work"
    mkdir -p "$work" "$tree/$name"
    local -a words=()
    for word in "$@"; do [ "$word" = OUT ] && word=$work/program; words+=("$word"); done
    (cd "$dir" && exec "$tmp/tool/quorel" "${words[@]}") </dev/null >"$work/said" 2>&1
    echo "exit $?" >>"$work/said"
    mv "$work" "$tree/$name/$label"
  }
  for target in linux-x86_64 windows-x86_64; do
    for level in 0 1 2; do
      for checks in "" --checks; do
        for debug in "" -g; do
          one "build.$target.O$level$checks$debug" build "${files[@]}" --target $target -O $level $checks $debug -o OUT
        done
        one "check.$target.O$level$checks" check --ir --bytecode --target $target -O $level $checks "${files[@]}"
      done
    done
    one "report.$target" check --checks-report --target $target "${files[@]}"
  done
  one check.machine check --ir --bytecode "${files[@]}"
}

# Every output of every program with one tool, into TREE.
# usage: all_outputs TOOL TREE
all_outputs() {
  local tool=$1 folder
  tree=$2
  rm -rf "$tmp/tool"
  mkdir -p "$tmp/tool" "$tree"
  cp "$tool" "$tmp/tool/quorel"
  for folder in core runtime system std; do
    [ -e "$(dirname "$tool")/$folder" ] && ln -s "$(readlink -f "$(dirname "$tool")/$folder")" "$tmp/tool/$folder"
  done
  in_turn() {
    while [ "$(jobs -rp | wc -l)" -ge $jobs_at_once ]; do wait -n || true; done
    outputs "$@" &
  }
  each_program in_turn
  wait
}

all_outputs "$old" "$tmp/old"
all_outputs "$new" "$tmp/new"
compared=$(find "$tmp/old" -type f | wc -l)
if ! diff -r -q "$tmp/old" "$tmp/new" >"$tmp/differences"; then
  sed "s#$tmp/##g" "$tmp/differences" | head -n 40
  fail=1
fi
echo "$compared outputs compared"
exit $fail
