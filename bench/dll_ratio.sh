#!/usr/bin/env bash
# Times the 32-bit DLL under wine against the Linux .so on the same pages and
# jobs with the same timing host (bench/timing), and prints the DLL/.so ratio
# row by row. The two builds run in alternating rounds so that load on the
# machine falls on both (page by page); a row's time is its median over the rounds. Both
# builds are Release. A checksum of every job's bytes must agree between them.
# The floor rows (a read pass and memcpy of the page in each host) show what
# the two C runtimes and code generators give before the plug-in does anything.
#
# usage: bench/dll_ratio.sh [PAGE_FILTER, e.g. text/cmyk8]
# env:   ROUNDS (default 3), PAGECOLOR_BENCH_REPS (timed pages per job, default 5),
#        BENCH_CPU (pin both to that CPU), BUILD_DIR (default build-bench),
#        WIN32_BUILD_DIR (default build-bench-win32)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
native=${BUILD_DIR:-$repo/build-bench}
win32=${WIN32_BUILD_DIR:-$repo/build-bench-win32}
rounds=${ROUNDS:-3}
reps=${PAGECOLOR_BENCH_REPS:-5}
filter=${1:-}

off=(-DPAGECOLOR_BUILD_TESTS=OFF -DPAGECOLOR_BUILD_TOOLS=OFF -DPAGECOLOR_BUILD_CUPS=OFF)
cmake -S "$repo" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release "${off[@]}" >/dev/null
cmake --build "$native" --target pagecolor-timing-host >/dev/null
cmake -S "$repo" -B "$win32" -G Ninja -DCMAKE_BUILD_TYPE=Release "${off[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$win32" --target pagecolor-timing-host >/dev/null

corpus=$("$repo/bench/corpus.sh" "$native/corpus")
pin=()
[[ -n ${BENCH_CPU:-} ]] && pin=(taskset -c "$BENCH_CPU")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Page by page, the two builds alternating, so that both meet the same load.
pages=()
for doc in text mimetext colortext figure vector photo chart; do
  for raster in cmyk8 gray8 mono1 cmyk1; do
    [[ -z $filter || $doc == "$filter" || $doc/$raster == "$filter" ]] && pages+=("$doc/$raster")
  done
done
for page in "${pages[@]}"; do
  for ((round = 1; round <= rounds; ++round)); do
    "${pin[@]}" "$native/bin/pagecolor-timing-host" "$corpus" "$reps" "$page" >>"$out/so.$round"
    "${pin[@]}" "$repo/cmake/wine-run.sh" "$win32/bin/pagecolor-timing-host.exe" \
      "Z:${corpus//\//\\}" "$reps" "$page" >>"$out/dll.$round"
  done
done

grep -v '^row' "$out/so.1" | sed -n 1,3p
grep 'pagecolor.dll' "$out/dll.1" | sed -n 1p | sed 's/.*build: /DLL build: /'
echo "rounds: $rounds per page, the builds alternating; $reps timed pages per job and round;"
echo "a row is the median over the rounds"
# Per row: the median of the rounds' medians for each build, then the ratio.
awk -v rounds="$rounds" '
  FNR == 1 { which = FILENAME ~ /dll\./ ? "dll" : "so" }
  $1 == "row" {
    t[which, $2, ++n[which, $2]] = $3
    sum[which, $2] = $6
    if (which == "so" && !seen[$2]++) order[++rows] = $2
  }
  function median(w, k,   m, i, j, v, a) {
    m = n[w, k]
    for (i = 1; i <= m; ++i) a[i] = t[w, k, i]
    for (i = 1; i <= m; ++i) for (j = i + 1; j <= m; ++j) if (a[j] < a[i]) { v = a[i]; a[i] = a[j]; a[j] = v }
    return a[int((m + 1) / 2)]
  }
  END {
    printf "%-36s %10s %10s %8s  %s\n", "job", ".so ms", "DLL ms", "DLL/.so", "target <= 1.3"
    worst = 0
    for (r = 1; r <= rows; ++r) {
      k = order[r]
      if (!n["dll", k]) { printf "%-36s missing in the DLL run\n", k; bad = 1; continue }
      s = median("so", k); d = median("dll", k); ratio = d / s
      floor = k ~ /\/floor\//
      if (!floor && ratio > worst) worst = ratio
      note = floor ? "(the host runtime: not the plug-in)" : ratio <= 1.3 ? "ok" : "MISSED"
      if (sum["so", k] != sum["dll", k]) { note = note " BYTES DIFFER"; bad = 1 }
      printf "%-36s %10.3f %10.3f %8.2f  %s\n", k, s, d, ratio, note
    }
    printf "worst DLL/.so over the jobs: %.2f\n", worst
    exit bad
  }' "$out"/so.* "$out"/dll.*
