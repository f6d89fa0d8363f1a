#!/usr/bin/env python3
"""End-to-end rips through drives whose answers must not be believed alone:
reads that report success without delivering every sector, failed commands
that write over the buffer, and failures of the first audio read that are no
refusal of the command.

Runs like test_rip.py (same options, same scratch folders, transcripts in
rip_golden/ masked the same way):

    test_delivery.py --bin-dir BUILD [--vdrive-dir BUILD/vdrive] [--update-golden]
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import EXIT_COMPLETE, EXIT_NO_DRIVE  # noqa: E402
from test_rip import (RAW, USER, RipCase, Source, add_arguments, run_suite,  # noqa: E402
                      setup, user_data)

NAME = "Dlv"
UNDELIVERED = b"Read Error: Drive reported success without delivering all data ("
AUDIO = "audio 100, audio 60"
DATA = "mode1 300, audio 100"
DATA_ONLY = "mode1 1500"


class DeliveryCase(RipCase):
    def rip(self, drive, args=(), stdin=b"\n", rc=EXIT_COMPLETE):
        shutil.rmtree(self.path(NAME), ignore_errors=True)
        return self.quillon(drive, ["/NAME=" + NAME] + list(args), stdin=stdin, rc=rc)

    def track(self, name):
        return self.file(NAME, name)


class UndeliveredReadsTest(DeliveryCase):
    """A GOOD answer that moved nothing, or too little, is a read error: the
    chunk is read again sector by sector, and what still fails is asked
    about; Retry reads the chunk again. Nothing stale or missing reaches a
    file."""

    def test_read_error_then_retry(self):
        cases = [
            # disc, fault, track file, the chunk that fails, the sector whose
            # single read fails too (times=2: the chunk's, then its own)
            (AUDIO, "lba=40 nodata times=2", "01 Dlv.wav", 27, 40),
            (AUDIO, "lba=0 nodata times=2", "01 Dlv.wav", 0, 0),
            # short of a sector, and of a sector's last 16 bytes
            (AUDIO, "op=BE lba=30 short=1000 times=2", "01 Dlv.wav", 27, 30),
            (AUDIO, "op=BE lba=60 short=2336 times=2", "01 Dlv.wav", 54, 60),
        ]
        for disc, fault, name, first, bad in cases:
            with self.subTest(fault):
                src = Source.of(desc=disc)
                out = self.rip("disc = %s\nfault = %s\n" % (disc, fault), stdin=b"r\n")
                self.assertEqual(out.count(UNDELIVERED + b"LBA %06d to %06d)\r\n" % (bad, bad)), 1)
                self.assertIn(b"Press (A)bort, (R)etry, (I)gnore:> ", out)
                self.assertWav(self.track(name), src.own(1))
                chunk = [(r.lba, r.count) for r in self.audio_reads() if first <= r.lba < first + 27]
                # the chunk, each of its sectors on its own, the chunk again
                self.assertEqual(chunk, [(first, 27)] + [(lba, 1) for lba in range(first, first + 27)]
                                 + [(first, 27)])

    def test_a_passing_failure_is_read_sector_by_sector(self):
        # One failed read of the chunk: its sectors read on their own, no
        # question, the file whole, and the run complete.
        src = Source.of(desc=AUDIO)
        out = self.rip("disc = %s\nfault = lba=40 nodata times=1\n" % AUDIO)
        self.assertNotIn(b"Read Error", out)
        self.assertWav(self.track("01 Dlv.wav"), src.own(1))
        chunk = [(r.lba, r.count) for r in self.audio_reads() if 27 <= r.lba < 54]
        self.assertEqual(chunk, [(27, 27)] + [(lba, 1) for lba in range(27, 54)])

    def test_proven_user_data_method_that_moves_nothing(self):
        # READ(10) is proven by the first chunk; when it later answers
        # without data, READ CD delivers that chunk in the same read.
        src = Source.of(desc=DATA)
        out = self.rip("disc = %s\nfault = op=28 lba=100 nodata times=1\n" % DATA)
        self.assertNotIn(b"Read Error", out)
        self.assertBytes(self.track("01 Dlv.iso"), user_data(src.own(1)), "01 Dlv.iso")
        reads = [(r.cdb[0], r.lba) for r in self.reads() if r.lba == 81]
        self.assertEqual(reads, [(0x28, 81), (0xBE, 81)])


class UnalignedTransfersTest(DeliveryCase):
    """A controller that moves only `length mod 512` bytes of a longer
    transfer with GOOD: reads asked for exactly their sectors are whole;
    those it cannot do end in read errors, never in a file called done."""

    def test_cooked_data_is_exact(self):
        src = Source.of(desc=DATA_ONLY)
        out = self.rip("disc = %s\ntransfer_mod512 = yes\n" % DATA_ONLY)
        self.assertNotIn(b"Read Error", out)
        self.assertBytes(self.track("01 Dlv.iso"), user_data(src.own(1)), "01 Dlv.iso")
        lengths = {(r.count, r.outcome) for r in self.reads() if r.cdb[0] == 0x28}
        self.assertEqual(lengths, {(27, "GOOD in=%d" % (27 * USER)),
                                   (1500 % 27, "GOOD in=%d" % (1500 % 27 * USER))})

    def test_raw_data_fails_clearly(self):
        out = self.rip("disc = %s\ntransfer_mod512 = yes\n" % DATA_ONLY, ["/RAW"], stdin=b"an\n",
                       rc=EXIT_NO_DRIVE)
        self.golden(out, "delivery_unaligned_raw")
        self.assertIn(UNDELIVERED, out)
        self.assertNotIn(b"Overall %: 100%", out)
        self.assertEqual(self.track("01 Dlv.iso"), b"")  # /RAW keeps the .iso name


class ScribbledBufferTest(DeliveryCase):
    """Commands that fail and still write junk over the buffer: what they
    left is never read as a reply."""

    def test_mode_analysis_ignores_a_failed_raw_read(self):
        disc = "mode1 600, audio 300"
        src = Source.of(desc=disc)
        for seed in (1, 2, 3):  # junk whose byte 15 is no mode byte of 0, 1 or 2
            with self.subTest(seed=seed):
                out = self.rip("disc = %s\nunsupported = 44\njunk_seed = %d\n"
                               "fault = op=BE lba=0-599 sense=05/20/00 junk\n" % (disc, seed))
                self.assertNotIn(b"Undetectable or illegal mode", out)
                self.assertNotIn(b"Read Error", out)
                self.assertBytes(self.track("01 Dlv.iso"), user_data(src.own(1)), "01 Dlv.iso")
                self.assertWav(self.track("02 Dlv.wav"), src.own(2))


class FirstAudioReadTest(DeliveryCase):
    """Only ILLEGAL REQUEST tells that the drive cannot read CD-DA with READ
    CD. Busy, unit attention, reset, hardware errors, not ready or an ASPI
    time-out on the first chunk are read errors that Retry overcomes."""

    def test_failures_that_are_no_refusal(self):
        src = Source.of(desc=AUDIO)
        # times=2: the chunk's read and the single read of LBA 0 fail
        faults = [
            "lba=0 status=busy times=2",
            "lba=0 sense=06/28/00 times=2",
            "lba=0 sense=06/29/00 times=2",
            "lba=0 sense=04/44/00 times=2",
            "lba=0 sense=02/04/01 times=2",
            "op=BE lba=0 aspi=never times=2",
        ]
        for fault in faults:
            with self.subTest(fault):
                out = self.rip("disc = %s\nfault = %s\n" % (AUDIO, fault), stdin=b"r\n")
                self.assertEqual(out.count(b"Read Error: "), 1)
                self.assertWav(self.track("01 Dlv.wav"), src.own(1))
                self.assertWav(self.track("02 Dlv.wav"), src.own(2))
                first = [r.count for r in self.audio_reads() if r.lba == 0]
                self.assertEqual(first, [27, 1, 27])

    def test_a_refusal_still_drops_the_method(self):
        out = self.rip("disc = %s\nread_cd_audio = no\n" % AUDIO, stdin=b"an\n", rc=EXIT_NO_DRIVE)
        self.assertEqual(len(self.audio_reads()), 1)
        self.assertIn(b"Read Error: ", out)


if __name__ == "__main__":
    run_suite("End-to-end rips through drives whose answers are checked.", setup,
              add_arguments)
