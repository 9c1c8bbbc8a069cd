#!/usr/bin/env bash
# Builds the end-to-end programs and the benchmark programs with -g at -O0,
# -O1 and -O2 and reads their debug files back: llvm-dwarfdump --verify
# finds no error (and warns of nothing but DIEs declared with children that
# have none), nor does the newer llvm-dwarfdump-19 when it is installed
# (which warns too that the line table's file 0 repeats file 1, as DWARF 5
# asks); readelf -w and objdump -g complain of nothing; by llvm-dwarfdump
# --statistics every parameter and local has its declaration and type, and
# at -O2 at least 84 in 100 of those of the benchmark programs have a
# location; and the call frames readelf reads are sane: one CIE, an FDE
# for the trap routine and for every function with code and no other, each
# over its function's code, each a multiple of 8 bytes, and every rule of
# the frame set-up and of a return just after the instruction it describes
# (push rbp, mov rbp, rsp, leave); at -O2 the debug file is the same when
# built on one thread. A program whose build fails fails as well without
# -g, or the test fails.
#
# usage: debug_verify.sh QUOREL E2E_DIR BENCH_DIR...
set -u
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
e2e=$2
shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
bad() {
  echo "$*"
  fail=1
}

frames_sane() {
  python3 - "$1" <<'EOF'
import re, subprocess, sys
exe = sys.argv[1]
def run(*args):
    r = subprocess.run(args, capture_output=True, text=True)
    return r.stdout, r.stderr
frames, errors = run('readelf', '--debug-dump=frames', exe + '.drefa')
problems = []
if errors.strip():
    problems.append('readelf says: ' + errors.strip()[:300])
sections, _ = run('readelf', '-W', '-S', exe)
m = re.search(r'\.text\s+PROGBITS\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)', sections)
text_address, text_offset, text_size = (int(x, 16) for x in m.groups())
image = open(exe, 'rb').read()
def code(address, n):
    return image[text_offset + address - text_address:text_offset + address - text_address + n]
symbols, _ = run('readelf', '-W', '-s', exe)
functions = {}
trap = None
for line in symbols.splitlines():
    s = re.match(r'\s*\d+: ([0-9a-f]+)\s+(\d+) FUNC\s+\S+\s+\S+\s+\S+ (.*)$', line)
    if not s:
        continue
    address, size, name = int(s.group(1), 16), int(s.group(2)), s.group(3)
    if name == '<trap>':
        trap = address
    elif name != '_start' and size > 0:
        functions[address] = (address + size, name)
entries = re.findall(r'^([0-9a-f]{8}) ([0-9a-f]{16}) ([0-9a-f]{8}) (CIE|FDE)(.*)\n((?:  .*\n|\n(?=  ))*)', frames, re.M)
cies = [e for e in entries if e[3] == 'CIE']
if len(cies) != 1:
    problems.append('%d CIEs' % len(cies))
seen = set()
for offset, length, _, kind, head, body in entries:
    if (int(length, 16) + 4) % 8:
        problems.append('entry at %s is %s bytes long' % (offset, length))
    if kind != 'FDE':
        continue
    m = re.search(r'pc=([0-9a-f]+)\.\.([0-9a-f]+)', head)
    low, high = int(m.group(1), 16), int(m.group(2), 16)
    if low == trap:
        where = '<trap>'
    elif low in functions and functions[low][0] == high:
        where = functions[low][1]
    else:
        problems.append('FDE %x..%x is no function' % (low, high))
        continue
    seen.add(low)
    at = low
    for line in body.splitlines():
        a = re.search(r'DW_CFA_advance_loc\d?: \d+ to ([0-9a-f]+)', line)
        if a:
            at = int(a.group(1), 16)
        elif 'DW_CFA_def_cfa_offset: 16' in line and code(at - 1, 1) != b'\x55':
            problems.append('%s: rbp is not pushed before %x' % (where, at))
        elif 'DW_CFA_def_cfa_register: r6' in line and code(at - 3, 3) != b'\x48\x89\xe5':
            problems.append('%s: rsp is not moved into rbp before %x' % (where, at))
        elif 'DW_CFA_remember_state' in line and code(at - 1, 1) != b'\xc9':
            problems.append('%s: no leave before the return at %x' % (where, at))
missing = [functions[a][1] for a in functions if a not in seen]
if missing:
    problems.append('functions without an FDE: ' + ' '.join(missing[:5]))
if trap not in seen:
    problems.append('no FDE of the trap routine')
for p in problems[:10]:
    print(p)
sys.exit(1 if problems else 0)
EOF
}

