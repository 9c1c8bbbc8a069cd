#!/bin/bash
# The code `quorel build -O2` writes for a program's own functions beside what `gcc -O2` writes for
# its C twin, on the benchmark programs of bench/classic and, given LINES, on a generated program of
# that many lines (`gen_bench.py --entry --main-calls all`). Both are built with debug information,
# which tells each function's source file; the runtime and the C library are left out.
#
# Per program it prints the Quorel functions' bytes, the same with one processor version of each
# function, the constant pools among them, gcc's bytes, and two ratios to gcc: of the code with one
# version, and of that code less the pools. (A function's vector constants are 32-byte slots after
# its code, inside its range, where gcc keeps its constants in .rodata.)
#
# usage: code_size.sh QUOREL [LINES]
# environment: CC=gcc
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 1 ] || [ $# -gt 2 ]; then echo "usage: code_size.sh QUOREL [LINES]" >&2; exit 2; fi
Q=$1
case $Q in /*) ;; *) Q=$PWD/$Q ;; esac
[ -x "$Q" ] || { echo "code_size.sh: $Q is not an executable" >&2; exit 2; }
CC=${CC:-gcc}
command -v "$CC" >/dev/null || { echo "code_size.sh: no $CC to compare with" >&2; exit 2; }
tmp=$(mktemp -d -t code-size.XXXXXX) || exit 1
trap 'rm -rf "$tmp"' EXIT

source "$here/../classic/common.sh"
programs=()
for b in "${benches[@]}"; do programs+=("$here/../classic/$b"); done
if [ $# -eq 2 ]; then
  functions=$(($2 * 100 / 2030))
  python3 "$here/../check/gen_bench.py" --entry --main-calls all "$functions" "$tmp/big" >/dev/null || exit 1
  programs+=("$tmp/big/big")
fi

bad=0
logs=0; logp=0; n=0
printf '%-12s %9s %9s %7s %9s %8s %8s\n' program quorel "one each" pools gcc "/ gcc" "no pools"
for p in "${programs[@]}"; do
  name=$(basename "$p")
  if ! "$Q" build -O2 -g "$p.quorel" --output "$tmp/$name.q" >"$tmp/out" 2>&1; then
    echo "$name: quorel build -O2 -g fails: $(grep -v '^$' "$tmp/out" | head -1)"; bad=1; continue
  fi
  if ! "$CC" -O2 -g -o "$tmp/$name.c.out" "$p.c" -lm 2>"$tmp/out"; then
    echo "$name: $CC -O2 does not compile $name.c: $(head -1 "$tmp/out")"; bad=1; continue
  fi
  read -r every one pools _ < <(python3 "$here/own_code.py" "$tmp/$name.q" "$name.quorel")
  read -r _ c _ _ < <(python3 "$here/own_code.py" "$tmp/$name.c.out" "$name.c")
  if [ "${c:-0}" = 0 ] || [ "${one:-0}" = 0 ]; then echo "$name: no functions of its own found"; bad=1; continue; fi
  r=$(echo "$one / $c" | bc -l); rp=$(echo "($one - $pools) / $c" | bc -l)
  printf '%-12s %9d %9d %7d %9d %8.2f %8.2f\n' "$name" "$every" "$one" "$pools" "$c" "$r" "$rp"
  logs=$(echo "$logs + l($r)" | bc -l); logp=$(echo "$logp + l($rp)" | bc -l); n=$((n + 1))
done
[ $n -gt 0 ] && printf '%-12s %9s %9s %7s %9s %8.2f %8.2f\n' "geo. mean" "" "" "" "" \
  "$(echo "e($logs / $n)" | bc -l)" "$(echo "e($logp / $n)" | bc -l)"
exit $bad
