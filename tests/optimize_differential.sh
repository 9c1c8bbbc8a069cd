#!/usr/bin/env bash
# Runs every program of the machine's end-to-end cases at each optimization
# level, interpreted and compiled at first entry (-O0 and -O1 both ways, -O2
# interpreted, and -O2 with inline limits of 0, the default, and 64), and
# compares standard output, error output and exit code with the unoptimized
# interpreted run. The compiled run at -O2 is the one jit.differential
# compares with the interpreted one.
# The benchmark programs run the same way with a smaller SIZE.
#
# usage: optimize_differential.sh QUOREL E2E_DIR BENCH_DIR...
source "$(dirname "$0")/differential_each.sh" "$@"

# Runs the command word, the extra words and the rest in the folder; the
# outputs go to $tmp/WAY.*
one_way() {
  local way=$1 dir=$2 extra=$3
  shift 3
  # shellcheck disable=SC2086
  (cd "$dir" && unset QUOREL_JIT && exec "$exe" "$1" $extra "${@:2}") </dev/null >"$tmp/$way.out" 2>"$tmp/$way.err"
  echo $? >"$tmp/$way.rc"
}

# A stack overflow's report has as many frames as fit the stack, and at
# -O0 every named local keeps a cell, which makes frames larger: the count
# of the frames it leaves out is not compared.
cut_report() {
  sed -E -i 's/^  [0-9]+ frames in between are left out\.$/  N frames in between are left out./' "$tmp/$2.err"
}

declare -A words_of=([O0]="-O0" [O1i]="-O1 --interpret" [O1]="-O1" [O2i]="-O2 --interpret"
  [O2i_inline0]="-O2 --interpret --inline 0" [O2_inline64]="-O2 --inline 64")

levels() {
  local name=$1 dir=$2
  shift 2
  # The leak report takes the frames' words as roots, and at -O0 a cell
  # that still holds a dead local's pointer keeps its block.
  [ "$name" = run_checks_leaks ] && return
  one_way base "$dir" "-O0 --interpret" "$@"
  cut_report "$dir" base
  compared=$((compared + 1))
  for way in O0 O1i O1 O2i O2i_inline0 O2_inline64; do
    one_way $way "$dir" "${words_of[$way]}" "$@"
    cut_report "$dir" $way
    same_ways "$name" base $way "-O0 interpreted"
  done
}

each_program levels

echo "$compared programs compared"
exit $fail
