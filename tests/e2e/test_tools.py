#!/usr/bin/env python3
"""End-to-end cases of the three file tools (Splyce, Carvex, Mensor).

The real programs run as processes with stdin from a pipe or /dev/null and
stdout to a pipe; the cases compare the exact stdout bytes, the exit codes and
the files left behind.

    test_tools.py --bin-dir BUILD                      # native build
    test_tools.py --bin-dir BUILD-WIN --runner wine    # cross build under Wine

Under a runner the system's error texts and the program path differ from the
native ones; those parts are checked for presence only, everything else byte
for byte.
"""

import os
import random
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (CONFIG, NOBODY, Hole, Lit, ScratchCase, err, find_exe,  # noqa: E402
                     main as run_suite, native, pieces, run_program)

GIB4 = 1 << 32

CREDITS = (b"Web: (none)\r\n"
           b"Author: the Quillon suite developers\r\n"
           b"Thanks: to the writers of the hexadecimal-to-decimal code\r\n")
BANNER = {
    "splyce": b"--- SPLYCE Utility ---\r\n"
              b"Copy bytes from one file into another file from specified offsets.\r\n" +
              CREDITS + b"Version 1.12 (Oct 16 2025)\r\n\r\n",
    "carvex": b"--- CARVEX 32-bit Utility ---\r\n"
              b"Extract partial file contents into a new file.\r\n" +
              CREDITS + b"Version 1.02 (Oct 16 2025)\r\n\r\n",
    "mensor": b"--- Mensor ---\r\n"
              b"Finds the first file by its size and prints its name.\r\n" +
              CREDITS + b"Version 1.02 (Oct 16 2025)\r\n\r\n",
}
PAUSE = b"\r\n--- Press enter to continue --- "
# The tools' exit codes (tools/tool_exit.h).
DONE, BAD_ARGUMENTS, SOURCE_UNREADABLE, TARGET_UNWRITABLE = range(4)


def program(tool):
    if CONFIG["native"]:
        return Lit(tool)
    return Hole("<program path>", lambda b: b != b"" and b"\r" not in b and b"\n" not in b)


class ToolCase(ScratchCase):
    tool = None

    def run_tool(self, args, stdin=None, prefix=None):
        # argv[0] as a user would type it, so the usage text is stable.
        return run_program(CONFIG["exe"][self.tool], args, self.dir, stdin=stdin,
                           prefix=prefix, argv0=self.tool)

    def as_nobody(self, args, **kw):
        return self.run_tool(args, prefix=NOBODY, **kw)

    def with_file_limit(self, blocks, args, **kw):
        # The write runs into RLIMIT_FSIZE with SIGXFSZ ignored: a short write,
        # then EFBIG.
        script = 'trap "" XFSZ; ulimit -f %d; exec "$0" "$@"' % blocks
        return self.run_tool(args, prefix=["bash", "-c", script], **kw)

    def check(self, got, rc, *expected):
        self.check_output(got, rc, *expected)

    def usage(self, count):
        return pieces(USAGE_HEAD[self.tool] % count, program(self.tool), USAGE_TAIL[self.tool])


# The name of the source's offset in each tool's messages.
OFFSET_NAME = {"splyce": "Source", "carvex": "Start"}

USAGE_HEAD = {
    "splyce": b"Insert source file into target file starting at an TargetOffset.\r\n"
              b"Enter 0 for count to insert entire file, non-zero for partial file contents.\r\n"
              b"Invalid number of parameters : %d\r\nUsage:\r\n",
    "carvex": b"Extract partial file contents into a new file.\r\n"
              b"Enter 0 for ByteCount to extract remainder of file relative to StartOffset\r\n"
              b"or non-zero (1 to 0xFFFFFFFF) for general partial file contents.\r\n"
              b"Invalid number of parameters : %d\r\nUsage:\r\n",
    "mensor": b"Finds the first file by its size and prints its name..\r\n"
              b"Invalid number of parameters : %d\r\nUsage:\r\n",
}
USAGE_TAIL = {
    "splyce": b" <TargetFile> <SourceFile> <TargetOffset> <SourceOffset> <ByteCount>\r\n"
              b"\nNote: Offsets can also be specifed in hex by prefixing with 0x\r\n"
              b"Exit codes: 0 done, 1 bad arguments, 2 the source can't be read,\r\n"
              b"3 the target can't be written\r\n",
    "carvex": b" <SourceFile> <StartOffset> <ByteCount> [Optional New Filename]\r\n"
              b"\r\nNote: Offsets can also be specifed in hex by prefixing with 0x\r\n"
              b"Exit codes: 0 done, 1 bad arguments, 2 the source can't be read,\r\n"
              b"3 the new file can't be written\r\n",
    "mensor": b" <wildcard> <size> [/s] | [/set=<variable>]\r\n"
              b"\r\nNotes: Size can also be specifed in hex by prefixing with 0x.\r\n"
              b"E.g. Mensor *.bin 6000\r\n"
              b"Add /s to the end of the command line to hide messages.\r\n"
              b"Exit codes: 0 found or not found, 1 bad arguments, "
              b"2 the folder can't be searched.",
}

