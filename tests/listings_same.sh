#!/usr/bin/env bash
# The optimized listings do not depend on the thread count: for the program
# of every end-to-end case run by `run` and every benchmark program,
# `check --ir --bytecode` at -j1 and at -j8 must print the same bytes and
# exit the same way.
#
# usage: listings_same.sh QUOREL E2E_DIR BENCH_DIR...
source "$(dirname "$0")/differential_each.sh" "$@"

listings() {
  local name=$1 dir=$2
  shift 3
  local -a files
  source_files "$@"
  (cd "$dir" && exec "$exe" check --ir --bytecode -j1 "${files[@]}") </dev/null >"$tmp/one" 2>&1
  echo "exit $?" >>"$tmp/one"
  (cd "$dir" && exec "$exe" check --ir --bytecode -j8 "${files[@]}") </dev/null >"$tmp/eight" 2>&1
  echo "exit $?" >>"$tmp/eight"
  compared=$((compared + 1))
  if ! cmp -s "$tmp/one" "$tmp/eight"; then
    echo "$name: the listing at -j8 differs from the one at -j1"
    diff "$tmp/one" "$tmp/eight" | head -n 20
    fail=1
  fi
  # A checked program's listing with no function in it would prove nothing.
  if grep -q '^exit 0$' "$tmp/one" && ! grep -q '^function ' "$tmp/one"; then
    echo "$name: the listing has no function"
    fail=1
  fi
}

each_program listings

echo "$compared listings compared"
exit $fail
