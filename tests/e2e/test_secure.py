#!/usr/bin/env python3
"""End-to-end rips with /SECURE and /VERIFY through drives whose sectors read
wrong: flaky sectors (altered samples or user data with GOOD status, for the
first reads of each sector, with or without C2 error pointers at them) and
data sectors whose EDC does not fit.

What a rip holds is compared with the disc model's bytes (vdrive-mkdisc), and
the request log shows how each sector was read. Runs like test_rip.py:

    test_secure.py --bin-dir BUILD [--vdrive-dir BUILD/vdrive]
"""

import os
import shutil
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import EXIT_COMPLETE, EXIT_COMPLETE_WITH_ERRORS  # noqa: E402
from test_rip import (RAW, USER, RipCase, Source, add_arguments, is_blank_mode1,  # noqa: E402
                      run_suite, setup, user_data, wav_header)

NAME = "Sec"
AUDIO = "audio 100, audio 60"
MIXED = "mode1 200, audio 100"
FOUR = "mode1 300, audio 200, audio 150, audio 100"
BOUND = 16  # reads of one suspect sector
C2_FIELDS = 0xFA  # READ CD byte 9 with the C2 pointers
CERTAIN = b"Secure   : every audio sector read with certainty\r\n"
BAD_EDC = b"Read Error: Drive returned a data sector whose EDC does not match"


def drive(disc, faults=(), c2=True):
    return "disc = %s\nc2 = %s\n" % (disc, "yes" if c2 else "no") + "".join(
        "fault = %s\n" % f for f in faults)


