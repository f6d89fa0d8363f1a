#!/usr/bin/env python3
"""End-to-end rips of whole discs through the virtual drive.

Quillon runs in a scratch folder against the virtual drive's ASPI manager
(found through LD_LIBRARY_PATH), with VDRIVE_CONFIG naming one drive, stdin
scripted and stdout on a pipe. What it rips is compared with the disc model's
own bytes, which vdrive-mkdisc writes for the same disc description: one raw
file per track from the track's pregap on, and a data track's user data as an
ISO file. libcue reads every CUE sheet, isoinfo the ISO files, and the
manager's request log shows what the drive was asked.

Transcripts are compared with rip_golden/<name>.txt after masking what
depends on the clock, and only that:
  - in every progress line, "(SS.HH seconds)" and the padding after it become
    "(SS.HH seconds)" followed by the 11 spaces of a two-digit reading (each
    progress line is first checked to be 67 characters with its CR);
  - in the overall lines, "M:SS.HH elapsed" is written literally like that.
Everything else, percentages and LBA ranges of every chunk included, is
compared byte for byte.

    test_rip.py --bin-dir BUILD [--vdrive-dir BUILD/vdrive]
    test_rip.py --bin-dir BUILD --update-golden     # rewrite the transcripts

Rewritten transcripts must be read against the system's quoted texts before
they are kept (from the native build only).

Under Wine (--runner wine, BUILD the Windows build) the program runs from a
folder of its own next to the virtual drive's WNASPI32.DLL (Wine loads a
native wnaspi32 from the program's folder only), the scratch folder staying
the current one; vdrive-mkdisc.exe writes the model's bytes, and the
transcripts are compared after `comparable` (code page 1252 read as UTF-8,
the manager's file name). Cases that need the native build say why they skip.
"""

import atexit
import ctypes.util
import errno
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (CONFIG, EXIT_BAD_OPTIONS, EXIT_COMPLETE,  # noqa: E402
                     EXIT_COMPLETE_WITH_ERRORS, EXIT_FAILED, EXIT_NO_DRIVE, EXIT_WRITE_ERROR, ScratchCase, err, find_exe,
                     list_rewritten_at_exit, main as run_suite, matches, run_program)

GOLDEN_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rip_golden")
RAW = 2352
USER = 2048

# The discs. Game row 158 is "A. III", a PC Engine disc of six tracks,
# audio-data-audio-audio-audio-audio (15,746 sectors).
GAME_ROW = 158
GAME_TITLE = "A. III (J)"
MIXED = "mode1 1200, audio 600, audio 500"
FOUR = "mode1 300, audio 200, audio 150, audio 100"
MUSIC = ('title "Virtual Tunes" performer "The Test Signals" genre 23 "" '
         'audio 500 title "Opening" performer "Signal One" isrc USRC17607839, '
         'audio 400 title "Why? / Because", audio 300')
TWO_SESSIONS = "audio 500, audio 400, session audio 300"
# Game row 158's table of contents with its data track burned as MODE2.
GAME_AS_MODE2 = ("leadout 15746 audio at 0, mode2 at 3590, audio at 5520, audio at 9485, "
                 "audio at 11890, audio at 14406")

PAUSE = b"\r\n--- Press enter to continue --- "

# libcue's track modes.
CUE_AUDIO, CUE_MODE1, CUE_MODE1_RAW = 0, 1, 2



def edc(data):
    """The EDC of ECMA-130: a CRC-32, polynomial 0x8001801B reflected."""
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0xD8018001 if crc & 1 else 0)
    return crc


