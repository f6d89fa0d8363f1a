#!/usr/bin/env python3
"""Lists the mutable objects with static storage in the programs' code and
holds them to tests/process_state.txt: a new one fails, and so does one the
list names that is gone, so the list stays the true count of what is left.

Usage: check_state.py LIST OBJDUMP CXXFILT FILE...   (.a archives or .o, ';'-lists too)

Mutable means a data object in .bss or .data (not .data.rel.ro, which the
loader makes read-only). Left out: conlib's OS backends (posix/, win32/),
whose records are the system's own (terminal modes, the signal thread), and
what the compiler makes beside an object (guard variables, DWARF references,
a sanitizer's records).
"""
import os
import subprocess
import sys

BACKENDS = ("sys_posix.cpp", "process_posix.cpp", "sys_win32.cpp", "process_win32.cpp")


def mutable_objects(objdump, path):
    out = subprocess.run([objdump, "-t", path], check=True, capture_output=True, text=True).stdout
    where = os.path.basename(path)
    member = where
    for line in out.splitlines():
        if line.startswith("In archive") or not line.strip():
            continue
        if "file format" in line:
            name = line.split(":")[0].strip()
            member = f"{where}({name})" if name != path else where
            continue
        fields = line.split()
        # value, flags (several columns), section, size, name
        if len(fields) < 5 or " O " not in line:
            continue
        section = next((f for f in fields if f.startswith(".")), "")
        if not (section.startswith(".bss") or section.startswith(".data")):
            continue
        if section.startswith(".data.rel.ro"):
            continue
        name = fields[-1]
        # DWARF references, guard variables, and the sanitizers' own records.
        if name.startswith(("DW.ref.", "_ZGV", "__odr_asan", "___asan", "__asan", "__ubsan")):
            continue
        yield member, name


def main():
    listing, objdump, cxxfilt = sys.argv[1], sys.argv[2], sys.argv[3]
    # A target's objects come as one CMake list.
    files = [f for arg in sys.argv[4:] for f in arg.split(";") if f]
    found = []
    for path in files:
        for member, name in mutable_objects(objdump, path):
            if any(b in member for b in BACKENDS):
                continue
            found.append((member.replace(".obj", ".o"), name))
    names = subprocess.run([cxxfilt], input="\n".join(n for _, n in found), check=True,
                           capture_output=True, text=True).stdout.splitlines()
    seen = sorted({f"{member} {demangled}" for (member, _), demangled in zip(found, names)})
    with open(listing, encoding="utf-8") as f:
        kept = sorted({l.rstrip("\n") for l in f if l.strip() and not l.startswith("#")})
    new = [s for s in seen if s not in kept]
    gone = [s for s in kept if s not in seen]
    for s in new:
        print(f"new mutable object: {s}")
    for s in gone:
        print(f"listed but gone (take it off {os.path.basename(listing)}): {s}")
    print(f"{len(seen)} mutable objects in the programs' code")
    return 1 if new or gone else 0


if __name__ == "__main__":
    sys.exit(main())
