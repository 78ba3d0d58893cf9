#!/usr/bin/env python3
"""The layer check: every source file of the tree lies in a folder of the
table below, and every #include "folder/..." or #include <folder/...> of it
that names one of the project's own folders points to its own folder or to
one the table lets it see; every source file that a CMakeLists.txt compiles
from another folder is allowed in the same way. Exit status 1, with one line
per fault, when a file lies in a folder the table does not know, when an
include points the wrong way or climbs out of its folder with "..", or when
an exception of the table is missing from docs/architecture.md.

With --include-roots it checks nothing and prints, for the build
(cmake/Layers.cmake), what each folder's include root holds: one line per
entry, "folder<TAB>name<TAB>path", the name as the sources include it and the
path in the tree. The build gives each source file only the root of its
folder, so that an include the table forbids does not compile either.

The plug-in's rooms, lowest first:
  include/ambrel  the public header, usable by everyone
  platform        every operating-system call
  protocol        the records, the number text, the keyword reader
  timing, lang    the periodic timer and the Julian Dates; the language switch
  camera          the vendor library, the camera records and commands
  plugin          the exports and the command dispatcher
The host side (hostkit, tools, conform, alpaca, tray, bench, the plug-in tests) talks to
the plug-in only through the public header and the host kit, and may use the
platform layer for its own operating-system calls; the stand-in (sim) shares
only the vendor interface with the camera room; the unit tests of a room may
see that room and every room below it. The few includes and sources that
cross these lines otherwise are the table's exceptions, each with its reason,
and docs/architecture.md states each one.
"""
import pathlib
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp", ".inc")
HEADER_SUFFIXES = (".h", ".hpp", ".inc")
# Folders that hold no source of this tree.
SKIPPED = ("build", ".git")

ROOMS = ["platform", "protocol", "timing", "lang", "camera", "plugin"]
BELOW = {room: set(ROOMS[: ROOMS.index(room) + 1]) for room in ROOMS}
BELOW["lang"] = {"platform", "protocol", "lang"}  # lang and timing are side by side
BELOW["timing"] = {"platform", "protocol", "timing"}
BELOW["camera"] = {"platform", "protocol", "timing", "lang", "camera"}

HOST_SIDE = {"hostkit", "platform"}

# folder -> what its files may include (besides "ambrel/", the public header,
# and files beside the includer). An entry ending in ".h" allows that one
# header; any other entry a whole folder.
ALLOWED = {
    "include/ambrel": set(),
    **{room: set(BELOW[room]) for room in ROOMS},
    "hostkit": {"hostkit", "platform"},
    "sim": {"sim", "platform", "camera/VendorApi.h"},
    "tools": {"tools"} | HOST_SIDE,
    "tools/tests": {"tools"} | HOST_SIDE,
    "conform": {"conform"} | HOST_SIDE,
    "conform/tests": {"conform"} | HOST_SIDE,
    "conform/broken": set(),
    # The Alpaca server's benchmark runs the server's room in its own process.
    "bench": {"bench", "alpaca"} | HOST_SIDE,
    "alpaca": {"alpaca"} | HOST_SIDE,
    "alpaca/tests": {"alpaca"} | HOST_SIDE,
    # The Alpaca server in the notification area: a host-side program that
    # reaches the server through its HTTP API and command line only.
    "tray": {"tray"} | HOST_SIDE,
    "tray/tests": {"tray"} | HOST_SIDE,
    # The setup program's test driver: the Windows API only.
    "packaging/tests": set(),
    # The fuzz targets of the keyword reader work on the protocol room as its
    # unit tests do; the dispatcher target is a host of the plug-in.
    "fuzz": {"protocol"} | HOST_SIDE,
    "tests/support": {"support", "sim/SimControl.h", "camera/VendorApi.h"} | HOST_SIDE,
    "tests/plugin": {"support", "sim/SimControl.h"} | HOST_SIDE,
    "tests/hostkit": set(HOST_SIDE),
    "tests/sim": {"sim", "support", "camera/VendorApi.h"} | HOST_SIDE,
}
# Unit tests see their own room and every room below it.
for _room in ["platform", "protocol", "timing", "lang", "camera"]:
    ALLOWED["tests/" + _room] = BELOW[_room] | {"support", "hostkit"}

