#!/usr/bin/env python3
"""The bytes of code an executable holds for the functions of one source file.

usage: own_code.py EXECUTABLE SOURCE_NAME

Reads the symbols with their sizes and source lines (`nm -S -l`, so the executable needs its debug
information) and keeps the functions whose line names SOURCE_NAME. It prints four numbers: the bytes
of every such function; the same with only the largest of the copies that share a name (processor
versions of one function); the part of those bytes that is a constant pool written after a function's
code inside its range; and the number of functions.

A pool is found from the code's own loads: the lowest absolute address the function reads inside its
own range, when it is 32-byte aligned, starts it and it runs to the function's end.
"""
import bisect
import re
import subprocess
import sys


def functions(exe, source):
    out = subprocess.run(["nm", "-S", "-l", exe], capture_output=True, text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 5 and parts[2] in ("T", "t") and source in parts[4]:
            found.setdefault(parts[3], []).append((int(parts[0], 16), int(parts[1], 16)))
    return found


def absolute_reads(exe):
    """Every instruction address with the absolute addresses it names, from one listing."""
    listing = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "-j", ".text", exe],
                             capture_output=True, text=True, check=True).stdout
    reads = []
    for line in listing.splitlines():
        m = re.match(r"\s*([0-9a-f]+):", line)
        if not m:
            continue
        at = int(m.group(1), 16)
        for a in re.findall(r"[ ,(]0x([0-9a-f]{6,})(?![0-9a-f(])", line[m.end():]):
            reads.append((at, int(a, 16)))
    return reads


def pool_bytes(reads, start, size):
    lo = bisect.bisect_left(reads, (start, 0))
    hi = bisect.bisect_left(reads, (start + size, 0))
    inside = [a for _, a in reads[lo:hi] if start < a < start + size]
    if not inside or min(inside) % 32:
        return 0
    return start + size - min(inside)


def main():
    if len(sys.argv) != 3:
        print("usage: own_code.py EXECUTABLE SOURCE_NAME", file=sys.stderr)
        return 2
    exe, source = sys.argv[1], sys.argv[2]
    found = functions(exe, source)
    reads = absolute_reads(exe)
    every = one = pools = 0
    for copies in found.values():
        every += sum(size for _, size in copies)
        start, size = max(copies, key=lambda c: c[1])
        one += size
        pools += pool_bytes(reads, start, size)
    print(every, one, pools, len(found))
    return 0


if __name__ == "__main__":
    sys.exit(main())
