#!/usr/bin/env bash
# The test command: installs what is missing, builds the native and win32
# presets, and runs every test program once (win32 under Wine, with one
# wineserver for the whole run); the threaded tests again under
# ThreadSanitizer; the fuzz targets on their corpus and regression cases and
# then for AMBREL_FUZZ_SECONDS (default 25) each.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs="$(nproc)"

echo "== native (AddressSanitizer, UBSan)"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset native

echo "== native-tsan (ThreadSanitizer: the threaded tests)"
cmake --preset native-tsan >/dev/null
cmake --build --preset native-tsan -j "$jobs" --target unit_tests plugin_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --preset native-tsan -R '^(unit|plugin)_tests$'

echo "== native-fuzz (libFuzzer: seed corpus and regression cases, then each target briefly)"
cmake --preset native-fuzz >/dev/null
cmake --build --preset native-fuzz -j "$jobs" --target ambrel_fuzz_all
ctest --preset native-fuzz -L fuzz
bash scripts/fuzz.sh "${AMBREL_FUZZ_SECONDS:-25}"

echo "== win32 (under Wine)"
source scripts/wine-env.sh
trap ambrel_wine_stop EXIT
ambrel_wine_start
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
ctest --preset win32

echo "== release (the zip a user installs, checked)"
bash scripts/release.sh

echo "== all tests passed"
