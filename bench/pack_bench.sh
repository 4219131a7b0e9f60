#!/usr/bin/env bash
# Creation benchmark: `kel_pack create` against `tar -cf` on the same trees, on the same file
# system, page cache warm, each run writing a new archive (the earlier one is removed before it,
# outside the timing). Prints the median of each tool, the ratio kel_pack / tar, and kel_pack's
# peak memory.
#
#   bench/pack_bench.sh [path to kel_pack]        (default build/release/src/kel_pack)
#
# Environment:
#   PACK_BENCH_SCALE  shrinks the workloads for a quick check: 0.01 makes the big file about
#                     10 MiB and the trees a hundredth of their files (default 1)
#   PACK_BENCH_RUNS   timed runs per tool and workload (default 7)
#   PACK_BENCH_DIR    where the workloads are made (default a new directory under /tmp); it
#                     must be on the file system to measure
#   PACK_BENCH_REPLACE=1 also times kel_pack replacing an existing archive, which waits for the
#                     new archive to reach the disk before it takes the earlier one's place
#
# Workloads: big = one 1 GiB file; many = 20,000 files of 4 KiB in 100 directories; mixed =
# 2,000 files of sizes log-uniform between 1 byte and 4 MiB in 20 directories.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
kel_pack=$(realpath "${1:-$here/../build/release/src/kel_pack}")
scale=${PACK_BENCH_SCALE:-1}
runs=${PACK_BENCH_RUNS:-7}
[ -x "$kel_pack" ] || { echo "pack_bench.sh: no kel_pack at $kel_pack; build it first" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "pack_bench.sh: hyperfine is needed" >&2; exit 1; }

if [ -n "${PACK_BENCH_DIR:-}" ]; then
  work=$PACK_BENCH_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/kel_pack_bench.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"

echo "kel_pack: $kel_pack"
echo "tar:      $(tar --version | head -n 1)"
echo "scale $scale, $runs runs, in $work ($(df -T . | awk 'NR == 2 { print $2 }'))"
echo

# The trees, made once with random (incompressible) bytes and a fixed seed.
python3 - "$scale" <<'EOF'
import math, os, random, sys
scale = float(sys.argv[1])
rng = random.Random(20261212)

def tree(name, sizes, directories):
    if os.path.isdir(name):
        return
    os.makedirs(name + ".part")
    for i, size in enumerate(sizes):
        d = os.path.join(name + ".part", "d%03d" % (i % directories))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%05d.bin" % i), "wb") as f:
            left = size
            while left > 0:
                step = min(left, 1 << 20)
                f.write(rng.randbytes(step))
                left -= step
    os.rename(name + ".part", name)

tree("big", [max(1, int((1 << 30) * scale))], 1)
tree("many", [4096] * max(1, int(20000 * scale)), 100)
tree("mixed", [int(math.exp(rng.uniform(0, math.log(4 << 20)))) for _ in range(max(1, int(2000 * scale)))], 20)
EOF

median() { # hyperfine's JSON export -> median seconds of command $2
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"])' "$1" "$2"
}

printf '%-8s %10s %10s %8s %12s\n' workload "kel_pack" "tar -cf" ratio "peak memory"
for workload in big many mixed; do
  files=$(find "$workload" -type f | wc -l)
  hyperfine --style none --warmup 1 --runs "$runs" --export-json "$workload.json" \
    --prepare "rm -f out.dat out.tar; sync" \
    "$kel_pack create out.dat $workload" "tar -cf out.tar $workload" >/dev/null 2>hyperfine.log ||
    { cat hyperfine.log >&2; exit 1; }
  kel=$(median "$workload.json" 0)
  tar=$(median "$workload.json" 1)
  rm -f out.dat
  /usr/bin/time -f %M -o peak.txt "$kel_pack" create out.dat "$workload"
  # The archive holds every file, and list finds each member's data within it.
  listed=$("$kel_pack" list out.dat | tail -n 1)
  case "$listed" in "$files member"*) ;; *) echo "pack_bench.sh: $workload: $listed" >&2; exit 1 ;; esac
  printf '%-8s %9.3fs %9.3fs %8.2f %9s KiB\n' "$workload" "$kel" "$tar" \
    "$(python3 -c "print($kel / $tar)")" "$(tail -n 1 peak.txt)"
  if [ "${PACK_BENCH_REPLACE:-0}" = 1 ]; then
    hyperfine --style none --warmup 1 --runs "$runs" --export-json "$workload.replace.json" \
      "$kel_pack create out.dat $workload" >/dev/null 2>hyperfine.log || { cat hyperfine.log >&2; exit 1; }
    printf '%-8s %9.3fs (replacing an existing archive)\n' "" "$(median "$workload.replace.json" 0)"
  fi
done
rm -f out.dat out.tar peak.txt hyperfine.log
