# Shared by the differential tests, sourced with their arguments:
# QUOREL E2E_DIR BENCH_DIR...
# Sets exe, tmp (removed on exit), fail and compared, and gives
# each_program, which calls its argument with NAME DIR WORDS... for every
# e2e case run_* and build_same_* whose command is `run` (its own words, in
# its folder) and for every benchmark program (`run COPY` in $tmp, SIZE made
# smaller where one is listed below), same_ways, which compares two runs, and
# source_files, which sets `files` to the source files among a case's words.
# The cases named in QUOREL_LEFT_OUT (by folder, apart by spaces) are left
# out: the build's sanitizer cannot run them.
set -u
exe=$1
e2e=$2
shift 2
benches=("$@")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
declare -A small=([count]=200000 [fib]=20 [fannkuch]=7 [mandelbrot]=120 [nbody]=2000 [spectral]=60
  [binarytrees]=8 [sieve]=20000 [hashtable]=2000 [quicksort]=3000 [matrix]=16 [divmod]=2000 [calls]=3
  [alloc]=5000)
fail=0
compared=0

# source_files WORDS...: the words before a `--` that name source files.
source_files() {
  local word
  files=()
  for word in "$@"; do
    [ "$word" = -- ] && break
    case $word in *.quorel) files+=("$word") ;; esac
  done
}

each_program() {
  local each=$1 case_dir bench_dir program name copy line at
  local -a words
  local -A named=()
  for case_dir in "$e2e"/run_*/ "$e2e"/build_same_*/; do
    words=()
    while IFS= read -r line || [ -n "$line" ]; do words+=("$line"); done <"$case_dir/args"
    [ "${words[0]:-}" = run ] || continue
    case " ${QUOREL_LEFT_OUT:-} " in *" $(basename "$case_dir") "*) continue ;; esac
    "$each" "$(basename "$case_dir")" "$case_dir" "${words[@]}"
  done
  for bench_dir in "${benches[@]}"; do
    for program in "$bench_dir"/*.quorel; do
      [ -f "$program" ] || continue
      name=$(basename "$program" .quorel)
      at=$tmp
      # A program named like one of an earlier folder gets a name and a
      # folder of its own, since runs in the background share neither.
      if [ -n "${named[$name]:-}" ]; then
        at=$tmp/$(basename "$bench_dir")
        mkdir -p "$at"
      fi
      copy="$at/$name.quorel"
      if [ -n "${small[$name]:-}" ]; then
        sed -E "s/^(const SIZE: [a-z0-9]+ = )[0-9.e]+;/\1${small[$name]};/" "$program" >"$copy"
      else
        cp "$program" "$copy"
      fi
      named[$name]=1
      [ "$at" = "$tmp" ] || name="$(basename "$bench_dir")_$name"
      "$each" "$name" "$at" run "$copy"
    done
  done
}

# Compares the run WAY with the run BASE ($tmp/WAY.out, .err and .rc);
# says how they differ, as BASE_TEXT against WAY, and sets fail when they do.
# usage: same_ways NAME BASE WAY BASE_TEXT
same_ways() {
  local name=$1 base=$2 way=$3 text=$4
  if ! cmp -s "$tmp/$base.rc" "$tmp/$way.rc" || ! cmp -s "$tmp/$base.out" "$tmp/$way.out" ||
    ! cmp -s "$tmp/$base.err" "$tmp/$way.err"; then
    echo "$name: $text gives exit $(cat "$tmp/$base.rc"), $way gives exit $(cat "$tmp/$way.rc")"
    diff "$tmp/$base.out" "$tmp/$way.out" | head -n 20
    diff "$tmp/$base.err" "$tmp/$way.err" | head -n 20
    fail=1
  fi
}
