#!/usr/bin/env python3
"""End-to-end cases of Quillon's MP3 output against the virtual drive.

/MP3 of a music CD (CBR, resampled, VBR), /PSP and /XBOX images of game
discs, the encoder library packed inside the program (unpacked into a clean
folder, left alone when it is there, a damaged archive; natively the user's
private cache folder, never the current folder), and an encoder that refuses
its configuration. ffmpeg is the judge of every MP3 file: ffprobe
reads rate, channels and bitrate, and the decoded length must match the
track's.

    test_mp3.py --bin-dir BUILD                     # native build
    test_mp3.py --bin-dir BUILD-WIN --runner wine   # Windows build under Wine

The runs reuse the Quillon suite's set-up (test_quillon.py): the program in a
scratch folder with the virtual drive's manager beside it.
"""

import json
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_quillon as quillon_suite  # noqa: E402
import test_rip  # noqa: E402
from harness import (CONFIG, EXIT_BAD_OPTIONS, EXIT_COMPLETE, EXIT_FAILED, err,  # noqa: E402
                     find_built, main as run_suite, native)
from test_quillon import QuillonCase, drive, manager  # noqa: E402

PAUSE = b"\r\n--- Press enter to continue --- "
ENCODER_DELAY = 576  # samples LAME puts before the audio

MUSIC_CD = ('disc = title "Demo Album" performer "The Models"'
            ' audio 1500 title "Intro", audio 1200 title "Second Song"\n')
# Audio, data, audio: the rip plan keeps the gaps out of the files, so the
# sector counts come from the program's own "LBA Range" lines.
MIXED_DISC = "disc = audio 1400, mode1 600, audio 1300\n"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def library_name():
    return "libmp3lame.so.0" if CONFIG["native"] else "LAME_ENC.dll"


def without_progress(out):
    """The transcript without the progress lines each chunk rewrites."""
    return re.sub(rb"Progress : [^\r\n]*\r", b"", out)


def load_notices(extracted):
    lib = re.escape(library_name().encode())
    head = rb"Notice: Verifying LAME MP3 Encoding Support\.\.\.\r\n"
    if extracted:
        head += (rb"Notice: The required LAME MP3 Library is not present\r\nExtract: " + lib +
                 rb"\r\n")
    return re.compile(head + rb"Notice: LAME MP3 Encoder version 1\.32 \[Engine 3\.100\]"
                      rb" \(\d{1,2}/\d{1,2}/\d{4}\) was loaded\.\.\.\r\n\n"
                      rb"Notice: Reading the disc's TOC\.\.\. ")


def ripped_tracks(out):
    """(file name, sector count) of each track the transcript shows ripped."""
    found = re.findall(rb"LBA Range: \d{6} to \d{6} \(([\d,]+) Sectors\)\r\n"
                       rb"File Name: \"([^\"]+)\"\r\n", out)
    return [(name.decode("utf-8"), int(count.replace(b",", b""))) for count, name in found]


def probe(path):
    p = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of",
                        "json", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        raise AssertionError("ffprobe can't read %s: %s" % (path, p.stderr.decode()))
    return json.loads(p.stdout)


def decoded_samples(path, channels):
    p = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-acodec",
                        "pcm_s16le", "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0 or p.stderr:
        raise AssertionError("ffmpeg can't decode %s: %s" % (path, p.stderr.decode()))
    return len(p.stdout) // (2 * channels)


