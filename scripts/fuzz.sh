#!/usr/bin/env bash
# Runs every libFuzzer target of the fuzz preset for SECONDS each (default 60),
# one after the other, each with JOBS parallel workers (default 1).
#   scripts/fuzz.sh [SECONDS] [JOBS] [TARGET...]
# Builds build/fuzz first. New inputs are kept in build/fuzz/corpus/<target>/
# (the seeds in tests/fuzz/corpus/ stay as they are); a crash, leak or
# timeout leaves its input in build/fuzz/findings/<target>/ and ends the script
# with a non-zero status after every target has run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
jobs=${2:-1}
shift $(($# < 2 ? $# : 2))

cd "$root"
cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j4 --target sfx_fuzz_targets

targets=("$@")
if ((${#targets[@]} == 0)); then
  for seeds in tests/fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

failed=()
for t in "${targets[@]}"; do
  work=build/fuzz/corpus/$t findings=build/fuzz/findings/$t
  mkdir -p "$work" "$findings"
  echo "fuzz: $t for ${seconds}s, $jobs job(s)"
  # A single input that takes over 10 s counts as a hang.
  parallel=()
  ((jobs > 1)) && parallel=(-fork="$jobs")
  if ! ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    "build/fuzz/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      "${parallel[@]}" -print_final_stats=1 -artifact_prefix="$findings/" \
      "$work" "tests/fuzz/corpus/$t" >"build/fuzz/$t.log" 2>&1; then
    failed+=("$t")
  fi
  # The executions reached: the final statistics, or the fork mode's last progress line.
  grep -h -E '^stat::number_of_executed_units' "build/fuzz/$t.log" ||
    grep -h -E '^#[0-9]+: cov:' "build/fuzz/$t.log" | tail -n 1 || true
done

if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]} (see build/fuzz/findings/ and build/fuzz/<target>.log)" >&2
  exit 1
fi
echo "fuzz: all targets ran clean"
