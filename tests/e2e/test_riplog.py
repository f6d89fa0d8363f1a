#!/usr/bin/env python3
"""End-to-end cases of the rip log (/LOG) against the virtual drive.

Every checksum the log or the .dat file gives is recomputed here from the
files in the image folder (zlib, hashlib) and, for the audio, from the disc
model's own samples (vdrive-mkdisc), with an AccurateRip computation of this
file's own; the disc ids come from the model's track list. Rips that end
early (an abort at the question, a Ctrl+C answered "finish the track", a
full disk) must still leave a log that says so. With /LOG the console
transcript is the one without it plus the line naming the log.

    test_riplog.py --bin-dir BUILD [--vdrive-dir BUILD/vdrive]

Under Wine the Windows build rips through the virtual drive's WNASPI32.DLL
and its log has CRLF line ends; the Ctrl+C case needs a Linux terminal.
"""

import errno
import hashlib
import os
import pty
import re
import select
import signal
import struct
import sys
import tempfile
import shutil
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_rip  # noqa: E402
from harness import (CONFIG, EXIT_ABORTED, EXIT_BAD_OPTIONS, EXIT_COMPLETE,  # noqa: E402
                     EXIT_COMPLETE_WITH_ERRORS, EXIT_NO_DRIVE, EXIT_WRITE_ERROR, HANG_GUARD_S, main as run_suite)
from test_rip import RAW, RipCase, Source, is_blank_mode1, masked  # noqa: E402

M32 = 0xFFFFFFFF
SKIP_FRONT, SKIP_BACK = 5 * 588 - 1, 5 * 588
LOG_LINE = re.compile(rb'Rip Log File: "([^"\r\n]*)"\r\n')
DAT_ROM = re.compile(r'<rom name="([^"]*)" size="(\d+)" crc="([0-9a-f]{8})" '
                     r'md5="([0-9a-f]{32})" sha1="([0-9a-f]{40})"/>')
WITH_DATA = "mode1 150, audio 400, audio 700"
ALL_AUDIO = "audio 500, audio 300, audio 3000"
# The data session's longer pregap puts its track away from the usual 11,400
# after the audio's lead-out: only the full TOC tells where the audio ends.
CD_EXTRA = "audio 400, audio 700, session mode1 300 pregap 300"


def ar_sums(pcm, first, last):
    """AccurateRip v1 and v2 of one track's samples, straight from the
    definition."""
    n = len(pcm) // 4
    lo = SKIP_FRONT + 1 if first else 1
    hi = n - SKIP_BACK if last else n
    v1 = v2 = 0
    for pos, (word,) in enumerate(struct.iter_unpack("<I", pcm), 1):
        if lo <= pos <= hi:
            product = word * pos
            v1 += product & M32
            v2 += (product & M32) + (product >> 32)
    return v1 & M32, v2 & M32


