#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan and UBSan) and runs each one
# for SECONDS on a scratch copy of its seed corpus; fails on the first crash,
# leak, timeout or broken invariant, leaving the input in the scratch folder.
#   fuzz/run.sh [SECONDS] [TARGET...]   default: 60 seconds, every target
# BUILD_DIR (default build/fuzz) and FUZZ_WORK (default BUILD_DIR/work) move
# the build and the scratch folders.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(encoder decoder job inspect png pnm tiff jpeg cups_raster)
build=${BUILD_DIR:-build/fuzz}
work=${FUZZ_WORK:-$build/work}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPAGECOLOR_BUILD_FUZZ=ON -DPAGECOLOR_BUILD_TOOLS=ON -DPAGECOLOR_BUILD_TESTS=OFF \
  -DPAGECOLOR_BUILD_CUPS=ON >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

for target in "${targets[@]}"; do
  corpus=$work/$target
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp fuzz/corpus/"$target"/* "$corpus"/
  echo "==== fuzz_$target for ${seconds}s"
  # libcups sizes its line buffer from the header alone (no more than 4 GB,
  # never touched beyond the line read): not a leak of ours to stop on.
  extra=()
  [ "$target" != cups_raster ] || extra=(-malloc_limit_mb=8192)
  if ! "$build/bin/fuzz_$target" "$corpus" -max_total_time="$seconds" -timeout=30 \
       -rss_limit_mb=2048 "${extra[@]}" -artifact_prefix="$corpus/" -print_final_stats=1 \
       2>"$work/$target.log"; then
    tail -n 60 "$work/$target.log"
    echo "fuzz_$target failed; the input is in $corpus/ (crash-*, leak-*, timeout-*)"
    exit 1
  fi
  grep -E "DONE|stat::number_of_executed_units" "$work/$target.log" || true
done
echo "fuzzing: no failures"
