#!/usr/bin/env python3
"""CD-TEXT as discs write it, through the virtual drive, on both platforms.

Single-byte CD-TEXT is code page 1252 in practice: its signs 0x80-0x9F name
folders and files and fill the sheets (UTF-8 on Linux, the bytes themselves
on Windows), and its five undefined bytes are spaces. A field that is a lone
TAB takes the previous track's text. Pack dumps are served by the virtual
drive's `cdtext_file`. Under Wine the console case shows the titles on a
console of the default code page.

    test_textparity.py --bin-dir BUILD/ripper [--vdrive-dir BUILD/vdrive] [--runner wine]
"""

import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import CONFIG, EXIT_NO_DRIVE, HANG_GUARD_S  # noqa: E402
from test_rip import (CUE_AUDIO, RipCase, add_arguments, cue_track, program_folder,  # noqa: E402
                      run_suite, setup, wine_env)
import cdtext_packs  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
TAB_DUMP = os.path.join(DATA, "tab_marker.cdt")
TEN = ", ".join(["audio 100"] * 10)


def sheet_text(*lines):
    """A CUE sheet in the platform's encoding of text: UTF-8 on Linux,
    code page 1252 on Windows."""
    return "".join(line + "\r\n" for line in lines).encode(
        "utf-8" if CONFIG["native"] else "cp1252")


class CodePageTest(RipCase):
    def test_signs_of_code_page_1252_in_names_sheets_and_transcripts(self):
        cases = [
            # disc description's text (escaped), the text as it must appear
            ("A\\x96B \\x80uro", "A\u2013B \u20acuro"),
            ("\\x93Q\\x94 \\x85 \\x8a\\x9a\\x9f \\x99", "\u201cQ\u201d \u2026 \u0160\u0161\u0178 \u2122"),
            # the undefined bytes are spaces, like the control characters
            ("Un\\x81de\\x8dfi\\x8fn\\x90ed\\x9d!", "Un de fi n ed !"),
            ("Caf\\xe9 \\xdcbung", "Caf\u00e9 \u00dcbung"),
        ]
        for raw, text in cases:
            with self.subTest(text):
                desc = ('title "%s" performer "P \\x84%s\\x93" audio 300 title "T\\x97%s", '
                        'audio 300' % (raw, raw, raw))
                out = self.quillon("disc = %s\n" % desc, ["/NAME=Other"])
                album = text
                self.assertIn(('Album Title: "%s"\r\n' % text).encode(), out)
                names = ["01 T\u2014%s.wav" % text, "02 %s.wav" % album]
                self.assertIn(album, os.listdir(self.dir))
                self.assertEqual(self.folder(album),
                                 sorted(names + [album + ".cue", album + ".toc"]))
                for name in names:
                    self.assertIn(('File Name: "%s"\r\n' % name).encode(), out)
                self.assertEqual(self.file(album, album + ".cue"), sheet_text(
                    'TITLE "%s"' % text, 'PERFORMER "P \u201e%s\u201c"' % text, "",
                    'FILE "%s" WAVE' % names[0], "  TRACK 01 AUDIO",
                    '    TITLE "T\u2014%s"' % text, "    INDEX 01 00:00:00",
                    'FILE "%s" WAVE' % names[1], "  TRACK 02 AUDIO", "    INDEX 01 00:00:00"))
                shutil.rmtree(self.path(album))


