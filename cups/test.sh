#!/usr/bin/env bash
# End-to-end test of the CUPS driver. Feeds the filter broken raster by hand,
# then starts a private cupsd (own configuration in a temporary folder, own
# port on 127.0.0.1, a ServerBin of symlinks with the filter added), adds a
# colour and a monochrome queue with file: devices, prints PDF, PostScript
# and an image with several option sets, and decodes each job with
# pagecolor-inspect: its EJL options and page setup must carry the options,
# and every page must show the same picture as Ghostscript's own rendering
# of the document.
#
#   cups/test.sh [BUILD_DIR]      (default: build)
#
# Exit 0 when all checks passed, 1 when one failed, 77 when CUPS or root is
# missing outside CI (with CI=true that is a failure). KEEP=1 keeps the
# temporary folder.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" 2>/dev/null && pwd) || { echo "FAIL: no build folder ${1:-build}"; exit 1; }
bin=$build/bin
ppds=$build/cups/ppd
filter=$bin/rastertopagecolor
inspect=$bin/pagecolor-inspect
compare=$bin/cups_compare_pages
ink_box=$bin/cups_ink_box

summary_suffix=.flat.json
# shellcheck source=../tests/job_checks.sh
. "$here/../tests/job_checks.sh"

for f in "$filter" "$inspect" "$compare" "$ink_box" "$bin/libpagecolor.so" "$ppds/pagecolor-color.ppd" "$ppds/pagecolor-mono.ppd"; do
  [ -e "$f" ] || skip_or_fail "$f is not built (build the targets rastertopagecolor, pagecolor-inspect, cups_compare_pages, cups_ink_box)"
done
for tool in cupsd lpadmin lp lpstat cupstestppd gs timeout ppmtogif; do
  command -v "$tool" >/dev/null 2>&1 || skip_or_fail "$tool not found (run .ci/install-deps.sh)"
done
[ -x /usr/lib/cups/filter/gstoraster ] && [ -x /usr/lib/cups/filter/pdftopdf ] ||
  skip_or_fail "cups-filters is not installed (run .ci/install-deps.sh)"

