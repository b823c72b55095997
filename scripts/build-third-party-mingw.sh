#!/usr/bin/env bash
# Builds the third-party libraries that the Windows products link statically
# (libdeflate; liblzma from xz-utils, as a decoder of raw LZMA alone for the
# engine library and with the encoder for sfxpack.exe), for each mingw-w64
# target, from Debian's own source packages.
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

liblzma_installed() {
  [[ -f $cache/$1-$2/lib/liblzma.a && -f $cache/$1-$2/include/lzma.h ]]
}

# Two static builds of liblzma. The engine library decodes raw LZMA members
# (ZIP method 14) and nothing else of xz-utils: liblzma has the LZMA1
# decoder alone. sfxpack.exe, which writes such members too, links
# liblzma-encoder, which has the LZMA1 encoder and its match finders as well.
# Neither has threads (the engine and the packer run one coder per worker
# thread of their own), programs, translations or other formats, and their
# code can be dropped function by function.
build_liblzma() {
  local variant=$1 t=$2 src work dest coders
  case $variant in
    liblzma) coders=(--disable-encoders --enable-decoders=lzma1) ;;
    liblzma-encoder) coders=(--enable-encoders=lzma1 --enable-decoders=lzma1 --enable-match-finders=hc4,bt4) ;;
  esac
  src=$(debian_source xz-utils)
  work=$cache/build-$variant-$t
  rm -rf "$work"
  mkdir -p "$work"
  dest=$cache/$variant-$t
  # mingw-w64 defines _M_X64 as MSVC does, which leads the x86-64 encoder's
  # memcmplen.h to MSVC's _BitScanForward64 without its declaration.
  local declare=
  [[ $t == x86_64-* ]] && declare="-include intrin.h"
  (cd "$work" && "$src/configure" -q --host="$t" --enable-silent-rules \
    CC="$t-gcc-posix" AR="$t-ar" RANLIB="$t-ranlib" \
    CFLAGS="-O2 -ffunction-sections -fdata-sections $declare" \
    --enable-static --disable-shared "${coders[@]}" --enable-checks=crc32 \
    --disable-lzip-decoder --disable-microlzma --enable-threads=no \
    --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo \
    --disable-lzma-links --disable-scripts --disable-doc --disable-nls >/dev/null)
  make -C "$work/src/liblzma" -s -j"$jobs" liblzma.la >/dev/null
  mkdir -p "$dest/include/lzma" "$dest/lib"
  install -m 644 "$src/src/liblzma/api/lzma.h" "$dest/include/"
  install -m 644 "$src"/src/liblzma/api/lzma/*.h "$dest/include/lzma/"
  install -m 644 "$work/src/liblzma/.libs/liblzma.a" "$dest/lib/"
  rm -rf "$work"
  echo "build-third-party-mingw: installed $dest"
}

for t in "${triples[@]}"; do
  if ! command -v "$t-gcc-posix" >/dev/null; then
    echo "build-third-party-mingw: $t-gcc-posix not installed, skipping $t" >&2
    continue
  fi
  libdeflate_installed "$t" || build_libdeflate "$t"
  for variant in liblzma liblzma-encoder; do
    liblzma_installed "$variant" "$t" || build_liblzma "$variant" "$t"
  done
done
