#!/usr/bin/env bash
# Configures and builds the host tree and the Windows tree(s).
#   SFX_PRESETS="host win64 win32 fuzz" scripts/build.sh   (default: host win64)
# Warnings are errors where CI=true (as CI services set it) or SFX_WERROR=ON.
# The configure steps' own messages are shown: they say when a part falls
# back (for example "libdeflate not found, zlib only"); a failed configure
# shows all of its output.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=${SFX_JOBS:-$(nproc)}
if [[ -z ${SFX_WERROR:-} ]]; then
  [[ ${CI:-} == true ]] && SFX_WERROR=ON || SFX_WERROR=OFF
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for preset in ${SFX_PRESETS:-host win64}; do
  if ! cmake --preset "$preset" -DSFX_WERROR="$SFX_WERROR" >"$log" 2>&1; then
    cat "$log" >&2
    echo "build: configuring $preset failed" >&2
    exit 1
  fi
  # Everything but cmake's list of the preset's variables and its closing lines.
  sed -E -e '/^Preset CMake variables:$/d' -e '/^  [A-Za-z_]+(:[A-Z]+)?=/d' -e '/^$/d' \
    -e '/^-- (Configuring done|Generating done|Build files have been written)/d' \
    -e "s/^/configure $preset: /" "$log"
  cmake --build --preset "$preset" -j "$jobs"
done
