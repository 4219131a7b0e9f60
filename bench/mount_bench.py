#!/usr/bin/env python3
"""kel_pack mount benchmark: reading through the mount against reading the archive or an
extracted tree, and against the floor of FUSE on this machine.

Makes three archives (by the format's own layout, written here) and measures, side by side in one
run:

    big      one member of 1 GiB: `cat` of it through the mount, `cat` of the archive file
             itself (the same bytes, from the page cache), and `cat` of the same bytes through
             bench/floor_mount.cpp, the least a FUSE file system can do (one file, reads
             answered by splice from the archive, nothing checked): the floor of FUSE here
    many     20,000 members of 4 KiB in 100 directories: `cat` of every file through the mount
             against `cat` of every file of the tree kel_pack extract wrote, and through the
             floor serving the same bytes as 20,000 files
    million  1,000,000 members of 16 B in 1,000 directories: the time until `kel_pack mount`
             returns with the folder ready, the server's resident memory (VmRSS, and its peak
             VmHWM), and `find DIR -type f | wc -l`
    anchor   where archivemount is installed (it is not needed otherwise): `cat` of one member of
             --anchor-mib MiB (the first bytes of the big member) through archivemount's mount
             of an uncompressed tar, against kel_pack mount of the same bytes in an archive;
             once, as the tar mounter is slow (0 skips it)

Every figure through a mount is taken on a fresh mount (the kernel keeps what it read of a mount
until it is unmounted), with the archive in the page cache (each is read once before the rounds).
A time is the median over --rounds rounds; a ratio is the median of the per-round ratios.

    bench/mount_bench.py [--kel build/release/src/kel_pack] [--rounds 3] [--dir DIR]
                         [--big-mib 1024] [--members 1000000] [--anchor-mib 64] [--keep]

Needs /dev/fuse, fusermount3 and libfuse3-dev (to build the floor), as root or a user FUSE lets
mount. Tables are printed in Markdown.
"""
import argparse
import os
import random
import shutil
from statistics import median
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent


def write_archive(path, members, data_of):
    """Writes a VXBG archive of `members` [(name, size)], each member's bytes from data_of(i)."""
    directory = b"".join(name.encode() + b"\0" + struct.pack("<i", size) for name, size in members)
    with open(path, "wb") as out:
        out.write(b"VXBG" + struct.pack("<i", len(directory)))
        out.write(directory)
        for i, (_, size) in enumerate(members):
            data = data_of(i, size)
            if data is None:
                continue
            out.write(data)
    return 8 + len(directory)


def run(command, **kwargs):
    kwargs.setdefault("check", True)
    return subprocess.run([str(c) for c in command], **kwargs)


def timed(command, **kwargs):
    start = time.perf_counter()
    run(command, stdout=subprocess.DEVNULL, **kwargs)
    return time.perf_counter() - start


