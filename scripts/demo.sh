#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing, builds, packs a
# small demo installer with sfxpack and runs it under wine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
./scripts/install-deps.sh build wine
./scripts/build.sh

source scripts/wine-env.sh
work=build/demo
rm -rf "$work" && mkdir -p "$work/payload"
# A prefix of its own: the tree's test prefix may be in use by a test run,
# whose wine server this script would otherwise stop at its end. It lies in
# the tree, where sfx_wine_start finds the tool that holds the desktop up.
prefix=$PWD/build/win64/demo-wineprefix
trap 'sfx_wine_stop "$prefix"; sfx_xvfb_stop' EXIT
sfx_xvfb_start
sfx_wine_start "$prefix"

# The demo's "installer" is cmd.exe's echo, written into a batch file.
printf '@echo off\r\necho Demo installer ran in %%CD%%> "%%TEMP%%\\sfx-demo.txt"\r\n' >"$work/payload/install.bat"
printf 'Hello from the demo payload.\r\n' >"$work/payload/readme.txt"
# One command: the folder becomes the archive, install.bat the program to run.
build/host/sfxpack -o "$work/DemoInstaller.exe" --dir "$work/payload" --run install.bat \
  --mtime 1700000000 --stub build/win64/SelfExtract.exe --library build/win64/Dunzip32.dll
build/host/sfxpack --list "$work/DemoInstaller.exe" || true

echo "demo: running DemoInstaller.exe under wine"
set +e
WINEPREFIX=$prefix "${SFX_NO_ASLR[@]}" "$SFX_WINE_LOADER" "$work/DemoInstaller.exe"
code=$?
set -e
echo "demo: installer exit code $code"
# Programs by their full paths: wine hands a bare name to its start.exe, which
# now and then fails to start it on a busy machine.
temp=$(WINEPREFIX=$prefix "${SFX_NO_ASLR[@]}" "$SFX_WINE_LOADER" 'C:\windows\system32\cmd.exe' /c echo %TEMP% 2>/dev/null | tr -d '\r')
unix_temp=$(WINEPREFIX=$prefix "${SFX_NO_ASLR[@]}" "$SFX_WINE_LOADER" 'C:\windows\system32\winepath.exe' -u "$temp" 2>/dev/null)
if [[ -f $unix_temp/sfx-demo.txt ]]; then
  echo "demo: the installer's program wrote: $(cat "$unix_temp/sfx-demo.txt")"
  rm -f "$unix_temp/sfx-demo.txt"
else
  echo "demo: the launched program left no mark in $temp: it did not run"
  code=1
fi
exit $code
