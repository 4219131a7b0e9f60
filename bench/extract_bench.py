#!/usr/bin/env python3
"""Extraction benchmark: kel_unpack against GNU tar, cp and two floor extractors.

Makes four workloads, each as a VXBG archive and as an uncompressed tar holding the same names and
bytes, and extracts each with every tool into its own directory on the same file system:

    small   one member of 1 MiB            tar, lean tar, cp, cp --reflink=never, the floors
    big     one member of 1 GiB            the same
    many    20,000 members of 4 KiB        tar, lean tar, the floors
    mixed   2,000 members, 1 B to 4 MiB    the same (sizes log-uniform)

"lean tar" is tar -xf -m --no-same-owner --no-same-permissions: it sets no times, owners or
modes. The floors are bench/floor_extract.cpp: one open, write and close per member, nothing
checked, with the data from the archive mapped and populated ("floor, mapped") or read in steps of
61,440 bytes into one buffer ("floor, 61,440 B reads", the floor under kel_unpack's memory bound).
They are the floors of the system calls per member; for large members the kernel's own copies
cost less than a write from process memory, and there they bound nothing.

How a figure is made: before every timed run the tool's output directory is made new and empty
and `sync` writes out what earlier runs left dirty; neither is timed. A first round, not timed,
warms the page cache and measures each tool's peak memory with GNU time (/usr/bin/time). Then in
each of --rounds rounds every tool runs once, in an order rotated by one tool each round. A time
is the median over rounds; a ratio is a paired median, the median over rounds of kel_unpack's time
divided by the other tool's time in the same round, so a burst of load from elsewhere hits both
sides of a ratio alike. The same paired ratio of CPU times (user + system, from wait4) is shown
beside it: on a machine shared with other work a process waits for a processor for a time that
has nothing to do with it, and its CPU time is the steadier figure. kel_unpack's files (and those
of every other tool) are checked against tar's. Last, a run of kel_unpack without argument is
timed against a minimal static C program.

    bench/extract_bench.py [--kel build/release/src/kel_unpack] [--rounds 5] [--scale 1.0]
                           [--only WORKLOAD] [--dir DIR] [--keep]

--scale shrinks the workloads for a quick check (0.01 makes the big member about 10 MiB and the
many workload 200 members); small stays 1 MiB. Tables are printed in Markdown.
"""
import argparse
import math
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
CHUNK = 1 << 20
WARNINGS = ["-Wall", "-Wextra", "-Wpedantic", "-Wshadow", "-Wconversion", "-Wno-sign-conversion",
            "-Werror"]


def write_random_file(path, size, rng):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            step = min(left, CHUNK)
            f.write(rng.randbytes(step))
            left -= step


def make_workload(root, name, sizes, rng):
    """Files named m00000.bin... with the given sizes, a VXBG archive and a tar of them."""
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
    return 8 + len(directory)  # where the first member's data starts


def build_helpers(root):
    """The floor extractor and the minimal static program, built for this run."""
    floor = root / "floor_extract"
    subprocess.run(["g++", "-std=c++20", "-O2", "-static", *WARNINGS, "-o", str(floor),
                    str(HERE / "floor_extract.cpp")], check=True)
    source = root / "minimal.c"
    source.write_text("int main(void) { return 0; }\n")
    minimal = root / "minimal"
    subprocess.run(["gcc", "-O2", "-static", "-o", str(minimal), str(source)], check=True)
    return str(floor), str(minimal)


def has_extract_command(kel_pack):
    if not Path(kel_pack).is_file():
        return False
    result = subprocess.run([kel_pack, "extract", "--help"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    return result.returncode == 0


DEVNULL_STDOUT = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]


def timed(command, cwd):
    """Runs a command in cwd with standard output to /dev/null; returns its wall-clock seconds
    and its CPU seconds (user + system). posix_spawn keeps the launcher's own cost small."""
    home = os.getcwd()
    os.chdir(cwd)
    try:
        start = time.perf_counter()
        pid = os.posix_spawnp(command[0], command, os.environ, file_actions=DEVNULL_STDOUT)
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter() - start
    finally:
        os.chdir(home)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed in {cwd}: {' '.join(command)}")
    return elapsed, usage.ru_utime + usage.ru_stime


def peak_memory(command, cwd):
    """Peak resident set of a command in KiB, measured by GNU time (after exec, unlike wait4)."""
    report = Path(cwd).parent / "time.out"
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(report)] + command, cwd=cwd,
                   stdout=subprocess.DEVNULL, check=True)
    return int(report.read_text().split()[-1])


def prepare(path):
    """A new empty directory, with everything earlier runs wrote on the disk. Not timed."""
    if path.exists():
        shutil.rmtree(path)
    path.mkdir()
    os.sync()
    return path


def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(CHUNK), fb.read(CHUNK)
            if x != y:
                return False
            if not x:
                return True