work=$(mktemp -d /tmp/pagecolor-cups.XXXXXX)
# cupsd runs filters as lp: they must reach the filter, the PPD and the spool.
chmod 755 "$work"
cupsd_pid=
cleanup() {
  if [ -n "$cupsd_pid" ]; then
    kill "$cupsd_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$cupsd_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$cupsd_pid" 2>/dev/null
  fi
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
# A test runner's time-out must not leave cupsd behind.
trap 'exit 1' INT TERM HUP

# Documents: the test page at every paper size used below, and the chart.
docs=$work/docs
mkdir -p "$docs"
for size in 595x842 612x792 842x1191 300x500 600x400; do
  gsq -sDEVICE=pdfwrite -dDEVICEWIDTHPOINTS="${size%x*}" -dDEVICEHEIGHTPOINTS="${size#*x}" -dFIXEDMEDIA \
    -o "$docs/page-$size.pdf" "$here/testdata/page.ps" || { echo "FAIL: cannot make the test PDF"; exit 1; }
done
gsq -sDEVICE=png16m -r60 -dDEVICEWIDTHPOINTS=595 -dDEVICEHEIGHTPOINTS=842 -dFIXEDMEDIA \
  -o "$docs/chart.png" "$here/testdata/chart.ps" || { echo "FAIL: cannot make the chart image"; exit 1; }

# --- PPDs ---------------------------------------------------------------
for ppd in "$ppds"/pagecolor-color.ppd "$ppds"/pagecolor-mono.ppd; do
  # The filter is not installed in the system's ServerBin here.
  check "cupstestppd $(basename "$ppd")" cupstestppd -q -I filters "$ppd"
done

# --- The filter by hand: bad input and mixed pages -------------------------
expect_error() {  # expect_error NAME INPUT_FILE [ARGS...]
  local name=$1 input=$2; shift 2
  local out=$work/bad-$name
  local status
  if [ $# -gt 0 ]; then
    timeout 30 "$filter" "$@" >"$out.prn" 2>"$out.err" <"$input"; status=$?
  else
    timeout 30 "$filter" 1 tester title 1 "" "$input" >"$out.prn" 2>"$out.err"; status=$?
  fi
  if [ "$status" -eq 0 ] || [ "$status" -ge 124 ]; then
    fail "bad input $name: exit status $status (want a plain failure)"; cat "$out.err"
  elif ! grep -q '^ERROR: ' "$out.err"; then
    fail "bad input $name: no ERROR: line"; cat "$out.err"
  else
    pass
  fi
}

ras=$work/ras
mkdir -p "$ras"
cupsras() {  # cupsras OUT GS_OPTIONS... : CUPS raster of the A4 test page
  local out=$1; shift
  gsq -sDEVICE=cups -r100 "$@" -o "$out" "$docs/page-595x842.pdf" 2>/dev/null
}
cupsras "$ras/gray8.ras" -dcupsColorSpace=3 -dcupsBitsPerColor=8
cupsras "$ras/gray16.ras" -dcupsColorSpace=3 -dcupsBitsPerColor=16
cupsras "$ras/lab.ras" -dcupsColorSpace=16 -dcupsBitsPerColor=8
head -c 3000000 /dev/urandom >"$ras/garbage.bin"
: >"$ras/empty.bin"
size=$(stat -c %s "$ras/gray8.ras")
head -c $((size / 2)) "$ras/gray8.ras" >"$ras/truncated.ras"
head -c 1800 "$ras/gray8.ras" >"$ras/header-only.ras"

expect_error garbage "$ras/garbage.bin"
expect_error empty "$ras/empty.bin"
expect_error truncated "$ras/truncated.ras"
expect_error header-only "$ras/header-only.ras"
expect_error 16-bit "$ras/gray16.ras"
expect_error lab "$ras/lab.ras"
expect_error stdin-garbage "$ras/garbage.bin" 1 tester title 1 ""
expect_error missing-file /dev/null 1 tester title 1 "" "$work/no-such-file"
# Random bytes behind each sync word CUPS knows, and valid raster with
# damaged headers: the filter may print or refuse, but it must neither crash
# nor hang, and a refusal says why. Seeded, so a failure repeats.
RANDOM=11
cupsras "$ras/small.ras" -r40 -dcupsColorSpace=6 -dcupsBitsPerColor=8 -dcupsColorOrder=2
for sync in RaSt tSaR RaS2 2SaR RaS3 3SaR; do
  { printf %s "$sync"; head -c 5000 "$ras/garbage.bin"; } >"$ras/sync-$sync.bin"
  expect_error "sync-$sync" "$ras/sync-$sync.bin"
done
damaged=0
for round in $(seq 40); do
  cp "$ras/small.ras" "$ras/damaged.ras"
  for _ in 1 2 3; do
    printf "\\x$(printf %02x $((RANDOM % 256)))" |
      dd of="$ras/damaged.ras" bs=1 seek=$((RANDOM % 1796 + 4)) conv=notrunc status=none
  done
  timeout 30 "$filter" 1 tester title 1 "" "$ras/damaged.ras" >/dev/null 2>"$work/damaged.err"
  status=$?
  if [ "$status" -ge 124 ] || { [ "$status" -ne 0 ] && ! grep -q '^ERROR: ' "$work/damaged.err"; }; then
    damaged=$((damaged + 1))
    cp "$ras/damaged.ras" "$work/damaged-$round.ras"
    echo "damaged header $round: exit status $status"; tail -2 "$work/damaged.err"
  fi
done
check "damaged headers: no crash, hang or silent failure ($damaged of 40)" test "$damaged" = 0

timeout 10 "$filter" 1 tester title >/dev/null 2>"$work/usage.err" </dev/null
usage_status=$?
check "wrong arguments: exit status 1 (got $usage_status)" test "$usage_status" = 1
check "wrong arguments: a usage line" grep -q '^Usage: ' "$work/usage.err"

# A raster from standard input, and a change of paper between pages: the
# filter ends the first job and starts another in the same output.
gsq -sDEVICE=cups -r100 -dcupsColorSpace=3 -dcupsBitsPerColor=1 -o "$ras/a4.ras" "$docs/page-595x842.pdf" 2>/dev/null
gsq -sDEVICE=cups -r100 -dcupsColorSpace=3 -dcupsBitsPerColor=1 -o "$ras/letter.ras" "$docs/page-612x792.pdf" 2>/dev/null
cat "$ras/a4.ras" >"$ras/mixed.ras"
# Append the second stream without its sync word, as one stream.
tail -c +5 "$ras/letter.ras" >>"$ras/mixed.ras"
if timeout 60 "$filter" 7 tester mixed 1 "PagecolorLevel=1" <"$ras/mixed.ras" >"$work/mixed.prn" 2>"$work/mixed.err"; then
  pass
  check "mixed pages: two printer jobs" test "$(grep -ac '@EJL SJ ID="mixed"' "$work/mixed.prn")" = 2
  check "mixed pages: four PAGE: lines" test "$(grep -c '^PAGE: ' "$work/mixed.err")" = 4
  # Split at the second job's first byte and decode both jobs.
  # The job opening is ESC, 0x01, "@EJL ", a line feed, then "@EJL SJ".
  second=$(( $(grep -abo '@EJL SJ' "$work/mixed.prn" | sed -n 2p | cut -d: -f1) - 8 ))
  head -c "$second" "$work/mixed.prn" >"$work/mixed-1.prn"
  tail -c +$((second + 1)) "$work/mixed.prn" >"$work/mixed-2.prn"
  check "mixed pages: first job is A4" sh -c "'$inspect' --json '$work/mixed-1.prn' | grep -q '\"text\": \"PS=A4\"'"
  check "mixed pages: second job is Letter" sh -c "'$inspect' --json '$work/mixed-2.prn' | grep -q '\"text\": \"PS=LT\"'"
else
  fail "mixed pages: filter failed"; cat "$work/mixed.err"
fi

# --- A private CUPS server --------------------------------------------------
if [ "$(id -u)" != 0 ]; then
  echo "$passed passed, $failed failed"
  skip_or_fail "the CUPS server part needs root (cupsd runs its filters as lp)"
fi

port=
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 30000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "FAIL: no free port"; exit 1; }
server=127.0.0.1:$port

etc=$work/etc
mkdir -p "$etc/ppd" "$work/spool" "$work/tmp" "$work/cache" "$work/state" "$work/log" "$work/out" \
  "$work/serverbin/filter"
chmod 1777 "$work/tmp"
# ServerBin: the system's programs, with the filter beside the system filters.
for entry in /usr/lib/cups/*; do
  [ "$(basename "$entry")" = filter ] || ln -s "$entry" "$work/serverbin/$(basename "$entry")"
done
for entry in /usr/lib/cups/filter/*; do ln -s "$entry" "$work/serverbin/filter/"; done
# Replaces a system-wide install of the filter, if there is one. Copies,
# not links: cupsd runs filters as lp, which may not enter the build tree.
rm -f "$work/serverbin/filter/rastertopagecolor"
install -m 755 "$filter" "$work/serverbin/filter/rastertopagecolor.bin"
install -m 644 "$bin/libpagecolor.so" "$work/serverbin/filter/libpagecolor.so"
# The filter as cupsd runs it, keeping a copy of its input for jobs named
# place-*: the raster exactly as CUPS handed it over.
capture=$work/capture
mkdir -p "$capture"
chmod 1777 "$capture"
cat >"$work/serverbin/filter/rastertopagecolor" <<EOF
#!/bin/sh
real=$work/serverbin/filter/rastertopagecolor.bin
case "\$3" in
  place-*)
    if [ \$# -ge 6 ]; then exec <"\$6"; fi
    /usr/bin/tee "$capture/\$3.ras" | "\$real" "\$1" "\$2" "\$3" "\$4" "\$5"
    exit \$? ;;
esac
exec "\$real" "\$@"
EOF
chmod 755 "$work/serverbin/filter/rastertopagecolor"

cat >"$etc/cupsd.conf" <<EOF
LogLevel debug
Listen $server
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultAuthType None
PreserveJobHistory Yes
MaxJobs 0
<Location />
  Order allow,deny
  Allow from 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow from 127.0.0.1
  </Limit>
</Policy>
DefaultPolicy default
EOF
cat >"$etc/cups-files.conf" <<EOF
ServerRoot $etc
ServerBin $work/serverbin
DataDir /usr/share/cups
DocumentRoot /usr/share/cups/doc-root
RequestRoot $work/spool
TempDir $work/tmp
CacheDir $work/cache
StateDir $work/state
ServerKeychain $work/state/ssl
ErrorLog $work/log/error_log
AccessLog $work/log/access_log
PageLog $work/log/page_log
Printcap $work/state/printcap
FileDevice Yes
User lp
Group lp
SystemGroup root
SetEnv PAGECOLOR_ICC_DIR $work/icc
EOF

cupsd -f -c "$etc/cupsd.conf" -s "$etc/cups-files.conf" >"$work/log/cupsd.out" 2>&1 &
cupsd_pid=$!
ready=
for _ in $(seq 100); do
  if timeout 5 lpstat -h "$server" -r 2>/dev/null | grep -q 'is running'; then ready=1; break; fi
  kill -0 "$cupsd_pid" 2>/dev/null || break
  sleep 0.2
done
if [ -z "$ready" ]; then
  echo "FAIL: cupsd did not start"; cat "$work/log/cupsd.out" "$work/log/error_log" 2>/dev/null | tail -30; exit 1
fi

add_queue() {  # add_queue NAME PPD
  timeout 30 lpadmin -h "$server" -p "$1" -E -v "file://$work/out/$1.prn" -P "$2" \
    -o printer-error-policy=abort-job || { echo "FAIL: lpadmin $1"; tail -20 "$work/log/error_log"; exit 1; }
}
add_queue color "$ppds/pagecolor-color.ppd"
add_queue mono "$ppds/pagecolor-mono.ppd"

jobs_dir=$work/jobs
mkdir -p "$jobs_dir"

# print_job NAME QUEUE FILE LP_OPTIONS...: prints, waits for the job to end
# and keeps the job's output as $jobs_dir/NAME.prn with NAME.json and NAME/
# (the decoded pages). Fails the test when the job does not complete.
print_job() {
  local name=$1 queue=$2 file=$3; shift 3
  local reply id
  reply=$(timeout 30 lp -h "$server" -d "$queue" -t "$name" "$@" "$file" 2>&1) || {
    fail "$name: lp failed: $reply"; return 1; }
  id=$(echo "$reply" | sed -n 's/^request id is [^ ]*-\([0-9][0-9]*\) .*/\1/p')
  [ -n "$id" ] || { fail "$name: no job id in: $reply"; return 1; }
  local state=
  for _ in $(seq 600); do
    if grep -q "\[Job $id\] Job completed" "$work/log/error_log"; then state=completed; break; fi
    if grep -Eq "\[Job $id\] Job (aborted|stopped|canceled)|\[Job $id\] .*(stopped with status|crashed)" \
      "$work/log/error_log"; then state=failed; break; fi
    sleep 0.2
  done
  if [ "$state" != completed ]; then
    fail "$name: job $id ${state:-did not finish in time}"
    grep "\[Job $id\]" "$work/log/error_log" | grep -E 'ERROR|rastertopagecolor|stopped|crash|filter' | tail -15
    return 1
  fi
  cp "$work/out/$queue.prn" "$jobs_dir/$name.prn"
  mkdir -p "$jobs_dir/$name"
  if ! timeout 120 "$inspect" --json --as-sent --raw "$jobs_dir/$name" "$jobs_dir/$name.prn" >"$jobs_dir/$name.json" \
    2>"$jobs_dir/$name.inspect-err"; then
    fail "$name: pagecolor-inspect rejects the job"; head -5 "$jobs_dir/$name.inspect-err"; return 1
  fi
  # One line of JSON, so that neighbouring fields can be matched together.
  python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin)))' \
    <"$jobs_dir/$name.json" >"$jobs_dir/$name.flat.json" || { fail "$name: the JSON does not parse"; return 1; }
  pass
}

