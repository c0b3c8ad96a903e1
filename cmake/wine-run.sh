#!/usr/bin/env bash
# Runs a Windows executable under wine for CTest and for test discovery at
# build time: headless, without prompts, in a prefix of its own that is
# created on first use. The prefix lives beside the build's bin/ folder
# (build/win32/wineprefix) unless WINEPREFIX is set.
#   wine-run.sh PROGRAM.exe [ARGUMENTS...]
#   wine-run.sh --prepare BUILD_DIR     only create BUILD_DIR/wineprefix
set -euo pipefail

if [ $# -lt 1 ] || { [ "$1" = --prepare ] && [ $# -ne 2 ]; }; then
  echo "usage: wine-run.sh PROGRAM.exe [ARGUMENTS...] | --prepare BUILD_DIR" >&2
  exit 2
fi

if [ -z "${WINEPREFIX:-}" ]; then
  if [ "$1" = --prepare ]; then
    buildDir=$(cd "$2" && pwd)
  else
    buildDir=$(dirname "$(cd "$(dirname "$1")" && pwd)")
  fi
  WINEPREFIX="$buildDir/wineprefix"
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
[ "$1" = --prepare ] && exit 0

# A client that connects while an idle wineserver shuts down fails with
# "wine client error" before the program starts; such a run is repeated.
# run-tests.sh avoids the race with one persistent server for the whole run.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
for attempt in 1 2 3; do
  status=0
  # GoogleTest prints CRLF line ends on Windows; CTest's test discovery wants
  # LF. pipefail keeps the program's exit status.
  wine "$@" </dev/null 2>"$errors" | tr -d '\r' || status=$?
  if [ "$status" -ne 0 ] && grep -q '^wine client error' "$errors" && [ "$attempt" -lt 3 ]; then
    sleep 1
    continue
  fi
  # Status 139 is wine's own loader dying of SIGSEGV (seen at process exit on
  # a loaded machine, after the tests passed); a fault inside the Windows
  # program is reported by wine as an exception with another status.
  if [ "$status" -eq 139 ] && [ "$attempt" -lt 3 ]; then
    echo "wine-run.sh: wine itself crashed (status 139); running again" >&2
    sleep 1
    continue
  fi
  cat "$errors" >&2
  exit "$status"
done
