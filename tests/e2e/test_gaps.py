#!/usr/bin/env python3
"""/GAPS end to end: pregaps, further indexes, ISRCs and the catalogue number
from the virtual drive's Q sub-channel.

The expected sheets and files are worked out from the disc model as
vdrive-mkdisc lists it (each track's INDEX 00, INDEX 01, further indexes and
end), the files' bytes from the model's own sectors; libcue reads every
sheet, and the request log counts the Q reads (READ CD with sub-channel
selection 010b) against the rip's other reads.

    test_gaps.py --bin-dir BUILD [--vdrive-dir BUILD/vdrive]
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import CONFIG, main as run_suite  # noqa: E402
from test_rip import (RipCase, Source, add_arguments, setup, sheet,  # noqa: E402
                      user_data)

# 1 s 74 frames (149 sectors) and 3 s (225 sectors) between audio tracks, an
# INDEX 02 300 sectors into track 2, then the usual 225 and 150 around a data
# track.
GAPS = ("catalog 0123456789012 audio 2000 isrc USRC17607839, "
        "audio 1500 pregap 00:01:74 index 300 isrc GBAYE0000351, "
        "audio 1200 pregap 00:03:00, mode1 1000, audio 800")
MCN = "0123456789012"
ISRC = {1: "USRC17607839", 2: "GBAYE0000351"}


def msf(frames):
    return "%02d:%02d:%02d" % (frames // 4500, frames // 75 % 60, frames % 75)


class Layout:
    """The tracks as the model lists them, with their further indexes."""

    def __init__(self, desc):
        with tempfile.TemporaryDirectory(prefix="qgaps") as out:
            listing = subprocess.run(CONFIG["runner"] + [CONFIG["mkdisc"], "--out", out, "--list",
                                      "--desc", desc],
                                     check=True, stdout=subprocess.PIPE).stdout.decode()
        self.tracks = []
        for line in listing.splitlines():
            w = line.split()
            if w[0] != "track":
                continue
            self.tracks.append({"number": int(w[1]), "session": int(w[3]),
                                "data": w[4] == "data", "start": int(w[6]),
                                "index1": int(w[8]), "end": int(w[10]),
                                "indexes": [int(v) for k, v in zip(w[11::2], w[12::2])
                                            if k == "index"]})

    def appended(self, i, redump):
        """Whether track i's pregap ends the file of the track before: the
        standard form between audio tracks of a session."""
        if redump or i == 0:
            return False
        t, p = self.tracks[i], self.tracks[i - 1]
        return (t["index1"] > t["start"] and not t["data"] and not p["data"]
                and t["session"] == p["session"])

    def file_range(self, i, redump):
        """[first, end) of track i's file: with /REDUMP the pregaps lead
        their own track's file; without, a pregap between audio tracks ends
        the file before and any other pregap is in no file."""
        t = self.tracks[i]
        first = t["start"] if redump and i > 0 else t["index1"]
        if i + 1 == len(self.tracks):
            return first, t["end"]
        n = self.tracks[i + 1]
        return first, n["index1"] if self.appended(i + 1, redump) else n["start"]

    def sheet(self, names, redump, isrc=None, mcn=None):
        lines = ["CATALOG " + mcn, ""] if mcn else []
        for i, t in enumerate(self.tracks):
            first, _ = self.file_range(i, redump)
            kind = ("MODE1/2352" if redump else "MODE1/2048") if t["data"] else "AUDIO"
            ftype = "BINARY" if redump or t["data"] else "WAVE"
            file_line = 'FILE "%s" %s' % (names[i], ftype)
            appended = self.appended(i, redump)
            if not appended:
                lines.append(file_line)
            lines.append("  TRACK %02d %s" % (t["number"], kind))
            if isrc and t["number"] in isrc:
                lines.append("    ISRC " + isrc[t["number"]])
            if appended:
                lines += ["    INDEX 00 " + msf(t["start"] - self.file_range(i - 1, redump)[0]),
                          file_line]
            elif i > 0 and t["index1"] > t["start"]:
                lines.append("    INDEX 00 00:00:00" if redump
                             else "    PREGAP " + msf(t["index1"] - t["start"]))
            lines.append("    INDEX 01 " + msf(t["index1"] - first))
            lines += ["    INDEX %02d %s" % (k, msf(lba - first))
                      for k, lba in enumerate(t["indexes"], 2)]
        return sheet(*lines)


LIBCUE_INDEXES = r"""
import ctypes, json, sys
L = ctypes.CDLL(sys.argv[1])
P = ctypes.c_void_p
for name, res, args in [
        ("cue_parse_string", P, [ctypes.c_char_p]), ("cd_get_ntrack", ctypes.c_int, [P]),
        ("cd_get_track", P, [P, ctypes.c_int]), ("track_get_zero_pre", ctypes.c_long, [P]),
        ("track_get_index", ctypes.c_long, [P, ctypes.c_int]),
        ("track_get_isrc", ctypes.c_char_p, [P])]:
    f = getattr(L, name)
    f.restype, f.argtypes = res, args
