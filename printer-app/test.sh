#!/usr/bin/env bash
# End-to-end test of pagecolor-printer-app. Starts the server on 127.0.0.1
# on a free port with its own spool, state and temporary folders, adds a
# colour and a monochrome printer writing to file: folders and two printers
# on local AppSocket listeners, then:
#   - runs CUPS's conformance tests ipp-1.1.test, ipp-2.0.test and
#     ipp-everywhere.test with ipptool (the PWG raster samples made by gs's
#     pwgraster device for every type and resolution the printers report);
#   - prints PDF, JPEG, PNG and PWG raster through ipptool with several
#     option sets, and PDF through a driverless queue of a private cupsd,
#     reads each job back with pagecolor-inspect and compares its pages
#     with Ghostscript's rendering of the document;
#   - loads the web interface and the preview page in headless Chromium and
#     keeps screenshots in BUILD_DIR/printer-app/output;
#   - load: 20 clients at once, 10 jobs each, every job printed once and in
#     order per client; fault: the printer's listener stopped in the middle
#     of a job and started again, every job whole and none twice; a broken
#     PDF, an empty file and a 2 GB PWG raster header among good jobs are
#     aborted with reasons and the rest print.
#
#   printer-app/test.sh [BUILD_DIR]      (default: build)
#
# In a sanitizer build (asan preset) a shorter variant runs: no ipptool
# conformance suites and 4 load clients, and any sanitizer report fails it.
#
# Exit 0 when all checks passed, 1 when one failed, 77 when a tool is
# missing outside CI (with CI=true that is a failure). KEEP=1 keeps the
# temporary folder; PAGECOLOR_APP_HEAVY=1 adds the 600 dpi everywhere
# samples of every document and a load of 50 clients.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" 2>/dev/null && pwd) || { echo "FAIL: no build folder ${1:-build}"; exit 1; }
bin=$build/bin
app=$bin/pagecolor-printer-app
inspect=$bin/pagecolor-inspect
compare=$bin/cups_compare_pages
listener=$here/appsocket_listener.py
output=$build/printer-app/output
heavy=${PAGECOLOR_APP_HEAVY:-0}

# shellcheck source=../tests/job_checks.sh
. "$here/../tests/job_checks.sh"

# A sanitizer build runs a shorter variant: no conformance suites (they
# test PAPPL's IPP, not this code) and a smaller load; every sanitizer
# report of the server and the tools it runs fails the test. Leaks inside
# libcups and PAPPL, which are not built with the sanitizers, are theirs.
sanitized=0
if grep -q '^PAGECOLOR_SANITIZE:STRING=.\+' "$build/CMakeCache.txt" 2>/dev/null; then
  sanitized=1
fi
for f in "$app" "$inspect" "$compare" "$bin/libpagecolor.so"; do
  [ -x "$f" ] || [ -f "$f" ] || skip_or_fail "$f is not built (PAPPL or CUPS development files missing?)"
done
for tool in ipptool gs timeout python3; do
  command -v "$tool" >/dev/null 2>&1 || skip_or_fail "$tool not found (run .ci/install-deps.sh)"
done
testdir=/usr/share/cups/ipptool
[ -f "$testdir/ipp-everywhere.test" ] || skip_or_fail "ipptool's tests are missing (cups-ipp-utils)"

work=$(mktemp -d /tmp/pagecolor-app.XXXXXX)
chmod 755 "$work"
mkdir -p "$work/home" "$work/tmp" "$work/spool" "$work/out-color" "$work/out-mono" "$work/net" \
  "$work/netmono" "$output"
# PAPPL puts the command line's socket in $SNAP_COMMON when root runs it,
# else in $TMPDIR: either way inside the test's folder.
mkdir -p "$work/snap"
if [ "$sanitized" = 1 ]; then
  mkdir -p "$work/sanitizer"
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}:log_path=$work/sanitizer/asan"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}:log_path=$work/sanitizer/ubsan"
  export LSAN_OPTIONS="suppressions=$here/lsan.supp"
