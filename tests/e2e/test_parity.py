#!/usr/bin/env python3
"""The Linux build and the Windows build (under Wine) rip the same virtual
discs into the same files.

Each case runs both programs on one disc description in two scratch folders
and compares every file they leave byte for byte, and the transcripts line
by line, after evening out only the differences README lists under
"Platform differences":
  - the text encoding of transcripts, CUE sheets and TOC files (UTF-8 on
    Linux, code page 1252 on Windows): Windows' bytes are read as code page
    1252 and compared as UTF-8;
  - the libraries' file names (libwnaspi32.so / WNASPI32.DLL,
    libmp3lame.so.0 / LAME_ENC.dll, libNewMACDll.so / NewMACDll.dll) and the
    date in the MP3 encoder's load notice (the DLL carries its build date);
  - the APE kit's decoder and script (MACD / MACD.exe, APE_TO_WAVE.sh /
    APE_TO_WAVE.bat): present on both, each its platform's own;
  - the Windows build's library copies in the current folder (LAME_ENC.dll,
    NewMACDll.dll), which Linux keeps in its cache folder;
  - the clock: seconds and elapsed times (masked as in test_rip.py).

    test_parity.py --bin-dir LINUX-BUILD --windows-dir WINDOWS-BUILD
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import EXIT_COMPLETE, EXIT_COMPLETE_WITH_ERRORS, HANG_GUARD_S  # noqa: E402
from test_rip import GAME_ROW, masked  # noqa: E402

PARITY = {}

MUSIC_1252 = ('title "Caf\\xe9 \\x96 \\x80uro \\x93Hits\\x94" performer "The \\x84Quotes\\x93" '
              'audio 600 title "Sm\\x9brrebr\\x9ad \\x85", audio 500 title "Na\\xefve \\x97 Tr\\x99", '
              'audio 400')
MIXED = "audio 700, mode1 600, audio 500"
ERROR_DISC = "mode1 123, audio 100"

# Files that belong to each platform's kit and differ by nature.
KIT = {"MACD": "MACD.exe", "APE_TO_WAVE.sh": "APE_TO_WAVE.bat"}
WINDOWS_COPIES = {"LAME_ENC.dll", "NewMACDll.dll"}
TEXT_FILES = (".cue", ".toc")


def windows_text(data):
    return data.decode("cp1252").encode("utf-8")


def transcript(out, windows):
    if windows:
        out = windows_text(out)
        for win, lin in ((b"WNASPI32.DLL", b"libwnaspi32.so"), (b"LAME_ENC.dll", b"libmp3lame.so.0"),
                         (b"NewMACDll.dll", b"libNewMACDll.so")):
            out = out.replace(win, lin)
    out = re.sub(rb"(LAME MP3 Encoder version \d+\.\d+ \[Engine \d+\.\d+\]) \(\d+/\d+/\d+\)",
                 rb"\1 (M/D/Y)", out)
    return masked(out)


def tree(root):
    """{relative path: bytes} of every file under root."""
    files = {}
    for base, _, names in os.walk(root):
        for n in names:
            path = os.path.join(base, n)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = f.read()
    return files


class ParityCase(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="qpar")
        self.addCleanup(shutil.rmtree, self.top, True)

    def run_build(self, case, windows, disc_lines, args, stdin, rc=EXIT_COMPLETE):
        where = os.path.join(case, "win" if windows else "linux")
        os.mkdir(where)
        with open(os.path.join(where, "vd.conf"), "w", encoding="latin-1") as f:
            f.write("log = req.log\n[drive]\nvendor = QUILLON\nproduct = VIRTUAL CD-ROM\n"
                    "revision = 1.00\n" + disc_lines)
        env = dict(os.environ)
        env["VDRIVE_CONFIG"] = os.path.join(where, "vd.conf")
        if windows:
            env["WINEDLLOVERRIDES"] = env.get(
                "WINEDLLOVERRIDES", "mscoree=;mshtml=;winemenubuilder.exe=d;explorer.exe=d") + \
                ";wnaspi32=n"
            cmd = ["wine", PARITY["windows_program"]]
        else:
            env["LD_LIBRARY_PATH"] = PARITY["linux_aspi"]
            env["XDG_CACHE_HOME"] = os.path.join(case, "cache")
            cmd = [PARITY["linux_program"]]
        p = subprocess.run(cmd + ["/USEASPI", "/1"] + args, cwd=where, env=env, input=stdin,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=HANG_GUARD_S)
        self.assertEqual(p.returncode, rc, p.stdout[-300:])
        files = tree(where)
        for own in ("vd.conf", "req.log"):
            files.pop(own)
        return transcript(p.stdout, windows), files

    def assertSameRip(self, disc_lines, args=(), stdin=b"\n", known=None, rc=EXIT_COMPLETE):
        """Runs both builds and compares; both must end with `rc`. `known`:
        files whose bytes are known to differ, with the reason; they must
        still exist on both."""
        case = tempfile.mkdtemp(dir=self.top)
        lin_out, lin_files = self.run_build(case, False, disc_lines, list(args), stdin, rc)
        win_out, win_files = self.run_build(case, True, disc_lines, list(args), stdin, rc)
        lin_lines, win_lines = lin_out.split(b"\n"), win_out.split(b"\n")
        for n, (a, b) in enumerate(zip(lin_lines, win_lines)):
            self.assertEqual(a, b, "transcript line %d" % (n + 1))
        self.assertEqual(len(lin_lines), len(win_lines), "transcript lengths")
        for name in WINDOWS_COPIES:
            win_files.pop(name, None)
        for lin_name, win_name in KIT.items():
            for files, name in ((lin_files, lin_name), (win_files, win_name)):
                kit = [p for p in files if os.path.basename(p) == name]
                for p in kit:
                    files.pop(p)
                    files[os.path.join(os.path.dirname(p), "<%s>" % lin_name)] = b""
        self.assertEqual(sorted(lin_files), sorted(win_files))
        self.assertTrue(lin_files, "nothing was written")
        for name in sorted(lin_files):
            a, b = lin_files[name], win_files[name]
            if name.endswith(TEXT_FILES):
                b = windows_text(b)
            if known and name in known:
                continue
            with self.subTest(file=name):
                self.assertEqual(len(a), len(b), name)
                if a != b:
                    at = next(i for i in range(len(a)) if a[i] != b[i])
                    self.fail("%s: first difference at byte %d" % (name, at))
        return lin_files


class RipParityTest(ParityCase):
    CASES = [
        # name, drive lines, options, answers, exit code
        ("game layout", "game = %d\n" % GAME_ROW, [], b"\n"),
        ("CD-TEXT music CD with 0x80-0x9F", "disc = %s\n" % MUSIC_1252, [], b"\n"),
        ("/RAW", "disc = %s\n" % MIXED, ["/NAME=Par", "/RAW"], b"\n"),
        ("/REDUMP", "disc = %s\n" % MIXED, ["/NAME=Par", "/REDUMP"], b"\n"),
        ("/MP3 CBR", "disc = %s\n" % MUSIC_1252, ["/MP3"], b"\n"),
        ("/MP3 VBR", "disc = %s\n" % MIXED, ["/NAME=Par", "/MP3", "/MVBR=2"], b"\n"),
        ("/MP3 VBR 96-320", "disc = %s\n" % MIXED, ["/NAME=Par", "/MP3", "/MBR=96", "/MMBR=320"],
         b"\n"),
        ("/MP3 resampled", "disc = %s\n" % MIXED, ["/NAME=Par", "/MP3", "/MBR=64", "/MRS=22050"],
         b"\n"),
        ("/PSP", "disc = %s\n" % MIXED, ["/NAME=Par", "/PSP"], b"\n"),
        ("/APE with MACD", "disc = %s\n" % MIXED, ["/NAME=Par", "/APE"], b"\n"),
        # A sector zeroed: complete with errors.
        ("read error answered Ignore", "disc = %s\nfault = lba=85\n" % ERROR_DISC,
         ["/NAME=Par"], b"i\n", EXIT_COMPLETE_WITH_ERRORS),
    ]

    def test_same_files_and_transcripts(self):
        for name, drive, options, answers, *rc in self.CASES:
            with self.subTest(name):
                self.assertSameRip(drive, options, answers, rc=rc[0] if rc else EXIT_COMPLETE)


def main():
    import argparse
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin-dir", required=True, help="the Linux build folder")
    ap.add_argument("--windows-dir", required=True, help="the Windows build folder")
    args, rest = ap.parse_known_args()
    lin, win = os.path.abspath(args.bin_dir), os.path.abspath(args.windows_dir)
    PARITY["linux_program"] = os.path.join(lin, "ripper", "quillon")
    PARITY["linux_aspi"] = os.path.join(lin, "vdrive", "aspi")
    home = tempfile.mkdtemp(prefix="qparprog")
    for f in (os.path.join(win, "ripper", "Quillon.exe"),
              os.path.join(win, "vdrive", "aspi", "WNASPI32.DLL")):
        if not os.path.isfile(f):
            sys.exit("test_parity.py: %s not found" % f)
        shutil.copy(f, home)
    PARITY["windows_program"] = os.path.join(home, "Quillon.exe")
    try:
        unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
    finally:
        shutil.rmtree(home, True)


if __name__ == "__main__":
    main()
