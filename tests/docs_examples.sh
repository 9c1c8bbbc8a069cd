#!/usr/bin/env bash
# The examples of README.md and docs/*.md are true: each page's blocks run
# in order in an empty folder of the page's own, with the tool on PATH as
# `quorel`, and must exit 0 and print what the page shows. Every option a
# page names after `quorel COMMAND`, after a bare command word in inline
# code, or alone in inline code must be one that command's `--help` shows;
# relative links must reach a file and a heading; the README's set-up
# commands must be the ones `.ci/run` runs.
#
# The marks, after a fence's language word (a renderer shows none of them):
#   ```LANGUAGE FILE   the block is written to FILE in the page's folder
#   ```sh example      the block runs as one script (bash -e -o pipefail)
#   ```text output     what the example just before prints, standard output
#                      and error together; a line "..." stands for any lines,
#                      and "..." inside a line for any text
#   ```sh setup        a set-up command, compared with .ci/run
# An example that starts `wine` or `gdb` is skipped, and said so, where that
# tool cannot run here.
#
# usage: docs_examples.sh QUOREL SOURCE_DIR
set -u
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
src=$(cd "$2" && pwd)
tmp=$(mktemp -d)
fail=0
skipped=0
ran=0
wine_state=unprobed
cleanup() {
  [ "$wine_state" = unprobed ] || [ "$WINEPREFIX" != "$tmp/wine" ] || wineserver -k >/dev/null 2>&1
  rm -rf "$tmp"
}
trap cleanup EXIT

say_fail() {
  echo "FAIL: $*"
  fail=1
}

# --- The options each command's help shows, one per line: "-O" and "--optimize".
for cmd in check run build lsp; do
  "$exe" "$cmd" --help >"$tmp/help.$cmd" 2>&1 || say_fail "\`quorel $cmd --help\` exits $?"
  grep -oE '^ +(-[A-Za-z], )?--[a-z][a-z-]*' "$tmp/help.$cmd" | tr -d ' ' | tr ',' '\n' >"$tmp/options.$cmd"
  [ -s "$tmp/options.$cmd" ] || say_fail "no options read from \`quorel $cmd --help\`"
done
cat "$tmp"/options.* | sort -u >"$tmp/options.any"

# option_known CMD WORD: whether WORD (as "--optimize=2", "-O2", "-j8") is one
# of CMD's options ("any" for every command's).
option_known() {
  local cmd=$1 word=$2
  case $word in
    --?*) word=${word%%=*} ;;
    -[A-Za-z]*) word=${word:0:2} ;;
    *) return 0 ;;
  esac
  grep -qxF -e "$word" "$tmp/options.$cmd"
}

# check_words WHERE CMD WORD...: each option word up to a `--` or a shell
# operator must be CMD's.
check_words() {
  local where=$1 cmd=$2 word
  shift 2
  for word in "$@"; do
    case $word in
      --) return ;;
      '|' | '||' | '&&' | ';' | '>'* | '<'* | '2>'* | ')') return ;;
      -?*) option_known "$cmd" "$word" || say_fail "$where: \`$cmd\` has no option \`$word\` (\`quorel $cmd --help\` shows none)" ;;
    esac
  done
}

