#!/usr/bin/env python3
"""Quillon against the kernel's own CD drivers, in throw-away qemu guests.

Each guest boots a Debian kernel with a busybox initramfs, gets one of qemu's
MMC drive emulations on one bus (ATAPI on the PIIX IDE, ATAPI on the q35 AHCI,
scsi-cd on virtio-scsi, scsi-cd on USB mass storage) holding an ISO 9660 image made
here, and runs the static Linux quillon through sr/sg and SG_IO; Wine guests
run Quillon.exe the same way through \\\\.\\D: and SCSI pass-through. The rips come
back over 9p and are compared with the image by cmp.

  run_kernel_tests.py --quillon build/static/ripper/quillon \\
      [--exe build/win/ripper/Quillon.exe] [--kernel DIR] [--jobs N] [--work DIR]

Prints one line per case and "N passed, N failed"; exits 1 on any failure.
A failing guest's console log is kept (its path is printed).
"""
import argparse
import concurrent.futures
import os
import random
import re
import shutil
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SECTOR = 2048
RAW_SECTOR = 2352

# Drivers the guests need; their dependencies come from modules.dep.
MODULES = [
    "sr_mod", "sg", "ata_piix", "ahci", "virtio_pci", "virtio_scsi", "xhci-pci", "usb-storage",
    "9pnet_virtio", "9p",
]

# Each bus: the qemu machine, the devices holding drive "cd", the guest drivers
# between /dev/sr0 and its PCI function, and what its drive is known to do.
# ATAPI reports CD-DA as not accurate (so rips need /FORCERIP); scsi-cd has no
# READ CD (nor READ HEADER), so a raw rip must either stop with an error or
# rip the 2048-byte user data as a MODE1/2048 track and say so (NO_RAW).
BUSES = {
    "ide": dict(machine="pc", devices=["-device", "ide-cd,drive=cd,bus=ide.0"],
                forcerip=True, raw=True, product="QEMU DVD-ROM", drivers=["sr", "ata_piix"]),
    "ahci": dict(machine="q35", devices=["-device", "ide-cd,drive=cd,bus=ide.0"],
                 forcerip=True, raw=True, product="QEMU DVD-ROM", drivers=["sr", "ahci"]),
    "virtio-scsi": dict(machine="pc", devices=["-device", "virtio-scsi-pci,id=vs",
                                               "-device", "scsi-cd,drive=cd,bus=vs.0"],
                        forcerip=False, raw=False, product="QEMU CD-ROM",
                        drivers=["sr", "virtio_scsi", "virtio-pci"]),
    "usb": dict(machine="pc", devices=["-device", "qemu-xhci,id=xhci",
                                       "-device", "usb-bot,id=bot,bus=xhci.0",
                                       "-device", "scsi-cd,drive=cd,bus=bot.0"],
                forcerip=False, raw=False, product="QEMU CD-ROM",
                drivers=["sr", "usb-storage", "xhci_hcd"]),
}

# What the ripper says when a drive gives no raw sectors for /RAW or /REDUMP.
NO_RAW = "the drive gives no raw sectors, its 2048-byte user data is ripped"

USER = "quill"  # uid 1000, in group cdrom
OUTSIDER = "outsider"  # uid 1001, not in group cdrom
GUEST_QUILLON = "/bin/quillon"
WINE_DRIVE = "d"


def is_static_elf(path):
    """An x86-64 ELF program without a program interpreter (PT_INTERP): it
    runs in a guest that has no shared C library."""
    try:
        with open(path, "rb") as f:
            head = f.read(64)
            if len(head) < 64 or head[:5] != b"\x7fELF\x02":
                return False
            phoff = int.from_bytes(head[32:40], "little")
            phentsize = int.from_bytes(head[54:56], "little")
            phnum = int.from_bytes(head[56:58], "little")
            f.seek(phoff)
            table = f.read(phentsize * phnum)
    except OSError:
        return False
    types = [int.from_bytes(table[i:i + 4], "little") for i in range(0, len(table), phentsize)]
    return len(types) == phnum and 3 not in types


def fail(msg):
    print("run_kernel_tests.py: " + msg, file=sys.stderr)
    sys.exit(2)


# --- The disc ---------------------------------------------------------------