fi
# Sanitizer reports, with the logs of the servers, are copied to
# $output/sanitizer (the temporary folder goes at the end) and printed whole.
kept=$output/sanitizer
rm -rf "$kept"
reports_kept=0
keep_reports() {
  [ "$sanitized" = 1 ] && [ "$reports_kept" = 0 ] || return 0
  local found f
  found=$(grep -lE 'ERROR: [A-Za-z]+Sanitizer|runtime error:' "$work"/sanitizer/* 2>/dev/null)
  [ -n "$found" ] || return 0
  reports_kept=1
  mkdir -p "$kept"
  for f in "$work"/server.log "$work"/server.out; do [ -f "$f" ] && cp "$f" "$kept/main-${f##*/}"; done
  for f in "$work"/restart/server-*; do [ -f "$f" ] && cp "$f" "$kept/restart-${f##*/}"; done
  echo "servers: main $main_pid${restart_pids:+, restart $restart_pids}" >"$kept/pids.txt"
  for f in $found; do
    cp "$f" "$kept/"
    echo "--- sanitizer report, kept as $kept/${f##*/} ($(cat "$kept/pids.txt"))"
    cat "$f"
  done
}
export HOME=$work/home XDG_CONFIG_HOME=$work/home TMPDIR=$work/tmp SNAP_COMMON=$work/snap
server_pid=
restart_pid=
restart_pids=
main_pid=
cupsd_pid=
listener_pids=()
stop_pid() {  # stop_pid PID: TERM, then KILL after 5 s
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$1" 2>/dev/null
}
cleanup() {
  stop_pid "$server_pid"
  stop_pid "$restart_pid"
  stop_pid "$cupsd_pid"
  for pid in "${listener_pids[@]}"; do stop_pid "$pid"; done
  keep_reports
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

free_port() {
  local candidate
  for _ in $(seq 50); do
    candidate=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then echo "$candidate"; return 0; fi
  done
  return 1
}

port=$(free_port) || { echo "FAIL: no free port"; exit 1; }
net_port=$(free_port) || { echo "FAIL: no free port"; exit 1; }
netmono_port=$(free_port) || { echo "FAIL: no free port"; exit 1; }
server=127.0.0.1:$port
log=$work/server.log

start_listener() {  # start_listener PORT DIR [--throttle]; sets listener_pid
  python3 "$listener" listen "$@" &
  listener_pid=$!
  listener_pids+=("$listener_pid")
  for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done
  echo "FAIL: listener on $1 did not start"; exit 1
}
start_listener "$net_port" "$work/net" --throttle
net_listener=$listener_pid
start_listener "$netmono_port" "$work/netmono"

(ulimit -c unlimited 2>/dev/null; cd "$work" && exec "$app" server -o server-port="$port" -o spool-directory="$work/spool" -o log-file="$log" -o log-level=info \
  >"$work/server.out" 2>&1) &
server_pid=$!
main_pid=$server_pid
ready=
# The command line starts a server of its own when it finds none on the
# socket, and the printers would then be added to that one: it is asked only
# once the server says it listens there (late in a slow sanitizer build).
for _ in $(seq 150); do
  if grep -q "Listening for connections on '.*\.sock'" "$log" 2>/dev/null &&
     timeout 5 "$app" printers >/dev/null 2>&1; then ready=1; break; fi
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.2
done
[ -n "$ready" ] || { echo "FAIL: the server did not start"; cat "$work/server.out"; tail -20 "$log"; exit 1; }

# Loopback only by default: nothing listens on another address.
other=$(hostname -I 2>/dev/null | awk '{print $1}')
if [ -n "$other" ] && [ "$other" != 127.0.0.1 ]; then
  check "the server listens on the loopback address only" \
    sh -c "! (exec 3<>/dev/tcp/$other/$port) 2>/dev/null"
fi
# Sharing without an authentication service is refused.
if timeout 10 "$app" server -o server-port="$(free_port)" -o listen-hostname=0.0.0.0 \
  -o spool-directory="$work/spool" >"$work/shared.out" 2>&1; then
  fail "a shared server without auth-service started"
else
  check "a shared server without auth-service names the option" grep -q auth-service "$work/shared.out"
fi

# A second server on the port in use is refused, whatever its spool.
mkdir -p "$work/spool2"
if timeout 10 "$app" server -o server-port="$port" -o spool-directory="$work/spool2" >"$work/second.out" 2>&1; then
  fail "a second server on port $port started"
else
  check "a second server on the same port says the port is in use" grep -q "in use" "$work/second.out"
fi

# Device discovery with or without a DNS-SD daemon: listed, not an abort of
# the command or of the server behind the add-printer page.
check "devices lists without ending the command" timeout 60 "$app" devices >"$work/devices.out" 2>&1
check "the add-printer page loads" timeout 60 python3 -c \
  "import sys, urllib.request; sys.exit(urllib.request.urlopen(sys.argv[1]).status != 200)" \
  "http://$server/addprinter"
check "the server is up after the add-printer page" kill -0 "$server_pid"

add_printer() {  # add_printer NAME DRIVER URI
  timeout 30 "$app" add -d "$1" -m "$2" -v "$3" >"$work/add-$1.out" 2>&1 ||
    { echo "FAIL: cannot add printer $1"; cat "$work/add-$1.out"; exit 1; }
}
add_printer color pagecolor-color "file://$work/out-color"
add_printer mono pagecolor-mono "file://$work/out-mono"
add_printer net pagecolor-color "socket://127.0.0.1:$net_port"
add_printer netmono pagecolor-mono "socket://127.0.0.1:$netmono_port"
# Printers added while the server runs carry their own printer-id, so
# `delete` takes the one named and no other.
add_printer gone1 pagecolor-mono "file://$work/out-mono"
add_printer gone2 pagecolor-color "file://$work/out-color"
ids=$(for name in color mono net netmono gone1 gone2; do
  timeout 30 ipptool -tv "ipp://$server/ipp/print/$name" "$testdir/get-printer-attributes.test" 2>/dev/null |
    awk '/ printer-id \(integer\)/ {print $4}'; done | sort -u | grep -cv '^0$')
check "each printer added at run time has an ID of its own" test "$ids" = 6
check "delete removes a printer added at run time" timeout 30 "$app" delete -d gone1
check "delete removes a second one" timeout 30 "$app" delete -d gone2
check "delete leaves the other printers" sh -c \
  "timeout 30 '$app' printers | sort | tr '\n' ' ' | grep -qx 'color mono net netmono '"
# printer-up-time counts whole seconds since the printer was added.
sleep 2
color_uri=ipp://$server/ipp/print/color
mono_uri=ipp://$server/ipp/print/mono

# Each tray once: PAPPL adds 'auto' to the driver's list itself.
timeout 30 ipptool -tv "$color_uri" "$testdir/get-printer-attributes.test" >"$work/color-attrs.txt" 2>&1
check "media-source-supported names each tray once" \
  sh -c "grep 'media-source-supported' '$work/color-attrs.txt' | tr ' ,' '\n\n' | grep -v '^$' | sort | uniq -d |
    grep -q . && exit 1; grep -q 'media-source-supported.*auto' '$work/color-attrs.txt'"

# printer-output-tray: each bin says how it delivers, face up or face down.
check_output_trays() {  # check_output_trays PRINTER
  local out=$work/trays-$1.txt bin delivery order
  cat >"$work/trays.test" <<'T'
{ NAME "trays" OPERATION Get-Printer-Attributes
GROUP operation-attributes-tag ATTR charset attributes-charset utf-8
ATTR naturalLanguage attributes-natural-language en ATTR uri printer-uri $uri
ATTR keyword requested-attributes printer-output-tray
STATUS successful-ok EXPECT printer-output-tray OF-TYPE octetString COUNT 2 DISPLAY printer-output-tray }
T
  if ! timeout 30 ipptool -t "ipp://$server/ipp/print/$1" "$work/trays.test" >"$out" 2>&1; then
    fail "$1: printer-output-tray lists two bins"; cat "$out"; return
  fi
  for bin in face-up:faceUp:lastToFirst face-down:faceDown:firstToLast; do
    delivery=${bin#*:}; order=${delivery#*:}; delivery=${delivery%%:*}; bin=${bin%%:*}
    check "$1: the $bin bin delivers $delivery, $order" sh -c \
      "grep 'printer-output-tray' '$out' | tr ',' '\n' | grep -F 'name=$bin;' |
        grep -F 'pagedelivery=$delivery;' | grep -qF 'stackingorder=$order;'"
  done
}
check_output_trays color
check_output_trays mono

# --- Documents ---------------------------------------------------------------
docs=$work/docs
mkdir -p "$docs"
pdf_of() {  # pdf_of OUT WIDTHxHEIGHT SOURCE
  gsq -sDEVICE=pdfwrite -dDEVICEWIDTHPOINTS="${2%x*}" -dDEVICEHEIGHTPOINTS="${2#*x}" -dFIXEDMEDIA -o "$1" "$3" ||
    { echo "FAIL: cannot make $1"; exit 1; }
}
pdf_of "$docs/a4.pdf" 595x842 "$here/../cups/testdata/page.ps"
pdf_of "$docs/letter.pdf" 612x792 "$here/../cups/testdata/page.ps"
pdf_of "$docs/photo.pdf" 288x432 "$here/../cups/testdata/chart.ps"
gsq -sDEVICE=pdfwrite -dDEVICEWIDTHPOINTS=595 -dDEVICEHEIGHTPOINTS=842 -dFIXEDMEDIA -dFirstPage=1 -dLastPage=1 \
  -o "$docs/onepage-a4.pdf" "$docs/a4.pdf"
gsq -sDEVICE=pdfwrite -dDEVICEWIDTHPOINTS=612 -dDEVICEHEIGHTPOINTS=792 -dFIXEDMEDIA -dFirstPage=1 -dLastPage=1 \
  -o "$docs/onepage-letter.pdf" "$docs/letter.pdf"
gsq -sDEVICE=jpeg -r50 -dDEVICEWIDTHPOINTS=432 -dDEVICEHEIGHTPOINTS=288 -dFIXEDMEDIA -o "$docs/chart.jpg" \
  "$here/../cups/testdata/chart.ps"
gsq -sDEVICE=png16m -r40 -dDEVICEWIDTHPOINTS=595 -dDEVICEHEIGHTPOINTS=842 -dFIXEDMEDIA -o "$docs/chart.png" \
  "$here/../cups/testdata/chart.ps"
gsq -sDEVICE=pnggray -r30 -dDEVICEWIDTHPOINTS=323 -dDEVICEHEIGHTPOINTS=459 -dFIXEDMEDIA -o "$docs/small.png" \
  "$here/../cups/testdata/page.ps"

# --- ipptool's conformance tests ------------------------------------------
# The samples ipp-everywhere.test looks for, beside a copy of the test.
suite=$work/ipptool
mkdir -p "$suite"
cp "$testdir"/ipp-1.1.test "$testdir"/ipp-2.0.test "$testdir"/ipp-everywhere.test "$suite/"
make_samples() {  # make_samples DPI TYPE SPACE
  local dpi=$1 type=$2 space=$3 dir=$suite/pwg-raster-samples-${1}dpi/$2
  mkdir -p "$dir"
  local name src size
  for name in color.jpg-4x6:photo.pdf:288x432 gray.jpg-4x6:photo.pdf:288x432 document-a4:a4.pdf:595x842 \
    document-letter:letter.pdf:612x792 onepage-a4:onepage-a4.pdf:595x842 onepage-letter:onepage-letter.pdf:612x792; do
    src=${name#*:}; size=${src#*:}; src=${src%%:*}; name=${name%%:*}
    gsq -sDEVICE=pwgraster -r"$dpi" -dcupsColorSpace="$space" -dcupsBitsPerColor=8 \
      -dDEVICEWIDTHPOINTS="${size%x*}" -dDEVICEHEIGHTPOINTS="${size#*x}" -dFIXEDMEDIA -dPDFFitPage \
      -o "$dir/$name-$type-${dpi}dpi.pwg" "$docs/$src" 2>/dev/null || { echo "FAIL: cannot make sample $name"; exit 1; }
  done
}
# Every type and resolution the printers report.
for dpi in 300 600; do
  make_samples "$dpi" sgray-8 18
  make_samples "$dpi" srgb-8 19
done
if [ "$heavy" != 1 ]; then
  # The multi-page documents at 600 dpi take most of the suite's time; the
  # one-page and photo samples keep 600 dpi covered in the quick run.
  python3 - "$suite/ipp-everywhere.test" <<'PY'
import re, sys
path = sys.argv[1]
text = open(path).read()
blocks = re.split(r'(?m)^(?=\{)', text)
keep = [b for b in blocks if not re.search(r'FILE pwg-raster-samples-600dpi/[^/]+/document-', b)]
open(path, 'w').write(''.join(keep))
PY
fi
# ipptool reads every FILE of the test before it runs, also those of the
# types and resolutions the printers do not report and whose tests it
# skips: those get empty stand-ins.
grep -o 'pwg-raster-samples-[^ ]*\.pwg' "$suite/ipp-everywhere.test" | sort -u | while read -r f; do
  [ -e "$suite/$f" ] || { mkdir -p "$suite/$(dirname "$f")"; : >"$suite/$f.skipped"; ln -s "$(basename "$f").skipped" "$suite/$f"; }
done

# The documents ipp-1.1.test prints when the printer takes their formats.
cp "$docs/a4.pdf" "$suite/document-a4.pdf"
cp "$docs/letter.pdf" "$suite/document-letter.pdf"
gsq -sDEVICE=ps2write -o "$suite/document-a4.ps" "$docs/a4.pdf"
gsq -sDEVICE=ps2write -o "$suite/document-letter.ps" "$docs/letter.pdf"
cp "$docs/chart.jpg" "$suite/color.jpg"
gsq -sDEVICE=jpeggray -r50 -dDEVICEWIDTHPOINTS=432 -dDEVICEHEIGHTPOINTS=288 -dFIXEDMEDIA -o "$suite/gray.jpg" \
  "$here/../cups/testdata/chart.ps"

run_suite() {  # run_suite NAME URI TEST
  local out=$work/ipptool-$1-${3%.test}.txt
  (cd "$suite" && timeout 600 ipptool -t -T 60 -f "$docs/onepage-a4.pdf" "$2" "$3") >"$out" 2>&1
  local status=$?
  local ok bad
  ok=$(grep -c '\[PASS\]' "$out")
  bad=$(grep -c '\[FAIL\]' "$out")
  echo "ipptool $3 on $1: $ok passed, $bad failed"
  echo "$3 $1 $ok $bad" >>"$output/ipptool-counts.txt"
  if grep -q 'cannot be read' "$out"; then
    fail "ipptool $3 on $1 did not run"; grep 'cannot be read' "$out" | head -3; return
  fi
  if [ "$status" -ne 0 ] || [ "$bad" -ne 0 ] || [ "$ok" -eq 0 ]; then
    fail "ipptool $3 on $1"; grep -B2 -A12 '\[FAIL\]' "$out" | head -60
  else
    pass
  fi
}
: >"$output/ipptool-counts.txt"
suites=(ipp-1.1.test ipp-2.0.test ipp-everywhere.test)
printers=(color mono)
[ "$sanitized" = 1 ] && suites=() printers=()
for t in "${suites[@]}"; do
  run_suite color "$color_uri" "$t"
  run_suite mono "$mono_uri" "$t"
done

# Identify-Printer: the printers cannot be told over AppSocket, so the
# request shows on the preview page; printer-state-reasons stays whole.
cat >"$work/identify.test" <<'T'
{ NAME "identify" OPERATION Identify-Printer
GROUP operation-attributes-tag ATTR charset attributes-charset utf-8
ATTR naturalLanguage attributes-natural-language en ATTR uri printer-uri $uri
ATTR name requesting-user-name tester ATTR keyword identify-actions display ATTR text message "Find me"
STATUS successful-ok }
{ NAME "reasons" OPERATION Get-Printer-Attributes
GROUP operation-attributes-tag ATTR charset attributes-charset utf-8
ATTR naturalLanguage attributes-natural-language en ATTR uri printer-uri $uri
ATTR keyword requested-attributes printer-state-reasons
STATUS successful-ok EXPECT printer-state-reasons OF-TYPE keyword }
T
check "Identify-Printer answered, printer-state-reasons kept" \
  sh -c "timeout 30 ipptool -t '$mono_uri' '$work/identify.test' >'$work/identify.out' 2>&1"
check "Identify-Printer shown on the preview page" python3 -c "
import sys, urllib.request
page = urllib.request.urlopen('http://$server/mono/preview', timeout=30).read().decode()
sys.exit(not ('Identify-Printer requested at' in page and 'Find me' in page))"

# --- Documents through ipptool, read back and compared -----------------------
jobs_dir=$work/jobs
mkdir -p "$jobs_dir"
# ipp_job NAME PRINTER FILE FORMAT [ATTR...]: prints FILE with the job
# attributes given as ipptool ATTR lines, waits for the job to end and keeps
# its state in $jobs_dir/NAME.state. Returns 0 when the job completed.
ipp_job() {
  local name=$1 printer=$2 file=$3 format=$4; shift 4
  local t=$jobs_dir/$name.test a
  {
    echo "{ NAME \"$name\" OPERATION Print-Job"
    echo "GROUP operation-attributes-tag ATTR charset attributes-charset utf-8"
    echo "ATTR naturalLanguage attributes-natural-language en ATTR uri printer-uri \$uri"
    echo "ATTR name requesting-user-name tester ATTR name job-name \"$name\""
    echo "ATTR mimeMediaType document-format $format"
    echo "GROUP job-attributes-tag"
    for a in "$@"; do echo "ATTR $a"; done
    echo "FILE \"$file\""
    echo "STATUS successful-ok STATUS successful-ok-ignored-or-substituted-attributes EXPECT job-id }"
    echo "{ NAME \"wait\" OPERATION Get-Job-Attributes"
    echo "GROUP operation-attributes-tag ATTR charset attributes-charset utf-8"
    echo "ATTR naturalLanguage attributes-natural-language en ATTR uri printer-uri \$uri"
    echo "ATTR integer job-id \$job-id ATTR name requesting-user-name tester"
    echo "STATUS successful-ok EXPECT job-state WITH-VALUE >6 REPEAT-NO-MATCH REPEAT-LIMIT 240"
    echo "DISPLAY job-state DISPLAY job-state-reasons DISPLAY job-state-message DISPLAY job-impressions-completed"
    echo "DISPLAY job-pages-completed }"
  } >"$t"
  timeout 300 ipptool -t -T 30 "ipp://$server/ipp/print/$printer" "$t" >"$jobs_dir/$name.state" 2>&1
  grep -q 'job-state (enum) = completed' "$jobs_dir/$name.state"
}
# read_job NAME FILE: decodes the job's output FILE into $jobs_dir/NAME.json
# and NAME/ (raw pages).
read_job() {
  local name=$1 file=$2
  [ -s "$file" ] || { fail "$name: no output at $file"; return 1; }
  mkdir -p "$jobs_dir/$name"
  if ! timeout 120 "$inspect" --json --raw "$jobs_dir/$name" "$file" >"$jobs_dir/$name.json" \
    2>"$jobs_dir/$name.inspect-err"; then
    fail "$name: pagecolor-inspect rejects the job"; head -5 "$jobs_dir/$name.inspect-err"; return 1
  fi
  return 0
}
print_job() {  # print_job NAME PRINTER FILE FORMAT [ATTR...]
  local name=$1 printer=$2
  if ! ipp_job "$@"; then
    fail "$name: the job did not complete"; grep -E 'job-state|FAIL|EXPECTED|GOT' "$jobs_dir/$name.state" | head -8
    return 1
  fi
  read_job "$name" "$work/out-$printer/$name.prn" || return 1
  pass
}
# A Create-Job whose document never comes is cancelled after the
# multiple-operation-time-out the printers advertise (60 s), and the job
# sent behind it prints; checked after the fault tests, so that the wait
# runs alongside them.
mkdir -p "$work/out-stale"
add_printer stale pagecolor-mono "file://$work/out-stale"
cat >"$work/stale-create.test" <<'T'
{ NAME "abandoned" OPERATION Create-Job
GROUP operation-attributes-tag ATTR charset attributes-charset utf-8
ATTR naturalLanguage attributes-natural-language en ATTR uri printer-uri $uri
ATTR name requesting-user-name tester ATTR name job-name abandoned
STATUS successful-ok EXPECT job-id DISPLAY job-id }
T
stale_started=$SECONDS
stale_id=$(timeout 30 ipptool -t "ipp://$server/ipp/print/stale" "$work/stale-create.test" 2>&1 |
  awk '/job-id \(integer\)/ {print $4}')
check "stale: Create-Job without its document is accepted" test -n "$stale_id"
ipp_job stale-after stale "$docs/small.png" image/png "resolution printer-resolution 300dpi" &
stale_pid=$!

media_col() {  # media_col SOURCE TYPE WIDTH LENGTH (hundredths of mm)
  echo "collection media-col { MEMBER keyword media-source $1 MEMBER keyword media-type $2" \
    "MEMBER collection media-size { MEMBER integer x-dimension $3 MEMBER integer y-dimension $4 } }"
}

# 1. PDF in grey, two-sided on the long edge, from tray 2 on thick paper,
# face up, in draft: 300 dpi, toner save, no resolution improvement.
if print_job pdf-gray-duplex color "$docs/a4.pdf" application/pdf "$(media_col tray-2 stationery-heavyweight 21000 29700)" \
  "keyword sides two-sided-long-edge" "keyword output-bin face-up" "enum print-quality 3" \
  "keyword print-color-mode monochrome"; then
  expect_pages pdf-gray-duplex 2
  expect_json pdf-gray-duplex '"text": "DX=ON BD=LE"' '"text": "PU=2"' '"text": "PK=TH"' '"text": "OU=FU"' \
    '"text": "SN=ON"' '"text": "RI=OFF"' '"text": "RS=QK"' '"text": "PS=A4"' '"planes": 1,' '"jobName": "pdf-gray-duplex"'
  expect_picture pdf-gray-duplex 1 "$docs/a4.pdf" 300 pgmraw none 4 4
  expect_picture pdf-gray-duplex 2 "$docs/a4.pdf" 300 pgmraw none 4 4
fi

# 2. PDF in colour on Letter at 600 dpi, short-edge duplex, two uncollated
# copies made by the printer, high quality.
if print_job pdf-color-letter color "$docs/letter.pdf" application/pdf "$(media_col tray-1 stationery 21590 27940)" \
  "keyword sides two-sided-short-edge" "integer copies 2" \
  "keyword multiple-document-handling separate-documents-uncollated-copies" "enum print-quality 5" \
  "keyword print-color-mode color" "resolution printer-resolution 600dpi"; then
  expect_pages pdf-color-letter 2
  expect_json pdf-color-letter '"text": "DX=ON BD=SE"' '"text": "PS=LT"' '"text": "CO=2 QT=0"' '"text": "RS=FN"' \
    '"text": "RI=ON"' '"text": "SN=OFF"' '"text": "PU=1"' '"planes": 4,' '"method30Variant": "lineAligned"'
  expect_picture pdf-color-letter 1 "$docs/letter.pdf" 600 pamcmyk32 none 8 6
fi

# 3. A custom size between the named papers.
if print_job pdf-custom color "$docs/photo.pdf" application/pdf "$(media_col auto stationery 10160 15240)" \
  "resolution printer-resolution 300dpi" "keyword print-color-mode color"; then
  expect_pages pdf-custom 1
  expect_json pdf-custom '"paperCode": -1,' '"customWidthDots": 1200,' '"customHeightDots": 1800,' '"planes": 4,'
  expect_picture pdf-custom 1 "$docs/photo.pdf" 300 pamcmyk32 none 8 8 -dDEVICEWIDTHPOINTS=288 \
    -dDEVICEHEIGHTPOINTS=432 -dFIXEDMEDIA -dPDFFitPage
fi

# 4. JPEG in colour on A5 from tray 1; PNG on the monochrome model on C6.
if print_job jpeg-a5 color "$docs/chart.jpg" image/jpeg "$(media_col tray-1 transparency 14800 21000)" \
  "resolution printer-resolution 300dpi" "keyword print-color-mode color" "integer copies 3"; then
  expect_pages jpeg-a5 1
  expect_json jpeg-a5 '"text": "PS=A5"' '"text": "PU=1"' '"text": "PK=TR"' '"planes": 4,' '"text": "CO=3 QT=1"'
fi
if print_job png-mono-c6 mono "$docs/small.png" image/png "$(media_col tray-3 stationery 11400 16200)" \
  "resolution printer-resolution 300dpi"; then
  expect_pages png-mono-c6 1
  expect_json png-mono-c6 '"printerLevelZero": true' '"paperCode": 92,' '"planes": 1,' '"text": "PU=3"'
fi

# Progress: job-pages-completed counts the pages the printer prints, each
# side of a sheet and each copy (the printer makes them from one transfer).
pages_completed_cases() {
  local name pages
  while read -r name pages; do
    [ -f "$jobs_dir/$name.state" ] || continue
    check "$name: job-pages-completed is $pages" grep -q "job-pages-completed (integer) = $pages\$" \
      "$jobs_dir/$name.state"
  done <<'CASES'
pdf-gray-duplex 2
pdf-color-letter 4
jpeg-a5 3
png-mono-c6 1
CASES
}
pages_completed_cases

# 5. Page overrides (PWG raster): the second page from tray 2 into the face-up bin, the
# first as the job asks.
if print_job pdf-overrides color "$suite/pwg-raster-samples-300dpi/sgray-8/document-a4-sgray-8-300dpi.pwg" image/pwg-raster \
  "collection overrides { MEMBER rangeOfInteger pages 2-2 MEMBER collection media-col { MEMBER keyword media-source tray-2 } MEMBER keyword output-bin face-up }"; then
  expect_pages pdf-overrides 2
  expect_json pdf-overrides '"text": "PU=AU"' '"text": "OU=FD"' '"text": "PU=2"' '"text": "OU=FU"'
fi
# The same on a PDF, whose pages Ghostscript renders.
if print_job pdf-page-overrides color "$docs/a4.pdf" application/pdf \
  "collection overrides { MEMBER rangeOfInteger pages 2-2 MEMBER collection media-col { MEMBER keyword media-source tray-2 } MEMBER keyword output-bin face-up }"; then
  expect_json pdf-page-overrides '"text": "PU=AU"' '"text": "OU=FD"' '"text": "PU=2"' '"text": "OU=FU"'
fi
# Ghostscript renders a PDF at one resolution, so a page whose print-quality
# override changes it is refused, with a reason, not printed at the wrong size.
ipp_job pdf-quality-override color "$docs/a4.pdf" application/pdf \
  "collection overrides { MEMBER rangeOfInteger pages 2-2 MEMBER enum print-quality 3 }" >/dev/null
check "pdf-quality-override: aborted as unprintable" \
  grep -Eq 'job-state-reasons .*document-unprintable-error' "$jobs_dir/pdf-quality-override.state"
check "pdf-quality-override: the message names the page and the override" \
  grep -q 'job-state-message .*page 2: its print-quality override' "$jobs_dir/pdf-quality-override.state"
check "pdf-quality-override: nothing sent to the printer" test ! -s "$work/out-color/pdf-quality-override.prn"

# 6. PWG raster as a client renders it, and PostScript.
if print_job pwg-gray color "$suite/pwg-raster-samples-300dpi/sgray-8/onepage-a4-sgray-8-300dpi.pwg" image/pwg-raster; then
  expect_pages pwg-gray 1
  expect_json pwg-gray '"text": "PS=A4"' '"planes": 1,' '"text": "RS=QK"'
  expect_picture pwg-gray 1 "$docs/onepage-a4.pdf" 300 pgmraw none 1 2
fi
if print_job ps-mono mono "$suite/document-letter.ps" application/postscript "$(media_col auto stationery 21590 27940)" \
  "resolution printer-resolution 300dpi"; then
  expect_pages ps-mono 2
  expect_json ps-mono '"text": "PS=LT"' '"planes": 1,' '"printerLevelZero": true'
  expect_picture ps-mono 2 "$docs/letter.pdf" 300 pgmraw none 4 4
fi

# 6. What clients send that the readers got wrong: an A4 PWG raster of
# whole points (narrower and one line longer than the paper at 600 dpi);
# a grey PNG that is transparent all over (bare paper, not black).
python3 - "$docs/clear.png" <<'PY'
import struct, sys, zlib
w, h = 60, 80
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
raw = b''.join(b'\0' + b'\0\0' * w for _ in range(h))  # grey 0, alpha 0
open(sys.argv[1], 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 4, 0, 0, 0))
                              + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
PY
if print_job pwg-a4-600 color "$suite/pwg-raster-samples-600dpi/sgray-8/onepage-a4-sgray-8-600dpi.pwg" image/pwg-raster; then
  expect_json pwg-a4-600 '"text": "PS=A4"' '"text": "RS=FN"'
  expect_picture pwg-a4-600 1 "$docs/onepage-a4.pdf" 600 pgmraw none 1 2 -dDEVICEWIDTHPOINTS=595.28 \
    -dDEVICEHEIGHTPOINTS=841.89 -dFIXEDMEDIA -dPDFFitPage
fi
if print_job png-clear color "$docs/clear.png" image/png "resolution printer-resolution 300dpi"; then
  check "png-clear: a transparent PNG leaves the paper white" python3 - "$jobs_dir/png-clear/page-001.pgm" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
fields = data.split(maxsplit=4)  # P5 width height maxval pixels
sys.exit(0 if fields[0] == b'P5' and max(fields[4]) < 16 else 1)
PY
fi
# A PNG of another kind than the job's raster: a red and blue RGB image on
# the grey printer prints red and blue by the colour rule (not red as white
# paper), and black and white columns of a grey image printed in colour stay
# black on K alone (not colour fringes). Both are 300 dpi images printed at
# their size, one image pixel to a printer pixel.
python3 - "$docs/redblue.png" "$docs/columns.png" <<'PY'
import struct, sys, zlib
def png(path, w, h, kind, row):
    def chunk(tag, data):
        return struct.pack('>I', len(data)) + tag + data + struct.pack('>I', zlib.crc32(tag + data))
    raw = b''.join(b'\0' + row for _ in range(h))
    open(path, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, kind, 0, 0, 0))
                           + chunk(b'pHYs', struct.pack('>IIB', 11811, 11811, 1))
                           + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
png(sys.argv[1], 64, 32, 2, b'\xff\0\0' * 32 + b'\0\0\xff' * 32)
png(sys.argv[2], 64, 32, 0, b'\0\xff' * 32)
PY
png_inks() {  # png_inks NAME PLANES INK...: the inks of the image's middle row, as a set
  python3 - "$jobs_dir/$1/page-001.p"?m "$@" <<'PY'
import sys
path, name, planes = sys.argv[1], sys.argv[2], int(sys.argv[3])
want = {tuple(int(v) for v in ink.split(',')) for ink in sys.argv[4:]}
data = open(path, 'rb').read()
if planes == 1:
    _, width, height, _, pixels = data.split(maxsplit=4)
else:
    head, pixels = data.split(b'ENDHDR\n', 1)
    fields = head.split()
    width, height = (int(fields[fields.index(k) + 1]) for k in (b'WIDTH', b'HEIGHT'))
width, height = int(width), int(height)
row = pixels[height // 2 * width * planes:(height // 2 + 1) * width * planes]
got = {tuple(row[i:i + planes]) for i in range(0, len(row), planes)} - {(0,) * planes}
if got != want:
    print(name, 'inks', sorted(got)[:8], 'expected', sorted(want))
    sys.exit(1)
PY
}
if print_job png-rgb-on-gray mono "$docs/redblue.png" image/png "resolution printer-resolution 300dpi" \
  "keyword print-scaling none"; then
  # ink = 255 - (77 R + 150 G + 29 B + 128) / 256
  check "png-rgb-on-gray: red and blue by the colour rule" png_inks png-rgb-on-gray 1 178 226
fi
if print_job png-gray-in-color color "$docs/columns.png" image/png "resolution printer-resolution 300dpi" \
  "keyword print-scaling none" "keyword print-color-mode color"; then
  check "png-gray-in-color: black columns on K alone" png_inks png-gray-in-color 4 0,0,0,255
fi
# An EPS figure drawn at the origin prints whole (its bounding box is its
# page), not cut by the printable margin: 2 x 1 inch at 300 dpi.
printf '%%!PS-Adobe-3.0 EPSF-3.0\n%%%%BoundingBox: 0 0 144 72\n0 0 144 72 rectfill showpage\n' >"$docs/figure.eps"
if print_job eps-origin color "$docs/figure.eps" application/postscript "resolution printer-resolution 300dpi" \
  "keyword print-color-mode monochrome"; then
  check "eps-origin: the whole figure is printed" python3 - "$jobs_dir/eps-origin/page-001.pgm" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
magic, width, height, maxval, pixels = data.split(maxsplit=4)
width, height = int(width), int(height)
rows = [y for y in range(height) if max(pixels[y * width:(y + 1) * width]) > 128]
cols = [x for x in range(width) if max(pixels[x::width]) > 128]
ok = rows and cols and abs(len(rows) - 300) <= 3 and abs(cols[-1] - cols[0] + 1 - 600) <= 3
sys.exit(0 if ok else 1)
PY
fi
# Landscape asked for a portrait page: the raster is landscape (the printer
# turns it onto the paper), so the page lies on it upright, not turned
# again. On the sheet (as pagecolor-inspect shows it) the page's top is at
# the left: its 20 mm square bottom-left, the 5 mm one top-right.
printf '%%!PS\n<< /PageSize [595 842] >> setpagedevice\n57 729 57 57 rectfill 524 57 14 14 rectfill showpage\n' \
  >"$docs/corners.ps"
pdf_of "$docs/corners.pdf" 595x842 "$docs/corners.ps"
if print_job orient-landscape color "$docs/corners.pdf" application/pdf "resolution printer-resolution 300dpi" \
  "keyword print-color-mode monochrome" "enum orientation-requested 4"; then
  check "orient-landscape: the page's top is at the sheet's left" python3 - \
    "$jobs_dir/orient-landscape/page-001.pgm" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
magic, width, height, maxval, pixels = data.split(maxsplit=4)
width, height = int(width), int(height)
rows = [y for y in range(height) if max(pixels[y * width:(y + 1) * width]) > 128]
cols = [x for x in range(width) if max(pixels[x::width]) > 128]
ink = lambda x, y: pixels[y * width + x] > 128
ok = (width < height and rows and cols and rows[-1] - rows[0] < cols[-1] - cols[0]
      and ink(cols[0] + 50, rows[-1] - 50) and not ink(cols[0] + 50, rows[0] + 50)
      and not ink(cols[-1] - 50, rows[-1] - 50))
sys.exit(0 if ok else 1)
PY
fi

# Reverse portrait under print-color-mode auto: the grey document is
# rendered a second time in monochrome, still given its half turn (the
# 20 mm square bottom-right, the 5 mm one top-left).
if print_job orient-reverse-auto color "$docs/corners.pdf" application/pdf "resolution printer-resolution 300dpi" \
  "enum orientation-requested 6"; then
  expect_json orient-reverse-auto '"planes": 1,'
  check "orient-reverse-auto: the page is upside down on the sheet" python3 - \
    "$jobs_dir/orient-reverse-auto/page-001.pgm" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
magic, width, height, maxval, pixels = data.split(maxsplit=4)
width, height = int(width), int(height)
ink = lambda x, y: pixels[y * width + x] > 128
rows = [y for y in range(height) if max(pixels[y * width:(y + 1) * width]) > 128]
cols = [x for x in range(width) if max(pixels[x::width]) > 128]
ok = (width < height and rows and cols and ink(cols[-1] - 100, rows[-1] - 100)
      and not ink(cols[0] + 100, rows[0] + 100) and ink(cols[0] + 5, rows[0] + 5))
sys.exit(0 if ok else 1)
PY
fi

# Images have no orientation of their own: with none asked for (absent,
# under the printers' default portrait, or none), a landscape image across
# the portrait sheet is turned a quarter where that prints it larger, as a
# landscape PDF page is; at 100 % when it fits upright under auto, and under none, it stays
# upright; an orientation asked for is obeyed. The image is light grey with
# a large square at its top-left corner and a small one at its top-right;
# the check names the corners of the image's box (on the sheet as
# pagecolor-inspect shows it) that hold them.
image_orientation_cases() {
  local mark='0.8 setgray 0 0 432 288 rectfill 0 setgray 0 208 80 80 rectfill 402 258 30 30 rectfill showpage'
  # 6 x 4 in at 50 dpi, which fits A4 upright at 100 %; 24 x 16 in, which does not.
  gsq -sDEVICE=jpeggray -r50 -dDEVICEWIDTHPOINTS=432 -dDEVICEHEIGHTPOINTS=288 -dFIXEDMEDIA -o "$docs/mark.jpg" -c "$mark"
  gsq -sDEVICE=pnggray -r50 -dDEVICEWIDTHPOINTS=432 -dDEVICEHEIGHTPOINTS=288 -dFIXEDMEDIA -o "$docs/mark.png" -c "$mark"
  gsq -sDEVICE=jpeg -r20 -dDEVICEWIDTHPOINTS=1728 -dDEVICEHEIGHTPOINTS=1152 -dFIXEDMEDIA -o "$docs/photo.jpg" \
    -c "4 4 scale $mark"
  gsq -sDEVICE=png16m -r20 -dDEVICEWIDTHPOINTS=1728 -dDEVICEHEIGHTPOINTS=1152 -dFIXEDMEDIA -o "$docs/photo.png" \
    -c "4 4 scale $mark"
  local name file orient scaling expected got attrs format
  while read -r name file orient scaling expected; do
    attrs=("resolution printer-resolution 300dpi" "keyword print-color-mode monochrome" "keyword print-scaling $scaling")
    [ "$orient" = - ] || attrs+=("enum orientation-requested $orient")
    case $file in *.png) format=image/png ;; *) format=image/jpeg ;; esac
    print_job "$name" color "$docs/$file" "$format" "${attrs[@]}" || continue
    got=$(python3 - "$jobs_dir/$name/page-001.pgm" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
magic, width, height, maxval, pixels = data.split(maxsplit=4)
w, h = int(width), int(height)
area = [(x, y) for y in range(0, h, 3) for x in range(0, w, 3) if pixels[y * w + x] > 20]
if not area:
    print('blank'); sys.exit()
x0, x1 = min(p[0] for p in area), max(p[0] for p in area)
y0, y1 = min(p[1] for p in area), max(p[1] for p in area)
count = {}
for y in range(y0, y1 + 1, 3):
    for x in range(x0, x1 + 1, 3):
        if pixels[y * w + x] > 128:
            corner = ('top' if y < (y0 + y1) / 2 else 'bottom') + '-' + ('left' if x < (x0 + x1) / 2 else 'right')
            count[corner] = count.get(corner, 0) + 1
marks = sorted(count, key=lambda c: -count[c]) + ['none', 'none']
print('%s,%s,%s' % ('tall' if y1 - y0 > x1 - x0 else 'wide', marks[0], marks[1]))
PY
)
    check "$name: the image lies $expected on the sheet (found $got)" test "$got" = "$expected"
  done <<'CASES'
img-auto-photo photo.jpg - auto tall,bottom-left,top-left
img-none-photo photo.png 7 auto tall,bottom-left,top-left
img-auto-fits mark.jpg - auto wide,top-left,top-right
img-fit mark.png - fit tall,bottom-left,top-left
img-fill mark.jpg 7 fill tall,bottom-left,top-left
img-scaling-none mark.png - none wide,top-left,top-right
img-portrait photo.jpg 3 fit wide,top-left,top-right
img-landscape mark.png 4 auto tall,bottom-left,top-left
img-reverse-landscape photo.png 5 fit tall,top-right,bottom-right
img-reverse-portrait mark.jpg 6 fit wide,bottom-right,bottom-left
CASES
}
image_orientation_cases

