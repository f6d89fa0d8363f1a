#!/usr/bin/env python3
"""End-to-end rips of disc layouts that the plan must get right before it
reads a sector: tables of contents no CD can have, and discs of more than one
session with data tracks among them.

Runs like test_rip.py (same options, same scratch folders, transcripts in
rip_golden/ masked the same way):

    test_layouts.py --bin-dir BUILD [--vdrive-dir BUILD/vdrive] [--update-golden]
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import EXIT_TOC_ERROR  # noqa: E402
from test_rip import (CUE_AUDIO, CUE_MODE1, RipCase, Source, add_arguments,  # noqa: E402
                      cue_track, run_suite, setup, sheet, user_data)

NAME = "Lay"
PAUSE = b"\r\n--- Press enter to continue --- "
AUDIO, DATA, LEADOUT = 0x10, 0x14, 0xAA


def toc_raw(first, last, entries):
    """A READ TOC format 0 reply in LBA form, as toc_raw takes it: the
    header, then (ADR/CONTROL, track number, start LBA) per descriptor."""
    body = b"".join(bytes([0, ctl, number, 0]) + lba.to_bytes(4, "big")
                    for ctl, number, lba in entries)
    reply = (2 + len(body)).to_bytes(2, "big") + bytes([first, last]) + body
    return " ".join("%02X" % b for b in reply)


class TocErrorTest(RipCase):
    """A table no CD can have ends the session right after the TOC is read:
    the reason is shown, nothing is written and no sector is read."""

    CASES = [
        # golden, disc behind the table, the table's descriptors, reason
        ("layout_toc_leadout_at_zero", "mode1 1000",
         toc_raw(1, 1, [(DATA, 1, 0), (DATA, LEADOUT, 0)]),
         "The Lead-out (LBA 000000) is not after the start of Track 01 (LBA 000000)"),
        ("layout_toc_descending_starts", "audio 500, audio 400, audio 300",
         toc_raw(1, 3, [(AUDIO, 1, 0), (AUDIO, 2, 900), (AUDIO, 3, 500), (AUDIO, LEADOUT, 1200)]),
         "Track 03 (LBA 000500) does not start after Track 02 (LBA 000900)"),
        ("layout_toc_beyond_100_minutes", "mode1 1000",
         toc_raw(1, 1, [(DATA, 1, 0), (DATA, LEADOUT, 450000)]),
         "The Lead-out (LBA 450000) is not within a CD's 100 minutes (below LBA 449850)"),
        ("layout_toc_track_within_its_gap", "audio 100, mode1 500",
         toc_raw(1, 2, [(AUDIO, 1, 0), (DATA, 2, 100), (DATA, LEADOUT, 825)]),
         "Track 01 is 100 sectors long, no longer than the 225-sector gap before Data Track 02"),
    ]

    def test_refused_before_anything_is_planned(self):
        for golden, desc, raw, reason in self.CASES:
            with self.subTest(golden):
                out = self.quillon("disc = %s\ntoc_raw = %s\n" % (desc, raw), ["/NAME=" + NAME],
                                   rc=EXIT_TOC_ERROR)
                self.assertTrue(out.endswith(b"Notice: Reading the disc's TOC... \r\nTOC Error: " +
                                             reason.encode() + b"\r\n" + PAUSE), out[-300:])
                self.assertNotIn(b"Table of Contents", out)
                # No image folder, no disc.toc in the starting folder.
                self.assertEqual(self.scratch_files(), ["req.log", "vd.conf"])
                self.assertEqual(self.reads(), [])
                # The drive's last command is the TOC read (its MSF copy).
                self.assertEqual(self.requests()[-1][0][:3], b"\x43\x02\x00")
                self.golden(out, golden)


class SessionLayoutTest(RipCase):
    """Each session's last track ends at its own lead-out; the lead-out,
    lead-in and pregap between two sessions are in no file and never read."""

    CASES = [
        # golden, disc
        ("layout_cd_extra", "audio 500, audio 400, session mode1 300"),
        ("layout_data_then_audio", "mode1 600, session audio 300"),
        ("layout_three_sessions", "audio 300, session audio 200, session mode1 250"),
    ]

    def test_every_track_whole_and_nothing_between_the_sessions(self):
        for golden, desc in self.CASES:
            with self.subTest(golden):
                src = Source.of(desc=desc)
                sessions = sorted({t.session for t in src.tracks})
                self.assertGreater(len(sessions), 1)
                shutil.rmtree(self.path(NAME), ignore_errors=True)
                if os.path.exists(self.path("req.log")):
                    os.remove(self.path("req.log"))
                out = self.quillon("disc = %s\n" % desc, ["/NAME=" + NAME])
                self.assertIn(b"Notice: A Multi-Session CD was detected with %d sessions...\r\n"
                              % len(sessions), out)
                self.assertNotIn(b"Read Error", out)

                names = ["%02d %s.%s" % (t.number, NAME, "iso" if t.data else "wav")
                         for t in src.tracks]
                self.assertEqual(self.folder(NAME),
                                 sorted(names + [NAME + ".cue", NAME + ".toc"]))
                for t, name in zip(src.tracks, names):
                    got = self.file(NAME, name)
                    if t.data:
                        self.assertBytes(got, user_data(src.own(t.number)), name)
                    else:
                        self.assertWav(got, src.own(t.number))

                # The space between two sessions: from the end of one
                # session's last track to the next session's INDEX 01.
                gaps = [(a.end, b.index1) for a, b in zip(src.tracks, src.tracks[1:])
                        if a.session != b.session]
                for start, end in gaps:
                    self.assertGreater(end - start, 11000)
                reads = self.reads()
                self.assertTrue(reads)
                for r in reads:
                    for start, end in gaps:
                        self.assertFalse(r.lba < end and r.lba + r.count > start, r)

                lines = []
                for t, name in zip(src.tracks, names):
                    if t.number == 1 or t.session != src.track(t.number - 1).session:
                        lines += ["", "REM SESSION %02d" % t.session, ""]
                    lines += ['FILE "%s" %s' % (name, "BINARY" if t.data else "WAVE"),
                              "  TRACK %02d %s" % (t.number, "MODE1/2048" if t.data else "AUDIO"),
                              "    INDEX 01 00:00:00"]
                self.assertEqual(self.file(NAME, NAME + ".cue"), sheet(*lines))
                self.assertSheet(os.path.join(NAME, NAME + ".cue"),
                                 [cue_track(name, CUE_MODE1 if t.data else CUE_AUDIO)
                                  for t, name in zip(src.tracks, names)])
                self.golden(out, golden)


if __name__ == "__main__":
    run_suite("End-to-end rips of Quillon against the virtual drive: disc layouts.", setup,
              add_arguments)
