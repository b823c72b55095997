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
  ./scripts/install-deps.sh build wine test corpus package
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

# What each failed test of a tree printed, once more at the end of the run,
# where a reader of a long log (or of only its tail) finds it.
print_failed_output() {
  local log=build/$1/Testing/Temporary/LastTest.log
  [[ -f $log ]] || return 0
  awk -v tree="$1" '
    /^[0-9]+\/[0-9]+ Test: / { name = substr($0, index($0, ": ") + 2); next }
    /^Output:$/ { getline; inside = 1; n = 0; next }
    inside && /^<end of output>$/ { inside = 0; next }
    inside { lines[n++] = $0; next }
    /^Test Failed\./ {
      printf "--- %s: %s failed; the last of what it printed:\n", tree, name
      for (i = n > 60 ? n - 60 : 0; i < n; i++) print lines[i]
    }' "$log"
}

jobs=${SFX_TEST_JOBS:-$(nproc)}
# A finding of the sanitizers ends the program with its stack.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
failed_trees=()
for tree in host fuzz win64 win32; do
  echo "test: $tree"
  ctest --test-dir "build/$tree" --output-on-failure -j "$jobs" "$@" || failed_trees+=("$tree")
done
((${#failed_trees[@]})) || exit 0
for tree in "${failed_trees[@]}"; do print_failed_output "$tree"; done
echo "test: failed in ${failed_trees[*]}"
exit 1
