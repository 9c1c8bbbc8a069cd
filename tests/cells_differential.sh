#!/usr/bin/env bash
# Runs every program twice under the machine, verified: once with the storage
# plan (untaken locals in SSA words) and once with every local in a frame
# cell (QUOREL_LOCALS_IN_CELLS=1), and compares standard output, error output
# and exit code. A local wrongly judged untaken shows up as a difference.
#
# usage: cells_differential.sh QUOREL E2E_DIR BENCH_DIR...
# The e2e cases whose command is `run` are taken as they are; the benchmark
# programs (NAME.quorel) run with a smaller SIZE, when one is listed below.
set -u
exe=$1
e2e=$2
shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
declare -A small=([count]=200000 [fib]=20 [fannkuch]=7 [mandelbrot]=120 [nbody]=2000 [spectral]=60
  [binarytrees]=8)
fail=0
compared=0

# Runs the words in the folder both ways and compares.
both_ways() {
  local name=$1 dir=$2
  shift 2
  (cd "$dir" && exec "$exe" "$@") </dev/null >"$tmp/out1" 2>"$tmp/err1"
  local rc1=$?
  (cd "$dir" && QUOREL_LOCALS_IN_CELLS=1 exec "$exe" "$@") </dev/null >"$tmp/out2" 2>"$tmp/err2"
  local rc2=$?
  compared=$((compared + 1))
  # A stack overflow's report lists as many frames as fit, and cells make
  # frames larger: only its first lines are compared.
  if [ -n "$cut" ]; then
    head -n 3 "$tmp/err1" >"$tmp/e" && mv "$tmp/e" "$tmp/err1"
    head -n 3 "$tmp/err2" >"$tmp/e" && mv "$tmp/e" "$tmp/err2"
  fi
  if [ $rc1 != $rc2 ] || ! cmp -s "$tmp/out1" "$tmp/out2" || ! cmp -s "$tmp/err1" "$tmp/err2"; then
    echo "$name: the plan gives exit $rc1, every local in a cell exit $rc2"
    diff "$tmp/out1" "$tmp/out2" | head -n 20
    diff "$tmp/err1" "$tmp/err2" | head -n 20
    fail=1
  fi
}

for case_dir in "$e2e"/run_*/; do
  words=()
  while IFS= read -r line || [ -n "$line" ]; do words+=("$line"); done <"$case_dir/args"
  [ "${words[0]:-}" = run ] || continue
  # The leak report takes the frames' words as roots: a cell that still holds
  # a dead local's pointer keeps its block, so the two ways may differ there.
  [ "$(basename "$case_dir")" = run_checks_leaks ] && continue
  cut=""; [ -f "$case_dir/stderr_ends" ] && cut=1
  both_ways "$(basename "$case_dir")" "$case_dir" run --verify "${words[@]:1}"
done

for bench_dir in "$@"; do
  for program in "$bench_dir"/*.quorel; do
    name=$(basename "$program" .quorel)
    copy="$tmp/$name.quorel"
    if [ -n "${small[$name]:-}" ]; then
      sed -E "s/^(const SIZE: [a-z0-9]+ = )[0-9.e]+;/\1${small[$name]};/" "$program" >"$copy"
    else
      cp "$program" "$copy"
    fi
    cut=""
    both_ways "$name" "$tmp" run --verify "$copy"
  done
done

# The switch must change the code: a counting loop keeps its locals in words
# under the plan and in cells with the switch.
cat >"$tmp/words.quorel" <<'EOF'
def main(): void {
  var i: i32 = 0;
  while i < 10 { i = i + 1; }
  exit(i);
}
EOF
plan=$("$exe" check --ir --only main "$tmp/words.quorel" | grep -c ' = cell ')
cells=$(QUOREL_LOCALS_IN_CELLS=1 "$exe" check --ir --only main "$tmp/words.quorel" | grep -c ' = cell ')
if [ "$plan" != 0 ] || [ "$cells" = 0 ]; then
  echo "the switch does not change the storage: $plan cells with the plan, $cells with every local in a cell"
  fail=1
fi
echo "$compared programs compared"
exit $fail
