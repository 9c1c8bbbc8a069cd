#!/usr/bin/env bash
# Runs every program twice under the machine, verified: once with the storage
# plan (untaken locals in SSA words) and once with every local in a frame
# cell (QUOREL_LOCALS_IN_CELLS=1), and compares standard output, error output
# and exit code. A local wrongly judged untaken shows up as a difference.
#
# usage: cells_differential.sh QUOREL E2E_DIR BENCH_DIR...
source "$(dirname "$0")/differential_each.sh" "$@"

# Runs the words in the folder both ways and compares.
both_ways() {
  local name=$1 dir=$2
  shift 2
  (cd "$dir" && exec "$exe" "$@") </dev/null >"$tmp/out1" 2>"$tmp/err1"
  local rc1=$?
  (cd "$dir" && QUOREL_LOCALS_IN_CELLS=1 exec "$exe" "$@") </dev/null >"$tmp/out2" 2>"$tmp/err2"
  local rc2=$?
  compared=$((compared + 1))
  # A stack overflow's report has as many frames as fit the stack, and
  # cells make frames larger: the count of those it leaves out is not
  # compared.
  sed -E -i 's/^  [0-9]+ frames in between are left out\.$/  N frames in between are left out./' "$tmp/err1" "$tmp/err2"
  if [ $rc1 != $rc2 ] || ! cmp -s "$tmp/out1" "$tmp/out2" || ! cmp -s "$tmp/err1" "$tmp/err2"; then
    echo "$name: the plan gives exit $rc1, every local in a cell exit $rc2"
    diff "$tmp/out1" "$tmp/out2" | head -n 20
    diff "$tmp/err1" "$tmp/err2" | head -n 20
    fail=1
  fi
}

# The leak report takes the frames' words as roots: a cell that still holds
# a dead local's pointer keeps its block, so the two ways may differ there.
cells_case() {
  local name=$1 dir=$2
  shift 2
  [ "$name" = run_checks_leaks ] && return
  both_ways "$name" "$dir" run --verify "${@:2}"
}

each_program cells_case

# The switch must change the code: a counting loop keeps its locals in words
# under the plan and in cells with the switch, at a level where promotion
# does not take the cells away again.
cat >"$tmp/words.quorel" <<'EOF'
def main(): void {
  var i: i32 = 0;
  while i < 10 { i = i + 1; }
  exit(i);
}
EOF
plan=$("$exe" check --ir -O1 --only main "$tmp/words.quorel" | grep -c ' = cell ')
cells=$(QUOREL_LOCALS_IN_CELLS=1 "$exe" check --ir -O1 --only main "$tmp/words.quorel" | grep -c ' = cell ')
if [ "$plan" != 0 ] || [ "$cells" = 0 ]; then
  echo "the switch does not change the storage: $plan cells with the plan, $cells with every local in a cell"
  fail=1
fi
echo "$compared programs compared"
exit $fail
