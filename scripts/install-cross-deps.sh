#!/usr/bin/env bash
# Installs what the device build needs, when missing: Debian's cross compilers, qemu-user,
# and the target's own SQLite, GoogleTest and Google Benchmark through multiarch.
#   scripts/install-cross-deps.sh [armhf] [arm64]     (default: both)
# Header-only libraries (arch: all) come from scripts/install-deps.sh and serve every
# target. Idempotent: nothing is fetched when everything is installed.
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
[ ${#missing[@]} -gt 0 ] || exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
for arch in "${arches[@]}"; do
  dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch"
done
echo "installing: ${missing[*]}"
# Another apt client on the machine holds the lock for a while: wait for it.
apt=(apt-get -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3)
$sudo "${apt[@]}" update -qq
DEBIAN_FRONTEND=noninteractive $sudo "${apt[@]}" install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
