#!/usr/bin/env python3
"""End-to-end CHD (/CHD, /CHDONLY) and single-file (/ONEFILE) images.

The discs of the rip and layout suites are ripped with /CHD and with
/ONEFILE /CHD. The per-track BIN files that /CHD keeps must hold the disc
model's bytes; `chdman info` must list the disc's tracks and types, and
`chdman extractcd` must give back the per-track files joined. The single
BIN file must be those files joined, its sheet must read (libcue, bchunk)
as the per-track sheet with each track at its place in the file, and bchunk's
tracks must be the disc's. A PATH without chdman, or a chdman that fails or
is stopped by Ctrl+C, leaves the rip's files and no .chd.

    test_chd.py --bin-dir BUILD [--vdrive-dir BUILD/vdrive]

The real chdman and bchunk come from Debian (mame-tools, bchunk); without
them the cases that need them are skipped, with the reason.
"""

import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (CONFIG, EXIT_ABORTED, EXIT_BAD_OPTIONS, EXIT_COMPLETE,  # noqa: E402
                     EXIT_FAILED, HANG_GUARD_S, find_built, main as run_suite)
import test_layouts  # noqa: E402
from test_quillon import QuillonCase, manager, setup as quillon_setup  # noqa: E402
from test_rip import (CUE_AUDIO, CUE_MODE1_RAW, FOUR, GAME_ROW, MIXED,  # noqa: E402
                      MUSIC, RAW, RipCase, Source, add_arguments, edc, libcue_read,
                      setup as rip_setup, user_data)

CHDMAN = shutil.which("chdman")
BCHUNK = shutil.which("bchunk")

# label, configuration line, disc description or game row, the image's name
# (a music CD is named after its CD-TEXT album title).
DISCS = [
    ("game", "game = %d" % GAME_ROW, dict(game=GAME_ROW), "Img"),
    ("mixed", "disc = " + MIXED, dict(desc=MIXED), "Img"),
    ("four", "disc = " + FOUR, dict(desc=FOUR), "Img"),
    ("music", "disc = " + MUSIC, dict(desc=MUSIC), "Virtual Tunes"),
] + [(golden[len("layout_"):], "disc = " + desc, dict(desc=desc), "Img")
     for golden, desc in test_layouts.SessionLayoutTest.CASES]

SMALL = "mode1 300, audio 200"
PACKING_DONE = b"Packing  : 100.0%\r\r\n"
CHECKING_DONE = b"Checking : 100.0%\r\r\n"


def need(tool, name):
    if not tool:
        raise unittest.SkipTest("%s is not installed (Debian: %s): skipped" % (name, {
            "chdman": "mame-tools", "bchunk": "bchunk"}[name]))


def chd_tracks(path):
    """(number, type, frames) of every track `chdman info` lists."""
    out = subprocess.run([CHDMAN, "info", "-i", path], check=True,
                         stdout=subprocess.PIPE).stdout.decode()
    return [(int(n), t, int(f)) for n, t, f in
            re.findall(r"TRACK:(\d+) TYPE:(\S+) SUBTYPE:\S+ FRAMES:(\d+)", out)]


def extract(chd, folder):
    """The bytes `chdman extractcd` gives back for `chd` (one BIN file)."""
    subprocess.run([CHDMAN, "extractcd", "-i", chd, "-o", os.path.join(folder, "x.cue"),
                    "-ob", os.path.join(folder, "x.bin"), "-f"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(folder, "x.bin"), "rb") as f:
        return f.read()


class ChdCase(RipCase):
    def setUp(self):
        # Debian has chdman for Linux only; EveryBuildTest takes the Windows
        # build through its side of the steps.
        if not CONFIG["native"]:
            self.skipTest("real chdman runs with the Linux build only")
        super().setUp()

    def rip(self, drive, args, path=None, stdin=b"\n", rc=EXIT_COMPLETE):
        """A rip with PATH as given (None: the test's own)."""
        env = {} if path is None else {"PATH": path}
        with mock.patch.dict(os.environ, env):
            return self.quillon(drive + "\n", args, stdin=stdin, rc=rc)

    def fake_chdman(self, script):
        """A folder holding a chdman of `script` (sh), for PATH."""
        folder = self.path("fake")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "chdman"), "w") as f:
            f.write("#!/bin/sh\n" + script)
        os.chmod(os.path.join(folder, "chdman"), 0o755)
        return folder + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")


