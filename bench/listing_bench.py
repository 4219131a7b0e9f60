#!/usr/bin/env python3
"""The forms for scripts against the standard tools that do the same work, side by side in one run.

    kel_pack diff of two 1 GiB archives that differ in one byte   against  cmp of the two files
    kel_pack diff of two archives of a million members, one       against  kel_pack list of both
      changed at equal size (and diff's peak memory)
    kel_pack extract -O of a 1 GiB member into a pipe             against  cat of the archive into
                                                                           the same pipe
    kel_pack list --sha256 of a 1 GiB archive                     against  sha256sum of the
                                                                           extracted files

Each pair runs alternately, ROUNDS times (default 5), page cache warm (one run of each first,
untimed); the medians and their ratio are printed, with the load average. The pipe's reader is
`cat > /dev/null` in both of its runs. The 1 GiB archives hold 64 members of 16 MiB (random
bytes) in the order create writes them; the one byte that differs is in the last member's last
MiB, so that cmp and diff both read nearly all of both files. The archives of a million members
are list_memory.py's: names like assets/level042/texture_000123.dds, 0 to 3 bytes each.

    cmake --workflow --preset release && python3 bench/listing_bench.py [--rounds N] [--pack PATH]
          [--dir DIR] [--scale S]

--scale shrinks the workloads for a quick check (0.01: 10 MiB archives, 10,000 members).
--dir is where the workloads are made (default a new directory under /tmp, removed at the end).
"""
import argparse
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIME = "/usr/bin/time"  # GNU time, for diff's peak memory


def write_many(path, entries, changed=None):
    """list_memory.py's archive; with `changed`, that member's data has its first byte flipped."""
    def name(i):
        return f"assets/level{i // 1000:03d}/texture_{i:06d}.dds".encode()

    def data(i):
        bytes_ = bytes((i + k) & 0xFF for k in range(i % 4))
        if i == changed:
            bytes_ = bytes([bytes_[0] ^ 1]) + bytes_[1:]
        return bytes_

    directory = sum(len(name(i)) + 5 for i in range(entries))
    with open(path, "wb") as out:
        out.write(b"VXBG" + struct.pack("<i", directory))
        for first in range(0, entries, 10_000):
            part = range(first, min(entries, first + 10_000))
            out.write(b"".join(name(i) + b"\0" + struct.pack("<i", i % 4) for i in part))
        for first in range(0, entries, 10_000):
            part = range(first, min(entries, first + 10_000))
            out.write(b"".join(data(i) for i in part))
    return directory


def timed(command, shell=False):
    """Seconds of one run of `command`, whose output goes to /dev/null; its exit status."""
    start = time.monotonic()
    status = subprocess.run(command, shell=shell, stdout=subprocess.DEVNULL).returncode
    return time.monotonic() - start, status


def pair(title, ours, theirs, rounds, expected, shell=False):
    """Runs the two commands alternately; prints and returns the medians and the ratio."""
    for command, status in ((ours, expected[0]), (theirs, expected[1])):
        _, got = timed(command, shell)  # warms the page cache, and checks the exit status
        if got != status:
            sys.exit(f"{title}: {command} gave exit status {got}, not {status}")
    a, b = [], []
    for _ in range(rounds):
        a.append(timed(ours, shell)[0])
        b.append(timed(theirs, shell)[0])
    ma, mb = statistics.median(a), statistics.median(b)
    print(f"{title:<44} {ma:8.3f} s {mb:8.3f} s {ma / mb:7.2f}   "
          f"(load {os.getloadavg()[0]:.2f})")
    return ma, mb


