#!/usr/bin/env python3
"""End-to-end cases of Quillon as a command-line program: the dash options,
the option scan (the program's own path is no option), exit codes, SIGTERM
and SIGHUP, the Ctrl+C question, terminal manners and the permission hint.

The program runs natively against the virtual drive's ASPI manager, as in
test_rip.py; the terminal cases give it a pseudo-terminal of its own as its
controlling terminal, so Ctrl+C is the byte a user types.

    test_cli.py --bin-dir BUILD/ripper --vdrive-dir BUILD/vdrive
"""

import errno
import fcntl
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (CONFIG, EXIT_ABORTED, EXIT_BAD_OPTIONS, EXIT_COMPLETE,  # noqa: E402
                     EXIT_NO_DRIVE, EXIT_TOC_ERROR, EXIT_WRITE_ERROR, HANG_GUARD_S, NOBODY,
                     run_program)
from test_rip import (PAUSE, RAW, RipCase, Source, add_arguments, masked,  # noqa: E402
                      run_suite, setup, wav_header)

GOLDEN_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
CHUNK = 27  # sectors per read
# Every READ CD answered 40 ms late: a rip that lasts while a case acts on it.
SLOW = "fault = op=BE aspi=pending delay=40\n"
LONG_DISC = "audio 6000"
SHORT_DISC = "audio 100"
QUESTION = b"Do you wanna finish ripping the current track before exiting? [Y,N] "
SOON = b"\r\nAbort requested. Shutting down as soon as possible...\r\n"
SOON_TEXT = SOON.strip()  # on a terminal, in colour
TITLE_PROMPT = b"Enter a CD title now (4 letter minimum):> "
VERSION = b"Version 1.45 (Oct 18 2025)\r\n"


def usage_text():
    """The /? usage as the transcript of golden/usage_then_prompt.txt shows
    it: both halves, without the pause between them and the prompt after."""
    with open(os.path.join(GOLDEN_DIR, "usage_then_prompt.txt"), "rb") as f:
        out = f.read()
    start = out.index(b"Usage: QUILLON")
    end = out.index(b"\r\n\nNo parameters were specified")
    return out[start:end].replace(PAUSE, b"")


class Output:
    """Collects a stream's bytes on a thread; waits for texts in them."""

    def __init__(self, fd):
        self.fd, self.data, self.ended = fd, b"", False
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._pump, daemon=True)
        self.thread.start()

    def _pump(self):
        while True:
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:  # a pseudo-terminal whose other side closed
                chunk = b""
            with self.lock:
                if not chunk:
                    self.ended = True
                    return
                self.data += chunk

    def wait_for(self, text, after=0):
        """The index of `text` at or after `after`; fails when the stream
        ends without it (or the hang guard runs out)."""
        deadline = time.monotonic() + HANG_GUARD_S
        while time.monotonic() < deadline:
            with self.lock:
                at = self.data.find(text, after)
                if at >= 0:
                    return at
                if self.ended:
                    raise AssertionError("%r never came; the output ended with %r" %
                                         (text, self.data[-600:]))
            time.sleep(0.01)
        raise AssertionError("%r never came (hang guard)" % text)

    def until_end(self):
        self.thread.join(HANG_GUARD_S)
        return self.data


