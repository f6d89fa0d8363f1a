#!/usr/bin/env python3
"""End-to-end cases of Quillon's APE output against the virtual drive.

/APE and /APELEVEL rips of a mixed-mode disc through the codec library packed
inside the program, judged against a plain WAV rip of the same disc: ffmpeg
must decode every .ape file to exactly the WAV file's samples, and the
decoder the rip leaves in the image folder must give back the WAV files
byte for byte. The decode kit is checked, and replaced by a second rip; a
full disk and an abandoned track end the rip cleanly. Natively the library
is the packed one, in the user's private cache folder, never one in the
current folder.

    test_ape.py --bin-dir BUILD                     # native build
    test_ape.py --bin-dir BUILD-WIN --runner wine   # Windows build under Wine

The runs reuse the Quillon suite's set-up (test_quillon.py): the program in a
scratch folder with the virtual drive's manager beside it.
"""

import os
import re
import shutil
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_quillon as quillon_suite  # noqa: E402
from harness import (CONFIG, EXIT_COMPLETE, EXIT_NO_DRIVE, EXIT_WRITE_ERROR,  # noqa: E402
                     find_built, main as run_suite, native, run_program)
from test_quillon import QuillonCase, drive, manager  # noqa: E402

PAUSE = b"\r\n--- Press enter to continue --- "
WAV_HEADER = 44
KIT_NOTICE = b"Notice: APE decoding support files extracted\r\n"

# Audio, data, audio, as a PC Engine disc is laid out.
MIXED_DISC = "audio 1400, mode1 600, audio 1300"
MIXED_TITLE = "Mixed"


def library_name():
    return "libNewMACDll.so" if CONFIG["native"] else "NewMACDll.dll"


def decoder_name():
    return "MACD" if CONFIG["native"] else "MACD.exe"


def script_name():
    return "APE_TO_WAVE.sh" if CONFIG["native"] else "APE_TO_WAVE.bat"


def without_progress(out):
    """The transcript without the progress lines each chunk rewrites."""
    return re.sub(rb"Progress : [^\r\n]*\r", b"", out)


def load_notices(extracted):
    head = b"Notice: Verifying APE Encoding Support...\r\n"
    if extracted:
        head += (b"Notice: The required MAC APE Library is not present\r\nExtract: " +
                 library_name().encode() + b"\r\n")
    return head + b"Notice: MAC APE Encoder version 3990 has been loaded...\r\n\nNotice: Reading"


def ape_level(data):
    """The compression level a Monkey's Audio file (version 3.98 and later)
    records: the first field of the header after the descriptor."""
    if data[:4] != b"MAC " or int.from_bytes(data[4:6], "little") < 3980:
        return None
    descriptor = int.from_bytes(data[8:12], "little")
    return int.from_bytes(data[descriptor:descriptor + 2], "little")


def ffmpeg_pcm(path):
    p = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-acodec",
                        "pcm_s16le", "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0 or p.stderr:
        raise AssertionError("ffmpeg can't decode %s: %s" % (path, p.stderr.decode()))
    return p.stdout


def read(path):
    with open(path, "rb") as f:
        return f.read()


class ApeCase(QuillonCase):
    maxDiff = None
    # Plain WAV rips by disc description: {name: bytes} of the image folder.
    _references = {}

    def run_quillon(self, args, disc, extra="", stdin=None, prefix=None):
        config = manager(drive("VIRTUAL DRIVE", "disc = %s\n" % disc, extra))
        if prefix is None:
            return self.quillon(["/USEASPI", "/1"] + list(args), stdin=stdin, config=config)
        # The suite's runner takes no command prefix; this run lends it one.
        plain = quillon_suite.run_program
        quillon_suite.run_program = lambda *a, **kw: plain(*a, prefix=prefix, **kw)
        try:
            return self.quillon(["/USEASPI", "/1"] + list(args), stdin=stdin, config=config)
        finally:
            quillon_suite.run_program = plain

    def rip(self, args, disc=MIXED_DISC, extra="", stdin=None, prefix=None, rc=EXIT_COMPLETE):
        got = self.run_quillon(args, disc, extra, stdin, prefix)
        self.ran_cleanly(got, rc)
        out = without_progress(got[1])
        self.assertTrue(out.endswith(PAUSE), out[-300:])
        return out

    def reference(self, disc=MIXED_DISC, title=MIXED_TITLE):
        """The files of a plain WAV rip of `disc`, made once per run."""
        key = (disc, title)
        if key not in ApeCase._references:
            self.rip(["/NAME=" + title], disc)
            folder = self.path(title)
            ApeCase._references[key] = {n: read(os.path.join(folder, n))
                                        for n in os.listdir(folder)}
            shutil.rmtree(folder)
        return ApeCase._references[key]

    def folder(self, title=MIXED_TITLE):
        return sorted(os.listdir(self.path(title)))

    def in_folder(self, name, title=MIXED_TITLE):
        return read(os.path.join(self.path(title), name))

    def assertSame(self, got, want, what):
        self.assertEqual(len(got), len(want), what)
        if got != want:
            at = next(i for i in range(len(want)) if got[i] != want[i])
            self.fail("%s: first difference at byte %d" % (what, at))

    def assertDecodesTo(self, ape, wav, what):
        self.assertSame(ffmpeg_pcm(os.path.join(self.path(MIXED_TITLE), ape)), wav[WAV_HEADER:],
                        what)

    def run_decoder(self, stdin):
        """The kit's decoder, with no arguments, in the image folder."""
        exe = os.path.join(self.path(MIXED_TITLE), decoder_name())
        if CONFIG["native"]:
            os.chmod(exe, 0o755)  # no ZIP member brings the execute bit along
        return run_program(exe, [], self.path(MIXED_TITLE), stdin=stdin)


