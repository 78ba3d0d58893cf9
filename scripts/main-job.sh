#!/usr/bin/env bash
# The main-job command: installs what is missing, builds what it runs (the
# plug-in, the camera stand-in and the capture tool of the win32 preset; no
# test programs) and takes a short night under Wine with ambrel-capture, the
# command-line host of the plug-in, against the camera stand-in's simulated
# sky: a bias, a dark and two lights, cooled to 10 C first, named by the
# template {object}_{type}_{exp}s_{n:04}. The FITS files, their PNG previews
# and the protocol transcripts go to build/capture/; the tool prints the
# headline facts of each frame. Earlier files are kept: the counter takes the
# next free number.
#
# The sky's seed can be changed: AMBREL_SIM_SCENE=sky:SEED bash scripts/main-job.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

source scripts/wine-env.sh
ambrel_wine_start
trap ambrel_wine_stop EXIT

cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(nproc)" --target Ambrel ambrel_sim_all ambrel-capture

out=build/capture
mkdir -p "$out"
export AMBREL_SIM_SCENE="${AMBREL_SIM_SCENE:-sky:2026}"
capture() {
  wine build/win32/bin/ambrel-capture.exe --vendor-dir build/win32/sim/full --progress lines \
    --cool 10 --cool-rate 60 --tolerance 0.5 --object sky --telescope "stand-in sky" \
    --out "$out" --name "{object}_{type}_{exp}s_{n:04}" "$@"
}
echo "== a bias frame"
capture --type bias --trace "$out/bias-transcript.txt"
echo "== a 2 s dark frame"
capture --type dark --exposure 2 --trace "$out/dark-transcript.txt"
echo "== two 2 s light frames of the stand-in's sky, 1 s apart"
capture --type light --exposure 2 --count 2 --delay 1 --trace "$out/light-transcript.txt"
echo "== files in $out: sky_{type}_{exp}s_NNNN.fits (FITS), .png (previews), *-transcript.txt (protocol)"
