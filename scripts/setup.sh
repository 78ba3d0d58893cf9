#!/usr/bin/env bash
# Installs what the builds and tests need on Debian 12. Idempotent: when every
# package is already there it only checks, in about a second. Runs as root,
# or through sudo.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  googletest libgtest-dev libbenchmark-dev libstb-dev zlib1g-dev libz-mingw-w64-dev
  g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 wine wine32:i386
  fitsverify python3-astropy python3-numpy python3-ccdproc libcli11-dev
  libasio-dev nlohmann-json3-dev chromium nsis xvfb
  indi-bin
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E "$0" "$@"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