# expect_no_json NAME TEXT...: no TEXT stands in it.
expect_no_json() {
  local name=$1; shift
  for text in "$@"; do
    ! grep -qF -- "$text" "$jobs_dir/$name.flat.json" || fail "$name: summary has $text"
  done
  pass
}
a4=$docs/page-595x842.pdf
letter=$docs/page-612x792.pdf
a3=$docs/page-842x1191.pdf
custom=$docs/page-300x500.pdf
wide=$docs/page-600x400.pdf

# 1. Colour defaults: CMYK, compressed, collated, A4 (the plug-in turns A4).
if print_job color-defaults color "$a4" -o Resolution=300dpi; then
  expect_pages color-defaults 2
  expect_json color-defaults '"text": "DX=OFF"' '"text": "RS=QK"' '"text": "PU=AU"' '"text": "PS=A4"' \
    '"text": "OU=FD"' '"text": "RI=ON"' '"text": "SN=OFF"' '"text": "CO=1 QT=1"' '"text": "PK=NM"' \
    '"text": "LO=0MM TO=0MM LB=0MM TB=0MM"' '"jobName": "color-defaults"' '"paperCode": 14,' \
    '"planes": 4,' '"bitsPerPixel": 8,' '"method30Variant": "lineAligned"' '"widthPixels": 3388,' '"heightLines": 2360,'
  expect_picture color-defaults 1 "$a4" 300 ppmraw cw 4 3
  expect_picture color-defaults 2 "$a4" 300 ppmraw cw 4 3
