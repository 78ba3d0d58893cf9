#!/usr/bin/env bash
# Checks a release package: the files a user needs and nothing else (no test
# program, no test fixture, no debug file; the capture tool's manual
# capture.md beside it), a plug-in without debug sections,
# under 1 MB, with the three exports and system imports only, and a debuglink
# to its separate debug file.
set -euo pipefail
zip="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$zip" "$work" <<'PY'
import sys, zipfile
archive, work = sys.argv[1], sys.argv[2]
names = sorted(zipfile.ZipFile(archive).namelist())
# The capture tool's --help points at its manual, so the manual is required.
required = {"Ambrel.dll", "Ambrel.ENU", "Ambrel.DEU", "ambrel-capture.exe", "ambrel-alpaca.exe", "INSTALL.txt",
            "capture.md"}
allowed = required | {"ambrel-conform.exe", "protocol.md", "alpaca.md"}
missing = required - set(names)
extra = set(names) - allowed
if missing or extra:
    print("package contents wrong: missing", sorted(missing), "unexpected", sorted(extra))
    sys.exit(1)
zipfile.ZipFile(archive).extractall(work)
print("package:", " ".join(names))
PY
dll="$work/Ambrel.dll"
if i686-w64-mingw32-objdump -h "$dll" | grep -q '\.debug_'; then
  echo "Ambrel.dll still has debug sections"; exit 1
fi
i686-w64-mingw32-objdump -h "$dll" | grep -q '\.gnu_debuglink' || { echo "no debuglink"; exit 1; }
size="$(stat -c %s "$dll")"
if [ "$size" -ge 1048576 ]; then echo "Ambrel.dll is $size bytes, not under 1 MB"; exit 1; fi
bash "$(dirname "$0")/check-dll-tables.sh" "$dll"
echo "Ambrel.dll: $size bytes, no debug sections, debuglink present"
# The Alpaca server needs nothing beyond Windows' own DLLs either.
imports="$(i686-w64-mingw32-objdump -p "$work/ambrel-alpaca.exe" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)"
for dll_name in $imports; do
  case "$dll_name" in
    kernel32.dll|user32.dll|advapi32.dll|ws2_32.dll|mswsock.dll|winmm.dll|msvcrt.dll|shell32.dll|ole32.dll) ;;
    *) echo "ambrel-alpaca.exe imports $dll_name"; exit 1 ;;
  esac
done
echo "ambrel-alpaca.exe imports only:" $imports
