#!/usr/bin/env bash
# `check` says the same at every thread count: on a generated program of many files its notes,
# its statistics and its listings (`--ir`, `--bytecode`) at -j1 are compared byte for byte with
# those at -j3 and -j8, and so are its exit codes.
#
# usage: threads_same.sh QUOREL GEN_BENCH
set -u
exe=$1
gen=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 "$gen" --files 24 --calls 30 600 "$tmp/clean" >/dev/null || exit 1
python3 "$gen" --files 24 --calls 30 600 --seed 11 "$tmp/broken" >/dev/null || exit 1
# Notes in several files, so that they come from different reading threads.
for part in 003 010 017 023; do
  cat >>"$tmp/broken/q/part$part.quorel" <<QUOREL

def broken$part(x: i64): i64 {
  val t: i32 = "text";
  return x + missing$part;
}
QUOREL
done
printf 'def cut(: i64 {\n' >>"$tmp/broken/q/part012.quorel"

fail=0
compare() {
  local what=$1
  shift
  "$exe" check -j1 "$@" >"$tmp/one" 2>&1
  echo "exit $?" >>"$tmp/one"
  for j in 3 8; do
    "$exe" check -j$j "$@" >"$tmp/many" 2>&1
    echo "exit $?" >>"$tmp/many"
    if ! cmp -s "$tmp/one" "$tmp/many"; then
      echo "FAIL: $what at -j$j differs from -j1:"
      diff "$tmp/one" "$tmp/many" | head -20
      fail=1
    fi
  done
  cp "$tmp/one" "$tmp/$what"
}
compare notes "$tmp"/broken/q/*.quorel
compare statistics "$tmp"/clean/q/*.quorel
compare ir --ir --all "$tmp"/clean/q/*.quorel
compare bytecode --bytecode --all "$tmp"/clean/q/*.quorel

# What was compared is what it should be: notes from every broken file, and listings of every
# function.
for part in 003 010 012 017 023; do
  grep -q "part$part.quorel:" "$tmp/notes" || { echo "FAIL: no note of part$part"; fail=1; }
done
grep -q "^exit 2$" "$tmp/notes" || { echo "FAIL: the broken program did not exit 2"; fail=1; }
grep -q "^0 notes, 0 warnings, 0 unchecked" "$tmp/statistics" || { echo "FAIL: the clean program has notes"; fail=1; }
for listing in ir bytecode; do
  grep -q "fun599" "$tmp/$listing" || { echo "FAIL: the $listing listing has no fun599"; fail=1; }
  grep -q "^exit 0$" "$tmp/$listing" || { echo "FAIL: the $listing listing did not exit 0"; fail=1; }
done
[ $fail = 0 ] && echo "the same at -j1, -j3 and -j8: notes ($(grep -c '^[0-9]* notes' "$tmp/notes") statistics line, $(wc -l <"$tmp/notes") lines), statistics, --ir ($(wc -l <"$tmp/ir") lines), --bytecode ($(wc -l <"$tmp/bytecode") lines)"
exit $fail
