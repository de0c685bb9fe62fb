#!/usr/bin/env python3
"""The Windows build against the Linux build: one table of cases, each run on
the Linux build (on the demo machine's description) and on the Windows build
under Wine (on the same demo machine, mapped onto Wine's drives), from the
same unbuilt demo machine. Each case must give its result lines on both sides,
and its files must be equal byte for byte.

Wine serves no drive layout of a physical disk (IOCTL_DISK_GET_DRIVE_LAYOUT
answers 50): the Linux side's machine lists no disk either, so the partition
snapshot partinfo.ppp (which the images hold) is empty on both sides. The
snapshot itself is covered by the Linux tests (tests/prepare/partinfo_test.cpp).

  wine_table.py --linux-build DIR --windows-build DIR --arch i686|x86_64
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HOME = "c/DR"

# A grown ntoskrnl.exe: its extent moves, and every later one with it.
GROWN = bytes((i * 7) & 0xFF for i in range(300000))

# A setup information file without marker blocks or driver sections, that
# the setup loader can start from: the disk of the demo's setup files.
PLAIN_SIF = ("[SourceDisksNames]\r\n1 = \"setup\",cdtag.1,,\\I386\r\n"
             "[SourceDisksFiles]\r\nntoskrnl.exe = 1,,,,,,3_,2,0,0\r\n")

INSERT_LIST = ("outputfile=KAVRY.ISO\r\nmode=insert\r\ninsert_location=\\I386\\SCSIPORT.SYS\r\n"
               "boot_image=BOOTFLP.IMG\r\nfile=D:\\NEW\\EXTRA.TXT,\\I386\r\n")


def name_missing_boot_image(folder):
    """The template list's boot image becomes a file that does not exist."""
    path = os.path.join(folder, HOME, "ZVList.txt")
    with open(path, "rb") as f:
        text = f.read()
    with open(path, "wb") as f:
        f.write(text.replace(b"boot_image=BOOTFLP.IMG", b"boot_image=NOBOOT.IMG"))


