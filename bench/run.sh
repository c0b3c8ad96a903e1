#!/usr/bin/env bash
# Builds the benchmark in Release (portable x86-64 code: SSE2 baseline, wider
# paths only through the plug-in's run-time dispatch), renders the page
# corpus once into the build folder, and runs the page and job benchmarks on
# one thread, ending with the summary table. Takes a few minutes.
#
# usage: bench/run.sh [pagecolor-bench options, e.g. --benchmark_filter=Job/photo]
# env:   BUILD_DIR (default build-bench), PAGECOLOR_BENCH_REPS (timed pages per row, default 5),
#        BENCH_CPU (pin to that CPU)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
export DEBIAN_FRONTEND=noninteractive

missing=()
for pkg in build-essential cmake ninja-build pkg-config libbenchmark-dev liblz4-dev zlib1g-dev; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "run.sh: installing ${missing[*]}" >&2
  apt-get install -y -q --no-install-recommends "${missing[@]}" >&2 ||
    { apt-get update -q >&2 && apt-get install -y -q --no-install-recommends "${missing[@]}" >&2; }
fi

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPAGECOLOR_BUILD_BENCH=ON \
  -DPAGECOLOR_BUILD_TESTS=OFF -DPAGECOLOR_BUILD_TOOLS=OFF -DPAGECOLOR_BUILD_CUPS=OFF >/dev/null
cmake --build "$build" --target pagecolor-bench >/dev/null

corpus=$("$repo/bench/corpus.sh" "$build/corpus")

echo "== machine"
lscpu | grep -E '^(Model name|CPU\(s\)|Thread|Core|L1d|L2|L3)' || true
echo "compiler: $(c++ --version | head -n 1)"
echo "== corpus: $corpus"
cat "$corpus/pages.txt"

# One thread: the driver runs on the host's calling thread. BENCH_CPU pins it.
pin=()
[[ -n ${BENCH_CPU:-} ]] && pin=(taskset -c "$BENCH_CPU")
PAGECOLOR_CORPUS=$corpus "${pin[@]}" "$build/bin/pagecolor-bench" \
  --benchmark_filter='^(Page|Job|Calls)/|^Turn/(memcpy|sse2/tiles|avx2/tiles)/' --benchmark_out="$build/bench.json" \
  --benchmark_out_format=json "$@" | tee "$build/bench.txt"