# 7. A CMYK JPEG as Adobe writes it (inverted samples): cyan on the cyan
# plane alone, black on the black one, the paper bare.
gsq -sDEVICE=jpegcmyk -r50 -dDEVICEWIDTHPOINTS=288 -dDEVICEHEIGHTPOINTS=216 -dFIXEDMEDIA -o "$docs/cmyk.jpg" \
  -c "1 0 0 0 setcmykcolor 20 20 100 100 rectfill 0 0 0 1 setcmykcolor 150 20 100 100 rectfill showpage"
if print_job jpeg-cmyk color "$docs/cmyk.jpg" image/jpeg "resolution printer-resolution 300dpi" \
  "keyword print-color-mode color"; then
  expect_json jpeg-cmyk '"planes": 4,'
  check "jpeg-cmyk: cyan and black on their own planes, the paper bare" python3 - "$jobs_dir/jpeg-cmyk/page-001.pam" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
pixels = data[data.index(b'ENDHDR\n') + 7:]
count = {'cyan': 0, 'black': 0, 'bare': 0}
for i in range(0, len(pixels), 4 * 5):
    c, m, y, k = pixels[i:i + 4]
    if max(m, y, k) < 40 and c > 215: count['cyan'] += 1
    elif max(c, m, y) < 40 and k > 215: count['black'] += 1
    elif max(c, m, y, k) < 40: count['bare'] += 1
