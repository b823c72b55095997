#!/usr/bin/env bash
# Builds what a vendor installs and writes into dist/:
#   selfextract_VERSION_ARCH.deb     sfxpack for this Debian machine, its manual
#                                    page, and the x86-64 and x86 stubs and
#                                    engine libraries, which the packaged
#                                    sfxpack finds by itself (--target)
#   selfextract-VERSION-windows.zip  sfxpack.exe (x86-64) with both stubs and
#                                    libraries beside it, for Windows build hosts
# Both carry the README and the licence texts: the project's and those of the
# libraries linked statically into the Windows programs, from the copyright
# files of the Debian packages that they were built from.
#
#   scripts/package.sh [--no-build] [--out DIR]
#
# --no-build takes the trees as they are (build/host, build/win64,
# build/win32); otherwise they are built first (scripts/build.sh). The files'
# times are the last commit's (or SOURCE_DATE_EPOCH's), so that the same tree
# gives the same package.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build=1
out=$root/dist
while (($#)); do
  case $1 in
    --no-build) build=0 ;;
    --out)
      out=$(mkdir -p "$2" && cd "$2" && pwd)
      shift
      ;;
    *)
      echo "package: unknown argument $1 (--no-build, --out DIR)" >&2
      exit 2
      ;;
  esac
  shift
done

if ((build)); then
  ./scripts/install-deps.sh build package
  SFX_PRESETS="host win64 win32" ./scripts/build.sh
fi
for tool in dpkg-deb dpkg-shlibdeps zip gzip; do
  command -v "$tool" >/dev/null ||
    { echo "package: $tool is missing: run scripts/install-deps.sh build package as root" >&2; exit 1; }
done

host=build/host win64=build/win64 win32=build/win32
products=("$host/sfxpack" "$host/libdunzip.so" "$win64/sfxpack.exe"
          "$win64/SelfExtract.exe" "$win64/Dunzip32.dll" "$win32/SelfExtract.exe" "$win32/Dunzip32.dll")
for file in "${products[@]}"; do
  [[ -f $file ]] || { echo "package: $file is not built (run without --no-build)" >&2; exit 1; }
done

version=$("$host/sfxpack" --version | awk '{print $2}')
arch=$(dpkg --print-architecture)
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

# The licences of what the Windows programs carry linked in, by the Debian
# package whose copyright file holds them: zlib (the mingw-w64 build),
# libdeflate (cross-built from Debian's source), liblzma (xz-utils), and
# mingw-w64's run-time and winpthreads.
third_party=(
  "zlib:libz-mingw-w64"
  "libdeflate:libdeflate0"
  "liblzma:liblzma5"
  "mingw-w64:mingw-w64-common"
)
for entry in "${third_party[@]}"; do
  [[ -f /usr/share/doc/${entry#*:}/copyright ]] ||
    { echo "package: /usr/share/doc/${entry#*:}/copyright is missing (the licence of ${entry%%:*})" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# --- The Debian package. The stubs and libraries lie in /usr/lib/selfextract,
# where sfxpack looks relative to its own folder (../lib/selfextract).
stage=$work/debian/selfextract
lib=$stage/usr/lib/selfextract
doc=$stage/usr/share/doc/selfextract
install -D -m 755 "$host/sfxpack" "$stage/usr/bin/sfxpack"
install -D -m 644 "$host/libdunzip.so" "$lib/libdunzip.so"
strip --strip-unneeded "$stage/usr/bin/sfxpack" "$lib/libdunzip.so"
for target in x64:$win64 x86:$win32; do
  install -D -m 644 "${target#*:}/SelfExtract.exe" "$lib/${target%%:*}/SelfExtract.exe"
  install -D -m 644 "${target#*:}/Dunzip32.dll" "$lib/${target%%:*}/Dunzip32.dll"
done
install -d "$stage/usr/share/man/man1"
gzip -9n <man/sfxpack.1 >"$stage/usr/share/man/man1/sfxpack.1.gz"
install -D -m 644 README.md "$doc/README.md"
{
  cat LICENSE
  for entry in "${third_party[@]}"; do
    printf '\n\n%s, linked into the Windows programs in /usr/lib/selfextract (%s):\n\n' \
      "${entry%%:*}" "/usr/share/doc/${entry#*:}/copyright"
    cat "/usr/share/doc/${entry#*:}/copyright"
  done
} >"$doc/copyright"
chmod 644 "$doc/copyright"

# dpkg-shlibdeps finds the package's root by its DEBIAN folder.
install -d "$stage/DEBIAN"
printf 'Source: selfextract\n\nPackage: selfextract\nArchitecture: any\n' >"$work/debian/control"
depends=$(cd "$work" && dpkg-shlibdeps -O "debian/selfextract/usr/bin/sfxpack" \
  "debian/selfextract/usr/lib/selfextract/libdunzip.so" | sed -n 's/^shlibs:Depends=//p')
cat >"$stage/DEBIAN/control" <<EOF
Package: selfextract
Version: $version
Architecture: $arch
Maintainer: SelfExtract developers <selfextract@example.org>
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Section: devel
Priority: optional
Description: self-extracting installers for Windows, packed on Linux
 sfxpack packs a folder behind the SelfExtract stub into one Windows
 program that extracts the files into the user's temp folder, starts the
 setup program among them, waits for it and removes the files again.
 .
 This package holds sfxpack, its manual page, and the x86-64 and x86
 stubs and engine libraries (sfxpack --target x64|x86).
EOF
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
deb=$out/selfextract_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null

# --- The zip for Windows build hosts: sfxpack.exe with x64\ and x86\ beside
# it, where it looks for the stubs and libraries.
name=selfextract-$version-windows
top=$work/zip/$name
install -D -m 644 "$win64/sfxpack.exe" "$top/sfxpack.exe"
for target in x64:$win64 x86:$win32; do
  install -D -m 644 "${target#*:}/SelfExtract.exe" "$top/${target%%:*}/SelfExtract.exe"
  install -D -m 644 "${target#*:}/Dunzip32.dll" "$top/${target%%:*}/Dunzip32.dll"
done
install -m 644 README.md "$top/README.md"
install -m 644 LICENSE "$top/LICENSE.txt"
for entry in "${third_party[@]}"; do
  install -D -m 644 "/usr/share/doc/${entry#*:}/copyright" "$top/licenses/${entry%%:*}.txt"
done
find "$top" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
zip_file=$out/$name.zip
rm -f "$zip_file"
# Sorted, without the Unix extra fields (owner, times beyond the DOS ones).
(cd "$work/zip" && find "$name" -print | LC_ALL=C sort | TZ=UTC zip -X -q -9 "$zip_file" -@)

echo "package: wrote $deb"
echo "package: wrote $zip_file"
