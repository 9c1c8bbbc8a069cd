#!/usr/bin/env bash
# Builds every program of the machine's end-to-end cases and the benchmark
# programs into a Windows executable at -O0, -O1 and -O2, runs it under
# wine with the case's words after `--`, and compares standard output,
# error output and exit code with `run` of the same program: built with
# --checks against `run --checks`, and unchecked against plain `run`
# where that gives no error. A build that stops (a program with errors) is
# compared by what the build itself said. The cases below are left out,
# each for its reason, and said so. Where wine cannot start at all, the
# test says so and counts as skipped (exit 77); it never passes silently.
# Programs run eight at a time, each in a folder of its own; their reports
# are printed in order.
#
# The programs under tests/windows, which call DLLs of Windows itself,
# build windowed, or fail by a fault of the processor in an unchecked
# build (the exception handler's rewrite of the faulting context), are
# built at each level and compared with their own stdout, stderr and exit
# files.
#
# usage: windows_differential.sh QUOREL E2E_DIR BENCH_DIR...
source "$(dirname "$0")/differential_each.sh" "$@"
own_cases=$(cd "$(dirname "$0")" && pwd)/windows

wine=$(command -v wine64 || command -v wine || true)
if [ -z "$wine" ]; then
  echo "NOT RUN: wine is not installed (Debian package wine64)"
  exit 77
fi
# wine's own errors of its memory map are kept, for the failure that
# started_late finds.
export WINEDEBUG=-all,err+virtual WINEDLLOVERRIDES="mscoree,mshtml="
# The suite's one configuration folder where it made one (wine_prefix.sh),
# else one of this test's own.
if [ -f "${QUOREL_WINEPREFIX:-/nonexistent}/ready" ]; then
  export WINEPREFIX=$QUOREL_WINEPREFIX
  own_prefix=false
else
  export WINEPREFIX="$tmp/prefix"
  own_prefix=true
fi

# Whether wine ended with 1 before the program started, the output files
# given: its loader sits at a fixed address and the system starts its C
# heap at random in the gigabyte above it; when the heap covers the page
# every Windows process shares with the system (0x7ffe0000), wine cannot
# place that page, says so and ends, about once in eight thousand runs.
started_late() {
  [ "$1" = 1 ] && grep -q '^err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data' "${@:2}"
}
# One wine server for every run, kept until the test ends: a server that
# left between two runs could be leaving while the next one connects.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 || true
if $own_prefix; then
  trap 'wineserver -k >/dev/null 2>&1; rm -rf "$tmp"' EXIT
fi
for tries in 1 2 3 4; do
  timeout 180 "$wine" cmd /c exit 7 </dev/null >/dev/null 2>"$tmp/probe.err"
  probed=$?
  started_late $probed "$tmp/probe.err" || break
done
if [ $probed != 7 ]; then
  echo "NOT RUN: wine cannot start here (cmd /c exit 7 did not give status 7)"
  exit 77
fi

# What these executables do differently from the machine, besides what
# every build does (built_ways.sh).
declare -A left_out=(
  [run_c_abi]="its C library is built for Linux"
  [run_c_callback_bare_thread]="its C library is built for Linux"
  [run_c_callback_division]="its C library is built for Linux"
  [run_c_callback_outside]="its C library is built for Linux"
  [run_c_callback_thread]="its C library is built for Linux"
  [run_c_callback_wild_pointer]="its C library is built for Linux"
  [run_c_callbacks]="its C library is built for Linux"
  [run_c_libc]="its C functions are the Linux C library's"
  [run_c_missing]="its C functions are the Linux C library's"
  [run_c_missing_library]="its C library is a Linux one"
  [run_c_threads]="its C library is built for Linux"
  [run_c_values]="its C library is built for Linux"
  [run_c_streams]="the C library of Windows ends its lines with CR LF (tests/windows/c_streams)"
  [run_c_streams_error]="the C library of Windows ends its lines with CR LF (tests/windows/c_streams_error)"
  [run_c_streams_exit]="the C library of Windows ends its lines with CR LF (tests/windows/c_streams_exit)"
  [run_print_numbers]="it prints what the machine answers to Linux system calls"
  [run_signal_fault_default]="Windows ends no process by a signal: one raised is only noted"
  [run_signal_fault_dispositions]="Windows ends no process by a signal: one raised is only noted"
)

source "$(dirname "$0")/built_ways.sh"