total = len(pixels) // 20
print(count, total)
# The image, two squares of 100 pt on 288 x 216 pt, is fitted to the sheet
# turned: the squares cover under a third of it, the rest is paper.
sys.exit(0 if min(count['cyan'], count['black']) > total * 0.01 and count['bare'] > total * 0.6 else 1)
PY
fi

# 8. print-color-mode auto (the default): a grey PDF, with black-only CMYK
# as print-ready files have, on one plane; a PDF with a dot of colour on
# its second page in colour.
gsq -sDEVICE=pdfwrite -dDEVICEWIDTHPOINTS=595 -dDEVICEHEIGHTPOINTS=842 -dFIXEDMEDIA -o "$docs/auto-gray.pdf" \
  -c "0.4 setgray 72 72 300 300 rectfill 0 0 0 1 setcmykcolor 100 500 200 50 rectfill showpage"
gsq -sDEVICE=pdfwrite -dDEVICEWIDTHPOINTS=595 -dDEVICEHEIGHTPOINTS=842 -dFIXEDMEDIA -o "$docs/auto-color.pdf" \
  -c "0.4 setgray 72 72 300 300 rectfill showpage 0 0 1 setrgbcolor 300 300 4 4 rectfill showpage"
if print_job auto-gray color "$docs/auto-gray.pdf" application/pdf "resolution printer-resolution 300dpi"; then
  expect_json auto-gray '"planes": 1,'
  expect_picture auto-gray 1 "$docs/auto-gray.pdf" 300 pgmraw none 4 4
