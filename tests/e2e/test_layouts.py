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
from test_rip import (CUE_AUDIO, CUE_MODE1, RipCase, Source, add_arguments,  # noqa: E402
                      cue_track, run_suite, setup, sheet, user_data)

NAME = "Lay"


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
