# Checks shared by the end-to-end tests of the hosts (cups/test.sh,
# printer-app/test.sh), sourced by them: the pass and fail counts, and a
# job's pages read back by pagecolor-inspect held against the document.
#
# The sourcing test sets:
#   jobs_dir        where NAME.json (pagecolor-inspect --json) and NAME/
#                   (its --raw pages) of each job are
#   compare         the page comparer (cups_compare_pages)
#   summary_suffix  the summary expect_json reads, NAME$summary_suffix
#                   (default .json)

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then pass; else fail "$what"; fi
}
skip_or_fail() {  # outside CI a missing tool skips the test (77)
  if [ "${CI:-}" = true ]; then echo "FAIL: $*"; exit 1; fi
  echo "SKIP: $*"; exit 77
}
gsq() { timeout 120 gs -q -dSAFER -dNOPAUSE -dBATCH "$@"; }

# expect_json NAME TEXT...: every TEXT stands in the job's summary.
expect_json() {
  local name=$1 missing=0; shift
  for text in "$@"; do
    grep -qF -- "$text" "$jobs_dir/$name${summary_suffix:-.json}" || { fail "$name: summary lacks $text"; missing=1; }
  done
  [ "$missing" -eq 1 ] || pass
}
expect_pages() {  # expect_pages NAME COUNT
  local count
  count=$(grep -c '"widthPixels":' "$jobs_dir/$1.json")
  check "$1: $2 pages (found $count)" test "$count" = "$2"
}

# expect_picture NAME PAGE DOC RES DEVICE TURN BLOCK MAXDIFF [GS_OPTIONS...]:
# page PAGE of the job against Ghostscript's rendering of DOC at RES dpi
# (pgmraw grey; ppmraw RGB, made ink by the hosts' colour rule; pamcmyk32
# CMYK ink). The job holds the printable area, 0.2 inch inside the sheet;
# TURN is how the job's page lies against the document's (none, cw, ...).
expect_picture() {
  local name=$1 page=$2 doc=$3 res=$4 device=$5 turn=$6 block=$7 maxdiff=$8; shift 8
  local ext=pgm
  [ "$device" = ppmraw ] && ext=ppm
  [ "$device" = pamcmyk32 ] && ext=pam
  local reference=$jobs_dir/$name-reference-$page.$ext
  gsq -sDEVICE="$device" -r"$res" "$@" -dFirstPage="$page" -dLastPage="$page" -o "$reference" "$doc" ||
    { fail "$name: Ghostscript cannot render $doc"; return; }
  local decoded
  decoded=$(ls "$jobs_dir/$name"/page-00"$page".* 2>/dev/null | head -1)
  [ -n "$decoded" ] || { fail "$name: no decoded page $page"; return; }
  if "$compare" --turned "$turn" --margin $((res / 5)) --block "$block" --max-diff "$maxdiff" "$decoded" \
    "$reference" >"$jobs_dir/$name-compare-$page.txt"; then
    pass
  else
    fail "$name: page $page differs from the document"; cat "$jobs_dir/$name-compare-$page.txt"
  fi
}

# report: the counts, and the exit status of the test.
report() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