APE_IMAGE = ["01 Mixed.ape", "02 Mixed.iso", "03 Mixed.ape", "Mixed.cue", "Mixed.toc"]


class ApeImageTest(ApeCase):
    def test_levels_into_one_folder(self):
        # The first rip unpacks the library; the later ones find it there.
        # Each rip puts the kit into the folder again, over whatever is there.
        cases = [
            (["/APE"], 2000),
            (["/APELEVEL=insane"], 5000),
            (["/APELEVEL=best"], 2000),  # no such level: the default stays
        ]
        ref = self.reference()
        lib = os.path.join(self.lib_folder(), library_name())
        for n, (args, level) in enumerate(cases):
            with self.subTest(args=args):
                if n:
                    before = (os.stat(lib).st_mtime_ns, read(lib))
                    for name in (decoder_name(), script_name()):
                        with open(os.path.join(self.path(MIXED_TITLE), name), "wb") as f:
                            f.write(b"from an older rip")
                out = self.rip(args + ["/NAME=" + MIXED_TITLE])
                self.assertIn(load_notices(extracted=n == 0), out)
                self.assertIn(b'Writing CUE file: "Mixed.cue"\r\n\n' + KIT_NOTICE + b"\r\n", out)
                self.assertEqual(self.folder(),
                                 sorted(APE_IMAGE + [decoder_name(), script_name()]))
                self.assertFalse([f for f in os.listdir(self.dir) if f.endswith(".zip")])
                self.assertEqual(read(lib), CONFIG["codec_library"])
                if n:
                    self.assertEqual((os.stat(lib).st_mtime_ns, read(lib)), before)
                self.assertEqual(self.in_folder(decoder_name()), CONFIG["codec_decoder"])
                self.assertEqual(self.in_folder(script_name())[:2],
                                 b"#!" if CONFIG["native"] else b"@E")

                # The sheet is the WAV rip's: it names the files the kit
                # restores.
                self.assertEqual(self.in_folder("Mixed.cue"), ref["Mixed.cue"])
                self.assertRegex(ref["Mixed.cue"],
                                 rb'^FILE "01 Mixed\.wav" WAVE\r\n(.*\r\n)*'
                                 rb'FILE "03 Mixed\.wav" WAVE\r\n')
                self.assertEqual(self.in_folder("02 Mixed.iso"), ref["02 Mixed.iso"])
                for track in ("01 Mixed", "03 Mixed"):
                    self.assertEqual(ape_level(self.in_folder(track + ".ape")), level, track)
                    self.assertDecodesTo(track + ".ape", ref[track + ".wav"], track)

    def test_decoder_gives_back_the_wav_files(self):
        ref = self.reference()
        self.rip(["/APELEVEL=extrahigh", "/NAME=" + MIXED_TITLE])
        rc, out, _ = self.run_decoder(b"n\n")
        self.assertEqual(rc, 0, out[-400:])
        self.assertIn(b"Delete the 2 .ape files that were decoded? (Y/N) ", out)
        # Kept, as answered; the WAV files are the plain rip's, headers too.
        self.assertEqual(self.folder(), sorted(APE_IMAGE + ["01 Mixed.wav", "03 Mixed.wav",
                                                           decoder_name(), script_name()]))
        for wav in ("01 Mixed.wav", "03 Mixed.wav"):
            self.assertSame(self.in_folder(wav), ref[wav], wav)

    def test_kit_script_runs_the_decoder(self):
        # Enter for the script's pause, then the decoder's question. The
        # shell script is started from another folder: it works in its own,
        # as a double-clicked batch file does.
        ref = self.reference()
        self.rip(["/APELEVEL=fast", "/NAME=" + MIXED_TITLE])
        if CONFIG["native"]:
            got = run_program("sh", [os.path.join(MIXED_TITLE, script_name())], self.dir,
                              stdin=b"\nn\n", env=dict(os.environ, TERM="dumb"))
        else:
            got = run_program("cmd", ["/c", script_name()], self.path(MIXED_TITLE),
                              stdin=b"\r\nn\r\n")
        rc, out, errout = got
        self.assertEqual(rc, 0, (out[-400:], errout[-400:]))
        self.assertIn(b"Decompression of all APE audio files will now begin!", out)
        self.assertIn(b"Delete the 2 .ape files that were decoded? (Y/N) ", out)
        for wav in ("01 Mixed.wav", "03 Mixed.wav"):
            self.assertSame(self.in_folder(wav), ref[wav], wav)
        self.assertIn("01 Mixed.ape", self.folder())


