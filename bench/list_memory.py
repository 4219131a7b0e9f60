#!/usr/bin/env python3
"""Peak memory of `kel_pack list` and `kel_pack check` on an archive of many members.

Writes an archive of ENTRIES members (default one million) whose names look like a game's assets
("assets/level042/texture_000123.dds"), with a few bytes of data each, then runs

    kel_pack list ARCHIVE          > /dev/null, and into a pipe that is read to its end
    kel_pack list --mask M ARCHIVE > /dev/null
    kel_pack list - < ARCHIVE      (a stream: its directory is held whole, the data follows it)
    kel_pack check ARCHIVE

and prints each run's peak resident set size (as GNU time reports it, when /usr/bin/time is
there) with the directory's size beside it; `kel_pack --version` is shown first as the floor.
`check` keeps 16 bytes a member (a hash of each name in lower case, to find names stored twice
or in two letter cases).

    cmake --workflow --preset release && python3 bench/list_memory.py [--entries N] [--pack PATH]
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write_archive(path, entries):
    """Writes the archive in pieces, so that this script stays small: a child's peak counts the
    memory of the process it was started from."""
    def name(i):
        return f"assets/level{i // 1000:03d}/texture_{i:06d}.dds".encode()

    directory = sum(len(name(i)) + 5 for i in range(entries))
    with open(path, "wb") as out:
        out.write(b"VXBG" + struct.pack("<i", directory))
        for first in range(0, entries, 10_000):
            part = range(first, min(entries, first + 10_000))
            out.write(b"".join(name(i) + b"\0" + struct.pack("<i", i % 4) for i in part))
        for first in range(0, entries, 10_000):
            part = range(first, min(entries, first + 10_000))
            out.write(b"".join(b"x" * (i % 4) for i in part))
    return directory


TIME = "/usr/bin/time"  # GNU time: a small process to start kel_pack from


def peak_of(command, stdin=None, stdout=subprocess.DEVNULL):
    """Runs `command`, returns (exit status, peak RSS in KiB, seconds). Under GNU time the peak is
    kel_pack's own; without it, it also counts what kel_pack shared with this script before it
    started."""
    measured = os.access(TIME, os.X_OK)
    report = tempfile.NamedTemporaryFile(prefix="kel-time-", mode="w+")
    if measured:
        command = [TIME, "-q", "-f", "%M", "-o", report.name] + command
    start = time.monotonic()
    child = subprocess.Popen(command, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE)
    if stdout == subprocess.PIPE:
        while child.stdout.read(1 << 16):
            pass
    err = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - start
    if err:
        sys.stderr.write(err.decode(errors="replace"))
    peak = int(report.read().strip().splitlines()[-1]) if measured else usage.ru_maxrss
    report.close()
    return os.waitstatus_to_exitcode(status), peak, seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--entries", type=int, default=1_000_000)
    parser.add_argument("--pack", default=os.path.join(ROOT, "build/release/src/kel_pack"))
    args = parser.parse_args()
    if not os.access(args.pack, os.X_OK):
        sys.exit(f"{args.pack}: not built (cmake --workflow --preset release)")

    with tempfile.TemporaryDirectory(prefix="kel-list-memory-") as work:
        archive = os.path.join(work, "many.dat")
        directory = write_archive(archive, args.entries)
        print(f"archive: {args.entries:,} members, directory {directory / 2**20:.1f} MiB, "
              f"file {os.path.getsize(archive) / 2**20:.1f} MiB")
        runs = [
            ("--version (floor)", [args.pack, "--version"], None, subprocess.DEVNULL),
            ("list > /dev/null", [args.pack, "list", archive], None, subprocess.DEVNULL),
            ("list | reader", [args.pack, "list", archive], None, subprocess.PIPE),
            ("list --mask", [args.pack, "list", "--mask", "*/level5*/*", archive], None,
             subprocess.DEVNULL),
            ("list - < archive", [args.pack, "list", "-"], archive, subprocess.DEVNULL),
            ("check", [args.pack, "check", archive], None, subprocess.DEVNULL),
        ]
        print(f"{'run':<20} {'status':>6} {'peak RSS':>12} {'seconds':>8}")
        for title, command, stdin_path, stdout in runs:
            stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
            try:
                status, peak_kib, seconds = peak_of(command, stdin, stdout)
            finally:
                if stdin_path:
                    stdin.close()
            print(f"{title:<20} {status:>6} {peak_kib / 1024:>8.1f} MiB {seconds:>8.2f}")


if __name__ == "__main__":
    main()
