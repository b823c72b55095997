#!/usr/bin/env bash
# Makes the linked trees of the folder-removal tests in the temp folder of a wine prefix.
# Links are Unix directory symlinks: wine shows them as folders with the reparse-point
# attribute, and a Windows program under wine cannot make one itself.
#   make-links.sh PREFIX          makes them afresh
#   make-links.sh PREFIX remove   removes them (links as links, never their targets)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../../scripts/wine-env.sh"

prefix=$1
sfx_wine_ensure_prefix "$prefix"
temp=$(ls -d "$prefix"/drive_c/users/"$(id -un)"/Temp)
root=$temp/sfx-links

rm -rf "$root"
[[ ${2:-} == remove ]] && exit 0
mkdir -p "$root/outside/sub" "$root/outside-empty" "$root/work/A" "$root/work/B"
echo keep >"$root/outside/keep.txt"
echo keep >"$root/outside/sub/deep.txt"
echo own >"$root/work/own.txt"
echo a >"$root/work/A/a.txt"
echo b >"$root/work/B/b.txt"
ln -s "$root/outside" "$root/work/A/link"
ln -s "$root/outside" "$root/linkwork"
ln -s "$root/outside-empty" "$root/linkempty"
