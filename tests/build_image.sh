#!/usr/bin/env bash
# What `build` writes, read back by the system's own tools: the ELF header,
# the four loaded segments and the sections in their order, the `_start` and
# `<trap>` symbols, functions at multiples of 16 with 0xCC between them, a
# build id that stays across builds and changes with the program, the same
# bytes at every thread count, and the problem of an output that cannot be
# written.
#
# usage: build_image.sh QUOREL PROGRAM
set -u
exe=$1
program=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
bad() {
  echo "$*"
  fail=1
}

for j in 1 2 8; do
  "$exe" build -j "$j" "$program" --output "$tmp/p$j" || bad "build -j $j failed"
done
cmp -s "$tmp/p1" "$tmp/p2" || bad "-j 1 and -j 2 give different executables"
cmp -s "$tmp/p1" "$tmp/p8" || bad "-j 1 and -j 8 give different executables"
"$exe" build -j 8 "$program" --output "$tmp/again" && cmp -s "$tmp/p1" "$tmp/again" || bad "two builds differ"

header=$(readelf -W -h "$tmp/p1")
grep -q 'Type: *EXEC' <<<"$header" || bad "not an executable: $header"
grep -q 'Machine: *Advanced Micro Devices X86-64' <<<"$header" || bad "not for x86-64"
grep -q 'Start of program headers: *64 ' <<<"$header" || bad "program headers not at 64"
grep -q 'Number of program headers: *4$' <<<"$header" || bad "not 4 program headers"
[ "$(readelf -W -l "$tmp/p1" | grep -c '^ *LOAD ')" = 4 ] || bad "not 4 loaded segments"
sections=$(readelf -W -S "$tmp/p1" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p' | tr '\n' ' ')
[ "$sections" = " .rodata .data .text .lines .note.gnu.build-id .symtab .strtab .shstrtab " ] ||
  bad "sections: $sections"
# `.rodata` starts right after the headers: 64 + 4 * 56 = 288 bytes in.
readelf -W -S "$tmp/p1" | grep -q ' \.rodata  *PROGBITS  *0000000000400120 000120 ' || bad ".rodata not at 288"
entry=$(sed -n 's/^ *Entry point address: *0x\([0-9a-f]*\)$/\1/p' <<<"$header")
readelf -W -s "$tmp/p1" >"$tmp/symbols"
grep -Eq "^ *[0-9]+: 0*$entry +[0-9]+ FUNC +[A-Z]+ +[A-Z]+ +[0-9]+ _start$" "$tmp/symbols" || bad "_start is not the entry $entry"
grep -q ' <trap>$' "$tmp/symbols" || bad "no <trap> symbol"
[ -z "$(readelf -W -S "$tmp/p1" 2>&1 >/dev/null)" ] || bad "readelf warns"

# Every function after the entry starts at a multiple of 16; what lies
# between one function and the next is 0xCC.
python3 - "$tmp/p1" "$tmp/symbols" <<'EOF' || fail=1
import re, struct, sys
image = open(sys.argv[1], 'rb').read()
text_address = text_offset = None
(shoff,) = struct.unpack_from('<Q', image, 0x28)
shentsize, shnum, shstrndx = struct.unpack_from('<HHH', image, 0x3A)
def section(i):
    return struct.unpack_from('<IIQQQQ', image, shoff + i * shentsize)
names = section(shstrndx)[4]
for i in range(shnum):
    name, kind, flags, address, offset, size = section(i)
    label = image[names + name:image.index(b'\0', names + name)]
    if label == b'.text':
        text_address, text_offset, text_size = address, offset, size
functions = []
for line in open(sys.argv[2]):
    m = re.match(r'\s*\d+: ([0-9a-f]+)\s+(\d+) FUNC\s+\S+\s+\S+\s+\S+ (.*)$', line)
    if m:
        functions.append((int(m.group(1), 16), int(m.group(2)), m.group(3)))
functions.sort()
program = [f for f in functions if f[2] not in ('_start', '<trap>')]
wrong = [f for f in program if f[0] % 16 != 0]
if wrong:
    print('not at a multiple of 16:', wrong[:5])
    sys.exit(1)
for (a, n, name), (b, _, after) in zip(program, program[1:]):
    gap = image[text_offset + a + n - text_address:text_offset + b - text_address]
    if len(gap) >= 16 or any(x != 0xCC for x in gap):
        print('between', name, 'and', after, 'lie', gap.hex())
        sys.exit(1)
if len(program) < 3:
    print('too few functions to see:', program)
    sys.exit(1)
EOF

# The build id stays with the bytes and changes with them.
id() { readelf -n "$1" | sed -n 's/^ *Build ID: *//p'; }
[ -n "$(id "$tmp/p1")" ] || bad "no build id"
sed 's/SIZE: i64 = [0-9]*/SIZE: i64 = 3/' "$program" >"$tmp/changed.quorel"
cmp -s "$program" "$tmp/changed.quorel" && bad "the program has no SIZE to change"
"$exe" build "$tmp/changed.quorel" --output "$tmp/changed" || bad "build of the changed program failed"
[ "$(id "$tmp/p1")" != "$(id "$tmp/changed")" ] || bad "another program has the same build id"

# An output that cannot be written.
out=$("$exe" build "$program" --output "$tmp/no/such/folder/p" 2>&1)
code=$?
[ $code = 2 ] || bad "an unwritable output exits $code"
[ "$out" = "quorel: The executable could not be written to $tmp/no/such/folder/p." ] || bad "says: $out"
[ -e "$tmp/no" ] && bad "something was made for the unwritable output"

exit $fail
