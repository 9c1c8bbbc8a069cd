#!/usr/bin/env bash
# What `build --target windows-x86_64` writes, read back by llvm-readobj and
# objdump: six sections and the console subsystem, the windowed subsystem
# with --windowed, kernel32 as the one library of a program that calls no
# C function of its own, with the runtime's seventeen functions first in
# their order; the DLLs a program names, kernel32 shared whatever its
# spelling; unwind data that readobj reads without a warning; the resource
# section of --icon, --title and --semv; the same bytes at every thread
# count; and no executable where the build cannot be finished.
#
# usage: windows_image.sh QUOREL FOLDER (tests/windows_image, beside the
# C calls case in tests/windows/c_calls)
set -u
exe=$1
here=$(cd "$2" && pwd)
calls=$here/../windows/c_calls
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
bad() {
  echo "$*"
  fail=1
}
if ! command -v llvm-readobj >/dev/null || ! command -v objdump >/dev/null; then
  echo "NOT RUN: llvm-readobj or objdump is not installed (Debian packages llvm and binutils)"
  exit 77
fi

build() {
  (cd "$1" && shift && exec "$exe" build --target windows-x86_64 "$@") || bad "build $* failed"
}

for j in 1 8; do build "$here" -j "$j" hello.quorel --output "$tmp/p$j.exe"; done
cmp -s "$tmp/p1.exe" "$tmp/p8.exe" || bad "-j 1 and -j 8 give different executables"

r=$(llvm-readobj --file-headers --sections --coff-imports --unwind "$tmp/p1.exe" 2>&1)
grep -q warning <<<"$r" && bad "llvm-readobj warns: $(grep warning <<<"$r")"
grep -q '^  SectionCount: 6$' <<<"$r" || bad "not 6 sections"
sections=$(sed -n 's/^    Name: \([^ ]*\) .*/\1/p' <<<"$r" | head -n 6 | tr '\n' ' ')
[ "$sections" = ".rodata .data .text .lines .xdata .pdata " ] || bad "sections: $sections"
grep -q 'Subsystem: IMAGE_SUBSYSTEM_WINDOWS_CUI (0x3)' <<<"$r" || bad "not the console subsystem"
objdump -p "$tmp/p1.exe" | grep -q $'^Subsystem\t\t00000003\t(Windows CUI)' || bad "objdump: not subsystem 3"
grep -q 'RuntimeFunction {' <<<"$r" || bad "no unwind rows"

# kernel32 alone: the runtime's seventeen functions are its first words, in
# their order; after them the one `print` asks for (GetLastError) and the
# two the runtime's Windows half asks for itself (the command line, and
# giving memory back).
[ "$(grep -c '^Import {' <<<"$r")" = 1 ] || bad "more than one library"
grep -q '^  Name: kernel32.dll$' <<<"$r" || bad "the library is not kernel32.dll"
symbols=$(sed -n 's/^  Symbol: \([^ ]*\) (0)$/\1/p' <<<"$r" | tr '\n' ' ')
runtime="TlsAlloc GetCurrentThreadId VirtualAlloc GetCurrentThreadStackLimits ExitProcess\
 AddVectoredExceptionHandler SetConsoleCtrlHandler CreateEventW SetEvent ResetEvent CloseHandle OpenThread\
 CancelSynchronousIo Sleep GetStdHandle WriteFile CreateThread "
[ "${symbols:0:${#runtime}}" = "$runtime" ] || bad "the runtime imports are not first in their order: $symbols"
[ "${symbols:${#runtime}}" = "GetLastError GetCommandLineW VirtualFree " ] ||
  bad "kernel32 functions after the runtime's: ${symbols:${#runtime}}"
objdump -p "$tmp/p1.exe" | grep -q 'DLL Name: kernel32.dll' || bad "objdump finds no kernel32.dll"
# The import words: one a function and a zero word ending the library's run.
words=$(( $(wc -w <<<"$symbols") + 1 ))
grep -q "IATSize: $(printf '0x%X' $((8 * words)))\$" <<<"$(llvm-readobj --file-headers "$tmp/p1.exe")" ||
  bad "the import words are not $words"

