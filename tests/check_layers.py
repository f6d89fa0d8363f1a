#!/usr/bin/env python3
"""Fails when a source file includes a header its layer may not use.

The layers and the arrows allowed between them are README's ("How the code is
layered"); this is the same table. Tests, benchmarks and generated files may
include anything.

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


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = violations(root)
    for line in found:
        print("layer rule broken: " + line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
