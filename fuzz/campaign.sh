#!/usr/bin/env bash
# A long campaign: every TARGET for SECONDS at once, one worker each, from a
# copy of its corpus, going on past crashes, leaks and timeouts (each one is
# kept as an artifact), then the grown corpus merged back, minimised, into
# fuzz/corpus/<target>. Build the targets first (fuzz/run.sh 0 TARGET...).
#   fuzz/campaign.sh SECONDS TARGET...
# BUILD_DIR (default build/fuzz) and CAMPAIGN_DIR (default BUILD_DIR/campaign).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=$1
shift
build=${BUILD_DIR:-build/fuzz}
dir=${CAMPAIGN_DIR:-$build/campaign}
mkdir -p "$dir"

pids=()
for target in "$@"; do
  mkdir -p "$dir/$target" "$dir/$target-artifacts"
  cp -n fuzz/corpus/"$target"/* "$dir/$target"/ 2>/dev/null || true
  extra=()
  [ "$target" != cups_raster ] || extra=(-malloc_limit_mb=8192)
  "$build/bin/fuzz_$target" "$dir/$target" -fork=1 -ignore_crashes=1 -ignore_ooms=1 \
    -ignore_timeouts=1 -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 "${extra[@]}" \
    -artifact_prefix="$dir/$target-artifacts/" -print_final_stats=1 >"$dir/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

for target in "$@"; do
  extra=()
  [ "$target" != cups_raster ] || extra=(-malloc_limit_mb=8192)
  rm -rf "$dir/$target-merged"
  mkdir -p "$dir/$target-merged"
  "$build/bin/fuzz_$target" -merge=1 -timeout=30 -rss_limit_mb=2048 "${extra[@]}" \
    "$dir/$target-merged" fuzz/corpus/"$target" "$dir/$target" >"$dir/$target-merge.log" 2>&1
  echo "$target: $(ls "$dir/$target-artifacts" | wc -l) artifacts; $(grep -E 'MERGE-OUTER: [0-9]+ new files' "$dir/$target-merge.log" | tail -1)"
done
exit $status
