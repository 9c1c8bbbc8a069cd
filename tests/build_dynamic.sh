#!/usr/bin/env bash
# An executable that calls C, read back by the system's own tools: seven
# program headers in their order with the interpreter, one NEEDED entry per
# library in the order the program first needs them, binding at load
# (BIND_NOW and FLAGS_1 NOW), one GLOB_DAT relocation per C function called,
# into the offset table in `.data`, and no symbol for a C function declared
# and never called; the same bytes at every thread count; and it runs.
#
# usage: build_dynamic.sh QUOREL CASE_DIR (an e2e case that calls C functions
# of libquorel_ctest.so and libc.so.6 and declares `ct_get_errno` unused)
set -u
exe=$1
case_dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
bad() {
  echo "$*"
  fail=1
}

words=()
while IFS= read -r line || [ -n "$line" ]; do words+=("$line"); done <"$case_dir/args"
sources=("${words[@]:1}")
for j in 1 8; do
  (cd "$case_dir" && "$exe" build -j "$j" "${sources[@]}" --output "$tmp/p$j") || bad "build -j $j failed"
done
cmp -s "$tmp/p1" "$tmp/p8" || bad "-j 1 and -j 8 give different executables"
p=$tmp/p1

[ -z "$(readelf -W -a "$p" 2>&1 >/dev/null)" ] || bad "readelf warns: $(readelf -W -a "$p" 2>&1 >/dev/null | head -3)"
headers=$(readelf -W -l "$p")
order=$(sed -n 's/^  \([A-Z]\{3,\}\) .*/\1/p' <<<"$headers" | tr '\n' ' ')
[ "$order" = "PHDR INTERP LOAD LOAD LOAD LOAD DYNAMIC " ] || bad "program headers: $order"
grep -q '\[Requesting program interpreter: /lib64/ld-linux-x86-64.so.2\]' <<<"$headers" || bad "no interpreter"
sections=$(readelf -W -S "$p" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p' | tr '\n' ' ')
[ "$sections" = " .rodata .data .text .lines .interp .dynstr .dynsym .dynamic .note.gnu.build-id .symtab .strtab .shstrtab " ] ||
  bad "sections: $sections"
# `.rodata` starts after the headers: 64 + 7 * 56 = 456 bytes in.
readelf -W -S "$p" | grep -q ' \.rodata  *PROGBITS  *00000000004001c8 0001c8 ' || bad ".rodata not at 456"

dynamic=$(readelf -W -d "$p")
needed=$(sed -n 's/.*(NEEDED) *Shared library: \[\(.*\)\]$/\1/p' <<<"$dynamic" | tr '\n' ' ')
[ "$needed" = "libquorel_ctest.so libc.so.6 " ] || bad "needed: $needed"
grep -q '(BIND_NOW)' <<<"$dynamic" || bad "no BIND_NOW"
grep -q '(FLAGS) *BIND_NOW$' <<<"$dynamic" || bad "FLAGS is not BIND_NOW"
grep -q '(FLAGS_1) *Flags: NOW$' <<<"$dynamic" || bad "FLAGS_1 is not NOW"
tail -n 1 <<<"$dynamic" | grep -q '(NULL)' || bad "the dynamic section does not end with NULL"

symbols=$(readelf -W -D --dyn-syms "$p" | sed -n 's/^ *[0-9]*: 0* *0 FUNC *GLOBAL DEFAULT *UND \(.*\)$/\1/p')
count=$(wc -l <<<"$symbols")
grep -qx ct_widths <<<"$symbols" || bad "no symbol for ct_widths"
grep -qx printf <<<"$symbols" || bad "no symbol for printf"
grep -qx ct_get_errno <<<"$symbols" && bad "a symbol for ct_get_errno, which is never called"
relocations=$(readelf -W -D -r "$p" | grep R_X86_64_GLOB_DAT)
[ "$(wc -l <<<"$relocations")" = "$count" ] || bad "$count symbols, but relocations: $relocations"
[ "$(awk '{print $5}' <<<"$relocations" | sort)" = "$(sort <<<"$symbols")" ] || bad "relocations name other symbols"
read -r data_at data_size < <(readelf -W -S "$p" | sed -n 's/^ *\[ *[0-9]*\] \.data *PROGBITS *\([0-9a-f]*\) [0-9a-f]* \([0-9a-f]*\) .*/\1 \2/p')
while read -r offset _; do
  ((16#$offset >= 16#$data_at && 16#$offset + 8 <= 16#$data_at + 16#$data_size)) || bad "relocation at $offset is outside .data"
done <<<"$relocations"

(cd "$case_dir" && "$p") >"$tmp/out" 2>"$tmp/err" || bad "the executable exits $?: $(cat "$tmp/err")"
cmp -s "$tmp/out" "$case_dir/stdout" || bad "the executable says: $(cat "$tmp/out")"
exit $fail