fi
if print_job auto-color color "$docs/auto-color.pdf" application/pdf "resolution printer-resolution 300dpi" \
  "keyword print-color-mode auto"; then
  expect_pages auto-color 2
  expect_json auto-color '"planes": 4,'
fi

# 9. A custom size named by keyword, which PAPPL would drop for the default
# paper; one outside the printers' range is refused with a reason.
if print_job custom-keyword color "$docs/photo.pdf" application/pdf "keyword media custom_100x150mm_100x150mm" \
  "resolution printer-resolution 300dpi"; then
  expect_json custom-keyword '"paperCode": -1,' '"customWidthDots": 1181,' '"customHeightDots": 1772,'
fi
# The name the media page gives a custom size of 100 x 150 mm, in media-col.
if print_job custom-size-name color "$docs/photo.pdf" application/pdf \
  "collection media-col { MEMBER keyword media-size-name om_small-photo_100x150mm }" \
  "resolution printer-resolution 300dpi"; then
  expect_json custom-size-name '"paperCode": -1,' '"customWidthDots": 1181,' '"customHeightDots": 1772,'
fi
ipp_job custom-too-big color "$docs/photo.pdf" application/pdf "keyword media custom_big_20x30in" >/dev/null
check "custom-too-big: aborted as outside the paper range" grep -Eq \
  'job-state-message .*outside the printer.s paper range' "$jobs_dir/custom-too-big.state"
check "custom-too-big: sent nothing to the printer" test ! -s "$work/out-color/custom-too-big.prn"

# --- A driverless queue of a private cupsd -----------------------------------
if [ "$(id -u)" = 0 ] && command -v cupsd >/dev/null && command -v lpadmin >/dev/null; then
  cups_port=$(free_port) || { echo "FAIL: no free port"; exit 1; }
  cups_server=127.0.0.1:$cups_port
  etc=$work/cups/etc
  mkdir -p "$etc/ppd" "$work/cups/spool" "$work/cups/tmp" "$work/cups/cache" "$work/cups/state" "$work/cups/log"
  chmod 1777 "$work/cups/tmp"
  rm -rf "$output/cupsd-logs"
  cat >"$etc/cupsd.conf" <<CONF
LogLevel debug
Listen $cups_server
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultAuthType None
PreserveJobHistory Yes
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
CONF
  cat >"$etc/cups-files.conf" <<CONF
ServerRoot $etc
ServerBin /usr/lib/cups
DataDir /usr/share/cups
DocumentRoot /usr/share/cups/doc-root
RequestRoot $work/cups/spool
TempDir $work/cups/tmp
CacheDir $work/cups/cache
StateDir $work/cups/state
ServerKeychain $work/cups/state/ssl
ErrorLog $work/cups/log/error_log
AccessLog $work/cups/log/access_log
PageLog $work/cups/log/page_log
Printcap $work/cups/state/printcap
User lp
Group lp
SystemGroup root
CONF
  cupsd -f -c "$etc/cupsd.conf" -s "$etc/cups-files.conf" >"$work/cups/log/cupsd.out" 2>&1 &
  cupsd_pid=$!
  ready=
  for _ in $(seq 100); do
    if timeout 5 lpstat -h "$cups_server" -r 2>/dev/null | grep -q 'is running'; then ready=1; break; fi
    kill -0 "$cupsd_pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ -z "$ready" ]; then
    fail "cupsd did not start"; tail -20 "$work/cups/log/error_log" 2>/dev/null
  elif ! timeout 60 lpadmin -h "$cups_server" -p driverless -E -v "$color_uri" -m everywhere \
    >"$work/cups/lpadmin.out" 2>&1; then
    fail "lpadmin -m everywhere"; cat "$work/cups/lpadmin.out"
  else
    pass
    # A cupsd that died is CUPS's fault, not the job's: say so and keep its
    # logs, once, so the next run has them.
    cupsd_gone() {
      kill -0 "$cupsd_pid" 2>/dev/null && return 0
      [ -d "$output/cupsd-logs" ] && return 0
      echo "cupsd (pid $cupsd_pid) is gone; its logs are in $output/cupsd-logs"
      mkdir -p "$output/cupsd-logs" && cp "$work"/cups/log/* "$output/cupsd-logs/" 2>/dev/null
      tail -5 "$work/cups/log/cupsd.out"
    }
    # cups_submit NAME DOC OPTIONS...: prints DOC through the queue; sets
    # cups_id. cups_finish NAME: waits for that job and reads it back.
    cups_submit() {
      local name=$1 doc=$2; shift 2
      local reply
      reply=$(timeout 30 lp -h "$cups_server" -d driverless -t "$name" "$@" "$doc" 2>&1) ||
        { fail "$name: lp failed: $reply"; cupsd_gone; return 1; }
      cups_id=$(echo "$reply" | sed -n 's/^request id is [^ ]*-\([0-9][0-9]*\) .*/\1/p')
    }
    cups_finish() {
      local name=$1 id=$cups_id state=
      for _ in $(seq 600); do
        if grep -q "\[Job $id\] Job completed" "$work/cups/log/error_log"; then state=completed; break; fi
        if grep -Eq "\[Job $id\] Job (aborted|stopped|canceled)" "$work/cups/log/error_log"; then state=failed; break; fi
        sleep 0.2
      done
      [ "$state" = completed ] || { fail "$name: cupsd job $id ${state:-did not finish}";
        grep "\[Job $id\]" "$work/cups/log/error_log" | grep -E 'E |ERROR|backend' | tail -5
        cupsd_gone; return 1; }
      read_job "$name" "$work/out-color/$name.prn" || return 1
      pass
    }
    # cups_job NAME OPTIONS...: prints a4.pdf through the queue and waits.
    cups_job() { cups_submit "$1" "$docs/a4.pdf" "${@:2}" && cups_finish "$1"; }
    if cups_job cups-duplex-gray -o sides=two-sided-long-edge -o print-color-mode=monochrome -o media=A4 \
      -o print-quality=3; then
      expect_pages cups-duplex-gray 2
      expect_json cups-duplex-gray '"text": "DX=ON BD=LE"' '"text": "PS=A4"' '"planes": 1,' '"text": "SN=ON"'
      expect_picture cups-duplex-gray 1 "$docs/a4.pdf" 300 pgmraw none 4 4
    fi
    if cups_job cups-color -o media=A4 -o print-color-mode=color -o print-quality=5 -o copies=2; then
      expect_pages cups-color 2
      expect_json cups-color '"text": "DX=OFF"' '"planes": 4,' '"text": "PS=A4"' '"text": "RS=FN"' '"text": "CO=2'
      expect_picture cups-color 2 "$docs/a4.pdf" 600 pamcmyk32 none 8 6 -dDEVICEWIDTHPOINTS=595.28 \
        -dDEVICEHEIGHTPOINTS=841.89 -dFIXEDMEDIA -dPDFFitPage
    fi
    # Landscape and two-up: CUPS turns and places the pages itself and sends
    # a PDF with no orientation-requested or number-up. The printer is held
    # while the job is in the spool, so that what cupsd sent is kept (in
    # $output/cupsd-sent); the job must print that document as Ghostscript
    # renders it (its /Rotate honoured, not turned again), page by page;
    # the marks are small, so the two may differ by little.
    cat >"$work/cups/printer-op.test" <<'T'
{ NAME "$op" OPERATION $op
GROUP operation-attributes-tag ATTR charset attributes-charset utf-8
ATTR naturalLanguage attributes-natural-language en ATTR uri printer-uri $uri
ATTR name requesting-user-name tester
STATUS successful-ok }
T
    printer_op() { timeout 30 ipptool -d op="$1" -t "$color_uri" "$work/cups/printer-op.test" >/dev/null 2>&1; }
    printf '%%!PS\n<< /PageSize [595 842] >> setpagedevice\n%s\n%s\n' \
      '57 729 57 57 rectfill 524 57 14 14 rectfill showpage' \
      '57 729 57 57 rectfill 200 300 200 40 rectfill 524 57 14 14 rectfill showpage' >"$docs/corners2.ps"
    pdf_of "$docs/corners2.pdf" 595x842 "$docs/corners2.ps"
    mkdir -p "$output/cupsd-sent"
    cups_sent_job() {  # cups_sent_job NAME PAGES OPTIONS...: corners2.pdf through the queue
      local name=$1 pages=$2 sent=$output/cupsd-sent/$1.pdf spooled= page; shift 2
      rm -f "$sent"
      printer_op Pause-Printer || { fail "$name: cannot hold the printer"; return; }
      if cups_submit "$name" "$docs/corners2.pdf" -o media=A4 -o print-quality=3 \
        -o print-color-mode=monochrome "$@"; then
        for _ in $(seq 300); do
          spooled=$(ls "$work"/spool/p*j*-"$name".pdf 2>/dev/null | head -1)
          [ -n "$spooled" ] && cp "$spooled" "$sent" && break
          sleep 0.2
        done
      fi
      printer_op Resume-Printer || fail "$name: cannot release the printer"
      [ -s "$sent" ] || { fail "$name: cupsd's document did not reach the spool"; return; }
      cups_finish "$name" || return
      expect_pages "$name" "$pages"
      for page in $(seq "$pages"); do expect_picture "$name" "$page" "$sent" 300 pgmraw none 4 1; done
    }
    cups_sent_job cups-landscape 2 -o landscape
    cups_sent_job cups-two-up 1 -o number-up=2
  fi
else
  echo "SKIP: the cupsd part needs root and cupsd"
  [ "${CI:-}" = true ] && fail "the cupsd part did not run in CI"
fi

