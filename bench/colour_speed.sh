#!/usr/bin/env bash
# Times a whole PDF through both hosts, for two builds side by side on this
# machine: pagecolor-print (Ghostscript in a pipe, then the host's colour
# path) and the CUPS filter chain as cupsd runs it for the PPD (gstoraster,
# then rastertopagecolor), without cupsd itself. Prints the median of RUNS
# wall-clock seconds per case and the ratio of the second build to the first.
#
# usage: bench/colour_speed.sh BUILD_A BUILD_B PDF [RUNS]
#   a build is a build folder with bin/ and cups/ppd/ (Release).
#   CASES="print:cmyk-1bit cups:CMYK" picks the cases (default: all six).
set -euo pipefail

a=${1:?usage: colour_speed.sh BUILD_A BUILD_B PDF [RUNS]}
b=${2:?}
pdf=${3:?}
runs=${4:-3}
gstoraster=/usr/lib/cups/filter/gstoraster
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds() { local start end; start=$(date +%s.%N); "$@"; end=$(date +%s.%N); awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'; }

print_job() {  # BUILD MODE
  "$1/bin/pagecolor-print" -q --mode "$2" -o "$tmp/print.prn" "$pdf"
}
cups_job() {  # BUILD COLORMODEL
  PPD="$1/cups/ppd/pagecolor-color.ppd" "$gstoraster" 1 bench bench 1 "ColorModel=$2 Resolution=600dpi" \
    "$pdf" 2>/dev/null |
    PPD="$1/cups/ppd/pagecolor-color.ppd" PAGECOLOR_PLUGIN="$1/bin/libpagecolor.so" \
      "$1/bin/rastertopagecolor" 1 bench bench 1 "ColorModel=$2 Resolution=600dpi" >"$tmp/cups.prn" 2>/dev/null
}

printf '%-34s %9s %9s %7s\n' case "A (s)" "B (s)" "B/A"
cases=${CASES:-print:cmyk-compressed print:cmyk-1bit print:gray-compressed cups:CMYK cups:CMYK1 cups:Gray}
for row in $cases; do
  host=${row%%:*} mode=${row#*:}
  times=()
  for build in "$a" "$b"; do
    times+=("$(for _ in $(seq "$runs"); do seconds "${host}_job" "$build" "$mode"; done | median)")
  done
  printf '%-34s %9.2f %9.2f %7.2f\n' "$host $mode" "${times[0]}" "${times[1]}" "$(awk -v a="${times[0]}" -v b="${times[1]}" 'BEGIN { print b / a }')"
done
