#!/usr/bin/env python3
"""End-to-end cases of MACD, the decoder Quillon drops into APE image folders.

.ape files are made with our encoder (ape_encode_file of the native build),
then MACD runs in their folder as a user would: every file
decoded to the WAV file it came from, damaged and unfinished files reported
and kept, the .ape files deleted only on a yes and only when decoded.

    test_macd.py --bin-dir BUILD                    # native build
    test_macd.py --bin-dir BUILD-WIN --runner wine --encoder LINUX-BUILD/tests/e2e/ape_encode_file
"""

import math
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import CONFIG, ScratchCase, find_exe, main, native, run_program  # noqa: E402

BANNER = (b"MACD - Monkey's Audio decoder of the Quillon suite\r\n"
          b"Decodes .ape files (file version 3.99, CD audio) to .wav files.\r\n\r\n")
PROG = {}


def pcm(seconds, tone):
    out = bytearray()
    for i in range(int(44100 * seconds)):
        t = i / 44100.0
        left = int(9000 * math.sin(2 * math.pi * tone * t) + 300 * math.sin(i * 0.37))
        right = int(7000 * math.sin(2 * math.pi * tone * 1.5 * t))
        out += struct.pack("<hh", left, right)
    return bytes(out)


def wav(audio):
    return (b"RIFF" + struct.pack("<I", len(audio) + 36) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 2, 44100, 176400, 4, 16) +
            b"data" + struct.pack("<I", len(audio)) + audio)


def encode(path, audio, level=2000, finish=True):
    with open(path + ".pcm", "wb") as f:
        f.write(audio)
    subprocess.run([PROG["encoder"], str(level), path + ".pcm", path] + ([] if finish else ["unfinished"]),
                   check=True)
    os.remove(path + ".pcm")


