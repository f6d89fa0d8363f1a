#!/usr/bin/env python3
"""End-to-end rips with read-offset correction (/OFFSET) through virtual
drives that shift their CD-DA stream (`read_offset`) and may or may not read
into the lead-out (`overread`).

A drive with read offset N returns disc sample j - N as its sample j; ripped
with /OFFSET=N, every track must come out as the disc model holds it, except
for the samples the shift would take from outside the audio (before LBA 0,
past the lead-out, in a data track's gap), which are zeros and are counted.

Runs like test_rip.py (same options, same scratch folders):

    test_offset.py --bin-dir BUILD [--vdrive-dir BUILD/vdrive]
"""

import os
import re
import shutil
import sys
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_rip import (RAW, RipCase, Source, add_arguments, run_suite,  # noqa: E402
                      setup)

NAME = "Ofs"
SAMPLE = 4
PER_SECTOR = RAW // SAMPLE
AUDIO = "audio 100, audio 60, audio 45"
SILENT_ENDS = "audio 12 zero, audio 100, audio 60, audio 12 zero"
DATA_BEFORE = "mode1 300, audio 100, audio 60"
DATA_AFTER = "audio 100, audio 60, mode1 300"
OFFSETS = (-1164, 0, 6, 667, 1776)
NOTE = re.compile(rb"\r\nNote: Zero-filled (\d+) audio sample\(s\) out of the drive's reach "
                  rb"\(read offset ([-+]\d+)\)\r\n")
QUESTION = b"Press (A)bort, (R)etry, (I)gnore:> "


def signed(n):
    return "%+d" % n


def zeroed(pcm, head=0, tail=0):
    """`pcm` with its first `head` and last `tail` samples made zeros."""
    head, tail = head * SAMPLE, tail * SAMPLE
    return b"\0" * head + pcm[head:len(pcm) - tail] + b"\0" * tail


class OffsetCase(RipCase):
    def rip(self, disc, drive_offset, args=(), overread=True):
        shutil.rmtree(self.path(NAME), ignore_errors=True)
        drive = "disc = %s\nread_offset = %d\noverread = %s\n" % (
            disc, drive_offset, "yes" if overread else "no")
        return self.quillon(drive, ["/NAME=" + NAME] + list(args))

    def audio_names(self, src, ext="wav"):
        return ["%02d %s.%s" % (t.number, NAME, ext) for t in src.tracks if not t.data]

    def pcm(self, name):
        data = self.file(NAME, name)
        return data[44:] if name.endswith(".wav") else data

    def notes(self, out):
        """The zero-fill notes: [(samples, offset text)]."""
        return [(int(n), o.decode()) for n, o in NOTE.findall(out)]

    def logged_zeros(self, number):
        """The log's count of zero-filled samples of track `number`."""
        found = re.findall(rb"^offset-zero-samples: track %02d, (\d+)\r?$" % number,
                           self.file(NAME, NAME + ".log"), re.M)
        self.assertEqual(len(found), 1, number)
        return int(found[0])

    def assertEachSectorReadOnce(self):
        lbas = [r.lba + i for r in self.audio_reads() if not r.failed for i in range(r.count)]
        self.assertEqual(len(lbas), len(set(lbas)), "an audio sector was read twice")