def make_image(work):
    """A data-only ISO 9660 image of about 4 MB whose files and system area are
    pseudo-random bytes, so a sector read from the wrong place cannot match
    (only the three zero gaps genisoimage leaves among its descriptors are alike)."""
    rng = random.Random(20240611)
    tree = os.path.join(work, "disc")
    os.makedirs(os.path.join(tree, "DATA"), exist_ok=True)
    sizes = [1000000, 777777, 524288, 300001, 2048, 1, 1200000]
    for i, size in enumerate(sizes):
        with open(os.path.join(tree, "DATA", "FILE%02d.BIN" % i), "wb") as f:
            f.write(rng.randbytes(size))
    system_area = os.path.join(work, "system_area.bin")
    with open(system_area, "wb") as f:
        f.write(rng.randbytes(16 * SECTOR))
    image = os.path.join(work, "disc.iso")
    subprocess.run(["genisoimage", "-quiet", "-no-pad", "-r", "-V", "KERNELTEST", "-G",
                    system_area, "-o", image, tree], check=True)
    with open(image, "rb") as f:
        data = f.read()
    if len(data) % SECTOR:
        fail("genisoimage made an image of %d bytes, not whole sectors" % len(data))
    return image, data


# --- The guest's initramfs --------------------------------------------------

def cpio_newc(entries):
    """An uncompressed newc archive of (path, mode, data-or-link-target)."""
    out = bytearray()
    ino = 1
    for path, mode, data in entries + [("TRAILER!!!", 0, b"")]:
        name = path.encode() + b"\0"
        hdr = "070701" + "".join("%08X" % v for v in (
            ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name), 0))
        out += hdr.encode() + name
        out += b"\0" * (-len(out) % 4)
        out += data
        out += b"\0" * (-len(out) % 4)
        ino += 1
    return bytes(out)


def load_order(modules_dir):
    """The .ko paths of MODULES with their dependencies, each after what it needs."""
    deps = {}
    with open(os.path.join(modules_dir, "modules.dep")) as f:
        for line in f:
            path, _, rest = line.partition(":")
            deps[path] = rest.split()
    by_name = {}
    for path in deps:
        name = os.path.basename(path).split(".ko")[0]
        by_name[name.replace("-", "_")] = path
    order, seen = [], set()

    def visit(path):
        if path in seen:
            return
        seen.add(path)
        for dep in deps[path]:
            visit(dep)
        order.append(path)

    for name in MODULES:
        path = by_name.get(name.replace("-", "_"))
        if path is None:
            fail("module %s is not in %s/modules.dep" % (name, modules_dir))
        visit(path)
    return order


def make_initramfs(work, kernel_root, quillon):
    moddirs = os.listdir(os.path.join(kernel_root, "lib", "modules"))
    if len(moddirs) != 1:
        fail("expected one kernel under %s/lib/modules, found %s" % (kernel_root, moddirs))
    modules_dir = os.path.join(kernel_root, "lib", "modules", moddirs[0])
    order = load_order(modules_dir)
    busybox = shutil.which("busybox")
    if not busybox or not is_static_elf(busybox):
        fail("a static busybox is needed (Debian's busybox-static)")

    def read(p):
        with open(p, "rb") as f:
            return f.read()

    dirs = ["bin", "dev", "etc", "proc", "sys", "tmp", "lib", "lib/modules", "rip"]
    entries = [(d, stat.S_IFDIR | 0o755, b"") for d in dirs]
    entries.append(("dev/console", stat.S_IFCHR | 0o600, b""))  # replaced by devtmpfs
    entries += [
        ("init", stat.S_IFREG | 0o755, read(os.path.join(HERE, "guest_init.sh"))),
        ("bin/busybox", stat.S_IFREG | 0o755, read(busybox)),
        ("bin/sh", stat.S_IFLNK | 0o777, b"busybox"),
        ("bin/quillon", stat.S_IFREG | 0o755, read(quillon)),
        ("etc/passwd", stat.S_IFREG | 0o644,
         ("root:x:0:0:root:/:/bin/sh\n%s:x:1000:1000::/:/bin/sh\n"
          "%s:x:1001:1001::/:/bin/sh\n" % (USER, OUTSIDER)).encode()),
        ("etc/group", stat.S_IFREG | 0o644,
         ("root:x:0:\ncdrom:x:24:%s\n%s:x:1000:\n%s:x:1001:\n" % (USER, USER, OUTSIDER)).encode()),
        ("lib/modules/load.order", stat.S_IFREG | 0o644,
         "".join(os.path.basename(p) + "\n" for p in order).encode()),
    ]
    for p in order:
        entries.append(("lib/modules/" + os.path.basename(p), stat.S_IFREG | 0o644,
                        read(os.path.join(modules_dir, p))))
    path = os.path.join(work, "initramfs.cpio")
    with open(path, "wb") as f:
        f.write(cpio_newc(entries))
    return path