def same_tree(a, b):
    names = sorted(os.listdir(a))
    return names == sorted(os.listdir(b)) and all(same_file(a / n, b / n) for n in names)


def seconds_text(s):
    return f"{s * 1000:.1f} ms" if s < 1 else f"{s:.3f} s"


def bench_workload(root, name, tools, rounds):
    """Times every tool on one workload; returns for each tool its median time, the paired
    ratios of wall and CPU times and its peak memory in KiB."""
    outputs = {tool: root / f"out.{i}" for i, tool in enumerate(tools)}
    walls = {tool: [] for tool in tools}
    cpus = {tool: [] for tool in tools}
    memory = {}
    for tool in tools:  # warms the page cache; not timed
        memory[tool] = peak_memory(tools[tool], prepare(outputs[tool]))
    order = list(tools)
    for r in range(rounds):
        for tool in order[r % len(order):] + order[:r % len(order)]:
            wall, cpu = timed(tools[tool], prepare(outputs[tool]))
            walls[tool].append(wall)
            cpus[tool].append(cpu)
    reference = outputs["tar -xf"]
    for tool in tools:
        # cp's copy is checked against the file it copied, every other tool's files against tar's.
        expected = root / f"{name}.files" if tool.startswith("cp") else reference
        if not same_tree(outputs[tool], expected):
            sys.exit(f"{name}: the files of {tool} differ from those in {expected}")
    results = {}
    print("| tool | median | min | max | kel_unpack / tool | CPU median | kel_unpack / tool, CPU "
          "| peak memory |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for tool in tools:
        ratio = median([k / t for k, t in zip(walls["kel_unpack"], walls[tool])])
        cpu_ratio = median([k / t for k, t in zip(cpus["kel_unpack"], cpus[tool])])
        results[tool] = (median(walls[tool]), ratio, memory[tool], cpu_ratio)
        shown = "" if tool == "kel_unpack" else f"{ratio:.2f}"
        shown_cpu = "" if tool == "kel_unpack" else f"{cpu_ratio:.2f}"
        print(f"| {tool} | {seconds_text(median(walls[tool]))} | {seconds_text(min(walls[tool]))} "
              f"| {seconds_text(max(walls[tool]))} | {shown} | {seconds_text(median(cpus[tool]))} "
              f"| {shown_cpu} | {memory[tool] / 1024:.1f} MiB |", flush=True)
    for path in outputs.values():
        shutil.rmtree(path)
    return results


def bench_startup(kel, minimal, root, runs):
    """A run without argument against a minimal static program, alternated, paired."""
    times = {"kel_unpack": [], "minimal": []}
    cpus = {"kel_unpack": [], "minimal": []}
    commands = {"kel_unpack": [kel], "minimal": [minimal]}
    for tool in commands:  # warm-up
        timed(commands[tool], root)
    for r in range(runs):
        for tool in (("kel_unpack", "minimal") if r % 2 == 0 else ("minimal", "kel_unpack")):
            wall, cpu = timed(commands[tool], root)
            times[tool].append(wall)
            cpus[tool].append(cpu)
    ratio = median([k / m for k, m in zip(times["kel_unpack"], times["minimal"])])
    cpu_ratio = median([k / m for k, m in zip(cpus["kel_unpack"], cpus["minimal"])])
    print(f"start-up, {runs} pairs: kel_unpack without argument "
          f"{median(times['kel_unpack']) * 1e6:.0f} us, minimal static C program "
          f"{median(times['minimal']) * 1e6:.0f} us, paired ratio {ratio:.2f}; CPU "
          f"{median(cpus['kel_unpack']) * 1e6:.0f} us and {median(cpus['minimal']) * 1e6:.0f} us, "
          f"paired ratio {cpu_ratio:.2f}", flush=True)
    return ratio, cpu_ratio


def load():
    return "load average " + " ".join(f"{x:.2f}" for x in os.getloadavg())


def main():
    here = HERE.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kel", default=str(here / "build/release/src/kel_unpack"))
    parser.add_argument("--kel-pack", default=None,
                        help="kel_pack binary (default: beside --kel); "
                             "timed only if it has an extract command")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--startup-runs", type=int, default=300)
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--dir", default=None, help="work directory (default: a temp dir)")
    parser.add_argument("--only", choices=["small", "big", "many", "mixed", "startup"],
                        help="run one workload")
    parser.add_argument("--keep", action="store_true", help="leave the work directory")
    args = parser.parse_args()
    if not Path("/usr/bin/time").is_file():
        sys.exit("peak memory is measured by GNU time: install it (apt-get install time)")
    kel = str(Path(args.kel).resolve())
    kel_pack = str(Path(args.kel_pack or Path(kel).parent / "kel_pack").resolve())
    with_kel_pack = has_extract_command(kel_pack)
    rng = random.Random(20261212)
    root = Path(tempfile.mkdtemp(prefix="kel_bench.", dir=args.dir)).resolve()
    try:
        floor, minimal = build_helpers(root)
        big = max(1, int((1 << 30) * args.scale))
        many = max(1, int(20000 * args.scale))
        mixed = max(1, int(2000 * args.scale))
        print(f"# extraction benchmark: {args.rounds} rounds, work directory {root}, "
              f"kel_pack extract {'timed' if with_kel_pack else 'absent'}; {load()}", flush=True)
        workloads = {
            "small": ("one member of 1 MiB", [1 << 20]),  # memory must not grow with the size
            "big": (f"one member of {big:,} B", [big]),
            "many": (f"{many:,} members of 4 KiB", [4096] * many),
            "mixed": (f"{mixed:,} members, 1 B to 4 MiB",
                      [int(math.exp(rng.uniform(0, math.log(4 << 20)))) for _ in range(mixed)]),
        }
        summary = {}
        for name, (title, sizes) in workloads.items():
            if args.only not in (None, name):
                continue
            data_at = make_workload(root, name, sizes, rng)
            archive, tarball = str(root / f"{name}.dat"), str(root / f"{name}.tar")
            tools = {"kel_unpack": [kel, archive]}
            if with_kel_pack:
                tools["kel_pack extract"] = [kel_pack, "extract", archive]
            tools["tar -xf"] = ["tar", "-xf", tarball]
            tools["lean tar"] = ["tar", "-xf", tarball, "-m", "--no-same-owner",
                                 "--no-same-permissions"]
            if len(sizes) == 1:
                member = str(root / f"{name}.files" / "m00000.bin")
                tools["cp"] = ["cp", member, "."]
                tools["cp --reflink=never"] = ["cp", "--reflink=never", member, "."]
            tools["floor, mapped"] = [floor, archive]
            tools["floor, 61,440 B reads"] = [floor, "--reads", archive]
            print(f"\n## {name}: {title} (data from byte {data_at}); {load()}\n", flush=True)
            summary[name] = bench_workload(root, name, tools, args.rounds)
            print(f"\n{load()}", flush=True)
            shutil.rmtree(root / f"{name}.files")
        startup = None
        if args.only in (None, "startup"):
            print()
            startup = bench_startup(kel, minimal, root, args.startup_runs)
        print_targets(summary, startup)
    finally:
        if args.keep:
            print(f"work directory kept: {root}")
        else:
            shutil.rmtree(root)


def print_targets(summary, startup):
    """The figures the extraction targets speak of, each with its bound: the paired ratio of wall
    times, which the targets name, and that of CPU times, which a loaded machine disturbs less."""
    checks = []

    def ratio(workload, tool, what, bound):
        if workload in summary:
            _, wall, _, cpu = summary[workload][tool]
            checks.append((f"{workload}: kel_unpack / {what}", wall, cpu, bound))

    ratio("big", "cp", "cp", 1.0)
    ratio("many", "tar -xf", "tar", 0.8)
    ratio("many", "lean tar", "lean tar", 1.0)
    ratio("many", "floor, mapped", "floor, mapped", 1.15)
    ratio("many", "floor, 61,440 B reads", "floor, 61,440 B reads", 1.15)
    ratio("mixed", "tar -xf", "tar", 0.65)

    # kel_pack extract against kel_unpack in the same run (the reciprocal of its paired ratio).
    def pack_ratio(workload, bound):
        if workload in summary and "kel_pack extract" in summary[workload]:
            _, wall, _, cpu = summary[workload]["kel_pack extract"]
            checks.append((f"{workload}: kel_pack extract / kel_unpack", 1 / wall, 1 / cpu, bound))

    pack_ratio("big", 1.1)
    pack_ratio("many", 1.3)
    pack_ratio("mixed", 1.1)
    if startup is not None:
        checks.append(("start-up: kel_unpack / minimal program", *startup, 1.5))
    if "small" in summary and "big" in summary:
        small_kib, big_kib = summary["small"]["kel_unpack"][2], summary["big"]["kel_unpack"][2]
        # Flat: a resident set varies by some 100 KiB from run to run whatever the member.
        checks.append(("peak memory, 1 GiB member less 1 MiB member, KiB", big_kib - small_kib,
                       None, 256))
        checks.append(("peak memory, MiB", max(small_kib, big_kib) / 1024, None, 4.0))
    if checks:
        print("\n| figure | measured | CPU | bound | |\n|---|---:|---:|---:|---|")
        for what, value, cpu, bound in checks:
            cpu_text = "" if cpu is None else f"{cpu:.2f}"
            print(f"| {what} | {value:.2f} | {cpu_text} | <= {bound:.2f} "
                  f"| {'met' if value <= bound else 'missed'} |")


if __name__ == "__main__":
    main()
