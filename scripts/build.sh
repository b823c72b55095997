#!/usr/bin/env bash
# Configures and builds the host tree and the Windows tree(s); builds the
# Windows trees' third-party libraries first when they are missing.
#   SFX_PRESETS="host win64 win32 fuzz" scripts/build.sh   (default: host win64)
# Warnings are errors where CI=true (as CI services set it) or SFX_WERROR=ON.
# The configure steps' own messages are shown (which libraries were found); a
# failed configure shows all of its output.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=${SFX_JOBS:-$(nproc)}
if [[ -z ${SFX_WERROR:-} ]]; then
  [[ ${CI:-} == true ]] && SFX_WERROR=ON || SFX_WERROR=OFF
fi
# What each preset needs from the system; the packages come from
# scripts/install-deps.sh.
needs() {
  case $1 in
    host) echo cmake ninja g++ ;;
    fuzz) echo cmake ninja clang++ ;;
    win64) echo cmake ninja x86_64-w64-mingw32-g++-posix ;;
    win32) echo cmake ninja i686-w64-mingw32-g++-posix ;;
  esac
}
missing=()
windows=()
for preset in ${SFX_PRESETS:-host win64}; do
  for tool in $(needs "$preset"); do
    command -v "$tool" >/dev/null || missing+=("$tool ($preset)")
  done
  case $preset in
    win64) windows+=(x86_64-w64-mingw32) ;;
    win32) windows+=(i686-w64-mingw32) ;;
  esac
done
if ((${#missing[@]})); then
  echo "build: missing ${missing[*]}: run scripts/install-deps.sh as root first" >&2
  exit 1
fi
# The Windows products link libraries built from Debian's sources into
# build/third_party; a fresh clone builds them here (a few seconds, once).
if ((${#windows[@]})); then
  ./scripts/build-third-party-mingw.sh "${windows[@]}"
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