# (folder, target) -> why the folder may reach it; docs/architecture.md
# states each of these. A target is an include ("folder/File.h") or a source
# file a CMakeLists.txt of the folder compiles ("folder/File.cpp").
EXCEPTIONS = {
    ("bench", "support/SimLibrary.h"):
        "the direct path of the benchmarks loads the camera stand-in as the tests do",
    ("bench", "tests/support/SimLibrary.cpp"):
        "the direct path of the benchmarks loads the camera stand-in as the tests do",
    ("bench", "sim/SimControl.h"):
        "the benchmarks size the stand-in's sensor through its control interface",
    ("fuzz", "support/SimLibrary.h"):
        "the dispatcher target configures the camera stand-in and injects its faults",
    ("fuzz", "tests/support/SimLibrary.cpp"):
        "the dispatcher target configures the camera stand-in and injects its faults",
    ("tests", "sim/SimScene.cpp"):
        "the unit tests of the stand-in's sky scene link its one pure source in",
}

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')

# Include names whose first part is not a folder of the tree: the public
# header's folder and the test support, each reached through its own parent.
INCLUDE_PARENTS = {"ambrel": "include/ambrel", "support": "tests/support"}
CMAKE_SOURCE = re.compile(r"\$\{CMAKE_SOURCE_DIR\}/([A-Za-z0-9_./-]+\.(?:c|cpp))\b")


def folder_of(path: pathlib.PurePosixPath) -> str:
    return str(path.parent)


def matches(rule: str, target: str) -> bool:
    if rule.endswith(HEADER_SUFFIXES) or rule.endswith(".cpp"):
        return target == rule
    return target.startswith(rule.rstrip("/") + "/")


def own_prefixes(root: pathlib.Path) -> set:
    """The first parts of include names that mean this tree's own files."""
    folders = {p.name for p in root.iterdir() if p.is_dir() and p.name not in SKIPPED}
    return folders | set(INCLUDE_PARENTS)


def is_own(target: str, prefixes: set) -> bool:
    return "/" in target and target.split("/")[0] in prefixes


def allowed(folder: str, target: str) -> bool:
    if target.startswith("ambrel/"):
        return True
    if "/" not in target:  # a file beside the includer
        return True
    if (folder, target) in EXCEPTIONS:
        return True
    return any(matches(rule, target) for rule in ALLOWED[folder])


def tree_path(name: str) -> str:
    """Where in the tree an include name (a folder or one header) lies."""
    first, _, rest = name.partition("/")
    parent = INCLUDE_PARENTS.get(first, first)
    return parent + ("/" + rest if rest else "")


def includes_of(path: pathlib.Path, prefixes: set):
    """The includes of a file that name one of the tree's own folders."""
    for line in path.read_text(errors="replace").splitlines():
        match = INCLUDE.match(line)
        if match:
            quoted, angled = match.groups()
            target = quoted if quoted is not None else angled
            if is_own(target, prefixes):
                yield target