class Macd(ScratchCase):
    def run_macd(self, args=(), answer=b""):
        return run_program(PROG["macd"], list(args), self.dir, stdin=answer)

    def make(self, name, seconds=1.5, tone=440, **kw):
        audio = pcm(seconds, tone)
        encode(self.path(name), audio, **kw)
        return audio

    def test_folder_decoded_damage_reported_only_decoded_files_deleted(self):
        first = self.make("01 Intro.ape", tone=330, level=5000)
        second = self.make("02 Theme.ape", tone=550, level=1000)
        self.make("03 Broken.ape", tone=660)
        broken = bytearray(self.get("03 Broken.ape"))
        first_frame = struct.unpack_from("<I", broken, 52 + 24)[0]
        broken[first_frame] ^= 0x10  # a bit of the frame's CRC
        self.put("03 Broken.ape", bytes(broken))
        self.make("04 Unfinished.ape", seconds=3.5, finish=False)

        got = self.run_macd(answer=b"y")
        self.check_output(
            got, 1, BANNER,
            b'Decoding "01 Intro.ape" to "01 Intro.wav"... OK (%d bytes)\r\n' % (len(first) + 44),
            b'Decoding "02 Theme.ape" to "02 Theme.wav"... OK (%d bytes)\r\n' % (len(second) + 44),
            b'Decoding "03 Broken.ape" to "03 Broken.wav"... \r\n'
            b'Error: "03 Broken.ape" is damaged: CRC error in frame 1\r\n',
            b'Decoding "04 Unfinished.ape" to "04 Unfinished.wav"... \r\n'
            b'Error: "04 Unfinished.ape" is incomplete: its encoding never finished\r\n',
            b"\r\n2 of 4 files decoded.\r\n",
            b"Delete the 2 .ape files that were decoded? (Y/N) y\r\n",
            b'Deleted "01 Intro.ape"\r\nDeleted "02 Theme.ape"\r\n')
        self.assertEqual(self.get("01 Intro.wav"), wav(first))
        self.assertEqual(self.get("02 Theme.wav"), wav(second))
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["01 Intro.wav", "02 Theme.wav", "03 Broken.ape", "04 Unfinished.ape"])

    def test_no_keeps_the_ape_files(self):
        audio = self.make("track.ape")
        got = self.run_macd(answer=b"n")
        self.check_output(
            got, 0, BANNER,
            b'Decoding "track.ape" to "track.wav"... OK (%d bytes)\r\n' % (len(audio) + 44),
            b"\r\n1 of 1 files decoded.\r\n",
            b"Delete the 1 .ape files that were decoded? (Y/N) n\r\n")
        self.assertEqual(sorted(os.listdir(self.dir)), ["track.ape", "track.wav"])
        self.assertEqual(self.get("track.wav"), wav(audio))

    def test_one_file_named_on_the_command_line(self):
        audio = self.make("One.APE", level=3000)
        self.make("other.ape")
        got = self.run_macd(["One.APE"])  # end of input answers no
        self.check_output(
            got, 0, BANNER,
            b'Decoding "One.APE" to "One.wav"... OK (%d bytes)\r\n' % (len(audio) + 44),
            b"\r\n1 of 1 files decoded.\r\n",
            b"Delete the 1 .ape files that were decoded? (Y/N) \r\n")
        self.assertEqual(sorted(os.listdir(self.dir)), ["One.APE", "One.wav", "other.ape"])

    def test_hostile_header_reported_next_file_still_decoded(self):
        # Frame data sizes whose sums with the other parts wrap past 2^64 or
        # simply claim more than the file holds: refused before anything is
        # allocated or written, and the folder's next file is decoded.
        self.make("01 Hostile.ape")
        good = bytes(self.get("01 Hostile.ape"))
        seek_table, wav_header = struct.unpack_from("<II", good, 16)
        first_frame = 52 + 24 + seek_table + wav_header
        cases = [
            ("sum with the tail wraps", 2**64 - 100 - first_frame, 200),
            ("sum with the start wraps", 2**64 - first_frame + 10, 0),
            ("more than the file", len(good), 0),
        ]
        for what, frame_data, tail in cases:
            with self.subTest(what):
                hostile = bytearray(good)
                struct.pack_into("<QI", hostile, 24, frame_data, tail)
                self.put("01 Hostile.ape", bytes(hostile))
                audio = self.make("02 Fine.ape", tone=500)
                got = self.run_macd(answer=b"n")
                self.check_output(
                    got, 1, BANNER,
                    b'Decoding "01 Hostile.ape" to "01 Hostile.wav"... \r\n'
                    b'Error: "01 Hostile.ape" is truncated: it is shorter than its header says\r\n',
                    b'Decoding "02 Fine.ape" to "02 Fine.wav"... OK (%d bytes)\r\n' % (len(audio) + 44),
                    b"\r\n1 of 2 files decoded.\r\n",
                    b"Delete the 1 .ape files that were decoded? (Y/N) n\r\n")
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["01 Hostile.ape", "02 Fine.ape", "02 Fine.wav"])
                self.assertEqual(self.get("01 Hostile.ape"), bytes(hostile))
                self.assertEqual(self.get("02 Fine.wav"), wav(audio))
                os.remove(self.path("02 Fine.wav"))

    def test_output_that_is_the_input_through_a_link(self):
        # Opening the .wav for writing would empty the .ape it leads to.
        audio = self.make("track.ape")
        kept = self.get("track.ape")
        for kind, link in (("symbolic link", os.symlink), ("hard link", os.link)):
            with self.subTest(kind):
                # Each kind from a fresh pair, whatever a failed one left.
                if os.path.lexists(self.path("track.wav")):
                    os.remove(self.path("track.wav"))
                self.put("track.ape", kept)
                link("track.ape" if link is os.symlink else self.path("track.ape"),
                     self.path("track.wav"))
                got = self.run_macd(answer=b"y")
                self.check_output(
                    got, 1, BANNER,
                    b'Decoding "track.ape" to "track.wav"... \r\n'
                    b'Error: Can\'t write "track.wav": it is "track.ape" itself\r\n',
                    b"\r\n0 of 1 files decoded.\r\n")
                self.assertEqual(self.get("track.ape"), kept)
                self.assertEqual(os.path.islink(self.path("track.wav")), link is os.symlink)
        # Without the link the same file decodes.
        if os.path.lexists(self.path("track.wav")):
            os.remove(self.path("track.wav"))
        self.put("track.ape", kept)
        got = self.run_macd(answer=b"n")
        self.assertEqual(got[0], 0)
        self.assertEqual(self.get("track.wav"), wav(audio))

    def test_unfinished_before_its_first_frame(self):
        # A rip aborted early leaves only the blank header (and the samples
        # the encoder held back): still "incomplete", not another kind.
        for seconds in (0, 1.0):
            with self.subTest(seconds=seconds):
                self.make("Early.ape", seconds=seconds, finish=False)
                got = self.run_macd(answer=b"y")
                self.check_output(
                    got, 1, BANNER,
                    b'Decoding "Early.ape" to "Early.wav"... \r\n'
                    b'Error: "Early.ape" is incomplete: its encoding never finished\r\n',
                    b"\r\n0 of 1 files decoded.\r\n")
                self.assertEqual(os.listdir(self.dir), ["Early.ape"])

    def damaged_in_frame_2(self, name):
        self.make(name, seconds=4)  # three frames
        data = bytearray(self.get(name))
        second_frame = struct.unpack_from("<I", data, 52 + 24 + 4)[0]
        data[second_frame] ^= 0x10  # a bit of the frame's CRC
        self.put(name, bytes(data))

    def test_failed_decode_leaves_the_existing_wav_as_it_was(self):
        # The .wav is written under another name and takes its place only
        # when whole: a damaged .ape, found early or late, leaves a good .wav
        # from an earlier run and no file of its own.
        good = wav(pcm(1.0, 220))
        cases = [
            ("damaged in frame 2", lambda: self.damaged_in_frame_2("b.ape"),
             b'Error: "b.ape" is damaged: CRC error in frame 2\r\n'),
            ("unfinished", lambda: self.make("b.ape", seconds=3.5, finish=False),
             b'Error: "b.ape" is incomplete: its encoding never finished\r\n'),
            ("no Monkey's Audio file", lambda: self.put("b.ape", b"RIFF" + bytes(200)),
             b'Error: "b.ape" is no Monkey\'s Audio file\r\n'),
        ]
        for what, make, message in cases:
            with self.subTest(what):
                make()
                damaged = self.get("b.ape")
                self.put("b.wav", good)
                for args in ([], ["b.ape"]):
                    got = self.run_macd(args, answer=b"y")
                    self.check_output(got, 1, BANNER,
                                      b'Decoding "b.ape" to "b.wav"... \r\n', message,
                                      b"\r\n0 of 1 files decoded.\r\n")
                    self.assertEqual(sorted(os.listdir(self.dir)), ["b.ape", "b.wav"])
                    self.assertEqual(self.get("b.wav"), good)
                    self.assertEqual(self.get("b.ape"), damaged)

    def test_decoded_file_replaces_the_old_wav(self):
        audio = self.make("b.ape")
        self.put("b.wav", wav(pcm(3.0, 220)))  # longer than the new one
        got = self.run_macd(answer=b"n")
        self.check_output(
            got, 0, BANNER,
            b'Decoding "b.ape" to "b.wav"... OK (%d bytes)\r\n' % (len(audio) + 44),
            b"\r\n1 of 1 files decoded.\r\n",
            b"Delete the 1 .ape files that were decoded? (Y/N) n\r\n")
        self.assertEqual(self.get("b.wav"), wav(audio))
        self.assertEqual(sorted(os.listdir(self.dir)), ["b.ape", "b.wav"])

    @native
    def test_wav_link_is_replaced_not_written_through(self):
        audio = self.make("b.ape")
        os.mkdir(self.path("elsewhere"))
        self.put("elsewhere/kept.wav", b"someone else's")
        os.symlink("elsewhere/kept.wav", self.path("b.wav"))
        self.assertEqual(self.run_macd(answer=b"n")[0], 0)
        self.assertFalse(os.path.islink(self.path("b.wav")))
        self.assertEqual(self.get("b.wav"), wav(audio))
        self.assertEqual(self.get("elsewhere/kept.wav"), b"someone else's")

    @native  # names Windows can't hold
    def test_names_shown_without_control_bytes(self):
        # Escape sequences in a name (a title set by OSC, a cleared screen,
        # C1's CSI as UTF-8) reach the terminal as spaces on every line
        # that shows the name; the files keep their names.
        good = "01 \x1b]0;pwned\x07Intro.ape"
        bad = "02 \x1b[2J\u009b31mBroken.ape"
        audio = self.make(good)
        self.damaged_in_frame_2(bad)
        got = self.run_macd(answer=b"y")
        self.check_output(
            got, 1, BANNER,
            b'Decoding "01  ]0;pwned Intro.ape" to "01  ]0;pwned Intro.wav"... '
            b'OK (%d bytes)\r\n' % (len(audio) + 44),
            b'Decoding "02  [2J 31mBroken.ape" to "02  [2J 31mBroken.wav"... \r\n'
            b'Error: "02  [2J 31mBroken.ape" is damaged: CRC error in frame 2\r\n',
            b"\r\n1 of 2 files decoded.\r\n",
            b"Delete the 1 .ape files that were decoded? (Y/N) y\r\n",
            b'Deleted "01  ]0;pwned Intro.ape"\r\n')
        self.assertEqual(sorted(os.listdir(self.dir)),
                         sorted(["01 \x1b]0;pwned\x07Intro.wav", bad]))
        # A folder's name on the command line too.
        os.mkdir(self.path("d\x1b[31m"))
        os.rename(self.path(bad), self.path("d\x1b[31m/x.ape"))
        got = self.run_macd(["d\x1b[31m/x.ape"])
        self.check_output(got, 1, BANNER,
                          b'Decoding "d [31m/x.ape" to "d [31m/x.wav"... \r\n'
                          b'Error: "d [31m/x.ape" is damaged: CRC error in frame 2\r\n',
                          b"\r\n0 of 1 files decoded.\r\n")

    def test_pipes_devices_and_folders_refused_at_once(self):
        # A pipe without a writer would hold the decoder forever.
        os.mkdir(self.path("folder.ape"))
        named = ["folder.ape"]
        if CONFIG["native"]:
            os.mkfifo(self.path("pipe.ape"))
            os.symlink("pipe.ape", self.path("link.ape"))
            named += ["pipe.ape", "link.ape", "/dev/null", "/dev/zero"]
        else:
            named += ["NUL"]
        for name in named:
            with self.subTest(name=name):
                wav_name = name[:-4] + ".wav" if name.endswith(".ape") else name + ".wav"
                got = self.run_macd([name])
                self.check_output(
                    got, 1, BANNER,
                    b'Decoding "%s" to "%s"... \r\n' % (name.encode(), wav_name.encode()),
                    b'Error: "%s" is a folder, a pipe or a device, not a file\r\n'
                    % name.encode(),
                    b"\r\n0 of 1 files decoded.\r\n")
        # In a folder's search a pipe is refused as well, a folder skipped.
        if CONFIG["native"]:
            audio = self.make("track.ape")
            os.remove(self.path("link.ape"))
            got = self.run_macd(answer=b"n")
            self.check_output(
                got, 1, BANNER,
                b'Decoding "pipe.ape" to "pipe.wav"... \r\n'
                b'Error: "pipe.ape" is a folder, a pipe or a device, not a file\r\n',
                b'Decoding "track.ape" to "track.wav"... OK (%d bytes)\r\n' % (len(audio) + 44),
                b"\r\n1 of 2 files decoded.\r\n",
                b"Delete the 1 .ape files that were decoded? (Y/N) n\r\n")
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.endswith(".wav")),
                         ["track.wav"] if CONFIG["native"] else [])

    def test_empty_folder(self):
        self.check_output(self.run_macd(), 1, BANNER,
                          b"No .ape files were found in this folder.\r\n")


def setup(args):
    PROG["macd"] = find_exe(args.bin_dir, "MACD", ["apecodec"])
    PROG["encoder"] = args.encoder or os.path.join(args.bin_dir, "tests", "e2e", "ape_encode_file")
    if not os.path.isfile(PROG["encoder"]):
        sys.exit("test_macd.py: no encoder at %s" % PROG["encoder"])


def add_arguments(ap):
    ap.add_argument("--encoder", default="", help="the native build's ape_encode_file")


if __name__ == "__main__":
    main("MACD end-to-end cases", setup, add_arguments)
