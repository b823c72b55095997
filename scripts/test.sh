#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the host tree and the two
# Windows trees (x86-64 and 32-bit x86), prepares a wine prefix for each Windows
# tree and a virtual screen, and runs ctest for every tree.
# Extra arguments go to every ctest run (for example -R or -L).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)

./scripts/install-deps.sh
SFX_PRESETS="host win64 win32" ./scripts/build.sh

source scripts/wine-env.sh
prefixes=("$(sfx_wine_prefix_for build/win64)" "$(sfx_wine_prefix_for build/win32)")
cleanup() {
  for prefix in "${prefixes[@]}"; do sfx_wine_stop "$prefix"; done
  sfx_xvfb_stop
}
trap cleanup EXIT
sfx_xvfb_start
for prefix in "${prefixes[@]}"; do sfx_wine_start "$prefix"; done

jobs=${SFX_TEST_JOBS:-$(nproc)}
status=0
ctest --test-dir build/host --output-on-failure -j "$jobs" "$@" || status=1
ctest --test-dir build/win64 --output-on-failure -j "$jobs" "$@" || status=1
ctest --test-dir build/win32 --output-on-failure -j "$jobs" "$@" || status=1
exit $status
