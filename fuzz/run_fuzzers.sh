#!/usr/bin/env bash
# Runs every fuzz target for a given time (default 600 s each) with its seed corpus, keeping what it
# finds in build/fuzz-corpus/<target>. Usage: fuzz/run_fuzzers.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD # absolute paths: the archive target works inside a scratch directory of its own
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(archive unpack roundtrip mask search)

cmake --preset asan >/dev/null
cmake --build --preset asan --target "${targets[@]/%/_fuzz}"
for t in "${targets[@]}"; do
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
  mkdir -p "$root/build/fuzz-corpus/$t"
  echo "== $t: $seconds s"
  "$root/build/asan/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=1 -print_final_stats=1 "${dict[@]}" "$root/build/fuzz-corpus/$t" "$root/fuzz/corpus/$t"
done
