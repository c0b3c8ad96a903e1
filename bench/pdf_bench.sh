#!/usr/bin/env bash
# The 36-page PDF of the corpus (libtasn1-doc's manual) printed by
# pagecolor-print (A4, 600 dpi, the default compressed CMYK job) against
# Ghostscript alone rendering the same pages with the arguments the tool
# hands it (logged by a wrapper on PATH), and beside them Ghostscript's
# pxlcolor device on the same document at 600 dpi. They run in alternating
# rounds on the same two CPUs (each a producer and a reader); the medians are
# printed with the ratio print/render. Then the tool alone, fed the recorded
# stream by a stand-in gs; last, --jobs 1, 2 and 4 on four CPUs.
# Takes a few minutes.
#
# Output goes through a pipe to cat in every case, as the tool reads
# Ghostscript's (to /dev/null it is several times faster). --scale auto (the default) is
# run beside --scale fit, where Ghostscript fits the page itself.
#
# The tool asks for pnmraw, which sends black-and-white pages as PBM; the
# baseline is the page raster itself, so "Ghostscript alone" runs the tool's
# arguments with ppmraw, and "gs with the tool's device" the same with pnmraw.
#
# usage: bench/pdf_bench.sh            (PDF=FILE for another document)
# env:   ROUNDS (default 3), BENCH_CPUS (default 0,1), JOBS_CPUS (four CPUs for
#        the --jobs rows, default 0-3), BUILD_DIR (default build-bench-tools)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench-tools}
rounds=${ROUNDS:-3}
cpus=${BENCH_CPUS:-0,1}
jobs_cpus=${JOBS_CPUS:-0-3}
pdf=${PDF:-$(dpkg -L libtasn1-doc | grep -E '/libtasn1\.pdf$' | sed -n 1p)}
[[ -n $pdf ]] || { echo "pdf_bench: libtasn1-doc is not installed" >&2; exit 1; }

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPAGECOLOR_BUILD_TESTS=OFF \
  -DPAGECOLOR_BUILD_CUPS=OFF >/dev/null
cmake --build "$build" --target pagecolor-print pagecolor >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
real_gs=$(command -v gs)
mkdir "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s/gs.args"\nexec "%s" "$@"\n' "$work" "$real_gs" >"$work/bin/gs"
chmod +x "$work/bin/gs"

seconds() {  # command...: wall seconds of one run, its output read through a pipe
  local start end
  start=$(date +%s.%N)
  taskset -c "$cpus" "$@" | taskset -c "$cpus" cat >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

echo "== machine"
lscpu | grep -E '^(Model name|L1d|L2|L3)' || true
echo "gs $("$real_gs" --version); document: $pdf ($(mutool info "$pdf" 2>/dev/null | grep -i '^Pages' || echo '? pages'))"
echo "all runs on CPUs $cpus; rounds alternate the programs"

median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
for scale in auto fit; do
  print=() render=() pxl=() wire=()
  for ((round = 1; round <= rounds; ++round)); do
    print+=("$(PATH=$work/bin:$PATH seconds "$build/bin/pagecolor-print" -q --scale "$scale" -o - "$pdf")")
    # The tool's own arguments; its document descriptor replaced by the file.
    mapfile -t args <"$work/gs.args"
    args[${#args[@]}-1]=$pdf
    plain=("${args[@]/#-sDEVICE=pnmraw/-sDEVICE=ppmraw}")
    render+=("$(seconds "$real_gs" "${plain[@]}")")
    wire+=("$(seconds "$real_gs" "${args[@]}")")
    if [[ $scale == auto ]]; then
      pxl+=("$(seconds "$real_gs" -dSAFER -dBATCH -dNOPAUSE -dQUIET -sDEVICE=pxlcolor -r600 \
        -sOutputFile=- "$pdf")")
    fi
  done
  echo "-- --scale $scale; Ghostscript's arguments from the tool: ${args[*]}"
  p=$(median "${print[@]}") r=$(median "${render[@]}") w=$(median "${wire[@]}")
  printf 'median of %d: pagecolor-print %.2f s, Ghostscript alone (ppmraw) %.2f s: print/render %.3f (target <= 1.1)\n' \
    "$rounds" "$p" "$r" "$(echo "$p / $r" | bc -l)"
  printf 'gs with the tool'"'"'s device %.2f s: print/that %.3f\n' "$w" "$(echo "$p / $w" | bc -l)"
  if [[ $scale == auto ]]; then
    x=$(median "${pxl[@]}")
    printf 'pxlcolor on the same document %.2f s: pxlcolor/render %.3f, print/pxlcolor %.3f\n' "$x" \
      "$(echo "$x / $r" | bc -l)" "$(echo "$p / $x" | bc -l)"
  fi
done

# The tool alone: a stand-in gs on PATH sends the stream the real one wrote
# for the tool's arguments of --scale fit, so what is timed is the tool's
# own work (pipe read, conversion, plug-in) with no rendering beside it.
"$real_gs" "${args[@]}" >"$work/stream.pnm"
mkdir "$work/standin"
printf '#!/bin/sh\nexec cat "%s"\n' "$work/stream.pnm" >"$work/standin/gs"
chmod +x "$work/standin/gs"
alone=()
for ((round = 1; round <= rounds; ++round)); do
  alone+=("$(PATH=$work/standin:$PATH seconds "$build/bin/pagecolor-print" -q --scale fit -o - "$pdf")")
done
a=$(median "${alone[@]}")
printf -- '-- the tool alone (--scale fit, the stream recorded, %d MB): median of %d %.2f s, %.3f x Ghostscript alone (ppmraw) above\n' \
  "$(($(stat -c %s "$work/stream.pnm") >> 20))" "$rounds" "$a" "$(echo "$a / $r" | bc -l)"

# --jobs: the same job in N Ghostscript processes on four CPUs, each output
# compared with the one of a single process.
echo "-- --jobs on CPUs $jobs_cpus (--scale fit)"
for jobs in 1 2 4; do
  times=()
  for ((round = 1; round <= rounds; ++round)); do
    start=$(date +%s.%N)
    taskset -c "$jobs_cpus" "$build/bin/pagecolor-print" -q --scale fit --jobs "$jobs" -o "$work/jobs$jobs.prn" "$pdf"
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  t=$(median "${times[@]}")
  [[ $jobs == 1 ]] && one=$t
  same=identical
  cmp -s "$work/jobs1.prn" "$work/jobs$jobs.prn" || same=DIFFERENT
  printf -- '--jobs %d: %.2f s, speed-up %.2f, job bytes %s to one process\n' "$jobs" "$t" \
    "$(echo "$one / $t" | bc -l)" "$same"
done