def timed_shell(script):
    start = time.perf_counter()
    run(["sh", "-c", script], stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def unmount(mnt):
    if subprocess.run(["fusermount3", "-u", str(mnt)], stderr=subprocess.DEVNULL).returncode:
        subprocess.run(["fusermount3", "-uz", str(mnt)], stderr=subprocess.DEVNULL)
    # The server ends once its file system is gone.
    time.sleep(0.2)


def server_of(archive):
    """The process that holds `archive` open: the server of its mount."""
    target = str(Path(archive).resolve())
    for process in Path("/proc").iterdir():
        if not process.name.isdigit():
            continue
        try:
            for fd in (process / "fd").iterdir():
                if os.readlink(fd) == target:
                    return int(process.name)
        except OSError:
            continue
    return None


def memory_of(pid):
    fields = {}
    for line in Path("/proc/{}/status".format(pid)).read_text().splitlines():
        key, _, value = line.partition(":")
        if key in ("VmRSS", "VmHWM"):
            fields[key] = int(value.split()[0]) / 1024
    return fields


def mount(kel, archive, mnt):
    """Mounts with kel_pack; the seconds until it returned, ready."""
    start = time.perf_counter()
    run([kel, "mount", archive, mnt])
    return time.perf_counter() - start


def wait_mounted(mnt):
    for _ in range(100):
        if os.path.ismount(mnt):
            break
        time.sleep(0.05)


def load():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kel", default=str(HERE.parent / "build/release/src/kel_pack"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--dir", default=None)
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--members", type=int, default=1000000)
    parser.add_argument("--anchor-mib", type=int, default=64)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    kel = Path(args.kel).resolve()
    work = Path(tempfile.mkdtemp(prefix="kel_mount_bench.", dir=args.dir))
    print("# mount benchmark: {} rounds, work directory {}; load average {}".format(
        args.rounds, work, load()))
    try:
        floor = work / "floor_mount"
        run(["c++", "-O2", "-std=c++20", HERE / "floor_mount.cpp", "-I/usr/include/fuse3",
             "-lfuse3", "-lpthread", "-o", floor])
        rng = random.Random(1)

        # big: one member of --big-mib MiB of random bytes (a block of 16 MiB repeated).
        big = work / "big.dat"
        size = args.big_mib << 20
        block = rng.randbytes(16 << 20)

        def big_data(_, n):
            with open(big, "ab") as out:
                for at in range(0, n, len(block)):
                    out.write(block[:min(len(block), n - at)])
            return None

        start = write_archive(big, [("data/big.bin", size)], lambda i, n: None)
        big_data(0, size)
        # many: 20,000 members of 4 KiB.
        many = work / "many.dat"
        names = ["many/d{:03d}/f{:05d}.bin".format(i % 100, i) for i in range(20000)]
        many_start = write_archive(many, [(n, 4096) for n in names],
                                   lambda i, n: rng.randbytes(n))
        tree = work / "many-tree"
        tree.mkdir()
        run([kel, "extract", "--no-progress", "-C", tree, many])
        # million: members of 16 B in directories of 1,000.
        million = work / "million.dat"
        per = 1000
        names = ["data/d{:04d}/member{:06d}.bin".format(i // per, i % per)
                 for i in range(args.members)]
        write_archive(million, [(n, 16) for n in names], lambda i, n: bytes(range(16)))
        del names
        for archive in (big, many, million):
            run(["cat", archive], stdout=subprocess.DEVNULL)
        run(["sh", "-c", "find {} -type f | xargs cat > /dev/null".format(tree)])

        mnt = work / "mnt"
        mnt.mkdir()
        rows = {"cat archive": [], "mount": [], "floor": [], "tree": [], "many mount": [], "many floor": [],
                "ready": [], "find": [], "rss": [], "hwm": [], "big rss": []}
        for round_ in range(args.rounds):
            rows["cat archive"].append(timed(["cat", big]))
            mount(kel, big, mnt)
            rows["mount"].append(timed(["cat", mnt / "data/big.bin"]))
            rows["big rss"].append(memory_of(server_of(big))["VmRSS"])
            unmount(mnt)
            server = subprocess.Popen([floor, big, str(start), str(size), mnt])
            wait_mounted(mnt)
            rows["floor"].append(timed(["cat", mnt / "file"]))
            unmount(mnt)
            server.wait(timeout=30)

            rows["tree"].append(timed_shell("find {} -type f | xargs cat".format(tree)))
            mount(kel, many, mnt)
            rows["many mount"].append(timed_shell("find {} -type f | xargs cat".format(mnt)))
            unmount(mnt)
            server = subprocess.Popen([floor, many, str(many_start), "4096", mnt, "20000"])
            wait_mounted(mnt)
            rows["many floor"].append(timed_shell("find {} -type f | xargs cat".format(mnt)))
            unmount(mnt)
            server.wait(timeout=30)

            rows["ready"].append(mount(kel, million, mnt))
            memory = memory_of(server_of(million))
            rows["find"].append(timed_shell("find {} -type f | wc -l".format(mnt)))
            rows["rss"].append(memory["VmRSS"])
            rows["hwm"].append(memory_of(server_of(million))["VmHWM"])
            unmount(mnt)
            print("round {} done; load average {}".format(round_ + 1, load()), file=sys.stderr)

        mib = size / (1 << 20)
        ratios = [c / m for c, m in zip(rows["cat archive"], rows["mount"])]
        floor_ratios = [f / m for f, m in zip(rows["floor"], rows["mount"])]
        print()
        print("### big: one member of {:,} B; load average {}".format(size, load()))
        print()
        print("| reading the member | median time | throughput |")
        print("|---|---:|---:|")
        for label, key in (("`cat` of the archive file", "cat archive"),
                           ("`cat` through kel_pack mount", "mount"),
                           ("`cat` through the floor (floor_mount)", "floor")):
            t = median(rows[key])
            print("| {} | {:.3f} s | {:,.0f} MiB/s |".format(label, t, mib / t))
        print()
        print("kel_pack mount against `cat` of the archive (throughput, paired median): {:.2f}; "
              "against the floor: {:.2f}. The server's resident memory: {:.1f} MiB.".format(
                  median(ratios), median(floor_ratios), median(rows["big rss"])))
        print()
        print("### many: 20,000 members of 4 KiB")
        print()
        print("| `cat` of every file | median time |")
        print("|---|---:|")
        print("| extracted tree | {:.3f} s |".format(median(rows["tree"])))
        print("| kel_pack mount | {:.3f} s |".format(median(rows["many mount"])))
        print("| the floor (floor_mount, the same 20,000 files in one directory) | {:.3f} s |"
              .format(median(rows["many floor"])))
        print()
        print("Mount against tree (time, paired median): {:.2f}; against the floor: {:.2f}".format(
            median([m / t for m, t in zip(rows["many mount"], rows["tree"])]),
            median([m / f for m, f in zip(rows["many mount"], rows["many floor"])])))
        print()
        print("### million: {:,} members of 16 B".format(args.members))
        print()
        print("| | median |")
        print("|---|---:|")
        print("| `kel_pack mount` until ready | {:.3f} s |".format(median(rows["ready"])))
        print("| server's resident memory (VmRSS) | {:.1f} MiB |".format(median(rows["rss"])))
        print("| server's peak resident memory (VmHWM, after find) | {:.1f} MiB |".format(
            median(rows["hwm"])))
        print("| `find DIR -type f \\| wc -l` on a fresh mount | {:.3f} s |".format(
            median(rows["find"])))
        anchor = shutil.which("archivemount") if args.anchor_mib > 0 else None
        if anchor:
            part = args.anchor_mib << 20
            folder = work / "anchor"
            folder.mkdir()
            with open(big, "rb") as source, open(folder / "part.bin", "wb") as out:
                source.seek(start)
                out.write(source.read(part))
            tar = work / "anchor.tar"
            run(["tar", "cf", tar, "-C", folder, "part.bin"])
            same = work / "anchor.dat"
            write_archive(same, [("part.bin", part)], lambda i, n: (folder / "part.bin").read_bytes())
            for archive in (tar, same):
                run(["cat", archive], stdout=subprocess.DEVNULL)
            run([anchor, "-o", "ro", tar, mnt])
            tar_time = timed(["cat", mnt / "part.bin"])
            unmount(mnt)
            mount(kel, same, mnt)
            kel_time = timed(["cat", mnt / "part.bin"])
            unmount(mnt)
            part_mib = part / (1 << 20)
            print()
            print("### anchor: one member of {:,} B, once".format(part))
            print()
            print("| reading the member | time | throughput |")
            print("|---|---:|---:|")
            print("| `cat` through archivemount, of an uncompressed tar | {:.3f} s | {:,.1f} MiB/s |"
                  .format(tar_time, part_mib / tar_time))
            print("| `cat` through kel_pack mount | {:.3f} s | {:,.0f} MiB/s |".format(
                kel_time, part_mib / kel_time))
        print()
        print("All times: {}".format({k: [round(x, 3) for x in v] for k, v in rows.items()}))
    finally:
        if os.path.ismount(work / "mnt"):
            unmount(work / "mnt")
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
