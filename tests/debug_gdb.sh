#!/usr/bin/env bash
# A built program stopped in by gdb: for each commands-OLEVEL file of the
# fixture folder, main.quorel is built with -g at that level and gdb runs
# the commands in batch mode; its output, with addresses, the process id
# and the toolchain folder's place and lines masked, must be expected-OLEVEL
# exactly. Exits 77 (skipped) when the system does not let gdb trace the
# program.
#
# usage: debug_gdb.sh QUOREL FIXTURE_DIR
set -u
exe_dir=$(cd "$(dirname "$1")" && pwd)
exe=$exe_dir/$(basename "$1")
fixture=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
command -v gdb >/dev/null || { echo "gdb is not installed"; exit 1; }

for commands in "$fixture"/commands-O*; do
  level=${commands##*-O}
  (cd "$fixture" && "$exe" build -g -O "$level" main.quorel --output "$tmp/program$level") || {
    echo "-O$level: the build failed"
    fail=1
    continue
  }
  env -u DEBUGINFOD_URLS gdb -nx -batch -x "$commands" "$tmp/program$level" >"$tmp/said" 2>&1
  if grep -q 'ptrace: Operation not permitted' "$tmp/said"; then
    echo "gdb may not trace programs here: skipped"
    exit 77
  fi
  sed -E "s/0x[0-9a-f]+/ADDR/g; s/process [0-9]+/process PID/; s/LWP [0-9]+/LWP ID/; s|$exe_dir/([^:]*):[0-9]+|TOOLCHAIN/\\1:LINE|g" \
    "$tmp/said" >"$tmp/got"
  if ! diff -u "$fixture/expected-O$level" "$tmp/got"; then
    echo "-O$level: gdb said otherwise"
    fail=1
  fi
done
exit $fail
