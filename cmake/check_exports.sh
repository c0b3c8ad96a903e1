#!/usr/bin/env bash
# Checks the binary interface of the built plug-in as a host's loader sees it.
#   pagecolor.dll:    exactly one export, named exactly InitializeDriver (no
#                     leading underscore, no @N), and imports of Windows system
#                     DLLs only, so no MinGW runtime DLL has to ship beside it.
#   libpagecolor.so:  InitializeDriver is the only defined dynamic symbol
#                     besides the version and section markers the linker adds.
# Usage: check_exports.sh LIBRARY TOOL   (TOOL: objdump for a DLL, nm for a .so)
set -euo pipefail

library=$1
tool=$2
fail=0
complain() {
  echo "FAIL: $*" >&2
  fail=1
}

case "$library" in
  *.dll | *.DLL)
    dump=$("$tool" -p "$library")
    names=$(printf '%s\n' "$dump" |
      sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
      sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p')
    addresses=$(printf '%s\n' "$dump" |
      sed -n 's/^[[:space:]]*Export Address Table[[:space:]]*\([0-9a-fA-F]*\)$/\1/p' | head -n 1)
    echo "exports:" ${names:-<none>}
    [ "$names" = "InitializeDriver" ] || complain "exports must be exactly InitializeDriver, found: ${names:-none}"
    [ "$((16#${addresses:-0}))" -eq 1 ] || complain "export address table holds ${addresses:-no} entries, expected 1"

    imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p')
    echo "imports:" $imports
    [ -n "$imports" ] || complain "no import table found"
    for dll in $imports; do
      case "${dll,,}" in
        kernel32.dll | msvcrt.dll | ntdll.dll | user32.dll | advapi32.dll | ucrtbase.dll | api-ms-win-*.dll) ;;
        *) complain "imports $dll, which is not a Windows system DLL" ;;
      esac
    done
    ;;
  *.so | *.so.*)
    # Defined dynamic symbols, except the absolute version-node symbols.
    symbols=$("$tool" -D --defined-only "$library" | awk '$2 != "A" { print $2, $3 }')
    echo "defined dynamic symbols:"
    printf '  %s\n' "$symbols"
    while read -r type name; do
      [ -n "$name" ] || continue
      case "$name" in
        InitializeDriver) [ "$type" = T ] || complain "InitializeDriver has type $type, expected T" ;;
        _init | _fini | __bss_start | _edata | _end) ;;
        *) complain "exports $name ($type) besides InitializeDriver" ;;
      esac
    done <<<"$symbols"
    printf '%s\n' "$symbols" | grep -qx 'T InitializeDriver' || complain "InitializeDriver is not exported"
    ;;
  *)
    complain "unknown library kind: $library"
    ;;
esac

[ "$fail" -eq 0 ] && echo "OK: $library"
exit "$fail"
