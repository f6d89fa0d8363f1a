#!/usr/bin/env python3
"""Packs one file into a ZIP archive as its only member (deflate), the way the
program carries its encoder files:

    make_zip.py ARCHIVE MEMBER-NAME FILE

The member gets a fixed time stamp, so the archive depends on the file's
bytes alone.
"""

import os
import sys
import zipfile


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: make_zip.py ARCHIVE MEMBER-NAME FILE")
    archive, member, source = sys.argv[1:]
    with open(source, "rb") as f:
        data = f.read()
    if not data:
        sys.exit("make_zip.py: %s is empty" % source)
    info = zipfile.ZipInfo(member, date_time=(1980, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o644 << 16
    tmp = archive + ".tmp"
    with zipfile.ZipFile(tmp, "w") as z:
        z.writestr(info, data, compresslevel=9)
    os.replace(tmp, archive)


if __name__ == "__main__":
    main()