def include_root(root: pathlib.Path, folder: str, visiting: frozenset = frozenset()) -> dict:
    """What the include root of a folder holds: include name -> tree path.
    A header is compiled with its includer's root, so the root holds the
    folders and headers that the table lets the folder see, what those
    folders may see in turn, and what those single headers include. The
    folder's own files beside the includer need no entry."""
    prefixes = own_prefixes(root)
    names = {"ambrel"} | set(ALLOWED[folder])
    names |= {target for (owner, target) in EXCEPTIONS
              if owner == folder and target.endswith(HEADER_SUFFIXES)}
    pending = sorted(names)
    while pending:
        name = pending.pop()
        path = tree_path(name)
        if name.endswith(HEADER_SUFFIXES):
            further = set(includes_of(root / path, prefixes)) if (root / path).is_file() else set()
        elif path != folder and path in ALLOWED and path not in visiting:
            further = set(include_root(root, path, visiting | {folder}))
        else:
            further = set()
        for target in sorted(further - names):
            names.add(target)
            pending.append(target)
    folders = {name for name in names if not name.endswith(HEADER_SUFFIXES)}
    # A header of a folder that the root holds whole needs no entry of its own.
    names = {name for name in names
             if name in folders or not any(matches(f, name) for f in folders)}
    return {name: tree_path(name) for name in sorted(names)}


def print_include_roots(root: pathlib.Path) -> None:
    for folder in sorted(ALLOWED):
        for name, path in include_root(root, folder).items():
            print(f"{folder}\t{name}\t{path}")


def include_faults(folder: str, text: str, prefixes: set):
    """(line number, fault) for each include of a source of the folder that
    the table forbids: a quoted one, or an angle-bracket one that names one
    of the tree's own folders; and for each that climbs out with "..", which
    the compiler would resolve beside the includer, past the include roots."""
    for number, line in enumerate(text.splitlines(), 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        quoted, angled = match.groups()
        target = quoted if quoted is not None else angled
        shown = f'"{quoted}"' if quoted is not None else f"<{angled}>"
        if ".." in pathlib.PurePosixPath(target).parts:
            yield number, f"{folder} may not climb out of its folder in {shown}"
        elif (quoted is not None or is_own(angled, prefixes)) and not allowed(folder, target):
            yield number, f"{folder} may not include {shown}"


def source_files(root: pathlib.Path):
    # The skipped folders are never entered: the build tree changes while
    # tests run beside this one.
    for top in sorted(root.iterdir()):
        if top.name in SKIPPED:
            continue
        for path in sorted([top, *top.rglob("*")] if top.is_dir() else [top]):
            if path.is_file():
                yield path, pathlib.PurePosixPath(path.relative_to(root).as_posix())


def main() -> int:
    arguments = sys.argv[1:]
    if arguments == ["--include-roots"]:
        print_include_roots(pathlib.Path(__file__).resolve().parent.parent)
        return 0
    root = pathlib.Path(arguments[0] if arguments else ".").resolve()
    prefixes = own_prefixes(root)
    failures = []
    for path, rel in source_files(root):
        if path.suffix in SOURCE_SUFFIXES:
            folder = folder_of(rel)
            if folder not in ALLOWED:
                failures.append(f"{rel}: the folder {folder}/ is not in the layer table")
                continue
            for number, fault in include_faults(folder, path.read_text(errors="replace"), prefixes):
                failures.append(f"{rel}:{number}: {fault}")
        elif path.name == "CMakeLists.txt":
            folder = folder_of(rel)
            owner = folder if folder in ALLOWED or folder == "." else folder.split("/")[0]
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                for source in CMAKE_SOURCE.findall(line):
                    source_folder = folder_of(pathlib.PurePosixPath(source))
                    if owner == "." or source_folder == owner or (owner, source) in EXCEPTIONS:
                        continue
                    if owner in ALLOWED and any(matches(rule, source) for rule in ALLOWED[owner]):
                        continue
                    failures.append(f"{rel}:{number}: {owner} may not compile \"{source}\"")
    architecture = root / "docs" / "architecture.md"
    stated = architecture.read_text(errors="replace") if architecture.exists() else ""
    for (folder, target) in sorted(EXCEPTIONS):
        if f"`{target}`" not in stated:
            failures.append(f"docs/architecture.md: the exception {folder} -> {target} is not stated")
    for failure in failures:
        print(failure)
    if failures:
        print(f"{len(failures)} fault(s) of the layers")
        return 1
    print("layers: every source lies in a known folder and every include points to its own room or below")
    return 0


if __name__ == "__main__":
    sys.exit(main())