class ApeFaultTest(ApeCase):
    def test_disk_full_during_a_track(self):
        # The library is here already, so the limit meets the track file
        # first: the first track's .ape outgrows it.
        disc = "audio 4000, audio 300"
        limit_kib = 4096
        os.makedirs(self.lib_folder(), mode=0o700, exist_ok=True)
        with open(os.path.join(self.lib_folder(), library_name()), "wb") as f:
            f.write(CONFIG["codec_library"])
        prefix = ["bash", "-c", 'trap "" XFSZ; ulimit -f %d; exec "$0" "$@"' % limit_kib]
        out = self.rip(["/APE", "/NAME=Full"], disc, prefix=prefix, rc=EXIT_WRITE_ERROR)
        # The library's failures carry no system text of ours; under Windows
        # one its own write left pending may follow.
        system_text = b"" if CONFIG["native"] else b"(?: : .+)?"
        self.assertRegex(out, re.compile(
            rb"\r\nError: APE encoding (failure|finalization failed) \(\d+\)" + system_text +
            rb"\r\n" + re.escape(PAUSE) + rb"$", re.DOTALL))
        self.assertNotIn(b"Ripping  : Audio Track 02", out)
        self.assertEqual(sorted(os.listdir(self.path("Full"))),
                         sorted(["01 Full.ape", "Full.cue", "Full.toc", decoder_name(),
                                 script_name()]))
        self.assertLessEqual(os.path.getsize(os.path.join(self.path("Full"), "01 Full.ape")),
                             limit_kib * 1024)

    def test_abandoned_track(self):
        # A read fault inside the first track; Abort, then the deletion
        # question. The compressor is destroyed (its file closed) before the
        # file is deleted, and not again at the end.
        disc = "audio 300, audio 200"
        cases = [(b"ay\n", False), (b"an\n", True)]
        for answers, kept in cases:
            with self.subTest(answers=answers):
                shutil.rmtree(self.path("Gone"), ignore_errors=True)
                out = self.rip(["/APE", "/NAME=Gone"], disc, extra="fault = lba=100\n",
                               stdin=answers, rc=EXIT_NO_DRIVE)
                self.assertIn(b"Delete unfinished file[Y,N]?", out)
                self.assertNotIn(b"Ripping  : Audio Track 02", out)
                files = ["Gone.cue", "Gone.toc", decoder_name(), script_name()]
                if kept:
                    files.append("01 Gone.ape")
                self.assertEqual(sorted(os.listdir(self.path("Gone"))), sorted(files))


class LibraryPlaceTest(ApeCase):
    @native
    def test_only_the_packed_library_is_loaded(self):
        # A library planted in the current folder is never loaded; a copy in
        # the cache folder is used only when it is the packed one, otherwise
        # replaced by it.
        with open(CONFIG["planted"], "rb") as f:
            planted = f.read()
        packed = CONFIG["codec_library"]
        cases = [
            ("nothing in the cache folder", None, True),
            ("the packed one", packed, False),
            ("a foreign library", planted, True),
            ("a stale copy", packed[:-1], True),
        ]
        ref = self.reference()
        folder = self.lib_folder()
        for what, there, replaced in cases:
            with self.subTest(what):
                shutil.rmtree(folder, ignore_errors=True)
                if there is not None:
                    os.makedirs(folder, mode=0o700)
                    with open(os.path.join(folder, library_name()), "wb") as f:
                        f.write(there)
                shutil.copy(CONFIG["planted"], self.path(library_name()))
                out = self.rip(["/APE", "/NAME=" + MIXED_TITLE])
                self.assertIn(load_notices(extracted=replaced), out)
                self.assertFalse(os.path.exists(self.path("planted-ran")))
                self.assertEqual(read(os.path.join(folder, library_name())), packed)
                self.assertEqual(os.listdir(folder), [library_name()])
                self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
                self.assertEqual(read(self.path(library_name())), planted)
                self.assertFalse([f for f in os.listdir(self.dir) if f.endswith(".zip")])
                for track in ("01 Mixed", "03 Mixed"):
                    self.assertDecodesTo(track + ".ape", ref[track + ".wav"], track)
                shutil.rmtree(self.path(MIXED_TITLE))


def setup(args):
    quillon_suite.setup(args)
    # The codec's own files, as the build made them.
    library = find_built(args.bin_dir, os.path.join("apecodec", library_name()))
    CONFIG["codec_library"] = read(library)
    CONFIG["codec_decoder"] = read(os.path.join(os.path.dirname(library), decoder_name()))
    if not shutil.which("ffmpeg"):
        sys.exit("test_ape.py: ffmpeg is needed to judge the APE files")


if __name__ == "__main__":
    run_suite(__doc__.splitlines()[0], setup, quillon_suite.add_arguments)
