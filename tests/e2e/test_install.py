#!/usr/bin/env python3
"""The Debian packages, installed into a throw-away root and used from there.

CPack makes quillon_*.deb and quillon-vdrive_*.deb from the build folder (no
rebuild: the packages hold what the build made), or --deb-dir names ready
ones. dpkg installs both into an empty root of their own (dpkg --root, with
a database of its own; the machine's /usr is never touched), and the
installed programs run from there: the banner's version against the
package's, every man page through man -l, and whole rips through the
installed virtual drive compared with the bytes of the installed
vdrive-mkdisc, the APE tracks decoded by the installed macd. apt-get
(simulating only) shows the declared dependencies install; lintian judges
both packages.

    test_install.py --bin-dir BUILD [--deb-dir DIR]
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import CONFIG, main as run_suite  # noqa: E402
from test_rip import (CUE_AUDIO, CUE_MODE1, MIXED, RipCase, Source,  # noqa: E402
                      cue_track, sheet)

PACKAGES = {}  # name -> .deb path
ROOT = {}      # "dir": the throw-away root

# What each package installs, below /usr.
FILES = {
    "quillon": [
        "bin/carvex", "bin/macd", "bin/mensor", "bin/quillon", "bin/splyce",
        "share/doc/quillon/README.md", "share/doc/quillon/changelog.gz",
        "share/doc/quillon/copyright",
        "share/man/man1/carvex.1.gz", "share/man/man1/macd.1.gz", "share/man/man1/mensor.1.gz",
        "share/man/man1/quillon.1.gz", "share/man/man1/splyce.1.gz",
    ],
    "quillon-vdrive": [
        "bin/vdrive-mkdisc", "lib/quillon/vdrive/libwnaspi32.so",
        "share/doc/quillon-vdrive/README.md", "share/doc/quillon-vdrive/changelog.gz",
        "share/doc/quillon-vdrive/copyright", "share/man/man1/vdrive-mkdisc.1.gz",
    ],
}

# Man page, the program it names, a word of its synopsis, and whose version
# the page's footer names: the program's own banner's, or the package's.
PAGES = [
    ("quillon", "quillon", "/SPEED=", "package"),
    ("splyce", "splyce", "TargetOffset", "banner"),
    ("carvex", "carvex", "StartOffset", "banner"),
    ("mensor", "mensor", "wildcard", "banner"),
    ("macd", "macd", "file.ape", "package"),
    ("vdrive-mkdisc", "vdrive-mkdisc", "--desc-file", "package"),
]
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "ENVIRONMENT",
            "EXAMPLES"]


def usr(relative):
    return os.path.join(ROOT["dir"], "usr", relative)


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], check=True,
                          stdout=subprocess.PIPE).stdout.decode().strip()


def banner_version():
    """The package's a.b.c as the banner writes it, "a.bc"."""
    a, b, c = field(PACKAGES["quillon"], "Version").split(".")
    return "%s.%s%s" % (a, b, c)


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def owner_of(library):
    """The installed package holding the system's `library` (a soname)."""
    for line in subprocess.run(["ldconfig", "-p"], check=True,
                               stdout=subprocess.PIPE).stdout.decode().splitlines():
        parts = line.strip().split(" => ")
        if len(parts) == 2 and parts[0].split(" ")[0] == library and "x86-64" in parts[0]:
            path = parts[1]
            for candidate in (path, os.path.realpath(path),
                              re.sub(r"^/lib/", "/usr/lib/", path),
                              re.sub(r"^/usr/lib/", "/lib/", path)):
                p = subprocess.run(["dpkg", "-S", candidate], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
                if p.returncode == 0:
                    return p.stdout.decode().split(":")[0]
    return None


class PackageTest(unittest.TestCase):
    maxDiff = None

    def test_installed_files(self):
        for name, files in FILES.items():
            with self.subTest(package=name):
                listed = subprocess.run(["dpkg", "--root", ROOT["dir"], "-L", name], check=True,
                                        stdout=subprocess.PIPE).stdout.decode().split("\n")
                plain = sorted(p[len("/usr/"):] for p in listed
                               if p.startswith("/usr/") and os.path.isfile(ROOT["dir"] + p))
                self.assertEqual(plain, sorted(files))
                for f in files:
                    mode = os.stat(usr(f)).st_mode & 0o7777
                    self.assertEqual(mode, 0o755 if f.startswith("bin/") else 0o644, f)

    def test_binaries_stripped_and_dependencies_declared(self):
        for name, files in FILES.items():
            depends = {d.strip().split(" ")[0]
                       for d in field(PACKAGES[name], "Depends").split(",") if d.strip()}
            for f in files:
                path = usr(f)
                if not is_elf(path):
                    continue
                with self.subTest(file=f):
                    sections = subprocess.run(["readelf", "-S", "-W", path], check=True,
                                              stdout=subprocess.PIPE).stdout.decode()
                    self.assertNotIn(".symtab", sections)
                    self.assertNotIn(".debug_", sections)
                    dynamic = subprocess.run(["readelf", "-d", "-W", path], check=True,
                                             stdout=subprocess.PIPE).stdout.decode()
                    self.assertNotIn("RPATH", dynamic)
                    self.assertNotIn("RUNPATH", dynamic)
                    for lib in re.findall(r"\(NEEDED\).*\[(.+)\]", dynamic):
                        owner = owner_of(lib)
                        self.assertIsNotNone(owner, lib)
                        self.assertIn(owner, depends, "%s needs %s of %s" % (f, lib, owner))

    def test_apt_would_install_the_declared_dependencies(self):
        if os.geteuid() != 0:
            self.skipTest("apt-get reads its lists as root")
        p = subprocess.run(["apt-get", "-s", "-q", "install", PACKAGES["quillon"],
                            PACKAGES["quillon-vdrive"]],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = p.stdout.decode()
        self.assertEqual(p.returncode, 0, out)
        for name in PACKAGES:
            self.assertRegex(out, r"(?m)^Inst %s \(" % re.escape(name))

    def test_lintian_finds_no_errors(self):
        if not shutil.which("lintian"):
            self.fail("lintian is missing (scripts/setup.sh installs it)")
        p = subprocess.run(["lintian", "--tag-display-limit", "0"] + sorted(PACKAGES.values()),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = p.stdout.decode()
        errors = [line for line in out.splitlines() if line.startswith("E: ")]
        self.assertEqual(errors, [])
        self.assertEqual(p.returncode, 0, out)
        warnings = [line for line in out.splitlines() if line.startswith("W: ")]
        if warnings:
            print("\nlintian warnings:\n  " + "\n  ".join(warnings), file=sys.stderr)

    def test_man_pages_render(self):
        for page, program, synopsis_word, version_of in PAGES:
            with self.subTest(page=page):
                path = usr("share/man/man1/%s.1.gz" % page)
                env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
                p = subprocess.run(["man", "--warnings", "-l", path], env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(p.returncode, 0)
                self.assertEqual(p.stderr.decode(), "")  # groff's warnings
                text = re.sub(r".\x08", "", p.stdout.decode())
                headings = re.findall(r"(?m)^([A-Z][A-Z ]+)$", text)
                self.assertEqual(headings[:len(SECTIONS)], SECTIONS)
                self.assertRegex(text, r"(?m)^NAME\n\s+%s\s+-\s" % re.escape(program))
                synopsis = text[text.index("SYNOPSIS"):text.index("DESCRIPTION")]
                self.assertIn(program, synopsis)
                self.assertIn(synopsis_word, synopsis)
                if version_of == "banner":
                    banner = subprocess.run([usr("bin/" + program)], stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE, timeout=60).stdout
                    found = re.search(rb"\r\nVersion (\S+) \(", banner)
                    self.assertIsNotNone(found, banner)
                    name, version = program.capitalize(), found.group(1).decode()
                else:
                    name, version = "Quillon", banner_version()
                footer = text.rstrip("\n").splitlines()[-1]
                self.assertRegex(footer, r"^%s %s\s" % (name, re.escape(version)))


class InstalledRipTest(RipCase):
    def test_banner_and_version_option_show_the_package_version(self):
        line = b"Version %s (Oct 18 2025)\r\n" % banner_version().encode()
        out = self.quillon("disc = none\n", ["/DEVICES"])
        self.assertIn(b"\r\n" + line, out)
        got = subprocess.run([usr("bin/quillon"), "--version"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((got.returncode, got.stdout, got.stderr), (0, line, b""))

    def test_rip_through_the_installed_virtual_drive(self):
        src = Source.of(desc=MIXED)
        for option, data_name, audio_names in [
                ("/RAW", "01 Raw.iso", ["02 Raw.wav", "03 Raw.wav"]),
                ("/APE", "01 Raw.iso", ["02 Raw.ape", "03 Raw.ape"])]:
            with self.subTest(option=option):
                shutil.rmtree(self.path("Raw"), ignore_errors=True)
                out = self.quillon("disc = %s\n" % MIXED, ["/NAME=Raw", option])
                if option == "/RAW":
                    # The same program as the build's: its transcript.
                    self.golden(out, "mixed_raw")
                    self.assertBytes(self.file("Raw", data_name), src.own(1), data_name)
                    for name, n in zip(audio_names, (2, 3)):
                        self.assertWav(self.file("Raw", name), src.own(n))
                    continue
                self.assertEqual(self.folder("Raw"), sorted(
                    [data_name] + audio_names + ["APE_TO_WAVE.sh", "MACD", "Raw.cue",
                                                 "Raw.toc"]))
                # The installed decoder turns the tracks back into the disc's samples.
                p = subprocess.run([usr("bin/macd")], cwd=self.path("Raw"), input=b"n",
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
                self.assertEqual((p.returncode, p.stderr), (0, b""), p.stdout)
                for name, n in zip(audio_names, (2, 3)):
                    self.assertWav(self.file("Raw", name[:-4] + ".wav"), src.own(n))
                self.assertEqual(self.file("Raw", "Raw.cue"), sheet(
                    'FILE "%s" BINARY' % data_name, "  TRACK 01 MODE1/2048",
                    "    INDEX 01 00:00:00",
                    'FILE "02 Raw.wav" WAVE', "  TRACK 02 AUDIO", "    PREGAP 00:02:00",
                    "    INDEX 01 00:00:00",
                    'FILE "03 Raw.wav" WAVE', "  TRACK 03 AUDIO", "    INDEX 01 00:00:00"))
                self.assertSheet("Raw/Raw.cue", [cue_track(data_name, CUE_MODE1),
                                                 cue_track("02 Raw.wav", CUE_AUDIO, 150),
                                                 cue_track("03 Raw.wav", CUE_AUDIO)])


def make_packages(build, out):
    p = subprocess.run(["cpack", "-G", "DEB", "-B", out], cwd=build,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        sys.exit("test_install.py: cpack failed:\n" + p.stdout.decode())


def install(root):
    """dpkg, with a database of the root's own; the system's libraries
    stand in for the dependencies the empty root lacks."""
    for d in ("var/lib/dpkg/updates", "var/lib/dpkg/info", "var/log"):
        os.makedirs(os.path.join(root, d))
    open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
    p = subprocess.run(["dpkg", "--root", root, "--force-depends", "--force-script-chrootless",
                        "--log=/dev/null", "-i"] + sorted(PACKAGES.values()),
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        sys.exit("test_install.py: dpkg failed:\n" + p.stdout.decode())


def setup(args):
    if not CONFIG["native"]:
        sys.exit("test_install.py: the packages are Linux ones")
    work = tempfile.mkdtemp(prefix="qinstall")
    import atexit
    atexit.register(shutil.rmtree, work, True)
    deb_dir = args.deb_dir
    if not deb_dir:
        deb_dir = os.path.join(work, "debs")
        make_packages(os.path.abspath(args.bin_dir), deb_dir)
    for name in FILES:
        found = glob.glob(os.path.join(deb_dir, "%s_*.deb" % name))
        if len(found) != 1:
            sys.exit("test_install.py: not one %s_*.deb in %s: %s" % (name, deb_dir, found))
        PACKAGES[name] = found[0]
    ROOT["dir"] = os.path.join(work, "root")
    install(ROOT["dir"])
    # The rip cases run the installed programs only.
    CONFIG["exe"]["quillon"] = usr("bin/quillon")
    CONFIG["aspi_dir"] = usr("lib/quillon/vdrive")
    CONFIG["mkdisc"] = usr("bin/vdrive-mkdisc")
    CONFIG["update"] = False
    import ctypes.util
    CONFIG["libcue"] = ctypes.util.find_library("cue")


def add_arguments(ap):
    ap.add_argument("--deb-dir", help="ready packages (default: cpack in --bin-dir)")


if __name__ == "__main__":
    run_suite("The Debian packages, installed and used.", setup, add_arguments)
