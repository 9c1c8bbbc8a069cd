#!/usr/bin/env bash
# Runs one end-to-end case through the real executable and compares its
# standard output, error output and exit code exactly.
#
# A case is a folder holding:
#   args    the command-line words, one per line (run with the case folder as
#           the current folder); "@EXE_DIR@" stands for the executable's folder
#   stdin   optional standard input
#   client  optional bash script run in the case folder whose output is the
#           standard input, written as it goes; it is given the helpers of
#           lsp_client.sh, with which it can wait for what the server wrote
#   stdout  expected standard output (missing means empty)
#   stderr  expected error output (missing means empty)
#   stderr_ends  in place of stderr, for a long error output: its first lines,
#           a line "...", and its last lines
#   exit    expected exit code (missing means 0)
# A case about the files a command leaves runs in a copy of its folder,
# made afresh, when it holds any of:
#   setup   bash script run in the copy before the command
#   wrapper bash script the command runs through, given the executable and
#           the words (to set a limit, say, then `exec "$@"`)
#   after   bash script run in the copy after the command, whose standard
#           output is compared with the file after_stdout
set -u
exe=$1
case_dir=$2
exe_dir=$(dirname "$exe")
copy=
if [ -f "$case_dir/setup" ] || [ -f "$case_dir/wrapper" ] || [ -f "$case_dir/after" ]; then
  copy=$(mktemp -d)
  cp -a "$case_dir/." "$copy"
  case_dir=$copy
  if [ -f "$case_dir/setup" ] && ! (cd "$case_dir" && bash ./setup); then
    echo "setup failed"; rm -rf "$copy"; exit 1
  fi
fi
run=(exec "$exe")
[ -f "$case_dir/wrapper" ] && run=(exec bash "$case_dir/wrapper" "$exe")
words=()
while IFS= read -r line || [ -n "$line" ]; do
  words+=("${line//@EXE_DIR@/$exe_dir}")
done < "$case_dir/args"

out=$(mktemp); err=$(mktemp)
trap 'rm -f "$out" "$err"; [ -z "$copy" ] || rm -rf "$copy"' EXIT
input=/dev/null
[ -f "$case_dir/stdin" ] && input="$case_dir/stdin"
if [ -f "$case_dir/client" ]; then
  client_lib="$(cd "$(dirname "$0")" && pwd)/lsp_client.sh"
  (cd "$case_dir" && E2E_OUTPUT="$out" LC_ALL=C bash -c '. "$1" && . ./client' client "$client_lib") | (cd "$case_dir" && exec "$exe" "${words[@]}") >"$out" 2>"$err"
  code=${PIPESTATUS[1]}
else
  (cd "$case_dir" && "${run[@]}" "${words[@]}") <"$input" >"$out" 2>"$err"
  code=$?
fi

want_code=0
[ -f "$case_dir/exit" ] && want_code=$(tr -d '[:space:]' < "$case_dir/exit")
fail=0
for stream in stdout stderr; do
  want="$case_dir/$stream"
  got=$out; [ $stream = stderr ] && got=$err
  if [ $stream = stderr ] && [ -f "$case_dir/stderr_ends" ]; then
    ends="$case_dir/stderr_ends"
    head_n=$(sed -n '/^\.\.\.$/=' "$ends" | head -n 1)
    total=$(wc -l < "$ends")
    tail_n=$((total - head_n))
    head_n=$((head_n - 1))
    if ! cmp -s <(head -n "$head_n" "$ends") <(head -n "$head_n" "$got") ||
       ! cmp -s <(tail -n "$tail_n" "$ends") <(tail -n "$tail_n" "$got"); then
      echo "stderr ends differ:"; head -n "$head_n" "$got"; echo ...; tail -n "$tail_n" "$got"; fail=1
    fi
  elif [ -f "$want" ]; then
    if ! cmp -s "$want" "$got"; then
      echo "$stream differs:"; diff -u "$want" "$got" | head -n 60; fail=1
    fi
  elif [ -s "$got" ]; then
    echo "unexpected $stream:"; head -c 4000 "$got"; echo; fail=1
  fi
done
if [ "$code" != "$want_code" ]; then
  echo "exit code $code, expected $want_code"; fail=1
fi
if [ -f "$case_dir/after" ]; then
  left=$(cd "$case_dir" && bash ./after 2>&1)
  if ! cmp -s <(printf '%s\n' "$left") "$case_dir/after_stdout"; then
    echo "after differs:"; diff -u "$case_dir/after_stdout" <(printf '%s\n' "$left") | head -n 60; fail=1
  fi
fi
exit $fail
