#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the host tree, the two
# Windows trees (x86-64 and 32-bit x86) and the host tree once more under
# AddressSanitizer and UndefinedBehaviorSanitizer (the fuzz preset's tree,
# build/fuzz), prepares a wine prefix for each Windows tree and a virtual
# screen, and runs ctest for every tree.
#
#   scripts/test.sh [--no-build] [ctest arguments...]
#
# --no-build (or SFX_SKIP_BUILD=1) leaves out the install and the builds, for
# quick runs when the trees are current. Other arguments go to every ctest
# run (for example -R or -L).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

skip_build=${SFX_SKIP_BUILD:-0}
if [[ ${1:-} == --no-build ]]; then
  skip_build=1
  shift
fi

# Whatever the caller's locale: wine writes file names on the Unix side in
# the locale's character set (names outside ASCII need UTF-8), and takes its
# code pages from it. Tests that need another locale set their own.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset LANGUAGE

if [[ $skip_build != 1 ]]; then
  ./scripts/install-deps.sh
  SFX_PRESETS="host win64 win32 fuzz" ./scripts/build.sh
fi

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
# A finding of the sanitizers ends the program with its stack.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
status=0
for tree in host fuzz win64 win32; do
  echo "test: $tree"
  ctest --test-dir "build/$tree" --output-on-failure -j "$jobs" "$@" || status=1
done
exit $status
