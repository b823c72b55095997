#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need.
# Idempotent: installs only what is missing and does nothing when all is there.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++ clang libclang-rt-14-dev googletest libgtest-dev
  zlib1g-dev libzip-dev libdeflate-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine32:i386
  wine wine64 xvfb xdotool x11-utils imagemagick fonts-nanum fonts-vlgothic fonts-symbola locales
  python3 zip unzip libarchive-tools 7zip osslsigncode openssl file python3-matplotlib dpkg-dev
  # wrestool reads the branded installers' resources back.
  icoutils
  # More ZIP writers for the engine's corpus (tests/unit/engine/make_corpus.py).
  openjdk-17-jdk-headless ziptool golang-go
  procps stress-ng
  # The packer's manual page is rendered with warnings on (man -l).
  man-db
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: missing packages: ${missing[*]} (run as root)" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # The 32-bit stub's tests run under wine's 32-bit support (Debian's wine32).
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  # An old or empty package list finds nothing; refresh it first.
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# Wine takes its ANSI code page from the Unix locale; the tests run under
# Korean (949) and Japanese (932) locales as well as the default.
need_locales=()
for l in ko_KR.UTF-8 ja_JP.UTF-8 en_US.UTF-8; do
  norm=$(echo "$l" | sed 's/UTF-8/utf8/')
  locale -a 2>/dev/null | grep -qx "$norm" || need_locales+=("$l")
done
if ((${#need_locales[@]})); then
  for l in "${need_locales[@]}"; do
    grep -q "^$l UTF-8" /etc/locale.gen 2>/dev/null || echo "$l UTF-8" >>/etc/locale.gen
  done
  locale-gen >/dev/null
fi

"$(dirname "$0")/build-libdeflate-mingw.sh"
