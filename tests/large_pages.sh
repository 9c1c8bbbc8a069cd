#!/usr/bin/env bash
# A job whose files are large starts the tool again with large-page heaps,
# where the system has large pages and the allocator's setting is not given
# already; a small job never does. Either way the program run sees the
# environment the tool was given.
#
# usage: large_pages.sh QUOREL CASE_DIR RESTARTS (1, or 0 for a build that never restarts)
set -u
exe=$1
dir=$2
restarts=$3
expect=false
if [ "$restarts" = 1 ] && [ -z "${LD_PRELOAD:-}" ] &&
   grep -Eq '\[(always|madvise)\]' /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null; then
  expect=true
fi
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cp "$dir"/*.quorel "$work"/
# A mebibyte of comments makes the job large.
line="# $(printf '%.0s-' $(seq 60))"
for _ in $(seq 17000); do echo "$line"; done >"$work/large.quorel"

fail=0
check() {
  local want=$1 extra=$2; shift 2
  local got
  got=$(cd "$work" && env "$@" "$exe" run main.quorel c.quorel $extra 2>&1; echo "exit $?")
  if [ "$got" != "$want" ]; then
    echo "with $* $extra:"; diff <(echo "$want") <(echo "$got"); fail=1
  fi
}
check "marker none
tunables none
large pages $expect
exit 0" large.quorel -u GLIBC_TUNABLES
check "marker none
tunables same true
large pages $expect
exit 0" large.quorel GLIBC_TUNABLES=glibc.malloc.perturb=0
# A setting of the user's own stands, and nothing is started again.
check "marker none
tunables same false
large pages false
exit 0" large.quorel GLIBC_TUNABLES=glibc.malloc.hugetlb=0
# A variable of the marker's name that the tool did not set is left as it
# is, and so is the allocator's setting beside it.
check "marker same true
tunables same true
large pages false
exit 0" large.quorel QUOREL_RESTARTED=mine GLIBC_TUNABLES=glibc.malloc.perturb=0
# A small job is not worth starting again.
check "marker none
tunables none
large pages false
exit 0" "" -u GLIBC_TUNABLES
exit $fail