class CliCase(RipCase):
    maxDiff = None

    def environment(self, drive_lines, env_changes=None):
        self.put("vd.conf", "log = req.log\n[drive]\nvendor = QUILLON\nproduct = VIRTUAL CD-ROM\n"
                 "revision = 1.00\n" + drive_lines)
        env = dict(os.environ)
        env["VDRIVE_CONFIG"] = self.path("vd.conf")
        env["LD_LIBRARY_PATH"] = CONFIG["aspi_dir"]
        for name, value in (env_changes or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def start(self, drive_lines, args, terminal=False, env_changes=None):
        """Starts Quillon with `args`; its stdin stays open and unanswered
        until the case writes to it. With `terminal`, stdin, stdout and the
        controlling terminal are a new pseudo-terminal (stderr stays a pipe)."""
        env = self.environment(drive_lines, env_changes)
        exe = CONFIG["exe"]["quillon"]
        if terminal:
            master, slave = os.openpty()
            # The program's bytes as written: no CR added before each LF.
            attrs = termios.tcgetattr(slave)
            attrs[1] &= ~termios.OPOST
            termios.tcsetattr(slave, termios.TCSANOW, attrs)

            def own_terminal():
                os.setsid()
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)

            p = subprocess.Popen([exe] + list(args), cwd=self.dir, env=env, stdin=slave,
                                 stdout=slave, stderr=subprocess.PIPE, preexec_fn=own_terminal)
            os.close(slave)
            self.addCleanup(os.close, master)
            p.keys = lambda data: os.write(master, data)
            p.out = Output(master)
        else:
            p = subprocess.Popen([exe] + list(args), cwd=self.dir, env=env,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, start_new_session=True)
            p.keys = lambda data: (p.stdin.write(data), p.stdin.flush())
            p.out = Output(p.stdout.fileno())
        self.addCleanup(self.stop, p)
        return p

    def stop(self, p):
        if p.poll() is None:
            p.kill()
        p.wait()
        for f in (p.stdin, p.stdout, p.stderr):
            if f:
                f.close()

    def finish(self, p, rc):
        """Waits for the end; checks the exit code and an empty stderr."""
        out = p.out.until_end()
        got = p.wait(HANG_GUARD_S)
        errout = p.stderr.read()
        self.assertEqual(got, rc, out[-600:])
        self.assertEqual(errout, b"")  # sanitizer reports would land there
        return out

    def read_count(self):
        with open(self.path("req.log")) as f:
            return sum(1 for line in f if line.startswith("EXEC ") and line.split()[2] == "BE")

    def wait_for_reads(self, count):
        deadline = time.monotonic() + HANG_GUARD_S
        while self.read_count() < count:
            self.assertLess(time.monotonic(), deadline, "the rip stopped reading")
            time.sleep(0.01)


class DashOptionTest(CliCase):
    def test_dash_options_end_before_any_drive(self):
        usage = usage_text()
        bad = b"Error: Unknown parameter \"%s\"\r\nUse /? or --help for a list of parameters\r\n"
        cases = [
            (["--help"], usage, EXIT_COMPLETE),
            (["-h"], usage, EXIT_COMPLETE),
            (["/TOC", "--help", "/2"], usage, EXIT_COMPLETE),
            (["--version"], VERSION, EXIT_COMPLETE),
            (["--version", "--help"], VERSION, EXIT_COMPLETE),
            (["--helpme"], bad % b"--helpme", EXIT_BAD_OPTIONS),
            (["-x"], bad % b"-x", EXIT_BAD_OPTIONS),
            (["--HELP"], bad % b"--HELP", EXIT_BAD_OPTIONS),
            (["-"], bad % b"-", EXIT_BAD_OPTIONS),
            (["/1", "--speed=4"], bad % b"--speed=4", EXIT_BAD_OPTIONS),
        ]
        env = self.environment("disc = %s\n" % SHORT_DISC)
        for args, want, rc in cases:
            with self.subTest(args=args):
                if os.path.exists(self.path("req.log")):
                    os.remove(self.path("req.log"))
                got = run_program(CONFIG["exe"]["quillon"], ["/USEASPI"] + args, self.dir,
                                  stdin=b"/DEVICES\n\n", env=env, argv0="quillon")
                self.assertEqual(got, (rc, want, b""))
                self.assertFalse(os.path.exists(self.path("req.log")), "a drive was touched")

    def test_version_is_the_banners(self):
        env = self.environment("disc = %s\n" % SHORT_DISC)
        rc, out, _ = run_program(CONFIG["exe"]["quillon"], ["/USEASPI", "/DEVICES"], self.dir,
                                 env=env, argv0="quillon")
        self.assertEqual(rc, EXIT_COMPLETE)
        self.assertIn(b"\r\n" + VERSION, out)