class MatchingOffsetTest(OffsetCase):
    """A drive's offset cancelled by the same /OFFSET gives the disc's audio."""

    def test_offsets_cancel_out(self):
        src = Source.of(desc=AUDIO)
        first, last = src.own(1), src.own(3)
        for n in OFFSETS:
            with self.subTest(offset=n):
                out = self.rip(AUDIO, n, ["/OFFSET=%d" % n])
                names = self.audio_names(src)
                # Zeros only where the shift leaves the disc: before LBA 0
                # for a negative offset, past the lead-out for a positive one.
                self.assertBytes(self.pcm(names[0]), zeroed(first, head=max(-n, 0)), names[0])
                self.assertBytes(self.pcm(names[1]), src.own(2), names[1])
                self.assertBytes(self.pcm(names[2]), zeroed(last, tail=max(n, 0)), names[2])
                self.assertEqual(self.notes(out), [(abs(n), signed(n))] if n else [])
                self.assertNotIn(QUESTION, out)
                self.assertEachSectorReadOnce()
                lbas = [r.lba + r.count for r in self.audio_reads()]
                self.assertLessEqual(max(lbas), src.track(3).end, "a read past the lead-out")

    def test_silent_ends_come_out_identical(self):
        src = Source.of(desc=SILENT_ENDS)
        rips = {}
        for n in OFFSETS:
            with self.subTest(offset=n):
                self.rip(SILENT_ENDS, n, ["/OFFSET=%d" % n])
                rips[n] = [self.file(NAME, name) for name in self.audio_names(src)]
                for t, data in zip(src.tracks, rips[n]):
                    self.assertWav(data, src.own(t.number))
        self.assertEqual(len({tuple(files) for files in rips.values()}), 1)

    def test_offset_zero_reads_as_without_it(self):
        src = Source.of(desc=AUDIO)
        runs = []
        for args in ([], ["/OFFSET=0"]):
            self.rip(AUDIO, 0, args)
            runs.append(([self.file(NAME, n) for n in self.audio_names(src)],
                         [(r.lba, r.count) for r in self.audio_reads()]))
        self.assertEqual(runs[0], runs[1])
        # Today's chunks: 27 sectors from each track's start.
        self.assertEqual(runs[0][1][:4], [(0, 27), (27, 27), (54, 27), (81, 19)])

    def test_uncorrected_drive_is_shifted(self):
        # Without /OFFSET the drive's shift stays in the files: proof that the
        # drive model shifts at all, and in the direction the option undoes.
        src = Source.of(desc=AUDIO)
        self.rip(AUDIO, 667)
        got = self.pcm(self.audio_names(src)[1])
        disc = src.raw(0, src.track(3).end)
        start = src.track(2).index1 * RAW
        self.assertBytes(got, disc[start - 667 * SAMPLE:start - 667 * SAMPLE + len(got)],
                         "track 2 as the drive delivers it")


class DataNeighbourTest(OffsetCase):
    """Samples the shift would take from a data track (or the gap kept before
    it) are zeros, and the note counts exactly them."""

    def test_zero_fill_beside_data(self):
        cases = [
            # disc, offset, (track, zeros at its head, zeros at its tail)
            (DATA_BEFORE, -1164, (2, 1164, 0)),
            (DATA_BEFORE, -5880, (2, 5880, 0)),
            (DATA_BEFORE, 667, (3, 0, 667)),
            (DATA_AFTER, 667, (2, 0, 667)),
            (DATA_AFTER, 5880, (2, 0, 5880)),
            (DATA_AFTER, -1164, (1, 1164, 0)),
        ]
        for disc, n, (number, head, tail) in cases:
            with self.subTest(disc=disc, offset=n):
                src = Source.of(desc=disc)
                out = self.rip(disc, n, ["/OFFSET=%d" % n])
                for t in src.tracks:
                    if t.data:
                        continue
                    name = "%02d %s.wav" % (t.number, NAME)
                    want = src.own(t.number)
                    if t.number == number:
                        want = zeroed(want, head, tail)
                    self.assertBytes(self.pcm(name), want, name)
                self.assertEqual(self.notes(out), [(head + tail, signed(n))])
                self.assertNotIn(QUESTION, out)


class OverreadTest(OffsetCase):
    """A drive with a negative offset reads past the lead-out for the last
    sectors: one that cannot overread refuses them, and the disc's samples the
    rip needed of them (real audio before the lead-out) become zeros, counted
    on the console and in the log, without a read error."""

    def test_lead_out(self):
        cases = [
            # drive offset, overread, zeros at track 3's tail, refused reads
            (-1164, True, 0, False),
            # The last drive sector the rip needs, 203, holds disc samples
            # from 203 * 588 + 1164 on, past the lead-out at 205 * 588: its
            # first 12 samples, the last the rip needs, are refused with it.
            (-1164, False, 12, True),
            (-600, False, 576, True),
            (-667, False, 509, True),
            # Sector 203 then ends at the lead-out: nothing is refused.
            (-588, False, 0, False),
            (667, False, 667, False),
        ]
        src = Source.of(desc=AUDIO)
        for n, overread, tail, refused in cases:
            with self.subTest(offset=n, overread=overread):
                out = self.rip(AUDIO, n, ["/OFFSET=%d" % n, "/LOG"], overread=overread)
                names = self.audio_names(src)
                head = max(-n, 0)
                for number, count in ((1, head), (2, 0), (3, tail)):
                    self.assertEqual(self.logged_zeros(number), count)
                self.assertBytes(self.pcm(names[0]), zeroed(src.own(1), head=head), names[0])
                self.assertBytes(self.pcm(names[2]), zeroed(src.own(3), tail=tail), names[2])
                expected = [(count, signed(n)) for count in (head, tail) if count]
                self.assertEqual(self.notes(out), expected)
                self.assertNotIn(QUESTION, out)
                failed = [r for r in self.audio_reads() if r.failed]
                self.assertEqual(bool(failed), refused)
                for r in failed:
                    self.assertIn("05/21/00", r.outcome)
                self.assertEachSectorReadOnce()


