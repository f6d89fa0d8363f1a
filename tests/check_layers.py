#!/usr/bin/env python3
"""Fails when a source file includes a header its layer may not use, or when
the build's arrows are not this table's.

The layers and the arrows allowed between them are README's ("How the code is
layered"); this is the same table. Tests, benchmarks and generated files may
include anything.

The build holds the includes to the arrows too (cmake/Layers.cmake): a target
sees the headers of the targets it links and no others. So each
target_link_libraries of a layer's CMakeLists.txt is an arrow of this table,
and each arrow of the table is such a link; a narrow arrow (one header) is a
link to a quillon_header_set of just the headers allowed.

    check_layers.py [SOURCE-ROOT]
"""

import os
import re
import sys

# folder -> the folders (or single headers) its files may include
ALLOWED = {
    "conlib": {"conlib"},
    "device": {"device", "conlib"},
    "disc": {"disc", "device", "conlib"},
    "descriptors": {"descriptors", "disc", "conlib"},
    "encoders": {"encoders", "conlib", "apecodec/compress_api.h"},
    "ripper": {"ripper", "descriptors", "encoders", "disc", "device", "conlib"},
    "apecodec": {"apecodec", "conlib"},
    "tools": {"tools", "conlib"},
    "vdrive": {"vdrive", "device/aspi.h", "device/scsi_codes.h"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCES = (".cpp", ".h", ".inc", ".in", ".c")


def violations(root):
    found = []
    for layer, allowed in sorted(ALLOWED.items()):
        for folder, _, files in os.walk(os.path.join(root, layer)):
            for name in sorted(files):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for header in INCLUDE.findall(text):
                    if "/" not in header:
                        continue  # a file beside it or a generated one
                    top = header.split("/")[0]
                    if top in ALLOWED and top not in allowed and header not in allowed:
                        found.append("%s includes %s" % (os.path.relpath(path, root), header))
    return found


COMMAND = re.compile(r"\b(add_library|add_executable|target_link_libraries|quillon_header_set)\s*\(([^)]*)\)")


def cmake_words(path):
    """The commands of a CMake file, comments dropped: (name, [arguments])."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    kept, quoted = [], False
    for line in text.splitlines(keepends=True):
        for i, c in enumerate(line):
            if c == '"' and (i == 0 or line[i - 1] != "\\"):
                quoted = not quoted
            elif c == "#" and not quoted:
                line = line[:i] + "\n"
                break
        kept.append(line)
    return [(m.group(1), [w.strip('"') for w in m.group(2).split()])
            for m in COMMAND.finditer("".join(kept))]


def cmake_files(root, layer):
    for folder, _, files in os.walk(os.path.join(root, layer)):
        if "CMakeLists.txt" in files:
            yield os.path.join(folder, "CMakeLists.txt")


def header_allowed(layer, header):
    top = header.split("/")[0]
    return top == layer or top in ALLOWED[layer] or header in ALLOWED[layer]


def link_violations(root):
    """Links of a layer's targets that the table does not allow, and arrows
    of the table that no link makes."""
    owner = {}  # our target -> its layer
    header_sets = {}  # header-set target -> the headers it shows
    links = []  # (file, layer, linked item)
    for layer in sorted(ALLOWED):
        for path in cmake_files(root, layer):
            for command, args in cmake_words(path):
                if not args:
                    continue
                if command == "quillon_header_set":
                    header_sets[args[0]] = args[1:]
                elif command in ("add_library", "add_executable"):
                    owner[args[0]] = layer
                else:  # the target may be a function's argument: its folder is its layer
                    links += [(os.path.relpath(path, root), layer, item) for item in args[1:]]
    found = []
    made = {layer: set() for layer in ALLOWED}  # the arrows the links make
    for path, layer, item in links:
        if item in header_sets:
            bad = [h for h in header_sets[item] if not header_allowed(layer, h)]
            if bad:
                found.append("%s links %s, showing %s to %s" % (path, item, ", ".join(bad), layer))
            made[layer].update(header_sets[item])
        elif item in owner:
            if owner[item] != layer and owner[item] not in ALLOWED[layer]:
                found.append("%s links %s (%s)" % (path, item, owner[item]))
            made[layer].add(owner[item])
    for layer, allowed in sorted(ALLOWED.items()):
        for arrow in sorted(allowed - made[layer] - {layer}):
            found.append("%s -> %s is in the table but no target of %s links it" % (layer, arrow, layer))
    return found


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = violations(root) + link_violations(root)
    for line in found:
        print("layer rule broken: " + line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