class PackDumpTest(RipCase):
    def test_the_fixture_is_a_dump_a_drive_could_return(self):
        with open(TAB_DUMP, "rb") as f:
            dump = f.read()
        self.assertEqual(int.from_bytes(dump[:2], "big"), len(dump) - 2)
        body = dump[4:]
        self.assertEqual(len(body) % cdtext_packs.PACK, 0)
        packs = [body[i:i + 18] for i in range(0, len(body), 18)]
        self.assertEqual([p[2] for p in packs], list(range(len(packs))))  # sequence numbers
        self.assertEqual([p for p in packs if not cdtext_packs.crc_ok(p)], [])

    def test_tab_takes_the_previous_tracks_text(self):
        performer = "Ann \u201cTab\u201d"
        names = ["%02d Song %d.wav" % (n, n) for n in range(1, 11)]
        # The dump as committed (with the READ TOC header) and bare packs.
        bare = cdtext_packs.packs(cdtext_packs.TAB_MARKER, 1, 10, header=False)
        for form, files in (("with header", None), ("bare", {"bare.cdt": bare})):
            with self.subTest(form):
                shutil.rmtree(self.path("Tab Album \u2013 Vol. \u20ac"), ignore_errors=True)
                dump = TAB_DUMP if files is None else self.path("bare.cdt")
                out = self.quillon("disc = %s\ncdtext_file = %s\n" % (TEN, dump), files=files)
                album = "Tab Album \u2013 Vol. \u20ac"
                self.assertIn(('Album Title: "%s"\r\n' % album).encode(), out)
                self.assertEqual(self.folder(album),
                                 sorted(names + [album + ".cue", album + ".toc"]))
                lines = ['TITLE "%s"' % album, 'PERFORMER "Various"', ""]
                for n in range(1, 11):
                    lines += ['FILE "%s" WAVE' % names[n - 1], "  TRACK %02d AUDIO" % n,
                              '    TITLE "Song %d"' % n, '    PERFORMER "%s"' % performer]
                    if n <= 2:
                        lines.append('    SONGWRITER "Writer One"')
                    lines.append("    INDEX 01 00:00:00")
                cue = os.path.join(album, album + ".cue")
                self.assertEqual(self.get(cue), sheet_text(*lines))
                if CONFIG["native"]:  # libcue reads Latin-1 bytes; the sheet is UTF-8 here
                    text = performer.encode("utf-8").decode("latin-1")
                    self.assertSheet(cue, [cue_track(names[n - 1], CUE_AUDIO,
                                                     title="Song %d" % n, performer=text)
                                           for n in range(1, 11)],
                                     title=album.encode("utf-8").decode("latin-1"),
                                     performer="Various")


class ConsoleTest(RipCase):
    """A Windows console of the default code page (OEM, 437 under Wine) shows
    the titles as they are; Wine's console hands them to our pseudo-terminal
    as UTF-8."""

    def test_titles_on_a_console_of_the_default_code_page(self):
        if CONFIG["native"]:
            self.skipTest("a Windows console: the Windows build under Wine")
        title = "Caf\u00e9 \u00dcbung \u2013 \u20ac5"
        self.put("vd.conf", "log = req.log\n[drive]\nvendor = QUILLON\nproduct = VIRTUAL CD-ROM\n"
                 "revision = 1.00\ncdda_accurate = no\n"
                 'disc = title "Caf\\xe9 \\xdcbung \\x96 \\x805" audio 300, audio 300\n')
        env = wine_env(dict(os.environ))
        env["VDRIVE_CONFIG"] = self.path("vd.conf")
        env.pop("WINECONSOLE", None)
        # The drive's CD-DA is not accurate: the run stops at the warning.
        screen = self.on_terminal(CONFIG["runner"] + [program_folder(), "/USEASPI", "/1"], env,
                                  EXIT_NO_DRIVE)
        self.assertIn(('Album Title: "%s"' % title).encode(), screen)
        self.assertIn(('CD Title: "%s"' % title).encode(), screen)

    def on_terminal(self, cmd, env, rc):
        """Runs cmd on a pseudo-terminal, answering its pause with Enter;
        returns everything it wrote there."""
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.dir)
            os.execvpe(cmd[0], cmd, env)
        got, answered = b"", False
        try:
            while True:
                ready, _, _ = select.select([fd], [], [], HANG_GUARD_S)
                self.assertTrue(ready, "no output for %d s: %r" % (HANG_GUARD_S, got[-300:]))
                try:
                    chunk = os.read(fd, 4096)
                except OSError:  # the terminal closed
                    break
                if not chunk:
                    break
                got += chunk
                if not answered and b"Press enter to continue" in got:
                    os.write(fd, b"\r")
                    answered = True
        finally:
            _, status = os.waitpid(pid, 0)
            os.close(fd)
        self.assertEqual(os.waitstatus_to_exitcode(status), rc, got[-300:])
        return got


if __name__ == "__main__":
    run_suite(__doc__.splitlines()[0], setup, add_arguments)
