#!/bin/bash
# The speed and memory of `quorel build` itself beside `tcc -c` on the C twin of a generated
# program (`gen_bench.py --entry --main-calls all`, so that every function is compiled on both
# sides): `build -O0` and `-O2`, each at -j1 and -j8, run in interleaved rounds (one run of every
# command a round, so that a drift of the machine's speed touches them all alike). It prints each
# median, its ratio to tcc, the -j8/-j1 time ratio and the peak memory per source byte, and checks
# that the executable is the same at both thread counts.
#
# usage: build_ratio.sh QUOREL [LINES]
# environment: BENCH_RUNS=5 (rounds; medians are printed), BENCH_DIR (keep the generated program
# there rather than in a temporary folder), BENCH_CPU (a processor the -j1 runs and tcc are pinned
# to, as taskset takes it; none by default)
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 1 ]; then echo "usage: build_ratio.sh QUOREL [LINES]" >&2; exit 2; fi
Q=$1
case $Q in /*) ;; *) Q=$PWD/$Q ;; esac
[ -x "$Q" ] || { echo "build_ratio.sh: $Q is not an executable" >&2; exit 2; }
command -v tcc >/dev/null || { echo "build_ratio.sh: no tcc to compare with" >&2; exit 2; }
LINES=${2:-200000}
RUNS=${BENCH_RUNS:-5}
if [ -n "${BENCH_DIR:-}" ]; then
  tmp=$BENCH_DIR
  mkdir -p "$tmp"
else
  tmp=$(mktemp -d -t build-ratio.XXXXXX) || exit 1
  trap 'rm -rf "$tmp"' EXIT
fi
# About 20.3 lines a function: records, and the call in `main`'s groups, included.
functions=$((LINES * 100 / 2030))
dir=$tmp/entry-$functions
[ -f "$dir/big.quorel" ] || python3 "$here/gen_bench.py" --entry --main-calls all "$functions" "$dir" >/dev/null
src=$dir/big.quorel
bytes=$(wc -c <"$src")
out=$tmp/out
mkdir -p "$out"
pin=()
[ -n "${BENCH_CPU:-}" ] && pin=(taskset -c "$BENCH_CPU")

names=(O0j1 O0j8 O2j1 O2j8 tcc)
command_of() {
  case $1 in
    O0j1) echo "${pin[*]} $Q build -O0 -j1 $src --output $out/O0j1" ;;
    O0j8) echo "$Q build -O0 -j8 $src --output $out/O0j8" ;;
    O2j1) echo "${pin[*]} $Q build -O2 -j1 $src --output $out/O2j1" ;;
    O2j8) echo "$Q build -O2 -j8 $src --output $out/O2j8" ;;
    tcc) echo "${pin[*]} tcc -c $dir/big.c -o $out/big.o" ;;
  esac
}

# Each command once first: it must work, and its files are then warm.
for n in "${names[@]}"; do
  read -r -a cmd <<<"$(command_of "$n")"
  if ! "${cmd[@]}" >"$tmp/first.out" 2>&1; then
    echo "$n fails:"; sed 's/^/  /' "$tmp/first.out" | head -20
    exit 1
  fi
done
# A kept BENCH_DIR holds the times of an earlier call: they are not this one's.
for n in "${names[@]}"; do rm -f "$tmp/$n.times"; done
for _ in $(seq "$RUNS"); do
  for n in "${names[@]}"; do
    read -r -a cmd <<<"$(command_of "$n")"
    /usr/bin/time -o "$tmp/time" -f "%e %M" "${cmd[@]}" >/dev/null 2>&1
    tail -1 "$tmp/time" >>"$tmp/$n.times"
  done
done
# The median of a command's wall times, and of its peaks (KiB).
median() { awk -v k="$2" '{print $k}' "$tmp/$1.times" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
over() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }

lines=$(wc -l <"$src")
echo "program: $lines lines, $bytes bytes; $RUNS interleaved rounds, medians${BENCH_CPU:+; -j1 and tcc on processor $BENCH_CPU}"
t_tcc=$(median tcc 1)
echo "tcc -c:            $t_tcc s, peak $(($(median tcc 2) / 1024)) MiB"
for level in O0 O2; do
  t1=$(median ${level}j1 1)
  t8=$(median ${level}j8 1)
  p1=$(median ${level}j1 2)
  printf 'build -%s -j1:     %s s, %sx tcc, peak %s MiB = %s bytes per source byte\n' "$level" "$t1" \
    "$(over "$t1" "$t_tcc")" $((p1 / 1024)) "$(awk -v p="$p1" -v b="$bytes" 'BEGIN {printf "%.1f", p * 1024 / b}')"
  printf 'build -%s -j8:     %s s, %sx tcc, %s of -j1'"'"'s time\n' "$level" "$t8" "$(over "$t8" "$t_tcc")" "$(over "$t8" "$t1")"
done

bad=0
for level in O0 O2; do
  if cmp -s "$out/${level}j1" "$out/${level}j8"; then
    echo "executable -$level: the same at -j1 and -j8"
  else
    echo "executable -$level: differs between -j1 and -j8"; bad=1
  fi
done
exit $bad