fi

# 2. Grey on A3 (not turned), uncompressed, with every job option changed.
if print_job color-gray-a3 color "$a3" -o PageSize=A3 -o Resolution=300dpi -o ColorModel=Gray \
  -o PagecolorCompression=False -o sides=two-sided-long-edge -o InputSlot=Tray2 -o MediaType=Thick \
  -o OutputBin=FaceUp -o PagecolorTonerSave=True -o PagecolorResolutionImprovement=False -n 3; then
  expect_pages color-gray-a3 2
  expect_json color-gray-a3 '"text": "DX=ON BD=LE"' '"text": "RS=QK"' '"text": "PU=2"' '"text": "PS=A3"' \
    '"text": "OU=FU"' '"text": "RI=OFF"' '"text": "SN=ON"' '"text": "CO=3 QT=1"' '"text": "PK=TH"' \
    '"paperCode": 13,' '"planes": 1,' '"mediaType": 9,' '"widthPixels": 3388,' '"heightLines": 4841,'
  expect_no_json color-gray-a3 '"method": 30'
  expect_picture color-gray-a3 1 "$a3" 300 pgmraw none 1 1
  expect_picture color-gray-a3 2 "$a3" 300 pgmraw none 1 1
fi

# 3. One-bit black on Letter at 600 dpi, short-edge duplex, uncollated copies.
if print_job mono-letter color "$letter" -o PageSize=Letter -o Resolution=600dpi -o ColorModel=Mono \
  -o sides=two-sided-short-edge -o Collate=False -n 2 -o MediaType=ExtraThickFront; then
  expect_pages mono-letter 2
  expect_json mono-letter '"text": "DX=ON BD=SE"' '"text": "RS=FN"' '"text": "PS=LT"' '"text": "CO=2 QT=0"' \
    '"text": "PK=ET FC=FR"' '"paperCode": 30,' '"planes": 1,' '"bitsPerPixel": 1,' '"yResolution600": true'
  expect_picture mono-letter 1 "$letter" 600 pgmraw cw 8 6
