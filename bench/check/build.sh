#!/bin/bash
# Throughput of `quorel build` on a generated program of a million lines, one file and the same
# over 64 files, at -j1 and -j8, beside the C compilers on its C twin (`gen_bench.py --entry`
# writes both, `main` calling every function, so that every function is compiled on both sides):
# `tcc -c` and `gcc -O0 -c` on the one file, and the same over the 64 files eight at a time. It
# checks that the executable runs and exits as the C one does, and that it is the same, byte for
# byte, at 1 and 8 threads.
#
# usage: build.sh QUOREL [LINES]
# environment: BENCH_RUNS=5 (runs of each timing; the median is printed), BENCH_DIR (keep the
# generated programs there rather than in a temporary folder), BUILD_FLAGS="-O0" (options given
# to `quorel build` besides -j and --output; default none, so -O2 and unchecked)
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 1 ]; then echo "usage: build.sh QUOREL [LINES]" >&2; exit 2; fi
Q=$1
case $Q in /*) ;; *) Q=$PWD/$Q ;; esac
[ -x "$Q" ] || { echo "build.sh: $Q is not an executable" >&2; exit 2; }
LINES=${2:-1000000}
RUNS=${BENCH_RUNS:-5}
read -r -a FLAGS <<<"${BUILD_FLAGS:-}"
if [ -n "${BENCH_DIR:-}" ]; then
  tmp=$BENCH_DIR
  mkdir -p "$tmp"
else
  tmp=$(mktemp -d -t build-bench.XXXXXX) || exit 1
  trap 'rm -rf "$tmp"' EXIT
fi
# About 20.3 lines a function: records, and the call in `main`'s groups, included.
functions=$((LINES * 100 / 2030))
[ -f "$tmp/entry-one/big.quorel" ] ||
  python3 "$here/gen_bench.py" --entry --main-calls all "$functions" "$tmp/entry-one" >/dev/null
[ -f "$tmp/entry-many/q/part000.quorel" ] ||
  python3 "$here/gen_bench.py" --entry --main-calls all --files 64 "$functions" "$tmp/entry-many" >/dev/null
one=$tmp/entry-one/big.quorel
many=("$tmp"/entry-many/q/*.quorel)
lines=$(wc -l <"$one")
bytes=$(wc -c <"$one")
out=$tmp/out
mkdir -p "$out"

# The median of RUNS wall times of a command, in seconds; the peak resident size of the last run
# goes to $tmp/peak (KiB).
median() {
  local times=() t
  for _ in $(seq "$RUNS"); do
    /usr/bin/time -o "$tmp/time" -f "%e %M" "$@" >/dev/null 2>&1
    t=$(tail -1 "$tmp/time")
    times+=("${t% *}")
    echo "${t#* }" >"$tmp/peak"
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
rate() { awk -v l="$lines" -v s="$1" 'BEGIN {printf "%.0f", l / s}'; }
over() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }

# It builds, and what it wrote runs as the C twin does.
bad=0
for form in one many; do
  if [ $form = one ]; then files=("$one"); else files=("${many[@]}"); fi
  if ! "$Q" build "${FLAGS[@]}" -j1 "${files[@]}" --output "$out/$form.j1" >"$tmp/build.out" 2>&1; then
    echo "quorel build -j1 ($form) fails:"; sed 's/^/  /' "$tmp/build.out" | head -20
    exit 1
  fi
done
"$out/one.j1"; qrc=$?
if command -v gcc >/dev/null && gcc -O0 -o "$out/c" "$tmp/entry-one/big.c" 2>/dev/null; then
  "$out/c"; crc=$?
  if [ $qrc != $crc ]; then echo "the built executable exits $qrc, the C one $crc"; bad=1
  else echo "the built executable exits $qrc, as the C one does"; fi
else
  echo "the built executable exits $qrc (no gcc to compare with)"
fi

echo "program: $lines lines, $bytes bytes (one file), the same over 64 files; $RUNS runs each, medians"
echo "quorel build ${FLAGS[*]:-(-O2)}:"
b1=$(median "$Q" build "${FLAGS[@]}" -j1 "$one" --output "$out/one.j1")
p1=$(cat "$tmp/peak")
b8=$(median "$Q" build "${FLAGS[@]}" -j8 "$one" --output "$out/one.j8")
echo "  one file:   -j1 $b1 s ($(rate "$b1") lines/s, peak $((p1 / 1024)) MiB), -j8 $b8 s, $(over "$b1" "$b8")x faster"
m1=$(median "$Q" build "${FLAGS[@]}" -j1 "${many[@]}" --output "$out/many.j1")
m8=$(median "$Q" build "${FLAGS[@]}" -j8 "${many[@]}" --output "$out/many.j8")
echo "  64 files:   -j1 $m1 s ($(rate "$m1") lines/s), -j8 $m8 s, $(over "$m1" "$m8")x faster"
c1=$(median "$Q" check -j1 "$one")
echo "  (quorel check -j1, one file: $c1 s)"

# The C twin: one file, then the 64 files eight at a time.
cparts=("$tmp"/entry-many/c/*.c)
mkdir -p "$out/objs"
for cc in "tcc -c" "gcc -O0 -c"; do
  read -r -a c <<<"$cc"
  command -v "${c[0]}" >/dev/null || continue
  t=$(median "${c[@]}" "$tmp/entry-one/big.c" -o "$out/big.o")
  peak=$(cat "$tmp/peak")
  t8=$(median sh -c 'cd "$1" && shift && printf "%s\n" "$@" | xargs -P 8 -n 1 '"$cc" sh "$out/objs" "${cparts[@]}")
  printf '%-11s one file %s s (%s lines/s, peak %s MiB; build -j1 / this %s), 64 files 8 at a time %s s (build -j8 / this %s)\n' \
    "$cc:" "$t" "$(rate "$t")" $((peak / 1024)) "$(over "$b1" "$t")" "$t8" "$(over "$m8" "$t8")"
done

# The executable is the same at every thread count.
for form in one many; do
  if [ $form = one ]; then files=("$one"); else files=("${many[@]}"); fi
  [ -f "$out/$form.j8" ] || "$Q" build "${FLAGS[@]}" -j8 "${files[@]}" --output "$out/$form.j8" >/dev/null 2>&1
  if cmp -s "$out/$form.j1" "$out/$form.j8"; then
    echo "executable ($form): the same at -j1 and -j8 ($(wc -c <"$out/$form.j1") bytes)"
  else
    echo "executable ($form): differs between -j1 and -j8: $(cmp "$out/$form.j1" "$out/$form.j8" 2>&1 | head -1)"; bad=1
  fi
done
exit $bad
