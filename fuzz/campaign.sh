#!/usr/bin/env bash
# A long campaign: every TARGET for SECONDS at once, one worker each, from a
# copy of its corpus. A crash, leak or timeout is kept as an artifact and the
# target starts again on its grown corpus until the time is up. Then the
# corpus is merged back, minimised, and the totals are printed: executions,
# edges and features covered, artifacts. Build the targets first
# (fuzz/run.sh 0 TARGET...).
#   fuzz/campaign.sh SECONDS TARGET...
# BUILD_DIR (default build/fuzz) and CAMPAIGN_DIR (default BUILD_DIR/campaign);
# the merged corpus goes to CAMPAIGN_DIR/<target>-merged, for copying into
# fuzz/corpus/<target> by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=$1
shift
build=${BUILD_DIR:-build/fuzz}
dir=${CAMPAIGN_DIR:-$build/campaign}
mkdir -p "$dir"

# libcups sizes its line buffer from the page header alone.
extra_options() { [ "$1" != cups_raster ] || echo -malloc_limit_mb=8192; }

run_target() {
  local target=$1 end=$(($(date +%s) + seconds)) now
  mkdir -p "$dir/$target" "$dir/$target-artifacts"
  cp -n fuzz/corpus/"$target"/* "$dir/$target"/ 2>/dev/null || true
  while now=$(date +%s) && [ "$now" -lt "$end" ]; do
    # shellcheck disable=SC2046
    "$build/bin/fuzz_$target" "$dir/$target" -max_total_time=$((end - now)) -timeout=30 \
      -rss_limit_mb=2048 $(extra_options "$target") -artifact_prefix="$dir/$target-artifacts/" \
      -print_final_stats=1 >>"$dir/$target.log" 2>&1 || echo "==== restarted after a failure" >>"$dir/$target.log"
  done
}

pids=()
for target in "$@"; do
  run_target "$target" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

for target in "$@"; do
  rm -rf "$dir/$target-merged"
  mkdir -p "$dir/$target-merged"
  # shellcheck disable=SC2046
  "$build/bin/fuzz_$target" -merge=1 -timeout=30 -rss_limit_mb=2048 $(extra_options "$target") \
    "$dir/$target-merged" fuzz/corpus/"$target" "$dir/$target" >"$dir/$target-merge.log" 2>&1
  executions=$(awk '/stat::number_of_executed_units/ {s += $2} END {print s + 0}' "$dir/$target.log")
  coverage=$(grep -Eo 'MERGE-OUTER: [0-9]+ new files with [0-9]+ new features added; [0-9]+ new coverage edges' \
    "$dir/$target-merge.log" | tail -1)
  echo "$target: $executions executions, $(ls "$dir/$target-artifacts" | wc -l) artifacts," \
    "$(grep -c '^==== restarted' "$dir/$target.log" || true) restarts; merged: $coverage"
done
