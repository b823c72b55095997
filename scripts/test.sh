#!/usr/bin/env bash
# Runs every test: installs what is missing, builds both trees, prepares the
# wine prefix and a virtual screen, and runs ctest for both trees.
# Extra arguments go to both ctest runs (for example -R or -L).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)

./scripts/install-deps.sh
./scripts/build.sh

source scripts/wine-env.sh
prefix=$(sfx_wine_prefix_for build/win64)
cleanup() {
  sfx_wine_stop "$prefix"
  sfx_xvfb_stop
}
trap cleanup EXIT
sfx_xvfb_start
sfx_wine_start "$prefix"

jobs=${SFX_TEST_JOBS:-$(nproc)}
status=0
ctest --test-dir build/host --output-on-failure -j "$jobs" "$@" || status=1
ctest --test-dir build/win64 --output-on-failure -j "$jobs" "$@" || status=1
exit $status
