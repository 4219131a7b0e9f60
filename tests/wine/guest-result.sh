#!/bin/sh
# Reports one suite that guest-suites.sh ran in the guest: prints its output and exits with its
# status. A suite that was not run, or that ran no test, fails.
#
#   guest-result.sh <results folder> <suite>
set -u
if [ $# -ne 2 ]; then
  echo "usage: guest-result.sh <results folder> <suite>" >&2
  exit 2
fi
out=$1/$2.out
if [ ! -s "$1/$2.status" ]; then
  echo "guest-result.sh: $2 did not run in the guest; see the output of the test win32_guest" >&2
  exit 1
fi
cat "$out"
status=$(cat "$1/$2.status")
if [ "$status" = 77 ]; then
  echo "guest-result.sh: $2 could not start Wine in the guest" >&2
  exit 1
fi
if [ "$status" = 0 ] &&
  ! grep -Eq '^\[  PASSED  \] [1-9][0-9]* test|^[1-9][0-9]* tests, 0 failed checks' "$out"; then
  echo "guest-result.sh: $2 exited 0 but passed no test" >&2
  exit 1
fi
exit "$status"