class ProgramPathTest(CliCase):
    def test_the_program_path_is_no_option(self):
        # Run from folders whose names read like options; the transcript and
        # the files are those of a run as plain "quillon".
        drive_lines = "disc = %s\n" % SHORT_DISC
        env = self.environment(drive_lines)
        runs = {}
        for argv0, args in [("quillon", ["/NAME=Plain"]),
                            ("/redump-tools/quillon", ["/NAME=Plain"]),
                            ("/names/quillon", ["/NAME=Plain"]),
                            ("/turbo/bin/quillon", ["/NAME=Plain"]),
                            # A value holding slashes is a value.
                            ("quillon", ["/NAME=Plain/REDUMP/TURBO"])]:
            with self.subTest(argv0=argv0, args=args):
                shutil.rmtree(self.path("Plain"), ignore_errors=True)
                shutil.rmtree(self.path("Plain_REDUMP_TURBO"), ignore_errors=True)
                rc, out, errout = run_program(CONFIG["exe"]["quillon"], ["/USEASPI", "/1"] + args,
                                              self.dir, stdin=b"\n", env=env, argv0=argv0)
                self.assertEqual((rc, errout), (EXIT_COMPLETE, b""), out[-400:])
                folder = [n for n in os.listdir(self.dir) if n.startswith("Plain")]
                self.assertEqual(len(folder), 1, folder)
                files = sorted(n.replace(folder[0], "T") for n in os.listdir(self.path(folder[0])))
                runs[(argv0, tuple(args))] = (masked(out).replace(folder[0].encode(), b"T"), files)
        plain = runs.pop(("quillon", ("/NAME=Plain",)))
        self.assertEqual(plain[1], ["01 T.wav", "T.cue", "T.toc"])
        for key, run in runs.items():
            self.assertEqual(run, plain, key)


class ExitCodeTest(CliCase):
    def test_each_class_of_end_has_its_code(self):
        no_write = ["bash", "-c", 'trap "" XFSZ; ulimit -f 100; exec "$0" "$@"']
        cases = [
            # what, drive, arguments, command prefix, exit code
            ("a whole rip", "disc = %s\n" % SHORT_DISC, ["/NAME=Ok"], None, EXIT_COMPLETE),
            ("the drive list", "disc = %s\n" % SHORT_DISC, ["/DEVICES"], None, EXIT_COMPLETE),
            ("the TOC only", "disc = %s\n" % SHORT_DISC, ["/TOC"], None, EXIT_COMPLETE),
            ("a value out of range", "disc = %s\n" % SHORT_DISC, ["/TRACK=100"], None,
             EXIT_BAD_OPTIONS),
            ("a track the disc lacks", "disc = %s\n" % SHORT_DISC, ["/NAME=Ok", "/TRACK=2"], None,
             EXIT_BAD_OPTIONS),
            ("an empty tray", "tray = empty\n", ["/NAME=Ok"], None, EXIT_NO_DRIVE),
            ("a read error, aborted", "disc = %s\nfault = lba=50\n" % SHORT_DISC, ["/NAME=Ok"],
             None, EXIT_NO_DRIVE),
            # The list's MSF read passes, the session's LBA read fails.
            ("a TOC error", "disc = %s\nfault = op=43 skip=1 sense=03/57/00\n" % SHORT_DISC,
             ["/NAME=Ok"], None, EXIT_TOC_ERROR),
            ("a full disk", "disc = %s\n" % "audio 1000", ["/NAME=Ok"], no_write,
             EXIT_WRITE_ERROR),
        ]
        for what, drive_lines, args, prefix, rc in cases:
            with self.subTest(what):
                shutil.rmtree(self.path("Ok"), ignore_errors=True)
                # "a" answers the read error's question, "n" keeps the file.
                self.quillon(drive_lines, args, stdin=b"an\n", prefix=prefix, rc=rc)


