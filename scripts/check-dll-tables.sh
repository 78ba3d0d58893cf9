#!/usr/bin/env bash
# Checks the tables of Ambrel.dll: exactly the three exports, undecorated, and
# imports from system DLLs only.
set -euo pipefail
dll="$1"
dump="$(i686-w64-mingw32-objdump -p "$dll")"

exports="$(printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/{on=1;next} on&&/^[ \t]*\[/{print $NF;next} on{on=0}' | sort)"
expected="$(printf '%s\n' ActivateLang_DLL AskForExecuteCCDCommand ReturnDLLinfos)"
if [ "$exports" != "$expected" ]; then
  echo "exports differ:"; echo "$exports"; exit 1
fi

imports="$(printf '%s\n' "$dump" | awk '/DLL Name:/{print toupper($3)}' | sort -u)"
for dllname in $imports; do
  case "$dllname" in
    KERNEL32.DLL|ADVAPI32.DLL|WINMM.DLL|USER32.DLL|MSVCRT.DLL) ;;
    *) echo "unexpected import: $dllname"; exit 1 ;;
  esac
done
echo "exports: $(echo $exports)"
echo "imports: $(echo $imports)"
