#!/usr/bin/env bash
# The release command: installs what is missing, builds the product of the
# win32 preset (the plug-in, its language modules and the tools, no test
# program) and packs build/win32/release/Ambrel-<version>-win32.zip and the
# setup program Ambrel-<version>-setup.exe beside it (makensis); the
# plug-in's debug information stays in build/win32/debug/. Then checks both.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(nproc)" \
  --target Ambrel ambrel_language_modules ambrel-capture ambrel-conform ambrel-alpaca ambrel-alpaca-tray ambrel_setup
(cd build/win32 && cpack -C RelWithDebInfo >/dev/null)
zip="$(ls build/win32/release/Ambrel-*-win32.zip)"
bash scripts/check-release.sh "$zip" "${zip%-win32.zip}-setup.exe"
