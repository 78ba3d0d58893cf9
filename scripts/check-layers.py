#!/usr/bin/env python3
"""The layer check: every #include "room/..." of a source file must point to
its own room or to a room below it. Exit status 1, with one line per
offending include, when one points upwards.

The rooms, lowest first:
  include/ambrel  the public header, usable by everyone
  platform        every operating-system call
  protocol        the records, the number text, the keyword reader
  timing, lang    the periodic timer and the Julian Dates; the language switch
  camera          the vendor library, the camera records and commands
  plugin          the exports and the command dispatcher
Host-side rooms (hostkit, tools, conform, alpaca, bench, fuzz, tests/plugin) talk to the
plug-in only through the public header and the host kit; the stand-in (sim)
shares only the vendor interface with the camera room; unit tests may see
any room below plugin.
"""
import pathlib
import re
import sys

CORE = ["platform", "protocol", "timing", "lang", "camera", "plugin"]

# room -> rooms it may include (besides "ambrel", the public header)
ALLOWED = {
    "platform": {"platform"},
    "protocol": {"platform", "protocol"},
    "timing": {"platform", "protocol", "timing"},
    "lang": {"platform", "protocol", "lang"},
    "camera": {"platform", "protocol", "timing", "lang", "camera"},
    "plugin": {"platform", "protocol", "timing", "lang", "camera", "plugin"},
    "hostkit": {"platform", "hostkit"},
    "conform": {"conform", "hostkit", "platform"},
    "sim": {"sim", "platform", "camera/VendorApi.h"},
    "tools": {"tools", "hostkit", "platform", "timing/JulianDate.h", "protocol/NumberText.h",
              "sim/SimControl.h"},
    "alpaca": {"alpaca", "hostkit", "platform", "timing/JulianDate.h"},
    "bench": {"bench", "alpaca", "hostkit", "platform", "sim/SimControl.h", "support/SimLibrary.h",
              "camera/VendorApi.h"},
    "tests/plugin": {"support", "hostkit", "platform", "sim/SimControl.h"},
    "tests/support": {"support", "hostkit", "platform", "sim/SimControl.h", "camera/VendorApi.h"},
}
# Unit tests see their own room and every room below it.
for _room in ["platform", "protocol", "timing", "lang", "camera"]:
    ALLOWED["tests/" + _room] = ALLOWED[_room] | {"support", "hostkit"}
ALLOWED["tests/sim"] = {"sim", "support", "hostkit", "platform", "camera/VendorApi.h"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def room_of(path: pathlib.Path) -> str | None:
    parts = path.parts
    if len(parts) >= 2 and parts[0] == "tests" and "/".join(parts[:2]) in ALLOWED:
        return "/".join(parts[:2])
    return parts[0] if parts[0] in ALLOWED else None


def allowed(room: str, target: str) -> bool:
    if target.startswith("ambrel/"):
        return True
    if "/" not in target:  # a file beside the includer
        return True
    for rule in ALLOWED[room]:
        if target == rule or target.startswith(rule.rstrip("/") + "/"):
            return True
    return False


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    failures = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp") or "build" in path.relative_to(root).parts[:1]:
            continue
        rel = path.relative_to(root)
        room = room_of(rel)
        if room is None:
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if match and not allowed(room, match.group(1)):
                failures.append(f"{rel}:{number}: {room} may not include \"{match.group(1)}\"")
    for failure in failures:
        print(failure)
    if failures:
        print(f"{len(failures)} include(s) point the wrong way")
        return 1
    print("layers: every include points to its own room or below")
    return 0


if __name__ == "__main__":
    sys.exit(main())