def rms(path):
    """The root mean square of a mono file's decoded samples."""
    p = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-acodec",
                        "pcm_s16le", "-ac", "1", "-"], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    if p.returncode != 0 or p.stderr:
        raise AssertionError("ffmpeg can't decode %s: %s" % (path, p.stderr.decode()))
    values = struct.unpack("<%dh" % (len(p.stdout) // 2), p.stdout)
    return (sum(v * v for v in values) / len(values)) ** 0.5


def info_tag(path):
    """True when the first frame is a Xing/Info frame (the VBR header)."""
    with open(path, "rb") as f:
        head = f.read(2048)
    sync = head.find(b"\xff")
    return sync == 0 and (b"Xing" in head[:200] or b"Info" in head[:200])


class Mp3Case(QuillonCase):
    maxDiff = None

    def rip(self, args, disc, stdin=None, env_changes=None, rc=EXIT_COMPLETE):
        got = self.quillon(["/USEASPI", "/1"] + list(args), stdin=stdin,
                           config=manager(drive("VIRTUAL DRIVE", disc)), env_changes=env_changes)
        self.ran_cleanly(got, rc)
        out = without_progress(got[1])
        self.assertTrue(out.endswith(PAUSE), out[-300:])
        return out

    def check_mp3(self, path, sectors, rate=44100, channels=2, kbps=None, vbr=False):
        """ffmpeg's view of one file against what was asked for."""
        info = probe(path)
        streams = info["streams"]
        self.assertEqual(len(streams), 1, path)
        s = streams[0]
        self.assertEqual((s["codec_name"], int(s["sample_rate"]), s["channels"]),
                         ("mp3", rate, channels), path)
        if kbps is not None:
            self.assertEqual(int(s["bit_rate"]), kbps * 1000, path)
        self.assertEqual(info_tag(path), vbr, path)
        samples_per_frame = 1152 if rate >= 32000 else 576
        want = sectors * 588 * rate // 44100
        got = decoded_samples(path, channels)
        if vbr:
            # The LAME tag tells the decoder the delay and padding to drop.
            self.assertLessEqual(abs(got - want), samples_per_frame, path)
        else:
            # Without it the decoder can't know them: the encoder's delay
            # comes first, and the flush fills up to one frame more (a
            # resampler adds a frame of its own).
            slack = samples_per_frame * (2 if rate != 44100 else 1)
            self.assertGreaterEqual(got - want, ENCODER_DELAY, path)
            self.assertLessEqual(got - want, ENCODER_DELAY + slack, path)


class MusicCdTest(Mp3Case):
    def test_mp3_settings_on_a_clean_folder_and_after(self):
        # The first run unpacks the library; the later ones find it there
        # and leave it alone.
        cases = [
            (["/MP3"], dict(kbps=128)),
            (["/MP3", "/MBR=64", "/MRS=22050"], dict(rate=22050, kbps=64)),
            (["/MP3", "/MBR=96", "/MMBR=320"], dict(vbr=True)),
            (["/MP3", "/MVBR=2"], dict(vbr=True)),
        ]
        lib = os.path.join(self.lib_folder(), library_name())
        for n, (args, want) in enumerate(cases):
            with self.subTest(args=args):
                if n:
                    before = (os.stat(lib).st_mtime_ns, read(lib))
                out = self.rip(args, MUSIC_CD)
                self.assertRegex(out, load_notices(extracted=n == 0))
                tracks = ripped_tracks(out)
                self.assertEqual(tracks, [("01 Intro.mp3", 1500), ("02 Second Song.mp3", 1200)])
                folder = self.path("Demo Album")
                # No CUE sheet for an MP3 image; no archive left behind.
                self.assertEqual(sorted(os.listdir(folder)),
                                 ["01 Intro.mp3", "02 Second Song.mp3", "Demo Album.toc"])
                self.assertFalse([f for f in os.listdir(self.dir) if f.endswith(".zip")])
                if n:
                    self.assertEqual((os.stat(lib).st_mtime_ns, read(lib)), before)
                for name, sectors in tracks:
                    self.check_mp3(os.path.join(folder, name), sectors, **want)
                shutil.rmtree(folder)

    def test_data_tracks_skipped(self):
        # /NORMALIZE is for WAV files: MP3 files come through it untouched.
        out = self.rip(["/MP3", "/NORMALIZE", "/NAME=Mixed"], MIXED_DISC)
        self.assertIn(b"Skipping : Data Track 02 (1,228,800 Bytes)\r\nOverall %: ", out)
        self.assertEqual(out.count(b"\r\nNotice   : Normalizing/Amplifying..."), 2)
        tracks = ripped_tracks(out)
        self.assertEqual([t[0] for t in tracks], ["01 Mixed.mp3", "03 Mixed.mp3"])
        folder = self.path("Mixed")
        self.assertEqual(sorted(os.listdir(folder)), ["01 Mixed.mp3", "03 Mixed.mp3", "Mixed.toc"])
        for name, sectors in tracks:
            self.check_mp3(os.path.join(folder, name), sectors, kbps=128)


class GameImageTest(Mp3Case):
    def test_psp_image(self):
        out = self.rip(["/PSP", "/NAME=Psp Game"], MIXED_DISC)
        tracks = ripped_tracks(out)
        self.assertEqual([t[0] for t in tracks], ["01.mp3", "02.iso", "03.mp3"])
        folder = self.path("Psp Game")
        # The TOC file is the emulator's descriptor: no CUE sheet.
        self.assertEqual(sorted(os.listdir(folder)), ["01.mp3", "02.iso", "03.mp3", "Psp Game.toc"])
        self.assertEqual(os.path.getsize(os.path.join(folder, "02.iso")), tracks[1][1] * 2048)
        for name, sectors in (tracks[0], tracks[2]):
            self.check_mp3(os.path.join(folder, name), sectors, channels=1, kbps=128)

    def test_psp_mono_is_the_mix_of_both_channels(self):
        # Track 1: left silent, right a square wave of +-8000; track 2: the
        # channels in opposite phase, +-8000 and -+8000. The mix (L+R)/2 is
        # +-4000 and silence; the left channel alone would be silence and
        # +-8000.
        frames = 588 * 1400
        wave = [8000 if (i // 50) % 2 else -8000 for i in range(frames)]
        track1 = struct.pack("<%dh" % (2 * frames), *[v for w in wave for v in (0, w)])
        track2 = struct.pack("<%dh" % (2 * frames), *[v for w in wave for v in (w, -w)])
        self.put("psp.bin", track1 + track2)
        self.put("psp.cue", 'FILE "psp.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n'
                 '  TRACK 02 AUDIO\n    INDEX 01 00:18:50\n')
        out = self.rip(["/PSP", "/NAME=Psp Mix"], "cue = psp.cue\n")
        tracks = ripped_tracks(out)
        self.assertEqual([t[0] for t in tracks], ["01.mp3", "02.mp3"])
        for (name, sectors), peak in zip(tracks, (4000, 0)):
            with self.subTest(name):
                path = self.path(os.path.join("Psp Mix", name))
                self.check_mp3(path, sectors, channels=1, kbps=128)
                level = rms(path)
                # The encoder's error is far below the difference of the mixes.
                self.assertLess(abs(level - peak), 400, (name, level))

    def test_xbox_image(self):
        out = self.rip(["/XBOX", "/NAME=XboxGame"], MIXED_DISC)
        self.assertIn(b"Writing HUGO-X CUE file: XboxGame-HUGOX.cue\r\n\n", out)
        folder = self.path("XboxGame")
        self.assertEqual(sorted(os.listdir(folder)),
                         ["01 XboxGame.mp3", "02 XboxGame.iso", "03 XboxGame.mp3",
                          "XboxGame-HUGOX.cue", "XboxGame.toc"])
        with open(os.path.join(folder, "XboxGame-HUGOX.cue"), "rb") as f:
            sheet = f.read().decode()
        entries = re.findall(r'FILE "([^"]+)" BINARY\r\nTRACK (\d+) (\S+)\r\n', sheet)
        self.assertEqual(entries, [("01 XboxGame.mp3", "1", "AUDIO"),
                                   ("02 XboxGame.iso", "2", "MODE1/2048"),
                                   ("03 XboxGame.mp3", "3", "AUDIO")])
        for name, sectors in ripped_tracks(out):
            if name.endswith(".mp3"):
                self.check_mp3(os.path.join(folder, name), sectors, kbps=128)


    def test_xbox_image_flags(self):
        # The TOC's flags reach the HUGO-X sheet too; a data track's only
        # flag is the copy bit.
        out = self.rip(["/XBOX", "/NAME=XboxFlags"],
                       "disc = audio 1400 pre dcp, mode1 600 dcp, audio 1300 4ch\n")
        self.assertIn(b"Writing HUGO-X CUE file: XboxFlags-HUGOX.cue\r\n\n", out)
        path = os.path.join(self.path("XboxFlags"), "XboxFlags-HUGOX.cue")
        with open(path, "rb") as f:
            sheet = f.read().decode()
        self.assertEqual(re.findall(r"TRACK (\d+) \S+\r\n(?:FLAGS ([^\r]*)\r\n)?INDEX 1 ", sheet),
                         [("1", "DCP PRE"), ("2", "DCP"), ("3", "4CH")])
        self.assertEqual(test_rip.libcue_flags(path), [["DCP", "PRE"], ["DCP"], ["4CH"]])


class FaultTest(Mp3Case):
    def test_a_rate_the_usage_does_not_list_is_refused(self):
        # 9,000 Hz is no MPEG rate: refused with the options, before the
        # encoder or the drive is asked, and not replaced by another.
        out = self.rip(["/MP3", "/MRS=9000"], MUSIC_CD, rc=EXIT_BAD_OPTIONS)
        self.assertTrue(out.endswith(
            b"Error: MP3 resampling rate can only be one of\r\n"
            b"       8000,11025,12000,16000,22050,24000,32000,44100,48000 Hz" + PAUSE), out[-400:])
        self.assertNotIn(b"Read Retry Count", out)
        self.assertEqual(ripped_tracks(out), [])

    def test_damaged_packed_library(self):
        # A copy of the program whose packed archives are damaged inside
        # their compressed data.
        exe = CONFIG["exe"]["quillon"]
        archive = CONFIG["mp3_archive"]
        with open(exe, "rb") as f:
            program = bytearray(f.read())
        with open(archive, "rb") as f:
            packed = f.read()
        places = [m.start() for m in re.finditer(re.escape(packed), program)]
        self.assertEqual(len(places), 2)  # the two resources
        for at in places:
            for i in range(len(packed) // 2, len(packed) // 2 + 64):
                program[at + i] ^= 0x5A
        os.mkdir(self.path("damaged"))
        damaged = os.path.join(self.path("damaged"), os.path.basename(exe))
        with open(damaged, "wb") as f:
            f.write(program)
        os.chmod(damaged, 0o755)
        CONFIG["exe"]["quillon"] = damaged
        try:
            got = self.quillon(["/USEASPI", "/1", "/MP3"],
                               config=manager(drive("VIRTUAL DRIVE", MUSIC_CD)))
        finally:
            CONFIG["exe"]["quillon"] = exe
        self.ran_cleanly(got, EXIT_FAILED)
        self.assertTrue(got[1].endswith(
            b"Notice: Verifying LAME MP3 Encoding Support...\r\n"
            b"Notice: The required LAME MP3 Library is not present\r\n"
            b"Extract: " + library_name().encode() + b"\r\n"
            b"Error: Failed to read from ZIP file\r\n" + PAUSE), got[1][-400:])
        # On Windows the temporary archive stays; nothing else was written.
        # Natively no archive is written, and no library either.
        self.expect_files("damaged", "req.log", *([] if CONFIG["native"] else ["LAME_ENC.zip"]))
        self.assertFalse(os.path.exists(os.path.join(self.lib_folder(), library_name())))


class LibraryPlaceTest(Mp3Case):
    """Natively the library is the packed one, unpacked into and loaded from
    the user's own cache folder by its full path."""

    def packed(self):
        with zipfile.ZipFile(CONFIG["mp3_archive"]) as z:
            return z.read(library_name())

    def check_clean_rip(self, out, extracted, folder):
        self.assertRegex(out, load_notices(extracted=extracted))
        self.assertEqual(ripped_tracks(out), [("01 Intro.mp3", 1500), ("02 Second Song.mp3", 1200)])
        self.assertFalse(os.path.exists(self.path("planted-ran")))
        with open(os.path.join(folder, library_name()), "rb") as f:
            self.assertEqual(f.read(), self.packed())
        self.assertEqual(os.listdir(folder), [library_name()])
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        shutil.rmtree(self.path("Demo Album"))

    @native
    def test_library_in_the_current_folder_never_loaded(self):
        shutil.copy(CONFIG["planted"], self.path(library_name()))
        out = self.rip(["/MP3"], MUSIC_CD)
        self.check_clean_rip(out, True, self.lib_folder())
        # The current folder holds what it held: no archive, no other library.
        self.expect_files(library_name(), "req.log")

    @native
    def test_unpack_folder(self):
        # XDG_CACHE_HOME when it is an absolute path, ~/.cache otherwise; the
        # folders are made as needed, the program's own private.
        home = self.path("home")
        cases = [
            ("XDG_CACHE_HOME", {"XDG_CACHE_HOME": self.path("xdg"), "HOME": home},
             self.path("xdg/quillon")),
            ("no XDG_CACHE_HOME", {"XDG_CACHE_HOME": None, "HOME": home},
             os.path.join(home, ".cache", "quillon")),
            ("a relative XDG_CACHE_HOME", {"XDG_CACHE_HOME": "xdg", "HOME": home},
             os.path.join(home, ".cache", "quillon")),
        ]
        os.mkdir(home)
        for what, env, folder in cases:
            with self.subTest(what):
                out = self.rip(["/MP3"], MUSIC_CD, env_changes=env)
                self.check_clean_rip(out, True, folder)
                self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(folder)).st_mode), 0o700)
                shutil.rmtree(os.path.dirname(folder))
        self.assertEqual(sorted(os.listdir(home)), [])
        self.assertFalse(os.path.exists(self.path("xdg")))  # never the relative one

    @native
    def test_copy_in_the_cache_folder_replaced_unless_the_packed_one(self):
        packed = self.packed()
        with open(CONFIG["planted"], "rb") as f:
            planted = f.read()
        cases = [
            ("the packed one", packed, False),
            ("a foreign library", planted, True),
            ("a stale copy", packed[:-100], True),
            ("one byte changed", packed[:5000] + bytes([packed[5000] ^ 1]) + packed[5001:], True),
        ]
        folder = self.lib_folder()
        for what, there, replaced in cases:
            with self.subTest(what):
                os.makedirs(folder, mode=0o700, exist_ok=True)
                with open(os.path.join(folder, library_name()), "wb") as f:
                    f.write(there)
                out = self.rip(["/MP3"], MUSIC_CD)
                self.check_clean_rip(out, replaced, folder)

    def test_library_in_the_current_folder_loaded_by_its_full_path(self):
        # Windows: the copy in the current folder is the one used, even when
        # the program's own folder (which the system's search order takes
        # first) holds a file of that name.
        if CONFIG["native"]:
            self.skipTest("the current folder's library is a Windows behaviour")
        prog = self.path("prog")
        os.mkdir(prog)
        with open(os.path.join(prog, library_name()), "wb") as f:
            f.write(b"not a library")
        with open(self.path(library_name()), "wb") as f:
            f.write(self.packed())
        got = self.quillon(["/USEASPI", "/1", "/MP3"],
                           config=manager(drive("VIRTUAL DRIVE", MUSIC_CD)), program_folder=prog)
        self.ran_cleanly(got)
        out = without_progress(got[1])
        self.assertRegex(out, load_notices(extracted=False))
        self.assertEqual(ripped_tracks(out), [("01 Intro.mp3", 1500), ("02 Second Song.mp3", 1200)])
        self.assertEqual(read(self.path(library_name())), self.packed())

    @native
    def test_cache_folder_of_someone_else_refused(self):
        folder = self.lib_folder()
        os.makedirs(folder)
        shutil.copy(CONFIG["planted"], os.path.join(folder, library_name()))
        os.chown(folder, 65534, 65534)
        got = self.quillon(["/USEASPI", "/1", "/MP3"],
                           config=manager(drive("VIRTUAL DRIVE", MUSIC_CD)))
        self.ran_cleanly(got, EXIT_FAILED)
        self.assertTrue(got[1].endswith(
            b"Notice: Verifying LAME MP3 Encoding Support...\r\n" +
            err('Error: Can\'t use the library folder "%s/"' % folder, 1).data + PAUSE),
            got[1][-400:])
        self.assertFalse(os.path.exists(self.path("planted-ran")))
        self.assertFalse(os.path.exists(self.path("Demo Album")))


def setup(args):
    quillon_suite.setup(args)
    # The archive the build packed, to find inside the program.
    CONFIG["mp3_archive"] = find_built(args.bin_dir,
                                       os.path.join("encoders", "archives", "mp3_lame.zip"))
    for tool in ("ffprobe", "ffmpeg"):
        if not shutil.which(tool):
            sys.exit("test_mp3.py: %s (ffmpeg) is needed to judge the MP3 files" % tool)


if __name__ == "__main__":
    run_suite(__doc__.splitlines()[0], setup, quillon_suite.add_arguments)