fi

# 4. One-bit colour on a custom size: no paper name, a size from the raster.
if print_job color-custom color "$custom" -o PageSize=Custom.300x500 -o Resolution=300dpi \
  -o ColorModel=CMYK1 -o InputSlot=Tray4; then
  expect_pages color-custom 2
  # The plug-in adds the 0.4 inch of margins back: the custom size is the paper.
  expect_json color-custom '"text": "PU=4"' '"paperCode": -1,' '"customWidthDots": 1250,' \
    '"customHeightDots": 2083,' '"planes": 4,' '"bitsPerPixel": 1,' '"widthPixels": 1130,' '"heightLines": 1963,'
  expect_no_json color-custom '"text": "PS='
  expect_picture color-custom 1 "$custom" 300 ppmraw none 8 6
fi

# A custom size wider than tall: the raster runs along the long edge, and
# duplex without tumble then binds the short edge.
if print_job color-wide color "$wide" -o PageSize=Custom.600x400 -o Resolution=300dpi -o ColorModel=Gray \
  -o sides=two-sided-long-edge; then
  expect_pages color-wide 2
  expect_json color-wide '"orientation": 1,' '"text": "DX=ON BD=SE"' '"paperCode": -1,' \
    '"customWidthDots": 2500,' '"widthPixels": 2380,'
  expect_picture color-wide 1 "$wide" 300 pgmraw none 1 1