# --- The Wine prefix --------------------------------------------------------

def wine_env(prefix):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d;explorer.exe=d")
    return env


def wine_dll_dirs():
    out = subprocess.run(["sh", "-c", "dirname \"$(readlink -f \"$(command -v wine64 || "
                          "command -v wine)\")\""], capture_output=True, text=True).stdout
    candidates = ["/usr/lib/x86_64-linux-gnu/wine", "/usr/lib/wine", out.strip()]
    return [d for d in candidates if os.path.isdir(os.path.join(d, "x86_64-windows"))]


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def make_wineprefix(work):
    """A prefix whose drive D: is a CD drive on the guest's /dev/sr0. The DLLs
    that are copies of Wine's own become links to them (the guest sees the host's
    root), so the prefix copied into each guest is small."""
    prefix = os.path.join(work, "wineprefix")
    shutil.rmtree(prefix, ignore_errors=True)
    env = wine_env(prefix)
    subprocess.run(["wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    subprocess.run(["wine", "reg", "add", r"HKLM\Software\Wine\Drives", "/v", WINE_DRIVE + ":",
                    "/d", "cdrom", "/f"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL)
    dosdevices = os.path.join(prefix, "dosdevices")
    for name, target in ((WINE_DRIVE + "::", "/dev/sr0"), (WINE_DRIVE + ":", "/tmp/cdrom")):
        link = os.path.join(dosdevices, name)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(target, link)
    originals = {}
    for d in wine_dll_dirs():
        for arch in ("x86_64-windows", "i386-windows"):
            sub = os.path.join(d, arch)
            for name in os.listdir(sub) if os.path.isdir(sub) else []:
                originals.setdefault(name.lower(), []).append(os.path.join(sub, name))
    for root, _, files in os.walk(os.path.join(prefix, "drive_c", "windows")):
        for name in files:
            p = os.path.join(root, name)
            if os.path.islink(p):
                continue
            for orig in originals.get(name.lower(), []):
                if os.path.getsize(orig) == os.path.getsize(p) and same_bytes(orig, p):
                    os.unlink(p)
                    os.symlink(orig, p)
                    break
    return prefix


# --- Cases ------------------------------------------------------------------

class Case:
    """One quillon run in a guest and what must come of it.

    expect: "devices" (a listing naming the drive), "nodrive" (no drive found),
    "toc" (the TOC file of the image), "exact" (an image folder whose data file
    holds the image), "exact-or-error" (that, or a clean error), "error" (a clean
    error and no data file reported done)."""

    def __init__(self, name, args, expect, user="root", wine=False, raw=False):
        self.name, self.args, self.expect = name, args, expect
        self.user, self.wine, self.raw = user, wine, raw


def bus_cases(bus, wine):
    info = BUSES[bus]
    force = ["/FORCERIP"] if info["forcerip"] else []
    if wine:
        return [
            Case("devices", ["/DEVICES"], "devices", wine=True),
            Case("iso", ["/1", "/NAME=T"] + force, "exact", wine=True),
            Case("raw", ["/1", "/NAME=T", "/RAW"] + force,
                 "exact" if info["raw"] else "exact-or-error", wine=True, raw=True),
        ]
    cases = [
        Case("devices", ["/DEVICES"], "devices"),
        Case("toc", ["/TOC", "/1"], "toc"),
        Case("iso", ["/1", "/NAME=T"] + force, "exact"),
        Case("raw", ["/1", "/NAME=T", "/RAW"] + force,
             "exact" if info["raw"] else "exact-or-error", raw=True),
        Case("redump", ["/1", "/NAME=T", "/REDUMP"] + force,
             "exact" if info["raw"] else "exact-or-error", raw=True),
        Case("iso-user-cdrom", ["/1", "/NAME=T"] + force, "exact", user=USER),
        Case("iso-user-outsider", ["/1", "/NAME=T"] + force, "error", user=OUTSIDER),
    ]
    if info["forcerip"]:
        # Without /FORCERIP the drive's CD-DA verdict must stop the rip, cleanly.
        cases.append(Case("iso-unforced", ["/1", "/NAME=T"], "error"))
    return cases


class Guest:
    def __init__(self, name, bus, medium, cases, wine=False):
        self.name, self.bus, self.medium, self.cases, self.wine = name, bus, medium, cases, wine


def guests(with_wine):
    out = []
    for bus in BUSES:
        out.append(Guest(bus, bus, "disc", bus_cases(bus, wine=False)))
    for bus in BUSES:
        out.append(Guest(bus + "-empty", bus, "empty", [
            Case("devices", ["/DEVICES"], "devices"),
            Case("iso", ["/1", "/NAME=T", "/FORCERIP"], "error"),
            Case("raw", ["/1", "/NAME=T", "/RAW", "/FORCERIP"], "error", raw=True),
        ]))
    out.append(Guest("no-drive", None, None, [
        Case("devices", ["/DEVICES"], "nodrive"),
        Case("iso", ["/1", "/NAME=T"], "nodrive"),
    ]))
    if with_wine:
        for bus in BUSES:
            out.append(Guest("wine-" + bus, bus, "disc", bus_cases(bus, wine=True), wine=True))
    return out


# --- Running a guest --------------------------------------------------------

def shell_quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


WINE_ENV = ("export HOME=/tmp WINEPREFIX=/tmp/wineprefix WINEARCH=win64 WINEDEBUG=-all "
            "WINEDLLOVERRIDES='mscoree=;mshtml=;winemenubuilder.exe=d;explorer.exe=d' "
            "PATH=/usr/local/bin:/usr/bin:/bin\n")


def case_command(case):
    args = " ".join(shell_quote(a) for a in case.args)
    if not case.wine:
        return "%s %s" % (GUEST_QUILLON, args)
    inner = ". /mnt/wine.env && cd /tmp/rip/%s && exec wine /mnt/Quillon.exe %s" % (
        case.name, args)
    return "chroot /host /bin/sh -c %s" % shell_quote(inner)


def qemu_command(guest, job, kernel, initramfs, image, console):
    memory = "1536" if guest.wine else "512"
    cmd = ["qemu-system-x86_64", "-accel", "tcg", "-cpu", "max,-smap", "-m", memory, "-smp", "1",
           "-nodefaults", "-no-reboot", "-display", "none", "-serial", "file:" + console,
           "-kernel", kernel, "-initrd", initramfs,
           "-append", "console=ttyS0 panic=-1 loglevel=5",
           "-virtfs", "local,path=%s,mount_tag=job,security_model=none,id=job" % job]
    if guest.wine:
        cmd += ["-virtfs", "local,path=/,mount_tag=host,security_model=none,readonly=on,id=host"]
    if guest.bus is None:
        return cmd + ["-M", "pc"]
    bus = BUSES[guest.bus]
    cmd += ["-M", bus["machine"]]
    drive = "if=none,id=cd,media=cdrom,readonly=on"
    if guest.medium == "disc":
        drive += ",format=raw,file=" + image
    return cmd + ["-drive", drive] + bus["devices"]


def run_guest(guest, work, kernel, initramfs, image, exe, prefix):
    job = os.path.join(work, "guests", guest.name)
    shutil.rmtree(job, ignore_errors=True)
    os.makedirs(job)
    with open(os.path.join(job, "guest.conf"), "w") as f:
        f.write("DRIVE=%d\nWINE=%d\n" % (guest.bus is not None, guest.wine))
    with open(os.path.join(job, "cases"), "w") as f:
        for case in guest.cases:
            f.write("%s|%s|%s\n" % (case.name, case.user, case_command(case)))
    if guest.wine:
        # In the guest the job folder is /mnt of the host's root, whose /tmp
        # is the guest's own.
        shutil.copytree(prefix, os.path.join(job, "wineprefix"), symlinks=True)
        shutil.copy(exe, os.path.join(job, "Quillon.exe"))
        with open(os.path.join(job, "wine.env"), "w") as f:
            f.write(WINE_ENV)
    console = os.path.join(job, "console.log")
    cmd = qemu_command(guest, job, kernel, initramfs, image, console)
    with open(os.path.join(job, "qemu.txt"), "w") as f:
        f.write(" ".join(cmd) + "\n")
    # A bound so that a hung guest cannot hold CI; not a measure of speed.
    try:
        proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=1200)
        trouble = "" if proc.returncode == 0 else "qemu exit code %d: %s" % (
            proc.returncode, proc.stderr.strip()[-300:])
    except subprocess.TimeoutExpired:
        trouble = "the guest did not power off"
    return job, trouble


