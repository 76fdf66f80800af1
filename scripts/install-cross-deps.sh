#!/usr/bin/env bash
# Installs what the device build needs, when missing: Debian's cross compilers, qemu-user,
# and the target's own SQLite, GoogleTest and Google Benchmark through multiarch.
#   scripts/install-cross-deps.sh [armhf] [arm64]     (default: both)
# Header-only libraries (arch: all) come from scripts/install-deps.sh and serve every
# target. Idempotent: nothing is fetched when everything is installed.
#
# libgammu (nuv-simd's modem mode) cannot come through multiarch: Debian's libgammu8 and
# libgammu-dev keep the library in /usr/lib, not in /usr/lib/<triplet>, and are not
# "Multi-Arch: same", so the target's package would replace the host's (which the host's
# tests use), and the armhf one conflicts with the arm64 one. The target's two packages
# are unpacked instead (dpkg-deb -x) into a folder of their own,
# $NUVWMS_CROSS_GAMMU_ROOT/<triplet> (default /opt/nuvwms-cross), whose gammu.pc names
# that folder; the toolchain files add its pkgconfig folder to pkg-config's. The libraries
# libGammu needs (GLib, libusb, BlueZ) are multiarch and are installed for the target.
set -euo pipefail
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(armhf arm64)

# Target libraries of every architecture: NUVWMS_CROSS_EXTRA adds more (space separated).
target_libs=(libc6 libstdc++6 libsqlite3-dev libgtest-dev libgmock-dev libbenchmark-dev ${NUVWMS_CROSS_EXTRA:-})

packages=(qemu-user)
for arch in "${arches[@]}"; do
  case "$arch" in
    armhf) packages+=(g++-arm-linux-gnueabihf) ;;
    arm64) packages+=(g++-aarch64-linux-gnu) ;;
    *) echo "install-cross-deps: unknown architecture $arch" >&2; exit 2 ;;
  esac
  for lib in "${target_libs[@]}"; do packages+=("$lib:$arch"); done
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
gammu_root=${NUVWMS_CROSS_GAMMU_ROOT:-/opt/nuvwms-cross}
triplet_of() { case "$1" in armhf) echo arm-linux-gnueabihf ;; arm64) echo aarch64-linux-gnu ;; esac; }
gammu_missing=()
for arch in "${arches[@]}"; do
  [ -f "$gammu_root/$(triplet_of "$arch")/.unpacked" ] || gammu_missing+=("$arch")
done
[ ${#missing[@]} -gt 0 ] || [ ${#gammu_missing[@]} -gt 0 ] || exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
for arch in "${arches[@]}"; do
  dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch"
done
# Another apt client on the machine holds the lock for a while: wait for it.
apt=(apt-get -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3)
$sudo "${apt[@]}" update -qq
install() {
  echo "installing: $*"
  DEBIAN_FRONTEND=noninteractive $sudo "${apt[@]}" install -y -qq --no-install-recommends "$@" >/dev/null
}
[ ${#missing[@]} -eq 0 ] || install "${missing[@]}"

for arch in "${gammu_missing[@]}"; do
  dest=$gammu_root/$(triplet_of "$arch")
  work=$(mktemp -d)
  chmod 755 "$work"  # apt downloads as its own user
  (cd "$work" && "${apt[@]}" download -qq "libgammu8:$arch" "libgammu-dev:$arch")
  # What libGammu needs, for the target (libc6 and the like are there already).
  needs=()
  for dep in $(dpkg-deb -f "$work"/libgammu8_*.deb Depends | tr ',' '\n' | sed 's/(.*)//; s/|.*//; s/ //g'); do
    dpkg-query -W -f='${Status}' "$dep:$arch" 2>/dev/null | grep -q 'install ok installed' || needs+=("$dep:$arch")
  done
  [ ${#needs[@]} -eq 0 ] || install "${needs[@]}"
  echo "unpacking libgammu8:$arch and libgammu-dev:$arch into $dest"
  $sudo rm -rf "$dest"
  $sudo mkdir -p "$dest"
  for deb in "$work"/*.deb; do $sudo dpkg-deb -x "$deb" "$dest"; done
  # The package's control files beside it: its shlibs name the package a program needs.
  $sudo dpkg-deb -e "$work"/libgammu8_*.deb "$dest/DEBIAN"
  find "$dest/usr/lib" -name '*.pc' -exec $sudo sed -i "s|^prefix=/usr\$|prefix=$dest/usr|" {} +
  dpkg-deb -f "$work"/libgammu8_*.deb Version | $sudo tee "$dest/.unpacked" >/dev/null
  rm -rf "$work"
done