build "$here" --windowed hello.quorel --output "$tmp/w.exe"
llvm-readobj --file-headers "$tmp/w.exe" | grep -q 'Subsystem: IMAGE_SUBSYSTEM_WINDOWS_GUI (0x2)' ||
  bad "--windowed: not the windowed subsystem"
objdump -p "$tmp/w.exe" | grep -q $'^Subsystem\t\t00000002\t(Windows GUI)' || bad "objdump: --windowed not subsystem 2"

# A program's DLLs: msvcrt.dll after kernel32, whose function the program
# spells KERNEL32.dll joins the runtime's run.
build "$calls" main.quorel c.quorel k.quorel --output "$tmp/c.exe"
r=$(llvm-readobj --coff-imports "$tmp/c.exe" 2>&1)
names=$(sed -n 's/^  Name: \(.*\)$/\1/p' <<<"$r" | tr '\n' ' ')
[ "$names" = "kernel32.dll msvcrt.dll " ] || bad "libraries: $names"
kernel=$(sed -n '/^  Name: kernel32.dll$/,/^}/s/^  Symbol: \([^ ]*\) (0)$/\1/p' <<<"$r" | tr '\n' ' ')
grep -q ' lstrlenA ' <<<"$kernel" || bad "lstrlenA is not in kernel32's run: $kernel"
crt=$(sed -n '/^  Name: msvcrt.dll$/,/^}/s/^  Symbol: \([^ ]*\) (0)$/\1/p' <<<"$r" | tr '\n' ' ')
[ "$crt" = "strlen abs _abs64 atoi strtod div sprintf qsort printf fflush " ] || bad "msvcrt.dll functions: $crt"

# The resources: the icon, its group and the version, in a seventh section.
build "$here" hello.quorel --icon app.ico --title "Hello Box" --semv 1.2.3 --output "$tmp/r.exe"
r=$(llvm-readobj --sections --coff-resources "$tmp/r.exe" 2>&1)
grep -q warning <<<"$r" && bad "llvm-readobj warns of the resources: $(grep warning <<<"$r")"
grep -q '^  SectionCount: 7$' <<<"$(llvm-readobj --file-headers "$tmp/r.exe")" || bad "resources: not 7 sections"
grep -q 'Name: .rsrc ' <<<"$r" || bad "no .rsrc section"
for kind in "ICON (ID 3)" "GROUP_ICON (ID 14)" "VERSIONINFO (ID 16)"; do
  grep -qF "Type: $kind" <<<"$r" || bad "no resource of type $kind"
done
# The version strings are UTF-16 in the file.
for text in "Hello Box" "1.2.3" "r.exe"; do
  iconv -f UTF-8 -t UTF-16LE <<<"$text" | head -c $((2 * ${#text})) | tr '\0' '\001' >"$tmp/needle"
  grep -qaF "$(cat "$tmp/needle")" <(tr '\0' '\001' <"$tmp/r.exe") || bad "the version has no \"$text\""
done

# A debug build writes the program database beside the executable; one
# that cannot be written leaves no executable.
(cd "$here" && exec "$exe" build --target windows-x86_64 --debug hello.quorel --output "$tmp/d.exe") 2>"$tmp/d.err"
[ $? = 0 ] || bad "a debug build for Windows failed: $(cat "$tmp/d.err")"
[ -s "$tmp/d.pdb" ] || bad "a debug build for Windows wrote no program database"
mkdir "$tmp/e.pdb"
(cd "$here" && exec "$exe" build --target windows-x86_64 --debug hello.quorel --output "$tmp/e.exe") 2>"$tmp/e.err"
[ $? != 0 ] || bad "a debug build with an unwritable database succeeded"
[ ! -e "$tmp/e.exe" ] || bad "a debug build with an unwritable database left an executable"
grep -qF "The debugging information could not be written to $tmp/e.pdb." "$tmp/e.err" ||
  bad "an unwritable database said: $(cat "$tmp/e.err")"

[ $fail = 0 ] && echo "the Windows images read back as they should"
exit $fail