# One program at each level: NAME DIR FILE. What is wrong goes to
# $tmp/NAME.bad, the number of builds checked to $tmp/NAME.count.
check() {
  local name=$1 dir=$2 file=$3 level out status warned checked=0
  local bad=$tmp/$name.bad
  for level in 0 1 2; do
    out="$tmp/$name.$level"
    if ! (cd "$dir" && "$exe" build -g -O "$level" "$file" --output "$out" >"$out.said" 2>&1); then
      if (cd "$dir" && "$exe" build -O "$level" "$file" --output "$out.plain" >/dev/null 2>&1); then
        echo "$name -O$level: builds without -g but not with it: $(head -c 300 "$out.said")" >>"$bad"
      fi
      continue
    fi
    checked=$((checked + 1))
    llvm-dwarfdump --verify "$out.drefa" >"$out.verify" 2>&1
    status=$?
    if [ $status != 0 ] || ! grep -q '^No errors\.$' "$out.verify"; then
      echo "$name -O$level: llvm-dwarfdump --verify fails:" >>"$bad"
      grep -E '^(error|warning):' "$out.verify" | sort | uniq -c | head -5 >>"$bad"
    fi
    warned=$(grep '^warning:' "$out.verify" | grep -v 'has DW_CHILDREN_yes but DIE has no children' | sort -u | head -3)
    [ -z "$warned" ] || echo "$name -O$level: $warned" >>"$bad"
    if command -v llvm-dwarfdump-19 >/dev/null; then
      llvm-dwarfdump-19 --verify "$out.drefa" >"$out.verify19" 2>&1
      grep -q '^No errors\.$' "$out.verify19" || echo "$name -O$level: llvm-dwarfdump-19 --verify fails: $(grep -m 3 '^error' "$out.verify19")" >>"$bad"
      warned=$(grep '^warning:' "$out.verify19" | grep -v -e 'has DW_CHILDREN_yes but DIE has no children' \
        -e 'file_names\[1\] is a duplicate of file_names\[0\]' | sort -u | head -3)
      [ -z "$warned" ] || echo "$name -O$level: llvm-dwarfdump-19: $warned" >>"$bad"
    fi
    for reader in "readelf -w" "objdump -g"; do
      $reader "$out.drefa" 2>&1 >/dev/null | head -3 >"$out.complaints"
      [ -s "$out.complaints" ] && echo "$name -O$level: $reader says: $(cat "$out.complaints")" >>"$bad"
    done
    llvm-dwarfdump --statistics "$out.drefa" >"$out.statistics" 2>&1
    python3 - "$out.statistics" "$level" "$name" >"$out.counted" <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
level, name = sys.argv[2], sys.argv[3]
total = d['#params'] + d['#local vars']
for what in ('source location', 'type'):
    have = d['#params with ' + what] + d['#local vars with ' + what]
    if have != total:
        print('%s -O%s: %d of %d variables have no %s' % (name, level, total - have, total, what))
located = d['#params with binary location'] + d['#local vars with binary location']
if level == '2' and name.startswith('bench.') and located * 100 < 84 * total:
    print('%s -O2: only %d of %d variables have a location' % (name, located, total))
EOF
    [ -s "$out.counted" ] && cat "$out.counted" >>"$bad"
    frames_sane "$out" >"$out.frames" 2>&1 || echo "$name -O$level: frames: $(cat "$out.frames")" >>"$bad"
    # The same description from one thread as from several.
    if [ "$level" = 2 ]; then
      (cd "$dir" && "$exe" build -g -j 1 -O 2 "$file" --output "$out.one" >/dev/null 2>&1) &&
        cmp -s "$out.drefa" "$out.one.drefa" || echo "$name -O2: the debug file differs at -j 1" >>"$bad"
    fi
    rm -f "$out" "$out".*
  done
  echo "$checked" >"$tmp/$name.count"
}

# The programs, a few at a time.
jobs=$(nproc 2>/dev/null || echo 4)
[ "$jobs" -gt 8 ] && jobs=8
running=0
each() {
  check "$@" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
}
for case_dir in "$e2e"/run_*/ "$e2e"/build_*/; do
  [ -f "$case_dir/main.quorel" ] || continue
  each "e2e.$(basename "$case_dir")" "$case_dir" main.quorel
done
for bench_dir in "$@"; do
  for program in "$bench_dir"/*.quorel; do
    [ -f "$program" ] || continue
    each "bench.$(basename "$bench_dir").$(basename "$program" .quorel)" "$bench_dir" "$program"
  done
done
wait

checked=0
for count in "$tmp"/*.count; do
  [ -f "$count" ] && checked=$((checked + $(cat "$count")))
done
for problems in "$tmp"/*.bad; do
  [ -f "$problems" ] || continue
  cat "$problems"
  fail=1
done
[ "$checked" -ge 30 ] || bad "only $checked builds were checked"
echo "$checked debug builds verified"
exit $fail
