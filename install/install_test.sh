#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR and checks what arrived: exactly
# the expected files, tools that run from there and find the installed
# plug-in, manual pages that render without a warning and that man-db can
# index, bash completion that bash-completion's loader finds; then that the
# uninstall target removes all of it, and that an install to another prefix
# given only at install time moves everything but what goes to absolute
# folders (the CUPS filter).
#   install_test.sh BUILD_DIR EXPECTED_LIST FIXED_LIST PREFIX BINDIR
# FIXED_LIST holds the expected paths in absolute folders.
set -uo pipefail
build=$1 expectedList=$2 fixedList=$3 prefix=$4 bindir=$5

tmp=$(mktemp -d)
root=$tmp/root
manifest=$build/install_manifest.txt
# The install below rewrites the build's manifest; a real install's must
# survive the test, or its uninstall would miss it.
[ -f "$manifest" ] && cp -p "$manifest" "$tmp/manifest.saved"
restore() {
  if [ -f "$tmp/manifest.saved" ]; then
    cp -p "$tmp/manifest.saved" "$manifest"
  else
    rm -f "$manifest"
  fi
  rm -rf "$tmp"
}
trap restore EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! DESTDIR=$root cmake --install "$build" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  echo "FAIL: cmake --install" >&2
  exit 1
fi

sort -u "$expectedList" | sed '/^$/d' >"$tmp/expected"
(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\.||' | sort) >"$tmp/found"
while IFS= read -r path; do
  fail "not installed: $path"
done < <(comm -23 "$tmp/expected" "$tmp/found")
while IFS= read -r path; do
  fail "installed but not expected: $path"
done < <(comm -13 "$tmp/expected" "$tmp/found")
if ! diff <(sort "$manifest") "$tmp/found" >/dev/null; then
  fail "install_manifest.txt does not list what was installed"
fi

for path in $(grep -E '/(bin|filter)/[^/]*$' "$tmp/expected"); do
  [ -x "$root$path" ] || fail "not executable: $path"
done

# The tools as installed, with no plug-in beside them.
print=$root$bindir/pagecolor-print
inspect=$root$bindir/pagecolor-inspect
if [ -x "$print" ] && [ -x "$inspect" ]; then
  if ! "$print" --sample -q --resolution 300 --mode mono -o "$tmp/sample.prn" 2>"$tmp/print.err"; then
    fail "installed pagecolor-print: $(cat "$tmp/print.err")"
  elif ! "$inspect" "$tmp/sample.prn" >/dev/null 2>"$tmp/inspect.err"; then
    fail "installed pagecolor-inspect on its job: $(cat "$tmp/inspect.err")"
  fi
fi

# Manual pages: every warning groff has, and the sections a reader looks for.
for page in $(grep -E '/man/man[0-9]/' "$tmp/expected"); do
  file=$root$page
  [ -f "$file" ] || continue
  name=$(basename "$page")
  if ! LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$file" 2>"$tmp/groff.err" || [ -s "$tmp/groff.err" ]; then
    fail "$name: groff: $(cat "$tmp/groff.err")"
  fi
  if ! LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" >"$tmp/page.txt" 2>"$tmp/man.err" ||
     [ -s "$tmp/man.err" ]; then
    fail "$name: man -l: $(cat "$tmp/man.err")"
  fi
  sections=(NAME SYNOPSIS DESCRIPTION "SEE ALSO")
  # The printer application's page is its --help and a description.
  [[ $name == pagecolor-printer-app.* ]] || sections+=("EXIT STATUS" EXAMPLES)
  for section in "${sections[@]}"; do
    grep -q "^$section" "$tmp/page.txt" || fail "$name: no $section section"
  done
  # The NAME line is what whatis and apropos show.
  if command -v lexgrog >/dev/null; then
    lexgrog "$file" >"$tmp/lexgrog.out" 2>&1 || fail "$name: lexgrog: $(cat "$tmp/lexgrog.out")"
    grep -q "\"${name%.*} - ..*\"" "$tmp/lexgrog.out" || fail "$name: NAME line: $(cat "$tmp/lexgrog.out")"
  fi
  case $name in
    *.1) grep -q -- '--help' "$tmp/page.txt" || fail "$name: the options of --help are missing" ;;
  esac
done

# bash-completion's loader finds each tool's completion by the tool's name.
loader=/usr/share/bash-completion/bash_completion
completions=$(grep -m1 '/completions/pagecolor-' "$tmp/expected" || true)
if [ -n "$completions" ] && [ -f "$loader" ]; then
  userDir=$root$(dirname "$(dirname "$completions")")
  for tool in pagecolor-print pagecolor-inspect; do
    registered=$(BASH_COMPLETION_USER_DIR=$userDir XDG_DATA_DIRS=/nonexistent bash --norc -c \
      ". $loader; __load_completion $tool && complete -p $tool" 2>&1)
    [[ $registered == *"-F _pagecolor $tool"* ]] || fail "completion of $tool not loaded: $registered"
  done
fi

if ! DESTDIR=$root cmake --build "$build" --target uninstall >"$tmp/uninstall.log" 2>&1; then
  cat "$tmp/uninstall.log" >&2
  fail "uninstall target"
fi
left=$(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\.||')
[ -z "$left" ] || fail "left after uninstall: $left"
left=$(cd "$root" && find . -type d -name pagecolor)
[ -z "$left" ] || fail "folders left after uninstall: $left"

# cmake --install --prefix: the tree moves, and its tools still find their
# plug-in. The filter stays in CUPS's ServerBin, under DESTDIR here.
moved=/opt/pagecolor-moved
movedRoot=$tmp/moved
if ! DESTDIR=$movedRoot cmake --install "$build" --prefix "$moved" >"$tmp/moved.log" 2>&1; then
  cat "$tmp/moved.log" >&2
  fail "cmake --install --prefix"
else
  while IFS= read -r path; do
    if ! grep -qxF -- "$path" "$fixedList"; then
      path=$moved${path#"$prefix"}
    fi
    echo "$path"
  done <"$tmp/expected" | sort >"$tmp/moved.expected"
  (cd "$movedRoot" && find . \( -type f -o -type l \) | sed 's|^\.||' | sort) >"$tmp/moved.found"
  if ! diff "$tmp/moved.expected" "$tmp/moved.found" >"$tmp/moved.diff"; then
    fail "--prefix $moved: installed files differ from the expected (< expected, > found):
$(cat "$tmp/moved.diff")"
  fi
  movedPrint=$movedRoot$moved${bindir#"$prefix"}/pagecolor-print
  if [ -x "$movedPrint" ] &&
     ! "$movedPrint" --sample -q --resolution 300 --mode mono -o "$tmp/moved.prn" 2>"$tmp/moved.err"; then
    fail "pagecolor-print installed with --prefix: $(cat "$tmp/moved.err")"
  fi
fi

# Without a manifest there is nothing to remove, and it says so.
if cmake -DMANIFEST="$tmp/none.txt" -P "$(dirname "$0")/uninstall.cmake" >"$tmp/none.log" 2>&1 ||
   ! grep -q 'Nothing to uninstall' "$tmp/none.log"; then
  fail "uninstall without a manifest: $(cat "$tmp/none.log")"
fi

[ "$failures" -eq 0 ] || exit 1
echo "install and uninstall: all checks passed"
