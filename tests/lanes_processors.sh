#!/usr/bin/env bash
# Builds the lane programs of the end-to-end cases (run_lanes_*) at -O0 and
# -O2 and runs each executable on this processor and, under qemu-x86_64, on
# processor models with fewer features: each must print what the case
# expects (what `run` prints, lane by lane). With the word `paths` a lane
# program also tells how many operations ran on lanes; that count must grow
# with the features of the model, so every path is known to have run.
#
# The models: qemu64 (the x86-64 baseline), Conroe (SSSE3), Nehalem (SSE4.2),
# SandyBridge (AVX without AVX2 or FMA: the code that is not a processor
# version runs its 32-byte real lanes), Haswell with bmi1 taken away (AVX2
# and FMA, outside the processor versions), and Haswell (the versions).
# qemu runs no AVX-512, so 64-byte lanes run only on this processor, when it
# has them.
#
# usage: lanes_processors.sh QUOREL E2E_DIR
set -u
exe=$1
e2e=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
models=(qemu64 Conroe Nehalem SandyBridge Haswell,-bmi1 Haswell)

qemu=$(command -v qemu-x86_64 || true)
if [ -z "$qemu" ]; then
  echo "qemu-x86_64 is not installed (Debian package qemu-user): the lane programs are compared on this processor only"
fi
host_avx512=0
grep -qw avx512bw /proc/cpuinfo && grep -qw avx512dq /proc/cpuinfo && host_avx512=1
[ $host_avx512 = 1 ] || echo "this processor has no AVX-512: 64-byte lanes are not run"

# The lanes count of a run's last line, "on lanes N, lane by lane M".
lanes_of() { sed -n 's/^on lanes \([0-9]*\), lane by lane [0-9]*$/\1/p' "$1"; }

# usage: compare NAME WAY RUNNER... (RUNNER with the executable and words)
compare() {
  local name=$1 way=$2
  shift 2
  "$@" >"$tmp/out" 2>"$tmp/err"
  local rc=$?
  # qemu warns on its standard error about model features it cannot give.
  grep -v '^qemu-x86_64: warning: ' "$tmp/err" >"$tmp/err.kept"
  if [ $rc != 0 ] || ! cmp -s "$tmp/out" "$tmp/want" || [ -s "$tmp/err.kept" ]; then
    echo "$name, $way: exit $rc, output differs from run's"
    diff "$tmp/want" "$tmp/out" | head -n 10
    head -n 5 "$tmp/err.kept"
    fail=1
  fi
}

count=0
for case_dir in "$e2e"/run_lanes_*/; do
  name=$(basename "$case_dir")
  own=()
  after=()
  seen=0
  while IFS= read -r w || [ -n "$w" ]; do
    if [ $seen = 0 ] && [ "$w" = -- ]; then seen=1
    elif [ $seen = 0 ]; then own+=("$w")
    else after+=("$w"); fi
  done <"$case_dir/args"
  cp "$case_dir/stdout" "$tmp/want"
  for level in -O0 -O2; do
    if ! (cd "$case_dir" && exec "$exe" build "${own[@]:1}" "$level" --output "$tmp/program") >"$tmp/build.out" 2>&1; then
      echo "$name: the build at $level failed"
      cat "$tmp/build.out"
      fail=1
      continue
    fi
    count=$((count + 1))
    compare "$name $level" "this processor" "$tmp/program" "${after[@]}"
    (cd "$case_dir" && "$tmp/program" "${after[@]}" paths) >"$tmp/paths" 2>/dev/null
    native=$(lanes_of "$tmp/paths")
    [ -n "$qemu" ] || continue
    previous=-1
    for model in "${models[@]}"; do
      compare "$name $level" "qemu -cpu $model" "$qemu" -cpu "$model" "$tmp/program" "${after[@]}"
      "$qemu" -cpu "$model" "$tmp/program" "${after[@]}" paths >"$tmp/paths" 2>/dev/null
      n=$(lanes_of "$tmp/paths")
      if [ -z "$n" ] || [ "$n" -lt "$previous" ]; then
        echo "$name $level: qemu -cpu $model ran ${n:-no} operations on lanes, fewer than the model before ($previous)"
        fail=1
      fi
      previous=$n
    done
    if [ -z "$native" ] || [ "$native" -lt "$previous" ]; then
      echo "$name $level: this processor ran ${native:-no} operations on lanes, fewer than qemu's Haswell ($previous)"
      fail=1
    fi
    echo "$name $level: on lanes natively $native, under the models from qemu64 to Haswell up to $previous"
  done
done
echo "$count lane programs compared"
exit $fail
