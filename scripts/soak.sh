#!/usr/bin/env bash
# Runs tests over and over on a busy machine, to show that they do not hang
# on the machine's pace: stress-ng keeps every core busy while ctest runs the
# same tests N times in each Windows tree. Prints each run's result and the
# pass counts; exits non-zero when a run failed.
#
#   scripts/soak.sh [-n N] [ctest arguments...]     (default: -n 10 -L run)
#
# SFX_SOAK_TREES names the trees (default "win64 win32"), SFX_SOAK_LOAD the
# number of stress-ng CPU workers (default: one per core; 0 for none). The
# trees must be built (scripts/build.sh or scripts/test.sh). Logs of failed
# runs are kept in build/soak/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

runs=10
if [[ ${1:-} == -n ]]; then
  runs=$2
  shift 2
fi
args=("$@")
((${#args[@]})) || args=(-L run)
trees=(${SFX_SOAK_TREES:-win64 win32})
load=${SFX_SOAK_LOAD:-$(nproc)}

export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset LANGUAGE
source scripts/wine-env.sh
prefixes=()
for tree in "${trees[@]}"; do prefixes+=("$(sfx_wine_prefix_for "build/$tree")"); done
stress=
cleanup() {
  [[ -n $stress ]] && kill "$stress" 2>/dev/null && wait "$stress" 2>/dev/null
  for prefix in "${prefixes[@]}"; do sfx_wine_stop "$prefix"; done
  sfx_xvfb_stop
}
trap cleanup EXIT
sfx_xvfb_start
for prefix in "${prefixes[@]}"; do sfx_wine_start "$prefix"; done

if ((load > 0)); then
  command -v stress-ng >/dev/null || { echo "soak: stress-ng is not installed (scripts/install-deps.sh soak)" >&2; exit 1; }
  stress-ng --cpu "$load" --timeout 0 --quiet &
  stress=$!
fi

logs=build/soak
mkdir -p "$logs"
declare -A passed
failed=0
start=$SECONDS
for ((run = 1; run <= runs; run++)); do
  for tree in "${trees[@]}"; do
    log=$logs/$tree-$run.log
    began=$SECONDS
    if ctest --test-dir "build/$tree" --output-on-failure "${args[@]}" >"$log" 2>&1; then
      passed[$tree]=$((${passed[$tree]:-0} + 1))
      result=passed
      rm -f "$log"
    else
      failed=1
      result="FAILED ($log)"
    fi
    echo "soak: run $run/$runs $tree: $result in $((SECONDS - began)) s, load $(cut -d' ' -f1-3 /proc/loadavg)"
  done
done
for tree in "${trees[@]}"; do
  echo "soak: $tree passed ${passed[$tree]:-0} of $runs runs (ctest ${args[*]}; $load stress-ng CPU workers; $((SECONDS - start)) s in all)"
done
exit $failed
