#!/usr/bin/env python3
"""The layer check's own rules, case by case: which includes of which folder
it reports, with the exact fault text, and what the include root that the
build gives a folder holds. Run as the `layers_rules` test with the tree as
its argument; exit status 1, with one line per mismatch, when a case fails.
"""
import importlib.util
import pathlib
import sys

TREE = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
_spec = importlib.util.spec_from_file_location("check_layers", TREE / "scripts" / "check-layers.py")
layers = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(layers)

# (label, folder, the include line, the fault the check reports or None)
INCLUDE_CASES = [
    ("a room includes a room below it", "camera", '#include "protocol/Records.h"', None),
    ("a room includes its own header", "camera", '#include "camera/CameraRecord.h"', None),
    ("a file beside the includer", "camera", '#include "CameraRecord.h"', None),
    ("the public header, from the lowest room", "platform", '#include "ambrel/Ambrel.h"', None),
    ("a quoted include of a higher room", "protocol", '#include "camera/CameraRecord.h"',
     'protocol may not include "camera/CameraRecord.h"'),
    ("a quoted include of the host side", "camera", '#include "hostkit/Exchange.h"',
     'camera may not include "hostkit/Exchange.h"'),
    ("an angle-bracket include of the host side", "camera", "#include <hostkit/Exchange.h>",
     "camera may not include <hostkit/Exchange.h>"),
    ("an angle-bracket include with blanks", "plugin", "  #  include   <tools/CaptureSession.h>",
     "plugin may not include <tools/CaptureSession.h>"),
    ("an angle-bracket include of a room below", "plugin", "#include <camera/CameraRecord.h>", None),
    ("the host side reaches the plug-in's room", "tools", "#include <camera/CameraRecord.h>",
     "tools may not include <camera/CameraRecord.h>"),
    ("the host side reaches the host kit", "tools", "#include <hostkit/Exchange.h>", None),
    ("the test support through its own parent", "tests/plugin", "#include <support/SimLibrary.h>", None),
    ("a plug-in test reaches the plug-in's room", "tests/plugin", "#include <plugin/Plugin.h>",
     "tests/plugin may not include <plugin/Plugin.h>"),
    ("the stand-in's one header of the camera room", "sim", "#include <camera/VendorApi.h>", None),
    ("the stand-in and another header of the camera room", "sim", "#include <camera/CameraRecord.h>",
     "sim may not include <camera/CameraRecord.h>"),
    ("an exception of the table", "bench", '#include "support/SimLibrary.h"', None),
    ("a small plug-in sees the public header only", "conform/broken", '#include "platform/Mutex.h"',
     'conform/broken may not include "platform/Mutex.h"'),
    ("a system header", "camera", "#include <vector>", None),
    ("a system header in a folder", "camera", "#include <sys/stat.h>", None),
    ("a library's header in a folder", "alpaca", "#include <nlohmann/json.hpp>", None),
    ("a quoted climb out of the folder", "camera", '#include "../hostkit/Exchange.h"',
     'camera may not climb out of its folder in "../hostkit/Exchange.h"'),
    ("an angle-bracket climb out of the folder", "tools", "#include <../camera/CameraRecord.h>",
     "tools may not climb out of its folder in <../camera/CameraRecord.h>"),
    ("not an include", "camera", '// #include "hostkit/Exchange.h"', None),
]

# (label, folder, include name, tree path it must link to, or None: absent)
ROOT_CASES = [
    ("the public header for every folder", "conform/broken", "ambrel", "include/ambrel"),
    ("nothing else for a small plug-in", "conform/broken", "platform", None),
    ("a room below", "camera", "protocol", "protocol"),
    ("the room itself", "camera", "camera", "camera"),
    ("no room above", "protocol", "camera", None),
    ("no host side for a room", "plugin", "hostkit", None),
    ("no room for the host side", "tools", "camera", None),
    ("the host kit for the host side", "alpaca", "hostkit", "hostkit"),
    ("the test support under its include name", "tests/plugin", "support", "tests/support"),
    ("a single header of an exception", "bench", "support/SimLibrary.h", "tests/support/SimLibrary.h"),
    ("what that header includes in turn", "bench", "camera/VendorApi.h", "camera/VendorApi.h"),
    ("not the rest of that header's room", "bench", "camera", None),
    ("the stand-in's one header of the camera room", "sim", "camera/VendorApi.h", "camera/VendorApi.h"),
    ("no more of the camera room for the stand-in", "sim", "camera", None),
]


def main() -> int:
    failures = []
    prefixes = layers.own_prefixes(TREE)
    for label, folder, line, expected in INCLUDE_CASES:
        faults = [fault for _, fault in layers.include_faults(folder, line + "\n", prefixes)]
        wanted = [expected] if expected else []
        if faults != wanted:
            failures.append(f"{label}: {folder} {line!r}: expected {wanted}, got {faults}")
    for label, folder, name, expected in ROOT_CASES:
        got = layers.include_root(TREE, folder).get(name)
        if got != expected:
            failures.append(f"{label}: the root of {folder} holds {name!r} as {got!r}, expected {expected!r}")
    for failure in failures:
        print(failure)
    total = len(INCLUDE_CASES) + len(ROOT_CASES)
    print(f"layer rules: {total - len(failures)} of {total} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