fi

# 5. The level-0 monochrome model: collated copies go into the page setup.
if print_job mono-level0 mono "$a4" -o Resolution=300dpi -o ColorModel=Gray -n 3; then
  expect_pages mono-level0 2
  expect_json mono-level0 '"printerLevelZero": true' '"method30Variant": "continuous"' '"text": "CO=1"' \
    '"copies": 3,' '"text": "LO=0MM TO=0MM"' '"text": "PS=A4"' '"planes": 1,'
  expect_no_json mono-level0 '"text": "DX=' '"text": "RI=' 'QT='
  expect_picture mono-level0 1 "$a4" 300 pgmraw cw 1 1
  expect_picture mono-level0 2 "$a4" 300 pgmraw cw 1 1
fi

# 6. The colour chart as PostScript, and as an image on the mono queue.
if print_job chart-ps color "$here/testdata/chart.ps" -o Resolution=300dpi -o PagecolorCompression=False; then
  expect_pages chart-ps 1
  expect_json chart-ps '"planes": 4,' '"bitsPerPixel": 8,'
  gsq -sDEVICE=pdfwrite -dDEVICEWIDTHPOINTS=595 -dDEVICEHEIGHTPOINTS=842 -dFIXEDMEDIA -o "$docs/chart.pdf" \
    "$here/testdata/chart.ps"
  expect_picture chart-ps 1 "$docs/chart.pdf" 300 ppmraw cw 4 3
fi
if print_job chart-image mono "$docs/chart.png" -o Resolution=300dpi -o ColorModel=Mono; then
  expect_pages chart-image 1
  expect_json chart-image '"planes": 1,' '"bitsPerPixel": 1,' '"paperCode": 14,'
fi

# 7. Photos: imagetoraster sends a raster of the picture alone and says in
# its header where on the sheet it goes. Each picture (a grey field in a
# dark frame, so that its ink box is the picture) must land on the job's
# page where CUPS put it, whole, on a page of the paper's full raster.
page_pixels() {  # page_pixels PAPER RES: the job's upright page, "W H"
  case "$1@$2" in
    A4@300) echo 2360 3388 ;; A4@600) echo 4721 6776 ;;
    Letter@300) echo 2430 3180 ;; Letter@600) echo 4860 6360 ;;
    Legal@300) echo 2430 4080 ;; Legal@600) echo 4860 8160 ;;
  esac
}
make_picture() {  # make_picture NAME W H: NAME.jpg, NAME.png, NAME.gif
  local name=$1 w=$2 h=$3
  local draw="0.15 setgray 0 0 $w $h rectfill 0.55 setgray 12 12 $((w - 24)) $((h - 24)) rectfill showpage"
  gsq -sDEVICE=ppmraw -r72 -g"${w}x$h" -o "$docs/$name.ppm" -c "$draw" &&
    gsq -sDEVICE=jpeg -dJPEGQ=95 -r72 -g"${w}x$h" -o "$docs/$name.jpg" -c "$draw" &&
    gsq -sDEVICE=png16m -r72 -g"${w}x$h" -o "$docs/$name.png" -c "$draw" &&
    ppmtogif "$docs/$name.ppm" >"$docs/$name.gif" 2>/dev/null
}
{ make_picture wide 600 400 && make_picture tall 400 600 && make_picture band 900 300 &&
  make_picture square 500 500 && make_picture slim 240 600; } ||
  { echo "FAIL: cannot make the test pictures"; exit 1; }

