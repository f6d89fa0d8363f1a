#!/usr/bin/env python3
"""Writes starting inputs for disc_trackmode_fuzz and disc_sessions_fuzz: drive
scripts (tests/fuzz/support/scripted_drive.h) of discs whose TOC passes the
checks, so that the fuzzers start past the TOC read instead of having to find
a table a CD can have by chance.

    make_seeds.py OUT_DIR      # OUT_DIR/trackmode/*, OUT_DIR/sessions/*
"""

import os
import struct
import sys

SYNC = b"\x00" + b"\xff" * 10 + b"\x00"


def good(data):
    """GOOD with a byte count first (a transfer of exactly these bytes)."""
    return b"\x00" + struct.pack(">H", len(data)) + data


def check(key, asc, ascq=0):
    sense = bytearray(18)
    sense[0], sense[2], sense[7], sense[12], sense[13] = 0x70, key, 10, asc, ascq
    return b"\x02" + bytes(sense)


def msf(lba):
    f = lba + 150
    return bytes([0, f // 4500, f // 75 % 60, f % 75])


def toc(tracks, leadout, as_msf):
    """tracks: [(number, data, lba)]; the format-0 reply."""
    body = b""
    for number, data, lba in tracks + [(0xAA, False, leadout)]:
        addr = msf(lba) if as_msf else struct.pack(">I", lba)
        body += bytes([0, 0x14 if data else 0x10, number, 0]) + addr
    return struct.pack(">HBB", len(body) + 2, tracks[0][0], tracks[-1][0]) + body


def full_toc(sessions):
    """sessions: [(first, last, leadout, [(number, data, lba)])]."""
    body = b""
    for s, (first, last, leadout, tracks) in enumerate(sessions, 1):
        ctl = 0x14 if tracks[0][1] else 0x10
        for point, p in ((0xA0, bytes([first, 0, 0])), (0xA1, bytes([last, 0, 0])),
                         (0xA2, msf(leadout)[1:])):
            body += bytes([s, ctl, 0, point, 0, 0, 0, 0]) + p
        for number, data, lba in tracks:
            body += bytes([s, 0x14 if data else 0x10, 0, number, 0, 0, 0, 0]) + msf(lba)[1:]
    return struct.pack(">HBB", len(body) + 2, 1, len(sessions)) + body


def raw_sector(mode):
    return SYNC + b"\x00\x02\x00" + bytes([mode]) + bytes(range(256)) * 9 + bytes(32)


# Discs: tracks, lead-out, sessions (for the full TOC).
ONE_DATA = [(1, True, 0), (2, False, 3000), (3, False, 4500)]
AUDIO = [(1, False, 0), (2, False, 1200), (3, False, 2500)]
EXTRA = [(1, False, 0), (2, False, 900), (3, True, 13050)]


def toc_answers(tracks, leadout):
    return good(toc(tracks, leadout, False)) + good(toc(tracks, leadout, True))


def trackmode_seeds():
    head = b"\x00\x00" + toc_answers(ONE_DATA, 6000)
    yield "header_mode1", head + good(bytes([1, 0, 0, 0, 0, 0, 0, 0]))
    yield "raw_mode2", head + check(5, 0x20) + b"\x04" + raw_sector(2)
    yield "user_data", head + check(5, 0x20) + check(5, 0x24) + b"\x04" + bytes(2048)


def sessions_seeds():
    yield "audio_no_cdtext", (b"\x00\x00" + toc_answers(AUDIO, 4000) +
                              good(full_toc([(1, 3, 4000, AUDIO)])) + check(5, 0x24))
    extra = full_toc([(1, 2, 1500, EXTRA[:2]), (3, 3, 14000, EXTRA[2:])])
    session_info = struct.pack(">HBB", 10, 1, 2) + bytes([0, 0x14, 3, 0]) + struct.pack(">I", 13050)
    yield "cd_extra", (b"\x00\x00" + toc_answers(EXTRA, 14000) + good(extra) +
                       good(session_info) + good(struct.pack(">HBB", 2, 0, 0)) +
                       good(bytes([1, 0, 0, 0, 0, 0, 0, 0])))
    yield "mixed_one_session", (b"\x00\x00" + toc_answers(ONE_DATA, 6000) +
                                good(full_toc([(1, 3, 6000, ONE_DATA)])) + check(5, 0x24) +
                                good(bytes([1, 0, 0, 0, 0, 0, 0, 0])))


def main():
    out = sys.argv[1]
    for name, seeds in (("trackmode", trackmode_seeds()), ("sessions", sessions_seeds())):
        folder = os.path.join(out, name)
        os.makedirs(folder, exist_ok=True)
        for seed, data in seeds:
            with open(os.path.join(folder, seed), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
