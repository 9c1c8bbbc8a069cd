#!/usr/bin/env bash
# Fails when a tracked file names a path that climbs out of the checkout:
# one joined to the source folder with `..`, or to a file's own folder with
# more `..` than the file stands deep. Such a path reads whatever happens to
# lie beside the checkout, and a fresh clone has nothing there; where the
# reader first asks whether it exists, the clone quietly runs less rather
# than failing, so the copy that `run` builds cannot catch it alone.
#
# usage: paths_inside.sh [ROOT] (default: the checkout this script is in)
set -u
root=$(cd "${1:-$(dirname "$0")/..}" && pwd -P) || exit 2
cd "$root" || exit 2
bad=0

# report FILE LINE TEXT
report() {
  echo "$1:$2: names a path outside the checkout: $3"
  bad=1
}

# inside BASE REL: whether BASE/REL, BASE relative to the root, stays in it.
inside() {
  local p
  p=$(realpath -m "$root/$1/$2")
  [ "$p" = "$root" ] || [[ $p == "$root"/* ]]
}

# The source folder, however it is spelled, joined to `..`; or `..` joined
# to a folder held in a variable, which is what the source folder is given as.
from_root='((CMAKE_SOURCE_DIR|PROJECT_SOURCE_DIR|QUOREL_SOURCE_DIR)[})]?( *\+ *)?"?|\+ *")/\.\.(/|"|$)'
# A file's own folder: CMake's, a script's, an include's.
from_file='(CMAKE_CURRENT_SOURCE_DIR\}|CMAKE_CURRENT_LIST_DIR\}|\$\{?here\}?|\$\(dirname "\$0"\)|#include ")/?(\.\./)+[^" ]*'

# The end-to-end programs and their expected outputs are data.
files() { git ls-files -z | grep -zv '^tests/e2e/'; }

while IFS=: read -r f line text; do
  report "$f" "$line" "$text"
done < <(files | xargs -0 grep -nHIE "$from_root" --)
while IFS=: read -r f line text; do
  rel=$(sed -E 's/^[^.]*(\.\.\/.*)$/\1/' <<<"$text")
  inside "$(dirname "$f")" "$rel" || report "$f" "$line" "$text"
done < <(files | xargs -0 grep -noHIE "$from_file" --)
# An end-to-end case's arguments, one a line, are read from its folder.
while IFS=: read -r f line text; do
  inside "$(dirname "$f")" "$text" || report "$f" "$line" "$text"
done < <(git ls-files -z 'tests/e2e/*/args' | xargs -0 grep -nHE '(^|/)\.\.(/|$)' --)
exit $bad