# expect_placed NAME PAPER RES: the captured raster against the decoded job.
expect_placed() {
  local name=$1 paper=$2 res=$3
  local probe job decoded header want_w want_h turned=none
  probe=$("$ink_box" "$capture/$name.ras") || { fail "$name: cannot read the captured raster"; return; }
  [ "$(echo "$probe" | wc -l)" = 1 ] || { fail "$name: $(echo "$probe" | wc -l) pages captured"; return; }
  decoded=$(ls "$jobs_dir/$name"/page-001.* 2>/dev/null | head -1)
  [ -n "$decoded" ] || { fail "$name: no decoded page"; return; }
  read -r want_w want_h <<<"$(page_pixels "$paper" "$res")"
  # Upright pages of these papers reach the printer turned.
  header=$("$ink_box" "$decoded") || { fail "$name: cannot read the decoded page"; return; }
  case "$header" in "size $want_h $want_w "*) turned=cw ;; esac
  job=$("$ink_box" --turned "$turned" "$decoded") || { fail "$name: cannot read the decoded page"; return; }
  # Raster pixel (x, y) lies at (left + x, top + y) on the sheet, with left
  # and top from cupsImagingBBox (points from the bottom left); the job's
  # page starts 0.2 inch in.
  if echo "$probe $job" | awk -v want_w="$want_w" -v want_h="$want_h" '
    {
      rx = $2; ry = $3; left = $8; top = $6 - $11
      x0 = $16; y0 = $17; x1 = $18; y1 = $19
      w = $21; h = $22; j0 = $24; k0 = $25; j1 = $26; k1 = $27
      cx = left * rx / 72 + (x0 + x1) / 2 - rx / 5; cy = top * ry / 72 + (y0 + y1) / 2 - ry / 5
      jx = (j0 + j1) / 2; jy = (k0 + k1) / 2
      bad = ""
      if (w != want_w || h != want_h) bad = bad " page " w "x" h ", want " want_w "x" want_h
      if ($16 == "none" || $24 == "none") bad = bad " no ink"
      if (jx - cx > 2 || cx - jx > 2 || jy - cy > 2 || cy - jy > 2)
        bad = bad sprintf(" centre at %.1f,%.1f, CUPS put it at %.1f,%.1f", jx, jy, cx, cy)
      dw = (j1 - j0) - (x1 - x0); dh = (k1 - k0) - (y1 - y0)
      if (dw > 2 || dw < -2 || dh > 2 || dh < -2)
        bad = bad sprintf(" picture %dx%d, CUPS sent %dx%d", j1 - j0 + 1, k1 - k0 + 1, x1 - x0 + 1, y1 - y0 + 1)
      if (bad != "") { print bad; exit 1 }
    }'; then
    pass
  else
    fail "$name: picture misplaced (raster: $probe; job: $job)"
  fi
}

# NAME QUEUE PICTURE PAPER RES LP_OPTIONS...
while read -r name queue picture paper res options; do
  # shellcheck disable=SC2086
  if print_job "place-$name" "$queue" "$docs/$picture" -o PageSize="$paper" -o Resolution="${res}dpi" $options; then
    expect_placed "place-$name" "$paper" "$res"
  fi