class NumberOptionTest(CliCase):
    def test_a_number_out_of_range_or_not_whole_stops_the_run(self):
        # Values that once wrapped into range (track 258 ripped track 2).
        cases = [
            ("/TRACK=258", b"Error: CD tracks only range from 1-99"),
            ("/TRACK=2x", b"Error: CD tracks only range from 1-99"),
            ("/READRETRY=3", b"Error: Read retries only range from 5-255"),
            ("/SPEED=32768x", b"Error: Read speeds only range from 1-65534 or max"),
            ("/SPEED=-1", b"Error: Read speeds only range from 1-65534 or max"),
            ("/MBR=4294967304", b"Error: MP3 bitrate can only be one of\r\n"
             b"       32,48,64,80,96,112,128,160,192,224,256,320 kbps"),
        ]
        for arg, message in cases:
            with self.subTest(arg):
                shutil.rmtree(self.path("Num"), ignore_errors=True)
                out = self.quillon("disc = %s\n" % SHORT_DISC, ["/NAME=Num", arg], stdin=b"\n",
                                   rc=EXIT_BAD_OPTIONS)
                self.assertTrue(out.endswith(b"\r\n" + message + PAUSE), out[-300:])
                self.assertFalse(os.path.exists(self.path("Num")))


class SignalTest(CliCase):
    def test_sigterm_and_sighup_stop_like_no(self):
        src = Source.of(desc=LONG_DISC)
        own = src.own(1)
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                shutil.rmtree(self.path("Sig"), ignore_errors=True)
                p = self.start("disc = %s\n%s" % (LONG_DISC, SLOW), ["/USEASPI", "/1", "/NAME=Sig"])
                p.out.wait_for(b"Progress : ")
                p.send_signal(sig)
                # Nobody answers the pause: the stop ends the input too.
                out = self.finish(p, EXIT_ABORTED)
                self.assertNotIn(b"Do you wanna finish", out)
                self.assertIn(SOON, out)
                self.assertTrue(out.endswith(PAUSE), out[-300:])
                self.assertEqual(sorted(os.listdir(self.path("Sig"))),
                                 ["01 Sig.wav", "Sig.cue", "Sig.toc"])
                data = self.get(os.path.join("Sig", "01 Sig.wav"))
                self.assertEqual(data[:44], wav_header(len(own)))
                pcm = data[44:]
                # Whole chunks, as read: an exact prefix of the track.
                self.assertEqual(len(pcm) % (CHUNK * RAW), 0)
                self.assertTrue(0 < len(pcm) < len(own), len(pcm))
                self.assertTrue(pcm == own[:len(pcm)], "the file is no prefix of the track")
                # No read after the one whose chunk the file ends with.
                self.assertEqual(self.read_count(), len(pcm) // (CHUNK * RAW))

    def test_sigterm_at_a_prompt(self):
        # The title prompt waits for a line that never comes.
        p = self.start("disc = mode1 3000, audio 2000\n", ["/USEASPI", "/1"])
        p.out.wait_for(TITLE_PROMPT)
        p.send_signal(signal.SIGTERM)
        out = self.finish(p, EXIT_ABORTED)
        self.assertTrue(out.endswith(TITLE_PROMPT + SOON + b"\r\n" + PAUSE), out[-300:])


class QuestionTest(CliCase):
    def test_progress_waits_while_the_question_is_open(self):
        p = self.start("disc = %s\n%s" % (LONG_DISC, SLOW), ["/USEASPI", "/1", "/NAME=Ask"],
                       terminal=True)
        p.out.wait_for(b"Progress : ")
        p.keys(b"\x03")
        asked = p.out.wait_for(QUESTION)
        # The rip goes on while the question waits; none of its progress
        # lines may be written over it.
        self.wait_for_reads(self.read_count() + 5)
        after = p.out.data[asked:]
        self.assertNotIn(b"Progress", after)
        before = p.out.data[:asked]
        self.assertTrue(before.endswith(b"\n"), before[-200:])  # a line of its own
        p.keys(b"n")
        p.out.wait_for(SOON_TEXT, asked)
        p.out.wait_for(PAUSE.strip(), asked)
        p.keys(b"\r")
        out = self.finish(p, EXIT_ABORTED)
        self.assertIn(QUESTION + b"N\r\n", out)

    def test_ctrl_c_at_the_last_pause_asks(self):
        p = self.start("disc = %s\n" % SHORT_DISC, ["/USEASPI", "/1", "/NAME=End"], terminal=True)
        overall = p.out.wait_for(b"Overall %")
        p.out.wait_for(PAUSE.strip(), overall)
        p.keys(b"\x03")
        asked = p.out.wait_for(QUESTION, overall)
        p.keys(b"n")
        p.out.wait_for(SOON_TEXT, asked)
        p.keys(b"\r")
        # The rip was complete before Ctrl+C.
        self.finish(p, EXIT_COMPLETE)


class TerminalTest(CliCase):
    def test_terminal_manners(self):
        cases = [
            # environment, colour and cursor sequences expected
            ({"TERM": "xterm", "NO_COLOR": None}, True),
            ({"TERM": "xterm", "NO_COLOR": ""}, True),  # empty counts as unset
            ({"TERM": "dumb", "NO_COLOR": None}, False),
            ({"TERM": "xterm", "NO_COLOR": "1"}, False),
        ]
        for env_changes, vt in cases:
            with self.subTest(env=env_changes):
                p = self.start("disc = %s\n" % SHORT_DISC, ["/USEASPI", "/DEVICES"],
                               terminal=True, env_changes=env_changes)
                p.out.wait_for(PAUSE.strip())
                p.keys(b"\r")
                out = self.finish(p, EXIT_COMPLETE)
                self.assertIn(b"1) [?:\\] QUILLON VIRTUAL CD-ROM", out)
                self.assertNotIn(b"\x1b[3J", out)  # the scrollback stays
                self.assertNotIn(b"\x1b]", out)  # the window title stays the shell's
                if vt:
                    self.assertRegex(out, re.compile(rb"\x1b\[0;\d+;\d+m"))
                else:
                    self.assertNotIn(b"\x1b", out)


    def test_dash_options_leave_the_screen_alone(self):
        # Printed where the shell left the cursor: no homing, no clearing.
        for args, want in ((["--version"], VERSION), (["--help"], usage_text())):
            with self.subTest(args=args):
                p = self.start("disc = %s\n" % SHORT_DISC, args, terminal=True,
                               env_changes={"TERM": "xterm", "NO_COLOR": None})
                self.assertEqual(self.finish(p, EXIT_COMPLETE), want)


class PermissionTest(CliCase):
    def test_permission_denied_names_the_cdrom_group(self):
        # A drive node of the test's own in a /dev of its own (a mount
        # namespace), opened by an unprivileged user.
        script = ('mount -t tmpfs none /dev && mknod -m 660 /dev/sr0 b 11 0 && '
                  'exec "$@"')
        probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode != 0:
            self.skipTest("no mount namespaces here")
        prefix = ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh"]
        env = dict(os.environ)
        env.pop("LD_LIBRARY_PATH", None)
        rc, out, errout = run_program(CONFIG["exe"]["quillon"], ["/DEVICES"], self.dir,
                                      env=env, prefix=prefix + NOBODY)
        self.assertEqual((rc, errout), (EXIT_NO_DRIVE, b""), out[-400:])
        denied = os.strerror(errno.EACCES).encode()
        self.assertRegex(out, re.compile(
            rb"Error: Drive [^\r]*" + re.escape(denied) + rb"\r\n"
            rb"Hint: CD drives belong to the cdrom group; join it with\r\n"
            rb"      sudo usermod -aG cdrom \$USER\r\n"
            rb"      then log out and in again\r\n"))
        self.assertTrue(out.endswith(b"Error: No CD-ROM drives found\r\n" + PAUSE), out[-300:])


if __name__ == "__main__":
    run_suite(__doc__.splitlines()[0], setup, add_arguments)
