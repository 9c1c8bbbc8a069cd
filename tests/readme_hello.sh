#!/usr/bin/env bash
# The README's hello program is the one the end-to-end case runs, so the
# README's reader runs a program known to print its line.
set -u
readme=$1
program=$2
shown=$(awk '/^Put this in `hello.quorel`:$/ { on = 1; next }
             on && /^and / { exit }
             on { sub(/^    /, ""); print }' "$readme" | sed -e '1{/^$/d}' -e '${/^$/d}')
if [ "$shown" != "$(cat "$program")" ]; then
  echo "the README's hello program differs from $program:"
  diff <(printf '%s\n' "$shown") "$program"
  exit 1
fi
