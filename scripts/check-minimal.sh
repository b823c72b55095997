#!/usr/bin/env bash
# Checks the README's test command on a minimal Debian 12: a debootstrap
# minbase chroot of bookworm with nothing else installed, a fresh clone of
# this repository (its committed HEAD) in it, and ./scripts/test.sh run there
# as root with no stdin, no locale and a plain PATH, as on a fresh machine.
# It shows that install-deps.sh installs every tool the scripts and the build
# call, and that the tests do not lean on the caller's locale.
#
#   scripts/check-minimal.sh [test.sh arguments...]
#
# SFX_CHROOT   the chroot's folder (default build/minimal-chroot); one that
#              exists is used again as it is (remove it for a clean start)
# SFX_MIRROR   the Debian mirror (default: this machine's own APT entry for
#              Debian 12, whose entries the chroot then gets too)
# The output also goes to SFX_CHROOT.log. Needs root (debootstrap, chroot,
# mounts); installs debootstrap when it is missing. Wine in the chroot needs
# /proc, /dev, /dev/shm and /tmp, which are mounted for the run and taken
# down afterwards.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
chroot_dir=$(realpath -m "${SFX_CHROOT:-$root/build/minimal-chroot}")
suite=bookworm

if [[ $(id -u) -ne 0 ]]; then
  echo "check-minimal: needs root" >&2
  exit 1
fi

source "$root/scripts/apt-sources.sh"
mirror=${SFX_MIRROR:-$(sfx_debian_mirror)}
if [[ -z $mirror ]]; then
  echo "check-minimal: no APT entry for Debian's $suite suite here; set SFX_MIRROR" >&2
  exit 1
fi
mirror=${mirror%/}

log=$chroot_dir.log
mkdir -p "$(dirname "$chroot_dir")"
exec > >(tee "$log") 2>&1
echo "check-minimal: chroot $chroot_dir, mirror $mirror"

if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap </dev/null
fi
if [[ ! -x $chroot_dir/usr/bin/apt-get ]]; then
  rm -rf "$chroot_dir"
  debootstrap --variant=minbase "$suite" "$chroot_dir" "$mirror"
  rm -f "$chroot_dir/etc/apt/sources.list"
  # The chroot gets this machine's own binary entries for the release (the
  # mirror that debootstrap used, the updates and the security suites); no
  # deb-src entry, as on a fresh machine, where install-deps.sh adds one.
  if [[ -n ${SFX_MIRROR:-} ]]; then
    entries="deb|$mirror|$suite $suite-updates|main|/usr/share/keyrings/debian-archive-keyring.gpg"
  else
    entries=$(sfx_debian_entries | awk -F'|' '$1 !~ /deb-src/')
  fi
  echo "$entries" | awk -F'|' '{
    print "Types: " $1; print "URIs: " $2; print "Suites: " $3; print "Components: " $4
    if ($5 != "") print "Signed-By: " $5
    print ""
  }' >"$chroot_dir/etc/apt/sources.list.d/debian.sources"
fi
cp -L /etc/resolv.conf "$chroot_dir/etc/resolv.conf" 2>/dev/null || true

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -l "${mounted[i]}" 2>/dev/null || true
  done
}
trap cleanup EXIT
mount_in() { # TYPE SOURCE TARGET [OPTIONS...]
  local target=$chroot_dir$3
  mkdir -p "$target"
  if [[ $1 == bind ]]; then
    mount --rbind "$2" "$target"
    mount --make-rslave "$target"
  else
    mount -t "$1" "$2" "$target" "${@:4}"
  fi
  mounted+=("$target")
}
mount_in proc proc /proc
mount_in bind /dev /dev
mount_in tmpfs tmpfs /dev/shm -o mode=1777
mount_in tmpfs tmpfs /tmp -o mode=1777

clone=/root/SelfExtract
rm -rf "$chroot_dir$clone"
git clone -q --no-hardlinks "$root" "$chroot_dir$clone"
echo "check-minimal: cloned $(git -C "$root" rev-parse --short HEAD); running ./scripts/test.sh $*"

start=$SECONDS
status=0
chroot "$chroot_dir" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  TERM=dumb /bin/bash -c 'cd "$1" && shift && ./scripts/test.sh "$@"' bash "$clone" "$@" </dev/null ||
  status=$?
echo "check-minimal: ./scripts/test.sh $* ended with status $status after $((SECONDS - start)) s"
exit $status
