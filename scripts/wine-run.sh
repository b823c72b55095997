#!/usr/bin/env bash
# ctest's emulator for Windows test programs: runs PROGRAM ARGS under wine in
# the prefix of the build tree that PROGRAM belongs to (or $SFX_WINEPREFIX).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/wine-env.sh"

program=$1
shift
if [[ -z ${SFX_WINEPREFIX:-} ]]; then
  dir=$(cd "$(dirname "$program")" && pwd)
  while [[ $dir != / && ! -f $dir/CMakeCache.txt ]]; do dir=$(dirname "$dir"); done
  [[ -f $dir/CMakeCache.txt ]] || { echo "wine-run: no build tree above $program" >&2; exit 2; }
  SFX_WINEPREFIX=$dir/wineprefix
fi
export WINEPREFIX=$SFX_WINEPREFIX
sfx_wine_ensure_prefix "$WINEPREFIX"
exec "${SFX_NO_ASLR[@]}" "$(sfx_wine_loader_for "$program")" "$program" "$@"
