# The ways of one program that the build differentials share: `built_ways`
# runs the program with `run` and `run --checks` and compares each with its
# builds at -O0, -O1 and -O2, made and run by the caller's `build_way WAY
# DIR WORDS...`; the caller's `left_out` names the programs it leaves out,
# each with its reason. Sourced after differential_each.sh.

# What every executable does differently from the machine, by design;
# the caller's `left_out` adds what its target does.
declare -A left_out_built=(
  [run_intrinsics]="it asks whether the processor has lanes, which the machine always denies"
  [run_checks_bad_release]="the checked heap is the machine's"
  [run_checks_c_memory]="the checked heap is the machine's"
  [run_checks_leaks]="the checked heap is the machine's"
  [run_checks_no_leaks]="the checked heap is the machine's"
  [run_checks_partial_unmap]="the checked heap is the machine's"
  [run_checks_race_lock]="plain \`run\` of it does not end: main takes and gives the lock in a tight loop, and the machine's turns let no worker find it free"
  [run_checks_released_access]="the checked heap is the machine's"
  [run_checks_slice_bounds]="the checked heap is the machine's"
  [run_checks_texts_released]="the checked heap is the machine's"
  [run_checks_unwritten]="the checked heap is the machine's"
  [run_double_release]="the checked heap stops at the read of released memory; plain runs are compared by build_same_bad_release"
  [run_large_block_overrun]="the machine guards its heap; an executable's wild access is the system's fault"
  [run_large_block_released]="the machine guards its heap; an executable's wild access is the system's fault"
  [run_wild_copy]="the machine guards its heap; an executable's wild access is the system's fault"
  [run_wild_pointer]="the machine guards its heap; an executable's wild access is the system's fault"
  [run_thread_wild_pointer]="the machine guards its heap; an executable's wild access is the system's fault"
  [run_no_main]="a program without \`main\` is a problem of the build, not a runtime error"
  [run_frame_overrun]="the machine guards its stack; an executable's wild access is the system's fault"
  [run_global_overrun]="the machine guards its globals; an executable's wild access is the system's fault"
  [run_c_wild_pointer]="a fault inside C is the program's in the machine; an executable's is the system's"
  [run_thread_c_wild_pointer]="a fault inside C is the program's in the machine; an executable's is the system's"
)

# The program's own words and those after `--`.
split_words() {
  own=()
  after=()
  local seen=0 w
  for w in "$@"; do
    if [ $seen = 0 ] && [ "$w" = -- ]; then
      seen=1
    elif [ $seen = 0 ]; then
      own+=("$w")
    else
      after+=("$w")
    fi
  done
}

# A stack overflow's report has as many frames as fit the stack, which
# differs by way: the count of those it leaves out is not compared.
cut_report() {
  sed -E -i 's/^  [0-9]+ frames in between are left out\.$/  N frames in between are left out./' "$tmp/$2.err"
}

# A build with --checks checks what `run --checks` checks but for the
# machine's memory checks and races; an unchecked build matches plain `run`
# where nothing fails.
built_ways() {
  local name=$1 dir=$2
  shift 2
  local why=${left_out[$name]:-${left_out_built[$name]:-}}
  if [ -n "$why" ]; then
    echo "left out: $name: $why"
    return
  fi
  split_words "${@:2}"
  compared=$((compared + 1))
  local -a plain=() checked=(--checks) w
  for w in "${own[@]}"; do [ "$w" = --checks ] || plain+=("$w"); done
  checked+=("${plain[@]}")
  run_base base "$dir" "${plain[@]}"
  run_base base_checked "$dir" "${checked[@]}"
  # The leak report is the checked heap's.
  sed -E -i '/^quorel: .* never released, and nothing it keeps reaches them:$/d; /^  [0-9]+ blocks?, [0-9]+ bytes?, allocated at /d' \
    "$tmp/base_checked.err"
  # A race is found by the machine's race checker, which executables lack:
  # such a program is compared unchecked only.
  local raced=0
  if grep -q '^quorel: runtime error: Threads raced:' "$tmp/base_checked.err"; then
    echo "checked build not compared: $name: the race checker is the machine's"
    raced=1
  fi
  local level
  for level in O0 O1 O2; do
    if [ $raced = 0 ]; then
      build_way "$level" "$dir" "-$level" "${checked[@]}"
      same_ways "$name" base_checked "$level" "run --checks"
    fi
    if [ ! -s "$tmp/base.err" ]; then
      build_way "${level}_unchecked" "$dir" "-$level" "${plain[@]}"
      same_ways "$name" base "${level}_unchecked" "run"
    fi
  done
}

# usage: run_base WAY DIR WORDS...
run_base() {
  local way=$1 dir=$2
  shift 2
  (cd "$dir" && unset QUOREL_JIT && exec "$exe" run "$@" -- "${after[@]}") </dev/null >"$tmp/$way.out" 2>"$tmp/$way.err"
  echo $? >"$tmp/$way.rc"
  cut_report "$dir" "$way"
}
