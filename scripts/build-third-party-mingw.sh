#!/usr/bin/env bash
# Builds the third-party libraries that the Windows products link statically
# (libdeflate), for each mingw-w64 target, from Debian's own source packages.
#
#   scripts/build-third-party-mingw.sh [TRIPLE...]   (default: x86_64 and i686)
#
# The sources are fetched with `apt-get source` into a cache folder,
# SFX_THIRD_PARTY_DIR (default build/third_party in the source tree); a
# deb-src entry is added, with a line on the console, when the system has
# none (scripts/apt-sources.sh: from the system's own Debian entry). Each
# target's headers and library are installed into
# SFX_THIRD_PARTY_DIR/LIBRARY-TRIPLE/{include,lib}, where CMake looks.
# Idempotent: what is installed already is left alone, and nothing is
# fetched then.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/apt-sources.sh"
cache=${SFX_THIRD_PARTY_DIR:-$root/build/third_party}
triples=("$@")
((${#triples[@]})) || triples=(x86_64-w64-mingw32 i686-w64-mingw32)
jobs=${SFX_JOBS:-$(nproc)}

# The unpacked source of a Debian source package, fetched on first use.
debian_source() {
  local package=$1 dir
  mkdir -p "$cache/src"
  dir=$(find "$cache/src" -maxdepth 1 -type d -name "$package-*" | sort | tail -n 1)
  if [[ -z $dir ]]; then
    sfx_ensure_deb_src build-third-party-mingw >&2
    (cd "$cache/src" && apt-get source -qq "$package" >&2)
    dir=$(find "$cache/src" -maxdepth 1 -type d -name "$package-*" | sort | tail -n 1)
    [[ -n $dir ]] || { echo "build-third-party-mingw: apt-get source gave no $package folder" >&2; exit 1; }
  fi
  echo "$dir"
}

libdeflate_installed() {
  [[ -f $cache/libdeflate-$1/lib/libdeflatestatic.lib && -f $cache/libdeflate-$1/include/libdeflate.h ]]
}

build_libdeflate() {
  local t=$1 src work dest
  src=$(debian_source libdeflate)
  work=$cache/build-libdeflate-$t
  rm -rf "$work"
  cp -a "$src" "$work"
  make -C "$work" -s -j"$jobs" CC="$t-gcc-posix" AR="$t-ar" libdeflatestatic.lib
  dest=$cache/libdeflate-$t
  mkdir -p "$dest/include" "$dest/lib"
  install -m 644 "$work/libdeflate.h" "$dest/include/"
  install -m 644 "$work/libdeflatestatic.lib" "$dest/lib/"
  rm -rf "$work"
  echo "build-third-party-mingw: installed $dest"
}

for t in "${triples[@]}"; do
  if ! command -v "$t-gcc-posix" >/dev/null; then
    echo "build-third-party-mingw: $t-gcc-posix not installed, skipping $t" >&2
    continue
  fi
  libdeflate_installed "$t" || build_libdeflate "$t"
done
