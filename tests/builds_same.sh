#!/usr/bin/env bash
# An executable does not depend on the thread count of its build: for the
# program of every end-to-end case run by `run` and every benchmark program,
# `build -g` for Linux at -O0 and -O2 and for Windows at -O2 writes the same
# executable and debug files at -j1 and at -j8, and exits the same way. Both
# builds run in one folder, since the folder is written into the debug files.
#
# usage: builds_same.sh QUOREL E2E_DIR BENCH_DIR...
source "$(dirname "$0")/differential_each.sh" "$@"

# The files one build wrote, and how it ended, into $tmp/$2.
build_into() {
  local dir=$1 into=$2
  shift 2
  rm -rf "$tmp/out" "$tmp/$into"
  mkdir -p "$tmp/out" "$tmp/$into"
  (cd "$dir" && exec "$exe" build "$@" -o "$tmp/out/program") </dev/null >"$tmp/$into/said" 2>&1
  echo "exit $?" >>"$tmp/$into/said"
  mv "$tmp/out"/* "$tmp/$into/" 2>/dev/null
}

builds() {
  local name=$1 dir=$2 way
  shift 3
  local -a files
  source_files "$@"
  for way in "linux-x86_64 -O0" "linux-x86_64 -O2" "windows-x86_64 -O2"; do
    read -r target level <<<"$way"
    build_into "$dir" one --target "$target" "$level" -g -j1 "${files[@]}"
    build_into "$dir" eight --target "$target" "$level" -g -j8 "${files[@]}"
    compared=$((compared + 1))
    if ! diff -r -q "$tmp/one" "$tmp/eight" >/dev/null; then
      echo "$name, $target $level: the build at -j8 differs from the one at -j1"
      diff -r -q "$tmp/one" "$tmp/eight" | head -n 5
      fail=1
    fi
  done
  # A build that wrote nothing would prove nothing.
  if grep -q '^exit 0$' "$tmp/one/said" && [ ! -s "$tmp/one/program.exe" ]; then
    echo "$name: the Windows build wrote no executable"
    fail=1
  fi
}

each_program builds

echo "$compared builds compared"
exit $fail
