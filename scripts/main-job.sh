#!/usr/bin/env bash
# The main-job command: installs what is missing, builds the win32 preset and
# takes an exposure under Wine with ambrel-capture, the command-line host of
# the plug-in, against the camera stand-in's simulated sky. The FITS file, its
# PNG preview and the protocol transcript go to build/capture/; the tool
# prints the headline facts of the frame.
#
# The sky's seed can be changed: AMBREL_SIM_SCENE=sky:SEED bash scripts/main-job.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

source scripts/wine-env.sh
ambrel_wine_start
trap ambrel_wine_stop EXIT

cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(nproc)"

out=build/capture
mkdir -p "$out"
echo "== a 2 s exposure of the stand-in's sky, cooled to 10 C first"
AMBREL_SIM_SCENE="${AMBREL_SIM_SCENE:-sky:2026}" \
  wine build/win32/bin/ambrel-capture.exe \
    --vendor-dir build/win32/sim/full \
    --cool 10 --tolerance 0.5 --exposure 2 \
    --out "$out" --name sky --trace "$out/sky-transcript.txt"
echo "== files in $out: sky.fits (FITS), sky.png (preview), sky-transcript.txt (protocol)"
