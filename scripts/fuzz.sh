#!/usr/bin/env bash
# Runs the libFuzzer targets of fuzz/ for a given time each, side by side.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
#
#   SECONDS  time per target, default 300
#   TARGET   fuzz_keywords, fuzz_keywords_differential and/or fuzz_dispatcher,
#            default all three
#
# Builds the native-fuzz preset (clang, AddressSanitizer, UBSan) first. Each
# target starts from its seed corpus fuzz/corpus/<target>/ and the regression
# cases fuzz/regressions/<target>/, and grows a working corpus in
# build/native-fuzz/fuzz-corpus/<target>/ (the repository's corpus is left
# as it is). A crash or a violated invariant stops the target and leaves the
# input in build/native-fuzz/fuzz-artifacts/<target>/: copy it into
# fuzz/regressions/<target>/ once it is fixed, so that the test command
# replays it. The log of each run is build/native-fuzz/fuzz-<target>.log.
# Exits nonzero when a target found a crash.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-300}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_keywords fuzz_keywords_differential fuzz_dispatcher)

build=build/native-fuzz
cmake --preset native-fuzz >/dev/null
cmake --build --preset native-fuzz -j "$(nproc)" --target ambrel_fuzz_all >/dev/null

# Longest input of each target, in bytes.
max_len() {
  case "$1" in
    fuzz_dispatcher) echo 4096 ;;
    *) echo 2048 ;;
  esac
}

# One target: its run, then a line on what it found.
fuzz_one() {
  local target="$1" corpus="$build/fuzz-corpus/$1" artifacts="$build/fuzz-artifacts/$1/"
  local log="$build/fuzz-$1.log" start runs
  mkdir -p "$corpus" "$artifacts"
  start=$(date +%s)
  if "$build/bin/$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" \
      -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts" \
      "$corpus" "fuzz/corpus/$target" "fuzz/regressions/$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^Done \([0-9]*\) runs in.*/\1/p' "$log" | tail -1)
    echo "$target: ${runs:-?} inputs in $(( $(date +%s) - start )) s, corpus of $(ls "$corpus" | wc -l), no crash"
  else
    echo "$target: FAILED after $(( $(date +%s) - start )) s; the input is in $artifacts" >&2
    grep -E -A30 "invariant violated|ERROR: |runtime error" "$log" | head -60 >&2 || tail -40 "$log" >&2
    return 1
  fi
}

# The targets run side by side, each on a core of its own.
pids=()
for target in "${targets[@]}"; do
  fuzz_one "$target" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit $status