def is_blank_mode1(sector, lba):
    """Whether a raw sector is the blank the rip writes for an unreadable one
    at `lba`: sync, its own header (mode 1), zero user data under its EDC
    (the parity is held to the drive model's in the unit tests)."""
    def bcd(n):
        return n // 10 * 16 + n % 10
    t = lba + 150
    head = b"\x00" + b"\xff" * 10 + b"\x00" + bytes([bcd(t // 4500), bcd(t // 75 % 60), bcd(t % 75), 1])
    return (len(sector) == RAW and sector[:16] == head and sector[16:2064] == bytes(2048)
            and struct.unpack("<I", sector[2064:2068])[0] == edc(sector[:2064]))

def wav_header(data_size):
    return struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", data_size + 36, b"WAVE", b"fmt ", 16,
                       1, 2, 44100, 176400, 4, 16, b"data", data_size)


def user_data(raw):
    """The 2048 user bytes of each raw MODE1 sector."""
    return b"".join(raw[i + 16:i + 16 + USER] for i in range(0, len(raw), RAW))


# --- the disc model's bytes ------------------------------------------------------

class Track:
    def __init__(self, line):
        # "track 01 session 1 audio start 0 index1 0 end 3365"
        w = line.split()
        self.number, self.session = int(w[1]), int(w[3])
        self.data = w[4] == "data"
        self.start, self.index1, self.end = int(w[6]), int(w[8]), int(w[10])
        self.file = None

    @property
    def sectors(self):
        """A track's own sectors: from INDEX 01 to the next track's pregap,
        the part of it that a track file holds."""
        return self.end - self.index1


class Source:
    """A disc as vdrive-mkdisc writes it, made once per description."""
    _made = {}
    _root = None

    @classmethod
    def of(cls, desc=None, game=None, iso=None):
        key = (desc, game, iso)
        if key not in cls._made:
            cls._made[key] = cls(desc, game, iso)
        return cls._made[key]

    def __init__(self, desc, game, iso):
        if Source._root is None:
            Source._root = tempfile.mkdtemp(prefix="qsrc")
            atexit.register(shutil.rmtree, Source._root, True)
        self.dir = tempfile.mkdtemp(dir=Source._root)
        cmd = CONFIG["runner"] + [CONFIG["mkdisc"], "--out", self.dir, "--name", "src", "--list"]
        cmd += ["--desc", desc] if desc is not None else ["--game", str(game)]
        if iso:
            cmd += ["--iso", str(iso)]
        listing = subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout.decode()
        self.tracks = [Track(line) for line in listing.splitlines() if line.startswith("track ")]
        for t in self.tracks:
            t.file = os.path.join(self.dir, "src (Track %02d).bin" % t.number)

    def track(self, number):
        return self.tracks[number - 1]

    def raw(self, first, count):
        """`count` raw sectors from LBA `first`, as the drive delivers them."""
        out = []
        lba = first
        while count:
            t = next(t for t in self.tracks if t.start <= lba < t.end)
            n = min(count, t.end - lba)
            with open(t.file, "rb") as f:
                f.seek((lba - t.start) * RAW)
                out.append(f.read(n * RAW))
            lba, count = lba + n, count - n
        return b"".join(out)

    def own(self, number):
        """A track's own sectors, raw."""
        t = self.track(number)
        return self.raw(t.index1, t.sectors)

    def first_of_image(self, number):
        """Where a track's file begins in the redump form, the disc's own
        layout: at its pregap (on track 1 at LBA 0, hidden audio and all),
        but at INDEX 01 for a later session's first track, whose pregap is
        not measured."""
        t = self.track(number)
        previous = self.tracks[number - 2] if number > 1 else None
        return t.start if previous is None or previous.session == t.session else t.index1

    def image(self, number):
        """A track's file in the redump form, raw: from first_of_image to
        where the next track's pregap begins."""
        t = self.track(number)
        first = self.first_of_image(number)
        return self.raw(first, t.end - first)

    def iso(self, number):
        with open(os.path.join(self.dir, "src (Track %02d).iso" % number), "rb") as f:
            return f.read()


# --- libcue, in a process of its own: it reports on stderr -------------------------

LIBCUE_READER = r"""
import ctypes, json, sys
L = ctypes.CDLL(sys.argv[1])
P = ctypes.c_void_p
for name, res, args in [
        ("cue_parse_string", P, [ctypes.c_char_p]), ("cd_get_ntrack", ctypes.c_int, [P]),
        ("cd_get_track", P, [P, ctypes.c_int]), ("cd_get_cdtext", P, [P]),
        ("track_get_cdtext", P, [P]), ("cdtext_get", ctypes.c_char_p, [ctypes.c_int, P]),
        ("track_get_filename", ctypes.c_char_p, [P]), ("track_get_mode", ctypes.c_int, [P]),
        ("track_get_zero_pre", ctypes.c_long, [P]),
        ("track_get_index", ctypes.c_long, [P, ctypes.c_int]),
        ("track_get_isrc", ctypes.c_char_p, [P])]:
    f = getattr(L, name)
    f.restype, f.argtypes = res, args
text = lambda b: b.decode("latin-1") if b else ""
with open(sys.argv[2], "rb") as f:
    cd = L.cue_parse_string(f.read())
if not cd:
    sys.exit(1)
disc = L.cd_get_cdtext(cd)
tracks = []
for i in range(1, L.cd_get_ntrack(cd) + 1):
    t = L.cd_get_track(cd, i)
    tt = L.track_get_cdtext(t)
    tracks.append([text(L.track_get_filename(t)), L.track_get_mode(t), L.track_get_zero_pre(t),
                   L.track_get_index(t, 1), text(L.cdtext_get(0, tt)), text(L.cdtext_get(1, tt)),
                   text(L.track_get_isrc(t))])
print(json.dumps({"title": text(L.cdtext_get(0, disc)), "performer": text(L.cdtext_get(1, disc)),
                  "tracks": tracks}))
"""


def libcue_read(path):
    """(reading, complaints): what libcue makes of the sheet at `path`."""
    p = subprocess.run([sys.executable, "-c", LIBCUE_READER, CONFIG["libcue"], path],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        return None, p.stderr.decode("latin-1")
    return json.loads(p.stdout), p.stderr.decode("latin-1")


LIBCUE_FLAGS = r"""
import ctypes, json, sys
L = ctypes.CDLL(sys.argv[1])
P = ctypes.c_void_p
for name, res, args in [
        ("cue_parse_string", P, [ctypes.c_char_p]), ("cd_get_ntrack", ctypes.c_int, [P]),
        ("cd_get_track", P, [P, ctypes.c_int]),
        ("track_is_set_flag", ctypes.c_int, [P, ctypes.c_int])]:
    f = getattr(L, name)
    f.restype, f.argtypes = res, args
with open(sys.argv[2], "rb") as f:
    cd = L.cue_parse_string(f.read())
if not cd:
    sys.exit(1)
# libcue's FLAG_PRE_EMPHASIS, FLAG_COPY_PERMITTED, FLAG_FOUR_CHANNEL
names = [(0x02, "DCP"), (0x08, "4CH"), (0x01, "PRE")]
print(json.dumps([[word for bit, word in names if L.track_is_set_flag(L.cd_get_track(cd, i), bit)]
                  for i in range(1, L.cd_get_ntrack(cd) + 1)]))
"""


def libcue_flags(path):
    """The flags libcue reads for each track of the sheet at `path`, as
    lists of "DCP", "4CH", "PRE"; None when it refuses the sheet."""
    library = CONFIG.get("libcue") or ctypes.util.find_library("cue")
    p = subprocess.run([sys.executable, "-c", LIBCUE_FLAGS, library, path],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return json.loads(p.stdout) if p.returncode == 0 else None


def cue_track(file, mode, pregap=-1, title="", performer="", isrc=""):
    """A track as libcue reads it; INDEX 01 is 00:00:00 in every sheet we write."""
    return [file, mode, pregap, 0, title, performer, isrc]


# --- transcripts ---------------------------------------------------------------------

PROGRESS = re.compile(rb"Progress : [^\r]*\r")
PROGRESS_LINE = re.compile(
    rb"Progress : [ \d]{2}\d%, LBA: \d{6} to \d{6}, \(\d{2,}\.\d{2} seconds\) *\r")
RECOVERY_LINE = re.compile(
    rb"Progress : LBA: \d{6}/\d{6} \(\d+\), Sectors Recovered / Failed: \d+ / \d+      \r")
TIMING = re.compile(rb"\(\d{2,}\.\d{2} seconds\) *\r")
ELAPSED = re.compile(rb"\d+:\d{2}\.\d{2} elapsed\r\n")


def masked(out):
    return ELAPSED.sub(b"M:SS.HH elapsed\r\n",
                       TIMING.sub(b"(SS.HH seconds)" + b" " * 11 + b"\r", out))


# --- extended-precision normalization, as exact arithmetic -------------------------

def _pow2(e):
    return Fraction(2 ** e) if e >= 0 else Fraction(1, 2 ** -e)


def round64(x):
    """x rounded to a 64-bit mantissa, ties to even."""
    if x == 0:
        return x
    a = abs(x)
    e = a.numerator.bit_length() - a.denominator.bit_length()
    if _pow2(e) > a:
        e -= 1
    r = round(a / _pow2(e - 63)) * _pow2(e - 63)  # round() of a Fraction: ties to even
    return r if x > 0 else -r


def normalized(sample, peak):
    gain = round64(1 / round64(Fraction(peak, 32767)))
    return round(round64(sample * gain))


# --- the runs ----------------------------------------------------------------------

class Read:
    def __init__(self, index, cdb, lba, count, outcome):
        self.index, self.cdb, self.lba, self.count, self.outcome = index, cdb, lba, count, outcome

    @property
    def failed(self):
        return self.outcome.startswith("CHECK")

    def __repr__(self):
        return "<read %d+%d %s>" % (self.lba, self.count, self.outcome)


def comparable(out):
    """Output of the Windows build as the Linux build writes it."""
    if CONFIG["native"]:
        return out
    out = out.replace(b"ASPI32 Manager (WNASPI32.DLL)", b"ASPI32 Manager (libwnaspi32.so)")
    return out.decode("cp1252").encode("utf-8")


def program_folder():
    """Natively the program's own path; under Wine a folder holding copies of
    the program and the virtual drive's manager, made once."""
    if CONFIG["native"]:
        return CONFIG["exe"]["quillon"]
    if "program" not in CONFIG:
        home = tempfile.mkdtemp(prefix="qprog")
        atexit.register(shutil.rmtree, home, True)
        shutil.copy(os.path.join(CONFIG["aspi_dir"], "WNASPI32.DLL"), home)
        exe = CONFIG["exe"]["quillon"]
        shutil.copy(exe, home)
        CONFIG["program"] = os.path.join(home, os.path.basename(exe))
    return CONFIG["program"]


def wine_env(env):
    # Wine has a wnaspi32 of its own and prefers it to a DLL next to the program.
    overrides = env.get("WINEDLLOVERRIDES", "mscoree=;mshtml=;winemenubuilder.exe=d;explorer.exe=d")
    env["WINEDLLOVERRIDES"] = overrides + ";wnaspi32=n"
    return env


class RipCase(ScratchCase):
    maxDiff = None

    def quillon(self, drive, args=(), stdin=b"\n", prefix=None, files=None, rc=EXIT_COMPLETE):
        """Runs `quillon /USEASPI /1 ARGS` with one virtual drive described by
        `drive` (configuration lines); `files` are put next to the
        configuration first. Checks the exit code `rc`; returns stdout."""
        for name, data in (files or {}).items():
            self.put(name, data)
        self.put("vd.conf", "log = req.log\n[drive]\nvendor = QUILLON\nproduct = VIRTUAL CD-ROM\n"
                 "revision = 1.00\n" + drive)
        env = dict(os.environ)
        env["VDRIVE_CONFIG"] = self.path("vd.conf")
        if CONFIG["native"]:
            env["LD_LIBRARY_PATH"] = os.pathsep.join(
                [CONFIG["aspi_dir"]] + [p for p in [env.get("LD_LIBRARY_PATH")] if p])
        else:
            wine_env(env)
        got_rc, out, errout = run_program(program_folder(), ["/USEASPI", "/1"] + list(args),
                                          self.dir, stdin=stdin, env=env, prefix=prefix,
                                          argv0="quillon")
        self.assertEqual(got_rc, rc, out[-300:])
        if CONFIG["native"]:
            self.assertEqual(errout, b"")  # sanitizer reports would land there
        return comparable(out)

    def golden(self, out, name, system_texts=()):
        """Compares the masked transcript with rip_golden/<name>.txt. Under Wine
        the system texts named (" : File too large") are not expected: Windows
        has no error of its own for what caused them."""
        for line in PROGRESS.findall(out):
            if not RECOVERY_LINE.fullmatch(line):
                self.assertRegex(line, PROGRESS_LINE)
                self.assertEqual(len(line), 67, line)
        out = masked(out)
        path = os.path.join(GOLDEN_DIR, name + ".txt")
        if CONFIG["update"]:
            os.makedirs(GOLDEN_DIR, exist_ok=True)
            with open(path, "wb") as f:
                f.write(out)
            CONFIG["updated"].append(path)
        with open(path, "rb") as f:
            want = f.read()
        if not CONFIG["native"]:
            for text in system_texts:
                want = want.replace(text, b"")
        self.assertEqual(out, want)

    def folder(self, title):
        return sorted(os.listdir(self.path(title)))

    def file(self, title, name):
        return self.get(os.path.join(title, name))

    def scratch_files(self):
        return sorted(os.listdir(self.dir))

    def requests(self):
        """The manager's commands: (CDB bytes, outcome) in order."""
        out = []
        with open(self.path("req.log")) as f:
            for line in f:
                if not line.startswith("EXEC "):
                    continue
                head, outcome = line.rstrip("\n").split(" -> ", 1)
                words = head.split()[2:]
                cdb = bytes(int(w, 16) for w in words[:next(i for i, w in enumerate(words)
                                                           if "=" in w)])
                out.append((cdb, outcome))
        return out

    def reads(self):
        """Every READ CD and READ(10) of the log, in order."""
        found = []
        for i, (cdb, outcome) in enumerate(self.requests()):
            if cdb[0] == 0xBE:
                found.append(Read(i, cdb, int.from_bytes(cdb[2:6], "big"),
                                  int.from_bytes(cdb[6:9], "big"), outcome))
            elif cdb[0] == 0x28:
                found.append(Read(i, cdb, int.from_bytes(cdb[2:6], "big"),
                                  int.from_bytes(cdb[7:9], "big"), outcome))
        return found

    def audio_reads(self):
        """The READ CD commands for CD-DA sectors."""
        return [r for r in self.reads() if r.cdb[0] == 0xBE and r.cdb[1] == 0x04]

    def assertSheet(self, path, tracks, title="", performer=""):
        reading, complaints = libcue_read(self.path(path))
        self.assertIsNotNone(reading, "libcue refused %s: %s" % (path, complaints))
        self.assertEqual(complaints, "")
        self.assertEqual(reading, {"title": title, "performer": performer, "tracks": tracks})

    def assertWav(self, data, pcm):
        self.assertEqual(data[:44], wav_header(len(pcm)))
        self.assertEqual(len(data), 44 + len(pcm))
        self.assertTrue(data[44:] == pcm, "the samples differ from the disc's")

    def assertBytes(self, got, want, what):
        self.assertEqual(len(got), len(want), what)
        if got != want:
            at = next(i for i in range(len(want)) if got[i] != want[i])
            self.fail("%s: first difference at byte %d" % (what, at))

    def listing(self, out):
        head = b"---------Table of Contents--------\r\n\n"
        start = out.index(head) + len(head)
        return out[start:out.index(b"----------------------------------\r\n", start)]


def sheet(*lines):
    return "".join(line + "\r\n" for line in lines).encode()


class FullRipTest(RipCase):
    def test_pc_engine_game(self):
        src = Source.of(game=GAME_ROW, iso=2)
        out = self.quillon("game = %d\n" % GAME_ROW)
        self.golden(out, "pc_engine_game")
        title = GAME_TITLE
        names = ["%02d %s.%s" % (n, title, "iso" if n == 2 else "wav") for n in range(1, 7)]
        self.assertEqual(self.scratch_files(), [title, "req.log", "vd.conf"])  # disc.toc moved
        self.assertEqual(self.folder(title), sorted(names + [title + ".cue", title + ".toc"]))
        self.assertEqual(self.file(title, title + ".toc"), self.listing(out))

        # The ISO holds the data track's user data from INDEX 01 up to the
        # next track's pregap, and is a volume isoinfo can list.
        iso = self.file(title, names[1])
        self.assertBytes(iso, src.iso(2), "ISO")
        self.assertEqual(len(iso), src.track(2).sectors * USER)
        listing = subprocess.run(["isoinfo", "-l", "-i", self.path(os.path.join(title, names[1]))],
                                 check=True, stdout=subprocess.PIPE).stdout
        for name in (b"VDRIVE.TXT;1", b"FILL.BIN;1"):
            self.assertIn(name, listing)
        for n in (1, 3, 4, 5, 6):
            with self.subTest(track=n):
                self.assertWav(self.file(title, names[n - 1]), src.own(n))

        cue = title + ".cue"
        self.assertEqual(self.file(title, cue), sheet(
            'FILE "01 A. III (J).wav" WAVE', "  TRACK 01 AUDIO", "    INDEX 01 00:00:00",
            'FILE "02 A. III (J).iso" BINARY', "  TRACK 02 MODE1/2048", "    PREGAP 00:03:00",
            "    INDEX 01 00:00:00",
            'FILE "03 A. III (J).wav" WAVE', "  TRACK 03 AUDIO", "    PREGAP 00:02:00",
            "    INDEX 01 00:00:00",
            'FILE "04 A. III (J).wav" WAVE', "  TRACK 04 AUDIO", "    INDEX 01 00:00:00",
            'FILE "05 A. III (J).wav" WAVE', "  TRACK 05 AUDIO", "    INDEX 01 00:00:00",
            'FILE "06 A. III (J).wav" WAVE', "  TRACK 06 AUDIO", "    INDEX 01 00:00:00"))
        self.assertSheet(os.path.join(title, cue), [
            cue_track(names[0], CUE_AUDIO), cue_track(names[1], CUE_MODE1, 225),
            cue_track(names[2], CUE_AUDIO, 150)] +
            [cue_track(names[n], CUE_AUDIO) for n in (3, 4, 5)])

        # Each track is read at its own speed: audio at the selected 8x
        # (1411 kB/s), the cooked data track at the maximum.
        reqs = self.requests()
        firsts = {}  # the last read at a track's start is the rip's first
        for r in self.reads():
            for t in src.tracks:
                if r.lba == t.index1:
                    firsts[t.number] = r.index
        for n, speed in ((1, 1411), (2, 0xFFFF), (3, 1411)):
            with self.subTest(speed_of_track=n):
                before = [cdb for cdb, _ in reqs[:firsts[n]] if cdb[0] == 0xBB]
                self.assertEqual(int.from_bytes(before[-1][2:4], "big"), speed)

    def test_raw_and_redump(self):
        src = Source.of(desc=MIXED)
        data, audio3 = src.own(1), src.own(3)
        # Track 2's two-second pregap: in no file, a PREGAP line; in the
        # redump form the head of its file, measured from Q.
        pregap = src.track(2).index1 - src.track(2).start
        cases = [
            # option, data file, audio files, audio file type, track 2's file, its index lines
            ("/RAW", "01 Raw.iso", ["02 Raw.wav", "03 Raw.wav"], "WAVE", src.own(2),
             ["    PREGAP 00:02:00", "    INDEX 01 00:00:00"], 0),
            ("/REDUMP", "01 Raw.bin", ["02 Raw.bin", "03 Raw.bin"], "BINARY", src.image(2),
             ["    INDEX 00 00:00:00", "    INDEX 01 00:02:00"], pregap),
        ]
        for option, data_name, audio_names, audio_type, audio2, indexes, index1 in cases:
            with self.subTest(option=option):
                shutil.rmtree(self.path("Raw"), ignore_errors=True)
                out = self.quillon("disc = %s\n" % MIXED, ["/NAME=Raw", option])
                self.golden(out, "mixed_" + option[1:].lower())
                self.assertEqual(self.folder("Raw"),
                                 sorted([data_name] + audio_names + ["Raw.cue", "Raw.toc"]))
                # Raw sectors: sync, header, user data, EDC and ECC as the drive has them.
                self.assertBytes(self.file("Raw", data_name), data, data_name)
                for name, pcm in zip(audio_names, (audio2, audio3)):
                    got = self.file("Raw", name)
                    if option == "/RAW":
                        self.assertWav(got, pcm)
                    else:  # headerless
                        self.assertBytes(got, pcm, name)
                self.assertEqual(self.file("Raw", "Raw.cue"), sheet(
                    'FILE "%s" BINARY' % data_name, "  TRACK 01 MODE1/2352",
                    "    INDEX 01 00:00:00",
                    'FILE "%s" %s' % (audio_names[0], audio_type), "  TRACK 02 AUDIO",
                    *indexes,
                    'FILE "%s" %s' % (audio_names[1], audio_type), "  TRACK 03 AUDIO",
                    "    INDEX 01 00:00:00"))
                track2 = cue_track(audio_names[0], CUE_AUDIO, pregap)
                track2[3] = index1
                self.assertSheet("Raw/Raw.cue", [cue_track(data_name, CUE_MODE1_RAW), track2,
                                                 cue_track(audio_names[1], CUE_AUDIO)])

    def test_music_cd_with_cd_text(self):
        src = Source.of(desc=MUSIC)
        # The album title names the image, /NAME= notwithstanding; the
        # tracks are named after their titles, sanitized, or the album.
        out = self.quillon("disc = %s\n" % MUSIC, ["/NAME=Other Name"])
        self.golden(out, "music_cd_text")
        album = "Virtual Tunes"
        names = ["01 Opening.wav", "02 Why_ - Because.wav", "03 Virtual Tunes.wav"]
        self.assertEqual(self.scratch_files(), [album, "req.log", "vd.conf"])
        self.assertEqual(self.folder(album), sorted(names + [album + ".cue", album + ".toc"]))
        for n, name in enumerate(names, 1):
            self.assertWav(self.file(album, name), src.own(n))
        self.assertEqual(self.file(album, album + ".cue"), sheet(
            'REM GENRE "Rock Music"', 'TITLE "Virtual Tunes"', 'PERFORMER "The Test Signals"', "",
            'FILE "01 Opening.wav" WAVE', "  TRACK 01 AUDIO", '    TITLE "Opening"',
            '    PERFORMER "Signal One"', "    ISRC USRC17607839", "    INDEX 01 00:00:00",
            'FILE "02 Why_ - Because.wav" WAVE', "  TRACK 02 AUDIO", '    TITLE "Why? / Because"',
            "    INDEX 01 00:00:00",
            'FILE "03 Virtual Tunes.wav" WAVE', "  TRACK 03 AUDIO", "    INDEX 01 00:00:00"))
        self.assertSheet(os.path.join(album, album + ".cue"), [
            cue_track(names[0], CUE_AUDIO, title="Opening", performer="Signal One",
                      isrc="USRC17607839"),
            cue_track(names[1], CUE_AUDIO, title="Why? / Because"),
            cue_track(names[2], CUE_AUDIO)], title=album, performer="The Test Signals")

    def test_two_session_audio_disc(self):
        src = Source.of(desc=TWO_SESSIONS)
        out = self.quillon("disc = %s\n" % TWO_SESSIONS, ["/NAME=Sessions"])
        self.golden(out, "two_sessions")
        names = ["01 Sessions.wav", "02 Sessions.wav", "03 Sessions.wav"]
        self.assertEqual(self.folder("Sessions"), sorted(names + ["Sessions.cue", "Sessions.toc"]))
        # Session 1 ends at its lead-out; session 2's track starts at its
        # INDEX 01: lead-out, lead-in and pregap between them are in no file.
        s1_end = src.track(2).end
        s2_start = src.track(3).index1
        self.assertGreater(s2_start - s1_end, 11000)
        for n, name in enumerate(names, 1):
            self.assertWav(self.file("Sessions", name), src.own(n))
        for r in self.audio_reads():
            self.assertFalse(r.lba < s2_start and r.lba + r.count > s1_end, r)
        self.assertEqual(self.file("Sessions", "Sessions.cue"), sheet(
            "", "REM SESSION 01", "",
            'FILE "01 Sessions.wav" WAVE', "  TRACK 01 AUDIO", "    INDEX 01 00:00:00",
            'FILE "02 Sessions.wav" WAVE', "  TRACK 02 AUDIO", "    INDEX 01 00:00:00",
            "", "REM SESSION 02", "",
            'FILE "03 Sessions.wav" WAVE', "  TRACK 03 AUDIO", "    INDEX 01 00:00:00"))
        self.assertSheet("Sessions/Sessions.cue", [cue_track(n, CUE_AUDIO) for n in names])


class SheetFlagsTest(RipCase):
    """The TOC's pre-emphasis, copy and four-channel bits as FLAGS lines, in
    every sheet that has tracks; only the copy bit counts on a data track.
    Without them a sheet is the one the same layout gets without flags."""

    # track words, the FLAGS the track must get
    TRACKS = [("mode1 300 dcp", ["DCP"]), ("audio 300 pre", ["PRE"]), ("audio 300 dcp", ["DCP"]),
              ("audio 300 4ch", ["4CH"]), ("audio 300", []),
              ("audio 300 pre dcp 4ch", ["DCP", "4CH", "PRE"])]

    def test_flags_in_every_sheet(self):
        flagged = ", ".join(words for words, _ in self.TRACKS)
        plain = ", ".join(words.split()[0] + " " + words.split()[1] for words, _ in self.TRACKS)
        want = [flags for _, flags in self.TRACKS]
        cases = [[], ["/RAW"], ["/REDUMP"], ["/ONEFILE"]]
        if shutil.which("chdman") and CONFIG["native"]:
            cases.append(["/CHD"])
        for options in cases:
            with self.subTest(options=options):
                sheets = {}
                for desc in (flagged, plain):
                    shutil.rmtree(self.path("Flg"), ignore_errors=True)
                    self.quillon("disc = %s\n" % desc, ["/NAME=Flg"] + options)
                    sheets[desc] = self.file("Flg", "Flg.cue")
                    if desc is flagged:
                        self.assertEqual(libcue_flags(self.path("Flg/Flg.cue")), want)
                        if "/CHD" in options:
                            self.assertIn("Flg.chd", self.folder("Flg"))
                lines = sheets[flagged].split(b"\r\n")
                # Each FLAGS line right after its TRACK line.
                tracks = [i for i, line in enumerate(lines) if line.startswith(b"  TRACK ")]
                for at, flags in zip(tracks, want):
                    if flags:
                        self.assertEqual(lines[at + 1], b"    FLAGS " + " ".join(flags).encode())
                    else:
                        self.assertFalse(lines[at + 1].strip().startswith(b"FLAGS"))
                # Nothing else differs.
                self.assertEqual(b"\r\n".join(line for line in lines
                                               if not line.startswith(b"    FLAGS ")),
                                 sheets[plain])
                self.assertNotIn(b"FLAGS", sheets[plain])


class ReadErrorTest(RipCase):
    # A data track of 27 x 3 + 41 sectors, or + 42: its fourth chunk starts
    # with 41 or 42 sectors left.
    def test_error_in_the_last_41_sectors_of_a_data_track(self):
        cases = [
            # fault, golden, zeroed LBAs, exit code
            ("lba=85-86", "recovery_zeroed", (85, 86), EXIT_COMPLETE_WITH_ERRORS),
            # the chunk's READ(10) and its READ CD fallback fail, single
            # sectors read
            ("lba=85-86 times=2", "recovery_recovered", (), EXIT_COMPLETE),
        ]
        disc = "mode1 122, audio 100"
        src = Source.of(desc=disc)
        for fault, name, zeroed, rc in cases:
            with self.subTest(fault=fault):
                out = self.quillon("disc = %s\nfault = %s\n" % (disc, fault), ["/NAME=Rec"],
                                   rc=rc)
                self.golden(out, name)
                self.assertNotIn(b"(A)bort", out)
                want = bytearray(user_data(src.own(1)))
                for lba in zeroed:
                    want[lba * USER:(lba + 1) * USER] = bytes(USER)
                self.assertBytes(self.file("Rec", "01 Rec.iso"), bytes(want), "ISO")
                self.assertWav(self.file("Rec", "02 Rec.wav"), src.own(2))
                # After the failed chunk, one sector per read (with the
                # fallback where one fails), in order, to the track's end.
                tail = [(r.lba, r.count) for r in self.reads() if 81 <= r.lba < 122]
                chunk = [x for x in tail if x[1] != 1]
                singles = tail[len(chunk):]
                self.assertEqual(set(chunk), {(81, 27)})
                self.assertEqual(sorted(set(singles)), [(lba, 1) for lba in range(81, 122)])
                self.assertEqual(singles, sorted(singles))

    def test_error_elsewhere_asks(self):
        audio = "audio 100, audio 60"
        data42 = "mode1 123, audio 100"
        cases = [
            # disc, fault, answers, golden, what the file must hold, exit code;
            # the chunk's read fails, then the single read of the fault's LBA
            (audio, "lba=40 times=2", b"r\n", "question_retry", "whole", EXIT_COMPLETE),
            (audio, "lba=40", b"i\n", "question_ignore_audio", "zeroed",
             EXIT_COMPLETE_WITH_ERRORS),
            (data42, "lba=85", b"i\n", "question_ignore_data", "zeroed", EXIT_COMPLETE_WITH_ERRORS),
            (audio, "lba=40", b"ay\n", "question_abort_delete", "deleted", EXIT_NO_DRIVE),
            (audio, "lba=40", b"an\n", "question_abort_keep", "partial", EXIT_NO_DRIVE),
        ]
        for disc, fault, answers, name, kept, rc in cases:
            with self.subTest(name):
                shutil.rmtree(self.path("Ask"), ignore_errors=True)
                src = Source.of(desc=disc)
                data = disc.startswith("mode1")
                first = 81 if data else 27  # the chunk that fails
                bad = 85 if data else 40  # the sector that stays unreadable
                out = self.quillon("disc = %s\nfault = %s\n" % (disc, fault), ["/NAME=Ask"],
                                   stdin=answers, rc=rc)
                self.golden(out, name)
                track1 = "01 Ask.iso" if data else "01 Ask.wav"
                own = user_data(src.own(1)) if data else src.own(1)
                size = USER if data else RAW
                reqs = self.requests()
                reads = self.reads()
                # The chunk's failed reads (a data track's READ CD fallback
                # too), the drive's wait, then each of its sectors on its own,
                # in order, and the read after them.
                at = next(i for i, r in enumerate(reads) if r.failed)
                end = at
                while end + 1 < len(reads) and reads[end + 1].failed and reads[end + 1].count > 1:
                    end += 1
                self.assertEqual({(r.lba, r.count) for r in reads[at:end + 1]}, {(first, 27)})
                waited = [cdb[0] for cdb, _ in reqs[reads[end].index + 1:reads[end + 1].index]]
                self.assertEqual(set(waited), {0x00})
                last = end + 1
                while last + 1 < len(reads) and reads[last + 1].count == 1:
                    last += 1
                singles = reads[end + 1:last + 1]
                lbas = [r.lba for r in singles]
                self.assertEqual(sorted(set(lbas)), list(range(first, first + 27)))
                self.assertEqual(lbas, sorted(lbas))
                self.assertEqual(sorted({r.lba for r in singles if r.failed}), [bad])
                after = reads[last + 1] if last + 1 < len(reads) else None
                between = [cdb for cdb, _ in reqs[reads[last].index + 1:after.index if after else None]]
                if kept == "whole":
                    # Retry: the chunk's command again.
                    self.assertEqual(after.cdb, reads[at].cdb)
                    self.assertWav(self.file("Ask", track1), own)
                elif kept == "zeroed":
                    # Ignore: the next chunk, after the drive was restarted.
                    self.assertEqual(after.lba, first + 27)
                    self.assertEqual([cdb[:5] for cdb in between if cdb[0] != 0x00],
                                     [b"\x1b\x00\x00\x00\x00", b"\x1b\x00\x00\x00\x01",
                                      b"\x01\x00\x00\x00\x00"])
                    # Only the unreadable sector is zeros.
                    want = own[:bad * size] + bytes(size) + own[(bad + 1) * size:]
                    got = self.file("Ask", track1)
                    if data:
                        self.assertBytes(got, want, track1)
                    else:
                        self.assertWav(got, want)
                    self.assertIn("02 Ask.wav", self.folder("Ask"))
                else:
                    # Abort: nothing is read after the failed chunk.
                    self.assertIsNone(after)
                    if kept == "deleted":
                        self.assertEqual(self.folder("Ask"), ["Ask.cue", "Ask.toc"])
                    else:  # kept up to the failed chunk
                        self.assertEqual(self.folder("Ask"), [track1, "Ask.cue", "Ask.toc"])
                        self.assertEqual(self.file("Ask", track1),
                                         wav_header(len(own)) + own[:first * size])


class DriveTest(RipCase):
    def test_drive_without_accurate_cd_da(self):
        src = Source.of(desc=FOUR)
        drive = "disc = %s\ncdda_accurate = no\n" % FOUR
        os.mkdir(self.path("Acc"))  # an existing folder is taken as it is
        out = self.quillon(drive, ["/NAME=Acc"], rc=EXIT_NO_DRIVE)
        self.golden(out, "cdda_warning")
        self.assertEqual(self.folder("Acc"), ["Acc.toc"])
        self.assertEqual(self.audio_reads(), [])

        out = self.quillon(drive, ["/NAME=Acc", "/FORCERIP"])
        self.golden(out, "cdda_forced")
        self.assertEqual(self.folder("Acc"), ["01 Acc.iso", "02 Acc.wav", "03 Acc.wav",
                                              "04 Acc.wav", "Acc.cue", "Acc.toc"])
        self.assertWav(self.file("Acc", "04 Acc.wav"), src.own(4))

    def test_speed_control_unavailable(self):
        # A stale image file in the reused folder is replaced. (An existing
        # folder leaves no error pending: PendingErrorTest.)
        os.mkdir(self.path("Spd"))
        self.put("Spd/02 Spd.wav", b"old")
        src = Source.of(desc=FOUR)
        out = self.quillon("disc = %s\nunsupported = BB\nretry_count = 3\n" % FOUR, ["/NAME=Spd"])
        self.golden(out, "speed_unavailable")
        self.assertWav(self.file("Spd", "02 Spd.wav"), src.own(2))
        reqs = self.requests()
        speeds = [i for i, (cdb, _) in enumerate(reqs) if cdb[0] == 0xBB]
        # The last speed command is the detection's maximum; no retry
        # programming (page 01h, MODE SELECT) anywhere.
        self.assertEqual(reqs[speeds[-1]][0][2:4], b"\xff\xff")
        self.assertTrue(reqs[speeds[-1]][1].startswith("CHECK 05/20/00"))
        self.assertFalse([cdb for cdb, _ in reqs if cdb[0] == 0x55 or cdb[:3] == b"\x5a\x00\x01"])
        self.assertLess(speeds[-1], self.reads()[-1].index)

    def test_read_retry_programming(self):
        cases = [
            # drive's count, options, count sent (None: nothing), count shown
            (7, [], 5, 5),
            (12, ["/READRETRY=6"], 6, 6),
            (12, [], None, 12),
        ]
        for drive_count, options, sent, shown in cases:
            with self.subTest(drive=drive_count, options=options):
                out = self.quillon("disc = audio 30\nretry_count = %d\n" % drive_count,
                                   ["/NAME=Retry"] + options)
                self.assertIn(b"\r\nRead Retry Count [DATA]  : %d\r\n\r\n" % shown, out)
                selects = [cdb for cdb, _ in self.requests() if cdb[0] == 0x55]
                self.assertEqual(len(selects), 0 if sent is None else 1)
                if sent is not None:
                    with open(self.path("req.log")) as f:
                        log = f.read()
                    page = re.search(r"EXEC \S+ 55 .* out=((?:[0-9A-F]{2} ?)+)", log)
                    page = page.group(1).split()
                    self.assertEqual(int(page[8 + 3], 16), sent)  # page byte 3 after the header


class StopTest(RipCase):
    def test_file_too_large_mid_track(self):
        disc = "audio 600, audio 1200, audio 300"
        src = Source.of(desc=disc)
        limit_kib = 2000  # the second track's file outgrows it
        prefix = ["bash", "-c", 'trap "" XFSZ; ulimit -f %d; exec "$0" "$@"' % limit_kib]
        out = self.quillon("disc = %s\n" % disc, ["/NAME=Full"], prefix=prefix,
                           rc=EXIT_WRITE_ERROR)
        # Wine turns the exceeded size limit into a failed write without a
        # system text.
        self.golden(out, "file_too_large", system_texts=[b" : File too large"])
        self.assertTrue(out.endswith(PAUSE), out[-200:])
        block = out[out.rindex(b"\r\nError: Write operation failed") + 2:-len(PAUSE)]
        self.assertTrue(matches([err("Error: Write operation failed", errno.EFBIG,
                                     runner_may_omit=True)], block), block)
        self.assertEqual(self.folder("Full"),
                         ["01 Full.wav", "02 Full.wav", "Full.cue", "Full.toc"])
        self.assertWav(self.file("Full", "01 Full.wav"), src.own(1))
        # What the second file holds is what was read, up to the limit.
        part = self.file("Full", "02 Full.wav")
        self.assertEqual(len(part), limit_kib * 1024)
        self.assertEqual(part, (wav_header(len(src.own(2))) + src.own(2))[:len(part)])

    def test_mode2_track_on_a_game_disc(self):
        out = self.quillon("disc = %s\n" % GAME_AS_MODE2, rc=EXIT_FAILED)
        self.golden(out, "mode2_game")
        self.assertEqual(self.scratch_files(), [GAME_TITLE, "req.log", "vd.conf"])
        self.assertEqual(self.folder(GAME_TITLE), [GAME_TITLE + ".toc"])


class OptionTest(RipCase):
    def test_normalize(self):
        # Track 1: samples up to 1000 in magnitude, among them the values
        # whose products land near halves; track 2: silence.
        specials = [500, -500, 1000, -1000, 1, -1, 0, 999, 512, 333, -667]
        rest = 588 * 2 * 10 - len(specials)  # ten sectors of samples
        samples = specials + [((i * 7919) % 2001) - 1000 for i in range(rest)]
        samples[len(specials) + 1:len(specials) + 3] = [0, 0]  # a frame of silence
        pcm1 = struct.pack("<%dh" % len(samples), *samples)
        pcm2 = bytes(5 * RAW)
        cue = ('FILE "norm.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n'
               '  TRACK 02 AUDIO\n    INDEX 01 00:00:10\n')
        out = self.quillon("cue = norm.cue\n", ["/NAME=Norm", "/NORMALIZE"],
                           files={"norm.bin": pcm1 + pcm2, "norm.cue": cue})
        self.golden(out, "normalize")
        self.assertEqual(out.count(b"\r\nNotice   : Normalizing/Amplifying..."), 2)
        got = self.file("Norm", "01 Norm.wav")
        self.assertEqual(got[:44], wav_header(len(pcm1)))
        values = struct.unpack("<%dh" % len(samples), got[44:])
        want = [normalized(s, 1000) for s in samples]
        self.assertEqual(list(values), want)
        self.assertEqual(values[0], 16383)  # 500: just below 16383.5
        self.assertEqual(max(abs(v) for v in values), 32767)
        self.assertEqual(self.file("Norm", "02 Norm.wav"), wav_header(len(pcm2)) + pcm2)

    def test_single_track(self):
        src = Source.of(desc=FOUR)
        out = self.quillon("disc = %s\n" % FOUR, ["/NAME=One", "/TRACK=3"])
        self.golden(out, "track_three")
        self.assertEqual(self.folder("One"), ["03 One.wav", "One.cue", "One.toc"])
        self.assertWav(self.file("One", "03 One.wav"), src.own(3))
        # The sheet still lists the whole disc.
        self.assertSheet("One/One.cue", [cue_track("01 One.iso", CUE_MODE1),
                                         cue_track("02 One.wav", CUE_AUDIO, 150),
                                         cue_track("03 One.wav", CUE_AUDIO),
                                         cue_track("04 One.wav", CUE_AUDIO)])
        t3 = src.track(3)
        self.assertEqual({t3.index1 <= r.lba < t3.end for r in self.audio_reads()}, {True})

    def test_track_beyond_the_disc(self):
        os.mkdir(self.path("None"))  # entered at once: no error left pending (PendingErrorTest)
        out = self.quillon("disc = %s\n" % FOUR, ["/NAME=None", "/TRACK=5"], rc=EXIT_BAD_OPTIONS)
        self.golden(out, "track_five_of_four")
        self.assertTrue(out.endswith(b"Notice: Track #5 selected for ripping\r\n"
                                     b"Error: Track #05 does not exist\r\n" + PAUSE))
        self.assertEqual(self.folder("None"), ["None.cue", "None.toc"])


class PendingErrorTest(RipCase):
    """A failed try to enter a folder that does not exist yet leaves its
    error code pending: later reports without a system error of their own
    then carry "No such file or directory"."""

    def test_track_beyond_the_disc_in_a_new_folder(self):
        out = self.quillon("disc = %s\n" % FOUR, ["/NAME=None", "/TRACK=5"], rc=EXIT_BAD_OPTIONS)
        self.assertTrue(out.endswith(b"Error: Track #05 does not exist\r\n" + PAUSE), out[-200:])

    def test_speed_rejected_in_a_new_folder(self):
        out = self.quillon("disc = %s\nunsupported = BB\n" % FOUR, ["/NAME=Spd"])
        self.assertIn(b"\r\nError: Unable to set drive speed : Invalid Command operation code\r\n",
                      out)


def setup(args):
    CONFIG["exe"]["quillon"] = find_exe(args.bin_dir, "quillon", ("ripper",))
    vdrive = os.path.abspath(args.vdrive_dir or os.path.join(args.bin_dir, "vdrive"))
    CONFIG["aspi_dir"] = os.path.join(vdrive, "aspi")
    native = CONFIG["native"]
    CONFIG["mkdisc"] = os.path.join(vdrive, "vdrive-mkdisc" if native else "vdrive-mkdisc.exe")
    CONFIG["update"] = args.update_golden
    CONFIG["updated"] = []
    if args.update_golden and not native:
        sys.exit("test_rip.py: transcripts are written from the native build only")
    manager = os.path.join(CONFIG["aspi_dir"], "libwnaspi32.so" if native else "WNASPI32.DLL")
    for need in (manager, CONFIG["mkdisc"]):
        if not os.path.isfile(need):
            sys.exit("test_rip.py: %s not found" % need)
    CONFIG["libcue"] = ctypes.util.find_library("cue")
    if not CONFIG["libcue"]:
        sys.exit("test_rip.py: libcue not found (Debian: libcue-dev)")
    if args.update_golden:
        list_rewritten_at_exit()


def add_arguments(ap):
    ap.add_argument("--vdrive-dir", help="the virtual drive's build folder (BUILD/vdrive)")
    ap.add_argument("--update-golden", action="store_true",
                    help="rewrite rip_golden/ from this run's transcripts")


if __name__ == "__main__":
    run_suite("End-to-end rips of Quillon against the virtual drive.", setup, add_arguments)