def peak_kib(command):
    """Peak resident set of one run, as GNU time reports it."""
    with tempfile.NamedTemporaryFile(mode="w+") as report:
        subprocess.run([TIME, "-q", "-f", "%M", "-o", report.name] + command,
                       stdout=subprocess.DEVNULL)
        return int(report.read().strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--pack", default=os.path.join(ROOT, "build/release/src/kel_pack"))
    parser.add_argument("--dir", default=None)
    parser.add_argument("--scale", type=float, default=1.0)
    args = parser.parse_args()
    pack = os.path.abspath(args.pack)
    if not os.access(pack, os.X_OK):
        sys.exit(f"{pack}: not built (cmake --workflow --preset release)")
    work = args.dir or tempfile.mkdtemp(prefix="kel-listing-bench-")
    os.makedirs(work, exist_ok=True)
    os.chdir(work)
    try:
        member = max(1, int((16 << 20) * args.scale))
        entries = max(10, int(1_000_000 * args.scale))
        print(f"kel_pack: {pack}")
        print(f"in {work}; {args.rounds} rounds; 64 members of {member:,} bytes; "
              f"{entries:,} small members")

        # The tree of 64 files, the archive of it, and a copy with one byte flipped near its end.
        if not os.path.isdir("tree"):
            rng = random.Random(20261214)
            os.makedirs("tree.part")
            for i in range(64):
                with open(f"tree.part/f{i:02d}.bin", "wb") as out:
                    left = member
                    while left:
                        step = min(left, 1 << 20)
                        out.write(rng.randbytes(step))
                        left -= step
            os.rename("tree.part", "tree")
        if not os.path.exists("big.dat"):
            subprocess.run([pack, "create", "big.dat", "-C", "tree", "."], check=True)
        if not os.path.exists("big2.dat"):
            shutil.copyfile("big.dat", "big2.dat")
            with open("big2.dat", "r+b") as f:
                f.seek(os.path.getsize("big2.dat") - min(member, 1 << 20) // 2)
                byte = f.read(1)
                f.seek(-1, os.SEEK_CUR)
                f.write(bytes([byte[0] ^ 1]))
        # A single member of the whole size, for extract -O.
        if not os.path.exists("one.dat"):
            with open("one.bin", "wb") as out:
                for i in range(64):
                    with open(f"tree/f{i:02d}.bin", "rb") as part:
                        shutil.copyfileobj(part, out)
            subprocess.run([pack, "create", "one.dat", "one.bin"], check=True)
            os.remove("one.bin")
        if not os.path.exists("many2.dat"):
            write_many("many.dat", entries)
            write_many("many2.dat", entries, changed=entries // 2 + 1)
        size = os.path.getsize("big.dat")
        print(f"archives of {size / 2**30:.3f} GiB; of {entries:,} members, "
              f"{os.path.getsize('many.dat') / 2**20:.1f} MiB each")
        print()
        print(f"{'':<44} {'kel_pack':>10} {'other':>10} {'ratio':>7}")

        pair("diff of 1 GiB archives / cmp", [pack, "diff", "big.dat", "big2.dat"],
             ["cmp", "big.dat", "big2.dat"], args.rounds, (1, 1))
        # Both through the shell, which starts the two lists.
        pair("diff of 1M-member archives / list of both", f"'{pack}' diff many.dat many2.dat",
             f"'{pack}' list many.dat && '{pack}' list many2.dat", args.rounds, (1, 0), shell=True)
        pair("extract -O | cat / cat archive | cat", f"'{pack}' extract -O one.dat | cat >/dev/null",
             "cat one.dat | cat >/dev/null", args.rounds, (0, 0), shell=True)
        pair("list --sha256 / sha256sum of the files",
             f"'{pack}' list --sha256 big.dat", "cd tree && sha256sum *", args.rounds, (0, 0),
             shell=True)
        if os.access(TIME, os.X_OK):
            print()
            print(f"diff of the 1M-member archives: peak {peak_kib([pack, 'diff', 'many.dat', 'many2.dat']) / 1024:.1f} MiB; "
                  f"list of one: {peak_kib([pack, 'list', 'many.dat']) / 1024:.1f} MiB; "
                  f"diff of the 1 GiB archives: {peak_kib([pack, 'diff', 'big.dat', 'big2.dat']) / 1024:.1f} MiB")
    finally:
        if not args.dir:
            os.chdir("/")
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
