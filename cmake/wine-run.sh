#!/usr/bin/env bash
# Runs a Windows executable under wine for CTest and for test discovery at
# build time: headless, without prompts, in a prefix of its own that is
# created on first use. The prefix lives beside the build's bin/ folder
# (build/win32/wineprefix) unless WINEPREFIX is set.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: wine-run.sh program.exe [arguments...]" >&2
  exit 2
fi

if [ -z "${WINEPREFIX:-}" ]; then
  exeDir=$(cd "$(dirname "$1")" && pwd)
  WINEPREFIX="$(dirname "$exeDir")/wineprefix"
fi
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
# No mono or gecko download dialogs, no menu entries; nothing here needs them.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
# Never try to open windows on a display, also when one is present.
unset DISPLAY WAYLAND_DISPLAY

# Parallel tests start many wine processes at once: one of them creates the
# prefix, the others wait for it.
if [ ! -f "$WINEPREFIX/.pagecolor-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/.pagecolor-ready" ]; then
    wineboot -i >/dev/null 2>&1 </dev/null || true
    wineserver -w
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "wine-run.sh: could not create the wine prefix $WINEPREFIX" >&2
      exit 1
    fi
    touch "$WINEPREFIX/.pagecolor-ready"
  fi
  flock -u 9
  exec 9>&-
fi

# GoogleTest prints CRLF line ends on Windows; CTest's test discovery wants LF.
# The pipe keeps the program's exit status (pipefail).
wine "$@" </dev/null | tr -d '\r'
