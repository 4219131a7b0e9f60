#!/bin/sh
# Starts a Windows program under Wine inside the session that wine-session.sh set up:
#   run-wine.sh <program.exe> [<argument> ...]
# Standard output and the exit code are the program's. Standard error is Wine's alone (the program
# writes nothing there), so it is dropped.
if [ -z "${KEL_WINE_LOADER:-}" ] || [ -z "${WINEPREFIX:-}" ]; then
  echo "run-wine.sh: run inside wine-session.sh" >&2
  exit 2
fi
exec "$KEL_WINE_LOADER" "$@" 2>/dev/null
