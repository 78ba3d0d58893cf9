#!/usr/bin/env bash
# Runs a Windows program of the win32 build under 32-bit Wine: the build's
# emulator for ctest.
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
ambrel_wine_prefix
exec wine "$@"
