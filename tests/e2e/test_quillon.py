#!/usr/bin/env python3
"""End-to-end cases of Quillon against the virtual drive.

The real program runs in a scratch folder with the virtual drive's ASPI
manager copied into it (the program loads it by its bare name: natively
through LD_LIBRARY_PATH, which names that folder, never from the current
directory as such; under Wine from the program's folder), VDRIVE_CONFIG naming
the drives, a cache folder of the test's own (XDG_CACHE_HOME) for the unpacked
libraries, stdin scripted and stdout on a pipe. Standard output is compared byte for byte with the golden
transcripts in golden/; files left behind and the manager's request log are
checked too.

    test_quillon.py --bin-dir BUILD                     # native build
    test_quillon.py --bin-dir BUILD-WIN --runner wine   # Windows build under Wine
    test_quillon.py --bin-dir BUILD --update-golden     # rewrite the transcripts

The transcripts are Linux's bytes. Under Wine the output is made comparable
first: the manager's file name is the platform's, and text is in code page
1252 where Linux writes UTF-8. Runs that show the system's own error texts or
the native transport's notice are checked inline, with those parts as holes.

Rewritten transcripts must be read against the system's quoted texts before
they are kept: they are the system's texts, not whatever the program printed.
"""

import errno
import glob
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (CONFIG, EXIT_ABORTED, EXIT_BAD_OPTIONS, EXIT_COMPLETE,  # noqa: E402
                     EXIT_FAILED, EXIT_NO_DRIVE, EXIT_TOC_ERROR, EXIT_WRITE_ERROR, NOBODY, Hole,
                     Lit, ScratchCase, err,
                     find_built, find_exe, list_rewritten_at_exit, main as run_suite,
                     matches, native, run_program)

GOLDEN_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
ENOENT = 2

BANNER = (b"*** The PC Engine/TurboGrafx-16 CD-ROM ISO/WAV/CUE Ripper ***\r"
          b"*** The PC Engine/TurboGrafx-16 CD-ROM ISO/WAV/CUE Ripper ***\r\n"
          b"Home: the Quillon suite, documented in its README\r\n"
          b"Written by the Quillon developers, 2007-2025\r\n"
          b"Version 1.45 (Oct 18 2025)\r\n"
          b"Thanks to our disc testers and to the keepers of the game table\r\n"
          b"\r\n")
ASPI_INIT = b"Notice: Initializing System ASPI32 Manager...\r\n"
PAUSE = b"\r\n--- Press enter to continue --- "
# What follows a prompt that meets the end of its input: the run ends.
INPUT_ENDED = b"\r\n" + PAUSE

# Drives of the manager's configuration, by what they hold.
GAME_PCE_SHORT = "game = 41\n"          # Bomberman '94 Taikenban, PC Engine, 2 tracks
GAME_PCE_KARAOKE = "game = 317\n"       # Rom² Karaoke Volume IV, PC Engine, 11 tracks
GAME_TG16 = "game = 3\n"                # Hawiian Island Girls, TurboGrafx-16, 1 track
UNKNOWN_DATA = "disc = mode1 3000, audio 2000, audio 1500\n"
AUDIO_WITH_TEXT = ('disc = title "Demo Album of the Virtual Drive" performer "The Models"'
                   ' audio 2000 title "Intro", audio 1500 title "Second Song"\n')
AUDIO_PLAIN = "disc = audio 2000, audio 1500\n"
# Runs that go past the title end at the drive check, before any track is
# read: the drive lacks accurate CD-DA streaming.
NO_RIP = "cdda_accurate = no\n"


def drive(product, holds, extra=""):
    return "[drive]\nvendor = QUILLON\nproduct = %s\nrevision = 1.00\n%s%s" % (
        product, holds, extra)


def manager(*drives):
    return "log = req.log\n" + "".join(drives)


def comparable(out):
    """Output of the Windows build as the Linux build writes it."""
    if CONFIG["native"]:
        return out
    out = out.replace(b"ASPI32 Manager (WNASPI32.DLL)", b"ASPI32 Manager (libwnaspi32.so)")
    return out.decode("cp1252").encode("utf-8")


