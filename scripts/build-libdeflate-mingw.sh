#!/usr/bin/env bash
# Builds libdeflate as a static library for each mingw-w64 target, from
# Debian's own source package, so that the Windows engine library can use it.
#
#   scripts/build-libdeflate-mingw.sh [TRIPLE...]   (default: x86_64 and i686)
#
# The source is fetched with `apt-get source` (a deb-src entry for the
# system's own suite is added when there is none) into a cache folder,
# SFX_THIRD_PARTY_DIR (default build/third_party in the source tree), and
# each target's header and library are installed into
# SFX_THIRD_PARTY_DIR/libdeflate-TRIPLE/{include,lib}, where CMake looks.
# Idempotent: a target that is installed already is left alone.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${SFX_THIRD_PARTY_DIR:-$root/build/third_party}
triples=("$@")
((${#triples[@]})) || triples=(x86_64-w64-mingw32 i686-w64-mingw32)

installed() { [[ -f $cache/libdeflate-$1/lib/libdeflatestatic.lib && -f $cache/libdeflate-$1/include/libdeflate.h ]]; }

todo=()
for t in "${triples[@]}"; do
  installed "$t" || todo+=("$t")
done
((${#todo[@]})) || exit 0

mkdir -p "$cache/src"
source_dir() { find "$cache/src" -maxdepth 1 -type d -name 'libdeflate-*' | sort | tail -n 1; }

if [[ -z $(source_dir) ]]; then
  if ! grep -rqs '^[^#]*deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    if [[ $(id -u) -ne 0 ]]; then
      echo "build-libdeflate-mingw: no deb-src entry for apt-get source (run as root to add one)" >&2
      exit 1
    fi
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    cat >/etc/apt/sources.list.d/selfextract-src.sources <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt-get update -qq
  fi
  (cd "$cache/src" && apt-get source -qq libdeflate)
fi
src=$(source_dir)
[[ -n $src ]] || { echo "build-libdeflate-mingw: apt-get source gave no libdeflate folder" >&2; exit 1; }

for t in "${todo[@]}"; do
  if ! command -v "$t-gcc-posix" >/dev/null; then
    echo "build-libdeflate-mingw: $t-gcc-posix not installed, skipping $t" >&2
    continue
  fi
  work=$cache/build-libdeflate-$t
  rm -rf "$work"
  cp -a "$src" "$work"
  make -C "$work" -s -j4 CC="$t-gcc-posix" AR="$t-ar" libdeflatestatic.lib
  dest=$cache/libdeflate-$t
  mkdir -p "$dest/include" "$dest/lib"
  install -m 644 "$work/libdeflate.h" "$dest/include/"
  install -m 644 "$work/libdeflatestatic.lib" "$dest/lib/"
  rm -rf "$work"
  echo "build-libdeflate-mingw: installed $dest"
done