# usage: build_way WAY DIR WORDS...
build_way() {
  local way=$1 dir=$2
  shift 2
  (cd "$dir" && exec "$exe" build --target windows-x86_64 "$@" --output "$tmp/program.exe") </dev/null \
    >"$tmp/$way.out" 2>"$tmp/$way.err"
  local built=$?
  echo $built >"$tmp/$way.rc"
  if [ $built = 0 ]; then
    # wine itself sometimes fails as a process with threads ends (its
    # client loses the server's socket; the process is killed; or a thread
    # already ending is told to end by the server, and wine's handler of
    # that signal reads through a null pointer, so that the process dies of
    # SIGSEGV with 139, where a fault of the program becomes an exception;
    # or the loader's own check of what it unloads fails as wine exits, with
    # 127), and sometimes before the program starts at all (started_late):
    # such a run is said and run again, up to four times.
    local tries
    for tries in 1 2 3 4; do
      if [ -f "$dir/console" ]; then
        # Console events need a console, which wine gives a program on a
        # terminal: its output comes back through the terminal, without the
        # cursor's escapes and carriage returns.
        (cd "$dir" && exec script -eqc "exec timeout 120 '$wine' '$tmp/program.exe'" /dev/null) </dev/null \
          >"$tmp/$way.tty" 2>"$tmp/$way.err"
        echo $? >"$tmp/$way.rc"
        sed -E $'s/\x1b\\[[?0-9;]*[a-zA-Z]//g; s/\r//g' "$tmp/$way.tty" >"$tmp/$way.out"
      else
        (cd "$dir" && exec timeout 120 "$wine" "$tmp/program.exe" "${after[@]}") </dev/null >"$tmp/$way.out" \
          2>"$tmp/$way.err"
        echo $? >"$tmp/$way.rc"
      fi
      local ran
      ran=$(cat "$tmp/$way.rc")
      if ! grep -q '^wine client error:' "$tmp/$way.err" && [ "$ran" != 137 ] && [ "$ran" != 139 ] &&
        ! grep -q '^Inconsistency detected by ld.so:' "$tmp/$way.err" &&
        ! started_late "$ran" "$tmp/$way.err" "$tmp/$way.out"; then
        break
      fi
      [ $tries = 4 ] || echo "wine failed inside: $name $way, run again"
    done
  fi
  cut_report "$dir" "$way"
  rm -f "$tmp/program.exe"
}

# Runs one program's ways in a folder of its own, in the background; its
# report goes to $tmp/NAME.log and a difference to $tmp/NAME.failed.
order=()
in_turn() {
  local name=$1
  order+=("$name")
  while [ "$(jobs -rp | wc -l)" -ge 8 ]; do wait -n || true; done
  (
    tmp="$top/ways/$name"
    mkdir -p "$tmp"
    fail=0
    if [ "${1#windows_}" != "$1" ]; then windows_only "$@"; else built_ways "$@"; fi
    [ $fail = 0 ] || touch "$top/$name.failed"
    [ $compared = 0 ] || touch "$top/$name.compared"
    rm -rf "$tmp"
  ) >"$top/$name.log" 2>&1 &
}

# A program of Windows alone: its words in `args` (those after a line `--`
# are the program's), its output in `stdout`, its error output in `stderr`
# (empty when there is none), its status in `exit` (0 when there is none);
# a file `console` runs it on a terminal, so that it has a console.
windows_only() {
  local name=$1 dir=$2 line level
  local -a words=()
  while IFS= read -r line || [ -n "$line" ]; do words+=("$line"); done <"$dir/args"
  split_words "${words[@]}"
  words=("${own[@]}")
  compared=$((compared + 1))
  cp "$dir/stdout" "$tmp/own.out"
  if [ -f "$dir/stderr" ]; then cp "$dir/stderr" "$tmp/own.err"; else : >"$tmp/own.err"; fi
  if [ -f "$dir/exit" ]; then cp "$dir/exit" "$tmp/own.rc"; else echo 0 >"$tmp/own.rc"; fi
  for level in O0 O1 O2; do
    build_way "$level" "$dir" "-$level" "${words[@]}"
    same_ways "$name" own "$level" "its stdout file"
  done
}

top=$tmp
each_program in_turn
for dir in "$own_cases"/*/; do
  in_turn "windows_$(basename "$dir")" "$dir"
done
wait
for name in "${order[@]}"; do
  cat "$top/$name.log"
  [ ! -f "$top/$name.failed" ] || fail=1
  [ ! -f "$top/$name.compared" ] || compared=$((compared + 1))
done

echo "$compared programs compared"
exit $fail
