#!/usr/bin/env bash
# The main-job command: installs what is missing, builds what it runs (the
# plug-in, the camera stand-in and the capture tool of the win32 preset; no
# test programs) and takes a short night in one run under Wine with
# ambrel-capture, the command-line host of the plug-in, against the camera
# stand-in's simulated sky: the plan scripts/main-job.plan (3 bias, 3 darks
# of 2 s, 3 flats whose exposure follows a median of 20000 ADU, 3 lights of
# 2 s, all 2x2), cooled to 10 C once and warmed up at the end, named by the
# template {object}_{type}_{exp}s_{n:04}. The FITS files, their PNG previews
# and the protocol transcript go to a folder of this run's own,
# build/capture/<UTC date and time>/ (20261231-051802Z, say), so that each
# night's frames stay together and apart from earlier runs'; the tool prints
# the headline facts of each frame and a table of the sets, and the script
# the folder's name at the end.
#
# The sky's seed can be changed:
#   AMBREL_SIM_SCENE=sky:SEED:flats-under=1.5 bash scripts/main-job.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

source scripts/wine-env.sh
ambrel_wine_start
trap ambrel_wine_stop EXIT

cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(nproc)" --target Ambrel ambrel_sim_all ambrel-capture

# A run in the same second as an earlier one adds -2, -3, ...
mkdir -p build/capture
run="build/capture/$(date -u +%Y%m%d-%H%M%SZ)"
out="$run"
suffix=1
while ! mkdir "$out" 2>/dev/null; do suffix=$((suffix + 1)); out="$run-$suffix"; done
export AMBREL_SIM_SCENE="${AMBREL_SIM_SCENE:-sky:2026:flats-under=1.5}"
echo "== a night in one run: scripts/main-job.plan (bias, dark, flat, lights), cooled to 10 C, warmed up after"
wine build/win32/bin/ambrel-capture.exe --vendor-dir build/win32/sim/full --progress lines \
  --plan scripts/main-job.plan --cool 10 --cool-rate 60 --tolerance 0.5 --warm-up --warm-rate 60 \
  --object sky --telescope "stand-in sky" \
  --out "$out" --name "{object}_{type}_{exp}s_{n:04}" --trace "$out/night-transcript.txt"
echo "== files in $out: sky_{type}_{exp}s_NNNN.fits (FITS), .png (previews), night-transcript.txt (protocol)"
