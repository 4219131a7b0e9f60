#!/bin/sh
# Runs a command (a test program) with a Wine prefix of its own, made for this run (or copied from
# the ready one that KEL_WINE_PREFIX_TEMPLATE names) and removed afterwards, and a Wine server kept
# running for the whole run so that each start of a Windows program inside it is quick. The
# command starts Windows programs through run-wine.sh.
#
#   wine-session.sh <wine loader> <command> [<argument> ...]
#
# <wine loader> is wine64 for the 64-bit build and wine for the 32-bit one. Exits with the
# command's status, or 77 (a skipped test for CTest) when this machine cannot start the loader at
# all, as when it does not run 32-bit x86 Linux programs. With KEL_WINE_REQUIRED=1 in the
# environment (as in CI) that is a failure instead.
set -u

if [ $# -lt 2 ]; then
  echo "usage: wine-session.sh <wine loader> <command> [<argument> ...]" >&2
  exit 2
fi
loader=$1
shift

if ! command -v "$loader" >/dev/null 2>&1; then
  echo "wine-session.sh: $loader not found; install Wine (see README)" >&2
  exit 1
fi

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/kel-wine.XXXXXX") || exit 1
WINEDEBUG=-all
# No prompts to install the .NET and HTML engines into the new prefix.
WINEDLLOVERRIDES="mscoree,mshtml="
KEL_WINE_LOADER=$loader
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES KEL_WINE_LOADER

finish() {
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  rm -rf "$WINEPREFIX"
}
trap finish EXIT
trap 'exit 130' INT TERM

template=${KEL_WINE_PREFIX_TEMPLATE:-}
if [ -n "$template" ]; then
  # A copy of a ready prefix: making one takes minutes where programs run under emulation. The
  # files are hard links where they can be (a prefix is some 600 MB), except the registry files,
  # which Wine rewrites.
  if cp -al "$template/." "$WINEPREFIX/" 2>/dev/null; then
    for file in "$template"/*.reg; do
      cp --remove-destination "$file" "$WINEPREFIX/" || exit 1
    done
  else
    cp -a "$template/." "$WINEPREFIX/"
  fi
  status=$?
else
  # Creates the prefix; this first start takes a few seconds.
  "$loader" wineboot.exe -i >/dev/null 2>&1
  status=$?
fi
if [ $status -eq 126 ]; then
  echo "wine-session.sh: this machine cannot run $loader (status 126: the kernel refuses its" \
    "executable format)" >&2
  [ "${KEL_WINE_REQUIRED:-0}" = 1 ] && exit 1
  echo "wine-session.sh: the Windows tests that need it are skipped" >&2
  exit 77
fi
if [ ! -d "$WINEPREFIX/drive_c/windows" ]; then
  echo "wine-session.sh: $loader could not create a Wine prefix (status $status)" >&2
  exit 1
fi
# Keeps the server up between the program runs of the test command.
wineserver -p >/dev/null 2>&1
if [ -n "$template" ]; then
  # And Wine's services too, by a Windows program that waits for the whole run: under emulation
  # they take some 35 s to start again for every program started after all others have ended.
  mkfifo "$WINEPREFIX/keep-running" || exit 1
  "$loader" cmd.exe /c pause <"$WINEPREFIX/keep-running" >/dev/null 2>&1 &
  exec 7>"$WINEPREFIX/keep-running"
  # The first program waits for the services to start (a minute or more on a busy machine), so
  # that this wait is not counted against the command's first program.
  if ! "$loader" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1; then
    echo "wine-session.sh: $loader cannot start a program in the copied prefix" >&2
    exit 1
  fi
fi

"$@" 7>&-