# check_line WHERE TEXT: every `quorel COMMAND ...` in the text.
check_line() {
  local where=$1 rest=$2 cmd
  while [[ $rest =~ (^|[^a-z_-])quorel\ +(check|run|build|lsp)(\ |$)(.*) ]]; do
    cmd=${BASH_REMATCH[2]}
    rest=${BASH_REMATCH[4]}
    local words=${rest//;/ ; }
    words=${words//|/ | }
    words=${words//&&/ && }
    # shellcheck disable=SC2086  # words are split on purpose; quotes and globs do not matter here
    set -f
    check_words "$where" "$cmd" $words
    set +f
  done
}

# --- Blocks and inline code of every page, split by awk into files:
# $tmp/blocks/N (the body) and lines "N PAGE LINE INFO..." in $tmp/blocks.list;
# inline code as "PAGE<TAB>LINE<TAB>CODE" in $tmp/spans; links as
# "PAGE<TAB>LINE<TAB>TARGET" in $tmp/links; headings' anchors as
# "PAGE<TAB>ANCHOR" in $tmp/anchors.
pages=("$src/README.md" "$src"/docs/*.md)
mkdir -p "$tmp/blocks"
awk -v out="$tmp" -v root="$src/" '
  function anchor(text,   a) {
    a = tolower(text)
    gsub(/[^a-z0-9 _-]/, "", a)
    gsub(/ /, "-", a)
    return a
  }
  FNR == 1 { page = substr(FILENAME, length(root) + 1); fenced = 0; delete seen }
  fenced && /^```[ \t]*$/ { fenced = 0; close(body); next }
  fenced { print > body; next }
  /^```/ {
    fenced = 1; n++
    info = substr($0, 4)
    body = out "/blocks/" n
    printf "" > body
    print n, page, FNR, info > (out "/blocks.list")
    next
  }
  /^#+ / {
    h = $0; sub(/^#+ +/, "", h)
    a = anchor(h)
    # A heading met again takes a number, as renderers give it.
    if (a in seen) { seen[a]++; a = a "-" seen[a] } else seen[a] = 0
    print page "\t" a > (out "/anchors")
  }
  {
    line = $0
    while (match(line, /`[^`]+`/)) {
      print page "\t" FNR "\t" substr(line, RSTART + 1, RLENGTH - 2) > (out "/spans")
      line = substr(line, RSTART + RLENGTH)
    }
    line = $0
    gsub(/`[^`]*`/, "", line)
    while (match(line, /\]\([^)]+\)/)) {
      print page "\t" FNR "\t" substr(line, RSTART + 2, RLENGTH - 3) > (out "/links")
      line = substr(line, RSTART + RLENGTH)
    }
  }
  END { if (fenced) print "FAIL: " page ": a block is never closed" > "/dev/stderr" }
' "${pages[@]}" 2>"$tmp/awk.err"
if [ -s "$tmp/awk.err" ]; then cat "$tmp/awk.err"; fail=1; fi
touch "$tmp/blocks.list" "$tmp/spans" "$tmp/links" "$tmp/anchors"

# --- Inline code: `quorel run --x`, `run --x`, or an option alone, which is
# the page's command's on a command's page (docs/COMMAND.md), else any one's.
while IFS=$'\t' read -r page line code; do
  where="$page:$line"
  case $code in
    quorel\ *) check_line "$where" "$code" ;;
    check\ -* | run\ -* | build\ -* | lsp\ -*) check_line "$where" "quorel $code" ;;
    --[a-z]* | -[A-Za-z] | -[A-Za-z][0-9]* | -[A-Za-z]\ * | -[A-Za-z],\ --*)
      cmd=any
      case $page in docs/check.md | docs/run.md | docs/build.md | docs/lsp.md) cmd=${page#docs/}; cmd=${cmd%.md} ;; esac
      first=${code%%[ ,]*}
      option_known "$cmd" "$first" || say_fail "$where: \`$first\` is no option \`quorel ${cmd/any/COMMAND} --help\` shows"
      if [[ $code == *", --"* ]]; then
        long=${code#*, }
        long=${long%% *}
        option_known "$cmd" "$long" || say_fail "$where: \`$long\` is no option \`quorel ${cmd/any/COMMAND} --help\` shows"
      fi
      ;;
  esac
done <"$tmp/spans"

# --- Links: a relative link reaches a file, and its #anchor a heading there.
while IFS=$'\t' read -r page line target; do
  case $target in http://* | https://* | mailto:*) continue ;; esac
  file=${target%%#*}
  anchor=
  [[ $target == *"#"* ]] && anchor=${target#*#}
  if [ -z "$file" ]; then
    to=$page
  else
    to=$(cd "$src/$(dirname "$page")" && realpath -m --relative-to="$src" "$file")
  fi
  if [ ! -e "$src/$to" ]; then
    say_fail "$page:$line: the link to \`$target\` reaches no file"
  elif [ -n "$anchor" ] && ! grep -qxF -e "$to"$'\t'"$anchor" "$tmp/anchors"; then
    say_fail "$page:$line: the link to \`$target\` reaches no heading of $to"
  fi
done <"$tmp/links"

# --- The set-up commands are the ones CI runs.
awk '$2 == "README.md" && $4 == "sh" && $5 == "setup" { print $1 }' "$tmp/blocks.list" |
  while read -r n; do cat "$tmp/blocks/$n"; done >"$tmp/setup"
# .ci/run runs them in a copy of the checkout it makes first.
grep -E '^(apt-get|ctest) ' "$src/.ci/run" >"$tmp/ci"
[ -s "$tmp/setup" ] || say_fail "README.md shows no set-up command"
if ! cmp -s "$tmp/setup" "$tmp/ci"; then
  say_fail "the README's set-up commands are not the ones .ci/run runs:"
  diff "$tmp/setup" "$tmp/ci"
fi

# --- The examples' world: the tool on PATH, wine and the language server's
# files inside the temporary folder.
export PATH="$(dirname "$exe"):$PATH"
export WINEPREFIX="$tmp/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The suite's one configuration folder where it made one (wine_prefix.sh).
[ -f "${QUOREL_WINEPREFIX:-/nonexistent}/ready" ] && WINEPREFIX=$QUOREL_WINEPREFIX
export LOCALAPPDATA="$tmp/appdata"
unset QUOREL_JIT QUOREL_LOCALS_IN_CELLS QUOREL_LSP_BASE DEBUGINFOD_URLS

# can_run TOOL: whether wine or gdb runs here (probed once each).
gdb_state=unprobed
can_run() {
  case $1 in
    wine)
      if [ "$wine_state" = unprobed ]; then
        wine_state=no
        if command -v wine >/dev/null; then
          mkdir -p "$WINEPREFIX"
          wineserver -p >/dev/null 2>&1
          timeout 180 wine cmd /c exit 7 </dev/null >/dev/null 2>&1
          [ $? = 7 ] && wine_state=yes
        fi
      fi
      [ "$wine_state" = yes ]
      ;;
    gdb)
      if [ "$gdb_state" = unprobed ]; then
        gdb_state=no
        command -v gdb >/dev/null && gdb -nx -batch -ex run --args /bin/true 2>&1 | grep -q 'exited normally' &&
          gdb_state=yes
      fi
      [ "$gdb_state" = yes ]
      ;;
  esac
}

# matches EXPECTED ACTUAL: whether the output matches the page's, "..." lines
# standing for any lines and "..." in a line for any text.
matches() {
  awk '
    function fits(pattern, text,   parts, k, n, at) {
      if (index(pattern, "...") == 0) return pattern == text
      n = split(pattern, parts, /\.\.\./)
      if (substr(text, 1, length(parts[1])) != parts[1]) return 0
      text = substr(text, length(parts[1]) + 1)
      for (k = 2; k < n; k++) {
        at = index(text, parts[k])
        if (at == 0) return 0
        text = substr(text, at + length(parts[k]))
      }
      return length(text) >= length(parts[n]) && substr(text, length(text) - length(parts[n]) + 1) == parts[n]
    }
    function from(i, j,   k) {
      if (i > ne) return j > na
      if (e[i] == "...") {
        for (k = j; k <= na + 1; k++) if (from(i + 1, k)) return 1
        return 0
      }
      return j <= na && fits(e[i], a[j]) && from(i + 1, j + 1)
    }
    FNR == NR { e[++ne] = $0; next }
    { a[++na] = $0 }
    END {
      while (ne > 0 && e[ne] == "") ne--
      while (na > 0 && a[na] == "") na--
      exit from(1, 1) ? 0 : 1
    }
  ' "$1" "$2"
}

# --- Each page's blocks, in order, in the page's folder.
last=""
last_where=""
last_ran=0
while read -r n page line info; do
  where="$page:$line"
  folder="$tmp/pages/${page//\//_}"
  mkdir -p "$folder"
  read -r lang mark rest <<<"$info"
  [ "$lang" = sh ] && while IFS= read -r text; do check_line "$where" "$text"; done <"$tmp/blocks/$n"
  case $mark in
    "" | example | output | setup) ;;
    /* | *..*) say_fail "$where: \`$mark\` is outside the page's folder" ;;
    *)
      mkdir -p "$(dirname "$folder/$mark")"
      cp "$tmp/blocks/$n" "$folder/$mark"
      ;;
  esac
  if [ "$lang $mark" = "sh example" ]; then
    last=$n
    last_where=$where
    last_ran=0
    tool=""
    for t in wine gdb; do
      grep -qE "(^|[;&|(] *)([A-Z_]+=[^ ]* +)*$t( |$)" "$tmp/blocks/$n" && tool=$t
    done
    if [ -n "$tool" ] && ! can_run "$tool"; then
      echo "NOT RUN: $where: $tool cannot run here"
      skipped=$((skipped + 1))
      continue
    fi
    (cd "$folder" && exec timeout 300 bash -e -o pipefail "$tmp/blocks/$n") </dev/null >"$tmp/out.$n" 2>&1
    status=$?
    ran=$((ran + 1))
    last_ran=1
    if [ $status != 0 ]; then
      say_fail "$where: the example exits $status:"
      sed 's/^/  /' "$tmp/blocks/$n"
      echo "  printing:"
      head -40 "$tmp/out.$n" | sed 's/^/  | /'
    fi
  elif [ "$lang $mark" = "text output" ]; then
    if [ -z "$last" ]; then
      say_fail "$where: an output block follows no example"
    elif [ $last_ran = 1 ] && ! matches "$tmp/blocks/$n" "$tmp/out.$last"; then
      say_fail "$where: the example of $last_where prints otherwise:"
      diff "$tmp/blocks/$n" "$tmp/out.$last" | head -40 | sed 's/^/  /'
    fi
    last=""
  else
    last=""
  fi
done <"$tmp/blocks.list"

[ $ran -gt 0 ] || say_fail "no example ran"
[ $fail = 0 ] && echo "$ran examples ran as their pages show ($skipped not run); every option named is one --help shows"
exit $fail
