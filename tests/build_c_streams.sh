#!/usr/bin/env bash
# Builds each `run` case given into a Linux executable and runs it with its
# standard output and error output going to pipes, where the C library
# holds what it is given until it is flushed, and compares both and the
# exit code with the case's files, as the end-to-end runner does.
#
# usage: build_c_streams.sh QUOREL CASE_DIR...
set -u
exe=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
for case_dir in "$@"; do
  name=$(basename "$case_dir")
  own=()
  after=()
  seen=0
  while IFS= read -r line || [ -n "$line" ]; do
    if [ $seen = 0 ] && [ "$line" = -- ]; then
      seen=1
    elif [ $seen = 0 ]; then
      own+=("$line")
    else
      after+=("$line")
    fi
  done <"$case_dir/args"
  if ! (cd "$case_dir" && exec "$exe" build "${own[@]:1}" --output "$tmp/program") </dev/null; then
    echo "$name: the build failed"
    fail=1
    continue
  fi
  mkfifo "$tmp/errors"
  cat "$tmp/errors" >"$tmp/err" &
  reader=$!
  (cd "$case_dir" && exec "$tmp/program" "${after[@]}") </dev/null 2>"$tmp/errors" | cat >"$tmp/out"
  code=${PIPESTATUS[0]}
  wait $reader
  want_code=0
  [ -f "$case_dir/exit" ] && want_code=$(tr -d '[:space:]' <"$case_dir/exit")
  [ "$code" = "$want_code" ] || { echo "$name: exit code $code, expected $want_code"; fail=1; }
  for stream in out err; do
    want=/dev/null
    [ $stream = out ] && [ -f "$case_dir/stdout" ] && want=$case_dir/stdout
    [ $stream = err ] && [ -f "$case_dir/stderr" ] && want=$case_dir/stderr
    if ! cmp -s "$want" "$tmp/$stream"; then
      echo "$name: std$stream through a pipe differs:"
      diff -u "$want" "$tmp/$stream" | head -n 20
      fail=1
    fi
  done
  rm -f "$tmp/program" "$tmp/out" "$tmp/err" "$tmp/errors"
done
exit $fail
