#!/usr/bin/env python3
"""Extraction benchmark: kel_unpack against GNU tar (and cp for one big file), and kel_pack extract
against kel_unpack.

Makes three workloads, each as a VXBG archive and as an uncompressed tar holding the same names and
bytes, extracts each into a fresh empty directory on the same file system, alternating the tools run
by run with the page cache warm, checks that kel_unpack's files equal tar's, and prints medians,
ratios and peak memory; `pack/kel` is kel_pack extract's time over kel_unpack's in the same run
(goal: 1.1 or less on big and mixed, 1.3 on the others). Also compares the start-up cost of a run without argument with a minimal
static program.

    bench/extract_bench.py [--kel build/release/src/kel_unpack] [--pack build/release/src/kel_pack]
                           [--runs 7] [--scale 1.0] [--dir DIR]

--scale shrinks the workloads for a quick check (0.01 makes the big member about 10 MiB).
"""
import argparse
import math
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

CHUNK = 1 << 20


def write_random_file(path, size, rng):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            step = min(left, CHUNK)
            f.write(rng.randbytes(step))
            left -= step


def make_workload(root, name, sizes, rng):
    """Files named m00000... with the given sizes, a VXBG archive and a tar of them."""
    files = root / f"{name}.files"
    files.mkdir()
    names = []
    for i, size in enumerate(sizes):
        member = f"m{i:05d}.bin"
        write_random_file(files / member, size, rng)
        names.append(member)
    directory = b"".join(n.encode() + b"\0" + struct.pack("<i", s) for n, s in zip(names, sizes))
    with open(root / f"{name}.dat", "wb") as out:
        out.write(b"VXBG" + struct.pack("<i", len(directory)) + directory)
        for member in names:
            with open(files / member, "rb") as f:
                shutil.copyfileobj(f, out, CHUNK)
    (root / f"{name}.list").write_text("\n".join(names) + "\n")
    subprocess.run(["tar", "-cf", str(root / f"{name}.tar"), "-C", str(files), "-T",
                    str(root / f"{name}.list")], check=True)
    return files, names


def timed(command, cwd):
    """Runs a command; returns its wall-clock seconds."""
    start = time.perf_counter()
    result = subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"failed: {' '.join(command)}")
    return elapsed


def peak_memory(command, cwd):
    """Peak resident set of a command in KiB, measured by GNU time (after exec, unlike wait4)."""
    report = Path(cwd) / ".." / "time.out"
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(report)] + command, cwd=cwd,
                   stdout=subprocess.DEVNULL, check=True)
    return int(report.read_text().split()[-1])


def fresh(path):
    if path.exists():
        shutil.rmtree(path)
    path.mkdir()
    return path


def same_trees(a, b, names):
    for n in names:
        if (a / n).read_bytes() != (b / n).read_bytes():
            return False
    return True


def bench_workload(root, name, kel, pack, runs, with_cp):
    names = (root / f"{name}.list").read_text().split()
    tools = {
        "kel_unpack": lambda out: ([kel, str(root / f"{name}.dat")], out),
        "kel_pack": lambda out: ([pack, "extract", str(root / f"{name}.dat")], out),
        "tar": lambda out: (["tar", "-xf", str(root / f"{name}.tar")], out),
    }
    if with_cp:
        tools["cp"] = lambda out: (["cp", str(root / f"{name}.files" / names[0]), "."], out)
    times = {t: [] for t in tools}
    memory = {t: 0 for t in tools}
    for run in range(runs + 1):  # the first round only warms the page cache
        for tool, make in tools.items():
            out = fresh(root / f"out.{tool}")
            subprocess.run(["sync"])
            seconds = timed(*make(out))
            if run > 0:
                times[tool].append(seconds)
            else:
                memory[tool] = peak_memory(*make(fresh(root / f"out.{tool}")))
    if not same_trees(root / "out.kel_unpack", root / "out.tar", names):
        sys.exit(f"{name}: kel_unpack's files differ from tar's")
    if not same_trees(root / "out.kel_pack", root / "out.tar", names):
        sys.exit(f"{name}: kel_pack's files differ from tar's")
    med = {t: statistics.median(v) for t, v in times.items()}
    line = f"{name:6} " + "  ".join(f"{t} {med[t] * 1000:9.1f} ms ({memory[t] / 1024:6.1f} MiB)"
                                    for t in tools)
    line += f"  kel/tar {med['kel_unpack'] / med['tar']:.2f}"
    line += f"  pack/kel {med['kel_pack'] / med['kel_unpack']:.2f}"
    if with_cp:
        line += f"  kel/cp {med['kel_unpack'] / med['cp']:.2f}"
    print(line, flush=True)
    for tool in tools:
        shutil.rmtree(root / f"out.{tool}")


def bench_startup(root, kel, runs):
    source = root / "minimal.c"
    source.write_text("int main(void) { return 0; }\n")
    minimal = root / "minimal"
    subprocess.run(["gcc", "-O2", "-static", "-o", str(minimal), str(source)], check=True)
    times = {"kel_unpack": [], "minimal": []}
    for _ in range(runs):
        for tool, command in (("kel_unpack", [kel]), ("minimal", [str(minimal)])):
            times[tool].append(timed(command, root))
    med = {t: statistics.median(v) for t, v in times.items()}
    print(f"start-up: kel_unpack {med['kel_unpack'] * 1e6:.0f} us, minimal static program "
          f"{med['minimal'] * 1e6:.0f} us, ratio {med['kel_unpack'] / med['minimal']:.2f}")


def main():
    here = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kel", default=str(here / "build/release/src/kel_unpack"))
    parser.add_argument("--pack", default=str(here / "build/release/src/kel_pack"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--dir", default=None, help="work directory (default: a temp dir)")
    parser.add_argument("--only", choices=["small", "big", "many", "mixed", "startup"],
                        help="run one workload")
    args = parser.parse_args()
    kel = str(Path(args.kel).resolve())
    pack = str(Path(args.pack).resolve())
    rng = random.Random(20261212)
    root = Path(tempfile.mkdtemp(prefix="kel_bench.", dir=args.dir))
    try:
        big = max(1, int((1 << 30) * args.scale))
        many = max(1, int(20000 * args.scale))
        mixed = max(1, int(2000 * args.scale))
        print(f"workloads in {root}: big 1 x {big} B, many {many} x 4 KiB, "
              f"mixed {mixed} x log-uniform 1 B..4 MiB", flush=True)
        workloads = {
            "small": ([1 << 20], True),  # peak memory must not grow with the member's size
            "big": ([big], True),
            "many": ([4096] * many, False),
            "mixed": ([int(math.exp(rng.uniform(0, math.log(4 << 20)))) for _ in range(mixed)],
                      False),
        }
        for name, (sizes, with_cp) in workloads.items():
            if args.only in (None, name):
                make_workload(root, name, sizes, rng)
                bench_workload(root, name, kel, pack, args.runs, with_cp)
        if args.only in (None, "startup"):
            bench_startup(root, kel, max(args.runs, 100))
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
