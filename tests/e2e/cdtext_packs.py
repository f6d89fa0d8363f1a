"""CD-TEXT pack files as authoring tools write them, for the virtual drive's
`cdtext_file`: one block of single-byte text, 18-byte packs with their CRCs,
the three size-information packs last, the READ TOC header optional.

    cdtext_packs.py OUT.cdt      # writes the TAB-marker dump (TAB_MARKER)
"""

import struct
import sys

PACK = 18
TITLE, PERFORMER, SONGWRITER, SIZE_INFO = 0x80, 0x81, 0x82, 0x8F


def crc16(data):
    """CRC-16 of the CCITT polynomial, initial 0, inverted: a pack's bytes 16-17."""
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc ^ 0xFFFF


def crc_ok(pack):
    return struct.unpack(">H", pack[16:18])[0] == crc16(pack[:16])


def packs(fields, first_track, last_track, header=True, language=0x09):
    """fields: {pack type: [disc text, track 1 text, ...]} (bytes); the
    strings of each type run on through 12-byte pieces, each ended by a zero."""
    out, counts = [], [0] * 16

    def put(kind, track, position, body):
        head = bytes([kind, track, len(out), min(position, 15)])
        out.append(head + body + struct.pack(">H", crc16(head + body)))
        counts[kind & 0x0F] += 1

    for kind in sorted(fields):
        text = b"".join(s + b"\0" for s in fields[kind])
        # Byte 1: the track of the pack's first character; byte 3: how many
        # characters of that string came in earlier packs.
        starts, track = [], 0
        for s in fields[kind]:
            starts.append((track, len(s) + 1))
            track += 1
        at = 0
        while at < len(text):
            string, pos, offset = 0, at, 0
            for n, (_, length) in enumerate(starts):
                if offset + length > at:
                    string, pos = n, at - offset
                    break
                offset += length
            put(kind, string, pos, text[at:at + 12].ljust(12, b"\0"))
            at += 12
    counts[SIZE_INFO & 0x0F] = 3
    last = len(out) + 2
    info = bytes([0x00, first_track, last_track, 0]) + bytes(counts) + \
        bytes([last, 0, 0, 0, 0, 0, 0, 0]) + bytes([language, 0, 0, 0, 0, 0, 0, 0])
    for k in range(3):
        put(SIZE_INFO, k, 0, info[12 * k:12 * k + 12])
    body = b"".join(out)
    return (struct.pack(">H", len(body) + 2) + b"\0\0" + body) if header else body


# Ten tracks; the performer is written out for track 1 only, the others
# carry the TAB of "as the track before"; track 2's songwriter likewise
# repeats track 1's. Titles hold code page 1252 signs (0x80-0x9F).
TAB_MARKER = {
    TITLE: [b"Tab Album \x96 Vol. \x80"] + [b"Song %d" % n for n in range(1, 11)],
    PERFORMER: [b"Various"] + [b"Ann \x93Tab\x94"] + [b"\t"] * 9,
    SONGWRITER: [b""] + [b"Writer One", b"\t"] + [b""] * 8,
}


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(packs(TAB_MARKER, 1, 10))