class SecureCase(RipCase):
    def rip(self, config, args=(), stdin=b"\n", rc=EXIT_COMPLETE):
        shutil.rmtree(self.path(NAME), ignore_errors=True)
        return self.quillon(config, ["/NAME=" + NAME] + list(args), stdin=stdin, rc=rc)

    def track(self, name):
        return self.file(NAME, name)

    def pcm(self, name):
        data = self.track(name)
        self.assertEqual(data[:44], wav_header(len(data) - 44))
        return data[44:]

    def bad_sectors(self, got, want):
        """The LBAs (from the track's start) where `got` differs from `want`."""
        self.assertEqual(len(got), len(want))
        return [i // RAW for i in range(0, len(want), RAW) if got[i:i + RAW] != want[i:i + RAW]]

    def single_reads(self, lba):
        return [r for r in self.audio_reads() if r.lba == lba and r.count == 1]


class FlakyAudioTest(SecureCase):
    """Sectors that come back altered with GOOD status for their first reads."""

    FAULTS = ("lba=30-31 flaky=2 c2=yes", "lba=120 flaky=3 c2=yes")
    FAULTS_NO_C2 = ("lba=30-31 flaky=2 c2=no", "lba=120 flaky=3 c2=no")

    def test_what_secure_buys(self):
        src = Source.of(desc=AUDIO)
        cases = [
            # drive has C2, faults, args, the sectors of each track left wrong
            (True, self.FAULTS, ["/SECURE"], [], []),
            (False, self.FAULTS_NO_C2, ["/SECURE"], [], []),
            # a plain rip takes the drive's word
            (True, self.FAULTS, [], [30, 31], [20]),
            (False, self.FAULTS_NO_C2, [], [30, 31], [20]),
            # pointers are believed: a drive that sets none is read once
            (True, self.FAULTS_NO_C2, ["/SECURE"], [30, 31], [20]),
        ]
        for c2, faults, args, wrong1, wrong2 in cases:
            with self.subTest(c2=c2, faults=faults, args=args):
                out = self.rip(drive(AUDIO, faults, c2), args)
                self.assertEqual(self.bad_sectors(self.pcm("01 Sec.wav"), src.own(1)), wrong1)
                self.assertEqual(self.bad_sectors(self.pcm("02 Sec.wav"), src.own(2)), wrong2)
                self.assertNotIn(b"Read Error", out)
                fields = {r.cdb[9] for r in self.audio_reads()}
                self.assertEqual(fields, {C2_FIELDS} if c2 and args else {0xF8})
                if not args:
                    self.assertNotIn(b"Secure", out)
                    continue
                self.assertIn(CERTAIN, out)
                self.assertNotIn(b"uncertain", out)
                if wrong1:
                    continue
                # Each flaky sector read alone until two clean reads agreed:
                # with C2, flagged reads until then; compared, the chunk's
                # second read was altered too when the sector was flaky twice.
                for lba, flaky in ((30, 2), (31, 2), (120, 3)):
                    self.assertEqual(len(self.single_reads(lba)), flaky + 1 if c2 else flaky,
                                     lba)
                # the clean sectors of a chunk are not read alone
                self.assertEqual(self.single_reads(29), [])
                chunks = [r for r in self.audio_reads() if r.lba == 0]
                self.assertEqual([r.count for r in chunks], [24] if c2 else [27, 27])

    def test_secure_reads_under_a_read_offset(self):
        # The drive's own sectors are read securely, then shifted: flaky
        # sectors leave no trace in the corrected samples; the last 667
        # samples lie past the lead-out, which this drive can't read.
        src = Source.of(desc=AUDIO)
        tail = 667 * 4
        want2 = src.own(2)[:-tail] + bytes(tail)
        for c2, faults in ((True, self.FAULTS), (False, self.FAULTS_NO_C2)):
            for args in (["/SECURE"], []):
                with self.subTest(c2=c2, args=args):
                    out = self.rip(drive(AUDIO, faults, c2) + "read_offset = 667\n",
                                   ["/OFFSET=667"] + args)
                    wrong = (self.bad_sectors(self.pcm("01 Sec.wav"), src.own(1)) +
                             self.bad_sectors(self.pcm("02 Sec.wav"), want2))
                    self.assertNotIn(b"Read Error", out)
                    if args:
                        self.assertEqual(wrong, [])
                        self.assertIn(CERTAIN, out)
                    else:
                        self.assertNotEqual(wrong, [])

    def test_beyond_the_bound_is_uncertain(self):
        src = Source.of(desc=AUDIO)
        for c2 in (True, False):
            with self.subTest(c2=c2):
                out = self.rip(drive(AUDIO, ["lba=45 flaky=100 c2=%s" % ("yes" if c2 else "no"),
                                             "lba=130-131 flaky=100 c2=%s" % ("yes" if c2 else "no")],
                                     c2), ["/SECURE"], rc=EXIT_COMPLETE_WITH_ERRORS)
                self.assertIn(b"\r\nSecure   : Track 01: 1 sector(s) uncertain after 16 reads "
                              b"each, LBA: 000045\r\n", out)
                self.assertIn(b"\r\nSecure   : Track 02: 2 sector(s) uncertain after 16 reads "
                              b"each, LBA: 000130 000131\r\n", out)
                self.assertIn(b"Secure   : 3 sector(s) uncertain, the LBAs listed above\r\n", out)
                self.assertNotIn(CERTAIN, out)
                self.assertEqual(len(self.single_reads(45)), BOUND)
                # the rest of the track is still exact
                self.assertEqual(self.bad_sectors(self.pcm("01 Sec.wav"), src.own(1)), [45])
                self.assertEqual(self.bad_sectors(self.pcm("02 Sec.wav"), src.own(2)), [30, 31])


class CleanDiscTest(SecureCase):
    def test_secure_rip_equals_plain_rip(self):
        for args in ([], ["/RAW"], ["/REDUMP"]):
            with self.subTest(args=args):
                self.rip(drive(FOUR), args)
                plain = {n: self.track(n) for n in self.folder(NAME)}
                out = self.rip(drive(FOUR), args + ["/SECURE"])
                self.assertIn(CERTAIN, out)
                self.assertEqual(sorted(plain), self.folder(NAME))
                for name, data in plain.items():
                    self.assertBytes(self.track(name), data, name)
                # nothing read alone: no sector was in doubt
                self.assertEqual([r for r in self.audio_reads() if r.count == 1], [])


class EdcTest(SecureCase):
    """Raw mode 1 sectors whose EDC does not fit: with /RAW /SECURE a read
    error, handled like one; /REDUMP keeps them as the drive gave them, with
    /SECURE or not; a plain /RAW rip keeps what the drive gave."""

    def test_bad_edc(self):
        src = Source.of(desc=MIXED)
        own = src.own(1)
        cases = [
            # option, fault, /SECURE, stdin, the range the question names (or
            # "recovery"), LBAs filled with blank sectors, LBAs kept as read
            # (their EDC wrong), exit code
            ("/RAW", "lba=50 edc=bad", True, b"i\n", (50, 50), [50], [], EXIT_COMPLETE_WITH_ERRORS),
            ("/RAW", "lba=50 edc=bad", False, b"\n", None, [], [50], EXIT_COMPLETE),
            ("/REDUMP", "lba=50 edc=bad", True, b"\n", None, [], [50], EXIT_COMPLETE_WITH_ERRORS),
            ("/REDUMP", "lba=50 edc=bad", False, b"\n", None, [], [50], EXIT_COMPLETE_WITH_ERRORS),
            # in the last 41 sectors: read one by one, the bad one filled
            ("/RAW", "lba=190 edc=bad", True, b"\n", "recovery", [190], [], EXIT_COMPLETE_WITH_ERRORS),
            # altered user data under a stale EDC: its single read is clean
            ("/RAW", "lba=50 flaky=1", True, b"\n", None, [], [], EXIT_COMPLETE),
            ("/RAW", "lba=50 flaky=1", False, b"\n", None, [], [50], EXIT_COMPLETE),
        ]
        for option, fault, secure, stdin, shown, filled, kept, rc in cases:
            with self.subTest(option=option, fault=fault, secure=secure):
                args = [option] + (["/SECURE"] if secure else [])
                out = self.rip(drive(MIXED, [fault]), args, stdin=stdin, rc=rc)
                name = "01 Sec.iso" if option == "/RAW" else "01 Sec.bin"
                got = self.track(name)
                self.assertEqual(sorted(self.bad_sectors(got, own)), sorted(filled + kept))
                for lba in filled:
                    self.assertTrue(is_blank_mode1(got[lba * RAW:(lba + 1) * RAW], lba))
                if shown is None:
                    self.assertNotIn(b"Read Error", out)
                elif shown == "recovery":
                    self.assertEqual(out.count(BAD_EDC + b"\r\n"), 1)
                    self.assertIn(b"Nulled/Zeroed 1 unreadable data sector(s)", out)
                else:
                    self.assertEqual(out.count(BAD_EDC + b" (LBA %06d to %06d)\r\n" % shown), 1)
                    self.assertIn(b"Press (A)bort, (R)etry, (I)gnore:> ", out)
                if secure:
                    # No certainty is claimed over a sector no read delivered.
                    if filled:
                        self.assertNotIn(CERTAIN, out)
                        self.assertIn(b"Secure   : %d sector(s) unreadable and zeroed, every "
                                      b"other sector read with certainty\r\n" % len(filled), out)
                    else:
                        self.assertIn(CERTAIN, out)
                if option == "/RAW":
                    self.assertWav(self.track("02 Sec.wav"), src.own(2))
                else:
                    # the redump form: track 2's pregap heads its file
                    self.assertBytes(self.track("02 Sec.bin"), src.image(2), "02 Sec.bin")


class IgnoredAudioTest(SecureCase):
    def test_ignore_zeroes_only_the_unreadable_sectors(self):
        # Four unreadable sectors in the middle of a chunk: the chunk's other
        # 23 come from their own reads, only the four are zeros, and neither
        # /SECURE's last line nor the exit code claims a clean rip.
        src = Source.of(desc=AUDIO)
        for args in (["/SECURE"], []):
            with self.subTest(args=args):
                out = self.rip(drive(AUDIO, ["lba=30-33"]), args, stdin=b"i\n",
                               rc=EXIT_COMPLETE_WITH_ERRORS)
                self.assertIn(b"Read Error: Unrecovered read error (LBA 000030 to 000033)\r\n", out)
                self.assertEqual(self.bad_sectors(self.pcm("01 Sec.wav"), src.own(1)),
                                 [30, 31, 32, 33])
                pcm = self.pcm("01 Sec.wav")
                self.assertEqual(pcm[30 * RAW:34 * RAW], bytes(4 * RAW))
                self.assertNotIn(CERTAIN, out)
                if args:
                    self.assertIn(b"Secure   : 4 sector(s) unreadable and zeroed, every other "
                                  b"sector read with certainty\r\n", out)


class VerifyTest(SecureCase):
    def crc(self, data):
        return b"%08X" % zlib.crc32(data)

    def test_verify(self):
        audio, mixed = Source.of(desc=AUDIO), Source.of(desc=MIXED)
        cases = [
            # disc, faults, args, tracks whose second reading must differ
            (AUDIO, [], [], []),
            (AUDIO, ["lba=50 flaky=1"], [], [1]),
            (AUDIO, ["lba=50 flaky=1", "lba=150 flaky=1"], [], [1, 2]),
            # secure reads caught the first pass's error
            (AUDIO, ["lba=50 flaky=1 c2=yes"], ["/SECURE"], []),
            # normalized files no longer hold the samples: the rip's CRC is used
            (AUDIO, [], ["/NORMALIZE"], []),
            (AUDIO, ["lba=50 flaky=1"], ["/NORMALIZE"], [1]),
            # so do encoded files
            (AUDIO, [], ["/APE"], []),
            (AUDIO, ["lba=150 flaky=1"], ["/APE"], [2]),
            (AUDIO, ["lba=50 flaky=1"], ["/MP3"], [1]),
            (MIXED, [], [], []),
            (MIXED, [], ["/REDUMP"], []),
            (MIXED, ["lba=20 flaky=1"], ["/RAW"], [1]),
            (MIXED, ["lba=370 flaky=1"], ["/RAW"], [2]),  # track 02 from 350
            # one file holds every track: each is found at its place in it
            (MIXED, [], ["/ONEFILE"], []),
            (MIXED, ["lba=370 flaky=1"], ["/ONEFILE"], [2]),
        ]
        for disc, faults, args, differ in cases:
            with self.subTest(disc=disc, faults=faults, args=args):
                src = audio if disc == AUDIO else mixed
                # A MISMATCH ends the run as complete with errors.
                out = self.rip(drive(disc, faults), args + ["/VERIFY"],
                               rc=EXIT_COMPLETE_WITH_ERRORS if differ else EXIT_COMPLETE)
                count = len(src.tracks)
                # The redump form (one file too) reads each track from its
                # measured pregap.
                redump = set(args) & {"/REDUMP", "/ONEFILE"}
                for n in range(1, count + 1):
                    own = src.image(n) if redump else src.own(n)
                    raw = set(args) & {"/REDUMP", "/RAW", "/ONEFILE"}
                    if disc == MIXED and n == 1 and not raw:
                        own = user_data(own)
                    against = b"rip" if set(args) & {"/NORMALIZE", "/APE", "/MP3"} else b"file"
                    if n in differ:
                        line = b"Verify   : Track %02d MISMATCH (read CRC32 %s, %s CRC32 " % (
                            n, self.crc(own), against)
                    else:
                        line = b"Verify   : Track %02d match (CRC32 %s)" % (n, self.crc(own))
                    self.assertIn(b"\r" + line, out)
                if differ:
                    self.assertIn(b"Verify   : %d of %d track(s) MISMATCH\r\n" % (
                        len(differ), count), out)
                else:
                    self.assertIn(b"Verify   : all %d track(s) match\r\n" % count, out)

    def test_verify_reads_as_the_rip_did(self):
        # Compared reads: every chunk twice in the rip and twice again.
        self.rip(drive(AUDIO, c2=False), ["/SECURE", "/VERIFY"])
        self.assertEqual([r.count for r in self.audio_reads() if r.lba == 27], [27] * 4)
        self.rip(drive(AUDIO), ["/VERIFY"])
        self.assertEqual([(r.count, r.cdb[9]) for r in self.audio_reads() if r.lba == 27],
                         [(27, 0xF8)] * 2)

    def test_unreadable_on_the_second_reading(self):
        # The read error hits the verification only (skip lets the rip through).
        out = self.rip(drive(AUDIO, ["op=BE lba=40 skip=1"]), ["/VERIFY"],
                       rc=EXIT_COMPLETE_WITH_ERRORS)
        self.assertIn(b"Verify   : Track 01 MISMATCH (unreadable at LBA 000027: ", out)
        self.assertIn(b"Verify   : Track 02 match", out)


if __name__ == "__main__":
    run_suite("End-to-end rips of Quillon with secure reads and verification.", setup,
              add_arguments)
