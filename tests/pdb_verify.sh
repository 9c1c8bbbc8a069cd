#!/usr/bin/env bash
# Builds the benchmark programs for Windows with -g at -O0 and -O2 and reads
# the program database written beside each executable: llvm-pdbutil (and
# llvm-pdbutil-19 when it is installed) dumps every stream without an error
# and its semantic view lists the types; the
# GUID of the database is the MD5 of its file (signature and GUID zeroed)
# and the one of the executable's CodeView record, with age 1; every
# procedure is found by its address through the executable by
# llvm-symbolizer; the database and the executable are byte-identical
# between two builds and at 1 and 8 threads. A generated program gives a
# database past 4096 blocks and names longer than its records hold. The
# debugger's fixture program's database gives each function a procedure
# type of its own, the global a data symbol, the records and enumerations
# their names, and the record parameter of an inlined call its local. A
# database that cannot be written gives its one problem and no executable.
#
# usage: pdb_verify.sh QUOREL BENCH_DIR...
set -u
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
bad() {
  echo "$*"
  fail=1
}
for tool in llvm-pdbutil llvm-readobj llvm-symbolizer python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done

# The GUIDs agree and every procedure is found by its address.
matched() {
  python3 - "$1" "$2" <<'EOF'
import hashlib, re, struct, subprocess, sys
exe, pdb = sys.argv[1], sys.argv[2]
def run(*args):
    r = subprocess.run(args, capture_output=True, text=True)
    return r.stdout + r.stderr
problems = []
data = bytearray(open(pdb, 'rb').read())
# The info stream is stream 1: its first block from the directory.
block_map = struct.unpack_from('<I', data, 52)[0]
directory = struct.unpack_from('<I', data, block_map * 4096)[0] * 4096
count = struct.unpack_from('<I', data, directory)[0]
sizes = struct.unpack_from('<%dI' % count, data, directory + 4)
first_of_info = struct.unpack_from('<I', data, directory + 4 + 4 * count + 4 * ((sizes[0] + 4095) // 4096))[0]
info = first_of_info * 4096
guid = bytes(data[info + 12:info + 28])
signature = struct.unpack_from('<I', data, info + 4)[0]
age = struct.unpack_from('<I', data, info + 8)[0]
data[info + 4:info + 8] = b'\0' * 4
data[info + 12:info + 28] = b'\0' * 16
if hashlib.md5(bytes(data)).digest() != guid:
    problems.append('the GUID is not the MD5 of the database')
if signature != struct.unpack_from('<I', guid, 0)[0] or age != 1:
    problems.append('signature %x or age %d is wrong' % (signature, age))
record = run('llvm-readobj', '--coff-debug-directory', '--sections', exe)
printed = ' '.join('%02X' % b for b in guid)
if 'PDBGUID: (%s)' % printed not in record:
    problems.append('the record of the executable names another GUID than ' + printed)
if 'PDBAge: 1' not in record or 'PDBFileName: ' + pdb not in record:
    problems.append('the record names another age or file')
sections = {}
for m in re.finditer(r'Number: (\d+)\n\s*Name: (\S+).*?\n\s*VirtualSize: \S+\n\s*VirtualAddress: (0x[0-9A-F]+)', record):
    sections[int(m.group(1))] = int(m.group(3), 16)
dump = run('llvm-pdbutil', 'dump', '--symbols', pdb)
procedures = re.findall(r'S_GPROC32 \[size = \d+\] `([^`\n]*)`\n[^\n]*addr = (\d+):(\d+)', dump)
if not procedures:
    problems.append('no procedures')
addresses = ['0x%x' % (0x400000 + sections[int(s)] + int(o)) for _, s, o in procedures]
found = run('llvm-symbolizer', '--no-inlines', '--no-demangle', '--obj=' + exe, *addresses).split('\n')
found = [line for line in found if line]
# A name cut to fit its record may be cut at another length in the public.
for k, (name, _, _) in enumerate(procedures):
    said = found[2 * k] if 2 * k + 1 < len(found) else ''
    if not (said.startswith(name) or name.startswith(said)) or not said or '.quorel:' not in found[2 * k + 1]:
        problems.append('%s at %s is not found: %s' % (name[:80], addresses[k], [t[:80] for t in found[2 * k:2 * k + 2]]))
for p in problems[:10]:
    print(p[:300])
sys.exit(1 if problems else 0)
EOF
}

# Every full structure of the dump is listed by the semantic view with its
# size, and so are the modules.
listed() {
  python3 - "$1" "$2" <<'EOF'
import re, sys
dump, pretty = open(sys.argv[1]).read(), open(sys.argv[2]).read()
problems = []
full = re.findall(r'LF_STRUCTURE \[size = \d+\] `([^`\n]*)`\n[^\n]*\n[^\n]*\n\s*options: has unique name, sizeof (\d+)', dump)
if not full:
    problems.append('no full structures in the dump')
for name, size in full:
    if 'struct %s [sizeof = %s]' % (name, size) not in pretty:
        problems.append('pretty does not list struct %s of %s bytes' % (name, size))
if '---COMPILANDS---' not in pretty or '* Linker *' not in pretty:
    problems.append('pretty lists no compilands')
for p in problems[:10]:
    print(p)
sys.exit(1 if problems else 0)
EOF
}

checked=0
for bench_dir in "$@"; do
  bench_dir=$(cd "$bench_dir" && pwd)
  for program in "$bench_dir"/*.quorel; do
    [ -f "$program" ] || continue
    name=$(basename "$program" .quorel)
    for level in 0 2; do
      out=$tmp/$name.$level
      if ! (cd "$bench_dir" && "$exe" build -g -O "$level" --target windows-x86_64 "$program" --output "$out.exe") >"$out.said" 2>&1; then
        bad "$name -O$level: the build fails: $(head -c 300 "$out.said")"
        continue
      fi
      checked=$((checked + 1))
      [ -f "$out.pdb" ] || { bad "$name -O$level: no database beside the executable"; continue; }
      llvm-pdbutil dump --summary --streams --types --ids --symbols --publics --globals --modules --il \
        "$out.pdb" >"$out.dump" 2>&1
      [ $? = 0 ] || bad "$name -O$level: llvm-pdbutil dump fails"
      grep -iE 'error|warning|invalid|corrupt' "$out.dump" | head -3 | sed "s/^/$name -O$level: /" >"$out.complaints"
      [ -s "$out.complaints" ] && bad "$(cat "$out.complaints")"
      if command -v llvm-pdbutil-19 >/dev/null; then
        llvm-pdbutil-19 dump -all "$out.pdb" >"$out.dump19" 2>&1 || bad "$name -O$level: llvm-pdbutil-19 dump fails"
        grep -iE 'error|warning|invalid|corrupt' "$out.dump19" | head -3 | sed "s/^/$name -O$level: /" >"$out.complaints"
        [ -s "$out.complaints" ] && bad "$(cat "$out.complaints")"
      fi
      # The native reader of llvm-pdbutil 14 knows no built-in type for the
      # 8-, 16- and 64-bit integers and crashes on pointers to them and
      # arrays of them: its listings of those are left out.
      llvm-pdbutil pretty --native --compilands --classes --enums --typedefs --funcsigs "$out.pdb" \
        >"$out.pretty" 2>&1 || bad "$name -O$level: llvm-pdbutil pretty fails"
      listed "$out.dump" "$out.pretty" >"$out.listed" 2>&1 || bad "$name -O$level: $(cat "$out.listed")"
      matched "$out.exe" "$out.pdb" >"$out.matched" 2>&1 || bad "$name -O$level: $(cat "$out.matched")"
      # The same files again, and on one thread and on eight.
      # The database names its executable by its whole path, so the builds
      # at each thread count are written to the same path in turn.
      cp "$out.pdb" "$out.first.pdb"
      for threads in 1 8; do
        (cd "$bench_dir" && "$exe" build -g -j "$threads" -O "$level" --target windows-x86_64 "$program" \
          --output "$out.exe") >/dev/null 2>&1 || { bad "$name -O$level: the build at -j $threads fails"; continue; }
        cmp -s "$out.first.pdb" "$out.pdb" || bad "$name -O$level: the database differs at -j $threads"
      done
      (cd "$bench_dir" && "$exe" build -g -O "$level" --target windows-x86_64 "$program" --output "$out.exe") \
        >/dev/null 2>&1 && cp "$out.exe" "$out.first.exe" &&
        (cd "$bench_dir" && "$exe" build -g -O "$level" --target windows-x86_64 "$program" --output "$out.exe") \
        >/dev/null 2>&1 && cmp -s "$out.exe" "$out.first.exe" || bad "$name -O$level: the executable differs between builds"
    done
  done
done

# A generated program of a hundred functions with names of 60,000 bytes and
# generic instances whose names pass 65,536 bytes: a database past the
# first 4096 blocks, whose names are cut to fit their records.
python3 - "$tmp/large.quorel" <<'EOF'
import sys
tail = 'a' * 60000
lines = ['struct pair<A, B> { var a: A; var b: B; }',
         'def dup<T>(x: T): pair<T, T> { return pair::<T, T>{ a = x, b = x }; }',
         'def first<T>(p: pair<T, T>): T { return p.a; }']
lines += ['def f%d_%s(x: i64): i64 { return x + %d; }' % (k, tail, k) for k in range(100)]
lines.append('def main(): void {\n  var s: i64 = 0;')
lines += ['  s = f%d_%s(s);' % (k, tail) for k in range(100)]
lines.append('  _ = first(' + 'dup(' * 14 + '1' + ')' * 14 + ');\n}')
open(sys.argv[1], 'w').write('\n'.join(lines) + '\n')
EOF
if "$exe" build -g -O 0 --target windows-x86_64 "$tmp/large.quorel" --output "$tmp/large.exe" >"$tmp/large.said" 2>&1; then
  checked=$((checked + 1))
  llvm-pdbutil dump --summary --streams --types --ids --symbols --publics --globals --modules --il \
    "$tmp/large.pdb" >"$tmp/large.dump" 2>&1 || bad "large: llvm-pdbutil dump fails"
  grep -iE 'error|warning|invalid|corrupt' "$tmp/large.dump" | head -3 | sed 's/^/large: /' >"$tmp/large.complaints"
  [ -s "$tmp/large.complaints" ] && bad "$(cat "$tmp/large.complaints")"
  blocks=$(sed -n 's/^ *Number of blocks: //p' "$tmp/large.dump")
  [ "${blocks:-0}" -gt 4099 ] || bad "large: only ${blocks:-no} blocks"
  llvm-pdbutil explain --offset=$((4097 * 4096)) "$tmp/large.pdb" 2>&1 | grep -q 'in FPM1' ||
    bad "large: block 4097 is not a free block map"
  llvm-pdbutil explain --offset=$((4099 * 4096)) "$tmp/large.pdb" 2>&1 | grep -q 'block 4099 (allocated)' ||
    bad "large: block 4099 is not in use"
  grep -q "S_GPROC32 .*\`dup<pair<" "$tmp/large.dump" || bad "large: no procedure of the long generic instances"
  matched "$tmp/large.exe" "$tmp/large.pdb" >"$tmp/large.matched" 2>&1 || bad "large: $(cat "$tmp/large.matched")"
else
  bad "large: the build fails: $(head -c 300 "$tmp/large.said")"
fi

# The debugger's fixture: the records a Windows debugger reads for what
# gdb is asked in it, by both readers.
fixture=$(cd "$(dirname "$0")/debug_gdb" && pwd)
for level in 0 2; do
  out=$tmp/fixture.$level
  if ! (cd "$fixture" && "$exe" build -g -O "$level" --target windows-x86_64 main.quorel --output "$out.exe") \
    >"$out.said" 2>&1; then
    bad "fixture -O$level: the build fails: $(head -c 300 "$out.said")"
    continue
  fi
  checked=$((checked + 1))
  for reader in llvm-pdbutil llvm-pdbutil-19; do
    command -v "$reader" >/dev/null || continue
    "$reader" dump -types -symbols -globals "$out.pdb" >"$out.$reader" 2>&1 || bad "fixture -O$level: $reader fails"
    python3 - "$out.$reader" "$level" "$reader" <<'EOF' || fail=1
import re, sys
dump, level, reader = open(sys.argv[1]).read(), sys.argv[2], sys.argv[3]
problems = []
def need(pattern, what):
    if not re.search(pattern, dump):
        problems.append(what)
need(r"S_GPROC32 \[size = \d+\] `fact`\n[^\n]*\n\s*type = `0x[0-9A-F]+ \(__int64 \(__int64\)\)`", 'fact has no procedure type of its own')
if level == '0':
    need(r"S_GPROC32 \[size = \d+\] `shade`\n[^\n]*\n\s*type = `0x[0-9A-F]+ \(__int64 \(color\)\)`",
         'shade has no procedure type of its own')
need(r"S_GDATA32 \[size = \d+\] `total`\n\s*type = 0x0076 \(__int64\), addr = 0002:", 'no data symbol of the global total')
for name in ('point', 'color'):
    need(r"S_UDT \[size = \d+\] `%s`" % name, 'no S_UDT of ' + name)
if level == '2':
    # Inlined into area, scaled keeps its record parameter, held or not.
    site = re.search(r"S_INLINESITE [^\n]*\n\s*inlinee = 0x[0-9A-F]+ \(scaled\)(.*?)S_INLINESITE_END", dump, re.S)
    if not site or not re.search(r"S_LOCAL \[size = \d+\] `p`\n\s*type=0x[0-9A-F]+ \(point\), flags = param", site.group(1)):
        problems.append('the inlined scaled has no parameter p')
for p in problems:
    print('fixture -O%s, %s: %s' % (level, reader, p))
sys.exit(1 if problems else 0)
EOF
  done
done

# A database that cannot be written: its one problem, and no executable.
program=$(ls "$1"/*.quorel | head -1)
mkdir "$tmp/taken.pdb"
"$exe" build -g --target windows-x86_64 "$program" --output "$tmp/taken.exe" >"$tmp/taken.said" 2>&1
grep -qF "The debugging information could not be written to $tmp/taken.pdb." "$tmp/taken.said" ||
  bad "an unwritable database: $(head -c 300 "$tmp/taken.said")"
[ -e "$tmp/taken.exe" ] && bad "an unwritable database still leaves an executable"

echo "$checked Windows debug builds verified"
[ $fail = 0 ] || exit 1
[ "$checked" = 0 ] && { echo "no program was given"; exit 1; }
exit 0
