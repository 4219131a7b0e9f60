#!/bin/sh
# Runs the 32-bit Windows build's Wine suites in the guest of tools/wine32-vm, all in one boot, and
# records each suite's output and exit status for guest-result.sh:
#
#   guest-suites.sh <vm tool> <results folder> <source tree> <build tree> <suite script>...
#
# On the host it empties the results folder and boots the guest with both trees shared; in the
# guest (called again with --in-guest) it runs the suite scripts one after another, each with a
# copy of the guest's ready 32-bit Wine prefix, and prints a line per suite with its counts (kept
# in the results folder's summary). Exits 0 when every suite left its status, passed or not.
set -u

if [ "${1:-}" != --in-guest ]; then
  if [ $# -lt 5 ]; then
    echo "usage: guest-suites.sh <vm tool> <results folder> <source tree> <build tree>" \
      "<suite script>..." >&2
    exit 2
  fi
  tool=$1 results=$2 source=$3 build=$4
  shift 4
  # The host must not change the shared trees while the guest runs, so this is done first.
  rm -rf "$results" && mkdir -p "$results" || exit 1
  exec "$tool" run --timeout 3000 --share "$source" --share "$build" -- \
    "$0" --in-guest "$results" "$@"
fi

results=$2
shift 2
if [ -z "${KEL_WINE32_PREFIX:-}" ] || [ ! -d "$KEL_WINE32_PREFIX" ]; then
  echo "guest-suites.sh: no ready Wine prefix in the guest (KEL_WINE32_PREFIX)" >&2
  exit 1
fi
# wine-session.sh copies this prefix instead of making one; a failure to start a program is a
# failure here, never a skip.
KEL_WINE_PREFIX_TEMPLATE=$KEL_WINE32_PREFIX
KEL_WINE_REQUIRED=1
export KEL_WINE_PREFIX_TEMPLATE KEL_WINE_REQUIRED

echo "guest: $(uname -sr), $(nproc) processors, $(wine --version 2>/dev/null)"
# One suite after another: side by side they would be done sooner, but on a busy machine a
# program start could then outrun the suites' time limit for one program.
for script in "$@"; do
  suite=$(basename "$script" .sh)
  began=$(date +%s)
  sh "$script" >"$results/$suite.out" 2>&1
  echo $? >"$results/$suite.status"
  echo $(($(date +%s) - began)) >"$results/$suite.seconds"
done

for script in "$@"; do
  suite=$(basename "$script" .sh)
  status=$(cat "$results/$suite.status" 2>/dev/null || echo none)
  # The counts: GoogleTest's closing lines, or the Windows run-time tests' own.
  counts=$(grep -E '^\[  (PASSED|FAILED|SKIPPED) +\] [0-9]+ test|^[0-9]+ tests, [0-9]+ failed' \
    "$results/$suite.out" | sed 's/, listed below:$//' | tr '\n' ' ')
  echo "$suite: status $status, $(cat "$results/$suite.seconds" 2>/dev/null) s; $counts"
done | tee "$results/summary"
sync
# A suite's failure is its own test's to report; this run fails only when a suite left no status.
! grep -q ': status none' "$results/summary"