# --- Judging ----------------------------------------------------------------

def text_of(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1").replace("\r\n", "\n").replace("\r", "\n")
    except FileNotFoundError:
        return None


def first_line(out, prefix):
    for line in out.split("\n"):
        if line.startswith(prefix):
            return line.strip()
    return None


def error_line(out):
    return first_line(out, "Error:")


def data_written(folder):
    """Track files (data or audio) anywhere under the case's folder."""
    found = []
    for root, _, files in os.walk(folder):
        found += [f for f in files if f.lower().endswith((".iso", ".bin", ".wav", ".mp3", ".ape"))]
    return sorted(found)


def msf(lba):
    frames = lba + 150
    return "%02d:%02d:%02d" % (frames // 4500, frames // 75 % 60, frames % 75)


def data_files(folder):
    """The data files the CUE sheet names, with their track modes."""
    out = []
    for cue in sorted(f for f in os.listdir(folder) if f.lower().endswith(".cue")):
        current = None
        for line in (text_of(os.path.join(folder, cue)) or "").split("\n"):
            m = re.match(r'\s*FILE "(.*)" BINARY', line)
            if m:
                current = m.group(1)
            m = re.match(r"\s*TRACK (\d+) (\S+)", line)
            if m and current:
                out.append((os.path.join(folder, current), m.group(2)))
                current = None
    return out


def compare_rip(job, case, image, image_data, cooked_ok=False):
    """None when the case's image folder holds the image exactly, else why not.
    `cooked_ok`: a MODE1/2048 track will do where raw sectors were asked for."""
    folder = os.path.join(job, "out", case.name, "T")
    if not os.path.isdir(folder):
        return "no image folder T"
    files = data_files(folder)
    if len(files) != 1:
        return "the CUE sheet names %d tracks, the image has one data track" % len(files)
    path, mode = files[0]
    if not os.path.isfile(path):
        return "the CUE's file %s is missing" % os.path.basename(path)
    with open(path, "rb") as f:
        got = f.read()
    if mode not in ("MODE1/2048", "MODE1/2352"):
        return "track mode %s" % mode
    size = RAW_SECTOR if mode == "MODE1/2352" else SECTOR
    # cmp decides; the sector walk only says what went wrong.
    plain = path
    if size == RAW_SECTOR:
        plain = path + ".user-data"
        with open(plain, "wb") as f:
            f.write(b"".join(got[i + 16:i + 16 + SECTOR] for i in range(0, len(got), size)))
    same = subprocess.run(["cmp", "-s", plain, image]).returncode == 0
    wrong = None if same else (compare_sectors(got, image_data, size) or "cmp: differs")
    if case.raw and mode != "MODE1/2352" and not (cooked_ok and mode == "MODE1/2048"):
        return "raw sectors asked for, got a %s track (%s)" % (
            mode, wrong or "its data equals the image")
    if not case.raw and mode != "MODE1/2048":
        return "a %s track where 2048-byte sectors were asked for" % mode
    return wrong


def compare_sectors(got, image_data, size):
    """None when the track file holds the image (user data at 16 in raw
    sectors), else what is wrong, described so that the fault shows."""
    sectors = len(image_data) // SECTOR
    at = 16 if size == RAW_SECTOR else 0
    if len(got) != sectors * size:
        return "%d bytes, %d sectors of %d need %d" % (len(got), sectors, size, sectors * size)
    bad = []
    for i in range(sectors):
        if got[i * size + at:i * size + at + SECTOR] != image_data[i * SECTOR:(i + 1) * SECTOR]:
            bad.append(i)
    if not bad:
        return None
    first = bad[0]
    user = got[first * size + at:first * size + at + SECTOR]
    want = image_data[first * SECTOR:(first + 1) * SECTOR]
    same = next(k for k in range(SECTOR) if user[k] != want[k])
    zeros = sum(1 for i in bad if not any(got[i * size + at:i * size + at + SECTOR]))
    return ("user data differs from the image in %d of %d sectors; the first, LBA %d, is right "
            "in its first %d bytes only; %d of the wrong sectors are all zeros" % (
                len(bad), sectors, first, same, zeros))


def judge(guest, case, job, image, image_data, trouble):
    out = text_of(os.path.join(job, "out", case.name + ".out"))
    rc = text_of(os.path.join(job, "out", case.name + ".rc"))
    if out is None or rc is None:
        return False, "no result from the guest" + (" (%s)" % trouble if trouble else "")
    rc = int(rc.strip() or -1)
    # The unprivileged cases must really have run so: a root run would pass.
    who = text_of(os.path.join(job, "out", case.name + ".id")) or ""
    if not re.match(r"uid=\d+\(%s\)" % re.escape(case.user), who) or (
            case.user != "root" and ("(cdrom)" in who) != (case.user == USER)):
        return False, "ran as %r, not as %s" % (who.strip(), case.user)
    err = error_line(out)
    done = re.search(r"Overall %: 100%", out) is not None
    sectors = len(image_data) // SECTOR

    if case.expect == "devices":
        m = re.search(r"^\s*1\) \[(.*?)\] (.*?)\s*\(([^()]*)\)\s*$", out, re.M)
        if not m:
            return False, "no drive 1 listed" + (": " + err if err else "")
        product = BUSES[guest.bus]["product"]
        if not re.match(r"QEMU\s+%s\b" % product, m.group(2)):
            return False, "drive 1 listed as %r, expected QEMU %s" % (m.group(2), product)
        state = m.group(3)
        if guest.medium == "disc" and state != "/1 for this drive":
            return False, "drive 1 with a disc listed as (%s)" % state
        if guest.medium == "empty" and not state.startswith("No disc"):
            return False, "the empty drive listed as (%s)" % state
        if re.search(r"^\s*2\) ", out, re.M):
            return False, "a second drive listed"
        if rc != 0:
            return False, "exit code %d" % rc
        # The drive must be where this guest is meant to test it.
        chain = (text_of(os.path.join(job, "drivers.txt")) or "").split()
        want = BUSES[guest.bus]["drivers"]
        if [d for d in chain if d in want] != want:
            return False, "sr0 hangs on the drivers %s, expected %s" % (chain, want)
        return True, "drive 1 is [%s] %s (%s) on %s" % (
            m.group(1), " ".join(m.group(2).split()), state, "/".join(want[1:]))
    if case.expect == "nodrive":
        if re.search(r"^\s*1\) ", out, re.M):
            return False, "a drive listed in a guest without one"
        if err is None:
            return False, "no error message"
        return True, err
    if case.expect == "toc":
        toc = text_of(os.path.join(job, "out", case.name, "disc.toc"))
        if toc is None:
            return False, "no disc.toc" + (": " + err if err else "")
        tracks = re.findall(r"^Track (\d+) (\w+)\s+(\S+) LBA=(\d+)", toc, re.M)
        leadout = re.search(r"^Leadout: (\S+)\s+LBA (\d+)", toc, re.M)
        if tracks != [("01", "Data", "00:02:00", "000000")]:
            return False, "TOC tracks %s, expected one data track at LBA 0" % (tracks,)
        if not leadout or leadout.groups() != (msf(sectors), "%06d" % sectors):
            return False, "lead-out %s, expected %s LBA %06d" % (
                leadout.groups() if leadout else None, msf(sectors), sectors)
        if rc != 0:
            return False, "exit code %d" % rc
        return True, "one data track, lead-out at LBA %d" % sectors
    if case.expect in ("exact", "exact-or-error"):
        # A drive without raw sectors: user data, if the run says so.
        cooked = case.expect == "exact-or-error" and NO_RAW in out
        wrong = compare_rip(job, case, image, image_data, cooked_ok=cooked)
        if wrong is None:
            if not done:
                return False, "the data file is exact but the run did not report 100%"
            if cooked:
                return True, "user data as MODE1/2048, announced; it equals the image"
            return True, "data file equals the image"
        if done:
            return False, "reported done (Overall 100%%) but %s" % wrong
        if case.expect == "exact-or-error" and err:
            return True, "refused cleanly: " + err
        return False, wrong + ("; " + err if err else "; no error message")
    if case.expect == "error":
        if done:
            wrong = compare_rip(job, case, image, image_data)
            return False, "reported done (Overall 100%%) where it cannot rip: %s" % (
                wrong or "and the file is exact")
        # A refusal need not be an "Error:" line (the CD-DA verdict is a
        # warning), but it must say why.
        why = err or first_line(out, "Warning:")
        if why is None:
            return False, "no error message (exit code %d)" % rc
        partial = data_written(os.path.join(job, "out", case.name))
        return True, why + ("  [partial, not reported done: %s]" % ", ".join(partial)
                            if partial else "")
    return False, "unknown expectation " + case.expect


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--quillon", required=True, help="the static Linux quillon")
    ap.add_argument("--exe", help="Quillon.exe; the Wine guests run only with it")
    cache = os.environ.get("QUILLON_KERNEL_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "quillon", "kernel")
    ap.add_argument("--kernel", default=os.path.join(cache, "current"),
                    help="the unpacked kernel package (scripts/setup.sh puts it there)")
    ap.add_argument("--jobs", type=int, default=max(1, min(6, len(os.sched_getaffinity(0)))),
                    help="guests at a time (one vCPU each under TCG; default: up to six)")
    ap.add_argument("--work", help="work folder (default: a temporary one)")
    ap.add_argument("--only", help="run only the guests whose name matches this regex")
    ap.add_argument("--keep", action="store_true", help="keep the files of passing guests too")
    args = ap.parse_args()

    quillon = os.path.abspath(args.quillon)
    if not is_static_elf(quillon):
        fail("%s is not a statically linked program (configure with -DQUILLON_STATIC=ON)"
             % quillon)
    kernel_root = os.path.join(args.kernel, "root")
    vmlinuz = [f for f in os.listdir(os.path.join(kernel_root, "boot")) if f.startswith("vmlinuz")]
    if len(vmlinuz) != 1:
        fail("no kernel in %s/boot (run scripts/setup.sh)" % kernel_root)
    kernel = os.path.join(kernel_root, "boot", vmlinuz[0])
    exe = os.path.abspath(args.exe) if args.exe else None
    if exe and not os.path.isfile(exe):
        fail("no %s" % exe)

    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="quillon-kernel-")
    os.makedirs(work, exist_ok=True)
    image, image_data = make_image(work)
    initramfs = make_initramfs(work, kernel_root, quillon)
    prefix = make_wineprefix(work) if exe else None

    todo = [g for g in guests(exe is not None) if not args.only or re.search(args.only, g.name)]
    todo.sort(key=lambda g: not g.wine)  # the longest first
    print("%d guests, %d at a time; image %d sectors; work folder %s" % (
        len(todo), args.jobs, len(image_data) // SECTOR, work), flush=True)
    passed = failed = 0
    kept = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = {pool.submit(run_guest, g, work, kernel, initramfs, image, exe, prefix): g
                   for g in todo}
        for future in concurrent.futures.as_completed(futures):
            guest = futures[future]
            job, trouble = future.result()
            guest_failed = bool(trouble)
            for case in guest.cases:
                ok, why = judge(guest, case, job, image, image_data, trouble)
                print("%-18s %-18s %s  %s" % (guest.name, case.name, "pass" if ok else "FAIL",
                                              why), flush=True)
                passed += ok
                failed += not ok
                guest_failed |= not ok
            if trouble:
                print("%-18s %-18s FAIL  %s" % (guest.name, "(guest)", trouble), flush=True)
                failed += 1
                tail = (text_of(os.path.join(job, "console.log")) or "").rstrip().split("\n")
                for line in tail[-15:]:
                    print("    console| " + line)
            if guest_failed:
                kept.append(os.path.join(job, "console.log"))
            elif not args.keep:
                shutil.rmtree(os.path.join(job, "out"), ignore_errors=True)
                shutil.rmtree(os.path.join(job, "wineprefix"), ignore_errors=True)
    for log in sorted(kept):
        print("console log of a failing guest: " + log)
    print("%d passed, %d failed" % (passed, failed))
    if not failed and not args.work and not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