SOURCE = bytes((i * 7 + i // 256) & 0xFF for i in range(5000))


def splyce_result(source, target, soff, toff, count):
    return ("Source File: %s\r\nTarget File: %s\r\nSource Offset: 0x%08X\r\n"
            "Target Offset: 0x%08X\r\n"
            "Result: Copied %d bytes from source file offset into target file offset!\r\n\n"
            % (source, target, soff, toff, count))


# Source ranges that leave the 5000-byte source: (SourceOffset, ByteCount, message).
PAST_END = [
    ("4990", "11", "0x0000137E + ByteCount 11 reaches past the end of \"src.bin\" (5000 bytes)"),
    ("0", "5001", "0x00000000 + ByteCount 5001 reaches past the end of \"src.bin\" (5000 bytes)"),
    ("5000", "0", "0x00001388 is not inside \"src.bin\" (5000 bytes)"),
    ("6000", "0", "0x00001770 is not inside \"src.bin\" (5000 bytes)"),
    # 32-bit sum wraps to 1
    ("0xFFFFFFFF", "2",
     "0xFFFFFFFF + ByteCount 2 reaches past the end of \"src.bin\" (5000 bytes)"),
]


# Numbers a 32-bit value can't hold whole, or with more than digits: (text,
# the reason shown). Their low bits or leading digits would name another place.
TOO_LARGE = ": it is more than 32 bits (0xFFFFFFFF at most)"
TRAILING = ": it holds more than a number"
REFUSED_NUMBERS = [
    ("4294967297", TOO_LARGE),
    ("4294967296", TOO_LARGE),
    ("0x100000010", TOO_LARGE),
    ("4,294,967,297", TOO_LARGE),
    ("12xyz", TRAILING),
    ("0x10 ", TRAILING),
    ("1Fz", TRAILING),
    ("0x", ""),
]


class SplyceTest(ToolCase):
    tool = "splyce"

    def test_usage_counts_the_program(self):
        for args, count in [([], 1), (["t.bin", "src.bin", "0", "0"], 5)]:
            with self.subTest(args=args):
                self.check(self.run_tool(args), 1, BANNER["splyce"], self.usage(count))
                self.assertFalse(os.path.exists(self.path("t.bin")))

    def test_argument_errors_end_at_once(self):
        # Checked before the source is opened, in argument order.
        cases = [
            (["xyz", "0", "0"], "TargetOffset xyz"),
            (["0", "q", "0"], "SourceOffset q"),
            (["0x0", "0", ","], "ByteCount ,"),
            (["zz", "qq", "0"], "TargetOffset zz"),
        ]
        for nums, what in cases:
            with self.subTest(nums=nums):
                got = self.run_tool(["t.bin", "missing.bin"] + nums, stdin=b"\n")
                self.check(got, 1, BANNER["splyce"], "Problem understanding %s.\r\n" % what)
                self.assertFalse(os.path.exists(self.path("t.bin")))

    def test_numbers_beyond_32_bits_or_with_trailing_text_are_refused(self):
        self.put("src.bin", SOURCE)
        self.put("t.bin", b"target")
        for position, name in enumerate(["TargetOffset", "SourceOffset", "ByteCount"]):
            for text, why in REFUSED_NUMBERS:
                with self.subTest(name=name, text=text):
                    nums = ["0", "0", "4"]
                    nums[position] = text
                    got = self.run_tool(["t.bin", "src.bin"] + nums, stdin=b"\n")
                    self.check(got, 1, BANNER["splyce"],
                               "Problem understanding %s %s%s.\r\n" % (name, text, why))
                    self.assertEqual(self.get("t.bin"), b"target")
        # The largest 32-bit value still is one.
        got = self.run_tool(["t.bin", "src.bin", "0", "0xFFFFFFFF", "0"], stdin=b"\n")
        self.check(got, 1, BANNER["splyce"],
                   err("Error: SourceOffset 0xFFFFFFFF is not inside \"src.bin\" (5000 bytes)"),
                   PAUSE)

    def test_copies_into_the_target(self):
        self.put("src.bin", SOURCE)
        fill = b"\xEE" * 10000
        # (target before, TargetOffset, SourceOffset, ByteCount, numbers as printed)
        cases = [
            (None, "0", "0", "0", (0, 0, 5000)),
            (fill, "0x10", "1F", "1,000", (16, 31, 1000)),
            (fill[:100], "200", "4000", "0", (200, 4000, 1000)),
            (None, "300", "0", "ABC", (300, 0, 0xABC)),
            (fill, "0", "4999", "0", (0, 4999, 1)),
        ]
        for before, toff, soff, count, (t, s, n) in cases:
            with self.subTest(toff=toff, soff=soff, count=count):
                if before is None:
                    if os.path.exists(self.path("t.bin")):
                        os.unlink(self.path("t.bin"))
                else:
                    self.put("t.bin", before)
                got = self.run_tool(["t.bin", "src.bin", toff, soff, count, "ignored"])
                self.check(got, 0, BANNER["splyce"], splyce_result("src.bin", "t.bin", s, t, n))
                old = bytearray(before or b"")
                want = old + bytes(max(0, t + n - len(old)))
                want[t:t + n] = SOURCE[s:s + n]
                self.assertEqual(self.get("t.bin"), bytes(want))

    def test_offset_limits_of_the_target(self):
        self.put("src.bin", SOURCE)
        got = self.run_tool(["t.bin", "src.bin", "0x7FFFFFFF", "0", "1"])
        self.check(got, 0, BANNER["splyce"], splyce_result("src.bin", "t.bin", 0, 0x7FFFFFFF, 1))
        self.assertEqual(os.path.getsize(self.path("t.bin")), 1 << 31)
        with open(self.path("t.bin"), "rb") as f:
            f.seek((1 << 31) - 1)
            self.assertEqual(f.read(), SOURCE[:1])

        # 2^31 and more can't be reached by the 32-bit move: refused, nothing written.
        self.put("t.bin", b"keep")
        got = self.run_tool(["t.bin", "src.bin", "0x80000000", "0", "0"], stdin=b"\n")
        self.check(got, TARGET_UNWRITABLE, BANNER["splyce"],
                   err("Error: Can't update \"t.bin\" at offset 0x80000000: offsets of 2 GB "
                       "or more are not supported"), PAUSE)
        self.assertEqual(self.get("t.bin"), b"keep")

    def test_source_failures(self):
        os.mkdir(self.path("folder"))
        self.put("empty.bin", b"")
        self.sparse("huge.bin", GIB4 + 5000)
        cases = [
            ("missing.bin", SOURCE_UNREADABLE,
             err("Error: Can't open \"missing.bin\" for mapping", 2)),
            ("folder", SOURCE_UNREADABLE, err("Error: Can't open \"folder\" for mapping", 21)),
            ("empty.bin", BAD_ARGUMENTS,
             err("Error: %sOffset 0x00000000 is not inside \"empty.bin\" (0 bytes)"
                 % OFFSET_NAME[self.tool])),
            ("huge.bin", SOURCE_UNREADABLE,
             err("Error: \"huge.bin\" is 4 GB or larger and can't be mapped")),
        ]
        for source, rc, message in cases:
            for stdin in (b"\n", None):  # Enter pressed, or no input at all
                with self.subTest(source=source, stdin=stdin):
                    got = self.run_tool(["t.bin", source, "0", "0", "0"], stdin=stdin)
                    self.check(got, rc, BANNER["splyce"], message, PAUSE)
                    self.assertFalse(os.path.exists(self.path("t.bin")))

    def test_source_range_must_lie_inside_the_source(self):
        self.put("src.bin", SOURCE)
        self.put("t.bin", b"target")
        for soff, count, message in PAST_END:
            with self.subTest(soff=soff, count=count):
                got = self.run_tool(["t.bin", "src.bin", "0", soff, count], stdin=b"\n")
                self.check(got, 1, BANNER["splyce"], err("Error: SourceOffset " + message), PAUSE)
                self.assertEqual(self.get("t.bin"), b"target")

    def test_overlapping_ranges_of_one_file_are_refused(self):
        # Disjoint ranges of one file are fine; overlapping ones would read
        # bytes the write already replaced.
        self.put("f.bin", SOURCE)
        got = self.run_tool(["f.bin", "f.bin", "4000", "0", "1000"])
        self.check(got, 0, BANNER["splyce"], splyce_result("f.bin", "f.bin", 0, 4000, 1000))
        self.assertEqual(self.get("f.bin"), SOURCE[:4000] + SOURCE[:1000])
        self.put("f.bin", SOURCE)
        os.link(self.path("f.bin"), self.path("alias.bin"))
        for target, toff, soff, count in [("f.bin", "10", "0", "0"), ("alias.bin", "0", "10", "100")]:
            with self.subTest(target=target, toff=toff):
                got = self.run_tool([target, "f.bin", toff, soff, count], stdin=b"\n")
                self.check(got, 1, BANNER["splyce"],
                           err("Error: Source and target are the same file and the ranges overlap"),
                           PAUSE)
                self.assertEqual(self.get("f.bin"), SOURCE)

    def test_target_is_a_folder(self):
        self.put("src.bin", SOURCE)
        os.mkdir(self.path("t.bin"))
        got = self.run_tool(["t.bin", "src.bin", "0", "0", "0"], stdin=b"\n")
        self.check(got, TARGET_UNWRITABLE, BANNER["splyce"],
                   err("Error: Can't open \"t.bin\" for updating", 21), PAUSE)

    @native
    def test_target_refused_to_an_unprivileged_user(self):
        self.put("src.bin", SOURCE)
        self.put("t.bin", b"secret")
        os.chmod(self.path("t.bin"), 0o600)
        os.mkdir(self.path("ro"))
        os.chmod(self.path("ro"), 0o555)
        for target in ("t.bin", "ro/new.bin"):
            with self.subTest(target=target):
                got = self.as_nobody([target, "src.bin", "0", "0", "0"], stdin=b"\n")
                self.check(got, TARGET_UNWRITABLE, BANNER["splyce"],
                           err("Error: Can't open \"%s\" for updating" % target, 13), PAUSE)
        self.assertEqual(self.get("t.bin"), b"secret")
        self.assertEqual(os.listdir(self.path("ro")), [])

    def test_write_failing_part_way(self):
        self.put("src.bin", SOURCE)
        got = self.with_file_limit(4, ["t.bin", "src.bin", "0", "0", "0"], stdin=b"\n")
        self.check(got, TARGET_UNWRITABLE, BANNER["splyce"],
                   err("Error: Write operation on \"t.bin\" failed", 27, runner_may_omit=True),
                   PAUSE)
        # What got written stays; nothing past the limit.
        self.assertEqual(self.get("t.bin"), SOURCE[:4096])


class CarvexTest(ToolCase):
    tool = "carvex"

    def wrote(self, n, new, source="src.bin"):
        return "Wrote %d bytes into new file '%s' from '%s'\r\n" % (n, new, source)

    def test_usage_counts_the_program(self):
        for args, count in [([], 1), (["src.bin", "0"], 3)]:
            with self.subTest(args=args):
                self.check(self.run_tool(args), 1, BANNER["carvex"], self.usage(count))

    def test_argument_errors(self):
        for nums, what in [(["xyz", "0"], "StartOffset xyz"), (["0", "g"], "ByteCount g"),
                           (["q", "q"], "StartOffset q")]:
            with self.subTest(nums=nums):
                got = self.run_tool(["missing.bin"] + nums)
                self.check(got, 1, BANNER["carvex"], "Problem understanding %s.\r\n" % what)
        self.assertEqual(os.listdir(self.dir), [])

    def test_numbers_beyond_32_bits_or_with_trailing_text_are_refused(self):
        self.put("src.bin", SOURCE)
        for position, name in enumerate(["StartOffset", "ByteCount"]):
            for text, why in REFUSED_NUMBERS:
                with self.subTest(name=name, text=text):
                    nums = ["0", "4"]
                    nums[position] = text
                    got = self.run_tool(["src.bin"] + nums + ["new.bin"])
                    self.check(got, 1, BANNER["carvex"],
                               "Problem understanding %s %s%s.\r\n" % (name, text, why))
                    self.assertEqual(sorted(os.listdir(self.dir)), ["src.bin"])

    def test_new_file_name(self):
        self.put("src.bin", SOURCE)
        cases = [
            ([], "src.bin.out"),
            (["new.bin"], "new.bin"),
            (["new2.bin", "extra"], "src.bin.out"),  # a fifth argument brings back .out
        ]
        for extra, new in cases:
            with self.subTest(extra=extra):
                got = self.run_tool(["src.bin", "0x10", "0x20"] + extra)
                self.check(got, 0, BANNER["carvex"], self.wrote(32, new))
                self.assertEqual(self.get(new), SOURCE[16:48])
                os.unlink(self.path(new))
        self.assertEqual(sorted(os.listdir(self.dir)), ["src.bin"])

    def test_ranges_and_replacing(self):
        self.put("src.bin", SOURCE)
        for start, count, (s, n) in [("0", "0", (0, 5000)), ("4999", "0", (4999, 1)),
                                     ("1,000", "C8", (1000, 200))]:
            with self.subTest(start=start, count=count):
                self.put("new.bin", b"\x55" * 9000)  # replaced whole, not overwritten
                got = self.run_tool(["src.bin", start, count, "new.bin"])
                self.check(got, 0, BANNER["carvex"], self.wrote(n, "new.bin"))
                self.assertEqual(self.get("new.bin"), SOURCE[s:s + n])

    def test_long_and_far_ranges(self):
        # Copies go piece by piece: a range over several pieces must join up,
        # and one beyond 2 GB of a big source must start at its offset.
        long = random.Random(7).randbytes(5 * 1048576 // 2 + 3)
        self.put("long.bin", long)
        got = self.run_tool(["long.bin", "1", "0", "new.bin"])
        self.check(got, 0, BANNER["carvex"], self.wrote(len(long) - 1, "new.bin", "long.bin"))
        self.assertEqual(self.get("new.bin"), long[1:])
        self.sparse("far.bin", 0xC0000000 + 6000)
        with open(self.path("far.bin"), "r+b") as f:
            f.seek(0xC0000000)
            f.write(SOURCE)
        got = self.run_tool(["far.bin", "0xC0000000", "5000", "new.bin"])
        self.check(got, 0, BANNER["carvex"], self.wrote(5000, "new.bin", "far.bin"))
        self.assertEqual(self.get("new.bin"), SOURCE)

    def test_new_file_may_not_be_the_source(self):
        self.put("src.bin", SOURCE)
        got = self.run_tool(["src.bin", "0", "0", "src.bin"])
        self.check(got, BAD_ARGUMENTS, BANNER["carvex"],
                   err("Error: The new file 'src.bin' is the source file itself"))
        self.assertEqual(self.get("src.bin"), SOURCE)

    def test_source_range_must_lie_inside_the_source(self):
        self.put("src.bin", SOURCE)
        for start, count, message in PAST_END:
            with self.subTest(start=start, count=count):
                got = self.run_tool(["src.bin", start, count, "new.bin"])
                self.check(got, BAD_ARGUMENTS, BANNER["carvex"], err("Error: StartOffset " + message))
                self.assertFalse(os.path.exists(self.path("new.bin")))

    def test_source_failures(self):
        os.mkdir(self.path("folder"))
        self.put("empty.bin", b"")
        self.sparse("huge.bin", GIB4)
        cases = [
            ("missing.bin", SOURCE_UNREADABLE,
             err("Error: Can't open \"missing.bin\" for mapping", 2)),
            ("folder", SOURCE_UNREADABLE, err("Error: Can't open \"folder\" for mapping", 21)),
            ("empty.bin", BAD_ARGUMENTS,
             err("Error: %sOffset 0x00000000 is not inside \"empty.bin\" (0 bytes)"
                 % OFFSET_NAME[self.tool])),
            ("huge.bin", SOURCE_UNREADABLE,
             err("Error: \"huge.bin\" is 4 GB or larger and can't be mapped")),
        ]
        for source, rc, message in cases:
            with self.subTest(source=source):
                got = self.run_tool([source, "0", "0", "new.bin"])
                self.check(got, rc, BANNER["carvex"], message)
                self.assertFalse(os.path.exists(self.path("new.bin")))

    def test_names_longer_than_259_are_refused(self):
        folder = "d" * 200
        os.mkdir(self.path(folder))
        self.put(folder + "/" + "s" * 55, SOURCE)  # 256 characters, 260 with .out
        refused = err("Error: The new file name has 260 characters, more than the 259 allowed")
        for args in ([folder + "/" + "s" * 55, "0", "0"],
                     ["src.bin", "0", "0", folder + "/" + "n" * 59]):
            with self.subTest(args=args):
                self.check(self.run_tool(args), BAD_ARGUMENTS, BANNER["carvex"], refused)
        self.assertEqual(os.listdir(self.path(folder)), ["s" * 55])

    @native
    def test_name_of_259_characters_is_written(self):
        folder = "d" * 200
        os.mkdir(self.path(folder))
        self.put("src.bin", SOURCE)
        new = folder + "/" + "n" * 58
        self.check(self.run_tool(["src.bin", "0", "10", new]), 0, BANNER["carvex"],
                   self.wrote(10, new))
        self.assertEqual(self.get(new), SOURCE[:10])

    def test_new_file_is_a_folder(self):
        self.put("src.bin", SOURCE)
        os.mkdir(self.path("out"))
        self.check(self.run_tool(["src.bin", "0", "0", "out"]), TARGET_UNWRITABLE, BANNER["carvex"],
                   err("Error: Can't create \"out\" for writing", 21))

    @native
    def test_folder_refused_to_an_unprivileged_user(self):
        self.put("src.bin", SOURCE)
        os.mkdir(self.path("ro"))
        os.chmod(self.path("ro"), 0o555)
        got = self.as_nobody(["src.bin", "0", "0", "ro/new.bin"])
        self.check(got, TARGET_UNWRITABLE, BANNER["carvex"],
                   err("Error: Can't create \"ro/new.bin\" for writing", 13))
        self.assertEqual(os.listdir(self.path("ro")), [])

    def test_write_failing_part_way(self):
        self.put("src.bin", SOURCE)
        got = self.with_file_limit(4, ["src.bin", "0", "0", "new.bin"])
        self.check(got, TARGET_UNWRITABLE, BANNER["carvex"],
                   err("Error: Write operation on \"new.bin\" failed", 27, runner_may_omit=True))
        self.assertEqual(self.get("new.bin"), SOURCE[:4096])


class MensorTest(ToolCase):
    tool = "mensor"

    def setUp(self):
        super().setUp()
        os.makedirs(self.path("files/sub"))
        os.makedirs(self.path("files/setup"))
        self.put("files/a.bin", b"a" * 6000)
        self.put("files/b.dat", b"b" * 6000)
        self.put("files/c.bin", b"c" * 100)
        self.put("files/setup/x.bin", b"x" * 6000)

    def test_usage(self):
        for args, count in [([], 0), (["files/*.bin"], 1)]:
            with self.subTest(args=args):
                self.check(self.run_tool(args), 1, BANNER["mensor"], self.usage(count))

    def test_size_errors(self):
        sizes = [("0", ""), ("0x0", ""), ("xyz", ""), (",", "")] + REFUSED_NUMBERS
        for size, why in sizes:
            for quiet in ([], ["/s"]):
                with self.subTest(size=size, quiet=quiet):
                    got = self.run_tool(["files/*.bin", size] + quiet)
                    self.check(got, 1, b"" if quiet else BANNER["mensor"],
                               "Problem understanding size %s%s.\r\n" % (size, why))

    def test_sizes_in_every_notation(self):
        for size in ["6000", "6,000", "0x1770"]:
            with self.subTest(size=size):
                self.check(self.run_tool(["files/*.bin", size]), 0, BANNER["mensor"], "a.bin")

    def test_switches(self):
        cases = [
            (["/s"], b"a.bin"),
            (["/set=FILE"], b'SET "FILE="a.bin""\r\n'),
            (["/S"], BANNER["mensor"] + b"a.bin"),  # case-sensitive
            (["/sEt=X"], b"a.bin"),  # quiet, but no SET line
        ]
        for switch, out in cases:
            with self.subTest(switch=switch):
                self.check(self.run_tool(["files/*.bin", "6000"] + switch), 0, out)

    # Variable names that could end the SET line's quoting, expand, or be
    # read as a batch parameter: refused before the search, nothing on the
    # output (a batch file being written), the reason on the error stream.
    REFUSED_VARIABLES = ['A" & calc & rem "', 'A"', "A&calc", "%PATH%", "!X!", "A^B", "A B",
                         "A=B", "A|B", "A<B>C", "A(1)", "1A", "9", "", "caf\u00e9"]
    PLAIN_VARIABLES = ["FOUND", "f", "_x.y$#@-9", "A1"]

    def test_variable_name_must_be_plain(self):
        for variable in self.REFUSED_VARIABLES:
            for switch in ("/set=" + variable,) + (("/set",) if variable == "" else ()):
                with self.subTest(switch=switch):
                    rc, out, errout = self.run_tool(["files/*.bin", "6000", switch])
                    self.assertEqual((rc, out), (BAD_ARGUMENTS, b""))
                    self.assertIn(b"after /set= is refused: a name of letters, digits and "
                                  b"_ . $ # @ - (not first a digit) is needed.\r\n", errout)
                    if CONFIG["native"] and " " not in variable:
                        self.assertEqual(errout[:22 + len(variable.encode())],
                                         b'The variable name "' + variable.encode() + b'" a')
        for variable in self.PLAIN_VARIABLES:
            with self.subTest(variable=variable):
                self.check(self.run_tool(["files/*.bin", "6000", "/set=" + variable]), DONE,
                           'SET "%s="a.bin""\r\n' % variable)

    @native  # names Windows can't hold
    def test_refused_variable_shown_without_control_bytes(self):
        # Its control bytes make the argument one in quotes: the closing one
        # is in the text too.
        rc, out, errout = self.run_tool(["files/*.bin", "6000", "/set=A\x1b]0;x\x07"])
        self.assertEqual((rc, out), (BAD_ARGUMENTS, b""))
        self.assertTrue(errout.startswith(b'The variable name "A ]0;x "" after'), errout)

    def test_set_line_from_cmd_with_redirection(self):
        # cmd passes the blank before ">" on the command line: it is no part
        # of the name.
        if CONFIG["native"]:
            self.skipTest("needs cmd (the Windows build under its runner)")
        exe = "Z:" + CONFIG["exe"]["mensor"].replace("/", "\\")
        with open(self.path("run.bat"), "wb") as f:
            f.write(b'"%s" files\\*.bin 6000 /set=FOUND > out.txt\r\n' % exe.encode())
        run_program("cmd", ["/c", "run.bat"], self.dir)
        self.assertEqual(self.get("out.txt"), b'SET "FOUND="a.bin""\r\n')

    # (file name, the SET line): each character cmd would act on outside
    # quotes gets a caret, a percent sign is doubled.
    SET_NAMES = [
        ("a&calc.bin", b'SET "FOUND="a^&calc.bin""\r\n'),
        ("100%.bin", b'SET "FOUND="100%%.bin""\r\n'),
        ("%PATH%.bin", b'SET "FOUND="%%PATH%%.bin""\r\n'),
        ("x^y (1).bin", b'SET "FOUND="x^^y (1).bin""\r\n'),
        ("a & md pwned.bin", b'SET "FOUND="a ^& md pwned.bin""\r\n'),
        ("!;,=.bin", b'SET "FOUND="!;,=.bin""\r\n'),
    ]
    # Names Windows can't hold.
    SET_NAMES_LINUX = [
        ("a|b<c>d.bin", b'SET "FOUND="a^|b^<c^>d.bin""\r\n'),
    ]

    def found_alone(self, case, name):
        """A folder of its own for `case` holding one 6000-byte file `name`;
        returns the wildcard that finds it."""
        os.makedirs(self.path("case%d/one" % case))
        self.put("case%d/one/%s" % (case, name), b"n" * 6000)
        return "case%d/one/*" % case

    def test_set_line_escapes_what_cmd_would_act_on(self):
        names = self.SET_NAMES + (self.SET_NAMES_LINUX if CONFIG["native"] else [])
        for case, (name, line) in enumerate(names):
            with self.subTest(name=name):
                wildcard = self.found_alone(case, name)
                self.check(self.run_tool([wildcard, "6000", "/set=FOUND"]), 0, line)

    @native  # names Windows can't hold
    def test_set_line_refuses_names_it_cannot_hold(self):
        # A quote would end the quoting, a line break start a second command.
        cases = [('q"x.bin', 'q"x.bin'), ("new\nline.bin", "new line.bin"),
                 ("cr\r\x1b[2J.bin", "cr  [2J.bin")]
        for case, (name, shown) in enumerate(cases):
            with self.subTest(name=name):
                wildcard = self.found_alone(case, name)
                got = self.run_tool([wildcard, "6000", "/set=FOUND"])
                self.check(got, 1, 'The name of the file found, "%s", can\'t stand in a SET '
                                   'line.\r\n' % shown)
                # Without /set= the name is found and printed as before.
                self.check(self.run_tool([wildcard, "6000", "/s"]), 0, name)

    def test_set_line_read_back_by_cmd(self):
        if CONFIG["native"]:
            self.skipTest("needs cmd (the Windows build under its runner)")
        for case, (name, _) in enumerate(self.SET_NAMES):
            with self.subTest(name=name):
                self.found_alone(case, name)
                folder = self.path("case%d" % case)
                rc, out, _ = run_program(CONFIG["exe"]["mensor"], ["one/*", "6000", "/set=FOUND"],
                                         folder)
                self.assertEqual(rc, 0)
                # Not set.bat: cmd would take "set.bat" for its SET command.
                with open(os.path.join(folder, "found.bat"), "wb") as f:
                    f.write(out + b"set FOUND>got.txt\r\n")
                run_program("cmd", ["/c", "found.bat"], folder)
                with open(os.path.join(folder, "got.txt"), "rb") as f:
                    # SET keeps the quotes around the name, as it always did.
                    self.assertEqual(f.read(), b'FOUND="%s"\r\n' % name.encode())
                self.assertEqual(sorted(os.listdir(folder)), ["found.bat", "got.txt", "one"])

    def test_paths_holding_slash_s_are_no_switch(self):
        for extra, out in [([], BANNER["mensor"] + b"x.bin"), (["/s"], b"x.bin")]:
            with self.subTest(extra=extra):
                got = self.run_tool(["files/setup/*.bin", "6000"] + extra)
                self.check(got, 0, out)

    def test_nothing_found(self):
        # No file of that size; a folder never matches, whatever size it reports.
        dir_size = os.stat(self.path("files/sub")).st_size or 4096
        for size in ["7", str(dir_size)]:
            for quiet, out in [([], BANNER["mensor"]), (["/s"], b"")]:
                with self.subTest(size=size, quiet=quiet):
                    self.check(self.run_tool(["files/s*", size] + quiet), 0, out)

    def test_search_that_cannot_start(self):
        # A folder that can't be searched is told from one where nothing matched.
        self.check(self.run_tool(["nodir/*.bin", "6000"]), SOURCE_UNREADABLE, BANNER["mensor"],
                   err("Error: 'nodir/*.bin'", 2))
        self.check(self.run_tool(["nodir/*.bin", "6000", "/s"]), SOURCE_UNREADABLE, b"")
        self.check(self.run_tool(["files/*.none", "6000"]), DONE, BANNER["mensor"],
                   err("Error: 'files/*.none'", 2))
        self.check(self.run_tool(["files/*.none", "6000", "/s"]), DONE, b"")

    @native
    def test_folder_refused_to_an_unprivileged_user(self):
        os.chmod(self.path("files"), 0o711)  # entered, not read
        got = self.as_nobody(["files/*.bin", "6000"])
        self.check(got, SOURCE_UNREADABLE, BANNER["mensor"], err("Error: 'files/*.bin'", 13))

    def test_sizes_compare_on_their_low_32_bits(self):
        os.mkdir(self.path("big"))
        self.sparse("big/huge.iso", GIB4 + 6000)
        self.check(self.run_tool(["big/*", "6000", "/s"]), 0, b"huge.iso")
        # A size of 33 bits is no number: it is refused, not cut to 6000.
        self.check(self.run_tool(["big/*", str(GIB4 + 6000), "/s"]), 1,
                   "Problem understanding size %d%s.\r\n" % (GIB4 + 6000, TOO_LARGE))

    def test_variable_text_limit(self):
        longest = "V" * 754
        got = self.run_tool(["files/*.bin", "6000", "/set=" + longest])
        self.check(got, 0, 'SET "%s="a.bin""\r\n' % longest)
        got = self.run_tool(["files/*.bin", "6000", "/set=" + longest + "W"])
        self.check(got, 1, b"The variable text is longer than 754 characters.\r\n")


class SourceKindTest(ToolCase):
    """A pipe or a device as the source of Splyce or Carvex: refused at once
    (a pipe without a writer would hold the read forever), nothing written."""

    def test_pipes_and_devices_refused_at_once(self):
        if CONFIG["native"]:
            os.mkfifo(self.path("pipe.bin"))
            os.symlink("pipe.bin", self.path("link.bin"))
            sources = ["pipe.bin", "link.bin", "/dev/null", "/dev/zero"]
        else:  # no pipes in the file system there; devices by name
            sources = ["NUL"]
        for source in sources:
            message = err("Error: \"%s\" is a pipe or a device, not a file, and can't be read"
                          % source)
            with self.subTest(tool="splyce", source=source):
                self.tool = "splyce"
                got = self.run_tool(["t.bin", source, "0", "0", "0"], stdin=b"\n")
                self.check(got, SOURCE_UNREADABLE, BANNER["splyce"], message, PAUSE)
            with self.subTest(tool="carvex", source=source):
                self.tool = "carvex"
                got = self.run_tool([source, "0", "0", "new.bin"])
                self.check(got, SOURCE_UNREADABLE, BANNER["carvex"], message)
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["link.bin", "pipe.bin"] if CONFIG["native"] else [])


class ExitCodeTest(ToolCase):
    """Each exit code of each tool, as a batch file sees it."""

    def test_exit_codes(self):
        self.put("src.bin", SOURCE)
        os.mkdir(self.path("folder"))
        os.mkdir(self.path("files"))
        self.put("files/a.bin", b"a" * 6000)
        cases = [
            ("splyce", ["t.bin", "src.bin", "0", "0", "0"], DONE),
            ("splyce", ["t.bin", "src.bin", "0", "0"], BAD_ARGUMENTS),
            ("splyce", ["t.bin", "src.bin", "0", "x", "0"], BAD_ARGUMENTS),
            ("splyce", ["t.bin", "src.bin", "0", "4999", "2"], BAD_ARGUMENTS),
            ("splyce", ["src.bin", "src.bin", "1", "0", "2"], BAD_ARGUMENTS),
            ("splyce", ["t.bin", "missing.bin", "0", "0", "0"], SOURCE_UNREADABLE),
            ("splyce", ["folder", "src.bin", "0", "0", "0"], TARGET_UNWRITABLE),
            ("splyce", ["t.bin", "src.bin", "0x80000000", "0", "0"], TARGET_UNWRITABLE),
            ("carvex", ["src.bin", "0", "0", "new.bin"], DONE),
            ("carvex", ["src.bin", "0"], BAD_ARGUMENTS),
            ("carvex", ["src.bin", "5000", "0", "new.bin"], BAD_ARGUMENTS),
            ("carvex", ["src.bin", "0", "0", "src.bin"], BAD_ARGUMENTS),
            ("carvex", ["missing.bin", "0", "0", "new.bin"], SOURCE_UNREADABLE),
            ("carvex", ["src.bin", "0", "0", "folder"], TARGET_UNWRITABLE),
            ("mensor", ["files/*.bin", "6000", "/s"], DONE),
            ("mensor", ["files/*.bin", "7", "/s"], DONE),
            ("mensor", ["files/*.iso", "6000", "/s"], DONE),
            ("mensor", ["files/*.bin"], BAD_ARGUMENTS),
            ("mensor", ["files/*.bin", "6000", "/set=A&B"], BAD_ARGUMENTS),
            ("mensor", ["nodir/*.bin", "6000", "/s"], SOURCE_UNREADABLE),
        ]
        for tool, args, rc in cases:
            with self.subTest(tool=tool, args=args):
                self.tool = tool
                self.assertEqual(self.run_tool(args, stdin=b"\n")[0], rc)


def setup(args):
    for tool in ("splyce", "carvex", "mensor"):
        CONFIG["exe"][tool] = find_exe(args.bin_dir, tool, (tool, os.path.join("tools", tool)))


if __name__ == "__main__":
    run_suite(__doc__.splitlines()[0], setup)
