#!/usr/bin/env bash
# Configures and builds the host tree and the Windows tree(s).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=${SFX_JOBS:-$(nproc)}
for preset in ${SFX_PRESETS:-host win64}; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
