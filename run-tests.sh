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
summary() {
  local status=$?
  echo
  echo "==== summary ===="
  for p in "${passed[@]}"; do echo "  $p: passed"; done
  if [ "$status" -ne 0 ] && [ -n "$current" ]; then
    echo "  $current: FAILED ($1)"
  fi
  [ "$status" -eq 0 ] && echo "all presets passed: ${presets[*]}"
  return "$status"
}

step=""
trap 'summary "$step"' EXIT

for preset in "${presets[@]}"; do
  current=$preset
  echo "==== $preset ===="
  step="configure"
  cmake --preset "$preset"
  step="build"
  cmake --build --preset "$preset" -j "$jobs"
  step="test"
  ctest --preset "$preset" -j "$jobs"
  if [ "$preset" = win32 ]; then
    # Let this build's wineserver finish before the next step or exit.
    WINEPREFIX="$PWD/build/win32/wineprefix" wineserver -w || true
  fi
  passed+=("$preset")
done
current=""