class QuillonCase(ScratchCase):
    maxDiff = None
    needs_manager = True

    def setUp(self):
        if self.needs_manager and CONFIG["no_manager"]:
            self.skipTest(CONFIG["no_manager"])
        super().setUp()
        # The user's cache folder, outside the scratch folder whose files the
        # cases list.
        self.cache = tempfile.mkdtemp(prefix="qe2e-cache")
        self.addCleanup(shutil.rmtree, self.cache, True)

    def lib_folder(self):
        """Where the program unpacks its libraries and loads them from."""
        return os.path.join(self.cache, "quillon") if CONFIG["native"] else self.dir

    def quillon(self, args, stdin=None, config=None, library="aspi", library_path=None,
                env_changes=None, program_folder=None, prefix=None):
        """Runs Quillon; config is the manager's configuration text (None: no
        VDRIVE_CONFIG), library the manager build to copy into the scratch
        folder (None: none), library_path the loader's search path natively
        (default: the scratch folder), env_changes variables to set (None:
        to remove), program_folder where the program and its manager go under
        Wine (default: the scratch folder), prefix a command it runs under
        (setpriv)."""
        env = dict(os.environ)
        env.pop("VDRIVE_CONFIG", None)
        env.pop("LD_LIBRARY_PATH", None)
        if CONFIG["native"]:
            # The manager is found where the loader is told to look, or not at all.
            env["LD_LIBRARY_PATH"] = library_path or self.dir
            env["XDG_CACHE_HOME"] = self.cache
        for name, value in (env_changes or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        if not CONFIG["native"]:
            # Wine has a wnaspi32 of its own and prefers it, even to a DLL
            # next to the program.
            overrides = env.get("WINEDLLOVERRIDES",
                                "mscoree=;mshtml=;winemenubuilder.exe=d;explorer.exe=d")
            env["WINEDLLOVERRIDES"] = overrides + ";wnaspi32=n"
        if config is not None:
            self.put("vd.conf", config)
            env["VDRIVE_CONFIG"] = "vd.conf"
        # Under Wine the program and the manager go into program_folder
        # (default: the scratch folder, which stays the current folder).
        home = self.dir if CONFIG["native"] or not program_folder else program_folder
        if library:
            src = os.path.join(CONFIG["vdrive"], library, CONFIG["aspi_name"])
            shutil.copy(src, os.path.join(home, CONFIG["aspi_name"]))
        exe = CONFIG["exe"]["quillon"]
        if not CONFIG["native"]:
            # Wine looks for a DLL that must be native in the program's
            # folder only: the program goes next to it, as users keep them.
            shutil.copy(exe, os.path.join(home, os.path.basename(exe)))
            exe = os.path.join(home, os.path.basename(exe))
        # Without a prefix of ours, one lent through run_program (test_ape.py) stays.
        lent = {"prefix": prefix} if prefix else {}
        rc, out, errout = run_program(exe, args, self.dir, stdin=stdin, env=env, argv0="quillon",
                                      **lent)
        return rc, comparable(out), errout

    def ran_cleanly(self, got, rc=EXIT_COMPLETE):
        got_rc, out, errout = got
        # The exit code names the class of failure; the output's end shows it.
        self.assertEqual(got_rc, rc, (out[-400:], errout[-400:]))
        if CONFIG["native"]:  # sanitizer reports would land there
            self.assertEqual(errout, b"")

    def golden(self, got, name, through=None, rc=EXIT_COMPLETE):
        """Compares stdout with golden/<name>.txt and the exit code with `rc`.
        With `through`, the golden holds the transcript up to and including
        the last `through`; what the run does after it belongs to other
        cases."""
        self.ran_cleanly(got, rc)
        out = got[1]
        path = os.path.join(GOLDEN_DIR, name + ".txt")
        if CONFIG["update"]:
            keep = out
            if through is not None:
                self.assertIn(through, out)
                keep = out[:out.rindex(through) + len(through)]
            os.makedirs(GOLDEN_DIR, exist_ok=True)
            with open(path, "wb") as f:
                f.write(keep)
            CONFIG["updated"].append(path)
        with open(path, "rb") as f:
            want = f.read()
        if through is None:
            self.assertEqual(out, want)
        else:
            self.assertTrue(want.endswith(through), "%s must end with %r" % (path, through))
            self.assertEqual(out[:len(want)], want)
        return out[len(want):]

    def inline(self, got, *expected, rc=EXIT_COMPLETE):
        self.check_output(got, rc, *expected)

    def files(self):
        return sorted(os.listdir(self.dir))

    def requests(self):
        """The manager's request log, one entry per request."""
        with open(self.path("req.log"), "rb") as f:
            return f.read().decode().splitlines()

    def listing(self, out):
        """The TOC listing text inside a transcript."""
        head = b"---------Table of Contents--------\r\n\n"
        start = out.index(head) + len(head)
        return out[start:out.index(b"----------------------------------\r\n", start)]

    def expect_files(self, *names):
        there = [CONFIG["aspi_name"], "vd.conf"] + list(names)
        if not CONFIG["native"]:
            there.append(os.path.basename(CONFIG["exe"]["quillon"]))
        self.assertEqual(self.files(), sorted(there))


# The match text of a known game ends the identification of a disc.
MATCH_END = (b"audio data hasn't been degraded by lossy encoders such as MP3/OGG...\r\n\n")
TITLE_PROMPT = b"Enter a CD title now (4 letter minimum):> "
# Bytes of the hostile texts that must never reach the console: ESC, BEL,
# DEL and C1's CSI and OSC (as UTF-8 on Linux; under Wine a bare OSC, 0x9D,
# is undefined in code page 1252 and would not even pass `comparable`). The
# texts use OSC: 0x9B is a letter of code page 1252, which CD-TEXT is read as.
HOSTILE_BYTES = [b"\x1b", b"\x07", b"\x7f", b"\xc2\x9b", b"\xc2\x9d"]


class DriveListTest(QuillonCase):
    def test_devices_lists_every_drive_with_its_title(self):
        config = manager(drive("VIRTUAL GAME", GAME_PCE_SHORT),
                         drive("VIRTUAL AUDIO", AUDIO_WITH_TEXT),
                         drive("VIRTUAL EMPTY", "", "tray = empty\n"))
        got = self.quillon(["/USEASPI", "/DEVICES"], config=config)
        self.golden(got, "devices_three_drives")
        self.expect_files("req.log")  # no disc.toc: nothing is read beyond the list
        # The empty drive is never asked for its table of contents.
        self.assertFalse([r for r in self.requests() if r.startswith("EXEC 0:2:0 43")])

    def test_drives_the_scan_finds_or_cannot_identify(self):
        # Adapter 1 and LUN 2 are searched; a device that is no CD-ROM is not
        # counted; a drive failing INQUIRY keeps its number, without text.
        config = manager(drive("VIRTUAL GAME", GAME_TG16, "address = 1:3:2\n"),
                         drive("VIRTUAL DISK", GAME_PCE_SHORT, "type = 0\naddress = 0:1:0\n"),
                         drive("NO INQUIRY", GAME_PCE_SHORT,
                               "unsupported = 12\naddress = 0:4:0\n"))
        got = self.quillon(["/USEASPI", "/DEVICES"], config=config)
        self.golden(got, "devices_scan_addresses")

    def test_auto_takes_the_first_known_game_at_once(self):
        config = manager(drive("VIRTUAL UNKNOWN", UNKNOWN_DATA),
                         drive("VIRTUAL TG16", GAME_TG16, NO_RIP),
                         drive("VIRTUAL PCE", GAME_PCE_SHORT))
        got = self.quillon(["/USEASPI", "/AUTO"], config=config)
        self.golden(got, "auto_two_known_games", through=MATCH_END, rc=EXIT_NO_DRIVE)
        # The third drive is not listed: its disc is never read.
        third = [r for r in self.requests() if r.startswith("EXEC 0:2:0")]
        self.assertEqual([r.split()[2] for r in third], ["12", "00"])  # INQUIRY, TEST UNIT READY

    def test_drive_number_beyond_the_list_asks(self):
        # 3 and 0 name no usable drive; letters are no answer; 2 is taken.
        config = manager(drive("VIRTUAL GAME", GAME_PCE_SHORT),
                         drive("VIRTUAL AUDIO", AUDIO_PLAIN))
        got = self.quillon(["/USEASPI", "/3", "/TOC"], stdin=b"3x02", config=config)
        self.golden(got, "drive_prompt_three_of_two")
        self.assertEqual(self.get("disc.toc"), self.listing(got[1]))

    def test_drives_not_ready(self):
        # An empty drive can't be chosen; a drive becoming ready and an open
        # tray with a disc are waited for and listed with their discs.
        config = manager(drive("VIRTUAL EMPTY", "", "tray = empty\n"),
                         drive("VIRTUAL SLOW", GAME_TG16, "becoming_ready = 3\n"),
                         drive("VIRTUAL OPEN", GAME_PCE_SHORT, "tray = open\n"))
        got = self.quillon(["/USEASPI", "/1", "/TOC"], stdin=b"13", config=config)
        self.golden(got, "drive_not_ready")
        self.assertEqual(self.get("disc.toc"), self.listing(got[1]))
        # The scan closed the open tray (START STOP UNIT, LoEj and Start).
        self.assertIn("EXEC 0:2:0 1B 00 00 00 03 00 len=0 -> GOOD", self.requests())

    def test_drive_texts_are_shown_without_their_control_bytes(self):
        # INQUIRY texts holding terminal commands, a bare C1 OSC among them.
        config = manager(drive("P\x07\x7f\x0d\x9dZ", GAME_PCE_SHORT).replace(
                             "vendor = QUILLON", "vendor = Q\x1b[2J"),
                         drive("E\x1b]0;t\x07", "", "tray = empty\n"))
        got = self.quillon(["/USEASPI", "/DEVICES"], config=config.encode("latin-1"))
        self.ran_cleanly(got)
        out = got[1]
        self.assertIn(b" 1) [?:\\] Q [2J   " + b"P    Z".ljust(16) + b"1.00  (/1 for this drive)\r\n"
                      b'   ( CD Title: "Bomberman \'94 Taikenban (J)" )\r\n', out)
        self.assertIn(b" 2) [?:\\] QUILLON " + b"E ]0;t".ljust(16) +
                      b"1.00  (No disc, not ready!)\r\n", out)
        for raw in HOSTILE_BYTES:
            self.assertNotIn(raw, out)

    def test_prompt_ends_with_its_input(self):
        config = manager(drive("VIRTUAL EMPTY", "", "tray = empty\n"))
        got = self.quillon(["/USEASPI"], config=config)
        self.golden(got, "drive_prompt_input_ended", rc=EXIT_NO_DRIVE)


class TocTest(QuillonCase):
    def test_toc_only_writes_disc_toc_at_8x(self):
        config = manager(drive("VIRTUAL GAME", GAME_PCE_KARAOKE))
        got = self.quillon(["/USEASPI", "/TOC", "/1"], config=config)
        self.golden(got, "toc_pc_engine")
        self.assertEqual(self.get("disc.toc"), self.listing(got[1]))
        self.expect_files("disc.toc", "req.log")  # no image folder
        # The TOC is read (LBA, then MSF) after SET CD SPEED to 1411 kB/s.
        log = [r for r in self.requests() if r.startswith("EXEC ")]
        ops = [r.split()[2:4] for r in log]
        lba_read = ops.index(["43", "00"])
        self.assertEqual(ops[lba_read + 1], ["43", "02"])
        speeds = [r for r in log[:lba_read] if r.split()[2] == "BB"]
        self.assertEqual(speeds[-1].split()[2:8], ["BB", "00", "05", "83", "FF", "FF"])

    def test_game_match_names_the_game_with_its_suffix(self):
        config = manager(drive("VIRTUAL GAME", GAME_PCE_KARAOKE, NO_RIP))
        got = self.quillon(["/USEASPI", "/1"], config=config)
        self.golden(got, "match_pc_engine", through=MATCH_END, rc=EXIT_NO_DRIVE)
        # The listing went to disc.toc, which the image folder named after
        # the game took over.
        title = "Rom\u00b2 Karaoke Volume IV (J)"
        self.assertEqual(self.get(os.path.join(title, title + ".toc")), self.listing(got[1]))
        self.assertNotIn("disc.toc", self.files())

    def test_toc_error_in_the_list(self):
        config = manager(drive("VIRTUAL BROKEN", GAME_PCE_SHORT, "fault = op=43 sense=03/57/00\n"),
                         drive("VIRTUAL GAME", GAME_TG16))
        got = self.quillon(["/USEASPI", "/1", "/TOC"], stdin=b"12", config=config)
        self.golden(got, "toc_error_in_list")

    def test_toc_error_of_the_session(self):
        # The list's MSF read passes, the session's LBA read fails.
        config = manager(drive("VIRTUAL GAME", GAME_PCE_SHORT,
                               "fault = op=43 skip=1 sense=03/57/00\n"))
        got = self.quillon(["/USEASPI", "/1"], config=config)
        self.golden(got, "toc_error_session", rc=EXIT_TOC_ERROR)
        self.expect_files("req.log")


class TitleTest(QuillonCase):
    def test_unknown_disc_needs_four_characters(self):
        config = manager(drive("VIRTUAL UNKNOWN", UNKNOWN_DATA, NO_RIP))
        got = self.quillon(["/USEASPI", "/1"], stdin=b"abc\n", config=config)
        self.golden(got, "no_match_title_refused", rc=EXIT_FAILED)
        refused = got[1]
        self.assertTrue(refused.endswith(TITLE_PROMPT + INPUT_ENDED))
        asked = refused[:-len(INPUT_ENDED)]
        # Four characters, spaces among them, are taken and the run goes on.
        for answer, title in ((b"abc\nab d\n", "ab d"), (b"Wxyz\n", "Wxyz")):
            with self.subTest(answer=answer):
                got = self.quillon(["/USEASPI", "/1"], stdin=answer, config=config)
                self.ran_cleanly(got, EXIT_NO_DRIVE)  # NO_RIP
                self.assertEqual(got[1][:len(asked)], asked)
                self.assertFalse(got[1][len(asked):].startswith(INPUT_ENDED))
                # The image folder is named after the answer taken.
                self.assertTrue(os.path.isdir(self.path(title)), self.files())
                self.assertFalse(os.path.exists(self.path("abc")))

    def test_album_title_off_the_disc(self):
        config = manager(drive("VIRTUAL AUDIO", AUDIO_WITH_TEXT, NO_RIP))
        got = self.quillon(["/USEASPI", "/1"], config=config)
        self.golden(got, "album_title",
                    through=b'Album Title: "Demo Album of the Virtual Drive"\r\n\n', rc=EXIT_NO_DRIVE)

    def test_disc_titles_are_shown_without_their_control_bytes(self):
        # Escape sequences, BEL, CR LF, DEL and C1's OSC in the disc's title
        # and in a track's.
        config = manager(drive("VIRTUAL AUDIO", 'disc = title "A\\x1b[2J\\x07B\\x0d\\nC\\x7fD'
                               '\\x9dE" audio 300 title "T\\x1b[1mX\\x7fY\\x9d", audio 300\n'))
        got = self.quillon(["/USEASPI", "/1"], config=config)
        self.ran_cleanly(got)
        out = got[1]
        self.assertIn(b'   ( CD Title: "A [2J B  C D E" )\r\n', out)
        self.assertIn(b'Album Title: "A [2J B  C D E"\r\n\n', out)
        self.assertIn(b'File Name: "01 T [1mX Y .wav"\r\n', out)
        self.assertIn(b'File Name: "02 A [2J B  C D E.wav"\r\n', out)
        self.assertIn(b'Wrote TOC File: "A [2J B  C D E.toc"\r\n', out)
        self.assertIn(b'Writing CUE file: "A [2J B  C D E.cue"\r\n', out)
        for raw in HOSTILE_BYTES:
            self.assertNotIn(raw, out)

    def test_album_title_that_names_no_folder(self):
        # ".." off the disc would name the parent folder: the title is asked.
        config = manager(drive("VIRTUAL AUDIO", 'disc = title ".." audio 2000, audio 1500\n'))
        got = self.quillon(["/USEASPI", "/1"], config=config)
        self.golden(got, "album_title_dot_dot", rc=EXIT_FAILED)


class ImageFolderTest(QuillonCase):
    """Runs from start/, inside a folder whose own disc.toc belongs to no rip:
    the image folder must be a new folder inside start/, and the listing
    moves into it only when its copy there is whole."""
    ABOVE = b"not the disc's listing\n"
    KEPT = b"Notice: disc.toc is kept in the folder above\r\n\n"

    def setUp(self):
        super().setUp()
        self.top = self.dir
        with open(os.path.join(self.top, "disc.toc"), "wb") as f:
            f.write(self.ABOVE)
        self.dir = os.path.join(self.top, "start")
        self.fresh()

    def tearDown(self):
        self.dir = self.top
        super().tearDown()

    def fresh(self):
        if os.path.isdir(self.dir):
            os.chmod(self.dir, 0o755)
            shutil.rmtree(self.dir)
        os.mkdir(self.dir)
        os.chmod(self.dir, 0o777)  # the unprivileged case writes disc.toc there

    def above_untouched(self):
        self.assertEqual(sorted(os.listdir(self.top)), ["disc.toc", "start"])
        with open(os.path.join(self.top, "disc.toc"), "rb") as f:
            self.assertEqual(f.read(), self.ABOVE)

    def moved_into(self, got, folder):
        """The listing went into folder/folder.toc; start/ holds the folder."""
        self.ran_cleanly(got, EXIT_NO_DRIVE)  # NO_RIP
        out = got[1]
        self.assertIn(('Wrote TOC File: "%s.toc"\r\n\n' % folder).encode(), out)
        self.assertEqual(self.get(os.path.join(folder, folder + ".toc")), self.listing(out))
        self.expect_files(folder, "req.log")
        self.assertEqual(os.listdir(self.path(folder)), [folder + ".toc"])
        self.above_untouched()

    def test_titles_of_dots_and_spaces_are_asked_for(self):
        # Windows drops trailing dots and spaces: such a name is the folder
        # it stands in, and ..\disc.toc the folder above's file.
        cases = [("album", 'disc = title "%s" audio 2000, audio 1500\n' % t, [], t)
                 for t in ("...", ".. ", "... ")]
        cases += [("/NAME", UNKNOWN_DATA, ["/NAME=" + t], t) for t in ("...", " . ")]
        for source, disc, args, title in cases:
            with self.subTest(source=source, title=title):
                self.fresh()
                got = self.quillon(["/USEASPI", "/1"] + args, stdin=b"Good Title\n",
                                   config=manager(drive("VIRTUAL", disc, NO_RIP)))
                self.assertIn(TITLE_PROMPT, got[1])
                self.moved_into(got, "Good Title")

    def test_names_windows_cannot_hold_get_a_safe_form(self):
        cases = [
            ("album", "CON", "CON_"),
            ("album", "nul.disc", "nul_.disc"),
            ("album", "Album. .", "Album"),
            ("/NAME", "Com1", "Com1_"),
            ("/NAME", "LPT9 .x.", "LPT9_ .x"),
            ("/NAME", "aux", "aux_"),
        ]
        for source, title, folder in cases:
            with self.subTest(source=source, title=title):
                self.fresh()
                if source == "album":
                    disc, args = 'disc = title "%s" audio 2000, audio 1500\n' % title, []
                else:
                    disc, args = UNKNOWN_DATA, ["/NAME=" + title]
                got = self.quillon(["/USEASPI", "/1"] + args,
                                   config=manager(drive("VIRTUAL", disc, NO_RIP)))
                self.assertNotIn(TITLE_PROMPT, got[1])
                self.moved_into(got, folder)

    def test_folder_that_leads_back_is_refused(self):
        # A link named after the title that leads to start/ itself or above
        # it: nothing is copied, deleted or ripped there.
        for name, target in (("Self", "."), ("Up", ".."), ("Top", "../..")):
            with self.subTest(link=target):
                self.fresh()
                os.symlink(target, self.path(name))
                got = self.quillon(["/USEASPI", "/1", "/NAME=" + name],
                                   config=manager(drive("VIRTUAL", AUDIO_PLAIN)))
                self.ran_cleanly(got, EXIT_FAILED)
                out = got[1]
                self.assertIn(('Error: "%s" is no folder of its own inside the current folder'
                               '\r\n' % name).encode(), out)
                self.assertNotIn(b"Wrote TOC File", out)
                self.assertEqual(self.get("disc.toc"), self.listing(out))
                self.expect_files(name, "disc.toc", "req.log")
                self.above_untouched()
                self.assertFalse([r for r in self.requests() if r.startswith("EXEC 0:0:0 BE")],
                                 "no track is read")

    def toc_copy_fails(self, got, code):
        self.ran_cleanly(got, EXIT_NO_DRIVE)  # the copy's failure is no stop; NO_RIP is
        out = got[1]
        # The only listing stays where it was written.
        self.assertTrue(os.path.isfile(self.path("disc.toc")), self.files())
        self.assertEqual(self.get("disc.toc"), self.listing(out))
        self.above_untouched()
        msg = 'Error: Unable to write TOC File "Keep.toc"'
        self.assertNotIn(b"Wrote TOC File", out)
        at = out.index(msg.encode())
        end = out.index(self.KEPT, at) + len(self.KEPT)
        self.assertTrue(matches([err(msg, code), Lit(self.KEPT)], out[at:end]), out[at:end])

    def test_disc_toc_stays_when_its_copy_fails(self):
        keep = os.path.join("Keep", "Keep.toc")
        cases = [("a folder where the file goes", lambda: os.mkdir(self.path(keep)),
                  errno.EISDIR),
                 ("disk full", lambda: os.symlink("/dev/full", self.path(keep)), errno.ENOSPC)]
        for what, block, code in cases:
            with self.subTest(what):
                self.fresh()
                os.mkdir(self.path("Keep"))
                block()
                got = self.quillon(["/USEASPI", "/1", "/NAME=Keep"],
                                   config=manager(drive("VIRTUAL", AUDIO_PLAIN, NO_RIP)))
                self.toc_copy_fails(got, code)

    @native
    def test_disc_toc_stays_when_the_folder_is_read_only(self):
        os.mkdir(self.path("Keep"))
        os.chmod(self.path("Keep"), 0o555)
        got = self.quillon(["/USEASPI", "/1", "/NAME=Keep"],
                           config=manager(drive("VIRTUAL", AUDIO_PLAIN, NO_RIP)), prefix=NOBODY)
        self.toc_copy_fails(got, errno.EACCES)
        self.assertEqual(os.listdir(self.path("Keep")), [])


class OptionsTest(QuillonCase):
    def test_usage_then_the_prompt(self):
        config = manager(drive("VIRTUAL GAME", GAME_PCE_SHORT))
        # Enter ends the pause between the halves; then the answer.
        got = self.quillon(["/?"], stdin=b"\n/USEASPI /DEVICES\n", config=config)
        self.golden(got, "usage_then_prompt")

    def test_no_arguments_prompt(self):
        config = manager(drive("VIRTUAL GAME", GAME_PCE_SHORT))
        got = self.quillon([], stdin=b"/useaspi /devices\n", config=config)
        self.golden(got, "no_arguments_prompt")

    def test_option_errors_stop_before_any_drive(self):
        cases = [
            (["/PSP", "/XBOX"], "options_incompatible"),
            (["/MP3", "/PSP"], "options_incompatible"),
            (["/APE", "/MBR=128"], "options_incompatible"),
            (["/APELEVEL=high", "/PSP"], "options_incompatible"),
            (["/TRACK=100"], "options_track_range"),
        ]
        for args, name in cases:
            with self.subTest(args=args):
                got = self.quillon(["/USEASPI", "/DEVICES"] + args, stdin=b"\n",
                                   config=manager(drive("VIRTUAL GAME", GAME_PCE_SHORT)))
                self.golden(got, name, rc=EXIT_BAD_OPTIONS)
                self.assertNotIn("req.log", self.files())  # the manager never ran


class AspiStartTest(QuillonCase):
    def test_startup_failures(self):
        # No request log: the cases share a folder, and the manager's log
        # is not what they are about.
        one_drive = drive("VIRTUAL GAME", GAME_PCE_SHORT)
        cases = [
            ("no library", None, one_drive,
             err("Error: Loading ASPI32 Manager (libwnaspi32.so) failed", ENOENT)),
            ("no SendASPI32Command", "aspi-no-send", one_drive,
             err("Error: Cannot load ASPI32 interface", ENOENT)),
            ("no GetASPI32SupportInfo", "aspi-no-support", one_drive,
             err("Error: Cannot load ASPI32 interface", ENOENT)),
            ("no drives configured", "aspi", "", err("Error: No host adapters to manage")),
            ("no configuration", "aspi", None, err("Error: No host adapters to manage")),
            ("a status with a text", "aspi", "support_status = 0xE3\n" + one_drive,
             err("Error: No ASPI managers resident")),
            ("a status without text", "aspi", "support_status = 0x04\n" + one_drive,
             err("Error: ASPI32 for Windows unavailable")),
        ]
        for what, library, config, message in cases:
            with self.subTest(what):
                got = self.quillon(["/USEASPI", "/DEVICES"], config=config, library=library)
                self.inline(got, BANNER, ASPI_INIT, message, PAUSE, rc=EXIT_NO_DRIVE)


class AspiPlaceTest(QuillonCase):
    @native
    def test_manager_in_the_current_folder_never_loaded(self):
        # The manager is looked for where the loader searches: a planted one
        # in the current folder is never loaded, whether the search finds a
        # real one or none at all.
        one_drive = manager(drive("VIRTUAL GAME", GAME_PCE_SHORT))
        real = os.path.join(CONFIG["vdrive"], "aspi")
        cases = [
            ("a manager on the search path", real, [BANNER, ASPI_INIT,
             b"Notice: ASPI32 Manager (libwnaspi32.so) loaded (#SCSI Hosts: 1)...\r\n"]),
            ("none on the search path", self.cache,
             [BANNER, ASPI_INIT, err("Error: Loading ASPI32 Manager (libwnaspi32.so) failed",
                                     ENOENT), PAUSE]),
            # The loader takes an empty entry for the current folder.
            ("an empty entry first", ":" + real, [BANNER, ASPI_INIT,
             b"Notice: ASPI32 Manager (libwnaspi32.so) loaded (#SCSI Hosts: 1)...\r\n"]),
            ("only empty and relative entries", ":.:aspi",
             [BANNER, ASPI_INIT, err("Error: Loading ASPI32 Manager (libwnaspi32.so) failed",
                                     ENOENT), PAUSE]),
        ]
        for what, search, expected in cases:
            with self.subTest(what):
                shutil.copy(CONFIG["planted"], self.path(CONFIG["aspi_name"]))
                got = self.quillon(["/USEASPI", "/DEVICES"], config=one_drive, library=None,
                                   library_path=search)
                self.ran_cleanly(got, EXIT_COMPLETE if len(expected) == 3 else EXIT_NO_DRIVE)
                self.assertFalse(os.path.exists(self.path("planted-ran")))
                if len(expected) == 3:
                    self.assertTrue(got[1].startswith(b"".join(expected)), got[1][:600])
                else:
                    self.inline(got, *expected, rc=EXIT_NO_DRIVE)


def native_notice(b):
    return b.startswith(b"Notice: Using Native ") and b.endswith(b"...\r\n") and \
        b.count(b"\r\n") == 1


class NativeTest(QuillonCase):
    needs_manager = False

    def setUp(self):
        super().setUp()
        if CONFIG["native"] and glob.glob("/dev/sr*"):
            self.skipTest("this machine has CD-ROM drives")

    @native
    def test_no_drives(self):
        notice = Hole("native notice", native_notice)
        no_drives = [notice, b"Notice: Scanning for installed CD-ROM drives...\r\n\n",
                     err("Error: No CD-ROM drives found"), PAUSE]
        got = self.quillon(["/DEVICES"], library=None)
        self.inline(got, BANNER, *no_drives, rc=EXIT_NO_DRIVE)
        # /? drops what came before it: an empty answer runs with defaults.
        got = self.quillon(["/USEASPI", "/?"], stdin=b"\n\n", library=None)
        usage = self.golden_text("usage_then_prompt")
        usage = usage[:usage.index(b"Parameters:> ") + len(b"Parameters:> ")]
        self.inline(got, usage, b"Notice: Default settings will be used...\r\n", *no_drives,
                    rc=EXIT_NO_DRIVE)

    def golden_text(self, name):
        with open(os.path.join(GOLDEN_DIR, name + ".txt"), "rb") as f:
            return f.read()


def setup(args):
    CONFIG["exe"]["quillon"] = find_exe(args.bin_dir, "quillon", ("ripper",))
    CONFIG["vdrive"] = os.path.abspath(args.vdrive_dir or os.path.join(args.bin_dir, "vdrive"))
    CONFIG["aspi_name"] = "libwnaspi32.so" if CONFIG["native"] else "WNASPI32.DLL"
    CONFIG["update"] = args.update_golden
    CONFIG["updated"] = []
    if args.update_golden and not CONFIG["native"]:
        sys.exit("test_quillon.py: transcripts are written from the native build only")
    manager_lib = os.path.join(CONFIG["vdrive"], "aspi", CONFIG["aspi_name"])
    CONFIG["no_manager"] = None
    if not os.path.isfile(manager_lib):
        if CONFIG["native"]:
            sys.exit("test_quillon.py: no virtual drive manager at %s" % manager_lib)
        # The Windows build of the virtual drive may not exist yet.
        CONFIG["no_manager"] = "no Windows build of the virtual drive's manager at " + manager_lib
    if CONFIG["native"]:
        CONFIG["planted"] = find_built(args.bin_dir, os.path.join("tests", "e2e",
                                                                  "planted_library.so"))
    if args.update_golden:
        list_rewritten_at_exit()


def add_arguments(ap):
    ap.add_argument("--vdrive-dir", help="the build's vdrive folder (default BIN_DIR/vdrive)")
    ap.add_argument("--update-golden", action="store_true",
                    help="rewrite golden/*.txt from this run's output")


if __name__ == "__main__":
    run_suite(__doc__.splitlines()[0], setup, add_arguments)
