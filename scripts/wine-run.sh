#!/usr/bin/env bash
# Runs a Windows program of the win32 build under 32-bit Wine: the build's
# emulator for ctest. The prefix (AMBREL_WINEPREFIX, each test's own) is
# made on first use and its server started, to stay a minute after its last
# program.
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
ambrel_wine_prefix
ambrel_wine_serve "${AMBREL_WINE_PERSIST-60}"
exec wine "$@"
