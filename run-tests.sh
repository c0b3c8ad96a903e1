#!/usr/bin/env bash
# Configures, builds and tests every preset in turn: native, sanitizers, then
# the 32-bit Windows DLL under wine. Stops at the first failure.
#   ./run-tests.sh              all three
#   ./run-tests.sh win32        only the named presets, in the order given
# Needs the packages of .ci/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc)
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan win32)

passed=()
current=""
step=""
wineStarted=""

stopWine() {
  if [ -n "$wineStarted" ]; then
    wineserver -k || true
    wineStarted=""
  fi
}

summary() {
  local status=$?
  stopWine
  echo
  echo "==== summary ===="
  for p in "${passed[@]}"; do echo "  $p: passed"; done
  if [ "$status" -ne 0 ] && [ -n "$current" ]; then
    echo "  $current: FAILED ($step)"
  fi
  [ "$status" -eq 0 ] && echo "all presets passed: ${presets[*]}"
  return "$status"
}
trap summary EXIT

for preset in "${presets[@]}"; do
  current=$preset
  echo "==== $preset ===="
  step="configure"
  # Warnings are errors here (and so in CI), so the builds stay free of them.
  cmake --preset "$preset" -DPAGECOLOR_WERROR=ON
  if [ "$preset" = win32 ]; then
    # One wineserver for the whole build (test discovery) and test run, so
    # no wine client meets a server that is just shutting down.
    step="wine prefix"
    export WINEPREFIX="$PWD/build/win32/wineprefix"
    cmake/wine-run.sh --prepare build/win32
    wineserver -p
    wineStarted=yes
  fi
  step="build"
  cmake --build --preset "$preset" -j "$jobs"
  step="test"
  ctest --preset "$preset" -j "$jobs"
  stopWine
  passed+=("$preset")
done
current=""