def disc_ids(src):
    """(id1, id2, cddb, audio tracks) of the model's disc. AccurateRip takes
    the audio tracks alone, numbered 1.. among themselves, and the lead-out
    of the audio: the disc's when the last track is audio, else the end of
    the last audio track's session. The CDDB id takes every track and the
    disc's lead-out."""
    audio = [t for t in src.tracks if not t.data]
    leadout = src.tracks[-1].end if audio[-1] is src.tracks[-1] else audio[-1].end
    starts = [t.index1 for t in audio] + [leadout]
    id1 = sum(starts) & M32
    id2 = sum(max(s, 1) * (i + 1) for i, s in enumerate(starts)) & M32
    every = [t.index1 for t in src.tracks] + [src.tracks[-1].end]
    seconds = [(s + 150) // 75 for s in every]
    digits = sum(sum(int(d) for d in str(s)) for s in seconds[:-1])
    cddb = (digits % 255) << 24 | (seconds[-1] - seconds[0]) << 8 | len(src.tracks)
    return id1, id2, cddb, len(audio)


def sums(data):
    return ("%08x" % zlib.crc32(data), hashlib.md5(data).hexdigest(),
            hashlib.sha1(data).hexdigest())


class Log:
    """A rip log read as a script would: `key: value` lines, the tracks'
    blocks each opened by "track:"."""

    def __init__(self, raw):
        self.raw = raw
        text = raw.decode("utf-8")
        self.head, self.tracks, self.tail = {}, [], {}
        part = self.head
        eol = "\n" if CONFIG["native"] else "\r\n"
        for line in text.split(eol):
            if not line or line.startswith("  "):  # the TOC listing's lines
                continue
            key, sep, value = line.partition(": ")
            if not sep:
                key, value = line.rstrip(":"), ""
            if key == "track":
                part = {"events": []}
                self.tracks.append(part)
            elif part is not self.head and "result" in part and key not in ("read method",):
                part = self.tail
            if key in ("read error", "rescue", "answer", "recovery", "edc-mismatch-kept"):
                part.setdefault("events", []).append("%s: %s" % (key, value))
            else:
                part[key] = value

    def track(self, number):
        return next(t for t in self.tracks if t["track"] == "%02d" % number)


def differing_sectors(got, own):
    """The raw sectors in which two images of the same size differ."""
    assert len(got) == len(own), (len(got), len(own))
    return [i for i in range(len(own) // RAW) if got[i * RAW:(i + 1) * RAW] != own[i * RAW:(i + 1) * RAW]]


class RipLogCase(RipCase):
    def setUp(self):
        super().setUp()
        # The encoders' libraries are unpacked into a cache of the case's own.
        cache = tempfile.mkdtemp(prefix="qlog-cache")
        self.addCleanup(shutil.rmtree, cache, True)
        old = os.environ.get("XDG_CACHE_HOME")
        os.environ["XDG_CACHE_HOME"] = cache
        self.addCleanup(lambda: os.environ.__setitem__("XDG_CACHE_HOME", old) if old
                        else os.environ.pop("XDG_CACHE_HOME", None))

    def log(self, title):
        raw = self.file(title, title + ".log")
        if CONFIG["native"]:
            self.assertNotIn(b"\r\n", raw)  # LF on Linux
        else:
            self.assertEqual(raw.count(b"\n"), raw.count(b"\r\n"))  # CRLF on Windows
        return Log(raw)

    def dat(self, title):
        return [m.groups() for m in DAT_ROM.finditer(self.file(title, title + ".dat").decode())]

    def assertFileSums(self, title, entry):
        """The track entry's sums are the file's."""
        data = self.file(title, entry["file"])
        crc, md5, sha1 = sums(data)
        self.assertEqual((entry["bytes"], entry["crc32"], entry["md5"], entry["sha1"]),
                         (str(len(data)), crc, md5, sha1), entry["file"])

    def assertDatMatches(self, title, names):
        """One line per file named, in order, each with the file's sums."""
        rows = self.dat(title)
        self.assertEqual([r[0] for r in rows], names)
        for name, size, crc, md5, sha1 in rows:
            data = self.file(title, name)
            self.assertEqual((int(size), crc, md5, sha1), (len(data),) + sums(data), name)


class CleanRipTest(RipLogCase):
    def test_checksums_of_clean_rips(self):
        cases = [
            # disc, options, audio extension, audio header bytes, hashed
            (WITH_DATA, [], ".wav", 44, "while written"),
            (ALL_AUDIO, [], ".wav", 44, "while written"),
            (CD_EXTRA, [], ".wav", 44, "while written"),
            (WITH_DATA, ["/REDUMP"], ".bin", 0, "while written"),
            (WITH_DATA, ["/RAW"], ".wav", 44, "while written"),
            (ALL_AUDIO, ["/APE"], ".ape", None, "final file (encoded by the APE library)"),
            (ALL_AUDIO, ["/MP3"], ".mp3", None, "while written"),
            (ALL_AUDIO, ["/MP3", "/MVBR=4"], ".mp3", None,
             "final file (MP3 VBR header written after the rip)"),
        ]
        for disc, options, ext, header, hashed in cases:
            with self.subTest(disc=disc, options=options):
                shutil.rmtree(self.path("Sum"), ignore_errors=True)
                src = Source.of(desc=disc)
                out = self.quillon("disc = %s\n" % disc, ["/NAME=Sum", "/LOG"] + options)
                self.assertEqual(LOG_LINE.findall(out), [b"Sum.log"])
                log = self.log("Sum")
                self.assertEqual(log.head["options"], " ".join(["/USEASPI", "/1", "/NAME=Sum",
                                                                 "/LOG"] + options))
                self.assertEqual(log.head["transport"], "ASPI")
                self.assertEqual((log.head["drive vendor"], log.head["drive product"],
                                  log.head["drive revision"]),
                                 ("QUILLON", "VIRTUAL CD-ROM", "1.00"))
                self.assertEqual(log.head["game"], "no match")
                audio = [t for t in src.tracks if not t.data]
                first = src.tracks[0].number if not src.tracks[0].data else None
                last = audio[-1].number
                self.assertEqual(log.head["accuraterip first track"],
                                 "%02d" % first if first else "-")
                self.assertEqual(log.head["accuraterip last track"], "%02d" % last)
                self.assertEqual([t["track"] for t in log.tracks],
                                 ["%02d" % t.number for t in src.tracks])
                names = []
                for t in src.tracks:
                    entry = log.track(t.number)
                    names.append(entry["file"])
                    self.assertEqual(entry["result"], "ok")
                    self.assertEqual(entry["events"], [])
                    self.assertFileSums("Sum", entry)
                    if t.data:
                        self.assertNotIn("pcm crc32", entry)
                        self.assertEqual(entry["read method"],
                                         "READ CD" if "/REDUMP" in options or "/RAW" in options
                                         else "READ(10)")
                        continue
                    self.assertTrue(entry["file"].endswith(ext), entry["file"])
                    self.assertEqual(entry["hashed"], hashed)
                    self.assertEqual(entry["read method"], "READ CD")
                    # The redump form's file begins at the track's measured pregap.
                    pcm = src.image(t.number) if "/REDUMP" in options else src.own(t.number)
                    self.assertEqual(entry["pcm crc32"], "%08x" % zlib.crc32(pcm))
                    if header is not None:
                        self.assertEqual(self.file("Sum", entry["file"])[header:], pcm)
                    # AccurateRip's track: its INDEX 01 to the next audio
                    # track's, whichever file a pregap went to.
                    i = src.tracks.index(t)
                    after = src.tracks[i + 1] if i + 1 < len(src.tracks) else None
                    end = after.index1 if after is not None and not after.data else t.end
                    v1, v2 = ar_sums(src.raw(t.index1, end - t.index1), t.number == first,
                                     t.number == last)
                    self.assertEqual((entry["accuraterip v1"], entry["accuraterip v2"]),
                                     ("%08x" % v1, "%08x" % v2), t.number)
                    edge = {(True, True): "first, last", (True, False): "first",
                            (False, True): "last", (False, False): "none"}
                    self.assertEqual(entry["accuraterip edge"],
                                     edge[(t.number == first, t.number == last)])
                id1, id2, cddb, audio_count = disc_ids(src)
                self.assertEqual((log.tail["accuraterip disc id1"], log.tail["accuraterip disc id2"],
                                  log.tail["accuraterip cddb id"], log.head["disc id"],
                                  log.tail["accuraterip key"]),
                                 ("%08x" % id1, "%08x" % id2, "%08x" % cddb, "%08x" % cddb,
                                  "%03d-%08x-%08x-%08x" % (audio_count, id1, id2, cddb)))
                self.assertEqual(log.tail["status"], "all tracks read without errors")
                sheets = ["Sum.toc"] if "/MP3" in options else ["Sum.cue", "Sum.toc"]
                self.assertDatMatches("Sum", names + sheets)

    def test_dat_lists_the_files_of_the_image(self):
        # The .dat names what is in the folder at the end: the one BIN of
        # /ONEFILE, the CHD, and no BIN or sheet that /CHDONLY deleted.
        chdman = shutil.which("chdman") and CONFIG["native"]
        tracks = ["01 Img.bin", "02 Img.bin", "03 Img.bin"]
        cases = [
            (["/ONEFILE"], ["Img.bin", "Img.cue", "Img.toc"]),
        ]
        if chdman:
            cases += [
                (["/CHD"], tracks + ["Img.chd", "Img.cue", "Img.toc"]),
                (["/ONEFILE", "/CHD"], ["Img.bin", "Img.chd", "Img.cue", "Img.toc"]),
                (["/CHDONLY"], ["Img.chd", "Img.toc"]),
                (["/ONEFILE", "/CHDONLY"], ["Img.chd", "Img.toc"]),
            ]
        src = Source.of(desc=WITH_DATA)
        for options, names in cases:
            with self.subTest(options=options):
                shutil.rmtree(self.path("Img"), ignore_errors=True)
                self.quillon("disc = %s\n" % WITH_DATA, ["/NAME=Img", "/LOG"] + options)
                self.assertEqual(sorted(self.folder("Img")),
                                 sorted(names + ["Img.dat", "Img.log"]))
                self.assertDatMatches("Img", names)
                if "/ONEFILE" in options and "/CHDONLY" not in options:
                    self.assertEqual(self.file("Img", "Img.bin"),
                                     b"".join(src.image(t.number) for t in src.tracks))
                self.assertEqual(self.log("Img").tail["status"], "all tracks read without errors")
        if not chdman:
            self.skipTest("chdman is not installed (Debian: mame-tools): the CHD cases skipped")

    def test_head_names_the_game_and_the_album(self):
        cases = [
            # drive, options, folder, fields the head must have, fields it must lack
            ("game = %d\n" % test_rip.GAME_ROW, [], test_rip.GAME_TITLE,
             {"game row": str(test_rip.GAME_ROW), "game title": test_rip.GAME_TITLE},
             ["game", "cd-text album title"]),
            ("disc = %s\n" % test_rip.MUSIC, [], "Virtual Tunes",
             {"game": "no match", "cd-text album title": "Virtual Tunes"}, ["game row"]),
        ]
        for drive, options, title, fields, absent in cases:
            with self.subTest(title=title):
                self.quillon(drive, ["/LOG"] + options)
                log = self.log(title)
                for key, value in fields.items():
                    self.assertEqual(log.head.get(key), value, key)
                for key in absent:
                    self.assertNotIn(key, log.head)
                self.assertEqual(log.tail["status"], "all tracks read without errors")
                for entry in log.tracks:
                    self.assertFileSums(title, entry)

    def test_normalized_tracks_are_hashed_as_finally_written(self):
        disc = "audio 40, audio 30"
        src = Source.of(desc=disc)
        self.quillon("disc = %s\n" % disc, ["/NAME=Norm", "/LOG", "/NORMALIZE"])
        log = self.log("Norm")
        for t in src.tracks:
            entry = log.track(t.number)
            self.assertEqual(entry["hashed"], "final file (normalized after the rip)")
            self.assertFileSums("Norm", entry)
            # The audio's own sums are of the samples as read.
            self.assertEqual(entry["pcm crc32"], "%08x" % zlib.crc32(src.own(t.number)))
        self.assertNotEqual(self.file("Norm", "01 Norm.wav")[44:], src.own(1))
        self.assertDatMatches("Norm", ["01 Norm.wav", "02 Norm.wav", "Norm.cue", "Norm.toc"])

    def test_single_track(self):
        disc = "audio 300, audio 200, audio 3000"
        src = Source.of(desc=disc)
        self.quillon("disc = %s\n" % disc, ["/NAME=One", "/LOG", "/TRACK=3"])
        log = self.log("One")
        self.assertEqual([t["track"] for t in log.tracks], ["03"])
        entry = log.track(3)
        # Still the disc's last track: its end is left out.
        self.assertEqual(entry["accuraterip edge"], "last")
        v1, v2 = ar_sums(src.own(3), False, True)
        self.assertEqual((entry["accuraterip v1"], entry["accuraterip v2"]),
                         ("%08x" % v1, "%08x" % v2))
        self.assertEqual(log.tail["status"], "all tracks read without errors")
        self.assertDatMatches("One", ["03 One.wav", "One.cue", "One.toc"])

    def test_transcript_gains_only_the_log_line(self):
        cases = [
            # disc, fault, answers, options, exit code
            (WITH_DATA, None, b"\n", [], EXIT_COMPLETE),
            ("audio 100, audio 60", "lba=40", b"i\n", [], EXIT_COMPLETE_WITH_ERRORS),
            ("mode1 122, audio 100", "lba=85-86", b"\n", [], EXIT_COMPLETE_WITH_ERRORS),
            # The new folder's first try leaves an error pending that the
            # refusal reports: the log's files must not change it.
            (test_rip.FOUR, None, b"\n", ["/TRACK=5"], EXIT_BAD_OPTIONS),
        ]
        for disc, fault, answers, options, rc in cases:
            with self.subTest(disc=disc, fault=fault, options=options):
                drive = "disc = %s\n" % disc + ("fault = %s\n" % fault if fault else "")
                shutil.rmtree(self.path("Tr"), ignore_errors=True)
                plain = self.quillon(drive, ["/NAME=Tr"] + options, stdin=answers, rc=rc)
                shutil.rmtree(self.path("Tr"), ignore_errors=True)
                logged = self.quillon(drive, ["/NAME=Tr", "/LOG"] + options, stdin=answers,
                                      rc=rc)
                self.assertEqual(LOG_LINE.findall(logged), [b"Tr.log"])
                self.assertEqual(masked(LOG_LINE.sub(b"", logged)), masked(plain))


class GappedSumsTest(RipLogCase):
    """Under /GAPS the AccurateRip sums are the tracks' as AccurateRip takes
    them: from INDEX 01 to the next audio track's INDEX 01 (to the end of the
    run of audio before a data track or the lead-out), computed here over the
    disc model's own samples by its track list, whichever file a pregap went
    to."""

    DISC = ("audio 500, audio 300 pregap 74, audio 400 pregap 150 index 100, mode1 300, "
            "audio 250")

    def test_sums_follow_the_disc_not_the_files(self):
        src = Source.of(desc=self.DISC)
        audio = [t for t in src.tracks if not t.data]
        first, last = src.tracks[0].number, audio[-1].number
        for options in (["/GAPS"], ["/GAPS", "/REDUMP"]):
            for n in (0, 6):
                with self.subTest(options=options, offset=n):
                    shutil.rmtree(self.path("Gap"), ignore_errors=True)
                    drive = "disc = %s\nread_offset = %d\noverread = yes\n" % (self.DISC, n)
                    self.quillon(drive, ["/NAME=Gap", "/LOG", "/OFFSET=%d" % n] + options)
                    log = self.log("Gap")
                    for i, t in enumerate(src.tracks):
                        if t.data:
                            continue
                        after = src.tracks[i + 1] if i + 1 < len(src.tracks) else None
                        end = after.index1 if after is not None and not after.data else t.end
                        pcm = src.raw(t.index1, end - t.index1)
                        if n and end == t.end:
                            # The shift's zeros before a data track or the lead-out.
                            pcm = pcm[:-n * 4] + b"\0" * (n * 4)
                        v1, v2 = ar_sums(pcm, t.number == first, t.number == last)
                        entry = log.track(t.number)
                        self.assertEqual((entry["accuraterip v1"], entry["accuraterip v2"]),
                                         ("%08x" % v1, "%08x" % v2), t.number)
                    self.assertEqual(log.tail["status"], "all tracks read without errors")


class ErrorTest(RipLogCase):
    def test_zeroed_sectors_are_named(self):
        cases = [
            # disc, fault, answers, options, track, events, status
            ("audio 100, audio 60", "lba=40", b"i\n", [], 1,
             ["read error: lba 27-53, sense: ", "rescue: sector by sector, 26 of 27 read",
              "answer: ignore, zeroed lba 40-40 (1 sectors)"],
             "1 sector zeroed in track 01"),
            ("audio 100, audio 60", "lba=30-33", b"i\n", [], 1,
             ["read error: lba 27-53, sense: ", "rescue: sector by sector, 23 of 27 read",
              "answer: ignore, zeroed lba 30-33 (4 sectors)"],
             "4 sectors zeroed in track 01"),
            # a raw data sector that stays unreadable: a blank one of its own
            # address and mode
            ("mode1 300, audio 100", "lba=50", b"i\n", ["/RAW"], 1,
             ["read error: lba 27-53, sense: ", "rescue: sector by sector, 26 of 27 read",
              "answer: ignore, filled lba 50-50 with blank mode 1 sectors (1 sectors)"],
             "1 sector zeroed in track 01"),
            ("mode1 122, audio 100", "lba=85-86", b"\n", [], 1,
             ["read error: lba 81-107, sense: ",
              "answer: recovery mode, one sector at a time to the track's end",
              "recovery: zeroed lba 85-86 (2 sectors)", "recovery: 39 sectors recovered"],
             "2 sectors zeroed in track 01"),
        ]
        for disc, fault, answers, options, number, events, status in cases:
            with self.subTest(disc=disc, fault=fault):
                shutil.rmtree(self.path("Err"), ignore_errors=True)
                self.quillon("disc = %s\nfault = %s\n" % (disc, fault),
                             ["/NAME=Err", "/LOG"] + options, stdin=answers,
                             rc=EXIT_COMPLETE_WITH_ERRORS)
                log = self.log("Err")
                entry = log.track(number)
                self.assertEqual(len(entry["events"]), len(events), entry["events"])
                for got, want in zip(entry["events"], events):
                    self.assertTrue(got.startswith(want), (got, want))
                self.assertIn("Unrecovered read error", entry["events"][0])
                self.assertEqual(entry["result"], "%s sectors zeroed" % status.split()[0])
                # The sums are of the file with its zeros.
                self.assertFileSums("Err", entry)
                self.assertEqual(log.tail["status"], status)
                if options == ["/RAW"]:
                    # The other sectors as the disc holds them; the blank one
                    # with its sync, header (00:02:50, mode 1), zeros and EDC.
                    got, own = self.file("Err", "01 Err.iso"), Source.of(desc=disc).own(1)
                    self.assertEqual(differing_sectors(got, own), [50])
                    self.assertTrue(is_blank_mode1(got[50 * RAW:51 * RAW], 50))

    def test_kept_edc_mismatches_are_listed(self):
        # /REDUMP keeps a data sector whose EDC does not fit as the drive gave
        # it, /SECURE or not: no read error, a line per sector, and the rip is
        # complete with errors.
        disc = "mode1 300, audio 100"
        src = Source.of(desc=disc)
        for secure in ([], ["/SECURE"]):
            with self.subTest(secure=secure):
                shutil.rmtree(self.path("Edc"), ignore_errors=True)
                out = self.quillon("disc = %s\nfault = lba=50-51 edc=bad\n" % disc,
                                   ["/NAME=Edc", "/LOG", "/REDUMP"] + secure,
                                   rc=EXIT_COMPLETE_WITH_ERRORS)
                self.assertNotIn(b"Read Error", out)
                log = self.log("Edc")
                self.assertEqual(log.track(1)["events"],
                                 ["edc-mismatch-kept: lba 50", "edc-mismatch-kept: lba 51"])
                self.assertEqual(log.tail["status"], "2 EDC mismatches kept in track 01")
                got = self.file("Edc", "01 Edc.bin")
                own = src.own(1)
                self.assertEqual(len(got), len(own))
                self.assertEqual(differing_sectors(got, own), [50, 51])

    def test_abort_at_the_question(self):
        disc = "audio 100, audio 60"
        for answers, kept in ((b"an\n", True), (b"ay\n", False)):
            with self.subTest(answers=answers):
                shutil.rmtree(self.path("Ab"), ignore_errors=True)
                # Abort at a read error ends as a drive error.
                self.quillon("disc = %s\nfault = lba=40\n" % disc, ["/NAME=Ab", "/LOG"],
                             stdin=answers, rc=EXIT_NO_DRIVE)
                log = self.log("Ab")
                entry = log.track(1)
                self.assertEqual(entry["events"][-1], "answer: abort")
                self.assertEqual(entry["result"], "incomplete")
                self.assertEqual(log.tail["status"], "aborted (0 of 2 tracks ripped)")
                self.assertEqual(len(log.tracks), 1)
                # Only the sheets are whole.
                self.assertDatMatches("Ab", ["Ab.cue", "Ab.toc"])
                self.assertEqual("01 Ab.wav" in self.folder("Ab"), kept)

    def test_disk_full(self):
        disc = "audio 600, audio 1200, audio 300"
        limit_kib = 2000  # the second track's file outgrows it
        prefix = ["bash", "-c", 'trap "" XFSZ; ulimit -f %d; exec "$0" "$@"' % limit_kib]
        out = self.quillon("disc = %s\n" % disc, ["/NAME=Full", "/LOG"], prefix=prefix,
                           rc=EXIT_WRITE_ERROR)
        self.assertIn(b"Error: Write operation failed", out)
        log = self.log("Full")
        self.assertEqual(log.track(1)["result"], "ok")
        self.assertFileSums("Full", log.track(1))
        second = log.track(2)
        self.assertEqual(second["result"], "incomplete")
        # The writes that went through: the header and the whole chunks
        # below the limit (the file holds part of the next one too).
        chunk = 27 * RAW
        self.assertEqual(int(second["bytes written"]),
                         44 + (limit_kib * 1024 - 44) // chunk * chunk)
        self.assertEqual(len(self.file("Full", "02 Full.wav")), limit_kib * 1024)
        self.assertEqual(log.tail["status"], "aborted (1 of 3 tracks ripped)")
        self.assertDatMatches("Full", ["01 Full.wav", "Full.cue", "Full.toc"])


class CtrlCTest(RipLogCase):
    def setUp(self):
        if not CONFIG["native"]:
            self.skipTest("needs a Linux pseudo-terminal")
        super().setUp()

    def run_on_a_terminal(self, drive, args, when, keys):
        """Runs Quillon on a pseudo-terminal of its own (the finish-track
        question is asked there); once `when` appears, sends SIGINT and then
        types `keys`; presses enter at the closing pause. Returns the output."""
        self.put("vd.conf", "log = req.log\n[drive]\nvendor = QUILLON\nproduct = VIRTUAL CD-ROM\n"
                 "revision = 1.00\n" + drive)
        env = dict(os.environ)
        env["VDRIVE_CONFIG"] = self.path("vd.conf")
        env["LD_LIBRARY_PATH"] = CONFIG["aspi_dir"]
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.dir)
            os.execve(CONFIG["exe"]["quillon"], ["quillon", "/USEASPI", "/1"] + args, env)
        out = b""
        sent = answered = False
        deadline = time.monotonic() + HANG_GUARD_S
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 1)
            if not ready:
                continue
            try:
                chunk = os.read(fd, 4096)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                break
            if not chunk:
                break
            out += chunk
            if not sent and when in out:
                os.kill(pid, signal.SIGINT)
                sent = True
            if sent and not answered and b"[Y,N]" in out:
                os.write(fd, keys)
                answered = True
            if b"Press enter to continue" in out:
                os.write(fd, b"\n")
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        self.assertTrue(answered, out[-300:])
        self.assertEqual(os.waitstatus_to_exitcode(status), EXIT_ABORTED)  # asked to stop
        return out

    def test_finish_the_track_then_stop(self):
        disc = "audio 300, audio 200, audio 100"
        src = Source.of(desc=disc)
        # The second chunk takes two seconds: the signal comes while it is
        # read, after the first chunk's progress line.
        drive = "disc = %s\nfault = lba=27 aspi=pending delay=2000 times=1\n" % disc
        out = self.run_on_a_terminal(drive, ["/NAME=Brk", "/LOG"],
                                     b"Progress : ", b"y")
        self.assertIn(b"Shutting down upon completion of track extraction", out)
        log = self.log("Brk")
        self.assertEqual([t["track"] for t in log.tracks], ["01"])
        entry = log.track(1)
        self.assertEqual(entry["result"], "ok")
        self.assertFileSums("Brk", entry)
        self.assertEqual(self.file("Brk", "01 Brk.wav")[44:], src.own(1))
        self.assertEqual(log.tail["status"], "aborted (1 of 3 tracks ripped)")
        self.assertDatMatches("Brk", ["01 Brk.wav", "Brk.cue", "Brk.toc"])


def setup(args):
    test_rip.setup(args)


if __name__ == "__main__":
    run_suite("End-to-end cases of the rip log against the virtual drive.", setup,
              test_rip.add_arguments)
