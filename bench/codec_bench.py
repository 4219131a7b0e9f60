#!/usr/bin/env python3
"""kel_codec against gzip, as a user runs them: whole processes, input and output through pipes.

Two corpora of 16 MiB are put together from files on this machine in sorted path order (the rules
of codec_benchmark.cpp): text (files under /usr/share/doc, /usr/include and /usr/share/perl with no
byte below 0x09 in their first 4 KiB, gzip files left out) and binary (ELF executables and
libraries). Each comparison runs the two commands in pairs, alternating which goes first, and
reports the medians of their wall and CPU times and the median of the paired ratios of gzip's time
to kel_codec's (above 1: kel_codec is faster). The machine is shared, so the load average is
printed before and after, and the pairs keep a changing load from favouring either side.

Usage: bench/codec_bench.py --codec build/bench/src/kel_codec [--rounds 5] [--only text|binary]
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

CORPUS_SIZE = 16 << 20
MAX_FILE_SIZE = 4 << 20


def gather(roots, accept):
    paths = []
    for root in roots:
        for directory, _, files in os.walk(root):
            for name in files:
                path = os.path.join(directory, name)
                try:
                    if (os.path.isfile(path) and not os.path.islink(path)
                            and os.path.getsize(path) <= MAX_FILE_SIZE):
                        paths.append(path)
                except OSError:
                    pass
    paths.sort()
    corpus = bytearray()
    for path in paths:
        if len(corpus) >= CORPUS_SIZE:
            break
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            continue
        if accept(data):
            corpus += data
    if len(corpus) < CORPUS_SIZE:
        raise SystemExit("too few files on this machine for a corpus of 16 MiB")
    return bytes(corpus[:CORPUS_SIZE])


def looks_like_text(data):
    head = data[:4096]
    return len(head) > 0 and min(head) >= 0x09 and not data.startswith(b"\x1f\x8b")


def looks_like_executable(data):
    return len(data) > 4 and data[:4] == b"\x7fELF"


def run(command, input_path):
    """Runs `command` with the file piped in through cat and its output piped out; returns
    (wall seconds, CPU seconds of the command alone, output bytes)."""
    start = time.perf_counter()
    feeder = subprocess.Popen(["cat", input_path], stdout=subprocess.PIPE)
    process = subprocess.Popen(command, stdin=feeder.stdout, stdout=subprocess.PIPE)
    feeder.stdout.close()
    size = 0
    while True:
        chunk = process.stdout.read(1 << 20)
        if not chunk:
            break
        size += len(chunk)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    feeder.wait()
    if process.returncode != 0:
        raise SystemExit("{} exited with {}".format(" ".join(command), process.returncode))
    return wall, usage.ru_utime + usage.ru_stime, size


def compare(name, ours, theirs, input_path, input_size, rounds):
    walls = ([], [])
    cpus = ([], [])
    ratios = ([], [])
    sizes = [0, 0]
    for r in range(rounds):
        order = (0, 1) if r % 2 == 0 else (1, 0)
        for side in order:
            wall, cpu, size = run((ours, theirs)[side], input_path)
            walls[side].append(wall)
            cpus[side].append(cpu)
            sizes[side] = size
        ratios[0].append(walls[1][-1] / walls[0][-1])
        ratios[1].append(cpus[1][-1] / cpus[0][-1])
    mb = input_size / 1e6
    print("| {} | {:.3f} s, {:.1f} MB/s (CPU {:.3f} s) | {:.3f} s, {:.1f} MB/s (CPU {:.3f} s) "
          "| **{:.2f}** ({:.2f}) | {:,} | {:,} | {:.3f} |".format(
              name, statistics.median(walls[0]), mb / statistics.median(walls[0]),
              statistics.median(cpus[0]), statistics.median(walls[1]),
              mb / statistics.median(walls[1]), statistics.median(cpus[1]),
              statistics.median(ratios[0]), statistics.median(ratios[1]), sizes[0], sizes[1],
              sizes[0] / sizes[1]), flush=True)


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--codec", required=True, help="the kel_codec to measure")
    parser.add_argument("--gzip", default="gzip")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", choices=["text", "binary"])
    args = parser.parse_args()
    codec = os.path.abspath(args.codec)

    corpora = [("text", ["/usr/share/doc", "/usr/include", "/usr/share/perl"], looks_like_text),
               ("binary", ["/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/lib"],
                looks_like_executable)]
    print("load average before: {}; {} rounds, {} processors".format(
        load(), args.rounds, os.cpu_count()))
    with tempfile.TemporaryDirectory() as scratch:
        for name, roots, accept in corpora:
            if args.only and name != args.only:
                continue
            raw = os.path.join(scratch, name)
            with open(raw, "wb") as f:
                f.write(gather(roots, accept))
            packed = raw + ".kel"
            gzipped = raw + ".gz"
            subprocess.run([codec, "encode", "-6", raw, "-o", packed], check=True)
            with open(gzipped, "wb") as f:
                subprocess.run([args.gzip, "-6", "-c", raw], stdout=f, check=True)
            print("\n{}: {:,} bytes\n".format(name, CORPUS_SIZE))
            print("| kel_codec against gzip | kel_codec | gzip | speed ratio wall (CPU) "
                  "| kel_codec bytes | gzip bytes | size ratio |")
            print("|---|---:|---:|---:|---:|---:|---:|")
            pairs = [
                ("encode -1 -T 1 / -1", [codec, "encode", "-1", "-T", "1"], [args.gzip, "-1"]),
                ("encode -6 -T 1 / -6", [codec, "encode", "-6", "-T", "1"], [args.gzip, "-6"]),
                ("encode -6 (2 threads) / -6", [codec, "encode", "-6"], [args.gzip, "-6"]),
                ("encode -9 (2 threads) / -9", [codec, "encode", "-9"], [args.gzip, "-9"]),
            ]
            for label, ours, theirs in pairs:
                compare(label, ours, theirs, raw, CORPUS_SIZE, args.rounds)
            # Decoding: the two -6 streams, through the same pipes.
            compare_decode("decode / -d", [codec, "decode"], [args.gzip, "-d"], packed, gzipped,
                           args.rounds)
    print("\nload average after: {}".format(load()))


def compare_decode(name, ours, theirs, packed, gzipped, rounds):
    walls = ([], [])
    cpus = ([], [])
    ratios = ([], [])
    out = 0
    for r in range(rounds):
        order = (0, 1) if r % 2 == 0 else (1, 0)
        for side in order:
            wall, cpu, out = run((ours, theirs)[side], (packed, gzipped)[side])
            walls[side].append(wall)
            cpus[side].append(cpu)
        ratios[0].append(walls[1][-1] / walls[0][-1])
        ratios[1].append(cpus[1][-1] / cpus[0][-1])
    mb = out / 1e6
    print("| {} | {:.3f} s, {:.0f} MB/s (CPU {:.3f} s) | {:.3f} s, {:.0f} MB/s (CPU {:.3f} s) "
          "| **{:.2f}** ({:.2f}) | | | |".format(
              name, statistics.median(walls[0]), mb / statistics.median(walls[0]),
              statistics.median(cpus[0]), statistics.median(walls[1]),
              mb / statistics.median(walls[1]), statistics.median(cpus[1]),
              statistics.median(ratios[0]), statistics.median(ratios[1])), flush=True)


if __name__ == "__main__":
    main()