class GappedOffsetTest(OffsetCase):
    """With /GAPS the Q sub-channel tells where the disc's audio is: an audio
    track's pregap after a data track is audio, whether or not /REDUMP puts it
    into the track's file. The shift takes samples from all of it and from
    nothing else, at every chunk boundary."""

    def test_pregap_after_data(self):
        disc = "audio 2000, mode1 3000, audio 1500"
        src = Source.of(desc=disc)
        for options in (["/GAPS", "/REDUMP"], ["/GAPS"], ["/REDUMP"], []):
            # The audio runs the rip knows of: with the pregap measured (/GAPS,
            # and the redump form, which reads Q always), from track 3's
            # INDEX 00; else from its INDEX 01.
            gaps = "/GAPS" in options or "/REDUMP" in options
            areas = [(0, src.track(2).start),
                     (src.track(3).start if gaps else src.track(3).index1, src.track(3).end)]
            files = {1: (0, src.track(2).start),
                     3: (src.track(3).start if gaps and "/REDUMP" in options
                         else src.track(3).index1, src.track(3).end)}
            ext = "bin" if "/REDUMP" in options else "wav"
            for n in (-1164, 0, 6, 667, 5880):
                with self.subTest(options=options, offset=n):
                    out = self.rip(disc, n, ["/OFFSET=%d" % n, "/LOG"] + options)
                    notes = []
                    for number, (area, (first, end)) in zip((1, 3), zip(areas, files.values())):
                        want = src.raw(first, end - first)
                        head = max(0, -n - (first - area[0]) * PER_SECTOR)
                        tail = max(0, n - (area[1] - end) * PER_SECTOR)
                        name = "%02d %s.%s" % (number, NAME, ext)
                        self.assertBytes(self.pcm(name), zeroed(want, head, tail), name)
                        if head + tail:
                            notes.append((head + tail, signed(n)))
                        if n:
                            self.assertEqual(self.logged_zeros(number), head + tail)
                    self.assertEqual(self.notes(out), notes)
                    self.assertNotIn(QUESTION, out)
                    self.assertEachSectorReadOnce()


class OutputFormTest(OffsetCase):
    def test_redump_bins_carry_the_shift(self):
        src = Source.of(desc=DATA_AFTER)
        n = 667
        self.rip(DATA_AFTER, n, ["/OFFSET=%d" % n, "/REDUMP"])
        names = self.audio_names(src, "bin")
        self.assertBytes(self.pcm(names[0]), src.own(1), names[0])
        self.assertBytes(self.pcm(names[1]), zeroed(src.own(2), tail=n), names[1])
        # The data track, its measured pregap at the head of its file, is read
        # as without the option.
        self.assertBytes(self.file(NAME, "03 %s.bin" % NAME), src.image(3), "data track")

    def test_normalized_wav_of_shifted_audio(self):
        # Normalizing works on the corrected file: the same as normalizing
        # what a drive without an offset delivers.
        src = Source.of(desc=SILENT_ENDS)
        self.rip(SILENT_ENDS, 0, ["/NORMALIZE"])
        plain = [self.file(NAME, name) for name in self.audio_names(src)]
        self.rip(SILENT_ENDS, 667, ["/OFFSET=667", "/NORMALIZE"])
        shifted = [self.file(NAME, name) for name in self.audio_names(src)]
        self.assertEqual(plain, shifted)
        self.rip(SILENT_ENDS, 667, ["/NORMALIZE"])
        self.assertNotEqual(plain[1], self.file(NAME, self.audio_names(src)[1]))


    def test_encoded_tracks_carry_the_shift(self):
        # On a disc with silent ends a corrected drive gives exactly the
        # samples of a drive without an offset: the encoders then make the
        # same files. Uncorrected, the shift shows in them.
        src = Source.of(desc=SILENT_ENDS)
        with mock.patch.dict(os.environ, {"XDG_CACHE_HOME": self.path("cache")}):
            for option, ext in (("/APE", "ape"), ("/MP3", "mp3")):
                with self.subTest(option):
                    names = self.audio_names(src, ext)
                    runs = []
                    for drive_offset, args in ((0, []), (667, ["/OFFSET=667"]), (667, [])):
                        self.rip(SILENT_ENDS, drive_offset, [option] + args)
                        runs.append([self.file(NAME, name) for name in names])
                    self.assertTrue(all(runs[0]))
                    self.assertEqual(runs[1], runs[0])
                    self.assertNotEqual(runs[2][1], runs[0][1])


if __name__ == "__main__":
    run_suite("End-to-end rips with read-offset correction.", setup, add_arguments)
