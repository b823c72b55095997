#!/usr/bin/env bash
# Installs the Debian packages that a job needs, by group:
#
#   scripts/install-deps.sh [GROUP...]   (default: every group)
#
#   build   compilers, CMake, the libraries, the Windows cross tools, and
#           the Windows targets' third-party libraries built from Debian's
#           sources (scripts/build-third-party-mingw.sh)
#   wine    running the Windows products: wine (64- and 32-bit), a virtual
#           screen, fonts and the locales whose code pages the tests use
#   test    what the tests call beside wine: ZIP tools, signing, resources
#   corpus  the further ZIP writers of the engine's corpus (Java, Go, libzip)
#   bench   the benchmark's peers and its plots
#   soak    the load generator of scripts/soak.sh
#   package what scripts/package.sh needs beside the build: dpkg-deb and
#           dpkg-shlibdeps, zip
#
# The test command takes build, wine, test, corpus and package (its tests
# make the packages); the demo build and wine. Idempotent: installs only what is missing and does nothing when all
# is there.
set -euo pipefail

group_packages() {
  case $1 in
    build)
      echo cmake ninja-build pkg-config g++ make clang libclang-rt-14-dev googletest libgtest-dev
      echo zlib1g-dev libdeflate-dev liblzma-dev dpkg-dev python3
      echo g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
      echo g++-mingw-w64-i686-posix binutils-mingw-w64-i686
      ;;
    wine)
      # The 32-bit stub's tests run under wine's 32-bit support (Debian's wine32).
      echo wine wine64 wine32:i386 xvfb fonts-nanum fonts-vlgothic fonts-symbola locales
      ;;
    test)
      echo python3 zip unzip libarchive-tools 7zip osslsigncode openssl file procps
      # wrestool reads the branded installers' resources back; ImageMagick
      # crops the window tests' screenshots; man renders the manual page
      # with warnings on (man -l).
      echo icoutils imagemagick man-db
      ;;
    corpus)
      # More ZIP writers for the engine's corpus (tests/unit/engine/make_corpus.py).
      echo openjdk-17-jdk-headless ziptool golang-go
      ;;
    bench) echo python3-matplotlib libzip-dev zip unzip libarchive-tools 7zip ;;
    soak) echo stress-ng ;;
    package) echo dpkg-dev zip ;;
    *)
      echo "install-deps: unknown group $1 (build wine test corpus bench soak package)" >&2
      return 1
      ;;
  esac
}

groups=("$@")
((${#groups[@]})) || groups=(build wine test corpus bench soak package)
packages=()
for g in "${groups[@]}"; do
  list=$(group_packages "$g") || exit 2
  # shellcheck disable=SC2206
  packages+=($list)
done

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
  if [[ " ${missing[*]} " == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  # An old or empty package list finds nothing; refresh it first.
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

in_groups() { [[ " ${groups[*]} " == *" $1 "* ]]; }

# Wine takes its ANSI code page from the Unix locale; the tests run under
# Korean (949) and Japanese (932) locales as well as the default.
if in_groups wine; then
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
fi

if in_groups build; then
  "$(dirname "$0")/build-third-party-mingw.sh"
fi