def put(root, relative, data):
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def read(root, relative):
    try:
        with open(os.path.join(root, relative), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def plant_image_link(folder):
    """KAVRY.ISO is a link to a file outside the home."""
    put(folder, "outside.bin", b"a file outside the home\r\n" * 100)
    os.symlink(os.path.join(folder, "outside.bin"), os.path.join(folder, HOME, "KAVRY.ISO"))


def grow(relative, sectors):
    """The source at `relative` grows to take `sectors` sectors more than now."""
    def edit(folder):
        old = read(folder, relative) or b""
        put(folder, relative, old + bytes((i * 5 + sectors) & 0xFF for i in range(sectors * 2048)))
    return edit


# A file large enough (40 MiB) that a run bringing it in is still under way
# when a second run, started a moment later, asks for the home's run lock.
BUSY_SECTORS = 20480


def run_together(side, first, second):
    """Two runs of the program at once on the side's home; their outputs."""
    runs = [side.start(first)]
    time.sleep(0.05)
    runs.append(side.start(second))
    return [(r,) + r.communicate(timeout=240) for r in runs]


def kill_holding_lock(side, args, faults, name):
    """Starts a run and kills it (SIGKILL) once its log says it is past the
    home's run lock; the lock must go with it."""
    log = os.path.join(side.folder, HOME, "PELCOR.log")
    if os.path.exists(log):
        os.remove(log)
    victim = side.start(args)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and victim.poll() is None:
        text = read(side.folder, HOME + "/PELCOR.log") or b""
        if b"Creating iso image file in the" in text:
            break
        time.sleep(0.005)
    victim.send_signal(signal.SIGKILL)
    victim.communicate(timeout=120)


# Each case: its steps, in order, and the files (relative to the demo folder)
# that must be equal on both sides. A step is ("run", arguments, expected
# result line or None, expected exit status[, what Wine answers instead, its
# status]), ("edit", function of the demo
# folder), ("keep", file): a copy to compare the file with later
# ("same-as-kept", file) on each side, or ("example", setup source, expected
# lines): the library's example program make_image.exe under Wine, which must
# print those lines and build an image the Linux build's check passes, and on
# the Linux side the same creation by its program (the example's Windows NT
# version, 3); ("together", arguments, arguments, expected result line): two
# runs at once, the second started a moment after the first, both of which
# must answer the line and exit status 0 (the second waits for the first's
# run lock); ("killed", arguments): a run killed once past the run lock;
# ("mirvex", present): Mirvex.dll beside pelcor.exe taken away or put back
# (nothing on the Linux side, which has no such component); or ("wine-says",
# arguments, text, exit status): a run on the Wine side alone whose standard
# error must hold the text.
CASES = [
    ("the six exports", [
        ("run", ["obdr"], "IsOBDRDrivePresent: 0", 0),
        ("run", ["auto-update", "on"], "SetAutoUpdateIso: 1", 0),
        ("run", ["obdr"], "IsOBDRDrivePresent: 1", 0),
        ("run", ["version", "5"], "GetZUZIVersion: 5", 0),
        ("run", ["--os-version", "3", "version", "7"], "GetZUZIVersion: 3", 0),
        ("run", ["update", "D:\\I386\\hal.dll"], None, None),
        # The last load's log: its banner and DllMain's first message, then
        # the export's, so the entry point ran at the load.
        ("run", ["auto-update", "off"], "SetAutoUpdateIso: 0", 0),
     ], [HOME + "/OBDRDTCT", HOME + "/PELCOR.log"]),
    ("creation of the tape image", [
        ("run", ["create", "D:\\I386"], "CreateIsoImage: 1", 0),
     ], [HOME + "/KAVRY.ISO", HOME + "/txtsetup.sif", HOME + "/_ZZDRSGN", HOME + "/bootfix.bin",
         HOME + "/cdrom.sys"]),
    ("creation of the CD image (CDBOOT.INI)", [
        ("edit", lambda d: put(d, HOME + "/CDBOOT.INI", "[CDBOOT]\r\n")),
        ("run", ["create", "D:\\I386"], "CreateIsoImage: 1", 0),
     ], [HOME + "/CDBOOT.ISO", HOME + "/txtsetup.sif", HOME + "/_ZZDRSGN", HOME + "/bootfix.bin"]),
    ("creation for Windows 2000", [
        ("run", ["--os-version", "5", "create", "D:\\I386"], "CreateIsoImage: 1", 0),
     ], [HOME + "/KAVRY.ISO", HOME + "/txtsetup.sif", HOME + "/qem.w2k"]),
    ("an update whose file grows", [
        ("run", ["create", "D:\\I386"], "CreateIsoImage: 1", 0),
        ("edit", lambda d: put(d, "d/I386/ntoskrnl.exe", GROWN)),
        ("run", ["update", "D:\\I386\\ntoskrnl.exe"], "UpdateIsoImage: 1", 0),
        ("run", ["check", "KAVRY.ISO"], None, 0),
     ], [HOME + "/KAVRY.ISO"]),
    ("an insertion", [
        ("run", ["create", "D:\\I386"], "CreateIsoImage: 1", 0),
        ("edit", lambda d: (put(d, "d/NEW/EXTRA.TXT", "an inserted file\r\n"),
                            put(d, HOME + "/ZVList.txt", INSERT_LIST))),
        ("run", ["create", "D:\\I386"], "CreateIsoImage: 1", 0),
        ("run", ["check", "KAVRY.ISO"], None, 0),
     ], [HOME + "/KAVRY.ISO"]),
    ("the floppy adaptation", [
        # Wine refuses FSCTL_DISMOUNT_VOLUME on the image file behind
        # \\.\A: (87) after the boot sector is written; the bytes are the same.
        ("run", ["floppy", "A"], "ChangeNtFlpyBootSector: 0", 0, "ChangeNtFlpyBootSector: 87", 1),
        ("run", ["floppy", "A"], "ChangeNtFlpyBootSector: 2", 1),
     ], ["floppy.img", "a/sector0.bin"]),
    ("a failed build keeps the last good image", [
        ("run", ["create", "D:\\I386"], "CreateIsoImage: 1", 0),
        ("keep", HOME + "/KAVRY.ISO"),
        ("edit", name_missing_boot_image),
        ("run", ["create", "D:\\I386"], None, None),
        ("same-as-kept", HOME + "/KAVRY.ISO"),
     ], [HOME + "/KAVRY.ISO"]),
    ("an image that is a link: replaced, its target kept", [
        ("edit", plant_image_link),
        ("keep", "outside.bin"),
        ("run", ["create", "D:\\I386"], "CreateIsoImage: 1", 0),
        ("same-as-kept", "outside.bin"),
        ("run", ["check", "KAVRY.ISO"], "KAVRY.ISO: consistent", 0),
     ], [HOME + "/KAVRY.ISO"]),
    ("status and refresh after a source changed", [
        ("run", ["create", "D:\\I386"], "CreateIsoImage: 1", 0),
        ("run", ["status", "D:\\I386"], None, 0),
        ("edit", lambda d: put(d, "d/I386/hal.dll", GROWN)),
        # A file of the same size with other bytes: compared while the image
        # is copied on a second thread.
        ("edit", lambda d: put(d, "d/I386/setupdd.sys", bytes(reversed(read(d, "d/I386/setupdd.sys"))))),
        ("run", ["status", "D:\\I386"], None, 1),
        ("run", ["status", "--json", "D:\\I386"], None, 1),
        ("run", ["refresh", "D:\\I386"], None, 0),
        ("run", ["status", "D:\\I386"], None, 0),
        # Without a template list status cannot tell.
        ("edit", lambda d: os.remove(os.path.join(d, HOME, "ZVList.txt"))),
        ("run", ["status", "D:\\I386"], None, 3),
     ], [HOME + "/KAVRY.ISO"]),
    ("two updates at once: the second waits, both changes are in", [
        ("run", ["create", "D:\\I386"], "CreateIsoImage: 1", 0),
        ("edit", grow("d/I386/hal.dll", BUSY_SECTORS)),
        ("edit", grow("d/I386/disk.sys", 2)),
        ("together", ["update", "D:\\I386\\hal.dll"], ["update", "D:\\I386\\disk.sys"], "UpdateIsoImage: 1"),
        ("run", ["status", "D:\\I386"], None, 0),
     ], [HOME + "/KAVRY.ISO"]),
    ("an update and a build at once", [
        ("run", ["create", "D:\\I386"], "CreateIsoImage: 1", 0),
        ("edit", grow("d/I386/hal.dll", BUSY_SECTORS)),
        ("edit", grow("d/I386/disk.sys", 2)),
        ("together", ["update", "D:\\I386\\hal.dll"], ["create", "D:\\I386"], None),
        ("run", ["status", "D:\\I386"], None, 0),
     ], [HOME + "/KAVRY.ISO"]),
    ("a refresh and an update at once", [
        ("run", ["create", "D:\\I386"], "CreateIsoImage: 1", 0),
        ("edit", grow("d/I386/hal.dll", BUSY_SECTORS)),
        ("edit", grow("d/I386/disk.sys", 2)),
        ("together", ["refresh", "D:\\I386"], ["update", "D:\\I386\\hal.dll"], None),
        ("run", ["status", "D:\\I386"], None, 0),
     ], [HOME + "/KAVRY.ISO"]),
    ("a build killed holding the run lock: the next run proceeds", [
        # A setup information file the preparation leaves as it is: however
        # far the killed build got, the next one makes the same image.
        ("edit", lambda d: put(d, HOME + "/txtsetup.sif", PLAIN_SIF)),
        ("run", ["create", "D:\\I386"], "CreateIsoImage: 1", 0),
        ("edit", grow("d/I386/hal.dll", 3)),
        ("killed", ["create", "D:\\I386"]),
        ("run", ["create", "D:\\I386"], "CreateIsoImage: 1", 0),
        ("run", ["check", "KAVRY.ISO"], "KAVRY.ISO: consistent", 0),
     ], [HOME + "/KAVRY.ISO"]),
    ("the example program's image", [
        ("example", "D:\\I386",
         ["GetZUZIVersion: 3", "IsOBDRDrivePresent: 0", "CreateIsoImage: 1"]),
     ], [HOME + "/KAVRY.ISO", HOME + "/txtsetup.sif", HOME + "/_ZZDRSGN", HOME + "/bootfix.bin",
         HOME + "/cdrom.sys"]),
    ("the program's commands on the built image", [
        ("run", ["create", "D:\\I386"], "CreateIsoImage: 1", 0),
        ("run", ["check", "KAVRY.ISO"], "KAVRY.ISO: consistent", 0),
        ("run", ["ls", "KAVRY.ISO"], None, 0),
        ("run", ["ls", "ZVList.txt"], None, 1),
        ("run", ["check", "ZVList.txt"], None, 1),
        ("run", ["--version"], None, 0),
        # A path from the root is an image, never an option; a folder is no
        # regular file on both systems.
        ("run", ["check", "{home}/KAVRY.ISO"], None, 0),
        ("run", ["ls", "{home}/KAVRY.ISO"], None, 0),
        ("run", ["check", "bootdisk"], None, 3),
        ("run", ["ls", "bootdisk"], None, 3),
     ], []),
    ("check, ls and --version without Mirvex.dll", [
        ("run", ["create", "D:\\I386"], "CreateIsoImage: 1", 0),
        ("mirvex", False),
        ("run", ["check", "KAVRY.ISO"], "KAVRY.ISO: consistent", 0),
        ("run", ["ls", "KAVRY.ISO"], None, 0),
        ("run", ["ls", "--json", "KAVRY.ISO"], None, 0),
        ("run", ["check", "ZVList.txt"], None, 1),
        ("run", ["--version"], None, 0),
        # A command that needs it says so.
        ("wine-says", ["obdr"], "cannot load Mirvex.dll", 1),
        ("wine-says", ["status", "D:\\I386"], "cannot load Mirvex.dll", 1),
        ("mirvex", True),
        ("run", ["obdr"], "IsOBDRDrivePresent: 0", 0),
     ], []),
]


class Side:
    """One build, run on a demo folder of its own."""

    def __init__(self, name, folder):
        self.name = name
        self.folder = folder
        self.kept = {}

    def run(self, args):
        raise NotImplementedError

    def run_example(self, setup_source):
        raise NotImplementedError


class LinuxSide(Side):
    def __init__(self, folder, build, env):
        super().__init__("linux", folder)
        self.program = os.path.join(build, "pelcor")
        self.env = env

    def command(self, args):
        offline = args[0] in ("check", "ls", "--version")
        return [self.program] + ([] if offline else ["--machine", os.path.join(self.folder, "machine.toml")]) + args

    def run(self, args):
        return subprocess.run(self.command(args), cwd=os.path.join(self.folder, HOME), env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)

    def start(self, args):
        return subprocess.Popen(self.command(args), cwd=os.path.join(self.folder, HOME), env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run_example(self, setup_source):
        return self.run(["--os-version", "3", "create", setup_source])


class WineSide(Side):
    def __init__(self, folder, build, env, prefix):
        super().__init__("wine", folder)
        self.build = build
        self.env = env
        self.prefix = prefix

    def map_drives(self):
        """Wine's drives A and D are the demo's folders, \\\\.\\A: its floppy image,
        C:\\DR its home; the SCSI drivers go into Wine's system folder."""
        devices = os.path.join(self.prefix, "dosdevices")
        for link, target in (("a:", "a"), ("a::", "floppy.img"), ("d:", "d")):
            path = os.path.join(devices, link)
            if os.path.lexists(path):
                os.remove(path)
            os.symlink(os.path.join(self.folder, target), path)
        home = os.path.join(self.prefix, "drive_c", "DR")
        if os.path.lexists(home):
            os.remove(home)
        os.symlink(os.path.join(self.folder, HOME), home)
        drivers = os.path.join(self.prefix, "drive_c", "windows", "system32", "drivers")
        os.makedirs(drivers, exist_ok=True)
        source = os.path.join(self.folder, "c", "WINNT", "system32", "drivers")
        for name in os.listdir(source):
            shutil.copyfile(os.path.join(source, name), os.path.join(drivers, name))

    def mirvex(self, present):
        """Mirvex.dll beside pelcor.exe, or not: the product not installed."""
        beside = os.path.join(self.build, "Mirvex.dll")
        if present:
            shutil.copyfile(os.path.join(self.build, "tests", "windows", "Mirvex.dll"), beside)
        elif os.path.exists(beside):
            os.remove(beside)

    def command(self, args):
        program = os.path.join(self.build, "pelcor.exe")
        offline = args[0] in ("check", "ls", "--version")
        return ["wine", program] + ([] if offline else ["--home", "C:\\DR"]) + args

    def run(self, args):
        return subprocess.run(self.command(args), cwd=os.path.join(self.folder, HOME), env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)

    def start(self, args):
        return subprocess.Popen(self.command(args), cwd=os.path.join(self.folder, HOME), env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run_example(self, setup_source):
        """make_image.exe, beside pelcor.dll and Mirvex.dll, with the home
        from Mirvex.dll (MIRVEX_HOME) as pelcor.exe's runs have it."""
        program = os.path.join(self.build, "make_image.exe")
        return subprocess.run(["wine", program, setup_source], cwd=os.path.join(self.folder, HOME),
                              env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)


def without_disk(description):
    """Drops the [physical_drives] table from a machine description."""
    with open(description, "rb") as f:
        text = f.read().decode()
    kept, skipping = [], False
    for line in text.split("\r\n"):
        if line.startswith("["):
            skipping = line == "[physical_drives]"
        if not skipping:
            kept.append(line)
    with open(description, "wb") as f:
        f.write("\r\n".join(kept).encode())


def lines(output):
    return [line.rstrip("\r") for line in output.decode("latin-1").split("\n")]


def result_of(output):
    """The last line naming an export's result, or the last line."""
    found = next((line for line in reversed(lines(output)) if line), None)
    named = None
    for line in lines(output):
        if ": " in line and line.split(": ")[0] in (
                "IsOBDRDrivePresent", "CreateIsoImage", "UpdateIsoImage", "SetAutoUpdateIso",
                "ChangeNtFlpyBootSector", "GetZUZIVersion"):
            named = line
    return named or found


def check_example(name, side, r, expected, checker, faults):
    """The example's lines and exit status, and its image read by the Linux
    build's check."""
    # The library's log goes to the console too: only the answers (an
    # export's name and a number) count here.
    got = [line for line in lines(r.stdout)
           if re.fullmatch(r"(GetZUZIVersion|IsOBDRDrivePresent|CreateIsoImage): -?[0-9]+", line)]
    if got != expected or r.returncode != 0:
        faults.append(f"{name}: {side.name}: make_image: exit status {r.returncode}, lines {got}, "
                      f"not {expected}\n{r.stderr.decode('latin-1')[-2000:]}")
    image = os.path.join(side.folder, HOME, "KAVRY.ISO")
    c = subprocess.run([checker, "check", image], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if c.returncode != 0:
        faults.append(f"{name}: {side.name}: pelcor check of make_image's image: exit status {c.returncode}\n"
                      f"{(c.stdout + c.stderr).decode('latin-1')[-2000:]}")


def run_case(case, sides, faults):
    name, steps, files = case
    for side in sides:
        if isinstance(side, WineSide):
            side.map_drives()
    outputs = {side.name: [] for side in sides}
    for step in steps:
        kind = step[0]
        for side in sides:
            if kind == "edit":
                step[1](side.folder)
            elif kind == "mirvex":
                if isinstance(side, WineSide):
                    side.mirvex(step[1])
            elif kind == "wine-says":
                if isinstance(side, WineSide):
                    r = side.run(step[1])
                    told = r.stderr.decode("latin-1")
                    if step[2] not in told or r.returncode != step[3]:
                        faults.append(f"{name}: wine: {' '.join(step[1])}: exit status {r.returncode} "
                                      f"(not {step[3]}), standard error without {step[2]!r}:\n{told[-2000:]}")
            elif kind == "keep":
                side.kept[step[1]] = read(side.folder, step[1])
            elif kind == "same-as-kept":
                if read(side.folder, step[1]) != side.kept[step[1]]:
                    faults.append(f"{name}: {side.name}: {step[1]} is not the last good one")
            elif kind == "example":
                r = side.run_example(step[1])
                if isinstance(side, WineSide):
                    check_example(name, side, r, step[2], sides[0].program, faults)
                elif result_of(r.stdout) != step[2][-1] or r.returncode != 0:
                    faults.append(f"{name}: {side.name}: create: result {result_of(r.stdout)!r} "
                                  f"({r.returncode}), not {step[2][-1]!r}\n{r.stderr.decode('latin-1')[-2000:]}")
                outputs[side.name].append((["create", step[1]], result_of(r.stdout), r.returncode,
                                           r.stdout + r.stderr, False))
            elif kind == "together":
                for args, (process, out, err) in zip(step[1:3], run_together(side, step[1], step[2])):
                    got = result_of(out)
                    if (step[3] is not None and got != step[3]) or process.returncode != 0 or \
                            b"under way" in out + err and b"waiting" not in out + err:
                        faults.append(f"{name}: {side.name}: {' '.join(args)} beside another run: result {got!r} "
                                      f"({process.returncode})\n{out.decode('latin-1')[-2000:]}"
                                      f"{err.decode('latin-1')[-2000:]}")
                for relative in ("REWRITE.001", "KAVRY.ISO.new", "list.txt"):
                    if os.path.lexists(os.path.join(side.folder, HOME, relative)):
                        faults.append(f"{name}: {side.name}: {relative} is left behind")
            elif kind == "killed":
                kill_holding_lock(side, step[1], faults, name)
            elif kind == "run":
                # {home} in an argument is the side's home folder by its host path.
                args = [a.replace("{home}", os.path.join(side.folder, HOME)) for a in step[1]]
                expected, status = step[2], step[3]
                if isinstance(side, WineSide) and len(step) > 4:
                    expected, status = step[4], step[5]
                r = side.run(args)
                got = result_of(r.stdout.replace(side.folder.encode(), b"<DEMO>"))
                if b"another run is under way" in r.stdout + r.stderr:
                    faults.append(f"{name}: {side.name}: {' '.join(args)} met another run's lock\n"
                                  f"{r.stdout.decode('latin-1')[-2000:]}")
                if expected is not None and got != expected:
                    faults.append(f"{name}: {side.name}: {' '.join(args)}: result {got!r}, not {expected!r}\n"
                                  f"{r.stdout.decode('latin-1')[-2000:]}{r.stderr.decode('latin-1')[-2000:]}")
                if status is not None and r.returncode != status:
                    faults.append(f"{name}: {side.name}: {' '.join(args)}: exit status {r.returncode}, "
                                  f"not {status}\n{r.stderr.decode('latin-1')[-2000:]}")
                said = (r.stdout + r.stderr).replace(side.folder.encode(), b"<DEMO>")
                outputs[side.name].append((step[1], got, r.returncode, said, len(step) > 4))
    # Both sides: the same result lines and exit statuses, the same files.
    linux, wine = outputs["linux"], outputs["wine"]
    for (args, got_l, status_l, out_l, differs), (_, got_w, status_w, out_w, _) in zip(linux, wine):
        # --version names each side's own library file.
        if args[0] == "--version":
            got_l, got_w = got_l.split(" (")[0], got_w.split(" (")[0]
        if not differs and (got_l, status_l) != (got_w, status_w):
            faults.append(f"{name}: {' '.join(args)}: linux {got_l!r} ({status_l}), wine {got_w!r} ({status_w})")
        # The offline commands print the same lines, and say the same about a
        # file that is no image; --version names each its own library.
        if args[0] in ("check", "ls", "status") and lines(out_l) != lines(out_w):
            faults.append(f"{name}: {' '.join(args)}: the outputs differ:\n{out_l.decode()}\n---\n{out_w.decode()}")
        if args[0] == "--version":
            for side, out in (("linux", out_l), ("wine", out_w)):
                if not lines(out)[0].startswith("pelcor ") or ", library " not in lines(out)[0]:
                    faults.append(f"{name}: {side}: --version says {lines(out)[0]!r}")
            if lines(out_l)[0].split(" (")[0] != lines(out_w)[0].split(" (")[0]:
                faults.append(f"{name}: --version: {lines(out_l)[0]!r} against {lines(out_w)[0]!r}")
    for relative in files:
        a, b = read(sides[0].folder, relative), read(sides[1].folder, relative)
        if a is None or b is None:
            faults.append(f"{name}: {relative} missing on {'linux' if a is None else 'wine'}")
        elif a != b:
            at = next(i for i in range(min(len(a), len(b)) + 1) if i >= min(len(a), len(b)) or a[i] != b[i])
            faults.append(f"{name}: {relative} differs (linux {len(a)} bytes, wine {len(b)}, first at {at})")


# What a program built against pelcor.h and an import library prints.
CONSUMER_LINES = ["GetZUZIVersion: 5 5", "SetAutoUpdateIso: 1", "IsOBDRDrivePresent: 1"]


def run_consumers(windows_build, env, scratch, faults):
    """Programs linked with libpelcor.dll.a and with pelcor.lib call the DLL
    through their import tables, with pelcor.h's declarations."""
    home = os.path.join(scratch, "consumers")
    os.makedirs(home)
    env = dict(env, MIRVEX_HOME="Z:" + home.replace("/", "\\"))
    for name in ("consumer_dll_a.exe", "consumer_lib.exe"):
        program = os.path.join(windows_build, "tests", "windows", name)
        shutil.copyfile(program, os.path.join(windows_build, name))
        r = subprocess.run(["wine", os.path.join(windows_build, name)], cwd=home, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        got = [line for line in lines(r.stdout) if line.split(":")[0] in
               ("GetZUZIVersion", "SetAutoUpdateIso", "IsOBDRDrivePresent")]
        if r.returncode != 0 or got != CONSUMER_LINES:
            faults.append(f"{name}: exit status {r.returncode}, lines {got}, not {CONSUMER_LINES}\n"
                          f"{r.stderr.decode('latin-1')[-2000:]}")
        else:
            print(f"ok   {name}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux-build", required=True)
    parser.add_argument("--windows-build", required=True)
    parser.add_argument("--arch", choices=("i686", "x86_64"), required=True)
    parser.add_argument("--only", help="run only the cases whose name holds this text")
    opts = parser.parse_args()
    linux_build = os.path.abspath(opts.linux_build)
    windows_build = os.path.abspath(opts.windows_build)
    for needed in (os.path.join(linux_build, "pelcor"), os.path.join(linux_build, "pelcor_write_demo"),
                   os.path.join(windows_build, "pelcor.exe"), os.path.join(windows_build, "pelcor.dll")):
        if not os.path.exists(needed):
            print(f"wine_table: {needed} is missing: build both first", file=sys.stderr)
            return 1
    scratch = tempfile.mkdtemp(prefix="pelcor-wine-")
    prefix = os.path.join(scratch, "prefix")
    env = dict(os.environ, TZ="UTC", SOURCE_DATE_EPOCH="1700000000", LC_ALL="C")
    env.pop("PELCOR_MACHINE", None)
    env.pop("PELCOR_LIBRARY", None)
    wine_env = dict(env, WINEPREFIX=prefix, WINEDEBUG="-all", WINEARCH="win32" if opts.arch == "i686" else "win64",
                    WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY="")
    faults = []
    os.makedirs(prefix)
    try:
        # One prefix and one wineserver for the whole run: the first start
        # makes the prefix; the registry's volatile keys last while it runs.
        subprocess.run(["wineserver", "-p"], env=wine_env, check=True)
        subprocess.run(["wineboot", "-i"], env=wine_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=300)
        # pelcor.exe finds pelcor.dll beside itself, and Mirvex.dll there too.
        shutil.copyfile(os.path.join(windows_build, "tests", "windows", "Mirvex.dll"),
                        os.path.join(windows_build, "Mirvex.dll"))
        # So does the example program, built against the import library.
        shutil.copyfile(os.path.join(windows_build, "tests", "windows", "make_image.exe"),
                        os.path.join(windows_build, "make_image.exe"))
        registry = ["wine", os.path.join(windows_build, "tests", "windows", "set_registry.exe"),
                    "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0", "Driver", "atapi",
                    "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 1", "Driver", "aic78xx"]
        subprocess.run(registry, env=wine_env, check=True, timeout=120)
        wine_env["MIRVEX_HOME"] = "C:\\DR"
        for number, case in enumerate(CASES):
            if opts.only and opts.only not in case[0]:
                continue
            folders = []
            for side in ("linux", "wine"):
                folder = os.path.join(scratch, f"case{number}", side)
                subprocess.run([os.path.join(linux_build, "pelcor_write_demo"), folder], check=True)
                folders.append(folder)
            # What Wine serves: no physical disk's layout, so no partition
            # in the snapshot. The Linux side's machine lists no disk either.
            without_disk(os.path.join(folders[0], "machine.toml"))
            sides = [LinuxSide(folders[0], linux_build, env),
                     WineSide(folders[1], windows_build, wine_env, prefix)]
            before = len(faults)
            run_case(case, sides, faults)
            print(f"{'ok  ' if len(faults) == before else 'FAIL'} {case[0]}", flush=True)
        if not opts.only:
            run_consumers(windows_build, wine_env, scratch, faults)
    finally:
        subprocess.run(["wineserver", "-k"], env=wine_env)
        if not faults:
            shutil.rmtree(scratch, ignore_errors=True)
        else:
            print(f"(the folders are kept in {scratch})")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