# --- The web interface --------------------------------------------------------
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -n "$browser" ]; then
  sandbox=()
  [ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
  chrome() {  # chrome ACTION... URL
    timeout 90 "$browser" --headless --disable-gpu --no-first-run --disable-background-networking \
      --disable-component-update --disable-sync --user-data-dir="$work/chrome-$RANDOM" "${sandbox[@]}" \
      --window-size=1280,1000 "$@" 2>>"$work/chrome.err"
  }
  chrome --dump-dom "http://$server/color/" >"$work/status.html"
  check "web: the status page names the printer" grep -q '<title>color' "$work/status.html"
  check "web: the status page links the previews" grep -q '/color/preview' "$work/status.html"
  chrome --screenshot="$output/status.png" "http://$server/color/" >/dev/null
  check "web: status screenshot" test -s "$output/status.png"
  # A long job ends once it is sent, not once its pictures are made (some
  # seconds a page): the preview page says they are being made, then shows
  # every page.
  gsq -sDEVICE=pdfwrite -o "$docs/long.pdf" $(for _ in $(seq 6); do echo "$here/../cups/testdata/page.ps"; done)
  preview_of() {  # preview_of NAME: the part of the colour preview page on job NAME
    timeout 30 python3 -c "
import re, sys, urllib.request
page = urllib.request.urlopen('http://$server/color/preview', timeout=30).read().decode()
part = re.search(r'$1</h3>(.*?)(<h3>|\$)', page, re.S)
sys.stdout.write(part.group(1) if part else '')"
  }
  if ipp_job long-preview color "$docs/long.pdf" application/pdf; then
    part=$(preview_of long-preview)
    check "previews: a long job completes before its pictures are made" \
      grep -q 'completed, 12 page(s) sent</p><p class="preview-pending">' <<<"$part"
    for _ in $(seq 600); do preview_of long-preview | grep -q preview-pending || break; sleep 0.5; done
    check "previews: then every page of it is shown" test "$(preview_of long-preview | grep -o 'class="preview"' | wc -l)" = 12
  else
    fail "long-preview: the job did not complete"
  fi
  chrome --dump-dom "http://$server/color/preview" >"$work/preview.html"
  check "web: the preview page shows a finished job" grep -q 'pdf-gray-duplex' "$work/preview.html"
  check "web: the preview page shows its pages" grep -q 'class="preview"' "$work/preview.html"
  chrome --screenshot="$output/preview.png" "http://$server/color/preview" >/dev/null
  check "web: preview screenshot" test -s "$output/preview.png"
  # The first preview image is a PNG decoded from the job.
  image=$(grep -o 'src="[^"]*job=[0-9]*&amp;page=1"' "$work/preview.html" | head -1 | sed 's/src="//;s/"$//;s/&amp;/\&/')
  if [ -n "$image" ] && python3 -c "import sys,urllib.request; d=urllib.request.urlopen('http://$server'+sys.argv[1],timeout=30).read(); sys.exit(d[:8]!=b'\x89PNG\r\n\x1a\n')" "$image"; then
    pass
  else
    fail "web: the preview image is not a PNG ($image)"
  fi
else
  skip_or_fail "chromium not found"
fi

# --- Load: 20 clients at once, 10 jobs each -----------------------------------
cat >"$work/submit.test" <<'T'
{ NAME "submit" OPERATION Print-Job
GROUP operation-attributes-tag ATTR charset attributes-charset utf-8
ATTR naturalLanguage attributes-natural-language en ATTR uri printer-uri $uri
ATTR name requesting-user-name tester ATTR name job-name $jobname
ATTR mimeMediaType document-format $filetype
GROUP job-attributes-tag
ATTR collection media-col { MEMBER collection media-size { MEMBER integer x-dimension 11400 MEMBER integer y-dimension 16200 } }
ATTR resolution printer-resolution 300dpi
FILE $filename
STATUS successful-ok EXPECT job-id }
T
clients=20
[ "$heavy" = 1 ] && clients=50
[ "$sanitized" = 1 ] && clients=4
# Each client sends its next job as soon as the last one is accepted, without
# waiting for it to print: the server must keep each client's jobs in order
# while 20 clients' jobs wait at once.
submit_client() {  # submit_client C: 10 jobs one after another
  local j
  for j in $(seq 10); do
    timeout 120 ipptool -T 60 -d jobname="load-$1-$j" -f "$docs/small.png" "ipp://$server/ipp/print/netmono" \
      "$work/submit.test" >>"$work/load-$1.out" 2>&1 || echo "submit failed" >>"$work/load-$1.out"
  done
}
wait_idle() {  # wait_idle PRINTER SECONDS: until no job of PRINTER is pending or printing
  local left
  for _ in $(seq $(($2 * 5))); do
    # With no server to talk to, the command line would start one of its own.
    kill -0 "$server_pid" 2>/dev/null || { echo "FAIL: the server is gone"; return 1; }
    left=$(timeout 10 "$app" jobs -d "$1" 2>/dev/null | grep -Ec ' (pending|processing|held) ')
    [ "$left" = 0 ] && return 0
    sleep 0.2
  done
  return 1
}
load_pids=()
for c in $(seq "$clients"); do submit_client "$c" & load_pids+=($!); done
for pid in "${load_pids[@]}"; do wait "$pid"; done
check "load: every submission accepted" sh -c "! grep -l 'submit failed' '$work'/load-*.out"
check "load: all jobs done in time" wait_idle netmono 300
mkdir -p "$work/load-jobs"
python3 "$listener" split "$work/netmono" "$work/load-jobs" >"$work/load-jobs.txt"
load_bad=$(awk -v n="$clients" '
  { split($2, p, "-"); c = p[2]; j = p[3]; seen[$2]++; if (j != last[c] + 1) order++; last[c] = j }
  END { for (c = 1; c <= n; c++) for (j = 1; j <= 10; j++) if (seen["load-" c "-" j] != 1) miss++;
        print miss + order + 0 }' "$work/load-jobs.txt")
check "load: $((clients * 10)) jobs printed once each, in order per client ($load_bad faults)" test "$load_bad" = 0
whole=0
while read -r file _; do "$inspect" "$file" >/dev/null 2>&1 && whole=$((whole + 1)); done <"$work/load-jobs.txt"
check "load: every job decodes ($whole of $((clients * 10)))" test "$whole" = $((clients * 10))
# Waiting its turn is over once a job ends: no finished job keeps job-queued.
cat >"$work/finished.test" <<'T'
{ NAME "finished" OPERATION Get-Jobs
GROUP operation-attributes-tag ATTR charset attributes-charset utf-8
ATTR naturalLanguage attributes-natural-language en ATTR uri printer-uri $uri
ATTR keyword which-jobs completed ATTR keyword requested-attributes job-name,job-state-reasons
STATUS successful-ok DISPLAY job-state-reasons }
T
timeout 60 ipptool -t -T 30 "ipp://$server/ipp/print/netmono" "$work/finished.test" >"$work/finished.out" 2>&1
check "load: finished jobs no longer wait their turn (job-queued)" \
  sh -c "grep -q 'job-state-reasons' '$work/finished.out' && ! grep -q 'job-queued' '$work/finished.out'"

# --- Faults: the printer goes away in the middle of a job ---------------------
# A page of noise compresses badly, so its job is still arriving at the slow
# listener when the listener is stopped.
python3 - "$docs/noise.png" <<'PY'
import os, struct, sys, zlib
w, h = 1240, 1754
rows = b''.join(b'\0' + os.urandom(w * 3) for _ in range(h))
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
open(sys.argv[1], 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
                              chunk(b'IDAT', zlib.compress(rows, 1)) + chunk(b'IEND', b''))
PY
cat >"$work/submit-color.test" <<'T'
{ NAME "submit" OPERATION Print-Job
GROUP operation-attributes-tag ATTR charset attributes-charset utf-8
ATTR naturalLanguage attributes-natural-language en ATTR uri printer-uri $uri
ATTR name requesting-user-name tester ATTR name job-name $jobname
ATTR mimeMediaType document-format $filetype
GROUP job-attributes-tag ATTR resolution printer-resolution 300dpi ATTR keyword print-color-mode color
FILE $filename
STATUS successful-ok EXPECT job-id }
T
cat >"$work/reasons.test" <<'T'
{ NAME "reasons" OPERATION Get-Printer-Attributes
GROUP operation-attributes-tag ATTR charset attributes-charset utf-8
ATTR naturalLanguage attributes-natural-language en ATTR uri printer-uri $uri
ATTR keyword requested-attributes printer-state-reasons
STATUS successful-ok DISPLAY printer-state-reasons }
T
submit_net() {  # submit_net NAME FILE
  timeout 120 ipptool -T 60 -d jobname="$1" -f "$2" "ipp://$server/ipp/print/net" "$work/submit-color.test" \
    >>"$work/fault-submit.out" 2>&1 || fail "fault: cannot submit $1"
}
submit_net fault-before "$docs/onepage-a4.pdf"
submit_net fault-noise "$docs/noise.png"
submit_net fault-after "$docs/chart.png"
stopped=
for _ in $(seq 600); do
  # Two connections' worth: the first job is in, the noise job is arriving.
  if [ "$(cat "$work"/net/conn-* 2>/dev/null | wc -c)" -gt 3000000 ]; then
    stop_pid "$net_listener"; stopped=1; break
  fi
  sleep 0.1
done
check "fault: the listener was stopped in the middle of a job" test -n "$stopped"
shows_offline() {  # shows_offline PRINTER TRIES: printer-state-reasons says offline within TRIES x 0.2 s
  for _ in $(seq "$2"); do
    timeout 10 ipptool -t "ipp://$server/ipp/print/$1" "$work/reasons.test" 2>/dev/null | grep -q offline && return 0
    sleep 0.2
  done
  return 1
}
check "fault: printer-state-reasons shows offline" shows_offline net 50
sleep 2
start_listener "$net_port" "$work/net" --throttle
check "fault: all jobs done once the printer is back" wait_idle net 300
whole_count() {  # whole_count NAME: how many whole copies of job NAME the listener holds
  local whole=0 file job
  while read -r file job _; do
    [ "$job" = "$1" ] && "$inspect" "$file" >/dev/null 2>&1 && whole=$((whole + 1))
  done <"$work/fault-jobs.txt"
  echo "$whole"
}
# A job counts as sent once the socket took its bytes; the slow listener
# may still be storing the last ones.
for _ in $(seq 120); do
  rm -rf "$work/fault-jobs"; mkdir -p "$work/fault-jobs"
  python3 "$listener" split "$work/net" "$work/fault-jobs" >"$work/fault-jobs.txt"
  [ "$(whole_count fault-after)" -ge 1 ] && break
  sleep 0.5
done
for name in fault-before fault-noise fault-after; do
  whole=$(whole_count "$name")
  check "fault: $name came out whole once (found $whole)" test "$whole" = 1
done

# --- Faults: documents that cannot be printed among good ones -----------------
# A PDF header and nothing Ghostscript can find a page in.
{ printf '%%PDF-1.4\n1 0 obj\n'; head -c 3000 /dev/urandom; } >"$docs/broken.pdf"
: >"$docs/empty.pdf"
python3 - "$suite/pwg-raster-samples-300dpi/sgray-8/onepage-a4-sgray-8-300dpi.pwg" "$docs/huge.pwg" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read(4 + 1796 + 65536))
def put(offset, value): struct.pack_into('>I', data, 4 + offset, value)
# 40000 x 54000 gray pixels: a page of 2.16 GB.
put(352, 4800); put(356, 6480); put(372, 40000); put(376, 54000); put(388, 40000)
open(sys.argv[2], 'wb').write(bytes(data))
PY
bad_job() {  # bad_job NAME FILE FORMAT: the job must end aborted with a reason
  local name=$1
  ipp_job "$@" >/dev/null
  # PAPPL itself aborts a raster stream the CUPS library will not read, as
  # aborted-by-system; the printer application names the document's fault.
  if grep -q 'job-state (enum) = aborted' "$jobs_dir/$name.state" &&
     grep -Eq 'job-state-reasons .*(document-format-error|document-unprintable-error|document-password-error|aborted-by-system)' \
       "$jobs_dir/$name.state"; then
    pass
  elif grep -Eq 'status-code = client-error' "$jobs_dir/$name.state"; then
    pass  # refused when submitted, with a reason
  else
    fail "$name: not aborted with a reason"; grep -E 'job-state|status-code' "$jobs_dir/$name.state" | head -5
  fi
}
print_job good-1 color "$docs/onepage-a4.pdf" application/pdf "resolution printer-resolution 300dpi"
bad_job bad-pdf color "$docs/broken.pdf" application/pdf
print_job good-2 color "$docs/small.png" image/png "resolution printer-resolution 300dpi"
bad_job bad-empty color "$docs/empty.pdf" application/pdf
print_job good-3 color "$docs/chart.jpg" image/jpeg "resolution printer-resolution 300dpi"
bad_job bad-huge-pwg color "$docs/huge.pwg" image/pwg-raster
print_job good-4 color "$docs/onepage-letter.pdf" application/pdf "resolution printer-resolution 300dpi"
# gs renders no page of a PDF locked with a user password, and says why.
gsq -sDEVICE=pdfwrite -sOwnerPassword=owner -sUserPassword=user -dEncryptionR=3 -dKeyLength=128 \
  -sOutputFile="$docs/locked.pdf" -c "72 72 144 144 rectfill showpage" </dev/null
bad_job bad-locked-pdf color "$docs/locked.pdf" application/pdf
check "bad-locked-pdf: the message asks for the password" \
  grep -q 'job-state-message .*needs a password' "$jobs_dir/bad-locked-pdf.state"
# A truncated PNG once kept PAPPL's reader busy for ever and the printer with it.
head -c $(( $(stat -c %s "$docs/chart.png") / 2 )) "$docs/chart.png" >"$docs/truncated.png"
bad_job bad-png color "$docs/truncated.png" image/png
print_job good-5 color "$docs/small.png" image/png "resolution printer-resolution 300dpi"
# JPEG: cut short, declaring 65500 x 65500 pixels (refused before anything
# is allocated for it), and no JPEG at all under a JPEG's name.
head -c $(( $(stat -c %s "$docs/chart.jpg") / 2 )) "$docs/chart.jpg" >"$docs/truncated.jpg"
python3 - "$docs/chart.jpg" "$docs/huge.jpg" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = 2
while data[at + 1] not in (0xC0, 0xC1, 0xC2):
    at += 2 + (data[at + 2] << 8 | data[at + 3])
data[at + 5:at + 9] = (65500).to_bytes(2, 'big') * 2
open(sys.argv[2], 'wb').write(data)
PY
printf 'plain text, not an image\n' >"$docs/text.jpg"
# name  file  message
while read -r name file message; do
  bad_job "$name" color "$docs/$file" image/jpeg
  check "$name: the message says why" grep -Eq "job-state-message .*$message" "$jobs_dir/$name.state"
  check "$name: sent nothing to the printer" test ! -s "$work/out-color/$name.prn"
done <<'TABLE'
bad-jpeg-truncated truncated.jpg truncated JPEG
bad-jpeg-huge huge.jpg 65500x65500 pixels is too large
bad-jpeg-text text.jpg not a JPEG
TABLE
# A document PAPPL cannot tell the format of.
bad_job bad-unknown color "$docs/text.jpg" application/octet-stream
check "bad-unknown: the message names the formats taken" grep -q 'job-state-message .*not recognised' \
  "$jobs_dir/bad-unknown.state"
print_job good-6 color "$docs/cmyk.jpg" image/jpeg "resolution printer-resolution 300dpi"
# A raster that ends inside its second page: PAPPL would fill the page
# with white and complete the job. It is aborted naming the page, with
# nothing sent, and ends as soon as the client's body does (not when the
# client gives up waiting: ipp_job's requests time out after 30 s).
gsq -sDEVICE=pwgraster -r300 -dcupsColorSpace=18 -dcupsBitsPerColor=8 -sPAPERSIZE=a4 -sOutputFile="$docs/two.pwg" \
  -c "0.5 setgray 72 72 144 144 rectfill showpage 0.2 setgray 72 72 400 600 rectfill showpage" </dev/null
python3 - "$docs/two.pwg" "$docs/cut.pwg" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
# Walks page 1's lines (PWG run-length coding) to where page 2 begins.
at = 4
def walk(at):
    width, height = struct.unpack_from('>II', data, at + 372)
    depth = struct.unpack_from('>I', data, at + 388)[0] // 8
    p, y, middle = at + 1796, 0, None
    while y < height:
        if middle is None and y >= height // 2: middle = p
        rows = data[p] + 1; p += 1; x = 0
        while x < width:
            n = data[p]; p += 1
            if n == 128: x = width
            elif n < 128: x += n + 1; p += depth
            else: x += 257 - n; p += (257 - n) * depth
        y += rows
    return p, middle
end1, _ = walk(at)
_, middle2 = walk(end1)
open(sys.argv[2], 'wb').write(data[:middle2])
PY
print_job two-pages color "$docs/two.pwg" image/pwg-raster
check "two-pages: both pages printed" grep -q 'job-impressions-completed (integer) = 2' "$jobs_dir/two-pages.state"
started=$SECONDS
ipp_job cut-pwg color "$docs/cut.pwg" image/pwg-raster >/dev/null
check "cut-pwg: ends without waiting for the client" test $((SECONDS - started)) -lt 20
check "cut-pwg: aborted" grep -q 'job-state (enum) = aborted' "$jobs_dir/cut-pwg.state"
check "cut-pwg: document-format-error" grep -q 'job-state-reasons .*document-format-error' "$jobs_dir/cut-pwg.state"
check "cut-pwg: the message names the page and line" \
  grep -Eq 'job-state-message .*page 2: the raster ends after line [1-9][0-9]* of 3508' "$jobs_dir/cut-pwg.state"
check "cut-pwg: sent nothing to the printer" test ! -s "$work/out-color/cut-pwg.prn"
print_job good-7 color "$docs/small.png" image/png "resolution printer-resolution 300dpi"
# A declared format the printers do not take is refused as it is sent or
# validated; every format they report is taken.
formats=$(sed -n 's/.*document-format-supported (1setOf mimeMediaType) = //p' "$work/color-attrs.txt" | tr , ' ')
check "document-format-supported is reported" test -n "$formats"
printf 'plain text\n' >"$docs/plain.txt"
format_request() {  # format_request OPERATION FORMAT STATUS: the request gets STATUS
  local t=$work/format-$1-${2//\//_}.test
  {
    echo "{ NAME \"$1 $2\" OPERATION $1"
    echo "GROUP operation-attributes-tag ATTR charset attributes-charset utf-8"
    echo "ATTR naturalLanguage attributes-natural-language en ATTR uri printer-uri \$uri"
    echo "ATTR name requesting-user-name tester ATTR mimeMediaType document-format $2"
    [ "$1" = Print-Job ] && echo "FILE \"$docs/plain.txt\""
    echo "STATUS $3 }"
  } >"$t"
  timeout 60 ipptool -t -T 30 "$color_uri" "$t" >"${t%.test}.out" 2>&1
}
for operation in Print-Job Validate-Job; do
  check "$operation text/plain: client-error-document-format-not-supported" \
    format_request "$operation" text/plain client-error-document-format-not-supported
done
for format in $formats; do
  check "Validate-Job $format: taken" format_request Validate-Job "$format" successful-ok
done
# Rasters of types the printers do not take, each aborted with a message
# that says so, not PAPPL's bare "Job aborted." (gs's urf devices write
# one bit per pixel unless told otherwise); its 8-bit Apple raster prints.
# name  device  format  gs options
while read -r name device format opts; do
  # shellcheck disable=SC2086
  gsq -sDEVICE="$device" -r300 $opts -sOutputFile="$docs/$name" -c "0.5 setgray 72 72 144 144 rectfill showpage" </dev/null ||
    { fail "$name: gs cannot make it"; continue; }
  ipp_job "$name" color "$docs/$name" "$format" </dev/null >/dev/null
  if [ "$name" = urf-gray-8 ]; then
    check "$name: prints" grep -q 'job-state (enum) = completed' "$jobs_dir/$name.state"
    continue
  fi
  check "$name: aborted" grep -q 'job-state (enum) = aborted' "$jobs_dir/$name.state"
  check "$name: the message names the raster's fault" grep -Eq 'job-state-message .*(one-bit|unsupported type)' \
    "$jobs_dir/$name.state"
  check "$name: sent nothing to the printer" test ! -s "$work/out-color/$name.prn"
  check "$name: counts no page printed" grep -q 'job-impressions-completed (integer) = 0' "$jobs_dir/$name.state"
done <<'TABLE'
pwg-black-1 pwgraster image/pwg-raster -dcupsColorSpace=3 -dcupsBitsPerColor=1
pwg-gray-1 pwgraster image/pwg-raster -dcupsColorSpace=18 -dcupsBitsPerColor=1
pwg-gray-16 pwgraster image/pwg-raster -dcupsColorSpace=18 -dcupsBitsPerColor=16
urf-default urf image/urf
urf-gray-8 appleraster image/urf -dcupsColorSpace=18 -dcupsBitsPerColor=8
TABLE
# The previews page counts no pages for a job that never reached the printer.
timeout 30 python3 -c "import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1]).read().decode())" \
  "http://$server/color/preview" >"$work/preview-faults.html" 2>&1
check "previews: an aborted job is shown as not sent" \
  grep -q 'pwg-black-1</h3><p>aborted, not sent to the printer in full' "$work/preview-faults.html"
check "previews: a completed job counts its pages sent" \
  grep -q 'urf-gray-8</h3><p>completed, 1 page(s) sent' "$work/preview-faults.html"
check "faults: the server is still running" kill -0 "$server_pid"
for name in bad-pdf bad-empty bad-huge-pwg bad-png bad-locked-pdf; do
  check "faults: $name sent nothing to the printer" test ! -s "$work/out-color/$name.prn"
done

# The Create-Job left without a document is cancelled with a reason once
# its time is up, and the job behind it has printed.
while [ $((SECONDS - stale_started)) -lt 90 ] && kill -0 "$stale_pid" 2>/dev/null; do sleep 1; done
kill "$stale_pid" 2>/dev/null
wait "$stale_pid"
check "stale: the job behind an abandoned Create-Job prints" test "$?" = 0
if [ -n "$stale_id" ]; then
  cat >"$work/stale-job.test" <<'T'
{ NAME "state" OPERATION Get-Job-Attributes
GROUP operation-attributes-tag ATTR charset attributes-charset utf-8
ATTR naturalLanguage attributes-natural-language en ATTR uri printer-uri $uri
ATTR integer job-id $job_id ATTR name requesting-user-name tester
STATUS successful-ok DISPLAY job-state DISPLAY job-state-reasons }
T
  timeout 30 ipptool -tv -d job_id="$stale_id" "ipp://$server/ipp/print/stale" "$work/stale-job.test" \
    >"$work/stale-job.txt" 2>&1
  check "stale: the abandoned Create-Job ends with a reason" \
    grep -q 'job-state-reasons (keyword) = aborted-by-system' "$work/stale-job.txt"
fi

# --- Restart: jobs waiting their turn print after the server restarts ------
# A second server with its own state, spool and command-line socket: three
# jobs wait behind a printer that is not there; the server is stopped and
# started again with the printer back, and a job a client held stays held.
rs=$work/restart
mkdir -p "$rs/spool" "$rs/tmp" "$rs/snap" "$rs/out" "$rs/jobs"
rs_port=$(free_port)
rs_dev=$(free_port)
restart_server() {  # restart_server N: starts it, sets restart_pid
  local attempt
  for attempt in 1 2 3; do
    (cd "$rs" && TMPDIR=$rs/tmp SNAP_COMMON=$rs/snap exec "$app" server -o server-port="$rs_port" \
      -o spool-directory="$rs/spool" -o log-file="$rs/server-$1.log" -o log-level=info >"$rs/server-$1.out" 2>&1) &
    restart_pid=$!
    restart_pids="${restart_pids:+$restart_pids }$restart_pid"
    for _ in $(seq 150); do
      if grep -q "Listening for connections on '.*\.sock'" "$rs/server-$1.log" 2>/dev/null &&
         TMPDIR=$rs/tmp SNAP_COMMON=$rs/snap timeout 5 "$app" printers >/dev/null 2>&1; then return 0; fi
      kill -0 "$restart_pid" 2>/dev/null || break
      sleep 0.2
    done
    # Taken since it was picked (by a test running beside this one): the
    # server refuses it, and another port is tried.
    grep -q "is in use" "$rs/server-$1.out" 2>/dev/null || break
    rs_port=$(free_port)
  done
  fail "restart: server $1 did not start"; return 1
}
restart_jobs() { TMPDIR=$rs/tmp SNAP_COMMON=$rs/snap timeout 10 "$app" jobs -d later 2>/dev/null; }
# A second printer on the restarted server, whose jobs have the IDs of the
# first one's: its job held by a client (ID 2, as the first printer's job
# held for its turn) stays held after the restart, and its failed job (ID 1)
# keeps its job-state-message, which PAPPL does not save. It is named to
# come before "later" in PAPPL's walk of the printers.
cat >"$rs/get-job.test" <<'T'
{ NAME "get" OPERATION Get-Job-Attributes
GROUP operation-attributes-tag ATTR charset attributes-charset utf-8
ATTR naturalLanguage attributes-natural-language en ATTR uri printer-uri $uri
ATTR integer job-id $jobid ATTR name requesting-user-name tester
STATUS successful-ok DISPLAY job-state DISPLAY job-state-reasons DISPLAY job-state-message
DISPLAY job-pages-completed }
T
early_job() {  # early_job ID: the job's state, reasons, message and pages
  timeout 30 ipptool -t -T 20 -d jobid="$1" "ipp://127.0.0.1:$rs_port/ipp/print/early" "$rs/get-job.test" 2>&1 |
    grep -E 'job-state|job-state-reasons|job-state-message|job-pages-completed'
}
restart_second_printer_jobs() {
  mkdir -p "$rs/early-out"
  TMPDIR=$rs/tmp SNAP_COMMON=$rs/snap timeout 30 "$app" add -d early -m pagecolor-mono \
    -v "file://$rs/early-out" >"$rs/add-early.out" 2>&1 || { fail "restart: cannot add the second printer"; return; }
  timeout 60 ipptool -T 30 -d jobname=early-broken -d filetype=application/pdf -f "$docs/broken.pdf" \
    "ipp://127.0.0.1:$rs_port/ipp/print/early" "$work/submit.test" >>"$rs/submit.out" 2>&1 ||
    fail "restart: cannot submit early-broken"
  timeout 60 ipptool -T 30 -d jobname=early-held -f "$docs/small.png" "ipp://127.0.0.1:$rs_port/ipp/print/early" \
    "$rs/hold.test" >>"$rs/submit.out" 2>&1 || fail "restart: cannot submit early-held"
  sed 's/^FILE/ATTR integer copies 2 FILE/' "$work/submit.test" >"$rs/copies.test"
  timeout 60 ipptool -T 30 -d jobname=early-good -f "$docs/small.png" "ipp://127.0.0.1:$rs_port/ipp/print/early" \
    "$rs/copies.test" >>"$rs/submit.out" 2>&1 || fail "restart: cannot submit early-good"
  for _ in $(seq 100); do early_job 1 | grep -q 'job-state (enum) = aborted' && break; sleep 0.2; done
  for _ in $(seq 100); do early_job 3 | grep -q 'job-state (enum) = completed' && break; sleep 0.2; done
  early_job 1 >"$rs/early-failed-before.txt"
  local f=$rs/early-failed-before.txt
  check "restart: the broken job is aborted with a message of its own" sh -c "grep -q 'job-state (enum) = aborted' '$f' &&
    grep -q 'job-state-message' '$f' && ! grep -q '= Job aborted.\$' '$f'"
}
restart_second_printer_checks() {
  early_job 1 >"$rs/early-failed-after.txt"
  check "restart: a failed job keeps its reason and message" \
    cmp -s "$rs/early-failed-before.txt" "$rs/early-failed-after.txt"
  early_job 3 >"$rs/early-good-after.txt"
  check "restart: a completed job keeps its job-pages-completed (2 copies of 1 page)" \
    grep -q 'job-pages-completed (integer) = 2$' "$rs/early-good-after.txt"
  early_job 2 >"$rs/early-held-after.txt"
  check "restart: another printer's held job of a recorded ID stays held" \
    grep -q 'job-state (enum) = pending-held' "$rs/early-held-after.txt"
  check "restart: that job printed nothing" test ! -e "$rs/early-out/early-held.prn"
}
if restart_server 1; then
  TMPDIR=$rs/tmp SNAP_COMMON=$rs/snap timeout 30 "$app" add -d later -m pagecolor-mono \
    -v "socket://127.0.0.1:$rs_dev" >"$rs/add.out" 2>&1 || fail "restart: cannot add the printer"
  for j in 1 2 3; do
    timeout 60 ipptool -T 30 -d jobname="turn-$j" -f "$docs/small.png" "ipp://127.0.0.1:$rs_port/ipp/print/later" \
      "$work/submit.test" >>"$rs/submit.out" 2>&1 || fail "restart: cannot submit turn-$j"
  done
  sed 's/^FILE/ATTR keyword job-hold-until indefinite FILE/' "$work/submit.test" >"$rs/hold.test"
  timeout 60 ipptool -T 30 -d jobname=client-held -f "$docs/small.png" "ipp://127.0.0.1:$rs_port/ipp/print/later" \
    "$rs/hold.test" >>"$rs/submit.out" 2>&1 || fail "restart: cannot submit client-held"
  restart_second_printer_jobs
  sleep 1
  stop_pid "$restart_pid"
  start_listener "$rs_dev" "$rs/out"
  if restart_server 2; then
    for _ in $(seq 300); do
      [ "$(restart_jobs | grep -Ec ' (pending|processing) ')" = 0 ] && break
      sleep 0.2
    done
    python3 "$listener" split "$rs/out" "$rs/jobs" >"$rs/jobs.txt"
    check "restart: the waiting jobs printed once each, in order" \
      test "$(awk '{print $2}' "$rs/jobs.txt" | tr '\n' ' ')" = "turn-1 turn-2 turn-3 "
    restart_jobs >"$rs/jobs-after.txt"
    check "restart: the job a client held stays held" grep -q ' pending-held .*client-held' "$rs/jobs-after.txt"
    restart_second_printer_checks

    # A Create-Job job whose turn comes before its document: it waits for
    # the document (PAPPL would start it with none), and the job sent after
    # it waits behind it. The job before it is a Create-Job job too, whose
    # document comes when the later one is queued.
    sed -e 's/OPERATION Print-Job/OPERATION Create-Job/' -e '/document-format/d' -e '/^FILE/d' \
      -e 's/EXPECT job-id }/EXPECT job-id DISPLAY job-id }/' "$work/submit.test" >"$rs/create.test"
    cat >"$rs/send.test" <<'T'
{ NAME "send" OPERATION Send-Document
GROUP operation-attributes-tag ATTR charset attributes-charset utf-8
ATTR naturalLanguage attributes-natural-language en ATTR uri printer-uri $uri ATTR integer job-id $job
ATTR name requesting-user-name tester ATTR boolean last-document true ATTR mimeMediaType document-format image/png
FILE $filename
STATUS successful-ok }
T
    rs_create() {  # rs_create NAME: prints the new job's ID
      timeout 60 ipptool -t -T 30 -d jobname="$1" "ipp://127.0.0.1:$rs_port/ipp/print/later" "$rs/create.test" 2>&1 |
        sed -n 's/.*job-id (integer) = \([0-9]*\).*/\1/p'
    }
    rs_send() {  # rs_send ID
      [ -n "$1" ] && timeout 60 ipptool -T 30 -d job="$1" -f "$docs/small.png" \
        "ipp://127.0.0.1:$rs_port/ipp/print/later" "$rs/send.test" >>"$rs/submit.out" 2>&1
    }
    first_id=$(rs_create doc-first)
    late_id=$(rs_create doc-late)
    timeout 60 ipptool -T 30 -d jobname=doc-after -f "$docs/small.png" "ipp://127.0.0.1:$rs_port/ipp/print/later" \
      "$work/submit.test" >>"$rs/submit.out" 2>&1 || fail "create-job: cannot submit doc-after"
    rs_send "$first_id" || fail "create-job: cannot send the document of doc-first (job '$first_id')"
    for _ in $(seq 150); do
      python3 "$listener" split "$rs/out" "$rs/jobs" | grep -q ' doc-first ' && break
      sleep 0.2
    done
    sleep 2  # the late job's turn has come; it and the one behind it must wait
    rs_send "$late_id" || fail "create-job: cannot send the document of doc-late (job '$late_id')"
    for _ in $(seq 300); do
      python3 "$listener" split "$rs/out" "$rs/jobs" | grep -q ' doc-after ' && break
      sleep 0.2
    done
    sleep 1  # anything printed twice would follow
    python3 "$listener" split "$rs/out" "$rs/jobs" >"$rs/jobs.txt"
    check "create-job: a job waits for its document, the next one behind it" \
      test "$(awk '{print $2}' "$rs/jobs.txt" | tr '\n' ' ')" = "turn-1 turn-2 turn-3 doc-first doc-late doc-after "
  fi
  stop_pid "$restart_pid"
  restart_pid=
fi

if [ "$sanitized" = 1 ]; then
  # The server's leaks are reported as it ends, so it ends on its own.
  # Clients still connected as it ends (the shutdown command's own
  # connection stays open until that process exits) go one after another
  # while it frees its data: their threads must not outlive it.
  idle=()
  for _ in 1 2 3 4 5; do exec {fd}<>"/dev/tcp/127.0.0.1/$port" && idle+=("$fd"); done
  timeout 30 "$app" shutdown >/dev/null 2>&1
  for _ in $(seq 300); do grep -q "Shutting down system" "$log" && break; sleep 0.05; done
  for fd in "${idle[@]}"; do sleep 0.1; exec {fd}>&-; done
  for _ in $(seq 300); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  check "sanitizers: the server ends when shut down" sh -c "! kill -0 $server_pid 2>/dev/null"
  stop_pid "$server_pid"
  server_pid=
  # Files that only count the suppressions used are no reports.
  reports=$(grep -lE 'ERROR: [A-Za-z]+Sanitizer|runtime error:' "$work"/sanitizer/* 2>/dev/null)
  check "sanitizers: no report${reports:+ (kept in $kept)}" test -z "$reports"
  keep_reports
fi
# --- Told to stop while a printer cannot be reached ---------------------------
# PAPPL would wait 60 s for a job that waits for its printer. The server
# ends at once; the job is kept and prints whole after the next start.
stop_pid "$server_pid"
server_pid=
dead_port=$(free_port) || { echo "FAIL: no free port"; exit 1; }
mkdir -p "$work/spool-dead" "$work/dead"
start_server() {  # start_server LOG: on $port with spool-dead; sets server_pid
  (cd "$work" && exec "$app" server -o server-port="$port" -o spool-directory="$work/spool-dead" -o log-file="$1" \
    -o log-level=info >>"$work/server-dead.out" 2>&1) &
  server_pid=$!
  for _ in $(seq 150); do
    if grep -q "Listening for connections on '.*\.sock'" "$1" 2>/dev/null &&
       timeout 5 "$app" printers >/dev/null 2>&1; then return 0; fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.2
  done
  return 1
}
if start_server "$work/dead-1.log"; then
  add_printer dead pagecolor-color "socket://127.0.0.1:$dead_port"
  timeout 120 ipptool -T 60 -d jobname=dead-job -f "$docs/onepage-a4.pdf" "ipp://$server/ipp/print/dead" \
    "$work/submit-color.test" >>"$work/dead-submit.out" 2>&1 || fail "dead: cannot submit the job"
  check "dead: printer-state-reasons shows offline" shows_offline dead 100
  kill -TERM "$server_pid"
  for _ in $(seq 150); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  check "dead: the server ends within 15 s of SIGTERM" sh -c "! kill -0 $server_pid 2>/dev/null"
  stop_pid "$server_pid"
  server_pid=
  start_listener "$dead_port" "$work/dead"
  if start_server "$work/dead-2.log"; then
    check "dead: the job prints after the next start" wait_idle dead 120
    mkdir -p "$work/dead-jobs"
    python3 "$listener" split "$work/dead" "$work/dead-jobs" >"$work/dead-jobs.txt"
    whole=0
    while read -r file job _; do
      [ "$job" = dead-job ] && "$inspect" "$file" >/dev/null 2>&1 && whole=$((whole + 1))
    done <"$work/dead-jobs.txt"
    check "dead: the kept job came out whole once (found $whole)" test "$whole" = 1
  else
    fail "dead: the server did not start again"
  fi
else
  fail "dead: the server did not start"; tail -5 "$work/dead-1.log"
fi
report
