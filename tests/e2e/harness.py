"""Shared parts of the end-to-end suites: expected output made of literal
bytes and platform holes, running a program in a scratch folder, finding the
build's programs, and the command line every suite takes.

    SUITE.py --bin-dir BUILD [--runner wine] [unittest arguments...]
"""

import argparse
import atexit
import functools
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

# runner: command prefix (["wine"]); native: no runner; exe: name -> path.
CONFIG = {"runner": [], "exe": {}, "native": True}

# A hang guard only, never a measure.
HANG_GUARD_S = 120
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
# Quillon's exit codes (ripper/exit_status.h).
(EXIT_COMPLETE, EXIT_FAILED, EXIT_BAD_OPTIONS, EXIT_NO_DRIVE, EXIT_TOC_ERROR, EXIT_WRITE_ERROR,
 EXIT_ABORTED, EXIT_COMPLETE_WITH_ERRORS) = range(8)


# --- expected output: literal bytes and holes ---------------------------------

class Lit:
    def __init__(self, data):
        self.data = data if isinstance(data, bytes) else data.encode()


class Hole:
    """Bytes that differ per platform, accepted by `check`."""

    def __init__(self, what, check):
        self.what = what
        self.check = check


def pieces(*items):
    out = []
    for it in items:
        if isinstance(it, (bytes, str)):
            it = Lit(it)
        if isinstance(it, list):
            out.extend(it)
        else:
            out.append(it)
    return out


def wrap74(text, width=74):
    # conlib's re-flow: break at the last space that keeps a line within the
    # width, cut words longer than a line.
    text = text.replace("\r", " ").replace("\n", " ")
    lines, pos = [], 0
    while len(text) - pos > width:
        brk = pos + width
        while brk > pos and text[brk] != " ":
            brk -= 1
        if brk > pos:
            lines.append(text[pos:brk])
            pos = brk + 1
        else:
            lines.append(text[pos:pos + width])
            pos += width
    lines.append(text[pos:])
    return "\r\n".join(lines)


def err(msg, code=None, runner_may_omit=False):
    """A show_error block: the message, with the system text for `code`.

    Under a runner the text is only checked to be there; with runner_may_omit
    it may be missing too."""
    if code is None:
        return Lit(msg + "\r\n")
    if CONFIG["native"]:
        return Lit(wrap74(msg + " : " + os.strerror(code)) + "\r\n")
    head = (msg + " : ").encode()

    def check(b):
        if runner_may_omit and b == (msg + "\r\n").encode():
            return True
        flat = b[:-2].replace(b"\r\n", b" ")
        return b.endswith(b"\r\n") and flat.startswith(head) and flat[len(head):].strip() != b""
    return Hole("%s<system text>\\r\\n" % msg, check)


def matches(expected, data, pos=0):
    if not expected:
        return pos == len(data)
    head, rest = expected[0], expected[1:]
    if isinstance(head, Lit):
        return data.startswith(head.data, pos) and matches(rest, data, pos + len(head.data))
    for end in range(len(data), pos - 1, -1):
        if head.check(data[pos:end]) and matches(rest, data, end):
            return True
    return False


def render(expected):
    return b"".join(p.data if isinstance(p, Lit) else ("<%s>" % p.what).encode()
                    for p in expected)


# --- running the programs -------------------------------------------------------

def run_program(exe, args, cwd, stdin=None, env=None, prefix=None, argv0=None):
    """Runs `exe` with `args` in `cwd`; returns (exit code, stdout, stderr).

    stdin: bytes fed through a pipe (closed after them), or None for
    /dev/null. Natively argv[0] is `argv0` (as a user would type it) when
    given; under a runner the runner comes first."""
    if not CONFIG["native"]:
        cmd, executable = (prefix or []) + CONFIG["runner"] + [exe] + list(args), None
    elif prefix:
        cmd, executable = prefix + [exe] + list(args), None
    else:
        cmd, executable = [argv0 or exe] + list(args), exe
    p = subprocess.run(cmd, executable=executable, cwd=cwd, env=env,
                       input=stdin, stdin=None if stdin is not None else subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=HANG_GUARD_S)
    return p.returncode, p.stdout, p.stderr


class ScratchCase(unittest.TestCase):
    """A test with a scratch folder of its own as the program's directory."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qe2e")
        os.chmod(self.dir, 0o755)  # the unprivileged cases must reach it

    def tearDown(self):
        for root, dirs, _ in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def put(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())

    def get(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def sparse(self, name, size, head=b"head"):
        with open(self.path(name), "wb") as f:
            f.write(head)
            f.truncate(size)

    def check_output(self, got, rc, *expected):
        got_rc, out, errout = got
        exp = pieces(*expected)
        if all(isinstance(p, Lit) for p in exp):
            self.assertEqual(out, render(exp))
        else:
            self.assertTrue(matches(exp, out),
                            "\nexpected: %r\ngot:      %r" % (render(exp), out))
        self.assertEqual(got_rc, rc)
        if CONFIG["native"]:  # sanitizer reports land there; the programs write none
            self.assertEqual(errout, b"")


def native(fn):
    @functools.wraps(fn)
    def wrapper(self, *a, **kw):
        if not CONFIG["native"]:
            self.skipTest("needs the native build (setpriv, paths over 260 characters)")
        return fn(self, *a, **kw)
    return wrapper


def find_exe(bin_dir, tool, subdirs=()):
    """The program `tool` under bin_dir (or one of its subdirs); exits when
    there is none."""
    names = [tool.capitalize() + ".exe", tool + ".exe", tool] if not CONFIG["native"] \
        else [tool]
    for base in [bin_dir] + [os.path.join(bin_dir, s) for s in subdirs]:
        for n in names:
            p = os.path.join(base, n)
            if os.path.isfile(p):
                return os.path.abspath(p)
    sys.exit("%s: %s not found under %s" % (os.path.basename(sys.argv[0]), tool, bin_dir))


def find_built(bin_dir, relative):
    """The build's file `relative` (a path inside the build folder), the
    build folder being bin_dir or the one above it (bin_dir = the program's
    folder); exits when there is none."""
    bin_dir = os.path.abspath(bin_dir)
    for build in (bin_dir, os.path.dirname(bin_dir)):
        path = os.path.join(build, relative)
        if os.path.isfile(path):
            return path
    sys.exit("%s: no %s in or above %s" % (os.path.basename(sys.argv[0]), relative, bin_dir))


def list_rewritten_at_exit():
    """At exit, names the golden files the run rewrote (CONFIG["updated"])."""
    atexit.register(lambda: print("rewritten, to be read against the system's texts:\n  " +
                                  "\n  ".join(sorted(set(CONFIG["updated"]))),
                                  file=sys.stderr))


def main(description, setup, add_arguments=None):
    """Parses the suite's command line, calls setup(args), runs the cases.

    Unknown arguments go to unittest (names of cases, -k patterns)."""
    ap = argparse.ArgumentParser(description=description)
    ap.add_argument("--bin-dir", required=True, help="build folder holding the programs")
    ap.add_argument("--runner", default="", help="command prefix, such as 'wine'")
    if add_arguments:
        add_arguments(ap)
    args, rest = ap.parse_known_args()
    CONFIG["runner"] = shlex.split(args.runner)
    CONFIG["native"] = not CONFIG["runner"]
    setup(args)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
