#!/usr/bin/env bash
# Builds the program of every end-to-end case under e2e/build_same_* (whose
# command is `run`, checked against `run` by run_e2e.sh) into a Linux
# executable at -O0, -O1 and -O2 (checked as the case's own words say), runs
# it in the case's folder with the words
# after `--`, and compares its standard output, error output and exit code
# with the case's expected ones: the executable must give what `run` gives.
# A case with stderr_ends compares the first and last lines of the error
# output, as run_e2e.sh does.
#
# usage: build_same.sh QUOREL E2E_DIR
set -u
exe=$1
e2e=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
compared=0

# Whether the file $1 holds what the expected file $2 (or $2_ends) says.
matches() {
  local got=$1 want=$2
  if [ -f "${want}_ends" ]; then
    local ends="${want}_ends" head_n total tail_n
    head_n=$(sed -n '/^\.\.\.$/=' "$ends" | head -n 1)
    total=$(wc -l <"$ends")
    tail_n=$((total - head_n))
    head_n=$((head_n - 1))
    cmp -s <(head -n "$head_n" "$ends") <(head -n "$head_n" "$got") &&
      cmp -s <(tail -n "$tail_n" "$ends") <(tail -n "$tail_n" "$got")
  elif [ -f "$want" ]; then
    cmp -s "$want" "$got"
  else
    [ ! -s "$got" ]
  fi
}

# The expected file, or what stands for it: its ends, or nothing.
expected() {
  if [ -f "$1" ]; then echo "$1"
  elif [ -f "${1}_ends" ]; then echo "${1}_ends"
  else echo /dev/null
  fi
}

for case_dir in "$e2e"/build_same_*/; do
  words=()
  while IFS= read -r line || [ -n "$line" ]; do words+=("$line"); done <"$case_dir/args"
  [ "${words[0]:-}" = run ] || continue
  own=()
  after=()
  seen=0
  for w in "${words[@]:1}"; do
    if [ $seen = 0 ] && [ "$w" = -- ]; then seen=1
    elif [ $seen = 0 ]; then own+=("$w")
    else after+=("$w")
    fi
  done
  want_code=0
  [ -f "$case_dir/exit" ] && want_code=$(tr -d '[:space:]' <"$case_dir/exit")
  for level in -O0 -O1 -O2; do
    compared=$((compared + 1))
    name="$(basename "$case_dir") $level"
    if ! (cd "$case_dir" && exec "$exe" build "$level" "${own[@]}" --output "$tmp/program") >"$tmp/build.out" 2>&1; then
      echo "$name: the build failed:"; head -n 20 "$tmp/build.out"; fail=1; continue
    fi
    stdin=/dev/null
    [ -f "$case_dir/stdin" ] && stdin="$case_dir/stdin"
    (cd "$case_dir" && exec timeout 60 "$tmp/program" "${after[@]}") <"$stdin" >"$tmp/out" 2>"$tmp/err"
    code=$?
    if [ "$code" != "$want_code" ]; then
      echo "$name: exit code $code, expected $want_code"; fail=1
    fi
    if ! matches "$tmp/out" "$case_dir/stdout"; then
      echo "$name: standard output differs:"; diff "$(expected "$case_dir/stdout")" "$tmp/out" | head -n 20; fail=1
    fi
    if ! matches "$tmp/err" "$case_dir/stderr"; then
      echo "$name: error output differs:"; diff "$(expected "$case_dir/stderr")" "$tmp/err" | head -n 20; fail=1
    fi
    rm -f "$tmp/program"
  done
done
echo "$compared builds compared"
exit $fail
