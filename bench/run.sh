#!/usr/bin/env bash
# The packing and extraction benchmark in one command: builds sfxpack, the engine and the helpers
# in trees of its own, makes the corpora (cached), runs every tool and writes bench/results/.
#   bench/run.sh [--quick] [more options: bench/run.sh --help]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${SFX_BENCH_CACHE:-$repo/build/bench}
host=$repo/build/bench-host
win=$repo/build/bench-win64
jobs=${SFX_BENCH_JOBS:-4}
# Debian's interpreter: its python3-matplotlib draws the chart, and its zipfile is the peer.
python=/usr/bin/python3

for tool in zip unzip bsdtar 7zz taskset "$python"; do
  command -v "$tool" >/dev/null || { echo "bench: $tool missing; run scripts/install-deps.sh bench" >&2; exit 2; }
done

build_tree() {  # preset, tree, targets...
  local preset=$1 tree=$2
  shift 2
  local extra=()
  [[ $preset == win64 ]] && extra=(-DSFX_HOST_TOOLS_DIR="$host")
  cmake --preset "$preset" -B "$tree" "${extra[@]}" >"$tree.log" 2>&1 &&
    cmake --build "$tree" -j"$jobs" --target "$@" >>"$tree.log" 2>&1
}

mkdir -p "$cache/tools"
echo "bench: building sfxpack and the engine ($host)"
build_tree host "$host" sfxpack dunzip || echo "bench: host build failed, see $host.log; ours is left out" >&2
echo "bench: building the stub and the library for Windows ($win)"
build_tree win64 "$win" SelfExtract dunzip sfxpack || echo "bench: Windows build failed, see $win.log; sizes and the wine run are left out" >&2

g++ -O2 -std=c++17 -pthread -o "$cache/tools/limits" "$repo/bench/tools/limits.cpp" -lz -ldeflate
x86_64-w64-mingw32-gcc-posix -O2 -o "$cache/tools/probe.exe" "$repo/bench/tools/probe_win.c"
gcc -O2 -o "$cache/tools/runstat" "$repo/bench/tools/runstat.c"
gcc -O2 -o "$cache/tools/libzip_extract" "$repo/bench/tools/libzip_extract.c" -lzip

exec "$python" "$repo/bench/bench.py" --cache "$cache" --host-build "$host" --win-build "$win" "$@"
