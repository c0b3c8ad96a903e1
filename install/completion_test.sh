#!/usr/bin/env bash
# Loads the bash completion into a bash without start-up files and completes
# command lines of both tools as bash would hand them over: options from the
# tools' --help, the values of the named options, files and folders. Every
# value offered must be one the tool takes, and every named paper of the
# tools' table must be offered.
#   completion_test.sh COMPLETION PAGECOLOR_PRINT PAGECOLOR_INSPECT LIST_PAPERS
set -uo pipefail
completion=$1 print=$2 inspect=$3 listPapers=$4

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
mkdir jobs && touch job.prn -- --mono.png

# shellcheck source=/dev/null
. "$completion"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Completes the last word of the given words with the function registered
# for the command; prints the candidates sorted, one a line.
complete_words() {
  local binding function
  binding=$(complete -p "${1##*/}" 2>/dev/null) || return 1
  function=${binding#*-F }
  function=${function%% *}
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort
}

# Candidates: exactly these (space-separated), or at least these with "+".
expect() {
  local want=$1
  shift
  local got exact=1
  got=$(complete_words "$@")
  if [[ $want == +* ]]; then
    exact=0
    want=${want#+}
  fi
  want=$(printf '%s\n' $want | sed '/^$/d' | LC_ALL=C sort)
  if ((exact)); then
    [ "$got" = "$want" ] || fail "${*:2}: got [$(echo $got)], want [$(echo $want)]"
  else
    missing=$(LC_ALL=C comm -23 <(echo "$want") <(echo "$got"))
    [ -z "$missing" ] || fail "${*:2}: missing [$(echo $missing)] in [$(echo $got)]"
  fi
}

# want                               words, the last one being completed
expect "--mode"                      "$print" --mo
expect "+--output --paper --mode --duplex --sample --help" "$print" --
expect "cmyk cmyk-1bit cmyk-compressed" "$print" --mode cmyk
expect "A3 A3-wide A4 A5"            "$print" --paper a
expect "letter"                      "$print" --paper = let
expect "A4"                          "$print" --paper = A4
expect "--paper=letter"              "$print" --paper=let
expect "long off short"              "$print" --duplex ""
expect "auto auto-fit fill fit none" "$print" --scale ""
expect "job.prn jobs"                "$print" -qo j
expect "job.prn jobs"                "$print" --output j
expect "--mono.png"                  "$print" -- --m
expect ""                            "$print" --job-name --pa
expect "job.prn jobs"                "$print" --face-up j
expect "+--json --png --help"        "$inspect" --
expect "jobs"                        "$inspect" --png j
expect "job.prn jobs"                "$inspect" --json j

# Both tools have the completion registered under their names.
for tool in pagecolor-print pagecolor-inspect; do
  complete -p "$tool" >/dev/null 2>&1 || fail "no completion registered for $tool"
done

# Every named paper of the tools' table, and custom: to go on typing.
papers=$("$listPapers" | tr '\n' ' ')
[ -n "$papers" ] || fail "no papers listed by $listPapers"
expect "$papers custom:" "$print" --paper ""

# Every value offered is taken by pagecolor-print. A small custom page keeps
# this fast; the papers are tried at their own size.
for option in --mode --paper --orientation --resolution --duplex --tray --media \
              --resolution-improvement --scale --level; do
  values=$(complete_words "$print" "$option" "")
  [ -n "$values" ] || fail "$option: no values offered"
  for value in $values; do
    [ "$value" = custom: ] && continue
    size=(--paper custom:64x64)
    [ "$option" = --paper ] && size=()
    if ! "$print" --sample -q --level 3 --resolution 300 --mode mono "${size[@]}" \
         "$option" "$value" -o "$tmp/out.prn" 2>"$tmp/err"; then
      fail "pagecolor-print refuses the offered $option $value: $(cat "$tmp/err")"
    fi
  done
done

[ "$failures" -eq 0 ] || exit 1
echo "bash completion: all checks passed"
