#!/usr/bin/env bash
# The benchmark command: installs what is missing, builds the benchmark
# programs in their own optimised trees (build/bench-native, build/bench-win32)
# and runs them, natively (Google Benchmark) and under Wine (the win32
# harness). Each figure is a ratio of contenders measured side by side in the
# same run. The output is also kept in build/bench-results/.
#
#   bash scripts/bench.sh           both
#   bash scripts/bench.sh native    only the native program
#   bash scripts/bench.sh win32     only the win32 program under Wine
#   bash scripts/bench.sh alpaca    only the Alpaca server's figures, natively
#                                   and under Wine (part of both runs above too),
#                                   and the server beside INDI's (indiserver with
#                                   indi_simulator_ccd) through bench/alpaca_vs_indi.py
#
# The benchmarks take a few minutes each and use one core at a time; run
# them on a quiet machine for figures worth comparing.
set -euo pipefail
cd "$(dirname "$0")/.."

which="${1:-all}"
case "$which" in
  all | native | win32 | alpaca) ;;
  *) echo "usage: bash scripts/bench.sh [native|win32|alpaca]" >&2; exit 2 ;;
esac

bash scripts/setup.sh

jobs="$(nproc)"
results=build/bench-results
mkdir -p "$results"

if [ "$which" = alpaca ]; then
  echo "== Alpaca server, native"
  cmake -S . -B build/bench-native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/bench-native -j "$jobs" --target ambrel_alpaca_bench
  build/bench-native/bin/ambrel_alpaca_bench | tee "$results/alpaca-native.txt"
  echo "== Alpaca server, win32 (under Wine)"
  source scripts/wine-env.sh
  trap ambrel_wine_stop EXIT
  ambrel_wine_start
  cmake -S . -B build/bench-win32 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" >/dev/null
  cmake --build build/bench-win32 -j "$jobs" --target ambrel_alpaca_bench
  (cd build/bench-win32/bin && wine ambrel_alpaca_bench.exe </dev/null) | tr -d '\r' | tee "$results/alpaca-win32.txt"
  echo "== Alpaca server beside INDI, natively and under Wine"
  cmake --build build/bench-native -j "$jobs" --target ambrel-alpaca
  cmake --build build/bench-win32 -j "$jobs" --target ambrel-alpaca
  compare=(/usr/bin/python3 bench/alpaca_vs_indi.py --native build/bench-native --win32 build/bench-win32)
  # indiserver listens on every address: in a network namespace of its own
  # (root only) loopback is all there is. The Wine server makes the win32
  # program's sockets, so it is started again inside the namespace.
  beside_indi='source scripts/wine-env.sh
    ambrel_wine_stop; ambrel_wine_start
    AMBREL_WINESERVER_PID="$(ambrel_wine_server_pid)"; export AMBREL_WINESERVER_PID
    "$@"; status=$?
    ambrel_wine_stop; exit $status'
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    unshare -n bash -c 'ip link set lo up && '"$beside_indi" bash "${compare[@]}" | tee "$results/alpaca-indi.txt"
  else
    echo "(not root: indiserver listens on every address during the comparison)"
    bash -c "$beside_indi" bash "${compare[@]}" | tee "$results/alpaca-indi.txt"
  fi
  exit 0
fi

if [ "$which" != win32 ]; then
  echo "== native benchmarks"
  cmake -S . -B build/bench-native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/bench-native -j "$jobs" --target ambrel_bench
  if [ ! -x build/bench-native/bin/ambrel_bench ]; then
    echo "Google Benchmark (libbenchmark-dev) is missing: no native benchmarks" >&2
    exit 1
  fi
  build/bench-native/bin/ambrel_bench \
    --benchmark_out="$results/native.json" --benchmark_out_format=json \
    | tee "$results/native.txt"
  cmake --build build/bench-native -j "$jobs" --target ambrel_alpaca_bench
  build/bench-native/bin/ambrel_alpaca_bench | tee "$results/alpaca-native.txt"
fi

if [ "$which" != native ]; then
  echo "== win32 benchmarks (under Wine)"
  source scripts/wine-env.sh
  trap ambrel_wine_stop EXIT
  ambrel_wine_start
  # The idle figures add the Wine server's CPU time, read from its /proc entry.
  AMBREL_WINESERVER_PID="$(ambrel_wine_server_pid)"
  export AMBREL_WINESERVER_PID
  cmake -S . -B build/bench-win32 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" >/dev/null
  cmake --build build/bench-win32 -j "$jobs" --target ambrel_bench
  (cd build/bench-win32/bin && wine ambrel_bench.exe </dev/null) | tr -d '\r' | tee "$results/win32.txt"
  cmake --build build/bench-win32 -j "$jobs" --target ambrel_alpaca_bench
  (cd build/bench-win32/bin && wine ambrel_alpaca_bench.exe </dev/null) | tr -d '\r' | tee "$results/alpaca-win32.txt"
fi