class ImageTest(ChdCase):
    def test_chd_and_single_file_of_every_layout(self):
        need(CHDMAN, "chdman")
        need(BCHUNK, "bchunk")
        for label, drive, disc, name in DISCS:
            with self.subTest(label):
                src = Source.of(**disc)
                for entry in os.listdir(self.dir):
                    if entry not in ("vd.conf",):
                        p = self.path(entry)
                        shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
                self.check_per_track(drive, src, name)
                self.check_single_file(drive, src, name)

    def check_per_track(self, drive, src, name):
        out = self.rip(drive, ["/NAME=Img", "/CHD"])
        # Track files are named after their CD-TEXT titles where they have one.
        bins = sorted(f for f in self.folder(name) if f.endswith(".bin"))
        self.assertEqual([b[:3] for b in bins], ["%02d " % t.number for t in src.tracks])
        self.assertEqual(self.folder(name),
                         sorted(bins + [name + ".cue", name + ".toc", name + ".chd"]))
        # The per-track rip is the disc's own sectors, raw, each measured
        # pregap at the head of its track's file.
        joined = b""
        for t, b in zip(src.tracks, bins):
            self.assertBytes(self.file(name, b), src.image(t.number), b)
            joined += self.file(name, b)
        # The packing runs after the last track, on a line of its own.
        tail = out[out.index(b"Overall %%: 100%% (%d/%d tracks)" % (len(bins), len(bins))):]
        self.assertNotIn(b"Packing", out[:len(out) - len(tail)])
        self.assertIn(b'\r\n\nPacking CHD file: "%s.chd"\r\n' % name.encode(), tail)
        self.assertIn(PACKING_DONE, tail)
        self.assertIn(CHECKING_DONE, tail)
        self.assertNotIn(b"Compressing", out)
        self.assertNotIn(b"Error:", out)

        chd = self.path(os.path.join(name, name + ".chd"))
        self.assertEqual(chd_tracks(chd), [
            (t.number, "MODE1_RAW" if t.data else "AUDIO", len(src.image(t.number)) // RAW)
            for t in src.tracks])
        self.assertBytes(extract(chd, self.dir), joined, "extractcd")
        self.per_track = libcue_read(self.path(os.path.join(name, name + ".cue")))[0]
        self.assertEqual([track[3] for track in self.per_track["tracks"]],
                         [t.index1 - src.first_of_image(t.number) for t in src.tracks])
        self.joined = joined

    def check_single_file(self, drive, src, name):
        shutil.rmtree(self.path(name))
        self.rip(drive, ["/NAME=Img", "/ONEFILE", "/CHD"])
        self.assertEqual(self.folder(name), sorted(
            [name + ".bin", name + ".cue", name + ".toc", name + ".chd"]))
        image = self.file(name, name + ".bin")
        self.assertBytes(image, self.joined, "the single file")

        cue = self.file(name, name + ".cue")
        self.assertEqual(cue.count(b"FILE "), 1)
        reading, complaints = libcue_read(self.path(os.path.join(name, name + ".cue")))
        self.assertIsNotNone(reading, complaints)
        self.assertEqual(complaints, "")
        # The per-track sheet with one file: same modes, pregaps and texts,
        # INDEX 01 as far into the track as in its own file.
        want, at = [], 0
        for track, t in zip(self.per_track["tracks"], src.tracks):
            want.append([name + ".bin", track[1], track[2], at + track[3]] + track[4:])
            at += len(src.image(t.number)) // RAW
        self.assertEqual(reading["tracks"], want)
        self.assertEqual((reading["title"], reading["performer"]),
                         (self.per_track["title"], self.per_track["performer"]))

        # bchunk reads the sheet and cuts each track from its INDEX 01 to the
        # next track's first index: the disc's tracks, the pregaps left out.
        out_dir = tempfile.mkdtemp(dir=self.dir)
        subprocess.run([BCHUNK, self.path(os.path.join(name, name + ".bin")),
                        self.path(os.path.join(name, name + ".cue")), os.path.join(out_dir, "t")],
                       check=True, stdout=subprocess.DEVNULL)
        for t in src.tracks:
            got_name = "t%02d.%s" % (t.number, "iso" if t.data else "cdr")
            with open(os.path.join(out_dir, got_name), "rb") as f:
                got = f.read()
            own = src.own(t.number)
            self.assertBytes(got, user_data(own) if t.data else own, got_name)

        chd = self.path(os.path.join(name, name + ".chd"))
        self.assertEqual([x[1:] for x in chd_tracks(chd)], [
            ("MODE1_RAW" if t.data else "AUDIO", len(src.image(t.number)) // RAW)
            for t in src.tracks])
        self.assertBytes(extract(chd, self.dir), image, "extractcd of the single-file CHD")

    def test_single_file_without_chd(self):
        # No chdman needed: PATH names no folder with it.
        src = Source.of(desc=MIXED)
        out = self.rip("disc = " + MIXED, ["/NAME=One", "/ONEFILE"], path="/nonexistent")
        self.assertNotIn(b"CHD", out)
        self.assertEqual(self.folder("One"), ["One.bin", "One.cue", "One.toc"])
        # The whole disc: track 2's pregap (LBA 1200-1349) in the file, its
        # INDEX 00 where it begins (libcue: a pregap of 150 sectors).
        self.assertBytes(self.file("One", "One.bin"),
                         b"".join(src.image(t.number) for t in src.tracks), "One.bin")
        self.assertEqual(self.file("One", "One.cue"), (
            'FILE "One.bin" BINARY\r\n'
            "  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
            "  TRACK 02 AUDIO\r\n    INDEX 00 00:16:00\r\n    INDEX 01 00:18:00\r\n"
            "  TRACK 03 AUDIO\r\n    INDEX 01 00:26:00\r\n").encode())
        self.assertEqual(libcue_read(self.path("One/One.cue"))[0]["tracks"], [
            ["One.bin", CUE_MODE1_RAW, -1, 0, "", "", ""],
            ["One.bin", CUE_AUDIO, 150, 1350, "", "", ""],
            ["One.bin", CUE_AUDIO, -1, 1950, "", "", ""]])

    def test_chdonly_keeps_only_the_chd(self):
        need(CHDMAN, "chdman")
        src = Source.of(desc=SMALL)
        for options, left in ((["/CHDONLY"], ["Only.chd", "Only.toc"]),
                              (["/CHDONLY", "/ONEFILE"], ["Only.chd", "Only.toc"])):
            with self.subTest(options=options):
                shutil.rmtree(self.path("Only"), ignore_errors=True)
                out = self.rip("disc = " + SMALL, ["/NAME=Only"] + options)
                self.assertIn(b"Notice: The BIN/CUE files are deleted", out)
                self.assertEqual(self.folder("Only"), left)
                self.assertBytes(extract(self.path("Only/Only.chd"), self.dir),
                                 src.image(1) + src.image(2), "extractcd")

    def test_track_selection_is_refused(self):
        out = self.rip("disc = " + SMALL, ["/NAME=Sel", "/CHD", "/TRACK=2"], rc=EXIT_BAD_OPTIONS)
        self.assertIn(b"Error: /TRACK can't be used with /ONEFILE, /CHD or /CHDONLY\r\n", out)
        self.assertEqual(self.folder("Sel"), ["Sel.toc"])
        # Refused before any track was read: no read of a whole chunk.
        self.assertFalse([r for r in self.reads() if r.count == 27])


class FailureTest(ChdCase):
    """Whatever goes wrong with chdman, the rip's files stay and no .chd."""

    KEPT = ["01 Bad.bin", "02 Bad.bin", "Bad.cue", "Bad.toc"]

    # fake chdman (None: PATH without any), options, error line
    CASES = [
        (None, ["/CHD"],
         b"Error: chdman was not found (beside Quillon or on the PATH); no CHD was made, the "),
        (None, ["/CHDONLY"], b"Error: chdman was not found"),
        # createcd fails after writing part of the file
        ('[ "$1" = createcd ] && { printf partial > "$5"; echo "Compressing, 10.0% complete..."; '
         'echo "Error writing to file; check disk space" >&2; exit 1; }\nexit 0\n',
         ["/CHDONLY"], b"Error: CHD packing failed (chdman: Error writing to file; check disk "),
        # the real packing, then a failed check
        ('[ "$1" = createcd ] && exec %s "$@"\n'
         '[ "$1" = verify ] && { echo "Error: Raw SHA1 in header = 0000"; exit 1; }\nexit 0\n'
         % CHDMAN, ["/CHDONLY"], b"Error: CHD verification failed (chdman: Error: Raw SHA1 in "),
        # a chdman that ends by a signal
        ('[ "$1" = createcd ] && { printf partial > "$5"; kill -9 $$; }\nexit 0\n', ["/CHD"],
         b"Error: CHD packing failed (chdman ended by a signal)"),
    ]

    def test_failures_leave_the_rip(self):
        src = Source.of(desc=SMALL)
        for fake, options, message in self.CASES:
            with self.subTest(fake=fake, options=options):
                if fake and "exec None" in fake:
                    self.skipTest("chdman is not installed (Debian: mame-tools): skipped")
                shutil.rmtree(self.path("Bad"), ignore_errors=True)
                path = self.fake_chdman(fake) if fake else self.path("nothing")
                # The rip is kept, but the CHD asked for was not made: a failure.
                out = self.rip("disc = " + SMALL, ["/NAME=Bad"] + options, path=path,
                               rc=EXIT_FAILED)
                self.assertIn(b"\n" + message, out)
                self.assertEqual(self.folder("Bad"), self.KEPT)
                self.assertBytes(self.file("Bad", "01 Bad.bin"), src.image(1), "01 Bad.bin")
                self.assertBytes(self.file("Bad", "02 Bad.bin"), src.image(2), "02 Bad.bin")

    def test_arguments_reach_chdman_unchanged(self):
        # A title with spaces and quotes-to-be: each argument arrives whole.
        path = self.fake_chdman('for a in "$@"; do printf "[%%s]" "$a"; done >> "$ARGS_LOG"\n'
                                'echo >> "$ARGS_LOG"\n'
                                '[ "$1" = info ] && echo "SHA1:         %s"\nexit 0\n' % ("ab" * 20))
        with mock.patch.dict(os.environ, {"ARGS_LOG": self.path("args.log")}):
            out = self.rip("disc = " + SMALL, ["/NAME=It's  a $HOME; test", "/CHD"], path=path)
        name = "It's  a $HOME; test"
        self.assertIn(b"CHD file verified: \"%s.chd\" (SHA-1 %s)" % (name.encode(), b"ab" * 20),
                      out)
        with open(self.path("args.log")) as f:
            self.assertEqual(f.read().splitlines(), [
                "[createcd][-i][%s.cue][-o][%s.chd][-f]" % (name, name),
                "[verify][-i][%s.chd]" % name,
                "[info][-i][%s.chd]" % name])

    def test_ctrl_c_while_packing(self):
        # The packing never ends by itself: Ctrl+C must stop it.
        marker = self.path("started")
        path = self.fake_chdman(
            '[ "$1" = createcd ] && { printf partial > "$5"; echo $$ > "%s"; exec sleep 100; }\n'
            'exit 0\n' % marker)
        self.put("vd.conf", "[drive]\nvendor = QUILLON\nproduct = VIRTUAL CD-ROM\n"
                 "revision = 1.00\ndisc = %s\n" % SMALL)
        env = dict(os.environ, PATH=path, VDRIVE_CONFIG=self.path("vd.conf"),
                   LD_LIBRARY_PATH=CONFIG["aspi_dir"])
        p = subprocess.Popen([CONFIG["exe"]["quillon"], "/USEASPI", "/1", "/NAME=Stop", "/CHD"],
                             cwd=self.dir, env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + HANG_GUARD_S
            while not os.path.exists(marker) or not open(marker).read().strip():
                self.assertIsNone(p.poll(), "quillon ended before the packing")
                self.assertLess(time.monotonic(), deadline, "the packing never started")
                time.sleep(0.05)
            chdman_pid = int(open(marker).read())
            self.assertTrue(os.path.exists(self.path("Stop/Stop.chd")))
            p.send_signal(signal.SIGINT)
            out, errout = p.communicate(b"\n", timeout=HANG_GUARD_S)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.assertEqual((p.returncode, errout), (EXIT_ABORTED, b""))
        self.assertIn(b"Abort requested. Shutting down as soon as possible...", out)
        self.assertIn(b"Error: CHD packing stopped\r\n", out)
        self.assertEqual(self.folder("Stop"), ["01 Stop.bin", "02 Stop.bin", "Stop.cue",
                                               "Stop.toc"])
        # The fake was stopped and reaped, not left sleeping.
        try:
            with open("/proc/%d/cmdline" % chdman_pid, "rb") as f:
                self.assertNotIn(b"sleep", f.read())
        except FileNotFoundError:
            pass


def cue_image():
    """A data track of 300 MODE1 sectors (sync, header, user data, its EDC;
    no parity) and two audio tracks, the first with a two-second pregap, as
    one BIN file."""
    def bcd(n):
        return n // 10 * 16 + n % 10
    image = bytearray()
    for lba in range(300):
        m, sec, f = (lba + 150) // 4500, (lba + 150) // 75 % 60, (lba + 150) % 75
        head = (b"\x00" + b"\xff" * 10 + b"\x00" + bytes([bcd(m), bcd(sec), bcd(f), 1]) +
                bytes((lba * 7 + i) & 0xFF for i in range(2048)))
        image += head + struct.pack("<I", edc(head)) + bytes(284)
    for lba in range(300, 800):
        image += bytes((lba * 3 + i * 5) & 0xFF for i in range(RAW))
    return bytes(image)


class EveryBuildTest(QuillonCase):
    """Rips of a disc image the test makes itself, so that they run under
    Wine too (no disc model program there)."""

    def rip_image(self, image, args, env_changes=None, rc=EXIT_COMPLETE):
        self.put("src.bin", image)
        self.put("src.cue", 'FILE "src.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n'
                 "  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n"
                 "  TRACK 03 AUDIO\n    INDEX 01 00:08:00\n")
        got = self.quillon(["/USEASPI", "/1"] + args, stdin=b"\n", env_changes=env_changes,
                           config=manager("[drive]\nvendor = QUILLON\nproduct = VIRTUAL CD-ROM\n"
                                          "revision = 1.00\ncue = src.cue\n"))
        self.ran_cleanly(got, rc)
        return got

    def test_chd_steps_through_a_stand_in_chdman(self):
        # The stand-in goes where each build looks first: beside Quillon.exe
        # on Windows, in a folder of PATH on Linux.
        if CONFIG["native"]:
            folder = self.path("tools")
            os.mkdir(folder)
            shutil.copy(CONFIG["fake_chdman"], os.path.join(folder, "chdman"))
            env = {"PATH": folder}
        else:
            shutil.copy(CONFIG["fake_chdman"], self.path("chdman.exe"))
            env = {}
        name = "It's  a (test)"
        image = cue_image()
        # failing step, what is left besides the .toc, the line shown
        cases = [
            (None, [name + ".chd"], b'CHD file verified: "%s.chd" (SHA-1 '
             b'0123456789abcdef0123456789abcdef01234567)\r\n' % name.encode()),
            ("createcd", [name + ".bin", name + ".cue"],
             b"Error: CHD packing failed (chdman: Error writing the CHD)\r\n"),
            ("verify", [name + ".bin", name + ".cue"],
             b"Error: CHD verification failed (chdman: Error: Raw SHA1 in header = 0000)\r\n"),
            # the CHD verified and stays, but so do the BIN/CUE files
            ("info", [name + ".bin", name + ".cue", name + ".chd"],
             b'Error: chdman info gave no SHA-1 for "%s.chd"\r\n' % name.encode()),
        ]
        for fail, left, line in cases:
            with self.subTest(fail=fail):
                shutil.rmtree(self.path(name), ignore_errors=True)
                if os.path.exists(self.path("args.log")):
                    os.remove(self.path("args.log"))
                env.update(FAKE_CHDMAN_LOG="../args.log", FAKE_CHDMAN_FAIL=fail or "")
                out = self.rip_image(image, ["/NAME=" + name, "/ONEFILE", "/CHDONLY"], env,
                                     EXIT_COMPLETE if fail is None else EXIT_FAILED)[1]
                self.assertIn(line, out)
                self.assertIn(b"Packing  :  50.0%\r", out)
                self.assertEqual(sorted(os.listdir(self.path(name))), sorted(left + [name + ".toc"]))
                steps = ["[createcd][-i][%s.cue][-o][%s.chd][-f]" % (name, name),
                         "[verify][-i][%s.chd]" % name, "[info][-i][%s.chd]" % name]
                with open(self.path("args.log")) as f:
                    self.assertEqual(f.read().splitlines(),
                                     steps[:{None: 3, "createcd": 1, "verify": 2, "info": 3}[fail]])

    def test_single_file_from_a_cue_image(self):
        image = cue_image()
        got = self.rip_image(image, ["/NAME=One Two", "/ONEFILE"])
        self.assertNotIn(b"Error:", got[1])
        folder = self.path("One Two")
        self.assertEqual(sorted(os.listdir(folder)), ["One Two.bin", "One Two.cue", "One Two.toc"])
        # The data track ends where the audio track's two-second pregap
        # begins (its INDEX 00 at 00:04:00 in src.cue); the pregap heads
        # track 2, so the file is the whole image again.
        with open(os.path.join(folder, "One Two.bin"), "rb") as f:
            self.assertTrue(f.read() == image)
        with open(os.path.join(folder, "One Two.cue"), "rb") as f:
            self.assertEqual(f.read(), (
                'FILE "One Two.bin" BINARY\r\n'
                "  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
                "  TRACK 02 AUDIO\r\n    INDEX 00 00:04:00\r\n    INDEX 01 00:06:00\r\n"
                "  TRACK 03 AUDIO\r\n    INDEX 01 00:08:00\r\n").encode())


def setup(args):
    quillon_setup(args)
    CONFIG["fake_chdman"] = find_built(args.bin_dir, os.path.join(
        "tests", "e2e", "fake_chdman" + ("" if CONFIG["native"] else ".exe")))
    if CONFIG["native"]:
        rip_setup(args)


if __name__ == "__main__":
    run_suite("End-to-end CHD and single-file images of Quillon against the virtual drive.",
              setup, add_arguments)