with open(sys.argv[2], "rb") as f:
    cd = L.cue_parse_string(f.read())
if not cd:
    sys.exit(1)
out = []
for i in range(1, L.cd_get_ntrack(cd) + 1):
    t = L.cd_get_track(cd, i)
    isrc = L.track_get_isrc(t)
    out.append([L.track_get_zero_pre(t), [L.track_get_index(t, k) for k in range(4)],
                isrc.decode() if isrc else ""])
print(json.dumps(out))
"""


class GapsCase(RipCase):
    def run_gaps(self, desc, args, drive=""):
        return self.quillon("disc = %s\n%s" % (desc, drive), ["/NAME=G"] + list(args))

    def libcue_indexes(self, path):
        p = subprocess.run([sys.executable, "-c", LIBCUE_INDEXES, CONFIG["libcue"],
                            self.path(path)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr, b"")
        return json.loads(p.stdout)

    def q_reads(self):
        return [r for r in self.reads() if r.cdb[0] == 0xBE and r.cdb[10] == 0x02]

    def names(self, layout, redump):
        ext = lambda t: ".bin" if redump else (".iso" if t["data"] else ".wav")
        return ["%02d G%s" % (t["number"], ext(t)) for t in layout.tracks]


class MeasuredGapsTest(GapsCase):
    def test_real_indexes_in_both_sheet_forms(self):
        layout = Layout(GAPS)
        src = Source.of(desc=GAPS)
        # The model has what the case is about: 149 and 225 sectors of pregap
        # between audio tracks and an INDEX 02.
        self.assertEqual([t["index1"] - t["start"] for t in layout.tracks], [0, 149, 225, 225, 150])
        self.assertEqual(layout.tracks[1]["indexes"], [layout.tracks[1]["index1"] + 300])
        for redump in (False, True):
            with self.subTest(redump=redump):
                shutil.rmtree(self.path("G"), ignore_errors=True)
                out = self.run_gaps(GAPS, ["/GAPS"] + (["/REDUMP"] if redump else []))
                names = self.names(layout, redump)
                got = self.file("G", "G.cue")
                self.assertEqual(got, layout.sheet(names, redump, ISRC, MCN))
                self.assertIn(b"Catalog  : " + MCN.encode(), out)
                self.assertIn(b"Track 02 : INDEX 01 at LBA 002149, pregap 149 sector(s), "
                              b"INDEX 02 at LBA 002449, ISRC GBAYE0000351\r\n", out)
                self.assertIn(b" 0 uncertain", out)
                # libcue: PREGAP as the zero pregap, INDEX 00/01/02 in frames of the file.
                reading = self.libcue_indexes("G/G.cue")
                for i, (t, (zero_pre, idx, isrc)) in enumerate(zip(layout.tracks, reading)):
                    first, _ = layout.file_range(i, redump)
                    gap = t["index1"] - t["start"] if i > 0 else 0
                    self.assertEqual(idx[1], t["index1"] - first, t)
                    self.assertEqual(isrc, ISRC.get(t["number"], ""))
                    if redump:
                        self.assertEqual(idx[0], 0 if gap else -1, t)
                    elif layout.appended(i, redump):
                        # INDEX 00 in frames of the file before, which holds the pregap.
                        self.assertEqual(zero_pre, -1, t)
                        self.assertEqual(idx[0], t["start"] - layout.file_range(i - 1, False)[0])
                    else:
                        self.assertEqual(zero_pre, gap if gap else -1, t)
                    want2 = t["indexes"][0] - first if t["indexes"] else -1
                    self.assertEqual(idx[2], want2, t)
                # The files hold exactly their ranges of the disc.
                for i, t in enumerate(layout.tracks):
                    first, end = layout.file_range(i, redump)
                    data = self.file("G", names[i])
                    want = src.raw(first, end - first)
                    if redump:
                        self.assertBytes(data, want, names[i])
                    elif t["data"]:
                        self.assertBytes(data, user_data(want), names[i])
                    else:
                        self.assertWav(data, want)

    def test_single_file_image_with_measured_gaps(self):
        # /ONEFILE takes the /REDUMP form: every index at its place in the one file.
        layout = Layout(GAPS)
        src = Source.of(desc=GAPS)
        self.run_gaps(GAPS, ["/GAPS", "/ONEFILE"])
        start, _ = layout.file_range(0, True)
        _, end = layout.file_range(len(layout.tracks) - 1, True)
        self.assertBytes(self.file("G", "G.bin"), src.raw(start, end - start), "G.bin")
        reading = self.libcue_indexes("G/G.cue")
        self.assertEqual(len(reading), len(layout.tracks))
        for i, (t, (_, idx, isrc)) in enumerate(zip(layout.tracks, reading)):
            gap = t["index1"] > t["start"] and i > 0
            self.assertEqual(idx[0], t["start"] - start if gap else -1, t)
            self.assertEqual(idx[1], t["index1"] - start, t)
            self.assertEqual(idx[2], t["indexes"][0] - start if t["indexes"] else -1, t)
            self.assertEqual(isrc, ISRC.get(t["number"], ""))

    def test_without_gaps_the_sheet_is_the_assumed_one(self):
        out = self.run_gaps(GAPS, [])
        self.assertNotIn(b"Q sub-channel", out)
        self.assertEqual(self.q_reads(), [])
        # Audio to audio: no pregap assumed, the catalogue and ISRCs unread.
        self.assertEqual(self.file("G", "G.cue"), sheet(
            'FILE "01 G.wav" WAVE', "  TRACK 01 AUDIO", "    INDEX 01 00:00:00",
            'FILE "02 G.wav" WAVE', "  TRACK 02 AUDIO", "    INDEX 01 00:00:00",
            'FILE "03 G.wav" WAVE', "  TRACK 03 AUDIO", "    INDEX 01 00:00:00",
            'FILE "04 G.iso" BINARY', "  TRACK 04 MODE1/2048", "    PREGAP 00:03:00",
            "    INDEX 01 00:00:00",
            'FILE "05 G.wav" WAVE', "  TRACK 05 AUDIO", "    PREGAP 00:02:00",
            "    INDEX 01 00:00:00"))


    def test_usual_gaps_measured_give_the_usual_sheet(self):
        # Gaps as the sheet assumes them, across data and audio and across
        # sessions: measured, they change nothing in the standard form.
        cases = ["mode1 1200, audio 600, audio 500",
                 "audio 500, audio 400, session audio 300",
                 "audio 700, mode1 900, audio 300 isrc USRC17607839"]
        for desc in cases:
            with self.subTest(desc=desc):
                shutil.rmtree(self.path("G"), ignore_errors=True)
                self.run_gaps(desc, [])
                seed = self.file("G", "G.cue")
                shutil.rmtree(self.path("G"), ignore_errors=True)
                out = self.run_gaps(desc, ["/GAPS"])
                self.assertIn(b" 0 uncertain", out)
                got = self.file("G", "G.cue")
                if "isrc" in desc:
                    # The one thing Q adds here: the ISRC of track 3.
                    got = got.replace(b"    ISRC USRC17607839\r\n", b"", 1)
                    self.assertNotEqual(got, self.file("G", "G.cue"))
                self.assertEqual(got, seed)


class DamagedQTest(GapsCase):
    def test_bad_crc_at_and_near_a_boundary(self):
        layout = Layout(GAPS)
        # Track 2's pregap starts at p (149 sectors before its INDEX 01);
        # track 3's at q.
        p, q = layout.tracks[1]["start"], layout.tracks[2]["start"]
        i2 = layout.tracks[1]["indexes"][0]
        want = layout.sheet(self.names(layout, False), False, ISRC, MCN)
        cases = [
            # q_crc_errors, what it hits
            ("%d,%d" % (p - 2, p + 1), "both sides near the boundary"),
            ("%d-%d" % (p - 4, p - 2), "a run ending next to it"),
            ("%dx2,%dx2" % (p - 1, p), "both sectors of the boundary, bad twice each"),
            ("%dx1,%d" % (q, q + 1), "the next track's boundary"),
            ("%dx2,%d-%d" % (i2, i2 + 1, i2 + 3), "the INDEX 02 boundary"),
            ("%d-%d" % (p - 200, p - 100), "a long run before it"),
        ]
        for errors, what in cases:
            with self.subTest(what):
                shutil.rmtree(self.path("G"), ignore_errors=True)
                out = self.run_gaps(GAPS, ["/GAPS"], "q_crc_errors = %s\n" % errors)
                self.assertIn(b" 0 uncertain", out)
                self.assertEqual(self.file("G", "G.cue"), want)

    def test_a_boundary_sector_never_read_is_reported_uncertain(self):
        layout = Layout(GAPS)
        p = layout.tracks[1]["start"]
        out = self.run_gaps(GAPS, ["/GAPS"], "q_crc_errors = %d\n" % p)
        # Either side of the one unknown sector may hold the boundary: the
        # later one is taken, and said to be uncertain.
        self.assertIn(b"Track 02 : INDEX 01 at LBA 002149, pregap 148 sector(s), "
                      b"INDEX 02 at LBA 002449, ISRC GBAYE0000351 (uncertain)\r\n", out)
        self.assertIn(b" 1 uncertain", out)
        # The pregap stays in track 1's file; its INDEX 00 the later sector.
        self.assertIn(b"  TRACK 02 AUDIO\r\n    ISRC GBAYE0000351\r\n    INDEX 00 00:26:51\r\n"
                      b'FILE "02 G.wav" WAVE\r\n', self.file("G", "G.cue"))

    def test_drive_without_q_keeps_the_assumed_gaps(self):
        self.run_gaps(GAPS, [])
        seed = self.file("G", "G.cue")
        cases = [
            ("subchannel = no\n", b"READ CD with sub-channel data refused"),
            ("q_crc_errors = 0-7249\n", b"no frame with a good CRC"),
        ]
        for drive, why in cases:
            with self.subTest(drive=drive):
                shutil.rmtree(self.path("G"), ignore_errors=True)
                out = self.run_gaps(GAPS, ["/GAPS"], drive)
                self.assertIn(b"Note: This drive returns no Q sub-channel (" + why + b");\r\n"
                              b"the CUE sheet keeps the usual assumed gaps\r\n", out)
                self.assertEqual(self.file("G", "G.cue"), seed)
                self.assertLessEqual(len(self.q_reads()), 2)


class QLayoutTest(GapsCase):
    """The layout from the Q map: every sector of the disc in the file the
    sheet names for it, judged by libcue and by the disc's own sectors."""

    def check_files(self, layout, src, redump, names, first_lba=None):
        for i, t in enumerate(layout.tracks):
            first, end = layout.file_range(i, redump)
            if i == 0 and first_lba is not None:
                first = first_lba
            data = self.file("G", names[i])
            want = src.raw(first, end - first)
            if redump:
                self.assertBytes(data, want, names[i])
            elif t["data"]:
                self.assertBytes(data, user_data(want), names[i])
            else:
                self.assertWav(data, want)

    def test_audio_in_pregaps_is_in_a_file(self):
        # Odd pregaps between audio tracks, indexes, a 3-sector track: the
        # standard form keeps each pregap at the end of the file before.
        cases = ["audio 600, audio 500 pregap 1 index 2 index 3, audio 400 pregap 74, "
                 "audio 3 pregap 333, audio 300 pregap 225",
                 "audio 600, audio 400 pregap 150, mode1 500, audio 300 pregap 300"]
        for desc in cases:
            layout, src = Layout(desc), Source.of(desc=desc)
            for redump in (False, True):
                with self.subTest(desc=desc, redump=redump):
                    shutil.rmtree(self.path("G"), ignore_errors=True)
                    self.run_gaps(desc, ["/GAPS"] + (["/REDUMP"] if redump else []))
                    names = self.names(layout, redump)
                    self.assertEqual(self.file("G", "G.cue"), layout.sheet(names, redump))
                    reading = self.libcue_indexes("G/G.cue")
                    self.assertEqual(len(reading), len(layout.tracks))
                    self.check_files(layout, src, redump, names)

    def test_redump_form_measures_the_q_map(self):
        # A PC Engine layout: 2 s before the data track's end, 4 s of pregap
        # before the audio track; no /GAPS asked for.
        desc = "mode1 3000, audio 1500 pregap 300, audio 1000"
        layout, src = Layout(desc), Source.of(desc=desc)
        out = self.run_gaps(desc, ["/REDUMP"])
        self.assertIn(b"Track 02 : INDEX 01 at LBA 003300, pregap 300 sector(s)\r\n", out)
        names = self.names(layout, True)
        self.assertEqual(self.file("G", "G.cue"), layout.sheet(names, True))
        self.check_files(layout, src, True, names)
        # Without Q the assumed gaps stay, and the note says so.
        shutil.rmtree(self.path("G"), ignore_errors=True)
        out = self.run_gaps("audio 500, mode1 600", ["/REDUMP"], "subchannel = no\n")
        self.assertIn(b"the CUE sheet keeps the usual assumed gaps\r\n", out)

    def test_hidden_track_one_audio_heads_track_one_in_the_redump_form(self):
        desc = "audio 2000 htoa 150, audio 1500 pregap 75"
        layout, src = Layout(desc), Source.of(desc=desc)
        self.assertEqual(layout.tracks[0]["index1"], 150)
        for options in (["/REDUMP"], ["/REDUMP", "/GAPS"]):
            with self.subTest(options=options):
                shutil.rmtree(self.path("G"), ignore_errors=True)
                self.run_gaps(desc, options)
                names = self.names(layout, True)
                self.assertEqual(self.file("G", "G.cue"), sheet(
                    'FILE "01 G.bin" BINARY', "  TRACK 01 AUDIO", "    INDEX 00 00:00:00",
                    "    INDEX 01 00:02:00",
                    'FILE "02 G.bin" BINARY', "  TRACK 02 AUDIO", "    INDEX 00 00:00:00",
                    "    INDEX 01 00:01:00"))
                reading = self.libcue_indexes("G/G.cue")
                self.assertEqual(reading[0][1][:2], [0, 150])
                self.check_files(layout, src, True, names, first_lba=0)

    def test_hidden_track_one_audio_is_its_own_file_in_the_standard_form(self):
        # "00 G.wav" holds LBA 0..149; the sheet gives it as track 1's INDEX 00.
        desc = "audio 2000 htoa 150, audio 1500 pregap 75"
        layout, src = Layout(desc), Source.of(desc=desc)
        for options, ext in ((["/GAPS"], ".wav"), (["/GAPS", "/APE"], ".ape")):
            with self.subTest(options=options):
                shutil.rmtree(self.path("G"), ignore_errors=True)
                self.run_gaps(desc, options)
                self.assertEqual(self.file("G", "G.cue"), sheet(
                    'FILE "00 G.wav" WAVE', "  TRACK 01 AUDIO", "    INDEX 00 00:00:00",
                    'FILE "01 G.wav" WAVE', "    INDEX 01 00:00:00",
                    "  TRACK 02 AUDIO",
                    "    INDEX 00 " + msf(layout.tracks[1]["start"] - 150),
                    'FILE "02 G.wav" WAVE', "    INDEX 01 00:00:00"))
                reading = self.libcue_indexes("G/G.cue")
                self.assertEqual(len(reading), 2)
                # libcue reads it as it reads the gaps-appended form: INDEX 00
                # at the head of the 00 file, INDEX 01 at the head of track 1's.
                self.assertEqual([r[1][:2] for r in reading],
                                 [[0, 0], [layout.tracks[1]["start"] - 150, 0]])
                self.assertTrue(os.path.exists(self.path("G/00 G" + ext)))
                if ext == ".wav":
                    self.assertWav(self.file("G", "00 G.wav"), src.raw(0, 150))
                    names = self.names(layout, False)
                    self.check_files(layout, src, False, names)
        # Without Q nothing of it is read: the sheet's PREGAP, no file.
        shutil.rmtree(self.path("G"), ignore_errors=True)
        self.run_gaps(desc, [])
        self.assertFalse(os.path.exists(self.path("G/00 G.wav")))
        self.assertEqual(self.q_reads(), [])

    def test_a_refused_q_read_near_the_lead_out_keeps_the_map(self):
        out = self.run_gaps(GAPS, ["/GAPS", "/OFFSET=-1164"], "read_offset = -1164\n")
        self.assertNotIn(b"returns no Q sub-channel", out)
        self.assertIn(b"Track 02 : INDEX 01 at LBA 002149, pregap 149 sector(s), "
                      b"INDEX 02 at LBA 002449, ISRC GBAYE0000351\r\n", out)
        self.assertIn(b"Catalog  : " + MCN.encode(), out)

    def test_an_uncertain_index_never_passes_a_good_frame_of_it(self):
        desc = "audio 3000, audio 2000 index 11 index 12"
        out = self.run_gaps(desc, ["/GAPS"], "q_crc_errors = 3009-3013\n")
        # 3008 reads as INDEX 01, 3014 as INDEX 03: both boundaries in between.
        self.assertIn(b"Track 02 : INDEX 01 at LBA 003000, pregap 0 sector(s), "
                      b"INDEX 02 at LBA 003013, INDEX 03 at LBA 003014 (uncertain)\r\n", out)
        reading = self.libcue_indexes("G/G.cue")
        self.assertEqual(reading[1][1][1:], [0, 13, 14])


class BudgetTest(GapsCase):
    def test_q_reads_of_a_twenty_track_disc(self):
        # Twenty audio tracks of a minute: no pregap, 2 s, and a few odd
        # ones, one track with an INDEX 02.
        gaps = [0, 150, 0, 0, 149, 0, 150, 0, 0, 37, 0, 150, 0, 0, 0, 225, 0, 0, 150, 0]
        desc = ", ".join("audio 4500 pregap %d%s" % (g, " index 1200" if n == 8 else "")
                         for n, g in enumerate(gaps, 1))
        layout = Layout(desc)
        self.run_gaps(desc, ["/GAPS"])
        self.assertEqual(self.file("G", "G.cue"),
                         layout.sheet(self.names(layout, False), False))
        q = len(self.q_reads())
        others = len(self.reads()) - q
        self.assertGreater(q, 0)
        self.assertLessEqual(q * 50, others, "%d Q reads for %d others" % (q, others))


if __name__ == "__main__":
    run_suite("/GAPS through the virtual drive's Q sub-channel.", setup, add_arguments)
