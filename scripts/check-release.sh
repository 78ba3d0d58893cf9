#!/usr/bin/env bash
# Checks a release package: the files a user needs and nothing else (no test
# program, no test fixture, no debug file; the capture tool's manual
# capture.md beside it), a plug-in without debug sections,
# under 1 MB, with the three exports and system imports only, and a debuglink
# to its separate debug file; and, when given, the setup program beside it:
# a 32-bit Windows program of the GUI subsystem that holds the same files
# (its test, setup_install, installs it under Wine).
set -euo pipefail
zip="$1"
setup="${2-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$zip" "$work" <<'PY'
import sys, zipfile
archive, work = sys.argv[1], sys.argv[2]
names = sorted(zipfile.ZipFile(archive).namelist())
# The capture tool's --help points at its manual, so the manual is required.
required = {"Ambrel.dll", "Ambrel.ENU", "Ambrel.DEU", "ambrel-capture.exe", "ambrel-alpaca.exe",
            "ambrel-alpaca-tray.exe", "INSTALL.txt", "capture.md"}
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
# The Alpaca server and its tray launcher need nothing beyond Windows' own DLLs either.
for program in ambrel-alpaca.exe ambrel-alpaca-tray.exe; do
  imports="$(i686-w64-mingw32-objdump -p "$work/$program" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)"
  for dll_name in $imports; do
    case "$dll_name" in
      kernel32.dll|user32.dll|advapi32.dll|ws2_32.dll|mswsock.dll|winmm.dll|msvcrt.dll|shell32.dll|ole32.dll) ;;
      *) echo "$program imports $dll_name"; exit 1 ;;
    esac
  done
  echo "$program imports only:" $imports
done
# The tray launcher has no console window: the GUI subsystem.
# (Read whole first: grep -q would stop objdump half-way, which pipefail takes for a failure.)
tray_header="$(i686-w64-mingw32-objdump -p "$work/ambrel-alpaca-tray.exe")"
grep -q '^Subsystem[[:space:]]*00000002' <<<"$tray_header" ||
  { echo "ambrel-alpaca-tray.exe is not a program of the GUI subsystem"; exit 1; }

if [ -n "$setup" ]; then
  [ -f "$setup" ] || { echo "no setup program $setup"; exit 1; }
  header="$(i686-w64-mingw32-objdump -p "$setup")"
  grep -q '^Magic[[:space:]]*010b' <<<"$header" || { echo "$setup is not a 32-bit Windows program"; exit 1; }
  grep -q '^Subsystem[[:space:]]*00000002' <<<"$header" || { echo "$setup is not a program of the GUI subsystem"; exit 1; }
  setup_size="$(stat -c %s "$setup")"
  zip_size="$(stat -c %s "$zip")"
  # It carries the package's files, compressed (solid LZMA does better than zip).
  if [ "$setup_size" -lt $((zip_size / 2)) ] || [ "$setup_size" -gt $((zip_size * 2)) ]; then
    echo "$setup is $setup_size bytes, the zip $zip_size: not the same files"; exit 1
  fi
  echo "$(basename "$setup"): $setup_size bytes, a 32-bit Windows program of the GUI subsystem"
fi