done <<'PLACED'
jpeg-wide-a4 color wide.jpg A4 300 -o ColorModel=Gray
jpeg-tall-a4-landscape color tall.jpg A4 300 -o ColorModel=Gray -o landscape
png-band-letter color band.png Letter 300 -o ColorModel=Gray
png-square-letter-landscape color square.png Letter 300 -o ColorModel=Gray -o landscape
gif-band-legal color band.gif Legal 300 -o ColorModel=Gray
gif-slim-legal-landscape color slim.gif Legal 300 -o ColorModel=Gray -o landscape
jpeg-tall-a4-corner color tall.jpg A4 300 -o ColorModel=Gray -o scaling=35 -o position=top-left
png-wide-letter-corner color wide.png Letter 300 -o ColorModel=Gray -o scaling=30 -o position=bottom-right
gif-square-a4-colour color square.gif A4 300
png-slim-legal-mono mono slim.png Legal 600 -o ColorModel=Mono -o scaling=45 -o position=right
PLACED
# 8. Neutrals on black toner alone: RGB black text, a 50 % and an 80 % RGB
# grey, in every colour model and both halftones, and through an ICC
# profile. 144 x 192 points at 300 dpi; CUPS renders the page less 0.2 inch.
cat >"$docs/neutral.ps" <<'EOF_PS'
%!PS
<< /PageSize [144 192] >> setpagedevice
0.5 0.5 0.5 setrgbcolor 20 20 104 60 rectfill
0 0 0 setrgbcolor /Helvetica-Bold findfont 20 scalefont setfont
14 160 moveto (Black text) show
0.2 0.2 0.2 setrgbcolor 10 100 124 30 rectfill
showpage
EOF_PS
gsq -sDEVICE=pdfwrite -o "$docs/neutral.pdf" "$docs/neutral.ps" || fail "cannot make the neutral PDF"
icc_dir=$work/icc
mkdir -p "$icc_dir"
chmod 755 "$icc_dir"
for profile in /usr/share/ghostscript/*/iccprofiles/default_cmyk.icc; do
  [ -r "$profile" ] && install -m 644 "$profile" "$icc_dir/press.icc"
done
# expect_neutral NAME PLANES: no colour toner anywhere, the greys' mean ink
# on K within 2 %, white paper clean, and solid black text.
expect_neutral() {
  local name=$1 planes=$2 page
  page=$(ls "$jobs_dir/$name"/page-001.* 2>/dev/null | head -1)
  [ -n "$page" ] || { fail "$name: no decoded page"; return; }
  local all field bar white text
  all=$("$compare" --mean 0,0,480,680 "$page")
  field=$("$compare" --mean 33,416,447,647 "$page")
  bar=$("$compare" --mean 5,205,475,310 "$page")
  white=$("$compare" --mean 0,100,480,180 "$page")
  text=$("$compare" --mean 0,40,480,80 "$page")
  check "$name: $planes planes ($all)" test "$(echo "$all" | wc -w)" = "$planes"
  if [ "$planes" = 4 ]; then
    check "$name: no colour toner ($all)" awk -v m="$all" 'BEGIN { split(m, v, " "); exit !(v[1] == 0 && v[2] == 0 && v[3] == 0) }'
  fi
  check "$name: 50 % grey on K ($field)" awk -v m="$field" -v p="$planes" 'BEGIN { split(m, v, " "); k = v[p]; exit !(k > 0.48 && k < 0.52) }'
  check "$name: 80 % grey on K ($bar)" awk -v m="$bar" -v p="$planes" 'BEGIN { split(m, v, " "); k = v[p]; exit !(k > 0.78 && k < 0.82) }'
  check "$name: white paper ($white)" awk -v m="$white" 'BEGIN { n = split(m, v, " "); for (i = 1; i <= n; ++i) if (v[i] != 0) exit 1 }'
  check "$name: black text ($text)" awk -v m="$text" -v p="$planes" 'BEGIN { split(m, v, " "); exit !(v[p] > 0.1) }'
}
neutral() {  # neutral NAME QUEUE PLANES LP_OPTIONS...
  local name=$1 queue=$2 planes=$3; shift 3
  if print_job "$name" "$queue" "$docs/neutral.pdf" -o PageSize=Custom.144x192 -o Resolution=300dpi "$@"; then
    expect_neutral "$name" "$planes"
  fi
}
neutral neutral-cmyk color 4 -o ColorModel=CMYK
neutral neutral-cmyk1 color 4 -o ColorModel=CMYK1
neutral neutral-cmyk1-diffusion color 4 -o ColorModel=CMYK1 -o PagecolorHalftone=Diffusion
neutral neutral-gray color 1 -o ColorModel=Gray
neutral neutral-mono color 1 -o ColorModel=Mono
neutral neutral-mono-diffusion mono 1 -o ColorModel=Mono -o PagecolorHalftone=Diffusion
neutral neutral-mono-model mono 1
if [ -e "$icc_dir/press.icc" ]; then
  if print_job neutral-icc color "$docs/neutral.pdf" -o PageSize=Custom.144x192 -o Resolution=300dpi \
    -o PagecolorProfile=press.icc; then
    page=$(ls "$jobs_dir/neutral-icc"/page-001.* | head -1)
    m=$("$compare" --mean 0,0,480,680 "$page")
    check "neutral-icc: no colour toner ($m)" awk -v m="$m" 'BEGIN { split(m, v, " "); exit !(v[1] == 0 && v[2] == 0 && v[3] == 0 && v[4] > 0.1) }'
  fi
fi
# A profile path, not a name, is refused with a reason.
if timeout 30 "$filter" 1 tester title 1 "PagecolorProfile=/etc/passwd" "$ras/small.ras" >/dev/null 2>"$work/profile.err"; then
  fail "a profile path was accepted"
else
  check "a profile path is refused with a reason" grep -q '^ERROR: .*not a path' "$work/profile.err"
fi

# cupsd logs a filter's ERROR: lines at level E.
if grep -q '^E .*\[Job ' "$work/log/error_log"; then
  fail "a job logged errors"; grep '^E .*\[Job ' "$work/log/error_log" | head -5
fi

report
