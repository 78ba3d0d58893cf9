#!/usr/bin/env bash
# The test command: installs what is missing, builds the native and win32
# presets, and runs every test program once (win32 under Wine); the threaded
# tests again under ThreadSanitizer; the fuzz targets on their corpus and
# regression cases and then for AMBREL_FUZZ_SECONDS (default 25) each; last
# the release package, checked. Fails when any of them fails.
#
# Two lanes run side by side: native then native-tsan, and win32 then
# native-fuzz. A preset's tests start as soon as it is built, while the
# lane's next preset builds (at a lower priority, so that the tests' timing
# is not starved). ctest runs each
# preset's tests side by side, as many as there are cores: every test has
# its own settings folder, or under Wine its own prefix and wineserver
# (cmake/TestIsolation.cmake). Each stage's output is shown with its name in
# front and kept in build/test-logs/; at the end a table gives the time each
# stage took.
#
#   AMBREL_JOBS=N bash scripts/test.sh   # N parallel jobs instead of nproc
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="${AMBREL_JOBS:-$(nproc)}"
logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
began=$(date +%s)

# stage NAME COMMAND...: runs COMMAND, its output shown as "[NAME] ..." and
# kept in build/test-logs/NAME.log, and records its time and exit status.
stage() {
  local name="$1" start status
  shift
  start=$(date +%s)
  echo "[$name] started"
  set +e
  "$@" 2>&1 | tee "$logs/$name.log" | sed -u "s/^/[$name] /"
  status=${PIPESTATUS[0]}
  set -e
  echo "$name $start $(date +%s) $status" >>"$logs/stages"
  if [ "$status" -eq 0 ]; then
    echo "[$name] passed in $(( $(date +%s) - start )) s"
  else
    echo "[$name] FAILED (exit $status) after $(( $(date +%s) - start )) s; the log is $logs/$name.log"
  fi
  return "$status"
}

# A build at a lower priority than the tests that run beside it.
build() {
  nice -n 10 cmake --build --preset "$1" -j "$jobs" "${@:2}"
}

configure() {
  local preset
  for preset in native native-tsan native-fuzz win32; do
    cmake --preset "$preset" >/dev/null
  done
}

native_tests() {
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --preset native -j "$jobs"
}

win32_tests() {
  ctest --preset win32 -j "$jobs"
}

tsan_tests() {
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --preset native-tsan -j "$jobs" -L threads
}

fuzz_tests() {
  ctest --preset native-fuzz -j "$jobs" -L fuzz && bash scripts/fuzz.sh "${AMBREL_FUZZ_SECONDS:-25}"
}

# The tables of the stages, in the order they started.
report() {
  local name start end status
  echo
  echo "== time of each stage (${jobs} jobs on $(nproc) cores)"
  sort -s -n -k2,2 "$logs/stages" | while read -r name start end status; do
    printf '  %-18s %5d s  %s\n' "$name" $((end - start)) "$([ "$status" -eq 0 ] && echo passed || echo "FAILED ($status)")"
  done
  printf '  %-18s %5d s\n' "whole command" $(( $(date +%s) - began ))
}

source scripts/wine-env.sh
trap 'ambrel_wine_stop_all' EXIT

stage setup bash scripts/setup.sh
stage configure configure

# Each lane builds its presets one after another and starts each preset's
# tests as soon as it is built; it ends when they have.
native_lane() {
  local status=0 pids=() pid
  stage build-native build native || return 1
  stage native-tests native_tests &
  pids+=($!)
  if stage build-tsan build native-tsan --target unit_tests plugin_tests; then
    stage tsan-tests tsan_tests &
    pids+=($!)
  else
    status=1
  fi
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  return $status
}

win32_lane() {
  local status=0 pids=() pid
  stage build-win32 build win32 || return 1
  ambrel_wine_start
  # The release configures the win32 tree again, which rewrites files its
  # tests read (conform/broken/faults.txt): it comes after them.
  { stage win32-tests win32_tests; tested=$?; stage release bash scripts/release.sh && [ "$tested" -eq 0 ]; } &
  pids+=($!)
  if stage build-fuzz build native-fuzz --target ambrel_fuzz_all; then
    stage fuzz fuzz_tests &
    pids+=($!)
  else
    status=1
  fi
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  return $status
}

failed=0
native_lane &
native=$!
win32_lane &
win32=$!
wait "$native" || failed=1
wait "$win32" || failed=1
if awk '$4 != 0 { bad = 1 } END { exit !bad }' "$logs/stages"; then
  failed=1
fi

report
if [ "$failed" -ne 0 ]; then
  echo "== FAILED: see the stages above and their logs in $logs/"
  exit 1
fi
echo "== all tests passed"
