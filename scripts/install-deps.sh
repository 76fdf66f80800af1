#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, when missing.
set -euo pipefail
# dpkg-dev (dpkg-shlibdeps), file and binutils (readelf) serve `cpack -G DEB`.
packages=(cmake ninja-build g++ pkg-config libsqlite3-dev sqlite3 libgtest-dev libgmock-dev
          libbenchmark-dev libcli11-dev nlohmann-json3-dev dpkg-dev file binutils)
packages+=(help2man man-db groff-base bash-completion python3-jsonschema)  # man pages (made, rendered); completion and schema tests
# lintian (the packages' checks) and devscripts (hardening-check, the packaged programs'
# hardening), for scripts/release-builds.sh.
packages+=(lintian devscripts)
# libgammu for nuv-simd's modem mode (--gammurc); the gammu command (the dummy phone) and
# python3-gammu (an independent PDU decoder) for its tests.
packages+=(libgammu-dev gammu python3-gammu)
# nuv-web: HTTP (and TLS through GnuTLS) by libmicrohttpd; the password hash is libxcrypt's
# yescrypt (libcrypt-dev); openssl makes the TLS test's certificate.
packages+=(libmicrohttpd-dev libcrypt-dev openssl)
# The page of nuv-web is tested in a real browser: Debian's Chromium driven by its
# chromedriver through Selenium. Optional: a machine that cannot install them still builds
# and tests the rest (the browser tests then say that they were skipped, and why).
browser=(chromium chromium-driver python3-selenium)
# Extra package sets: scripts/install-deps.sh [extra...]
for extra in "$@"; do
  case "$extra" in
    *) packages+=("$extra") ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  # Another apt client on the machine may hold the lock for a while: wait for it.
  apt=(apt-get -o DPkg::Lock::Timeout=120)
  $sudo "${apt[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $sudo "${apt[@]}" install -y -qq "${missing[@]}" >/dev/null
fi
missing=()
for p in "${browser[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing for the browser tests: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  apt=(apt-get -o DPkg::Lock::Timeout=120)
  if ! { $sudo "${apt[@]}" update -qq &&
         DEBIAN_FRONTEND=noninteractive $sudo "${apt[@]}" install -y -qq "${missing[@]}" >/dev/null; }; then
    echo "warning: could not install ${missing[*]}: the browser tests will be skipped" >&2
  fi
fi
