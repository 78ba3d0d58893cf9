#!/usr/bin/env bash
# The test command: installs what is missing, builds the native and win32
# presets, and runs every test program once (win32 under Wine, with one
# wineserver for the whole run).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs="$(nproc)"

echo "== native (AddressSanitizer, UBSan)"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset native

echo "== win32 (under Wine)"
source scripts/wine-env.sh
trap ambrel_wine_stop EXIT
ambrel_wine_start
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
ctest --preset win32

echo "== all tests passed"
